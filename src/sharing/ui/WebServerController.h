#pragma once

#include "platform/net/ServiceDiscovery.h"
#include "platform/ui/Screen.h"
#include "sharing/WebServer.h"

#include <QColor>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace zembo {

class IdleInhibitor;

// The web-server screen: the server runs exactly while it is shown. A read-only status
// view (plain text: nothing a client sends is taken as markup), a progress bar and percent
// label in the toolbar, and the Bonjour publications "_http._tcp" and "_webdav._tcp".
class WebServerController : public Screen
{
    Q_OBJECT
public:
    // The configuration from the preferences: the served root ("WebServerRoot"), port,
    // login, the assets beside the program and the property database in the library.
    static WebServer::Configuration configurationFromPreferences();

    explicit WebServerController(WebServer::Configuration configuration, QWidget *parent = nullptr);
    ~WebServerController() override;

    void startService();
    void stopService();
    bool isServing() const { return m_server && m_server->isServing(); }
    void tick();
    bool enableBonjourWithDomainApplicationProtocolName(const QString &domain, const QString &protocol,
                                                        const QString &name);
    void disableBonjour();
    void appendToStatusView(const QString &text);
    void setProgressBarValue();
    void doneAction();
    QString localAddress() const;
    QString localIPAddress() const;
    static QString bonjourTypeFromIdentifier(const QString &identifier);
    // The toolbar colours by the bar-tint rule (the presenter sets the bar colours).
    void applyBarTint(const std::optional<QColor> &tint);

    QPlainTextEdit *statusView() const { return m_statusView; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *progressLabel() const { return m_progressLabel; }
    WebServer *server() const { return m_server.get(); }
    quint16 chosenPort() const { return m_server ? m_server->port() : 0; }
    float progress() const { return m_progress; }
    void setTickInterval(int ms) { m_timer.setInterval(ms); }

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void showStartFailure();
    // The rest of the start once the settings were read: the login's note and Bonjour.
    void announceService(const WebServerSettings &settings);

    WebServer::Configuration m_configuration;
    std::unique_ptr<WebServer> m_server;
    int m_startError = 0;
    int m_ntries = 0;
    float m_progress = 0;
    QTimer m_timer;
    QPlainTextEdit *m_statusView = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    std::vector<std::unique_ptr<ServiceDiscovery::Handle>> m_netServices;
    std::unique_ptr<IdleInhibitor> m_inhibitor;
};

} // namespace zembo
