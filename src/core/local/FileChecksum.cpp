#include "local/FileChecksum.h"

#include <QCryptographicHash>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

std::optional<QString> FileChecksum::fileMD5(const QByteArray &path, const std::atomic<bool> *cancelled)
{
    struct stat examined;
    if (::lstat(path.constData(), &examined) != 0 || !S_ISREG(examined.st_mode))
        return std::nullopt;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != examined.st_dev ||
        opened.st_ino != examined.st_ino) {
        ::close(fd);
        return std::nullopt;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash hash(QCryptographicHash::Md5);
    std::vector<char> buffer(256 * 1024);
    bool ok = true;
    for (;;) {
        if (cancelled && cancelled->load()) {
            ok = false;
            break;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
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
