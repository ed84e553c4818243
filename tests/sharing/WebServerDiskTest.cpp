// Downloads and uploads at the edges of the disk: a 5 GiB sparse file sent whole and by
// ranges (compared by `cmp` as it streams, never held), a full small tmpfs giving 507 with
// nothing left behind, and, as root, the mobile user's rights: a root-only file is refused
// and an upload belongs to the mobile user; a thread that cannot take the user's ids serves
// nothing.
#include "WebServerFixture.h"

#include "platform/foundation/ProcessLimits.h"
#include "platform/ui/WaitFor.h"
#include "sharing/ServedFileCache.h"
#include "support/ScratchUser.h"
#include "support/ScratchUserIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// The real process acting for "nobody", whose switches to that account fail while `failing`.
class FailingSwitchIdentity : public ProcessIdentity
{
public:
    explicit FailingSwitchIdentity(const passwd &account)
    {
        m_user.uid = account.pw_uid;
        m_user.gid = account.pw_gid;
        m_user.name = QString::fromLocal8Bit(account.pw_name);
        m_user.groups = {account.pw_gid};
        m_user.isProcessUser = false;
        ProcessIdentity::setCurrent(this);
    }
    ~FailingSwitchIdentity() override { ProcessIdentity::setCurrent(nullptr); }
    User mobileUser() const override { return m_user; }
    std::optional<FileIds> setThreadFileIds(const FileIds &ids) override
    {
        if (failing && ids.uid != 0)
            return std::nullopt;
        return ProcessIdentity::setThreadFileIds(ids);
    }
    std::atomic<bool> failing{false};

private:
    User m_user;
};

class WebServerDiskTest : public WebServerFixture
{
protected:
    // Root is needed for the case (mounting, another user's rights); records a failure in CI
    // when the tests do not run as root.
    static bool requireRoot()
    {
        if (::geteuid() == 0)
            return true;
        if (inCI())
            ADD_FAILURE() << "this case needs root";
        return false;
    }
    // As root, a scratch account that the served root belongs to (the scratch folder, root's,
    // lets it through); none when the case cannot run.
    const ScratchUser *rootOwnedByScratchUser()
    {
        if (!requireRoot())
            return nullptr;
        const ScratchUser *account = ScratchUser::shared();
        if (!account)
            return nullptr;
        if (::chmod(m_dir.path().toLocal8Bit().constData(), 0755) != 0 ||
            ::chown(root().toLocal8Bit().constData(), account->uid, account->gid) != 0) {
            ADD_FAILURE() << "the served root could not be given to " << account->name.toStdString();
            return nullptr;
        }
        return account;
    }
    // curl's body (with the arguments) compared by `cmp` with the file from byte skip on: the
    // bytes stream through a pipe, nothing holds them. True when they are the same, length
    // included.
    bool streamsSame(const QStringList &arguments, const QString &file, qint64 skip = 0)
    {
        QStringList quoted;
        for (const QString &a : arguments)
            quoted << "'" + a + "'";
        QByteArray out, err;
        const int status = runTool(
            "bash",
            {"-o", "pipefail", "-c",
             QString("curl -sf -g %1 | cmp -i 0:%2 - '%3'").arg(quoted.join(' ')).arg(skip).arg(file)},
            &out, {}, &err);
        if (status != 0)
            ADD_FAILURE() << out.constData() << err.constData();
        return status == 0;
    }
};

