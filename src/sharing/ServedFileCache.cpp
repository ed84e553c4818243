#include "sharing/ServedFileCache.h"

#include <algorithm>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace zembo {

namespace {

// True when the two status records name the same file with nothing of it changed.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// File systems whose every change goes through this kernel, and so is reported: not one
// shared over a network or served by a program.
bool localFileSystem(int fd)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// What is reported of a folder on a file's way: its entries added, removed or renamed, its
// own status changed (or an entry's), it removed or moved. Writes to the files in it are
// reported by their own watches.
constexpr uint32_t folderChanges = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t fileChanges = IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

int ServedFileCache::defaultCapacity()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 64;
    return int(std::clamp<rlim_t>(limit.rlim_cur / 2, 64, 16384));
}

ServedFileCache::File::~File()
{
    ::close(fd);
}

ServedFileCache::ServedFileCache(int capacity) : m_capacity(size_t(capacity))
{
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    m_reports = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event reports{}, mounts{};
    reports.events = EPOLLIN;
    reports.data.fd = m_inotify;
    // The mount table reads as "priority" data once after each change.
    mounts.events = EPOLLPRI;
    mounts.data.fd = m_mounts;
    if (m_inotify < 0 || m_mounts < 0 || m_reports < 0 ||
        ::epoll_ctl(m_reports, EPOLL_CTL_ADD, m_inotify, &reports) != 0 ||
        ::epoll_ctl(m_reports, EPOLL_CTL_ADD, m_mounts, &mounts) != 0) {
        // Without reports every request looks its file up.
        for (int fd : {m_inotify, m_mounts, m_reports})
            if (fd >= 0)
                ::close(fd);
        m_inotify = m_mounts = m_reports = -1;
    }
}

ServedFileCache::~ServedFileCache()
{
    clear();
    for (int fd : {m_inotify, m_mounts, m_reports})
        if (fd >= 0)
            ::close(fd);
}

void ServedFileCache::takeReports()
{
    QMutexLocker lock(&m_mutex);
    takeReportsLocked();
    ++m_round;
}

QByteArray ServedFileCache::roundBytes(const Kept &file)
{
    uint64_t round;
    {
        QMutexLocker lock(&m_mutex);
        round = m_round;
        for (const RoundBytes &r : m_roundBytes)
            if (r.round == round && !r.file.owner_before(file) && !file.owner_before(r.file))
                return r.bytes;
    }
    const qint64 size = file->st.st_size;
    QByteArray bytes(size, Qt::Uninitialized);
    if (::pread(file->fd, bytes.data(), size_t(size), 0) != ssize_t(size))
        return {};
    QMutexLocker lock(&m_mutex);
    RoundBytes &slot = m_roundBytes[m_nextRoundBytes];
    m_nextRoundBytes = (m_nextRoundBytes + 1) % m_roundBytes.size();
    slot = {file, round, bytes};
    return bytes;
}

ServedFileCache::Kept ServedFileCache::find(int rootFd, const QByteArray &path, bool reportsTaken)
{
    if (!path.startsWith('/'))
        return {};
    const std::string_view key(path.constData(), size_t(path.size()));
    Kept kept; // a stale file is closed with this last holder, after the lock
    bool watched;
    uint64_t round = 0;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return {};
        Entry &entry = *it->second;
        kept = entry.file;
        if (!entry.seen.empty()) {
            // Watched: kept while nothing on its way was reported; else opened afresh (the
            // way may now hold a link).
            if (!reportsTaken)
                takeReportsLocked();
            if (!unchangedLocked(entry.seen, entry.mountsMark)) {
                eraseLocked(it->second);
                return {};
            }
        }
        entry.used = Clock::now();
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        watched = !entry.seen.empty();
        if (watched && reportsTaken)
            round = m_round;
    }
    // Outside the lock: a watched file's own status (a write through a shared mapping is
    // not reported, but its modification time moves as with a look-up), else the path's,
    // looked up as the asking thread (its ids). Read once per round: a change made before
    // any of the round's requests came is seen by the first read.
    if (round != 0 && kept->checkedRound.load(std::memory_order_relaxed) == round)
        return kept;
    struct stat now;
    const int status =
        watched ? ::fstat(kept->fd, &now) : ::fstatat(rootFd, path.constData() + 1, &now, AT_NO_AUTOMOUNT);
    if (status == 0 && sameFile(now, kept->st)) {
        if (round != 0)
            kept->checkedRound.store(round, std::memory_order_relaxed);
        return kept;
    }
    QMutexLocker lock(&m_mutex);
    const auto it = m_index.find(key);
    if (it != m_index.end() && it->second->file == kept)
        eraseLocked(it->second);
    return {};
}

