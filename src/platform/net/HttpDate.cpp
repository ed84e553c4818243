/*
 * Reads the three HTTP date forms and RFC 3339 timestamps into UTC date-times, and writes both
 * styles back. Reading moves a cursor from left to right and gives up at the first part that does
 * not fit, returning an invalid QDateTime. The readers check the shape of the text, while most
 * range checks wait for one shared function that builds the date and removes the zone offset.
 * Writing converts to UTC first and returns an empty string for a date it cannot express.
 */
#include "platform/net/HttpDate.h"

#include <array>
#include <optional>

namespace zembo {

namespace {

// The order matters: a month's index plus one is its number, for reading and for writing.
constexpr std::array<const char *, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts with Monday because QDate::dayOfWeek() counts Monday as 1.
constexpr std::array<const char *, 7> DayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char *, 7> LongDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};

// A cursor over the text; every reader moves it only on success.
class DateCursor
{
public:
    // Only a view is kept, so the text must outlive the cursor.
    explicit DateCursor(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The null character returned at the end matches no character the readers look for, which lets
    // them stop without a separate end check.
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }

    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    bool takeSpaces(int atLeast = 1)
    {
        int count = 0;
        while (peek() == u' ') {
            ++m_pos;
            ++count;
        }
        return count >= atLeast;
    }
    // Exactly `digits` ASCII digits (or between min and max of them).
    std::optional<int> number(int minDigits, int maxDigits)
    {
        int value = 0, count = 0;
        // Stops at maxDigits even if more digits follow; the next reader then fails on the
        // leftover digit. The callers ask for at most four digits, so the value cannot overflow.
        while (count < maxDigits && !atEnd() && peek() >= u'0' && peek() <= u'9') {
            value = value * 10 + (peek().unicode() - u'0');
            ++m_pos;
            ++count;
        }
        if (count < minDigits) {
            m_pos -= count;
            return std::nullopt;
        }
        return value;
    }
    // A run of ASCII letters.
    QStringView word()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && ((peek() >= u'a' && peek() <= u'z') || (peek() >= u'A' && peek() <= u'Z')))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }
    // Gives the index of the name that equals the whole word, ignoring case. "Sunday" therefore
    // does not match "Sun", and the cursor returns to the start of the word so that the long names
    // can be tried.
    template <std::size_t N> std::optional<int> name(const std::array<const char *, N> &names)
    {
        const qsizetype start = m_pos;
        const QStringView w = word();
        for (std::size_t i = 0; i < N; ++i) {
            if (w.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
                return int(i);
        }
        m_pos = start;
        return std::nullopt;
    }
    qsizetype position() const { return m_pos; }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

struct Clock
{
    int hour = 0, minute = 0, second = 0;
};

// Checks only for two digits in each part. A clock such as 25:00:00 or 23:59:60 passes here and is
// refused by makeDate.
std::optional<Clock> readClock(DateCursor &in)
{
    Clock clock;
    const auto h = in.number(2, 2);
    if (!h || !in.take(u':'))
        return std::nullopt;
    const auto m = in.number(2, 2);
    if (!m || !in.take(u':'))
        return std::nullopt;
    const auto s = in.number(2, 2);
    if (!s)
        return std::nullopt;
    clock = {*h, *m, *s};
    return clock;
}

// The zone of an HTTP date as seconds east of UTC.
std::optional<int> readHttpZone(DateCursor &in)
{
    if (in.peek() == u'+' || in.peek() == u'-') {
        const int sign = in.peek() == u'-' ? -1 : 1;
        in.take(in.peek());
        const auto hhmm = in.number(4, 4);
        if (!hhmm || *hhmm % 100 > 59)
            return std::nullopt;
        // The four digits are read as one number and split: -0330 gives 330, so 3 hours and 30
        // minutes, or -12600 seconds.
        return sign * ((*hhmm / 100) * 3600 + (*hhmm % 100) * 60);
    }
    const QStringView zone = in.word();
    for (const char *utc : {"GMT", "UT", "UTC", "Z"}) {
        if (zone.compare(QLatin1String(utc), Qt::CaseInsensitive) == 0)
            return 0;
    }
    return std::nullopt;
}

// Takes the month from 1 and refuses impossible dates and times, such as 31 February, with an
// invalid result.
QDateTime makeDate(int year, int month, int day, const Clock &clock, int offsetSeconds, int msec = 0)
{
    const QDate date(year, month, day);
    const QTime time(clock.hour, clock.minute, clock.second, msec);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // The offset is subtracted because it counts seconds east of UTC: 10:00 at +0200 has offset
    // 7200 and becomes 08:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

// Goes by the number of digits written, since the value alone cannot tell "94" from "0094".
// Two-digit years from 69 on fall in the 1900s and the rest in the 2000s: 94 gives 1994, 68 gives
// 2068.
int widenYear(int year, int digits)
{
    if (digits > 2)
        return year;
    return year >= 69 ? 1900 + year : 2000 + year;
}

// "06 Nov 1994 08:49:37 GMT" (RFC 1123, after the day name and comma) or
// "06-Nov-94 08:49:37 GMT" (RFC 850).
QDateTime readDayMonthYear(DateCursor &in, QChar separator)
{
    const auto day = in.number(1, 2);
    if (!day)
        return QDateTime();
    // A space separator stands for one or more spaces, any other for exactly one character.
    if (separator == u' ' ? !in.takeSpaces() : !in.take(separator))
        return QDateTime();
    const auto month = in.name(MonthNames);
    if (!month)
        return QDateTime();
    if (separator == u' ' ? !in.takeSpaces() : !in.take(separator))
        return QDateTime();
    // The number reader returns only the value, so the width of the year is measured from the
    // cursor's positions.
    const qsizetype yearStart = in.position();
    const auto year = in.number(2, 4);
    if (!year)
        return QDateTime();
    const int yearDigits = int(in.position() - yearStart);
    if (yearDigits == 3 || !in.takeSpaces())
        return QDateTime();
    const auto clock = readClock(in);
    if (!clock || !in.takeSpaces())
        return QDateTime();
    const auto zone = readHttpZone(in);
    in.takeSpaces(0);
    if (!zone || !in.atEnd())
        return QDateTime();
    return makeDate(widenYear(*year, yearDigits), *month + 1, *day, *clock, *zone);
}

} // namespace

QDateTime HttpDate::fromHttpDate(QStringView text)
{
    DateCursor in(text.trimmed());
    const qsizetype start = in.position();
    // Tests whether a name was found, not its index, so "Mon" with index 0 counts. The day name
    // only selects the form; it is not compared with the date.
    if (in.name(DayNames)) {
        if (in.take(u',')) {
            in.takeSpaces(0);
            return readDayMonthYear(in, u' ');
        }
        if (!in.takeSpaces())
            return QDateTime();
        // asctime: "Sun Nov  6 08:49:37 1994"
        const auto month = in.name(MonthNames);
        // Any run of spaces is accepted, which covers the padding before a one-digit day.
        if (!month || !in.takeSpaces())
            return QDateTime();
        const auto day = in.number(1, 2);
        if (!day || !in.takeSpaces())
            return QDateTime();
        const auto clock = readClock(in);
        if (!clock || !in.takeSpaces())
            return QDateTime();
        const auto year = in.number(4, 4);
        if (!year || !in.atEnd())
            return QDateTime();
        // This form carries no zone and is taken as UTC.
        return makeDate(*year, *month + 1, *day, *clock, 0);
    }
    // Reached with the cursor back at the start, because a failed name lookup restores it.
    if (in.position() == start && in.name(LongDayNames) && in.take(u',')) {
        in.takeSpaces(0);
        return readDayMonthYear(in, u'-');
    }
    return QDateTime();
}

QDateTime HttpDate::fromRfc3339(QStringView text)
{
    DateCursor in(text.trimmed());
    const auto year = in.number(4, 4);
    if (!year || !in.take(u'-'))
        return QDateTime();
    const auto month = in.number(2, 2);
    if (!month || !in.take(u'-'))
        return QDateTime();
    const auto day = in.number(2, 2);
    if (!day || !(in.take(u'T') || in.take(u't') || in.take(u' ')))
        return QDateTime();
    const auto clock = readClock(in);
    if (!clock)
        return QDateTime();
    int msec = 0;
    if (in.take(u'.')) {
        const qsizetype fractionStart = in.position();
        int digits = 0;
        while (!in.atEnd() && in.peek() >= u'0' && in.peek() <= u'9') {
            const int digit = in.peek().unicode() - u'0';
            in.take(in.peek());
            // Digits after the third are consumed but dropped, so .123987 gives 123 ms without
            // rounding.
            if (digits < 3)
                msec = msec * 10 + digit;
            ++digits;
        }
        if (in.position() == fractionStart)
            return QDateTime();
        // Short fractions are scaled up to milliseconds: .5 is read as 5 and becomes 500.
        for (; digits < 3; ++digits)
            msec *= 10;
    }
    // The zone is mandatory; a timestamp that ends after the seconds or the fraction is refused.
    // An offset of +05:30 gives 19800 seconds.
    int offset = 0;
    if (in.take(u'Z') || in.take(u'z')) {
        offset = 0;
    } else if (in.peek() == u'+' || in.peek() == u'-') {
        const int sign = in.peek() == u'-' ? -1 : 1;
        in.take(in.peek());
        const auto hours = in.number(2, 2);
        if (!hours || !in.take(u':'))
            return QDateTime();
        const auto minutes = in.number(2, 2);
        if (!minutes || *hours > 23 || *minutes > 59)
            return QDateTime();
        offset = sign * (*hours * 3600 + *minutes * 60);
    } else {
        return QDateTime();
    }
    if (!in.atEnd())
        return QDateTime();
    // The month was read as a number from 1, so it needs no adjustment here, unlike the index of a
    // month name.
    return makeDate(*year, *month, *day, *clock, offset, msec);
}

// The order of the attempts does not affect the result: an HTTP date starts with a day name and an
// RFC 3339 one with a digit, so no text fits both. Text that fits neither gives an invalid date.
QDateTime HttpDate::fromAnyForm(QStringView text)
{
    const QDateTime http = fromHttpDate(text);
    return http.isValid() ? http : fromRfc3339(text);
}

QString HttpDate::toHttpDate(const QDateTime &date)
{
    if (!date.isValid())
        return QString();
    // Converted before the fields are taken, since the day, and with it the weekday, may change in
    // UTC.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    // Both formats have room for a year of four digits only.
    if (day.year() < 1 || day.year() > 9999)
        return QString();
    const QTime time = utc.time();
    // The names come from the tables above, so the system's language has no influence on them.
    // Milliseconds are dropped.
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", DayNames[day.dayOfWeek() - 1], day.day(),
                             MonthNames[day.month() - 1], day.year(), time.hour(), time.minute(),
                             time.second());
}

QString HttpDate::toRfc3339(const QDateTime &date)
{
    if (!date.isValid())
        return QString();
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    if (day.year() < 1 || day.year() > 9999)
        return QString();
    const QTime time = utc.time();
    // Writes whole seconds, so a fraction accepted by fromRfc3339 does not survive a round trip.
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(),
                             time.hour(), time.minute(), time.second());
}

} // namespace zembo
