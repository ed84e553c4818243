/*
 * Works on folder entries through open folder descriptors and single names, so an operation stays
 * in the folder that was opened even if its path is renamed. A SafeFolder comes from an open
 * function, from makeFolders(), or from walk(), which goes down one component at a time without
 * following links; its methods then create, rename, remove or change entries in it. Failures show
 * as an invalid folder, -1, false or an empty optional with the reason in errno, so cleanup steps
 * save and restore errno. replaceFile() joins the pieces into one atomic replacement.
 */
#include "platform/foundation/SafeWrite.h"

#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

// The folder's owner is the one asked for, or root.
bool ownedAsAsked(int fd, const SafeFolder::Owner &owner)
{
    // With no owner asked for, any owner will do. With 501 asked for, a folder of 501 or 0 passes
    // and one of 1000 fails with EPERM.
    if (!owner)
        return true;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_uid != *owner && st.st_uid != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

// An invalid folder passes straight through, so the caller sees the errno of the failed open.
SafeFolder checked(SafeFolder folder, const SafeFolder::Owner &owner)
{
    if (folder.isValid() && !ownedAsAsked(folder.fd(), owner))
        return {};
    return folder;
}

// O_NOFOLLOW concerns the last component alone; links earlier in a path are still followed. walk()
// avoids that by opening each component by itself.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in an open folder other than "." and "..".
bool listNames(int dirFd, std::vector<QByteArray> *names)
{
    // fdopendir() takes over its descriptor and closedir() closes it, so a copy is used and the
    // caller's dirFd stays open.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        const int code = errno;
        ::close(copy);
        errno = code;
        return false;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names->emplace_back(n);
    }
    ::closedir(dir);
    return true;
}

// Removes an entry, for a folder its contents first, since only an empty folder can be removed. A
// failing child does not stop its siblings, but the folder is then kept and false is passed up.
// Only the first failure is recorded, by its bare name and errno. One descriptor stays open per
// level of depth.
bool removeEntry(int dirFd, const QByteArray &name, QByteArray *failedName, int *failedCode)
{
    const auto fail = [&](const QByteArray &which) {
        if (failedName && failedName->isEmpty()) {
            *failedName = which;
            *failedCode = errno;
        }
        return false;
    };
    struct stat st
    {
    };
    // Links are not followed, so a link is unlinked as an entry and its target left alone. An
    // entry already gone counts as removed.
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? true : fail(name);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            return fail(name);
        return true;
    }
    // The flags make this fail if a link has taken the folder's place since the check above.
    const UniqueFd dir(::openat(dirFd, name.constData(), kFolderFlags));
    if (!dir.isValid())
        return fail(name);
    std::vector<QByteArray> names;
    if (!listNames(dir.get(), &names))
        return fail(name);
    bool ok = true;
    // The call stands before && so that it runs even when ok is already false.
    for (const QByteArray &child : names)
        ok = removeEntry(dir.get(), child, failedName, failedCode) && ok;
    if (!ok)
        return false;
    if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0)
        return fail(name);
    return true;
}

} // namespace

