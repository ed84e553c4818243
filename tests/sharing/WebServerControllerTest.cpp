// The status screen offscreen: its texts in order, a failed start with its reason, the
// Bonjour publications through a scripted discovery, a stop that never blocks, and a slow
// password lookup that keeps off the main thread.
#include "sharing/ui/WebServerController.h"
#include "platform/net/ServiceDiscovery.h"
#include "platform/prefs/PreferenceTable.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <utility>

using namespace zembo;
using namespace zembo::test;

namespace {

// Scripted discovery that records instead of using the network: a publication is noted and
// confirmed at once, a withdrawal is noted when its handle is destroyed, and browse and resolve
// give no handle. A test installs it with setShared() and compares the two lists with what the
// screen did.
class ScriptedDiscovery : public ServiceDiscovery
{
public:
    struct Handle : ServiceDiscovery::Handle
    {
        // Not owned. The destructor writes through it, so the discovery has to outlive each handle
        // it gave out; the tests delete the screen before the discovery leaves scope.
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
        // The callback runs inside publish(), before the caller has its handle, so a caller cannot
        // count on holding the handle when the success arrives.
        done(QStringLiteral("host"));
        auto h = std::make_unique<Handle>();
        // Both fields are filled in before the handle leaves, since its destructor reads them
        // whenever the caller lets go.
        h->owner = this;
        h->type = p.type;
        return h;
    }
    QList<Publication> published;
    QStringList withdrawn;
};

// Compares the summed difference of the three channels with the tolerance; alpha is ignored. With
// 24, (48, 151, 231) still matches (56, 159, 239), 8 off in each channel, but not (57, 159, 239).
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <=
           tolerance;
}

// True when some pixel of the area is the colour (within tolerance).
bool areaHolds(const QImage &image, const QRect &area, const QColor &color, int tolerance = 24)
{
    // QRect's bottom() and right() are the last row and column inside the area, hence <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                return true;
    return false;
}

// Port 0 lets the system pick a free port, to be read back with chosenPort(). The settings are
// default ones, made anew at each call; with them the login is off.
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
    // On the heap, so that the test can delete it while the scripted discovery is still installed
    // and alive.
    auto *screen = new WebServerController(configuration(root.path(), 0));
    screen->setTickInterval(10);
    screen->viewDidAppear(false);
    const auto text = [screen] { return screen->statusView()->toPlainText(); };
    ASSERT_TRUE(waitFor([&] { return text().contains("Accepting connections"); })) << text().toStdString();
    // The served folder's path stands between this text and the next one checked, which therefore
    // begins with the full stop after the path.
    EXPECT_TRUE(text().startsWith(
        "Initializing Web Server...done.\nLogin is off: anyone on this network can read the files in "));
    EXPECT_TRUE(
        text().contains(".\nTurn on the login to allow uploads and changes.\nRegistering Web Service"));
    EXPECT_TRUE(
        text().contains("Registering Web Service with Bonjour...Bonjour got enabled with name host.\n"));
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(discovery.published.size(), 2);
    EXPECT_EQ(discovery.published[0].type, "_http._tcp");
    EXPECT_EQ(discovery.published[1].type, "_webdav._tcp");
    // The configuration asked for port 0; what is announced must be the port really bound.
    EXPECT_EQ(discovery.published[0].port, screen->chosenPort());
    EXPECT_EQ(discovery.published[0].txt, (QList<QPair<QByteArray, QByteArray>>{{"path", "/"}}));
    if (requireTool("curl")) {
        QByteArray page;
        EXPECT_EQ(
            runTool("curl", {"-sf", QStringLiteral("http://127.0.0.1:%1/").arg(screen->chosenPort())}, &page),
            0);
        EXPECT_TRUE(page.contains("<table>"));
    }
    // Read before the stop, to try the same number again afterwards.
    const quint16 port = screen->chosenPort();
    screen->viewWillDisappear(false);
    // Checked without waiting: both handles must be gone by the time viewWillDisappear() returns,
    // though the shutdown's text may still be to come.
    EXPECT_EQ(discovery.withdrawn.size(), 2);
    // The start wrote a "done." too, so the ending counts only together with the shutdown line.
    ASSERT_TRUE(waitFor([&] {
        return text().endsWith("done.\n") && text().contains("Shutting down web server...");
    })) << text().toStdString();
    QTcpServer again;
    // Listening here succeeds only if the server has really closed its listening socket.
    EXPECT_TRUE(again.listen(QHostAddress::Any, port));
    delete screen;
    ServiceDiscovery::setShared(before);
}

