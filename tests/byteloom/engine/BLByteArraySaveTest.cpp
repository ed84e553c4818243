/*
 * Saves edited byte arrays, usually back into the very file they still read from, and checks what
 * ends up on disk. Many of the tests build a Fixture, whose edits go to the array and to a plain
 * vector alike, then save and compare the file with the vector through cmp. Classes derived from
 * BLFileIO are handed to the save to count, record or fail its system calls at a chosen point.
 * Other tests change the file from outside between opening and saving, work on a nearly full file
 * system, or build a BLSavePlan directly to look at its operations. Where one Fixture goes through
 * several saves, it is reopened after each, while its vector carries on.
 */
#include "BLByteSliceFileOperationChained.h"
#include "BLException.h"
#include "BLFullMemoryByteSlice.h"
#include "BLSavePlan.h"
#include "BLSharedMemoryByteSlice.h"
#include "EngineTestSupport.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// System calls of a save with a scripted failure on the k-th write (counting from 1) and a
// count of what was written.
class FaultyIO : public BLFileIO
{
public:
    // Error makes the chosen write fail outright with nothing written. ShortWrite lets it succeed
    // with about half its bytes, which pwrite is allowed to do, so the caller has to write the
    // rest itself.
    enum class Fault { None, Error, ShortWrite };
    Fault fault = Fault::None;
    // The default 0 matches no write, because the counter is already 1 when the first write is
    // compared with it.
    int failAt = 0;
    // Takes effect only together with Fault::Error; a short write leaves errno alone.
    int failErrno = EIO;
    // Handed back as the return value, while syncErrno goes through errno with a result of -1. The
    // two overrides follow different error conventions, and a new fault has to keep to the one of
    // its call.
    int fallocateErrno = 0;
    int syncErrno = 0;
    // Counts attempts, the failed ones included, so a test can tell from writes >= failAt whether
    // the scripted fault was reached.
    int writes = 0;
    // Sums what the real pwrite reported, so an injected error adds nothing and a short write adds
    // only its shortened length.
    std::uint64_t bytesWritten = 0;
    int truncates = 0;
    // Runs inside the first pwrite, before any byte of it reaches the file and before the scripted
    // fault is considered.
    std::function<void()> onFirstWrite;

    ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) override
    {
        // Incremented before the comparisons below, which is what makes failAt count from 1.
        ++writes;
        if (writes == 1 && onFirstWrite)
            onFirstWrite();
        if (writes == failAt && fault == Fault::Error) {
            errno = failErrno;
            return -1;
        }
        // A one-byte write goes through whole: halving it would ask for 0 bytes, and a caller
        // looping until all is written would make no progress. A count of 5 becomes 2.
        if (writes == failAt && fault == Fault::ShortWrite && count > 1)
            count /= 2;
        const ssize_t n = BLFileIO::pwrite(fd, buffer, count, offset);
        // The test for a positive result keeps a -1 from being added as a huge unsigned number.
        if (n > 0)
            bytesWritten += static_cast<std::uint64_t>(n);
        return n;
    }
    int ftruncate(int fd, off_t length) override
    {
        ++truncates;
        return BLFileIO::ftruncate(fd, length);
    }
    int fallocate(int fd, off_t offset, off_t length) override
    {
        return fallocateErrno ? fallocateErrno : BLFileIO::fallocate(fd, offset, length);
    }
    int fdatasync(int fd) override
    {
        if (syncErrno) {
            errno = syncErrno;
            return -1;
        }
        return BLFileIO::fdatasync(fd);
    }
};

// Writes the oracle's bytes plainly beside the saved file and compares them with cmp.
void expectSameAsOracle(const TempDir &dir, const std::string &saved, const std::vector<std::uint8_t> &oracle,
                        const std::string &what)
{
    // GTEST_SKIP returns from this helper alone, so the calling test runs on and its other checks
    // still count.
    if (!requireTool("cmp"))
        GTEST_SKIP() << "cmp missing";
    // The name is the same on every call and the file is overwritten, so a test must not save its
    // document as "expected" in the same folder.
    const std::string expected = dir.file("expected");
    writeFile(expected, oracle);
    EXPECT_EQ(runProgram({"cmp", saved, expected}), 0) << what;
}

// Keeps a document and its expected contents in step. Each edit method changes the array and the
// vector in the same way and leaves the file on disk alone; that changes only when a test saves.
// An edit made directly on the array would make the final comparison fail.
struct Fixture
{
    // Declared before path, which the constructor initialises from it, and destroyed last, after
    // the array and the file reference.
    TempDir dir;
    std::string path;
    // The expected contents after all edits so far. The edit methods pass their positions straight
    // to vector iterators, so an offset past its end is undefined behaviour and not a failed
    // check.
    std::vector<std::uint8_t> oracle;
    std::shared_ptr<BLBTreeByteArray> array;
    BLRef<BLFileReference> file;

