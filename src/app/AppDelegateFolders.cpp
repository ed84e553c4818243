#include "app/AppDelegate.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"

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
    const QString preferences = UserDefaults::standardPath();
    const QByteArray path = QFile::encodeName(preferences);
    // A file that an earlier run as root left in the user's folder goes back to the user;
    // the giving refuses anything outside a folder of the user and hard links.
    struct stat st
    {
    };
    if (identity.actsForOtherUser() && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid != identity.mobileUser().uid)
        identity.giveToMobileUser(preferences);
    bool fixed = false;
    bool missing = false;
    {
        // The file holds the web server password: owner only. Opened as the mobile user and
        // without following a link, so nothing planted there changes a file of another.
        MobileUserScope asUser(identity);
        const int fd =
            asUser.isActive() ? ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
        missing = fd < 0 && errno == ENOENT; // before the first store: nothing to fix
        if (fd >= 0) {
            fixed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
            ::close(fd);
        }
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
    {
        MobileUserScope asUser;
        if (!asUser.isActive() || QFileInfo(inbox).isDir())
            return;
    }
    ZLOG("Creating directory %s", QFile::encodeName(inbox).constData());
    // Made as the mobile user: every folder made on the way belongs to that user, and a
    // link the user planted leads only where the user may create folders.
    MobileUserScope::makeFolders(inbox);
}

} // namespace zembo