TEST(WebServerControllerTest, APortInUseIsToldAtTheNextTick)
{
    QTemporaryDir root;
    QTcpServer taken;
    // Holds a port of the system's choosing for the whole test, so the screen's server cannot bind
    // it.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    WebServerController screen(configuration(root.path(), taken.serverPort()));
    screen.setTickInterval(10);
    screen.viewDidAppear(false);
    ASSERT_TRUE(waitFor([&] { return screen.statusView()->toPlainText().contains("failed."); }));
    // Compared whole: the reason has to be there as soon as "failed." is, and no Bonjour line may
    // follow a failed start.
    EXPECT_EQ(
        screen.statusView()->toPlainText(),
        "Initializing Web Server...failed.\nThe server port is still in use. Please use a different port.\n");
    EXPECT_EQ(WebServerController::bonjourTypeFromIdentifier("http"), "_http._tcp.");
    // An empty identifier gives an empty type, not a bare "_._tcp.".
    EXPECT_TRUE(WebServerController::bonjourTypeFromIdentifier("").isEmpty());
    screen.viewWillDisappear(false);
}

TEST(WebServerControllerTest, ToolbarAndStatusColoursFollowTheBarTintOnTheScreen)
{
    QTemporaryDir root;
    const QColor blue(48, 151, 231);
    // The two middle tints sit on either side of the switch from white to black: (255 + 127 + 0) /
    // 765 is 0.499 and (255 + 129 + 0) / 765 is 0.502. They also pin down a plain mean: weighted
    // by perceived brightness, both would count as light.
    const struct
    {
        const char *what;
        std::optional<QColor> tint;
        QColor label, track, fill;
    } cases[] = {
        {"no tint", std::nullopt, blue, Qt::white, blue},
        {"dark tint", QColor(0x20, 0x30, 0x80), Qt::white, Qt::white, Qt::black},
        {"mean just below one half", QColor(255, 127, 0), Qt::white, Qt::white, Qt::black},
        {"mean just above one half", QColor(255, 129, 0), Qt::black, Qt::black, Qt::white},
        {"light tint", QColor(0xff, 0xe0, 0x40), Qt::black, Qt::black, Qt::white},
    };
    for (const auto &c : cases) {
        // As the main window presents it: the bars take its tint.
        auto *screen = new WebServerController(configuration(root.path(), 0));
        NavigationController nav(screen);
        nav.setToolbarHidden(false);
        nav.navigationBar()->setBarTintColor(c.tint);
        nav.toolbar()->setBarTintColor(c.tint);
        nav.resize(800, 600);
        nav.show();
        screen->setTickInterval(10);
        screen->viewDidAppear(false);
        ASSERT_TRUE(waitFor([&] {
            return screen->statusView()->toPlainText().contains("Accepting connections");
        })) << c.what;
        screen->progressBar()->setValue(500); // half way: the fill on the left, the track on the right
        // Grabbed straight after setting the value, with no event loop between, so no tick can
        // move the bar first.
        const QImage shot = nav.grab().toImage();
        const auto areaOf = [&](QWidget *w) { return QRect(w->mapTo(&nav, QPoint(0, 0)), w->size()); };

        const QRect bar = areaOf(screen->progressBar());
        // The sample points below rest on this width: 40 pixels in from either end of 220 lies
        // well inside its own half of 110.
        ASSERT_EQ(bar.size(), QSize(220, 9)) << c.what;
        const int mid = bar.center().y();
        EXPECT_TRUE(near(shot.pixelColor(bar.left() + 40, mid), c.fill))
            << c.what << ": fill " << shot.pixelColor(bar.left() + 40, mid).name().toStdString();
        EXPECT_TRUE(near(shot.pixelColor(bar.right() - 40, mid), c.track))
            << c.what << ": track " << shot.pixelColor(bar.right() - 40, mid).name().toStdString();

        // The percent label's text: its colour is there, the other candidate's is not.
        const QRect label = areaOf(screen->progressLabel());
        // Setting the bar's value directly leaves the label's text as it was.
        EXPECT_EQ(screen->progressLabel()->text(), "0%");
        EXPECT_TRUE(areaHolds(shot, label, c.label)) << c.what << ": label";
        for (const QColor &other : {QColor(Qt::white), QColor(Qt::black), blue}) {
            // A candidate close to the tint would be found in the label's background and prove
            // nothing about the text, so it is passed over. The closest pair in this table is the
            // dark tint and black, 208 apart.
            if (other != c.label && (!c.tint || !near(other, *c.tint, 60))) {
                EXPECT_FALSE(areaHolds(shot, label, other, 12))
                    << c.what << ": label drawn in " << other.name().toStdString();
            }
        }
        // The toolbar itself is the tint.
        if (c.tint) {
            const QRect toolbar = areaOf(nav.toolbar());
            EXPECT_TRUE(near(shot.pixelColor(toolbar.left() + 4, toolbar.center().y()), *c.tint)) << c.what;
        }
        // The status view: black text on white, whatever the tint.
        const QRect status = areaOf(screen->statusView()->viewport());
        EXPECT_TRUE(near(shot.pixelColor(status.right() - 4, status.bottom() - 4), Qt::white)) << c.what;
        // Just the upper half is searched, where the text begins; the blank corner was sampled
        // above.
        EXPECT_TRUE(areaHolds(shot, status.adjusted(0, 0, 0, -status.height() / 2), Qt::black, 12))
            << c.what << ": status text";
        screen->viewWillDisappear(false);
    }
}

