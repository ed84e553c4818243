// The status screen's Bonjour publications through the DNS-SD discovery against a real
// avahi-daemon in a network namespace of the test's own: while the screen is shown
// avahi-browse finds "_http._tcp" and "_webdav._tcp" with the server's port and "path=/";
// once it is hidden both are gone.
#include "peers/AvahiPeer.h"
#include "platform/net/DNSSDServiceDiscovery.h"
#include "platform/ui/WaitFor.h"
#include "sharing/ui/WebServerController.h"
#include "support/TestSupport.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::AvahiPeer;
using zembo::test::waitFor;

namespace {

// Before any thread: the program's system bus and daemon folders are its own.
[[maybe_unused]] const bool isolated = AvahiPeer::isolateProcess();

TEST(WebServerAvahiTest, ServicesAreFoundWhileServingAndGoneAfter)
{
    AvahiPeer peer;
    if (!peer.start()) {
        if (zembo::test::inCI())
            FAIL() << "avahi peer: " << peer.error().toStdString();
        GTEST_SKIP() << "avahi peer missing: " << peer.error().toStdString();
    }
    DNSSDServiceDiscovery discovery;
    ServiceDiscovery *before = ServiceDiscovery::setShared(&discovery);
    QTemporaryDir root;
    WebServer::Configuration c;
    c.root = root.path();
    c.port = 0;
    c.settings = [] { return WebServerSettings{}; };
    auto *screen = new WebServerController(c);
    screen->setTickInterval(10);
    screen->viewDidAppear(false);
    const auto text = [screen] { return screen->statusView()->toPlainText(); };
    ASSERT_TRUE(waitFor([&] { return text().contains("Bonjour got enabled"); })) << text().toStdString();
    const int port = screen->chosenPort();
    ASSERT_GT(port, 0);

    for (const QString type : {"_http._tcp", "_webdav._tcp"}) {
        QList<AvahiPeer::Resolved> found;
        EXPECT_TRUE(waitFor([&] {
            found = peer.browse(type);
            return !found.isEmpty();
        })) << type.toStdString();
        for (const auto &s : std::as_const(found)) {
            EXPECT_EQ(s.port, port) << type.toStdString();
            EXPECT_TRUE(s.txt.contains("path=/")) << s.txt.join(' ').toStdString();
        }
    }

    screen->viewWillDisappear(false);
    for (const QString type : {"_http._tcp", "_webdav._tcp"})
        EXPECT_TRUE(waitFor([&] { return peer.names(type).isEmpty(); })) << type.toStdString();
    delete screen;
    ServiceDiscovery::setShared(before);
}

} // namespace
