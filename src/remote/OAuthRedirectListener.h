#pragma once

#include "remote/OAuthRedirectRequest.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace zembo {

// The loopback end of a sign-in (RFC 8252 §7.3): listens only on the redirect URI's loopback
// address and port (0 = any free port), accepts GET requests on the redirect path (at most
// 8 KiB of head, 10 s per connection), answers each with a fixed page that echoes nothing
// and hands the query to `received`. A redirect URI that is not http on a loopback host is
// refused. Main thread only.
class OAuthRedirectListener : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRequestBytes = 8 * 1024;
    static constexpr int kConnectionTimeoutMs = 10 * 1000;

    using Request = OAuthRedirectRequest;

    explicit OAuthRedirectListener(QObject *parent = nullptr);
    ~OAuthRedirectListener() override;

    // Starts listening; false (with a reason in *error) when the URI is refused or the
    // port is taken.
    bool listen(const QUrl &redirectURI, QString *error = nullptr);
    void close();
    bool isListening() const;
    // The redirect URI with the port actually bound.
    QUrl redirectURI() const { return m_redirect; }

    // Called for every GET on the redirect path.
    std::function<void(const Request &)> received;

    // Reads a request head ("GET /path?query HTTP/1.1\r\n…\r\n\r\n"); none when it is
    // incomplete or not a GET of an origin-form target.
    static std::optional<Request> parseRequest(const QByteArray &head) { return Request::parse(head); }
    // Whether a URI may be listened on: http, a loopback address, a port.
    static bool isLoopbackRedirect(const QUrl &uri);

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    static void answer(QTcpSocket *socket, int status);

    QTcpServer *m_server = nullptr;
    QUrl m_redirect;
};

} // namespace zembo
