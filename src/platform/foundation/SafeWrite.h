#pragma once

#include <QByteArray>

#include <functional>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace zembo {

// The one place that creates, writes, renames, removes, links or changes the owner, mode or
// dates of a path. The program may run as root in folders a user can write, where a name may
// be swapped for a link between two calls; so a folder is opened once, its last component
// not followed (owner checked where asked), and everything happens beneath that descriptor
// with *at calls that follow no link: new files with O_EXCL|O_NOFOLLOW, renames with
// renameat2, removal with unlinkat, owners, modes and dates of the entry itself, never of
// what a link names. A file that must still be the one opened earlier is compared by device
// and inode (FileIdentity). Everything else in the program builds on these
// (scripts/check-safe-writes.sh lists path-based calls anywhere else).
//
// Calls report failure the system's way: false or -1, with errno set. Any thread.

// An owned file descriptor, closed when it goes.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held (errno kept) and holds fd instead.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Which file an entry is: its device and inode.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    static FileIdentity of(const struct stat &st) { return {st.st_dev, st.st_ino}; }
    // The file an open descriptor refers to.
    static std::optional<FileIdentity> ofDescriptor(int fd);
    bool operator==(const FileIdentity &) const = default;
};

// How SafeFolder::walk goes down a relative path.
struct FolderWalk
{
    // Missing folders are made (with mode, then given to giveTo when set).
    bool create = false;
    mode_t mode = 0700;
    std::optional<std::pair<uid_t, gid_t>> giveTo;
    // Each folder passed through (the start included) must pass this; the last one must
    // pass `accept`. Empty: any folder.
    std::function<bool(const struct stat &)> passable;
    std::function<bool(const struct stat &)> accept;
    // Set on failure to the part of the path walked up to the folder that failed.
    QByteArray *failedAt = nullptr;
};

// A folder held open by a descriptor, for work beneath it. Move-only.
class SafeFolder
{
public:
    // What a folder must be to be used: anyone's, or the given account's or root's.
    using Owner = std::optional<uid_t>;

    using Walk = FolderWalk;

    SafeFolder() = default;
    SafeFolder(SafeFolder &&) noexcept = default;
    SafeFolder &operator=(SafeFolder &&) noexcept = default;

    // The folder at path, its last component not followed (folders above it may be links);
    // with owner set, a folder owned by anyone else is refused (EPERM).
    static SafeFolder open(const QByteArray &path, Owner owner = {});
    // The folder at path, a link at its name followed: for folders of the process's own
    // account while it does not run as root.
    static SafeFolder openFollowing(const QByteArray &path);
    // The folder that holds path, and its last component in *name: the folder the path
    // names, links on the way to it followed (it is where the user is); the entry itself
    // is then reached beneath it and never through a link. A last component that names no
    // entry of a folder ("", ".", "..") is refused (EINVAL); trailing slashes are ignored, a
    // path without "/" is in ".".
    static SafeFolder openParentOf(const QByteArray &path, QByteArray *name, Owner owner = {});
    // The absolute path walked from "/" one component at a time, no link followed anywhere.
    static SafeFolder openFromRoot(const QByteArray &path, const Walk &how = {});
    // The folder at path, made with the missing folders above it (how.create is implied):
    // folders that exist are taken as the path names them (links followed), those made are
    // made and opened beneath them, never through a link put in their place meanwhile.
    static SafeFolder makeFolders(const QByteArray &path, Walk how);
    // The folder the open descriptor fd refers to (a duplicate is held; fd stays the caller's).
    static SafeFolder duplicate(int fd);
    // The folder of the open descriptor fd, which it takes over and closes (-1: none).
    static SafeFolder adopt(int fd) { return SafeFolder(fd); }

