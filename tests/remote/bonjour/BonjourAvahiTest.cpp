// The Bonjour browser and the DNS-SD discovery against a real avahi-daemon in a network
// namespace of the test's own, on a system bus of its own, services announced by
// avahi-publish, avahi-browse as the oracle for host names and ports.
#include "peers/AvahiPeer.h"
#include "platform/net/DNSSDServiceDiscovery.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WaitFor.h"
#include "remote/BonjourBrowserController.h"
#include "remote/BonjourBrowserControllerDelegate.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <unistd.h>

using namespace zembo;
using zembo::test::AvahiPeer;
using zembo::test::waitFor;

namespace {

// Before any thread: the program's system bus and daemon folders are its own.
[[maybe_unused]] const bool isolated = AvahiPeer::isolateProcess();

struct RecordingDelegate : BonjourBrowserControllerDelegate
{
    QList<QUrl> urls;
    void connectToURLWithPassword(const QUrl &url, const QString &) override { urls << url; }
};

// The real discovery, with a count of the browses and resolves still running.
class WatchedDiscovery : public ServiceDiscovery
{
public:
    int runningBrowses = 0;
    int runningResolves = 0;

    std::unique_ptr<Handle> browse(const QString &type, const QString &domain, BrowseCallback onEvent,
                                   ErrorCallback onError) override
    {
        return watched(m_real.browse(type, domain, std::move(onEvent), std::move(onError)), runningBrowses);
    }
    std::unique_ptr<Handle> resolve(const QString &name, const QString &type, const QString &domain,
                                    std::uint32_t interfaceIndex, ResolveCallback onResolved,
                                    ErrorCallback onError) override
    {
        return watched(
            m_real.resolve(name, type, domain, interfaceIndex, std::move(onResolved), std::move(onError)),
            runningResolves);
    }
    std::unique_ptr<Handle> publish(const Publication &publication, PublishCallback onRegistered,
                                    ErrorCallback onError) override
    {
        return m_real.publish(publication, std::move(onRegistered), std::move(onError));
    }

    // A browse of the test's own sees `name` announced: announcements that reached the daemon
    // before it have reached this process too.
    bool sees(const QString &type, const QString &name)
    {
        bool seen = false;
        auto handle = m_real.browse(
            type, {}, [&](const BrowseEvent &e) { seen = seen || (e.added && e.name == name); }, {});
        return handle && waitFor([&] { return seen; });
    }

private:
    struct Watched : Handle
    {
        Watched(std::unique_ptr<Handle> inner, int &running) : inner(std::move(inner)), running(running)
        {
            ++running;
        }
        ~Watched() override { --running; }
        std::unique_ptr<Handle> inner;
        int &running;
    };
    static std::unique_ptr<Handle> watched(std::unique_ptr<Handle> inner, int &running)
    {
        if (!inner)
            return nullptr;
        return std::make_unique<Watched>(std::move(inner), running);
    }

    DNSSDServiceDiscovery m_real;
};

class BonjourAvahiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        peer = new AvahiPeer;
        if (!peer->start())
            startError = peer->error();
    }
    // Fails in CI when the daemon could not run here; skips elsewhere.
    void SetUp() override
    {
        if (peer->running())
            return;
        if (zembo::test::inCI())
            FAIL() << "avahi peer: " << startError.toStdString();
        GTEST_SKIP() << "avahi peer missing: " << startError.toStdString();
    }
    void TearDown() override
    {
        screen.reset();
        if (peer->running()) {
            EXPECT_TRUE(peer->withdrawAll());
        }
    }
    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
    }

    void openScreen()
    {
        screen = std::make_unique<BonjourBrowserController>(&discovery);
        screen->setDelegate(&delegate);
        screen->resize(400, 600);
        screen->show();
    }

    QStringList rows(int section) const
    {
        QStringList names;
        TableView *table = screen->tableView();
        for (int r = 0; r < table->numberOfRowsInSection(section); ++r)
            if (TableViewCell *cell = table->cellForRowAtIndexPath({section, r}))
                names << cell->textLabel()->text();
        return names;
    }

    void tap(int section, int row)
    {
        TableView *table = screen->tableView();
        const QPoint at = table->rectForRowAtIndexPath({section, row}).center().toPoint() -
                          QPoint(0, int(table->contentOffset()));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    }

    // The URL the browser hands over for the only service of a section, once tapped.
    QUrl openedURL(int section)
    {
        if (!waitFor([&] { return screen->tableView()->numberOfRowsInSection(section) == 1; }))
            return {};
        tap(section, 0);
        if (!waitFor([&] { return !delegate.urls.isEmpty(); }))
            return {};
        return delegate.urls.first();
    }

    static inline AvahiPeer *peer = nullptr;
    static inline QString startError;
    WatchedDiscovery discovery;
    RecordingDelegate delegate;
    std::unique_ptr<BonjourBrowserController> screen;
};

