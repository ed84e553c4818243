#include "remote/CacheFileWriter.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "remote/FileHandlerRemote.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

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
    m_fd =
        ::openat(m_folder, m_work.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        ::close(m_folder);
        m_folder = -1;
        return false;
    }
    return true;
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
    if (!writer.open(path, root))
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(writer.fd(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            return false;
        written += n;
    }
    return writer.commit(bytes.size());
}

} // namespace zembo
