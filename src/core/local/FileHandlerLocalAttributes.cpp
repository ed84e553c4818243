// FileHandlerLocal: owner, group and permissions over a whole tree. Every change acts on
// the entry itself, reached relative to its opened folder, and never follows a symbolic
// link, also one swapped in while the walk runs. Owner and group are set before the mode,
// since a change of owner clears the set-user-ID and set-group-ID bits of an executable.
#include "local/FileHandlerLocal.h"

#include "local/LocalEntryChanges.h"
#include "local/LocalFileOperations.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

void logRefused(const QString &path)
{
    ZLOG("%s (%s)",
         qUtf8Printable(localizedString("File attributes could not be changed or only partially.")),
         qUtf8Printable(path));
}

} // namespace

struct FileHandlerLocal::TreeWalkState
{
    LocalEntryChanges::Changes changes;
    const std::atomic<bool> *cancelled = nullptr;
    bool complete = true;
};

bool FileHandlerLocal::applyAttributesToDescriptor(int fd, const QVariantMap &attributes)
{
    bool unknown = false;
    const LocalEntryChanges::Changes changes = LocalEntryChanges::changesFromAttributes(attributes, &unknown);
    bool ok = !unknown;
    if (changes.owner || changes.group)
        ok = ::fchown(fd, changes.owner ? *changes.owner : uid_t(-1),
                      changes.group ? *changes.group : gid_t(-1)) == 0 &&
             ok;
    if (changes.permissions)
        ok = ::fchmod(fd, *changes.permissions) == 0 && ok;
    return ok;
}

void FileHandlerLocal::applyToPathAttributes(const QString &path, const QVariantMap &attributes)
{
    applyAttributesToTree(path, attributes, nullptr);
}

FileHandlerLocal::TreeResult FileHandlerLocal::applyAttributesToTree(const QString &path,
                                                                     const QVariantMap &attributes,
                                                                     const std::atomic<bool> *cancelled)
{
    return applyAttributesToTree(QFile::encodeName(path), attributes, cancelled);
}

FileHandlerLocal::TreeResult FileHandlerLocal::applyAttributesToTree(const QByteArray &path,
                                                                     const QVariantMap &attributes,
                                                                     const std::atomic<bool> *cancelled)
{
    QByteArray cleanBytes = path;
    while (cleanBytes.size() > 1 && cleanBytes.endsWith('/'))
        cleanBytes.chop(1);
    const QString clean = QFile::decodeName(cleanBytes);
    const auto [folder, name] = cleanBytes == "/" ? std::pair{QByteArray("/"), QByteArray(".")}
                                                  : LocalFileOperations::splitPath(cleanBytes);
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return TreeResult::Partial;
    bool unknown = false;
    TreeWalkState state;
    state.changes = LocalEntryChanges::changesFromAttributes(attributes, &unknown);
    state.cancelled = cancelled;
    state.complete = !unknown;
    applyAttributesAt(dirFd, name, clean, state);
    ::close(dirFd);
    if (cancelled && cancelled->load())
        return TreeResult::Cancelled;
    return state.complete ? TreeResult::Done : TreeResult::Partial;
}

void FileHandlerLocal::applyAttributesAt(int dirFd, const QByteArray &name, const QString &path,
                                         TreeWalkState &state)
{
    if (state.cancelled && state.cancelled->load())
        return;
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        state.complete = false;
        return;
    }
    const LocalEntryChanges::Changes &c = state.changes;
    const uid_t uid = c.owner ? *c.owner : uid_t(-1);
    const gid_t gid = c.group ? *c.group : gid_t(-1);
    const bool ownership = c.owner || c.group;
    bool ok = true;

    if (S_ISREG(st.st_mode)) {
        if (ownership)
            ok = ::fchownat(dirFd, name.constData(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        // A regular file keeps its own execute bits.
        if (c.permissions)
            ok = ::fchmodat(dirFd, name.constData(), (*c.permissions & ~mode_t(0111)) | (st.st_mode & 0111),
                            AT_SYMLINK_NOFOLLOW) == 0 &&
                 ok;
        if (!ok) {
            state.complete = false;
            logRefused(path);
        }
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return; // links, devices, pipes and sockets stay as they are

    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A folder that cannot be opened still gets its own attributes, but is not entered.
        if (ownership)
            ok = ::fchownat(dirFd, name.constData(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        if (c.permissions)
            ok = ::fchmodat(dirFd, name.constData(), *c.permissions, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        state.complete = false;
        logRefused(path);
        return;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        ::close(fd); // swapped while we looked
        state.complete = false;
        return;
    }
    if (ownership)
        ok = ::fchown(fd, uid, gid) == 0 && ok;
    if (c.permissions)
        ok = ::fchmod(fd, *c.permissions) == 0 && ok;
    if (!ok) {
        state.complete = false;
        logRefused(path);
    }

    // The listing owns the folder's one descriptor; entries are reached through it.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        state.complete = false;
        logRefused(path);
        return;
    }
    const QString prefix = path == QLatin1String("/") ? path : path + u'/';
    const int listFd = ::dirfd(dir);
    while (dirent *entry = ::readdir(dir)) {
        if (state.cancelled && state.cancelled->load())
            break;
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const QByteArray child(n);
        applyAttributesAt(listFd, child, prefix + QFile::decodeName(child), state);
    }
    ::closedir(dir);
}

} // namespace zembo
