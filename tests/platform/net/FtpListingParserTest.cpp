/*
 * Checks the FTP listing parser twice over: single lines against tables of expected results, then
 * whole texts fed in chunks. A table row holds an input line with the result and fields it must
 * give; the static line readers fill an entry, and one helper compares it with the row. The chunk
 * tests use a parser object, which takes feed calls followed by one finish call, because a last
 * line without a line end comes out only then. The moment that counts as "now" is passed in as a
 * fixed value, so years guessed for dates without one do not depend on the day the tests run.
 */
#include "platform/net/FtpListingParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <tuple>

namespace zembo {
namespace {

// Takes the month as 1 to 12 and the full year, so utc(2026, 3, 1) sets tm_year to 126 and tm_mon
// to 2. timegm reads the fields as UTC whatever TZ says, which keeps the expected values
// independent of the fixture. It also normalises impossible dates instead of refusing them:
// February 31 would quietly become March 3, so pass only real dates here.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    // Zeroed first, so that fields not set below, such as tm_isdst, hold no garbage when timegm
    // reads them.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return std::int64_t(timegm(&t));
}

using Result = FtpListingParser::LineResult;
// Means that the entry must have no size at all. It cannot be 0, because 0 is a real size that the
// socket and fifo rows expect to be present.
constexpr int kNoSize = -1;

// The defaults let a row stop early, and what it leaves out is still checked: an Entry row that
// ends after the type demands that both size and date are absent. For Skipped and Unreadable rows
// only the result is compared, so they need no further fields.
struct LineCase
{
    const char *line;
    Result result;
    const char *name = "";
    int type = FtpListingEntry::TypeUnknown;
    std::int64_t size = kNoSize;
    // With 0 taken for absence, a row cannot ask for the epoch itself as a date.
    std::int64_t time = 0; // 0: no date
};

// LIST dates are read in the local time zone; the tables are written for UTC.
class FtpListingParserTest : public ::testing::Test
{
protected:
    // tzset makes the C library take up the changed TZ before a line is parsed. In another zone,
    // "Mar 1 12:34" in a LIST line would be a different instant from the utc() value in its row.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // A failed ASSERT returns from this helper only, not from the test that called it, so the
    // loops over the tables go on and report each wrong row.
    static void expectEntry(const LineCase &c, Result result, const FtpListingEntry &entry)
    {
        // Names the input line in a failure message, since the rows share the same few
        // comparisons.
        SCOPED_TRACE(c.line);
        ASSERT_EQ(result, c.result);
        // Past the assertion the result equals the one in the row, so this ends the check for
        // Skipped and Unreadable rows before fields are looked at that the parser need not have
        // filled.
        if (result != Result::Entry)
            return;
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.type, c.type);
        // Absence is tested separately from the value, so that an unreadable size reported as 0
        // would fail instead of passing for an empty file.
        if (c.size == kNoSize)
            EXPECT_FALSE(entry.size.has_value());
        else
            EXPECT_EQ(entry.size, c.size);
        if (c.time == 0)
            EXPECT_FALSE(entry.modificationTime.has_value());
        else
            EXPECT_EQ(entry.modificationTime, c.time);
    }
};

