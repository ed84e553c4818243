/*
 * Waits on a loopback port for the browser to come back from a sign-in and passes the parsed
 * request to a callback. listen() checks the address and binds a server, accept() gives each
 * connection a time limit, and readFrom() collects bytes until the head is complete. Each outcome
 * goes through answer(), which also ends the connection. The partial head is kept as a property on
 * its socket, so connections do not mix.
 */
#include "remote/OAuthRedirectListener.h"

#include "platform/foundation/Log.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zembo {

OAuthRedirectListener::OAuthRedirectListener(QObject *parent) : QObject(parent) {}

OAuthRedirectListener::~OAuthRedirectListener()
{
    close();
}

bool OAuthRedirectListener::isLoopbackRedirect(const QUrl &uri)
{
    if (uri.scheme() != QLatin1String("http") || uri.port() < 0 || !uri.userInfo().isEmpty())
        return false;
    // QHostAddress parses literal addresses and looks nothing up, so "localhost" gives a null
    // address and is refused. A missing port is -1 and fails above, while port 0 passes.
    const QHostAddress address(uri.host());
    return !address.isNull() && address.isLoopback();
}

bool OAuthRedirectListener::listen(const QUrl &redirectURI, QString *error)
{
    close();
    if (!isLoopbackRedirect(redirectURI)) {
        if (error)
            *error = QStringLiteral("The redirect address must be http on 127.0.0.1 or [::1] with a port.");
        return false;
    }
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress(redirectURI.host()), quint16(redirectURI.port()))) {
        if (error)
            *error = m_server->errorString();
        ZLOG("The sign-in listener could not bind %s: %s", qPrintable(redirectURI.authority()),
             qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_redirect = redirectURI;
    // With port 0 the system chose one, so the kept URI takes the port from the server.
    m_redirect.setPort(m_server->serverPort());
    connect(m_server, &QTcpServer::newConnection, this, &OAuthRedirectListener::accept);
    return true;
}

void OAuthRedirectListener::close()
{
    if (!m_server)
        return;
    m_server->close();
    // Deleted later because close() can run inside the server's own newConnection signal.
    m_server->deleteLater();
    m_server = nullptr;
}

bool OAuthRedirectListener::isListening() const
{
    return m_server && m_server->isListening();
}

void OAuthRedirectListener::accept()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // Sockets start as children of the server; moved here, they survive close() and can finish
        // sending their answer.
        socket->setParent(this);
        // The timer is not restarted by incoming data, so it limits the whole connection.
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start(kConnectionTimeoutMs);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    }
}

void OAuthRedirectListener::readFrom(QTcpSocket *socket)
{
    QByteArray head = socket->property("zemboHead").toByteArray();
    // Reads at most one byte past the limit, enough to notice an oversized head: with 8000 bytes
    // held it asks for 193, and a total of 8193 is refused.
    head += socket->read(kMaxRequestBytes + 1 - head.size());
    if (head.size() > kMaxRequestBytes) {
        answer(socket, 431);
        return;
    }
    if (!head.contains("\r\n\r\n")) {
        socket->setProperty("zemboHead", head);
        return;
    }
    const std::optional<Request> request = parseRequest(head);
    if (!request) {
        answer(socket, 400);
        return;
    }
    if (request->path != m_redirect.path()) {
        answer(socket, 404);
        return;
    }
    // Answered before the callback, which may call close().
    answer(socket, 200);
    if (received)
        received(*request);
}

void OAuthRedirectListener::answer(QTcpSocket *socket, int status)
{
    QByteArray body;
    QByteArray line;
    switch (status) {
    case 200:
        line = "200 OK";
        body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Zembo</title></head>"
               "<body><p>You can close this window and return to Zembo.</p></body></html>";
        break;
    case 404:
        line = "404 Not Found";
        break;
    case 431:
        line = "431 Request Header Fields Too Large";
        break;
    default:
        line = "400 Bad Request";
        break;
    }
    socket->write("HTTP/1.1 " + line + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    // Qt sends the pending bytes before it disconnects, and disconnected then deletes the socket.
    socket->disconnectFromHost();
}

} // namespace zembo
