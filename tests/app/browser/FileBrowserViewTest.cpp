/*
 * Drives a real browser over a small folder tree in a scratch home and checks what a user would
 * see: rows, sections, titles, footer, header, icons. A fixture builds the tree, opens it and
 * offers helpers that find rows by name and click them. Listings, deletes, thumbnails and song
 * titles arrive later than the call that asks for them, so the tests act first, then wait on the
 * delegate's count, isUpdating() or the rows, and then compare. Listing preferences are a
 * process-wide function that tests replace before opening a folder again and the fixture clears at
 * the end.
 */
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "app/browser/RefreshTableHeaderView.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SectionIndexView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;

namespace {

// The count is compared with an earlier value, both to wait for a new listing and to prove how
// many listings were shown.
class RecordingDelegate : public FileBrowserViewDelegate
{
public:
    void updatedBrowser(FileBrowserView *) override { ++updates; }
    int updates = 0;
};

// The tree holds folders Alpha and Beta and the files apple.txt, banana.txt and cherry.png, which
// makes five rows. Alpha has contents of its own and Beta stays empty, as the test of the faint
// mark needs.
struct Fixture
{
    test::ScratchHome home;
    QString root;
    std::unique_ptr<FileBrowserView> browser;
    RecordingDelegate delegate;

    // The preferences are set before the browser opens the folder, since the grouping into
    // sections that the tests count on comes from them. The constructor returns once the first
    // listing has been reported.
    explicit Fixture(int extraFiles = 0)
    {
        FileHandlerLocal::registerForFileURLs();
        StoreServices::shared().listingPreferences = [] {
            ListingPreferences p;
            p.fileGrouping = true;
            return p;
        };
        root = home.path() + "/tree";
        QDir().mkpath(root + "/Alpha/Inner");
        QDir().mkpath(root + "/Beta");
        for (const char *name : {"apple.txt", "banana.txt", "cherry.png"})
            touch(root + "/" + name);
        // Numbers are padded to two digits, so 12 extra files run from file00.txt to file11.txt
        // and share the letter F.
        for (int i = 0; i < extraFiles; ++i)
            touch(root + QStringLiteral("/file%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        touch(root + "/Alpha/inside.txt");
        browser = std::make_unique<FileBrowserView>(QRect(0, 0, 480, 700), nullptr);
        browser->setDelegate(&delegate);
        browser->show();
        open(QUrl::fromLocalFile(root + "/"));
    }
    // Takes away the preferences whichever test set them last, so that one test's choice does not
    // reach the next.
    ~Fixture() { StoreServices::shared().listingPreferences = nullptr; }

    static void touch(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    // Returns when one more update than before has been reported. The count is read before the
    // call so that the new listing cannot be missed. A timeout fails the test, but the ASSERT
    // leaves just this method and the caller goes on.
    void open(const QUrl &url)
    {
        const int before = delegate.updates;
        browser->initializeWithURL(url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.updates > before; }, test::kGuardMs));
    }
    // Waits until the tab's listing (a tap, Back and a refresh list on the store's worker) is shown.
    bool listed() const
    {
        // Call it after the action that starts a listing; with none running it returns true at
        // once. It hands back the result so that the ASSERT can stand in the test itself and end
        // it.
        return QTest::qWaitFor([&] { return !browser->isUpdating(); }, test::kGuardMs);
    }
    TableView *table() const { return browser->browserTableView(); }
    // Names of the rows on screen from top to bottom. A file scrolled out of view is missing here
    // even though the listing has it.
    QStringList visibleNames() const
    {
        QStringList names;
        for (const IndexPath &p : table()->indexPathsForVisibleRows())
            if (auto *cell = qobject_cast<FileCell *>(table()->cellForRowAtIndexPath(p)))
                names << cell->fileView()->fileName();
        return names;
    }
    // The point is in viewport coordinates, where the mouse events are sent, 100 pixels from the
    // left edge of the row and halfway down. A name not on screen gives (-1, -1), which tap()
    // turns into a failure.
    QPoint centreOfRow(const QString &name) const
    {
        for (const IndexPath &p : table()->indexPathsForVisibleRows())
            if (auto *cell = qobject_cast<FileCell *>(table()->cellForRowAtIndexPath(p));
                cell && cell->fileView()->fileName() == name)
                return cell->mapTo(table()->viewport(), QPoint(100, cell->height() / 2));
        return {-1, -1};
    }
    void tap(const QString &name)
    {
        const QPoint p = centreOfRow(name);
        ASSERT_GE(p.x(), 0) << name.toStdString();
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, p);
    }
    // Titles run from the first folder opened to the current one, so last() is the folder shown.
    QStringList barTitles() const
    {
        QStringList t;
        for (NavigationItem *i : browser->navigationItems())
            t << i->title();
        return t;
    }
};

} // namespace

