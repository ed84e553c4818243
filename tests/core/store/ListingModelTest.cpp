/*
 * Checks how FileHandler turns a list of files into titled sections and answers questions about
 * them. Preferences are put in place through a PreferencesScope, files go in directly or through
 * setFiles(), and a setup call then builds the sections that titles, index paths and selections
 * refer to. setupSectionsForFiles() groups a list in the order given, while
 * setupSectionsWithSearch() works on the handler's own files and puts them in order first where
 * needed. Index paths hold only until the next change, since removing a row can drop a section.
 * Tables cover the title rules, and a randomised test compares the grouping with a simple
 * reference.
 */
#include "StoreTestSupport.h"

#include "platform/foundation/StringTable.h"
#include "store/DateClassifier.h"
#include "store/FileHandler.h"
#include "store/FileSorting.h"
#include "store/SectionTitles.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// The criteria are 0 for name, 1 for extension, 2 for size and 3 for date; other values give no
// sections.
ListingPreferences grouped(int criteria, bool onTop = true, bool grouping = true)
{
    ListingPreferences p;
    p.sortCriteria = criteria;
    p.foldersOnTop = onTop;
    p.fileGrouping = grouping;
    return p;
}

// Section title → names, in display order.
QList<QPair<QString, QStringList>> layout(const FileHandler &h)
{
    // The sections are looked up by title and carry no display order of their own, so the order
    // has to come from sectionTitles().
    QList<QPair<QString, QStringList>> out;
    for (const QString &title : h.sectionTitles())
        out.append({title, namesOf(h.sections().value(title))});
    return out;
}

using Layout = QList<QPair<QString, QStringList>>;

} // namespace

