/*
 * Opens a file, notes its state at that moment, and then moves bytes with positioned reads and
 * writes that loop until the whole request is done. Writing, resizing and allocating keep
 * m_fileLength up to date, while the recorded length and times stay as they were at opening, for
 * comparison with another reference. A read-only mapping is made on demand under its own lock.
 * Closing removes the mapping first and then the descriptor, and the destructor does the same.
 */
#include "BLFileReference.h"

#include "BLAssert.h"
#include "BLException.h"
#include "BLRange.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace byteloom {

namespace {
// Each system call moves at most this much, well below the kernel's own per-call limit.
constexpr std::uint64_t kMaximumTransfer = 1u << 30;
// The largest value a signed 64-bit off_t can hold; checking against it keeps the casts below from
// turning negative.
constexpr std::uint64_t kMaximumFilePosition = 0x7FFFFFFFFFFFFFFFull;
} // namespace

// A null io selects the shared instance that calls the system directly.
BLFileReference::BLFileReference(bool writable, std::shared_ptr<BLFileIO> io)
    : m_io(io ? std::move(io) : BLFileIO::system()), m_isWritable(writable)
{}

BLFileReference::~BLFileReference()
{
    close();
}

BLRef<BLFileReference> BLFileReference::createWithPath(const std::string &path, BLError *error,
                                                       std::shared_ptr<BLFileIO> io)
{
    return sharedInitWithPath(path, O_RDONLY, error, std::move(io));
}

// A missing file is created, but an existing one keeps its contents since O_TRUNC is not given.
BLRef<BLFileReference> BLFileReference::createWritableWithPath(const std::string &path, BLError *error,
                                                               std::shared_ptr<BLFileIO> io)
{
    return sharedInitWithPath(path, O_RDWR | O_CREAT, error, std::move(io));
}

// Without O_CREAT a missing file is an error. With followLastLink false, a symbolic link as the
// last path component makes the open fail; links in earlier components are still followed.
BLRef<BLFileReference> BLFileReference::createWritableWithExistingPath(const std::string &path,
                                                                       BLError *error,
                                                                       std::shared_ptr<BLFileIO> io,
                                                                       bool followLastLink)
{
    return sharedInitWithPath(path, O_RDWR | (followLastLink ? 0 : O_NOFOLLOW), error, std::move(io));
}

BLRef<BLFileReference> BLFileReference::sharedInitWithPath(const std::string &path, int flags, BLError *error,
                                                           std::shared_ptr<BLFileIO> io)
{
    // The access mode is a masked field, not a single bit, because O_RDONLY is zero on Linux.
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    auto ref = BLRef<BLFileReference>::adopt(new BLFileReference(writable, std::move(io)));
    ref->m_path = path;
    // O_NONBLOCK: a FIFO put in the file's place must not hold the open; reads of a regular
    // file go back to the ordinary mode below.
    const int fd = ref->m_io->open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0744);
    if (fd < 0) {
        BLSetError(error, BLError::fromOpenErrno(errno, writable));
        return nullptr;
    }
    // Stored before fstat so that close() can release the descriptor if that call fails.
    ref->m_fd = fd;
    struct stat st;
    if (ref->m_io->fstat(fd, &st) != 0) {
        // Saved at once because the close and the printing below may change errno.
        const int saved = errno;
        BLSetError(error, BLError::fromOpenErrno(saved, writable));
        ref->close();
        std::fprintf(stderr, "Unable to fstat64 file %s. %s.\n", path.c_str(), std::strerror(saved));
        return nullptr;
    }
    if (S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ref->m_fileLength = static_cast<std::uint64_t>(st.st_size);
    // The two lengths start out equal; from here on m_fileLength follows our own writes and this
    // one stays.
    ref->m_recordedLength = ref->m_fileLength;
    ref->m_modificationTime = st.st_mtim;
    ref->m_changeTime = st.st_ctim;
    ref->m_inode = st.st_ino;
    ref->m_device = st.st_dev;
    BLSetFileDescriptorCaching(fd, false);
    return ref;
}

