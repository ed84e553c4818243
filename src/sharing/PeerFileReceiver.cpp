/*
 * Stores incoming files through a folder descriptor that is opened on first use and kept until
 * destruction. takeChunk() drives everything: a chunk at offset 0 starts a file, later ones must
 * continue it, and the one that reaches the announced size closes the part file and moves it to
 * its final name. The name, size and count of written bytes describe the transfer in progress, and
 * an open m_fd is what marks one as running.
 */
#include "sharing/PeerFileReceiver.h"

#include "core/helpers/UniqueFilePath.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/SafeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zembo {

namespace {

void setError(QString *error, const QString &why)
{
    if (error)
        *error = why;
}

// Reads errno, so it must be called before any other call that may change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PeerFileReceiver::PeerFileReceiver(const QString &folder) : m_folder(folder) {}

PeerFileReceiver::~PeerFileReceiver()
{
    abandon();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool PeerFileReceiver::openFolder(QString *error)
{
    if (m_folderFd >= 0)
        return true;
    if (m_folder.isEmpty()) {
        setError(error, QStringLiteral("no receive folder"));
        return false;
    }
    // Missing folders on the way are made, each beneath the one above it, and given to the
    // mobile user.
    SafeFolder::Walk how;
    how.mode = 0755;
    // Giving folders to another user needs root, so the owner is set only then.
    if (ProcessIdentity::current().runsAsRoot()) {
        const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
        how.giveTo = std::make_pair(user.uid, user.gid);
    }
    // The descriptor is released into m_folderFd, which the destructor closes.
    m_folderFd = SafeFolder::makeFolders(QFile::encodeName(QDir::cleanPath(m_folder)), how).release();
    if (m_folderFd < 0) {
        setError(error, systemError("open folder"));
        return false;
    }
    return true;
}

// Dropping the previous transfer comes first, so its part file is removed before the free space is
// measured.
bool PeerFileReceiver::startFile(const PeerTransferMessages::TransmitMessage &chunk, QString *error)
{
    abandon();
    if (!openFolder(error))
        return false;
    struct statvfs fs;
    if (::fstatvfs(m_folderFd, &fs) != 0) {
        setError(error, systemError("statvfs"));
        return false;
    }
    // Both factors are widened before multiplying, so a large volume does not overflow: 1000 free
    // blocks of 4096 bytes admit a file of 4096000. Nothing is reserved, so a later write can
    // still run out of space.
    if (chunk.filesize > quint64(fs.f_bavail) * quint64(fs.f_frsize)) {
        setError(error, QStringLiteral("%1 bytes do not fit into the free space").arg(chunk.filesize));
        return false;
    }
    const QByteArray part = QFile::encodeName(partName(chunk.filename));
    // A missing part file is the normal case; another error, such as a folder of that name,
    // refuses the transfer.
    if (::unlinkat(m_folderFd, part.constData(), 0) != 0 && errno != ENOENT) {
        setError(error, systemError("unlink part file"));
        return false;
    }
    const int fd =
        ::openat(m_folderFd, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, systemError("create part file"));
        return false;
    }
    ProcessIdentity::current().giveToMobileUser(fd);
    // Set only after every step that can fail, so a failed start leaves no transfer marked as
    // running.
    m_fd = fd;
    m_name = chunk.filename;
    m_partName = part;
    m_filesize = chunk.filesize;
    m_written = 0;
    return true;
}

PeerFileReceiver::Result PeerFileReceiver::takeChunk(const PeerTransferMessages::TransmitMessage &chunk,
                                                     QString *error)
{
    // The offset is compared with the size first, so the unsigned subtraction cannot wrap. With
    // size 10 and offset 8, three bytes are refused because only two remain.
    if (!PeerTransferMessages::isSafeFileName(chunk.filename) || chunk.datalength != chunk.data.size() ||
        chunk.offset > chunk.filesize || quint64(chunk.data.size()) > chunk.filesize - chunk.offset) {
        setError(error, QStringLiteral("malformed chunk"));
        abandon();
        return Result::Refused;
    }
    // Offset 0 starts anew even in the middle of a transfer. An empty file is a single chunk
    // without data: the write loop is skipped and the file is finished at once.
    if (chunk.offset == 0) {
        if (!startFile(chunk, error)) {
            abandon();
            return Result::Refused;
        }
    } else if (m_fd < 0 || chunk.filename != m_name || chunk.filesize != m_filesize ||
               chunk.offset != m_written) {
        setError(error, QStringLiteral("chunk at %1 of \"%2\" does not continue the file")
                            .arg(chunk.offset)
                            .arg(chunk.filename));
        abandon();
        return Result::Refused;
    }
    const char *p = chunk.data.constData();
    qint64 left = chunk.data.size();
    off_t at = off_t(chunk.offset);
    // pwrite may take fewer bytes than asked, so the loop moves on by what was written; an
    // interrupted call is repeated, and a result of 0 counts as an error so the loop cannot spin.
    while (left > 0) {
        const ssize_t n = ::pwrite(m_fd, p, size_t(left), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(error, systemError("write"));
            abandon();
            return Result::Refused;
        }
        p += n;
        left -= n;
        at += n;
    }
    m_written += quint64(chunk.data.size());
    if (m_written < m_filesize)
        return Result::Taken;
    if (!finishFile(error)) {
        abandon();
        return Result::Refused;
    }
    return Result::Completed;
}

bool PeerFileReceiver::finishFile(QString *error)
{
    // The result is checked because some file systems report a failed write only on close. m_fd is
    // reset either way, so the descriptor is not closed twice.
    if (::close(m_fd) != 0) {
        m_fd = -1;
        setError(error, systemError("close"));
        return false;
    }
    m_fd = -1;
    QString name = m_name;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const QByteArray target = QFile::encodeName(name);
        int rc =
            ::renameat2(m_folderFd, m_partName.constData(), m_folderFd, target.constData(), RENAME_NOREPLACE);
        // If the link fails too, errno is now that of linkat, so a taken name still reads as
        // EEXIST below and leads to the next name.
        if (rc != 0 && errno == EINVAL) {
            // A file system without the flag: a hard link never replaces either.
            rc = ::linkat(m_folderFd, m_partName.constData(), m_folderFd, target.constData(), 0);
            if (rc == 0)
                ::unlinkat(m_folderFd, m_partName.constData(), 0);
        }
        if (rc == 0) {
            m_completedPath = QDir(m_folder).filePath(name);
            // With the name cleared, a later abandon() has no part file to remove and leaves the
            // completed file alone.
            m_partName.clear();
            return true;
        }
        if (errno != EEXIST) {
            // The message is made before the part file is unlinked, as that call may overwrite
            // errno.
            setError(error, systemError("rename"));
            ::unlinkat(m_folderFd, m_partName.constData(), 0);
            m_partName.clear();
            return false;
        }
        name = UniqueFilePath::nextUniqueName(name);
    }
    setError(error, QStringLiteral("no free name"));
    ::unlinkat(m_folderFd, m_partName.constData(), 0);
    m_partName.clear();
    return false;
}

// Does nothing harmful when no transfer is running, so it can be called repeatedly. The folder
// descriptor and the last completed path are kept for the next file and for callers.
void PeerFileReceiver::abandon()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        if (m_folderFd >= 0 && !m_partName.isEmpty())
            ::unlinkat(m_folderFd, m_partName.constData(), 0);
    }
    m_partName.clear();
    m_name.clear();
    m_filesize = 0;
    m_written = 0;
}

} // namespace zembo
