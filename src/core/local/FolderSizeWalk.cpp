#include "local/FolderSizeWalk.h"

#include <vector>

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
    std::vector<QByteArray> pending{path};
    while (!pending.empty()) {
        if (stop())
            return false;
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        while (const dirent *entry = ::readdir(dir)) {
            if (stop())
                break;
            const char *n = entry->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            unsigned char type = entry->d_type;
            struct stat child;
            if (type == DT_REG || type == DT_UNKNOWN) {
                if (::fstatat(::dirfd(dir), n, &child, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (S_ISREG(child.st_mode)) {
                    ++totals.fileCount;
                    totals.fileSize += uint64_t(child.st_size);
                    continue;
                }
                type = S_ISDIR(child.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type == DT_DIR)
                pending.push_back(prefix + n);
        }
        ::closedir(dir);
        if (progress) {
            const auto now = Clock::now();
            if (now - lastReport >= interval) {
                lastReport = now;
                progress(totals);
            }
        }
    }
    return !stop();
}

} // namespace zembo
