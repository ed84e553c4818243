/*
 * Runs a CONNECT proxy on the loopback address and decides, owner by owner, which destinations it
 * may reach. Callers obtain a key or user agent mark for an owner and add destinations to a
 * registry; the gate's thread accepts clients and gives each a GateTunnel. The tunnel collects the
 * request head, checks its key and target against the registry, then connects and copies bytes
 * both ways until a side closes. An owner's key and destination must both be registered before its
 * request arrives.
 */
#include "platform/web/WebProxyGate.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace zembo {

namespace {

// What each side may hold unsent before the gate stops reading from the other.
constexpr qint64 kPendingBytes = 256 * 1024;

// What each owner allowed, and the key its pages' requests name it by.
struct Owner
{
    // Empty until key() is first called; allow() can create the entry before that.
    QByteArray key;
    QSet<QString> destinations;
};

// Shared by the callers and the gate's thread, so it is read and changed with the mutex held.
// byKey leads from a key in byOwner back to its owner.
struct Allowances
{
    QMutex mutex;
    QHash<const void *, Owner> byOwner;
    QHash<QByteArray, const void *> byKey;
};

Allowances &allowances()
{
    static Allowances registry;
    return registry;
}

QString destination(const QString &host, quint16 port)
{
    // "Example.com" with port 443 becomes "example.com 443". allow and isAllowed both build their
    // strings here, so the case of a host name makes no difference.
    return host.toLower() + QLatin1Char(' ') + QString::number(port);
}

// "host:port" or "[v6 address]:port"; false for anything else.
bool parseTarget(const QByteArray &target, QString *host, quint16 *port)
{
    qsizetype colon = -1;
    QByteArray name;
    if (target.startsWith('[')) {
        // For "[::1]:443" close is 4, the name is "::1" and colon is 5. A close below 2 means that
        // the bracket is missing or has nothing in it.
        const qsizetype close = target.indexOf(']');
        if (close < 2 || close + 1 >= target.size() || target.at(close + 1) != ':')
            return false;
        name = target.mid(1, close - 1);
        colon = close + 1;
    } else {
        colon = target.lastIndexOf(':');
        if (colon <= 0)
            return false;
        name = target.left(colon);
        // An IPv6 address has to come in brackets: in "::1:443" the last group could belong to the
        // address.
        if (name.contains(':'))
            return false;
    }
    const QByteArray digits = target.mid(colon + 1);
    // Five digits at most keep toInt from overflowing; the range check below then drops 0 and
    // 65536.
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    const int value = digits.toInt();
    if (value < 1 || value > 65535)
        return false;
    // ASCII alone gets through, which makes fromLatin1 exact, and no space can enter to be
    // confused with the separator of destination().
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    *host = QString::fromLatin1(name);
    *port = quint16(value);
    return true;
}

// The key a request head names its owner by: the last word of its User-Agent line, when that
// is the owner's mark (WebProxyGate::userAgentMark); empty when it names none.
QByteArray requestKey(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "user-agent")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        // "Mozilla/5.0 ZemboView/ab12" gives the word "ZemboView/ab12" and the key "ab12". Without
        // a space lastIndexOf answers -1, so the whole value is the word.
        const QByteArray word = value.mid(value.lastIndexOf(' ') + 1);
        const QByteArray prefix = QByteArray(WebProxyGate::markName) + '/';
        return word.startsWith(prefix) ? word.mid(prefix.size()) : QByteArray();
    }
    return {};
}

