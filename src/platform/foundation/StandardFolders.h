#pragma once

#include <QString>
#include <QStringList>

namespace zembo {

// The well-known folders of the mobile user (see ProcessIdentity), reachable from every
// layer. Every answer is an absolute path without a trailing "/"; nothing here creates a
// folder.
//
// When the mobile user is the account the process runs as, the answers follow
// QStandardPaths, so HOME and XDG_* redirect all of them (tests rely on that). When the
// process runs as root for another account, they are that account's folders: its home from
// the user database, the XDG defaults below it and its user-dirs.dirs for documents and
// pictures (read as that account; a folder it names outside the home is not used).
class StandardFolders
{
public:
    // Names of the stores that keep a cache folder.
    enum class Store { Dropbox, Box, FTP, WebDAV, FlashAir };

    static QString homePath();
    static QString documentsPath();
    // The program's own files (bookmarks, shortcuts, trash): $XDG_DATA_HOME/zembo.
    static QString libraryPath();
    // Folder of the preference file: $XDG_CONFIG_HOME/zembo.
    static QString preferencesPath();
    // $XDG_CACHE_HOME/zembo/<Store>, the store named "Dropbox", "Box", "FTP", "WebDAV", "FlashAir".
    static QString cachePath(Store store);
    static QString dropboxCachePath() { return cachePath(Store::Dropbox); }
    static QString boxCachePath() { return cachePath(Store::Box); }
    static QString ftpCachePath() { return cachePath(Store::FTP); }
    static QString webdavCachePath() { return cachePath(Store::WebDAV); }
    static QString flashAirCachePath() { return cachePath(Store::FlashAir); }
    // libraryPath() + "/Trash".
    static QString trashPath();
    // The trash of the account the process runs as: trashPath() for the process's own user;
    // when the process runs as root for another account, root's own
    // ($XDG_DATA_HOME/zembo/Trash of the process), for items that account may not move.
    static QString ownTrashPath();
    // libraryPath() + "/Inbox": files handed over by other applications.
    static QString inboxPath();
    // Camera images: the XDG pictures folder.
    static QString imagesPath();
    // The mobile user's XDG videos folder.
    static QString videosPath();
    // The XDG music folder.
    static QString musicPath();
    // The user's configuration folder ($XDG_CONFIG_HOME), then the system's ($XDG_CONFIG_DIRS).
    static QStringList configurationPaths();
    // The first (the user's own) XDG applications folder, and all of them in search order.
    static QString applicationsPath();
    static QStringList applicationsPaths();
    // Where disk images and drives are mounted: $XDG_RUNTIME_DIR/zembo/mnt, or
    // /run/zembo/mnt when the process runs as root; mountPointPath(n) adds "/mount<n>".
    static QString mountPointRoot();
    static QString mountPointPath(int number);
    // Optional libraries loaded at start; the folder must be root's and not writable by others.
    static QString tweaksPath();
};

} // namespace zembo