// Delivers all the requested bytes or throws; after an exception the buffer may be partly filled.
// If another program has shortened the file, the range checks still pass and the read ends in the
// "end of file" exception.
void BLFileReference::readBytes(void *buff, std::uint64_t length, std::uint64_t position) const
{
    if (length == 0)
        return;
    REQUIRE_NOT_NULL(buff);
    BL_ASSERT(position <= m_fileLength);
    // Written as a subtraction, valid after the check above, so that a huge length cannot overflow
    // a sum.
    BL_ASSERT(length <= m_fileLength - position);
    if (m_fd < 0)
        throw BLException(BLException::Kind::InvalidArgument, "File has already been closed.");
    auto *out = static_cast<std::uint8_t *>(buff);
    std::uint64_t done = 0;
    // One pread may return less than asked, so each round continues where the last stopped. A
    // request of 2.5 GiB takes at least three rounds: 1, 1 and 0.5 GiB.
    while (done < length) {
        const std::uint64_t want = BLMin(length - done, kMaximumTransfer);
        const ssize_t got = m_io->pread(m_fd, out + done, want, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A result of 0 means end of file and leaves errno unset, so an old value must not be
            // reported.
            const int err = got < 0 ? errno : 0;
            throw BLException(BLException::Kind::Generic,
                              BLFormat("Read result: %zd expected: %" PRIu64 " error: %s", got, length,
                                       err ? std::strerror(err) : "end of file"));
        }
        done += static_cast<std::uint64_t>(got);
    }
}

// Returns 0 or an errno value instead of throwing. On failure the bytes already put stay in the
// file.
int BLFileReference::writeBytes(const void *buff, std::uint64_t length, std::uint64_t position)
{
    BL_ASSERT(m_isWritable);
    BL_ASSERT(m_fd >= 0);
    if (length == 0)
        return 0;
    REQUIRE_NOT_NULL(buff);
    // Writing may start at the end at the latest, so a write leaves no gap of unwritten bytes.
    BL_ASSERT(position <= m_fileLength);
    BL_ASSERT(position <= kMaximumFilePosition && length <= kMaximumFilePosition - position);
    const auto *in = static_cast<const std::uint8_t *>(buff);
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t want = BLMin(length - done, kMaximumTransfer);
        const ssize_t put = m_io->pwrite(m_fd, in + done, want, static_cast<off_t>(position + done));
        if (put < 0 && errno == EINTR)
            continue;
        // Zero would mean success to the caller, so a failure without an errno becomes EIO.
        if (put < 0)
            return errno ? errno : EIO;
        // No progress without an error would repeat forever, so it is reported as a full disk.
        if (put == 0)
            return ENOSPC;
        done += static_cast<std::uint64_t>(put);
        // Updated in every round so the length is right even if a later round fails: in a file of
        // 100 bytes, a write at 80 that stops after 30 bytes leaves 110.
        if (position + done > m_fileLength)
            m_fileLength = position + done;
    }
    return 0;
}

// Cuts the file or extends it with zero bytes. The tracked length changes only after the system
// has agreed.
bool BLFileReference::setLength(std::uint64_t length, BLError *error)
{
    BL_ASSERT(m_isWritable);
    BL_ASSERT(m_fd >= 0);
    BL_ASSERT(length <= kMaximumFilePosition);
    int result;
    do {
        result = m_io->ftruncate(m_fd, static_cast<off_t>(length));
    } while (result < 0 && errno == EINTR);
    BL_ASSERT(result <= 0);
    if (result < 0) {
        BLSetError(error, BLError::fromWriteErrno(errno));
        return false;
    }
    m_fileLength = length;
    return true;
}

