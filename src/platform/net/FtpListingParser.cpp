#include "platform/net/FtpListingParser.h"

#include <array>
#include <cstring>
#include <ctime>
#include <optional>

namespace zembo {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A run of decimal digits that fits a signed 64-bit number.
bool parseNumber(std::string_view text, std::int64_t &value)
{
    if (text.empty() || text.size() > 18)
        return false;
    std::int64_t result = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        result = result * 10 + (c - '0');
    }
    value = result;
    return true;
}

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool isValidDate(std::int64_t year, int month, int day)
{
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    const int days = kDays[month - 1] + ((month == 2 && isLeapYear(year)) ? 1 : 0);
    return day <= days;
}

bool isValidTime(int hour, int minute, int second)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 61;
}

std::tm makeTm(std::int64_t year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = int(year - 1900);
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// MLSD dates are in UTC.
std::int64_t utcSeconds(std::int64_t year, int month, int day, int hour, int minute, int second)
{
    std::tm t = makeTm(year, month, day, hour, minute, second);
    return std::int64_t(timegm(&t));
}

// LIST dates are written in the server's clock time, taken to be the local one.
std::int64_t localSeconds(std::int64_t year, int month, int day, int hour, int minute)
{
    std::tm t = makeTm(year, month, day, hour, minute, 0);
    return std::int64_t(mktime(&t));
}

// A month's abbreviation in English or in the locales servers commonly list in (German,
// French, Spanish, Italian, Dutch, Portuguese, Swedish), in UTF-8 or Latin-1, with or without
// the dot French abbreviations end in. No abbreviation names two different months.
int monthNumber(std::string_view text)
{
    struct Name
    {
        std::string_view text;
        int month;
    };
    static constexpr Name kNames[] = {
        {"jan", 1},     {"janv", 1}, {"ene", 1},  {"gen", 1},        {"j\xc3\xa4n", 1},  {"j\xe4n", 1},
        {"feb", 2},     {"fev", 2},  {"fevr", 2}, {"f\xc3\xa9v", 2}, {"f\xc3\xa9vr", 2}, {"f\xe9v", 2},
        {"f\xe9vr", 2}, {"mar", 3},  {"mars", 3}, {"mrz", 3},        {"mrt", 3},         {"m\xc3\xa4r", 3},
        {"m\xe4r", 3},  {"apr", 4},  {"avr", 4},  {"abr", 4},        {"may", 5},         {"mai", 5},
        {"mag", 5},     {"mei", 5},  {"maj", 5},  {"jun", 6},        {"juin", 6},        {"giu", 6},
        {"jul", 7},     {"juil", 7}, {"lug", 7},  {"aug", 8},        {"ao\xc3\xbbt", 8}, {"ao\xfbt", 8},
        {"aout", 8},    {"ago", 8},  {"sep", 9},  {"sept", 9},       {"set", 9},         {"oct", 10},
        {"okt", 10},    {"ott", 10}, {"out", 10}, {"nov", 11},       {"dec", 12},        {"d\303\251c", 12},
        {"d\351c", 12}, {"dez", 12}, {"dic", 12},
    };
    if (text.size() > 1 && text.back() == '.')
        text.remove_suffix(1);
    for (const Name &name : kNames) {
        if (equalsIgnoringCase(text, name.text))
            return name.month;
    }
    return 0;
}

// "HH:MM" with one or two hour digits.
bool parseClock(std::string_view text, int &hour, int &minute)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
        return false;
    std::int64_t h = 0, m = 0;
    if (!parseNumber(text.substr(0, colon), h) || !parseNumber(text.substr(colon + 1), m))
        return false;
    if (!isValidTime(int(h), int(m), 0))
        return false;
    hour = int(h);
    minute = int(m);
    return true;
}

struct Token
{
    std::string_view text;
    std::size_t begin;
    std::size_t end;
};

// The first `limit` blank-separated words of the line, with their places.
std::vector<Token> tokens(std::string_view line, std::size_t limit)
{
    std::vector<Token> result;
    std::size_t i = 0;
    while (result.size() < limit) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        const std::size_t begin = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        result.push_back({line.substr(begin, i - begin), begin, i});
    }
    return result;
}

