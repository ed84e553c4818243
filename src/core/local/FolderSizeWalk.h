#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace zembo {

// The number and total size of the regular files at and below a folder, counted like
// `find DIR -type f` (every hard link counts, symbolic links are neither counted nor
// followed, devices, FIFOs and sockets count for nothing). The walk is a TreeWalker's, so
// neither deep trees nor wide ones exhaust the stack or the descriptors. Any thread.
class FolderSizeWalk
{
public:
    struct Totals
    {
        uint64_t fileCount = 0;
        uint64_t fileSize = 0;
    };

    // Walks path. progress (may be empty) gets the running totals after a folder is
    // finished, at most once per interval; the caller reports the final totals itself.
    // Answers false when cancelled was set (looked at before every entry).
    static bool walk(const QByteArray &path, Totals &totals, const std::atomic<bool> *cancelled,
                     const std::function<void(const Totals &)> &progress = {},
                     std::chrono::milliseconds interval = std::chrono::milliseconds(100));
};

} // namespace zembo