TEST_F(WebServerDiskTest, SparseFileOfFiveGibibytesDownloadsWholeAndByRanges)
{
    constexpr qint64 size = 5LL << 30;
    // Marks around the 4 GiB boundary and at both ends, holes between.
    const QList<QPair<qint64, QByteArray>> marks{
        {0, "start"}, {(4LL << 30) - 3, "across-4GiB"}, {size - 3, "end"}};
    {
        QFile big(root() + "/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(size));
        for (const auto &[at, bytes] : marks) {
            ASSERT_TRUE(big.seek(at));
            ASSERT_EQ(big.write(bytes), bytes.size());
        }
    }
    startServer();
    const QString file = root() + "/big.bin";
    EXPECT_TRUE(streamsSame({url("/big.bin")}, file));

    QByteArray body, headers;
    const struct
    {
        QString range;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {QString("%1-%2").arg((4LL << 30) - 3).arg((4LL << 30) + 7), "across-4GiB",
         "bytes 4294967293-4294967303/5368709120"},
        {"-3", "end", "bytes 5368709117-5368709119/5368709120"},
        {QString("%1-").arg(size - 3), "end", "bytes 5368709117-5368709119/5368709120"},
        {"0-4", "start", "bytes 0-4/5368709120"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(curl({"-r", c.range, url("/big.bin")}, &body, &headers), 206) << c.range.toStdString();
        EXPECT_EQ(body, c.body) << c.range.toStdString();
        EXPECT_TRUE(headers.contains("Content-Range: " + c.contentRange)) << headers.constData();
    }
    EXPECT_EQ(curl({"-r", QString("%1-").arg(size), url("/big.bin")}, &body, &headers), 416);
    EXPECT_TRUE(headers.contains("Content-Range: bytes */5368709120")) << headers.constData();
    // A range from below the 4 GiB boundary to the end, streamed.
    const qint64 from = (4LL << 30) - 3;
    EXPECT_TRUE(streamsSame({"-r", QString("%1-").arg(from), url("/big.bin")}, file, from));
    QFile::remove(root() + "/big.bin");
}

// A client that takes a large download as fast as it comes keeps nobody else waiting: a small
// GET on another connection is answered while the download still runs.
TEST_F(WebServerDiskTest, ASmallRequestIsAnsweredWhileAFastDownloadRuns)
{
    {
        QFile huge(root() + "/huge.bin");
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(64LL << 30));
    }
    writeFile("small.txt", "small");
    startServer();
    QProcess download;
    download.start("curl", {"-sf", "-o", "/dev/null", url("/huge.bin")});
    ASSERT_TRUE(download.waitForStarted(kGuardMs));
    ASSERT_TRUE(waitFor([&] { return m_status.join(QString()).contains("File /huge.bin requested"); }));
    QByteArray body;
    EXPECT_EQ(curl({"--max-time", QString::number(kGuardMs / 1000), url("/small.txt")}, &body), 200);
    EXPECT_EQ(body, QByteArray("small"));
    EXPECT_EQ(download.state(), QProcess::Running);
    download.kill();
    download.waitForFinished(kGuardMs);
    m_server.reset();
    QFile::remove(root() + "/huge.bin");
}

TEST_F(WebServerDiskTest, FullSmallDiskAnswers507AndKeepsNothing)
{
    if (!requireRoot() || !requireTool("mount"))
        return;
    const QString small = root() + "/small";
    QDir().mkpath(small);
    ASSERT_EQ(runTool("mount", {"-t", "tmpfs", "-o", "size=1m,mode=0777", "tmpfs", small}), 0);
    const auto unmount = qScopeGuard([&] { runTool("umount", {small}); });
    startWritableServer();

    QTemporaryDir local;
    const QString two = local.path() + "/two.bin";
    {
        QFile f(two);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2 << 20, 'x'));
    }
    QByteArray body;
    // A form upload declaring more than the free space: refused before the body.
    EXPECT_EQ(curl({"-F", "file=@" + two, url("/upload?dir=/small/")}, &body), 507) << body.constData();
    // WebDAV PUT, declared (refused before the body) and chunked (the writes fail on the full
    // disk). A form must declare its length, so only PUT reaches a failing write.
    EXPECT_EQ(curl({"-T", two, url("/small/put.bin")}), 507);
    EXPECT_EQ(curl({"-T", two, "-H", "Transfer-Encoding: chunked", url("/small/put.bin")}), 507);
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The disk is usable afterwards: a small file fits.
    writeFile("local.txt", "fits");
    EXPECT_EQ(curl({"-T", root() + "/local.txt", url("/small/fits.txt")}), 201);
    EXPECT_EQ(readFile("small/fits.txt"), QByteArray("fits"));
}

