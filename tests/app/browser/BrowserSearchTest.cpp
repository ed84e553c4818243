/*
 * Drives a FileBrowserView over a scratch folder tree and checks what its search shows against
 * what the find tool reports for the same tree. A fixture installs listing preferences in the
 * shared StoreServices, opens the tree, and clears the preferences again when it goes. A test
 * begins the search, sets scope and text on the search bar, and reads the results back through the
 * browser's data source methods, not from drawn rows. Work that may finish later is awaited with
 * test::kGuardMs as the limit. The remaining tests cover the bar, the scopes, thumbnails, the edit
 * menu, colours and footers.
 */
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandlerRegistry.h"
#include "core/store/StoreServices.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SearchDisplayController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Counts the browser's update reports, so that a caller can note the count, start a listing and
// wait for it to rise.
class SearchUpdateCounter : public FileBrowserViewDelegate
{
public:
    void updatedBrowser(FileBrowserView *) override { ++updates; }
    int updates = 0;
};

// A folder of names that the three syntaxes tell apart, with a tree below it.
struct SearchFixture
{
    // Declared before the browser and so destroyed after it: the scratch folder outlives the view
    // that lists it.
    test::ScratchHome home;
    QString root;
    std::unique_ptr<FileBrowserView> browser;
    SearchUpdateCounter delegate;
    // Read by the preferences callback at each call, so a test switches the search syntax by
    // assigning here, without opening the folder again.
    QString format = QStringLiteral("Simple");

    SearchFixture()
    {
        FileHandlerLocal::registerForFileURLs();
        StoreServices::shared().listingPreferences = [this] {
            ListingPreferences p;
            p.fileGrouping = true;
            p.searchStringFormat = format;
            return p;
        };
        root = home.path() + "/tree";
        // mkpath makes the parents too, so "docs" and "docs/misc" exist as well. The top level
        // then holds three folders: Report, docs and media.
        for (const char *dir : {"Report", "docs/old reports", "docs/misc/deep", "media"})
            QDir().mkpath(root + "/" + dir);
        // "a.b" and "axb" tell the syntaxes apart: the wildcard "a?b" takes both, the expression
        // "a\.b" only the first. The mixed case of the report names shows that case is ignored.
        for (const char *file : {"report.txt", "REPORT-2024.csv", "notes.txt", "photo.png", "a.b", "axb",
                                 "docs/report-final.TXT", "docs/summary.txt", "docs/old reports/q1.txt",
                                 "docs/misc/deep/report.md", "docs/misc/deep/notes.md", "media/clip.mp4"})
            touch(root + "/" + file);
        browser = std::make_unique<FileBrowserView>(QRect(0, 0, 480, 700), nullptr);
        browser->setDelegate(&delegate);
        browser->show();
        open(QUrl::fromLocalFile(root + "/"));
    }
    // The callback captures this fixture and sits in a shared object, so it must go before the
    // fixture does.
    ~SearchFixture() { StoreServices::shared().listingPreferences = nullptr; }

    static void touch(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    void open(const QUrl &url)
    {
        // The count is taken before the call, so an update that arrives during initializeWithURL
        // is not missed. The test is for a higher count, not for exactly one more, since a listing
        // may report more than once.
        const int before = delegate.updates;
        browser->initializeWithURL(url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.updates > before; }, test::kGuardMs));
    }
    SearchBar *bar() const { return browser->searchbar(); }
    TableView *results() const { return browser->searchController()->searchResultsTableView(); }
    void begin()
    {
        bar()->textField()->setFocus();
        // The delegate method is called directly, so the search begins even where the window
        // system gives the field no focus.
        browser->searchBarShouldBeginEditing(bar());
    }
    void search(const QString &text, int scope)
    {
        // The scope goes first, so that the change of text already searches in the wanted one: 0
        // is the directory, 1 the hierarchy.
        bar()->setSelectedScopeButtonIndex(scope);
        bar()->setText(text);
    }
    // The paths the results table shows, read through its data source.
    QSet<QString> shownPaths() const
    {
        QSet<QString> paths;
        TableView *t = results();
        // Walks the rows as the table would, then brings each path to the form find() uses,
        // without doubled or trailing slashes. As the result is a set, neither order nor a
        // repeated row shows in a comparison.
        for (int s = 0; s < browser->numberOfSectionsInTableView(t); ++s)
            for (int r = 0; r < browser->tableViewNumberOfRowsInSection(t, s); ++r)
                if (const FileInfoPtr e = browser->fileHandler()->fileInfoForIndexPath({s, r}))
                    paths.insert(QDir::cleanPath(e->filePath));
        return paths;
    }
    QSet<QString> find(const QStringList &arguments) const
    {
        // The root comes first because find wants its starting point before the tests. Output is
        // split at line ends only, since the tree has names with spaces, such as "old reports";
        // the empty piece after the last line end is skipped.
        QByteArray out;
        EXPECT_EQ(test::runTool("find", QStringList{root} + arguments, &out), 0);
        QSet<QString> paths;
        for (const QByteArray &line : out.split('\n'))
            if (!line.isEmpty())
                paths.insert(QDir::cleanPath(QString::fromUtf8(line)));
        return paths;
    }
    bool animationsDone() const
    {
        // Finished means that no animation named "navbar" is left among the browser's children.
        // Gives false if one is still there at the time limit, so callers assert it before they
        // read final positions and opacity.
        return QTest::qWaitFor([&] { return !browser->findChild<QAbstractAnimation *>("navbar"); },
                               test::kGuardMs);
    }
};

