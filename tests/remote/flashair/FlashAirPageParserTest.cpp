// The card's folder page reader on hand-written script snippets, and FAT dates and times.
#include "remote/FlashAirPageParser.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace zembo;

namespace {

// Flattens a result to its names in listing order, so one list comparison checks both which
// entries were read and how they are ordered.
QStringList names(const FlashAirPageParser::Result &r)
{
    QStringList out;
    for (const auto &e : r.entries)
        out << e.name;
    return out;
}

TEST(FlashAirPageParser, ReadsBothNotationsQuotesEscapesAndOrder)
{
    // One page and what must come of it: the names in ascending index order and the number of
    // statements refused as malformed. An empty entry, a page with no array and a string left open
    // add nothing to either.
    struct Case
    {
        const char *what;
        QByteArray page;
        QStringList names;
        int malformed;
    };
    // A name is what stays between the directory at the front and the four numbers at the end.
    // "/DCIM,a,b,,c.jpg,5,32,1,1" ends in 5, 32, 1, 1 and starts with /DCIM, which leaves
    // "a,b,,c.jpg".
    const QList<Case> cases{
        {"indexed, double quotes",
         R"(wlansd = new Array();
wlansd[0]="/DCIM,100__TSB,0,16,17441,20192";
wlansd[1]="/DCIM,a.jpg,123,32,17441,20192";)",
         {"100__TSB", "a.jpg"},
         0},
        {"single quotes and push",
         "wlansd.push('/DCIM,b.jpg,1,32,1,1'); wlansd.push(\"/DCIM,c.jpg,1,32,1,1\")",
         {"b.jpg", "c.jpg"},
         0},
        {"escapes",
         R"(wlansd[0]="/DCIM,q\"u\'o\\te\x41\u00e4\u{1F600}\t,1,32,1,1";)",
         {QString::fromUtf8("q\"u'o\\teA\u00e4\U0001F600\t")},
         0},
        {"commas in names", R"(wlansd[0]="/DCIM,a,b,,c.jpg,5,32,1,1";)", {"a,b,,c.jpg"}, 0},
        {"non-numeric fields are skipped, the rest listed",
         R"(wlansd[0]="/DCIM,bad.jpg,x,32,1,1"; wlansd[1]="/DCIM,ok.jpg,1,32,1,1"; wlansd[2]="/DCIM,neg,-1,32,1,1";)",
         {"ok.jpg"},
         2},
        {"too few fields", R"(wlansd[0]="/DCIM,1,32,1"; wlansd[1]="/DCIM,ok,1,32,1,1";)", {"ok"}, 1},
        {"holes and out-of-order indices, later assignment wins",
         R"(wlansd[5]="/D,five,1,32,1,1"; wlansd[2]="/D,two,1,32,1,1"; wlansd[5]="/D,FIVE,1,32,1,1";)",
         {"two", "FIVE"},
         0},
        {"push after indexed goes after the highest index",
         R"(wlansd[3]="/D,three,1,32,1,1"; wlansd.push("/D,four,1,32,1,1"); wlansd[0]="/D,zero,1,32,1,1";)",
         {"zero", "three", "four"},
         0},
        {"object notation",
         R"(wlansd.push({"r_uri":"/DCIM","fname":"x,y.jpg","fsize":4294967296,"attr":32,"fdate":17441,"ftime":20192});)",
         {"x,y.jpg"},
         0},
        {"object with a missing field",
         R"(wlansd.push({"r_uri":"/DCIM","fname":"x"}); wlansd.push("/D,ok,1,32,1,1");)",
         {"ok"},
         1},
        {"a new array drops what came before",
         R"(wlansd[0]="/D,old,1,32,1,1"; wlansd = new Array(); wlansd.push("/D,new,1,32,1,1");)",
         {"new"},
         0},
        {"comparisons and other identifiers are not statements",
         R"(if (wlansd == null) {} xwlansd[0]="/D,no,1,32,1,1"; a.wlansd[0]="/D,no,1,32,1,1"; wlansd[0]="/D,yes,1,32,1,1";)",
         {"yes"},
         0},
        {"empty entries are skipped", R"(wlansd[0]=""; wlansd[1]="/D,ok,1,32,1,1";)", {"ok"}, 0},
        {"no array", "<html><body>no script</body></html>", {}, 0},
        {"unterminated string", R"(wlansd[0]="/D,ok,1,32,1,1)", {}, 0},
    };
    for (const Case &c : cases) {
        // The folder is /DCIM/ for each case although several pages name /D, so an entry from
        // another directory is still listed.
        const auto r = FlashAirPageParser::parse(c.page, "/DCIM/");
        EXPECT_EQ(names(r), c.names) << c.what;
        EXPECT_EQ(r.malformed.size(), c.malformed) << c.what;
    }
}

