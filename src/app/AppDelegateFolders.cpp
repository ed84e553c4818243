#include "app/AppDelegate.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

bool AppDelegate::fixPreferences()
{
    ProcessIdentity &identity = ProcessIdentity::current();
    identity.actAsRoot();
    // The file holds the web server password: owner only. Opened without following a link,
    // so a link planted in its place changes nothing.
    const QByteArray path = QFile::encodeName(UserDefaults::standardPath());
    bool fixed = false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const bool missing = fd < 0 && errno == ENOENT; // before the first store: nothing to fix
    if (fd >= 0) {
        struct stat st
        {
        };
        fixed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
        ::close(fd);
        fixed = fixed && identity.giveToMobileUser(UserDefaults::standardPath());
    }
    if (!fixed && !missing)
        ZLOG("Could not set attributes on Zembo's preferences");
    identity.actForMobileUser();
    return fixed;
}

QString AppDelegate::documentsPath()
{
    return StandardFolders::documentsPath();
}

QString AppDelegate::libraryPath()
{
    return StandardFolders::libraryPath();
}

QString AppDelegate::homePath()
{
    return StandardFolders::homePath();
}

QString AppDelegate::applicationsPath()
{
    return StandardFolders::applicationsPath();
}

QString AppDelegate::preferencesPath()
{
    return StandardFolders::preferencesPath();
}

QString AppDelegate::imagesPath()
{
    return StandardFolders::imagesPath();
}

QString AppDelegate::dropboxCachePath()
{
    return StandardFolders::dropboxCachePath();
}

QString AppDelegate::boxCachePath()
{
    return StandardFolders::boxCachePath();
}

QString AppDelegate::ftpCachePath()
{
    return StandardFolders::ftpCachePath();
}

QString AppDelegate::webdavCachePath()
{
    return StandardFolders::webdavCachePath();
}

QString AppDelegate::flashAirCachePath()
{
    return StandardFolders::flashAirCachePath();
}

QString AppDelegate::trashPath()
{
    return StandardFolders::trashPath();
}

QString AppDelegate::inboxPath()
{
    const QString path = StandardFolders::inboxPath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

void AppDelegate::checkLinksAndDirectories()
{
    const QString inbox = StandardFolders::inboxPath();
    if (QFileInfo(inbox).isDir())
        return;
    ZLOG("Creating directory %s", QFile::encodeName(inbox).constData());
    // Every folder made on the way belongs to the mobile user.
    QStringList missing;
    for (QString folder = inbox; !folder.isEmpty() && !QFileInfo::exists(folder);
         folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        if (folder == QFileInfo(folder).path())
            break;
    }
    for (const QString &folder : missing) {
        if (!QDir().mkdir(folder))
            return;
        ProcessIdentity::current().giveToMobileUser(folder);
    }
}

} // namespace zembo
