// Changes to single entries (rename, attributes, link targets, new items), the checksum,
// the folder walk and the account lists, against stat, md5sum, find and getent.
#include "LocalStoreFixture.h"

#include "local/FileChecksum.h"
#include "local/FolderSizeWalk.h"
#include "local/LocalAccounts.h"
#include "local/LocalEntryChanges.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <future>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

LocalFileOperations::FileId idOf(const QString &path)
{
    return *LocalFileOperations::identity(bytes(path));
}

// `stat` of the entry itself (-L: of what it leads to) in the given format.
QString statText(const QString &path, const QString &format, bool follow = false)
{
    QByteArray out;
    QStringList args{QStringLiteral("-c"), format, path};
    if (follow)
        args.prepend(QStringLiteral("-L"));
    EXPECT_EQ(runTool(QStringLiteral("stat"), args, &out), 0);
    return QString::fromUtf8(out).trimmed();
}

class EntryChanges : public LocalStoreFixture
{
};

} // namespace

// A rename never replaces: onto a file, a folder or a dangling link it is refused and both
// entries stay as they were.
TEST_F(EntryChanges, RenameOntoAnExistingNameReplacesNothing)
{
    for (const char *kind : {"file", "folder", "dangling"}) {
        writeFile(path("a"), "source");
        if (QByteArray(kind) == "file")
            writeFile(path("b"), "target");
        else if (QByteArray(kind) == "folder")
            ASSERT_TRUE(QDir().mkpath(path("b")));
        else
            ASSERT_EQ(::symlink("nowhere", bytes(path("b")).constData()), 0);
        EXPECT_EQ(LocalEntryChanges::renameNoReplace(bytes(path("a")), "b"),
                  LocalEntryChanges::Outcome::Exists)
            << kind;
        EXPECT_EQ(readFile(path("a")), QByteArray("source")) << kind;
        EXPECT_TRUE(entryExists(path("b"))) << kind;
        if (QByteArray(kind) == "file") {
            EXPECT_EQ(readFile(path("b")), QByteArray("target"));
        }
        QFile::remove(path("a"));
        QDir(path("b")).removeRecursively();
        QFile::remove(path("b"));
    }
    writeFile(path("a"), "x");
    EXPECT_EQ(LocalEntryChanges::renameNoReplace(bytes(path("a")), "ünï"), LocalEntryChanges::Outcome::Done);
    EXPECT_EQ(readFile(path("ünï")), QByteArray("x"));
    for (const char *unsafe : {"", ".", "..", "x/y"})
        EXPECT_EQ(LocalEntryChanges::renameNoReplace(bytes(path("ünï")), unsafe),
                  LocalEntryChanges::Outcome::Failed)
            << unsafe;
    EXPECT_TRUE(entryExists(path("ünï")));
}

// Owner and group change before the mode, so a set-user-ID executable given a new owner
// keeps the bit it was given.
TEST_F(EntryChanges, NewOwnerKeepsSetUserIdChosenWithIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    writeFile(path("tool"), "#!/bin/sh\n");
    ASSERT_EQ(::chmod(bytes(path("tool")).constData(), 0755), 0);
    LocalEntryChanges::Changes changes;
    changes.owner = 65534;
    changes.group = 65534;
    changes.permissions = 04755;
    changes.modificationDate = QDateTime::fromSecsSinceEpoch(1500000000);
    ASSERT_TRUE(LocalEntryChanges::applyChanges(bytes(path("tool")), idOf(path("tool")), changes));
    EXPECT_EQ(statText(path("tool"), QStringLiteral("%u %g %a %Y")),
              QStringLiteral("65534 65534 4755 1500000000"));
}

