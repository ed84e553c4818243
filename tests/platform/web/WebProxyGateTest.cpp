// The web engine's proxy gate, talked to over real sockets on 127.0.0.1: a tunnel to an
// allowed destination carries bytes both ways; every other request is refused and reaches
// nothing.
#include "platform/web/WebProxyGate.h"

#include "platform/ui/WaitFor.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::waitFor;

namespace {

// A server on 127.0.0.1 that counts its connections and echoes what it gets, upper-cased.
class Destination
{
public:
    Destination()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket] { socket->write(socket->readAll().toUpper()); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QTcpServer server;
    int connections = 0;
};

// A client of the gate that sends bytes and collects the answer until the gate closes (or
// until the answer holds what the caller waits for).
class Client
{
public:
    explicit Client(quint16 gatePort)
    {
        socket.connectToHost(QHostAddress::LocalHost, gatePort);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { answer += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    }
    void send(const QByteArray &bytes) { socket.write(bytes); }
    bool awaitClose()
    {
        return waitFor([this] { return closed; });
    }
    bool awaitAnswer(const QByteArray &part)
    {
        return waitFor([&] { return answer.contains(part) || closed; });
    }

    QTcpSocket socket;
    QByteArray answer;
    bool closed = false;
};

class WebProxyGateTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(gate.start(), 0); }
    void TearDown() override { WebProxyGate::forget(this); }

    // The header line naming owner, as the engine sends it for a page of owner's viewer.
    static QByteArray credentials(const void *owner)
    {
        return "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Engine/1.0 " +
               WebProxyGate::userAgentMark(owner) + "\r\n";
    }

    WebProxyGate gate;
};

TEST_F(WebProxyGateTest, TunnelsToAnAllowedDestinationBothWays)
{
    Destination destination;
    WebProxyGate::allow(this, QStringLiteral("127.0.0.1"), destination.port());
    Client client(gate.port());
    client.send(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n")
                    .arg(destination.port())
                    .toLatin1() +
                credentials(this) + "\r\nearly");
    ASSERT_TRUE(client.awaitAnswer("EARLY"));
    EXPECT_TRUE(client.answer.startsWith("HTTP/1.1 200 ")) << client.answer.toStdString();
    client.send("and later");
    ASSERT_TRUE(client.awaitAnswer("AND LATER"));
    EXPECT_EQ(destination.connections, 1);
    // More than either side holds unsent comes through whole.
    const QByteArray large(3 * 1024 * 1024 + 7, 'x');
    client.answer.clear();
    client.send(large + "end");
    ASSERT_TRUE(client.awaitAnswer("END"));
    EXPECT_EQ(client.answer, large.toUpper() + "END");
    // A name is resolved by the gate; the same destination by its name, allowed as such.
    WebProxyGate::allow(this, QStringLiteral("LocalHost"), destination.port());
    Client named(gate.port());
    named.send(QStringLiteral("CONNECT localhost:%1 HTTP/1.1\r\n").arg(destination.port()).toLatin1() +
               credentials(this) + "\r\nnamed");
    ASSERT_TRUE(named.awaitAnswer("NAMED"));
    EXPECT_TRUE(named.answer.startsWith("HTTP/1.1 200 ")) << named.answer.toStdString();
    EXPECT_EQ(destination.connections, 2);
}

