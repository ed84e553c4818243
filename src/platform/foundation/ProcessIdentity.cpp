/*
 * Resolves the account the process works for and switches user ids, file-system ids and file
 * ownership on its behalf. The account is looked up in the user database once and kept for the
 * life of the process, and the switching methods build on it. The ids set by setThreadFileIds are
 * remembered per thread in t_fileIds, because setReUid disturbs them in the kernel and has to put
 * them back. Calls that change ids or owners first ask runsAsRoot and report success without
 * acting when it is false.
 */
#include "platform/foundation/ProcessIdentity.h"

#include "platform/foundation/Log.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace zembo {

namespace {

// Not owned; null stands for the built-in instance in current(). Atomic because any thread may
// call current() while another installs an instance.
std::atomic<ProcessIdentity *> g_installed{nullptr};

// The file-system ids this thread was given by setThreadFileIds, while they are not root's.
thread_local std::optional<ProcessIdentity::FileIds> t_fileIds;

// Starts with room for 32 groups. When that is too small, getgrouplist fails and leaves the needed
// number in count, say 40, so the second round fits. A failure that asks for no more room, or for
// over 65,536 entries, falls back to the primary group alone.
QList<gid_t> groupsOf(const QByteArray &name, gid_t gid)
{
    std::vector<gid_t> groups(32);
    int count = int(groups.size());
    while (::getgrouplist(name.constData(), gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()) || count > 65536)
            return {gid};
        groups.resize(size_t(count));
    }
    return QList<gid_t>(groups.begin(), groups.begin() + count);
}

// The calling thread's supplementary groups (the system call answers the thread's own).
QList<gid_t> threadGroups()
{
    // A size of 0 only asks for the number of groups; the second call fetches them.
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count <= 0)
        return {};
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const long got = ::syscall(SYS_getgroups, count, groups.data());
    return got < 0 ? QList<gid_t>{} : QList<gid_t>(groups.begin(), groups.begin() + got);
}

// setgroups, setfsgid and setfsuid for the calling thread only (the C library's setgroups
// would apply to every thread). Going to an ordinary user the groups change first; going
// back to root the user id changes first, so the thread never holds root's groups with
// another user's id.
bool applyFileIds(const ProcessIdentity::FileIds &ids)
{
    const auto setGroups = [&ids] {
        return ::syscall(SYS_setgroups, size_t(ids.groups.size()), ids.groups.constData()) == 0;
    };
    // setfsgid and setfsuid report no errors, they just return the previous id. A second call with
    // -1, which is never a valid id, changes nothing and returns the id now in force, so comparing
    // it shows whether the first call took effect.
    const auto setGid = [&ids] {
        ::setfsgid(ids.gid);
        return uid_t(::setfsgid(gid_t(-1))) == ids.gid;
    };
    const auto setUid = [&ids] {
        ::setfsuid(ids.uid);
        return uid_t(::setfsuid(uid_t(-1))) == ids.uid;
    };
    // Each chain stops at its first failure and can leave the thread half switched;
    // setThreadFileIds therefore applies the previous ids again.
    if (ids.uid != 0)
        return setGroups() && setGid() && setUid();
    return setUid() && setGid() && setGroups();
}

const char *reason()
{
    return std::strerror(errno);
}

// Finds an account by name or by uid, depending on byName; the other key is ignored. Answers
// nothing both for an unknown account and for a failed lookup.
std::optional<ProcessIdentity::User> lookUp(const QByteArray &name, uid_t uid, bool byName)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    int rc = 0;
    for (;;) {
        rc = byName ? getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found)
                    : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again.
        // From 16,384 bytes the last attempt is made with 2 MiB, the first size above the 1 MiB
        // bound.
        if (rc != ERANGE || buffer.size() > (1u << 20))
            break;
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0 || !found)
        return std::nullopt;
    // The fields of entry point into buffer, so they are converted to strings of their own before
    // it goes away.
    ProcessIdentity::User user;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.name = QString::fromLocal8Bit(found->pw_name);
    user.home = QFile::decodeName(found->pw_dir);
    user.groups = groupsOf(found->pw_name, found->pw_gid);
    return user;
}

} // namespace

ProcessIdentity &ProcessIdentity::current()
{
    static ProcessIdentity system;
    ProcessIdentity *installed = g_installed.load();
    return installed ? *installed : system;
}

void ProcessIdentity::setCurrent(ProcessIdentity *identity)
{
    g_installed.store(identity);
}

ProcessIdentity::User ProcessIdentity::resolveMobileUser()
{
    const uid_t effective = geteuid();
    if (effective == 0) {
        for (const char *variable : {"ZEMBO_USER", "SUDO_USER"}) {
            const QByteArray name = qgetenv(variable);
            if (name.isEmpty())
                continue;
            if (auto user = lookUp(name, 0, true)) {
                // The effective id is 0 in this branch, so this is true only when the variable
                // names a root account.
                user->isProcessUser = user->uid == effective;
                return *user;
            }
            ZLOG("%s names no account: %s", variable, name.constData());
        }
    }
    // Reached by ordinary users, and by root when neither variable names an account; root then
    // works for itself.
    if (auto user = lookUp({}, effective, false))
        return *user;
    // A uid without a database entry still gets a usable identity: its number as the name, HOME as
    // the home folder and the effective group as the only group.
    User user;
    user.uid = effective;
    user.gid = getegid();
    user.name = QString::number(effective);
    user.home = QFile::decodeName(qgetenv("HOME"));
    user.groups = {user.gid};
    return user;
}

