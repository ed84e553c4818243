/*
 * Pins down the order of a file listing. Fixed tables give the expected results of the name
 * comparison and of whole sorted lists under the different preferences. A loop over triples of
 * records then checks that the comparator is a valid ordering, which std::stable_sort needs. On
 * that footing the comparator under std::stable_sort serves as the reference for the listing sort
 * on random records, whose seeds are fixed so that a failure comes back on the next run.
 */
#include "StoreTestSupport.h"

#include "store/FileSorting.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

// Digit runs compare as numbers: "file2" comes before "file10" because 2 is less than 10, although
// the character '1' sorts below '2'. Case and leading zeros make no difference, so "a01" and "a1"
// give 0. The runs of 20 and 21 digits exceed 64 bits, so reading a run into a machine integer
// would not do.
TEST(NaturalCompare, Table)
{
    struct Case
    {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"file2", "file10", -1},
        {"file10", "file2", 1},
        {"File2", "file2", 0},
        {"a01", "a1", 0},
        {"a", "a0", -1},
        {"x9y", "x10", -1},
        {"\u00e4", "\u00c4", 0},
        {"abc", "abd", -1},
        {"", "a", -1},
        {"", "", 0},
        {"99999999999999999999", "100000000000000000000", -1},
        {"v1.9", "v1.10", -1},
        {"B", "a", 1},
    };
    for (const Case &c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(naturalCompare(a, b), c.expected) << c.a << " vs " << c.b;
        // The swapped call must give the exact negative, so the answer has to be -1, 0 or 1, not
        // just a number of the right sign.
        EXPECT_EQ(naturalCompare(b, a), -c.expected) << c.b << " vs " << c.a;
    }
}

