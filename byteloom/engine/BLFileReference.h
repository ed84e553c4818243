#pragma once

#include "BLError.h"
#include "BLFileIO.h"
#include "BLRefCounted.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace byteloom {

// One open file, read and written with positioned calls, so several threads may read through
// one reference at once. Two references to the same file (device and inode) are equal.
class BLFileReference final : public BLRefCounted
{
public:
    // Opens for reading; null with *error set on failure.
    static BLRef<BLFileReference> createWithPath(const std::string &path, BLError *error = nullptr,
                                                 std::shared_ptr<BLFileIO> io = {});
    // Opens for reading and writing, creating the file (mode 0744) when it does not exist.
    static BLRef<BLFileReference> createWritableWithPath(const std::string &path, BLError *error = nullptr,
                                                         std::shared_ptr<BLFileIO> io = {});
    // Opens an existing file for reading and writing; a missing file is an error, never created.
    // Without followLastLink a symbolic link at the path's end is an error (ELOOP) too.
    static BLRef<BLFileReference> createWritableWithExistingPath(const std::string &path,
                                                                 BLError *error = nullptr,
                                                                 std::shared_ptr<BLFileIO> io = {},
                                                                 bool followLastLink = true);

    // Fills buffer with exactly length bytes from position, or raises BLException. Large
    // reads are split; interrupted and short reads are continued; a file that has become
    // shorter than expected raises instead of returning partial data.
    void readBytes(void *buffer, std::uint64_t length, std::uint64_t position) const;
    // Writes all bytes (short writes and EINTR retried). 0 or the errno of the failure.
    int writeBytes(const void *buffer, std::uint64_t length, std::uint64_t position);
    // Truncates or extends the file.
    bool setLength(std::uint64_t length, BLError *error = nullptr);
    // Reserves disk blocks for the range so that later writes there cannot run out of space.
    bool allocate(std::uint64_t offset, std::uint64_t length, BLError *error = nullptr);
    // Drops the range's pages from the system's cache (those still waiting to be written
    // stay), after a large read that should not push everything else out of it.
    void dropCachedRange(std::uint64_t offset, std::uint64_t length) const;
    // Lets go of the pages of mappedBytes() over the range (from the page holding offset on):
    // they no longer count as this process's memory, and stay in the system's cache; the
    // next touch maps them again.
    void releaseMappedRange(std::uint64_t offset, std::uint64_t length) const;
    // Starts writing the range's written bytes to the device in the background, so that a
    // later synchronize has less left to wait for. Only a hint: failures are ignored (the
    // synchronize reports them).
    void startWriteBack(std::uint64_t offset, std::uint64_t length) const;
    // True when reads go straight to the system (no stand-in I/O of a test), so that several
    // threads of one search may read at once.
    bool readsThroughTheSystem() const { return m_fd >= 0 && m_io == BLFileIO::system(); }
    // The file's bytes in place, for searches that scan them without copying: a read-only
    // mapping of the length the file had when first asked (stored in *mappedLength), kept until
    // the reference closes, so that later searches reuse its page tables. Null where the file
    // cannot be mapped (stand-in I/O, empty, not a regular file). Readers check the file's
    // current length first and read through BLReadMappedBytes: a file cut short under the
    // mapping shows zeros in its last page and a bus error past it.
    const std::uint8_t *mappedBytes(std::uint64_t *mappedLength) const;
    // The file's length as the system reports it now; raises BLException when it cannot tell.
    std::uint64_t currentLength() const;
    // True when the page holding position is in the system's cache, so that reading it waits for
    // no device (also true where the system cannot tell).
    bool isCachedAt(std::uint64_t position) const;
    // Flushes written data to the device.
    bool synchronize(BLError *error = nullptr);
    void close();

    std::uint64_t length() const { return m_fileLength; }
    // The path the reference was opened with.
    const std::string &path() const { return m_path; }
    int fileDescriptor() const { return m_fd; }
    dev_t device() const { return m_device; }
    ino_t inode() const { return m_inode; }
    bool isWritable() const { return m_isWritable; }

    bool isEqual(const BLFileReference &other) const
    {
        return m_device == other.m_device && m_inode == other.m_inode;
    }
    std::uint32_t hash() const { return static_cast<std::uint32_t>(m_inode); }
    // True when other (usually opened later) shows the same file with the length, modification
    // time and status-change time this reference found when it opened: nobody wrote,
    // truncated, extended or touched the file in between. The change time catches a rewrite
    // whose modification time was put back; it also moves on a change of owner or mode. A
    // same-length rewrite within one tick of a coarse file clock (file systems or kernels
    // without fine-grained times) leaves all three as they were and goes unseen.
    bool hasSameRecordedStateAs(const BLFileReference &other) const;

private:
    BLFileReference(bool writable, std::shared_ptr<BLFileIO> io);
    ~BLFileReference() override;
    static BLRef<BLFileReference> sharedInitWithPath(const std::string &path, int flags, BLError *error,
                                                     std::shared_ptr<BLFileIO> io);

    std::shared_ptr<BLFileIO> m_io;
    int m_fd = -1;
    dev_t m_device = 0;
    std::uint64_t m_fileLength = 0;
    ino_t m_inode = 0;
    bool m_isWritable = false;
    std::string m_path;
    // The file's state when the reference opened it.
    std::uint64_t m_recordedLength = 0;
    struct timespec m_modificationTime = {};
    struct timespec m_changeTime = {};
    // The mapping of mappedBytes(): made once, under m_mappingLock.
    mutable std::mutex m_mappingLock;
    mutable bool m_mappingTried = false;
    mutable void *m_mapping = nullptr;
    mutable std::uint64_t m_mappingLength = 0;
    mutable std::uint64_t m_mappingSpan = 0; // what munmap releases (the mapping's aligned reserve)
    mutable void *m_mappingReserve = nullptr;
};

} // namespace byteloom