    // The file has to exist with its bytes before reopen() makes a reference to it.
    explicit Fixture(std::vector<std::uint8_t> bytes) : path(dir.file("doc")), oracle(std::move(bytes))
    {
        writeFile(path, oracle);
        reopen();
    }
    // Takes a new reference and builds a new array over it, dropping unsaved edits. The oracle is
    // not touched, so the call is right only while the file holds exactly the oracle's bytes, as
    // after the constructor or a verified save.
    void reopen()
    {
        file = BLFileReference::createWithPath(path);
        array = arrayOverFile(file);
    }
    // The range of length 0 replaces nothing, which makes this a pure insertion. With {1, 2, 3},
    // insert(2, {8, 9}) gives {1, 2, 8, 9, 3}; at may equal the length, which appends.
    void insert(std::uint64_t at, const std::vector<std::uint8_t> &bytes)
    {
        array->insertByteSliceInRange(memorySlice(bytes), BLRange{at, 0});
        oracle.insert(oracle.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    }
    // Needs at + n to be no more than the current length.
    void erase(std::uint64_t at, std::uint64_t n)
    {
        array->deleteBytesInRange(BLRange{at, n});
        oracle.erase(oracle.begin() + static_cast<long>(at), oracle.begin() + static_cast<long>(at + n));
    }
    // Cut and paste: the bytes keep reading the file from their old place.
    void move(std::uint64_t from, std::uint64_t n, std::uint64_t to)
    {
        // The piece and the vector's copy of it are both taken before erase() removes the
        // originals. The target offset counts in what is left after the removal: with a b c d e,
        // move(1, 2, 2) leaves a d e and then gives a d b c e.
        auto piece = array->subarrayWithRange(BLRange{from, n});
        const std::vector<std::uint8_t> bytes(oracle.begin() + static_cast<long>(from),
                                              oracle.begin() + static_cast<long>(from + n));
        erase(from, n);
        array->insertByteArrayInRange(*piece, BLRange{to, 0});
        oracle.insert(oracle.begin() + static_cast<long>(to), bytes.begin(), bytes.end());
    }
    // Unlike in move(), the source stays, so the target offset counts in the array as it is now,
    // and it may lie inside the source.
    void copy(std::uint64_t from, std::uint64_t n, std::uint64_t to)
    {
        auto piece = array->subarrayWithRange(BLRange{from, n});
        // Copied out first because a vector must not be given a range of its own elements to
        // insert.
        const std::vector<std::uint8_t> bytes(oracle.begin() + static_cast<long>(from),
                                              oracle.begin() + static_cast<long>(from + n));
        array->insertByteArrayInRange(*piece, BLRange{to, 0});
        oracle.insert(oracle.begin() + static_cast<long>(to), bytes.begin(), bytes.end());
    }
};

// Runs one edit pattern after another through a complete save and holds the bytes written against
// the ranges the array announced beforehand. A save that rewrites unchanged parts therefore fails
// even when the resulting file is right.
TEST(BLByteArraySave, CasesTable)
{
    std::mt19937_64 rng(8);
    const std::uint64_t mib = 1 << 20;
    struct Case
    {
        const char *what;
        std::uint64_t size;
        std::function<void(Fixture &)> edit;
    };
    // Move targets count after the removal. In move(1000, 150000, 1001) the block lands one byte
    // further on, and the byte that followed it at 151000 drops to 1000. In the forward 7 MiB move
    // the block goes from 1..8 MiB to 6..13 MiB, overlapping its old place by 2 MiB, while 8..13
    // MiB drops to 1..6 MiB. Both must survive although each is written over the other's source.
    const Case cases[] = {
        {"delete the first byte", 100000, [](Fixture &f) { f.erase(0, 1); }},
        {"insert at the start", 100000,
         [](Fixture &f) {
             f.insert(0, {1, 2, 3});
         }},
        {"swap two blocks", 300000, [](Fixture &f) { f.move(200000, 100000, 0); }},
        {"move by +1 byte", 200000, [](Fixture &f) { f.move(1000, 150000, 1001); }},
        {"move by -1 byte", 200000, [](Fixture &f) { f.move(1001, 150000, 1000); }},
        {"move more than the budget forwards", 14 * mib, [&](Fixture &f) { f.move(mib, 7 * mib, 6 * mib); }},
        {"move more than the budget backwards", 14 * mib, [&](Fixture &f) { f.move(6 * mib, 7 * mib, mib); }},
        {"one region pasted several times", 200000,
         [](Fixture &f) {
             // The pastes land at 100000, 100007, 100014 and 100021, so each later one splits the
             // one before it after 7 bytes. Many pieces then read the same source region
             // 5000..35000 of the file.
             for (int i = 0; i < 4; ++i)
                 f.copy(5000, 30000, 100000 + std::uint64_t(i) * 7);
         }},
        {"grow", 100000, [&](Fixture &f) { f.insert(50000, randomBytes(70000, rng)); }},
        {"shrink", 100000, [](Fixture &f) { f.erase(10000, 60000); }},
        {"replace everything", 50000,
         [&](Fixture &f) {
             f.erase(0, 50000);
             f.insert(0, randomBytes(20, rng));
         }},
        {"scattered edits", 500000,
         [&](Fixture &f) {
             for (int i = 0; i < 300; ++i) {
                 // Both branches stay in bounds: an erase starts at most at size - 11 and takes at
                 // most 9 bytes, so it ends before the end of the array.
                 if (i % 2)
                     f.insert(rng() % f.oracle.size(), randomBytes(1 + rng() % 5, rng));
                 else
                     f.erase(rng() % (f.oracle.size() - 10), 1 + rng() % 9);
             }
         }},
    };
    for (const Case &c : cases) {
        Fixture f(randomBytes(c.size, rng));
        c.edit(f);
        // Asked before the save, since it is a forecast. It must not be empty, as every case in
        // the table changes something.
        const auto ranges = f.array->rangesOfFileModifiedIfSavedToFile(*f.file);
        EXPECT_FALSE(ranges.empty()) << c.what;
        auto io = std::make_shared<FaultyIO>();
        BLError error;
        ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, &error, io))
            << c.what << ": " << error.message;
        expectSameAsOracle(f.dir, f.path, f.oracle, c.what);
        // Only what moved or changed is written.
        std::uint64_t changed = 0;
        // A range may reach past the new end, where bytes are cut off and not written, so both of
        // its ends are clipped to the new length. Deleting the first of 100000 bytes announces {0,
        // 100000} but leaves 99999 bytes, and 99999 is what counts. A range wholly past the end
        // counts 0.
        for (const BLRange &r : ranges)
            changed += std::min<std::uint64_t>(BLMaxRange(r), f.oracle.size()) -
                       std::min<std::uint64_t>(r.location, f.oracle.size());
        EXPECT_EQ(io->bytesWritten, changed) << c.what;
    }
}

