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
    // The name of the kind of store serving the URL, as a tab names it ("FTP Server",
    // "Secure WebDAV Server", "Local Directory", ...); empty for an unsupported URL.
    static QString storeLabel(const QUrl &url);
    // A file URL or a supported remote URL.
    static bool isSupported(const QUrl &url);
    // A file URL whose path is not empty and readable by the calling thread's effective
    // (file-system) identity, the one a listing runs with; any other URL:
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
    // The local path of a file URL without trailing slashes ("/" stays "/"), as text: bytes
    // that are not UTF-8 show as U+FFFD, so this names the file for people, not for the
    // system. File operations take localPathBytes().
    static QString localPath(const QUrl &url);

    // Names on disk are bytes. A file URL keeps them exactly, percent-encoded, so a name
    // that is not valid UTF-8 ("bad\xff.txt") and its lossy reading ("bad\uFFFD.txt") are
    // two URLs. These helpers are the one way between file URLs and the bytes the system
    // sees; every local path made from a record or a URL goes through them.
    //
    // The path of a file URL as bytes, trailing slashes removed ("/" stays). Empty for a URL
    // that is not a file URL, and for a path holding NUL, which no entry on disk can have.
    static QByteArray localPathBytes(const QUrl &url);
    // The file URL of a path given as bytes (the same URL QUrl::fromLocalFile makes when the
    // path is UTF-8).
    static QUrl fileURLWithPathBytes(const QByteArray &path);
    // The last component of a URL's path as the bytes it encodes, a folder URL's trailing
    // "/" ignored. Split before decoding, so an encoded "/" or NUL stays inside the name
    // (and a name check can refuse it); "file:///a//" gives the empty name.
    static QByteArray lastPathComponentBytes(const QUrl &url);
    // True when the path of a file URL is valid UTF-8, so localPath names the same file;
    // false for any other URL.
    static bool hasTextPath(const QUrl &url);
    // The file URL of the entry the path leads to, links and "." / ".." resolved (realpath);
    // invalid when there is no such entry.
    static QUrl canonicalFileURL(const QUrl &url);

    // The cloud stores register how to ask whether an account is linked (Dropbox) or a
    // user signed in (Box). The check may be called from any thread.
    static void setDropboxAccountCheck(std::function<bool()> isLinked);
    static void setBoxAccountCheck(std::function<bool()> isSignedIn);
};

} // namespace zembo
