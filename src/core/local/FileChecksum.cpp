/*
 * Feeds a file block by block into an MD5 hash, giving up on a read error or when the caller's
 * flag is set.
 */
#include "local/FileChecksum.h"

#include "platform/foundation/RegularFile.h"

#include <QCryptographicHash>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

std::optional<QString> FileChecksum::fileMD5(const QByteArray &path, const std::atomic<bool> *cancelled)
{
    // Links are not followed; a FIFO, device or socket is refused without waiting.
    const int fd = RegularFile::openForReading(path, RegularFile::Links::Refuse);
    if (fd < 0)
        return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash hash(QCryptographicHash::Md5);
    std::vector<char> buffer(256 * 1024);
    bool ok = true;
    for (;;) {
        // Tested before each read, so a cancel waits for one block at most, and one set during the
        // last block still yields no sum.
        if (cancelled && cancelled->load()) {
            ok = false;
            break;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            // An interrupted read delivered no bytes, so repeating it skips nothing.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace zembo