TEST_F(BonjourAvahiTest, NothingAnnouncedShowsThreeEmptySections)
{
    openScreen();
    EXPECT_TRUE(screen->isSearching());
    ASSERT_EQ(screen->tableView()->numberOfSections(), 3);
    // A service of each kind announced afterwards shows: the searches run, and the rows of
    // their start, if any, came before it.
    const QStringList types{"_ftp._tcp", "_webdav._tcp", "_webdavs._tcp"};
    std::vector<std::unique_ptr<ServiceDiscovery::Handle>> later;
    for (const QString &type : types) {
        ServiceDiscovery::Publication p;
        p.type = type;
        p.name = "Later " + type;
        p.port = 2121;
        later.push_back(discovery.publish(p, {}, {}));
        ASSERT_NE(later.back(), nullptr);
    }
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE(waitFor([&] { return rows(s) == QStringList({"Later " + types[s]}); })) << s;
    // Gone from the daemon before the next test looks at these types.
    later.clear();
    for (const QString &type : types)
        EXPECT_TRUE(waitFor([&] { return !peer->names(type).contains("Later " + type); }))
            << type.toStdString();
}

TEST_F(BonjourAvahiTest, TwoFtpServersAreListedByName)
{
    ASSERT_GE(peer->publish("beta", "_ftp._tcp", 2121), 0);
    ASSERT_GE(peer->publish("Alpha", "_ftp._tcp", 2122), 0);
    openScreen();
    ASSERT_TRUE(waitFor([&] { return rows(0).size() == 2; }));
    EXPECT_EQ(rows(0), QStringList({"Alpha", "beta"}));
}

TEST_F(BonjourAvahiTest, WebDAVServiceOpensItsHostPortAndPath)
{
    ASSERT_GE(peer->publish("Files", "_webdav._tcp", 8080, {"path=/dav/"}), 0);
    const QList<AvahiPeer::Resolved> oracle = peer->browse("_webdav._tcp");
    ASSERT_EQ(oracle.size(), 1);
    openScreen();
    const QUrl url = openedURL(1);
    QUrl expected;
    expected.setScheme("http");
    expected.setHost(oracle[0].host);
    expected.setPort(oracle[0].port);
    expected.setPath("/dav/");
    EXPECT_EQ(oracle[0].port, 8080);
    EXPECT_EQ(url, expected);
    EXPECT_FALSE(url.host().endsWith('.'));
}

TEST_F(BonjourAvahiTest, SecureWebDAVServiceOpensHttps)
{
    ASSERT_GE(peer->publish("Secure", "_webdavs._tcp", 8443), 0);
    const QList<AvahiPeer::Resolved> oracle = peer->browse("_webdavs._tcp");
    ASSERT_EQ(oracle.size(), 1);
    openScreen();
    const QUrl url = openedURL(2);
    EXPECT_EQ(url.toString(), QString("https://%1:8443/").arg(oracle[0].host));
}

TEST_F(BonjourAvahiTest, StoppedPublisherLosesItsRow)
{
    const int index = peer->publish("Gone soon", "_ftp._tcp", 2121);
    ASSERT_GE(index, 0);
    openScreen();
    ASSERT_TRUE(waitFor([&] { return rows(0) == QStringList({"Gone soon"}); }));
    peer->withdraw(index);
    EXPECT_TRUE(waitFor([&] { return rows(0).isEmpty(); }));
}

