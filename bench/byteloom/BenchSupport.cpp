/*
 * Gives the byteloom benchmarks their clock, memory readings, reference program runs, test files
 * and result rows. Times come from the steady clock and memory figures from Linux's /proc, for
 * this process alone and not for the programs it starts. Failures come back as false or a negative
 * number and nothing here exits, so callers test results before relying on them.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

extern char **environ;

namespace byteloom::bench {

bool smokeRun()
{
    // Unset, empty and exactly "0" mean a full run; other values, even "00", mean the small one.
    const char *v = std::getenv("ZEMBO_BENCH_SMOKE");
    return v && *v && std::strcmp(v, "0") != 0;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static long statusField(const char *name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(name);
    while (std::getline(in, line)) {
        // The + 1 steps over the colon and strtol over the blanks, stopping at the unit: "VmRSS:
        // 5120 kB" gives 5120.
        if (line.compare(0, n, name) == 0)
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
    return -1;
}

long residentKiB()
{
    return statusField("VmRSS");
}

long peakResidentKiB()
{
    return statusField("VmHWM");
}

bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The stream buffers the "5", so a refusal by the kernel shows in its state only after this
    // flush.
    clear.flush();
    return bool(clear);
}

double timeProgram(const std::vector<std::string> &arguments, const std::string &outputPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The time covers starting the program, its run and its exit, so very short commands mostly
    // measure process start.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait; trying again keeps the child from being left unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double elapsed = secondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

bool makeFile(const std::string &path, std::uint64_t size, bool sparse, std::uint8_t mask)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        return false;
    }
    if (!sparse) {
        std::mt19937_64 rng(1234);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t done = 0; done < size;) {
            // The multiplication copies mask into all eight bytes of a word: 0x0F becomes
            // 0x0F0F0F0F0F0F0F0F.
            const std::uint64_t wordMask = 0x0101010101010101ull * mask;
            for (auto &w : block)
                w = rng() & wordMask;
            const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
            if (pwrite(fd, block.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) {
                std::perror("pwrite");
                close(fd);
                return false;
            }
            done += n;
        }
    }
    // For a sparse file this alone sets the size, leaving one hole; a filled file already has it.
    const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!sized)
        std::perror("ftruncate");
    close(fd);
    return sized;
}

void printRow(const std::string &what, double ours, const std::string &referenceName, double reference,
              const std::string &unit)
{
    // A reference of zero or less, such as a failed timeProgram, prints ratio 0 instead of
    // dividing.
    std::printf("%-44s ours %12.4f %-8s | %-28s %12.4f %-8s | ratio %.3f\n", what.c_str(), ours, unit.c_str(),
                referenceName.c_str(), reference, unit.c_str(), reference > 0 ? ours / reference : 0.0);
    std::fflush(stdout);
}

} // namespace byteloom::bench
