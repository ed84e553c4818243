/*
 * Fills a work file through a descriptor and renames it over the target within one folder, so the
 * target's name leads to the old file or the finished one. Both ways of opening first discard what
 * the writer still held, then keep a folder descriptor that the later open, unlink and rename
 * calls work from. Once the bytes are written, commit, keep or discard ends the work by closing
 * both descriptors and setting them to -1.
 */
#include "remote/CacheFileWriter.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "remote/FileHandlerRemote.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

CacheFileWriter::~CacheFileWriter()
{
    discard();
}

bool CacheFileWriter::open(const QString &path, const QString &root)
{
    discard();
    m_folder = FileHandlerRemote::openFolderFor(path, root);
    if (m_folder < 0)
        return false;
    m_name = QFile::encodeName(QFileInfo(path).fileName());
    // Short enough for any name, hidden from listings.
    m_work =
        ".zembo-" + QCryptographicHash::hash(m_name, QCryptographicHash::Sha1).toHex().left(16) + ".part";
    // The work name depends on the target's name alone, so a leftover from an interrupted write is
    // found here and O_TRUNC empties it.
    m_fd =
        ::openat(m_folder, m_work.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        ::close(m_folder);
        m_folder = -1;
        return false;
    }
    return true;
}

qint64 CacheFileWriter::openToResume(const QString &path, const QString &root, const QString &workPath,
                                     qint64 keepUpTo)
{
    discard();
    m_folder = FileHandlerRemote::openFolderFor(path, root);
    if (m_folder < 0)
        return -1;
    m_name = QFile::encodeName(QFileInfo(path).fileName());
    m_work = QFile::encodeName(QFileInfo(workPath).fileName());
    struct stat status
    {
    };
    qint64 kept = 0;
    if (::fstatat(m_folder, m_work.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // A second hard link would let appended bytes change another file too, so only a link
        // count of 1 is kept. With keepUpTo at 1000, a file of 400 bytes is kept and one of 1200
        // is removed.
        if (S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_size > 0 &&
            qint64(status.st_size) <= keepUpTo)
            kept = status.st_size;
        else
            ::unlinkat(m_folder, m_work.constData(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0);
    }
    if (kept > 0) {
        // O_APPEND puts new bytes after the kept ones without a seek. O_NONBLOCK keeps the open
        // from hanging should a pipe now stand under this name.
        m_fd =
            ::openat(m_folder, m_work.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened
        {
        };
        // Still the file looked at, not something put in its place since.
        if (m_fd >= 0 &&
            (::fstat(m_fd, &opened) != 0 || opened.st_ino != status.st_ino ||
             opened.st_dev != status.st_dev || opened.st_nlink != 1 || qint64(opened.st_size) != kept)) {
            ::close(m_fd);
            m_fd = -1;
        }
    } else {
        // O_EXCL makes the open fail if something has taken the name again, so 0 kept bytes does
        // mean a new, empty file.
        m_fd = ::openat(m_folder, m_work.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644);
    }
    if (m_fd < 0) {
        ::close(m_folder);
        m_folder = -1;
        return -1;
    }
    return kept;
}

bool CacheFileWriter::restart()
{
    struct stat status
    {
    };
    // Only a file that holds bytes is cut: ext4 writes out a file cut to zero when it is closed.
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0 || (status.st_size > 0 && ::ftruncate(m_fd, 0) != 0))
        return false;
    return ::lseek(m_fd, 0, SEEK_SET) == 0;
}

void CacheFileWriter::keep()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folder >= 0)
        ::close(m_folder);
    // With the folder at -1, the destructor's discard finds nothing to unlink and the work file
    // stays.
    m_fd = m_folder = -1;
}

bool CacheFileWriter::append(const QByteArray &bytes)
{
    qsizetype written = 0;
    // A write may take only part of the bytes: if 6 of 10 go, the next turn sends the last 4.
    // Empty input succeeds without a write.
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

QString CacheFileWriter::resumableWorkPath(const QString &path, const FileInfoPtr &metadata)
{
    const QFileInfo info(path);
    QString tag = QStringLiteral("zembo");
    if (metadata && metadata->modificationDate.isValid())
        tag += QString("-%1-%2").arg(metadata->fileSize).arg(metadata->modificationDate.toSecsSinceEpoch());
    // A file a.pdf of 1200 bytes dated 1700000000 gives .a.pdf.zembo-1200-1700000000.partial;
    // without a valid date it is .a.pdf.zembo.partial.
    return info.absolutePath() + "/." + info.fileName() + "." + tag + ".partial";
}

bool CacheFileWriter::commit(qint64 expected, const QDateTime &modified)
{
    if (m_fd < 0)
        return false;
    struct stat status
    {
    };
    const qint64 size = ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
    if (size < 0 || (expected >= 0 && size != expected)) {
        ZLOG("Download ended at %lld bytes instead of %lld", qlonglong(size), qlonglong(expected));
        discard();
        return false;
    }
    ::fchmod(m_fd, 0644);
    if (modified.isValid()) {
        // UTIME_OMIT leaves the access time as it is. Date, mode and owner are set before the
        // rename, so the file has them when it appears under its name.
        struct timespec times[2] = {{0, UTIME_OMIT}, {modified.toSecsSinceEpoch(), 0}};
        ::futimens(m_fd, times);
    }
    ProcessIdentity::current().giveToMobileUser(m_fd);
    ::close(m_fd);
    m_fd = -1;
    const bool ok = ::renameat(m_folder, m_work.constData(), m_folder, m_name.constData()) == 0;
    if (!ok)
        ::unlinkat(m_folder, m_work.constData(), 0);
    ::close(m_folder);
    m_folder = -1;
    return ok;
}

void CacheFileWriter::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folder >= 0) {
        ::unlinkat(m_folder, m_work.constData(), 0);
        ::close(m_folder);
    }
    m_fd = m_folder = -1;
}

bool CacheFileWriter::write(const QString &path, const QString &root, const QByteArray &bytes)
{
    CacheFileWriter writer;
    // The first step that fails skips the rest, and the writer's destructor clears up what is
    // left.
    return writer.open(path, root) && writer.append(bytes) && writer.commit(bytes.size());
}

} // namespace zembo