TEST(WebServerControllerTest, ASlowPasswordLookupDoesNotHoldTheScreen)
{
    QTemporaryDir root;
    ScriptedDiscovery discovery;
    ServiceDiscovery *before = ServiceDiscovery::setShared(&discovery);
    // The keyring answers only when the test lets it (at the latest when the test ends).
    std::promise<void> answer;
    // Shared because the lambda holding it is stored in the configuration and must be copyable,
    // which a plain future is not.
    const std::shared_future<void> answered = answer.get_future().share();
    struct Release
    {
        std::promise<void> &answer;
        bool given = false;
        // Gives the answer at most once: a second set_value() on the promise would throw, and the
        // destructor calls this again after the test has.
        void give()
        {
            if (!std::exchange(given, true))
                answer.set_value();
        }
        // Covers a failed assertion too: the early return still frees a lookup that is waiting.
        ~Release() { give(); }
    } release{answer};
    // Set on the lookup's thread and read on the main one, hence atomic; shared, so that it lives
    // as long as any copy of the callback.
    const auto asked = std::make_shared<std::atomic<bool>>(false);
    WebServer::Configuration c = configuration(root.path(), 0);
    c.settings = [answered, asked] {
        WebServerSettings s;
        s.authentication = true;
        s.username = "user";
        *asked = true;
        // Blocks whichever thread asks. Were that the main thread, the wait below could not go on
        // to the release.
        answered.wait();
        // The default password is what brings up the note about changing it, expected below.
        s.password = PreferenceTable::defaultValue(PreferenceKey::ServerPassword).toString();
        return s;
    };
    auto *screen = new WebServerController(c);
    screen->setTickInterval(10);
    const auto text = [screen] { return screen->statusView()->toPlainText(); };
    screen->viewDidAppear(false);
    // The screen goes on while the lookup waits, and the main thread keeps turning.
    ASSERT_TRUE(waitFor([&] { return *asked && text().contains("Initializing Web Server...done.\n"); }))
        << text().toStdString();
    ASSERT_TRUE(queuedEventsHandled());
    // Longer than the tick of 10, so the screen has had its chance to go on; without this the next
    // check could pass merely by being early.
    ASSERT_TRUE(timersShorterThanHandled(20));
    EXPECT_FALSE(text().contains("Registering")) << text().toStdString();
    // Once it answers, the screen goes on: the login's note, then Bonjour.
    release.give();
    ASSERT_TRUE(waitFor([&] { return text().contains("Accepting connections"); })) << text().toStdString();
    // One unbroken text, so it also proves the order: the login's note comes directly before the
    // registration.
    EXPECT_TRUE(text().contains("done.\nLogin uses the default password. Please change it in the "
                                "preferences.\nRegistering Web Service with Bonjour..."))
        << text().toStdString();
    screen->viewWillDisappear(false);
    // The screen goes first, while the discovery its handles point to is still there; then the
    // former one is put back.
    delete screen;
    ServiceDiscovery::setShared(before);
}
