/*
 * Presents a prefix, a range of a file and a suffix as one random-access read-only device.
 * openFile() must succeed before reading; from then on readData() maps the device position to one
 * of the three parts and copies across their borders in a single call.
 */
#include "remote/UploadBodyDevice.h"

#include "platform/foundation/Log.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace zembo {

UploadBodyDevice::UploadBodyDevice(const QString &path, qint64 offset, qint64 length,
                                   const QByteArray &prefix, const QByteArray &suffix, QObject *parent)
    : QIODevice(parent), m_path(path), m_offset(offset), m_length(length), m_prefix(prefix), m_suffix(suffix)
{}

UploadBodyDevice::~UploadBodyDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UploadBodyDevice::openFile()
{
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        ZLOG("Upload source %s could not be read: %s", qUtf8Printable(m_path), std::strerror(errno));
        return false;
    }
    // Unbuffered keeps QIODevice from reading ahead, so file bytes are fetched when the reader
    // asks.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 UploadBodyDevice::size() const
{
    return m_prefix.size() + m_length + m_suffix.size();
}

qint64 UploadBodyDevice::readData(char *data, qint64 maxSize)
{
    // The base class advances pos() by the returned count, so a local copy is moved here.
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize && at < size()) {
        if (at < m_prefix.size()) {
            const qint64 n = std::min(maxSize - done, qint64(m_prefix.size()) - at);
            std::memcpy(data + done, m_prefix.constData() + at, size_t(n));
            done += n;
            at += n;
        } else if (at < m_prefix.size() + m_length) {
            // With a prefix of 100, an offset of 4096 and a length of 1000, position 600 is byte
            // 500 of the range and is read at 4596.
            const qint64 inFile = at - m_prefix.size();
            const qint64 want = std::min(maxSize - done, m_length - inFile);
            // pread takes its own offset, so seeking the device needs no lseek.
            const ssize_t n = ::pread(m_fd, data + done, size_t(want), off_t(m_offset + inFile));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended inside the range; the call fails even if it already copied
            // some bytes.
            if (n <= 0) {
                ZLOG("Upload source %s %s while it was sent", qUtf8Printable(m_path),
                     n == 0 ? "became shorter" : "could not be read");
                setErrorString(QStringLiteral("The file changed while it was sent."));
                return -1;
            }
            done += n;
            at += n;
        } else {
            const qint64 inSuffix = at - m_prefix.size() - m_length;
            const qint64 n = std::min(maxSize - done, qint64(m_suffix.size()) - inSuffix);
            std::memcpy(data + done, m_suffix.constData() + inSuffix, size_t(n));
            done += n;
            at += n;
        }
    }
    return done;
}

} // namespace zembo
