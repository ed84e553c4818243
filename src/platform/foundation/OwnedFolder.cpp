/*
 * Opens or makes folders that meet strict rules of ownership and mode, and turns failures into
 * readable reasons. The walk is left to SafeFolder, which is given one test for the folders on the
 * way and another for the last one. makeUnique opens the parent first, makes the new folder
 * beneath that open folder and keeps the parent, so that removeFromParent can later remove the
 * entry by name from it.
 */
#include "platform/foundation/OwnedFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

void fail(QString *error, const QByteArray &path, const QString &reason)
{
    if (error)
        *error = QFile::decodeName(path.isEmpty() ? QByteArray("/") : path) + QStringLiteral(": ") + reason;
}

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool ownedByUs(const struct stat &st)
{
    return st.st_uid == ::geteuid();
}

// A folder on the way: owned by root or by us, and changed by nobody else (but in a sticky
// folder, where nobody else may rename or remove what we own).
bool isSafeOnTheWay(const struct stat &st)
{
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && !ownedByUs(st)))
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Stricter than isSafeOnTheWay: ownership by root does not suffice for another account, and the
// sticky bit excuses nothing. A folder of root with mode 01777 passes there and fails here.
bool isOurs(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && ownedByUs(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

OwnedFolder OwnedFolder::open(const QByteArray &path, bool create, QString *error)
{
    return walk(path, create, false, error);
}

OwnedFolder OwnedFolder::walk(const QByteArray &path, bool create, bool container, QString *error)
{
    OwnedFolder folder;
    if (!path.startsWith('/')) {
        fail(error, path, QStringLiteral("not an absolute path"));
        return folder;
    }
    QByteArray failedAt;
    SafeFolder::Walk how;
    how.create = create;
    how.mode = 0700;
    how.passable = isSafeOnTheWay;
    how.accept = container ? isSafeOnTheWay : isOurs;
    how.failedAt = &failedAt;
    folder.m_folder = SafeFolder::openFromRoot(path, how);
    if (!folder.isValid()) {
        // Saved at once, since building the message may change errno.
        const int code = errno;
        if (code == EPERM)
            fail(error, failedAt.isEmpty() ? failedAt : '/' + failedAt,
                 QStringLiteral("owned by another account or writable by others"));
        else if (code == EINVAL)
            fail(error, path, QStringLiteral("holds \"..\""));
        else
            fail(error, '/' + failedAt,
                 code == ENOTDIR || code == ELOOP ? QStringLiteral("not a folder (links are not followed)")
                                                  : systemReason(code));
        return folder;
    }
    folder.m_path = path;
    return folder;
}

OwnedFolder OwnedFolder::makeUnique(const QByteArray &parent, const QByteArray &prefix, QString *error)
{
    OwnedFolder container = walk(parent, false, true, error);
    if (!container.isValid())
        return {};
    QByteArray name;
    OwnedFolder folder;
    folder.m_folder = container.m_folder.makeUniqueFolder(prefix, 0700, &name);
    if (!folder.isValid()) {
        fail(error, name.isEmpty() ? parent : parent + '/' + name,
             name.isEmpty() ? systemReason(errno) : QStringLiteral("changed while it was made"));
        return {};
    }
    struct stat st
    {
    };
    // Looks at the open descriptor and not at the path, so the answer is about the very folder
    // that is handed out.
    if (::fstat(folder.fd(), &st) != 0 || !isOurs(st)) {
        fail(error, parent + '/' + name, QStringLiteral("changed while it was made"));
        return {};
    }
    // Only folders made here get a valid m_parent, which is how removeFromParent tells them from
    // those of open().
    folder.m_parent = std::move(container.m_folder);
    folder.m_path = (parent.endsWith('/') ? parent : parent + '/') + name;
    folder.m_name = name;
    return folder;
}

bool OwnedFolder::removeFromParent()
{
    if (!m_parent.isValid() || m_name.isEmpty())
        return false;
    const bool removed = m_parent.removeFolder(m_name);
    // Both handles are dropped even when the removal failed, so the object is invalid afterwards
    // and a second call returns false.
    m_folder = SafeFolder();
    m_parent = SafeFolder();
    return removed;
}

} // namespace zembo
