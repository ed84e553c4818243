/*
 * Opens a file once, fixes its size, and serves positioned reads from the descriptor until
 * destruction. If opening fails, the descriptor stays -1 and the size 0, and readAt refuses every
 * request.
 */
#include "media/tags/FileByteSource.h"

#include "platform/foundation/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

FileByteSource::FileByteSource(const std::string &path)
{
    // A FIFO or device named like an audio file is refused without waiting.
    const int fd = RegularFile::openForReading(QByteArray::fromStdString(path), RegularFile::Links::Follow);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    // Closed here because m_fd is not yet set, so the destructor would not do it.
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_size = uint64_t(st.st_size);
}

FileByteSource::~FileByteSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileByteSource::isOpen() const
{
    return m_fd >= 0;
}

uint64_t FileByteSource::size() const
{
    return m_size;
}

bool FileByteSource::readAt(uint64_t offset, void *buffer, size_t length)
{
    if (m_fd < 0 || !holds(offset, length))
        return false;
    auto *out = static_cast<char *>(buffer);
    size_t done = 0;
    // pread may deliver less than asked or be interrupted by a signal. Zero bytes means the file
    // has shrunk since it was opened, and ends the loop.
    while (done < length) {
        const ssize_t n = ::pread(m_fd, out + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace zembo