ProcessIdentity::User ProcessIdentity::mobileUser() const
{
    // Later changes to the environment or the user database have no effect, and every thread sees
    // the same account.
    static const User user = resolveMobileUser();
    return user;
}

bool ProcessIdentity::runsAsRoot() const
{
    return geteuid() == 0;
}

uid_t ProcessIdentity::realUid() const
{
    return getuid();
}

uid_t ProcessIdentity::effectiveUid() const
{
    return geteuid();
}

bool ProcessIdentity::setReUid(uid_t real, uid_t effective)
{
    if (!runsAsRoot())
        return true;
    // The raw call changes the calling thread only; the kernel resets that thread's
    // file-system user id to the effective one, so a bracket active here is set again.
    if (::syscall(SYS_setreuid, real, effective) != 0) {
        ZLOG("setreuid(%u, %u) failed: %s", unsigned(real), unsigned(effective), reason());
        return false;
    }
    // Only the file-system user id was reset, but the whole set is applied again. A failure here
    // answers false although the real and effective ids have already changed.
    if (t_fileIds && !applyFileIds(*t_fileIds)) {
        ZLOG("File-system ids lost after setreuid: %s", reason());
        return false;
    }
    return true;
}

ProcessIdentity::FileIds ProcessIdentity::mobileUserFileIds() const
{
    const User user = mobileUser();
    // An empty group list would take away even the primary group as a supplementary one, so it is
    // replaced by that group.
    return {user.uid, user.gid, user.groups.isEmpty() ? QList<gid_t>{user.gid} : user.groups};
}

std::optional<ProcessIdentity::FileIds> ProcessIdentity::threadFileIds()
{
    return t_fileIds;
}

std::optional<ProcessIdentity::FileIds> ProcessIdentity::setThreadFileIds(const FileIds &ids)
{
    if (!runsAsRoot())
        return ids;
    FileIds previous;
    // Passing -1 reads the current id without changing it. All three values must be read before
    // the switch, since they serve both as the answer and as the way back.
    previous.uid = uid_t(::setfsuid(uid_t(-1)));
    previous.gid = gid_t(::setfsgid(gid_t(-1)));
    previous.groups = threadGroups();
    if (!applyFileIds(ids)) {
        ZLOG("Could not act on files as uid %u: %s", unsigned(ids.uid), reason());
        applyFileIds(previous);
        return std::nullopt;
    }
    // Root's ids need no record: setReUid has nothing to restore for a thread that is not inside a
    // switch.
    if (ids.uid != 0)
        t_fileIds = ids;
    else
        t_fileIds.reset();
    return previous;
}

bool ProcessIdentity::giveToMobileUser(const QString &path)
{
    if (!runsAsRoot())
        return true;
    const User user = mobileUser();
    const QByteArray encoded = QFile::encodeName(path);
    // "/a/b" splits into "/a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b". A
    // path ending in a slash leaves an empty name and is refused below.
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : encoded.left(slash);
    const QByteArray name = encoded.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..") {
        ZLOG("Not giving %s to user %s: no entry name", encoded.constData(), qPrintable(user.name));
        return false;
    }
    const int dir = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st
    {
    };
    // The owner is read from the open descriptor, and the entry is opened relative to that same
    // descriptor, so renaming or replacing the folder in between cannot change which folder was
    // checked.
    if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != user.uid) {
        ZLOG("Not giving %s to user %s: its folder is not the user's", encoded.constData(),
             qPrintable(user.name));
        if (dir >= 0)
            ::close(dir);
        return false;
    }
    // With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing, and no read
    // permission on the entry is needed.
    const int fd = ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) {
        ZLOG("Could not give %s to user %s: %s", encoded.constData(), qPrintable(user.name), reason());
        return false;
    }
    const bool given = giveToMobileUser(fd);
    ::close(fd);
    return given;
}

bool ProcessIdentity::giveToMobileUser(int fd)
{
    if (!runsAsRoot())
        return true;
    const User user = mobileUser();
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return false;
    // Devices, sockets and pipes are refused as well. The link count matters for regular files
    // only, as folders normally have more than one link.
    const bool kind = S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
    if (!kind) {
        ZLOG("Not giving a file to user %s: not a folder, link or singly linked file", qPrintable(user.name));
        return false;
    }
    // The empty path with AT_EMPTY_PATH makes the call act on the descriptor itself; plain fchown
    // does not accept an O_PATH descriptor.
    if (::fchownat(fd, "", user.uid, user.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        ZLOG("Could not give a file to user %s: %s", qPrintable(user.name), reason());
        return false;
    }
    return true;
}

} // namespace zembo
