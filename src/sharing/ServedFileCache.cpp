#include "sharing/ServedFileCache.h"

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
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

ServedFileCache::Kept ServedFileCache::find(int rootFd, const QByteArray &path)
{
    if (!path.startsWith('/'))
        return {};
    const std::string_view key(path.constData(), size_t(path.size()));
    Kept kept;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return {};
        Entry &entry = *it->second;
        entry.used = Clock::now();
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        kept = entry.file;
    }
    // Looked up as the asking thread (its ids), outside the lock.
    struct stat now;
    if (::fstatat(rootFd, path.constData() + 1, &now, AT_NO_AUTOMOUNT) == 0 && sameFile(now, kept->st))
        return kept;
    // The stale file is closed with its last holder, `kept`, after the lock.
    QMutexLocker lock(&m_mutex);
    const auto it = m_index.find(key);
    if (it != m_index.end() && it->second->file == kept)
        eraseLocked(it->second);
    return {};
}

ServedFileCache::Kept ServedFileCache::keep(const QByteArray &path, int fd, const struct stat &st)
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
    if (it != m_index.end()) {
        Entry &entry = *it->second;
        replaced = std::exchange(entry.file, kept);
        entry.used = Clock::now();
        m_entries.splice(m_entries.begin(), m_entries, it->second);
    } else {
        m_entries.push_front(Entry{std::string(key), kept, Clock::now()});
        m_index.emplace(m_entries.front().path, m_entries.begin());
    }
    return kept;
}

void ServedFileCache::eraseLocked(Entries::iterator it)
{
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
    QMutexLocker lock(&m_mutex);
    while (!m_entries.empty() && m_entries.back().used <= since) {
        dropped.push_back(std::move(m_entries.back().file));
        eraseLocked(std::prev(m_entries.end()));
    }
}

void ServedFileCache::clear()
{
    Entries entries; // closed after the lock, which goes first
    QMutexLocker lock(&m_mutex);
    m_index.clear();
    entries.swap(m_entries);
}

} // namespace zembo
