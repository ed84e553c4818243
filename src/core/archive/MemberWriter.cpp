/*
 * Creates archive members as files, folders, links and pipes beneath one root folder. A member
 * goes through beginMember(), then writeData() for its blocks, then finishMember(); finish()
 * follows the last member. beginMember() leaves the size, mode and times in fields that
 * finishMember() applies to the open descriptor, while folders are queued for finish(). With no
 * file open, writeData() and finishMember() succeed without doing anything, so the same sequence
 * of calls also fits folders and links.
 */
#include "core/archive/MemberWriter.h"

#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// Index 0 is the access time and 1 the modification time, the order futimens() takes. UTIME_OMIT
// leaves a time the archive does not give as it is on disk.
void timesOf(archive_entry *entry, struct timespec times[2])
{
    times[0] = archive_entry_atime_is_set(entry)
                   ? timespec{time_t(archive_entry_atime(entry)), long(archive_entry_atime_nsec(entry))}
                   : timespec{0, UTIME_OMIT};
    times[1] = archive_entry_mtime_is_set(entry)
                   ? timespec{time_t(archive_entry_mtime(entry)), long(archive_entry_mtime_nsec(entry))}
                   : timespec{0, UTIME_OMIT};
}

} // namespace

MemberWriter::~MemberWriter() = default;

SafeFolder MemberWriter::parentOf(const QByteArray &path, QByteArray *name, bool create) const
{
    // "a/b/c.txt" gives the folder "a/b" and the name "c.txt". For "c.txt" lastIndexOf() is -1, so
    // mid(0) is the whole name and the walk gets an empty path.
    const qsizetype slash = path.lastIndexOf('/');
    *name = path.mid(slash + 1);
    SafeFolder::Walk how;
    how.create = create;
    // Folders the archive does not list take the usual mode (less the umask).
    how.mode = 0777;
    return m_root.walk(slash < 0 ? QByteArray() : path.left(slash), how);
}

MemberWriter::Outcome MemberWriter::failure(int error, QString *reason) const
{
    // A used-up quota counts as a full disk. *reason is left unset in both cases.
    if (error == ENOSPC || error == EDQUOT)
        return Outcome::DiskFull;
    *reason = error == ELOOP || error == ENOTDIR
                  ? QStringLiteral("a link or a file is in the place of a folder")
                  : QString::fromLocal8Bit(std::strerror(error));
    return Outcome::Refused;
}

MemberWriter::Outcome MemberWriter::beginMember(archive_entry *entry, const QByteArray &path,
                                                const QByteArray &linkPath, QString *reason)
{
    m_file.reset();
    // "./" is the folder written into itself: nothing to make.
    if (path.isEmpty() && archive_entry_filetype(entry) == AE_IFDIR && linkPath.isEmpty())
        return Outcome::Written;
    QByteArray name;
    const SafeFolder parent = parentOf(path, &name, true);
    if (!parent.isValid())
        return failure(errno, reason);
    // Keeps the sticky bit and the nine permission bits: 04755 becomes 0755, 01755 stays.
    const mode_t perm = archive_entry_perm(entry) & 01777;
    timesOf(entry, m_times);
    // -1 is never above m_end, so a member of unknown size is not extended in finishMember().
    m_size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    m_end = 0;
    if (!linkPath.isEmpty()) {
        QByteArray fromName;
        // The folders of the named member are not made here: it has to be written before its
        // links.
        const SafeFolder from = parentOf(linkPath, &fromName, false);
        if (!from.isValid() || !parent.makeHardLink(from, fromName, name))
            return failure(errno, reason);
        // A hard link may carry the data of the file it names (some tar writers do so).
        if (m_size > 0) {
            // Both names share one file, so truncating here drops the data written under the first
            // name before the new data comes.
            m_file.reset(parent.openFile(name, O_WRONLY | O_TRUNC));
            if (!m_file.isValid())
                return failure(errno, reason);
            // Zero makes finishMember() skip fchmod(), so the file keeps the mode it has; its
            // times are still set.
            m_mode = 0;
        }
        return Outcome::Written;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        // The owner needs full access while members are put inside; finish() sets the archive's
        // mode.
        if (!parent.makeFolder(name, 0700)) {
            const int error = errno;
            const auto st = parent.status(name);
            // A folder already there is accepted, for example one parentOf() made for an earlier
            // member. Anything else becomes ENOTDIR, which failure() words as an obstacle in the
            // folder's place.
            if (error != EEXIST || !st || !S_ISDIR(st->st_mode))
                return failure(error == EEXIST ? ENOTDIR : error, reason);
        }
        m_folders.push_back({path, perm, {m_times[0], m_times[1]}});
        return Outcome::Written;
    case AE_IFLNK: {
        const char *target = archive_entry_symlink(entry);
        // Without a target makeLink() is not called and errno means nothing, hence EINVAL.
        if (!target || !parent.makeLink(target, name))
            return failure(target ? errno : EINVAL, reason);
        parent.setTimes(name, m_times);
        return Outcome::Written;
    }
    case AE_IFIFO:
        if (!parent.makeFifo(name, 0600))
            return failure(errno, reason);
        parent.setMode(name, perm);
        parent.setTimes(name, m_times);
        return Outcome::Written;
    case AE_IFSOCK:
        *reason = QStringLiteral("socket");
        return Outcome::Refused;
    default:
        break;
    }
    m_file.reset(parent.createFile(name, 0600));
    if (!m_file.isValid())
        return failure(errno, reason);
    // S_IFREG keeps m_mode non-zero even for permissions 0000, so finishMember() does not take it
    // for the hard link case. The mask there removes it again.
    m_mode = perm | S_IFREG;
    return Outcome::Written;
}

