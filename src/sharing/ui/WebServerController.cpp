/*
 * Runs a WebServer while its screen is shown and writes its progress into a text log. Appearing
 * starts the server and a timer; when the timer fires, tick() prints the failure or has a worker
 * thread read the settings, after which announceService() continues on the main thread and
 * publishes the service by Bonjour. The server can stop between these steps, so isServing() is
 * asked again along the way. Disappearing withdraws the publications and stops the server, but the
 * WebServer object stays in m_server until the next start or the destructor.
 */
#include "sharing/ui/WebServerController.h"

#include "core/types/MimeTypes.h"
#include "platform/device/IdleInhibitor.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/NetworkAddresses.h"
#include "platform/prefs/Preferences.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

#include <QHostInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstring>
#include <thread>

namespace zembo {

WebServer::Configuration WebServerController::configurationFromPreferences()
{
    WebServer::Configuration c;
    const Preferences &p = Preferences::shared();
    c.root = ServiceSettings::shared().value(ServiceSetting::WebServerRoot);
    // An empty stored root falls back to the default one.
    if (c.root.isEmpty())
        c.root = ServiceSettings::defaultValue(ServiceSetting::WebServerRoot);
    c.port = quint16(p.serverPort());
    c.assetFolder = MimeTypes::defaultBundleFolder() + QStringLiteral("/common");
    c.propertyDatabase = StandardFolders::libraryPath() + QStringLiteral("/WebServerProperties.sqlite");
    // The root, port and paths are fixed when this function runs, while the settings are a
    // function that reads the preferences anew at each call. It captures nothing, so a copy can
    // run on another thread and outlive the controller.
    c.settings = [] {
        const Preferences &prefs = Preferences::shared();
        WebServerSettings s;
        s.authentication = prefs.serverAuthentication();
        s.authenticationMode = prefs.serverAuthenticationMode();
        s.username = prefs.serverUsername();
        // The password comes from the keyring: asked only when the login needs it.
        if (s.authentication)
            s.password = prefs.serverPassword();
        s.showAppNames = prefs.showAppNames();
        s.showSongTitles = prefs.showSongTitles();
        s.applicationsPath = StandardFolders::applicationsPath();
        return s;
    };
    return c;
}

WebServerController::WebServerController(WebServer::Configuration configuration, QWidget *parent)
    : Screen(parent), m_configuration(std::move(configuration))
{
    setTitle(localizedString("Web Server"));
    BarItem *done = BarItem::systemItem(BarItem::SystemDone, this);
    connect(done, &BarItem::triggered, this, &WebServerController::doneAction);
    navigationItem()->setRightBarButtonItem(done);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_statusView = new QPlainTextEdit(this);
    m_statusView->setReadOnly(true);
    // A busy server's lines come by the thousand: the screen keeps the last ones.
    m_statusView->setMaximumBlockCount(WebServer::keptStatusLines);
    m_statusView->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; color: black; }"));
    layout->addWidget(m_statusView);
    m_progressBar = new QProgressBar;
    m_progressBar->setFixedSize(220, 9);
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressLabel = new QLabel;
    QFont bold = m_progressLabel->font();
    bold.setBold(true);
    bold.setPointSize(14);
    m_progressLabel->setFont(bold);
    m_progressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The size is fixed while the label holds its widest text, "100%", so the toolbar doesn't
    // shift as the digits change.
    m_progressLabel->setText(QStringLiteral("100%"));
    m_progressLabel->setFixedSize(m_progressLabel->sizeHint());
    m_progressLabel->setText(QStringLiteral("0%"));
    setToolbarItems({BarItem::flexibleSpace(this), BarItem::customWidget(m_progressBar, this),
                     BarItem::customWidget(m_progressLabel, this), BarItem::flexibleSpace(this)});
    // Default colours for now; viewDidAppear() applies the navigation bar's tint once there is a
    // navigation controller.
    applyBarTint(std::nullopt);
    // Milliseconds between the start and the tick that reports its result; setTickInterval()
    // changes it.
    m_timer.setInterval(3000);
    connect(&m_timer, &QTimer::timeout, this, &WebServerController::tick);
    ZLOG("WebServer: Image Root is %s", qPrintable(m_configuration.assetFolder));
}

WebServerController::~WebServerController()
{
    disableBonjour();
    if (m_server) {
        // Disconnected first, so no signal reaches a controller being destroyed. release() gives
        // up ownership, so that the unique_ptr doesn't delete the server as well as
        // stopAndDelete().
        m_server->disconnect(this);
        m_server.release()->stopAndDelete();
    }
}

void WebServerController::applyBarTint(const std::optional<QColor> &tint)
{
    QColor label, track, fill;
    if (tint) {
        // The mean of the three channels decides: red 0.2, green 0.4 and blue 0.6 give 0.4, which
        // is dark, so the label and track turn white and the filled part black. Exactly 0.5 still
        // counts as dark.
        const bool dark = (tint->redF() + tint->greenF() + tint->blueF()) / 3.0 <= 0.5;
        label = dark ? Qt::white : Qt::black;
        track = label;
        fill = dark ? Qt::black : Qt::white;
    } else {
        label = QColor(48, 151, 231);
        track = Qt::white;
        fill = label;
    }
    m_progressLabel->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(label.name()));
    m_progressBar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; }"
                                                "QProgressBar::chunk { background: %2; }")
                                     .arg(track.name(), fill.name()));
}