// The tapped server goes away while its address is still looked for: the row goes, the
// resolve ends within its limit and nobody hears of it (no tab, no message).
TEST_F(BonjourAvahiTest, PublisherDyingDuringTheResolveGivesNoMessage)
{
    const int index = peer->publishOnUnknownHost("Dying", "_ftp._tcp", 2121, "nobody-here.local");
    ASSERT_GE(index, 0);
    openScreen();
    ASSERT_TRUE(waitFor([&] { return rows(0) == QStringList({"Dying"}); }));
    tap(0, 0);
    ASSERT_EQ(discovery.runningResolves, 1);
    peer->withdraw(index);
    EXPECT_TRUE(waitFor([&] { return rows(0).isEmpty(); }));
    // The resolve ends at its limit, and whatever it posted on its way out has been handled.
    ASSERT_TRUE(waitFor([&] { return discovery.runningResolves == 0; }));
    ASSERT_TRUE(zembo::test::queuedEventsHandled());
    EXPECT_TRUE(delegate.urls.isEmpty());
    EXPECT_TRUE(rows(0).isEmpty());
    EXPECT_TRUE(screen->isSearching());
}

TEST_F(BonjourAvahiTest, AfterLeavingTheScreenANewAnnouncementChangesNothing)
{
    openScreen();
    screen->viewWillDisappear(false);
    EXPECT_FALSE(screen->isSearching());
    EXPECT_EQ(discovery.runningBrowses, 0);
    ASSERT_GE(peer->publish("Late", "_webdav._tcp", 8080), 0);
    ASSERT_TRUE(discovery.sees("_webdav._tcp", "Late"));
    ASSERT_TRUE(zembo::test::queuedEventsHandled());
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(1), 0);
    EXPECT_TRUE(delegate.urls.isEmpty());
}

TEST_F(BonjourAvahiTest, NamesFromTheNetworkAreShownLiterally)
{
    const QString name = "<b>x</b> & ä";
    ASSERT_GE(peer->publish(name, "_ftp._tcp", 2121), 0);
    openScreen();
    ASSERT_TRUE(waitFor([&] { return rows(0).size() == 1; }));
    TableViewCell *cell = screen->tableView()->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(cell->textLabel()->text(), name);
    EXPECT_EQ(cell->textLabel()->textFormat(), Qt::PlainText);
    // Drawn as text: the label is as wide as the whole string in its font, not as "x & ä".
    const int literal = cell->textLabel()->fontMetrics().horizontalAdvance(name);
    EXPECT_GE(cell->textLabel()->sizeHint().width(), literal);
}

TEST_F(BonjourAvahiTest, PublishedServiceIsSeenWithItsTxtAndWithdrawnWithItsHandle)
{
    ServiceDiscovery::Publication publication;
    publication.type = "_http._tcp";
    publication.name = "Zembo test";
    publication.port = 8123;
    publication.txt = {{"path", "/share/"}, {"u", ""}};
    QString registered;
    std::unique_ptr<ServiceDiscovery::Handle> handle =
        discovery.publish(publication, [&](const QString &name) { registered = name; }, {});
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(waitFor([&] { return !registered.isEmpty(); }));
    EXPECT_EQ(registered, "Zembo test");
    const QList<AvahiPeer::Resolved> seen = peer->browse("_http._tcp");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].name, "Zembo test");
    EXPECT_EQ(seen[0].port, 8123);
    EXPECT_TRUE(seen[0].txt.contains("path=/share/"));

    // Our own resolve reads it back, port in host order and TXT items.
    std::optional<ServiceDiscovery::Resolution> resolved;
    auto resolve = discovery.resolve("Zembo test", "_http._tcp", "local", 0,
                                     [&](const ServiceDiscovery::Resolution &r) { resolved = r; }, {});
    ASSERT_NE(resolve, nullptr);
    ASSERT_TRUE(waitFor([&] { return resolved.has_value(); }));
    EXPECT_EQ(resolved->port, 8123);
    EXPECT_EQ(resolved->hostName, seen[0].host + ".");
    EXPECT_EQ(resolved->txt.value("path"), "/share/");

    handle.reset();
    EXPECT_TRUE(waitFor([&] { return peer->browse("_http._tcp").isEmpty(); }));
}

