/*
 * Checks how FileHandlerLocal sets permissions, owner and group on entries, and how it creates
 * folders, files and links. Each test builds real entries below the fixture's folder, calls a
 * store, then reads the result back from the file system with lstat, so a link is judged by itself
 * and not by what it leads to. Attributes travel as a QVariantMap keyed by the handler's own
 * constants. The checks follow each call directly, so they rely on the work being finished when
 * the call returns.
 */
#include "LocalStoreFixture.h"

#include <QDir>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

struct stat statOf(const QString &path)
{
    struct stat st
    {
    };
    ::lstat(path.toLocal8Bit().constData(), &st);
    return st;
}

// The mask drops the file type and keeps the permission, set-ID and sticky bits: a regular file's
// 0100644 becomes 0644.
mode_t modeOf(const QString &path)
{
    return statOf(path).st_mode & 07777;
}

class LocalAttributes : public LocalStoreFixture
{
protected:
    // A new store serves each call, so nothing a store remembers can carry over from one apply to
    // the next.
    void apply(const QString &relative, const QVariantMap &attributes)
    {
        FileHandlerLocal store(folderURL());
        store.applyToPathAttributes(path(relative), attributes);
    }
    static QVariantMap permissions(mode_t mode) { return {{FileHandlerLocal::PermissionsKey, uint(mode)}}; }
};

} // namespace

// Regular files keep their own execute bits; folders take the permissions as given.
TEST_F(LocalAttributes, PermissionsOfFilesAndFolders)
{
    struct Case
    {
        mode_t before;
        mode_t given;
        mode_t after;
    };
    // For a file the result is the given mode without its execute bits, plus the execute bits it
    // had before. With 0755 given 0600 that is 0600 | 0111 = 0711; with 0600 given 04755 it is
    // 04644, so the set-user-ID bit passes through.
    const Case cases[] = {
        {0755, 0644, 0755}, {0755, 0600, 0711}, {0644, 0755, 0644}, {0600, 04755, 04644}, {0700, 0000, 0100}};
    for (const Case &c : cases) {
        writeFile(path("f"), "f");
        // The same file serves every round and may still carry the previous round's mode, so the
        // starting mode is set explicitly.
        ASSERT_EQ(::chmod(path("f").toLocal8Bit().constData(), c.before), 0);
        apply("f", permissions(c.given));
        EXPECT_EQ(modeOf(path("f")), c.after) << std::oct << c.before << " given " << c.given;
    }
    QDir().mkpath(path("d"));
    apply("d", permissions(0750));
    EXPECT_EQ(modeOf(path("d")), mode_t(0750));
}

// A tree: folders and files inside change; links, FIFOs and what links lead to do not.
TEST_F(LocalAttributes, TreeWalkDoesNotFollowLinks)
{
    writeFile(path("top/a.sh"), "a");
    writeFile(path("top/sub/b.txt"), "b");
    writeFile(path("outside/o.txt"), "o");
    ASSERT_EQ(::chmod(path("top/a.sh").toLocal8Bit().constData(), 0755), 0);
    // These wide modes differ from the 0600 or 0700 the apply would leave, so a walk that followed
    // either link would show up here.
    ASSERT_EQ(::chmod(path("outside/o.txt").toLocal8Bit().constData(), 0666), 0);
    ASSERT_EQ(::chmod(path("outside").toLocal8Bit().constData(), 0777), 0);
    ASSERT_EQ(
        ::symlink(path("outside").toLocal8Bit().constData(), path("top/dirlink").toLocal8Bit().constData()),
        0);
    ASSERT_EQ(::symlink(path("outside/o.txt").toLocal8Bit().constData(),
                        path("top/filelink").toLocal8Bit().constData()),
              0);
    ASSERT_EQ(::mkfifo(path("top/fifo").toLocal8Bit().constData(), 0666), 0);
    // mkfifo's mode is cut by the umask (022 would leave 0644), so chmod makes it exactly 0666.
    ASSERT_EQ(::chmod(path("top/fifo").toLocal8Bit().constData(), 0666), 0);
    // A link's mode is chosen by the system, so it is recorded beforehand and not compared with a
    // fixed number.
    const mode_t linkMode = modeOf(path("top/filelink"));

    apply("top", permissions(0700));
    EXPECT_EQ(modeOf(path("top")), mode_t(0700));
    EXPECT_EQ(modeOf(path("top/sub")), mode_t(0700));
    EXPECT_EQ(modeOf(path("top/a.sh")), mode_t(0711));
    EXPECT_EQ(modeOf(path("top/sub/b.txt")), mode_t(0600));
    EXPECT_EQ(modeOf(path("top/fifo")), mode_t(0666)) << "FIFOs are left alone";
    EXPECT_EQ(modeOf(path("top/filelink")), linkMode) << "a link keeps its mode";
    EXPECT_EQ(modeOf(path("outside")), mode_t(0777)) << "a folder reached through a link is not entered";
    EXPECT_EQ(modeOf(path("outside/o.txt")), mode_t(0666));

    // The path given is a link itself: nothing happens to it or its destination.
    apply("top/filelink", permissions(0600));
    EXPECT_EQ(modeOf(path("outside/o.txt")), mode_t(0666));
}

