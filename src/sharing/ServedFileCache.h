#pragma once

#include <QByteArray>
#include <QMutex>

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace zembo {

// Small regular files the web server has opened for reading, kept open for the next
// requests of the same path: such a request then costs one status look-up of the path
// instead of opening the file, reading its status and closing it. A kept file is used only
// while its path, looked up as the asking thread, still leads to the same file with the same
// status (device, inode, size, mode, owner, group, modification and change times): a file
// replaced, moved away, truncated, made unreadable or reached through a removed link is
// opened afresh. Its bytes are always read from the file, never kept. Files not asked for a
// while are closed (`dropIdle`), so a kept file holds no drive busy for long. With the cache
// full, a file is sent and closed rather than kept until idle ones are closed: a client
// fetching more files than are kept, one after the other, would otherwise find each one
// closed to make room before it came back to it. Any thread.
class ServedFileCache
{
public:
    using Clock = std::chrono::steady_clock;

    // The largest file kept: what is sent from memory with the reply's head.
    static constexpr qint64 largestKept = 16 * 1024;
    // The most files kept at once by default: half of the descriptors the process may have
    // open, from 64 to 16,384.
    static int defaultCapacity();

    struct File
    {
        File(int descriptor, const struct stat &status) : fd(descriptor), st(status) {}
        ~File();
        File(const File &) = delete;
        File &operator=(const File &) = delete;
        const int fd;
        const struct stat st;
    };
    using Kept = std::shared_ptr<const File>;

    explicit ServedFileCache(int capacity = defaultCapacity()) : m_capacity(capacity) {}
    ServedFileCache(const ServedFileCache &) = delete;
    ServedFileCache &operator=(const ServedFileCache &) = delete;

    // The file kept for the path ("/a/b", beneath rootFd), when the path still leads to it
    // unchanged; else none (a stale entry is closed).
    Kept find(int rootFd, const QByteArray &path);
    // Keeps fd (now owned by the cache, in the mode it was opened in) as the file of the path.
    // A file that is not regular or larger than largestKept, or one more than the cache holds,
    // is not kept: the result is empty and fd stays the caller's.
    Kept keep(const QByteArray &path, int fd, const struct stat &st);
    // A descriptor of a kept file's of its own, in blocking mode (which the kept one then
    // shares); -1 on failure.
    static int blockingDuplicate(int keptFd);
    // Closes the files not asked for in the last `idle`, or since `since`: looks at those
    // only, and closes them after the lock is let go, so that no request waits for that.
    void dropIdle(Clock::duration idle) { dropUnusedSince(Clock::now() - idle); }
    void dropUnusedSince(Clock::time_point since);
    void clear();

private:
    struct Entry
    {
        std::string path;
        Kept file;
        Clock::time_point used;
    };
    using Entries = std::list<Entry>;
    // Looked up by the bytes of a path without a copy of them.
    struct Hash
    {
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    void eraseLocked(Entries::iterator it);

    const size_t m_capacity;
    QMutex m_mutex;
    // The most recently asked first; the index's keys are the entries' own paths.
    Entries m_entries;
    std::unordered_map<std::string_view, Entries::iterator, Hash> m_index;
};

} // namespace zembo
