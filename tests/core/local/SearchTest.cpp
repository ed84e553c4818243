/*
 * Runs name and song-title searches of FileHandlerLocal over real files in temporary folders and
 * checks the results against find, fixed lists or the store's own record makers. A test first
 * writes its files and sets preferences, then makes a store, starts a search and reads
 * filteredFiles() and the calls recorded by the delegate. A "Hierarchy" search answers false and
 * delivers its results later, while a "Directory" search that can be answered from the listing
 * returns true at once, with song-title matches still to follow. Results are therefore read only
 * after currentSearchFinshed is set and hasRunningWork() is false.
 */
#include "LocalStoreFixture.h"

#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// The test framework builds a new fixture for each test, so m_outside starts empty every time and
// nothing made by makeTree() is there until a test calls it.
class LocalSearch : public LocalStoreFixture
{
protected:
    // A generated tree: pictures and notes in nested folders, hidden folders, a link to a
    // folder of pictures outside the tree, upper- and lower-case names.
    void makeTree()
    {
        // Six leaf folders spread over three parents: d = 1 gives level1/sub1 and d = 4 gives
        // level1/sub4. Each gets 12 files of each kind, so the whole tree holds 72 img_ and 72
        // Photo_ pictures in them.
        for (int d = 0; d < 6; ++d) {
            const QString dir = QStringLiteral("level%1/sub%2").arg(d % 3).arg(d);
            for (int i = 0; i < 12; ++i) {
                writeFile(path(QStringLiteral("%1/img_%2.jpg").arg(dir).arg(i)), "j");
                writeFile(path(QStringLiteral("%1/Photo_%2.JPG").arg(dir).arg(i)), "j");
                writeFile(path(QStringLiteral("%1/note%2.txt").arg(dir).arg(i)), "t");
            }
            // One picture per hidden folder, named img_h0 to img_h5, so a search that wrongly
            // enters hidden folders shows up in the results for both "img" and "*.jpg".
            writeFile(path(QStringLiteral("%1/.hidden/img_h%2.jpg").arg(dir).arg(d)), "h");
            // Folders whose names match "img" too, so that a search has to return folders as well
            // as files.
            QDir().mkpath(path(QStringLiteral("%1/img_folder%2").arg(dir).arg(d)));
        }
        writeFile(path("img_top.jpg"), "j");
        writeFile(path("top-note.txt"), "t");
        writeFile(m_outside.path() + "/img_outside.jpg", "o");
        // A failed assertion here leaves makeTree() only; the calling test goes on with a tree
        // that lacks the link.
        ASSERT_EQ(::symlink(m_outside.path().toLocal8Bit().constData(), path("zz").toLocal8Bit().constData()),
                  0);
    }

    // Runs a search and waits for its end; answers the store's immediate answer.
    bool search(FileHandlerLocal &store, const QString &text, const QString &scope)
    {
        const bool answer = store.filterContentForSearchTextScope(text, scope);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Both conditions are needed: the search can be marked finished while
        // other work, such as reading tags, is counted separately.
        EXPECT_TRUE(waitFor([&store] { return store.currentSearchFinshed && !store.hasRunningWork(); }));
        settleEvents();
        return answer;
    }

    // Lies outside root(), so img_outside.jpg can be reached from the tree only through the link
    // "zz". The folder is deleted along with the fixture.
    QTemporaryDir m_outside;
};

} // namespace

