#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>

namespace byteloom {

// The system calls a file reference makes, behind one small interface so that tests can make
// a chosen call fail. The base class calls the system; every call follows the system's own
// convention (-1 and errno, or an error number where the system returns one).
class BLFileIO
{
public:
    virtual ~BLFileIO();

    virtual int open(const char *path, int flags, mode_t mode);
    virtual int close(int fd);
    virtual int fstat(int fd, struct stat *st);
    virtual ssize_t pread(int fd, void *buffer, size_t count, off_t offset);
    virtual ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset);
    virtual int ftruncate(int fd, off_t length);
    // Returns 0 or an error number (posix_fallocate's convention).
    virtual int fallocate(int fd, off_t offset, off_t length);
    virtual int fdatasync(int fd);
    // Returns 0 or an error number (posix_fadvise's convention).
    virtual int fadvise(int fd, off_t offset, off_t length, int advice);
    // Starts writing the range's dirty pages to the device without waiting for them
    // (sync_file_range with SYNC_FILE_RANGE_WRITE); -1 and errno on failure.
    virtual int startWriteBack(int fd, off_t offset, off_t length);

    // The shared instance that talks to the system directly.
    static std::shared_ptr<BLFileIO> system();
};

} // namespace byteloom
