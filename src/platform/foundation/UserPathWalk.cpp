#include "platform/foundation/UserPathWalk.h"

#include "platform/foundation/MobileUserScope.h"

#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxLinks = 40;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// A folder the walk stands in: may an account other than root change what its names mean?
// In a sticky folder only the owner of an entry may rename or remove it, so that is left to
// the entry's own owner.
bool othersMayChangeFolder(const struct stat &st)
{
    return st.st_uid != 0 || ((st.st_mode & kOthersWrite) && !(st.st_mode & S_ISVTX));
}

// An entry itself: owned by another account, or (no link) writable by others.
bool othersMayChangeEntry(const struct stat &st)
{
    return st.st_uid != 0 || (!S_ISLNK(st.st_mode) && (st.st_mode & kOthersWrite));
}

// The components of a path, without empty ones and ".".
QList<QByteArray> componentsOf(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    return parts;
}

QByteArray linkText(int linkFd)
{
    QByteArray text(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(linkFd, "", text.data(), size_t(text.size()));
    if (length < 0)
        return {};
    if (length >= text.size()) {
        errno = ENAMETOOLONG;
        return {};
    }
    text.truncate(length);
    if (text.isEmpty())
        errno = ENOENT;
    return text;
}

} // namespace

std::optional<FileIdentity> UserPathWalk::entryIdentity() const
{
    if (!m_entryStatus)
        return std::nullopt;
    return FileIdentity::of(*m_entryStatus);
}

QByteArray UserPathWalk::absolute(const QByteArray &path)
{
    if (path.isEmpty() || path.startsWith('/'))
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return QByteArray(cwd) + '/' + path;
}

UserPathWalk UserPathWalk::walk(const QByteArray &path, const Options &options, ProcessIdentity &identity)
{
    UserPathWalk result;
    result.m_identity = &identity;
    const bool forOther = identity.actsForOtherUser();
    const auto fail = [&](int code) {
        result.m_folder = SafeFolder();
        result.m_entry.reset();
        result.m_error = code;
        errno = code;
        return std::move(result);
    };
    if (path.isEmpty() || path.contains('\0'))
        return fail(ENOENT);
    const bool absolute = path.startsWith('/');
    if (forOther && !absolute)
        return fail(EINVAL);
    {
        // The last component must name an entry of a folder.
        const QByteArray last = SafeFolder::splitPath(path).second;
        if (!SafeFolder::isEntryName(last))
            return fail(EINVAL);
    }

    // From the moment the path is found to be the user's, the walk goes on with its ids.
    std::optional<MobileUserScope> asUser;
    const auto becomeUser = [&]() {
        if (!forOther || asUser)
            return true;
        result.m_userControls = true;
        asUser.emplace(identity);
        return asUser->isActive();
    };
    // Enters a folder: it becomes the one the walk stands in.
    UniqueFd current;
    const auto enter = [&](UniqueFd folder) {
        struct stat st
        {
        };
        if (!folder.isValid() || ::fstat(folder.get(), &st) != 0)
            return false;
        current = std::move(folder);
        return !othersMayChangeFolder(st) || becomeUser();
    };
    if (!enter(UniqueFd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC))))
        return fail(errno ? errno : EPERM);

    QList<QByteArray> pending = componentsOf(path);
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        const bool last = pending.isEmpty();
        if (name == "..") {
            if (last)
                return fail(EINVAL);
            if (!enter(UniqueFd(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC))))
                return fail(errno ? errno : EPERM);
            continue;
        }
        UniqueFd entry(::openat(current.get(), name.constData(), kPathFlags));
        struct stat st
        {
        };
        if (!entry.isValid()) {
            if (errno != ENOENT || !last)
                return fail(errno);
            // A name others may make in the meantime (a sticky folder too).
            if (::fstat(current.get(), &st) != 0)
                return fail(errno);
            if ((st.st_mode & kOthersWrite) && !becomeUser())
                return fail(EPERM);
            result.m_name = name;
            break;
        }
        if (::fstat(entry.get(), &st) != 0)
            return fail(errno);
        if (S_ISLNK(st.st_mode) && (!last || options.followEntryLink)) {
            if (othersMayChangeEntry(st) && !becomeUser())
                return fail(EPERM);
            if (++links > kMaxLinks)
                return fail(ELOOP);
            const QByteArray target = linkText(entry.get());
            if (target.isEmpty())
                return fail(errno);
            QList<QByteArray> spliced = componentsOf(target);
            if (spliced.isEmpty() && last)
                return fail(EINVAL);
            pending = spliced + pending;
            if (target.startsWith('/') && !enter(UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))))
                return fail(errno ? errno : EPERM);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode))
                return fail(ENOTDIR);
            if (!enter(std::move(entry)))
                return fail(errno ? errno : EPERM);
            continue;
        }
        if (othersMayChangeEntry(st) && !becomeUser())
            return fail(EPERM);
        result.m_name = name;
        result.m_entryStatus = st;
    }
    if (result.m_name.isEmpty())
        return fail(EINVAL);

    // The folder and the entry are opened with the ids that work on the path.
    int folder = ::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 && errno == EACCES)
        folder = ::fcntl(current.get(), F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        return fail(errno);
    result.m_folder = SafeFolder::adopt(folder);
    if (options.openEntry) {
        if (!result.m_entryStatus)
            return fail(ENOENT);
        result.m_entry.reset(
            result.m_folder.openFileExpecting(result.m_name, *options.openEntry, *result.entryIdentity()));
        if (!result.m_entry.isValid())
            return fail(errno);
    }
    return result;
}

bool UserPathWalk::run(const std::function<bool()> &work) const
{
    if (!m_userControls || !m_identity)
        return work();
    MobileUserScope asUser(*m_identity);
    if (!asUser.isActive())
        return false;
    return work();
}

} // namespace zembo
