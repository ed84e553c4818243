#include "viewers/web/DocuViewRequestGuard.h"

#include "core/helpers/URLOperations.h"
#include "platform/web/WebProxyGate.h"
#include "viewers/web/DocuViewFileScheme.h"
#include "viewers/web/WebArchive.h"

#include <QFile>
#include <QMimeDatabase>

#include <cstdlib>

namespace zembo {

namespace {

bool isFileScheme(const QString &scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String(DocuViewFileScheme::scheme);
}

// The path with every link, "." and ".." resolved; empty when there is no such entry.
QByteArray canonicalPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray canonical(resolved);
    ::free(resolved);
    return canonical;
}

} // namespace

bool DocuViewRequestGuard::isLocalScheme(const QString &scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("blob") || scheme == QLatin1String("about") ||
           scheme == QLatin1String(WebArchive::scheme) || scheme == QLatin1String(DocuViewFileScheme::scheme);
}

DocuViewRequestGuard::~DocuViewRequestGuard()
{
    WebProxyGate::forget(this);
}

void DocuViewRequestGuard::setShowingLocalPage(bool local)
{
    m_local = local;
    if (local)
        WebProxyGate::revoke(this);
}

void DocuViewRequestGuard::letThrough(const QUrl &url)
{
    // The engine takes web sockets, plain ones too, through its https proxy, and names the
    // host there as it is sent on the wire (an international name in its ASCII form).
    const QString scheme = url.scheme();
    const QString host = url.host(QUrl::EncodeUnicode);
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        WebProxyGate::allow(this, host, quint16(url.port(443)));
    else if (scheme == QLatin1String("ws"))
        WebProxyGate::allow(this, host, quint16(url.port(80)));
}

void DocuViewRequestGuard::setArchive(std::shared_ptr<const WebArchive> archive)
{
    QMutexLocker lock(&m_archiveMutex);
    m_archive = std::move(archive);
}

void DocuViewRequestGuard::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    std::shared_ptr<const WebArchive> archive;
    {
        QMutexLocker lock(&m_archiveMutex);
        archive = m_archive;
    }
    if (archive && info.requestUrl().scheme() != QLatin1String(WebArchive::scheme)) {
        const QUrl saved = archive->archiveURL(info.requestUrl());
        if (!saved.isEmpty()) {
            info.redirect(saved);
            return;
        }
    }
    if (isLocalScheme(info.requestUrl().scheme())) {
        const bool file = info.requestUrl().isLocalFile();
        if (!file && info.requestUrl().scheme() != QLatin1String(DocuViewFileScheme::scheme))
            return;
        // A page may show local files (its pictures, style sheets, frames) but its scripts
        // read none: what scripts fetch is refused, and what the page shows comes as an
        // origin of its own. Fonts stay file URLs (they load only from their page's origin and
        // no script reads their bytes); a document of its own is the page's, not another file.
        const QWebEngineUrlRequestInfo::ResourceType type = info.resourceType();
        switch (type) {
        case QWebEngineUrlRequestInfo::ResourceTypeXhr:
        case QWebEngineUrlRequestInfo::ResourceTypePing:
        case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
        case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
        case QWebEngineUrlRequestInfo::ResourceTypeWorker:
        case QWebEngineUrlRequestInfo::ResourceTypePrefetch:
        case QWebEngineUrlRequestInfo::ResourceTypeCspReport:
        case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
        case QWebEngineUrlRequestInfo::ResourceTypeSubResource:
        case QWebEngineUrlRequestInfo::ResourceTypeUnknown:
            info.block(true);
            return;
        case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
            return;
        default:
            break;
        }
        // What the page shows comes from its own folder or below, of the kind asked for; it
        // is asked for by the name it has there, every link resolved, so the file the scheme
        // serves is the one looked at here.
        const QByteArray path = shownFile(info.requestUrl(), info.firstPartyUrl(), type);
        if (path.isEmpty()) {
            info.block(true);
            return;
        }
        const bool font = type == QWebEngineUrlRequestInfo::ResourceTypeFontResource;
        const QUrl target = font ? URLOperations::fileURLWithPathBytes(path)
                                 : DocuViewFileScheme::fromFileURL(URLOperations::fileURLWithPathBytes(path));
        if (file != font ||
            URLOperations::localPathBytes(DocuViewFileScheme::toFileURL(info.requestUrl())) != path)
            info.redirect(target);
        return;
    }
    // What a page from a file asks for. A page's own resources name the page as their first
    // party; a main-frame navigation names its target there, so for it (and for a request
    // naming none) the page shown decides, also while another page is on its way. The shown
    // page's flag may lag behind under load (a late end of the file page's load), so it never
    // decides for the resources of a network page. Nor does the first party: it is the page
    // the engine's browser side last committed, which under load can still be the file page
    // when the network page that replaced it asks for its first style sheet. The initiator
    // is the asking document's own origin: a document from the network asks for itself.
    const QUrl firstParty = info.firstPartyUrl();
    const QString initiator = info.initiator().scheme();
    const bool fromNetworkDocument =
        initiator == QLatin1String("http") || initiator == QLatin1String("https");
    const bool mainFrame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    const bool fromLocalPage = !fromNetworkDocument && (isLocalScheme(firstParty.scheme()) ||
                                                        ((mainFrame || firstParty.isEmpty()) && m_local));
    if (!fromLocalPage) {
        // A new page from the network reaches only its own destinations through the gate.
        if (mainFrame)
            WebProxyGate::revoke(this);
        letThrough(info.requestUrl());
        return;
    }
    // The link the user tapped: followed by the engine, or loaded by the viewer when its
    // navigation had to wait for the page to tell which link was tapped.
    const auto navigation = info.navigationType();
    if (mainFrame && (navigation == QWebEngineUrlRequestInfo::NavigationTypeLink ||
                      navigation == QWebEngineUrlRequestInfo::NavigationTypeTyped)) {
        QMutexLocker lock(&m_archiveMutex);
        if (!m_allowedNavigation.isEmpty() &&
            m_allowedNavigation == info.requestUrl().adjusted(QUrl::RemoveFragment)) {
            m_allowedNavigation.clear();
            // The page that loads now is the network's: its images and style sheets load.
            m_local = false;
            WebProxyGate::revoke(this);
            letThrough(info.requestUrl());
            return;
        }
    }
    info.block(true);
}