struct Case
{
    const char *format;
    const char *text;
    QStringList findPattern; // the test of find that means the same
};

// Simple: the name contains the text; Wildcard: the whole name matches; Regex: the whole
// name matches the expression. Case never matters.
const QList<Case> kCases{
    {"Simple", "report", {"-iname", "*report*"}},
    {"Simple", "TXT", {"-iname", "*txt*"}},
    {"Wildcard", "report*", {"-iname", "report*"}},
    {"Wildcard", "a?b", {"-iname", "a?b"}},
    {"Regex", "rep.*\\.(txt|md)", {"-regextype", "posix-extended", "-iregex", ".*/rep[^/]*\\.(txt|md)"}},
    {"Regex", "a\\.b", {"-regextype", "posix-extended", "-iregex", ".*/a\\.b"}},
};

} // namespace

TEST(BrowserSearch, DirectoryScopeMatchesFind)
{
    if (!test::requireTool("find"))
        return;
    SearchFixture f;
    f.begin();
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.text);
        f.format = QString::fromLatin1(c.format);
        // The text is emptied between cases, so each search starts without a filter instead of
        // from the previous case's text.
        f.search(QString(), 0);
        f.search(QString::fromUtf8(c.text), 0);
        // -mindepth 1 leaves out the root itself, -maxdepth 1 everything below its direct entries.
        // For "report" this gives Report, report.txt and REPORT-2024.csv.
        const QSet<QString> expected =
            f.find(QStringList{"-mindepth", "1", "-maxdepth", "1"} + c.findPattern);
        // An empty expectation would also be met by a table that shows nothing, so each case must
        // match something.
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.shownPaths() == expected; }, test::kGuardMs));
        // Repeats the awaited comparison so that a failure prints both sets.
        EXPECT_EQ(f.shownPaths(), expected);
    }
}

TEST(BrowserSearch, HierarchyScopeMatchesFind)
{
    if (!test::requireTool("find"))
        return;
    SearchFixture f;
    f.begin();
    ASSERT_EQ(f.bar()->scopeButtonTitles(), (QStringList{"Directory", "Hierarchy"}));
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.text);
        f.format = QString::fromLatin1(c.format);
        f.search(QString(), 1);
        f.search(QString::fromUtf8(c.text), 1);
        // Without a depth limit "report" gives six paths: the three at the top, docs/old reports,
        // docs/report-final.TXT and docs/misc/deep/report.md. The file q1.txt is not among them,
        // because only the name counts, not the folder above it.
        const QSet<QString> expected = f.find(QStringList{"-mindepth", "1"} + c.findPattern);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Both conditions are needed: paths could match while the search is still running,
                // and a finished search says nothing about what the table shows.
                return f.browser->fileHandler()->currentSearchFinshed.load() && f.shownPaths() == expected;
            },
            test::kGuardMs));
        EXPECT_EQ(f.shownPaths(), expected);
    }
}

