// Byte search throughput, one thread of ours against one of the reference, on random bytes and
// on log text, with needles drawn from the haystack itself. The headline rows time the search
// as the hex editor runs it: over the document's file reference, letting go of each step's
// mapped pages as it goes, and afterwards dropping what it read from the system's cache. The
// reference does the same job: it maps the file, scans it with memchr or memmem, and unmaps
// it. Each timed run starts with the file in the cache (read through untimed beforehand), as
// a file just written or copied is. Further rows: the file not in the cache (the editor's
// threaded read against one thread reading and scanning), and a search over pages an earlier
// search left mapped against memchr over memory (not what the editor does; shown for the
// scan's own speed). Ours and the reference alternate, the order flipped every pair; medians
// of five.

#include "BLBTreeByteArray.h"
#include "BLFileByteSlice.h"
#include "BLSharedMemoryByteSlice.h"
#include "BenchSupport.h"
#include "ScratchFolder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace byteloom;
using namespace byteloom::bench;

namespace {

constexpr int kRuns = 5;

// Log lines: time stamps, hosts, levels, services and messages of words and numbers, as a
// server writes them; every byte printable ASCII or a line feed.
void fillWithLogText(std::uint8_t *out, std::uint64_t size, std::mt19937_64 &rng)
{
    static const char *const hosts[] = {"web-01", "web-02", "db-primary", "cache-3", "worker-17", "gateway"};
    static const char *const levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char *const services[] = {"nginx",  "postgres",   "sshd", "cron",
                                           "kernel", "app.server", "redis"};
    static const char *const words[] = {
        "request",  "completed", "user",     "session", "timeout", "connection", "from",   "to",
        "accepted", "closed",    "query",    "took",    "ms",      "bytes",      "status", "GET",
        "POST",     "/api/v2/",  "items",    "order",   "cache",   "miss",       "hit",    "retrying",
        "after",    "failed",    "upstream", "worker",  "started", "pid",        "memory", "checkpoint"};
    std::uint64_t at = 0;
    std::uint64_t seconds = 1700000000;
    char line[512];
    while (at < size) {
        seconds += rng() % 3;
        const int h = static_cast<int>(seconds / 3600 % 24), m = static_cast<int>(seconds / 60 % 60),
                  s = static_cast<int>(seconds % 60);
        int k =
            std::snprintf(line, sizeof line, "2026-12-%02d %02d:%02d:%02d.%03d %s %s[%u]: %s ",
                          static_cast<int>(1 + seconds / 86400 % 28), h, m, s, static_cast<int>(rng() % 1000),
                          hosts[rng() % std::size(hosts)], services[rng() % std::size(services)],
                          static_cast<unsigned>(1000 + rng() % 60000), levels[rng() % std::size(levels)]);
        const int wordCount = 4 + static_cast<int>(rng() % 12);
        for (int w = 0; w < wordCount && k < 400; ++w) {
            if (rng() % 4 == 0)
                k += std::snprintf(line + k, sizeof line - k, "%llu ",
                                   static_cast<unsigned long long>(rng() % 100000));
            else
                k += std::snprintf(line + k, sizeof line - k, "%s ", words[rng() % std::size(words)]);
        }
        line[k - 1] = '\n';
        const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(k), size - at);
        std::memcpy(out + at, line, n);
        at += n;
    }
}

bool writeAll(const std::string &path, const std::uint8_t *bytes, std::uint64_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    for (std::uint64_t at = 0; at < size;) {
        const ssize_t n = write(fd, bytes + at, std::min<std::uint64_t>(size - at, 1 << 26));
        if (n <= 0) {
            close(fd);
            return false;
        }
        at += static_cast<std::uint64_t>(n);
    }
    return close(fd) == 0;
}

// Times ours and the reference alternating, the order flipped every pair: medians in seconds.
// prepare runs untimed before each timed call.
struct Pair
{
    double ours;
    double reference;
};
Pair timeAlternating(const std::function<void()> &ours, const std::function<void()> &reference,
                     const std::function<void()> &prepare = {})
{
    std::vector<double> a, b;
    for (int run = 0; run < kRuns; ++run) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (run % 2 == 0);
            if (prepare)
                prepare();
            const auto start = std::chrono::steady_clock::now();
            (oursNow ? ours : reference)();
            (oursNow ? a : b).push_back(secondsSince(start));
        }
    }
    return {median(a), median(b)};
}

std::uint64_t found(const void *hit, const std::uint8_t *base)
{
    return hit ? std::uint64_t(static_cast<const std::uint8_t *>(hit) - base) : BLNotFound;
}

// The first place of the needle in bytes, as memchr or memmem finds it.
std::uint64_t findIn(const std::uint8_t *bytes, std::uint64_t size, const std::vector<std::uint8_t> &needle)
{
    return found(needle.size() == 1 ? std::memchr(bytes, needle[0], size)
                                    : memmem(bytes, size, needle.data(), needle.size()),
                 bytes);
}

// The reference's whole job on a file: map it, scan the mapping, unmap it.
std::uint64_t findInMappedFile(const std::string &path, std::uint64_t size,
                               const std::vector<std::uint8_t> &needle)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return BLNotFound;
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return BLNotFound;
    const std::uint64_t hit = findIn(static_cast<const std::uint8_t *>(map), size, needle);
    munmap(map, size);
    return hit;
}

} // namespace

