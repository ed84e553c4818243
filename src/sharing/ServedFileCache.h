#pragma once

#include <QByteArray>
#include <QMutex>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zembo {

// Small regular files the web server has opened for reading, kept open for the next
// requests of the same path. A kept file is used only while its path, looked up as the
// asking thread, still leads to the same file with the same status (device, inode, size,
// mode, owner, group, modification and change times): a file replaced, moved away,
// truncated, made unreadable or reached through a removed link is opened afresh. Its bytes
// are always read from the file, never kept.
//
// How a request knows that nothing changed: for a file on a local disk, reached from the
// root through folders alone (no link), the kernel reports every change to the file, to each
// folder on its way and to the mount table (inotify, and the mount table's own notice); a
// request then only takes the reports that came (one call, which most often finds none) and
// reads the kept file's own status (a write through a shared mapping is not reported, but
// moves its modification time), and opens the file afresh when a report concerns it or its
// status changed. Any other file is looked up by its path (the status look-up walks the
// path) before each use. A report is queued by the kernel before the call that made the
// change returns, and the reports are taken before each use, so a change made before a
// request came is always seen.
//
// A file is kept from its second request on (`askedAgain`): one asked for once, as a client
// fetching many files one after the other asks for each, is sent and closed as it would be
// without the cache, and costs no watch.
//
// Files not asked for a while are closed (`dropIdle`), so a kept file holds no drive busy
// for long. With the cache full, a file is sent and closed rather than kept until idle ones
// are closed: a client fetching more files than are kept, one after the other, would
// otherwise find each one closed to make room before it came back to it. Any thread.
class ServedFileCache
{
public:
    using Clock = std::chrono::steady_clock;

    // The largest file kept: what is sent from memory with the reply's head.
    static constexpr qint64 largestKept = 16 * 1024;
    // The most files kept at once by default: half of the descriptors the process may have
    // open, from 64 to 16,384.
    static int defaultCapacity();
    // The most files and folders watched for changes at once; files beyond are looked up.
    static constexpr size_t mostWatches = 16384;

    struct File
    {
        File(int descriptor, const struct stat &status) : fd(descriptor), st(status) {}
        ~File();
        File(const File &) = delete;
        File &operator=(const File &) = delete;
        const int fd;
        const struct stat st;
        // The round of `takeReports` in which its status was last found unchanged.
        mutable std::atomic<uint64_t> checkedRound{0};
    };
    using Kept = std::shared_ptr<const File>;

    explicit ServedFileCache(int capacity = defaultCapacity());
    ~ServedFileCache();
    ServedFileCache(const ServedFileCache &) = delete;
    ServedFileCache &operator=(const ServedFileCache &) = delete;

    // The file kept for the path ("/a/b", beneath rootFd), when the path still leads to it
    // unchanged; else none (a stale entry is closed). The kernel's reports are taken first,
    // unless the caller took them (`takeReports`, which begins a round) after its request
    // came: then a watched file whose status was read in this round, after every request
    // of the round came, is not read again.
    Kept find(int rootFd, const QByteArray &path, bool reportsTaken = false);
    void takeReports();
    // The whole of a file that `find` returned to a caller that takes the reports itself,
    // read at most once in a round: bytes read after every request of the round came serve
    // the round's other requests for it. Null when it cannot be read whole.
    QByteArray roundBytes(const Kept &file);
    // Keeps fd (now owned by the cache, in the mode it was opened in) as the file of the path
    // beneath rootFd. A file that is not regular or larger than largestKept, or one more than
    // the cache holds, is not kept: the result is empty and fd stays the caller's.
    Kept keep(int rootFd, const QByteArray &path, int fd, const struct stat &st);
    // Whether the path was asked for before, lately (since idle files were last let go of, or
    // in the time before that): the caller then keeps its file. Records the ask.
    bool askedAgain(const QByteArray &path);
    // Whether the file kept for the path is known unchanged by the kernel's reports alone
    // (else each request looks its path up).
    bool watched(const QByteArray &path);
    // A descriptor of a kept file's of its own, in blocking mode (which the kept one then
    // shares); -1 on failure.
    static int blockingDuplicate(int keptFd);
    // Closes the files not asked for in the last `idle`, or since `since`: looks at those
    // only, and closes them after the lock is let go, so that no request waits for that. The
    // asks recorded before the previous time are forgotten.
    void dropIdle(Clock::duration idle) { dropUnusedSince(Clock::now() - idle); }
    void dropUnusedSince(Clock::time_point since);
    void clear();

private:
    // A watch of the kernel's (a watched file or folder) and the marks of its last reports:
    // of the file or folder itself, and of each of the folder's entries on a kept file's way
    // (a report of another entry concerns no kept file).
    struct Watch
    {
        uint64_t mark = 0;
        int users = 0;
        bool gone = false; // the kernel dropped it (its file went)
        std::unordered_map<std::string, uint64_t> names;
        // A folder's: its path beneath the root, the key of its `m_folders` record.
        std::optional<std::string> folder;
    };
    // What an entry saw of a watch (and of the name of its way in that folder) when kept.
    struct Seen
    {
        int wd;
        uint64_t mark;
        const uint64_t *name; // the mark of the name, in the watch's `names`; none for the file
        uint64_t nameMark;
    };
    struct Entry
    {
        std::string path;
        Kept file;
        Clock::time_point used;
        // Empty: looked up at each request.
        std::vector<Seen> seen;
        uint64_t mountsMark = 0;
    };
    using Entries = std::list<Entry>;
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    void eraseLocked(Entries::iterator it);
    void takeReportsLocked();
    bool unchangedLocked(const std::vector<Seen> &seen, uint64_t mountsMark) const;
    // The watches of the file's folders and the file, or none when it cannot be watched.
    std::vector<Seen> watchLocked(int rootFd, std::string_view path, const struct stat &st);
    void releaseLocked(std::vector<Seen> &seen);

    const size_t m_capacity;
    QMutex m_mutex;
    // The most recently asked first; the index's keys are the entries' own paths.
    Entries m_entries;
    std::unordered_map<std::string_view, Entries::iterator, Hash> m_index;
    // The paths asked for once, since `m_askedSince` and in the time before (at most as many
    // as files are kept, each).
    std::unordered_set<std::string, Hash, std::equal_to<>> m_asked, m_askedBefore;
    Clock::time_point m_askedSince = Clock::now();

    // The kernel's reports: the inotify descriptor and the mount table's, both in one epoll set.
    int m_inotify = -1;
    int m_mounts = -1;
    int m_reports = -1;
    std::unordered_map<int, Watch> m_watches;
    // The watched folders by their path beneath the root ("" for the root itself), each with
    // what was seen of its way and of it when it was watched: while that is unchanged, the
    // path still leads to the watched folder, and a file in it needs no new folder watch.
    struct Folder
    {
        std::vector<Seen> way;
        uint64_t mountsMark;
    };
    std::unordered_map<std::string, Folder> m_folders;
    uint64_t m_lastMark = 0;
    // Marked anew when the mount table changed or reports were lost.
    uint64_t m_mountsMark = 0;
    // Counts the calls of `takeReports`.
    uint64_t m_round = 0;
    // The bytes read by `roundBytes` in recent rounds, a few files' worth.
    struct RoundBytes
    {
        // Compared by owner: while the slot holds it, no other file can have its owner.
        std::weak_ptr<const File> file;
        uint64_t round = 0;
        QByteArray bytes;
    };
    std::array<RoundBytes, 16> m_roundBytes;
    size_t m_nextRoundBytes = 0;
};

} // namespace zembo
