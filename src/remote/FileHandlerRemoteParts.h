#pragma once

// What the FileHandlerRemote*.cpp files share; included by them only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/stat.h>

namespace zembo::RemoteStoreHelpers {

// url with its path ending in "/".
QUrl folderURL(const QUrl &url);
// The entry itself, links not followed.
bool lstatPath(const QString &path, struct stat &status);
// A new folder name in the open folder, given to the mobile user, opened; -1 when it cannot
// be made or opened (something put there meanwhile is not followed).
int makeFolderAt(int folder, const QByteArray &name);
// Names for an alert: ten at most, joined by ", ", the rest counted ("(and %@ more)").
QString namesShown(const QStringList &names);

} // namespace zembo::RemoteStoreHelpers