// The whole-tree search by name in the three syntaxes, against find -iname: hidden items
// and everything reached through a link left out.
TEST_F(LocalSearch, HierarchyMatchesFind)
{
    if (!requireTool("find"))
        return;
    makeTree();
    struct Case
    {
        const char *syntax;
        const char *text;
        QStringList findPattern;
    };
    const Case cases[] = {
        {"Simple", "img", {"-iname", "*img*"}},
        {"Wildcard", "*.jpg", {"-iname", "*.jpg"}},
        {"Wildcard", "photo_1?.jpg", {"-iname", "photo_1?.jpg"}},
        {"Regex", "photo_[0-9]+\\.jpg", {"-regextype", "posix-extended", "-iregex", ".*/photo_[0-9]+\\.jpg"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.syntax, c.text).toStdString());
        prefs().searchStringFormat = c.syntax;
        // A new store for each case, so that no results of the previous syntax can be left in
        // filteredFiles().
        auto store = makeStore();
        EXPECT_FALSE(search(*store, c.text, "Hierarchy")) << "results arrive later";
        // -mindepth 1 leaves out the root itself, and the -path test drops hidden items together
        // with everything below them. find does not follow links by default, so img_outside.jpg is
        // not expected.
        const QStringList expected =
            findNames(root(), QStringList{"-mindepth", "1", "-not", "-path", "*/.*"} + c.findPattern);
        // Without this, a pattern that matches nothing in find would let a search that finds
        // nothing pass.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(relativePaths(store->filteredFiles(), root()), expected);
        EXPECT_TRUE(delegate.calls.contains("reloadSearchTable"));
        EXPECT_TRUE(delegate.calls.contains("setSearchIconImage")) << "the busy icon is reset at the end";
        // The "img" case returns both kinds, the img_folder entries and the pictures, so both
        // sides of this equality are exercised there.
        for (const FileInfoPtr &r : store->filteredFiles())
            EXPECT_EQ(r->isFolder, r->fileType == "folder/folder");
    }

    // The directory scope: the listing's own entries only, answered at once.
    prefs().searchStringFormat = "Wildcard";
    auto store = makeStore();
    // The tree holds many more .jpg files further down, but img_top.jpg is the only one directly
    // in the root, so a single extra result would mean that the search went into subfolders.
    EXPECT_TRUE(store->filterContentForSearchTextScope("*.jpg", "Directory"));
    EXPECT_EQ(relativePaths(store->filteredFiles(), root()), QStringList({"img_top.jpg"}));
}

// With hidden files shown, the walk has to enter the .hidden folders: all six img_h pictures lie
// inside one, so the default walk would find none of them.
TEST_F(LocalSearch, ShowsHiddenItemsWhenAsked)
{
    makeTree();
    prefs().showHiddenFiles = true;
    prefs().searchStringFormat = "Wildcard";
    auto store = makeStore();
    search(*store, "img_h*", "Hierarchy");
    EXPECT_EQ(relativePaths(store->filteredFiles(), root()),
              findNames(root(), {"-mindepth", "1", "-iname", "img_h*"}));
    // makeTree() writes one such picture for each of its six leaf folders. The fixed count guards
    // against both lists being wrong in the same way.
    EXPECT_EQ(store->filteredFiles().size(), 6);
}

// A new text while a search runs: applied once the old search has stopped, and only its
// results remain.
TEST_F(LocalSearch, NewTextWaitsForTheRunningSearch)
{
    // The moduli 20 and 7 share no factor, so the 400 pictures spread over 140 folders and give
    // the first search a real walk to do. For example, i = 21 becomes d1/e0/pic21.jpg.
    for (int i = 0; i < 400; ++i)
        writeFile(path(QStringLiteral("d%1/e%2/pic%3.jpg").arg(i % 20).arg(i % 7).arg(i)), "p");
    writeFile(path("d1/special.txt"), "s");
    prefs().searchStringFormat = "Wildcard";
    auto store = makeStore();
    EXPECT_FALSE(store->filterContentForSearchTextScope("*.jpg", "Hierarchy"));
    // Issued without waiting, so the first search may still be running. The call answers false as
    // well, since its results also arrive later.
    EXPECT_FALSE(store->filterContentForSearchTextScope("special*", "Hierarchy"));
    // The expected list is part of the condition because the finished flag alone does not tell
    // which of the two searches has ended.
    ASSERT_TRUE(waitFor([&] {
        return relativePaths(store->filteredFiles(), root()) == QStringList({"d1/special.txt"}) &&
               store->currentSearchFinshed && !store->hasRunningWork();
    }));
    settleEvents();
    // Checked again after the pending events are handled, so that late results of the first search
    // would be noticed.
    EXPECT_EQ(relativePaths(store->filteredFiles(), root()), QStringList({"d1/special.txt"}));
}

