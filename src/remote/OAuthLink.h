#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace zembo {

class OAuthRedirectListener;

// One sign-in by the authorization code flow with a loopback redirect: a random `state`
// (128 bits, compared in constant time), PKCE S256 where the service takes it, the
// authorize address opened in the desktop's browser, and the code handed to `exchange`.
// The listener closes when the flow ends (success, access denied, cancel, 10 minutes).
// Main thread only.
class OAuthLink : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Linked, Denied, Cancelled, TimedOut, Failed };

    struct Parameters
    {
        QUrl authorizeURL;
        QString clientId;
        QUrl redirectURI;
        bool pkce = true;
        // Extra query items of the authorize address (Dropbox: token_access_type=offline).
        QList<QPair<QString, QString>> extra;
    };
    // Trades the code (with the PKCE verifier, empty without PKCE) for tokens.
    using Exchange = std::function<void(const QString &code, const QString &verifier, const QUrl &redirect,
                                        std::function<void(bool ok)> done)>;
    // Opens an address in the browser; false when nothing could be started.
    using Opener = std::function<bool(const QUrl &url)>;

    OAuthLink(Parameters parameters, Exchange exchange, QObject *parent = nullptr);
    ~OAuthLink() override;

    // Starts listening and opens the browser; false (with *error) when the listener can't run.
    bool start(QString *error = nullptr);
    void cancel();
    // The address the browser was sent to (empty before start).
    QUrl authorizeAddress() const { return m_address; }
    bool isRunning() const { return m_running; }

    // Called once when the flow ends.
    std::function<void(Outcome)> finished;

    // The browser opener of every link; the default starts $BROWSER or xdg-open (as the
    // mobile user when the program runs as root).
    static void setOpener(Opener opener);
    static bool openInBrowser(const QUrl &url);
    // The flow's time limit (tests shorten it).
    static void setTimeLimit(int milliseconds);

    // base64url without padding.
    static QString base64Url(const QByteArray &bytes);
    static QString challengeFor(const QString &verifier);
    static bool sameSecret(const QString &a, const QString &b);

private:
    void end(Outcome outcome);

    Parameters m_parameters;
    Exchange m_exchange;
    OAuthRedirectListener *m_listener = nullptr;
    QTimer m_timer;
    QString m_state;
    QString m_verifier;
    QUrl m_address;
    bool m_running = false;
    bool m_exchanging = false;
};

} // namespace zembo
