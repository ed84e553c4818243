/*
 * Adds the regular files at or below a path to the caller's totals, which are never reset here. A
 * plain file is counted directly. A folder goes to TreeWalker, whose entry hook counts files and
 * picks the folders to enter, while the left hook reports progress.
 */
#include "local/FolderSizeWalk.h"

#include "local/TreeWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

bool FolderSizeWalk::walk(const QByteArray &path, Totals &totals, const std::atomic<bool> *cancelled,
                          const std::function<void(const Totals &)> &progress,
                          std::chrono::milliseconds interval)
{
    const auto stop = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    struct stat st;
    // A path that cannot be examined adds nothing and still answers true unless cancelled.
    if (::lstat(path.constData(), &st) != 0)
        return !stop();
    if (S_ISREG(st.st_mode)) {
        ++totals.fileCount;
        totals.fileSize += uint64_t(st.st_size);
        return !stop();
    }
    if (!S_ISDIR(st.st_mode))
        return !stop();

    using Clock = std::chrono::steady_clock;
    auto lastReport = Clock::now();
    TreeWalker::Hooks hooks;
    hooks.entry = [&totals](int folder, const char *name, unsigned char type) {
        if (type == DT_DIR)
            return TreeWalker::Answer::Enter;
        // Some file systems give no type with the name, so DT_UNKNOWN is settled by fstatat below.
        if (type != DT_REG && type != DT_UNKNOWN)
            return TreeWalker::Answer::Skip;
        struct stat child;
        if (::fstatat(folder, name, &child, AT_SYMLINK_NOFOLLOW) != 0)
            return TreeWalker::Answer::Skip;
        if (S_ISREG(child.st_mode)) {
            ++totals.fileCount;
            totals.fileSize += uint64_t(child.st_size);
        }
        return S_ISDIR(child.st_mode) ? TreeWalker::Answer::Enter : TreeWalker::Answer::Skip;
    };
    if (progress)
        hooks.left = [&] {
            const auto now = Clock::now();
            // With 100 ms, folders left at 40, 130 and 200 ms give one report, at 130.
            if (now - lastReport >= interval) {
                lastReport = now;
                progress(totals);
            }
        };
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        TreeWalker().walk(fd, hooks, cancelled);
        ::close(fd);
    }
    return !stop();
}

} // namespace zembo
