/*
 * Tests pasting, downloading and viewing through the queue of a FileHandler, with
 * ScriptedRemoteStore as the server. A typical test fills the server map or writes local files,
 * scripts the alert answers, puts URLs on the pasteboard and calls processFilesWithTargetURL.
 * settleEvents then delivers the answers, after which the server map, the local files, the alerts
 * and the delegate calls are compared. Tests with a table of cases either call SetUp and TearDown
 * again for each case or replace just the presenter.
 */
#include "ScriptedRemoteStore.h"
#include "StoreTestSupport.h"

#include "platform/ui/ScriptedAlertPresenter.h"
#include "store/StoreServices.h"

#include <QPushButton>
#include <QWidget>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// The assertion leaves this helper only, so the calling test goes on after a failed open.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The marker tells a missing file from an empty one; the table of download clashes relies on it.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// SetUp and TearDown are also called by hand inside loops, so both must work when repeated. The
// store and presenter are new each time, while the folder, window and pasteboard last for the
// whole test, and files written by one case are still there in the next.
class TransferQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        window.resize(480, 320);
        window.show();
        // Dropped before the new one is made; a plain assignment would construct the second
        // presenter while the first still exists.
        presenter.reset();
        presenter = std::make_unique<ScriptedAlertPresenter>();
        auto &services = StoreServices::shared();
        services.overlayWindow = [this] { return &window; };
        store = std::make_unique<ScriptedRemoteStore>(QUrl("fake://server/"), root() + "/cache");
        store->setDelegate(&delegate);
        store->setFileAction(FileHandler::CopyAction);
    }
    void TearDown() override
    {
        // The store goes first, while the presenter and the services it may use are still there.
        store.reset();
        presenter.reset();
        // Replacing all services also drops the overlay hook, which holds a pointer to this
        // fixture.
        StoreServices::shared() = StoreServices{};
        delegate.calls.clear();
    }

    QPProgressHUD *hud() const { return store->hud(); }
    // Waits, because the overlay may need the event loop to disappear. It needs an overlay to
    // exist, so hud() must not be null here.
    bool overlayHidden() const
    {
        return waitFor([this] { return !hud()->isVisible(); });
    }
    void script(int tag, const QList<int> &answers)
    {
        for (int answer : answers)
            presenter->answer(tag, answer);
    }
    const QList<AlertRequest> &shown() const { return presenter->presented(); }

    QString root() const { return m_dir.path(); }
    QUrl local(const QString &relative) const { return QUrl::fromLocalFile(root() + "/" + relative); }

    QTemporaryDir m_dir;
    QWidget window;
    TestPasteboard pasteboard;
    std::unique_ptr<ScriptedAlertPresenter> presenter;
    RecordingDelegate delegate;
    std::unique_ptr<ScriptedRemoteStore> store;
};

} // namespace

// Looks at the queue twice: first as it is built from a folder, then through its effects when the
// same folder is pasted.
TEST_F(TransferQueue, FolderWithTwoFilesIsQueuedFolderFirst)
{
    writeFile(root() + "/pics/a.jpg", "A");
    writeFile(root() + "/pics/b.jpg", "B");
    store->queueSourceURLAndTargetURL(local("pics"), QUrl("fake://server/up/pics"));
    // One entry for the folder and one for each of its two files.
    ASSERT_EQ(store->fileQueue().size(), 3);
    EXPECT_EQ(store->totalFileCount(), 3);
    const queueEntry &folder = store->fileQueue().first();
    EXPECT_EQ(folder.source, local("pics"));
    EXPECT_EQ(folder.target, QUrl("fake://server/up/pics"));
    EXPECT_EQ(folder.cache, QUrl::fromLocalFile(root() + "/cache/server/up/pics"));
    // The order of the two files is left open, so their targets are sorted before comparing; just
    // the folder's first place is fixed.
    QStringList targets;
    for (int i = 1; i < 3; ++i) {
        const queueEntry &e = store->fileQueue().at(i);
        targets << e.target.toString();
        // The cache path repeats host and server path below the cache root, for uploads too.
        EXPECT_EQ(e.cache, QUrl::fromLocalFile(root() + "/cache/server" + e.target.path()));
        EXPECT_EQ(e.source.fileName(), e.target.fileName());
    }
    targets.sort();
    EXPECT_EQ(targets, QStringList({"fake://server/up/pics/a.jpg", "fake://server/up/pics/b.jpg"}));

    // The whole paste: the folder is made before its files, under a Cancel-able overlay.
    store->flushQueue();
    pasteboard.setFileURLs({local("pics")});
    store->processFilesWithTargetURL(QUrl("fake://server/up/"));
    ASSERT_TRUE(hud());
    EXPECT_EQ(hud()->detailsLabelText(), "Copying Files...");
    EXPECT_EQ(hud()->mode(), QPProgressHUD::ModeDeterminate);
    EXPECT_TRUE(hud()->allowsCancel());
    EXPECT_TRUE(overlayHidden());
    // A file made before its folder would put an "upload" line first.
    EXPECT_EQ(store->log.first(), "mkdir /up/pics");
    EXPECT_EQ(store->files.value("/up/pics/a.jpg"), "A");
    EXPECT_EQ(store->files.value("/up/pics/b.jpg"), "B");
    // Three entries but a single refresh: processQueue reports it when the queue has run empty,
    // not after each file.
    EXPECT_EQ(delegate.calls, QStringList({"updateBrowsers"}));
    EXPECT_EQ(pasteboard.urls, QList<QUrl>({local("pics")})) << "a finished copy keeps the pasteboard";
}

