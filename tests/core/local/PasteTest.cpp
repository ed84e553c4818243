#include "LocalStoreFixture.h"

#include "local/LocalFileOperations.h"
#include "support/ScratchUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

class LocalPaste : public LocalStoreFixture
{
protected:
    // Pastes the URLs into the folder as the browser does and waits for the end.
    void paste(FileHandlerLocal &store, const QList<QUrl> &sources, quint32 action,
               const QString &intoRelative)
    {
        pasteboard.setURLs(sources);
        store.setFileAction(action);
        store.processFilesWithTargetURL(folderURL(intoRelative));
        settle(store);
        // A clash answer restarts the paste; let it end too.
        for (int i = 0; i < 5 && waitFor([&store] { return store.hasRunningWork(); }, 50); ++i)
            settle(store);
    }
    QStringList tree(const QString &relative) { return findNames(path(relative), {"-mindepth", "1"}); }
    bool isLink(const QString &relative)
    {
        struct stat st;
        return ::lstat(path(relative).toLocal8Bit().constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

} // namespace

// Clash scenarios of one file or folder "x" pasted from src/ into dst/ where dst/x exists.
TEST_F(LocalPaste, ClashAnswers)
{
    struct Case
    {
        const char *name;
        quint32 action;
        int answer; // button of the tag 2 prompt: 0 Cancel, 1 Rename, 2 Overwrite, 3 Overwrite all
        bool folder;
        QStringList dst;    // dst/ afterwards
        QByteArray content; // of dst/x/f or dst/x
        bool sourceKept;
    };
    const Case cases[] = {
        {"copy, rename", FileHandler::CopyAction, 1, false, {"x", "x (1)"}, "old", true},
        {"copy, overwrite", FileHandler::CopyAction, 2, false, {"x"}, "new", true},
        {"copy, cancel", FileHandler::CopyAction, 0, false, {"x"}, "old", true},
        {"move, overwrite", FileHandler::MoveAction, 2, false, {"x"}, "new", false},
        {"move, rename", FileHandler::MoveAction, 1, false, {"x", "x (1)"}, "old", false},
        {"link, overwrite", FileHandler::LinkAction, 2, false, {"x"}, "new", true},
        {"copy folder, overwrite all", FileHandler::CopyAction, 3, true, {"x", "x/f"}, "new", true},
        {"move folder, overwrite all", FileHandler::MoveAction, 3, true, {"x", "x/f"}, "new", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path("src")).removeRecursively();
        QDir(path("dst")).removeRecursively();
        if (c.folder) {
            writeFile(path("src/x/f"), "new");
            writeFile(path("dst/x/f"), "old");
            writeFile(path("dst/x/only-in-old"), "old");
        } else {
            writeFile(path("src/x"), "new");
            writeFile(path("dst/x"), "old");
        }
        alerts->answer(FileHandler::PasteExistsTag, c.answer);
        auto store = makeStore("dst");
        paste(*store, {url("src/x")}, c.action, "dst");

        EXPECT_EQ(tree("dst"), c.dst);
        EXPECT_EQ(readFile(path(c.folder ? "dst/x/f" : "dst/x")), c.content);
        EXPECT_EQ(QFileInfo::exists(path("src/x")), c.sourceKept);
        if (c.action == FileHandler::LinkAction) {
            EXPECT_TRUE(isLink("dst/x"));
        }
        if (c.answer == 0) {
            EXPECT_TRUE(pasteboard.urls.isEmpty()) << "Cancel empties the pasteboard";
        }
        EXPECT_EQ(alerts->presentedTags(), QList<int>({FileHandler::PasteExistsTag}));
        resetAlerts();
    }
}

// The answer to a prompt goes on with the files and the action of the paste that asked:
// files put on the pasteboard while the prompt is up, and a copy chosen in the tab meanwhile,
// change nothing of it.
TEST_F(LocalPaste, AnswerWorksOnTheListTakenWhenThePasteStarted)
{
    writeFile(path("src/a.txt"), "new a");
    writeFile(path("src/b.txt"), "new b");
    writeFile(path("other/c.txt"), "c");
    writeFile(path("dst/a.txt"), "old a");
    auto store = makeStore("dst");
    pasteboard.setURLs({url("src/a.txt"), url("src/b.txt")});
    store->setFileAction(FileHandler::MoveAction);
    store->processFilesWithTargetURL(folderURL("dst"));
    ASSERT_TRUE(waitFor([&] { return alerts->pendingCount() == 1; }));

    pasteboard.setURLs({url("other/c.txt")});
    store->setFileAction(FileHandler::CopyAction);
    ASSERT_TRUE(alerts->respond(FileHandler::PasteExistsTag, 1));
    settle(*store);
    for (int i = 0; i < 5 && waitFor([&] { return store->hasRunningWork(); }, 50); ++i)
        settle(*store);

    EXPECT_EQ(tree("dst"), QStringList({"a (1).txt", "a.txt", "b.txt"}));
    EXPECT_EQ(readFile(path("dst/a.txt")), "old a");
    EXPECT_EQ(readFile(path("dst/a (1).txt")), "new a");
    EXPECT_EQ(tree("src"), QStringList());
    EXPECT_EQ(tree("other"), QStringList{"c.txt"});
}

TEST_F(LocalPaste, CopyMoveAndLinkWithoutClash)
{
    writeFile(path("src/a.txt"), "A");
    writeFile(path("src/tree/sub/b.txt"), "B");
    ASSERT_EQ(::symlink("sub/b.txt", path("src/tree/rel-link").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::mkfifo(path("src/tree/fifo").toLocal8Bit().constData(), 0640), 0);
    ASSERT_EQ(::chmod(path("src/a.txt").toLocal8Bit().constData(), 0751), 0);
    ASSERT_EQ(::symlink("gone", path("src/dangling").toLocal8Bit().constData()), 0);

    auto store = makeStore("dst-copy");
    QDir().mkpath(path("dst-copy"));
    paste(*store, {url("src/a.txt"), url("src/tree"), url("src/dangling")}, FileHandler::CopyAction,
          "dst-copy");
    EXPECT_EQ(tree("dst-copy"),
              QStringList({"a.txt", "tree", "tree/fifo", "tree/rel-link", "tree/sub", "tree/sub/b.txt"}))
        << "the dangling link is left out";
    EXPECT_TRUE(LocalFileOperations::treesMatch(QFile::encodeName(path("src/tree")),
                                                QFile::encodeName(path("dst-copy/tree"))));
    EXPECT_TRUE(isLink("dst-copy/tree/rel-link"));
    EXPECT_EQ(QFileInfo(path("dst-copy/a.txt")).permissions(), QFileInfo(path("src/a.txt")).permissions());
    EXPECT_EQ(QFileInfo(path("dst-copy/a.txt")).lastModified(), QFileInfo(path("src/a.txt")).lastModified());
    EXPECT_EQ(pasteboard.urls.size(), 3) << "a copy keeps the pasteboard";
    EXPECT_FALSE(delegate.calls.contains("updateFileAction 0"));
    EXPECT_TRUE(delegate.calls.contains("updateBrowsers"));
    EXPECT_EQ(findNames(path("dst-copy"), {"-name", ".*.part"}), QStringList()) << "no work files left";
    ASSERT_NE(store->hud(), nullptr);
    EXPECT_FLOAT_EQ(store->hud()->progress(), 1.0f) << "the progress ends full";

    delegate.calls.clear();
    QDir().mkpath(path("dst-link"));
    paste(*store, {url("src/a.txt")}, FileHandler::LinkAction, "dst-link");
    EXPECT_EQ(QFile::symLinkTarget(path("dst-link/a.txt")), path("src/a.txt"));
    EXPECT_TRUE(pasteboard.urls.isEmpty()) << "a link empties the pasteboard";
    EXPECT_TRUE(delegate.calls.contains("updateFileAction 0"));

    delegate.calls.clear();
    QDir().mkpath(path("dst-move"));
    paste(*store, {url("src/a.txt"), url("src/tree")}, FileHandler::MoveAction, "dst-move");
    EXPECT_EQ(tree("dst-move"),
              QStringList({"a.txt", "tree", "tree/fifo", "tree/rel-link", "tree/sub", "tree/sub/b.txt"}));
    EXPECT_EQ(tree("src"), QStringList({"dangling"}));
    EXPECT_TRUE(delegate.calls.contains("cutPerformedInURLs"));
    EXPECT_TRUE(delegate.calls.contains("updateFileAction 0"));
    EXPECT_TRUE(pasteboard.urls.isEmpty());
}

// Overwrite must never destroy the source.
TEST_F(LocalPaste, SourceIsNeverDestroyed)
{
    // The file onto itself, with "Overwrite all" already chosen.
    writeFile(path("d/a.txt"), "keep");
    auto store = makeStore("d");
    store->setOverwriteAll(true);
    paste(*store, {url("d/a.txt")}, FileHandler::CopyAction, "d");
    EXPECT_EQ(readFile(path("d/a.txt")), "keep");
    // "Overwrite all" lasts for one run: chosen again for each.
    store->setOverwriteAll(true);
    paste(*store, {url("d/a.txt")}, FileHandler::MoveAction, "d");
    EXPECT_EQ(readFile(path("d/a.txt")), "keep");
    store->setOverwriteAll(true);
    paste(*store, {url("d/a.txt")}, FileHandler::LinkAction, "d");
    EXPECT_EQ(readFile(path("d/a.txt")), "keep");
    EXPECT_FALSE(isLink("d/a.txt"));
    EXPECT_TRUE(alerts->presentedTags().contains(FileHandler::PasteFailedTag));

    // A target that holds the source: t/x/x pasted into t over t/x.
    resetAlerts();
    writeFile(path("t/x/x/inner"), "inner");
    auto second = makeStore("t");
    second->setOverwriteAll(true);
    paste(*second, {url("t/x/x")}, FileHandler::MoveAction, "t");
    EXPECT_EQ(readFile(path("t/x/x/inner")), "inner");
    EXPECT_EQ(alerts->presentedTags(), QList<int>({FileHandler::PasteFailedTag}));

    // A folder into itself or into its own subfolder.
    resetAlerts();
    writeFile(path("f/sub/file"), "f");
    for (const char *into : {"f", "f/sub"}) {
        auto third = makeStore(into);
        paste(*third, {url("f")}, FileHandler::CopyAction, into);
        EXPECT_EQ(tree("f"), QStringList({"sub", "sub/file"})) << into;
    }
    EXPECT_EQ(alerts->presented().size(), 2);
}

// A move from another file system (/dev/shm) copies, checks, and only then removes.
TEST_F(LocalPaste, MoveAcrossDevices)
{
    QTemporaryDir shm("/dev/shm/zembo-paste-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    const auto shmId = LocalFileOperations::identity(QFile::encodeName(shm.path()));
    const auto tmpId = LocalFileOperations::identity(QFile::encodeName(root()));
    ASSERT_TRUE(shmId && tmpId);
    ASSERT_NE(shmId->device, tmpId->device) << "/dev/shm must be another file system";
    writeFile(shm.path() + "/pack/data.bin", QByteArray(3 << 20, 'z'));
    writeFile(shm.path() + "/pack/deep/note", "note");
    writeFile(shm.path() + "/single", "one");
    writeFile(path("dst/single"), "older");
    alerts->answer(FileHandler::PasteExistsTag, 2);

    auto store = makeStore("dst");
    paste(*store, {QUrl::fromLocalFile(shm.path() + "/pack"), QUrl::fromLocalFile(shm.path() + "/single")},
          FileHandler::MoveAction, "dst");
    EXPECT_EQ(tree("dst"), QStringList({"pack", "pack/data.bin", "pack/deep", "pack/deep/note", "single"}));
    EXPECT_EQ(readFile(path("dst/pack/data.bin")), QByteArray(3 << 20, 'z'));
    EXPECT_EQ(readFile(path("dst/single")), "one");
    EXPECT_EQ(findNames(shm.path(), {"-mindepth", "1"}), QStringList()) << "sources removed after the copy";
}

// A cancelled copy leaves neither a partial target nor a work file, and the source as it was.
TEST_F(LocalPaste, CancelledCopyLeavesNothing)
{
    writeFile(path("src/big"), QByteArray(8 << 20, 'b'));
    writeFile(path("src/tree/a"), "a");
    // Folders enough for the copy to share them out between threads.
    for (int i = 0; i < 40; ++i)
        writeFile(path(QString("src/tree/f%1/g/b").arg(i)), "b");
    std::atomic<bool> cancelled{false};
    LocalFileOperations::Control control;
    control.cancelled = &cancelled;
    control.bytesDone = [&cancelled](uint64_t) { cancelled = true; };
    for (const char *item : {"big", "tree"}) {
        cancelled = false;
        QDir().mkpath(path("dst"));
        const auto result = LocalFileOperations::copyItem(QFile::encodeName(path("src/") + item),
                                                          QFile::encodeName(path("dst/") + item), control);
        EXPECT_EQ(result, LocalFileOperations::Result::Cancelled) << item;
        EXPECT_EQ(tree("dst"), QStringList()) << item;
    }
    EXPECT_EQ(readFile(path("src/big")).size(), 8 << 20);

    // Through the store: the overlay's Cancel stops the paste.
    writeFile(path("dst/keep"), "k");
    auto store = makeStore("dst");
    pasteboard.setURLs({url("src/big")});
    store->setFileAction(FileHandler::CopyAction);
    store->processFilesWithTargetURL(folderURL("dst"));
    store->hudGotCancelled(store->hud());
    settle(*store);
    const QStringList after = tree("dst");
    EXPECT_TRUE(after == QStringList({"keep"}) || after == QStringList({"big", "keep"}));
    if (after.contains("big")) {
        EXPECT_EQ(readFile(path("dst/big")).size(), 8 << 20) << "only a complete copy appears";
    }
}

// A folder the user reached through a link takes copies, moves and links (the link on the way
// is followed); a link at the target's own name is replaced, never written through.
TEST_F(LocalPaste, FolderReachedThroughALinkTakesPastesAndALinkAtTheNameIsReplaced)
{
    using Ops = LocalFileOperations;
    const auto b = [this](const QString &relative) { return QFile::encodeName(path(relative)); };
    ASSERT_TRUE(QDir().mkpath(path("real")));
    ASSERT_EQ(::symlink("real", b("via").constData()), 0);
    writeFile(path("elsewhere/victim"), "victim");
    struct Case
    {
        const char *name;
        std::function<bool(const QByteArray &target)> run;
        QByteArray expected; // what the target then holds: bytes, or "-> x" for a link
    };
    const QList<Case> cases = {
        {"copy", [&](const QByteArray &t) { return Ops::copyItem(b("src/c"), t, {}) == Ops::Result::Done; },
         "c"},
        {"copy replacing",
         [&](const QByteArray &t) { return Ops::copyItemReplacing(b("src/c"), t, {}) == Ops::Result::Done; },
         "c"},
        {"move",
         [&](const QByteArray &t) { return Ops::moveItem(b("src/m"), t, false, {}) == Ops::Result::Done; },
         "m"},
        {"move replacing",
         [&](const QByteArray &t) { return Ops::moveItem(b("src/m"), t, true, {}) == Ops::Result::Done; },
         "m"},
        {"link", [&](const QByteArray &t) { return Ops::createLink("dest", t, false); }, "-> dest"},
        {"link replacing", [&](const QByteArray &t) { return Ops::createLink("dest", t, true); }, "-> dest"},
    };
    const auto holds = [this](const QString &relative) {
        return isLink(relative) ? "-> " + Ops::linkDestination(QFile::encodeName(path(relative)))
                                : readFile(path(relative));
    };
    for (const Case &c : cases) {
        writeFile(path("src/c"), "c");
        writeFile(path("src/m"), "m");
        const bool replacing = QByteArray(c.name).endsWith("replacing");
        if (replacing) {
            ASSERT_EQ(::symlink(b("elsewhere/victim").constData(), b("real/x").constData()), 0) << c.name;
        }
        EXPECT_TRUE(c.run(b("via/x"))) << c.name;
        EXPECT_EQ(holds("real/x"), c.expected) << c.name;
        EXPECT_EQ(tree("real"), QStringList{"x"}) << c.name << ": no work file left";
        EXPECT_EQ(readFile(path("elsewhere/victim")), "victim") << c.name;
        EXPECT_EQ(tree("elsewhere"), QStringList{"victim"}) << c.name;
        ASSERT_TRUE(Ops::removeItem(b("real/x"))) << c.name;
    }
    // Without replacing, a link already at the name is a clash and stays as it was.
    ASSERT_EQ(::symlink(b("elsewhere/victim").constData(), b("real/x").constData()), 0);
    QString error;
    EXPECT_EQ(Ops::copyItem(b("src/c"), b("via/x"), {}, &error), Ops::Result::Failed);
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EEXIST)))) << error.toStdString();
    EXPECT_TRUE(isLink("real/x"));
    EXPECT_EQ(readFile(path("elsewhere/victim")), "victim");
}