// Owner and group by account name; only root may give files away.
TEST_F(LocalAttributes, OwnerAndGroupWhenRoot)
{
    if (::geteuid() != 0) {
        // In CI a missing root account fails the test, so it cannot go unnoticed as a skip;
        // elsewhere it is skipped.
        ASSERT_FALSE(inCI()) << "CI runs the tests as root";
        GTEST_SKIP() << "owner changes need root";
    }
    const passwd *nobody = ::getpwnam("nobody");
    const group *nogroup = ::getgrnam("nogroup");
    ASSERT_TRUE(nobody && nogroup);
    writeFile(path("tree/f"), "f");
    writeFile(path("outside/o"), "o");
    ASSERT_EQ(
        ::symlink(path("outside/o").toLocal8Bit().constData(), path("tree/link").toLocal8Bit().constData()),
        0);
    ASSERT_EQ(::mkfifo(path("tree/fifo").toLocal8Bit().constData(), 0644), 0);
    apply("tree", {{FileHandlerLocal::PermissionsKey, 0755u},
                   {FileHandlerLocal::OwnerKey, "nobody"},
                   {FileHandlerLocal::GroupKey, "nogroup"}});
    for (const char *owned : {"tree", "tree/f"}) {
        EXPECT_EQ(statOf(path(owned)).st_uid, nobody->pw_uid) << owned;
        EXPECT_EQ(statOf(path(owned)).st_gid, nogroup->gr_gid) << owned;
    }
    // Root created these entries, so uid 0 means the walk passed them by. For the link, this is
    // the owner of the link itself.
    for (const char *kept : {"tree/link", "tree/fifo", "outside/o"})
        EXPECT_EQ(statOf(path(kept)).st_uid, 0u) << kept;

    // An unknown account changes no owner, but the permissions still apply.
    apply("tree/f",
          {{FileHandlerLocal::PermissionsKey, 0600u}, {FileHandlerLocal::OwnerKey, "no-such-user-x"}});
    // The owner is still the one set by the apply on the whole tree above.
    EXPECT_EQ(statOf(path("tree/f")).st_uid, nobody->pw_uid);
    EXPECT_EQ(modeOf(path("tree/f")), mode_t(0600));
}

TEST_F(LocalAttributes, CreateFilesFoldersAndLinks)
{
    FileHandlerLocal store(folderURL());
    EXPECT_TRUE(store.createDirectoryAtURLAttributes(url("made"), permissions(0750)));
    EXPECT_EQ(modeOf(path("made")), mode_t(0750));
    EXPECT_FALSE(store.createDirectoryAtURLAttributes(url("missing/parent"), {})) << "the parent must exist";
    EXPECT_FALSE(store.createDirectoryAtURLAttributes(url("made"), {}));

    EXPECT_TRUE(store.createFileAtURLContentsAttributes(url("made/f.txt"), "data", permissions(0640)));
    EXPECT_EQ(readFile(path("made/f.txt")), "data");
    EXPECT_EQ(modeOf(path("made/f.txt")), mode_t(0640));
    // An existing file is accepted and its content replaced, here by nothing, whereas an existing
    // folder or link makes creation fail.
    EXPECT_TRUE(store.createFileAtURLContentsAttributes(url("made/f.txt"), "", {}));
    EXPECT_EQ(readFile(path("made/f.txt")), "");
    EXPECT_FALSE(store.createFileAtURLContentsAttributes(url("made"), "x", {})) << "a folder is not replaced";
    EXPECT_TRUE(QFileInfo(path("made")).isDir());
    EXPECT_EQ(findNames(path("made"), {"-name", ".*"}), QStringList()) << "no work file left";

    EXPECT_TRUE(store.createSymbolicLinkAtURLWithDestinationURL(url("made/link"), url("made/f.txt")));
    EXPECT_EQ(store.destinationOfSymbolicLinkAtPath(path("made/link")), path("made/f.txt"));
    EXPECT_FALSE(store.createSymbolicLinkAtURLWithDestinationURL(url("made/link"), url("made")));
}
