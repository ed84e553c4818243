/*
 * Renames, creates and alters single entries of the local file system, and turns account names
 * into ids and back. Apart from createLink, which runs its work through a UserPathWalk, the
 * methods that take a path split it, hold the parent folder open as a WalkedFolder and reach the
 * entry by name beneath that descriptor, so the path is not resolved again between steps. A
 * Changes value, for instance one built by changesFromAttributes, is what applyChanges and the
 * create methods work from. System failures travel in errno, which has to be read before another
 * call can alter it. The methods share no state between calls.
 */
#include "local/LocalEntryChanges.h"

#include "local/WalkedFolder.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/UserPathWalk.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// A null error is allowed. The text overwrites an earlier one, so after several failures the last
// is told.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Reads the current errno, so call it straight after the failing call, before any clean-up.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Accepts ASCII digits only. toUInt() alone would also let surrounding blanks through.
bool isNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Dates before 1970 give a negative remainder, while tv_nsec must lie between 0 and 999999999. For
// -1500 ms the division gives -1 s and -500000000 ns; borrowing one second makes it -2 s and
// 500000000 ns.
timespec timespecOf(const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    timespec t;
    t.tv_sec = time_t(ms / 1000);
    t.tv_nsec = long(ms % 1000) * 1000000L;
    if (t.tv_nsec < 0) {
        t.tv_sec -= 1;
        t.tv_nsec += 1000000000L;
    }
    return t;
}

// On failure errno tells the reason, and it is EEXIST for a taken name on both routes, so callers
// need only one test.
bool renameExclusive(int fromDir, const char *from, int toDir, const char *to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return true;
    // Only these two codes mean that the flag or the call is not supported. Any other, EEXIST
    // included, is the real answer and goes to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag: refuse when the name exists.
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDir, from, toDir, to) == 0;
}

} // namespace