TEST(FileBrowserView, ListsAFolderInSections)
{
    Fixture f;
    // Folders come before files, each group in alphabetical order.
    EXPECT_EQ(f.visibleNames(), (QStringList{"Alpha", "Beta", "apple.txt", "banana.txt", "cherry.png"}));
    // Folders first under the folder's path, then one section per letter.
    EXPECT_EQ(f.table()->numberOfSections(), 4);
    EXPECT_EQ(f.browser->tableViewTitleForHeaderInSection(f.table(), 0), f.root);
    EXPECT_EQ(f.browser->tableViewTitleForHeaderInSection(f.table(), 1), QStringLiteral("A"));
    EXPECT_EQ(f.barTitles().last(), QStringLiteral("tree"));
    EXPECT_EQ(f.browser->navbar()->titleLabel()->text(), QStringLiteral("tree"));
    // Few rows: no section index yet.
    EXPECT_TRUE(f.browser->sectionIndexTitlesForTableView(f.table()).isEmpty());
    // Rows are 50 high and show a type icon.
    const auto *cell = qobject_cast<FileCell *>(f.table()->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->height(), 50);
    // Row 0 of section 1 is apple.txt, into which the fixture wrote the single byte "x".
    EXPECT_EQ(cell->fileView()->fileSize(), 1);
}

TEST(FileBrowserView, SectionIndexFromFifteenRows)
{
    // 12 extra files make 17 rows, past the limit of the test's name, while the five rows of the
    // plain fixture show no index.
    Fixture f(12);
    EXPECT_TRUE(f.table()->sectionIndexView()->isVisible());
    const QStringList titles = f.table()->sectionIndexView()->titles();
    // One entry before the letters, 26 letters and "#" at the end make 28, so A is at 1 and F at
    // 6.
    ASSERT_EQ(titles.size(), 28);
    EXPECT_EQ(titles[1], QStringLiteral("A"));
    EXPECT_EQ(titles.last(), QStringLiteral("#"));
    // The first entry stands for no section and gives -1.
    EXPECT_EQ(f.browser->tableViewSectionForSectionIndexTitleAtIndex(f.table(), titles[0], 0), -1);
    // The sections are folders, A, B, C and F, so F is section 4 although its place in the index
    // is 6. The index lists letters that have no files, so the two numbers cannot be used for each
    // other.
    EXPECT_EQ(f.browser->tableViewSectionForSectionIndexTitleAtIndex(f.table(), "F", 6), 4);
}

TEST(FileBrowserView, FolderTapPushesAndBackReturns)
{
    Fixture f;
    QSignalSpy changed(f.browser.get(), &FileBrowserView::folderChanged);
    f.tap("Alpha");
    // The folder changes within the click itself, so the signal and the URL are checked without
    // waiting. The rows follow later and need listed().
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(f.browser->currentDirectoryURL(), QUrl::fromLocalFile(f.root + "/Alpha/"));
    ASSERT_TRUE(f.listed());
    EXPECT_EQ(f.visibleNames(), (QStringList{"Inner", "inside.txt"}));
    EXPECT_EQ(f.barTitles().last(), QStringLiteral("Alpha"));
    EXPECT_TRUE(f.browser->navbar()->backButton()->isVisible());
    // The text is a single left angle mark followed by the title of the folder above.
    EXPECT_EQ(f.browser->navbar()->backButton()->text(), QStringLiteral("\u2039 tree"));

    QTest::mouseClick(f.browser->navbar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(f.browser->currentDirectoryURL(), QUrl::fromLocalFile(f.root + "/"));
    EXPECT_EQ(f.barTitles().last(), QStringLiteral("tree"));
    ASSERT_TRUE(f.listed());
    EXPECT_TRUE(f.visibleNames().contains("apple.txt"));
    // The folder just left is selected, and let go of a moment later.
    const auto selected = f.table()->indexPathForSelectedRow();
    ASSERT_TRUE(selected.has_value());
    // Alpha is the first row of the folder section.
    EXPECT_EQ(*selected, (IndexPath{0, 0}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.table()->indexPathForSelectedRow(); }, test::kGuardMs))
        << "the row stays highlighted";
}