// Reserves disk blocks so that later writes into the range do not run out of space. The file grows
// if the range ends past its end, and it is not shortened.
bool BLFileReference::allocate(std::uint64_t offset, std::uint64_t length, BLError *error)
{
    BL_ASSERT(m_isWritable);
    BL_ASSERT(m_fd >= 0);
    BL_ASSERT(offset <= kMaximumFilePosition && length <= kMaximumFilePosition - offset);
    if (length == 0)
        return true;
    int err;
    do {
        err = m_io->fallocate(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (err == EINTR);
    // For a file of 100 bytes, a request for 50 at 80 extends it to 130, while 50 at 0 already
    // fits and succeeds without a call.
    if (err == EOPNOTSUPP || err == EINVAL) {
        // The file system cannot reserve blocks; a plain extension is the best left.
        return offset + length <= m_fileLength || setLength(offset + length, error);
    }
    if (err != 0) {
        BLSetError(error, BLError::fromWriteErrno(err));
        return false;
    }
    if (offset + length > m_fileLength)
        m_fileLength = offset + length;
    return true;
}

// Only a hint: results are ignored and a closed file is skipped. The kernel drops clean pages
// only, so freshly written data has to reach the device before this can free it.
void BLFileReference::dropCachedRange(std::uint64_t offset, std::uint64_t length) const
{
    if (m_fd < 0 || length == 0 || offset > kMaximumFilePosition)
        return;
    // Pages still mapped stay in the cache: the search mapping lets go of the range first.
    releaseMappedRange(offset, length);
    // Linux has no switch that keeps a descriptor's reads out of the cache (the advice given
    // at opening only ages them first); this is the stand-in, given after the reading.
    m_io->fadvise(m_fd, static_cast<off_t>(offset),
                  static_cast<off_t>(BLMin(length, kMaximumFilePosition - offset)), POSIX_FADV_DONTNEED);
}

void BLFileReference::releaseMappedRange(std::uint64_t offset, std::uint64_t length) const
{
    // Shared with mappedBytes and close, so the mapping cannot be removed while its pages are
    // being released.
    const std::lock_guard<std::mutex> guard(m_mappingLock);
    if (!m_mapping || length == 0 || offset >= m_mappingLength)
        return;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start. With 4096-byte pages, offset 5000 and length 3000 give
    // from 4096 and to 8000, and the kernel rounds the end up to a full page.
    const std::uint64_t from = offset / page * page;
    // Limiting the length first keeps the sum inside the mapping and free of overflow.
    const std::uint64_t to = offset + BLMin(length, m_mappingLength - offset);
    // Read-only and shared: the file keeps the bytes, and the next touch fills the table
    // entries again.
    ::madvise(static_cast<std::uint8_t *>(m_mapping) + from, static_cast<std::size_t>(to - from),
              MADV_DONTNEED);
}

// Begins the transfer early so that a later synchronize has less left to wait for. Failure is
// ignored here, as this call makes no promise about the data.
void BLFileReference::startWriteBack(std::uint64_t offset, std::uint64_t length) const
{
    if (m_fd < 0 || length == 0 || offset > kMaximumFilePosition)
        return;
    m_io->startWriteBack(m_fd, static_cast<off_t>(offset),
                         static_cast<off_t>(BLMin(length, kMaximumFilePosition - offset)));
}

// Waits until the written data, and the file size needed to read it back, has been handed to the
// device. Only an interrupted call is repeated; other failures go to the caller.
bool BLFileReference::synchronize(BLError *error)
{
    BL_ASSERT(m_fd >= 0);
    int result;
    do {
        result = m_io->fdatasync(m_fd);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        BLSetError(error, BLError::fromWriteErrno(errno));
        return false;
    }
    return true;
}

// Compares what both references saw when they were opened, not the file as it is now. The recorded
// length is used because m_fileLength moves with our own writes. The change time also reveals an
// edit after which the modification time was set back.
bool BLFileReference::hasSameRecordedStateAs(const BLFileReference &other) const
{
    const auto same = [](const struct timespec &a, const struct timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return isEqual(other) && m_recordedLength == other.m_recordedLength &&
           same(m_modificationTime, other.m_modificationTime) && same(m_changeTime, other.m_changeTime);
}

// Gives the mapped bytes, or null with length 0 when there is no mapping, in which case the caller
// must read instead. The pointer is valid until close(). The mapped length is fixed at creation,
// so bytes added to the file later are not covered.
const std::uint8_t *BLFileReference::mappedBytes(std::uint64_t *mappedLength) const
{
    const std::lock_guard<std::mutex> guard(m_mappingLock);
    if (!m_mappingTried && readsThroughTheSystem() && m_fileLength > 0 &&
        m_fileLength <= std::uint64_t(SIZE_MAX) / 2) {
        // Set only once the conditions hold, so an empty file can still be mapped after it grows,
        // while a failed attempt is not repeated.
        m_mappingTried = true;
        struct stat st;
        if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // Aligned to 2 MiB, so that where the cache holds the file in large pages one
            // table entry maps each of them: fewer entries to fill on the first touch.
            constexpr std::uint64_t kAlign = 2u << 20;
            // One extra alignment unit guarantees room for an aligned start wherever the
            // reservation lands.
            const std::size_t span = static_cast<std::size_t>(m_fileLength + kAlign);
            // Claims address space only: the pages are inaccessible and use no memory until the
            // file is mapped over them.
            void *reserve =
                ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (reserve != MAP_FAILED) {
                // Rounds up to the next 2 MiB boundary: a reservation at 5 MiB gives 6 MiB, using
                // 1 MiB of the 2 MiB spare. An address already on a boundary stays.
                auto *aligned = reinterpret_cast<void *>(
                    (reinterpret_cast<std::uintptr_t>(reserve) + kAlign - 1) & ~std::uintptr_t(kAlign - 1));
                // MAP_FIXED replaces whatever lies at the address, which is acceptable only
                // because the whole range belongs to the reservation just made.
                void *map = ::mmap(aligned, static_cast<std::size_t>(m_fileLength), PROT_READ,
                                   MAP_SHARED | MAP_FIXED, m_fd, 0);
                if (map == MAP_FAILED) {
                    ::munmap(reserve, span);
                } else {
                    ::madvise(map, static_cast<std::size_t>(m_fileLength), MADV_SEQUENTIAL);
                    ::madvise(map, static_cast<std::size_t>(m_fileLength), MADV_HUGEPAGE);
                    m_mapping = map;
                    m_mappingLength = m_fileLength;
                    // The original start and span are kept because close() must unmap the unused
                    // edges along with the file part.
                    m_mappingReserve = reserve;
                    m_mappingSpan = span;
                }
            }
        }
    }
    *mappedLength = m_mappingLength;
    return static_cast<const std::uint8_t *>(m_mapping);
}

// Asks the system for the size now, so unlike m_fileLength it shows changes made by other
// programs.
std::uint64_t BLFileReference::currentLength() const
{
    struct stat st;
    if (m_fd < 0 || m_io->fstat(m_fd, &st) != 0)
        throw BLException(BLException::Kind::Generic,
                          BLFormat("Unable to read the length of %s: %s", m_path.c_str(),
                                   m_fd < 0 ? "closed" : std::strerror(errno)));
    return static_cast<std::uint64_t>(st.st_size);
}

// Tells whether a read at this position could go ahead without waiting for the device. The answer
// covers just the probed byte and may be outdated as soon as it is given.
bool BLFileReference::isCachedAt(std::uint64_t position) const
{
    if (!readsThroughTheSystem())
        return true;
    std::uint8_t byte;
    struct iovec v = {&byte, 1};
    // RWF_NOWAIT makes the read fail with EAGAIN instead of waiting. Anything else counts as
    // cached, including end of file and a file system that does not support the flag.
    const ssize_t got = ::preadv2(m_fd, &v, 1, static_cast<off_t>(position), RWF_NOWAIT);
    return got >= 0 || errno != EAGAIN;
}

// May be called repeatedly, since the fields are reset and a second call finds nothing to release.
// Pointers obtained from mappedBytes must no longer be used afterwards.
void BLFileReference::close()
{
    {
        const std::lock_guard<std::mutex> guard(m_mappingLock);
        // One call removes both the file mapping and the reservation around it.
        if (m_mappingReserve)
            ::munmap(m_mappingReserve, static_cast<std::size_t>(m_mappingSpan));
        m_mapping = m_mappingReserve = nullptr;
        m_mappingLength = m_mappingSpan = 0;
    }
    if (m_fd >= 0) {
        m_io->close(m_fd);
        m_fd = -1;
    }
}

} // namespace byteloom
