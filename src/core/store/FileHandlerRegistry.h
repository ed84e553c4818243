#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace zembo {

class FileHandler;

// Makes the store for a folder URL by its scheme. The stores register themselves at
// start-up ("file" for the local store; "ftp", "ftps", "sftp", "http", "https", "dropbox",
// "box", "flashair" for the remote ones); a URL whose scheme has no store gets the bare
// FileHandler, which lists nothing. Main thread only.
class FileHandlerRegistry
{
public:
    using Factory = std::function<std::unique_ptr<FileHandler>(const QUrl &url)>;

    // Registers (or replaces) the store of one scheme; schemes compare exactly.
    static void registerScheme(const QString &scheme, Factory factory);
    static void unregisterScheme(const QString &scheme);
    static bool hasScheme(const QString &scheme);
    static QStringList registeredSchemes();

    static std::unique_ptr<FileHandler> fileHandlerForURL(const QUrl &url);

    // A file URL or a URL of one of the remote store schemes.
    static bool isSupported(const QUrl &url);
};

} // namespace zembo