// A copy that fails part way (a full file system, while several folders are being filled at
// once) says why and leaves nothing of itself in the target; the source stays whole.
TEST_F(LocalPaste, FailedCopyOfATreeLeavesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 4; ++k)
            writeFile(path(QString("src/tree/f%1/sub/p%2").arg(i).arg(k)), QByteArray(16 << 10, 'p'));
    const QByteArray target = QFile::encodeName(path("small"));
    ASSERT_TRUE(QDir().mkpath(path("small")));
    ASSERT_EQ(::mount("tmpfs", target.constData(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(target.constData(), MNT_DETACH); });
    writeFile(path("small/keep"), "k");

    QString error;
    const auto result = LocalFileOperations::copyItem(QFile::encodeName(path("src/tree")), target + "/tree",
                                                      LocalFileOperations::Control(), &error);
    EXPECT_EQ(result, LocalFileOperations::Result::Failed);
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << error.toStdString();
    EXPECT_EQ(tree("small"), QStringList{"keep"});
    EXPECT_EQ(findNames(path("src/tree"), {"-type", "f"}).size(), 64 * 4);

    // The same copy into a folder with room for it is whole.
    ASSERT_EQ(LocalFileOperations::copyItem(QFile::encodeName(path("src/tree")),
                                            QFile::encodeName(path("roomy")), LocalFileOperations::Control()),
              LocalFileOperations::Result::Done);
    EXPECT_EQ(findNames(path("roomy"), {"-mindepth", "1"}), findNames(path("src/tree"), {"-mindepth", "1"}));
}

