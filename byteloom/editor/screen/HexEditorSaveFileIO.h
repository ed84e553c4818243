#pragma once

#include "BLFileIO.h"
#include "BLRange.h"

#include <atomic>
#include <memory>
#include <vector>

namespace byteloom {

// The save's system calls, passed on to another BLFileIO (the system's unless tests give
// one), noting whether a write reached the file: an error before the first write leaves the
// file as it was, one after it may leave it incomplete.
class HexEditorSaveFileIO final : public BLFileIO
{
public:
    explicit HexEditorSaveFileIO(std::shared_ptr<BLFileIO> inner);
    bool wroteAnything() const { return m_wrote.load(); }
    // The file ranges writes reached (read after the save's worker ended).
    const std::vector<BLRange> &writtenRanges() const { return m_written; }

    int open(const char *path, int flags, mode_t mode) override;
    int close(int fd) override;
    int fstat(int fd, struct stat *st) override;
    ssize_t pread(int fd, void *buffer, size_t count, off_t offset) override;
    ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) override;
    int ftruncate(int fd, off_t length) override;
    int fallocate(int fd, off_t offset, off_t length) override;
    int fdatasync(int fd) override;
    int fadvise(int fd, off_t offset, off_t length, int advice) override;

private:
    std::shared_ptr<BLFileIO> m_inner;
    std::atomic<bool> m_wrote{false};
    std::vector<BLRange> m_written;
};

} // namespace byteloom
