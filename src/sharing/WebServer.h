#pragma once

#include "sharing/HttpAuthenticator.h"
#include "sharing/HttpListener.h"
#include "sharing/HttpRequestHandler.h"
#include "sharing/ServedTree.h"
#include "sharing/WebServerSettings.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zembo {

// The web server without widgets: the listener, the login, and the one dispatcher that hands
// browsers' requests to WebServerPages and WebDAV clients' to WebDAVHandler, both given only
// the ServedTree the server owns (the served root's descriptor, locks, the folder last listed
// per client, the transfer progress). Requests run on the listener's threads (lengthy ends on
// its workers), each with the mobile user's file-system ids; status lines and progress reach
// the main thread ten times a second. Lives on the main thread.
class WebServer : public QObject, public HttpRequestHandler
{
    Q_OBJECT
public:
    struct Configuration
    {
        QString root;
        quint16 port = 10000;
        // Read on every request, on the listener's threads.
        std::function<WebServerSettings()> settings;
        // The folder of the six page assets.
        QString assetFolder;
        // The dead-property database; empty: properties kept in memory for the run.
        QString propertyDatabase;
        HttpListener::Limits limits;
    };

    explicit WebServer(Configuration configuration, QObject *parent = nullptr);
    ~WebServer() override;

    // Opens the root and binds the port; 0 on success, else the errno that stopped it.
    int start();
    // Stops on a worker: the port is freed, connections shut down, then stopped() is sent.
    // The main thread never waits.
    void stop();
    bool isServing() const { return m_serving.load(); }
    // Stops (when running) and deletes the object once its connections are gone: the
    // listener's threads use it until then.
    void stopAndDelete();
    quint16 port() const { return m_listener ? m_listener->port() : 0; }
    // The listener while the server runs (its state for tests); null when stopped.
    HttpListener *listener() const { return m_listener.get(); }
    const Configuration &configuration() const { return m_configuration; }
    // Seconds for the login's clock (tests move it).
    HttpAuthenticator &authenticator() { return m_authenticator; }

    // Each request, on the listener's threads.
    std::unique_ptr<HttpTransaction> begin(const HttpRequest &request) override;
    void takeChanges() override;
    // "Zembo/<version>"
    static QByteArray serverName();
    // The status lines a screen keeps (the last ones). Of a tenth of a second busier than
    // that, only the last ones are made and sent.
    static constexpr int keptStatusLines = 1000;
    // Logins held back are logged in one line per this many seconds at most (the first
    // at the next tick).
    static constexpr int heldBackSummarySeconds = 10;

signals:
    // A line for the server's screen, ten times a second for the requests since the last time.
    void statusLine(const QString &text);
    void progressChanged(float progress);
    void stopped();

private:
    // Whether a Host field names this machine (see start()), with or without a port.
    bool hostIsLocal(const QByteArray &host) const;
    // Queues a status line for the main thread (any thread).
    void postLine(const char *text, const QByteArray &name);
    void publishProgress();
    // Hands the waiting status lines on, in order.
    void takeLines();
    // Logs the logins held back since the last such line (always when `now` is true).
    void logHeldBack(bool now);

    Configuration m_configuration;
    HttpAuthenticator m_authenticator;
    ServedTree m_tree;
    std::unique_ptr<HttpListener> m_listener;
    std::atomic<bool> m_serving{false};
    bool m_stopping = false;
    bool m_deleteWhenStopped = false;
    // What a Host field may name without the login: "localhost" and this machine's names
    // (lower case), its IPv4 addresses (network order) besides 127.0.0.0/8, and its IPv6
    // addresses (16 bytes each, ::1 among them).
    QList<QByteArray> m_localNames;
    QList<quint32> m_localIPv4;
    QList<QByteArray> m_localIPv6;
    QMutex m_reportMutex;
    std::vector<std::pair<const char *, QByteArray>> m_pendingLines;
    int m_shownPermille = -1;
    std::atomic<qint64> m_heldBack{0};
    // When held-back logins were last logged (main thread; none yet: invalid).
    QElapsedTimer m_heldBackLogged;
    QTimer m_progressTimer;
};

} // namespace zembo
