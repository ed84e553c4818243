#include "platform/foundation/PrivateFileWriter.h"

#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

int openFolder(const QString &folder)
{
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (ProcessIdentity::current().runsAsRoot() ? O_NOFOLLOW : 0);
    return ::open(QFile::encodeName(folder).constData(), flags);
}

} // namespace

bool PrivateFileWriter::write(const QString &path, const QByteArray &data, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo::exists(folder) && !MobileUserScope::makeFolders(folder, 0700))
        return fail(QStringLiteral("cannot create %1").arg(folder));
    const int dir = openFolder(folder);
    if (dir < 0)
        return fail(
            QStringLiteral("cannot open %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(dir);
        return fail(QStringLiteral("cannot create a file in %1: %2").arg(folder, reason));
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == data.size() && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!written || ::renameat(dir, temporary.constData(), dir, name.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(written ? errno : writeErrno));
        ::unlinkat(dir, temporary.constData(), 0);
        ::close(dir);
        return fail(QStringLiteral("cannot write %1: %2").arg(path, reason));
    }
    ::fsync(dir);
    ::close(dir);
    ProcessIdentity::current().giveToMobileUser(path);
    return true;
}

QString PrivateFileWriter::moveAside(const QString &path, const QString &suffix)
{
    const QFileInfo info(path);
    const int dir = openFolder(info.path());
    if (dir < 0)
        return {};
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray tail = QFile::encodeName(suffix);
    QByteArray aside;
    bool moved = false;
    for (int n = 1; n <= 100 && !moved; ++n) {
        aside = name + tail + (n > 1 ? '-' + QByteArray::number(n) : QByteArray());
        // Never over an earlier file set aside.
        if (::renameat2(dir, name.constData(), dir, aside.constData(), RENAME_NOREPLACE) == 0) {
            moved = true;
        } else if (errno == EINVAL || errno == ENOSYS) {
            struct stat st
            {
            };
            if (::fstatat(dir, aside.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                moved = ::renameat(dir, name.constData(), dir, aside.constData()) == 0;
        } else if (errno != EEXIST) {
            break;
        }
    }
    ::close(dir);
    return moved ? info.dir().filePath(QFile::decodeName(aside)) : QString();
}

} // namespace zembo