// Text that cannot be searched for is refused in both scopes: the answer is false, no work is
// started, and the delegate is only told to set the search icon.
TEST_F(LocalSearch, BrokenPatternAndEmptyText)
{
    writeFile(path("a.txt"), "a");
    prefs().searchStringFormat = "Regex";
    auto store = makeStore();
    EXPECT_FALSE(store->filterContentForSearchTextScope("(unclosed", "Hierarchy"));
    EXPECT_TRUE(store->filteredFiles().isEmpty());
    // The whole list is compared, so an additional call such as reloadSearchTable would fail the
    // test.
    EXPECT_EQ(delegate.calls, QStringList({"setSearchIconImage"}));
    EXPECT_FALSE(store->hasRunningWork());
    // The next check compares the whole list again, so the call recorded above must not be counted
    // with it.
    delegate.calls.clear();
    EXPECT_FALSE(store->filterContentForSearchTextScope("", "Directory"));
    EXPECT_EQ(delegate.calls, QStringList({"setSearchIconImage"}));
}

// Song titles from files tagged by ffmpeg and mutagen (mid3v2).
TEST_F(LocalSearch, SongTitles)
{
    if (!requireTool("ffmpeg") || !requireTool("mid3v2"))
        return;
    // Writes 0.3 seconds of silence, with one "-metadata key=value" pair per entry. The output
    // path comes last, and ffmpeg chooses the container from its extension, which is how the same
    // helper makes both .mp3 and .m4a files. A failed assertion leaves the lambda only, not the
    // test.
    auto makeAudio = [this](const QString &relative, const QStringList &metadata) {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QStringList args{
            "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono",
            "-t",           "0.3"};
        for (const QString &m : metadata)
            args << "-metadata" << m;
        args << path(relative);
        ASSERT_EQ(runTool("ffmpeg", args), 0) << relative.toStdString();
    };
    makeAudio("sub/track1.mp3", {"title=Moonlight Sonata", "artist=Ludwig", "album=Piano Works"});
    makeAudio("sub/deep/track2.mp3", {});
    // The file is made without metadata and tagged here, so that tags written by a second tool are
    // read too.
    ASSERT_EQ(
        runTool("mid3v2", {"-t", "Starlight", "-a", "Somebody", "-A", "Skies", path("sub/deep/track2.mp3")}),
        0);
    makeAudio("top.m4a", {"title=Sunrise", "artist=Early Bird"});
    makeAudio("sub/plain.mp3", {});

    struct Case
    {
        const char *text;
        bool songTitles;
        QStringList found;
    };
    // The first three texts occur only in a title, an artist and an album, never in a file name.
    // plain.mp3 has no tags given and must still be found by its name. The last row repeats the
    // first with song titles off and must find nothing.
    const Case cases[] = {
        {"moonlight", true, {"sub/track1.mp3"}},
        {"ludwig", true, {"sub/track1.mp3"}},
        {"skies", true, {"sub/deep/track2.mp3"}},
        {"plain", true, {"sub/plain.mp3"}},
        {"moonlight", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        prefs().showSongTitles = c.songTitles;
        auto store = makeStore();
        search(*store, c.text, "Hierarchy");
        EXPECT_EQ(relativePaths(store->filteredFiles(), root()), c.found);
    }

    // The directory scope reads the tags of audio entries off the main thread and adds the
    // matches when they are read.
    prefs().showSongTitles = true;
    auto store = makeStore();
    for (const FileInfoPtr &f : store->files()) {
        // The loop variable points to the store's own record, so the type set here is what the
        // directory search sees.
        if (f->fileName == "top.m4a")
            f->fileType = "audio/mp4"; // set when the browser builds the row
    }
    // "sunrise" is not part of the name top.m4a, so the match can come only from the tags. The
    // immediate answer is still true, and search() waits until the tags are read.
    EXPECT_TRUE(search(*store, "sunrise", "Directory"));
    ASSERT_EQ(relativePaths(store->filteredFiles(), root()), QStringList({"top.m4a"}));
    EXPECT_EQ(store->filteredFiles().first()->displayName, "Sunrise");
    EXPECT_EQ(store->filteredFiles().first()->extras().fileArtist, "Early Bird");
    EXPECT_TRUE(delegate.calls.contains("reloadSearchTable"));
}

// Camera pictures take their ".THM" sidecar from ".MISC" whatever their size; other files
// must be below the size limit; pictures are fitted into 32 points.
TEST_F(LocalSearch, ThumbnailsAndSidecars)
{
    const QString camera = StandardFolders::imagesPath() + "/DCIM";
    auto picture = [](const QString &file, int w, int h, Qt::GlobalColor colour) {
        QDir().mkpath(QFileInfo(file).path());
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        // The format is given explicitly, since it could not be derived from the .THM suffix.
        // small.png therefore holds JPEG data as well, and its thumbnail must load all the same.
        ASSERT_TRUE(image.save(file, "JPEG", 100)) << file.toStdString();
    };
    picture(camera + "/big.jpg", 800, 600, Qt::red);
    picture(camera + "/.MISC/big.THM", 160, 120, Qt::blue);
    picture(camera + "/lonely.jpg", 800, 600, Qt::red);
    picture(path("small.png"), 20, 10, Qt::green);
    picture(path("wide.jpg"), 64, 16, Qt::green);
    writeFile(path("text.jpg"), "not a picture");

    // Chosen between the two groups of files: the 800 by 600 pictures must exceed it, and
    // small.png and wide.jpg must stay below it.
    const qint64 limit = 2000;
    const QImage sidecar = FileHandlerLocal::thumbnailForPath(camera + "/big.jpg", limit);
    ASSERT_FALSE(sidecar.isNull());
    EXPECT_EQ(sidecar.size(), QSize(32, 24));
    // The size cannot tell the two sources apart, as 800 by 600 and 160 by 120 both fit to 32 by
    // 24. The colour can: the sidecar is blue and the picture red. JPEG is lossy, hence a
    // threshold rather than an exact value.
    EXPECT_GT(qBlue(sidecar.pixel(16, 12)), 200) << "the sidecar's picture";
    EXPECT_TRUE(FileHandlerLocal::thumbnailForPath(camera + "/lonely.jpg", limit).isNull())
        << "over the limit";
    // Smaller pictures keep their size and are not enlarged to 32.
    EXPECT_EQ(FileHandlerLocal::thumbnailForPath(path("small.png"), limit).size(), QSize(20, 10));
    EXPECT_EQ(FileHandlerLocal::thumbnailForPath(path("wide.jpg"), limit).size(), QSize(32, 8));
    // The last argument scales the box: 32 points at 2.0 are 64 pixels, so the 64 by 16 picture
    // keeps its full size, where the line above halves it to 32 by 8.
    EXPECT_EQ(FileHandlerLocal::thumbnailForPath(path("wide.jpg"), limit, 2.0).size(), QSize(64, 16));
    EXPECT_TRUE(FileHandlerLocal::thumbnailForPath(path("text.jpg"), limit).isNull());
    EXPECT_TRUE(FileHandlerLocal::thumbnailForPath(path("missing.jpg"), limit).isNull());

    // Search results carry their type and picture.
    prefs().showThumbnails = true;
    prefs().maxImageSizeForThumbnailing = limit;
    prefs().searchStringFormat = "Wildcard";
    // This store opens the pictures folder, so it is set up by hand. The delegate goes in before
    // loading starts, because the wait below depends on its sortFilesAndUpdateTable call.
    auto store = std::make_unique<FileHandlerLocal>(QUrl::fromLocalFile(StandardFolders::imagesPath() + "/"));
    store->setDelegate(&delegate);
    store->loadDirectoryURL(QUrl::fromLocalFile(StandardFolders::imagesPath() + "/"));
    ASSERT_TRUE(waitFor([this] { return delegate.calls.contains("sortFilesAndUpdateTable"); }));
    search(*store, "*.jpg", "Hierarchy");
    ASSERT_EQ(store->filteredFiles().size(), 2);
    for (const FileInfoPtr &r : store->filteredFiles()) {
        EXPECT_EQ(r->fileType, "image/jpeg");
        // Both pictures are over the limit, so only big.jpg, which has a sidecar, gets an icon.
        EXPECT_EQ(r->extras().fileIcon.isNull(), r->fileName == "lonely.jpg") << r->fileName.toStdString();
    }
}

// Result records hold what the store's own record makers give for the same path; names
// beyond ASCII are folded like the listing's; a name that is not UTF-8 (and all below such
// a folder) is found like any other, its record naming it by its bytes.
TEST_F(LocalSearch, RecordsAndNamesBeyondAscii)
{
    writeFile(path("deep/a/b/Cr\u00e8me.JPG"), "123456");
    writeFile(path("deep/na\u00efve.jpg"), "1");
    writeFile(path("deep/NAIVE.JPG.txt"), "1");
    QDir().mkpath(path("deep/pictures.jpg"));
    writeFile(path("deep/sm\u00f8rrebr\u00f8d.txt"), "1");
    // Names that are not UTF-8, removed by hand (a temporary folder cannot name them).
    const QByteArray deep = QFile::encodeName(path("deep"));
    // The bytes 0xFF and 0xFE never occur in UTF-8, so these names cannot be decoded and appear
    // with U+FFFD in the expected paths.
    const QByteArray odd = deep + "/odd\xff", inside = odd + "/inside.jpg", bad = deep + "/bad\xfe.jpg";
    // Set up before the entries exist, so that a failed assertion further down still cleans up.
    // The file inside goes first, because rmdir() removes only an empty folder.
    const auto removeOdd = qScopeGuard([&] {
        ::unlink(inside.constData());
        ::rmdir(odd.constData());
        ::unlink(bad.constData());
    });
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    for (const QByteArray &file : {inside, bad})
        ASSERT_EQ(::close(::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    ASSERT_EQ(::utime(QFile::encodeName(path("deep/a/b/Cr\u00e8me.JPG")).constData(), nullptr), 0);

    struct Case
    {
        const char *syntax;
        const char *text;
        QStringList found;
    };
    // "CREME" has to match an accented name, and an accented text has to match plain NAIVE. A
    // wildcard or regex must cover the whole name: NAIVE.JPG.txt is missing from the results of
    // both "*.jpg" and "na.ve\.jpg".
    const Case cases[] = {
        {"Wildcard",
         "*.jpg",
         {"deep/a/b/Cr\u00e8me.JPG", "deep/bad\uFFFD.jpg", "deep/na\u00efve.jpg", "deep/odd\uFFFD/inside.jpg",
          "deep/pictures.jpg"}},
        {"Simple", "CREME", {"deep/a/b/Cr\u00e8me.JPG"}},
        {"Simple", "na\u00cfve", {"deep/NAIVE.JPG.txt", "deep/na\u00efve.jpg"}},
        {"Wildcard", "*\u00d8*", {"deep/sm\u00f8rrebr\u00f8d.txt"}},
        {"Simple", "\u00f8", {"deep/sm\u00f8rrebr\u00f8d.txt"}},
        {"Regex", "na.ve\\.jpg", {"deep/na\u00efve.jpg"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.syntax, c.text).toStdString());
        prefs().searchStringFormat = c.syntax;
        auto store = makeStore();
        search(*store, c.text, "Hierarchy");
        EXPECT_EQ(relativePaths(store->filteredFiles(), root()), c.found);
    }

    prefs().searchStringFormat = "Wildcard";
    auto store = makeStore();
    search(*store, "*.jpg", "Hierarchy");
    ASSERT_EQ(store->filteredFiles().size(), 5);
    for (const FileInfoPtr &r : store->filteredFiles()) {
        SCOPED_TRACE(r->filePath.toStdString());
        // The record's own URL goes to the record maker, so it must identify the same entry even
        // where the displayed name contains U+FFFD. Folders and files have separate makers, and
        // pictures.jpg is the folder among the five results.
        const FileInfoPtr own = r->isFolder ? FileHandlerLocal::localDirInfoForURL(r->fileURL)
                                            : FileHandlerLocal::localFileInfoForURL(r->fileURL);
        ASSERT_TRUE(own);
        EXPECT_EQ(r->fileName, own->fileName);
        EXPECT_EQ(r->displayName, own->displayName);
        EXPECT_EQ(r->filePath, own->filePath);
        EXPECT_EQ(r->fileURL, own->fileURL);
        EXPECT_EQ(r->fileSize, own->fileSize);
        EXPECT_EQ(r->modificationDate, own->modificationDate);
        EXPECT_EQ(r->isFolder, own->isFolder);
        EXPECT_EQ(r->fileType, r->isFolder ? QString("folder/folder") : QString("image/jpeg"));
    }
}

// A store destroyed while its hierarchy search walks and makes records: both threads stop
// and nothing reaches the delegate afterwards.
TEST_F(LocalSearch, DestroyedWhileSearching)
{
    for (int i = 0; i < 4000; ++i)
        writeFile(path(QStringLiteral("d%1/e%2/pic%3.jpg").arg(i % 40).arg(i % 3).arg(i)), "p");
    prefs().searchStringFormat = "Wildcard";
    // The delays move the destruction to different stages, from directly after the start to a
    // search that has had some time to run.
    for (int delayMs : {0, 2, 10}) {
        SCOPED_TRACE(delayMs);
        auto store = makeStore();
        store->filterContentForSearchTextScope("*", "Hierarchy");
        if (delayMs)
            waitFor([] { return false; }, delayMs);
        store.reset();
        // Calls made while the store was alive are allowed. They are dropped here, so the check
        // below sees only what arrives after the destruction.
        delegate.calls.clear();
        settleEvents();
        EXPECT_TRUE(delegate.calls.isEmpty()) << delegate.calls.join(", ").toStdString();
    }
}

// The directory scope against find -maxdepth 1 -iname, in the listing's order, in the three
// syntaxes; and again after the listing changed since it was read.
TEST_F(LocalSearch, DirectoryMatchesFindAndFollowsTheListing)
{
    if (!requireTool("find"))
        return;
    makeTree();
    // Odd numbers start with "Holiday", even ones with "scan", and multiples of three end in .JPG:
    // 3 gives "Holiday Report 3.JPG" and 4 gives "scan Report 4.txt". The pattern "scan report
    // ?.txt" therefore matches 2, 4 and 8.
    for (int i = 0; i < 30; ++i)
        writeFile(path(QStringLiteral("%1 Report %2.%3")
                           .arg(i % 2 ? "Holiday" : "scan")
                           .arg(i)
                           .arg(i % 3 ? "txt" : "JPG")),
                  "r");
    QDir().mkpath(path("reports folder"));
    struct Case
    {
        const char *syntax;
        const char *text;
        QStringList findPattern;
    };
    const Case cases[] = {
        {"Simple", "report 1", {"-iname", "*report 1*"}},
        {"Simple", "REPORT", {"-iname", "*report*"}},
        {"Simple", "t 2", {"-iname", "*t 2*"}},
        {"Wildcard", "*.jpg", {"-iname", "*.jpg"}},
        {"Wildcard", "scan report ?.txt", {"-iname", "scan report ?.txt"}},
        {"Regex",
         "holiday report [0-9]+\\.txt",
         {"-regextype", "posix-extended", "-iregex", ".*/holiday report [0-9]+\\.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.syntax, c.text).toStdString());
        prefs().searchStringFormat = c.syntax;
        auto store = makeStore();
        EXPECT_TRUE(search(*store, c.text, "Directory"));
        // Hidden items need no exclusion here, as the tree has none directly in its root.
        const QStringList expected =
            findNames(root(), QStringList{"-mindepth", "1", "-maxdepth", "1"} + c.findPattern);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(relativePaths(store->filteredFiles(), root()), expected);
        // In the listing's order.
        QList<FileInfoPtr> inOrder;
        for (const FileInfoPtr &f : std::as_const(*store).files()) {
            if (store->filteredFiles().contains(f))
                inOrder << f;
        }
        // Comparing the lists themselves checks the order as well: inOrder is built by walking the
        // listing and keeping the entries that were found.
        EXPECT_EQ(store->filteredFiles(), inOrder);
    }

    prefs().searchStringFormat = "Simple";
    auto store = makeStore();
    EXPECT_TRUE(search(*store, "report 2", "Directory"));
    // "report 2" matches the numbers 2 and 20 to 29, so 11 entries.
    const qsizetype before = store->filteredFiles().size();
    ASSERT_GT(before, 0);
    // An entry added to the listing and one taken out are seen by the next keystroke.
    writeFile(path("late report 2.txt"), "l");
    const FileInfoPtr late =
        FileHandlerLocal::localFileInfoForURL(QUrl::fromLocalFile(path("late report 2.txt")));
    ASSERT_TRUE(late);
    // The entry is put into the listing by hand, so the next search sees it without the folder
    // being loaded again.
    store->files().append(late);
    // A pointer of its own keeps the record available for the last check after it has left the
    // listing.
    const FileInfoPtr first = store->filteredFiles().first();
    store->files().removeOne(first);
    EXPECT_TRUE(search(*store, "report 2", "Directory"));
    // One entry in and one out leaves the count at 11, so an outdated result would pass this line.
    // The two checks below tell the difference.
    EXPECT_EQ(store->filteredFiles().size(), before);
    EXPECT_TRUE(store->filteredFiles().contains(late));
    EXPECT_FALSE(store->filteredFiles().contains(first));
}
