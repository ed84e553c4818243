#include "platform/foundation/OwnedFolder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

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

bool isOurs(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && ownedByUs(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Folders on the way are only passed through (O_PATH: search permission is enough).
int passBeneath(int dirFd, const char *name)
{
    return ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int openBeneath(int dirFd, const char *name)
{
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

OwnedFolder::~OwnedFolder()
{
    closeFd(m_fd);
    closeFd(m_parentFd);
}

OwnedFolder::OwnedFolder(OwnedFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_parentFd(std::exchange(other.m_parentFd, -1)),
      m_path(std::move(other.m_path)), m_name(std::move(other.m_name))
{}

OwnedFolder &OwnedFolder::operator=(OwnedFolder &&other) noexcept
{
    if (this != &other) {
        closeFd(m_fd);
        closeFd(m_parentFd);
        m_fd = std::exchange(other.m_fd, -1);
        m_parentFd = std::exchange(other.m_parentFd, -1);
        m_path = std::move(other.m_path);
        m_name = std::move(other.m_name);
    }
    return *this;
}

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
    int current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    QByteArray walked;
    const QList<QByteArray> components = path.split('/');
    for (const QByteArray &name : components) {
        if (name.isEmpty() || name == ".")
            continue;
        struct stat st
        {
        };
        if (current < 0 || ::fstat(current, &st) != 0 || !isSafeOnTheWay(st)) {
            fail(error, walked, QStringLiteral("owned by another account or writable by others"));
            closeFd(current);
            return folder;
        }
        if (name == "..") {
            fail(error, path, QStringLiteral("holds \"..\""));
            closeFd(current);
            return folder;
        }
        walked += '/' + name;
        int next = passBeneath(current, name.constData());
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current, name.constData(), 0700) != 0 && errno != EEXIST) {
                fail(error, walked, systemReason(errno));
                closeFd(current);
                return folder;
            }
            next = passBeneath(current, name.constData());
        }
        if (next < 0) {
            fail(error, walked,
                 errno == ENOTDIR || errno == ELOOP ? QStringLiteral("not a folder (links are not followed)")
                                                    : systemReason(errno));
            closeFd(current);
            return folder;
        }
        closeFd(current);
        current = next;
    }
    struct stat st
    {
    };
    if (current < 0 || ::fstat(current, &st) != 0 || !(container ? isSafeOnTheWay(st) : isOurs(st))) {
        fail(error, walked, QStringLiteral("owned by another account or writable by others"));
        closeFd(current);
        return folder;
    }
    folder.m_fd = openBeneath(current, ".");
    closeFd(current);
    if (folder.m_fd < 0)
        fail(error, walked, systemReason(errno));
    folder.m_path = path;
    return folder;
}

OwnedFolder OwnedFolder::makeUnique(const QByteArray &parent, const QByteArray &prefix, QString *error)
{
    OwnedFolder container = walk(parent, false, true, error);
    if (!container.isValid())
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        if (::mkdirat(container.fd(), name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            fail(error, parent, systemReason(errno));
            return {};
        }
        OwnedFolder folder;
        folder.m_fd = openBeneath(container.fd(), name.constData());
        struct stat st
        {
        };
        if (folder.m_fd < 0 || ::fstat(folder.m_fd, &st) != 0 || !isOurs(st)) {
            fail(error, parent + '/' + name, QStringLiteral("changed while it was made"));
            return {};
        }
        folder.m_parentFd = std::exchange(container.m_fd, -1);
        folder.m_path = (parent.endsWith('/') ? parent : parent + '/') + name;
        folder.m_name = name;
        return folder;
    }
    fail(error, parent, QStringLiteral("no free name"));
    return {};
}

bool OwnedFolder::removeFromParent()
{
    if (m_parentFd < 0 || m_name.isEmpty())
        return false;
    const bool removed = ::unlinkat(m_parentFd, m_name.constData(), AT_REMOVEDIR) == 0;
    closeFd(m_fd);
    closeFd(m_parentFd);
    return removed;
}

} // namespace zembo