// A file sent to the trash leaves the count of the status line.
TEST(FileBrowserView, FooterCountsTheFilesLeftAfterADelete)
{
    Fixture f;
    // Finds the last section anew on every call: banana.txt is the one file under B, so deleting
    // it can take a section away and an index kept from before would be out of date.
    const auto status = [&] {
        return f.browser->tableViewTitleForFooterInSection(f.table(), f.table()->numberOfSections() - 1);
    };
    // The count covers folders too: two folders and three files.
    EXPECT_TRUE(status().startsWith(QStringLiteral("5 Files"))) << status().toStdString();
    const std::optional<IndexPath> row = f.browser->fileHandler()->indexPathForFileName("banana.txt");
    ASSERT_TRUE(row);
    f.browser->tableViewDeleteFileAtIndexPath(f.table(), *row);
    // The file leaves the disk and the row leaves the table at separate moments, so each has its
    // own wait, and the count is read after both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(f.root + "/banana.txt"); }, test::kGuardMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.visibleNames().contains("banana.txt"); }, test::kGuardMs));
    EXPECT_TRUE(status().startsWith(QStringLiteral("4 Files"))) << status().toStdString();
    // The title method could be right while the label still shows the old text, so the label on
    // screen is checked as well.
    const QLabel *footer = f.table()->footerLabelForSection(f.table()->numberOfSections() - 1);
    ASSERT_TRUE(footer);
    EXPECT_TRUE(footer->text().startsWith(QStringLiteral("4 Files"))) << footer->text().toStdString();
}

TEST(FileBrowserView, FileTapAsksForItsViewer)
{
    Fixture f;
    // The spy is in place before the tap because the signal is expected within the click.
    QSignalSpy view(f.browser.get(), &FileBrowserView::fileViewRequested);
    f.tap("cherry.png");
    ASSERT_EQ(view.size(), 1);
    EXPECT_EQ(view[0][0].toUrl(), QUrl::fromLocalFile(f.root + "/cherry.png"));
    EXPECT_FALSE(view[0][1].toString().isEmpty());
}

// In editing mode a tap checks a row and a second tap unchecks it, without opening the file.
// Leaving the mode drops the selection and the marks on the rows.
TEST(FileBrowserView, EditingModeChecksRows)
{
    Fixture f;
    f.browser->setEditing(true, false);
    f.tap("apple.txt");
    f.tap("cherry.png");
    EXPECT_EQ(f.browser->selectionCount(), 2);
    QStringList checked;
    for (const IndexPath &p : f.table()->indexPathsForVisibleRows())
        if (auto *cell = qobject_cast<FileCell *>(f.table()->cellForRowAtIndexPath(p));
            cell && cell->isChecked())
            checked << cell->fileView()->fileName();
    EXPECT_EQ(checked, (QStringList{"apple.txt", "cherry.png"}));
    f.tap("apple.txt");
    EXPECT_EQ(f.browser->selectionCount(), 1);
    f.browser->setEditing(false, false);
    EXPECT_EQ(f.browser->selectionCount(), 0);
    for (const IndexPath &p : f.table()->indexPathsForVisibleRows())
        EXPECT_FALSE(qobject_cast<FileCell *>(f.table()->cellForRowAtIndexPath(p))->isChecked());
}

