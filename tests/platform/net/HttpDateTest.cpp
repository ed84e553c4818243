// The date reader and writer against Python's email.utils and datetime on generated dates,
// with German and Japanese as the default locale and a time zone far from UTC.
#include "platform/net/HttpDate.h"

#include "support/TestSupport.h"

#include <QLocale>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <ctime>

namespace zembo {
namespace {

// Reads lines made of a kind letter, a blank and the date: "h" for the HTTP forms, anything else
// for ISO. It prints one line for each non-empty input line, with "x" for a refusal, so answers
// and questions pair up by position. A date without a zone is taken as UTC. Fractions are cut to
// milliseconds in integers, .123999 to 123, which avoids rounding through a float.
const char *const Oracle = R"(
import sys, datetime, email.utils
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    kind, text = line[0], line[2:]
    try:
        if kind == 'h':
            d = email.utils.parsedate_to_datetime(text)
        else:
            d = datetime.datetime.fromisoformat(text)
        if d.tzinfo is None:
            d = d.replace(tzinfo=datetime.timezone.utc)
        print(int(d.timestamp() * 1000) if d.microsecond == 0 else
              int(d.timestamp()) * 1000 + d.microsecond // 1000)
    except Exception:
        print('x')
)";

// Each test runs in a locale and time zone that would change a locale-bound result.
class HttpDateTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        // Read before the variable is overwritten, so that TearDown can put it back.
        m_savedTZ = qgetenv("TZ");
        // The offset of this zone is not a whole number of hours, so mistakes in the minutes show
        // up as well.
        qputenv("TZ", "Asia/Kathmandu");
        tzset();
        QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    }
    void TearDown() override
    {
        QLocale::setDefault(QLocale::c());
        // A null value means that TZ was not set, which differs from being set to an empty text;
        // the two are restored differently.
        if (m_savedTZ.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_savedTZ);
        tzset();
    }

    // Python's answer per line: milliseconds since the epoch, or nothing when it refuses.
    static std::vector<std::optional<qint64>> oracle(const QStringList &lines)
    {
        QByteArray out, err;
        // The lines go to the script through its standard input. A failed run leaves fewer results
        // than lines, which is why the callers compare the sizes before they index.
        const int code = test::runTool("/usr/bin/python3", {"-c", QString::fromLatin1(Oracle)}, &out,
                                       lines.join(u'\n').toUtf8(), &err);
        EXPECT_EQ(code, 0) << err.toStdString();
        std::vector<std::optional<qint64>> results;
        for (const QByteArray &line : out.split('\n')) {
            // The output ends in a line break, so the split leaves an empty piece that is no
            // answer.
            if (line.isEmpty())
                continue;
            bool ok = false;
            // The "x" of a refusal is no number, so the conversion fails and the result becomes
            // nullopt.
            const qint64 value = line.toLongLong(&ok);
            results.push_back(ok ? std::optional<qint64>(value) : std::nullopt);
        }
        return results;
    }

    QByteArray m_savedTZ;
};

// Starts with Monday to match QDate::dayOfWeek, which counts from 1 for Monday. The names are
// spelled out because names taken from the default locale would be German or Japanese here.
const char *const Days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const LongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

