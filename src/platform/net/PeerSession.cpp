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
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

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
    // One write per frame, handed to the system at once: a transfer waits for each answer, so
    // a frame must neither wait for the event loop's next turn (where the socket would write its
    // buffer, waking the loop to watch for room and again to stop) nor for the network to gather
    // more (no Nagle delay: set as it connects). What the system does not take now, and every
    // frame behind such a rest, goes through the socket's buffer; a failed send is left to the
    // socket, which reports it from the event loop.
    QByteArray out(4 + frame.size(), Qt::Uninitialized);
    qToBigEndian(quint32(frame.size()), out.data());
    std::memcpy(out.data() + 4, frame.constData(), size_t(frame.size()));
    qsizetype sent = 0;
    if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState) {
        ssize_t n;
        do
            n = ::send(int(socket->socketDescriptor()), out.constData(), size_t(out.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        sent = n > 0 ? qsizetype(n) : 0;
    }
    if (sent < out.size())
        socket->write(out.constData() + sent, out.size() - sent);
}

void PeerSession::takeConnection()
{
    while (QTcpSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        const QHostAddress address = socket->peerAddress();
        if (!makeRoomFor(address)) {
            if (!m_refusing)
                ZLOG("PeerSession: too many requests waiting; closing further connections (%s)",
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
        peer->heard = Clock::now();
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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

namespace {

// Bytes came on the socket that the session has not read yet (on a busy machine the event
// loop may take a while to get to them): its peer is not silent.
bool bytesWaiting(const QTcpSocket *socket)
{
    if (!socket)
        return false;
    int pending = 0;
    return socket->bytesAvailable() > 0 ||
           (::ioctl(int(socket->socketDescriptor()), FIONREAD, &pending) == 0 && pending > 0);
}

} // namespace

bool PeerSession::makeRoomFor(const QHostAddress &address)
{
    // Each cap in turn: at the address's own, then at the session's; the connection that has
    // been silent longest among those still owing their hello makes room: at the session's
    // cap, one of the address holding the most of them (the next address when none of its
    // own is silent, as long as it holds more than the newcomer's), so that a flood from a few
    // addresses reopening its connections never puts out a sender from elsewhere that has
    // just connected. One that has sent its hello, or whose bytes wait to be read, is put out
    // only for a fair share (below).
    const auto unfinishedFrom = [&](const QHostAddress *from) {
        return int(std::count_if(m_peers.cbegin(), m_peers.cend(), [&](const std::shared_ptr<Peer> &p) {
            return !p->connected && (!from || p->address.isEqual(*from));
        }));
    };
    const auto quietestFrom = [&](const QHostAddress &from) {
        QString quietest;
        Clock::time_point quietestHeard;
        for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
            const Peer &p = **it;
            if (!p.connected && !p.helloReceived && p.address.isEqual(from) &&
                (quietest.isEmpty() || p.heard < quietestHeard) && !bytesWaiting(p.socket)) {
                quietest = it.key();
                quietestHeard = p.heard;
            }
        }
        return quietest;
    };
    const auto putOut = [&](const QString &peerID) {
        if (!m_replacingLogged)
            ZLOG("PeerSession: silent connections make room for new ones (%s; more are not logged until a "
                 "hello comes)",
                 qUtf8Printable(address.toString()));
        m_replacingLogged = true;
        dropPeer(peerID, false);
    };
    if (unfinishedFrom(&address) >= maxUnfinishedPerAddress) {
        const QString quietest = quietestFrom(address);
        if (quietest.isEmpty())
            return false;
        putOut(quietest);
    }
    if (unfinishedFrom(nullptr) < maxUnfinished)
        return true;
    std::vector<std::pair<int, QHostAddress>> byCount;
    for (const std::shared_ptr<Peer> &p : std::as_const(m_peers)) {
        if (!p->connected && std::none_of(byCount.begin(), byCount.end(),
                                          [&](const auto &c) { return c.second.isEqual(p->address); }))
            byCount.emplace_back(unfinishedFrom(&p->address), p->address);
    }
    std::stable_sort(byCount.begin(), byCount.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    // Only an address holding more than the newcomer's makes room for it.
    const int own = unfinishedFrom(&address);
    for (const auto &[count, from] : byCount) {
        if (count <= own)
            break;
        const QString quietest = quietestFrom(from);
        if (!quietest.isEmpty()) {
            putOut(quietest);
            return true;
        }
    }
    // None is silent (each has sent its hello, or its bytes wait to be read): still no address
    // holds more than its share while others come. A newcomer from an address holding at
    // least two fewer than the address holding the most takes the place of that address's
    // connection heard from last among those not asked about yet.
    for (const auto &[count, from] : byCount) {
        if (count < own + 2)
            return false;
        QString latest;
        Clock::time_point latestHeard;
        for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
            const Peer &p = **it;
            if (!p.connected && !p.asked && p.address.isEqual(from) &&
                (latest.isEmpty() || p.heard > latestHeard)) {
                latest = it.key();
                latestHeard = p.heard;
            }
        }
        if (!latest.isEmpty()) {
            if (!m_waitLogged)
                ZLOG("PeerSession: requests from %s make room for one from %s (more are not logged until a "
                     "question is asked)",
                     qUtf8Printable(from.toString()), qUtf8Printable(address.toString()));
            m_waitLogged = true;
            dropPeer(latest, false);
            return true;
        }
    }
    return false;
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
            if (p && p->asked) {
                ZLOG("PeerSession: a request left unanswered is denied");
            } else if (p && p->helloReceived) {
                if (!m_waitLogged)
                    ZLOG("PeerSession: a request waited too long for its turn and is denied (more are not "
                         "logged until a question is asked)");
                m_waitLogged = true;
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
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sendFrame(socket, hello());
    });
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
    const QByteArray bytes = peer->socket->readAll();
    if (!bytes.isEmpty())
        peer->heard = Clock::now();
    peer->buffer += bytes;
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
        m_replacingLogged = false;
        peer->displayName = value->value(QStringLiteral("name")).toString();
        if (m_mode == Mode::Peer) {
            // The other side has accepted: its hello is the answer.
            peer->connected = true;
            if (sessionPeerDidChangeState)
                sessionPeerDidChangeState(this, peerID, PeerState::Connected);
            return;
        }
        // The request waits for its turn, for the waiting time at most; a sender that must be
        // denied unasked is denied at once.
        if (deniedUnasked(*peer)) {
            dropPeer(peerID, false);
            return;
        }
        startDeadline(peerID, *peer, m_waitingTimeoutMs);
        m_waiting << peerID;
        scheduleNextQuestion();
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
    m_waiting.removeAll(peerID);
    // An accepted question does not count against its address.
    auto questions = m_questions.find(peer->address.toString());
    if (questions != m_questions.end())
        questions->removeIf([&](const auto &q) { return q.second == peerID; });
    sendFrame(peer->socket, hello());
    if (sessionPeerDidChangeState)
        sessionPeerDidChangeState(this, peerID, PeerState::Connected);
}

void PeerSession::denyConnectionFromPeer(const QString &peerID)
{
    const std::shared_ptr<Peer> peer = m_peers.value(peerID);
    if (!peer || peer->connected)
        return;
    // The owner's no holds for that sender for a while.
    if (peer->helloReceived)
        m_denied.insert(senderKey(*peer), Clock::now() + std::chrono::milliseconds(m_denialMemoryMs));
    dropPeer(peerID, false);
}

QString PeerSession::senderKey(const Peer &peer)
{
    return peer.address.toString() + QLatin1Char('\n') + peer.displayName;
}

bool PeerSession::deniedUnasked(const Peer &peer)
{
    const Clock::time_point now = Clock::now();
    m_denied.removeIf([now](const auto &entry) { return entry.value() <= now; });
    if (m_denied.contains(senderKey(peer))) {
        if (!m_unaskedLogged)
            ZLOG("PeerSession: requests of a sender denied a moment ago are denied unasked (%s; more are "
                 "not logged until a question is asked)",
                 qUtf8Printable(peer.address.toString()));
        m_unaskedLogged = true;
        return true;
    }
    const QString address = peer.address.toString();
    auto questions = m_questions.find(address);
    if (questions == m_questions.end())
        return false;
    const auto window = std::chrono::milliseconds(m_questionWindowMs);
    questions->removeIf([&](const auto &q) { return now - q.first >= window; });
    if (questions->isEmpty()) {
        m_questions.erase(questions);
        return false;
    }
    if (questions->size() < maxQuestionsPerAddress)
        return false;
    if (!m_unaskedLogged)
        ZLOG("PeerSession: requests from %s are denied unasked: its address had %d questions in a short "
             "time (more are not logged until a question is asked)",
             qUtf8Printable(address), int(questions->size()));
    m_unaskedLogged = true;
    return true;
}

void PeerSession::scheduleNextQuestion()
{
    if (m_askScheduled || m_mode != Mode::Server)
        return;
    m_askScheduled = true;
    QMetaObject::invokeMethod(this, &PeerSession::askNext, Qt::QueuedConnection);
}

void PeerSession::askNext()
{
    m_askScheduled = false;
    for (const std::shared_ptr<Peer> &p : std::as_const(m_peers))
        if (p->connected || p->asked)
            return;
    const Clock::time_point now = Clock::now();
    const auto waitingTime = std::chrono::milliseconds(m_waitingTimeoutMs);
    m_lastAsked.removeIf([&](const auto &entry) { return now - entry.value() > waitingTime; });
    while (!m_waiting.isEmpty()) {
        // The address asked about least recently goes first (one never asked before all), so
        // that requests from a few addresses, however many, never keep another's waiting
        // for more than one question; among equals, the order of the hellos.
        qsizetype next = 0;
        std::optional<Clock::time_point> nextAsked;
        for (qsizetype i = 0; i < m_waiting.size(); ++i) {
            const std::shared_ptr<Peer> p = m_peers.value(m_waiting[i]);
            if (!p)
                continue;
            const auto asked = m_lastAsked.constFind(p->address.toString());
            if (asked == m_lastAsked.constEnd()) {
                next = i;
                break;
            }
            if (!nextAsked || *asked < *nextAsked) {
                next = i;
                nextAsked = *asked;
            }
        }
        const QString id = m_waiting.takeAt(next);
        const std::shared_ptr<Peer> peer = m_peers.value(id);
        if (!peer)
            continue;
        // The owner may have denied the sender, or its address used up its questions, while
        // the request waited.
        if (deniedUnasked(*peer)) {
            dropPeer(id, false);
            continue;
        }
        peer->asked = true;
        m_unaskedLogged = false;
        m_waitLogged = false;
        m_lastAsked.insert(peer->address.toString(), now);
        m_questions[peer->address.toString()].append({now, id});
        startDeadline(id, *peer, m_requestTimeoutMs);
        if (sessionDidReceiveConnectionRequestFromPeer)
            sessionDidReceiveConnectionRequestFromPeer(this, id);
        return;
    }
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
    m_waiting.removeAll(peerID);
    const bool wasConnected = peer->connected;
    // Its end lets the next waiting request be asked about.
    if (wasConnected || peer->asked)
        scheduleNextQuestion();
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
    if (report && (wasConnected || (m_mode == Mode::Server && peer->asked)) && sessionPeerDidChangeState)
        sessionPeerDidChangeState(this, peerID, PeerState::Disconnected);
    // A peer-mode connection closed before the answer: the other side denied it.
    if (report && !wasConnected && m_mode == Mode::Peer && sessionConnectionWithPeerFailedWithError)
        sessionConnectionWithPeerFailedWithError(this, peerID, QStringLiteral("The connection was refused."));
}

void PeerSession::disconnectPeerFromAllPeers(const QString &peerID)
{
    dropPeer(peerID, true);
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