// A pull is a negative offset, and the limit is strict: -50 still asks for more, -50.5 offers the
// release. Letting go is imitated by calling the scroll callback directly.
TEST(FileBrowserView, PullToRefreshReloads)
{
    Fixture f;
    // Written after the folder was listed, so its row can appear only through a new listing. That
    // makes it the sign of whether a reload took place.
    Fixture::touch(f.root + "/date.txt");
    EXPECT_FALSE(f.visibleNames().contains("date.txt"));
    // Pulled to exactly the threshold: the header asks to pull further, and nothing reloads.
    f.table()->setContentOffset(-50);
    EXPECT_EQ(f.browser->tableHeader()->tableHeaderLabel()->text(),
              QStringLiteral("Pull down to refresh..."));
    f.browser->scrollViewDidEndDragging(f.table());
    EXPECT_FALSE(f.visibleNames().contains("date.txt"));
    // Half a pixel past the limit is enough to change the text.
    f.table()->setContentOffset(-50.5);
    EXPECT_TRUE(f.browser->tableHeader()->isVisible());
    EXPECT_EQ(f.browser->tableHeader()->tableHeaderLabel()->text(), QStringLiteral("Release to refresh..."));
    f.browser->scrollViewDidEndDragging(f.table());
    // The header stays in view saying so while the listing is made, and goes back after.
    EXPECT_TRUE(f.browser->isReloading());
    EXPECT_EQ(f.browser->tableHeader()->tableHeaderLabel()->text(), QStringLiteral("Loading..."));
    ASSERT_TRUE(f.listed());
    EXPECT_TRUE(f.visibleNames().contains("date.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.table()->contentOffset() <= -50; }, test::kGuardMs))
        << "the header is held in view";
    EXPECT_EQ(f.browser->tableHeader()->tableHeaderLabel()->text(), QStringLiteral("Loading..."));
    // Reloading lasts longer than the listing: the new rows are already in place while the header
    // is still held, so listed() alone would be too early for the checks that follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.browser->isReloading(); }, test::kGuardMs));
    EXPECT_EQ(f.browser->tableHeader()->tableHeaderLabel()->text(),
              QStringLiteral("Pull down to refresh..."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.table()->contentOffset() >= 0; }, test::kGuardMs));
}

// A listing request while one runs replaces it: one listing is shown, the newer one.
TEST(FileBrowserView, NewerListingRequestWins)
{
    Fixture f;
    // Three requests follow but two updates are expected, since the second request takes the place
    // of the first. The third, made after the wait, would reveal a late report from the replaced
    // one as an extra count.
    const int before = f.delegate.updates;
    f.browser->updateBrowserInBackground();
    EXPECT_TRUE(f.browser->isUpdating());
    f.browser->updateBrowserInBackground();
    ASSERT_TRUE(f.listed());
    // A listing asked for afterwards comes after anything the replaced one could still send.
    f.browser->updateBrowserInBackground();
    ASSERT_TRUE(f.listed());
    EXPECT_EQ(f.delegate.updates, before + 2);

    // Another folder asked for while the first listing runs: its rows are shown, and only once.
    f.browser->updateBrowserInBackground();
    // The folder is switched while the listing of the old one is still running. Rows of the old
    // folder must not turn up under the new URL.
    f.browser->setCurrentDirectoryURL(QUrl::fromLocalFile(f.root + "/Alpha/"));
    f.browser->updateBrowserInBackground();
    ASSERT_TRUE(f.listed());
    f.browser->updateBrowserInBackground();
    ASSERT_TRUE(f.listed());
    // Again three requests and two updates, so the total is 2 + 2 = 4.
    EXPECT_EQ(f.delegate.updates, before + 4);
    EXPECT_EQ(f.visibleNames(), (QStringList{"Inner", "inside.txt"}));
    EXPECT_EQ(f.browser->currentDirectoryURL(), QUrl::fromLocalFile(f.root + "/Alpha/"));
}

TEST(FileBrowserView, InaccessibleURLKeepsTheFolder)
{
    Fixture f;
    const QUrl before = f.browser->currentDirectoryURL();
    // The folder is compared right after the call, with no wait, so a refused URL must not replace
    // the current one even for a moment. An empty URL is treated the same way as a missing folder.
    f.browser->initializeWithURL(QUrl::fromLocalFile(f.root + "/does-not-exist/"));
    EXPECT_EQ(f.browser->currentDirectoryURL(), before);
    f.browser->initializeWithURL(QUrl());
    EXPECT_EQ(f.browser->currentDirectoryURL(), before);
}

TEST(FileBrowserView, FooterKeepsTheStatusAfterLayout)
{
    Fixture f;
    // Few rows: the footer of the last section is on screen.
    const int last = f.table()->numberOfSections() - 1;
    const QLabel *footer = f.table()->footerLabelForSection(last);
    ASSERT_TRUE(footer);
    EXPECT_TRUE(footer->text().startsWith(QStringLiteral("5 Files"))) << footer->text().toStdString();
    // Any later layout of the table (a resize, a scroll) shows the same status, never the
    // text from before the listing arrived.
    f.browser->resize(470, 690);
    f.table()->setContentOffset(1);
    f.table()->setContentOffset(0);
    // The label is fetched again because a layout may have put another one in its place.
    footer = f.table()->footerLabelForSection(f.table()->numberOfSections() - 1);
    ASSERT_TRUE(footer);
    EXPECT_TRUE(footer->text().startsWith(QStringLiteral("5 Files"))) << footer->text().toStdString();
    // The text on screen and the text the browser hands to the table have to agree after the
    // layouts too.
    EXPECT_EQ(f.browser->tableViewTitleForFooterInSection(f.table(), last), footer->text());
}

TEST(FileBrowserView, FaintMarkOnlyOverAnEmptyListing)
{
    Fixture f;
    EXPECT_FALSE(f.browser->backgroundView()->isVisible());
    // Beta is empty, so the mark shows. Going back to the five rows has to hide it again.
    f.open(QUrl::fromLocalFile(f.root + "/Beta/"));
    EXPECT_TRUE(f.visibleNames().isEmpty());
    EXPECT_TRUE(f.browser->backgroundView()->isVisible());
    f.open(QUrl::fromLocalFile(f.root + "/"));
    EXPECT_FALSE(f.browser->backgroundView()->isVisible());
}

namespace {

// Looks through the rows on screen and returns null when none has the name, so it can serve as a
// wait condition. The match is on the name the row carries now, which for a song can be its title
// in place of the file name.
FileCell *cellNamed(const Fixture &f, const QString &name)
{
    for (const IndexPath &p : f.table()->indexPathsForVisibleRows())
        if (auto *cell = qobject_cast<FileCell *>(f.table()->cellForRowAtIndexPath(p));
            cell && cell->fileView()->fileName() == name)
            return cell;
    return nullptr;
}

} // namespace

// Both pictures are PNG files beside each other and differ in byte size across the limit of 20000,
// so the limit alone decides which of them gets a thumbnail.
TEST(FileBrowserView, ImageRowsShowThumbnailsBelowTheSizeLimit)
{
    if (!test::requireTool("convert"))
        return;
    Fixture f;
    // A small red picture gets its thumbnail; a large one keeps the type icon.
    ASSERT_EQ(test::runTool("convert", {"-size", "64x64", "xc:#ff0000", f.root + "/red.png"}), 0);
    // Random noise hardly compresses: 400 x 400 pixels keep the file far above the limit, whereas
    // a plain red area shrinks to very little. The size is asserted below so that the test cannot
    // pass on a file that came out small.
    ASSERT_EQ(test::runTool("convert",
                            {"-size", "400x400", "xc:#ff0000", "+noise", "Random", f.root + "/noise.png"}),
              0);
    ASSERT_GT(QFileInfo(f.root + "/noise.png").size(), 20000);
    // Replaces the fixture's preferences as a whole, so fields not set here fall back to their
    // defaults. They count from the next time the folder is opened.
    StoreServices::shared().listingPreferences = [] {
        ListingPreferences p;
        p.showThumbnails = true;
        p.maxImageSizeForThumbnailing = 20000;
        return p;
    };
    f.open(QUrl::fromLocalFile(f.root + "/"));
    // Tests the pixel in the middle and leaves some room around pure red for scaling. A null image
    // has no pixel to read and counts as not red.
    const auto isRed = [](const QImage &image) {
        if (image.isNull())
            return false;
        const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
        return c.red() > 230 && c.green() < 30 && c.blue() < 30;
    };
    // The row appears before its thumbnail, so the icon is polled, and the cell is looked up anew
    // each time.
    ASSERT_TRUE(test::waitFor([&] {
        FileCell *cell = cellNamed(f, "red.png");
        return cell && isRed(cell->fileView()->icon());
    }));
    const QImage thumbnail = cellNamed(f, "red.png")->fileView()->icon();
    EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), 64);
    FileCell *large = cellNamed(f, "noise.png");
    ASSERT_TRUE(large);
    // Checked on its own because two null images would compare equal on the next line and hide a
    // missing icon.
    EXPECT_FALSE(large->fileView()->icon().isNull());
    EXPECT_EQ(large->fileView()->icon(), MimeTypes::sharedInstance()->iconForExtension("png"));
}

