#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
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
// A server-mode session keeps strangers from jamming its port or flooding its owner with
// questions:
// - a connection must send its hello within the greeting time (5 s);
// - at most 4 unfinished connections (no answer given yet) per address and 32 in all are
//   kept: at either cap a new connection takes the place of the one (of that address, or of
//   all) that has been silent longest among those that have not sent their hello; when every
//   one has (or its bytes wait to be read), a new connection from an address holding at
//   least two fewer than the address holding the most takes the place of that address's
//   connection heard from last among those not asked about yet; else it is closed;
// - the owner is asked about one request at a time, and not while a peer is connected; the
//   other requests wait and are asked about in turn: first the one whose address was asked
//   about least recently (never, for a newcomer), then in the order their hellos came;
// - a request waits for its turn at most the waiting time (2 minutes), then the owner's
//   answer at most the request time;
// - a sender (address and display name) the owner denied is denied unasked for a minute;
// - an address gets at most 3 questions a minute that the owner did not accept (denied,
//   left unanswered or withdrawn); its further requests are denied unasked;
// - when the process runs out of descriptors the session stops taking connections until one
//   of its own closes or half a second has passed.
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
    static constexpr int maxQuestionsPerAddress = 3;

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
    // How long a request may wait for its turn to be asked about (tests shorten it).
    void setWaitingTimeout(int ms) { m_waitingTimeoutMs = ms; }
    // How long a new connection may take to send its hello (tests shorten it).
    void setGreetingTimeout(int ms) { m_greetingTimeoutMs = ms; }
    // How long a denied sender is denied unasked (tests change it).
    void setDenialMemory(int ms) { m_denialMemoryMs = ms; }
    // The time in which an address gets at most maxQuestionsPerAddress questions that were
    // not accepted (tests change it).
    void setQuestionWindow(int ms) { m_questionWindowMs = ms; }
    // Connections taken but not answered yet (waiting for the hello or for the owner).
    int unfinishedConnections() const;
    // Requests whose hello came, waiting for their turn to be asked about.
    int waitingRequests() const { return int(m_waiting.size()); }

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
    // Ends the connection with one peer (reported as for its own end).
    void disconnectPeerFromAllPeers(const QString &peerID);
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
        bool asked = false;         // the owner was asked about it (server mode)
        bool connected = false;     // both hellos exchanged and accepted
        QTimer *deadline = nullptr; // for the hello, then for the owner's answer (server mode)
        std::chrono::steady_clock::time_point heard; // when bytes last came (or it connected)
    };
    using Clock = std::chrono::steady_clock;

    void takeConnection();
    // Makes room for a connection from the address under the caps; false when none can be made.
    bool makeRoomFor(const QHostAddress &address);
    // Asks the owner about the next waiting request, when no question is open and no peer is
    // connected (from the event loop: never inside a report).
    void scheduleNextQuestion();
    void askNext();
    // Whether a request from the sender must be denied unasked now (logged).
    bool deniedUnasked(const Peer &peer);
    static QString senderKey(const Peer &peer);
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
    int m_waitingTimeoutMs = 120000;
    int m_denialMemoryMs = 60000;
    int m_questionWindowMs = 60000;
    bool m_askScheduled = false;
    // Requests waiting to be asked about, by arrival.
    QStringList m_waiting;
    // Senders the owner denied, until when they are denied unasked.
    QHash<QString, Clock::time_point> m_denied;
    // Per address, when it was last asked about (within the waiting time: any older one
    // counts as never).
    QHash<QString, Clock::time_point> m_lastAsked;
    // Per address, the questions not accepted (so far) within the window: when and for whom.
    QHash<QString, QList<QPair<Clock::time_point, QString>>> m_questions;
    bool m_acceptPaused = false;
    bool m_acceptFailing = false;   // logged once per run of failures
    bool m_refusing = false;        // a connection was closed for a cap (logged once per run of them)
    bool m_silentLogged = false;    // a greeting time-out was logged (once until a hello comes)
    bool m_replacingLogged = false; // a connection made room for another (once until a hello comes)
    bool m_unaskedLogged = false;   // a request was denied unasked (once until a question is asked)
    bool m_waitLogged = false; // a request waited too long, or made room (once until a question is asked)
    QTimer *m_resumeTimer = nullptr;
    int m_nextPeer = 1;
    QTcpServer *m_server = nullptr;
    QHash<QString, std::shared_ptr<Peer>> m_peers;
    DataHandler m_dataHandler;
};

} // namespace zembo