// Pastes a, b and c into a folder that already has a and b. c never clashes, so two prompts are
// the most a case can raise.
TEST_F(TransferQueue, NameClashAnswers)
{
    struct Case
    {
        const char *what;
        int tag; // how the store reports a clash on the server
        // Button indices in the order the alerts come: 0 is Cancel, 1 Rename, 2 Overwrite, 3
        // Overwrite all.
        QList<int> answers;
        // The complete server map afterwards. With {2, 0}, a is replaced, the prompt for b is
        // cancelled, and c is missing although its name was free, because Cancel ends the whole
        // paste.
        QMap<QString, QByteArray> expected;
        // Overwriting one by one takes two prompts, since settleClash uses up the flag on a;
        // "overwrite all" holds for b as well and takes one.
        int prompts;
        QString lastCall;
    } cases[] = {
        {"cancel",
         2,
         {0},
         {{"/up/a.txt", "old a"}, {"/up/b.txt", "old b"}},
         1,
         "deselectAllAndUpdateBrowser"},
        {"rename twice",
         2,
         {1, 1},
         {{"/up/a.txt", "old a"},
          {"/up/a (1).txt", "new a"},
          {"/up/b.txt", "old b"},
          {"/up/b (1).txt", "new b"},
          {"/up/c.txt", "new c"}},
         2,
         "updateBrowsers"},
        {"overwrite asks again",
         2,
         {2, 2},
         {{"/up/a.txt", "new a"}, {"/up/b.txt", "new b"}, {"/up/c.txt", "new c"}},
         2,
         "updateBrowsers"},
        {"overwrite all",
         2,
         {3},
         {{"/up/a.txt", "new a"}, {"/up/b.txt", "new b"}, {"/up/c.txt", "new c"}},
         1,
         "updateBrowsers"},
        {"overwrite, then cancel",
         2,
         {2, 0},
         {{"/up/a.txt", "new a"}, {"/up/b.txt", "old b"}},
         2,
         "deselectAllAndUpdateBrowser"},
        {"tag 5 rename",
         5,
         {1, 1},
         {{"/up/a.txt", "old a"},
          {"/up/a (1).txt", "new a"},
          {"/up/b.txt", "old b"},
          {"/up/b (1).txt", "new b"},
          {"/up/c.txt", "new c"}},
         2,
         "updateBrowsers"},
        {"tag 5 overwrite all",
         5,
         {3},
         {{"/up/a.txt", "new a"}, {"/up/b.txt", "new b"}, {"/up/c.txt", "new c"}},
         1,
         "updateBrowsers"},
        {"tag 5 cancel",
         5,
         {0},
         {{"/up/a.txt", "old a"}, {"/up/b.txt", "old b"}},
         1,
         "deselectAllAndUpdateBrowser"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case needs a store without flags or queue from the one before, and a presenter with
        // no recorded alerts.
        SetUp();
        for (const char *name : {"a", "b", "c"})
            writeFile(root() + QStringLiteral("/src/%1.txt").arg(name), QByteArray("new ") + name);
        store->files = {{"/up/a.txt", "old a"}, {"/up/b.txt", "old b"}};
        store->uploadClashTag = c.tag;
        // The answers are filed under the tag the case expects the store to use for its prompt.
        script(c.tag, c.answers);
        pasteboard.setFileURLs({local("src/a.txt"), local("src/b.txt"), local("src/c.txt")});
        store->processFilesWithTargetURL(QUrl("fake://server/up/"));
        // The answer to a raises the prompt for b, whose answer arrives later again, so one pass
        // of the event loop would not do.
        settleEvents();
        // Comparing the whole map also catches files that should not have been made.
        EXPECT_EQ(store->files, c.expected);
        EXPECT_EQ(shown().size(), c.prompts);
        // An answer left over would mean that fewer prompts came than the case planned.
        EXPECT_EQ(presenter->pendingCount(), 0);
        ASSERT_FALSE(delegate.calls.isEmpty());
        EXPECT_EQ(delegate.calls.last(), c.lastCall);
        // The first alert is about a.txt in each case, because it heads the queue and already
        // exists. This needs at least one alert, which all the cases raise.
        const AlertRequest &first = shown().first();
        EXPECT_EQ(
            first.message,
            "The file a.txt exists already in current directory. Do you want to rename or overwrite it?");
        EXPECT_EQ(first.cancelButtonTitle, "Cancel");
        EXPECT_EQ(first.otherButtonTitles, QStringList({"Rename", "Overwrite", "Overwrite all"}));
        EXPECT_TRUE(first.title.isEmpty());
        // The last delegate call tells a cancelled paste from a finished one.
        if (c.lastCall == "deselectAllAndUpdateBrowser") {
            EXPECT_TRUE(pasteboard.urls.isEmpty()) << "Cancel empties the pasteboard";
            EXPECT_TRUE(store->fileQueue().isEmpty());
            // A second paste then does nothing, without an overlay.
            ASSERT_TRUE(overlayHidden());
            store->processFilesWithTargetURL(QUrl("fake://server/up/"));
            EXPECT_FALSE(hud()->isVisible());
            // An unchanged number of alerts shows that the second paste did not start the queue
            // again.
            EXPECT_EQ(shown().size(), c.prompts);
        }
        if (c.tag == 2 && c.prompts == 2) {
            // The 14 characters are exactly the length of "The file b.txt", so the rest of the
            // message is not compared.
            EXPECT_EQ(shown().at(1).message.left(14), "The file b.txt");
        }
        TearDown();
    }
}

// Downloads x.txt into a folder that already has one. The clash is found after the download, when
// processDownloadedFile wants to place the cached copy. Rename puts it at "x (1).txt" and leaves
// the local file alone; both overwrite answers replace the local file, and Cancel places nothing.
TEST_F(TransferQueue, DownloadClashAnswers)
{
    struct Case
    {
        int answer;
        QByteArray expectedTarget;
        QByteArray expectedRenamed; // "<missing>" when none was made
    } cases[] = {
        {0, "local", "<missing>"},
        {1, "local", "remote"},
        {2, "remote", "<missing>"},
        {3, "remote", "<missing>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        SetUp();
        // The temporary folder outlives each case, so a shared target folder would still hold the
        // "x (1).txt" of answer 1 when answers 2 and 3 expect none.
        const QString down = QStringLiteral("down%1").arg(c.answer);
        writeFile(root() + "/" + down + "/x.txt", "local");
        store->files = {{"/dir/x.txt", "remote"}};
        script(FileHandler::DownloadExistsTag, {c.answer});
        pasteboard.setFileURLs({QUrl("fake://server/dir/x.txt")});
        store->processFilesWithTargetURL(local(down + "/"));
        settleEvents();
        ASSERT_EQ(shown().size(), 1);
        EXPECT_EQ(shown().first().tag, FileHandler::DownloadExistsTag);
        EXPECT_EQ(readFile(root() + "/" + down + "/x.txt"), c.expectedTarget);
        EXPECT_EQ(readFile(root() + "/" + down + "/x (1).txt"), c.expectedRenamed);
        // Only a move may remove the server file, and SetUp chose the copy action.
        EXPECT_EQ(store->files.value("/dir/x.txt"), "remote") << "a copy keeps the source";
        TearDown();
    }
}

// One of three uploads fails, and the prompt offers to go on or stop. When b fails, Continue still
// brings c to the server, while Cancel leaves a alone there.
TEST_F(TransferQueue, FailurePromptContinuesOrStops)
{
    struct Case
    {
        // The path below the temporary folder; the root is put in front where the case is set up.
        const char *failing;
        int answer;
        // Listed alphabetically, because the keys of a QMap come out sorted.
        QStringList uploaded;
        // Whether updateBrowsers was reported, which processQueue does when it finds the queue
        // empty.
        bool refreshed;
    } cases[] = {
        {"/src/b.txt", 1, {"/up/a.txt", "/up/c.txt"}, true},
        {"/src/b.txt", 0, {"/up/a.txt"}, false},
        // After a failure of the last file, Continue only empties the queue.
        {"/src/c.txt", 1, {"/up/a.txt", "/up/b.txt"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        SetUp();
        for (const char *name : {"a", "b", "c"})
            writeFile(root() + QStringLiteral("/src/%1.txt").arg(name), name);
        // The store compares these with the path of the entry's source, so for an upload they are
        // full local paths.
        store->failingPaths = {root() + c.failing};
        script(FileHandler::PasteFailedTag, {c.answer});
        pasteboard.setFileURLs({local("src/a.txt"), local("src/b.txt"), local("src/c.txt")});
        store->processFilesWithTargetURL(QUrl("fake://server/up/"));
        settleEvents();
        ASSERT_EQ(shown().size(), 1);
        const AlertRequest &alert = shown().first();
        EXPECT_EQ(alert.title, "File Exists");
        EXPECT_EQ(alert.message, "The file " + QFileInfo(c.failing).fileName() + " could not be copied.");
        EXPECT_EQ(alert.otherButtonTitles, QStringList({"Continue"}));
        EXPECT_EQ(store->files.keys(), c.uploaded);
        EXPECT_EQ(delegate.calls.contains("updateBrowsers"), c.refreshed);
        EXPECT_TRUE(overlayHidden());
        // Holds for both answers: after stopping, no entry may wait for the next paste.
        EXPECT_TRUE(store->fileQueue().isEmpty());
        TearDown();
    }
}

// When source and target are the same file, overwriting would replace it with itself, so Rename is
// the one choice besides Cancel.
TEST_F(TransferQueue, PasteOntoItselfOffersNoOverwrite)
{
    // Inside one server: the same URL.
    store->files = {{"/dir/a.txt", "a"}};
    pasteboard.setFileURLs({QUrl("fake://server/dir/a.txt")});
    // Index 1 is Rename, which makes the copy "a (1).txt" next to the original.
    script(FileHandler::PasteExistsTag, {1});
    store->processFilesWithTargetURL(QUrl("fake://server/dir/"));
    settleEvents();
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first().otherButtonTitles, QStringList({"Rename"}));
    EXPECT_EQ(store->files.value("/dir/a (1).txt"), "a");

    // Local: the same device and inode, reached through a linked folder.
    writeFile(root() + "/real/f.txt", "f");
    // real/f.txt and alias/f.txt are now two paths to one file, which a comparison of the paths
    // alone would take for different files.
    ASSERT_EQ(::symlink(QFile::encodeName(root() + "/real").constData(),
                        QFile::encodeName(root() + "/alias").constData()),
              0);
    // Same name but another file: this clash must still offer all the buttons.
    writeFile(root() + "/other/f.txt", "other");
    struct Case
    {
        QString source;
        QString targetFolder;
        QStringList buttons;
    } cases[] = {
        {"real/f.txt", "alias/", {"Rename"}},
        {"real/f.txt", "real/", {"Rename"}},
        {"other/f.txt", "real/", {"Rename", "Overwrite", "Overwrite all"}},
    };
    for (const Case &c : cases) {
        presenter.reset();
        presenter = std::make_unique<ScriptedAlertPresenter>();
        // fileExistsForPaste gets just the sources, so the folder they would land in has to be set
        // beforehand. The queue is not used here; no answer is scripted and only the buttons
        // matter.
        store->setTargetDirectoryURL(local(c.targetFolder));
        store->fileExistsForPaste({local(c.source)});
        ASSERT_EQ(shown().size(), 1);
        EXPECT_EQ(shown().first().otherButtonTitles, c.buttons) << c.source.toStdString();
        // The prompt puts the sources it was given on the pasteboard, replacing what the earlier
        // case left there.
        EXPECT_EQ(pasteboard.urls, QList<QUrl>({local(c.source)}));
        EXPECT_EQ(pasteboard.texts, QStringList({root() + "/" + c.source})) << "paths without a newline";
    }
}

// A folder must not be pasted into itself or anything below it. The cases include both spellings,
// with and without a final slash, for local folders and for server folders.
TEST_F(TransferQueue, FolderIntoItselfIsRefused)
{
    writeFile(root() + "/pics/sub/x.jpg", "x");
    // The name starts with "pics" but is a sibling, so a test for a common beginning that ignored
    // the slash would refuse it wrongly. "/a" and "/ab" do the same on the server.
    QDir().mkpath(root() + "/picsmore");
    store->folders = {"/a", "/a/b", "/ab"};
    struct Case
    {
        QUrl source;
        QUrl target;
        // The last case is allowed because its source names another user, so equal paths do not
        // mean the same folder.
        bool refused;
    } cases[] = {
        {local("pics"), local("pics/sub/"), true},
        {local("pics/"), local("pics/"), true},
        {local("pics"), local("picsmore/"), false},
        {QUrl("fake://server/a/"), QUrl("fake://server/a/b/"), true},
        {QUrl("fake://server/a"), QUrl("fake://server/a/"), true},
        {QUrl("fake://server/ab/"), QUrl("fake://server/a/"), false},
        {QUrl("fake://other@server/a/"), QUrl("fake://server/a/b/"), false},
    };
    for (const Case &c : cases) {
        presenter.reset();
        presenter = std::make_unique<ScriptedAlertPresenter>();
        // The store is shared by all the cases, so the log of an accepted paste must not be seen
        // by the next one.
        store->log.clear();
        pasteboard.setFileURLs({c.source});
        store->processFilesWithTargetURL(c.target);
        // Read without running the event loop: a refusal has to appear during the call itself. An
        // alert with another title, such as a clash, does not count as one.
        const bool refused = !shown().isEmpty() && shown().first().title == "Error";
        EXPECT_EQ(refused, c.refused)
            << c.source.toString().toStdString() << " -> " << c.target.toString().toStdString();
        if (refused) {
            EXPECT_TRUE(shown().first().message.contains("cannot be pasted into itself"));
            EXPECT_EQ(shown().first().cancelButtonTitle, "Close");
            EXPECT_TRUE(store->log.isEmpty()) << "nothing was transferred";
        }
    }
}

// A name taken from a URL must stay one plain path component. First the function that appends
// names is tested alone, then whole pastes that mix a refused name with a good one.
TEST_F(TransferQueue, UnsafeNamesNeverBecomeTargets)
{
    for (const char *name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(FileHandler::urlByAppendingName(QUrl("fake://server/up/"), name).isValid()) << name;
    // The null character is added as a QChar, because a C string would end at it.
    EXPECT_FALSE(
        FileHandler::urlByAppendingName(QUrl("fake://server/up/"), QString("a") + QChar(0) + "b").isValid());
    // The base has no final slash here, and "up" must still be kept as a folder instead of being
    // replaced by the name.
    EXPECT_EQ(FileHandler::urlByAppendingName(QUrl("fake://server/up"), "a b"), QUrl("fake://server/up/a b"));
    // A "%" in a name is a character, not the start of an encoded "/".
    EXPECT_EQ(FileHandler::urlByAppendingName(QUrl("fake://server/up/"), "a%2Fb").path(), "/up/a%2Fb");

    // A refused name is reported by name; the other files of the paste are still pasted.
    store->files["/dir/ok"] = "fine";
    const struct
    {
        const char *source;
        // Only the start of the message is compared. The name appears decoded, so "a%2Fb" is
        // reported as a/b, and the empty name of "dir//" leaves two spaces in a row.
        const char *message;
    } cases[] = {
        {"fake://server/dir/..", "The name .. cannot be used for a file."},
        {"fake://server/dir/a%2Fb", "The name a/b cannot be used for a file."},
        {"fake://server/dir/a%00b", "The name a"},
        {"fake://server/dir//", "The name  cannot be used for a file."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        presenter.reset();
        presenter = std::make_unique<ScriptedAlertPresenter>();
        const QString downloads = root() + "/down";
        // Emptied for each case, so that the "ok" found below comes from this paste.
        QDir(downloads).removeRecursively();
        QDir().mkpath(downloads);
        pasteboard.setFileURLs({QUrl(c.source, QUrl::StrictMode), QUrl("fake://server/dir/ok")});
        store->processFilesWithTargetURL(QUrl::fromLocalFile(downloads + "/"));
        // Exactly one alert: the refused name is reported once and the good file raises none.
        ASSERT_EQ(shown().size(), 1);
        EXPECT_EQ(shown().first().title, "Error");
        EXPECT_TRUE(shown().first().message.startsWith(c.message)) << shown().first().message.toStdString();
        EXPECT_TRUE(waitFor([&] { return store->fileQueue().isEmpty(); }));
        // The listing must hold nothing but "ok", so a refused name that was written under some
        // other name would show up too.
        EXPECT_EQ(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"ok"}));
        EXPECT_EQ(readFile(downloads + "/ok"), "fine");
    }
}

// Lists a folder tree whose links lead back up, to themselves, sideways and nowhere. Without cycle
// detection, sub/up/sub/up would go on without end.
TEST_F(TransferQueue, FilesAtPathStopsAtLinkCycles)
{
    const QString dir = root() + "/tree";
    writeFile(dir + "/a.txt", "a");
    writeFile(dir + "/sub/b.txt", "b");
    // Link targets are relative to the folder that holds the link, so ".." in tree/sub means tree.
    auto link = [](const QString &target, const QString &at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    };
    link("..", dir + "/sub/up");        // back to tree: a cycle
    link(".", dir + "/sub/self");       // itself: a cycle
    link("sub", dir + "/twin");         // a second way into sub: expanded
    link("missing", dir + "/dangling"); // left out

    const QStringList paths = store->filesAtPath(dir);
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.first(), dir);
    // The order of siblings is left open, so the set of paths is compared sorted and the order of
    // folders is tested separately below.
    QStringList sorted = paths;
    sorted.sort();
    // twin brings its own b.txt, but its up and self links are left out just as they are under
    // sub.
    EXPECT_EQ(sorted, QStringList({dir, dir + "/a.txt", dir + "/sub", dir + "/sub/b.txt", dir + "/twin",
                                   dir + "/twin/b.txt"}));
    // Compares each path with those before it: none may lie inside a folder that is listed later.
    // The added slash keeps names with a common beginning apart.
    for (int i = 0; i < paths.size(); ++i) // every folder before its contents
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(paths.at(j).startsWith(paths.at(i) + "/"));

    EXPECT_EQ(store->filesAtPath(dir + "/a.txt"), QStringList({dir + "/a.txt"}));
}

// Viewing downloads one file to the cache and hands it to the delegate. holdDownloads is off, so
// the download ends inside the call and the results can be read at once.
TEST_F(TransferQueue, DownloadsForViewing)
{
    store->files = {{"/docs/read.me", "hello"}};
    const QString cache = root() + "/cache/server/docs/read.me";

    store->viewURLIntoPath(QUrl("fake://server/docs/read.me"), cache);
    EXPECT_EQ(readFile(cache), "hello") << "the missing cache folder was made";
    EXPECT_EQ(delegate.calls, QStringList({"viewFileAtURLWithMimeType " + cache}));
    EXPECT_EQ(store->totalFileCount(), 1);
    EXPECT_EQ(hud()->detailsLabelText(), "Downloading...");
    EXPECT_TRUE(hud()->allowsCancel());
    EXPECT_TRUE(overlayHidden());

    // Cleared so that the comparison below sees the second view alone.
    delegate.calls.clear();
    viewerInfo viewer;
    viewer.ViewerID = "eu.brumvek.zembo.hexeditor";
    // Passing a viewer leads to the other delegate call, which records the viewer's id after the
    // path.
    store->viewURLIntoPathWithViewer(QUrl("fake://server/docs/read.me"), cache, viewer);
    EXPECT_EQ(delegate.calls,
              QStringList({"viewFileAtURLWithViewer " + cache + " eu.brumvek.zembo.hexeditor"}));
}

// Cancels twice, once while viewing a single file and once inside a queue. In both parts a late
// finishDownload plays a transfer that ends after the cancel.
TEST_F(TransferQueue, CancelFromTheOverlayStopsTheDownload)
{
    store->files = {{"/docs/big.bin", "data"}};
    // Without this, the download would be over before the overlay could be looked at or clicked.
    store->holdDownloads = true;
    const QString cache = root() + "/cache/server/docs/big.bin";
    store->viewURLIntoPath(QUrl("fake://server/docs/big.bin"), cache);
    ASSERT_TRUE(store->hasPendingDownload());
    ASSERT_TRUE(hud()->isVisible());
    EXPECT_TRUE(hud()->allowsCancel());
    EXPECT_EQ(hud()->detailsLabelText(), "Downloading...");
    EXPECT_EQ(hud()->mode(), QPProgressHUD::ModeDeterminate);

    hud()->cancelButton()->click();
    EXPECT_TRUE(overlayHidden());
    EXPECT_EQ(store->log.last(), "cancel");
    EXPECT_EQ(delegate.calls, QStringList({"deselectAll"}));
    // cancelFileLoad has cleared the pending path, so this returns without writing a file or
    // calling the delegate.
    store->finishDownload();
    EXPECT_EQ(delegate.calls, QStringList({"deselectAll"})) << "nothing is opened";

    // Cancel in the middle of a queue empties it.
    delegate.calls.clear();
    store->files.insert("/docs/b.bin", "b");
    pasteboard.setFileURLs({QUrl("fake://server/docs/big.bin"), QUrl("fake://server/docs/b.bin")});
    // The empty name gives the temporary folder itself, with a final slash, as the local target.
    store->processFilesWithTargetURL(local(""));
    // Both entries are still there, because an entry leaves the queue after its file has been
    // placed and the first download is being held.
    ASSERT_EQ(store->fileQueue().size(), 2);
    hud()->cancelButton()->click();
    EXPECT_TRUE(store->fileQueue().isEmpty());
    store->finishDownload();
    // The first file would have been placed here if the held download had still counted.
    EXPECT_FALSE(QFile::exists(root() + "/big.bin"));
}

// With nothing to paste, the target folder is still remembered, but neither overlay, transfer nor
// refresh follows.
TEST_F(TransferQueue, EmptyPasteboardDoesNothing)
{
    store->processFilesWithTargetURL(QUrl("fake://server/up/"));
    EXPECT_EQ(hud(), nullptr) << "no overlay was made";
    EXPECT_TRUE(store->log.isEmpty());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(store->targetDirectoryURL(), QUrl("fake://server/up/"));
}

// Alerts whose tags do not belong to the transfer prompts are passed on to the store's own
// handler. The recorder overrides that handler and notes the tag and button of each call.
TEST_F(TransferQueue, OtherAlertTagsGoToTheStoreHandler)
{
    struct Recorder : ScriptedRemoteStore
    {
        using ScriptedRemoteStore::ScriptedRemoteStore;
        QList<QPair<int, int>> handled;
        void handlerAlertViewClickedButtonAtIndex(const AlertAnswer &alert, int index) override
        {
            handled << qMakePair(alert.tag, index);
        }
    } recorder(QUrl("fake://server/"), root() + "/cache");
    AlertAnswer alert;
    for (int tag : {0, 1, 6, 50, 70}) {
        alert.tag = tag;
        recorder.alertViewClickedButtonAtIndex(alert, 1);
    }
    // One record for each of the five tags, so none was swallowed or passed on twice.
    EXPECT_EQ(recorder.handled.size(), 5);
    alert.tag = FileHandler::PasteExistsTag;
    // The clash prompt has buttons 0 to 3, so index 4 must set none of the three flags and start
    // no transfer.
    recorder.alertViewClickedButtonAtIndex(alert, 4); // no such button: nothing happens
    EXPECT_TRUE(recorder.log.isEmpty());
    EXPECT_FALSE(recorder.shouldRename() || recorder.shouldOverwrite() || recorder.shouldOverwriteAll());
}