TEST(FileBrowserView, AudioRowsShowSongTitles)
{
    if (!test::requireTool("ffmpeg"))
        return;
    Fixture f;
    // Makes one second of a sine tone, so no sample file is needed. The tags go before the output
    // name, since ffmpeg applies options to the output that follows them.
    const auto makeMp3 = [&](const QString &name, const QStringList &tags) {
        QStringList args{"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
        args << tags << "-id3v2_version"
             << "3" << f.root + "/" + name;
        return test::runTool("ffmpeg", args);
    };
    ASSERT_EQ(makeMp3("track01.mp3", {"-metadata", "title=Morning Song", "-metadata", "artist=The Testers"}),
              0);
    ASSERT_EQ(makeMp3("untagged.mp3", {}), 0);
    // Titles off: file names.
    f.open(QUrl::fromLocalFile(f.root + "/"));
    EXPECT_TRUE(cellNamed(f, "track01.mp3"));
    // Changing the function alone does not touch the rows already shown; the folder is opened
    // again to apply it.
    StoreServices::shared().listingPreferences = [] {
        ListingPreferences p;
        p.showSongTitles = true;
        return p;
    };
    f.open(QUrl::fromLocalFile(f.root + "/"));
    // The tag's title, with the file name as second line; without a title, the file name
    // without its extension.
    ASSERT_TRUE(test::waitFor([&] { return cellNamed(f, "Morning Song") && cellNamed(f, "untagged"); }))
        << f.visibleNames().join("|").toStdString();
    // The title takes the place of the file name in the row's main text, so the old name must no
    // longer be found.
    EXPECT_FALSE(cellNamed(f, "track01.mp3"));
    FileCell *titled = cellNamed(f, "Morning Song");
    ASSERT_TRUE(titled) << f.visibleNames().join("|").toStdString();
    // The second line of the row, which carries the file name here, is read through
    // fileDirectory().
    EXPECT_EQ(titled->fileView()->fileDirectory(), QStringLiteral("track01.mp3"));
    EXPECT_TRUE(cellNamed(f, "untagged")) << f.visibleNames().join("|").toStdString();
}

namespace {

// Takes a picture of the rows at the moment the browser reports its table built.
class SnapshotDelegate : public FileBrowserViewDelegate
{
public:
    // Keeps a reference to the fixture, so it must not be called after the fixture is gone.
    explicit SnapshotDelegate(const Fixture &fixture) : m_fixture(fixture) {}
    void updatedBrowser(FileBrowserView *) override
    {
        // Read inside the callback, since by the time a waiting test looks at the rows the titles
        // may already have replaced the names.
        names = m_fixture.visibleNames();
        ++updates;
    }
    QStringList names;
    int updates = 0;

private:
    const Fixture &m_fixture;
};

} // namespace

// Song titles are read off the main thread: the table is built with file names (a 64 MiB
// ".mp3" of zeros beside the songs does not hold it up), then each row takes its title
// when the read comes back.
TEST(FileBrowserView, SongTitlesArriveAfterTheRows)
{
    if (!test::requireTool("ffmpeg"))
        return;
    Fixture f;
    ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                       "-metadata", "title=Morning Song", f.root + "/track01.mp3"}),
              0);
    // truncate sets the length without writing data, so 64 MiB cost neither time nor space, yet a
    // reader still has to go through them.
    ASSERT_EQ(test::runTool("truncate", {"-s", "64M", f.root + "/zeros.mp3"}), 0);
    StoreServices::shared().listingPreferences = [] {
        ListingPreferences p;
        p.showSongTitles = true;
        return p;
    };
    SnapshotDelegate snapshot(f);
    f.browser->setDelegate(&snapshot);
    // Calls the browser directly and not Fixture::open(), which waits for the fixture's own
    // delegate to count and would time out while the snapshot delegate is set.
    f.browser->initializeWithURL(QUrl::fromLocalFile(f.root + "/"));
    ASSERT_TRUE(test::waitFor([&] { return snapshot.updates > 0; }));
    EXPECT_TRUE(snapshot.names.contains("track01.mp3")) << snapshot.names.join("|").toStdString();
    EXPECT_TRUE(snapshot.names.contains("zeros.mp3")) << snapshot.names.join("|").toStdString();
    // Had the title been read before the table was built, it would already be here and track01.mp3
    // would not.
    EXPECT_FALSE(snapshot.names.contains("Morning Song"));

    ASSERT_TRUE(test::waitFor([&] { return cellNamed(f, "Morning Song") && cellNamed(f, "zeros"); }))
        << f.visibleNames().join("|").toStdString();
    EXPECT_EQ(cellNamed(f, "Morning Song")->fileView()->fileDirectory(), QStringLiteral("track01.mp3"));
    // The snapshot is destroyed before the fixture and its browser, so the browser must not be
    // left pointing at it.
    f.browser->setDelegate(&f.delegate);
}