void WebServerController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    if (NavigationController *nav = navigationController())
        applyBarTint(nav->navigationBar()->barTintColor());
    ZLOG("WebServer: Starting service");
    startService();
    // Held until viewWillDisappear() resets it, so it spans the time the screen is shown.
    m_inhibitor = std::make_unique<IdleInhibitor>(localizedString("Web Server"));
}

void WebServerController::viewWillDisappear(bool animated)
{
    stopService();
    m_inhibitor.reset();
    Screen::viewWillDisappear(animated);
}

void WebServerController::doneAction()
{
    dismissScreen(true);
}

// The text goes in without a line break of its own, so "Initializing Web Server..." and a later
// "done." share a line; callers add '\n' where a line ends. The cursor is moved to the end first
// because a click in the view may have put it elsewhere.
void WebServerController::appendToStatusView(const QString &text)
{
    m_statusView->moveCursor(QTextCursor::End);
    m_statusView->insertPlainText(text);
    m_statusView->verticalScrollBar()->setValue(m_statusView->verticalScrollBar()->maximum());
}

// The bar counts in thousandths, the label in whole percent: a progress of 0.25 sets 250 and
// "25%". The label is touched when its text changes, not at each report.
void WebServerController::setProgressBarValue()
{
    m_progressBar->setValue(int(m_progress * 1000));
    const QString text = QString::asprintf("%1.0f%%", double(m_progress) * 100.0);
    if (m_progressLabel->text() != text)
        m_progressLabel->setText(text);
}

void WebServerController::startService()
{
    if (isServing()) {
        ZLOG("WebServer: Error: Already Serving!");
        return;
    }
    appendToStatusView(localizedString("Initializing Web Server..."));
    m_ntries = 0;
    // A server stopped earlier is still held here. It is disconnected so that its late lines don't
    // mix with those of the new one.
    if (m_server) {
        m_server->disconnect(this);
        m_server.release()->stopAndDelete();
    }
    m_server = std::make_unique<WebServer>(m_configuration);
    // Connected before start(), so lines sent during the start are shown too.
    connect(m_server.get(), &WebServer::statusLine, this, &WebServerController::appendToStatusView);
    connect(m_server.get(), &WebServer::progressChanged, this, [this](float p) {
        m_progress = p;
        setProgressBarValue();
    });
    // An error is kept, not shown here: the timer starts in either case, and tick() prints the
    // outcome.
    m_startError = m_server->start();
    m_timer.start();
}

void WebServerController::showStartFailure()
{
    ZLOG("WebServer: Failed creating web server: %s", strerror(m_startError));
    // Completes the line that startService() left open.
    appendToStatusView(QStringLiteral("failed.\n"));
    // m_startError is an errno value. EACCES gets the hint about administrator rights for ports
    // below 1024; on port 8080, for example, it falls through to the system's own text.
    if (m_startError == EADDRINUSE)
        appendToStatusView(
            localizedString("The server port is still in use. Please use a different port.\n"));
    else if (m_startError == EACCES && m_configuration.port < 1024)
        appendToStatusView(
            localizedString("Ports below 1024 need administrator rights. Please use a different port.") +
            '\n');
    else
        appendToStatusView(QString::fromLocal8Bit(strerror(m_startError)) + '\n');
}

void WebServerController::tick()
{
    // Makes the repeating timer fire once per start.
    m_timer.stop();
    if (!isServing()) {
        showStartFailure();
        return;
    }
    ZLOG("WebServer: Serving");
    appendToStatusView(QStringLiteral("done.\n"));
    // The settings hold the login's password, whose first lookup may wait for the keyring:
    // they are read on a worker, and the screen goes on when they are there.
    const QPointer<WebServerController> self(this);
    // The worker gets a copy of the settings function and a guarded pointer, which it hands on
    // without using. The check waits for the main thread, since the screen may have closed or the
    // server stopped during the lookup. The thread is detached, so closing the screen doesn't wait
    // for the keyring.
    std::thread([self, read = m_configuration.settings] {
        // Without a settings function the defaults apply, which means login off.
        const WebServerSettings s = read ? read() : WebServerSettings{};
        runOnMain([self, s] {
            if (self && self->isServing())
                self->announceService(s);
        });
    }).detach();
}

