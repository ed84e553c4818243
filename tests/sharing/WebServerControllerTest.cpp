// The status screen offscreen: its texts in order, a failed start with its reason, the
// Bonjour publications through a scripted discovery, and a stop that never blocks.
#include "sharing/ui/WebServerController.h"
#include "platform/net/ServiceDiscovery.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

class ScriptedDiscovery : public ServiceDiscovery
{
public:
    struct Handle : ServiceDiscovery::Handle
    {
        ScriptedDiscovery *owner;
        QString type;
        ~Handle() override { owner->withdrawn << type; }
    };
    std::unique_ptr<ServiceDiscovery::Handle> browse(const QString &, const QString &, BrowseCallback,
                                                     ErrorCallback) override
    {
        return nullptr;
    }
    std::unique_ptr<ServiceDiscovery::Handle> resolve(const QString &, const QString &, const QString &,
                                                      std::uint32_t, ResolveCallback, ErrorCallback) override
    {
        return nullptr;
    }
    std::unique_ptr<ServiceDiscovery::Handle> publish(const Publication &p, PublishCallback done,
                                                      ErrorCallback) override
    {
        published.append(p);
        done(QStringLiteral("host"));
        auto h = std::make_unique<Handle>();
        h->owner = this;
        h->type = p.type;
        return h;
    }
    QList<Publication> published;
    QStringList withdrawn;
};

WebServer::Configuration configuration(const QString &root, quint16 port)
{
    WebServer::Configuration c;
    c.root = root;
    c.port = port;
    c.settings = [] { return WebServerSettings{}; };
    return c;
}

} // namespace

TEST(WebServerControllerTest, StartsPublishesAndStopsWithItsTexts)
{
    QTemporaryDir root;
    ScriptedDiscovery discovery;
    ServiceDiscovery *before = ServiceDiscovery::setShared(&discovery);
    auto *screen = new WebServerController(configuration(root.path(), 0));
    screen->setTickInterval(10);
    screen->viewDidAppear(false);
    const auto text = [screen] { return screen->statusView()->toPlainText(); };
    ASSERT_TRUE(waitFor([&] { return text().contains("Accepting connections"); })) << text().toStdString();
    EXPECT_TRUE(text().startsWith(
        "Initializing Web Server...done.\nLogin is off: anyone on this network can read and change "
        "the files in "));
    EXPECT_TRUE(
        text().contains("Registering Web Service with Bonjour...Bonjour got enabled with name host.\n"));
    ASSERT_EQ(discovery.published.size(), 2);
    EXPECT_EQ(discovery.published[0].type, "_http._tcp");
    EXPECT_EQ(discovery.published[1].type, "_webdav._tcp");
    EXPECT_EQ(discovery.published[0].port, screen->chosenPort());
    EXPECT_EQ(discovery.published[0].txt, (QList<QPair<QByteArray, QByteArray>>{{"path", "/"}}));
    if (requireTool("curl")) {
        QByteArray page;
        EXPECT_EQ(
            runTool("curl", {"-sf", QStringLiteral("http://127.0.0.1:%1/").arg(screen->chosenPort())}, &page),
            0);
        EXPECT_TRUE(page.contains("<table>"));
    }
    const quint16 port = screen->chosenPort();
    screen->viewWillDisappear(false);
    EXPECT_EQ(discovery.withdrawn.size(), 2);
    ASSERT_TRUE(waitFor(
        [&] { return text().endsWith("done.\n") && text().contains("Shutting down web server..."); }, 1000))
        << text().toStdString();
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::Any, port));
    delete screen;
    ServiceDiscovery::setShared(before);
}

TEST(WebServerControllerTest, APortInUseIsToldAtTheNextTick)
{
    QTemporaryDir root;
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    WebServerController screen(configuration(root.path(), taken.serverPort()));
    screen.setTickInterval(10);
    screen.viewDidAppear(false);
    ASSERT_TRUE(waitFor([&] { return screen.statusView()->toPlainText().contains("failed."); }));
    EXPECT_EQ(
        screen.statusView()->toPlainText(),
        "Initializing Web Server...failed.\nThe server port is still in use. Please use a different port.\n");
    EXPECT_EQ(WebServerController::bonjourTypeFromIdentifier("http"), "_http._tcp.");
    EXPECT_TRUE(WebServerController::bonjourTypeFromIdentifier("").isEmpty());
    screen.viewWillDisappear(false);
}