TEST_P(HttpDateTest, ReadsGeneratedDatesAsPythonDoes)
{
    if (!test::requireTool("/usr/bin/python3"))
        return;
    // A fixed seed gives the same dates on each run, so a failure can be repeated.
    QRandomGenerator random(20261214);
    QStringList lines;
    // Each round writes five lines for one date: the three HTTP forms, one with a numeric offset
    // and one in ISO form.
    for (int i = 0; i < 400; ++i) {
        // 1970 to 2068: two-digit years of the old form stay unambiguous for both readers.
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(qint64(random.bounded(3100000000u)), Qt::UTC);
        const QDate d = utc.date();
        const QTime t = utc.time();
        const char *day = Days[d.dayOfWeek() - 1];
        const char *month = Months[d.month() - 1];
        lines << QString::asprintf("h %s, %02d %s %04d %02d:%02d:%02d GMT", day, d.day(), month, d.year(),
                                   t.hour(), t.minute(), t.second());
        lines << QString::asprintf("h %s, %02d-%s-%02d %02d:%02d:%02d GMT", LongDays[d.dayOfWeek() - 1],
                                   d.day(), month, d.year() % 100, t.hour(), t.minute(), t.second());
        lines << QString::asprintf("h %s %s %2d %02d:%02d:%02d %04d", day, month, d.day(), t.hour(),
                                   t.minute(), t.second(), d.year());
        // The upper bound is exclusive, hence the + 1 that lets +14:00 occur.
        const int offsetMinutes = int(random.bounded(-14 * 60, 14 * 60 + 1));
        // The sign is kept apart because the division would lose it: for -30 minutes the hours are
        // 0, and the text must still read -0030.
        const QChar sign = offsetMinutes < 0 ? u'-' : u'+';
        lines << QString::asprintf("h %s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", day, d.day(), month,
                                   d.year(), t.hour(), t.minute(), t.second(), char(sign.unicode()),
                                   std::abs(offsetMinutes) / 60, std::abs(offsetMinutes) % 60);
        const int digits = int(random.bounded(0, 7));
        QString fraction;
        // Padded to six digits before it is cut, so that 42 becomes "000042" and its first three
        // digits are "000", not "42".
        if (digits > 0)
            fraction = "." + QString::number(random.bounded(1000000)).rightJustified(6, u'0').left(digits);
        lines << QString::asprintf("i %04d-%02d-%02d%c%02d:%02d:%02d", d.year(), d.month(), d.day(),
                                   i % 2 ? 'T' : ' ', t.hour(), t.minute(), t.second()) +
                     fraction +
                     (i % 3 == 0
                          ? QString("Z")
                          : QString::asprintf("%c%02d:%02d", char(sign.unicode()),
                                              std::abs(offsetMinutes) / 60, std::abs(offsetMinutes) % 60));
    }
    const auto expected = oracle(lines);
    ASSERT_EQ(expected.size(), size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString text = lines[i].mid(2);
        const QDateTime ours =
            lines[i].startsWith(u'h') ? HttpDate::fromHttpDate(text) : HttpDate::fromRfc3339(text);
        // Python has to accept each generated line; a refusal would mean that the generator is
        // wrong, not the reader.
        ASSERT_TRUE(expected[size_t(i)].has_value()) << text.toStdString();
        ASSERT_TRUE(ours.isValid()) << text.toStdString();
        EXPECT_EQ(ours.toMSecsSinceEpoch(), *expected[size_t(i)]) << text.toStdString();
        // The combined reader gets no hint about the form and must still arrive at the same
        // instant.
        EXPECT_EQ(HttpDate::fromAnyForm(text), ours) << text.toStdString();
    }
}

TEST_P(HttpDateTest, WritesWhatPythonReadsBack)
{
    if (!test::requireTool("/usr/bin/python3"))
        return;
    QRandomGenerator random(4918);
    QStringList lines;
    QList<qint64> seconds;
    for (int i = 0; i < 200; ++i) {
        // The range goes beyond 2147483647, so seconds squeezed into a signed 32-bit number would
        // be noticed.
        const qint64 s = qint64(random.bounded(4000000000u));
        seconds << s;
        // Given to the writers in local time, so they have to convert to UTC or write the right
        // offset themselves.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime);
        lines << "h " + HttpDate::toHttpDate(local) << "i " + HttpDate::toRfc3339(local);
    }
    const auto expected = oracle(lines);
    ASSERT_EQ(expected.size(), size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(expected[size_t(i)].value_or(-1), seconds[i / 2] * 1000) << lines[i].toStdString();
        EXPECT_EQ(HttpDate::fromAnyForm(lines[i].mid(2)).toSecsSinceEpoch(), seconds[i / 2]);
    }
    EXPECT_EQ(HttpDate::toHttpDate(QDateTime::fromSecsSinceEpoch(784111777, Qt::UTC)),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate::toRfc3339(QDateTime::fromSecsSinceEpoch(784111777, Qt::UTC)), "1994-11-06T08:49:37Z");
}

TEST_P(HttpDateTest, RefusesWhatIsNoDate)
{
    // Among these are near misses: a day that does not exist, German day names that must fail
    // under the German locale too, a missing zone, second 60, a point without digits, an offset
    // without its colon, and text after a complete date.
    for (const char *text :
         {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Noe 1994 08:49:37 GMT",
          "Son, 06 Nov 1994 08:49:37 GMT", "So, 06 Nov. 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:37 EST", "Sun Nov  6 08:49:37 94", "1994-11-06T08:49:37",
          "1994-11-06T08:49:60Z", "1994-11-06T08:49:37.Z", "1994-11-06T08:49:37+0100", "1994-13-06T08:49:37Z",
          "1994-11-06T08:49:37Z trailing"}) {
        EXPECT_FALSE(HttpDate::fromAnyForm(QString::fromLatin1(text)).isValid()) << text;
    }
    // An invalid date is written as an empty string.
    EXPECT_EQ(HttpDate::toHttpDate(QDateTime()), QString());
}

// Runs each of the tests above once per locale; the name reaches SetUp through GetParam.
INSTANTIATE_TEST_SUITE_P(Locales, HttpDateTest, ::testing::Values("de_DE", "ja_JP"));

} // namespace
} // namespace zembo