TEST(BrowserSearch, BeginningFadesTheBarAndShowsTheResultsInFront)
{
    SearchFixture f;
    EXPECT_FALSE(f.browser->isSearching());
    EXPECT_EQ(f.browser->currentTableView(), f.browser->browserTableView());
    EXPECT_EQ(f.bar()->placeholder(), QStringLiteral("Search filenames"));
    EXPECT_EQ(f.bar()->selectedScopeButtonIndex(), 0);
    // Kept from before the search, to check both how far the table grows and that cancelling
    // restores it exactly.
    const QRect listing = f.browser->browserTableView()->geometry();

    f.begin();
    EXPECT_TRUE(f.browser->isSearching());
    EXPECT_EQ(f.browser->currentTableView(), f.results());
    EXPECT_TRUE(f.results()->isVisible());
    EXPECT_TRUE(f.bar()->showsCancelButton());
    EXPECT_TRUE(f.bar()->showsScopeBar());
    ASSERT_TRUE(f.animationsDone());
    EXPECT_EQ(f.browser->navigationBarAlpha(), 0);
    EXPECT_EQ(f.browser->browserTableView()->y(), 0);
    // The table takes over the space above it while its lower edge stays put: one at y 44 with
    // height 656 would become 700 high at y 0.
    EXPECT_EQ(f.browser->browserTableView()->height(), listing.height() + listing.y());
    EXPECT_TRUE(f.browser->sectionIndexTitlesForTableView(f.results()).isEmpty());

    f.search("notes", 0);
    // Read without a wait, so the directory scope has to filter within the change of text itself.
    EXPECT_EQ(f.shownPaths(), QSet<QString>{f.root + "/notes.txt"});

    // Cancel puts the bar and the table back and lists the whole folder again.
    f.bar()->cancelButton()->click();
    EXPECT_FALSE(f.browser->isSearching());
    EXPECT_FALSE(f.results()->isVisible());
    EXPECT_TRUE(f.bar()->text().isEmpty());
    ASSERT_TRUE(f.animationsDone());
    EXPECT_EQ(f.browser->navigationBarAlpha(), 1);
    EXPECT_EQ(f.browser->browserTableView()->geometry(), listing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.browser->isUpdating(); }, test::kGuardMs));
    // Three folders and six files at the top level; a filter left over from "notes" would give
    // fewer.
    EXPECT_EQ(f.browser->fileHandler()->fileCount(), 9);
}

TEST(BrowserSearch, EmptyTextEndsTheSearchWhenEditingEnds)
{
    SearchFixture f;
    f.begin();
    f.search("notes", 0);
    // Ending the entry with a text keeps the search.
    f.browser->searchBarTextDidEndEditing(f.bar());
    EXPECT_TRUE(f.browser->isSearching());
    // Lets queued work run, so a search that ended late, after the call had returned, would be
    // noticed by the next check.
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_TRUE(f.browser->isSearching());
    f.search(QString(), 0);
    f.browser->searchBarTextDidEndEditing(f.bar());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.browser->isSearching(); }, test::kGuardMs));
}

TEST(BrowserSearch, RemoteFolderOffersOnlyTheDirectoryScope)
{
    // A store under "ftp" that lists nothing: the scopes depend on the folder alone.
    FileHandlerRegistry::registerScheme(QStringLiteral("ftp"),
                                        [](const QUrl &url) { return std::make_unique<FileHandler>(url); });
    SearchFixture f;
    f.open(QUrl(QStringLiteral("ftp://127.0.0.1/pub/")));
    // Chosen on purpose before the search begins: with only one scope on offer, index 1 has no
    // button and must fall back to 0.
    f.bar()->setSelectedScopeButtonIndex(1);
    f.begin();
    EXPECT_EQ(f.bar()->scopeButtonTitles(), QStringList{"Directory"});
    EXPECT_EQ(f.bar()->selectedScopeButtonIndex(), 0);
    // The registry is shared by the whole test process, so the empty store must not stay behind
    // for other tests.
    FileHandlerRegistry::unregisterScheme(QStringLiteral("ftp"));
}

TEST(BrowserSearch, HierarchySearchShowsTheBusyIconThenTheMagnifier)
{
    // Answers every image name with a real picture, since a null image could not be told from the
    // plain magnifier in the checks below.
    StoreServices::shared().imageNamed = [](const QString &) {
        QImage busy(16, 16, QImage::Format_ARGB32);
        busy.fill(Qt::red);
        return busy;
    };
    const auto restore = qScopeGuard([] { StoreServices::shared().imageNamed = nullptr; });
    SearchFixture f;
    QList<bool> busy; // whether the bar showed a picture of its own, change by change
    QAction *icon = f.bar()->textField()->actions().value(0);
    ASSERT_TRUE(icon);
    // Notes the state at each change of the icon, because the busy picture may come and go between
    // two looks from outside.
    QObject::connect(icon, &QAction::changed, [&] { busy << !f.bar()->searchIconImage().isNull(); });
    f.begin();
    f.search("report", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.browser->fileHandler()->currentSearchFinshed.load(); },
                                test::kGuardMs));
    // The search can be finished before the icon is put back, so the last recorded change is
    // awaited separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !busy.isEmpty() && !busy.last(); }, test::kGuardMs));
    EXPECT_TRUE(busy.contains(true));
    EXPECT_TRUE(f.bar()->searchIconImage().isNull());
}