TEST_F(WebServerDiskTest, AsRootOnlyTheMobileUsersRightsApply)
{
    const ScratchUser *account = rootOwnedByScratchUser();
    if (!account)
        return;
    writeFile("secret.txt", "root only");
    ASSERT_EQ(::chmod((root() + "/secret.txt").toLocal8Bit().constData(), 0600), 0);
    writeFile("open.txt", "for all");
    QDir().mkpath(root() + "/rootdir");
    ScratchUserIdentity identity(*account);
    startWritableServer();

    QByteArray body;
    EXPECT_EQ(curl({url("/secret.txt")}, &body), 403);
    EXPECT_FALSE(body.contains("root only"));
    EXPECT_EQ(curl({url("/open.txt")}, &body), 200);
    EXPECT_EQ(body, QByteArray("for all"));

    QTemporaryDir local;
    QFile f(local.path() + "/up.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("uploaded");
    f.close();
    EXPECT_EQ(curl({"-F", "file=@" + f.fileName(), url("/upload?dir=/")}), 200);
    EXPECT_EQ(curl({"-T", f.fileName(), url("/put.txt")}), 201);
    for (const char *name : {"up.txt", "put.txt"}) {
        struct stat st;
        ASSERT_EQ(::stat((root() + "/" + name).toLocal8Bit().constData(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, account->uid) << name;
        EXPECT_EQ(st.st_gid, account->gid) << name;
    }
    // Copies and removals run on the server's workers, with the same rights: a copy is the
    // user's, a root-only file is not copied, a file in a folder of root's is not removed.
    EXPECT_EQ(curl({"-X", "COPY", "-H", "Destination: " + url("/copy.txt"), url("/open.txt")}), 201);
    struct stat copied;
    ASSERT_EQ(::stat((root() + "/copy.txt").toLocal8Bit().constData(), &copied), 0);
    EXPECT_EQ(copied.st_uid, account->uid);
    const int leaked = curl({"-X", "COPY", "-H", "Destination: " + url("/leak.txt"), url("/secret.txt")});
    EXPECT_TRUE(leaked >= 400) << leaked;
    EXPECT_FALSE(QFile::exists(root() + "/leak.txt"));
    QDir().mkpath(root() + "/rootkeep");
    writeFile("rootkeep/keep.txt", "kept");
    EXPECT_EQ(curl({"-X", "DELETE", url("/rootkeep/keep.txt")}), 403);
    EXPECT_EQ(readFile("rootkeep/keep.txt"), QByteArray("kept"));
    // A folder of root's takes no upload from the mobile user (WebDAV says 403; a form upload
    // answers every failure other than a full disk with 500).
    EXPECT_EQ(curl({"-T", f.fileName(), url("/rootdir/put.txt")}), 403);
    EXPECT_EQ(curl({"-F", "file=@" + f.fileName(), url("/upload?dir=/rootdir/")}), 500);
    EXPECT_EQ(QDir(root() + "/rootdir").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    m_server.reset();
}

TEST_F(WebServerDiskTest, AThreadThatCannotTakeTheUsersIdsServesNothing)
{
    if (!requireRoot())
        return;
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::chmod(root().toLocal8Bit().constData(), 0777), 0);
    writeFile("secret.txt", "root only");
    ASSERT_EQ(::chmod((root() + "/secret.txt").toLocal8Bit().constData(), 0600), 0);
    writeFile("open.txt", "for all");
    FailingSwitchIdentity identity(*nobody);
    identity.failing = true;
    {
        // The root is not opened with root's rights: the server does not start.
        WebServer::Configuration c;
        c.root = root();
        c.port = 0;
        WebServer refused(c);
        EXPECT_EQ(refused.start(), EPERM);
    }
    identity.failing = false;
    startWritableServer();
    // The server's threads take the ids at their first request: they fail now.
    identity.failing = true;
    QTemporaryDir local;
    QFile f(local.path() + "/up.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("uploaded");
    f.close();
    QByteArray body;
    EXPECT_EQ(curl({url("/secret.txt")}, &body), 500);
    EXPECT_FALSE(body.contains("root only"));
    EXPECT_EQ(curl({"-T", f.fileName(), url("/put.txt")}), 500);
    EXPECT_EQ(curl({"-X", "DELETE", url("/open.txt")}), 500);
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"open.txt", "secret.txt"}));
    // Once the switch works again, the next request is served with the user's rights.
    identity.failing = false;
    EXPECT_EQ(curl({url("/open.txt")}, &body), 200);
    EXPECT_EQ(body, QByteArray("for all"));
    EXPECT_EQ(curl({url("/secret.txt")}, &body), 403);
    m_server.reset();
}

// A change made on disk between two requests of a file, and what the second must answer.
struct ChangeCase
{
    const char *change;
    std::function<void()> make;
    int status;
    QByteArray content;
};

// How many of this process's descriptors are open on the file or folder (their links in
// /proc/self/fd).
int timesOpen(const QString &path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    int count = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd"))
                                   .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        count += fd.symLinkTarget() == wanted;
    return count;
}

// A small file stays open between its requests; what a request then sends is decided anew
// each time: a file changed in place, replaced, made unreadable, removed or reached only
// through a link out of the root is served as it is now, or refused.
TEST_F(WebServerDiskTest, AFileKeptOpenIsServedOnlyWhileItsPathStillLeadsToItUnchanged)
{
    const ScratchUser *account = rootOwnedByScratchUser();
    if (!account)
        return;
    const QString file = root() + "/f.txt";
    const QByteArray path = QFile::encodeName(file);
    const QString outside = m_dir.path() + "/outside.txt";
    writeFile("f.txt", "first");
    ScratchUserIdentity identity(*account);
    startServer();
    QByteArray body;
    // Asked for once: sent and closed; asked for again: kept.
    ASSERT_EQ(curl({url("/f.txt")}, &body), 200);
    EXPECT_EQ(body, QByteArray("first"));
    EXPECT_EQ(timesOpen(file), 0);
    body.clear();
    ASSERT_EQ(curl({url("/f.txt")}, &body), 200);
    EXPECT_EQ(body, QByteArray("first"));
    EXPECT_EQ(timesOpen(file), 1);

    const auto replace = [&](const QByteArray &content) {
        writeFile("f.new", content);
        ASSERT_EQ(::rename(QFile::encodeName(root() + "/f.new").constData(), path.constData()), 0);
    };
    const ChangeCase cases[] = {
        {"rewritten in place, same size", [&] { writeFile("f.txt", "FIRST"); }, 200, "FIRST"},
        {"replaced by a rename", [&] { replace("second one"); }, 200, "second one"},
        {"grown in place",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(" and more");
         },
         200, "second one and more"},
        {"made root's own", [&] { ASSERT_EQ(::chmod(path.constData(), 0600), 0); }, 403, {}},
        {"made readable again", [&] { ASSERT_EQ(::chmod(path.constData(), 0644), 0); }, 200,
         "second one and more"},
        // The same file, now reached only through a link leading out of the root.
        {"moved out, a link left",
         [&] {
             ASSERT_EQ(::link(path.constData(), QFile::encodeName(outside).constData()), 0);
             ASSERT_EQ(::unlink(path.constData()), 0);
             ASSERT_EQ(::symlink("../outside.txt", path.constData()), 0);
         },
         404,
         {}},
        {"removed", [&] { ASSERT_EQ(::unlink(path.constData()), 0); }, 404, {}},
    };
    for (const auto &c : cases) {
        c.make();
        body.clear();
        EXPECT_EQ(curl({url("/f.txt")}, &body), c.status) << c.change;
        if (c.status == 200)
            EXPECT_EQ(body, c.content) << c.change;
        else
            EXPECT_FALSE(body.contains("second one")) << c.change;
    }

    // A file no longer asked for is let go of within seconds (a drive it lies on can then be
    // unmounted).
    writeFile("g.txt", "kept a while");
    ASSERT_EQ(curl({url("/g.txt")}, &body), 200);
    ASSERT_EQ(curl({url("/g.txt")}, &body), 200);
    ASSERT_EQ(timesOpen(root() + "/g.txt"), 1);
    EXPECT_TRUE(waitFor([&] { return timesOpen(root() + "/g.txt") == 0; }));
    m_server.reset();
    QFile::remove(outside);
}

