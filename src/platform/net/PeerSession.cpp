#include "platform/net/PeerSession.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/PlistValue.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace zembo {

PeerSession::PeerSession(const QString &sessionID, const QString &displayName, Mode mode, QObject *parent)
    : QObject(parent), m_sessionID(sessionID), m_displayName(displayName),
      m_instanceID(QString::number(QRandomGenerator::system()->generate64(), 36)), m_mode(mode)
{}

PeerSession::~PeerSession()
{
    // Nothing is reported while the session goes: its owner may be going too.
    sessionDidReceiveConnectionRequestFromPeer = nullptr;
    sessionPeerDidChangeState = nullptr;
    sessionConnectionWithPeerFailedWithError = nullptr;
    sessionDidFailWithError = nullptr;
    disconnectFromAllPeers();
}

quint16 PeerSession::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

bool PeerSession::setAvailable(bool available)
{
    if (m_mode != Mode::Server || available == m_available)
        return true;
    if (!available) {
        delete m_server;
        m_server = nullptr;
        m_available = false;
        m_acceptPaused = false;
        if (m_resumeTimer)
            m_resumeTimer->stop();
        return true;
    }
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::AnyIPv4, 0)) {
        const QString error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        if (sessionDidFailWithError)
            sessionDidFailWithError(this, error);
        return false;
    }
    connect(m_server, &QTcpServer::newConnection, this, &PeerSession::takeConnection);
    connect(m_server, &QTcpServer::acceptError, this, &PeerSession::acceptFailed);
    m_available = true;
    return true;
}

QByteArray PeerSession::hello() const
{
    PlistDictionary d;
    d.insert(QStringLiteral("session"), PlistValue(m_sessionID));
    d.insert(QStringLiteral("name"), PlistValue(m_displayName));
    d.insert(QStringLiteral("version"), PlistValue(protocolVersion));
    return PlistCodec::toBinary(PlistValue(d));
}

void PeerSession::sendFrame(QTcpSocket *socket, const QByteArray &frame)
{
    // One write per frame, sent at once: a transfer waits for each answer, so small frames
    // must not wait for the network to gather more.
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(quint32(frame.size()), out.data());
    out += frame;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write(out);
}

void PeerSession::takeConnection()
{
    while (QTcpSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        const QHostAddress address = socket->peerAddress();
        if (!mayTakeConnectionFrom(address)) {
            if (!m_refusing)
                ZLOG("PeerSession: too many unfinished connections; closing further ones (%s)",
                     qUtf8Printable(address.toString()));
            m_refusing = true;
            socket->abort();
            delete socket;
            continue;
        }
        m_refusing = false;
        m_acceptFailing = false;
        const QString id = QStringLiteral("peer-%1").arg(m_nextPeer++);
        auto peer = std::make_shared<Peer>();
        peer->socket = socket;
        peer->address = address;
        socket->setParent(this);
        m_peers.insert(id, peer);
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { dropPeer(id, true); });
        startDeadline(id, *peer, m_greetingTimeoutMs);
    }
}

int PeerSession::unfinishedConnections() const
{
    return int(std::count_if(m_peers.begin(), m_peers.end(),
                             [](const std::shared_ptr<Peer> &p) { return !p->connected; }));
}

bool PeerSession::mayTakeConnectionFrom(const QHostAddress &address) const
{
    int all = 0, fromAddress = 0;
    for (const std::shared_ptr<Peer> &p : m_peers) {
        if (p->connected)
            continue;
        ++all;
        if (p->address.isEqual(address))
            ++fromAddress;
    }
    return all < maxUnfinished && fromAddress < maxUnfinishedPerAddress;
}

