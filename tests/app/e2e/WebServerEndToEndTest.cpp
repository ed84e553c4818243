// The web server in the running program: a tap on the web-server item opens its screen, and
// curl downloads a file of the shared folder from the address the screen shows.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "core/local/FileHandlerLocal.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

// The test's thread, and the children it starts, get a network of their own: loopback, and a
// link-local address on one end of a veth pair, which the main window counts as a reachable
// network. The other threads of the process stay where they were, so the thread goes back to
// the process's network when the test ends: later tests' servers, started from this thread,
// must be reachable by the clients those tests run on other threads.
class OwnNetwork
{
public:
    OwnNetwork() : m_processNetwork(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (m_processNetwork < 0 || ::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
            return;
        m_entered = true;
        for (const QStringList &args :
             {QStringList{"link", "set", "lo", "up"},
              QStringList{"link", "add", "z0", "type", "veth", "peer", "name", "z1"},
              QStringList{"addr", "add", "169.254.7.7/16", "dev", "z0"},
              QStringList{"link", "set", "z0", "up"}, QStringList{"link", "set", "z1", "up"}})
            if (runTool("ip", args) != 0)
                return;
        m_ready = true;
    }
    ~OwnNetwork()
    {
        if (m_entered && ::setns(m_processNetwork, CLONE_NEWNET) != 0)
            ADD_FAILURE() << "the test's thread could not go back to the process's network";
        if (m_processNetwork >= 0)
            ::close(m_processNetwork);
    }
    OwnNetwork(const OwnNetwork &) = delete;
    OwnNetwork &operator=(const OwnNetwork &) = delete;
    bool ready() const { return m_ready; }

private:
    const int m_processNetwork;
    bool m_entered = false;
    bool m_ready = false;
};

} // namespace

TEST(WebServerEndToEnd, TheWebServerItemSharesTheHomeFolder)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "cmp", "curl", "ip"})
        if (!requireTool(QLatin1String(tool)))
            return;
    const OwnNetwork network;
    ASSERT_TRUE(network.ready()) << "a network namespace of the test's own is needed (root, ip, veth)";
    test::ScratchHome home;
    const QString a = home.path() + "/A";
    ASSERT_TRUE(QDir().mkpath(a));
    ASSERT_TRUE(test::randomFile(a + "/shared.bin"));
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    ASSERT_TRUE(
        test::writePreferences({a}, QStringLiteral("<key>ServerPort</key><integer>%1</integer>").arg(port)));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    test::OffscreenReplica replica({a}, kPhoneWindow);
    const QPoint item = replica.toolbarItem(QStringLiteral("Web Server"));
    // The item as the program draws it disabled (until its network check has answered) and
    // enabled: the two must differ for the wait below to mean anything.
    BarItem *wifi = replica.controller()->wifiItem();
    const QRect itemRect(item - QPoint(20, 14), QSize(40, 28));
    wifi->setEnabled(false);
    const QImage disabled = replica.picture();
    wifi->setEnabled(true);
    const QImage enabled = replica.picture();
    ASSERT_GT(test::differingShare(disabled, enabled, itemRect), 0.02);

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    // The screen names the address of the first link that is up: here the veth end.
    const QString address = QStringLiteral("http://169.254.7.7:%1/A/shared.bin").arg(port);
    const QString copy = home.path() + "/downloaded.bin";
    // Tapped once the program shows the item enabled.
    ASSERT_TRUE(test::screenShows(program, enabled, itemRect, "webserver-item"))
        << program.log().toStdString();
    program.tap(item);
    const bool served = test::eventually([&] { return runTool("curl", {"-sf", "-o", copy, address}) == 0; });
    ASSERT_TRUE(served) << program.log().toStdString();
    EXPECT_TRUE(test::sameContent(a + "/shared.bin", copy));
    EXPECT_TRUE(test::eventually([&] { return program.log().contains("WebServer: Serving"); }))
        << program.log().toStdString();
    program.stop();
}
