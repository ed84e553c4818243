#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zembo {

// The URL and path rules of a browser tab, free of widgets.
class BrowserLocations
{
public:
    // The folder the back button leads to: the path made of the bar's item titles (the
    // popped one included, the first being "/"), rebuilt on the current URL's scheme, user
    // name (escaped for the user part) and port, then its parent folder.
    static QUrl backButtonURL(const QUrl &current, const QStringList &itemTitles);
    // The navigation item titles of a folder: "/" and one per non-empty path component.
    static QStringList navigationTitles(const QString &path);
    // The file URL of the home folder, ending in "/".
    static QUrl homeURL(const QString &homePath);
    // The folder a tab starts in when it has nothing else: the home folder, or its nearest
    // parent that exists when the home folder is missing.
    static QUrl startURL(const QString &homePath);
    // The root of the FlashAir card under its host name, the setting "FlashAirHostName"
    // ("flashair" when it is not set, or when it is no valid host name or address).
    static QUrl flashAirRootURL();
    // A folder URL ending in "/".
    static QUrl folderURL(const QUrl &url);

    // Where a file saved from a remote cache goes back to: a file below the Dropbox cache
    // root to the same path in the Dropbox store; a file below the FTP or WebDAV cache root
    // into the folder it was downloaded from: the cache holds host and path, the store URL
    // gives scheme, user and port. Nothing for other paths (the Box and FlashAir caches,
    // local files) or when the store serves another host than the one the file came from.
    struct CacheRoots
    {
        QString dropbox;
        QString ftp;
        QString webdav;
        QString box;
    };
    static std::optional<QUrl> uploadTargetForSavedFile(const QString &path, const CacheRoots &roots,
                                                        const QUrl &storeURL);

    // The second line of a row: for an entry of the folder shown, the file name when the
    // display name differs from it (else nothing); for a deeper search result, its folder
    // relative to the folder shown.
    static QString secondLine(const QString &entryFolder, const QString &currentPath, const QString &fileName,
                              const QString &displayName);

    // The section index titles: the search symbol, "A" to "Z", "#".
    static QStringList sectionIndexTitles();
    static QString searchIndexTitle();
    // Whether the section index is offered: grouping on and sorted by name or extension.
    static bool offersSectionIndex(bool fileGrouping, int sortCriteria);
};

} // namespace zembo