// Owner, group and date of a link act on the link; its destination stays untouched, and a
// permission change on a link is refused instead of reaching the destination.
TEST_F(EntryChanges, LinkAttributesNeverReachTheDestination)
{
    writeFile(path("dest"), "d");
    ASSERT_EQ(::chmod(bytes(path("dest")).constData(), 0640), 0);
    ASSERT_EQ(::symlink("dest", bytes(path("link")).constData()), 0);
    const QString destBefore = statText(path("link"), QStringLiteral("%u %g %a %Y"), true);

    LocalEntryChanges::Changes date;
    date.modificationDate = QDateTime::fromSecsSinceEpoch(1400000000);
    if (::geteuid() == 0) {
        date.owner = 65534;
        date.group = 65534;
    }
    ASSERT_TRUE(LocalEntryChanges::applyChanges(bytes(path("link")), idOf(path("link")), date));
    EXPECT_EQ(statText(path("link"), QStringLiteral("%Y")), QStringLiteral("1400000000"));
    if (::geteuid() == 0) {
        EXPECT_EQ(statText(path("link"), QStringLiteral("%u %g")), QStringLiteral("65534 65534"));
    }
    EXPECT_EQ(statText(path("link"), QStringLiteral("%u %g %a %Y"), true), destBefore);

    LocalEntryChanges::Changes mode;
    mode.permissions = 0777;
    EXPECT_FALSE(LocalEntryChanges::applyChanges(bytes(path("link")), idOf(path("link")), mode));
    EXPECT_EQ(statText(path("dest"), QStringLiteral("%a")), QStringLiteral("640"));
}

// An entry replaced after it was examined is not changed.
TEST_F(EntryChanges, ReplacedEntryIsLeftAlone)
{
    writeFile(path("f"), "1");
    const auto examined = idOf(path("f"));
    ASSERT_EQ(::rename(bytes(path("f")).constData(), bytes(path("f.old")).constData()), 0);
    writeFile(path("other"), "2");
    ASSERT_EQ(::chmod(bytes(path("other")).constData(), 0600), 0);
    ASSERT_EQ(::rename(bytes(path("other")).constData(), bytes(path("f")).constData()), 0);
    LocalEntryChanges::Changes mode;
    mode.permissions = 0777;
    EXPECT_FALSE(LocalEntryChanges::applyChanges(bytes(path("f")), examined, mode));
    EXPECT_EQ(statText(path("f"), QStringLiteral("%a")), QStringLiteral("600"));
}

// A new link target is swapped in as typed (relative stays relative); a folder put in the
// link's place is neither removed nor replaced.
TEST_F(EntryChanges, LinkTargetSwapKeepsTextAndNeverRemovesAFolder)
{
    writeFile(path("one"), "1");
    writeFile(path("two"), "2");
    ASSERT_EQ(::symlink("one", bytes(path("link")).constData()), 0);
    ASSERT_TRUE(LocalEntryChanges::replaceLinkTarget(bytes(path("link")), idOf(path("link")), "two"));
    QByteArray out;
    ASSERT_EQ(runTool(QStringLiteral("readlink"), {path("link")}, &out), 0);
    EXPECT_EQ(out.trimmed(), QByteArray("two"));

    const auto examined = idOf(path("link"));
    QFile::remove(path("link"));
    ASSERT_TRUE(QDir().mkpath(path("link")));
    writeFile(path("link/kept"), "k");
    EXPECT_FALSE(LocalEntryChanges::replaceLinkTarget(bytes(path("link")), examined, "one"));
    EXPECT_EQ(readFile(path("link/kept")), QByteArray("k"));
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3)
        << "no temporary link left behind";
}