void WebServerController::announceService(const WebServerSettings &s)
{
    // The password is compared only with login on, because configurationFromPreferences() leaves
    // it empty otherwise.
    if (!s.authentication)
        appendToStatusView(localizedString("Login is off: anyone on this network can read the files in %1.")
                               .arg(m_configuration.root) +
                           '\n' + ServedTree::loginNeededText() + QStringLiteral(".\n"));
    else if (s.password == PreferenceTable::defaultValue(PreferenceKey::ServerPassword).toString())
        appendToStatusView(
            localizedString("Login uses the default password. Please change it in the preferences.") + '\n');
    appendToStatusView(localizedString("Registering Web Service with Bonjour..."));
    // WebDAV is tried once the HTTP publication was accepted. If that one is refused, no callback
    // will print the addresses, so the other branch does it.
    if (enableBonjourWithDomainApplicationProtocolName(QStringLiteral("local"), QStringLiteral("http"),
                                                       QString())) {
        appendToStatusView(QStringLiteral("done.\n"));
        appendToStatusView(localizedString("Registering WebDAV Service with Bonjour..."));
        // "done." means that a publication handle came back; the registered name or a later
        // failure is reported by the callbacks.
        appendToStatusView(enableBonjourWithDomainApplicationProtocolName(QStringLiteral("local"),
                                                                          QStringLiteral("webdav"), QString())
                               ? QStringLiteral("done.\n")
                               : QStringLiteral("failed.\n"));
    } else {
        appendToStatusView(QStringLiteral("failed.\n"));
        appendToStatusView(localizedString("Accepting connections at http://%1 or http://%2.\n")
                               .arg(localAddress(), localIPAddress()));
    }
}

// "http" becomes "_http._tcp.", with a trailing dot. An empty identifier gives an empty type,
// which the publishing method refuses.
QString WebServerController::bonjourTypeFromIdentifier(const QString &identifier)
{
    if (identifier.isEmpty())
        return {};
    return QStringLiteral("_%1._tcp.").arg(identifier);
}

bool WebServerController::enableBonjourWithDomainApplicationProtocolName(const QString &domain,
                                                                         const QString &protocol,
                                                                         const QString &name)
{
    ServiceDiscovery *discovery = ServiceDiscovery::shared();
    QString type = bonjourTypeFromIdentifier(protocol);
    if (type.isEmpty() || !discovery || !isServing())
        return false;
    // Drops the trailing dot, so "_http._tcp." is published as "_http._tcp".
    type.chop(1);
    ServiceDiscovery::Publication publication;
    publication.type = type;
    publication.name = name;
    publication.domain = domain;
    // The port comes from the server object, so publishing needs a running server, as checked
    // above.
    publication.port = chosenPort();
    publication.txt = {{"path", "/"}};
    // The callbacks may come after the screen is gone, so they go through a guarded pointer.
    // Success and failure both print the addresses, because the server can be reached without
    // Bonjour.
    const QPointer<WebServerController> self(this);
    auto handle = discovery->publish(
        publication,
        [self](const QString &registered) {
            if (!self)
                return;
            self->appendToStatusView(localizedString("Bonjour got enabled with name %1.\n").arg(registered));
            self->appendToStatusView(localizedString("Accepting connections at http://%1 or http://%2.\n")
                                         .arg(self->localAddress(), self->localIPAddress()));
        },
        [self](int, const QString &message) {
            ZLOG("WebServer: Bonjour publication failed: %s", qPrintable(message));
            if (self)
                self->appendToStatusView(localizedString("Accepting connections at http://%1 or http://%2.\n")
                                             .arg(self->localAddress(), self->localIPAddress()));
        });
    if (!handle)
        return false;
    // The handle is kept for as long as the service should stay announced; disableBonjour() ends
    // that by clearing the list.
    m_netServices.push_back(std::move(handle));
    return true;
}

void WebServerController::disableBonjour()
{
    if (!m_netServices.empty())
        ZLOG("WebServer: Bonjour did stop");
    m_netServices.clear();
}

void WebServerController::stopService()
{
    ZLOG("WebServer: Shutting down service");
    // A tick still pending would find the server stopped and report a failed start.
    m_timer.stop();
    appendToStatusView(localizedString("Shutting down web server..."));
    // Withdrawn before the server stops, so the service isn't announced while nothing answers.
    disableBonjour();
    if (!m_server) {
        appendToStatusView(QStringLiteral("done.\n"));
        return;
    }
    const QPointer<WebServerController> self(this);
    // Connected before stop(), in case the server finishes inside that call. "done." then
    // completes the shutdown line when the server reports that it has stopped.
    connect(m_server.get(), &WebServer::stopped, this, [self] {
        if (self)
            self->appendToStatusView(QStringLiteral("done.\n"));
    });
    // The object stays in m_server, since it still has to send that signal.
    m_server->stop();
}

// A host called "den" on port 8080 gives "den.local:8080"; a name that already ends in ".local" is
// left alone. Without a server object the port reads 0.
QString WebServerController::localAddress() const
{
    QString host = QHostInfo::localHostName();
    if (!host.endsWith(QLatin1String(".local")))
        host += QLatin1String(".local");
    return QStringLiteral("%1:%2").arg(host).arg(chosenPort());
}

QString WebServerController::localIPAddress() const
{
    // The machine's address on its network (the default route's first); loopback when it has
    // none, which the server answers on too.
    const QList<QHostAddress> addresses = NetworkAddresses::localIPv4Addresses();
    const QString host = addresses.isEmpty() ? QStringLiteral("127.0.0.1") : addresses.first().toString();
    return QStringLiteral("%1:%2").arg(host).arg(chosenPort());
}

} // namespace zembo
