// In-place save: one byte inserted at the start of a large file against dd rewriting it in place, one
// byte overwritten in the middle (bytes written), and planning time for scattered edits.

#include "BLBTreeByteArray.h"
#include "BLFileByteSlice.h"
#include "BLSavePlan.h"
#include "BLSharedMemoryByteSlice.h"
#include "BenchSupport.h"
#include "ScratchFolder.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace byteloom;
using namespace byteloom::bench;

namespace {

// Passes writes on to the real pwrite and adds up the bytes it reports, so that a save's writing
// can be measured.
class CountingIO : public BLFileIO
{
public:
    std::uint64_t written = 0;
    ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) override
    {
        const ssize_t n = BLFileIO::pwrite(fd, buffer, count, offset);
        // A short write counts for what it wrote; a failure returns -1, which the unsigned cast
        // would turn into a huge count.
        if (n > 0)
            written += static_cast<std::uint64_t>(n);
        return n;
    }
};

// Puts the whole file into a new array as one slice; fileOut, when given, also receives the file
// reference.
std::shared_ptr<BLBTreeByteArray> openArray(const std::string &path,
                                            BLRef<BLFileReference> *fileOut = nullptr)
{
    auto file = BLFileReference::createWithPath(path);
    auto array = BLBTreeByteArray::create();
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
    if (fileOut)
        *fileOut = file;
    return array;
}

} // namespace

// Returns 2 when the scratch files cannot be made and 1 when a save or the dd it is compared with
// fails.
int main()
{
    const bool smoke = smokeRun();
    const std::uint64_t size = smoke ? (16ull << 20) : (1ull << 30);
    const ScratchFolder scratch;
    const std::string path = scratch.file("document.bin");
    const std::string copy = scratch.file("copy.bin");
    if (!scratch.isValid() || !makeFile(path, size, false))
        return 2;
    std::printf("in-place save of a %llu MiB file\n", static_cast<unsigned long long>(size >> 20));

    // One byte at the start: every byte of the file moves. The reference rewrites the same
    // file in place (every byte read and written back at its own position) and flushes it, as
    // the save does; each starts from the file's pages in the cache, the two alternate, and
    // the medians of five runs are compared.
    {
        constexpr int kRuns = 5;
        std::vector<double> ours;
        std::vector<double> reference;
        long peak = 0;
        for (int run = 0; run < kRuns; ++run) {
            // Opened anew each run because the save before it left the file one byte longer.
            auto array = openArray(path);
            const std::uint8_t byte = 0x5A;
            array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(&byte, 1),
                                          BLRange{0, 0});
            timeProgram({"cat", path});
            // After the reset the peak starts again from the current resident size, so the
            // difference taken after the save is what the save added. Were the reset refused, only
            // growth beyond the older peak would show.
            resetPeakResident();
            const long before = peakResidentKiB();
            const auto start = std::chrono::steady_clock::now();
            BLError error;
            if (!array->writeToFileTrackingProgressError(path, nullptr, &error)) {
                std::fprintf(stderr, "save failed: %s\n", error.message.c_str());
                return 1;
            }
            ours.push_back(secondsSince(start));
            // Read before the programs below run, and kept as the largest of the runs, not their
            // median.
            peak = std::max(peak, peakResidentKiB() - before);
            timeProgram({"cat", path});
            // Input and output are the same file, so without notrunc dd would empty it before
            // reading. fdatasync makes dd flush before it exits, which puts the flush inside its
            // time.
            const double dd = timeProgram(
                {"dd", "if=" + path, "of=" + path, "bs=1M", "conv=notrunc,fdatasync", "status=none"});
            if (dd < 0) {
                std::fprintf(stderr, "dd failed\n");
                return 1;
            }
            reference.push_back(dd);
        }
        printRow("insert 1 byte at the start and save, s", median(ours), "dd conv=notrunc,fdatasync, s",
                 median(reference), "s");
        printRow("peak memory added by the save, KiB", double(peak), "8 MiB, KiB", 8192.0, "KiB");
    }
    // One byte overwritten in the middle.
    {
        auto array = openArray(path);
        const std::uint8_t byte = 0xA5;
        // A length of 1 replaces a byte instead of inserting one, so the file keeps its length and
        // nothing after it has to move. The earlier saves only made the file longer, so size / 2
        // is still inside it.
        array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(&byte, 1),
                                      BLRange{size / 2, 1});
        auto io = std::make_shared<CountingIO>();
        auto start = std::chrono::steady_clock::now();
        if (!array->writeToFileTrackingProgressError(path, nullptr, nullptr, io))
            return 1;
        const double ours = secondsSince(start);
        // Brings the file's pages into the cache for the dd copy timed below.
        timeProgram({"cat", path});
        printRow("overwrite 1 byte in the middle: bytes written", double(io->written), "one page, bytes",
                 4096.0, "bytes");
        printRow("overwrite 1 byte in the middle: time, ms", ours * 1e3, "dd copying the file, ms",
                 timeProgram({"dd", "if=" + path, "of=" + copy, "bs=1M", "status=none"}) * 1e3, "ms");
    }
    // Planning for scattered edits.
    double previous = 0;
    // The smoke run stops after the first count, so it prints no comparison between the two.
    for (const int edits : {10000, 100000}) {
        if (smoke && edits > 10000)
            break;
        BLRef<BLFileReference> file;
        auto array = openArray(path, &file);
        // The same seed and starting length for both counts make the first 10,000 edits of the
        // larger run the same as the smaller run's.
        std::mt19937_64 rng(3);
        const std::uint8_t byte = 1;
        auto slice = BLSharedMemoryByteSlice::createWithUnsharedData(&byte, 1);
        for (int i = 0; i < edits; ++i) {
            const std::uint64_t at = rng() % array->length();
            // Deletes come first here: the length drops by one and the next insert restores it, so
            // the array stays about as long as the file however many edits are made.
            if (i % 2)
                array->insertByteSliceInRange(slice, BLRange{at, 0});
            else
                array->deleteBytesInRange(BLRange{at, 1});
        }
        auto writable = BLFileReference::createWritableWithPath(path);
        BLProgressSinkHolder holder(nullptr);
        BLSavePlan plan;
        // Started after the edits and after opening the writable reference, so that building the
        // plan is all that is timed; the plan is not carried out here.
        auto start = std::chrono::steady_clock::now();
        plan.build(*array, *writable, holder.sink());
        const double ours = secondsSince(start);
        const std::string label = "plan " + std::to_string(edits) + " scattered edits, ms";
        // previous is 0 only in the first round, which has dd as its reference. In the second, a
        // ratio near 10 means planning time grows in step with the number of edits, and one near
        // 100 with its square.
        if (previous > 0)
            printRow(label, ours * 1e3, "plan of 10x fewer edits, ms", previous * 1e3, "ms");
        else
            printRow(label, ours * 1e3, "dd copying the file, ms",
                     timeProgram({"dd", "if=" + path, "of=" + copy, "bs=1M", "status=none"}) * 1e3, "ms");
        previous = ours;
    }
    return 0;
}
