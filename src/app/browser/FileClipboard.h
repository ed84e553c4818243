#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace zembo {

// The files on the general pasteboard. Writing puts the URLs as "text/uri-list", their paths
// as "text/plain" (each followed by "\n"), the desktop's "x-special/gnome-copied-files" (copy
// or cut, then the URLs) and a private format holding a random token of this run that marks
// the content as our own copy; the action (copy or cut) stays with that token in this process.
//
// Reading treats the content as data from another program unless it holds our token: a file
// URL counts only when it is local (no host or "localhost"), absolute, free of NUL and present
// (lstat); a URL of another scheme counts only in our own copy. A pending cut belongs to our
// own copy: once the pasteboard holds something else, a paste copies.
class FileClipboard
{
public:
    enum Action : quint32 { Copy = 1, Move = 2, Link = 4 };

    struct Contents
    {
        QList<QUrl> urls;      // the URLs that count, in order
        bool ownCopy = false;  // written by this run
        quint32 action = Copy; // what a paste does with them (Copy unless our own cut)
        int pasteableCount() const { return int(urls.size()); }
        bool isPasteable() const { return !urls.isEmpty(); }
        // Only file URLs (the content can be linked).
        bool isLinkable() const;
        // At least one URL that is not a file URL.
        bool hasRemote() const { return !isLinkable(); }
        bool isCutPending() const { return ownCopy && action == Move; }
    };

    // Replaces the pasteboard with the files and remembers the action (Copy or Move). An
    // empty list empties the pasteboard.
    static void writeFiles(const QList<QUrl> &urls, quint32 action);
    // A plain link as text and URL, without the token (for other programs).
    static void writeLink(const QUrl &url);
    static Contents read();

    // The private format and this run's token.
    static QString ownFormat();
    static QByteArray token();
    // Whether a file URL read from the pasteboard may be used (see above); the URL with the
    // local path made canonical in form (file:///path) is stored in *normalized.
    static bool acceptFileURL(const QUrl &url, QUrl *normalized = nullptr);
};

} // namespace zembo