// Moves by odd distances write their pieces so that each ends on a page boundary of the file
// (the file system then never reads a page back to complete it), except where a moved or
// inserted range itself ends; the bytes are still right.
TEST(BLByteArraySave, MovedPiecesEndOnPageBoundaries)
{
    // Notes the position and length of every write, in order, and passes it on unchanged.
    class RecordingIO : public BLFileIO
    {
    public:
        std::vector<BLRange> writes;
        ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) override
        {
            // Records the length asked for, not the one achieved, because the test is about how
            // the save cuts its pieces.
            writes.push_back(BLRange{static_cast<std::uint64_t>(offset), count});
            return BLFileIO::pwrite(fd, buffer, count, offset);
        }
    };
    std::mt19937_64 rng(12);
    const std::uint64_t mib = 1 << 20;
    // Taken from the system, so the check also holds on machines whose pages are not 4096 bytes.
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    struct Case
    {
        const char *what;
        std::uint64_t size;
        std::function<void(Fixture &)> edit;
    };
    // The shifts are no multiple of a page, so aligned source pieces would not end aligned. With
    // 4096-byte pages and one byte inserted at the start, source bytes up to 8192 would end at
    // 8193 in the target; the piece has to stop one byte earlier. An insertion of 4097 bytes gives
    // the same offset within a page.
    const Case cases[] = {
        {"insert 1 byte at the start", 9 * mib + 123, [](Fixture &f) { f.insert(0, {7}); }},
        {"insert 4097 bytes at the start", 9 * mib, [&](Fixture &f) { f.insert(0, randomBytes(4097, rng)); }},
        {"insert 3 bytes at an odd offset", 9 * mib + 5,
         [](Fixture &f) {
             f.insert(12345, {1, 2, 3});
         }},
        {"delete 1 byte at the start", 9 * mib + 1, [](Fixture &f) { f.erase(0, 1); }},
        {"delete 5 bytes at an odd offset", 9 * mib, [](Fixture &f) { f.erase(777, 5); }},
        {"move a block 3 bytes on", 9 * mib, [](Fixture &f) { f.move(1001, 6 * mib, 1004); }},
    };
    for (const Case &c : cases) {
        Fixture f(randomBytes(c.size, rng));
        c.edit(f);
        std::vector<std::uint64_t> rangeEnds;
        {
            // This plan is built only to learn where its operations end, since those are the
            // places where a write may stop inside a page. The block ends it, together with its
            // writable reference, before the real save starts.
            BLSavePlan plan;
            BLProgressSinkHolder holder(nullptr);
            auto writable = BLFileReference::createWritableWithPath(f.path);
            ASSERT_TRUE(plan.build(*f.array, *writable, holder.sink()));
            for (const auto &op : plan.internalOperations())
                rangeEnds.push_back(BLMaxRange(op->targetRange()));
            for (const auto &op : plan.externalOperations())
                rangeEnds.push_back(BLMaxRange(op->targetRange()));
        }
        auto io = std::make_shared<RecordingIO>();
        BLError error;
        ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, &error, io))
            << c.what << ": " << error.message;
        expectSameAsOracle(f.dir, f.path, f.oracle, c.what);
        std::size_t large = 0;
        // A write passes if it ends on a page boundary or exactly where one of the collected
        // target ranges ends.
        for (const BLRange &w : io->writes) {
            const std::uint64_t end = BLMaxRange(w);
            EXPECT_TRUE(end % page == 0 ||
                        std::find(rangeEnds.begin(), rangeEnds.end(), end) != rangeEnds.end())
                << c.what << ": a piece ends inside a page, " << BLRangeDescription(w);
            large += w.length >= 256 * 1024;
        }
        // The pieces stay large: cutting them back to a boundary costs at most a page each.
        EXPECT_GE(large, (c.size / 2) / (512 * 1024)) << c.what;
    }
}

// Carries the plan out by hand, because the peak memory can be asked only of the chain objects,
// which a normal save does not hand out. The edit is a pure move, so the file keeps its 14 MiB and
// needs no change of length here.
TEST(BLByteArraySave, ChainsStayWithinTheirMemoryBudget)
{
    std::mt19937_64 rng(9);
    Fixture f(randomBytes(14 << 20, rng));
    f.move(1 << 20, 7 << 20, 6 << 20);
    BLSavePlan plan;
    BLProgressSinkHolder holder(nullptr);
    auto writable = BLFileReference::createWritableWithPath(f.path);
    ASSERT_TRUE(plan.build(*f.array, *writable, holder.sink()));
    std::uint32_t peak = 0;
    // Keeps the order given by the plan: the moved blocks read the same file that is being
    // overwritten.
    for (const auto &chain : plan.orderedChains()) {
        int err = 0;
        ASSERT_EQ(chain->writeToFileTrackingProgress(*writable, holder.sink(), &err),
                  BLByteSliceFileOperation::kWritten);
        // The budget holds for each chain by itself, so the largest peak is kept and not the sum.
        peak = std::max(peak, chain->peakAllocatedMemory());
    }
    for (const auto &op : plan.externalOperations()) {
        int err = 0;
        ASSERT_EQ(op->writeToFileTrackingProgress(*writable, holder.sink(), &err),
                  BLByteSliceFileOperation::kWritten);
    }
    // Allows 1 MiB above the constant.
    EXPECT_LE(peak, BLByteSliceFileOperationChained::kMaximumAllocatedMemory + (1u << 20));
    expectSameAsOracle(f.dir, f.path, f.oracle, "budget");
}

// An unedited array must save successfully without a single write or truncation, so success has to
// be reported even when there is nothing to do.
TEST(BLByteArraySave, NoEditWritesNothing)
{
    std::mt19937_64 rng(1);
    Fixture f(randomBytes(100000, rng));
    EXPECT_TRUE(f.array->rangesOfFileModifiedIfSavedToFile(*f.file).empty());
    auto io = std::make_shared<FaultyIO>();
    ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, nullptr, io));
    EXPECT_EQ(io->writes, 0);
    EXPECT_EQ(io->truncates, 0);
    EXPECT_EQ(readFile(f.path).size(), 100000u);

    f.erase(0, 1);
    // The range ends at the old length of 100000, not at the new 99999: the last byte of the old
    // file is cut off and so counts as modified too.
    EXPECT_EQ(f.array->rangesOfFileModifiedIfSavedToFile(*f.file), (std::vector<BLRange>{{0, 100000}}));
}

