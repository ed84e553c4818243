// File status fields checked against coreutils stat on real entries of every kind.
#include "core/helpers/Utilities.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zembo;

namespace {

// A listening Unix socket bound at path for the lifetime of the object.
class BoundSocket
{
public:
    // ok() stays false when the socket cannot be created, the path is too long or bind fails; the
    // caller has to check it before using the path.
    explicit BoundSocket(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        // The size must be strictly smaller than the field, so that at least one zero byte of the
        // cleared address remains to end the path.
        if (m_fd >= 0 && size_t(p.size()) < sizeof addr.sun_path) {
            memcpy(addr.sun_path, p.constData(), size_t(p.size()));
            m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        }
    }
    // Closing the descriptor does not remove the socket's entry from the folder; that is left to
    // the temporary folder, which is declared earlier in the test and so destroyed later.
    ~BoundSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

TEST(Utilities, FieldsMatchCoreutilsStat)
{
    if (!test::requireTool("stat"))
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath("file");
    {
        // The inner block closes the file before it is examined. Bytes still in QFile's buffer
        // would be missing from the size.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(12345, 'x'));
    }
    ::chmod(QFile::encodeName(file).constData(), 0640);
    const QString folder = dir.filePath("folder");
    QDir().mkdir(folder);
    const QString link = dir.filePath("link");
    ASSERT_EQ(symlink("file", QFile::encodeName(link).constData()), 0);
    const QString dangling = dir.filePath("dangling");
    ASSERT_EQ(symlink("/nonexistent/zembo", QFile::encodeName(dangling).constData()), 0);
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socketPath = dir.filePath("sock");
    BoundSocket socket(socketPath);
    ASSERT_TRUE(socket.ok());

    // The links are expected to be reported as links, whatever they point to, and a named pipe has
    // no type of its own and is Unknown.
    const struct
    {
        const char *name;
        QString path;
        FileType type;
    } cases[] = {
        {"file", file, FileType::Regular},
        {"folder", folder, FileType::Directory},
        {"link", link, FileType::SymbolicLink},
        {"dangling link", dangling, FileType::SymbolicLink},
        {"fifo", fifo, FileType::Unknown},
        {"socket", socketPath, FileType::Socket},
        {"character device", "/dev/null", FileType::CharacterSpecial},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto st = FileStat::lstat(c.path);
        ASSERT_TRUE(st);
        QByteArray out;
        // Ten fields separated by spaces: raw mode in hex, user, group, inode, size, then
        // modification, birth and change time in seconds, then the two names. Like lstat, the tool
        // describes a link itself and not its target.
        ASSERT_EQ(test::runTool("stat", {"-c", "%f %u %g %i %s %Y %W %Z %U %G", "--", c.path}, &out), 0);
        const QList<QByteArray> f = out.trimmed().split(' ');
        ASSERT_EQ(f.size(), 10);
        const quint32 mode = f[0].toUInt(nullptr, 16);
        EXPECT_EQ(Utilities::fileTypeFromFileStat(&*st), c.type);
        // Only the top bit of the 16-bit mode is masked off. A regular file loses its type that
        // way, while a folder keeps 0x4000 in its permissions.
        EXPECT_EQ(Utilities::permissionsFromFileStat(&*st), mode & 0x7fff);
        EXPECT_EQ(Utilities::ownerIdFromFileStat(&*st), f[1].toLongLong());
        EXPECT_EQ(Utilities::groupIdFromFileStat(&*st), f[2].toLongLong());
        EXPECT_EQ(Utilities::fileNumberFromFileStat(&*st), f[3].toULongLong());
        EXPECT_EQ(Utilities::fileSizeFromFileStat(&*st), f[4].toULongLong());
        EXPECT_EQ(Utilities::dateFromFileStat(&*st)->toSecsSinceEpoch(), f[5].toLongLong());
        // stat prints 0 when the birth time is not known; the change time is then expected as the
        // creation date.
        const qint64 birth = f[6].toLongLong();
        EXPECT_EQ(Utilities::creationDateFromFileStat(&*st)->toSecsSinceEpoch(),
                  birth > 0 ? birth : f[7].toLongLong());
        // The tool prints UNKNOWN for an id without an account, so there is no name to compare.
        if (f[8] != "UNKNOWN") {
            EXPECT_EQ(Utilities::ownerNameFromFileStat(&*st), QString::fromLatin1(f[8]));
        }
        if (f[9] != "UNKNOWN") {
            EXPECT_EQ(Utilities::groupNameFromFileStat(&*st), QString::fromLatin1(f[9]));
        }
    }
    EXPECT_FALSE(FileStat::lstat(dir.filePath("missing")));
}

TEST(Utilities, ModeWordsAndNullRecords)
{
    FileStat st;
    // A folder with mode 0755: 0x4000 lies below the masked bit and stays. The regular file 0x81A4
    // (mode 0644) loses 0x8000 and leaves 0x1A4.
    st.mode = 0x41ED;
    EXPECT_EQ(Utilities::permissionsFromFileStat(&st), 0x41EDu);
    st.mode = 0x81A4;
    EXPECT_EQ(Utilities::permissionsFromFileStat(&st), 0x1A4u);
    st.mode = 0x11B6; // named pipe: unknown type, its bit stays in the permissions
    EXPECT_EQ(Utilities::fileTypeFromFileStat(&st), FileType::Unknown);
    EXPECT_EQ(Utilities::permissionsFromFileStat(&st), 0x11B6u);
    st.mode = 0x61B0;
    EXPECT_EQ(Utilities::fileTypeFromFileStat(&st), FileType::BlockSpecial);
    // An id without an account gives no name at all, not the number as text.
    st.uid = 4000000000u; // no such user
    EXPECT_FALSE(Utilities::ownerNameFromFileStat(&st));

    // A null record is accepted throughout. The permissions then have all 32 bits set, which no
    // masked mode can reach, since that ends at 0x7fff; the other values are simply absent.
    EXPECT_EQ(Utilities::fileTypeFromFileStat(nullptr), FileType::Unknown);
    EXPECT_EQ(Utilities::permissionsFromFileStat(nullptr), 0xffffffffu);
    EXPECT_FALSE(Utilities::ownerIdFromFileStat(nullptr));
    EXPECT_FALSE(Utilities::ownerNameFromFileStat(nullptr));
    EXPECT_FALSE(Utilities::dateFromFileStat(nullptr));
    EXPECT_FALSE(Utilities::creationDateFromFileStat(nullptr));
    EXPECT_FALSE(Utilities::fileSizeFromFileStat(nullptr));
    EXPECT_FALSE(Utilities::fileNumberFromFileStat(nullptr));
}