// The folder itself holds a comma here. Cutting "/DCIM/1,2,photo,1.jpg,..." at its first comma
// would give the directory "/DCIM/1", so the folder handed to parse has to settle where the
// directory ends.
TEST(FlashAirPageParser, KeepsNumbersAndTheFolderAsWritten)
{
    const auto r = FlashAirPageParser::parse(
        R"(wlansd.push("/DCIM/1,2,photo,1.jpg,5000000000,32,17057,25552");)", "/DCIM/1,2/");
    ASSERT_EQ(r.entries.size(), 1);
    const auto &e = r.entries[0];
    EXPECT_EQ(e.directory, "/DCIM/1,2");
    EXPECT_EQ(e.name, "photo,1.jpg");
    // 5000000000 is above 4294967295, so a size kept in 32 bits would fail here.
    EXPECT_EQ(e.size, 5000000000ull);
    EXPECT_EQ(e.attribute, 32);
    EXPECT_EQ(e.date, 17057);
    EXPECT_EQ(e.time, 25552);
    // A push alone counts as an array; the page has no "new Array()".
    EXPECT_TRUE(r.hasArray);
}

// The limit must leave room for 20000 entries, and a page beyond it is cut to the limit, not
// refused.
TEST(FlashAirPageParser, ReadsAtMostTheLimitOfEntries)
{
    QByteArray page = "wlansd = new Array();\n";
    for (int i = 0; i < 20000; ++i)
        page += "wlansd.push(\"/D,f" + QByteArray::number(i) + ",1,32,1,1\");\n";
    const auto r = FlashAirPageParser::parse(page, "/D/");
    ASSERT_EQ(r.entries.size(), 20000);
    EXPECT_EQ(r.entries.last().name, "f19999");

    QByteArray many;
    for (int i = 0; i < FlashAirPageParser::kMaxEntries + 10; ++i)
        many += "wlansd[" + QByteArray::number(i) + "]=\"/D,f,1,32,1,1\";";
    EXPECT_EQ(FlashAirPageParser::parse(many, "/D/").entries.size(), FlashAirPageParser::kMaxEntries);
}

// Pins the process to Berlin time while a test runs, because the dates are local time and the
// expected UTC seconds depend on the zone.
class FatDateTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied before qputenv, as changing the environment can invalidate the
        // pointer getenv returned. m_had tells an unset variable from an empty one.
        const char *tz = std::getenv("TZ");
        m_saved = tz ? QByteArray(tz) : QByteArray();
        m_had = tz != nullptr;
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read the changed TZ; TearDown does the same after putting the old
        // value back.
        tzset();
    }
    void TearDown() override
    {
        if (m_had)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    // Packs the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 above them:
    // 2013-05-01 is 33 * 512 + 5 * 32 + 1 = 17057. Nothing is range checked, so the invalid cases
    // can be built with it too.
    static int date(int year, int month, int day) { return ((year - 1980) << 9) | (month << 5) | day; }
    // Seconds are stored in steps of two, so an odd second is rounded down: 12:30:32 gives 24576 +
    // 960 + 16 = 25552.
    static int time(int h, int m, int s) { return (h << 11) | (m << 5) | (s / 2); }

private:
    QByteArray m_saved;
    bool m_had = false;
};

TEST_F(FatDateTime, IsLocalTimeBuiltFromTheFields)
{
    // Year bits 33, month 5, day 1; 12:30:00.
    const QDateTime may = FlashAirPageParser::fatDateTime((33 << 9) | (5 << 5) | 1, (12 << 11) | (30 << 5));
    EXPECT_EQ(may.date(), QDate(2013, 5, 1));
    EXPECT_EQ(may.time(), QTime(12, 30, 0));
    // The checks of date and time alone would pass in any zone. The seconds since the epoch show
    // that 12:30 was taken as Berlin summer time, two hours ahead of UTC.
    EXPECT_EQ(may.toSecsSinceEpoch(),
              QDateTime(QDate(2013, 5, 1), QTime(10, 30), QTimeZone::utc()).toSecsSinceEpoch());
    // The day daylight saving starts: 12:30 stays 12:30 (midnight plus seconds gave 13:30).
    const QDateTime dst = FlashAirPageParser::fatDateTime(date(2013, 3, 31), time(12, 30, 0));
    EXPECT_EQ(dst.time(), QTime(12, 30, 0));
    EXPECT_EQ(dst.toSecsSinceEpoch(),
              QDateTime(QDate(2013, 3, 31), QTime(10, 30), QTimeZone::utc()).toSecsSinceEpoch());
    // A leap day, with 58 as the largest second the two-second steps can give.
    EXPECT_EQ(FlashAirPageParser::fatDateTime(date(2020, 2, 29), time(23, 59, 58)),
              QDateTime(QDate(2020, 2, 29), QTime(23, 59, 58)));
}

TEST_F(FatDateTime, InvalidFieldsGiveNoDate)
{
    // Each pair has one field that fits its bits but is no real date or time: month 0 or 13, day
    // 0, February 30, hour 24, minute 60. The last one holds 30 two-second steps, which is 60
    // seconds.
    const QList<QPair<int, int>> invalid{
        {date(2013, 0, 1), time(1, 0, 0)},  {date(2013, 13, 1), time(1, 0, 0)},
        {date(2013, 5, 0), time(1, 0, 0)},  {date(2013, 2, 30), time(1, 0, 0)},
        {date(2013, 5, 1), time(24, 0, 0)}, {date(2013, 5, 1), time(1, 60, 0)},
        {date(2013, 5, 1), (1 << 11) | 30},
    };
    for (const auto &[d, t] : invalid)
        EXPECT_FALSE(FlashAirPageParser::fatDateTime(d, t).isValid()) << d << " " << t;
}

} // namespace