// New items are made exclusively: a file, folder or dangling link at the name is never
// replaced; the modes asked for are the modes made.
TEST_F(EntryChanges, NewItemsNeverReplaceAndGetTheirModes)
{
    LocalEntryChanges::Changes changes;
    changes.permissions = 0755;
    using O = LocalEntryChanges::Outcome;
    EXPECT_EQ(LocalEntryChanges::createFolder(bytes(path("d")), changes), O::Done);
    EXPECT_EQ(LocalEntryChanges::createEmptyFile(bytes(path("f")), changes), O::Done);
    EXPECT_EQ(LocalEntryChanges::createLink(bytes(path("l")), bytes(path("f"))), O::Done);
    EXPECT_EQ(statText(path("d"), QStringLiteral("%a %F")), QStringLiteral("755 directory"));
    EXPECT_EQ(statText(path("f"), QStringLiteral("%a %s %F")), QStringLiteral("755 0 regular empty file"));
    EXPECT_EQ(statText(path("l"), QStringLiteral("%F")), QStringLiteral("symbolic link"));

    writeFile(path("taken"), "keep");
    ASSERT_EQ(::symlink("nowhere", bytes(path("dangling")).constData()), 0);
    for (const char *name : {"taken", "d", "dangling"}) {
        EXPECT_EQ(LocalEntryChanges::createFolder(bytes(path(name)), changes), O::Exists) << name;
        EXPECT_EQ(LocalEntryChanges::createEmptyFile(bytes(path(name)), changes), O::Exists) << name;
        EXPECT_EQ(LocalEntryChanges::createLink(bytes(path(name)), "x"), O::Exists) << name;
    }
    EXPECT_EQ(readFile(path("taken")), QByteArray("keep"));
    EXPECT_EQ(statText(path("dangling"), QStringLiteral("%F")), QStringLiteral("symbolic link"));
}

// The store's folder creation removes a folder whose owner could not be set instead of
// leaving it behind while reporting failure.
TEST_F(EntryChanges, FolderWithoutItsOwnerIsNotLeftBehind)
{
    auto store = makeStore();
    EXPECT_FALSE(store->createDirectoryAtURLAttributes(
        url("new"),
        {{QString::fromLatin1(FileHandlerLocal::OwnerKey), QStringLiteral("no-such-account-zz")}}));
    EXPECT_FALSE(entryExists(path("new")));
}

// An owner or group given as a number the databases have no name for is that id.
TEST_F(EntryChanges, NumbersWithoutNameAreIds)
{
    EXPECT_EQ(LocalEntryChanges::userIdForName(QStringLiteral("54321")), std::optional<uid_t>(54321));
    EXPECT_EQ(LocalEntryChanges::groupIdForName(QStringLiteral("54321")), std::optional<gid_t>(54321));
    EXPECT_EQ(LocalEntryChanges::userIdForName(QStringLiteral("root")), std::optional<uid_t>(0));
    EXPECT_FALSE(LocalEntryChanges::userIdForName(QStringLiteral("no-such-account-zz")));
    EXPECT_TRUE(LocalEntryChanges::userNameForId(54321).isEmpty());
    if (::geteuid() == 0) {
        writeFile(path("f"), "1");
        auto store = makeStore();
        store->applyToPathAttributes(
            path("f"), {{QString::fromLatin1(FileHandlerLocal::OwnerKey), QStringLiteral("54321")},
                        {QString::fromLatin1(FileHandlerLocal::GroupKey), QStringLiteral("54321")}});
        EXPECT_EQ(statText(path("f"), QStringLiteral("%u %g")), QStringLiteral("54321 54321"));
    }
}

// The tree apply stops at the next entry once cancelled; what was done stays done.
TEST_F(EntryChanges, TreeApplyStopsWhenCancelled)
{
    for (int i = 0; i < 50; ++i)
        writeFile(path(QStringLiteral("t/f%1").arg(i)), "x");
    const QVariantMap mode{{QString::fromLatin1(FileHandlerLocal::PermissionsKey), 0700u}};
    std::atomic<bool> cancelled{true};
    EXPECT_EQ(FileHandlerLocal::applyAttributesToTree(path("t"), mode, &cancelled),
              FileHandlerLocal::TreeResult::Cancelled);
    QByteArray out;
    ASSERT_EQ(
        runTool(QStringLiteral("find"), {path("t"), QStringLiteral("-perm"), QStringLiteral("0644")}, &out),
        0);
    EXPECT_EQ(out.count('\n'), 50) << "nothing was changed after the cancel";
    cancelled = false;
    EXPECT_EQ(FileHandlerLocal::applyAttributesToTree(path("t"), mode, &cancelled),
              FileHandlerLocal::TreeResult::Done);
    ASSERT_EQ(
        runTool(QStringLiteral("find"), {path("t"), QStringLiteral("-perm"), QStringLiteral("0600")}, &out),
        0);
    EXPECT_EQ(out.count('\n'), 50) << "files keep their own execute bits";
    EXPECT_EQ(statText(path("t"), QStringLiteral("%a")), QStringLiteral("700"));
}