void PeerSession::acceptFailed()
{
    // Out of descriptors (or another lasting failure): connections wait in the kernel while
    // the listener rests, instead of waking it again and again.
    if (!m_server)
        return;
    if (!m_acceptFailing)
        ZLOG("PeerSession: connections can't be taken: %s", qUtf8Printable(m_server->errorString()));
    m_acceptFailing = true;
    m_server->pauseAccepting();
    m_acceptPaused = true;
    if (!m_resumeTimer) {
        m_resumeTimer = new QTimer(this);
        m_resumeTimer->setSingleShot(true);
        connect(m_resumeTimer, &QTimer::timeout, this, &PeerSession::resumeAccepting);
    }
    m_resumeTimer->start(500);
}

void PeerSession::resumeAccepting()
{
    if (!m_acceptPaused)
        return;
    m_acceptPaused = false;
    m_resumeTimer->stop();
    if (m_server)
        m_server->resumeAccepting();
}

void PeerSession::startDeadline(const QString &peerID, Peer &peer, int ms)
{
    if (!peer.deadline) {
        peer.deadline = new QTimer(this);
        peer.deadline->setSingleShot(true);
        connect(peer.deadline, &QTimer::timeout, this, [this, peerID] {
            const std::shared_ptr<Peer> p = m_peers.value(peerID);
            if (p && p->helloReceived) {
                ZLOG("PeerSession: a request left unanswered is denied");
            } else if (!m_silentLogged) {
                ZLOG("PeerSession: a connection sent no hello in time (more are not logged until a hello "
                     "comes)");
                m_silentLogged = true;
            }
            dropPeer(peerID, true);
        });
    }
    peer.deadline->start(ms);
}

void PeerSession::stopDeadline(Peer &peer)
{
    // Possibly called from the timer's own report: it goes when that is over.
    if (peer.deadline) {
        peer.deadline->stop();
        peer.deadline->deleteLater();
        peer.deadline = nullptr;
    }
}

void PeerSession::connectToPeer(const QString &peerID, const QHostAddress &address, quint16 port)
{
    startConnection(peerID)->connectToHost(address, port);
}

void PeerSession::connectToPeer(const QString &peerID, const QString &hostName, quint16 port)
{
    QString host = hostName;
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    startConnection(peerID)->connectToHost(host, port);
}

QTcpSocket *PeerSession::startConnection(const QString &peerID)
{
    auto peer = std::make_shared<Peer>();
    auto *socket = new QTcpSocket(this);
    peer->socket = socket;
    m_peers.insert(peerID, peer);
    connect(socket, &QTcpSocket::connected, this, [this, socket] { sendFrame(socket, hello()); });
    connect(socket, &QTcpSocket::readyRead, this, [this, peerID] { readFrom(peerID); });
    connect(socket, &QTcpSocket::disconnected, this, [this, peerID] { dropPeer(peerID, true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, peerID, socket](QAbstractSocket::SocketError) {
        const auto it = m_peers.find(peerID);
        if (it == m_peers.end() || (*it)->connected)
            return;
        const QString error = socket->errorString();
        dropPeer(peerID, false);
        if (sessionConnectionWithPeerFailedWithError)
            sessionConnectionWithPeerFailedWithError(this, peerID, error);
    });
    return socket;
}

void PeerSession::readFrom(const QString &peerID)
{
    const auto it = m_peers.find(peerID);
    if (it == m_peers.end())
        return;
    const std::shared_ptr<Peer> peer = *it;
    if (!peer->socket)
        return;
    peer->buffer += peer->socket->readAll();
    while (peer->buffer.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(peer->buffer.constData());
        if (length > quint32(maxFrameSize)) {
            ZLOG("PeerSession: frame of %u bytes refused", length);
            dropPeer(peerID, true);
            return;
        }
        if (peer->buffer.size() < qsizetype(4 + length))
            return;
        const QByteArray frame = peer->buffer.mid(4, length);
        peer->buffer.remove(0, 4 + length);
        handleFrame(peerID, frame);
        if (!m_peers.contains(peerID))
            return;
    }
}

void PeerSession::handleFrame(const QString &peerID, const QByteArray &frame)
{
    const std::shared_ptr<Peer> peer = m_peers.value(peerID);
    if (!peer)
        return;
    if (!peer->helloReceived) {
        const auto value = PlistCodec::fromBinary(frame);
        if (!value || !value->isDictionary() ||
            value->value(QStringLiteral("session")).toString() != m_sessionID) {
            ZLOG("PeerSession: a connection of another session refused");
            dropPeer(peerID, false);
            return;
        }
        peer->helloReceived = true;
        m_silentLogged = false;
        peer->displayName = value->value(QStringLiteral("name")).toString();
        if (m_mode == Mode::Peer) {
            // The other side has accepted: its hello is the answer.
            peer->connected = true;
            if (sessionPeerDidChangeState)
                sessionPeerDidChangeState(this, peerID, PeerState::Connected);
            return;
        }
        // One request waits for its owner's answer at a time.
        for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
            if (*it != peer && (*it)->helloReceived && !(*it)->connected) {
                ZLOG("PeerSession: a request while another waits for its answer is refused");
                dropPeer(peerID, false);
                return;
            }
        }
        startDeadline(peerID, *peer, m_requestTimeoutMs);
        if (sessionDidReceiveConnectionRequestFromPeer)
            sessionDidReceiveConnectionRequestFromPeer(this, peerID);
        return;
    }
    if (!peer->connected)
        return; // nothing but the hello before the answer
    if (m_dataHandler)
        m_dataHandler(frame, peerID, this);
}

