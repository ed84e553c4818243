/*
 * Tests an editable byte array that is built from slices of files and memory, and the read-only
 * data view made from it. Edits run on a small or file-backed array, and the bytes are then read
 * back and compared with a vector or a written-out list. Other checks look past the bytes at the
 * slice count and file ranges, the number of file reads, the generation counter and the calls to a
 * lock observer. Calls that break the contract run as death tests, while edits of a locked array
 * are expected to throw.
 */
#include "BLByteArrayProxiedData.h"
#include "BLException.h"
#include "BLFullMemoryByteSlice.h"
#include "BLSharedMemoryByteSlice.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// The largest 64-bit offset. Adding a length of 1 wraps to 0, so a bounds check that compared only
// location plus length with the array's length would accept it.
constexpr std::uint64_t kHighestOffset = ~std::uint64_t(0);

// Counts the reads that reach the file and passes each on unchanged, so a test can tell whether an
// operation touched the file.
class CountingIO : public BLFileIO
{
public:
    std::atomic<int> reads{0};
    ssize_t pread(int fd, void *buffer, size_t count, off_t offset) override
    {
        ++reads;
        return BLFileIO::pread(fd, buffer, count, offset);
    }
};

// Long random edit sequences on a file-backed array against a std::vector oracle, comparing
// every byte and checking the tree after each step.
TEST(BLBTreeByteArray, DifferentialAgainstVectorOverARealFile)
{
    // Fixed seeds make each sequence repeatable; a failure prints its seed and step.
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        TempDir dir;
        std::mt19937_64 rng(seed);
        std::vector<std::uint8_t> oracle = randomBytes(48 * 1024, rng);
        writeFile(dir.file("data"), oracle);
        auto file = BLFileReference::createWithPath(dir.file("data"));
        ASSERT_TRUE(file);
        auto array = arrayOverFile(file);
        // Gives a number below bound, or 0 when bound is 0, which avoids a division by zero in the
        // remainder.
        auto pick = [&](std::uint64_t bound) { return bound ? rng() % bound : 0; };
        for (int step = 0; step < 3000; ++step) {
            const std::uint64_t len = oracle.size();
            const int op = static_cast<int>(rng() % 6);
            // An empty array can only take an insertion here, because deleting and replacing need
            // at least one existing byte.
            if (op == 0 || len == 0) { // insert
                // The bound is len + 1 so that the position may equal the length, which appends.
                const std::uint64_t at = pick(len + 1);
                // About one insertion in four has up to 3000 bytes, the rest at most 20, which
                // mixes large pieces with small ones.
                const auto bytes = randomBytes(rng() % 4 == 0 ? 1 + rng() % 3000 : 1 + rng() % 20, rng);
                array->insertByteSliceInRange(memorySlice(bytes), BLRange{at, 0});
                oracle.insert(oracle.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
            } else if (op == 1) { // delete
                const std::uint64_t at = pick(len);
                // The count is at least 1 and stays inside the array. With len 100 and at 98 the
                // bound is 2, so n is 1 or 2 and the range ends at 100 at the latest. About a
                // third of the deletions may take up to 8000 bytes.
                const std::uint64_t n = 1 + pick(std::min<std::uint64_t>(len - at, rng() % 3 ? 64 : 8000));
                array->deleteBytesInRange(BLRange{at, n});
                oracle.erase(oracle.begin() + static_cast<long>(at),
                             oracle.begin() + static_cast<long>(at + n));
            } else if (op == 2) { // replace
                const std::uint64_t at = pick(len);
                const std::uint64_t n = 1 + pick(std::min<std::uint64_t>(len - at, 100));
                const auto bytes = randomBytes(1 + rng() % 50, rng);
                array->insertByteSliceInRange(memorySlice(bytes), BLRange{at, n});
                oracle.erase(oracle.begin() + static_cast<long>(at),
                             oracle.begin() + static_cast<long>(at + n));
                oracle.insert(oracle.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
            } else if (op == 3) { // subarray pasted elsewhere
                const std::uint64_t at = pick(len);
                // The + 1 lets n be 0, so empty subarrays are taken and pasted too.
                const std::uint64_t n = pick(std::min<std::uint64_t>(len - at, 5000) + 1);
                auto sub = array->subarrayWithRange(BLRange{at, n});
                ASSERT_EQ(contents(*sub),
                          std::vector<std::uint8_t>(oracle.begin() + static_cast<long>(at),
                                                    oracle.begin() + static_cast<long>(at + n)));
                const std::uint64_t to = pick(len + 1);
                // The expected bytes are copied out before the paste, since a vector cannot insert
                // a range of its own elements. The target may lie inside the range the piece was
                // taken from.
                const std::vector<std::uint8_t> piece(oracle.begin() + static_cast<long>(at),
                                                      oracle.begin() + static_cast<long>(at + n));
                array->insertByteArrayInRange(*sub, BLRange{to, 0});
                oracle.insert(oracle.begin() + static_cast<long>(to), piece.begin(), piece.end());
            } else if (op == 4 && len < 80000) { // self-insertion over a range
                // The limit on len in this branch keeps the doubled array below the trimming size:
                // at most 79999 + 79999 = 159998 bytes. Longer arrays go to the typing branch
                // instead.
                const std::uint64_t at = pick(len);
                const std::uint64_t n = pick(std::min<std::uint64_t>(len - at, 10) + 1);
                const std::vector<std::uint8_t> whole = oracle;
                // The array is source and target at once. The result must hold its content from
                // before the edit, so the oracle works from a full copy.
                array->insertByteArrayInRange(*array, BLRange{at, n});
                oracle.erase(oracle.begin() + static_cast<long>(at),
                             oracle.begin() + static_cast<long>(at + n));
                oracle.insert(oracle.begin() + static_cast<long>(at), whole.begin(), whole.end());
            } else { // typing at one place
                // Twenty single bytes, each placed right after the one before, as a user typing
                // would insert them.
                std::uint64_t at = pick(len + 1);
                for (int k = 0; k < 20; ++k, ++at) {
                    const std::vector<std::uint8_t> typed{static_cast<std::uint8_t>(rng())};
                    array->insertByteSliceInRange(memorySlice(typed), BLRange{at, 0});
                    oracle.insert(oracle.begin() + static_cast<long>(at), typed[0]);
                }
            }
            // Insertions outweigh deletions over time, and each step compares the whole content,
            // so the array is cut back to its first 60000 bytes once it passes 160000.
            if (oracle.size() > 160000) {
                array->deleteBytesInRange(BLRange{60000, oracle.size() - 60000});
                oracle.resize(60000);
            }
            checkTree(*array);
            ASSERT_EQ(array->length(), oracle.size()) << "seed " << seed << " step " << step;
            ASSERT_EQ(contents(*array), oracle) << "seed " << seed << " step " << step;
        }
        // After thousands of edits the copy must hold equal bytes but start its own generation
        // count at 0.
        auto copy = array->mutableCopy();
        EXPECT_TRUE(copy->isEqual(*array));
        EXPECT_EQ(copy->changeGenerationCount(), 0u);
    }
}

TEST(BLBTreeByteArray, EdgeCasesTable)
{
    // Each value is its offset plus 10, so an expected list shows which original bytes survived;
    // most inserted bytes are below 10 to stand apart.
    const std::vector<std::uint8_t> base{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    struct Case
    {
        const char *what;
        std::function<void(BLBTreeByteArray &)> edit;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"delete the first byte",
         [](auto &a) {
             a.deleteBytesInRange({0, 1});
         },
         {11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"delete the last byte",
         [](auto &a) {
             a.deleteBytesInRange({9, 1});
         },
         {10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"insert at the start",
         [](auto &a) {
             a.insertByteSliceInRange(memorySlice({1, 2}), {0, 0});
         },
         {1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"insert at the end",
         [](auto &a) {
             a.insertByteSliceInRange(memorySlice({1}), {10, 0});
         },
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 1}},
        {"insert in the middle",
         [](auto &a) {
             a.insertByteSliceInRange(memorySlice({1}), {5, 0});
         },
         {10, 11, 12, 13, 14, 1, 15, 16, 17, 18, 19}},
        {"delete everything",
         [](auto &a) {
             a.deleteBytesInRange({0, 10});
         },
         {}},
        {"replace everything",
         [](auto &a) {
             a.insertByteSliceInRange(memorySlice({7}), {0, 10});
         },
         {7}},
        {"empty slice over a range deletes it",
         [](auto &a) {
             // An insertion first removes its range, so with nothing to insert it acts as a
             // deletion: offsets 2 to 7 go, leaving 10, 11, 18, 19.
             a.insertByteSliceInRange(BLFullMemoryByteSlice::createWithData(nullptr, 0), {2, 6});
         },
         {10, 11, 18, 19}},
        {"empty slice and empty range",
         [](auto &a) {
             a.insertByteSliceInRange(BLFullMemoryByteSlice::createWithData(nullptr, 0), {4, 0});
         },
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"delete an empty range at the end",
         [](auto &a) {
             // A location equal to the length is valid when the range is empty.
             a.deleteBytesInRange({10, 0});
         },
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"itself appended",
         [](auto &a) {
             a.insertByteArrayInRange(a, {10, 0});
         },
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"itself over its middle",
         [](auto &a) {
             // Offsets 0 and 9 stay and the ten old bytes go between them, giving 1 + 10 + 1 = 12
             // bytes. Removing the range before reading the source would lose the middle.
             a.insertByteArrayInRange(a, {1, 8});
         },
         {10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 19}},
        {"another array of two slices over a range",
         [](auto &a) {
             auto other = BLBTreeByteArray::create();
             other->insertByteSliceInRange(
                 BLFullMemoryByteSlice::createWithData(std::vector<std::uint8_t>{1, 2}), {0, 0});
             other->insertByteSliceInRange(
                 BLFullMemoryByteSlice::createWithData(std::vector<std::uint8_t>{3}), {2, 0});
             // Makes sure the source really has two slices, or the case would not test what its
             // name says. A failure here leaves only this lambda; the loop goes on to its checks.
             ASSERT_EQ(other->byteSlices().size(), 2u);
             a.insertByteArrayInRange(*other, {2, 6});
             // The source array must come out of the insertion unchanged.
             EXPECT_EQ(contents(*other), (std::vector<std::uint8_t>{1, 2, 3}));
         },
         {10, 11, 1, 2, 3, 18, 19}},
        {"an empty array over a range deletes it",
         [](auto &a) {
             a.insertByteArrayInRange(*BLBTreeByteArray::create(), {2, 6});
         },
         {10, 11, 18, 19}},
        {"delete across slices",
         [](auto &a) {
             // After both insertions the twenty 1s lie at offsets 5 to 24, the two 2s at 25 and
             // 26, and 15 follows at 27. Deleting offsets 3 to 25 starts inside the first slice
             // and ends between the 2s, so 13, 14, the 1s and one 2 go.
             a.insertByteSliceInRange(memorySlice(std::vector<std::uint8_t>(20, 1)), {5, 0});
             a.insertByteSliceInRange(BLFullMemoryByteSlice::createWithData(std::vector<std::uint8_t>{2, 2}),
                                      {25, 0});
             a.deleteBytesInRange({3, 23});
         },
         {10, 11, 12, 2, 15, 16, 17, 18, 19}},
    };
    for (const Case &c : cases) {
        // A fresh array for each case keeps the cases independent of their order.
        auto array = arrayWithBytes(base);
        const std::uint32_t generation = array->changeGenerationCount();
        c.edit(*array);
        checkTree(*array);
        EXPECT_EQ(contents(*array), c.expected) << c.what;
        // The generation must rise even for the cases that leave the bytes as they were, such as
        // an empty slice over an empty range.
        EXPECT_GT(array->changeGenerationCount(), generation) << c.what;
    }
    auto empty = arrayWithBytes(base);
    empty->deleteBytesInRange({0, 10});
    EXPECT_EQ(empty->description(), "(empty tree)");
}

TEST(BLBTreeByteArray, SlicesStayFewAndFilesUnread)
{
    TempDir dir;
    std::mt19937_64 rng(5);
    const auto bytes = randomBytes(1 << 20, rng);
    writeFile(dir.file("f"), bytes);
    auto io = std::make_shared<CountingIO>();
    auto file = BLFileReference::createWithPath(dir.file("f"), nullptr, io);
    auto array = arrayOverFile(file);
    // Inserting in the middle splits the one file slice in two, with the memory slice between
    // them.
    array->insertByteSliceInRange(memorySlice({1, 2, 3}), BLRange{500000, 0});
    EXPECT_EQ(io->reads.load(), 0) << "an edit must not read the file";
    const auto slices = array->byteSlices();
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0]->sourceRangeForFile(*file), (BLRange{0, 500000}));
    // The last slice now starts at 500003 in the array, but its range in the file still starts at
    // 500000, because file ranges do not move with edits.
    EXPECT_EQ(slices[2]->sourceRangeForFile(*file), (BLRange{500000, (1 << 20) - 500000}));

    // Ten typed bytes after the inserted ones grow that one slice.
    for (int i = 0; i < 10; ++i)
        array->insertByteSliceInRange(memorySlice({static_cast<std::uint8_t>(i)}),
                                      BLRange{500003 + std::uint64_t(i), 0});
    EXPECT_EQ(array->byteSlices().size(), 3u);
    for (int i = 0; i < 40; ++i)
        array->insertByteSliceInRange(memorySlice({static_cast<std::uint8_t>(i)}),
                                      BLRange{500013 + std::uint64_t(i), 0});
    EXPECT_EQ(array->byteSlices().size(), 3u);
    // Checked before contents is called below, which asks for the file's bytes.
    EXPECT_EQ(io->reads.load(), 0);

    auto other = arrayWithBytes(contents(*array));
    EXPECT_TRUE(array->isEqual(*other)) << "same bytes in different slice layouts";
    // Replaces one byte by 0. The random byte there may already be 0, so the expected answer is
    // worked out from the array instead of being fixed as false.
    other->insertByteSliceInRange(memorySlice({0}), BLRange{700000, 1});
    EXPECT_EQ(array->isEqual(*other), contents(*array)[700000] == 0);
}

TEST(BLBTreeByteArray, ChangeLock)
{
    auto array = arrayWithBytes({1, 2, 3});
    std::vector<bool> seen;
    const int token =
        array->addChangesAreLockedObserver([&](const BLByteArray &, bool locked) { seen.push_back(locked); });
    // One increment locks the array, and the observer hears true.
    array->incrementChangeLockCounter();
    EXPECT_TRUE(array->changesAreLocked());
    const std::uint32_t generation = array->changeGenerationCount();
    try {
        array->deleteBytesInRange({0, 1});
        FAIL();
    } catch (const BLException &e) {
        EXPECT_EQ(e.kind(), BLException::Kind::InvalidArgument);
        // A result of 0 from rfind with start 0 means the message begins with this text; what
        // follows it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Selector deleteBytesInRange: sent to a locked byte array", 0),
                  0u);
    }
    EXPECT_THROW(array->insertByteArrayInRange(*array, {0, 0}), BLException);
    // The refused edits must leave both the counter and the bytes as they were.
    EXPECT_EQ(array->changeGenerationCount(), generation);
    EXPECT_EQ(contents(*array), (std::vector<std::uint8_t>{1, 2, 3}));
    array->decrementChangeLockCounter();
    array->deleteBytesInRange({0, 1});
    EXPECT_EQ(contents(*array), (std::vector<std::uint8_t>{2, 3}));
    // A decrement without a matching increment throws.
    EXPECT_THROW(array->decrementChangeLockCounter(), BLException);
    // The observer holds a reference to seen, which is destroyed before array because it was
    // declared later, so it is removed while both exist.
    array->removeChangesAreLockedObserver(token);
    // Three calls are expected although there was one lock and one unlock: the list ends with a
    // further true, after which no other change of the lock is made.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

// Contract stops of byte arrays, ranges reaching 2^64 - 1 included.
TEST(BLBTreeByteArrayDeathTest, ContractStops)
{
    // In this style each death test runs the program anew in a child process up to the statement
    // under test, instead of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto array = arrayWithBytes({1, 2, 3, 4});
    std::uint8_t buffer[8];
    struct Case
    {
        const char *what;
        std::function<void()> call;
        // A pattern looked for in what the dying process writes to its error output.
        const char *message;
    };
    const Case cases[] = {
        {"delete at 2^64-1",
         [&] {
             array->deleteBytesInRange({kHighestOffset, 1});
         },
         "Assertion failed"},
        {"delete past the end",
         [&] {
             // The range starts inside the array but ends at 2 + 3 = 5, one past its four bytes.
             array->deleteBytesInRange({2, 3});
         },
         "Assertion failed"},
        {"copy reaching 2^64",
         [&] {
             // The end is 2^64 - 2 + 2, which wraps to 0 in 64 bits, so the range must be refused
             // without trusting that sum.
             array->copyBytesRange(buffer, {kHighestOffset - 1, 2});
         },
         "Assertion failed"},
        {"copy past the end",
         [&] {
             array->copyBytesRange(buffer, {4, 1});
         },
         "Assertion failed"},
        {"copy to null",
         [&] {
             // The range itself is valid, so the null destination is the only reason to stop.
             array->copyBytesRange(nullptr, {0, 1});
         },
         "NULL value for parameter dst"},
        {"insert past the end",
         [&] {
             // Offset 4 would append; 5 leaves a gap after the last byte and is refused even with
             // an empty range.
             array->insertByteSliceInRange(memorySlice({1}), {5, 0});
         },
         "Assertion failed"},
        {"replace range at the top",
         [&] {
             array->insertByteArrayInRange(*array, {kHighestOffset, 1});
         },
         "Assertion failed"},
        {"subarray past the end",
         [&] {
             array->subarrayWithRange({1, 4});
         },
         "Assertion failed"},
        {"null slice",
         [&] {
             array->insertByteSliceInRange(nullptr, {0, 0});
         },
         "NULL value for parameter slice"},
    };
    // Each call dies in a child process, so the array here keeps its four bytes for the next case.
    for (const Case &c : cases)
        EXPECT_DEATH(c.call(), c.message) << c.what;
}

// The proxied data keeps a copy of the array: edits of the array after it was made are not
// seen, ranges come from the copy until the bytes are flattened, then from the flat buffer;
// ranges outside it and a null array stop the program.
TEST(BLByteArrayProxiedData, SnapshotRangesFlatteningAndMisuse)
{
    std::mt19937_64 rng(7);
    const std::vector<std::uint8_t> bytes = randomBytes(3000, rng);
    auto array = arrayWithBytes(bytes);
    const auto data = BLByteArrayProxiedData::create(array.get());
    // Leaves 2000 bytes in the array, while the data must still report and return the 3000 it was
    // made from.
    array->deleteBytesInRange({0, 1000});
    ASSERT_EQ(data->length(), 3000u);

    std::vector<std::uint8_t> out(3000);
    // Comes before the call to bytes, which flattens the data, so this read is served from the
    // copied array and must not flatten it.
    data->getBytes(out.data());
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(data->isFlattened());
    const std::uint8_t *flat = data->bytes();
    EXPECT_TRUE(data->isFlattened());
    EXPECT_EQ(std::vector<std::uint8_t>(flat, flat + 3000), bytes);
    std::vector<std::uint8_t> part(100);
    // Read after flattening, so these last 100 bytes come from the flat buffer.
    data->getBytesRange(part.data(), {2900, 100});
    EXPECT_EQ(part, std::vector<std::uint8_t>(bytes.end() - 100, bytes.end()));
    // An empty range at the very end is valid, and a null destination is accepted because nothing
    // is written.
    data->getBytesRange(nullptr, {3000, 0});

    // The temporary array is released at the end of this statement; the checks that follow rely on
    // the data's own copy.
    const auto empty = BLByteArrayProxiedData::create(BLBTreeByteArray::create().get());
    EXPECT_EQ(empty->length(), 0u);
    // Even with no bytes the pointer must not be null.
    EXPECT_NE(empty->bytes(), nullptr);

    // The range starts inside the data but ends at 3050, past its 3000 bytes.
    EXPECT_DEATH(data->getBytesRange(part.data(), {2950, 100}), "Assertion failed");
    EXPECT_DEATH(BLByteArrayProxiedData::create(nullptr), "NULL value for parameter array");
}

} // namespace