namespace {

// Noon in UTC keeps the machine's time zone out of the order, and leaves room for the tests below
// to add a few hours within the same day.
QDateTime year(int y)
{
    return QDateTime(QDate(y, 6, 1), QTime(12, 0), QTimeZone::utc());
}

// Input order matters where the sort answers "same": the sort is stable.
QList<FileInfoPtr> sample()
{
    // b.txt and file1 tie at 300 bytes with b.txt first, so a stable sort by size lists b.txt
    // before file1 in both directions; sorting upwards and reversing the result would swap them.
    return {
        makeFile("file10", 20, year(2022)),
        makeFile("b.txt", 300, year(2020)),
        makeFolder("zeta"),
        makeFile("File2", 5'368'709'120ULL, year(2023)), // above 4 GiB
        makeFile("a.txt", 10, year(2019)),
        makeFile("file1", 300, year(2021)),
    };
}

} // namespace

TEST(CompareFileInfos, CriteriaOrderAndFoldersOnTop)
{
    struct Case
    {
        // As the expected lists show, 0 sorts by name, 1 by extension, 2 by size and 3 by date.
        int criteria;
        // 0 is ascending and 1 descending. The direction turns only the chosen criterion; ties are
        // settled the same way in both.
        int order;
        // When true, folders lead in either direction; when false they sort among the files, so
        // "zeta" comes last by ascending name.
        bool onTop;
        QStringList expected;
    } cases[] = {
        {0, 0, true, {"zeta", "a.txt", "b.txt", "file1", "File2", "file10"}},
        {0, 0, false, {"a.txt", "b.txt", "file1", "File2", "file10", "zeta"}},
        {0, 1, true, {"zeta", "file10", "File2", "file1", "b.txt", "a.txt"}},
        {0, 1, false, {"zeta", "file10", "File2", "file1", "b.txt", "a.txt"}},
        // Equal extensions fall back to the names, always ascending.
        {1, 0, true, {"zeta", "file1", "File2", "file10", "a.txt", "b.txt"}},
        {1, 1, true, {"zeta", "a.txt", "b.txt", "file1", "File2", "file10"}},
        {1, 0, false, {"file1", "File2", "file10", "zeta", "a.txt", "b.txt"}},
        {1, 1, false, {"a.txt", "b.txt", "file1", "File2", "file10", "zeta"}},
        // Equal sizes keep their input order; a folder has size 0.
        {2, 0, true, {"zeta", "a.txt", "file10", "b.txt", "file1", "File2"}},
        {2, 1, true, {"zeta", "File2", "b.txt", "file1", "file10", "a.txt"}},
        {2, 0, false, {"zeta", "a.txt", "file10", "b.txt", "file1", "File2"}},
        {2, 1, false, {"File2", "b.txt", "file1", "file10", "a.txt", "zeta"}},
        // A folder without a date is older than every dated entry.
        {3, 0, true, {"zeta", "a.txt", "b.txt", "file1", "file10", "File2"}},
        {3, 1, true, {"zeta", "File2", "file10", "file1", "b.txt", "a.txt"}},
        {3, 0, false, {"zeta", "a.txt", "b.txt", "file1", "file10", "File2"}},
        {3, 1, false, {"File2", "file10", "file1", "b.txt", "a.txt", "zeta"}},
        // Unknown criteria: every pair is "same", the input order stays.
        {7, 0, true, {"zeta", "file10", "b.txt", "File2", "a.txt", "file1"}},
        {7, 1, false, {"file10", "b.txt", "zeta", "File2", "a.txt", "file1"}},
        {-1, 0, false, {"file10", "b.txt", "zeta", "File2", "a.txt", "file1"}},
    };
    for (const Case &c : cases) {
        ListingPreferences prefs;
        prefs.sortCriteria = c.criteria;
        prefs.sortOrder = c.order;
        prefs.foldersOnTop = c.onTop;
        QList<FileInfoPtr> list = sample();
        sortFileInfos(list, prefs);
        EXPECT_EQ(namesOf(list), c.expected)
            << "criteria " << c.criteria << " order " << c.order << " onTop " << c.onTop;
    }
}

// Every criterion must be a strict weak ordering, or a sort may corrupt the listing.
TEST(CompareFileInfos, IsConsistentOrdering)
{
    // Adds near-equal records and awkward names: "Zeta" ties with "zeta" by name, "FILE01" with
    // "file1" by name, size and date, and others have no dot, only a leading one, or nothing after
    // it. The last has no date although it is a file.
    QList<FileInfoPtr> records = sample();
    records << makeFolder("Zeta") << makeFolder("apps") << makeFile("FILE01", 300, year(2021))
            << makeFile("noext", 0) << makeFile(".hidden", 7, year(2020)) << makeFile("x.", 1, year(2022))
            << makeFile("\u00c4pfel.TXT", 10, {});
    for (int criteria : {0, 1, 2, 3, 9}) {
        for (int order : {0, 1}) {
            for (bool onTop : {false, true}) {
                ListingPreferences p;
                p.sortCriteria = criteria;
                p.sortOrder = order;
                p.foldersOnTop = onTop;
                for (const auto &a : records) {
                    EXPECT_EQ(compareFileInfos(*a, *a, p), 0);
                    for (const auto &b : records) {
                        const int ab = compareFileInfos(*a, *b, p);
                        ASSERT_EQ(ab, -compareFileInfos(*b, *a, p))
                            << a->fileName.toStdString() << " " << b->fileName.toStdString() << " c"
                            << criteria;
                        for (const auto &c : records) {
                            const int bc = compareFileInfos(*b, *c, p);
                            const int ac = compareFileInfos(*a, *c, p);
                            // Checked with "less or same", so chains that mix a tie with a real
                            // difference are covered, which is where a fallback key tends to break
                            // an ordering.
                            if (ab <= 0 && bc <= 0) {
                                ASSERT_LE(ac, 0) << "transitivity, criteria " << criteria;
                            }
                            // Ties must carry over as well: a sort treats "same" records as one
                            // group, which makes no sense if its first and last member differ.
                            if (ab == 0 && bc == 0) {
                                ASSERT_EQ(ac, 0) << "equivalence, criteria " << criteria;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The listing sort derives its keys once per record; it must order exactly like the
// comparator, stability included.
TEST(CompareFileInfos, KeyedSortMatchesTheComparator)
{
    QRandomGenerator rng(7);
    static const char *parts[] = {"a", "B",     "\u00e4", "10",         "2", "002",
                                  ".", "x.TXT", "file",   "\U0001F600", "-", ""};
    QList<FileInfoPtr> records;
    for (int i = 0; i < 400; ++i) {
        QString name;
        for (int k = 0, len = 1 + rng.bounded(4); k < len; ++k)
            name += QString::fromUtf8(parts[rng.bounded(int(std::size(parts)))]);
        // Five sizes, three dates and few name parts over 400 records make ties frequent, and only
        // ties can show a loss of stability.
        auto info = rng.bounded(6) == 0 ? makeFolder(name) : makeFile(name, rng.bounded(5), {});
        if (rng.bounded(4) != 0)
            info->modificationDate = year(2020).addSecs(rng.bounded(3) * 3600);
        if (rng.bounded(5) == 0)
            info->displayName.clear();
        records << info;
    }
    for (int criteria : {0, 1, 2, 3, 5}) {
        for (int order : {0, 1}) {
            for (bool onTop : {false, true}) {
                ListingPreferences p;
                p.sortCriteria = criteria;
                p.sortOrder = order;
                p.foldersOnTop = onTop;
                // Both copies start from the same input order, which decides the ties; the
                // reference must therefore be a stable sort as well.
                QList<FileInfoPtr> keyed = records, plain = records;
                sortFileInfos(keyed, p);
                std::stable_sort(plain.begin(), plain.end(),
                                 [&p](const FileInfoPtr &a, const FileInfoPtr &b) {
                                     return compareFileInfos(*a, *b, p) < 0;
                                 });
                // The elements are pointers, so the lists are equal only if the very same record
                // stands in each place; two records with equal names cannot pass for each other.
                EXPECT_EQ(keyed, plain)
                    << "criteria " << criteria << " order " << order << " onTop " << onTop;
            }
        }
    }
}

namespace {

// Names built to reach every corner of the keyed sort: digit runs of every length (with and
// without leading zeros, longer than any machine integer), long shared prefixes (the sort
// reads keys in chunks), case and folding variants, characters outside the BMP, a lone
// surrogate, NUL, the digit neighbours "/" and ":", empty names and many equal names.
QString randomName(QRandomGenerator &rng)
{
    static const char16_t *pieces[] = {
        u"a",
        u"A",
        u"b",
        u"z",
        u"\u00e4",
        u"\u00c4",
        u"\u00df",
        u"\u212a",
        u"k",
        u"\u03a3",
        u"\u03c2",
        u"0",
        u"00",
        u"007",
        u"7",
        u"10",
        u"9",
        u"99999999999999999999999",
        u"100000000000000000000000",
        u"/",
        u":",
        u".",
        u"-",
        u" ",
        u".txt",
        u".TXT",
        u".tar.gz",
        u"\U0001F600",
        u"\U0001F601",
        u"a very long shared prefix of a name ",
        u"photo 2023-05-17 ",
    };
    QString name;
    const int length = rng.bounded(7);
    for (int k = 0; k < length; ++k) {
        // The three draws past the end of the table add what it does not hold. NUL needs its own
        // branch because fromUtf16 without a length stops at the first NUL, so a table entry would
        // add nothing. Pieces join up, so "00" followed by "7" becomes one digit run with leading
        // zeros.
        const int pick = rng.bounded(int(std::size(pieces)) + 3);
        if (pick == int(std::size(pieces)))
            name += QChar(u'\0');
        else if (pick == int(std::size(pieces)) + 1)
            name += QChar(char16_t(0xD800)); // a lone high surrogate
        else if (pick == int(std::size(pieces)) + 2)
            name += QString::number(rng.bounded(100000));
        else
            name += QString::fromUtf16(pieces[pick]);
    }
    return name;
}

} // namespace

// The keyed sort against a plain stable sort with the comparator, on random listings that
// hold many equal keys and keys that only differ late.
TEST(CompareFileInfos, KeyedSortMatchesTheComparatorOnRandomListings)
{
    QRandomGenerator rng(20240917);
    for (int round = 0; round < 12; ++round) {
        QList<FileInfoPtr> records;
        const int count = 1 + rng.bounded(round < 6 ? 60 : 1500);
        for (int i = 0; i < count; ++i) {
            const QString name = randomName(rng);
            auto info = rng.bounded(5) == 0 ? makeFolder(name) : makeFile(name, rng.bounded(4) * 1000ULL, {});
            if (rng.bounded(3) != 0)
                info->modificationDate = year(2020).addSecs(qint64(rng.bounded(4)) * 3600);
            // A quarter of the records show a name unrelated to their file name, so a key built
            // from the wrong one of the two would put them elsewhere than the comparator does.
            if (rng.bounded(4) == 0)
                info->displayName = randomName(rng);
            records << info;
        }
        for (int criteria : {0, 1, 2, 3, 4}) {
            for (int order : {0, 1}) {
                for (bool onTop : {false, true}) {
                    ListingPreferences p;
                    p.sortCriteria = criteria;
                    p.sortOrder = order;
                    p.foldersOnTop = onTop;
                    QList<FileInfoPtr> keyed = records, plain = records;
                    sortFileInfos(keyed, p);
                    std::stable_sort(plain.begin(), plain.end(),
                                     [&p](const FileInfoPtr &a, const FileInfoPtr &b) {
                                         return compareFileInfos(*a, *b, p) < 0;
                                     });
                    ASSERT_EQ(keyed, plain) << "round " << round << " criteria " << criteria << " order "
                                            << order << " onTop " << onTop;
                }
            }
        }
    }
}

// Sorting a list that shares its records with another leaves the other as it was.
TEST(CompareFileInfos, SortingASharedListLeavesTheOtherCopy)
{
    const QList<FileInfoPtr> original = sample();
    QList<FileInfoPtr> shared = original;
    // The default preferences give the order of criteria 0, ascending, folders on top. The sort
    // writes to the list in place, so the shared copy has to detach from the original first.
    sortFileInfos(shared, ListingPreferences());
    EXPECT_EQ(namesOf(original), QStringList({"file10", "b.txt", "zeta", "File2", "a.txt", "file1"}));
    EXPECT_EQ(namesOf(shared), QStringList({"zeta", "a.txt", "b.txt", "file1", "File2", "file10"}));
}
