#pragma once

#include <QUrl>

#include <functional>

namespace zembo {

// Which store serves a URL, whether it exists, and the next free name. Schemes compare
// exactly and case-sensitively ("FTP" is no FTP URL). May be called from any thread.
class URLOperations
{
public:
    static bool isDropboxURL(const QUrl &url);      // "dropbox"
    static bool isBoxURL(const QUrl &url);          // "box"
    static bool isFlashAirURL(const QUrl &url);     // "flashair"
    static bool isWebDAVURL(const QUrl &url);       // "http", "https"
    static bool isSecureWebDAVURL(const QUrl &url); // "https"
    static bool isFTPURL(const QUrl &url);          // "ftp", "sftp", "ftps" (all the FTP store's)
    static bool isSupportedRemoteURL(const QUrl &url);
    // A file URL or a supported remote URL.
    static bool isSupported(const QUrl &url);
    // A file URL whose path is not empty and readable by the real user; any other URL:
    // isSupportedRemoteURL.
    static bool isAccessable(const QUrl &url);
    // File URL: something exists at the path (following links) or the path is a symbolic
    // link, even a dangling one. Dropbox / Box: the account check registered for them
    // (no check registered: false). FTP, WebDAV, FlashAir: true without asking the server.
    // Any other scheme: false.
    static bool fileExists(const QUrl &url);
    // A file URL naming an existing folder (following links).
    static bool fileIsDir(const QUrl &url);
    // The next free-name candidate in the same folder (UniqueFilePath's rule applied to the
    // last path component). A folder URL ending in "/" keeps its "/".
    static QUrl nextUniqueURL(const QUrl &url);
    // The URL itself when its path is "/"; otherwise the URL with its last path component
    // removed until the path is "/" or empty.
    static QUrl rootURL(const QUrl &url);
    // The local path of a file URL without trailing slashes ("/" stays "/").
    static QString localPath(const QUrl &url);

    // The cloud stores register how to ask whether an account is linked (Dropbox) or a
    // user signed in (Box). The check may be called from any thread.
    static void setDropboxAccountCheck(std::function<bool()> isLinked);
    static void setBoxAccountCheck(std::function<bool()> isSignedIn);
};

} // namespace zembo