// The facts end at the first space, and everything after that one space is the name: "type=file;
// leading" gives " leading" with a blank in front, and "a;b=c" stays whole although it looks like
// a fact. Fact names and type values match in either case, as the "Type=File" row shows. Without a
// space after the last semicolon, or with nothing behind it, the line is unreadable.
TEST_F(FtpListingParserTest, MLSDLines)
{
    // Names are compared as raw bytes, so the row mixing UTF-8 and Latin-1 must come through
    // unchanged. A missing type gives TypeUnknown rather than an error, and fractions of a second
    // are dropped: "20240229120000.123" is noon exactly. The size 1234567890123456789 would fit in
    // 64 bits, yet its row expects it to be unknown, so the rule is stricter than a plain overflow
    // check.
    const LineCase cases[] = {
        {"type=file;size=1234;modify=20261201123456; a b -> c", Result::Entry, "a b -> c",
         FtpListingEntry::TypeRegular, 1234, utc(2026, 12, 1, 12, 34, 56)},
        {"type=dir;modify=20260101000000;UNIX.mode=0755; folder", Result::Entry, "folder",
         FtpListingEntry::TypeDirectory, kNoSize, utc(2026, 1, 1)},
        {"Type=File;Size=5;Modify=20240229120000.123; leap", Result::Entry, "leap",
         FtpListingEntry::TypeRegular, 5, utc(2024, 2, 29, 12)},
        {"type=OS.unix=slink:/etc;size=4; link", Result::Entry, "link", FtpListingEntry::TypeSymbolicLink, 4},
        {"size=5; untyped", Result::Entry, "untyped", FtpListingEntry::TypeUnknown, 5},
        {"type=file;size=5368709120; big", Result::Entry, "big", FtpListingEntry::TypeRegular, 5368709120LL},
        {"type=file; a;b=c", Result::Entry, "a;b=c", FtpListingEntry::TypeRegular},
        {"type=file;  leading", Result::Entry, " leading", FtpListingEntry::TypeRegular},
        {"type=file; caf\xc3\xa9 \xe9t\xe9", Result::Entry, "caf\xc3\xa9 \xe9t\xe9",
         FtpListingEntry::TypeRegular},
        {"type=cdir;modify=20260101000000; /pub", Result::Skipped},
        {"type=pdir; ..", Result::Skipped},
        {"", Result::Skipped},
        // A size or date that cannot be read is unknown; the entry stays.
        {"type=file;size=12x; bad size", Result::Entry, "bad size", FtpListingEntry::TypeRegular},
        {"type=file;size=3;modify=20230229000000; no such day", Result::Entry, "no such day",
         FtpListingEntry::TypeRegular, 3},
        {"type=file;modify=2023;size=4; short date", Result::Entry, "short date",
         FtpListingEntry::TypeRegular, 4},
        {"type=file;size=1234567890123456789; nineteen digits", Result::Entry, "nineteen digits",
         FtpListingEntry::TypeRegular},
        {"type=file;size=-5;modify=20261201123456; negative", Result::Entry, "negative",
         FtpListingEntry::TypeRegular, kNoSize, utc(2026, 12, 1, 12, 34, 56)},
        {"type=file;size=1,234; grouped", Result::Entry, "grouped", FtpListingEntry::TypeRegular},
        {"type=file;modify=20260231000000; feb 31", Result::Entry, "feb 31", FtpListingEntry::TypeRegular},
        {"type=file;modify=2026010100000x; bad digit", Result::Entry, "bad digit",
         FtpListingEntry::TypeRegular},
        {"type=file;", Result::Unreadable},
        {"type=file; ", Result::Unreadable},
        {"nofacts here", Result::Unreadable},
        {"-rw-r--r-- 1 u g 5 Mar  1 12:34 a", Result::Unreadable},
        {"type=file;size=5;no-space-before-name", Result::Unreadable},
    };
    for (const LineCase &c : cases) {
        // A new entry for each row, so that a size or date left from the row before cannot make a
        // check pass or fail.
        FtpListingEntry entry;
        // The entry is bound by reference and read only inside the helper, when the parse call has
        // already run. The order in which the arguments are evaluated therefore does not matter.
        expectEntry(c, FtpListingParser::parseMLSDLine(c.line, entry), entry);
    }
}

