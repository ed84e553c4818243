/*
 * Forks a child that takes on a scratch account's ids and swaps folder entries with a symlink
 * named bait, counting the swaps in memory shared with the parent. Both constructors go through
 * start, which maps the counter, plants the link, forks and then blocks on a pipe until the child
 * has switched ids or died. The destructor kills and reaps the child before it unmaps the counter.
 * treeWithContents turns a tree into sorted text, so that its state before and after a race can be
 * compared.
 */
#include "support/LinkRacer.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zembo::test {

namespace {

// Mirrors the record getdents64 writes. Records vary in length with the name, so both loops step
// by d_reclen, not by the size of this struct.
struct LinuxDirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// The child's loop: system calls only (the parent has threads; nothing that allocates).
[[noreturn]] void race(int dir, const char *prefix, size_t prefixLength, std::atomic<long> *count)
{
    alignas(8) char buffer[16384];
    for (;;) {
        ::lseek(dir, 0, SEEK_SET);
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        // Zero is the end of the folder and a negative value an error; both just rewind and read
        // again, since only a signal ends this loop.
        if (got <= 0)
            continue;
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (std::strncmp(entry->d_name, prefix, prefixLength) != 0)
                continue;
            // Each round puts the link at the entry's name and then swaps back. Only the first
            // swap is counted, so 200 full rounds add 200, not 400. A failed swap, as when the
            // entry has gone, moves on to the next record.
            for (int round = 0; round < 200; ++round) {
                if (::renameat2(dir, entry->d_name, dir, "bait", RENAME_EXCHANGE) != 0)
                    break;
                count->fetch_add(1, std::memory_order_relaxed);
                if (::renameat2(dir, entry->d_name, dir, "bait", RENAME_EXCHANGE) != 0)
                    break;
            }
        }
    }
}

// Waits for an entry starting with trigger in the folder watched, then exchanges name once.
[[noreturn]] void raceOnce(int dir, const char *name, int watched, const char *trigger, size_t triggerLength,
                           std::atomic<long> *count)
{
    alignas(8) char buffer[16384];
    for (;;) {
        ::lseek(watched, 0, SEEK_SET);
        const long got = ::syscall(SYS_getdents64, watched, buffer, sizeof buffer);
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (std::strncmp(entry->d_name, trigger, triggerLength) != 0)
                continue;
            if (::renameat2(dir, name, dir, "bait", RENAME_EXCHANGE) == 0)
                count->fetch_add(1, std::memory_order_relaxed);
            // One try is all: whether or not the swap succeeded, the child sleeps until the
            // destructor's SIGKILL, so exchanges() stays at 0 or 1 in this mode.
            for (;;)
                ::pause();
        }
    }
}

} // namespace

LinkRacer::LinkRacer(const ScratchUser &account, const QByteArray &folder, const QByteArray &prefix,
                     const QByteArray &target)
{
    start(account, folder, prefix, target, {}, {});
}

LinkRacer::LinkRacer(const ScratchUser &account, const QByteArray &folder, const QByteArray &name,
                     const QByteArray &target, const QByteArray &watched, const QByteArray &trigger)
{
    start(account, folder, name, target, watched, trigger);
}

void LinkRacer::start(const ScratchUser &account, const QByteArray &folder, const QByteArray &prefix,
                      const QByteArray &target, const QByteArray &watched, const QByteArray &trigger)
{
    // A shared mapping stays one and the same memory across fork. An ordinary member would be
    // copied for the child, and the parent would read 0 for ever.
    void *shared =
        ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        ADD_FAILURE() << "mmap: " << std::strerror(errno);
        return;
    }
    m_count = new (shared) std::atomic<long>(0);
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        ADD_FAILURE() << folder.constData() << ": " << std::strerror(errno);
        return;
    }
    ::unlinkat(dir, "bait", 0);
    // AT_SYMLINK_NOFOLLOW gives the link itself to the account; without it the owner of target
    // would change.
    if (::symlinkat(target.constData(), dir, "bait") != 0 ||
        ::fchownat(dir, "bait", account.uid, account.gid, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "bait: " << std::strerror(errno);
        ::close(dir);
        return;
    }
    const QByteArray name = prefix;
    const QByteArray when = trigger;
    // -1 stands for no watched folder and makes the child run race instead of raceOnce.
    const int watchedDir =
        watched.isEmpty() ? -1 : ::open(watched.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int ready[2];
    if ((!watched.isEmpty() && watchedDir < 0) || ::pipe2(ready, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "the racing process cannot watch " << watched.constData();
        ::close(dir);
        if (watchedDir >= 0)
            ::close(watchedDir);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        const gid_t gid = account.gid;
        // Groups go first and the user id last, because a process that has given up root may no
        // longer change its groups. The raw calls act on the calling thread alone, which is the
        // child's only one.
        if (::syscall(SYS_setgroups, 1, &gid) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0)
            ::_exit(1);
        // Started as the account: the parent may go on.
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1)
            ::_exit(1);
        ::close(ready[1]);
        if (watchedDir >= 0)
            raceOnce(dir, name.constData(), watchedDir, when.constData(), size_t(when.size()), m_count);
        race(dir, name.constData(), size_t(name.size()), m_count);
    }
    ::close(ready[1]);
    ::close(dir);
    if (watchedDir >= 0)
        ::close(watchedDir);
    char started = 0;
    ssize_t n;
    // One byte means the child runs as the account; 0 means it exited first. The parent has closed
    // its own write end, otherwise a dead child would leave this read waiting for ever.
    while ((n = ::read(ready[0], &started, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (m_pid < 0 || n != 1) {
        ADD_FAILURE() << "the racing process did not start as the account";
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
            // The child is reaped and its pid may be reused, so the destructor must not signal it.
            m_pid = -1;
        }
    }
}

LinkRacer::~LinkRacer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Waiting until the child is gone makes sure that no swap happens after destruction.
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_count)
        ::munmap(m_count, sizeof(std::atomic<long>));
}

long LinkRacer::exchanges() const
{
    return m_count ? m_count->load() : 0;
}

QByteArray treeWithContents(const QString &path)
{
    // A file a of mode 644 owned by root gives "a 0 644 f " and then its hash. The link target is
    // empty for a plain file, which leaves the space that the " f " test needs. Sorting removes
    // the dependence on the order in which find meets the entries.
    QByteArray out;
    EXPECT_EQ(runTool(QStringLiteral("find"),
                      {path, QStringLiteral("-printf"), QStringLiteral("%P %U %m %y %l\\n")}, &out),
              0);
    QList<QByteArray> lines = out.split('\n');
    for (QByteArray &line : lines) {
        QFile file(path + u'/' + QString::fromUtf8(line.split(' ').value(0)));
        if (line.contains(" f ") && file.open(QIODevice::ReadOnly))
            line += ' ' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    }
    std::sort(lines.begin(), lines.end());
    return lines.join('\n');
}

} // namespace zembo::test
