// FileHandlerLocal: owner, group and permissions over a whole tree. Every change acts on
// the entry itself, reached relative to its opened folder, and never follows a symbolic
// link, also one swapped in while the walk runs.
#include "local/FileHandlerLocal.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

struct Ownership
{
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    bool unknownName = false;
    bool any() const { return uid != uid_t(-1) || gid != gid_t(-1); }
};

Ownership ownershipFrom(const QVariantMap &attributes)
{
    Ownership result;
    const QString owner = attributes.value(QString::fromLatin1(FileHandlerLocal::OwnerKey)).toString();
    const QString group = attributes.value(QString::fromLatin1(FileHandlerLocal::GroupKey)).toString();
    std::vector<char> buffer(16384);
    if (!owner.isEmpty()) {
        struct passwd pw, *found = nullptr;
        if (::getpwnam_r(owner.toLocal8Bit().constData(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
            found)
            result.uid = found->pw_uid;
        else
            result.unknownName = true;
    }
    if (!group.isEmpty()) {
        struct group gr, *found = nullptr;
        if (::getgrnam_r(group.toLocal8Bit().constData(), &gr, buffer.data(), buffer.size(), &found) == 0 &&
            found)
            result.gid = found->gr_gid;
        else
            result.unknownName = true;
    }
    return result;
}

std::optional<mode_t> permissionsFrom(const QVariantMap &attributes)
{
    const auto it = attributes.constFind(QString::fromLatin1(FileHandlerLocal::PermissionsKey));
    if (it == attributes.constEnd() || !it->isValid())
        return std::nullopt;
    return mode_t(it->toUInt() & 07777);
}

void logRefused(const QString &path)
{
    ZLOG("%s (%s)",
         qUtf8Printable(localizedString("File attributes could not be changed or only partially.")),
         qUtf8Printable(path));
}

} // namespace

bool FileHandlerLocal::applyAttributesToDescriptor(int fd, const QVariantMap &attributes)
{
    bool ok = true;
    if (const auto mode = permissionsFrom(attributes))
        ok = ::fchmod(fd, *mode) == 0;
    const Ownership owner = ownershipFrom(attributes);
    if (owner.any())
        ok = ::fchown(fd, owner.uid, owner.gid) == 0 && ok;
    return ok && !owner.unknownName;
}

void FileHandlerLocal::applyToPathAttributes(const QString &path, const QVariantMap &attributes)
{
    QString clean = path;
    while (clean.size() > 1 && clean.endsWith(u'/'))
        clean.chop(1);
    const QFileInfo info(clean);
    const QString folder = clean == QLatin1String("/") ? clean : info.path();
    const QByteArray name =
        clean == QLatin1String("/") ? QByteArray(".") : QFile::encodeName(info.fileName());
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    applyAttributesAt(dirFd, name, clean, attributes, 0);
    ::close(dirFd);
}

void FileHandlerLocal::applyAttributesAt(int dirFd, const QByteArray &name, const QString &path,
                                         const QVariantMap &attributes, int depth)
{
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const std::optional<mode_t> mode = permissionsFrom(attributes);
    const Ownership owner = ownershipFrom(attributes);
    bool ok = !owner.unknownName;

    if (S_ISREG(st.st_mode)) {
        // A regular file keeps its own execute bits.
        if (mode)
            ok = ::fchmodat(dirFd, name.constData(), (*mode & ~mode_t(0111)) | (st.st_mode & 0111),
                            AT_SYMLINK_NOFOLLOW) == 0 &&
                 ok;
        if (owner.any())
            ok = ::fchownat(dirFd, name.constData(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        if (!ok)
            logRefused(path);
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return; // links, devices, pipes and sockets stay as they are

    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A folder that cannot be opened still gets its own attributes, but is not entered.
        if (mode)
            ok = ::fchmodat(dirFd, name.constData(), *mode, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        if (owner.any())
            ok = ::fchownat(dirFd, name.constData(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) == 0 && ok;
        if (!ok)
            logRefused(path);
        return;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        ::close(fd); // swapped while we looked
        return;
    }
    if (mode)
        ok = ::fchmod(fd, *mode) == 0 && ok;
    if (owner.any())
        ok = ::fchown(fd, owner.uid, owner.gid) == 0 && ok;
    if (!ok)
        logRefused(path);

    const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(fd);
        logRefused(path);
        return;
    }
    const QString prefix = path == QLatin1String("/") ? path : path + u'/';
    while (dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const QByteArray child(n);
        applyAttributesAt(fd, child, prefix + QFile::decodeName(child), attributes, depth + 1);
    }
    ::closedir(dir);
    ::close(fd);
}

} // namespace zembo
