#pragma once

#include <QObject>
#include <QString>

class QThread;
class QTcpServer;

namespace zembo {

// The web engine's proxy for https and web sockets, on 127.0.0.1 (WebRTC's TCP relays go this
// way too). It answers only "CONNECT host:port", and tunnels only to a destination that a
// request of a page was let through to (allow); every other request gets 403 and is closed,
// a malformed or oversized one 400. It connects nowhere else, resolves names itself and runs
// on a thread of its own, so no caller waits on it.
//
// Which destinations are allowed is kept here per owner (a viewer's request guard), and a
// request reaches only what its own owner allows: it names the owner by the mark at the end of
// its User-Agent line, which the owner's web profile adds to every request it makes. WebRTC's
// relays send no user agent, so they reach nothing; and a page gets through only to the
// destinations of its own viewer, whatever other viewer is open.
class WebProxyGate : public QObject
{
    Q_OBJECT
public:
    WebProxyGate();
    ~WebProxyGate() override;

    // Listens on 127.0.0.1 (a port of the system's choice) on the gate's thread; answers the
    // port, 0 when it could not listen.
    quint16 start();
    quint16 port() const { return m_port; }

    // The gate the program's web engine uses, started on the first call.
    static WebProxyGate *shared();

    // The random key requests of owner name it by (made on the first call, kept until forget).
    static QByteArray key(const void *owner);
    // "ZemboView/" and owner's key: the last word of the user agent of owner's requests.
    static QByteArray userAgentMark(const void *owner);
    static void allow(const void *owner, const QString &host, quint16 port);
    // Forgets what owner allowed (tunnels already open stay open).
    static void revoke(const void *owner);
    // Forgets owner and its key.
    static void forget(const void *owner);
    // Whether the owner with that key allows the destination.
    static bool isAllowed(const QByteArray &key, const QString &host, quint16 port);

    static constexpr const char *markName = "ZemboView";
    // The longest request head read before the request is refused.
    static constexpr int maxRequestBytes = 8192;

private:
    void accept();

    QThread *m_thread = nullptr;
    QTcpServer *m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;
};

} // namespace zembo
