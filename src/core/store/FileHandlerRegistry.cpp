/*
 * Keeps a single map from URL scheme to factory function, which the registration calls change and
 * fileHandlerForURL reads to build a handler. A scheme without a usable factory falls back to a
 * plain FileHandler, so callers get an object either way.
 */
#include "store/FileHandlerRegistry.h"

#include "store/FileHandler.h"

#include <QHash>

namespace zembo {

namespace {

QHash<QString, FileHandlerRegistry::Factory> &factories()
{
    // Created on first use, so stores may register during static initialisation, whatever the
    // order.
    static QHash<QString, FileHandlerRegistry::Factory> map;
    return map;
}

} // namespace

void FileHandlerRegistry::registerScheme(const QString &scheme, Factory factory)
{
    factories().insert(scheme, std::move(factory));
}

void FileHandlerRegistry::unregisterScheme(const QString &scheme)
{
    factories().remove(scheme);
}

bool FileHandlerRegistry::hasScheme(const QString &scheme)
{
    return factories().contains(scheme);
}

QStringList FileHandlerRegistry::registeredSchemes()
{
    QStringList schemes = factories().keys();
    schemes.sort();
    return schemes;
}

std::unique_ptr<FileHandler> FileHandlerRegistry::fileHandlerForURL(const QUrl &url)
{
    const auto it = factories().constFind(url.scheme());
    if (it != factories().constEnd() && *it) {
        // A factory may return null; the fallback below then applies.
        if (auto handler = (*it)(url))
            return handler;
    }
    return std::make_unique<FileHandler>(url);
}

bool FileHandlerRegistry::isSupported(const QUrl &url)
{
    // A fixed list, independent of what is registered.
    static const QStringList remote = {
        QStringLiteral("dropbox"), QStringLiteral("box"), QStringLiteral("flashair"), QStringLiteral("http"),
        QStringLiteral("https"),   QStringLiteral("ftp"), QStringLiteral("sftp"),     QStringLiteral("ftps"),
    };
    return url.isLocalFile() || remote.contains(url.scheme());
}

} // namespace zembo