namespace {

// Every entry below folder with its kind and size, except those below the skipped folders.
QStringList snapshot(const QString &folder, const QStringList &skipped)
{
    QByteArray out;
    EXPECT_EQ(runTool("find", {folder, "-mindepth", "1", "-printf", "%P %y %s\\n"}, &out), 0);
    QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    lines.removeIf([&skipped](const QString &line) {
        for (const QString &s : skipped)
            if (line.startsWith(s + "/") || line.startsWith(s + " "))
                return true;
        return false;
    });
    lines.sort();
    return lines;
}

} // namespace

// A source URL whose last component is no usable name never writes outside the target
// folder, with or without a clash and with "Overwrite all": it is refused by name, and the
// other file of the same paste is still pasted. A trailing slash is no such name.
TEST_F(LocalPaste, NamesThatLeaveTheTargetFolderAreRefused)
{
    struct Case
    {
        const char *source;  // encoded, relative to the root
        const char *refused; // the name the alert shows; null: pasted as `pasted`
        const char *pasted;
    };
    const Case cases[] = {
        {"src/deep/..%2F..%2Fvictim", "../../victim", nullptr},
        {"src/deep/..", "..", nullptr},
        {"src/.", ".", nullptr},
        {"src/deep%00x", "deep%00x", nullptr},
        {"src//", "", nullptr},
        {"src/deep/", nullptr, "deep"},
    };
    for (const quint32 action : {FileHandler::CopyAction, FileHandler::MoveAction}) {
        for (const Case &c : cases) {
            for (const bool clash : {false, true}) {
                for (const bool overwriteAll : {false, true}) {
                    SCOPED_TRACE(std::string(c.source) + (clash ? " clash" : "") +
                                 (overwriteAll ? " overwrite all" : "") + (action == 1 ? " copy" : " move"));
                    QDir(root()).removeRecursively();
                    writeFile(path("victim"), "victim source");
                    writeFile(path("src/deep/inner"), "inner");
                    writeFile(path("other/ok"), "ok");
                    QDir().mkpath(path("a/b/dst"));
                    if (clash) {
                        writeFile(path("a/victim"), "old");
                        writeFile(path("a/b/dst/deep/old"), "old");
                    }
                    const QStringList before = snapshot(root(), {"a/b/dst", "other"});

                    auto store = makeStore("a/b/dst");
                    store->setOverwriteAll(overwriteAll);
                    const QUrl bad = QUrl::fromEncoded(
                        QUrl::fromLocalFile(root()).toEncoded() + "/" + c.source, QUrl::StrictMode);
                    paste(*store, {url("other/ok"), bad}, action, "a/b/dst");

                    EXPECT_EQ(readFile(path("a/b/dst/ok")), "ok") << "the rest of the paste goes on";
                    if (c.refused) {
                        EXPECT_EQ(snapshot(root(), {"a/b/dst", "other"}), before);
                        QStringList inDst = tree("a/b/dst");
                        EXPECT_EQ(inDst,
                                  clash ? QStringList({"deep", "deep/old", "ok"}) : QStringList({"ok"}));
                        ASSERT_EQ(alerts->presented().size(), 1);
                        EXPECT_EQ(alerts->presented().first().title, "Error");
                        EXPECT_EQ(alerts->presented().first().message,
                                  QString("The name %1 cannot be used for a file.")
                                      .arg(QUrl::fromPercentEncoding(c.refused)));
                    } else if (clash && !overwriteAll) {
                        EXPECT_EQ(alerts->presentedTags(), QList<int>({FileHandler::PasteExistsTag}));
                    } else {
                        EXPECT_TRUE(alerts->presented().isEmpty());
                        EXPECT_EQ(readFile(path("a/b/dst/deep/inner")), "inner");
                        EXPECT_FALSE(QFileInfo::exists(path("a/b/dst/deep/old"))) << "replaced as a whole";
                    }
                    resetAlerts();
                }
            }
        }
    }
}