// A kept file that the kernel's reports watch (no look-up per request): a change on its way
// made before a request is sent is seen by that request, through the front's requests as
// through the cache's own. (The file itself stays as it was: its own status tells nothing.)
TEST_F(WebServerDiskTest, AWatchedFileWhoseWayChangedBeforeARequestIsServedAsItIsNow)
{
    writeFile("d/w.txt", "first");
    startServer();
    QByteArray body;
    ASSERT_EQ(curl({url("/d/w.txt")}, &body), 200);
    body.clear();
    ASSERT_EQ(curl({url("/d/w.txt")}, &body), 200);
    ASSERT_EQ(body, QByteArray("first"));
    ASSERT_EQ(timesOpen(root() + "/d/w.txt"), 1);
    const auto moveFolder = [&](const char *to) {
        ASSERT_EQ(::rename(QFile::encodeName(root() + "/d").constData(),
                           QFile::encodeName(root() + to).constData()),
                  0);
    };
    const ChangeCase cases[] = {
        {"its folder replaced by another",
         [&] {
             moveFolder("/d.old");
             writeFile("d/w.txt", "second");
         },
         200, "second"},
        {"nothing", [] {}, 200, "second"},
        {"its folder moved away", [&] { moveFolder("/d.gone"); }, 404, {}},
    };
    for (const auto &c : cases) {
        c.make();
        body.clear();
        EXPECT_EQ(curl({url("/d/w.txt")}, &body), c.status) << c.change;
        if (c.status == 200) {
            EXPECT_EQ(body, c.content) << c.change;
        }
    }
}

