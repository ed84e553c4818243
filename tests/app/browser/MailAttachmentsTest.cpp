// What the mail program, started as the user, is given when the program runs as root for that
// user.

#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"

#include "app/browser/MailAttachments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zembo::test {
namespace {

// Whether a process of the account reads the file: 0 when it read its bytes, else the error
// the system gave.
int readsAs(uid_t uid, gid_t gid, const QByteArray &path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::syscall(SYS_setgroups, 1, &gid) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            ::_exit(255);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        char byte;
        ::_exit(fd < 0 ? errno : ::read(fd, &byte, 1) == 1 ? 0 : 254);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QByteArray bytesOf(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QByteArray &path, const QByteArray &data, mode_t mode)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.constData(), mode), 0);
}

class MailAsUser : public ScratchUserTest
{
};

// As root for an account, a file whose name is not text was handed to the mail program as a
// second name or a copy of root's, 0644, in the temporary folder, where every account read it,
// and a file the account could not reach was attached all the same. Now only what the account
// can read is attached, and a copy is the account's, 0600, in a folder only it may enter,
// removed at the end.
TEST_F(MailAsUser, AttachesOnlyWhatTheUserReadsAndCopiesAreTheUsers)
{
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QByteArray home = QFile::encodeName(userFolder(QStringLiteral("mail")));
    const QByteArray odd = home + "/caf\xe9 root only.txt";
    const QByteArray plain = home + "/plain.txt";
    const QByteArray rootsOwn = home + "/r\xf6ot.txt";
    const QByteArray behindRoot = QFile::encodeName(rootOnly.path()) + "/op\xe9n.txt";
    writeBytes(odd, "root only\n", 0600);
    ASSERT_EQ(::chown(odd.constData(), account->uid, account->gid), 0);
    writeBytes(plain, "plain\n", 0644);
    ASSERT_EQ(::chown(plain.constData(), account->uid, account->gid), 0);
    // Root's file in the account's folder, and a readable file in a folder only root enters.
    writeBytes(rootsOwn, "root's\n", 0600);
    writeBytes(behindRoot, "behind root's folder\n", 0644);

    const QStringList paths = MailAttachments::prepare({{odd, QStringLiteral("caf\u00e9 root only.txt")},
                                                        {rootsOwn, QStringLiteral("r\u00f6ot.txt")},
                                                        {behindRoot, QStringLiteral("op\u00e9n.txt")},
                                                        {plain, QStringLiteral("plain.txt")}});
    // The two the account cannot read are refused.
    ASSERT_EQ(paths.size(), 2) << paths.join(u'\n').toStdString();
    EXPECT_EQ(paths.at(1), QFile::decodeName(plain));
    const QByteArray copy = QFile::encodeName(paths.at(0));
    EXPECT_EQ(QFileInfo(paths.at(0)).fileName(), QStringLiteral("caf\u00e9 root only.txt"));
    EXPECT_EQ(bytesOf(copy), QByteArray("root only\n"));
    // The copy, the folder it is in and the run's folder are the account's, for it alone.
    const QByteArray folder = MailAttachments::copiesFolder();
    ASSERT_TRUE(copy.startsWith(folder + '/'));
    for (const QByteArray &path : {copy, copy.left(copy.lastIndexOf('/')), folder}) {
        SCOPED_TRACE(path.constData());
        const struct stat st = lstatOf(QFile::decodeName(path));
        EXPECT_EQ(st.st_uid, account->uid);
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
    }
    // The account reads it; another account does not.
    EXPECT_EQ(readsAs(account->uid, account->gid, copy), 0);
    EXPECT_EQ(readsAs(nobody->pw_uid, nobody->pw_gid, copy), EACCES);

    MailAttachments::removeCopies();
    EXPECT_FALSE(entryExists(QFile::decodeName(folder)));
    // The original stays.
    struct stat original
    {
    };
    EXPECT_EQ(::lstat(odd.constData(), &original), 0);
    // A name that is not text is beyond the temporary folder's own removal.
    ::unlink(behindRoot.constData());
}

} // namespace
} // namespace zembo::test
