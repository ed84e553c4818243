// The listener's caps and time-outs against trickling clients, and a stop in the middle of a
// slow download.
#include "WebServerFixture.h"

#include "platform/ui/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

using namespace zembo;
using namespace zembo::test;

namespace {

class ConnectionLimitsTest : public WebServerFixture
{
};

} // namespace

TEST_F(ConnectionLimitsTest, TricklingClientsHitThePerAddressCapAndTimeOut)
{
    m_limits.idleTimeoutSeconds = 2;
    startServer();
    std::vector<std::unique_ptr<QTcpSocket>> trickling;
    for (int i = 0; i < 16; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, m_server->port());
        ASSERT_TRUE(s->waitForConnected(2000));
        s->write("G");
        s->flush();
        trickling.push_back(std::move(s));
    }
    // The 17th from the same address is closed at once.
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, m_server->port());
    ASSERT_TRUE(extra.waitForConnected(2000));
    extra.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(waitFor([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 1000));
    // Another address is served meanwhile.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(curl({"--interface", "127.0.0.2", url("/")}), 200);
    EXPECT_LT(timer.elapsed(), 1000);
    // The idle ones are closed after the idle time-out.
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto &s : trickling)
                if (s->state() != QAbstractSocket::UnconnectedState)
                    return false;
            return true;
        },
        5000));
}

TEST_F(ConnectionLimitsTest, StoppingDuringASlowDownloadIsQuickAndFreesThePort)
{
    QFile big(root() + "/big.bin");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(64 * 1024 * 1024));
    big.close();
    startServer();
    const quint16 port = m_server->port();
    QProcess download;
    download.start("curl", {"-s", "--limit-rate", "100K", "-o", "/dev/null", url("/big.bin")});
    ASSERT_TRUE(download.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return m_status.join(QString()).contains("File /big.bin requested"); }));
    QSignalSpy stopped(m_server.get(), &WebServer::stopped);
    // The main thread keeps turning while the server stops.
    qint64 longestGap = 0;
    QElapsedTimer sinceLast, total;
    sinceLast.start();
    total.start();
    m_server->stop();
    while (stopped.isEmpty() && total.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longestGap = std::max(longestGap, sinceLast.restart());
    }
    EXPECT_EQ(stopped.size(), 1);
    EXPECT_LT(longestGap, 50);
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::Any, port));
    download.waitForFinished(5000);
}