bool isBlankLine(std::string_view line)
{
    for (char c : line) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

// The mode column of `ls -l`: a kind letter, nine permission letters and an optional mark
// for ACLs or extended attributes.
bool isUnixMode(std::string_view text)
{
    if (text.size() != 10 && text.size() != 11)
        return false;
    if (std::strchr("-dlcbsp", text[0]) == nullptr || text[0] == '\0')
        return false;
    for (std::size_t i = 1; i < 10; ++i) {
        if (std::strchr("-rwxsStTlL", text[i]) == nullptr || text[i] == '\0')
            return false;
    }
    return text.size() == 10 || text[10] == '+' || text[10] == '@' || text[10] == '.';
}

int unixType(char kind)
{
    switch (kind) {
    case 'd':
        return FtpListingEntry::TypeDirectory;
    case '-':
        return FtpListingEntry::TypeRegular;
    case 'l':
        return FtpListingEntry::TypeSymbolicLink;
    case 'c':
        return FtpListingEntry::TypeCharacterSpecial;
    case 'b':
        return FtpListingEntry::TypeBlockSpecial;
    case 's':
        return FtpListingEntry::TypeSocket;
    case 'p':
        return FtpListingEntry::TypeFifo;
    default:
        return FtpListingEntry::TypeUnknown;
    }
}

// "Mon dd HH:MM" has no year: the latest such date that lies at most a day after now.
bool placeYearless(std::int64_t now, int month, int day, int hour, int minute, std::int64_t &seconds)
{
    const std::time_t limit = std::time_t(now + kSecondsPerDay);
    std::tm local{};
    if (localtime_r(&limit, &local) == nullptr)
        return false;
    // Feb 29 may lie up to eight years back (1900, 2100 are no leap years).
    for (std::int64_t year = local.tm_year + 1900, tries = 0; tries < 9; --year, ++tries) {
        if (!isValidDate(year, month, day))
            continue;
        const std::int64_t candidate = localSeconds(year, month, day, hour, minute);
        if (candidate <= now + kSecondsPerDay) {
            seconds = candidate;
            return true;
        }
    }
    return false;
}

} // namespace

FtpListingParser::FtpListingParser(Format format, std::int64_t now) : m_format(format), m_now(now) {}

bool FtpListingParser::takeLine(std::string_view line, std::vector<FtpListingEntry> &entries)
{
    FtpListingEntry entry;
    const LineResult result =
        m_format == Format::MLSD ? parseMLSDLine(line, entry) : parseListLine(line, m_now, entry);
    if (result == LineResult::Unreadable) {
        ++m_unreadable;
        return true;
    }
    if (!isBlankLine(line))
        ++m_read;
    if (result == LineResult::Entry)
        entries.push_back(std::move(entry));
    return true;
}

bool FtpListingParser::feed(std::string_view chunk, std::vector<FtpListingEntry> &entries)
{
    return m_cutter.feed(chunk, [&](std::string_view line) { return takeLine(line, entries); });
}

bool FtpListingParser::finish(std::vector<FtpListingEntry> &entries)
{
    return m_cutter.finish([&](std::string_view line) { return takeLine(line, entries); });
}