void PeerSession::acceptConnectionFromPeer(const QString &peerID)
{
    const std::shared_ptr<Peer> peer = m_peers.value(peerID);
    if (!peer || !peer->socket || peer->connected || !peer->helloReceived)
        return;
    stopDeadline(*peer);
    peer->connected = true;
    sendFrame(peer->socket, hello());
    if (sessionPeerDidChangeState)
        sessionPeerDidChangeState(this, peerID, PeerState::Connected);
}

void PeerSession::denyConnectionFromPeer(const QString &peerID)
{
    const std::shared_ptr<Peer> peer = m_peers.value(peerID);
    if (!peer || peer->connected)
        return;
    dropPeer(peerID, false);
}

bool PeerSession::sendDataToPeersWithDataMode(const QByteArray &data, const QStringList &peers, DataMode)
{
    if (data.size() > maxFrameSize)
        return false;
    bool sent = false;
    for (const QString &id : peers) {
        const std::shared_ptr<Peer> peer = m_peers.value(id);
        if (peer && peer->connected && peer->socket) {
            sendFrame(peer->socket, data);
            sent = true;
        }
    }
    return sent;
}

void PeerSession::dropPeer(const QString &peerID, bool report)
{
    const std::shared_ptr<Peer> peer = m_peers.take(peerID);
    if (!peer)
        return;
    stopDeadline(*peer);
    const bool wasConnected = peer->connected;
    if (peer->socket) {
        QTcpSocket *socket = peer->socket;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // Its descriptor is free again.
    resumeAccepting();
    // A connected peer, or one whose request ended unanswered (it left, or the time was up),
    // is reported gone; one denied by the owner is not.
    if (report && (wasConnected || (m_mode == Mode::Server && peer->helloReceived)) &&
        sessionPeerDidChangeState)
        sessionPeerDidChangeState(this, peerID, PeerState::Disconnected);
    // A peer-mode connection closed before the answer: the other side denied it.
    if (report && !wasConnected && m_mode == Mode::Peer && sessionConnectionWithPeerFailedWithError)
        sessionConnectionWithPeerFailedWithError(this, peerID, QStringLiteral("The connection was refused."));
}

void PeerSession::disconnectFromAllPeers()
{
    for (const QString &id : m_peers.keys())
        dropPeer(id, true);
}

QString PeerSession::displayNameForPeer(const QString &peerID) const
{
    const std::shared_ptr<Peer> peer = m_peers.value(peerID);
    return peer ? peer->displayName : QString();
}

QStringList PeerSession::connectedPeers() const
{
    QStringList out;
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if ((*it)->connected)
            out << it.key();
    return out;
}

} // namespace zembo
