/*
 * Copies one regular file into the pictures or videos folder under a name not yet taken. The
 * folder is reached or made first, then the source is opened, then the target is created, and the
 * bytes pass through a 64 KiB buffer. A failure after the target exists removes the partial copy;
 * only a complete one is given to the mobile user and has its path returned. The copy loop stores
 * errno in failure at once, because the closes that follow may overwrite it.
 */
#include "core/helpers/PhotoLibrary.h"

#include "core/helpers/UniqueFilePath.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// error must point to a string, since failures are written through it without a null check.
QString PhotoLibrary::addFileToLibrary(const QByteArray &path, QString *error, Kind kind)
{
    const QString folder =
        kind == Kind::Video ? StandardFolders::videosPath() : StandardFolders::imagesPath();
    // Missing folders are made beneath the ones there and given to the mobile user.
    SafeFolder::Walk how;
    how.mode = 0755;
    // Giving folders to another account takes root's rights, so giveTo stays unset for other
    // users.
    if (ProcessIdentity::current().runsAsRoot()) {
        const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
        how.giveTo = std::make_pair(user.uid, user.gid);
    }
    const SafeFolder library = SafeFolder::makeFolders(QFile::encodeName(folder), how);
    if (!library.isValid()) {
        *error = QStringLiteral("%1: %2").arg(folder, systemError(errno));
        return {};
    }
    // Only a regular file is copied, opened without waiting (a FIFO would hold the copy).
    const int source = RegularFile::openForReading(path, RegularFile::Links::Follow, nullptr, error);
    if (source < 0)
        return {};
    // A free name, taken exclusively: a file appearing there meanwhile is never replaced.
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    // For a path without a slash lastIndexOf gives -1, so the name is the whole path.
    QString destination = UniqueFilePath::uniqueFilePath(folder + u'/' + QFile::decodeName(name));
    const auto nameOf = [](const QString &file) { return QFile::encodeName(QFileInfo(file).fileName()); };
    int target = -1;
    // uniqueFilePath only proposes a name, and another process may take it before createFile does.
    // EEXIST leads to a new proposal, at most 100 times; any other error ends the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        target = library.createFile(nameOf(destination), 0644);
        if (target >= 0 || errno != EEXIST)
            break;
        destination = UniqueFilePath::uniqueFilePath(destination);
    }
    if (target < 0) {
        *error = systemError(errno);
        ::close(source);
        return {};
    }
    bool ok = true;
    int failure = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            ok = false;
            failure = errno;
            break;
        }
        if (!SafeFolder::writeAll(target, buffer, size_t(got))) {
            ok = false;
            failure = errno;
            break;
        }
    }
    // Brings out delayed write errors while the copy can still be removed.
    if (ok && ::fsync(target) != 0) {
        ok = false;
        failure = errno;
    }
    ::close(source);
    // close can report a late write error too, but an earlier failure is kept as the reason.
    if (::close(target) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        library.removeFile(nameOf(destination));
        *error = systemError(failure);
        return {};
    }
    ProcessIdentity::current().giveToMobileUser(destination);
    return destination;
}

} // namespace zembo
