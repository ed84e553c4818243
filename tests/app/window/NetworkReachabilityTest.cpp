// Sharing on a LAN without a name service. The test runs itself again in a network namespace
// of its own (`unshare -n`): loopback, and one end of a veth pair holding 192.0.2.2/24 (the
// kernel here has no dummy links). Nothing routes out of it, so no name server answers. The
// web-server item must be enabled there, and the web-server screen must show that address,
// where curl then finds the server.
#include "app/window/NetworkReachability.h"
#include "app/window/FileViewController.h"
#include "platform/net/NetworkAddresses.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/WaitFor.h"
#include "sharing/ui/WebServerController.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;
using zembo::test::waitFor;

namespace {

const char *const kInside = "ZEMBO_TEST_IN_OWN_NETWORK";

// Runs the current test again in a new network namespace; its exit code, output in *log.
int runInOwnNetwork(QByteArray *log)
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kInside, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare",
                {"-n", "--", QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    if (!child.waitForFinished(test::kGuardMs))
        child.kill();
    *log = child.readAll();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace

TEST(NetworkReachabilityOffline, ALanWithoutANameServiceEnablesTheWebServerAndTheScreenShowsItsAddress)
{
    if (!qEnvironmentVariableIsSet(kInside)) {
        for (const char *tool : {"unshare", "ip", "curl"})
            if (!requireTool(QLatin1String(tool)))
                return;
        ASSERT_EQ(::geteuid(), 0u) << "a network namespace needs root";
        QByteArray log;
        EXPECT_EQ(runInOwnNetwork(&log), 0) << log.toStdString();
        EXPECT_TRUE(log.contains("[  PASSED  ] 1 test")) << log.toStdString();
        return;
    }
    for (const QStringList &args :
         {QStringList{"link", "set", "lo", "up"},
          QStringList{"link", "add", "z0", "type", "veth", "peer", "name", "z1"},
          QStringList{"addr", "add", "192.0.2.2/24", "dev", "z0"}, QStringList{"link", "set", "z0", "up"},
          QStringList{"link", "set", "z1", "up"}})
        ASSERT_EQ(runTool("ip", args), 0) << args.join(' ').toStdString();
    // No name service here, and no link-local address: the old test needed one of them.
    EXPECT_NE(QHostInfo::fromName("www.debian.org").error(), QHostInfo::NoError);
    EXPECT_FALSE(NetworkReachability::isAdhocReachable());
    ASSERT_TRUE(waitFor([] { return !NetworkAddresses::localIPv4Addresses().isEmpty(); }));
    EXPECT_EQ(NetworkAddresses::localIPv4Addresses(), QList<QHostAddress>{QHostAddress("192.0.2.2")});

    test::ScratchHome home;
    SavedTabs saved{{QUrl::fromLocalFile(home.path() + "/").toString()}, 0, true};
    FileViewController::SavedTabStore store{[&] { return saved; }, [&](const SavedTabs &s) { saved = s; }};
    FileViewController::Services services;
    int started = 0;
    services.startWebServer = [&](FileViewController *) { ++started; };
    FileViewController window(store, services);
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.wifiItem()->isEnabled(); }, test::kGuardMs))
        << "the web-server item";
    emit window.wifiItem()->triggered();
    EXPECT_EQ(started, 1);

    WebServer::Configuration c;
    c.root = home.path();
    c.settings = [] { return WebServerSettings{}; };
    WebServerController screen(c);
    screen.setTickInterval(10);
    screen.viewDidAppear(false);
    const auto text = [&] { return screen.statusView()->toPlainText(); };
    ASSERT_TRUE(waitFor([&] { return text().contains("Accepting connections"); })) << text().toStdString();
    const QString url = QStringLiteral("http://192.0.2.2:%1").arg(screen.chosenPort());
    EXPECT_TRUE(text().contains(QStringLiteral(" or %1.").arg(url))) << text().toStdString();
    EXPECT_FALSE(text().contains("<invalid>"));
    QFile shared(home.path() + "/shared.txt");
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("on the LAN");
    shared.close();
    QByteArray got;
    EXPECT_EQ(runTool("curl", {"-sf", "--max-time", "10", url + "/shared.txt"}, &got), 0);
    EXPECT_EQ(got, QByteArray("on the LAN"));
    screen.viewWillDisappear(false);
}
