#pragma once

#include <QMutex>
#include <QUrl>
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
// way the engine reaches such a destination (WebRTC's relays over TCP take it too).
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

private:
    void letThrough(const QUrl &url);

    std::atomic<bool> m_local{false};
    QMutex m_archiveMutex;
    std::shared_ptr<const WebArchive> m_archive;
    QUrl m_allowedNavigation; // under m_archiveMutex
};

} // namespace zembo
