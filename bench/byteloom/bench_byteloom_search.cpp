// Byte search throughput against memchr and memmem on the same bytes in memory and against grep,
// with needles of letters that occur nowhere else and needles drawn from the haystack itself.

#include "BLBTreeByteArray.h"
#include "BLFileByteSlice.h"
#include "BLSharedMemoryByteSlice.h"
#include "BenchSupport.h"
#include "ScratchFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace byteloom;
using namespace byteloom::bench;

namespace {

// The same search split between two threads, one per half of the range (the first half
// reaches n - 1 bytes into the second, so that a match across the middle is found); the
// first half's hit wins.
std::uint64_t searchInTwoHalves(const BLByteArray &array, const BLByteArray &needle, std::uint64_t size)
{
    const std::uint64_t n = needle.length();
    const std::uint64_t half = size / 2;
    std::uint64_t second = BLNotFound;
    std::thread worker([&] {
        second = array.indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
            needle, BLRange{half, size - half}, true, nullptr);
    });
    const std::uint64_t first = array.indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
        needle, BLRange{0, half + n - 1}, true, nullptr);
    worker.join();
    return first != BLNotFound ? first : second;
}

} // namespace

int main()
{
    const bool smoke = smokeRun();
    const std::uint64_t size = smoke ? (8ull << 20) : (1ull << 30);
    const ScratchFolder scratch;
    const std::string path = scratch.file("haystack.bin");
    // Bytes 0 to 63 only: the letters of the needles occur nowhere but where they are planted.
    if (!scratch.isValid() || !makeFile(path, size, false, 0x3F))
        return 2;
    setenv("LC_ALL", "C", 1);

    // The reference searches the same bytes held in memory.
    std::vector<std::uint8_t> memory(size);
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        for (std::uint64_t at = 0; at < size;) {
            const ssize_t n = pread(fd, memory.data() + at, std::min<std::uint64_t>(size - at, 1 << 26),
                                    static_cast<off_t>(at));
            if (n <= 0)
                return 2;
            at += static_cast<std::uint64_t>(n);
        }
        close(fd);
    }
    std::uint8_t *mapped = memory.data();
    std::printf("byte search in a %llu MiB file (GB/s of bytes searched up to the match; medians of five "
                "runs, ours and the reference alternating)\n",
                static_cast<unsigned long long>(size >> 20));
    std::mt19937_64 rng(5);
    struct Case
    {
        std::size_t n;
        bool fromHaystack; // the haystack's own last n bytes, else letters planted at the end
    };
    const Case cases[] = {{1, false}, {4, false},    {4, true},   {64, false},
                          {64, true}, {4096, false}, {4096, true}};
    constexpr int kRuns = 5;
    for (const Case &c : cases) {
        const std::size_t n = c.n;
        std::string needle(n, 'a');
        if (c.fromHaystack) {
            // As frequent in the haystack as any of its bytes: the search meets many candidates.
            std::memcpy(needle.data(), mapped + size - n, n);
        } else {
            // Printable letters (grep takes them as an argument) that occur nowhere else, planted
            // at the end, in the file and in memory alike.
            for (auto &ch : needle)
                ch = static_cast<char>('A' + rng() % 26);
            const int w = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (pwrite(w, needle.data(), n, static_cast<off_t>(size - n)) != static_cast<ssize_t>(n))
                return 2;
            close(w);
            std::memcpy(mapped + size - n, needle.data(), n);
        }
        auto file = BLFileReference::createWithPath(path);
        auto array = BLBTreeByteArray::create();
        array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
        auto needleArray = BLBTreeByteArray::create();
        needleArray->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(needle.data(), n),
                                            BLRange{0, 0});

        // The file's pages in the cache.
        timeProgram({"cat", path});

        std::vector<double> ours;
        std::vector<double> reference;
        std::uint64_t expected = BLNotFound;
        for (int run = 0; run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            const std::uint64_t found =
                array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                    *needleArray, BLRange{0, size}, true, nullptr);
            ours.push_back(secondsSince(start));
            // One byte: memchr, which is also what memmem does for it.
            start = std::chrono::steady_clock::now();
            const void *hit = n == 1 ? std::memchr(mapped, static_cast<std::uint8_t>(needle[0]), size)
                                     : memmem(mapped, size, needle.data(), n);
            reference.push_back(secondsSince(start));
            expected = hit ? std::uint64_t(static_cast<const std::uint8_t *>(hit) - mapped) : BLNotFound;
            if (found != expected) {
                std::fprintf(stderr, "mismatch for a %zu-byte needle: %llu versus the reference %llu\n", n,
                             static_cast<unsigned long long>(found),
                             static_cast<unsigned long long>(expected));
                return 1;
            }
        }
        const double gb = double(expected == BLNotFound ? size : expected + n) / 1e9;
        const std::string label =
            std::to_string(n) + "-byte needle" + (c.fromHaystack ? " from the haystack" : "") + ", GB/s";
        printRow(label, gb / median(ours), n == 1 ? "memchr (in memory), GB/s" : "memmem (in memory), GB/s",
                 gb / median(reference), "GB/s");
        if (n == 4096) {
            // Does a second thread close the gap to memmem on long needles?
            const auto start = std::chrono::steady_clock::now();
            const std::uint64_t split = searchInTwoHalves(*array, *needleArray, size);
            const double two = secondsSince(start);
            if (split != expected) {
                std::fprintf(stderr, "two-thread mismatch for a %zu-byte needle\n", n);
                return 1;
            }
            printRow(label.substr(0, label.size() - 6) + ", two threads, GB/s", gb / two,
                     "memmem (in memory), GB/s", gb / median(reference), "GB/s");
        }
        if (!c.fromHaystack) {
            const double grep = timeProgram({"grep", "-c", "-aF", needle, path});
            printRow(label, gb / median(ours), "LC_ALL=C grep -c -aF, GB/s", grep > 0 ? gb / grep : 0,
                     "GB/s");
        }
    }
    return 0;
}
