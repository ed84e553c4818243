#include "viewers/web/WebArchive.h"

#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistValue.h"
#include "platform/foundation/RegularFile.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <functional>
#include <limits>

namespace zembo {

namespace {

// The scheme is known to the web engine before any profile exists: the registration runs
// when the program loads.
const bool schemeRegistered = [] {
    WebArchive::registerScheme();
    return true;
}();

} // namespace

void WebArchive::registerScheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme archive(scheme);
    archive.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure (no mixed-content warnings), no access to local files or other schemes.
    archive.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(archive);
}

QString WebArchive::key(const QUrl &url)
{
    // Host, path and query: the scheme and port of the saved address are not kept in the
    // archive address.
    return url.host().toLower() + url.path(QUrl::FullyEncoded) + QLatin1Char('?') +
           url.query(QUrl::FullyEncoded);
}

std::shared_ptr<const WebArchive> WebArchive::load(const QByteArray &path)
{
    const std::optional<QByteArray> data =
        RegularFile::readAll(path, RegularFile::Links::Follow, qint64(std::numeric_limits<uint32_t>::max()));
    const std::optional<PlistValue> root = data ? PlistCodec::fromData(*data) : std::nullopt;
    if (!root || !root->isDictionary())
        return nullptr;
    auto archive = std::make_shared<WebArchive>();
    auto add = [&](const PlistValue &entry) -> QUrl {
        if (!entry.isDictionary())
            return {};
        const QUrl saved(entry.value(QStringLiteral("WebResourceURL")).toString());
        const PlistValue data = entry.value(QStringLiteral("WebResourceData"));
        if (!saved.isValid() || saved.host().isEmpty() || !data.isDataObject())
            return {};
        Resource resource;
        resource.data = data.toData();
        resource.mimeType = entry.value(QStringLiteral("WebResourceMIMEType")).toString();
        resource.textEncoding = entry.value(QStringLiteral("WebResourceTextEncodingName")).toString();
        const QString k = key(saved);
        if (!archive->m_resources.contains(k))
            archive->m_resources.insert(k, resource);
        QUrl shown;
        shown.setScheme(QLatin1String(scheme));
        shown.setHost(saved.host());
        shown.setPath(saved.path(QUrl::FullyEncoded), QUrl::TolerantMode);
        shown.setQuery(saved.query(QUrl::FullyEncoded));
        return shown;
    };
    // The main resource, its subresources, and those of its frames' archives (depth-first).
    std::function<QUrl(const PlistValue &, int)> addArchive = [&](const PlistValue &a, int depth) -> QUrl {
        if (!a.isDictionary() || depth > 16)
            return {};
        const QUrl main = add(a.value(QStringLiteral("WebMainResource")));
        const PlistValue subresources = a.value(QStringLiteral("WebSubresources"));
        for (qsizetype i = 0; subresources.isArray() && i < subresources.count(); ++i)
            add(subresources.at(i));
        const PlistValue frames = a.value(QStringLiteral("WebSubframeArchives"));
        for (qsizetype i = 0; frames.isArray() && i < frames.count(); ++i)
            addArchive(frames.at(i), depth + 1);
        return main;
    };
    archive->m_main = addArchive(*root, 0);
    if (archive->m_main.isEmpty())
        return nullptr;
    return archive;
}

QUrl WebArchive::archiveURL(const QUrl &url) const
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String(WebArchive::scheme))
        return {};
    if (!m_resources.contains(key(url)))
        return {};
    QUrl shown = url.adjusted(QUrl::RemoveFragment | QUrl::RemovePort | QUrl::RemoveUserInfo);
    shown.setScheme(QLatin1String(WebArchive::scheme));
    shown.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
    return shown;
}

const WebArchive::Resource *WebArchive::resource(const QUrl &archiveURL) const
{
    if (archiveURL.scheme() != QLatin1String(scheme))
        return nullptr;
    const auto it = m_resources.constFind(key(archiveURL));
    return it == m_resources.constEnd() ? nullptr : &*it;
}

void WebArchiveSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const WebArchive::Resource *resource = m_archive ? m_archive->resource(job->requestUrl()) : nullptr;
    if (!resource) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray type =
        resource->mimeType.isEmpty() ? QByteArray("application/octet-stream") : resource->mimeType.toLatin1();
    if (!resource->textEncoding.isEmpty())
        type += "; charset=" + resource->textEncoding.toLatin1();
    auto *body = new QBuffer(job);
    body->setData(resource->data);
    body->open(QIODevice::ReadOnly);
    job->reply(type, body);
}

} // namespace zembo
