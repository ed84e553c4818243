/*
 * Works out folder paths from ProcessIdentity's current mobile user, looked up anew on each call;
 * nothing is cached here. When that user is the process's own account, Qt supplies the paths.
 * Otherwise they are put together from the account's home, because Qt and the environment describe
 * the process's account instead. Folders a user may relocate go through userDir, which parses
 * user-dirs.dirs, while location covers those with a fixed place below the home.
 */
#include "platform/foundation/StandardFolders.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace zembo {

namespace {

// Works on the text alone, without touching the disk: "/home/ann/./Docs/" becomes
// "/home/ann/Docs". The prefix test in userDir and the callers that append "/..." count on the
// missing trailing slash.
QString clean(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

// The result is a folder name on disk, so changing a string here makes cachePath point away from a
// cache already filled.
QString storeName(StandardFolders::Store store)
{
    switch (store) {
    case StandardFolders::Store::Dropbox:
        return QStringLiteral("Dropbox");
    case StandardFolders::Store::Box:
        return QStringLiteral("Box");
    case StandardFolders::Store::FTP:
        return QStringLiteral("FTP");
    case StandardFolders::Store::WebDAV:
        return QStringLiteral("WebDAV");
    case StandardFolders::Store::FlashAir:
        return QStringLiteral("FlashAir");
    }
    // Reached only by a value outside the enumeration; cachePath then ends in "/zembo/".
    return {};
}

// Reads one entry of user-dirs.dirs in configFolder ('XDG_DOCUMENTS_DIR="$HOME/Docs"') as the
// mobile user, never blocking on a FIFO in its place. For another account (the program runs
// as root for it) a folder outside that account's home is not taken: the program works there
// for the user, and the user must not point it at another place.
QString userDir(const QString &home, const QString &configFolder, const QByteArray &key,
                const QString &fallback, bool confineToHome)
{
    QFile file;
    {
        // Only the open needs the mobile user's rights; reading goes on through the descriptor
        // after the scope has ended. If the switch did not take effect, the file stays closed, the
        // loop is skipped and the fallback is returned.
        MobileUserScope asUser;
        if (asUser.isActive())
            RegularFile::open(file, configFolder + QStringLiteral("/user-dirs.dirs"),
                              RegularFile::Links::Follow);
    }
    while (file.isOpen() && !file.atEnd()) {
        // The limit bounds the memory one line can take; a longer line arrives in pieces, each
        // tested as a line of its own. Trimming drops the newline, so a closing quote is the last
        // character below.
        const QByteArray line = file.readLine(4096).trimmed();
        // The "=" belongs to the comparison so that a longer key with the same beginning does not
        // match.
        if (!line.startsWith(key + '='))
            continue;
        QString value = QFile::decodeName(line.mid(key.size() + 1));
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        // Five characters are dropped and the slash after them stays: with home "/home/ann",
        // "$HOME/Docs" becomes "/home/ann/Docs".
        if (value.startsWith(QStringLiteral("$HOME")))
            value = home + value.mid(5);
        // A relative value is passed over, and a later line with the same key may still supply the
        // folder.
        if (!value.startsWith(u'/'))
            continue;
        // Must come before the comparison with home: "/home/ann/../bob" starts with "/home/ann/"
        // until it is cleaned to "/home/bob".
        value = clean(value);
        // The added slash keeps "/home/annex" from counting as inside "/home/ann". The first line
        // accepted ends the search.
        if (!confineToHome || value == home || value.startsWith(home + u'/'))
            return value;
        ZLOG("%s of user-dirs.dirs is outside the home folder; not used", key.constData());
    }
    // Also the answer when the file could not be opened or no line was accepted.
    return home + u'/' + fallback;
}

// One folder of user-dirs.dirs for the mobile user. Qt's own lookup reads the file with a
// blocking open, so a FIFO planted there would stop the start for ever.
QString userDir(const QByteArray &key, const QString &fallback)
{
    const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
    if (user.isProcessUser)
        return userDir(clean(QDir::homePath()),
                       clean(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)), key,
                       fallback, false);
    const QString home = clean(user.home);
    // The configuration folder is spelled out because XDG_CONFIG_HOME in this process's
    // environment is not the other account's setting.
    return userDir(home, home + QStringLiteral("/.config"), key, fallback, true);
}

// The folder for one kind of location of the mobile user; otherHome gives the path below
// the home of another account.
QString location(QStandardPaths::StandardLocation kind, const QString &otherRelative)
{
    const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
    if (user.isProcessUser)
        return clean(QStandardPaths::writableLocation(kind));
    return clean(user.home + u'/' + otherRelative);
}

} // namespace