TEST_F(WebProxyGateTest, RefusesEveryOtherRequestAndConnectsNowhere)
{
    Destination allowed;
    Destination other;
    WebProxyGate::allow(this, QStringLiteral("127.0.0.1"), allowed.port());
    const QByteArray otherPort = QByteArray::number(other.port());
    const QByteArray allowedPort = QByteArray::number(allowed.port());
    struct Case
    {
        const char *what;
        QByteArray request;
        const char *status;
    };
    // Another viewer's key, whose owner allows the other destination.
    int otherOwner = 0;
    WebProxyGate::allow(&otherOwner, QStringLiteral("127.0.0.1"), other.port());
    const QByteArray mine = credentials(this);
    const QByteArray theirs = credentials(&otherOwner);
    const QByteArray connectAllowed = "CONNECT 127.0.0.1:" + allowedPort + " HTTP/1.1\r\n";
    const QList<Case> cases = {
        {"another port", "CONNECT 127.0.0.1:" + otherPort + " HTTP/1.1\r\n" + mine + "\r\n", "403"},
        {"another host, the port allowed",
         "CONNECT 127.0.0.2:" + allowedPort + " HTTP/1.1\r\n" + mine + "\r\n", "403"},
        {"a name for the allowed address",
         "CONNECT localhost:" + allowedPort + " HTTP/1.1\r\n" + mine + "\r\n", "403"},
        {"another owner's key", connectAllowed + theirs + "\r\n", "403"},
        {"no user agent", connectAllowed + "\r\n", "403"},
        {"an unknown key", connectAllowed + "User-Agent: Engine/1.0 ZemboView/0123456789abcdef\r\n\r\n",
         "403"},
        {"the mark before the last word",
         connectAllowed + "User-Agent: " + WebProxyGate::userAgentMark(this) + " Engine/1.0\r\n\r\n", "403"},
        {"the key alone", connectAllowed + "User-Agent: " + WebProxyGate::key(this) + "\r\n\r\n", "403"},
        {"a plain request", "GET http://127.0.0.1:" + allowedPort + "/ HTTP/1.1\r\n" + mine + "\r\n", "403"},
        {"no version", "CONNECT 127.0.0.1:" + allowedPort + "\r\n" + mine + "\r\n", "400"},
        {"no port", "CONNECT 127.0.0.1 HTTP/1.1\r\n" + mine + "\r\n", "400"},
        {"port out of range", "CONNECT 127.0.0.1:" + allowedPort + "0000 HTTP/1.1\r\n" + mine + "\r\n",
         "400"},
        {"port with a sign", "CONNECT 127.0.0.1:+" + allowedPort + " HTTP/1.1\r\n" + mine + "\r\n", "400"},
        {"user info", "CONNECT a@127.0.0.1:" + allowedPort + " HTTP/1.1\r\n" + mine + "\r\n", "400"},
        {"extra words", "CONNECT 127.0.0.1:" + allowedPort + " HTTP/1.1 x\r\n" + mine + "\r\n", "400"},
        {"oversized",
         connectAllowed + mine + "X: " + QByteArray(WebProxyGate::maxRequestBytes, 'a') + "\r\n\r\n", "400"},
        {"oversized line",
         "CONNECT " + QByteArray(WebProxyGate::maxRequestBytes + 10, 'a') + ":" + allowedPort, "400"},
    };
    for (const Case &c : cases) {
        Client client(gate.port());
        client.send(c.request);
        ASSERT_TRUE(client.awaitClose()) << c.what;
        EXPECT_TRUE(client.answer.startsWith(QByteArray("HTTP/1.1 ") + c.status + ' '))
            << c.what << ": " << client.answer.toStdString();
    }
    // The other key reaches what its owner allows (the witness that it is a key the gate
    // knows); forgotten, it reaches nothing.
    EXPECT_EQ(other.connections, 0);
    Client theirsClient(gate.port());
    theirsClient.send("CONNECT 127.0.0.1:" + otherPort + " HTTP/1.1\r\n" + theirs + "\r\ntheirs");
    ASSERT_TRUE(theirsClient.awaitAnswer("THEIRS"));
    EXPECT_EQ(other.connections, 1);
    WebProxyGate::forget(&otherOwner);
    Client forgotten(gate.port());
    forgotten.send("CONNECT 127.0.0.1:" + otherPort + " HTTP/1.1\r\n" + theirs + "\r\n");
    ASSERT_TRUE(forgotten.awaitClose());
    EXPECT_TRUE(forgotten.answer.startsWith("HTTP/1.1 403 ")) << forgotten.answer.toStdString();
    // A request for a destination allowed before, then revoked.
    WebProxyGate::revoke(this);
    Client revoked(gate.port());
    revoked.send(connectAllowed + mine + "\r\n");
    ASSERT_TRUE(revoked.awaitClose());
    EXPECT_TRUE(revoked.answer.startsWith("HTTP/1.1 403 ")) << revoked.answer.toStdString();
    // The witness: allowed again, the same request reaches its destination; until then
    // nothing had reached either server.
    EXPECT_EQ(allowed.connections, 0);
    WebProxyGate::allow(this, QStringLiteral("127.0.0.1"), allowed.port());
    Client again(gate.port());
    again.send(connectAllowed + mine + "\r\nwitness");
    ASSERT_TRUE(again.awaitAnswer("WITNESS"));
    EXPECT_EQ(allowed.connections, 1);
    EXPECT_EQ(other.connections, 1);
}

TEST_F(WebProxyGateTest, AnAllowedDestinationThatDoesNotAnswerIsABadGateway)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    WebProxyGate::allow(this, QStringLiteral("127.0.0.1"), closedPort);
    Client client(gate.port());
    client.send(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n").arg(closedPort).toLatin1() +
                credentials(this) + "\r\n");
    ASSERT_TRUE(client.awaitClose());
    EXPECT_TRUE(client.answer.startsWith("HTTP/1.1 502 ")) << client.answer.toStdString();
}

} // namespace