// Tries the exclusive rename first and looks closer only when the new name is taken. Both names
// are used beneath the same open folder, so the entry cannot leave it.
LocalEntryChanges::Outcome LocalEntryChanges::renameNoReplace(const QByteArray &path,
                                                              const QByteArray &newName, QString *error)
{
    const auto [folder, oldName] = LocalFileOperations::splitPath(path);
    // A slash would let the new name lead to another folder, and a NUL would cut it short when it
    // is passed as a C string.
    if (newName.isEmpty() || newName == "." || newName == ".." || newName.contains('/') ||
        newName.contains('\0')) {
        setError(error, QStringLiteral("unsafe name"));
        return Outcome::Failed;
    }
    const WalkedFolder dir(folder);
    if (dir.fd() < 0) {
        setError(error, errnoText());
        return Outcome::Failed;
    }
    if (renameExclusive(dir.fd(), oldName.constData(), dir.fd(), newName.constData()))
        return Outcome::Done;
    if (errno != EEXIST) {
        setError(error, errnoText());
        return Outcome::Failed;
    }
    // The "other" entry may be the source itself, named with other letter case.
    struct stat a, b;
    // Renaming "Photo" to "photo" where letter case is ignored finds the source under the new
    // name: device and inode agree, and a plain rename is done. Links are compared as themselves,
    // not by their destinations.
    if (::fstatat(dir.fd(), oldName.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(dir.fd(), newName.constData(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        if (::renameat(dir.fd(), oldName.constData(), dir.fd(), newName.constData()) == 0)
            return Outcome::Done;
        setError(error, errnoText());
        return Outcome::Failed;
    }
    // Built from the constant, as the status calls above may have changed errno.
    setError(error, QString::fromLocal8Bit(std::strerror(EEXIST)));
    return Outcome::Exists;
}

// A change that fails does not stop the ones after it, and those already made are not undone.
// False therefore means that at least one failed, not that nothing changed.
bool LocalEntryChanges::applyChanges(const QByteArray &path, const LocalFileOperations::FileId &expected,
                                     const Changes &changes, QString *error)
{
    const auto [folder, name] = LocalFileOperations::splitPath(path);
    const WalkedFolder dir(folder);
    if (dir.fd() < 0) {
        setError(error, errnoText());
        return false;
    }
    struct stat st;
    if (::fstatat(dir.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        setError(error, errnoText());
        return false;
    }
    // The path may name another entry by now; device and inode together tell whether it is still
    // the one the caller examined.
    if (uint64_t(st.st_dev) != expected.device || uint64_t(st.st_ino) != expected.inode) {
        setError(error, QStringLiteral("the entry was replaced"));
        return false;
    }
    bool ok = true;
    // An id of -1 tells the chown calls to leave that id alone, so owner and group can be changed
    // separately.
    const uid_t uid = changes.owner ? *changes.owner : uid_t(-1);
    const gid_t gid = changes.group ? *changes.group : gid_t(-1);

    // Folders and regular files are opened, so every change lands on the inode examined.
    int fd = -1;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
        // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the
        // status was read, and O_NOFOLLOW refuses a link. When the open fails, as for a file the
        // process may not read, fd stays -1 and the calls below go by name.
        fd = ::openat(dir.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        // The entry can be swapped between the status call and the open, so the identity is
        // compared again on what was really opened.
        if (fd >= 0 &&
            (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
            ::close(fd);
            setError(error, QStringLiteral("the entry was replaced"));
            return false;
        }
    }
    if (changes.owner || changes.group) {
        const int r = fd >= 0 ? ::fchown(fd, uid, gid)
                              : ::fchownat(dir.fd(), name.constData(), uid, gid, AT_SYMLINK_NOFOLLOW);
        if (r != 0) {
            setError(error, errnoText());
            ok = false;
        }
    }
    if (changes.permissions) {
        // Starts as a failure because the link branch only sets errno and makes no call.
        int r = -1;
        if (S_ISLNK(st.st_mode))
            errno = EOPNOTSUPP; // a link has no permissions of its own; its destination is not ours to change
        else if (fd >= 0)
            r = ::fchmod(fd, *changes.permissions & 07777);
        else
            r = ::fchmodat(dir.fd(), name.constData(), *changes.permissions & 07777, AT_SYMLINK_NOFOLLOW);
        if (r != 0) {
            setError(error, errnoText());
            ok = false;
        }
    }
    if (changes.modificationDate) {
        // The first time is the access time, which UTIME_OMIT leaves untouched; the second is the
        // modification time.
        const timespec times[2] = {{0, UTIME_OMIT}, timespecOf(*changes.modificationDate)};
        const int r = fd >= 0 ? ::futimens(fd, times)
                              : ::utimensat(dir.fd(), name.constData(), times, AT_SYMLINK_NOFOLLOW);
        if (r != 0) {
            setError(error, errnoText());
            ok = false;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The replacement is a new inode, so after success the FileId passed as expected no longer matches
// the entry; a caller that goes on working with it must take the identity again.
bool LocalEntryChanges::replaceLinkTarget(const QByteArray &path, const LocalFileOperations::FileId &expected,
                                          const QByteArray &destination, QString *error)
{
    // The system call reads the destination up to the first NUL, so one that holds a NUL would be
    // stored shortened.
    if (destination.isEmpty() || destination.contains('\0')) {
        setError(error, QStringLiteral("empty link target"));
        return false;
    }
    const auto [folder, name] = LocalFileOperations::splitPath(path);
    const WalkedFolder dir(folder);
    if (dir.fd() < 0) {
        setError(error, errnoText());
        return false;
    }
    // Only the name is kept, since the calls below work beneath the open folder. Being in the same
    // folder lets the rename take the link's place in one step.
    const QByteArray temporary =
        LocalFileOperations::splitPath(LocalFileOperations::temporarySibling(path)).second;
    if (::symlinkat(destination.constData(), dir.fd(), temporary.constData()) != 0) {
        setError(error, errnoText());
        return false;
    }
    struct stat st;
    // Checked after the new link is made, directly before the rename, to keep the time between
    // check and replacement short.
    const bool stillTheLink = ::fstatat(dir.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode) && uint64_t(st.st_dev) == expected.device &&
                              uint64_t(st.st_ino) == expected.inode;
    if (!stillTheLink || ::renameat(dir.fd(), temporary.constData(), dir.fd(), name.constData()) != 0) {
        // The text is taken before the unlink below, which may change errno. The rename is tried
        // only when the check held, so errno is its own in that case.
        setError(error, stillTheLink ? errnoText() : QStringLiteral("the entry is no longer that link"));
        ::unlinkat(dir.fd(), temporary.constData(), 0);
        return false;
    }
    return true;
}

// The account database is asked first, so an account whose name is all digits wins over the id of
// that number.
std::optional<uid_t> LocalEntryChanges::userIdForName(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    // Holds the strings the found record points to. A record that needs more room makes the lookup
    // fail, which counts as no such name.
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
    const QByteArray encoded = name.toUtf8();
    // A return of 0 alone does not mean success: for an unknown name the call returns 0 and leaves
    // found null.
    if (::getpwnam_r(encoded.constData(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_uid;
    if (isNumber(name)) {
        bool ok = false;
        const uint id = name.toUInt(&ok);
        // "1000" gives 1000, "4294967296" overflows and clears ok, and "4294967295" is refused
        // because it equals -1, which chown reads as "leave unchanged".
        if (ok && id != uint(-1))
            return uid_t(id);
    }
    return std::nullopt;
}

// Works as userIdForName does, with the group database first and then a decimal number.
std::optional<gid_t> LocalEntryChanges::groupIdForName(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    std::vector<char> buffer(16384);
    struct group gr, *found = nullptr;
    const QByteArray encoded = name.toUtf8();
    if (::getgrnam_r(encoded.constData(), &gr, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_gid;
    if (isNumber(name)) {
        bool ok = false;
        const uint id = name.toUInt(&ok);
        // The same reserved value is kept out here: as a group id it would silently change
        // nothing.
        if (ok && id != uint(-1))
            return gid_t(id);
    }
    return std::nullopt;
}

// The name is copied into the QString before the buffer it points into goes away. A failed lookup
// looks the same as an unknown id.
QString LocalEntryChanges::userNameForId(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromUtf8(found->pw_name);
    return QString();
}

QString LocalEntryChanges::groupNameForId(gid_t gid)
{
    std::vector<char> buffer(16384);
    struct group gr, *found = nullptr;
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        return QString::fromUtf8(found->gr_name);
    return QString();
}

// A name that is absent or empty asks for no change, while one that cannot be resolved leaves its
// member empty and is reported through unknown. The caller must look at unknown to tell the two
// apart. No modification date is read.
LocalEntryChanges::Changes LocalEntryChanges::changesFromAttributes(const QVariantMap &attributes,
                                                                    bool *unknown)
{
    Changes changes;
    bool missing = false;
    const QString owner = attributes.value(QStringLiteral("NSFileOwnerAccountName")).toString();
    const QString group = attributes.value(QStringLiteral("NSFileGroupOwnerAccountName")).toString();
    if (!owner.isEmpty()) {
        changes.owner = userIdForName(owner);
        missing = missing || !changes.owner;
    }
    if (!group.isEmpty()) {
        changes.group = groupIdForName(group);
        missing = missing || !changes.group;
    }
    // Looked up with constFind because 0 is a valid set of permissions and must not be confused
    // with a missing key.
    const auto it = attributes.constFind(QStringLiteral("NSFilePosixPermissions"));
    if (it != attributes.constEnd() && it->isValid())
        changes.permissions = mode_t(it->toUInt() & 07777);
    // Written in both cases, so the caller need not set it beforehand.
    if (unknown)
        *unknown = missing;
    return changes;
}

namespace {

// Stops at the first failure, unlike applyChanges, because its callers then discard the new item.
// Owner and group come before the mode, as a change of owner can clear set-user-ID and
// set-group-ID bits. The modification date is not applied.
bool applyToDescriptor(int fd, const LocalEntryChanges::Changes &changes, QString *error)
{
    if ((changes.owner || changes.group) && ::fchown(fd, changes.owner ? *changes.owner : uid_t(-1),
                                                     changes.group ? *changes.group : gid_t(-1)) != 0) {
        setError(error, errnoText());
        return false;
    }
    if (changes.permissions && ::fchmod(fd, *changes.permissions & 07777) != 0) {
        setError(error, errnoText());
        return false;
    }
    return true;
}

} // namespace

LocalEntryChanges::Outcome LocalEntryChanges::createFolder(const QByteArray &path, const Changes &changes,
                                                           QString *error)
{
    const auto [folder, name] = LocalFileOperations::splitPath(path);
    const WalkedFolder dir(folder);
    if (dir.fd() < 0) {
        setError(error, errnoText());
        return Outcome::Failed;
    }
    // mkdirat refuses a name that is taken by anything, a link included. With 0700 others stay out
    // until the owner and mode are set; without permissions in changes that mode remains.
    if (::mkdirat(dir.fd(), name.constData(), 0700) != 0) {
        // Noted first, since making the error text may change errno.
        const bool exists = errno == EEXIST;
        setError(error, errnoText());
        return exists ? Outcome::Exists : Outcome::Failed;
    }
    const int fd = ::openat(dir.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = fd >= 0 && applyToDescriptor(fd, changes, error);
    if (fd >= 0)
        ::close(fd);
    // The name was free when mkdirat made it, so what is removed is the new folder. AT_REMOVEDIR
    // takes it only while it is empty.
    if (!ok) {
        ::unlinkat(dir.fd(), name.constData(), AT_REMOVEDIR);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

LocalEntryChanges::Outcome LocalEntryChanges::createEmptyFile(const QByteArray &path, const Changes &changes,
                                                              QString *error)
{
    const auto [folder, name] = LocalFileOperations::splitPath(path);
    const WalkedFolder dir(folder);
    if (dir.fd() < 0) {
        setError(error, errnoText());
        return Outcome::Failed;
    }
    // Made complete under a hidden name, then moved to its name only when that is free.
    const QByteArray temporary =
        LocalFileOperations::splitPath(LocalFileOperations::temporarySibling(path)).second;
    // O_EXCL makes the open fail rather than reuse an existing file, and 0600 keeps the contents
    // private until the wanted mode is set.
    const int fd =
        ::openat(dir.fd(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, errnoText());
        return Outcome::Failed;
    }
    bool ok = applyToDescriptor(fd, changes, error);
    // The close stands first so that it also happens when ok is already false; its own failure
    // counts too.
    ok = ::close(fd) == 0 && ok;
    Outcome outcome = Outcome::Done;
    if (ok && !renameExclusive(dir.fd(), temporary.constData(), dir.fd(), name.constData())) {
        // The outcome is decided from errno before the text is made.
        outcome = errno == EEXIST ? Outcome::Exists : Outcome::Failed;
        setError(error, errnoText());
        ok = false;
    }
    if (!ok) {
        ::unlinkat(dir.fd(), temporary.constData(), 0);
        // A failure before the rename leaves outcome at Done, which has to become Failed: a
        // refused owner gives Failed, while a taken name has already set Exists and keeps it.
        return outcome == Outcome::Done ? Outcome::Failed : outcome;
    }
    return Outcome::Done;
}

// Uses only the owner and group of changes; permissions and date are ignored.
LocalEntryChanges::Outcome LocalEntryChanges::createLink(const QByteArray &path,
                                                         const QByteArray &destination,
                                                         const Changes &changes, QString *error)
{
    if (destination.isEmpty()) {
        setError(error, QStringLiteral("empty link target"));
        return Outcome::Failed;
    }
    // Walked once; made with the ids the walk decided.
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(path));
    // Both references point into walk, which must outlive them.
    const SafeFolder &folder = walk.folder();
    const QByteArray &name = walk.name();
    // Stays Failed unless the work below completes or finds the name taken, so leaving early needs
    // no assignment.
    Outcome outcome = Outcome::Failed;
    if (!walk.isValid()) {
        setError(error, errnoText());
        return outcome;
    }
    walk.run([&] {
        if (!folder.makeLink(destination, name)) {
            outcome = errno == EEXIST ? Outcome::Exists : Outcome::Failed;
            setError(error, errnoText());
            return false;
        }
        // The link itself takes the owner and group, beneath its folder (never what it names);
        // a link that cannot take them is not left behind.
        if ((changes.owner || changes.group) &&
            !folder.setOwner(name, changes.owner ? *changes.owner : uid_t(-1),
                             changes.group ? *changes.group : gid_t(-1))) {
            // The text is taken before removeFile, which may change errno.
            setError(error, errnoText());
            folder.removeFile(name);
            return false;
        }
        outcome = Outcome::Done;
        return true;
    });
    // Fills in a message only where the work left none, so a more exact one set inside it is kept.
    if (outcome == Outcome::Failed && error && error->isEmpty())
        setError(error, errnoText());
    return outcome;
}

} // namespace zembo
