#pragma once

#include <QMutex>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>
#include <memory>

namespace zembo {

class WebArchive;

// Keeps a page loaded from a file to itself: every request of such a page that is not for a
// file (or data, blob, about) is refused, except the one main-frame navigation the screen
// accepted as the user's link activation (allowNavigationTo), after which the page that
// loads is a page from the network. Pages from the network are left alone. While a web
// archive is shown, requests for the addresses it holds are sent to the archive. Every https,
// wss or ws destination a request is let through to is allowed at the WebProxyGate, the only
// way the engine reaches such a destination, for this guard's own viewer only (its requests
// carry the gate's mark for the guard in their user agent; WebRTC's relays carry none) and
// only while the page they were let through for is shown: a new main-frame page from the
// network starts afresh, and a local page shown, or the guard gone, leaves nothing allowed.
// A page from a file shows only files of its own folder and below, of their kind (shownFile).
class DocuViewRequestGuard : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    ~DocuViewRequestGuard() override;

    // A local page shown: the destinations earlier pages were let through to
    // are no longer open to the engine's proxy gate.
    void setShowingLocalPage(bool local);
    void setArchive(std::shared_ptr<const WebArchive> archive);
    bool isShowingLocalPage() const { return m_local; }
    // Lets the next main-frame navigation to url through, once (an empty url: none).
    void allowNavigationTo(const QUrl &url);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // Schemes a local page may use among its own requests.
    static bool isLocalScheme(const QString &scheme);
    // The file a page from a file (page, its file or zembo-file address) may show for a
    // request of the given type for url: the canonical path of a file in the page's own folder
    // or below it (links resolved), of the kind the request is for (a script only with a
    // JavaScript name, a style sheet only as CSS); empty when the page may not show it.
    static QByteArray shownFile(const QUrl &url, const QUrl &page,
                                QWebEngineUrlRequestInfo::ResourceType type);

private:
    void letThrough(const QUrl &url);

    std::atomic<bool> m_local{false};
    QMutex m_archiveMutex;
    std::shared_ptr<const WebArchive> m_archive;
    QUrl m_allowedNavigation; // under m_archiveMutex
};

} // namespace zembo