// Random edit sequences, saved in place after each batch and compared with cmp; the next
// batch edits an array over the saved file.
TEST(BLByteArraySave, DifferentialRandomEditsSavedInPlace)
{
    // The fixed seed repeats the same edits on every run, so a failing round can be reproduced.
    std::mt19937_64 rng(2024);
    Fixture f(randomBytes(256 * 1024, rng));
    for (int round = 0; round < 25; ++round) {
        const int edits = 1 + static_cast<int>(rng() % 40);
        for (int e = 0; e < edits; ++e) {
            const std::uint64_t len = f.oracle.size();
            switch (rng() % 5) {
            case 0:
                // The modulus is len + 1 so that offset len, an append, can come up as well.
                f.insert(rng() % (len + 1), randomBytes(1 + rng() % 2000, rng));
                break;
            case 1:
                if (len > 100) {
                    // The start is at most len - 51, so at least 51 bytes follow it, and the
                    // length drawn next is capped by what follows.
                    const std::uint64_t at = rng() % (len - 50);
                    f.erase(at, 1 + rng() % std::min<std::uint64_t>(len - at, 20000));
                }
                break;
            case 2:
                if (len > 100) {
                    // The guard on len keeps these moduli above zero; with len 2, len / 3 would be
                    // 0 and the division undefined. The target is drawn from 0 to len - n
                    // inclusive, the length left once the block is taken out.
                    const std::uint64_t n = 1 + rng() % (len / 3);
                    const std::uint64_t from = rng() % (len - n);
                    f.move(from, n, rng() % (len - n + 1));
                }
                break;
            case 3:
                if (len > 100) {
                    const std::uint64_t n = 1 + rng() % std::min<std::uint64_t>(5000, len);
                    const std::uint64_t from = rng() % (len - n + 1);
                    // Here the target may be anywhere up to len, since a copy removes nothing.
                    f.copy(from, n, rng() % (len + 1));
                }
                break;
            default:
                f.insert(rng() % (len + 1), {static_cast<std::uint8_t>(rng())});
                break;
            }
            // Checked after every edit and not once a batch, so a failure points to the edit that
            // caused it.
            checkTree(*f.array);
        }
        BLError error;
        ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, &error))
            << "round " << round << ": " << error.message;
        expectSameAsOracle(f.dir, f.path, f.oracle, "round " + std::to_string(round));
        // Stops here because the next round would start from a file that no longer matches the
        // oracle, and every later comparison would fail with it.
        if (HasFailure())
            return;
        // The oracle is not reset, so each later round also checks that the effects of all earlier
        // saves are still in the file.
        f.reopen();
    }
}

// Failures injected on the k-th write of a small plan, for every k: a save either reports
// failure, or succeeds with exactly the right bytes.
TEST(BLByteArraySave, InjectedWriteFailuresAreNeverReportedAsSuccess)
{
    std::mt19937_64 rng(77);
    // Shared by all runs, so that every k starts from the same file and the same edit offsets.
    const auto original = randomBytes(3 << 20, rng);
    struct Fault
    {
        const char *what;
        FaultyIO::Fault fault;
        int err;
    };
    const Fault faults[] = {
        {"EIO", FaultyIO::Fault::Error, EIO},
        {"ENOSPC", FaultyIO::Fault::Error, ENOSPC},
        {"short write", FaultyIO::Fault::ShortWrite, 0},
    };
    for (const Fault &fault : faults) {
        int planWrites = 0;
        // Has no upper limit: it ends with the first k that the save never reaches. If a save
        // takes 9 writes, k = 1 to 9 hit one each, k = 10 hits none, and that last run must
        // succeed.
        for (int k = 1;; ++k) {
            Fixture f(original);
            // Mixes a long overlapping move with new bytes and a deletion. The block first lands
            // at 1200000, the insertion pushes it to 1203000, and the deletion at 2000000 cuts
            // into it. What follows the block ends up 3000 - 10 = 2990 bytes further on.
            f.move(100000, 1500000, 1200000);
            f.insert(0, randomBytes(3000, rng));
            f.erase(2000000, 10);
            auto io = std::make_shared<FaultyIO>();
            io->fault = fault.fault;
            io->failAt = k;
            io->failErrno = fault.err;
            BLError error;
            const bool ok = f.array->writeToFileTrackingProgressError(f.path, nullptr, &error, io);
            const bool reached = io->writes >= k;
            // A short write is no error, so the save has to complete it and succeed even when the
            // fault was reached. With an injected error, success is right only if the save ended
            // before the k-th write.
            if (fault.fault == FaultyIO::Fault::ShortWrite || !reached) {
                EXPECT_TRUE(ok) << fault.what << " k " << k << ": " << error.message;
                expectSameAsOracle(f.dir, f.path, f.oracle,
                                   std::string(fault.what) + " k " + std::to_string(k));
            } else {
                EXPECT_FALSE(ok) << fault.what << " k " << k;
                EXPECT_TRUE(error.isError());
                // Running out of space has its own code; for EIO only the presence of an error is
                // checked.
                if (fault.err == ENOSPC) {
                    EXPECT_EQ(error.code, BLError::kFileWriteOutOfSpace);
                }
            }
            // After the loop this holds the count of the last run, which normally is the one
            // without a fault and so the full number of writes.
            planWrites = io->writes;
            if (!reached || HasFailure())
                break;
        }
        EXPECT_GE(planWrites, 8) << fault.what << ": the plan must give every kind of write a chance to fail";
    }
}

// File timestamps may come from the kernel's coarse clock: waits until that clock has passed
// t, so that a change made afterwards gets a later time.
void waitForClockPast(const struct timespec &t)
{
    struct timespec now = {};
    // Goes on while the clock equals t as well, since a change made in the same tick would get the
    // same timestamp. Seconds decide first, and nanoseconds count only when the seconds are equal.
    do {
        sched_yield();
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec <= t.tv_nsec));
}

// A missing file gives nullopt, which differs from an empty one, so comparing two results also
// notices a file that was created or removed. Since stat follows links, a link to an existing file
// gives the bytes of its target.
std::optional<std::vector<std::uint8_t>> readIfPresent(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return readFile(path);
}