// A date with a clock time has no year, so the parser picks one by comparing with now; a date with
// a year has no clock time and means midnight. "Feb 29 12:00" must go back to 2024, because
// neither 2026 nor 2025 has that day. A day that exists in no year, such as Feb 31, leaves the
// date unknown.
TEST_F(FtpListingParserTest, UnixLines)
{
    // The rows around this moment depend on it: "Dec 15 09:00" is 23 hours ahead and stays in
    // 2026, while "Dec 16 09:00" is 47 hours ahead and becomes 2025. Change it only together with
    // the expected years.
    const std::int64_t now = utc(2026, 12, 14, 10, 0);
    // The name starts one space after the date, so a second space belongs to it, and a later "Jan
    // 1 2020" is part of the name. Device rows carry two numbers, "4, 64" or "8,0", where the size
    // would be and so have no size. Owner columns may be fewer, as in "1 ftp 5". In "500 500 12
    // Mar 15" the size is 12 and the day 15, although "12 Mar" alone could pass for day and month.
    // For links, the part from " -> " on is cut off.
    const LineCase cases[] = {
        {"-rw-r--r--   1 user group  1234 Mar  1 12:34 file name", Result::Entry, "file name",
         FtpListingEntry::TypeRegular, 1234, utc(2026, 3, 1, 12, 34)},
        {"drwxr-xr-x   2 user group  4096 Jan  5  2020 folder", Result::Entry, "folder",
         FtpListingEntry::TypeDirectory, 4096, utc(2020, 1, 5)},
        {"lrwxrwxrwx   1 user group     7 Mar  1 12:34 link -> target", Result::Entry, "link",
         FtpListingEntry::TypeSymbolicLink, 7, utc(2026, 3, 1, 12, 34)},
        {"crw-rw----   1 root tty    4, 64 Mar  1 12:34 tty0", Result::Entry, "tty0",
         FtpListingEntry::TypeCharacterSpecial, kNoSize, utc(2026, 3, 1, 12, 34)},
        {"brw-rw----   1 root disk   8,0 Mar  1  2025 sda", Result::Entry, "sda",
         FtpListingEntry::TypeBlockSpecial, kNoSize, utc(2025, 3, 1)},
        {"srwxrwxrwx 1 u g 0 Mar 1 12:34 sock", Result::Entry, "sock", FtpListingEntry::TypeSocket, 0,
         utc(2026, 3, 1, 12, 34)},
        {"prw-r--r-- 1 u g 0 Mar 1 12:34 fifo", Result::Entry, "fifo", FtpListingEntry::TypeFifo, 0,
         utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r--+ 1 u g 10 Mar 1 12:34 acl", Result::Entry, "acl", FtpListingEntry::TypeRegular, 10,
         utc(2026, 3, 1, 12, 34)},
        {"drwxr-sr-x@ 1 u g 10 Mar 1 12:34 xattr", Result::Entry, "xattr", FtpListingEntry::TypeDirectory, 10,
         utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 u g 5368709120 Dec 14 09:59 sparse", Result::Entry, "sparse",
         FtpListingEntry::TypeRegular, 5368709120LL, utc(2026, 12, 14, 9, 59)},
        // At most a day ahead stays in this year; further ahead is last year's.
        {"-rw-r--r-- 1 u g 1 Dec 15 09:00 tomorrow", Result::Entry, "tomorrow", FtpListingEntry::TypeRegular,
         1, utc(2026, 12, 15, 9)},
        {"-rw-r--r-- 1 u g 1 Dec 16 09:00 later", Result::Entry, "later", FtpListingEntry::TypeRegular, 1,
         utc(2025, 12, 16, 9)},
        {"-rw-r--r-- 1 u g 1 Feb 29 12:00 leap", Result::Entry, "leap", FtpListingEntry::TypeRegular, 1,
         utc(2024, 2, 29, 12)},
        {"-rw-r--r-- 1 u g 5 Mar  1 12:34  two spaces", Result::Entry, " two spaces",
         FtpListingEntry::TypeRegular, 5, utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 u g 5 Mar  1 12:34 Jan 1 2020 x", Result::Entry, "Jan 1 2020 x",
         FtpListingEntry::TypeRegular, 5, utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 ftp 5 Mar  1 12:34 \xe9t\xe9", Result::Entry, "\xe9t\xe9",
         FtpListingEntry::TypeRegular, 5, utc(2026, 3, 1, 12, 34)},
        // Month names of other locales, in UTF-8 and Latin-1, and the day-first order.
        {"-rw-r--r-- 1 u g 5 Okt  1 12:34 oktober", Result::Entry, "oktober", FtpListingEntry::TypeRegular, 5,
         utc(2026, 10, 1, 12, 34)},
        {"-rw-r--r-- 1 u g 5 M\xc3\xa4r  1 12:34 m\xc3\xa4rz", Result::Entry, "m\xc3\xa4rz",
         FtpListingEntry::TypeRegular, 5, utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 u g 5 M\xe4r  1  2020 latin", Result::Entry, "latin", FtpListingEntry::TypeRegular, 5,
         utc(2020, 3, 1)},
        {"-rw-r--r-- 1 u g 5 Dez 24  2025 weihnachten", Result::Entry, "weihnachten",
         FtpListingEntry::TypeRegular, 5, utc(2025, 12, 24)},
        {"-rw-r--r-- 1 u g 5 15 d\xc3\xa9"
         "c.  2020 f\xc3\xaate",
         Result::Entry, "f\xc3\xaate", FtpListingEntry::TypeRegular, 5, utc(2020, 12, 15)},
        {"-rw-r--r-- 1 u g 5 1 janv. 12:34 an", Result::Entry, "an", FtpListingEntry::TypeRegular, 5,
         utc(2026, 1, 1, 12, 34)},
        {"-rw-r--r-- 1 u g 5 ago  3  2024 agosto", Result::Entry, "agosto", FtpListingEntry::TypeRegular, 5,
         utc(2024, 8, 3)},
        {"-rw-r--r-- 1 u g 5 mei  3  2024 mei", Result::Entry, "mei", FtpListingEntry::TypeRegular, 5,
         utc(2024, 5, 3)},
        // A numeric group before the size is not taken for a day-first date.
        {"-rw-r--r-- 1 500 500 12 Mar 15 12:34 numeric", Result::Entry, "numeric",
         FtpListingEntry::TypeRegular, 12, utc(2026, 3, 15, 12, 34)},
        {"total 48", Result::Skipped},
        {"   ", Result::Skipped},
        // A size or date that cannot be read is unknown; the name is still found.
        {"-rw-r--r-- 1 u g 1234567890123456789 Mar  1 12:34 nineteen", Result::Entry, "nineteen",
         FtpListingEntry::TypeRegular, kNoSize, utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 u g -5 Mar  1 12:34 negative", Result::Entry, "negative", FtpListingEntry::TypeRegular,
         kNoSize, utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 u g 1,234,567 Mar  1 12:34 grouped", Result::Entry, "grouped",
         FtpListingEntry::TypeRegular, kNoSize, utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 u 12k Mar  1 12:34 no group", Result::Entry, "no group", FtpListingEntry::TypeRegular,
         kNoSize, utc(2026, 3, 1, 12, 34)},
        {"-rw-r--r-- 1 u g 5 Feb 31 12:34 feb31", Result::Entry, "feb31", FtpListingEntry::TypeRegular, 5},
        {"-rw-r--r-- 1 u g 5 Foo  1 12:34 month", Result::Entry, "month", FtpListingEntry::TypeRegular, 5},
        {"-rw-r--r-- 1 u g 5 Xyz  1 12:34 a b", Result::Entry, "a b", FtpListingEntry::TypeRegular, 5},
        {"-rw-r--r-- 1 u g 5 Feb 30  2024 a", Result::Entry, "a", FtpListingEntry::TypeRegular, 5},
        {"-rw-r--r-- 1 u g 5 Mar  1 25:00 a", Result::Entry, "a", FtpListingEntry::TypeRegular, 5},
        {"drwxr-xr-x 2 u g ? ??? ?? ????? both unknown", Result::Entry, "both unknown",
         FtpListingEntry::TypeDirectory},
        {"-rw-r--r-- 1 u g x Feb 30 12:34 both bad", Result::Entry, "both bad", FtpListingEntry::TypeRegular},
        // Without a name there is no entry.
        {"-rw-r--r-- 1 u g 5 Mar  1 12:34", Result::Unreadable},
        {"-rw-r--r-- 1 u g 5 Mar  1 12:34 ", Result::Unreadable},
        {"-rw-r--r-- 1 u g 5 Mar  1 25:00", Result::Unreadable},
        {"-rw-r--r-- 1 u g 5 Xyz 1 12:34", Result::Unreadable},
        {"Xrw-r--r-- 1 u g 5 Mar  1 12:34 a", Result::Unreadable},
        {"total words", Result::Unreadable},
        {"hello world", Result::Unreadable},
    };
    for (const LineCase &c : cases) {
        FtpListingEntry entry;
        // parseListLine is also what the Windows table goes through, so these rows show at the
        // same time that Unix lines are told apart from that form.
        expectEntry(c, FtpListingParser::parseListLine(c.line, now, entry), entry);
    }
}