// The cache keeps as many files as it has room for; one more is left to its caller (sent and
// closed) rather than closing a kept one, until idle files are let go of.
TEST(ServedFileCache, KeepsNoMoreThanItsRoomUntilIdleFilesGo)
{
    QTemporaryDir dir;
    ServedFileCache cache(2);
    const auto openFile = [&](const char *name, struct stat *st) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
        f.close();
        const int fd = ::open(QFile::encodeName(f.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::fstat(fd, st), 0);
        return fd;
    };
    const int root = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    struct stat st;
    const int a = openFile("a", &st);
    ASSERT_TRUE(cache.keep(root, "/a", a, st));
    ASSERT_TRUE(cache.keep(root, "/b", openFile("b", &st), st));
    const int c = openFile("c", &st);
    EXPECT_FALSE(cache.keep(root, "/c", c, st));
    EXPECT_NE(::fcntl(c, F_GETFD), -1) << "the caller's descriptor stays open";
    ::close(c);
    EXPECT_TRUE(cache.find(root, "/a"));
    EXPECT_FALSE(cache.find(root, "/c"));
    // Every file counts as idle for a time of nought: all of them are closed.
    cache.dropIdle(std::chrono::seconds(0));
    EXPECT_EQ(::fcntl(a, F_GETFD), -1);
    EXPECT_FALSE(cache.find(root, "/a"));
    const int again = openFile("c", &st);
    EXPECT_TRUE(cache.keep(root, "/c", again, st));
    EXPECT_TRUE(cache.find(root, "/c"));
    ::close(root);
}

