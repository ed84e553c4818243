/*
 * Stores and sets aside files by way of an opened folder: both methods split the path into folder
 * and entry name, open the folder through openFolder and then work on the bare name inside it. A
 * write goes in a fixed order (folder made if missing, folder opened, content replaced, owner
 * changed) and stops with a reason at the first of the earlier steps that fails. Setting aside is
 * a search for a free name that ends at the first rename that succeeds.
 */
#include "platform/foundation/PrivateFileWriter.h"

#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/SafeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace zembo {

namespace {

SafeFolder openFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    return ProcessIdentity::current().runsAsRoot() ? SafeFolder::open(path) : SafeFolder::openFollowing(path);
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
    const SafeFolder dir = openFolder(folder);
    if (!dir.isValid())
        return fail(
            QStringLiteral("cannot open %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    if (!dir.replaceFile(name, data, 0600))
        return fail(
            QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // The content is already in place here, so the outcome of the ownership change does not alter
    // the answer.
    ProcessIdentity::current().giveToMobileUser(path);
    return true;
}

QString PrivateFileWriter::moveAside(const QString &path, const QString &suffix)
{
    const QFileInfo info(path);
    const SafeFolder dir = openFolder(info.path());
    if (!dir.isValid())
        return {};
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray tail = QFile::encodeName(suffix);
    for (int n = 1; n <= 100; ++n) {
        // With "a.plist" and ".old" the tries are "a.plist.old", "a.plist.old-2" and so on up to
        // "a.plist.old-100".
        const QByteArray aside = name + tail + (n > 1 ? '-' + QByteArray::number(n) : QByteArray());
        // Never over an earlier file set aside.
        if (dir.rename(name, aside, SafeFolder::Replace::No))
            return info.dir().filePath(QFile::decodeName(aside));
        // Only a taken name moves on to the next number; any other error ends the search.
        if (errno != EEXIST)
            break;
    }
    return {};
}

} // namespace zembo