ServedFileCache::Kept ServedFileCache::keep(int rootFd, const QByteArray &path, int fd, const struct stat &st)
{
    if (!S_ISREG(st.st_mode) || st.st_size > largestKept || !path.startsWith('/'))
        return {};
    // Kept as opened: a regular file's reads do not heed O_NONBLOCK, and a reply that sends
    // from a kept file's descriptor clears it on its duplicate (`blockingDuplicate`).
    const std::string_view key(path.constData(), size_t(path.size()));
    Kept replaced; // closed after the lock, which goes first
    QMutexLocker lock(&m_mutex);
    const auto it = m_index.find(key);
    if (it == m_index.end() && m_entries.size() >= m_capacity)
        return {};
    Kept kept = std::make_shared<const File>(fd, st);
    takeReportsLocked();
    const uint64_t mountsMark = m_mountsMark;
    std::vector<Seen> seen = localFileSystem(fd) ? watchLocked(rootFd, key, st) : std::vector<Seen>();
    if (it != m_index.end()) {
        Entry &entry = *it->second;
        replaced = std::exchange(entry.file, kept);
        releaseLocked(entry.seen);
        entry.seen = std::move(seen);
        entry.mountsMark = mountsMark;
        entry.used = Clock::now();
        m_entries.splice(m_entries.begin(), m_entries, it->second);
    } else {
        m_entries.push_front(Entry{std::string(key), kept, Clock::now(), std::move(seen), mountsMark});
        m_index.emplace(m_entries.front().path, m_entries.begin());
    }
    return kept;
}

bool ServedFileCache::askedAgain(const QByteArray &path)
{
    const std::string_view key(path.constData(), size_t(path.size()));
    QMutexLocker lock(&m_mutex);
    if (m_asked.find(key) != m_asked.end() || m_askedBefore.find(key) != m_askedBefore.end())
        return true;
    if (m_asked.size() < m_capacity)
        m_asked.emplace(key);
    return false;
}

bool ServedFileCache::watched(const QByteArray &path)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_index.find(std::string_view(path.constData(), size_t(path.size())));
    return it != m_index.end() && !it->second->seen.empty();
}