TEST(ListingModel, SectionTitles)
{
    // Files are grouped in the order listed, so a section stands where its first file appears:
    // "Folders" follows "SS" because the folder comes second. "#" is the exception and moves to
    // the end. The size cases sit on the bounds: 9,999 bytes is still Tiny and 10,000 is Small,
    // and the 5,000,000,000 entry does not fit in 32 bits.
    struct Case
    {
        const char *what;
        ListingPreferences prefs;
        QList<FileInfoPtr> files;
        Layout expected;
    } cases[] = {
        {"letters, '#' last even when made first",
         grouped(0),
         {makeFile("1.txt"), makeFile("_x"), makeFile("\u00e4"), makeFile("beta")},
         {{"\u00c4", {"\u00e4"}}, {"B", {"beta"}}, {"#", {"1.txt", "_x"}}}},
        {"letters without case go to '#'",
         grouped(0),
         {makeFile("\u6f22\u5b57"), makeFile("\u00dfx"), makeFolder("Docs")},
         {{"SS", {"\u00dfx"}}, {"Folders", {"Docs"}}, {"#", {"\u6f22\u5b57"}}}},
        {"grouping off puts everything into Folders",
         grouped(0, true, false),
         {makeFolder("d"), makeFile("a"), makeFile("1")},
         {{"Folders", {"d", "a", "1"}}}},
        {"folders not on top get a letter",
         grouped(0, false),
         {makeFolder("docs"), makeFile("dat")},
         {{"D", {"docs", "dat"}}}},
        {"extensions",
         grouped(1),
         {makeFolder("src.d"), makeFile("Makefile"), makeFile("a.tar.gz"), makeFile("x."), makeFile("b.Gz")},
         {{"Folders", {"src.d"}}, {"Without Extensions", {"Makefile", "x."}}, {"GZ", {"a.tar.gz", "b.Gz"}}}},
        {"size classes and their bounds; folders apart without on-top",
         grouped(2, false),
         {makeFile("t", 9'999), makeFile("s", 10'000), makeFile("s2", 99'999), makeFile("m", 100'000),
          makeFile("l", 1'000'000), makeFile("h", 99'999'999), makeFile("g", 100'000'000),
          makeFile("g4", 5'000'000'000ULL), makeFolder("dir")},
         {{"Tiny (< 10 kB)", {"t"}},
          {"Small (10 KB - 100 KB)", {"s", "s2"}},
          {"Medium (100 KB - 1 MB)", {"m"}},
          {"Large (1 MB - 10 MB)", {"l"}},
          {"Huge (10 MB - 100 MB)", {"h"}},
          {"Gigantic (> 100 MB)", {"g", "g4"}},
          {"Folders", {"dir"}}}},
        {"unknown criteria make no sections", grouped(7), {makeFile("a"), makeFolder("b")}, {}},
    };
    for (const Case &c : cases) {
        // The scope has to be in place before the sections are set up, because the handler is
        // given no preferences directly. A new one for each case keeps the cases independent.
        PreferencesScope scope(c.prefs);
        FileHandler h(QUrl("file:///data/"));
        h.setupSectionsForFiles(c.files);
        EXPECT_EQ(layout(h), c.expected) << c.what;
        EXPECT_EQ(h.sectionCount(), c.expected.size()) << c.what;
    }
}

TEST(ListingModel, DateClassesWithInjectedClockAndZone)
{
    // A fixed offset gives the same local days on every machine, whatever its own time zone.
    const QTimeZone zone(3600); // UTC+1, no daylight saving
    auto local = [&zone](int y, int m, int d, int h = 12, int min = 0) {
        return QDateTime(QDate(y, m, d), QTime(h, min), zone);
    };
    // Where classes overlap, the nearer one is expected. Seen from 2 Jan 2025, 25 Dec is "Last
    // week" although it is also last month, and 20 Nov 2024 is "Two months ago" although it is
    // also last year. Last week then runs from 23 to 29 Dec, so 20 Dec falls through to "Last
    // month".
    struct Case
    {
        QDateTime now;
        // May be in another zone than now: 23:30 UTC on 29 Dec is 00:30 on 30 Dec at UTC+1, hence
        // "Today". An invalid date counts as "Older".
        QDateTime date;
        const char *expected;
    } cases[] = {
        // Monday 30 Dec 2024: its week is the first week of 2025.
        {local(2024, 12, 30, 10), local(2024, 12, 30, 0, 0), "Yesterday"}, // exactly midnight
        {local(2024, 12, 30, 10), local(2024, 12, 30, 9), "Today"},
        {local(2024, 12, 30, 10), QDateTime(QDate(2024, 12, 29), QTime(23, 30), QTimeZone::utc()), "Today"},
        {local(2024, 12, 30, 10), local(2025, 3, 1), "Today"}, // the future
        {local(2024, 12, 30, 10), local(2024, 12, 29), "Yesterday"},
        {local(2024, 12, 30, 10), local(2024, 12, 28), "Last week"},
        {local(2024, 12, 30, 10), local(2024, 12, 20), "Earlier this month"},
        {local(2024, 12, 30, 10), local(2024, 11, 15), "Last month"},
        {local(2024, 12, 30, 10), local(2024, 10, 15), "Two months ago"},
        {local(2024, 12, 30, 10), local(2024, 3, 1), "Earlier this year"},
        {local(2024, 12, 30, 10), local(2023, 5, 1), "Last year"},
        {local(2024, 12, 30, 10), local(2022, 5, 1), "Two years ago"},
        {local(2024, 12, 30, 10), local(2021, 12, 31), "Older"},
        {local(2024, 12, 30, 10), QDateTime(), "Older"},
        // Thursday 2 Jan 2025: this week began in the old year.
        {local(2025, 1, 2, 8), local(2025, 1, 1, 23), "Yesterday"},
        {local(2025, 1, 2, 8), local(2024, 12, 31), "Earlier this week"},
        {local(2025, 1, 2, 8), local(2024, 12, 30, 0, 30), "Earlier this week"},
        {local(2025, 1, 2, 8), local(2024, 12, 25), "Last week"},
        {local(2025, 1, 2, 8), local(2024, 12, 20), "Last month"},
        {local(2025, 1, 2, 8), local(2024, 11, 20), "Two months ago"},
        {local(2025, 1, 2, 8), local(2024, 6, 1), "Last year"},
        {local(2025, 1, 2, 8), local(2023, 6, 1), "Two years ago"},
    };
    PreferencesScope scope(grouped(3, false));
    for (const Case &c : cases) {
        FileHandler h(QUrl("file:///data/"));
        // Clock, zone and first weekday must all be set before the sections are built, since the
        // titles are worked out at that point. The clock refers to the case by reference, which is
        // fine because the handler ends with the loop pass.
        h.setClock([&c] { return c.now; });
        h.setTimeZone(zone);
        h.setFirstDayOfWeek(Qt::Monday);
        h.setupSectionsForFiles({makeFile("f", 1, c.date)});
        // One file must give exactly one section; going on without it would ask for a title that
        // does not exist.
        ASSERT_EQ(h.sectionCount(), 1);
        EXPECT_EQ(h.sectionTitleAtIndex(0).toStdString(), c.expected)
            << "now " << c.now.toString(Qt::ISODate).toStdString() << " date "
            << c.date.toString(Qt::ISODate).toStdString();
    }
}

TEST(ListingModel, DateClassesFollowTheTimeZone)
{
    // 23:30 UTC on 1 Mar is already 2 Mar in Berlin; "today" depends on the zone.
    const QDateTime now(QDate(2024, 3, 2), QTime(8, 0), QTimeZone::utc());
    // At UTC+1 this is 00:30 on 2 Mar, the same day as now. At UTC-1 it is 22:30 on 1 Mar while
    // now is 07:00 on 2 Mar, so the same two moments give "Yesterday".
    const QDateTime date(QDate(2024, 3, 1), QTime(23, 30), QTimeZone::utc());
    PreferencesScope scope(grouped(3, false));
    for (const auto &[zone, expected] :
         {std::pair{QTimeZone(3600), "Today"}, std::pair{QTimeZone(-3600), "Yesterday"}}) {
        FileHandler h(QUrl("file:///data/"));
        h.setClock([&] { return now; });
        h.setTimeZone(zone);
        h.setupSectionsForFiles({makeFile("f", 1, date)});
        EXPECT_EQ(h.sectionTitleAtIndex(0).toStdString(), expected);
    }
}

TEST(ListingModel, IndexOfSectionTitle)
{
    struct Case
    {
        QList<FileInfoPtr> files; // grouped by name, folders on top
        QString letter;
        // A letter without a section leads to the last one before it: "B" among Folders, A and C
        // gives 1, the index of A. With none before it the answer is 0. A missing "#" also gives 0
        // instead of the last section, and an empty listing gives 0 too, so the result is not
        // proof that a section exists.
        int expected;
    } cases[] = {
        {{makeFolder("f"), makeFile("b"), makeFile("c")}, "A", 0},
        {{makeFile("b"), makeFile("c")}, "A", 0},
        {{makeFile("b"), makeFile("c")}, "Z", 1},
        {{makeFile("b"), makeFile("c")}, "C", 1},
        {{makeFolder("f"), makeFile("a"), makeFile("c")}, "B", 1},
        {{makeFile("a"), makeFile("b"), makeFile("1")}, "#", 2},
        {{makeFile("a"), makeFile("b")}, "#", 0},
        {{}, "A", 0},
    };
    PreferencesScope scope(grouped(0));
    for (const Case &c : cases) {
        FileHandler h(QUrl("file:///data/"));
        h.setupSectionsForFiles(c.files);
        EXPECT_EQ(h.indexOfSectionTitle(c.letter), c.expected)
            << c.letter.toStdString() << " in " << h.sectionTitles().join(',').toStdString();
    }
}

TEST(ListingModel, SelectionsAnswerInDisplayOrder)
{
    PreferencesScope scope(grouped(0));
    FileHandler h(QUrl("file:///data/"));
    // Many sections, so that a hash order would differ from the display order.
    QList<FileInfoPtr> files;
    // Files are added from z to a, the reverse of the display order, so the result below cannot be
    // right just because the input order was kept.
    for (char c = 'z'; c >= 'a'; --c)
        files << makeFile(QString(QChar(c)) + "1") << makeFile(QString(QChar(c)) + "2");
    h.setFiles(files);
    h.setupSectionsWithSearch(false);

    // The map holds one flag per row under each section title, all starting with the value passed
    // in.
    SelectionMap map = h.selectionsWithValue(false);
    ASSERT_EQ(map.size(), 26);
    for (const auto &flags : std::as_const(map))
        EXPECT_EQ(flags, QList<bool>({false, false}));
    EXPECT_TRUE(h.fileInfosForSelections(map).isEmpty());

    // Sections are marked out of order, Q before B, yet the answer starts with b1. Flag 1 of Q
    // stands for its second row, q2.
    map["Q"][1] = true;
    map["B"][0] = true;
    map["X"] = {true, true, true}; // more flags than rows: the extra one is ignored
    EXPECT_EQ(namesOf(h.fileInfosForSelections(map)), QStringList({"b1", "q2", "x1", "x2"}));
    // 26 sections with two rows each give 52 files.
    EXPECT_EQ(h.fileInfosForSelections(h.selectionsWithValue(true)).size(), 52);
}

TEST(ListingModel, LookupsByNameAndURLAndRemoval)
{
    PreferencesScope scope(grouped(0));
    FileHandler h(QUrl("file:///data/"));
    h.setFiles({makeFile("b.txt"), makeFolder("docs"), makeFile("a.txt"), makeFile("c")});
    h.setupSectionsWithSearch(false);
    // The index paths below rest on this order, so a mismatch ends the test here. The folder comes
    // first and the files follow by letter, although they were set in another order.
    ASSERT_EQ(h.sectionTitles(), QStringList({"Folders", "A", "B", "C"}));

    // An index path is section first, then row: b.txt is the only row of section 2.
    EXPECT_EQ(h.indexPathForFileName("b.txt"), (IndexPath{2, 0}));
    EXPECT_EQ(h.indexPathForURL(QUrl("file:///data/docs")), (IndexPath{0, 0}));
    // A trailing slash makes no difference, neither for a folder nor, in the next check, for a
    // plain file.
    EXPECT_EQ(h.indexPathForURL(QUrl("file:///data/docs/")), (IndexPath{0, 0}));
    EXPECT_EQ(h.indexPathForURL(QUrl("file:///data/a.txt/")), (IndexPath{1, 0}));
    EXPECT_FALSE(h.indexPathForURL(QUrl("file:///data/zzz")));
    EXPECT_FALSE(h.indexPathForFileName("missing"));
    EXPECT_EQ(h.fileInfoForFileName("c")->fileName, "c");
    EXPECT_EQ(h.fileInfoForURL(QUrl("file:///data/b.txt"))->fileName, "b.txt");

    // Out of range answers nothing, never an error.
    EXPECT_EQ(h.rowCountInSection(-1), 0);
    // Sections run from 0 to 3, so 4 is the first index past the end.
    EXPECT_EQ(h.rowCountInSection(4), 0);
    EXPECT_EQ(h.fileInfoForIndexPath({1, 1}), nullptr);
    EXPECT_EQ(h.fileInfoForIndexPath({-1, 0}), nullptr);
    EXPECT_TRUE(h.sectionTitleAtIndex(4).isNull());

    // A section left empty loses its title; lookups follow the change.
    h.removeFileInfoAtIndexPathSearching({1, 0}, false);
    // Removing a.txt empties section A, so the sections after it move up by one: C goes from 3 to
    // 2. Index paths taken before a removal must therefore be looked up again.
    EXPECT_EQ(h.sectionTitles(), QStringList({"Folders", "B", "C"}));
    EXPECT_FALSE(h.hasSectionWithTitle("A"));
    EXPECT_EQ(h.fileCount(), 3);
    EXPECT_FALSE(h.fileInfoForFileName("a.txt"));
    EXPECT_EQ(h.indexPathForFileName("c"), (IndexPath{2, 0}));
    h.removeFileInfoAtIndexPathSearching({9, 0}, false); // out of range: nothing happens
    EXPECT_EQ(h.fileCount(), 3);
}

namespace {

class CachingStore : public FileHandler
{
public:
    CachingStore(const QString &cacheRoot) : FileHandler(QUrl("ftp://host/dir/")), m_root(cacheRoot) {}
    QString cacheFilePath(const QUrl &url) const override { return m_root + url.path(); }

private:
    QString m_root;
};

} // namespace

TEST(ListingModel, LocalFilePathsUseCacheCopiesOfRemoteFiles)
{
    QTemporaryDir cache;
    CachingStore h(cache.path());
    // Opening a file for writing does not create missing directories, so the folder has to be made
    // first.
    QDir().mkpath(cache.path() + "/dir");
    QFile f(cache.path() + "/dir/cached.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file stays empty, because its presence alone marks it as cached.
    f.close();
    // makeFile() describes a local file under /data, so URL and path are replaced to make the
    // entry belong to the FTP host.
    auto remote = [](const QString &name, bool folder = false) {
        auto info = makeFile(name);
        info->isFolder = folder;
        info->fileURL = QUrl("ftp://host/dir/" + name);
        info->filePath = "/dir/" + name;
        return info;
    };
    h.setFiles({remote("cached.txt"), remote("uncached.txt"), remote("sub", true), makeFile("local.txt")});
    // The uncached file and the folder are left out rather than given a path that cannot be
    // opened, and the local file answers with its own path. Order follows the listing.
    EXPECT_EQ(h.localFilePathsWithSearch(false),
              QStringList({cache.path() + "/dir/cached.txt", "/data/local.txt"}));
    // The search results are a list of their own, and nothing was put there.
    EXPECT_TRUE(h.localFilePathsWithSearch(true).isEmpty());
}

TEST(ListingModel, BareStoreListsNothing)
{
    FileHandler h(QUrl("gopher://host/"));
    RecordingDelegate delegate;
    h.setDelegate(&delegate);
    // The stale entry shows that loading clears the old listing. Without it, a count of 0 would
    // prove nothing.
    h.setFiles({makeFile("stale")});
    h.loadDirectoryURL(QUrl("gopher://host/x/"));
    EXPECT_EQ(h.fileCount(), 0);
    EXPECT_EQ(h.directoryURL(), QUrl("gopher://host/x/"));
    EXPECT_EQ(delegate.calls, QStringList({"sortFilesAndUpdateTable", "updateStatus "}));
    EXPECT_FALSE(h.contentOfURL(QUrl("gopher://host/")));
    // Put back because the load above has already emptied the list; updating must clear it as
    // well.
    h.setFiles({makeFile("stale")});
    h.updateFilesForURL(QUrl("gopher://host/y/"));
    EXPECT_EQ(h.fileCount(), 0);
    EXPECT_EQ(h.cacheFilePath(QUrl("gopher://host/y")), "");
    EXPECT_EQ(h.publicURL(), QUrl::fromLocalFile("/"));
    EXPECT_TRUE(h.currentSearchFinshed);
}

// The grouping against a record-by-record reference: every record's title made from scratch,
// sections in the order their titles first appear, "#" last. Listings come both unsorted and
// sorted, so that titles come back after others and neighbours share them.
TEST(ListingModel, SectionsMatchARecordByRecordGrouping)
{
    // Names chosen for awkward first characters and extensions: an empty name, characters that
    // take two UTF-16 units with and without upper case, a letter that uppercases to two, a
    // trailing dot and a leading dot. Pairs such as zeta.jpg and Zeta.JPG must end up under one
    // title.
    static const char16_t *names[] = {
        u"alpha",    u"Alpha.txt", u"beta.TXT", u"\u00e4rger.txt", u"\u00c4pfel",  u"\u00dfx",
        u"1.txt",    u"_x",        u"",         u"\U0001F600.png", u"\U00010400x", u"\U00010450y",
        u"\u01c5z",  u"x.",        u"Makefile", u"a.tar.gz",       u"b.Gz",        u"\u6f22",
        u"zeta.jpg", u"Zeta.JPG",  u".hidden",
    };
    const QDateTime now(QDate(2024, 3, 14), QTime(15, 0), QTimeZone::utc());
    // The fixed seed gives the same listings on every run, so a failure can be reproduced from the
    // round number in its message.
    QRandomGenerator rng(99);
    for (int round = 0; round < 8; ++round) {
        QList<FileInfoPtr> files;
        // The count runs from 0 to 199, so an empty listing is possible as well.
        for (int i = 0, n = rng.bounded(200); i < n; ++i) {
            QString name = QString::fromUtf16(names[rng.bounded(int(std::size(names)))]);
            if (rng.bounded(4) == 0)
                name.prepend(QChar(char16_t(0xD800))); // a lone surrogate first
            // Sizes run from 0 to 299,999,994 bytes, which spans all the size classes. Dates go
            // back up to 899 days from March 2024, into 2021, and so reach "Older".
            const quint64 size = quint64(rng.bounded(7)) * quint64(rng.bounded(50'000'000));
            auto info =
                rng.bounded(6) == 0 ? makeFolder(name) : makeFile(name, size, now.addDays(-rng.bounded(900)));
            if (rng.bounded(8) == 0)
                info->modificationDate = {};
            files << info;
        }
        for (int criteria : {0, 1, 2, 3}) {
            for (bool onTop : {false, true}) {
                for (bool grouping : {false, true}) {
                    for (bool sorted : {false, true}) {
                        ListingPreferences p = grouped(criteria, onTop, grouping);
                        PreferencesScope scope(p);
                        // The copy is sorted, not the original, so that each combination of
                        // settings starts from the same unsorted list.
                        QList<FileInfoPtr> list = files;
                        if (sorted)
                            sortFileInfos(list, p);
                        // Must use the same moment, zone and first weekday as the handler set up
                        // below, or the date titles would differ for reasons unrelated to
                        // grouping.
                        const DateClassifier dates(now, QTimeZone::utc(), Qt::Monday);
                        Layout expected;
                        for (const FileInfoPtr &f : list) {
                            // With grouping off, everything goes under "Folders". By size, folders
                            // are always kept apart, as they have no size class here; by the other
                            // criteria only when they are on top, and otherwise they get a title
                            // like any file.
                            QString title;
                            if (!grouping || (criteria == 2 ? f->isFolder : onTop && f->isFolder))
                                title = QStringLiteral("Folders");
                            else if (criteria == 0)
                                title = letterSectionTitle(f->sortName());
                            else if (criteria == 1)
                                title = extensionSectionTitle(f->fileName);
                            else if (criteria == 2)
                                title = localizedString(sizeClassTitle(f->fileSize));
                            else
                                title = localizedString(dates.titleForDate(f->modificationDate));
                            // Looks through all the sections so far, so a title that comes back
                            // after others joins its earlier section instead of opening a second
                            // one.
                            auto it = std::find_if(expected.begin(), expected.end(),
                                                   [&title](const auto &s) { return s.first == title; });
                            if (it == expected.end())
                                expected.append({title, {f->fileName}});
                            else
                                it->second.append(f->fileName);
                        }
                        for (qsizetype i = 0; i < expected.size(); ++i) {
                            if (expected[i].first == QStringLiteral("#")) {
                                // Moves the section without disturbing the rest: "#", "B", "C"
                                // becomes "B", "C", "#". Titles are unique here, so the loop can
                                // stop after the first match.
                                expected.move(i, expected.size() - 1);
                                break;
                            }
                        }
                        FileHandler h(QUrl("file:///data/"));
                        h.setClock([now] { return now; });
                        h.setTimeZone(QTimeZone::utc());
                        h.setFirstDayOfWeek(Qt::Monday);
                        h.setupSectionsForFiles(list);
                        ASSERT_EQ(layout(h), expected)
                            << "round " << round << " criteria " << criteria << " onTop " << onTop
                            << " grouping " << grouping << " sorted " << sorted;
                        // The rows are the records themselves, in listing order.
                        QList<FileInfoPtr> rows;
                        for (const QString &title : h.sectionTitles())
                            rows << h.sections().value(title);
                        // The layout check compares names, and names repeat often, so two records
                        // with the same name could be swapped unnoticed. This one compares the
                        // record pointers.
                        QList<FileInfoPtr> inSectionOrder;
                        for (const QString &title : h.sectionTitles())
                            for (const FileInfoPtr &f : list)
                                if (h.sections().value(title).contains(f))
                                    inSectionOrder << f;
                        ASSERT_EQ(rows, inSectionOrder);
                    }
                }
            }
        }
    }
}

// A listing a worker sorted is grouped as it is while the order preferences still hold; once
// they changed, or the listing was changed through files(), it is sorted again.
TEST(ListingModel, SortedListingKeepsItsOrderOnlyWhileItHolds)
{
    // Grouping is off, so the test is about the order of files() alone and not about sections.
    PreferencesScope scope(grouped(ListingPreferences::Name, true, false));
    FileHandler h(QUrl("gopher://host/"));
    const ListingPreferences ascending = scope.prefs();
    ListingPreferences descending = ascending;
    descending.sortOrder = 1;
    // This goes through files() too, so it is called after the sections are set up and not between
    // setSortedFiles() and the setup.
    const auto names = [&h] { return namesOf(h.files()); };

    // Said to be sorted descending, but the listing is ascending now: sorted again.
    h.setSortedFiles({makeFile("a"), makeFile("b")}, descending);
    h.setupSectionsWithSearch(false);
    EXPECT_EQ(names(), (QStringList{"a", "b"}));

    // Sorted as the preferences ask: the order is kept as given (the worker's own sort).
    h.setSortedFiles({makeFile("b"), makeFile("a")}, ascending);
    h.setupSectionsWithSearch(false);
    EXPECT_EQ(names(), (QStringList{"b", "a"}));

    // Changed through files(): sorted again.
    h.setSortedFiles({makeFile("c"), makeFile("d")}, ascending);
    // Putting e in front breaks the order the list was said to have. Kept as it is, the result
    // would be e, c, d; c, d, e shows that it was sorted again although the preferences still
    // match.
    h.files().prepend(makeFile("e"));
    h.setupSectionsWithSearch(false);
    EXPECT_EQ(names(), (QStringList{"c", "d", "e"}));
}