FtpListingParser::LineResult FtpListingParser::parseMLSDLine(std::string_view line, FtpListingEntry &entry)
{
    if (line.empty())
        return LineResult::Skipped;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 1 >= line.size())
        return LineResult::Unreadable;
    std::string_view facts = line.substr(0, space);
    entry = FtpListingEntry();
    entry.name = std::string(line.substr(space + 1));
    while (!facts.empty()) {
        const std::size_t semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        facts = semicolon == std::string_view::npos ? std::string_view() : facts.substr(semicolon + 1);
        if (fact.empty())
            continue;
        const std::size_t equals = fact.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return LineResult::Unreadable;
        const std::string_view key = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        if (equalsIgnoringCase(key, "type")) {
            if (equalsIgnoringCase(value, "cdir") || equalsIgnoringCase(value, "pdir"))
                return LineResult::Skipped;
            if (equalsIgnoringCase(value, "file"))
                entry.type = FtpListingEntry::TypeRegular;
            else if (equalsIgnoringCase(value, "dir"))
                entry.type = FtpListingEntry::TypeDirectory;
            else if (startsWithIgnoringCase(value, "OS.unix=slink") ||
                     startsWithIgnoringCase(value, "OS.unix=symlink"))
                entry.type = FtpListingEntry::TypeSymbolicLink;
            else
                entry.type = FtpListingEntry::TypeUnknown;
        } else if (equalsIgnoringCase(key, "size")) {
            // A size or date that cannot be read is left unknown; the entry stays.
            std::int64_t size = 0;
            if (parseNumber(value, size))
                entry.size = size;
        } else if (equalsIgnoringCase(key, "modify")) {
            // YYYYMMDDHHMMSS with optional fractions of a second.
            std::string_view digits = value.substr(0, value.find('.'));
            std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            if (digits.size() == 14 && parseNumber(digits.substr(0, 4), y) &&
                parseNumber(digits.substr(4, 2), mo) && parseNumber(digits.substr(6, 2), d) &&
                parseNumber(digits.substr(8, 2), h) && parseNumber(digits.substr(10, 2), mi) &&
                parseNumber(digits.substr(12, 2), s) && isValidDate(y, int(mo), int(d)) &&
                isValidTime(int(h), int(mi), int(s)))
                entry.modificationTime = utcSeconds(y, int(mo), int(d), int(h), int(mi), int(s));
        }
    }
    return LineResult::Entry;
}

FtpListingParser::LineResult FtpListingParser::parseUnixLine(std::string_view line, std::int64_t now,
                                                             FtpListingEntry &entry)
{
    if (isBlankLine(line))
        return LineResult::Skipped;
    const std::vector<Token> words = tokens(line, 12);
    if (words.size() == 2 && words[0].text == "total") {
        std::int64_t blocks = 0;
        if (parseNumber(words[1].text, blocks))
            return LineResult::Skipped;
    }
    if (words.size() < 6 || !isUnixMode(words[0].text))
        return LineResult::Unreadable;
    const char kind = words[0].text[0];
    const bool device = kind == 'c' || kind == 'b';
    // An entry read with a size or date that cannot be read: the name and what could be read.
    struct Found
    {
        std::size_t dateEnd = 0; // the word after which the name begins
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> seconds;
    };
    std::optional<Found> partial;
    int partialRead = 0;
    const auto entryFor = [&](const Found &found) {
        // One blank separates the date from the name, which keeps every other byte.
        const std::size_t nameStart = words[found.dateEnd].end + 1;
        if (nameStart >= line.size())
            return LineResult::Unreadable;
        std::string_view name = line.substr(nameStart);
        if (kind == 'l') {
            const std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos)
                name = name.substr(0, arrow);
        }
        if (name.empty())
            return LineResult::Unreadable;
        entry = FtpListingEntry();
        entry.name = std::string(name);
        entry.type = unixType(kind);
        if (!device)
            entry.size = found.size;
        entry.modificationTime = found.seconds;
        return LineResult::Entry;
    };
    // The date is the first "Mon dd HH:MM|yyyy" after the size column, or "dd Mon ..." as
    // some locales write it. The third word must be a clock or a year, which the day of the
    // month-first order never is, so the two orders cannot be mistaken for each other.
    for (std::size_t i = 2; i + 2 < words.size(); ++i) {
        int month = monthNumber(words[i].text);
        std::string_view dayText = words[i + 1].text;
        if (month == 0) {
            month = monthNumber(words[i + 1].text);
            dayText = words[i].text;
            if (dayText.size() > 1 && dayText.back() == '.')
                dayText.remove_suffix(1);
        }
        if (month == 0)
            continue;
        std::int64_t day = 0;
        if (!parseNumber(dayText, day) || day < 1 || day > 31)
            continue;
        std::int64_t size = 0;
        const std::string_view before = words[i - 1].text;
        bool sizeRead = parseNumber(before, size);
        // Devices show "major, minor" or "major,minor" where files show their size.
        if (!sizeRead && device && !before.empty() &&
            (before.back() == ',' || before.find(',') != std::string_view::npos))
            sizeRead = true;
        const std::string_view yearOrClock = words[i + 2].text;
        std::int64_t seconds = 0;
        int hour = 0, minute = 0;
        std::int64_t year = 0;
        bool dateRead = false;
        if (parseClock(yearOrClock, hour, minute)) {
            dateRead = placeYearless(now, month, int(day), hour, minute, seconds);
        } else if (yearOrClock.size() == 4 && parseNumber(yearOrClock, year)) {
            dateRead = isValidDate(year, month, int(day));
            if (dateRead)
                seconds = localSeconds(year, month, int(day), 0, 0);
        }
        Found found{i + 2, sizeRead && !device ? std::optional<std::int64_t>(size) : std::nullopt,
                    dateRead ? std::optional<std::int64_t>(seconds) : std::nullopt};
        if (sizeRead && dateRead)
            return entryFor(found);
        // With mode, links, owner and size before it, a month word is a date whose size or
        // time could not be read, unless a readable date follows; of such places the first
        // that reads the most is taken.
        const int read = int(sizeRead) + int(dateRead);
        if (i >= 4 && (!partial || read > partialRead)) {
            partial = found;
            partialRead = read;
        }
    }
    if (partial)
        return entryFor(*partial);
    // No date could be placed: the columns of "ls -l" (mode, links, owner, group, size, three
    // date words, name) tell where the name begins.
    if (words.size() >= 9) {
        Found found{7, std::nullopt, std::nullopt};
        std::int64_t size = 0;
        if (!device && parseNumber(words[4].text, size))
            found.size = size;
        return entryFor(found);
    }
    return LineResult::Unreadable;
}

