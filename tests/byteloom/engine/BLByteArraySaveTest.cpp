#include "BLByteSliceFileOperationChained.h"
#include "BLException.h"
#include "BLFullMemoryByteSlice.h"
#include "BLSavePlan.h"
#include "BLSharedMemoryByteSlice.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// System calls of a save with a scripted failure on the k-th write (counting from 1) and a
// count of what was written.
class FaultyIO : public BLFileIO
{
public:
    enum class Fault { None, Error, ShortWrite };
    Fault fault = Fault::None;
    int failAt = 0;
    int failErrno = EIO;
    int fallocateErrno = 0;
    int syncErrno = 0;
    int writes = 0;
    std::uint64_t bytesWritten = 0;
    int truncates = 0;
    std::function<void()> onFirstWrite;

    ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) override
    {
        ++writes;
        if (writes == 1 && onFirstWrite)
            onFirstWrite();
        if (writes == failAt && fault == Fault::Error) {
            errno = failErrno;
            return -1;
        }
        if (writes == failAt && fault == Fault::ShortWrite && count > 1)
            count /= 2;
        const ssize_t n = BLFileIO::pwrite(fd, buffer, count, offset);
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

BLByteSliceRef memorySlice(const std::vector<std::uint8_t> &bytes)
{
    return BLSharedMemoryByteSlice::createWithUnsharedData(bytes);
}

// Writes the oracle's bytes plainly beside the saved file and compares them with cmp.
void expectSameAsOracle(const TempDir &dir, const std::string &saved, const std::vector<std::uint8_t> &oracle,
                        const std::string &what)
{
    if (!requireTool("cmp"))
        GTEST_SKIP() << "cmp missing";
    const std::string expected = dir.file("expected");
    writeFile(expected, oracle);
    EXPECT_EQ(runProgram({"cmp", saved, expected}), 0) << what;
}

struct Fixture
{
    TempDir dir;
    std::string path;
    std::vector<std::uint8_t> oracle;
    std::shared_ptr<BLBTreeByteArray> array;
    BLRef<BLFileReference> file;

    explicit Fixture(std::vector<std::uint8_t> bytes) : path(dir.file("doc")), oracle(std::move(bytes))
    {
        writeFile(path, oracle);
        reopen();
    }
    void reopen()
    {
        file = BLFileReference::createWithPath(path);
        array = arrayOverFile(file);
    }
    void insert(std::uint64_t at, const std::vector<std::uint8_t> &bytes)
    {
        array->insertByteSliceInRange(memorySlice(bytes), BLRange{at, 0});
        oracle.insert(oracle.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    }
    void erase(std::uint64_t at, std::uint64_t n)
    {
        array->deleteBytesInRange(BLRange{at, n});
        oracle.erase(oracle.begin() + static_cast<long>(at), oracle.begin() + static_cast<long>(at + n));
    }
    // Cut and paste: the bytes keep reading the file from their old place.
    void move(std::uint64_t from, std::uint64_t n, std::uint64_t to)
    {
        auto piece = array->subarrayWithRange(BLRange{from, n});
        const std::vector<std::uint8_t> bytes(oracle.begin() + static_cast<long>(from),
                                              oracle.begin() + static_cast<long>(from + n));
        erase(from, n);
        array->insertByteArrayInRange(*piece, BLRange{to, 0});
        oracle.insert(oracle.begin() + static_cast<long>(to), bytes.begin(), bytes.end());
    }
    void copy(std::uint64_t from, std::uint64_t n, std::uint64_t to)
    {
        auto piece = array->subarrayWithRange(BLRange{from, n});
        const std::vector<std::uint8_t> bytes(oracle.begin() + static_cast<long>(from),
                                              oracle.begin() + static_cast<long>(from + n));
        array->insertByteArrayInRange(*piece, BLRange{to, 0});
        oracle.insert(oracle.begin() + static_cast<long>(to), bytes.begin(), bytes.end());
    }
};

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
        const auto ranges = f.array->rangesOfFileModifiedIfSavedToFile(*f.file);
        EXPECT_FALSE(ranges.empty()) << c.what;
        auto io = std::make_shared<FaultyIO>();
        BLError error;
        ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, &error, io))
            << c.what << ": " << error.message;
        expectSameAsOracle(f.dir, f.path, f.oracle, c.what);
        // Only what moved or changed is written.
        std::uint64_t changed = 0;
        for (const BLRange &r : ranges)
            changed += std::min<std::uint64_t>(BLMaxRange(r), f.oracle.size()) -
                       std::min<std::uint64_t>(r.location, f.oracle.size());
        EXPECT_EQ(io->bytesWritten, changed) << c.what;
    }
}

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
    for (const auto &chain : plan.orderedChains()) {
        int err = 0;
        ASSERT_EQ(chain->writeToFileTrackingProgress(*writable, holder.sink(), &err),
                  BLByteSliceFileOperation::kWritten);
        peak = std::max(peak, chain->peakAllocatedMemory());
    }
    for (const auto &op : plan.externalOperations()) {
        int err = 0;
        ASSERT_EQ(op->writeToFileTrackingProgress(*writable, holder.sink(), &err),
                  BLByteSliceFileOperation::kWritten);
    }
    EXPECT_LE(peak, BLByteSliceFileOperationChained::kMaximumAllocatedMemory + (1u << 20));
    expectSameAsOracle(f.dir, f.path, f.oracle, "budget");
}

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
    EXPECT_EQ(f.array->rangesOfFileModifiedIfSavedToFile(*f.file), (std::vector<BLRange>{{0, 100000}}));
}

