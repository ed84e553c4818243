#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace zembo {

// A session with nearby devices running the program, over TCP on the local network (main
// thread). A server-mode session listens on a free port while available (announced as
// "_zembo-xfer._tcp" by its owner) and asks before taking a connection; a peer-mode session
// connects to one resolved peer. Frames are a 4-byte big-endian length and at most 64 KiB;
// the first frame each way is a hello (binary property list: session, display name,
// version). A request left unanswered for 60 s is denied; a request that ends unanswered
// (denied by the time limit, or the requester left) is reported as a disconnected peer.
//
// A server-mode session keeps strangers from jamming its port: a connection must send its
// hello within the greeting time (5 s), at most 4 unfinished connections (no answer given
// yet) per address and 32 in all are kept (further ones are closed at once), one request
// waits for its answer at a time (a further hello is refused unasked), and when the process
// runs out of descriptors the session stops taking connections until one of its own closes
// or half a second has passed.
class PeerSession : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Server, Peer };
    enum class PeerState { Available, Unavailable, Connected, Disconnected, Connecting };
    enum class DataMode { Reliable };

    static constexpr const char *serviceType = "_zembo-xfer._tcp";
    static constexpr qint64 maxFrameSize = 64 * 1024;
    static constexpr int protocolVersion = 1;
    static constexpr int maxUnfinishedPerAddress = 4;
    static constexpr int maxUnfinished = 32;

    PeerSession(const QString &sessionID, const QString &displayName, Mode mode, QObject *parent = nullptr);
    ~PeerSession() override;

    QString sessionID() const { return m_sessionID; }
    QString displayName() const { return m_displayName; }
    // A random identifier of this session (the "id" of its announcement).
    QString instanceID() const { return m_instanceID; }
    Mode mode() const { return m_mode; }

    // Server mode: listening while available. False when the port can't be opened.
    bool setAvailable(bool available);
    bool isAvailable() const { return m_available; }
    quint16 port() const;
    // How long a request may wait for an answer (tests shorten it).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    // How long a new connection may take to send its hello (tests shorten it).
    void setGreetingTimeout(int ms) { m_greetingTimeoutMs = ms; }
    // Connections taken but not answered yet (waiting for the hello or for the owner).
    int unfinishedConnections() const;

    // Peer mode: connects to a peer found by discovery; its identifier is peerID.
    void connectToPeer(const QString &peerID, const QHostAddress &address, quint16 port);
    // The same by host name (as discovery resolves it; a trailing dot is dropped).
    void connectToPeer(const QString &peerID, const QString &hostName, quint16 port);

    void acceptConnectionFromPeer(const QString &peerID);
    void denyConnectionFromPeer(const QString &peerID);
    // Sends one message to each connected peer of the list; false when none took it.
    bool sendDataToPeersWithDataMode(const QByteArray &data, const QStringList &peers, DataMode mode);
    using DataHandler =
        std::function<void(const QByteArray &data, const QString &peerID, PeerSession *session)>;
    void setDataReceiveHandlerWithContext(DataHandler handler) { m_dataHandler = std::move(handler); }
    void disconnectFromAllPeers();
    QString displayNameForPeer(const QString &peerID) const;
    QStringList connectedPeers() const;

    // Reports (the delegate's operations), on the main thread.
    std::function<void(PeerSession *, const QString &peerID)> sessionDidReceiveConnectionRequestFromPeer;
    std::function<void(PeerSession *, const QString &peerID, PeerState state)> sessionPeerDidChangeState;
    std::function<void(PeerSession *, const QString &peerID, const QString &error)>
        sessionConnectionWithPeerFailedWithError;
    std::function<void(PeerSession *, const QString &error)> sessionDidFailWithError;

private:
    struct Peer
    {
        QPointer<QTcpSocket> socket;
        QHostAddress address; // of the other side (server mode)
        QByteArray buffer;
        QString displayName;
        bool helloReceived = false;
        bool connected = false;     // both hellos exchanged and accepted
        QTimer *deadline = nullptr; // for the hello, then for the owner's answer (server mode)
    };

    void takeConnection();
    bool mayTakeConnectionFrom(const QHostAddress &address) const;
    void acceptFailed();
    void resumeAccepting();
    void startDeadline(const QString &peerID, Peer &peer, int ms);
    void stopDeadline(Peer &peer);
    void readFrom(const QString &peerID);
    void handleFrame(const QString &peerID, const QByteArray &frame);
    void sendFrame(QTcpSocket *socket, const QByteArray &frame);
    QByteArray hello() const;
    void dropPeer(const QString &peerID, bool report);
    QTcpSocket *startConnection(const QString &peerID);

    QString m_sessionID;
    QString m_displayName;
    QString m_instanceID;
    Mode m_mode;
    bool m_available = false;
    int m_requestTimeoutMs = 60000;
    int m_greetingTimeoutMs = 5000;
    bool m_acceptPaused = false;
    bool m_acceptFailing = false; // logged once per run of failures
    bool m_refusing = false;      // a connection was closed for a cap (logged once per run of them)
    bool m_silentLogged = false;  // a greeting time-out was logged (once until a hello comes)
    QTimer *m_resumeTimer = nullptr;
    int m_nextPeer = 1;
    QTcpServer *m_server = nullptr;
    QHash<QString, std::shared_ptr<Peer>> m_peers;
    DataHandler m_dataHandler;
};

} // namespace zembo