MemberWriter::Outcome MemberWriter::writeData(const void *data, size_t size, std::int64_t offset,
                                              QString *reason)
{
    if (!m_file.isValid())
        return Outcome::Written;
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        // A short write continues where it stopped: after 10 of 16 bytes at offset 100, the next
        // call writes 6 bytes at 110.
        const ssize_t n =
            ::pwrite(m_file.get(), bytes + done, size - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in. The error is saved before reset(),
            // since closing may change errno.
            const int error = n == 0 ? EIO : errno;
            m_file.reset();
            return failure(error, reason);
        }
        done += size_t(n);
    }
    m_end = std::max<std::int64_t>(m_end, offset + std::int64_t(size));
    return Outcome::Written;
}

MemberWriter::Outcome MemberWriter::finishMember(QString *reason)
{
    if (!m_file.isValid())
        return Outcome::Written;
    const int fd = m_file.get();
    // The first error is kept and skips the later steps, but the descriptor is closed in any case.
    // The times come after ftruncate(), which would change the modification time. With m_size 4096
    // and data ending at 1000, the file grows to 4096.
    int error = 0;
    // A file ending in a hole is as long as the archive says.
    if (m_size > m_end && ::ftruncate(fd, off_t(m_size)) != 0)
        error = errno;
    if (!error && m_mode != 0 && ::fchmod(fd, m_mode & 01777) != 0)
        error = errno;
    if (!error && ::futimens(fd, m_times) != 0)
        error = errno;
    // release() gives up ownership, so the descriptor is not closed twice and an error from
    // close() can be reported.
    if (::close(m_file.release()) != 0 && !error)
        error = errno;
    if (error)
        return failure(error, reason);
    return Outcome::Written;
}

void MemberWriter::finish()
{
    m_file.reset();
    // Deepest first: a folder's date is set after everything inside it was made.
    std::stable_sort(m_folders.begin(), m_folders.end(), [](const FolderFix &a, const FolderFix &b) {
        // "a/b" has one slash and goes before "a" with none; otherwise a mode without search
        // permission on "a" could block the way to "a/b". The stable order lets the later record
        // win when a folder is listed twice.
        return a.path.count('/') > b.path.count('/');
    });
    for (const FolderFix &fix : m_folders) {
        QByteArray name;
        const SafeFolder parent = parentOf(fix.path, &name, false);
        if (!parent.isValid())
            continue;
        parent.setMode(name, fix.mode);
        parent.setTimes(name, fix.times);
    }
    m_folders.clear();
}

} // namespace zembo