// Random edit sequences, saved in place after each batch and compared with cmp; the next
// batch edits an array over the saved file.
TEST(BLByteArraySave, DifferentialRandomEditsSavedInPlace)
{
    std::mt19937_64 rng(2024);
    Fixture f(randomBytes(256 * 1024, rng));
    for (int round = 0; round < 25; ++round) {
        const int edits = 1 + static_cast<int>(rng() % 40);
        for (int e = 0; e < edits; ++e) {
            const std::uint64_t len = f.oracle.size();
            switch (rng() % 5) {
            case 0:
                f.insert(rng() % (len + 1), randomBytes(1 + rng() % 2000, rng));
                break;
            case 1:
                if (len > 100) {
                    const std::uint64_t at = rng() % (len - 50);
                    f.erase(at, 1 + rng() % std::min<std::uint64_t>(len - at, 20000));
                }
                break;
            case 2:
                if (len > 100) {
                    const std::uint64_t n = 1 + rng() % (len / 3);
                    const std::uint64_t from = rng() % (len - n);
                    f.move(from, n, rng() % (len - n + 1));
                }
                break;
            case 3:
                if (len > 100) {
                    const std::uint64_t n = 1 + rng() % std::min<std::uint64_t>(5000, len);
                    const std::uint64_t from = rng() % (len - n + 1);
                    f.copy(from, n, rng() % (len + 1));
                }
                break;
            default:
                f.insert(rng() % (len + 1), {static_cast<std::uint8_t>(rng())});
                break;
            }
            checkTree(*f.array);
        }
        BLError error;
        ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, &error))
            << "round " << round << ": " << error.message;
        expectSameAsOracle(f.dir, f.path, f.oracle, "round " + std::to_string(round));
        if (HasFailure())
            return;
        f.reopen();
    }
}

// Failures injected on the k-th write of a small plan, for every k: a save either reports
// failure, or succeeds with exactly the right bytes.
TEST(BLByteArraySave, InjectedWriteFailuresAreNeverReportedAsSuccess)
{
    std::mt19937_64 rng(77);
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
        for (int k = 1;; ++k) {
            Fixture f(original);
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
            if (fault.fault == FaultyIO::Fault::ShortWrite || !reached) {
                EXPECT_TRUE(ok) << fault.what << " k " << k << ": " << error.message;
                expectSameAsOracle(f.dir, f.path, f.oracle,
                                   std::string(fault.what) + " k " + std::to_string(k));
            } else {
                EXPECT_FALSE(ok) << fault.what << " k " << k;
                EXPECT_TRUE(error.isError());
                if (fault.err == ENOSPC) {
                    EXPECT_EQ(error.code, BLError::kFileWriteOutOfSpace);
                }
            }
            planWrites = io->writes;
            if (!reached || HasFailure())
                break;
        }
        EXPECT_GE(planWrites, 8) << fault.what << ": the plan must give every kind of write a chance to fail";
    }
}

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
        tracker->requestCancel();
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
        io->onFirstWrite = [&] { tracker->requestCancel(); };
        EXPECT_TRUE(f.array->writeToFileTrackingProgressError(f.path, tracker.get(), nullptr, io));
        expectSameAsOracle(f.dir, f.path, f.oracle, "late cancel");
        EXPECT_EQ(tracker->currentProgress.load(), tracker->maxProgress());
    }
}

TEST(BLByteArraySave, ClearingDependenciesOnFileRanges)
{
    std::mt19937_64 rng(12);
    Fixture f(randomBytes(100000, rng));
    auto copy = f.array->subarrayWithRange(BLRange{1000, 5000});
    const auto before = contents(*copy);
    ASSERT_TRUE(copy->clearDependenciesOnRangesInFile({{3000, 100}}, *f.file));
    const auto slices = copy->byteSlices();
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0]->sourceRangeForFile(*f.file), (BLRange{1000, 2000}));
    EXPECT_EQ(slices[1]->sourceRangeForFile(*f.file), BLNoRange);
    EXPECT_EQ(slices[2]->sourceRangeForFile(*f.file), (BLRange{3100, 2900}));
    EXPECT_EQ(contents(*copy), before);

    // The bytes a copy holds survive a save that rewrites them.
    f.erase(0, 4000);
    const auto ranges = f.array->rangesOfFileModifiedIfSavedToFile(*f.file);
    auto pasted = f.array->subarrayWithRange(BLRange{0, 3000});
    const auto pastedBefore = contents(*pasted);
    ASSERT_TRUE(pasted->clearDependenciesOnRangesInFile(ranges, *f.file));
    ASSERT_TRUE(f.array->writeToFileTrackingProgressError(f.path, nullptr, nullptr));
    EXPECT_EQ(contents(*pasted), pastedBefore);
}

TEST(BLByteArraySave, ClearingMoreThanTheBudgetChangesNothing)
{
    TempDir dir;
    const std::uint64_t size = (16 << 20) + 10;
    {
        auto w = BLFileReference::createWritableWithPath(dir.file("big"));
        ASSERT_TRUE(w->setLength(size));
    }
    auto file = BLFileReference::createWithPath(dir.file("big"));
    auto array = arrayOverFile(file);
    const std::uint32_t generation = array->changeGenerationCount();
    EXPECT_FALSE(array->clearDependenciesOnRangesInFile({{0, (16 << 20) + 1}}, *file));
    EXPECT_EQ(array->byteSlices().size(), 1u);
    EXPECT_EQ(array->changeGenerationCount(), generation);
    EXPECT_TRUE(array->clearDependenciesOnRangesInFile({{0, 16 << 20}}, *file));
    EXPECT_EQ(array->byteSlices().size(), 2u);
}

} // namespace