// The files let go of are those not asked for since a time, whatever the order they were kept
// in; a file asked for again is not.
TEST(ServedFileCache, LetsGoOfTheFilesNotAskedForSince)
{
    QTemporaryDir dir;
    ServedFileCache cache(3);
    const int root = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    std::map<QByteArray, int> fds;
    for (const char *name : {"a", "b", "c"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        struct stat st;
        const int fd = ::open(QFile::encodeName(f.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::fstat(fd, &st), 0);
        ASSERT_TRUE(cache.keep(root, QByteArray("/") + name, fd, st));
        fds[name] = fd;
    }
    const auto mark = ServedFileCache::Clock::now();
    while (ServedFileCache::Clock::now() <= mark) {
    }
    ASSERT_TRUE(cache.find(root, "/a"));
    ASSERT_TRUE(cache.find(root, "/c"));
    cache.dropUnusedSince(mark);
    EXPECT_EQ(::fcntl(fds["b"], F_GETFD), -1) << "not asked for since: closed";
    EXPECT_NE(::fcntl(fds["a"], F_GETFD), -1);
    EXPECT_NE(::fcntl(fds["c"], F_GETFD), -1);
    EXPECT_FALSE(cache.find(root, "/b"));
    EXPECT_TRUE(cache.find(root, "/a"));
    ::close(root);
}

namespace {

// A folder holding a/b/f.txt (and other/ beside a/), with the file kept in a cache of its own.
struct WatchedTree
{
    QTemporaryDir dir;
    int root = -1;
    ServedFileCache cache;
    QByteArray at(const char *relative) const { return QFile::encodeName(dir.filePath(relative)); }

    WatchedTree()
    {
        QDir(dir.path()).mkpath("a/b");
        QDir(dir.path()).mkpath("other");
        QFile f(dir.filePath("a/b/f.txt"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("first");
        f.close();
        root = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        const int fd = ::open(at("a/b/f.txt").constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::fstat(fd, &st), 0);
        EXPECT_TRUE(cache.keep(root, "/a/b/f.txt", fd, st));
    }
    ~WatchedTree() { ::close(root); }
};

void append(const QByteArray &path, const char *bytes)
{
    QFile f(QFile::decodeName(path));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(bytes);
}

} // namespace

// A kept file on a local disk is watched: used without a look-up while nothing on its way
// changed, opened afresh after any change to it or to a folder on its way, and kept through
// changes elsewhere.
TEST(ServedFileCache, AWatchedFileIsUsedUntilAChangeOnItsWayIsReported)
{
    const struct
    {
        const char *change;
        std::function<void(WatchedTree &)> make;
        bool stays;
    } cases[] = {
        {"nothing", [](WatchedTree &) {}, true},
        {"a file made in another folder", [](WatchedTree &t) { append(t.at("other/new"), "x"); }, true},
        {"a file beside it written",
         [](WatchedTree &t) {
             append(t.at("a/b/g.txt"), "x");
             append(t.at("a/b/g.txt"), "y");
         },
         true},
        {"it grown in place", [](WatchedTree &t) { append(t.at("a/b/f.txt"), " and more"); }, false},
        // Only a watch of the file itself sees a write through another of its names.
        {"it grown through a link in another folder",
         [](WatchedTree &t) {
             ASSERT_EQ(::link(t.at("a/b/f.txt").constData(), t.at("other/link").constData()), 0);
             append(t.at("other/link"), " and more");
         },
         false},
        {"it made unreadable",
         [](WatchedTree &t) { ASSERT_EQ(::chmod(t.at("a/b/f.txt").constData(), 0), 0); }, false},
        {"it replaced by a rename",
         [](WatchedTree &t) {
             append(t.at("a/b/f.new"), "second");
             ASSERT_EQ(::rename(t.at("a/b/f.new").constData(), t.at("a/b/f.txt").constData()), 0);
         },
         false},
        {"it removed", [](WatchedTree &t) { ASSERT_EQ(::unlink(t.at("a/b/f.txt").constData()), 0); }, false},
        {"its folder moved away",
         [](WatchedTree &t) { ASSERT_EQ(::rename(t.at("a/b").constData(), t.at("other/b").constData()), 0); },
         false},
        {"a folder on its way made a link to itself",
         [](WatchedTree &t) {
             ASSERT_EQ(::rename(t.at("a").constData(), t.at("other/a").constData()), 0);
             ASSERT_EQ(::symlink("other/a", t.at("a").constData()), 0);
         },
         false},
        {"a folder on its way closed to others",
         [](WatchedTree &t) { ASSERT_EQ(::chmod(t.at("a").constData(), 0700), 0); }, false},
    };
    for (const auto &c : cases) {
        WatchedTree t;
        ASSERT_TRUE(t.cache.watched("/a/b/f.txt")) << c.change;
        ASSERT_TRUE(t.cache.find(t.root, "/a/b/f.txt")) << c.change;
        c.make(t);
        EXPECT_EQ(bool(t.cache.find(t.root, "/a/b/f.txt")), c.stays) << c.change;
    }
}

// A write through a shared mapping is not reported by the kernel: the kept file's own status
// (its modification time moves) still tells the change, to a caller that takes no reports
// itself as to one that takes them once per round of requests (all of which came before),
// whose round reads the status once: from the next round on.
TEST(ServedFileCache, AWriteThroughASharedMappingIsSeen)
{
    for (const bool rounds : {false, true}) {
        SCOPED_TRACE(rounds ? "reports taken once per round" : "reports taken by each look-up");
        QTemporaryDir dir;
        const QByteArray file = QFile::encodeName(dir.filePath("f.txt"));
        append(file, "first");
        const timespec past[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01
        ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), past, 0), 0);
        const int root = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ServedFileCache cache;
        struct stat st;
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::fstat(fd, &st), 0);
        ASSERT_TRUE(cache.keep(root, "/f.txt", fd, st));
        ASSERT_TRUE(cache.watched("/f.txt"));
        if (rounds)
            cache.takeReports();
        ASSERT_TRUE(cache.find(root, "/f.txt", rounds));
        const int writer = ::open(file.constData(), O_RDWR | O_CLOEXEC);
        void *bytes = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, writer, 0);
        ASSERT_NE(bytes, MAP_FAILED);
        static_cast<char *>(bytes)[0] = 'F';
        if (rounds)
            cache.takeReports();
        EXPECT_FALSE(cache.find(root, "/f.txt", rounds));
        ::munmap(bytes, 5);
        ::close(writer);
        ::close(root);
    }
}