// Builds the "@seconds.nanoseconds" form that touch -d takes. The nine padded digits matter: 5 s
// and 42 ns must read @5.000000042, as @5.42 would mean 420 ms.
std::string timeArgument(const struct timespec &t)
{
    char text[64];
    std::snprintf(text, sizeof text, "@%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
    return text;
}

// Another program changes the document's file between opening and saving: the save refuses
// with its own error and leaves the file as the other program left it, whatever the change.
// A same-length rewrite is seen through the modification time, or through the change time
// when the modification time was put back (a program cannot set that one).
TEST(BLByteArraySave, RefusesWhenAnotherProgramChangedTheFile)
{
    // The tools are looked for before any case runs, so a missing one skips the whole test instead
    // of failing halfway.
    for (const char *tool : {"truncate", "dd", "touch", "mv", "rm"}) {
        if (!requireTool(tool))
            GTEST_SKIP() << tool << " missing";
    }
    std::mt19937_64 rng(31);
    const std::uint64_t size = 1 << 20;
    const auto original = randomBytes(size, rng);
    struct Case
    {
        const char *what;
        std::function<void(const Fixture &)> change;
        bool refused;
    };
    // An ASSERT inside a lambda leaves only the lambda, but the failure is still recorded against
    // the test.
    const auto run = [](const std::vector<std::string> &arguments) {
        ASSERT_EQ(runProgram(arguments), 0) << arguments[0];
    };
    const Case cases[] = {
        {"unchanged", [](const Fixture &) {}, false},
        {"truncated to half",
         [&](const Fixture &f) {
             run({"truncate", "-s", std::to_string(size / 2), f.path});
         },
         true},
        {"appended to",
         [&](const Fixture &f) {
             run({"dd", "if=/dev/urandom", "of=" + f.path, "bs=1000", "count=1", "oflag=append",
                  "conv=notrunc", "status=none"});
         },
         true},
        {"rewritten in place",
         [&](const Fixture &f) {
             // Overwrites two blocks from offset 40960 to 49152; conv=notrunc keeps the rest of
             // the file and its length.
             run({"dd", "if=/dev/urandom", "of=" + f.path, "bs=4096", "seek=10", "count=2", "conv=notrunc",
                  "status=none"});
         },
         true},
        {"rewritten in place, modification time put back",
         [&](const Fixture &f) {
             struct stat before;
             ASSERT_EQ(stat(f.path.c_str(), &before), 0);
             run({"dd", "if=/dev/urandom", "of=" + f.path, "bs=4096", "seek=10", "count=2", "conv=notrunc",
                  "status=none"});
             // Sets the modification time alone, to the nanosecond. The call itself moves the
             // change time forward, and that is the trace the save has to notice.
             run({"touch", "-m", "-d", timeArgument(before.st_mtim), f.path});
             struct stat after;
             ASSERT_EQ(stat(f.path.c_str(), &after), 0);
             // Make sure the disguise worked: if size or modification time still differed, the
             // refusal would prove nothing about the change time.
             ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
             ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
             ASSERT_EQ(after.st_size, before.st_size);
         },
         true},
        {"times touched, bytes the same",
         [&](const Fixture &f) {
             run({"touch", f.path});
         },
         true},
        {"replaced by rename",
         [&](const Fixture &f) {
             // The new file has the same bytes and length as the old one, so comparing contents or
             // sizes could not tell them apart.
             writeFile(f.dir.file("other"), original);
             run({"mv", f.dir.file("other"), f.path});
         },
         true},
        {"removed",
         [&](const Fixture &f) {
             run({"rm", f.path});
         },
         true},
    };
    for (const Case &c : cases) {
        Fixture f(original);
        // An old modification time, so that any write today moves it.
        ASSERT_EQ(runProgram({"touch", "-d", "2001-02-03 04:05:06", f.path}), 0);
        // The touch above has altered the file's times since the Fixture opened it. Opening again
        // makes the altered state the one the document knows, without which even the unchanged
        // case could be refused.
        f.reopen();
        f.erase(0, 1);
        f.insert(size / 2, {1, 2, 3});
        struct stat opened;
        ASSERT_EQ(stat(f.path.c_str(), &opened), 0);
        // Without the wait, the change could fall into the same clock tick as the touch and leave
        // the change time equal.
        waitForClockPast(opened.st_ctim);
        c.change(f);
        // Taken after the outside change, since a refused save has to preserve the other program's
        // state and not the original one.
        const auto before = readIfPresent(f.path);
        BLError error;
        const bool saved = f.array->writeToFileTrackingProgressError(f.path, nullptr, &error);
        if (c.refused) {
            EXPECT_FALSE(saved) << c.what;
            EXPECT_EQ(error.domain, BLError::Domain::File) << c.what;
            EXPECT_EQ(error.code, BLError::kFileChangedByAnotherProgram) << c.what << ": " << error.message;
            EXPECT_TRUE(readIfPresent(f.path) == before) << c.what << ": the file must stay as it was";
        } else {
            EXPECT_TRUE(saved) << c.what << ": " << error.message;
            expectSameAsOracle(f.dir, f.path, f.oracle, c.what);
        }
        // The document still reads its own bytes where the file is intact.
        if (c.refused && std::string(c.what) == "replaced by rename") {
            // The rename takes away only the old file's name. Its data lasts as long as it is held
            // open, so the document must still give all of its bytes.
            EXPECT_EQ(contents(*f.array), f.oracle);
        }
    }
}

// A save into the file the document was opened from holds to that file also when the
// document reads no byte of it any more: a link or another file put at the path, or the
// file removed, is refused, nothing is created, and the link's target stays as it was.
TEST(BLByteArraySave, TheOpenedFileIsWrittenOnlyWhileThePathStillNamesIt)
{
    if (!requireTool("cmp"))
        GTEST_SKIP() << "cmp missing";
    std::mt19937_64 rng(33);
    const auto victimBytes = randomBytes(5000, rng);
    struct Document
    {
        const char *what;
        std::vector<std::uint8_t> file;
        std::function<void(Fixture &)> edit;
    };
    const Document documents[] = {
        {"reads the file", randomBytes(4096, rng),
         [](Fixture &f) {
             f.insert(10, {1, 2, 3});
         }},
        {"every byte replaced", randomBytes(4096, rng),
         [](Fixture &f) {
             f.erase(0, f.oracle.size());
             f.insert(0, {9, 8, 7, 6});
         }},
        {"empty file typed into",
         {},
         [](Fixture &f) {
             f.insert(0, {'t', 'y', 'p', 'e', 'd'});
         }},
    };
    struct Change
    {
        const char *what;
        std::function<void(const Fixture &, const std::string &victim)> change;
        bool refused;
    };
    const Change changes[] = {
        {"unchanged", [](const Fixture &, const std::string &) {}, false},
        {"a link swapped in",
         [](const Fixture &f, const std::string &victim) {
             // The link is made under another name and renamed over the path. A rename replaces
             // the path itself and does not follow it, so the victim is untouched until the save
             // runs.
             ASSERT_EQ(::symlink(victim.c_str(), f.dir.file("link").c_str()), 0);
             ASSERT_EQ(::rename(f.dir.file("link").c_str(), f.path.c_str()), 0);
         },
         true},
        {"removed", [](const Fixture &f, const std::string &) { ASSERT_EQ(::unlink(f.path.c_str()), 0); },
         true},
        {"replaced by rename",
         [](const Fixture &f, const std::string &) {
             writeFile(f.dir.file("other"), {1, 2});
             ASSERT_EQ(::rename(f.dir.file("other").c_str(), f.path.c_str()), 0);
         },
         true},
    };
    for (const Document &d : documents) {
        for (const Change &c : changes) {
            const std::string what = std::string(d.what) + ", " + c.what;
            Fixture f(d.file);
            const std::string victim = f.dir.file("victim");
            writeFile(victim, victimBytes);
            d.edit(f);
            c.change(f, victim);
            // With the link in place this reads the victim's bytes through it; after the removal
            // it is nullopt.
            const auto before = readIfPresent(f.path);
            BLError error;
            // Passes the opened file explicitly, which tells the save which file the path must
            // still name even when the array no longer refers to it.
            const bool saved = f.array->writeToFileTrackingProgressError(f.path, *f.file, nullptr, &error);
            EXPECT_TRUE(readIfPresent(victim) == victimBytes) << what;
            if (c.refused) {
                EXPECT_FALSE(saved) << what;
                EXPECT_EQ(error.domain, BLError::Domain::File) << what;
                EXPECT_EQ(error.code, BLError::kFileChangedByAnotherProgram) << what << ": " << error.message;
                EXPECT_TRUE(readIfPresent(f.path) == before) << what << ": the path must stay as it was";
                // Uses lstat, which does not follow links, so even a dangling link left at the
                // path would count as something created.
                struct stat status;
                if (before)
                    EXPECT_EQ(::lstat(f.path.c_str(), &status), 0) << what;
                else
                    EXPECT_NE(::lstat(f.path.c_str(), &status), 0) << what << ": nothing may be created";
            } else {
                EXPECT_TRUE(saved) << what << ": " << error.message;
                expectSameAsOracle(f.dir, f.path, f.oracle, what);
            }
        }
    }
}

// Saving the document into another file is not a change of its own file.
TEST(BLByteArraySave, SavingIntoAnotherFileWritesTheWholeArray)
{
    std::mt19937_64 rng(32);
    Fixture f(randomBytes(300000, rng));
    f.erase(0, 7);
    f.insert(1000, {4, 5});
    const std::string other = f.dir.file("other");
    writeFile(other, randomBytes(1000, rng));
    BLError error;
    ASSERT_TRUE(f.array->writeToFileTrackingProgressError(other, nullptr, &error)) << error.message;
    expectSameAsOracle(f.dir, other, f.oracle, "save into another file");
}

// A file system of a few MiB mounted for one test (root only), unmounted at its end.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const std::string &size)
    {
        // The conditions are tried from left to right, so mount is not run without root rights or
        // without the tool. If one fails, the object stays usable but unmounted, and file() names
        // a path in the ordinary folder; callers have to ask mounted() first.
        m_mounted = geteuid() == 0 && requireToolQuiet("mount") &&
                    runProgram({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", m_dir.path()}) == 0;
    }
    // The body runs before the members are destroyed, so the file system is unmounted while the
    // mount point m_dir still exists.
    ~SmallFileSystem()
    {
        if (m_mounted)
            runProgram({"umount", m_dir.path()});
    }
    bool mounted() const { return m_mounted; }
    std::string file(const std::string &name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
    bool m_mounted = false;
};

// Stands in for a full file system where none can be mounted: every block that a sparse
// file does not have yet (a hole, or past the end) is out of space.
class HolesAreFullIO : public BLFileIO
{
public:
    ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) override
    {
        // Refuses the whole write if any part of it needs a new block, so no partial write
        // happens.
        if (touchesHole(fd, offset, static_cast<off_t>(count))) {
            errno = ENOSPC;
            return -1;
        }
        return BLFileIO::pwrite(fd, buffer, count, offset);
    }
    int fallocate(int fd, off_t offset, off_t length) override
    {
        return touchesHole(fd, offset, length) ? ENOSPC : BLFileIO::fallocate(fd, offset, length);
    }

private:
    static bool touchesHole(int fd, off_t offset, off_t length)
    {
        // SEEK_HOLE gives the first hole at or after offset, and the end of the file counts as
        // one. With data up to 1 MiB, 256 KiB at 512 KiB end before the hole and pass, while 256
        // KiB at 900 KiB run into it. An offset past the end gives -1, which also counts as a
        // hole. Moving the file position does no harm, because pwrite takes its own offset.
        const off_t hole = lseek(fd, offset, SEEK_HOLE);
        return hole < 0 || hole < offset + length;
    }
};

// A sparse file too large for its file system once its holes are written: a save that would
// fill them fails before writing anything, and the file and the document stay intact.
TEST(BLByteArraySave, SparseFileOnAFullFileSystemIsLeftIntact)
{
    SmallFileSystem fs("4m");
    TempDir fallback;
    // Stays empty on a real mount, where the file system itself has to run out of space.
    std::shared_ptr<BLFileIO> io;
    if (!fs.mounted()) {
        std::cerr << "no tmpfs could be mounted here: holes made full by injection instead\n";
        io = std::make_shared<HolesAreFullIO>();
    }
    const auto file = [&](const std::string &name) {
        return fs.mounted() ? fs.file(name) : fallback.file(name);
    };
    std::mt19937_64 rng(33);
    struct Case
    {
        const char *what;
        std::uint64_t size;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> data; // offset, length
        bool fits;
    };
    const std::uint64_t mib = 1 << 20;
    // The data take 1.5 MiB and 2.5 MiB, so both files fit into 4 MiB while sparse. Deleting the
    // first byte shifts everything, and writing the shifted file in full would need almost 8 MiB.
    const Case cases[] = {
        {"8 MiB, mostly holes, on 4 MiB", 8 * mib, {{0, mib}, {6 * mib, mib / 2}}, false},
        {"holes only in the middle", 8 * mib, {{0, 3 * mib / 2}, {7 * mib, mib}}, false},
    };
    for (const Case &c : cases) {
        const std::string path = file("sparse");
        // Starts as zeros because holes read back as zeros.
        std::vector<std::uint8_t> original(c.size, 0);
        {
            auto w = BLFileReference::createWritableWithPath(path);
            // Setting the length first makes the whole file one hole; the writes below then fill
            // only the data ranges.
            ASSERT_TRUE(w->setLength(c.size));
            for (const auto &[at, n] : c.data) {
                const auto bytes = randomBytes(n, rng);
                std::copy(bytes.begin(), bytes.end(), original.begin() + static_cast<long>(at));
                ASSERT_EQ(w->writeBytes(bytes.data(), n, at), 0);
            }
        }
        auto document = arrayOverFile(BLFileReference::createWithPath(path));
        document->deleteBytesInRange(BLRange{0, 1});
        std::vector<std::uint8_t> oracle(original.begin() + 1, original.end());
        BLError error;
        EXPECT_FALSE(document->writeToFileTrackingProgressError(path, nullptr, &error, io)) << c.what;
        EXPECT_EQ(error.code, BLError::kFileWriteOutOfSpace) << c.what << ": " << error.message;
        EXPECT_TRUE(readFile(path) == original) << c.what << ": the file must stay as it was";
        // The document still reads most of its bytes from the file, so this also fails if the save
        // damaged the file.
        EXPECT_TRUE(contents(*document) == oracle) << c.what << ": the document must still read its bytes";
        // The next case uses the same name and needs a file without old data blocks, or its holes
        // would not be holes.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    // The injected version treats every hole as full, so a case that fits can be shown only on a
    // real mount.
    if (!fs.mounted())
        return;
    // On the real small file system, a sparse file whose holes fit is saved as usual.
    const std::string path = file("fits");
    // 1.5 MiB with data only from 1 MiB to 1.25 MiB; even with every hole filled, it stays well
    // below the 4 MiB available.
    std::vector<std::uint8_t> original(3 * mib / 2, 0);
    {
        auto w = BLFileReference::createWritableWithPath(path);
        ASSERT_TRUE(w->setLength(original.size()));
        const auto bytes = randomBytes(mib / 4, rng);
        std::copy(bytes.begin(), bytes.end(), original.begin() + static_cast<long>(mib));
        ASSERT_EQ(w->writeBytes(bytes.data(), bytes.size(), mib), 0);
    }
    auto document = arrayOverFile(BLFileReference::createWithPath(path));
    document->deleteBytesInRange(BLRange{0, 1});
    BLError error;
    ASSERT_TRUE(document->writeToFileTrackingProgressError(path, nullptr, &error)) << error.message;
    EXPECT_TRUE(readFile(path) == std::vector<std::uint8_t>(original.begin() + 1, original.end()));
}

// A save leaves no pages of the file in the cache: what it read and wrote is not worth
// keeping there at the expense of everything else.
TEST(BLByteArraySave, SavesLeaveNoPagesOfTheFileInTheCache)
{
    TempDir dir;
    if (!pagesCanLeaveTheCache(dir.path()))
        GTEST_SKIP() << "the temporary folder is a tmpfs, whose pages never leave memory";
    const std::size_t size = 8 << 20;
    std::mt19937_64 rng(40);
    Fixture f(randomBytes(size, rng));
    // Loads the file into the cache first, so that a low count afterwards comes from the save and
    // not from pages that were never there.
    warmCache(f.path, size);
    f.erase(0, 1);
    BLError error;
    ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, &error)) << error.message;
    // The limit is 2048 / 8 = 256 pages of 4096 bytes, 1 MiB of the 8 MiB file. This has to come
    // before the comparison below, since cmp reads the whole file and would bring its pages back.
    EXPECT_LT(residentPages(f.path, size - 1), size / 4096 / 8);
    expectSameAsOracle(f.dir, f.path, f.oracle, "saved");
}

// An identity operation stands for bytes that are already in place, so it costs nothing, and
// asking it to write is a programming error that raises an exception instead of returning a
// status.
TEST(BLByteArraySave, IdentityOperationsAreNeverWritten)
{
    auto slice = BLFullMemoryByteSlice::createWithData(std::vector<std::uint8_t>{1, 2});
    auto identity = BLByteSliceFileOperation::identityOperationWithByteSliceTargetRange(slice, BLRange{0, 2});
    EXPECT_EQ(identity->costToWrite(), 0u);
    TempDir dir;
    auto file = BLFileReference::createWritableWithPath(dir.file("f"));
    BLProgressSinkHolder holder(nullptr);
    try {
        identity->writeToFileTrackingProgress(*file, holder.sink(), nullptr);
        // Reached only if no exception came; without it the test would pass silently in that case.
        FAIL();
    } catch (const BLException &e) {
        EXPECT_STREQ(e.what(), "Message writeToFile:trackingProgress:error: sent to instance of class "
                               "BLByteSliceFileOperationIdentity, which does not implement that method");
    }
}

TEST(BLByteArraySave, FullDiskAndSyncFailuresLeaveTheFileIntactOrReportFailure)
{
    std::mt19937_64 rng(5);
    const auto original = randomBytes(100000, rng);
    {
        Fixture f(original);
        f.insert(0, randomBytes(5000, rng));
        auto io = std::make_shared<FaultyIO>();
        // The insertion makes the file 5000 bytes longer, so space has to be reserved. The refusal
        // must come at that point, which the zero write count and the unchanged bytes confirm.
        io->fallocateErrno = ENOSPC;
        BLError error;
        EXPECT_FALSE(f.array->writeToFileTrackingProgressError(f.path, nullptr, &error, io));
        EXPECT_EQ(error.code, BLError::kFileWriteOutOfSpace);
        EXPECT_EQ(io->writes, 0);
        EXPECT_EQ(readFile(f.path), original) << "a full disk must fail before the first byte is overwritten";
    }
    {
        Fixture f(original);
        f.erase(0, 1);
        auto io = std::make_shared<FaultyIO>();
        // The sync fails after bytes may already have been written, so only the reported failure
        // is checked and not the contents of the file.
        io->syncErrno = EIO;
        EXPECT_FALSE(f.array->writeToFileTrackingProgressError(f.path, nullptr, nullptr, io));
    }
}

TEST(BLByteArraySave, CancellationOnlyBeforeTheFirstWrite)
{
    std::mt19937_64 rng(6);
    const auto original = randomBytes(200000, rng);
    {
        Fixture f(original);
        f.insert(0, {9, 9});
        auto tracker = BLProgressTracker::create();
        // Requested before the save starts, while giving up still costs nothing.
        tracker->requestCancel();
        // The message goes to standard output, so it is captured for the comparison and kept out
        // of the test log.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(f.array->writeToFileTrackingProgressError(f.path, tracker.get(), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cancelled!\n");
        EXPECT_EQ(readFile(f.path), original);
    }
    {
        // A cancel arriving once writing has begun never leaves a half-written file.
        Fixture f(original);
        f.erase(0, 1000);
        f.insert(50000, {1, 2, 3});
        auto tracker = BLProgressTracker::create();
        auto io = std::make_shared<FaultyIO>();
        // The request arrives inside the first write call, the earliest moment at which the save
        // is already committed to finishing.
        io->onFirstWrite = [&] { tracker->requestCancel(); };
        EXPECT_TRUE(f.array->writeToFileTrackingProgressError(f.path, tracker.get(), nullptr, io));
        expectSameAsOracle(f.dir, f.path, f.oracle, "late cancel");
        // The progress must reach its maximum although a cancel was requested, since the save ran
        // to its end.
        EXPECT_EQ(tracker->currentProgress.load(), tracker->maxProgress());
    }
}

TEST(BLByteArraySave, ClearingDependenciesOnFileRanges)
{
    std::mt19937_64 rng(12);
    Fixture f(randomBytes(100000, rng));
    auto copy = f.array->subarrayWithRange(BLRange{1000, 5000});
    const auto before = contents(*copy);
    // The range counts in the file, not in the copy. The copy covers file bytes 1000 to 6000, so
    // 3000..3100 lies at its own offsets 2000..2100. It splits into 2000 bytes from the file, 100
    // held elsewhere and 2900 from the file, 5000 in all.
    ASSERT_TRUE(copy->clearDependenciesOnRangesInFile({{3000, 100}}, *f.file));
    const auto slices = copy->byteSlices();
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0]->sourceRangeForFile(*f.file), (BLRange{1000, 2000}));
    // BLNoRange shows that the middle slice no longer reads this file.
    EXPECT_EQ(slices[1]->sourceRangeForFile(*f.file), BLNoRange);
    EXPECT_EQ(slices[2]->sourceRangeForFile(*f.file), (BLRange{3100, 2900}));
    EXPECT_EQ(contents(*copy), before);

    // The bytes a copy holds survive a save that rewrites them.
    f.erase(0, 4000);
    const auto ranges = f.array->rangesOfFileModifiedIfSavedToFile(*f.file);
    // After the deletion these are file bytes 4000 to 7000. The save puts the former bytes 8000 to
    // 11000 there, so the piece has to be cleared of its dependencies before the save and not
    // after it.
    auto pasted = f.array->subarrayWithRange(BLRange{0, 3000});
    const auto pastedBefore = contents(*pasted);
    ASSERT_TRUE(pasted->clearDependenciesOnRangesInFile(ranges, *f.file));
    ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, nullptr));
    EXPECT_EQ(contents(*pasted), pastedBefore);
}