QByteArray DocuViewRequestGuard::shownFile(const QUrl &url, const QUrl &page,
                                           QWebEngineUrlRequestInfo::ResourceType type)
{
    // A file on another machine is no file of the page's folder.
    if (!url.host().isEmpty() || !page.host().isEmpty() || !isFileScheme(url.scheme()) ||
        !isFileScheme(page.scheme()))
        return {};
    const QByteArray pagePath = URLOperations::localPathBytes(DocuViewFileScheme::toFileURL(page));
    const QByteArray wanted = URLOperations::localPathBytes(DocuViewFileScheme::toFileURL(url));
    if (!pagePath.startsWith('/') || !wanted.startsWith('/'))
        return {};
    const QByteArray folder = canonicalPath(pagePath.left(pagePath.lastIndexOf('/') + 1));
    const QByteArray path = canonicalPath(wanted);
    if (folder.isEmpty() || path.isEmpty())
        return {};
    const QByteArray below = folder.endsWith('/') ? folder : folder + '/';
    if (!path.startsWith(below) || path.size() == below.size())
        return {};
    // Scripts (worker scripts included) only with a JavaScript name, style sheets only as CSS.
    const auto named = [&](std::initializer_list<const char *> types) {
        static const QMimeDatabase database;
        const QMimeType found = database.mimeTypeForFile(
            QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)), QMimeDatabase::MatchExtension);
        for (const char *kind : types)
            if (found.inherits(QLatin1String(kind)))
                return true;
        return false;
    };
    if (type == QWebEngineUrlRequestInfo::ResourceTypeScript &&
        !named({"application/javascript", "text/javascript"}))
        return {};
    if (type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet && !named({"text/css"}))
        return {};
    return path;
}

void DocuViewRequestGuard::allowNavigationTo(const QUrl &url)
{
    QMutexLocker lock(&m_archiveMutex);
    m_allowedNavigation = url.adjusted(QUrl::RemoveFragment);
}

} // namespace zembo