// Two folders whose names read the same once decoded ("Odd\xff" and "Odd\uFFFD"): each row
// enters its own folder.
TEST(FileBrowserView, FolderNamesThatAreNotUtf8AreEnteredAsThemselves)
{
    Fixture f;
    const QByteArray root = QFile::encodeName(f.root);
    // The byte ff is not valid UTF-8 and decodes to U+FFFD, the replacement character, whose own
    // encoding is EF BF BD. The two folders therefore differ on disk but give the same QString.
    const QByteArray raw = root + "/Odd\xff", replacement = root + "/Odd\xEF\xBF\xBD";
    // Removes the entries by their bytes, because a decoded name cannot tell the two folders
    // apart. Files go first, as rmdir takes only empty folders, and the guard runs before the
    // fixture's scratch home goes away.
    const auto cleanUp = qScopeGuard([&] {
        ::unlink(raw + "/raw.txt");
        ::rmdir(raw);
        ::unlink(replacement + "/replacement.txt");
        ::rmdir(replacement);
    });
    for (const QByteArray &folder : {raw, replacement}) {
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        const QByteArray file = folder + (folder == raw ? "/raw.txt" : "/replacement.txt");
        // One check covers both calls: if open fails it returns -1, and closing -1 fails too.
        ASSERT_EQ(::close(::open(file.constData(), O_WRONLY | O_CREAT, 0644)), 0);
    }
    QSet<QByteArray> entered;
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // The previous pass ended inside one of the folders, so each pass opens the parent again
        // and finds the rows afresh.
        f.open(QUrl::fromLocalFile(f.root + "/"));
        // Fixture::tap() stops at the first row with a matching name and could not reach the
        // second, so the points of both rows are collected and one is chosen by number.
        QList<QPoint> rows;
        for (const IndexPath &p : f.table()->indexPathsForVisibleRows())
            if (auto *cell = qobject_cast<FileCell *>(f.table()->cellForRowAtIndexPath(p));
                cell && cell->fileView()->fileName() == QString::fromUtf8("Odd\uFFFD"))
                rows << cell->mapTo(f.table()->viewport(), QPoint(100, cell->height() / 2));
        ASSERT_EQ(rows.size(), 2);
        QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, {}, rows[row]);
        // Compared as bytes, since a path turned into a QString would look the same for both
        // folders.
        const QByteArray folder = URLOperations::localPathBytes(f.browser->currentDirectoryURL());
        ASSERT_TRUE(folder == raw || folder == replacement) << folder.toHex().constData();
        entered << folder;
        // The URL could be right while the listing was read from the other folder. Each folder
        // holds a file named after itself, which shows whose contents arrived.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return f.visibleNames() == QStringList{folder == raw ? "raw.txt" : "replacement.txt"}; },
            test::kGuardMs))
            << f.visibleNames().join(", ").toStdString();
    }
    // A set, so entering the same folder twice would leave one entry.
    EXPECT_EQ(entered.size(), 2) << "each row entered its own folder";
}