QString StandardFolders::homePath()
{
    const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
    if (user.isProcessUser)
        return clean(QDir::homePath());
    return clean(user.home);
}

QString StandardFolders::documentsPath()
{
    return userDir("XDG_DOCUMENTS_DIR", QStringLiteral("Documents"));
}

QString StandardFolders::imagesPath()
{
    return userDir("XDG_PICTURES_DIR", QStringLiteral("Pictures"));
}

QString StandardFolders::videosPath()
{
    return userDir("XDG_VIDEOS_DIR", QStringLiteral("Videos"));
}

QString StandardFolders::musicPath()
{
    return userDir("XDG_MUSIC_DIR", QStringLiteral("Music"));
}

QString StandardFolders::libraryPath()
{
    return location(QStandardPaths::GenericDataLocation, QStringLiteral(".local/share")) +
           QStringLiteral("/zembo");
}

QString StandardFolders::preferencesPath()
{
    return location(QStandardPaths::GenericConfigLocation, QStringLiteral(".config")) +
           QStringLiteral("/zembo");
}

QString StandardFolders::cachePath(Store store)
{
    return location(QStandardPaths::GenericCacheLocation, QStringLiteral(".cache")) +
           QStringLiteral("/zembo/") + storeName(store);
}

QString StandardFolders::trashPath()
{
    return libraryPath() + QStringLiteral("/Trash");
}

QString StandardFolders::ownTrashPath()
{
    // This branch keeps both trash paths equal for the process's own user. The other one asks Qt
    // directly, since location would return the mobile user's folder.
    if (ProcessIdentity::current().mobileUser().isProcessUser)
        return trashPath();
    return clean(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) +
           QStringLiteral("/zembo/Trash");
}

QString StandardFolders::inboxPath()
{
    return libraryPath() + QStringLiteral("/Inbox");
}

QStringList StandardFolders::configurationPaths()
{
    const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
    QStringList result;
    if (user.isProcessUser) {
        for (const QString &path : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
            result.append(clean(path));
        return result;
    }
    result.append(location(QStandardPaths::GenericConfigLocation, QStringLiteral(".config")));
    // Read from the process's environment even for another account, as these folders are
    // system-wide; unset and empty are treated alike.
    QString configDirs = QFile::decodeName(qgetenv("XDG_CONFIG_DIRS"));
    if (configDirs.isEmpty())
        configDirs = QStringLiteral("/etc/xdg");
    for (const QString &dir : configDirs.split(u':', Qt::SkipEmptyParts))
        result.append(clean(dir));
    // Keeps the first of equal entries, so the user's own folder stays in front.
    result.removeDuplicates();
    return result;
}

QString StandardFolders::applicationsPath()
{
    return location(QStandardPaths::ApplicationsLocation, QStringLiteral(".local/share/applications"));
}

QStringList StandardFolders::applicationsPaths()
{
    const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
    QStringList result;
    if (user.isProcessUser) {
        for (const QString &path : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
            result.append(clean(path));
        return result;
    }
    result.append(applicationsPath());
    QString dataDirs = QFile::decodeName(qgetenv("XDG_DATA_DIRS"));
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    // Cleaning joins the parts whether or not the entry ends in a slash: "/usr/share/" and
    // "/usr/share" both give "/usr/share/applications", which removeDuplicates then merges.
    for (const QString &dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        result.append(clean(dir + QStringLiteral("/applications")));
    result.removeDuplicates();
    return result;
}

QString StandardFolders::mountPointRoot()
{
    // Decided by the process's privilege, not by isProcessUser: root gets this folder even when it
    // is its own mobile user.
    if (ProcessIdentity::current().runsAsRoot())
        return QStringLiteral("/run/zembo/mnt");
    return clean(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)) +
           QStringLiteral("/zembo/mnt");
}

QString StandardFolders::mountPointPath(int number)
{
    return mountPointRoot() + QStringLiteral("/mount") + QString::number(number);
}

// Depends on neither the user nor the environment, so HOME and XDG_* cannot redirect it.
QString StandardFolders::tweaksPath()
{
    return QStringLiteral("/usr/lib/zembo/tweaks");
}

} // namespace zembo