    bool isValid() const { return m_fd.isValid(); }
    int fd() const { return m_fd.get(); }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return m_fd.release(); }
    std::optional<FileIdentity> identity() const { return FileIdentity::ofDescriptor(fd()); }

    // The folder name beneath this one, not through a link.
    SafeFolder folder(const QByteArray &name, Owner owner = {}) const;
    // The relative path beneath this one, component by component, not through a link and
    // never up ("..": EINVAL).
    SafeFolder walk(const QByteArray &relative, const Walk &how = {}) const;

    // The entry itself (a link is not followed); nullopt with errno when missing.
    std::optional<struct stat> status(const QByteArray &name) const;
    // name is still the file of that identity (and no link).
    bool stillNames(const QByteArray &name, const FileIdentity &identity) const;

    // Opens name with flags (O_NOFOLLOW and O_CLOEXEC added: a link there is refused).
    int openFile(const QByteArray &name, int flags, mode_t mode = 0) const;
    // Opens name, which must still be the file of that identity (ESTALE when another is there).
    int openFileExpecting(const QByteArray &name, int flags, const FileIdentity &identity) const;
    // A new file (O_CREAT|O_EXCL: EEXIST when anything, a link too, is there) opened with
    // flags (O_WRONLY when none is given).
    int createFile(const QByteArray &name, mode_t mode, int flags = 0) const;
    // A new file with a free hidden name "." + stem + "." + random + suffix, the name in *name.
    int createTemporary(const QByteArray &stem, const QByteArray &suffix, mode_t mode, QByteArray *name,
                        int flags = 0) const;
    // A free hidden name as createTemporary makes (nothing is made).
    QByteArray freeName(const QByteArray &stem, const QByteArray &suffix) const;

    bool makeFolder(const QByteArray &name, mode_t mode) const;
    // A new folder with a free name prefix + random beneath this one, opened; the name in *name.
    SafeFolder makeUniqueFolder(const QByteArray &prefix, mode_t mode, QByteArray *name) const;
    bool makeLink(const QByteArray &destination, const QByteArray &name) const;
    // A second name for the entry from/fromName (a link there is linked, not followed).
    bool makeHardLink(const SafeFolder &from, const QByteArray &fromName, const QByteArray &name) const;
    bool makeFifo(const QByteArray &name, mode_t mode) const;
    bool makeNode(const QByteArray &name, mode_t mode, dev_t device) const;

    enum class Replace { No, Yes, Exchange };
    // Renames name to toName of to. Replace::No never replaces (EEXIST), also where the file
    // system lacks the kernel's flag; Exchange swaps the two entries.
    bool rename(const QByteArray &name, const SafeFolder &to, const QByteArray &toName,
                Replace replace = Replace::No) const;
    bool rename(const QByteArray &name, const QByteArray &toName, Replace replace = Replace::No) const
    {
        return rename(name, *this, toName, replace);
    }
    // Removes a file, link or other entry that is no folder.
    bool removeFile(const QByteArray &name) const;
    // Removes an empty folder.
    bool removeFolder(const QByteArray &name) const;
    // Removes the entry, a folder with everything in it; links are removed, not followed. A
    // missing entry is no failure. On failure the first entry that stayed is named in
    // *failedName (errno tells why); removal goes on with the rest.
    bool removeTree(const QByteArray &name, QByteArray *failedName = nullptr) const;

    // Owner, mode and dates of the entry itself: a link's own owner and dates, and no mode
    // through a link (EOPNOTSUPP for a link).
    bool setOwner(const QByteArray &name, uid_t uid, gid_t gid) const;
    bool setMode(const QByteArray &name, mode_t mode) const;
    bool setTimes(const QByteArray &name, const struct timespec times[2]) const;

    // Writes bytes as the file name: a new hidden file beside it (mode), flushed, renamed over
    // the name (never through a link there). prepare, when set, is given the new file's
    // descriptor before the rename (owner, attributes) and may refuse. The old file stays on
    // any failure.
    bool replaceFile(const QByteArray &name, const QByteArray &bytes, mode_t mode,
                     const std::function<bool(int fd)> &prepare = {}) const;

    // Flushes the folder's entries to the disk.
    bool sync() const;

    // A usable entry name: not empty, ".", "..", no "/" and no NUL.
    static bool isEntryName(const QByteArray &name);
    // The folder part and the last component of a path (trailing slashes ignored; "." for a
    // path without "/").
    static std::pair<QByteArray, QByteArray> splitPath(const QByteArray &path);
    // Writes all bytes to fd; false on a short write.
    static bool writeAll(int fd, const char *data, size_t size);

private:
    explicit SafeFolder(int fd) : m_fd(fd) {}

    UniqueFd m_fd;
};

} // namespace zembo