void UniqueFd::reset(int fd)
{
    // Given the descriptor it already holds, it must not close it. errno is kept across close() so
    // the reason of a failed call outlives the cleanup.
    if (m_fd >= 0 && m_fd != fd) {
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

std::optional<FileIdentity> FileIdentity::ofDescriptor(int fd)
{
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return of(st);
}

SafeFolder SafeFolder::open(const QByteArray &path, Owner owner)
{
    if (path.isEmpty() || path.contains('\0')) {
        errno = ENOENT;
        return {};
    }
    return checked(SafeFolder(::open(path.constData(), kFolderFlags)), owner);
}

SafeFolder SafeFolder::openFollowing(const QByteArray &path)
{
    if (path.isEmpty() || path.contains('\0')) {
        errno = ENOENT;
        return {};
    }
    return SafeFolder(::open(path.constData(), (kFolderFlags & ~O_NOFOLLOW)));
}

// Splits off the last component: "/a/b/" opens "/a" and stores "b". Paths such as "/" or "a/.."
// leave no usable name and fail with EINVAL. Links on the way to the folder are followed.
SafeFolder SafeFolder::openParentOf(const QByteArray &path, QByteArray *name, Owner owner)
{
    const auto [folder, last] = splitPath(path);
    if (!isEntryName(last)) {
        errno = EINVAL;
        return {};
    }
    *name = last;
    return checked(openFollowing(folder), owner);
}

// Walks what follows the leading slash, so "/" alone ends at the root itself. Links are refused in
// every component, unlike in open().
SafeFolder SafeFolder::openFromRoot(const QByteArray &path, const Walk &how)
{
    if (!path.startsWith('/')) {
        errno = EINVAL;
        return {};
    }
    const SafeFolder root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.isValid())
        return {};
    return root.walk(path.mid(1), how);
}

// Looks for the deepest existing folder by dropping parts from the end, then makes the rest. For
// "/a/b/c" where only "/a" exists, kept goes 3, 2, 1, "/a" is opened and "b/c" is left to walk().
// Links in the existing part are followed; below it they are refused.
SafeFolder SafeFolder::makeFolders(const QByteArray &path, Walk how)
{
    if (path.isEmpty() || path.contains('\0')) {
        errno = ENOENT;
        return {};
    }
    how.create = true;
    const bool absolute = path.startsWith('/');
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    // The deepest folder that is there, then down from it.
    for (qsizetype kept = parts.size(); kept >= 0; --kept) {
        const QByteArray above = parts.mid(0, kept).join('/');
        const QByteArray start = absolute ? '/' + above : (above.isEmpty() ? QByteArray(".") : above);
        SafeFolder folder = openFollowing(start);
        // A folder that may be passed through but not listed still holds what is made below.
        if (!folder.isValid() && errno == EACCES)
            folder = SafeFolder(::open(start.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.isValid()) {
            // Only a missing folder moves the search up; another error ends it.
            if (errno == ENOENT && kept > 0)
                continue;
            return {};
        }
        // In the existing part the system resolves ".."; among folders still to be made it has no
        // meaning.
        if (parts.mid(kept).contains(QByteArray(".."))) {
            errno = EINVAL;
            return {};
        }
        // When the whole path exists and there is no accept test, the folder is done. Otherwise
        // walk() makes the rest, or with an empty rest just applies accept.
        return kept == parts.size() && !how.accept ? std::move(folder)
                                                   : folder.walk(parts.mid(kept).join('/'), how);
    }
    return {};
}

SafeFolder SafeFolder::duplicate(int fd)
{
    return SafeFolder(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

SafeFolder SafeFolder::folder(const QByteArray &name, Owner owner) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return {};
    }
    return checked(SafeFolder(::openat(fd(), name.constData(), kFolderFlags)), owner);
}

// Each folder is tested by passable before a name is looked up in it, and the one reached at the
// end by accept. On failure failedAt gets the path up to the failing component: for "a/b/c" with b
// missing and create unset, "a/b".
SafeFolder SafeFolder::walk(const QByteArray &relative, const Walk &how) const
{
    const auto passes = [](const std::function<bool(const struct stat &)> &test, int fd) {
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0)
            return false;
        if (test && !test(st)) {
            errno = EPERM;
            return false;
        }
        return true;
    };
    QByteArray walked;
    const auto failed = [&](const QByteArray &at) {
        if (how.failedAt)
            *how.failedAt = at;
        return SafeFolder();
    };
    // Folders on the way are only passed through (O_PATH: search permission is enough).
    UniqueFd current(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
    if (!current.isValid())
        return failed(walked);
    const QList<QByteArray> components = relative.split('/');
    for (const QByteArray &name : components) {
        if (name.isEmpty() || name == ".")
            continue;
        if (!passes(how.passable, current.get()))
            return failed(walked);
        // Climbing back out of the folder reached is refused; here failedAt gets the whole
        // relative path.
        if (name == ".." || name.contains('\0')) {
            errno = EINVAL;
            return failed(relative);
        }
        walked += walked.isEmpty() ? name : '/' + name;
        UniqueFd next(
            ::openat(current.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid() && errno == ENOENT && how.create) {
            // Another process may make the folder first: EEXIST is accepted and the open below
            // decides. Only a folder made here is handed to giveTo, so an existing one keeps its
            // owner.
            const bool made = ::mkdirat(current.get(), name.constData(), how.mode) == 0;
            if (!made && errno != EEXIST)
                return failed(walked);
            next.reset(
                ::openat(current.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // Given on the descriptor: the folder made, whatever happens to its name.
            if (made && next.isValid() && how.giveTo &&
                ::fchownat(next.get(), "", how.giveTo->first, how.giveTo->second,
                           AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
                return failed(walked);
        }
        if (!next.isValid())
            return failed(walked);
        current = std::move(next);
    }
    if (!passes(how.accept, current.get()))
        return failed(walked);
    // An O_PATH descriptor cannot be listed or synced, so the folder is opened again through its
    // own ".". Where reading is denied, a copy of the O_PATH descriptor is returned and still
    // serves for names beneath it.
    int fd = ::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::fcntl(current.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return failed(walked);
    return SafeFolder(fd);
}

std::optional<struct stat> SafeFolder::status(const QByteArray &name) const
{
    struct stat st
    {
    };
    if (::fstatat(fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

// A link in the name's place counts as a change, even if it leads to the same file.
bool SafeFolder::stillNames(const QByteArray &name, const FileIdentity &identity) const
{
    const auto st = status(name);
    return st && !S_ISLNK(st->st_mode) && FileIdentity::of(*st) == identity;
}

int SafeFolder::openFile(const QByteArray &name, int flags, mode_t mode) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return -1;
    }
    int result;
    do
        result = ::openat(fd(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (result < 0 && errno == EINTR);
    return result;
}

// Opens an existing file only if it is the one expected, else fails with ESTALE. O_CREAT and
// O_TRUNC are held back from the open so that a wrong file is neither made nor emptied; truncation
// follows once the identity matches.
int SafeFolder::openFileExpecting(const QByteArray &name, int flags, const FileIdentity &identity) const
{
    UniqueFd file(openFile(name, flags & ~(O_CREAT | O_TRUNC)));
    if (!file.isValid())
        return -1;
    if (FileIdentity::ofDescriptor(file.get()) != identity) {
        file.reset();
        errno = ESTALE;
        return -1;
    }
    if ((flags & O_TRUNC) && ::ftruncate(file.get(), 0) != 0)
        return -1;
    return file.release();
}

int SafeFolder::createFile(const QByteArray &name, mode_t mode, int flags) const
{
    // O_RDONLY is 0, so flags that name no access mode look like read-only; they become O_WRONLY
    // so the new file can be filled.
    if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_PATH))
        flags |= O_WRONLY;
    // O_EXCL makes a name that exists fail with EEXIST, a dangling link included;
    // createTemporary() relies on this.
    return openFile(name, flags | O_CREAT | O_EXCL, mode);
}

namespace {

// The longest result is 245 bytes: two dots, 200 of the stem, 13 digits for a 64-bit number in
// base 36 and 30 of the suffix.
QByteArray hiddenName(const QByteArray &stem, const QByteArray &suffix)
{
    // Short enough for NAME_MAX with any stem.
    return '.' + stem.left(200) + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36) +
           suffix.left(30);
}

} // namespace

// The name is free only at the time of asking, since nothing reserves it; createTemporary() tests
// and creates in one step.
QByteArray SafeFolder::freeName(const QByteArray &stem, const QByteArray &suffix) const
{
    for (int attempt = 0;; ++attempt) {
        const QByteArray candidate = hiddenName(stem, suffix);
        struct stat st
        {
        };
        // A folder that cannot be looked into gets a name all the same: whoever uses it fails.
        if ((::fstatat(fd(), candidate.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno != EEXIST) ||
            attempt >= 100)
            return candidate;
    }
}

// Only EEXIST leads to another name; other errors would come back with each try. After 100 tries
// errno still holds EEXIST. *name is written on success alone.
int SafeFolder::createTemporary(const QByteArray &stem, const QByteArray &suffix, mode_t mode,
                                QByteArray *name, int flags) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = hiddenName(stem, suffix);
        const int made = createFile(candidate, mode, flags);
        if (made >= 0) {
            *name = candidate;
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool SafeFolder::makeFolder(const QByteArray &name, mode_t mode) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::mkdirat(fd(), name.constData(), mode) == 0;
}

SafeFolder SafeFolder::makeUniqueFolder(const QByteArray &prefix, mode_t mode, QByteArray *name) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate =
            prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        if (!makeFolder(candidate, mode)) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        *name = candidate;
        return folder(candidate);
    }
    errno = EEXIST;
    return {};
}

// The destination is stored as it stands and need not exist or be a bare name; a zero byte is
// refused because it would cut the text short.
bool SafeFolder::makeLink(const QByteArray &destination, const QByteArray &name) const
{
    if (!isEntryName(name) || destination.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    return ::symlinkat(destination.constData(), fd(), name.constData()) == 0;
}

bool SafeFolder::makeHardLink(const SafeFolder &from, const QByteArray &fromName,
                              const QByteArray &name) const
{
    if (!isEntryName(name) || !isEntryName(fromName)) {
        errno = EINVAL;
        return false;
    }
    // With flags 0 a symbolic link is itself linked, not the file it points to.
    return ::linkat(from.fd(), fromName.constData(), fd(), name.constData(), 0) == 0;
}

bool SafeFolder::makeFifo(const QByteArray &name, mode_t mode) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::mkfifoat(fd(), name.constData(), mode) == 0;
}

bool SafeFolder::makeNode(const QByteArray &name, mode_t mode, dev_t device) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::mknodat(fd(), name.constData(), mode, device) == 0;
}

// Replace::Yes overwrites toName, Exchange swaps the two entries, and otherwise an existing toName
// fails with EEXIST.
bool SafeFolder::rename(const QByteArray &name, const SafeFolder &to, const QByteArray &toName,
                        Replace replace) const
{
    if (!isEntryName(name) || !isEntryName(toName)) {
        errno = EINVAL;
        return false;
    }
    if (replace == Replace::Yes)
        return ::renameat(fd(), name.constData(), to.fd(), toName.constData()) == 0;
    const unsigned flags = replace == Replace::Exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(fd(), name.constData(), to.fd(), toName.constData(), flags) == 0)
        return true;
    // Plain renames cannot swap two names in one step, so Exchange has no fallback and fails where
    // the flag is not supported.
    if (replace == Replace::Exchange || (errno != EINVAL && errno != ENOSYS))
        return false;
    // A file system without the flag: a check right before the rename.
    struct stat st
    {
    };
    if (::fstatat(to.fd(), toName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fd(), name.constData(), to.fd(), toName.constData()) == 0;
}

bool SafeFolder::removeFile(const QByteArray &name) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::unlinkat(fd(), name.constData(), 0) == 0;
}

bool SafeFolder::removeFolder(const QByteArray &name) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::unlinkat(fd(), name.constData(), AT_REMOVEDIR) == 0;
}

bool SafeFolder::removeTree(const QByteArray &name, QByteArray *failedName) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        if (failedName)
            *failedName = name;
        return false;
    }
    QByteArray first;
    int code = 0;
    if (removeEntry(fd(), name, &first, &code))
        return true;
    if (failedName)
        *failedName = first;
    // Removal goes on after a failure, so errno may belong to a later call; the code saved with
    // the first failing name is put back.
    errno = code;
    return false;
}

bool SafeFolder::setOwner(const QByteArray &name, uid_t uid, gid_t gid) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    // For a link, the flag changes the link's own owner and not its target's; setTimes() does the
    // same for times.
    return ::fchownat(fd(), name.constData(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SafeFolder::setMode(const QByteArray &name, mode_t mode) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::fchmodat(fd(), name.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SafeFolder::setTimes(const QByteArray &name, const struct timespec times[2]) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::utimensat(fd(), name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes a temporary file in the same folder and renames it over name, so a reader finds either
// the old content or the whole new one. The bytes are synced before the rename, so the name does
// not come to stand for data not yet on disk. prepare gets the written file while it still has its
// temporary name, and returning false abandons the replacement.
bool SafeFolder::replaceFile(const QByteArray &name, const QByteArray &bytes, mode_t mode,
                             const std::function<bool(int fd)> &prepare) const
{
    if (!isEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    QByteArray temporary;
    UniqueFd file(createTemporary(name, QByteArray(), mode, &temporary));
    if (!file.isValid())
        return false;
    const bool ready = writeAll(file.get(), bytes.constData(), size_t(bytes.size())) &&
                       ::fsync(file.get()) == 0 && (!prepare || prepare(file.get()));
    // close() is checked too, as some file systems report a failed write only there. release()
    // comes first, so the reset() below cannot close the same number twice.
    if (!ready || ::close(file.release()) != 0 || !rename(temporary, name, Replace::Yes)) {
        const int code = errno;
        file.reset();
        ::unlinkat(fd(), temporary.constData(), 0);
        errno = code;
        return false;
    }
    // Syncing the folder makes the rename itself lasting; the new file is already in place, so the
    // result does not depend on it.
    sync();
    return true;
}

bool SafeFolder::sync() const
{
    return ::fsync(fd()) == 0;
}

// Keeps a name within its folder: a slash or ".." would lead out of it, "." is the folder itself,
// and a zero byte would cut the name short.
bool SafeFolder::isEntryName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// Trailing slashes go first, so "/a/b//" gives "/a" and "b", "/b" gives "/" and "b", and a bare
// "b" gives "." and "b". "/" gives an empty name, which isEntryName() refuses.
std::pair<QByteArray, QByteArray> SafeFolder::splitPath(const QByteArray &path)
{
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), p};
    return {slash == 0 ? QByteArrayLiteral("/") : p.left(slash), p.mid(slash + 1)};
}

// A write may take fewer bytes than offered: if 4 of 10 are taken, the next call offers the
// remaining 6 from data + 4. A size of 0 succeeds without a write.
bool SafeFolder::writeAll(int fd, const char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno and would repeat forever, so it is turned into EIO.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace zembo