namespace {

// Kind, permissions, owner, group, size, modification date and link target of every entry
// below folder, as find(1) prints them, one line each, sorted.
std::string kept(const QString &folder)
{
    QByteArray out;
    EXPECT_EQ(runTool("find", {folder, "-mindepth", "1", "-printf", "%P %y %m %U %G %s %T@ %l\\n"}, &out), 0);
    QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines.join('\n').toStdString();
}

} // namespace

// A copied tree keeps what `cp -a` keeps: kinds, sizes, permissions with set-user-ID,
// set-group-ID and sticky bits, owners and groups, modification dates and link targets;
// whatever the umask, and in a target folder that hands new entries its own group (where
// `cp -a` also lets folders keep the set-group-ID bit they inherit, and ours stay as their
// sources are).
TEST_F(LocalPaste, CopyKeepsWhatCpKeeps)
{
    const ScratchUser *user = ScratchUser::shared();
    if (!user)
        return;
    struct Entry
    {
        const char *name;
        char kind; // f file, d folder, l link, p FIFO
        mode_t mode;
        bool byUser;
    };
    const Entry entries[] = {
        {"tree", 'd', 0755, false},
        {"tree/plain.txt", 'f', 0644, false},
        {"tree/private", 'f', 0600, true},
        {"tree/tool", 'f', 04755, true},
        {"tree/shared", 'f', 02755, false},
        {"tree/sub", 'd', 0750, true},
        {"tree/sub/deep.bin", 'f', 0640, true},
        {"tree/sub/empty", 'f', 0444, false},
        // Folders in folders: each gets its own dates and mode only once all below it is made.
        {"tree/sub/inner", 'd', 0500, true},
        {"tree/sub/inner/leaf", 'd', 0555, false},
        {"tree/sub/inner/leaf/last", 'f', 0444, true},
        {"tree/sub/inner/other", 'd', 0700, true},
        {"tree/drop", 'd', 01777, false},
        {"tree/group", 'd', 02775, true},
        {"tree/link", 'l', 0, true},
        {"tree/fifo", 'p', 0620, true},
        {"tree/bad\xff", 'f', 0664, true},
    };
    ASSERT_TRUE(QDir().mkpath(path("src")));
    for (const Entry &e : entries) {
        const QByteArray at = QFile::encodeName(path("src/")) + e.name;
        if (e.kind == 'd') {
            ASSERT_EQ(::mkdir(at.constData(), 0700), 0) << e.name;
        } else if (e.kind == 'f') {
            const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0) << e.name;
            const size_t size = std::strcmp(e.name, "tree/sub/empty") ? std::strlen(e.name) : 0;
            EXPECT_EQ(::write(fd, e.name, size), ssize_t(size));
            ::close(fd);
        } else if (e.kind == 'l') {
            ASSERT_EQ(::symlink("plain.txt", at.constData()), 0);
        } else {
            ASSERT_EQ(::mkfifo(at.constData(), 0600), 0);
        }
        if (e.byUser) {
            ASSERT_EQ(::lchown(at.constData(), user->uid, user->gid), 0) << e.name;
        }
        // The mode after the owner: a change of owner clears set-ID bits.
        if (e.kind != 'l') {
            ASSERT_EQ(::chmod(at.constData(), e.mode), 0) << e.name;
        }
    }
    // One date for all, children before their folders.
    ASSERT_EQ(runTool("find", {path("src/tree"), "-depth", "-exec", "touch", "-h", "-d",
                               "@1500000000.123456789", "{}", "+"}),
              0);

    struct Case
    {
        mode_t umask;
        bool groupFolder; // the target folder is set-group-ID and of the user's group
    };
    for (const Case c : {Case{022, false}, Case{077, true}}) {
        SCOPED_TRACE(
            QString("umask %1%2").arg(c.umask, 0, 8).arg(c.groupFolder ? " group folder" : "").toStdString());
        const QString ours = QString("ours-%1").arg(c.umask, 0, 8);
        ASSERT_TRUE(QDir().mkpath(path(ours)));
        if (c.groupFolder) {
            ASSERT_EQ(::chown(QFile::encodeName(path(ours)).constData(), 0, user->gid), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(path(ours)).constData(), 02775), 0);
        }
        const mode_t before = ::umask(c.umask);
        auto store = makeStore(ours);
        paste(*store, {url("src/tree")}, FileHandler::CopyAction, ours);
        ::umask(before);
        const std::string source = kept(path("src"));
        ASSERT_EQ(std::count(source.begin(), source.end(), '\n') + 1, qsizetype(std::size(entries)));
        if (!c.groupFolder) {
            const QString theirs = QString("cp-%1").arg(c.umask, 0, 8);
            ASSERT_TRUE(QDir().mkpath(path(theirs)));
            ASSERT_EQ(runTool("cp", {"-a", path("src/tree"), path(theirs) + "/"}), 0);
            EXPECT_EQ(kept(path(theirs)), source) << "the oracle keeps every field compared";
        }
        EXPECT_EQ(kept(path(ours)), source);
    }
}