std::vector<ServedFileCache::Seen> ServedFileCache::watchLocked(int rootFd, std::string_view path,
                                                                const struct stat &st)
{
    const size_t depth = size_t(std::count(path.begin(), path.end(), '/'));
    if (m_inotify < 0 || m_watches.size() + depth + 1 > mostWatches)
        return {};
    // Each folder from the root down, then the file, through the root's descriptor. The root
    // is the folder the descriptor leads to; below it no name may be a link (a link's target
    // could change without a report on this way).
    std::string where = "/proc/self/fd/" + std::to_string(rootFd);
    std::vector<Seen> seen;
    // The watch of `where` (the folder `folder`, or the file when that is none), whose entry
    // `next` leads on.
    const auto add = [&](uint32_t changes, std::optional<std::string_view> folder, std::string_view next) {
        int wd = -1;
        if (folder) {
            // A folder watched for another file's way, when its own way is unchanged since.
            const auto known = m_folders.find(std::string(*folder));
            if (known != m_folders.end() && unchangedLocked(known->second.way, known->second.mountsMark))
                wd = known->second.way.back().wd;
        }
        const bool reused = wd >= 0;
        if (!reused)
            wd = ::inotify_add_watch(m_inotify, where.c_str(), changes);
        if (wd < 0)
            return false;
        const auto [w, added] = m_watches.try_emplace(wd);
        Watch &watch = w->second;
        if (watch.gone) {
            // The kernel gave a gone watch's number to a new one while an entry still holds
            // the gone one's record: the new one is not used.
            ::inotify_rm_watch(m_inotify, wd);
            return false;
        }
        if (added)
            watch.mark = ++m_lastMark;
        ++watch.users;
        Seen s{wd, watch.mark, nullptr, 0};
        if (folder && !reused) {
            // Recorded for the next file in it (a record of another path for the same folder
            // gives way: the folder is kept under one).
            if (watch.folder && *watch.folder != *folder)
                m_folders.erase(*watch.folder);
            watch.folder = std::string(*folder);
            std::vector<Seen> way = seen;
            way.push_back(s);
            m_folders.insert_or_assign(*watch.folder, Folder{std::move(way), m_mountsMark});
        }
        if (!next.empty()) {
            const auto [name, fresh] = watch.names.try_emplace(std::string(next));
            if (fresh)
                name->second = ++m_lastMark;
            s.name = &name->second;
            s.nameMark = name->second;
        }
        seen.push_back(s);
        return true;
    };
    bool ok = true;
    for (size_t at = 1; ok && at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        ok = add(folderChanges | (at > 1 ? IN_DONT_FOLLOW : 0), path.substr(0, at - 1),
                 path.substr(at, end - at));
        where += '/';
        where.append(path.substr(at, end - at));
        at = end + 1;
        if (ok && end == path.size())
            ok = add(fileChanges | IN_DONT_FOLLOW, std::nullopt, {});
    }
    // What the path leads to now, after the watches were set: the file, not a link to it
    // (changes made before they were set are not reported).
    struct stat now;
    ok = ok &&
         ::fstatat(rootFd, std::string(path.substr(1)).c_str(), &now,
                   AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 &&
         sameFile(now, st);
    if (!ok)
        releaseLocked(seen);
    return seen;
}

void ServedFileCache::takeReportsLocked()
{
    if (m_reports < 0)
        return;
    epoll_event events[2];
    const int n = ::epoll_wait(m_reports, events, 2, 0);
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == m_mounts) {
            m_mountsMark = ++m_lastMark;
            continue;
        }
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_inotify, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                p += sizeof(inotify_event) + e->len;
                if (e->mask & IN_Q_OVERFLOW) {
                    // Reports were lost: every watched file is looked up again.
                    m_mountsMark = ++m_lastMark;
                    continue;
                }
                const auto w = m_watches.find(e->wd);
                if (w == m_watches.end())
                    continue;
                Watch &watch = w->second;
                if (e->len > 0) {
                    // One of a folder's entries: the kept files whose way goes through it.
                    const auto name = watch.names.find(e->name);
                    if (name != watch.names.end())
                        name->second = ++m_lastMark;
                    continue;
                }
                watch.mark = ++m_lastMark;
                if (e->mask & IN_IGNORED)
                    watch.gone = true;
            }
        }
    }
}

bool ServedFileCache::unchangedLocked(const std::vector<Seen> &seen, uint64_t mountsMark) const
{
    if (mountsMark != m_mountsMark)
        return false;
    return std::all_of(seen.cbegin(), seen.cend(), [this](const Seen &s) {
        const auto w = m_watches.find(s.wd);
        return w != m_watches.end() && w->second.mark == s.mark && (!s.name || *s.name == s.nameMark);
    });
}

void ServedFileCache::releaseLocked(std::vector<Seen> &seen)
{
    for (const Seen &s : seen) {
        const auto w = m_watches.find(s.wd);
        if (w == m_watches.end() || --w->second.users > 0)
            continue;
        if (!w->second.gone)
            ::inotify_rm_watch(m_inotify, s.wd);
        if (w->second.folder)
            m_folders.erase(*w->second.folder);
        m_watches.erase(w);
    }
    seen.clear();
}

void ServedFileCache::eraseLocked(Entries::iterator it)
{
    releaseLocked(it->seen);
    m_index.erase(it->path);
    m_entries.erase(it);
}

int ServedFileCache::blockingDuplicate(int keptFd)
{
    const int fd = ::fcntl(keptFd, F_DUPFD_CLOEXEC, 0);
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void ServedFileCache::dropUnusedSince(Clock::time_point since)
{
    std::vector<Kept> dropped; // closed after the lock, which goes first
    std::unordered_set<std::string, Hash, std::equal_to<>> forgotten; // freed after it too
    QMutexLocker lock(&m_mutex);
    if (m_askedSince <= since) {
        forgotten.swap(m_askedBefore);
        m_askedBefore.swap(m_asked);
        m_askedSince = Clock::now();
    }
    while (!m_entries.empty() && m_entries.back().used <= since) {
        dropped.push_back(std::move(m_entries.back().file));
        eraseLocked(std::prev(m_entries.end()));
    }
}

void ServedFileCache::clear()
{
    Entries entries; // closed after the lock, which goes first
    QMutexLocker lock(&m_mutex);
    m_asked.clear();
    m_askedBefore.clear();
    for (Entry &entry : m_entries)
        releaseLocked(entry.seen);
    m_index.clear();
    entries.swap(m_entries);
}

} // namespace zembo