// A viewer deleted the file opened from the results: its result leaves, found by its URL,
// even when the results table's selected row shows another file.
TEST(BrowserSearch, DeletedResultLeavesAndOnlyIt)
{
    SearchFixture f;
    f.begin();
    f.search("notes", 1);
    const QString deleted = f.root + "/docs/misc/deep/notes.md";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return f.shownPaths() == QSet<QString>{f.root + "/notes.txt", deleted};
        },
        test::kGuardMs));
    const auto path = f.browser->fileHandler()->indexPathForURL(QUrl::fromLocalFile(deleted));
    ASSERT_TRUE(path);
    // Opened (here: its attributes asked for), which makes it the selected file.
    f.browser->tableViewAccessoryButtonTappedForRowWithIndexPath(f.results(), *path);
    // The other result is the selected row now.
    const auto other = f.browser->fileHandler()->indexPathForURL(QUrl::fromLocalFile(f.root + "/notes.txt"));
    ASSERT_TRUE(other);
    f.results()->selectRowAtIndexPath(*other, false, TableView::ScrollNone);
    ASSERT_TRUE(QFile::remove(deleted));
    f.browser->updateSearchResults();
    EXPECT_EQ(f.shownPaths(), QSet<QString>{f.root + "/notes.txt"});
    // Nothing was deleted: nothing leaves.
    f.browser->updateSearchResults();
    EXPECT_EQ(f.shownPaths(), QSet<QString>{f.root + "/notes.txt"});
}

// The rows of the results change with each keystroke: operations asked for the old rows are
// dropped, and their entries are asked for again, not left marked as queued.
TEST(BrowserSearch, FilterChangeClearsQueuedThumbnails)
{
    if (!test::requireTool("convert"))
        return;
    SearchFixture f;
    for (const char *name : {"pic1.png", "pic2.png", "pic3.png"})
        ASSERT_EQ(test::runTool("convert", {"-size", "64x64", "xc:#00ff00", f.root + "/" + name}), 0);
    // Replaces the fixture's own preferences, which ask for no thumbnails; the fixture's
    // destructor clears these as well.
    StoreServices::shared().listingPreferences = [] {
        ListingPreferences p;
        p.showThumbnails = true;
        p.maxImageSizeForThumbnailing = 1 << 20;
        return p;
    };
    // Opened again so that the listing includes the new pictures and follows the new preferences.
    f.open(QUrl::fromLocalFile(f.root + "/"));
    f.begin();
    // Two keystrokes in one go: no thumbnail can report in between.
    f.search("pic", 0);
    f.search("pic1", 0);
    // "pic" matched three pictures and "pic1" only one, so pic2.png and pic3.png must no longer be
    // marked as queued.
    for (const FileInfoPtr &entry : f.browser->fileHandler()->files()) {
        if (entry->fileName != "pic1.png") {
            EXPECT_FALSE(entry->isQueued) << entry->fileName.toStdString();
        }
    }
    const FileInfoPtr kept = f.browser->fileHandler()->fileInfoForFileName("pic1.png");
    ASSERT_TRUE(kept);
    // The remaining row must still get its thumbnail, although its first request belonged to the
    // rows of the previous keystroke.
    EXPECT_TRUE(QTest::qWaitFor([&] { return kept->hasImage; }, test::kGuardMs));
}

