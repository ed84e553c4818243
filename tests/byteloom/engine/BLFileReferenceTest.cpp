/*
 * Tests file references and the byte slices built on them, using real files in a temporary
 * directory. An I/O object passed to a reference can replace its open and read calls, which lets
 * the tests force errno values, short reads and interruptions, or measure huge reads without
 * moving data. Failures take three forms here: opening returns null and fills an error, failed
 * reads throw, and broken preconditions end the process.
 */
#include "BLException.h"
#include "BLFileByteSlice.h"
#include "EngineTestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// System calls with chosen failures: open fails with a given errno, reads are cut short
// or interrupted, and large reads are only recorded.
class ScriptedIO : public BLFileIO
{
public:
    // Zero passes the open on to the real system call; another value makes it fail with that
    // errno.
    int openErrno = 0;
    std::size_t maximumPerRead = 0; // 0: no limit
    // Odd-numbered calls fail with EINTR, so the first read is interrupted and the second goes
    // through.
    bool interruptEveryOtherRead = false;
    // Reports the requested count as read without touching the file or the buffer.
    bool recordOnly = false;
    // Holds the size the caller asked for, taken before maximumPerRead reduces it.
    std::size_t largestRead = 0;
    int reads = 0;

    int open(const char *path, int flags, mode_t mode) override
    {
        if (openErrno) {
            // A failing system call returns -1 and leaves its reason in errno, so both are needed
            // to imitate one.
            errno = openErrno;
            return -1;
        }
        return BLFileIO::open(path, flags, mode);
    }
    ssize_t pread(int fd, void *buffer, size_t count, off_t offset) override
    {
        // Counts interrupted calls too; the odd-even choice below depends on that.
        ++reads;
        largestRead = std::max(largestRead, count);
        if (interruptEveryOtherRead && reads % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        // Capping comes before the recordOnly return, so a recorded read also reports the capped
        // count.
        if (maximumPerRead)
            count = std::min(count, maximumPerRead);
        if (recordOnly)
            return static_cast<ssize_t>(count);
        return BLFileIO::pread(fd, buffer, count, offset);
    }
};

// The same errno gives different codes by access mode: EACCES becomes a read or a write permission
// error. An errno without a file code of its own, such as EMFILE, keeps its number in the Posix
// domain.
TEST(BLFileReference, OpenErrorsTable)
{
    TempDir dir;
    struct Case
    {
        const char *what;
        int injected;
        bool writable;
        BLError::Domain domain;
        int code;
    };
    const Case cases[] = {
        {"no read permission", EACCES, false, BLError::Domain::File, BLError::kFileReadNoPermission},
        {"not permitted", EPERM, false, BLError::Domain::File, BLError::kFileReadNoPermission},
        {"no write permission", EACCES, true, BLError::Domain::File, BLError::kFileWriteNoPermission},
        {"name too long", ENAMETOOLONG, false, BLError::Domain::File, BLError::kFileReadInvalidFileName},
        {"other errno", EMFILE, false, BLError::Domain::Posix, EMFILE},
    };
    for (const Case &c : cases) {
        // A new object for each case keeps the injected errno from carrying over.
        auto io = std::make_shared<ScriptedIO>();
        io->openErrno = c.injected;
        BLError error;
        auto ref = c.writable ? BLFileReference::createWritableWithPath(dir.file("x"), &error, io)
                              : BLFileReference::createWithPath(dir.file("x"), &error, io);
        EXPECT_FALSE(ref) << c.what;
        EXPECT_EQ(error.domain, c.domain) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
    }
    // Uses the default I/O, so this error comes from a path that really does not exist.
    BLError missing;
    EXPECT_FALSE(BLFileReference::createWithPath(dir.file("missing"), &missing));
    EXPECT_EQ(missing.code, BLError::kFileReadNoSuchFile);

    // Opening for writing creates the missing file, whereas opening for reading above reports it
    // as an error.
    auto created = BLFileReference::createWritableWithPath(dir.file("new"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->length(), 0u);
    struct stat st;
    ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
    // Masking with 0700 checks the owner's bits alone, since the umask may alter those for group
    // and others.
    EXPECT_EQ(st.st_mode & 0700, 0700u);
    // A slice over a whole empty file is allowed and has length zero.
    EXPECT_EQ(BLFileByteSlice::createWithFile(created)->length(), 0u);
}

// Two references opened separately, one read-only and one writable, count as equal when they name
// the same file, and equal references must hash alike.
TEST(BLFileReference, IdentityAndSourceRanges)
{
    TempDir dir;
    writeFile(dir.file("a"), std::vector<std::uint8_t>(100, 1));
    writeFile(dir.file("b"), std::vector<std::uint8_t>(100, 2));
    auto a1 = BLFileReference::createWithPath(dir.file("a"));
    auto a2 = BLFileReference::createWritableWithPath(dir.file("a"));
    auto b = BLFileReference::createWithPath(dir.file("b"));
    ASSERT_TRUE(a1 && a2 && b);
    EXPECT_TRUE(a1->isEqual(*a2));
    EXPECT_EQ(a1->hash(), a2->hash());
    EXPECT_FALSE(a1->isEqual(*b));
    auto slice = BLFileByteSlice::createWithFile(a1, 10, 50);
    // The range is found through a2 although the slice was built on a1, so the lookup goes by file
    // identity and not by object.
    EXPECT_EQ(slice->sourceRangeForFile(*a2), (BLRange{10, 50}));
    EXPECT_EQ(slice->sourceRangeForFile(*b), BLNoRange);
    EXPECT_EQ(slice->subsliceWithRange(BLRange{0, 50}).get(), slice.get());
    // Subslice offsets add to the slice's own: 10 + 5 gives 15 in the file.
    EXPECT_EQ(slice->subsliceWithRange(BLRange{5, 5})->sourceRangeForFile(*a1), (BLRange{15, 5}));

    std::uint8_t byte = 0;
    a1->readBytes(&byte, 0, 100); // zero bytes at the very end
    a1->close();
    // Closing twice is allowed and has no further effect.
    a1->close();
    a1->readBytes(nullptr, 0, 0); // zero bytes from a closed reference
    // Reading an actual byte after close throws an exception that callers can catch, unlike the
    // range violations in the death test, which end the process.
    EXPECT_THROW(a1->readBytes(&byte, 1, 0), BLException);
}

TEST(BLFileReference, FileTruncatedBehindOurBackGivesAReadError)
{
    TempDir dir;
    writeFile(dir.file("t"), std::vector<std::uint8_t>(4096, 7));
    auto ref = BLFileReference::createWithPath(dir.file("t"));
    auto slice = BLFileByteSlice::createWithFile(ref);
    // The file shrinks after the slice was made, so the slice still accepts its full 4096-byte
    // range and the shortage only shows during the read.
    ASSERT_EQ(truncate(dir.file("t").c_str(), 100), 0);
    std::vector<std::uint8_t> out(4096);
    try {
        slice->copyBytesRange(out.data(), BLRange{0, 4096});
        FAIL() << "a short file must not deliver partial data";
    } catch (const BLException &e) {
        EXPECT_EQ(e.kind(), BLException::Kind::Generic);
        EXPECT_NE(std::string(e.what()).find("Read result:"), std::string::npos);
    }
    // The failed read leaves the reference usable: bytes 0 to 99 still exist and can be copied.
    slice->copyBytesRange(out.data(), BLRange{0, 100});
    EXPECT_EQ(out[99], 7);
}

TEST(BLFileReference, ShortAndInterruptedReadsAreContinued)
{
    TempDir dir;
    // A fixed seed makes the data repeatable, and varied bytes reveal a piece stored at the wrong
    // offset.
    std::mt19937_64 rng(7);
    const auto bytes = randomBytes(100000, rng);
    writeFile(dir.file("s"), bytes);
    auto io = std::make_shared<ScriptedIO>();
    // At 777 bytes a call, 100000 bytes take at least 129 successful reads, and each of them
    // follows an interrupted one. The loop must advance by what was delivered and retry after
    // EINTR without advancing.
    io->maximumPerRead = 777;
    io->interruptEveryOtherRead = true;
    auto ref = BLFileReference::createWithPath(dir.file("s"), nullptr, io);
    std::vector<std::uint8_t> out(bytes.size());
    ref->readBytes(out.data(), out.size(), 0);
    EXPECT_EQ(out, bytes);
}

TEST(BLFileReference, ReadsLargerThan2GiBAreSplitNotRefused)
{
    TempDir dir;
    // Just over 2 GiB, so the length does not fit in a signed 32-bit integer.
    const std::uint64_t size = (1ull << 31) + 4096;
    {
        // The inner scope drops the writable reference before the file is opened again for
        // reading.
        auto w = BLFileReference::createWritableWithPath(dir.file("big"));
        ASSERT_TRUE(w->setLength(size));
    }
    auto io = std::make_shared<ScriptedIO>();
    io->recordOnly = true;
    auto ref = BLFileReference::createWithPath(dir.file("big"), nullptr, io);
    ASSERT_EQ(ref->length(), size);
    // Untouched anonymous pages: the read is only recorded, nothing is committed.
    void *buffer =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap signals failure with MAP_FAILED, not with a null pointer.
    ASSERT_NE(buffer, MAP_FAILED);
    BLFileByteSlice::createWithFile(ref)->copyBytesRange(buffer, BLRange{0, size});
    munmap(buffer, size);
    // With requests of at most 2^30 bytes, 2^31 + 4096 needs two full reads and a third for the
    // remaining 4096.
    EXPECT_LE(io->largestRead, 1u << 30);
    EXPECT_GE(io->reads, 3);
}

TEST(BLFileReferenceDeathTest, ContractStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    writeFile(dir.file("f"), std::vector<std::uint8_t>(10, 0));
    auto ref = BLFileReference::createWithPath(dir.file("f"));
    // Covers file bytes 2 to 7, so ranges passed to this slice must lie within 0 to 6.
    auto slice = BLFileByteSlice::createWithFile(ref, 2, 6);
    std::uint8_t buffer[16];
    struct Case
    {
        const char *what;
        std::function<void()> call;
        const char *message;
    };
    // In the overflow case ~0 + 2 wraps around to 1, which a plain comparison of the sum with the
    // 10-byte length would accept. Copying {4, 3} starts inside the 6-byte window but ends at 7,
    // while {7, 1} already starts beyond it, although both stay within the file.
    const Case cases[] = {
        {"read one byte at the end", [&] { ref->readBytes(buffer, 1, 10); }, "Assertion failed"},
        {"read into null", [&] { ref->readBytes(nullptr, 1, 0); }, "NULL value for parameter buff"},
        {"write through a read-only reference", [&] { ref->writeBytes(buffer, 1, 0); }, "Assertion failed"},
        {"slice past the file", [&] { BLFileByteSlice::createWithFile(ref, 5, 6); }, "Assertion failed"},
        {"slice offset overflow", [&] { BLFileByteSlice::createWithFile(ref, ~0ull, 2); },
         "Assertion failed"},
        {"copy past the window",
         [&] {
             slice->copyBytesRange(buffer, BLRange{4, 3});
         },
         "Assertion failed"},
        {"copy location past the window",
         [&] {
             slice->copyBytesRange(buffer, BLRange{7, 1});
         },
         "Assertion failed"},
        {"null file", [&] { BLFileByteSlice::createWithFile(nullptr); }, "NULL value for parameter file"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(c.call(), c.message) << c.what;
}

} // namespace
