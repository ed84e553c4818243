#pragma once

#include "sharing/HttpAuthenticator.h"
#include "sharing/HttpListener.h"
#include "sharing/HttpRequestHandler.h"
#include "sharing/ServedPath.h"
#include "sharing/WebServerSettings.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace zembo {

class LockTable;
class DeadPropertyStore;

// The web server without widgets: the listener, the login, the one dispatcher for browsers
// and WebDAV clients, and the state the handlers share (the served root's descriptor, the
// folder last listed per client, the transfer progress). Requests run on the listener's
// threads (lengthy ends on its workers), each with the mobile user's file-system ids; status lines and
// progress reach the main thread queued (progress at most ten times a second). Lives on
// the main thread.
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
    const Configuration &configuration() const { return m_configuration; }
    // Seconds for the login's clock (tests move it).
    HttpAuthenticator &authenticator() { return m_authenticator; }

    // ---- for the handlers (the listener's threads and workers) ----
    std::unique_ptr<HttpTransaction> begin(const HttpRequest &request) override;
    int rootFd() const { return m_rootFd; }
    WebServerSettings settings() const;
    // A line for the status view (control characters shown escaped).
    void report(const QString &line);
    void setLastListed(const QByteArray &client, const ServedPath &folder);
    ServedPath lastListed(const QByteArray &client) const;
    // A transfer of total bytes starts; advance it by done bytes; it ends.
    void transferStarted(quint64 total);
    void transferAdvanced(quint64 done);
    void transferEnded(quint64 total, quint64 done);
    LockTable &locks() { return *m_locks; }
    DeadPropertyStore &properties() { return *m_properties; }
    // "Zembo/<version>"
    static QByteArray serverName();
    // Why a change is refused while the login is off (the reply's page and the screen).
    static QString loginNeededText();
    // Text safe to show: control characters as \xNN.
    static QString escapeControls(const QString &text);

signals:
    void statusLine(const QString &text);
    void progressChanged(float progress);
    void stopped();

private:
    bool hostIsLocal(const QByteArray &host) const;
    void publishProgress();

    Configuration m_configuration;
    HttpAuthenticator m_authenticator;
    std::unique_ptr<HttpListener> m_listener;
    std::unique_ptr<LockTable> m_locks;
    std::unique_ptr<DeadPropertyStore> m_properties;
    int m_rootFd = -1;
    std::atomic<bool> m_serving{false};
    bool m_stopping = false;
    bool m_deleteWhenStopped = false;
    QList<QByteArray> m_localNames;
    mutable QMutex m_mutex;
    QHash<QByteArray, ServedPath> m_lastListed;
    QMutex m_reportMutex;
    QStringList m_pendingLines;
    std::atomic<quint64> m_total{0};
    std::atomic<quint64> m_done{0};
    std::atomic<int> m_lastPermille{0};
    int m_shownPermille = -1;
    QTimer m_progressTimer;
};

} // namespace zembo
