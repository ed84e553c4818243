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
// The local folder at path (links followed), walked once with UserPathWalk and opened with
// the ids the walk decided. Where the mobile user could change the path, the folder reached
// must be one that user may make entries in: the work beneath it (entries made with O_EXCL,
// links never followed, given to the user) is then what the user could do there. -1 with
// errno set otherwise.
int openWalkedFolder(const QByteArray &path);
// Names for an alert: ten at most, joined by ", ", the rest counted ("(and %@ more)").
QString namesShown(const QStringList &names);

} // namespace zembo::RemoteStoreHelpers