// A long press on a result offers the listing's edit menu, once however often searches begin.
TEST(BrowserSearch, LongPressOnAResultOpensTheEditMenu)
{
    SearchFixture f;
    // The second round begins a search on the same results table, where anything set up twice
    // would show.
    for (int round = 0; round < 2; ++round) {
        f.begin();
        f.search("summary", 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.shownPaths().size() == 1; }, test::kGuardMs));
        const auto row =
            f.browser->fileHandler()->indexPathForURL(QUrl::fromLocalFile(f.root + "/docs/summary.txt"));
        ASSERT_TRUE(row);
        const QRectF r = f.results()->rectForRowAtIndexPath(*row);
        // The row's rectangle is in content coordinates, the press in those of the visible area,
        // so the scroll offset is taken off: a centre at 300 with an offset of 120 is pressed at
        // 180.
        emit f.results()->longPressed(QPointF(r.center().x(), r.center().y() - f.results()->contentOffset()));
        QMenu *menu = f.browser->editMenu();
        ASSERT_TRUE(menu);
        QStringList titles;
        for (QAction *a : menu->actions())
            titles << a->text();
        EXPECT_TRUE(titles.contains("Select")) << titles.join(", ").toStdString();
        // The menu is closed and the search cancelled before the next round, so that round starts
        // from the plain listing.
        menu->close();
        QApplication::processEvents();
        f.browser->searchBarCancelButtonClicked(f.bar());
        ASSERT_TRUE(f.animationsDone());
    }
}

// The user's bar colour reaches the search bar with the navigation bar; none gives both back
// their plain look.
TEST(BrowserSearch, SearchBarTakesTheBarColour)
{
    SearchFixture f;
    const QColor colour(120, 30, 30);
    f.browser->setTintColor(colour);
    EXPECT_EQ(f.bar()->barTintColor(), std::optional<QColor>(colour));
    f.browser->setTintColor(std::nullopt);
    EXPECT_EQ(f.bar()->barTintColor(), std::nullopt);

    // Its buttons take the colour that stands out on the bar: white on a dark bar, black on a
    // light one, the system blue on the plain bar.
    const struct
    {
        QColor bar;
        QColor buttons;
    } cases[] = {{QColor(120, 30, 30), Qt::white},
                 {QColor(60, 60, 200), Qt::white},
                 {QColor(250, 240, 200), Qt::black}};
    for (const auto &c : cases) {
        f.browser->setTintColor(c.bar);
        EXPECT_EQ(f.bar()->tintColor(), std::optional<QColor>(c.buttons)) << c.bar.name().toStdString();
        // name() gives the colour as "#rrggbb", so white is looked for as "#ffffff" in the
        // button's style sheet.
        EXPECT_TRUE(f.bar()->cancelButton()->styleSheet().contains(c.buttons.name()))
            << c.bar.name().toStdString();
    }
    f.browser->setTintColor(std::nullopt);
    EXPECT_EQ(f.bar()->tintColor(), std::nullopt);
    EXPECT_TRUE(f.bar()->cancelButton()->styleSheet().contains(QColor(0, 122, 255).name()));
}

// The results count what was found in their footer, and show the section index from 15
// results on, like the listing.
TEST(BrowserSearch, ResultsFooterCountsTheResultsAndTheIndexFollowsThem)
{
    SearchFixture f;
    // Makes many00.txt to many15.txt, sixteen files, one more than the index needs. They are
    // written after the folder was listed, hence the reload.
    for (int i = 0; i < 16; ++i)
        SearchFixture::touch(f.root + QStringLiteral("/many%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    f.browser->reloadKeepingScrollPosition();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.browser->isUpdating(); }, test::kGuardMs));
    f.begin();
    const auto footer = [&] {
        TableView *t = f.results();
        // The count stands under the last section, whichever that is for the current results.
        return f.browser->tableViewTitleForFooterInSection(t, f.browser->numberOfSectionsInTableView(t) - 1);
    };
    f.search(QStringLiteral("notes"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.shownPaths().size() == 1; }, test::kGuardMs));
    EXPECT_EQ(footer(), QStringLiteral("1 File"));
    EXPECT_TRUE(f.browser->sectionIndexTitlesForTableView(f.results()).isEmpty());
    f.search(QStringLiteral("many"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.shownPaths().size() == 16; }, test::kGuardMs));
    EXPECT_EQ(footer(), QStringLiteral("16 Files"));
    EXPECT_FALSE(f.browser->sectionIndexTitlesForTableView(f.results()).isEmpty());
    // The listing behind keeps the folder's own status line.
    const QString listing = f.browser->tableViewTitleForFooterInSection(
        f.browser->browserTableView(), f.browser->browserTableView()->numberOfSections() - 1);
    // The folder now holds 22 files and 3 folders, so a line starting with "16 Files" would be the
    // search's count shown in the wrong table.
    EXPECT_FALSE(listing.startsWith(QStringLiteral("16 Files"))) << listing.toStdString();
}