// One client of the gate: its request, then (when allowed) the tunnel to the destination.
class GateTunnel : public QObject
{
public:
    // The tunnel is a child of its client socket and is deleted with it.
    explicit GateTunnel(QTcpSocket *client) : QObject(client), m_client(client)
    {
        // Qt stops reading from the network at this size, so a fast sender is slowed down by TCP
        // instead of filling memory.
        m_client->setReadBufferSize(kPendingBytes);
        connect(m_client, &QTcpSocket::readyRead, this, &GateTunnel::clientReadable);
        connect(m_client, &QTcpSocket::bytesWritten, this, [this] { pump(m_upstream, m_client); });
        connect(m_client, &QTcpSocket::disconnected, this, &GateTunnel::clientGone);
        connect(m_client, &QTcpSocket::errorOccurred, this, &GateTunnel::clientGone);
        // Bytes may have arrived before readyRead was connected, and no signal would announce
        // those again.
        clientReadable();
    }

private:
    void clientReadable()
    {
        // Once the upstream socket exists the request is over. Until it connects, the client's
        // bytes wait in the socket's buffer, where upstreamConnected fetches them.
        if (m_upstream) {
            if (m_upstream->state() == QAbstractSocket::ConnectedState)
                pump(m_client, m_upstream);
            return;
        }
        if (m_refused) {
            // Read to the end: a socket closed with unread bytes is reset, its answer lost.
            m_client->readAll();
            return;
        }
        // Reads at most one byte beyond the limit: 8193 bytes without a blank line show that the
        // head is too long.
        m_request += m_client->read(WebProxyGate::maxRequestBytes + 1 - m_request.size());
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_request.size() > WebProxyGate::maxRequestBytes)
                refuse("400 Bad Request");
            return;
        }
        const QByteArray line = m_request.left(m_request.indexOf("\r\n"));
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) {
            refuse("400 Bad Request");
            return;
        }
        if (words[0] != "CONNECT") {
            refuse("403 Forbidden");
            return;
        }
        QString host;
        quint16 port = 0;
        if (!parseTarget(words[1], &host, &port)) {
            refuse("400 Bad Request");
            return;
        }
        // The engine names the viewer a request is made for in its user agent; WebRTC's relays
        // name none.
        if (!WebProxyGate::isAllowed(requestKey(m_request.left(end)), host, port)) {
            refuse("403 Forbidden");
            return;
        }
        // What the client sent after its request belongs to the tunnel.
        m_early = m_request.mid(end + 4);
        m_request.clear();
        m_upstream = new QTcpSocket(this);
        m_upstream->setReadBufferSize(kPendingBytes);
        connect(m_upstream, &QTcpSocket::connected, this, &GateTunnel::upstreamConnected);
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { pump(m_upstream, m_client); });
        connect(m_upstream, &QTcpSocket::bytesWritten, this, [this] { pump(m_client, m_upstream); });
        connect(m_upstream, &QTcpSocket::disconnected, this, &GateTunnel::upstreamGone);
        connect(m_upstream, &QTcpSocket::errorOccurred, this, &GateTunnel::upstreamGone);
        m_upstream->connectToHost(host, port);
    }

    void upstreamConnected()
    {
        m_open = true;
        // The order matters: the client must see this answer before any byte of the destination,
        // and the bytes that came with the request go upstream before later ones.
        m_client->write("HTTP/1.1 200 Connection Established\r\n\r\n");
        if (!m_early.isEmpty())
            m_upstream->write(std::exchange(m_early, {}));
        pump(m_client, m_upstream);
        pump(m_upstream, m_client);
    }

    // Moves what from holds to to, as far as to takes it without holding too much unsent.
    static void pump(QTcpSocket *from, QTcpSocket *to)
    {
        if (!from || !to || to->state() != QAbstractSocket::ConnectedState)
            return;
        // With 200 KiB unsent in to, at most 56 KiB more are read. The rest stays in from until
        // bytesWritten calls pump again.
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < kPendingBytes)
            to->write(from->read(kPendingBytes - to->bytesToWrite()));
    }

    void refuse(const QByteArray &status)
    {
        m_refused = true;
        m_client->readAll();
        m_client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes once the answer has been written, not at once.
        m_client->disconnectFromHost();
    }

    void upstreamGone()
    {
        // Before the tunnel is open the client still waits for an HTTP answer; m_refused keeps it
        // from getting a second one.
        if (!m_open) {
            if (!m_refused)
                refuse("502 Bad Gateway");
            return;
        }
        // The rest of what the destination sent goes out before the client's end is closed.
        m_client->write(m_upstream->readAll());
        m_client->disconnectFromHost();
    }

    void clientGone()
    {
        // An error can be reported before the socket has reached its unconnected state; the
        // disconnected signal then brings the call that cleans up.
        if (m_client->state() != QAbstractSocket::UnconnectedState)
            return;
        if (m_upstream && m_upstream->state() != QAbstractSocket::UnconnectedState) {
            // It outlives the tunnel until what it holds has gone out.
            if (m_open)
                m_upstream->write(m_client->readAll());
            QTcpSocket *upstream = m_upstream;
            // Its signals must no longer reach the tunnel, and without a parent it survives the
            // tunnel's deletion. deleteLater is connected before disconnectFromHost, which may
            // finish at once.
            upstream->disconnect(this);
            upstream->setParent(nullptr);
            connect(upstream, &QTcpSocket::disconnected, upstream, &QObject::deleteLater);
            connect(upstream, &QTcpSocket::errorOccurred, upstream, &QObject::deleteLater);
            upstream->disconnectFromHost();
        }
        // Takes the tunnel along; deferred because this runs inside one of the client's own
        // signals.
        m_client->deleteLater();
    }

    QTcpSocket *m_client;
    QPointer<QTcpSocket> m_upstream;
    QByteArray m_request;
    QByteArray m_early;
    bool m_open = false;
    bool m_refused = false;
};

} // namespace

