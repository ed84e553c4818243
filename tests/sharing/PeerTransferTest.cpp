// Two sessions in one process over 127.0.0.1, and the transfer messages against hostile
// input.
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/PlistValue.h"
#include "platform/net/PeerSession.h"
#include "platform/ui/WaitFor.h"
#include "sharing/PeerTransferMessages.h"

#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

struct Pair
{
    PeerSession receiver{"eu.brumvek.zembo", "B", PeerSession::Mode::Server};
    PeerSession sender{"eu.brumvek.zembo", "A", PeerSession::Mode::Peer};
    QStringList requests, receiverStates, senderStates, failures;
    QList<QByteArray> received, acknowledged;

    Pair()
    {
        receiver.sessionDidReceiveConnectionRequestFromPeer = [this](PeerSession *, const QString &peer) {
            requests << peer;
        };
        receiver.sessionPeerDidChangeState = [this](PeerSession *, const QString &,
                                                    PeerSession::PeerState s) {
            receiverStates << (s == PeerSession::PeerState::Connected ? "connected" : "disconnected");
        };
        sender.sessionPeerDidChangeState = [this](PeerSession *, const QString &, PeerSession::PeerState s) {
            senderStates << (s == PeerSession::PeerState::Connected ? "connected" : "disconnected");
        };
        sender.sessionConnectionWithPeerFailedWithError = [this](PeerSession *, const QString &p,
                                                                 const QString &) { failures << p; };
        receiver.setDataReceiveHandlerWithContext(
            [this](const QByteArray &d, const QString &, PeerSession *) { received << d; });
        sender.setDataReceiveHandlerWithContext(
            [this](const QByteArray &d, const QString &, PeerSession *) { acknowledged << d; });
        EXPECT_TRUE(receiver.setAvailable(true));
    }
    void connect() { sender.connectToPeer("B", QHostAddress::LocalHost, receiver.port()); }
};

QByteArray frame(quint32 length)
{
    QByteArray f(4, '\0');
    qToBigEndian(length, f.data());
    return f;
}

} // namespace

TEST(PeerSessionTest, AnAcceptedRequestCarriesMessagesBothWays)
{
    Pair p;
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    EXPECT_EQ(p.receiver.displayNameForPeer(p.requests[0]), "A");
    p.receiver.acceptConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.senderStates == QStringList{"connected"}; }));
    EXPECT_EQ(p.receiverStates, QStringList{"connected"});
    ASSERT_TRUE(p.sender.sendDataToPeersWithDataMode("chunk", {"B"}, PeerSession::DataMode::Reliable));
    ASSERT_TRUE(waitFor([&] { return p.received.size() == 1; }));
    EXPECT_EQ(p.received[0], QByteArray("chunk"));
    ASSERT_TRUE(
        p.receiver.sendDataToPeersWithDataMode("ack", {p.requests[0]}, PeerSession::DataMode::Reliable));
    ASSERT_TRUE(waitFor([&] { return p.acknowledged.size() == 1; }));
    p.sender.disconnectFromAllPeers();
    ASSERT_TRUE(waitFor([&] { return p.receiverStates.size() == 2; }));
    EXPECT_EQ(p.receiverStates.last(), "disconnected");
}

TEST(PeerSessionTest, DeniedAndUnansweredRequestsFailOnTheSendersSide)
{
    Pair p;
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
    p.receiver.denyConnectionFromPeer(p.requests[0]);
    ASSERT_TRUE(waitFor([&] { return p.failures.size() == 1; }));
    EXPECT_TRUE(p.senderStates.isEmpty());
    // Unanswered: denied when the time is up.
    p.receiver.setRequestTimeout(50);
    p.connect();
    ASSERT_TRUE(waitFor([&] { return p.failures.size() == 2; }));
    EXPECT_EQ(p.requests.size(), 2);
}

TEST(PeerSessionTest, HostileConnectionsAreClosedAndTheSessionStays)
{
    Pair p;
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"a 2^31 frame", frame(0x80000000u)},
        {"not a property list", frame(5) + "hello"},
        {"another session",
         [] {
             PlistDictionary d;
             d.insert("session", PlistValue("other.session"));
             const QByteArray hello = PlistCodec::toBinary(PlistValue(d));
             return frame(quint32(hello.size())) + hello;
         }()},
    };
    for (const auto &c : cases) {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, p.receiver.port());
        ASSERT_TRUE(raw.waitForConnected(2000)) << c.what;
        raw.write(c.bytes);
        raw.flush();
        EXPECT_TRUE(waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; })) << c.what;
        EXPECT_TRUE(p.requests.isEmpty()) << c.what;
    }
    p.connect();
    EXPECT_TRUE(waitFor([&] { return p.requests.size() == 1; }));
}

TEST(PeerTransferMessagesTest, GoodMessagesRoundTripAndHostileOnesAreRefused)
{
    PeerTransferMessages::TransmitMessage m{"report.pdf", QByteArray(5000, 'x'), 5001, 5000, 0};
    const auto back = PeerTransferMessages::decodeTransmit(PeerTransferMessages::encodeTransmit(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->filename, m.filename);
    EXPECT_EQ(back->data, m.data);
    EXPECT_EQ(back->filesize, 5001u);
    const auto ack = PeerTransferMessages::decodeAck(PeerTransferMessages::encodeAck({"report.pdf", 5000}));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->offset, 5000u);
    const auto with = [](auto change) {
        PeerTransferMessages::TransmitMessage t{"a.txt", "abc", 10, 3, 0};
        change(t);
        return PeerTransferMessages::encodeTransmit(t);
    };
    const struct
    {
        const char *what;
        QByteArray bytes;
    } hostile[] = {
        {"../x", with([](auto &t) { t.filename = "../x"; })},
        {"a/b", with([](auto &t) { t.filename = "a/b"; })},
        {"empty name", with([](auto &t) { t.filename = ""; })},
        {".", with([](auto &t) { t.filename = "."; })},
        {"control character", with([](auto &t) { t.filename = "a\nb"; })},
        {"offset 2^40", with([](auto &t) { t.offset = quint64(1) << 40; })},
        {"filesize 2^62+1", with([](auto &t) { t.filesize = (quint64(1) << 62) + 1; })},
        {"wrong datalength", with([](auto &t) { t.datalength = 4; })},
        {"past the end", with([](auto &t) { t.offset = 8; })},
        {"not a property list", "hello"},
        {"an acknowledgement", PeerTransferMessages::encodeAck({"a.txt", 3})},
    };
    for (const auto &h : hostile)
        EXPECT_FALSE(PeerTransferMessages::decodeTransmit(h.bytes)) << h.what;
}