// Calls the Unix reader directly, half an hour into 2027, where the guess of the year has to cross
// the turn of the year in both directions.
TEST_F(FtpListingParserTest, UnixDatesNearNewYear)
{
    // From here "Dec 31 23:00" is 90 minutes ago if read as 2026 but almost a year ahead if read
    // as 2027. "Jan 1 12:00" is eleven and a half hours ahead and keeps 2027; "Jan 2 12:00" is
    // thirty-five and a half hours ahead, more than the one day allowed, and falls back to 2026.
    const std::int64_t now = utc(2027, 1, 1, 0, 30);
    const LineCase cases[] = {
        {"-rw-r--r-- 1 u g 1 Dec 31 23:00 eve", Result::Entry, "eve", FtpListingEntry::TypeRegular, 1,
         utc(2026, 12, 31, 23)},
        {"-rw-r--r-- 1 u g 1 Jan  1 12:00 today", Result::Entry, "today", FtpListingEntry::TypeRegular, 1,
         utc(2027, 1, 1, 12)},
        {"-rw-r--r-- 1 u g 1 Jan  2 12:00 ahead", Result::Entry, "ahead", FtpListingEntry::TypeRegular, 1,
         utc(2026, 1, 2, 12)},
    };
    for (const LineCase &c : cases) {
        FtpListingEntry entry;
        expectEntry(c, FtpListingParser::parseUnixLine(c.line, now, entry), entry);
    }
    // Dec 31 near the turn of the year, seen from the last day of the year.
    FtpListingEntry entry;
    // Here the right year is the one after now: Jan 1 08:00 is 20 hours ahead of noon on Dec 31,
    // 2026. A reader that tried only this year and the last would put the file almost a year into
    // the past.
    ASSERT_EQ(
        FtpListingParser::parseUnixLine("-rw-r--r-- 1 u g 1 Jan  1 08:00 n", utc(2026, 12, 31, 12), entry),
        Result::Entry);
    EXPECT_EQ(entry.modificationTime, utc(2027, 1, 1, 8));
}