// Programs using the peer run side by side, each with its own daemon on its own bus: a second
// copy of this program announces a name with its peer and holds it while its input stays open;
// this one's daemon lists its own announcement and not the other's.
TEST_F(BonjourAvahiTest, AnotherProgramsAnnouncementsAreNotSeenHere)
{
    if (qEnvironmentVariableIsSet("ZEMBO_SECOND_AVAHI_PROGRAM")) {
        ASSERT_GE(peer->publish("Second program", "_ftp._tcp", 2122), 0);
        std::printf("announced\n");
        std::fflush(stdout);
        char rest[64];
        while (::read(STDIN_FILENO, rest, sizeof rest) > 0) {
        }
        return;
    }
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZEMBO_SECOND_AVAHI_PROGRAM", "1");
    second.setProcessEnvironment(environment);
    second.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=BonjourAvahiTest.AnotherProgramsAnnouncementsAreNotSeenHere"});
    QByteArray output;
    const bool announced = waitFor([&] {
        output += second.readAllStandardOutput();
        return output.contains("announced\n") || second.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(announced && output.contains("announced\n")) << output.toStdString();
    ASSERT_GE(peer->publish("First program", "_ftp._tcp", 2121), 0);
    EXPECT_EQ(peer->names("_ftp._tcp").join(" | ").toStdString(), "First program");
    second.closeWriteChannel();
    EXPECT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }));
    output += second.readAllStandardOutput();
    EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
}

// Two programs on one host announcing the same type under the host name, and a name that
// another program holds: each publication is registered under a name of its own.
TEST_F(BonjourAvahiTest, TakenNamesGoOnUnderTheNextFreeName)
{
    // A type of this run's own: names an earlier run left with the daemon (which drops a
    // withdrawn name some time after its handle is gone) take no name of this one.
    static int runs = 0;
    const QString type = QString("_zx%1-%2._tcp").arg(::getpid()).arg(++runs);
    ASSERT_GE(peer->publish("Taken", type, 7001), 0);
    struct Case
    {
        QString asked;
        quint16 port;
    };
    const QList<Case> cases = {{"", 7002}, {"", 7003}, {"Taken", 7004}, {"Taken", 7005}};
    std::vector<std::unique_ptr<ServiceDiscovery::Handle>> handles;
    QStringList registered(cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        ServiceDiscovery::Publication p;
        p.type = type;
        p.name = cases[i].asked;
        p.port = cases[i].port;
        auto handle = discovery.publish(
            p, [&registered, i](const QString &name) { registered[i] = name; },
            [](int code, const QString &message) { ADD_FAILURE() << code << " " << message.toStdString(); });
        ASSERT_NE(handle, nullptr) << i;
        handles.push_back(std::move(handle));
        ASSERT_TRUE(waitFor([&] { return !registered[i].isEmpty(); })) << i;
    }
    QString host = QSysInfo::machineHostName();
    host.truncate(host.indexOf('.') < 0 ? host.size() : host.indexOf('.'));
    EXPECT_EQ(registered, (QStringList{host, host + " (2)", "Taken (2)", "Taken (3)"}));
    // avahi-browse sees each under its name with its port.
    QMap<QString, int> seen;
    ASSERT_TRUE(waitFor([&] {
        seen.clear();
        for (const AvahiPeer::Resolved &r : peer->browse(type))
            seen.insert(r.name, r.port);
        return seen.size() == 5;
    }));
    for (int i = 0; i < cases.size(); ++i)
        EXPECT_EQ(seen.value(registered[i]), cases[i].port) << registered[i].toStdString();
    EXPECT_EQ(seen.value("Taken"), 7001);

    // The daemon is left as found: the names are gone once their handles are.
    handles.clear();
    peer->withdrawAll();
    EXPECT_TRUE(waitFor([&] { return peer->names(type).isEmpty(); }));
}

// Runs without the peer: with no daemon the browser stays empty and nothing blocks. The
// program's system bus is its own (or none), and nothing answers there while no peer runs,
// whatever runs on the machine.
TEST(BonjourWithoutDaemon, SectionsStayEmpty)
{
    ASSERT_NE(zembo::test::runTool("dbus-send", {"--system", "--print-reply", "--dest=org.freedesktop.DBus",
                                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"}),
              0)
        << "a system bus answers";
    DNSSDServiceDiscovery discovery;
    BonjourBrowserController screen(&discovery);
    EXPECT_EQ(screen.tableView()->numberOfSections(), 3);
    EXPECT_FALSE(screen.isSearching());
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(screen.tableView()->numberOfRowsInSection(s), 0);
}

} // namespace