// A name shows what it holds: each row of a folder of hostile names is drawn exactly as the row
// of its escaped text (controls and direction marks written out, never applied), the folder's
// title too, while the records keep the names themselves for every file operation.
TEST(FileBrowserView, NamesShowTheirControlsAndDirectionMarksWrittenOut)
{
    Fixture f;
    // U+202E makes the text after it run from right to left, so applied on screen the name would
    // seem to end in another extension.
    const QString folderName = QStringLiteral("gifts-\u202Efdp.folder");
    const struct
    {
        QString name;
        QString shown;
        // The name with its controls left out: drawn, it must differ (the comparison sees them).
        QString without;
    } cases[] = {
        {QStringLiteral("invoice-\u202Eexe.txt"), QStringLiteral("invoice-\\u202Eexe.txt"),
         QStringLiteral("invoice-exe.txt")},
        {QStringLiteral("line\nbreak.txt"), QStringLiteral("line\\u000Abreak.txt"),
         QStringLiteral("linebreak.txt")},
        {QStringLiteral("iso\u2067late\u2069 \u05d0.txt"), QStringLiteral("iso\\u2067late\\u2069 \u05d0.txt"),
         QStringLiteral("isolate \u05d0.txt")},
        {QStringLiteral("c1\u0085\u009b.txt"), QStringLiteral("c1\\u0085\\u009B.txt"),
         QStringLiteral("c1.txt")},
        {QStringLiteral("mark\u200F\u061C\u200E.txt"), QStringLiteral("mark\\u200F\\u061C\\u200E.txt"),
         QStringLiteral("mark.txt")},
    };
    const QString folder = f.root + u'/' + folderName;
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto &c : cases)
        Fixture::touch(folder + u'/' + c.name);
    f.open(QUrl::fromLocalFile(folder + u'/'));

    // The title: written out on screen, the name itself in the navigation item.
    EXPECT_EQ(f.browser->navbar()->titleLabel()->text(), QStringLiteral("gifts-\\u202Efdp.folder"));
    // The navigation item keeps the unescaped name while the label shows the escaped one, so the
    // escaping belongs to the display alone.
    EXPECT_EQ(f.barTitles().last(), folderName);

    int rows = 0;
    for (const IndexPath &p : f.table()->indexPathsForVisibleRows()) {
        auto *cell = qobject_cast<FileCell *>(f.table()->cellForRowAtIndexPath(p));
        ASSERT_TRUE(cell);
        FileView *view = cell->fileView();
        const QString name = view->fileName();
        // Finds the case by its real name, which works only if the row has not stored the escaped
        // text.
        const auto c =
            std::find_if(std::begin(cases), std::end(cases), [&](const auto &k) { return k.name == name; });
        ASSERT_NE(c, std::end(cases)) << name.toStdString();
        SCOPED_TRACE(c->shown.toStdString());
        ++rows;
        // The row's record names the file itself.
        EXPECT_TRUE(QFileInfo::exists(folder + u'/' + name));
        EXPECT_EQ(view->shownName(), c->shown);
        // The same view is drawn three times with nothing changed but its name, so size, icon and
        // the other text cannot cause a difference. Equal to the escaped text means it is written
        // out; different from the text without controls means the comparison would notice a
        // control silently dropped.
        const QImage drawn = view->grab().toImage();
        view->setFileName(c->shown);
        const QImage escaped = view->grab().toImage();
        view->setFileName(c->without);
        const QImage without = view->grab().toImage();
        // The real name is put back before the comparisons so that the row is left as it was
        // found.
        view->setFileName(name);
        EXPECT_EQ(drawn, escaped);
        EXPECT_NE(drawn, without);
    }
    // The loop would pass with no rows at all; the count makes sure that all five names were
    // listed and compared.
    EXPECT_EQ(rows, int(std::size(cases)));
}
