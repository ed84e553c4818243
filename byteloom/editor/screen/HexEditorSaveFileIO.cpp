/*
 * Passes every file call on to a wrapped BLFileIO and records what pwrite does on the way. The
 * flag is raised before a write is tried, while the range list grows only by what the write
 * reports as done, so after a failed first write the flag is set and the list is empty.
 */
#include "HexEditorSaveFileIO.h"

namespace byteloom {

HexEditorSaveFileIO::HexEditorSaveFileIO(std::shared_ptr<BLFileIO> inner)
    : m_inner(inner ? std::move(inner) : BLFileIO::system())
{}

int HexEditorSaveFileIO::open(const char *path, int flags, mode_t mode)
{
    return m_inner->open(path, flags, mode);
}

int HexEditorSaveFileIO::close(int fd)
{
    return m_inner->close(fd);
}

int HexEditorSaveFileIO::fstat(int fd, struct stat *st)
{
    return m_inner->fstat(fd, st);
}

ssize_t HexEditorSaveFileIO::pread(int fd, void *buffer, size_t count, off_t offset)
{
    return m_inner->pread(fd, buffer, count, offset);
}

ssize_t HexEditorSaveFileIO::pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    // Counted before the call: a write that fails half-way may still have changed bytes.
    m_wrote.store(true);
    const ssize_t written = m_inner->pwrite(fd, buffer, count, offset);
    // A short write is noted at its real length: 1000 of 4096 bytes at offset 8192 adds {8192,
    // 1000}. Zero or an error adds nothing.
    if (written > 0)
        m_written.push_back(BLRange{std::uint64_t(offset), std::uint64_t(written)});
    return written;
}

int HexEditorSaveFileIO::ftruncate(int fd, off_t length)
{
    return m_inner->ftruncate(fd, length);
}

int HexEditorSaveFileIO::fallocate(int fd, off_t offset, off_t length)
{
    return m_inner->fallocate(fd, offset, length);
}

int HexEditorSaveFileIO::fdatasync(int fd)
{
    return m_inner->fdatasync(fd);
}

int HexEditorSaveFileIO::fadvise(int fd, off_t offset, off_t length, int advice)
{
    return m_inner->fadvise(fd, offset, length, advice);
}

} // namespace byteloom