// The checksum equals md5sum's, also for an empty file and a name that is not UTF-8.
TEST_F(EntryChanges, ChecksumMatchesMd5sum)
{
    if (!requireTool(QStringLiteral("md5sum")))
        return;
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 13);
    const QByteArray odd = bytes(root()) + "/n\xff";
    for (const auto &[file, content] : std::vector<std::pair<QByteArray, QByteArray>>{
             {bytes(path("empty")), QByteArray()}, {bytes(path("big")), big}, {odd, QByteArray("odd")}}) {
        QFile f(QFile::decodeName(file));
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
        QByteArray out;
        ASSERT_EQ(runTool(QStringLiteral("md5sum"), {QStringLiteral("-")}, &out, content), 0);
        EXPECT_EQ(FileChecksum::fileMD5(file), QString::fromLatin1(out.left(32)));
    }
}

// A FIFO, a folder, a link or a device has no checksum, answered at once instead of hanging.
TEST_F(EntryChanges, ChecksumOfNonRegularEntriesIsUnknownWithoutHanging)
{
    ASSERT_EQ(::mkfifo(bytes(path("fifo")).constData(), 0644), 0);
    writeFile(path("file"), "x");
    ASSERT_EQ(::symlink("file", bytes(path("link")).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(path("dir")));
    for (const char *name : {"fifo", "link", "dir"}) {
        auto done =
            std::async(std::launch::async, [this, name] { return FileChecksum::fileMD5(bytes(path(name))); });
        ASSERT_EQ(done.wait_for(std::chrono::milliseconds(zembo::test::kGuardMs)), std::future_status::ready)
            << name;
        EXPECT_FALSE(done.get()) << name;
    }
    EXPECT_FALSE(FileChecksum::fileMD5("/dev/zero"));
    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(FileChecksum::fileMD5(bytes(path("file")), &cancelled));
}

// Count and size of a tree with links, FIFOs and hard links, as `find -type f` counts them.
TEST_F(EntryChanges, FolderWalkCountsLikeFind)
{
    writeFile(path("w/a"), "12345");
    writeFile(path("w/sub/b"), QByteArray(1000, 'b'));
    writeFile(path("w/sub/deeper/c"), QByteArray(70000, 'c'));
    ASSERT_EQ(::link(bytes(path("w/a")).constData(), bytes(path("w/sub/hard")).constData()), 0);
    ASSERT_EQ(::symlink("../a", bytes(path("w/sub/link")).constData()), 0);
    ASSERT_EQ(::symlink(bytes(root()).constData(), bytes(path("w/loop")).constData()), 0);
    ASSERT_EQ(::mkfifo(bytes(path("w/sub/fifo")).constData(), 0644), 0);
    QByteArray out;
    ASSERT_EQ(runTool(QStringLiteral("find"),
                      {path("w"), QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                       QStringLiteral("%s\\n")},
                      &out),
              0);
    uint64_t count = 0, size = 0;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty()) {
            ++count;
            size += line.toULongLong();
        }
    }
    FolderSizeWalk::Totals totals;
    EXPECT_TRUE(FolderSizeWalk::walk(bytes(path("w")), totals, nullptr));
    EXPECT_EQ(totals.fileCount, count);
    EXPECT_EQ(totals.fileSize, size);

    std::atomic<bool> cancelled{true};
    FolderSizeWalk::Totals stopped;
    EXPECT_FALSE(FolderSizeWalk::walk(bytes(path("w")), stopped, &cancelled));
    EXPECT_EQ(stopped.fileCount, 0u);
}