namespace {

// What a tree occupies and how its names share entries, as the tools tell it: apparent and
// allocated bytes of the whole tree and of each file, each name's link count, and the
// names that share one entry.
struct Occupied
{
    QByteArray apparent;
    QByteArray allocated;
    QByteArray files; // "path size blocks links" per file, sorted
    QList<QStringList> sharing;
};

Occupied occupied(const QString &folder)
{
    Occupied o;
    runTool("du", {"-s", "--apparent-size", "--block-size=1", folder}, &o.apparent);
    runTool("du", {"-s", "--block-size=1", folder}, &o.allocated);
    o.apparent = o.apparent.split('\t').first();
    o.allocated = o.allocated.split('\t').first();
    QByteArray listing;
    runTool("find", {folder, "-type", "f", "-printf", "%P %s %b %n\\n"}, &listing);
    QList<QByteArray> lines = listing.trimmed().split('\n');
    std::sort(lines.begin(), lines.end());
    o.files = lines.join('\n');
    QByteArray inodes;
    runTool("find", {folder, "-type", "f", "-printf", "%i %P\\n"}, &inodes);
    QMap<QByteArray, QStringList> byInode;
    for (const QByteArray &line : inodes.trimmed().split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        byInode[line.left(blank)] << QString::fromUtf8(line.mid(blank + 1));
    }
    for (QStringList names : byInode) {
        names.sort();
        o.sharing << names;
    }
    std::sort(o.sharing.begin(), o.sharing.end());
    return o;
}

} // namespace