WebProxyGate::WebProxyGate() = default;

WebProxyGate::~WebProxyGate()
{
    if (!m_thread)
        return;
    // The end of the thread deletes the server, and with it the client sockets and their tunnels.
    // A QThread may not be deleted while it runs, hence the wait.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

quint16 WebProxyGate::start()
{
    if (m_thread)
        return m_port;
    m_server = new QTcpServer;
    // Listening before the move to the thread means the port is known on return. On failure it
    // stays 0, though the thread starts all the same.
    if (m_server->listen(QHostAddress::LocalHost, 0))
        m_port = m_server->serverPort();
    else
        ZLOG("The web proxy gate cannot listen: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
    // The server and its clients live on the gate's thread, and go with it.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("WebProxyGate"));
    connect(m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_server->moveToThread(m_thread);
    m_thread->start();
    return m_port;
}

void WebProxyGate::accept()
{
    // One newConnection signal can stand for several waiting clients.
    while (QTcpSocket *client = m_server->nextPendingConnection())
        new GateTunnel(client);
}

WebProxyGate *WebProxyGate::shared()
{
    static WebProxyGate *gate = nullptr;
    // Kept apart from gate, so that a call after the application's end answers null instead of
    // starting a second gate.
    static bool made = false;
    if (!made) {
        made = true;
        gate = new WebProxyGate;
        gate->start();
        // Its thread ends with the application, before the statics go.
        qAddPostRoutine([] {
            delete gate;
            gate = nullptr;
        });
    }
    return gate;
}

QByteArray WebProxyGate::key(const void *owner)
{
    Allowances &registry = allowances();
    QMutexLocker lock(&registry.mutex);
    // Creates the entry of a new owner. The 16 random bytes below become 32 hex digits, with no
    // space that would split the mark for requestKey.
    Owner &entry = registry.byOwner[owner];
    if (entry.key.isEmpty()) {
        quint64 words[2];
        QRandomGenerator::system()->fillRange(words);
        entry.key = QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
        registry.byKey.insert(entry.key, owner);
    }
    return entry.key;
}

void WebProxyGate::allow(const void *owner, const QString &host, quint16 port)
{
    Allowances &registry = allowances();
    QMutexLocker lock(&registry.mutex);
    registry.byOwner[owner].destinations.insert(destination(host, port));
}

void WebProxyGate::revoke(const void *owner)
{
    Allowances &registry = allowances();
    QMutexLocker lock(&registry.mutex);
    const auto found = registry.byOwner.find(owner);
    // The entry and its key stay, so the owner's user agent still works for destinations allowed
    // later.
    if (found != registry.byOwner.end())
        found->destinations.clear();
}

void WebProxyGate::forget(const void *owner)
{
    Allowances &registry = allowances();
    QMutexLocker lock(&registry.mutex);
    // Owners are told apart by address alone: without this, a later object at the same address
    // would inherit the key and destinations. For an unknown owner take gives an empty entry and
    // nothing is removed.
    registry.byKey.remove(registry.byOwner.take(owner).key);
}

QByteArray WebProxyGate::userAgentMark(const void *owner)
{
    // key() locks the registry's mutex, which is not recursive, so it must not be held here.
    return QByteArray(markName) + '/' + key(owner);
}

bool WebProxyGate::isAllowed(const QByteArray &key, const QString &host, quint16 port)
{
    Allowances &registry = allowances();
    QMutexLocker lock(&registry.mutex);
    // An unknown key gives null, which is refused, and value() adds no entry for it. Both lookups
    // share one lock, so a forget on another thread cannot fall between them.
    const void *owner = registry.byKey.value(key);
    return !key.isEmpty() && owner &&
           registry.byOwner.value(owner).destinations.contains(destination(host, port));
}

} // namespace zembo