namespace {

// Runs fn on a thread with a stack of 256 KiB: a walk that recursed once per level of a deep
// tree would overflow it within a few thousand levels.
void onSmallStack(const std::function<void()> &fn)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto *task = new std::function<void()>(fn);
    const int made = pthread_create(
        &thread, &attributes,
        [](void *arg) -> void * {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()> *>(arg));
            (*f)();
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(made, 0);
    pthread_join(thread, nullptr);
}

} // namespace

// 5,000 nested folders (their paths far beyond PATH_MAX) with a file every 1,000 levels: the
// size walks count every file and the tree apply changes every folder, on a stack that a
// recursion per level would overflow, keeping few descriptors open.
TEST_F(EntryChanges, AVeryDeepTreeIsWalkedWholeWithoutRecursion)
{
    constexpr int depth = 5000;
    ASSERT_TRUE(QDir().mkpath(path("deep")));
    uint64_t expectedSize = 0, expectedCount = 0;
    {
        int fd = ::open(bytes(path("deep")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int level = 1; level <= depth; ++level) {
            ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
            if (level % 1000 == 0) {
                const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(file, 0);
                const QByteArray content(level / 100, 'x');
                ASSERT_EQ(::write(file, content.constData(), size_t(content.size())), content.size());
                ::close(file);
                expectedSize += uint64_t(content.size());
                ++expectedCount;
            }
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            ASSERT_GE(fd, 0) << level;
        }
        ::close(fd);
    }
    uint64_t size = 0;
    FolderSizeWalk::Totals totals;
    FileHandlerLocal::TreeResult applied = FileHandlerLocal::TreeResult::Partial;
    const QVariantMap mode{{QString::fromLatin1(FileHandlerLocal::PermissionsKey), 0700u}};
    onSmallStack([&] {
        size = LocalFileOperations::treeSize(bytes(path("deep")));
        FolderSizeWalk::walk(bytes(path("deep")), totals, nullptr);
        applied = FileHandlerLocal::applyAttributesToTree(path("deep"), mode, nullptr);
    });
    EXPECT_EQ(size, expectedSize) << "the paste's total";
    EXPECT_EQ(totals.fileCount, expectedCount);
    EXPECT_EQ(totals.fileSize, expectedSize);
    EXPECT_EQ(applied, FileHandlerLocal::TreeResult::Done);
    // Every folder down to the last has the new mode, the files keep their execute bits.
    int fd = ::open(bytes(path("deep")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int changed = 0, files = 0;
    for (int level = 0; level <= depth && fd >= 0; ++level) {
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        changed += (st.st_mode & 07777) == 0700;
        if (::fstatat(fd, "f", &st, AT_SYMLINK_NOFOLLOW) == 0)
            files += (st.st_mode & 07777) == 0600;
        const int next = level < depth ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
    }
    EXPECT_EQ(changed, depth + 1);
    EXPECT_EQ(files, int(expectedCount));
    // rm walks such a tree without recursion of its own.
    EXPECT_EQ(runTool(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), path("deep")}), 0);
}

// The account lists hold every name getent knows, each once, sorted.
TEST(AccountLists, MatchGetent)
{
    if (!requireTool(QStringLiteral("getent")))
        return;
    const LocalAccounts::Lists lists = LocalAccounts::shared().result();
    for (const auto &[database, names] : {std::pair{QStringLiteral("passwd"), lists.users},
                                          std::pair{QStringLiteral("group"), lists.groups}}) {
        QByteArray out;
        ASSERT_EQ(runTool(QStringLiteral("getent"), {database}, &out), 0);
        QStringList expected;
        for (const QByteArray &line : out.split('\n'))
            if (!line.isEmpty())
                expected << QString::fromUtf8(line.left(line.indexOf(':')));
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(names, expected) << database.toStdString();
    }
}