int main()
{
    const bool smoke = smokeRun();
    const std::uint64_t size = smoke ? (8ull << 20) : (1ull << 30);
    const ScratchFolder scratch;
    if (!scratch.isValid())
        return 2;
    std::printf("byte search in a %llu MiB file, one thread of ours against one of the reference (GB/s of "
                "bytes searched up to the match; medians of %d, alternating, the order flipped every pair)\n",
                static_cast<unsigned long long>(size >> 20), kRuns);
    std::mt19937_64 rng(5);
    std::vector<std::uint8_t> memory(size);
    for (const bool log : {false, true}) {
        const char *kind = log ? "log text" : "random bytes";
        if (log) {
            fillWithLogText(memory.data(), size, rng);
        } else {
            for (std::uint64_t i = 0; i < size; i += 8) {
                const std::uint64_t r = rng();
                std::memcpy(memory.data() + i, &r, std::min<std::uint64_t>(8, size - i));
            }
        }
        // The single byte occurs nowhere but at the end.
        const std::uint8_t lone = log ? 0x07 : 0xEE;
        if (!log)
            std::replace(memory.begin(), memory.end(), lone, std::uint8_t(0xEF));
        memory[size - 1] = lone;
        const std::string path = scratch.file(log ? "log.txt" : "random.bin");
        if (!writeAll(path, memory.data(), size))
            return 2;
        const std::uint8_t *base = memory.data();

        for (const std::size_t n : {std::size_t(1), std::size_t(64), std::size_t(4096)}) {
            // Drawn from the haystack: its last n bytes (for one byte, the lone one there).
            const std::vector<std::uint8_t> needle(memory.end() - static_cast<long>(n), memory.end());
            auto file = BLFileReference::createWithPath(path);
            auto array = BLBTreeByteArray::create();
            array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
            auto needleArray = BLBTreeByteArray::create();
            needleArray->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(needle),
                                                BLRange{0, 0});
            const std::uint64_t expected = findIn(base, size, needle);
            const double gb = double(expected + n) / 1e9;
            const char *referenceName =
                n == 1 ? "mmap + memchr + munmap, GB/s" : "mmap + memmem + munmap, GB/s";
            std::uint64_t got = 0;
            std::uint64_t reference = 0;
            auto report = [&](const char *what) {
                if (got == expected && reference == expected)
                    return true;
                std::fprintf(
                    stderr,
                    "mismatch for a %zu-byte needle in %s (%s): %llu and the reference %llu, not %llu\n", n,
                    kind, what, static_cast<unsigned long long>(got),
                    static_cast<unsigned long long>(reference), static_cast<unsigned long long>(expected));
                return false;
            };

            // The editor's search, and what it does once the answer is given.
            const BLRange scanned{0, expected + n};
            const Pair editor = timeAlternating(
                [&] {
                    got = array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                        *needleArray, BLRange{0, size}, true, nullptr, BLByteArray::ScannedPages::Release);
                },
                [&] { reference = findInMappedFile(path, size, needle); },
                [&] {
                    array->dropCachedFileBytesInRange(scanned, nullptr);
                    timeProgram({"cat", path}); // the file's pages in the cache again
                });
            if (!report("the editor's search"))
                return 1;
            printRow(std::to_string(n) + "-byte needle, " + kind + ", as the editor searches",
                     gb / editor.ours, referenceName, gb / editor.reference, "GB/s");

            // The scan's own speed: pages left mapped by an earlier search, against memory.
            timeProgram({"cat", path});
            array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                *needleArray, BLRange{0, size}, true, nullptr);
            const Pair kept = timeAlternating(
                [&] {
                    got = array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                        *needleArray, BLRange{0, size}, true, nullptr);
                },
                [&] { reference = findIn(base, size, needle); });
            if (!report("pages kept mapped"))
                return 1;
            printRow(std::to_string(n) + "-byte needle, " + kind + ", pages kept mapped (scan only)",
                     gb / kept.ours, n == 1 ? "memchr over memory, GB/s" : "memmem over memory, GB/s",
                     gb / kept.reference, "GB/s");

            if (n == 1 && !log) {
                // Not in the cache, as the editor meets the file when it searches it again after
                // dropping it: the editor's threaded read, against one thread reading and
                // scanning in turn.
                std::vector<std::uint8_t> buffer(1 << 20);
                const Pair cold = timeAlternating(
                    [&] {
                        got = array->indexOfBytesEqualToBytesInRangeSearchingForwardsTrackingProgress(
                            *needleArray, BLRange{0, size}, true, nullptr,
                            BLByteArray::ScannedPages::Release);
                    },
                    [&] {
                        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                        reference = BLNotFound;
                        for (std::uint64_t at = 0; at < size && reference == BLNotFound;) {
                            const ssize_t k = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
                            if (k <= 0)
                                break;
                            if (const void *hit =
                                    std::memchr(buffer.data(), lone, static_cast<std::size_t>(k)))
                                reference = at + found(hit, buffer.data());
                            at += static_cast<std::uint64_t>(k);
                        }
                        close(fd);
                    },
                    [&] {
                        array->dropCachedFileBytesInRange(BLRange{0, size}, nullptr);
                    });
                if (!report("not in the cache"))
                    return 1;
                printRow("1-byte needle, random bytes, not in the cache, threads", gb / cold.ours,
                         "pread + memchr, 1 thread, GB/s", gb / cold.reference, "GB/s");
            }
        }
    }
    return 0;
}