// A kept file's bytes read for one round of requests serve that round alone: the next round
// reads them again, whatever was reported in between.
TEST(ServedFileCache, BytesReadForARoundServeThatRoundOnly)
{
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath("f.txt"));
    append(file, "first");
    const int root = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ServedFileCache cache;
    struct stat st;
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::fstat(fd, &st), 0);
    const ServedFileCache::Kept kept = cache.keep(root, "/f.txt", fd, st);
    ASSERT_TRUE(kept);
    cache.takeReports();
    EXPECT_EQ(cache.roundBytes(kept), QByteArray("first"));
    const int writer = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(writer, "FIRST", 5, 0), 5);
    ::close(writer);
    cache.takeReports();
    EXPECT_EQ(cache.roundBytes(kept), QByteArray("FIRST"));
    ::close(root);
}

// A folder's watch serves the next file kept beneath it only while the folder's way is
// unchanged: a file beneath a folder made anew in the place of one moved away is watched
// through the new one.
TEST(ServedFileCache, AFolderMadeAnewIsWatchedAnew)
{
    WatchedTree t;
    ASSERT_TRUE(t.cache.watched("/a/b/f.txt"));
    ASSERT_EQ(::rename(t.at("a").constData(), t.at("other/a").constData()), 0);
    ASSERT_TRUE(QDir(t.dir.path()).mkpath("a/b"));
    append(t.at("a/b/g.txt"), "first");
    struct stat st;
    const int fd = ::open(t.at("a/b/g.txt").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::fstat(fd, &st), 0);
    ASSERT_TRUE(t.cache.keep(t.root, "/a/b/g.txt", fd, st));
    ASSERT_TRUE(t.cache.watched("/a/b/g.txt"));
    ASSERT_TRUE(t.cache.find(t.root, "/a/b/g.txt"));
    // Only the new a/ sees its b/ go.
    ASSERT_EQ(::rename(t.at("a/b").constData(), t.at("a/c").constData()), 0);
    EXPECT_FALSE(t.cache.find(t.root, "/a/b/g.txt"));
}