// A folder copy keeps holes as holes and names of one file within the tree as names of one
// file, as `cp -a` does on the same tree: the same apparent and allocated sizes, link counts
// and shared entries, and the same bytes (cmp).
TEST_F(LocalPaste, CopyKeepsHolesAndHardLinksAsCpDoes)
{
    ASSERT_TRUE(QDir().mkpath(path("src/tree/sub/deeper")));
    ASSERT_TRUE(QDir().mkpath(path("src/tree/other")));
    constexpr off_t MiB = off_t(1) << 20;
    struct Sparse
    {
        const char *name;
        off_t length;
        QList<off_t> dataAt; // 3 bytes at each
    };
    const Sparse sparse[] = {
        {"tree/sparse.bin", 50 * MiB, {20 * MiB}},
        {"tree/ends.bin", 9 * MiB, {0, 4 * MiB + 5, 9 * MiB - 3}},
        {"tree/sub/holes-only.bin", 3 * MiB, {}},
        {"tree/dense.txt", 3, {0}},
    };
    for (const Sparse &f : sparse) {
        const int fd =
            ::open(QFile::encodeName(path("src/") + f.name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << f.name;
        for (off_t at : f.dataAt)
            ASSERT_EQ(::pwrite(fd, "abc", 3, at), 3);
        ASSERT_EQ(::ftruncate(fd, f.length), 0);
        ::close(fd);
    }
    // Two groups of names, one across three folders, and a file with a name outside the tree.
    for (const auto &[from, to] : {std::pair{"tree/dense.txt", "tree/sub/dense-too.txt"},
                                   std::pair{"tree/dense.txt", "tree/sub/deeper/dense-three.txt"},
                                   std::pair{"tree/ends.bin", "tree/other/ends-again.bin"},
                                   std::pair{"tree/sparse.bin", "outside.bin"}}) {
        ASSERT_EQ(::link(QFile::encodeName(path("src/") + from).constData(),
                         QFile::encodeName(path("src/") + to).constData()),
                  0)
            << to;
    }

    auto store = makeStore("ours");
    ASSERT_TRUE(QDir().mkpath(path("ours")));
    paste(*store, {url("src/tree")}, FileHandler::CopyAction, "ours");
    ASSERT_TRUE(QDir().mkpath(path("theirs")));
    ASSERT_EQ(runTool("cp", {"-a", path("src/tree"), path("theirs") + "/"}), 0);

    const Occupied ours = occupied(path("ours/tree"));
    const Occupied theirs = occupied(path("theirs/tree"));
    EXPECT_EQ(ours.apparent, theirs.apparent);
    EXPECT_EQ(ours.allocated, theirs.allocated);
    EXPECT_EQ(ours.files, theirs.files);
    EXPECT_EQ(ours.sharing, theirs.sharing);
    // Two groups of names and two files of one name each (one of two in the source).
    EXPECT_EQ(ours.sharing.size(), 4);
    EXPECT_TRUE(theirs.allocated.toLongLong() < 10 * MiB) << theirs.allocated.toStdString();
    for (const char *name : {"tree/sparse.bin", "tree/ends.bin", "tree/sub/holes-only.bin",
                             "tree/sub/deeper/dense-three.txt", "tree/other/ends-again.bin"}) {
        EXPECT_EQ(runTool("cmp", {path("src/") + name, path("ours/") + name}), 0) << name;
    }
}

// A replacing paste whose process is killed mid-copy leaves its hidden work file beside the
// target (the program's own naming); the next paste into that folder removes it. Look-alikes
// of another program stay, and so does a work name of a process that still runs (a paste of
// another tab at work).
TEST_F(LocalPaste, WorkLeftByAKilledPasteGoesWithTheNextPasteIntoItsFolder)
{
    writeFile(path("src/big.iso"), QByteArray(8 << 20, 'n'));
    writeFile(path("src/other"), "o");
    writeFile(path("dst/big.iso"), "old");
    QStringList lookAlikes{".big.iso.part", ".big.iso.k3j4h5.part", ".big.iso.k3j4h5.zwpart",
                           ".big.iso.k3j4h5.zw1-0.part.x", ".big.iso.k3j4h5.zw000000-zz-0.part.x"};
    const QString running = ".big.iso.k3j4h5" + QString::fromLatin1(LocalFileOperations::workNameSuffix());
    for (const QString &name : lookAlikes + QStringList{running})
        writeFile(path("dst/" + name), "theirs");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The paste's process, killed once a part of the copy is written.
        LocalFileOperations::Control control;
        uint64_t copied = 0;
        control.bytesDone = [&copied](uint64_t bytes) {
            copied += bytes;
            if (copied >= (1u << 20))
                ::kill(::getpid(), SIGKILL);
        };
        LocalFileOperations::copyItemReplacing(QFile::encodeName(path("src/big.iso")),
                                               QFile::encodeName(path("dst/big.iso")), control);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The program's naming for a process that has ended too, but on a machine with another id
    // sharing the folder.
    const QByteArray ours = LocalFileOperations::workNameSuffix();
    const QByteArray otherTag = ours.mid(3, 6) == "000000" ? "111111" : "000000";
    lookAlikes << ".big.iso.k3j4h5.zw" + QString::fromLatin1(otherTag) + "-" + QString::number(child, 36) +
                      "-0.part";
    writeFile(path("dst/" + lookAlikes.last()), "theirs");
    QStringList left = tree("dst");
    for (const QString &name : lookAlikes + QStringList{running, "big.iso"})
        left.removeOne(name);
    // The killed paste's work file, named as the program names it.
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_TRUE(left.first().startsWith(".big.iso.") && left.first().contains(".zw") &&
                left.first().endsWith(".part"))
        << left.first().toStdString();
    EXPECT_GT(QFileInfo(path("dst/" + left.first())).size(), 0);
    EXPECT_EQ(readFile(path("dst/big.iso")), "old");

    auto store = makeStore("dst");
    paste(*store, {url("src/other")}, FileHandler::CopyAction, "dst");
    QStringList expected = lookAlikes + QStringList{running, "big.iso", "other"};
    expected.sort();
    QStringList after = tree("dst");
    after.sort();
    EXPECT_EQ(after, expected);
    for (const QString &name : lookAlikes + QStringList{running})
        EXPECT_EQ(readFile(path("dst/" + name)), "theirs") << name.toStdString();
}
