/*
 * Passes each call straight to the system with results and errno untouched, so retries, short
 * transfers and error translation are left to the caller.
 */
#include "BLFileIO.h"

#include <fcntl.h>
#include <unistd.h>

namespace byteloom {

BLFileIO::~BLFileIO() = default;

int BLFileIO::open(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int BLFileIO::close(int fd)
{
    return ::close(fd);
}

int BLFileIO::fstat(int fd, struct stat *st)
{
    return ::fstat(fd, st);
}

ssize_t BLFileIO::pread(int fd, void *buffer, size_t count, off_t offset)
{
    return ::pread(fd, buffer, count, offset);
}

ssize_t BLFileIO::pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    return ::pwrite(fd, buffer, count, offset);
}

int BLFileIO::ftruncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}

// The error comes back as the result, not through errno, so callers must test the returned number.
int BLFileIO::fallocate(int fd, off_t offset, off_t length)
{
    return ::posix_fallocate(fd, offset, length);
}

int BLFileIO::fdatasync(int fd)
{
    return ::fdatasync(fd);
}

int BLFileIO::fadvise(int fd, off_t offset, off_t length, int advice)
{
    return ::posix_fadvise(fd, offset, length, advice);
}

// Without the wait flags this gives no promise that the data has reached the device; fdatasync is
// the call for that.
int BLFileIO::startWriteBack(int fd, off_t offset, off_t length)
{
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

std::shared_ptr<BLFileIO> BLFileIO::system()
{
    // Created on the first call, with the language guarding against two threads doing so at once.
    static const std::shared_ptr<BLFileIO> io = std::make_shared<BLFileIO>();
    return io;
}

} // namespace byteloom
