// Opening, editing and reading a file-backed byte array: opening and per-edit cost must not
// grow with the file's size; a sequential read is compared with cat.

#include "BLBTreeByteArray.h"
#include "BLFileByteSlice.h"
#include "BLSharedMemoryByteSlice.h"
#include "BenchSupport.h"
#include "ScratchFolder.h"

#include <cstdio>
#include <random>
#include <vector>

using namespace byteloom;
using namespace byteloom::bench;

namespace {

// The result of one timed open; array is null when the file could not be opened.
struct Opened
{
    std::shared_ptr<BLBTreeByteArray> array;
    double seconds;
    long residentDeltaKiB;
};

Opened openArray(const std::string &path)
{
    // Read before the file reference exists, so that its memory counts towards the open as well.
    const long before = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    auto file = BLFileReference::createWithPath(path);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return {};
    }
    auto array = BLBTreeByteArray::create();
    // The whole file goes in as a single slice, at offset 0 of an empty array; the zero length
    // means nothing is replaced.
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
    return {array, secondsSince(start), residentKiB() - before};
}

// Random one-byte inserts and deletes; nanoseconds per operation.
double editCost(BLBTreeByteArray &array, int operations)
{
    std::mt19937_64 rng(99);
    const std::uint8_t byte = 0x42;
    // Made once, before the clock starts, and inserted again and again, so that only the edits are
    // timed.
    auto slice = BLSharedMemoryByteSlice::createWithUnsharedData(&byte, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < operations; ++i) {
        // The position is below the length, so a delete has a byte to remove. Inserts come first
        // and alternate with deletes: a length L goes to L + 1 and back to L, so the array never
        // runs empty and the modulo never meets zero.
        const std::uint64_t at = rng() % array.length();
        if (i % 2 == 0)
            array.insertByteSliceInRange(slice, BLRange{at, 0});
        else
            array.deleteBytesInRange(BLRange{at, 1});
    }
    return secondsSince(start) * 1e9 / operations;
}

// Copies the array out in steps of up to 1 MiB, front to back, and returns the seconds taken.
double readAll(const BLByteArray &array)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    // Writing a byte of every step to a volatile keeps the optimizer from treating the copied data
    // as unused.
    volatile std::uint8_t sink = 0;
    for (std::uint64_t at = 0; at < array.length();) {
        // The last step is cut to what remains; n is at least 1 inside the loop, so buffer[n - 1]
        // exists.
        const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), array.length() - at);
        array.copyBytesRange(buffer.data(), BLRange{at, n});
        sink = sink ^ buffer[n - 1];
        at += n;
    }
    return secondsSince(start);
}

} // namespace

int main()
{
    const bool smoke = smokeRun();
    // The big file is 1024 times the small one (4 GiB against 4 MiB), or 16 times in a smoke run,
    // so a cost that grows with size stands out in the ratio.
    const std::uint64_t bigSize = smoke ? (64ull << 20) : (4ull << 30);
    const std::uint64_t smallSize = 4ull << 20;
    const int operations = smoke ? 2000 : 100000;
    const ScratchFolder scratch;
    const std::string big = scratch.file("big.bin");
    const std::string small = scratch.file("small.bin");
    // The folder is tested first: without one, the path would be "/big.bin", and the short circuit
    // keeps makeFile from trying it.
    if (!scratch.isValid() || !makeFile(big, bigSize, true) || !makeFile(small, smallSize, true))
        return 2;

    std::printf("byte array over a file: %llu MiB sparse file against a %llu MiB one\n",
                static_cast<unsigned long long>(bigSize >> 20),
                static_cast<unsigned long long>(smallSize >> 20));
    const Opened smallOpen = openArray(small);
    const Opened bigOpen = openArray(big);
    if (!smallOpen.array || !bigOpen.array)
        return 2;
    const double headTime = timeProgram({"head", "-c", "1", big});
    printRow("open (big file), ms", bigOpen.seconds * 1e3, "open (small file), ms", smallOpen.seconds * 1e3,
             "ms");
    printRow("open (big file), ms", bigOpen.seconds * 1e3, "head -c 1 (big file), ms", headTime * 1e3, "ms");
    printRow("resident memory added by open, KiB", double(bigOpen.residentDeltaKiB), "file size, KiB",
             double(bigSize >> 10), "KiB");

    const double bigEdit = editCost(*bigOpen.array, operations);
    const double smallEdit = editCost(*smallOpen.array, operations);
    // Without notrunc, dd would cut the file at the seek position and leave 12346 bytes, and the
    // sequential read below would have almost nothing to read.
    const double ddTime = timeProgram(
        {"dd", "if=/dev/zero", "of=" + big, "bs=1", "count=1", "seek=12345", "conv=notrunc", "status=none"});
    printRow("one-byte insert/delete (big file), ns", bigEdit, "same on the small file, ns", smallEdit, "ns");
    printRow("one-byte insert/delete (big file), ns", bigEdit, "dd one byte in place, ns", ddTime * 1e9,
             "ns");

    // Both read a file whose pages are already cached (a first cat fills the cache).
    timeProgram({"cat", big});
    // Opened afresh because the first array holds the random edits; this one is the plain file,
    // the same bytes cat reads.
    const Opened reopened = openArray(big);
    if (!reopened.array)
        return 2;
    const double ours = readAll(*reopened.array);
    const double cat = timeProgram({"cat", big});
    printRow("sequential read of the whole array, s", ours, "cat file > /dev/null, s", cat, "s");
    return 0;
}