// The order is month, day, year. Two-digit years fall in either century: 99 is 1999, 05 is 2005.
// With a suffix, 12:00AM is hour 0 and 12:30PM stays 12:30; without one, 13:45 is read on the
// 24-hour clock, and 13:00PM is no time at all.
TEST_F(FtpListingParserTest, WindowsLines)
{
    const std::int64_t now = utc(2026, 12, 14, 10, 0);
    // Unlike in Unix lines, the run of spaces before the name is padding and is dropped, while a
    // space at the end of the name is kept. The column before the name decides the type: <DIR> is
    // a directory and a number a regular file. With "5x" it is neither, so type and size are both
    // unknown though the date still counts.
    const LineCase cases[] = {
        {"12-14-26  09:05AM       <DIR>          My Folder", Result::Entry, "My Folder",
         FtpListingEntry::TypeDirectory, kNoSize, utc(2026, 12, 14, 9, 5)},
        {"01-02-2024  13:45            1234 file.txt", Result::Entry, "file.txt",
         FtpListingEntry::TypeRegular, 1234, utc(2024, 1, 2, 13, 45)},
        {"12-31-99  12:00AM  5 midnight", Result::Entry, "midnight", FtpListingEntry::TypeRegular, 5,
         utc(1999, 12, 31, 0)},
        {"06-15-05  12:30PM  5 noon", Result::Entry, "noon", FtpListingEntry::TypeRegular, 5,
         utc(2005, 6, 15, 12, 30)},
        {"02-29-24  11:59pm  5368709120 big file ", Result::Entry, "big file ", FtpListingEntry::TypeRegular,
         5368709120LL, utc(2024, 2, 29, 23, 59)},
        // A size or date that cannot be read is unknown; the entry stays.
        {"13-01-24  10:00  5 month", Result::Entry, "month", FtpListingEntry::TypeRegular, 5},
        {"02-29-23  10:00  5 no leap", Result::Entry, "no leap", FtpListingEntry::TypeRegular, 5},
        {"01-01-24  13:00PM  5 hour", Result::Entry, "hour", FtpListingEntry::TypeRegular, 5},
        {"01-01-24  1O:00  <DIR> letter O", Result::Entry, "letter O", FtpListingEntry::TypeDirectory},
        {"01-01-24  10:00  5x name", Result::Entry, "name", FtpListingEntry::TypeUnknown, kNoSize,
         utc(2024, 1, 1, 10)},
        {"01-01-24  10:00  5", Result::Unreadable},
        {"2024-01-01 10:00 5 iso", Result::Unreadable},
    };
    for (const LineCase &c : cases) {
        FtpListingEntry entry;
        expectEntry(c, FtpListingParser::parseListLine(c.line, now, entry), entry);
    }
}

