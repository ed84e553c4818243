/*
 * These helpers give the engine tests their temporary folders, sample byte arrays, page-cache
 * checks and child processes. At program start a static object makes one scratch root and points
 * TMPDIR at it, so the folders TempDir makes later land inside it. Child processes inherit both
 * environment variables, which is how they know that the root belongs to someone else. Cache tests
 * first call warmCache, which itself uses residentPages to confirm that the file is cached.
 * Programs are started without a shell, and the PATH lookup decides beforehand whether a test can
 * run at all.
 */
#include "EngineTestSupport.h"

#include "BLSharedMemoryByteSlice.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char **environ;

namespace byteloom::test {

namespace {
// Tests always run the engine's expensive cross-checks, whatever the build type.
const bool g_expensiveChecks = (BLSetExpensiveChecksEnabled(true), true);

// A death test runs its test again in a child process that dies without unwinding, so the
// child's TempDirs are never removed. Every temporary file of a test process therefore goes
// into one root folder (TMPDIR) that the first process makes and removes when it ends; the
// children find the root in the environment, put theirs inside and leave it alone.
class ScratchRoot
{
public:
    ScratchRoot()
    {
        // With the variable inherited from a parent, m_path stays empty, and that makes the
        // destructor do nothing in this process.
        if (std::getenv(kScratchRootVariable))
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "byteloom-tests-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        m_path = pattern;
        m_owner = getpid();
        // The variable marks the root as taken for child processes; TMPDIR is what
        // temp_directory_path() reads, so TempDir needs no knowledge of the root.
        setenv(kScratchRootVariable, m_path.c_str(), 1);
        setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~ScratchRoot()
    {
        // Not in a forked child that exits normally: the root is the parent's.
        if (m_path.empty() || getpid() != m_owner)
            return;
        // The error_code overload is used because an exception leaving a destructor would end the
        // program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchRoot(const ScratchRoot &) = delete;
    ScratchRoot &operator=(const ScratchRoot &) = delete;

private:
    std::string m_path;
    pid_t m_owner = 0;
};

// Being static, it is built before main() runs a test and destroyed after main() returns, so it
// outlives the TempDirs that tests hold as locals.
const ScratchRoot g_scratchRoot;
} // namespace

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
    // the result points into it and is copied to m_path.
    std::string pattern = (std::filesystem::temp_directory_path() / "byteloom-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::vector<std::uint8_t> readFile(const std::string &path)
{
    // A file that cannot be opened gives an empty vector and no test failure, the same result as
    // an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> randomBytes(std::size_t n, std::mt19937_64 &rng)
{
    // One draw of the generator per byte, of which the low eight bits are kept: the same seed and
    // sizes give the same bytes again.
    std::vector<std::uint8_t> bytes(n);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

std::vector<std::uint8_t> contents(const BLByteArray &array)
{
    std::vector<std::uint8_t> bytes(array.length());
    array.copyBytesRange(bytes.data(), BLRange{0, bytes.size()});
    return bytes;
}

std::shared_ptr<BLBTreeByteArray> arrayOverFile(const BLRef<BLFileReference> &file)
{
    auto array = BLBTreeByteArray::create();
    // The range is empty and at offset 0, so the slice is inserted into the new array and replaces
    // nothing.
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
    return array;
}

std::shared_ptr<BLBTreeByteArray> arrayWithBytes(const std::vector<std::uint8_t> &bytes)
{
    auto array = BLBTreeByteArray::create();
    array->insertByteSliceInRange(BLSharedMemoryByteSlice::createWithUnsharedData(bytes), BLRange{0, 0});
    return array;
}

BLByteSliceRef memorySlice(const std::vector<std::uint8_t> &bytes)
{
    return BLSharedMemoryByteSlice::createWithUnsharedData(bytes);
}

void checkTree(const BLBTreeByteArray &array)
{
    array.btree().checkIntegrityOfCachedLengths();
    array.btree().checkIntegrityOfBTreeStructure();
}

// Maps the file without touching the mapping, so counting loads no pages, and lets mincore tell
// which are resident. A failed open, mapping or query gives 0.
std::size_t residentPages(const std::string &path, std::size_t size)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return 0;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 5000 bytes give (5000 + 4095) / 4096 = 2
    // entries.
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t count = 0;
    if (mincore(map, size, resident.data()) == 0) {
        // Only the lowest bit of a mincore entry is defined, hence the mask.
        for (unsigned char r : resident)
            count += r & 1;
    }
    munmap(map, size);
    return count;
}

void warmCache(const std::string &path, std::size_t size)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(fdatasync(fd), 0);
    std::vector<std::uint8_t> bytes(size);
    ASSERT_EQ(pread(fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
    close(fd);
    // One page in ten may be missing, as the kernel can evict pages at any time: 1 MiB is 256
    // pages, 256 * 9 / 10 is 230, so at least 231 must be resident.
    ASSERT_GT(residentPages(path, size), size / 4096 * 9 / 10)
        << "the file should be cached after reading it";
}

bool pagesCanLeaveTheCache(const std::string &folder)
{
    struct statfs fs;
    return statfs(folder.c_str(), &fs) == 0 && fs.f_type != TMPFS_MAGIC;
}

int runProgram(const std::vector<std::string> &arguments, std::string *out)
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the program; the dup2 copy on its standard output
    // does not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char *> argv;
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the reading starts, or read() would never report the
    // end of the output.
    close(pipeFds[1]);
    std::string output;
    char buffer[65536];
    ssize_t n;
    // The pipe is drained before waitpid: a program that writes more than the pipe holds would
    // otherwise block and never exit. After a failed spawn no writer is left and the loop ends at
    // once.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out)
        *out = std::move(output);
    // Death by a signal gives -1, the same value as a program that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool requireToolQuiet(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty PATH entries are passed over, so "/a::/b" looks in /a and /b and not in the
        // current folder.
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool requireTool(const std::string &name)
{
    if (requireToolQuiet(name))
        return true;
    const char *ci = std::getenv("CI");
    // CI counts as off when unset, empty, "false" or "0"; any other value turns a missing tool
    // into a failure.
    if (ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0)
        ADD_FAILURE() << "required tool missing in CI: " << name;
    return false;
}

} // namespace byteloom::test