FtpListingParser::LineResult FtpListingParser::parseWindowsLine(std::string_view line, FtpListingEntry &entry)
{
    if (isBlankLine(line))
        return LineResult::Skipped;
    const std::vector<Token> words = tokens(line, 4);
    if (words.size() < 4)
        return LineResult::Unreadable;
    // MM-DD-YY or MM-DD-YYYY, and HH:MM in 24 hours or HH:MMAM / HH:MMPM. A date or size
    // that cannot be read is left unknown.
    const std::string_view date = words[0].text;
    if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-')
        return LineResult::Unreadable;
    entry = FtpListingEntry();
    std::int64_t month = 0, day = 0, year = 0;
    bool dateRead = parseNumber(date.substr(0, 2), month) && parseNumber(date.substr(3, 2), day) &&
                    parseNumber(date.substr(6), year);
    if (date.size() == 8)
        year += year < 70 ? 2000 : 1900;
    dateRead = dateRead && isValidDate(year, int(month), int(day));
    std::string_view clock = words[1].text;
    int meridian = 0;
    if (clock.size() > 2 && (equalsIgnoringCase(clock.substr(clock.size() - 2), "am") ||
                             equalsIgnoringCase(clock.substr(clock.size() - 2), "pm"))) {
        meridian = lower(clock[clock.size() - 2]) == 'a' ? 1 : 2;
        clock.remove_suffix(2);
    }
    int hour = 0, minute = 0;
    dateRead = dateRead && parseClock(clock, hour, minute);
    if (dateRead && meridian != 0) {
        dateRead = hour >= 1 && hour <= 12;
        hour = (hour % 12) + (meridian == 2 ? 12 : 0);
    }
    const std::string_view sizeOrDir = words[2].text;
    std::int64_t size = 0;
    if (equalsIgnoringCase(sizeOrDir, "<DIR>")) {
        entry.type = FtpListingEntry::TypeDirectory;
    } else if (parseNumber(sizeOrDir, size)) {
        entry.type = FtpListingEntry::TypeRegular;
        entry.size = size;
    }
    entry.name = std::string(line.substr(words[3].begin));
    if (dateRead)
        entry.modificationTime = localSeconds(year, int(month), int(day), hour, minute);
    return LineResult::Entry;
}

FtpListingParser::LineResult FtpListingParser::parseListLine(std::string_view line, std::int64_t now,
                                                             FtpListingEntry &entry)
{
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && isDigit(line[first]))
        return parseWindowsLine(line, entry);
    return parseUnixLine(line, now, entry);
}

} // namespace zembo