// Parses the text as one chunk and returns the entries. The flag behind ok, if one is given, is
// true only when both feed and finish succeeded.
std::vector<FtpListingEntry> parseWhole(FtpListingParser::Format format, std::string_view text,
                                        bool *ok = nullptr)
{
    FtpListingParser parser(format, utc(2026, 12, 14, 10, 0));
    std::vector<FtpListingEntry> entries;
    bool good = parser.feed(text, entries);
    // finish stands on the left so that it runs even after a failed feed; the other way round, the
    // && would skip it.
    good = parser.finish(entries) && good;
    if (ok)
        *ok = good;
    return entries;
}

TEST_F(FtpListingParserTest, LastLineWithoutLineEndIsParsedAtTheEnd)
{
    bool ok = false;
    // Mixes both line ends on purpose. The third line has none, so it can only come from finish.
    const auto entries = parseWhole(FtpListingParser::Format::MLSD,
                                    "type=file;size=1; a\r\ntype=dir; b\ntype=file;size=2; last", &ok);
    EXPECT_TRUE(ok);
    // Asserted, not just expected, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[1].name, "b");
    EXPECT_EQ(entries[2].name, "last");
    EXPECT_EQ(entries[2].size, 2);
}

TEST_F(FtpListingParserTest, UnreadableLinesAreSkippedAndCounted)
{
    // Follows the counters of one parser over two feed calls. Entries are appended to the same
    // vector, and a line that cannot be read makes neither feed nor finish return false.
    FtpListingParser parser(FtpListingParser::Format::LIST, utc(2026, 12, 14));
    std::vector<FtpListingEntry> entries;
    EXPECT_TRUE(parser.feed("total 3\r\n-rw-r--r-- 1 u g 1 Mar  1 12:34 first\r\nwhat is this\r\n"
                            "-rw-r--r-- 1 u g 1 Feb 31 12:34 feb31\r\n\r\n"
                            "-rw-r--r-- 1 u g 1 Mar  1 12:34 after\r\n",
                            entries));
    // The size has twenty digits, more than 64 bits can hold. Only the size is lost; the entry
    // keeps its name.
    EXPECT_TRUE(parser.feed("-rw-r--r-- 1 u g 99999999999999999999 Mar  1 12:34 huge\r\n", entries));
    EXPECT_TRUE(parser.finish(entries));
    EXPECT_FALSE(parser.failed());
    // Only the line without a name is skipped; a bad date or size leaves its field unknown.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "first");
    EXPECT_EQ(entries[1].name, "feb31");
    EXPECT_FALSE(entries[1].modificationTime.has_value());
    EXPECT_EQ(entries[2].name, "after");
    EXPECT_EQ(entries[3].name, "huge");
    EXPECT_FALSE(entries[3].size.has_value());
    // "what is this" is the one unreadable line. Lines whose date or size alone is bad count as
    // read.
    EXPECT_EQ(parser.unreadableLines(), 1u);
    // Four entries and one of the two skipped lines, "total 3" and the empty one, make five.
    // Unreadable lines are not part of this number.
    EXPECT_EQ(parser.readLines(), 5u);

    // Text that is no listing at all still gives success from feed and finish. A caller tells it
    // from an empty directory by the counters: two unreadable lines and none read.
    FtpListingParser garbage(FtpListingParser::Format::MLSD, 0);
    EXPECT_TRUE(garbage.feed("no facts\r\nstill none\r\n", entries));
    EXPECT_TRUE(garbage.finish(entries));
    EXPECT_EQ(garbage.unreadableLines(), 2u);
    EXPECT_EQ(garbage.readLines(), 0u);
}

