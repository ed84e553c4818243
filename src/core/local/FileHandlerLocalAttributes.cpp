// FileHandlerLocal: owner, group and permissions over a whole tree. Every change acts on
// the entry itself, reached relative to its opened folder, and never follows a symbolic
// link, also one swapped in while the walk runs. Owner and group are set before the mode,
// since a change of owner clears the set-user-ID and set-group-ID bits of an executable.
#include "local/FileHandlerLocal.h"

#include "local/LocalEntryChanges.h"
#include "local/LocalFileOperations.h"
#include "local/TreeWalker.h"
#include "local/WalkedFolder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// Entries named one by one in the log when they refuse a change; a whole tree that refuses
// is told in one line more.
constexpr int loggedRefusals = 20;

} // namespace

struct FileHandlerLocal::TreeWalkState
{
    LocalEntryChanges::Changes changes;
    const std::atomic<bool> *cancelled = nullptr;
    bool complete = true;
    int refusals = 0;

    void refused(const QByteArray &path)
    {
        complete = false;
        if (++refusals <= loggedRefusals)
            ZLOG("%s (%s)",
                 qUtf8Printable(localizedString("File attributes could not be changed or only partially.")),
                 path.constData());
    }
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
    // Walked once: the changes run with the ids the walk decided (the mobile user's wherever
    // that user could change the path).
    const WalkedFolder walked(folder);
    const int dirFd = walked.fd();
    if (dirFd < 0)
        return TreeResult::Partial;
    bool unknown = false;
    TreeWalkState state;
    state.changes = LocalEntryChanges::changesFromAttributes(attributes, &unknown);
    state.cancelled = cancelled;
    state.complete = !unknown;
    applyAttributesAt(dirFd, name, clean, state);
    if (cancelled && cancelled->load())
        return TreeResult::Cancelled;
    return state.complete ? TreeResult::Done : TreeResult::Partial;
}

void FileHandlerLocal::applyAttributesAt(int dirFd, const QByteArray &name, const QString &path,
                                         TreeWalkState &state)
{
    if (state.cancelled && state.cancelled->load())
        return;
    const QByteArray top = QFile::encodeName(path);
    const LocalEntryChanges::Changes &c = state.changes;
    const uid_t uid = c.owner ? *c.owner : uid_t(-1);
    const gid_t gid = c.group ? *c.group : gid_t(-1);
    const bool ownership = c.owner || c.group;
    // The entry named in the open folder, by its name; a regular file keeps its own execute
    // bits.
    const auto applyByName = [&](int folder, const char *entry, const struct stat &st) {
        bool ok = true;
        if (ownership)
            ok = ::fchownat(folder, entry, uid, gid, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        if (c.permissions) {
            const mode_t mode =
                S_ISREG(st.st_mode) ? (*c.permissions & ~mode_t(0111)) | (st.st_mode & 0111) : *c.permissions;
            ok = ::fchmodat(folder, entry, mode, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        }
        return ok;
    };
    // An opened folder, through its descriptor.
    const auto applyToFolder = [&](int fd) {
        bool ok = true;
        if (ownership)
            ok = ::fchown(fd, uid, gid) == 0 && ok;
        if (c.permissions)
            ok = ::fchmod(fd, *c.permissions) == 0 && ok;
        return ok;
    };

    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        state.complete = false;
        return;
    }
    if (S_ISREG(st.st_mode)) {
        if (!applyByName(dirFd, name.constData(), st))
            state.refused(top);
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return; // links, devices, pipes and sockets stay as they are
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A folder that cannot be opened still gets its own attributes, but is not entered.
        applyByName(dirFd, name.constData(), st);
        state.refused(top);
        return;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        ::close(fd); // swapped while we looked
        state.complete = false;
        return;
    }
    if (!applyToFolder(fd))
        state.refused(top);

    // The tree below, however deep, without recursion.
    TreeWalker walker;
    const QByteArray prefix = top == "/" ? top : top + '/';
    struct stat pending = {};
    std::string pendingName;
    TreeWalker::Hooks hooks;
    hooks.entry = [&](int folder, const char *entry, unsigned char) {
        if (state.cancelled && state.cancelled->load())
            return TreeWalker::Answer::Stop;
        struct stat es;
        if (::fstatat(folder, entry, &es, AT_SYMLINK_NOFOLLOW) != 0) {
            state.complete = false;
            return TreeWalker::Answer::Skip;
        }
        if (S_ISDIR(es.st_mode)) {
            pending = es;
            pendingName = entry;
            return TreeWalker::Answer::Enter;
        }
        if (S_ISREG(es.st_mode) && !applyByName(folder, entry, es))
            state.refused(prefix + walker.path(entry));
        return TreeWalker::Answer::Skip;
    };
    hooks.entered = [&](int folder, const struct stat &es) {
        if (es.st_ino != pending.st_ino || es.st_dev != pending.st_dev) {
            state.complete = false; // swapped while we looked
            return false;
        }
        if (!applyToFolder(folder))
            state.refused(prefix + walker.path(pendingName.c_str()));
        return true;
    };
    hooks.notEntered = [&](int folder, const char *entry, int) {
        applyByName(folder, entry, pending);
        state.refused(prefix + walker.path(entry));
    };
    if (!walker.walk(fd, hooks, state.cancelled) || walker.loopsSkipped() > 0)
        state.complete = false;
    ::close(fd);
    if (state.refusals > loggedRefusals)
        ZLOG("%s (%d entries below %s)",
             qUtf8Printable(localizedString("File attributes could not be changed or only partially.")),
             state.refusals, top.constData());
}

} // namespace zembo