TEST(BLByteArraySave, ClearingMoreThanTheBudgetChangesNothing)
{
    TempDir dir;
    // The file is only given a length and no data, so a size just above 16 MiB costs no writing.
    // The 10 extra bytes leave a part that stays in the file when the limit is used up.
    const std::uint64_t size = (16 << 20) + 10;
    {
        auto w = BLFileReference::createWritableWithPath(dir.file("big"));
        ASSERT_TRUE(w->setLength(size));
    }
    auto file = BLFileReference::createWithPath(dir.file("big"));
    auto array = arrayOverFile(file);
    // Kept to show that a refused call leaves the array as it was, with its slice count and its
    // generation unchanged.
    const std::uint32_t generation = array->changeGenerationCount();
    // One byte above 16 MiB is refused as a whole; exactly 16 MiB, below, is accepted.
    EXPECT_FALSE(array->clearDependenciesOnRangesInFile({{0, (16 << 20) + 1}}, *file));
    EXPECT_EQ(array->byteSlices().size(), 1u);
    EXPECT_EQ(array->changeGenerationCount(), generation);
    EXPECT_TRUE(array->clearDependenciesOnRangesInFile({{0, 16 << 20}}, *file));
    // One slice for the cleared 16 MiB and one for the last 10 bytes, which still come from the
    // file.
    EXPECT_EQ(array->byteSlices().size(), 2u);
}

} // namespace
