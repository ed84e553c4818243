// The single-instance socket: what a later start sends reaches the running instance, and
// anything else that connects is dropped at its first bytes, bounded in size and in number.
#include "app/SingleInstance.h"

#include "platform/ui/WaitFor.h"
#include "support/Guard.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using zembo::SingleInstance;
using zembo::test::kGuardMs;
using zembo::test::waitFor;

namespace {

QByteArray header(quint32 magic, quint32 length)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << magic << length;
    return bytes;
}

// A message with a list whose stated count is far beyond its bytes.
QByteArray hugeCount()
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << QStringLiteral("/tmp") << quint32(0xFFFFFFF0u) << QStringLiteral("a");
    return header(0x5A454D42, quint32(payload.size())) + payload;
}

} // namespace

TEST(SingleInstance, LaterStartHandsItsArgumentsOver)
{
    QTemporaryDir dir;
    SingleInstance primary(dir.path() + "/zembo");
    ASSERT_EQ(primary.start({}, "/"), SingleInstance::Role::Primary);
    QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
    SingleInstance later(dir.path() + "/zembo");
    const QStringList arguments{"--idiom=pad", "zembo:///tmp", QStringLiteral("caf\u00e9 \U0001F600.txt")};
    EXPECT_EQ(later.start(arguments, "/home/u"), SingleInstance::Role::Forwarded);
    ASSERT_TRUE(received.wait(kGuardMs));
    EXPECT_EQ(received.at(0).at(0).toStringList(), arguments);
    EXPECT_EQ(received.at(0).at(1).toString(), QStringLiteral("/home/u"));
}

// Text without the magic number is dropped after its first four bytes (the rest is never
// read), so are a stated length above the bound, more bytes than stated, and a list count
// beyond the bytes that follow; none reaches the program.
TEST(SingleInstance, ForeignOrOversizedMessagesDropped)
{
    QTemporaryDir dir;
    SingleInstance primary(dir.path() + "/zembo");
    ASSERT_EQ(primary.start({}, "/"), SingleInstance::Role::Primary);
    QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"foreign text", "GET / HTTP/1.0\r\n" + QByteArray(4 << 20, 'x')},
        {"stated length too large", header(0x5A454D42, quint32(SingleInstance::kMaximumMessageSize + 1))},
        {"more than stated", header(0x5A454D42, 4) + QByteArray(64, '\0')},
        {"list count beyond the bytes", hugeCount()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket socket;
        socket.connectToServer(primary.socketPath());
        ASSERT_TRUE(socket.waitForConnected(kGuardMs));
        socket.write(c.bytes);
        EXPECT_TRUE(waitFor([&] {
            socket.flush();
            return socket.state() == QLocalSocket::UnconnectedState;
        }));
        EXPECT_EQ(received.count(), 0);
    }
}

// No more than kMaximumConnections starts are served at once; the next is closed at once,
// and once the others are gone a start is served again.
TEST(SingleInstance, ConnectionsBounded)
{
    QTemporaryDir dir;
    SingleInstance primary(dir.path() + "/zembo");
    ASSERT_EQ(primary.start({}, "/"), SingleInstance::Role::Primary);
    QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < SingleInstance::kMaximumConnections; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(primary.socketPath());
        ASSERT_TRUE(idle.back()->waitForConnected(kGuardMs));
    }
    QLocalSocket extra;
    extra.connectToServer(primary.socketPath());
    ASSERT_TRUE(extra.waitForConnected(kGuardMs));
    EXPECT_TRUE(waitFor([&] { return extra.state() == QLocalSocket::UnconnectedState; }));
    for (const auto &socket : idle)
        EXPECT_EQ(socket->state(), QLocalSocket::ConnectedState);
    idle.clear();

    SingleInstance later(dir.path() + "/zembo");
    // Tried again while the bounded queue still drops starts; each try waits a second for its
    // message, the whole for as long as a slow machine needs.
    EXPECT_TRUE(waitFor(
        [&] { return later.start({"x"}, "/") == SingleInstance::Role::Forwarded && received.wait(1000); },
        kGuardMs));
}