// A file reached through a link is not watched (the link's target could change without a
// report); it is looked up before each use, and that still sees a change.
TEST(ServedFileCache, AFileReachedThroughALinkIsLookedUpInstead)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("real");
    ASSERT_TRUE(QFile::link("real", dir.filePath("linked")));
    append(QFile::encodeName(dir.filePath("real/f.txt")), "first");
    const int root = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ServedFileCache cache;
    struct stat st;
    const int fd = ::open(QFile::encodeName(dir.filePath("real/f.txt")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::fstat(fd, &st), 0);
    ASSERT_TRUE(cache.keep(root, "/linked/f.txt", fd, st));
    EXPECT_FALSE(cache.watched("/linked/f.txt"));
    EXPECT_TRUE(cache.find(root, "/linked/f.txt"));
    append(QFile::encodeName(dir.filePath("real/f.txt")), " and more");
    EXPECT_FALSE(cache.find(root, "/linked/f.txt"));
    ::close(root);
}

// A change of the mount table (a folder of the tree mounted over) counts as a change on every
// watched file's way.
TEST(ServedFileCache, AMountAnywhereIsAChangeOnEveryWay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    WatchedTree t;
    ASSERT_TRUE(t.cache.watched("/a/b/f.txt"));
    ASSERT_TRUE(t.cache.find(t.root, "/a/b/f.txt"));
    ASSERT_EQ(::mount("zembo-test", t.at("other").constData(), "tmpfs", 0, "size=64k"), 0)
        << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(t.at("other").constData(), MNT_DETACH); });
    EXPECT_FALSE(t.cache.find(t.root, "/a/b/f.txt"));
}

// The program raises its soft limit on open descriptors to the hard one when it starts; the
// cache's room is half that limit.
TEST(ServedFileCache, RoomFollowsTheOpenFileLimitRaisedAtStart)
{
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &original); });
    ASSERT_GE(original.rlim_max, rlim_t(300));
    rlimit low = original;
    low.rlim_cur = 300;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(ServedFileCache::defaultCapacity(), 150);
    raiseOpenFileLimit();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, std::min<rlim_t>(original.rlim_max, 65536));
    EXPECT_EQ(ServedFileCache::defaultCapacity(), int(std::min<rlim_t>(raised.rlim_cur / 2, 16384)));
}

// The served folder is held open while the server runs, once, and let go of when it stops
// (a drive it lies on can then be unmounted), however often it is started again.
TEST_F(WebServerDiskTest, AStoppedServerLetsGoOfItsFolder)
{
    startServer();
    bool stopped = false;
    QObject::connect(m_server.get(), &WebServer::stopped, [&stopped] { stopped = true; });
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(timesOpen(root()), 1) << round;
        stopped = false;
        m_server->stop();
        ASSERT_TRUE(waitFor([&] { return stopped; }));
        EXPECT_EQ(timesOpen(root()), 0) << round;
        ASSERT_EQ(m_server->start(), 0);
    }
    m_server.reset();
}

} // namespace