// A line longer than 64 KiB (its line end not counted) is skipped and counted, whether it
// arrives in one chunk or in many, and the lines after it are listed.
TEST_F(FtpListingParserTest, LinesOver64KiBAreSkippedAndTheRestListed)
{
    const std::string facts = "type=file; ";
    // The limit applies to the whole line, facts included, and not to the name alone.
    const std::size_t limit = FtpLineCutter::kMaxLineLength;
    // Builds a line of exactly the given length without its end: the facts take 11 characters and
    // the name fills the rest. A length below 11 would wrap around in the unsigned subtraction.
    const auto line = [&](std::size_t length) { return facts + std::string(length - facts.size(), 'n'); };
    struct Case
    {
        std::string longLine; // between "before" and "after"
        // Whether the long line must appear among the entries; the lines on both sides of it are
        // expected either way.
        bool kept;
    };
    // The cases sit on the boundary. A line of exactly the limit is kept with either line end,
    // since neither CR LF nor LF counts. With "\r\r\n" only the second CR belongs to the line end;
    // the first is content, makes the line one byte too long and gets it dropped.
    const Case cases[] = {
        {line(limit) + "\r\n", true},      {line(limit) + "\n", true},      {line(limit + 1) + "\n", false},
        {line(limit + 1) + "\r\n", false}, {line(limit) + "\r\r\n", false}, {line(4 * limit) + "\r\n", false},
    };
    for (const Case &c : cases) {
        const std::string text = "type=dir; before\r\n" + c.longLine + "type=file;size=3; after\r\n";
        // The chunk sizes put the cuts in different places: none, at even blocks, at 4093 bytes so
        // that they drift against the power-of-two limit, and after every byte, which also
        // separates each CR from its LF.
        for (const std::size_t chunk : {text.size(), std::size_t(32768), std::size_t(4093), std::size_t(1)}) {
            SCOPED_TRACE(testing::Message() << c.longLine.size() << " in chunks of " << chunk);
            FtpListingParser parser(FtpListingParser::Format::MLSD, 0);
            std::vector<FtpListingEntry> entries;
            // substr shortens the last piece to what is left, so the chunk size need not divide
            // the length of the text.
            for (std::size_t at = 0; at < text.size(); at += chunk)
                ASSERT_TRUE(parser.feed(std::string_view(text).substr(at, chunk), entries));
            ASSERT_TRUE(parser.finish(entries));
            std::vector<std::string> names;
            // Names are cut to eight characters to keep a failure message readable; "before" and
            // "after" are shorter and stay whole.
            for (const FtpListingEntry &entry : entries)
                names.push_back(entry.name.substr(0, 8));
            EXPECT_EQ(names, c.kept ? (std::vector<std::string>{"before", "nnnnnnnn", "after"})
                                    : (std::vector<std::string>{"before", "after"}));
            // A line that is too long adds to the unreadable lines and not to the read ones, so
            // the two counters sum to three in both cases.
            EXPECT_EQ(parser.unreadableLines(), c.kept ? 0u : 1u);
            EXPECT_EQ(parser.readLines(), c.kept ? 3u : 2u);
        }
    }

    // A line that goes on and on (16 MiB here) is dropped as it comes: what the cutter keeps
    // stays within the limit, and an unfinished one at the end is counted too.
    for (const bool ended : {true, false}) {
        // The cutter is used on its own here, so that pendingSize can be asked after each chunk.
        FtpLineCutter cutter;
        std::vector<std::string> lines;
        const auto keep = [&](std::string_view text) {
            lines.emplace_back(text);
            return true;
        };
        ASSERT_TRUE(cutter.feed("first\r\n", keep));
        const std::string block(32768, 'z');
        std::size_t kept = 0;
        for (int i = 0; i < 512; ++i) {
            ASSERT_TRUE(cutter.feed(block, keep));
            // Takes the peak over all chunks, as the amount held at the end would not show growth
            // in between.
            kept = std::max(kept, cutter.pendingSize());
        }
        // The one byte beyond the limit leaves room for a CR after a line of full length, as long
        // as it is not known whether an LF follows.
        EXPECT_LE(kept, limit + 1);
        // The first LF ends the dropping: "zz" still belongs to the long line and vanishes with
        // it, while "last" is a line again. Without this chunk the long line is still open when
        // finish is called.
        if (ended) {
            ASSERT_TRUE(cutter.feed("zz\r\nlast\r\n", keep));
        }
        ASSERT_TRUE(cutter.finish(keep));
        EXPECT_EQ(lines,
                  ended ? (std::vector<std::string>{"first", "last"}) : (std::vector<std::string>{"first"}));
        // Counted once for the line, not once for each of the 512 chunks it came in.
        EXPECT_EQ(cutter.overlongLines(), 1u);
    }
}

// Cuts the text at each byte position in turn, so that a cut also falls between CR and LF, inside
// a fact or a date and between the two bytes of an accented letter. The result must equal that of
// the uncut text.
TEST_F(FtpListingParserTest, EverySplitIntoTwoChunksGivesTheSameEntries)
{
    const std::string mlsd = "type=cdir; .\r\ntype=file;size=10;modify=20261201000000; a file\r\n"
                             "type=dir;modify=20250101101010; dir\r\ntype=file;size=0; caf\xc3\xa9\r\n"
                             "type=file;size=7; no line end";
    // Unix and Windows lines stand in one text, because the LIST format is recognised line by
    // line.
    const std::string list = "total 8\r\n-rw-r--r-- 1 u g 10 Mar  1 12:34 a file\r\n"
                             "lrwxrwxrwx 1 u g 3 Mar  1 12:34 l -> t\n"
                             "drwxr-xr-x 2 u g 4096 Jan  5  2020 dir\r\n12-14-26  09:05AM  <DIR>  win dir\r\n"
                             "01-02-2024  13:45  1234 win file";
    // The counts leave out the lines that give no entry: cdir in the first text, "total 8" in the
    // second.
    for (const auto &[format, text, count] : {std::tuple{FtpListingParser::Format::MLSD, mlsd, 4u},
                                              std::tuple{FtpListingParser::Format::LIST, list, 5u}}) {
        bool ok = false;
        const auto whole = parseWhole(format, text, &ok);
        ASSERT_TRUE(ok);
        // Without this check two equally wrong lists, such as two empty ones, would pass the
        // comparison below.
        ASSERT_EQ(whole.size(), count);
        // Both ends are included, so one of the two chunks is empty at the first and at the last
        // split.
        for (std::size_t split = 0; split <= text.size(); ++split) {
            SCOPED_TRACE(split);
            // Must be the same moment that parseWhole uses, since the year of "Mar  1 12:34"
            // depends on it.
            FtpListingParser parser(format, utc(2026, 12, 14, 10, 0));
            std::vector<FtpListingEntry> entries;
            ASSERT_TRUE(parser.feed(std::string_view(text).substr(0, split), entries));
            ASSERT_TRUE(parser.feed(std::string_view(text).substr(split), entries));
            ASSERT_TRUE(parser.finish(entries));
            EXPECT_EQ(entries, whole);
        }
    }
}

TEST_F(FtpListingParserTest, LineCutterHandsOutLinesWithoutTheirEnds)
{
    FtpLineCutter cutter;
    std::vector<std::string> lines;
    // Copies the text into a string, so the check afterwards does not rely on how long the view
    // stays valid.
    const auto keep = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    // The chunk ends in a CR whose LF opens the next one, and the line must still come out as "c".
    // A CR with no LF behind it is content, so "d\re" stays one line, handed out by finish. Empty
    // lines are handed out as well; skipping them is left to the parser.
    EXPECT_TRUE(cutter.feed("a\r\n\r\nb\nc\r", keep));
    EXPECT_TRUE(cutter.feed("\nd\re", keep));
    EXPECT_TRUE(cutter.finish(keep));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "c", "d\re"}));
}

} // namespace
} // namespace zembo
