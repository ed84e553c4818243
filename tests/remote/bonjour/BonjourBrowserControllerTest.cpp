// The Bonjour browser over a scripted discovery: sections, sorting, batches, one row per
// service announced on several interfaces, taps and resolves, the end of the searches, and
// the URL of a resolved service.
#include "remote/BonjourBrowserController.h"
#include "platform/net/NetService.h"
#include "platform/net/ScriptedServiceDiscovery.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WaitFor.h"
#include "remote/BonjourBrowserControllerDelegate.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::waitFor;

namespace {

// Both lists grow together in one call, so urls[i] and passwords[i] belong to the same hand-over
// and the size of urls is the number of hand-overs so far.
struct RecordingDelegate : BonjourBrowserControllerDelegate
{
    QList<QUrl> urls;
    QStringList passwords;
    void connectToURLWithPassword(const QUrl &url, const QString &password) override
    {
        urls << url;
        passwords << password;
    }
};

// Runs the real screen on scripted services: a test announces or answers through discovery, taps
// as a user would, and reads the result from the table's cells or from the recording delegate.
class BonjourBrowserControllerTest : public ::testing::Test
{
protected:
    // The tests start with a screen that has a size and is shown, because tap() clicks at a
    // position taken from the table's layout.
    void SetUp() override
    {
        screen = std::make_unique<BonjourBrowserController>(&discovery);
        screen->setDelegate(&delegate);
        screen->resize(400, 600);
        screen->show();
    }

    // Reads what the cells display, not the list behind them. A row without a cell is left out, so
    // the result can be shorter than the section.
    QStringList rows(int section) const
    {
        QStringList names;
        TableView *table = screen->tableView();
        for (int r = 0; r < table->numberOfRowsInSection(section); ++r)
            if (TableViewCell *cell = table->cellForRowAtIndexPath({section, r}))
                names << cell->textLabel()->text();
        return names;
    }

    // Row rectangles are in content coordinates, the click in viewport coordinates, so the scroll
    // offset is taken off: a row centre at y 700 with an offset of 200 is clicked at y 500.
    void tap(int section, int row)
    {
        TableView *table = screen->tableView();
        const QPoint at = table->rectForRowAtIndexPath({section, row}).center().toPoint() -
                          QPoint(0, int(table->contentOffset()));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    }

    static ServiceDiscovery::Resolution resolution(const QString &host, quint16 port,
                                                   QMap<QByteArray, QByteArray> txt = {})
    {
        ServiceDiscovery::Resolution r;
        r.hostName = host;
        r.port = port;
        r.txt = std::move(txt);
        return r;
    }

    // The screen holds pointers to discovery and delegate. Members are destroyed in reverse order,
    // so keep the screen last: it then goes while both still exist.
    ScriptedServiceDiscovery discovery;
    RecordingDelegate delegate;
    std::unique_ptr<BonjourBrowserController> screen;
};

TEST_F(BonjourBrowserControllerTest, NothingAnnouncedShowsThreeHeadersAndNoRows)
{
    EXPECT_EQ(screen->title(), "Bonjour");
    // The types are compared in section order: row checks for section 0 mean FTP, 1 WebDAV and 2
    // secure WebDAV.
    EXPECT_EQ(discovery.browsedTypes(), QStringList({"_ftp._tcp.", "_webdav._tcp.", "_webdavs._tcp."}));
    TableView *table = screen->tableView();
    ASSERT_EQ(table->numberOfSections(), 3);
    const QStringList headers{"FTP Servers", "WebDAV Servers", "Secure WebDAV Servers"};
    for (int s = 0; s < 3; ++s) {
        ASSERT_NE(table->headerLabelForSection(s), nullptr);
        EXPECT_EQ(table->headerLabelForSection(s)->text(), headers[s]);
        EXPECT_EQ(table->numberOfRowsInSection(s), 0);
    }
}

TEST_F(BonjourBrowserControllerTest, RowsAreSortedByNameOnceNoMoreAreComing)
{
    // The last argument says that more announcements follow. "beta" and "Alpha" are held back by
    // it, and "gamma" with false completes the batch, so all three rows appear at once. They
    // arrive as beta, Alpha, gamma, so the order shown comes from sorting.
    discovery.announce("_ftp._tcp", "beta", 1, true);
    // A batch is shown when it is complete.
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 0);
    discovery.announce("_ftp._tcp", "Alpha", 1, true);
    discovery.announce("_ftp._tcp", "gamma", 1, false);
    EXPECT_EQ(rows(0), QStringList({"Alpha", "beta", "gamma"}));
    EXPECT_EQ(rows(1), QStringList());
    discovery.withdraw("_ftp._tcp", "beta");
    EXPECT_EQ(rows(0), QStringList({"Alpha", "gamma"}));
}

TEST_F(BonjourBrowserControllerTest, ServiceOnSeveralInterfacesHasOneRowUntilItsLastAnnouncementGoes)
{
    discovery.announce("_webdav._tcp", "nas", 1);
    discovery.announce("_webdav._tcp", "nas", 2);
    EXPECT_EQ(rows(1), QStringList({"nas"}));
    // Two announcements stand behind the one row. Taking away interface 1 leaves the one on
    // interface 2, so the row must stay; only the second withdrawal removes it.
    discovery.withdraw("_webdav._tcp", "nas", 1);
    EXPECT_EQ(rows(1), QStringList({"nas"}));
    discovery.withdraw("_webdav._tcp", "nas", 2);
    EXPECT_EQ(rows(1), QStringList());
}

TEST_F(BonjourBrowserControllerTest, NamesAreShownAsPlainText)
{
    discovery.announce("_ftp._tcp", "<b>x</b> & ä");
    TableViewCell *cell = screen->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), "<b>x</b> & ä");
    // QLabel by default guesses the format from the text and would render this name as markup,
    // hence the check of the format besides the text.
    EXPECT_EQ(cell->textLabel()->textFormat(), Qt::PlainText);
}

TEST_F(BonjourBrowserControllerTest, TapResolvesAndTheDelegateOpensTheURLWithoutPassword)
{
    discovery.announce("_webdav._tcp", "Files");
    tap(1, 0);
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow().has_value());
    ASSERT_EQ(discovery.resolvingNames(), QStringList({"Files"}));
    ASSERT_TRUE(discovery.answerResolve("Files", resolution("nas.local.", 8080, {{"path", "/dav/"}})));
    ASSERT_TRUE(waitFor([&] { return !delegate.urls.isEmpty(); }));
    EXPECT_EQ(delegate.urls, QList<QUrl>({QUrl("http://nas.local:8080/dav/")}));
    // Qt compares a null and an empty QString as equal, so this accepts either as "no password".
    EXPECT_EQ(delegate.passwords, QStringList({QString()}));
}

TEST_F(BonjourBrowserControllerTest, DoubleTapResolvesOnceAndOpensOneTab)
{
    discovery.announce("_ftp._tcp", "Files");
    tap(0, 0);
    tap(0, 0);
    // Each tap starts a resolve, but the second one replaces the first: two were started and one
    // is left running to be answered.
    EXPECT_EQ(discovery.resolvesStarted(), 2);
    EXPECT_EQ(discovery.resolvingNames(), QStringList({"Files"}));
    discovery.answerResolve("Files", resolution("nas.local.", 21));
    ASSERT_TRUE(waitFor([&] { return !delegate.urls.isEmpty(); }));
    // The wait above ends at the first URL. Handling the queued events lets a second hand-over, if
    // one was posted, arrive before the list is compared.
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_EQ(delegate.urls, QList<QUrl>({QUrl("ftp://nas.local:21/")}));
}

TEST_F(BonjourBrowserControllerTest, TappingAnotherServiceCancelsTheFirstResolve)
{
    // "one" is marked as having more to come and "two" ends the batch, so both rows exist before
    // the first tap, with "one" in row 0 and "two" in row 1.
    discovery.announce("_ftp._tcp", "one", 1, true);
    discovery.announce("_ftp._tcp", "two");
    tap(0, 0);
    tap(0, 1);
    EXPECT_EQ(discovery.resolvingNames(), QStringList({"two"}));
}

TEST_F(BonjourBrowserControllerTest, FailedResolveOnlyReloads)
{
    discovery.announce("_ftp._tcp", "Files");
    tap(0, 0);
    ASSERT_TRUE(discovery.failResolve("Files", -65537));
    // There is no event to wait for when nothing should happen, so the queue is emptied first and
    // only then is the delegate checked for silence.
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_TRUE(delegate.urls.isEmpty());
    EXPECT_EQ(rows(0), QStringList({"Files"}));
}

TEST_F(BonjourBrowserControllerTest, ResolveEndsAfterTenSecondsWithoutAnswer)
{
    discovery.announce("_ftp._tcp", "Files");
    // Started before the tap, so the measured time includes the whole resolve and cannot come out
    // shorter than it.
    QElapsedTimer sinceTap;
    sinceTap.start();
    tap(0, 0);
    NetService *service = screen->netServices("_ftp._tcp.").value(0);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->isResolving());
    ASSERT_TRUE(waitFor([&] { return !service->isResolving(); }));
    // At its limit, not before (with room for a coarse timer, which may fire up to 5 % early).
    EXPECT_GE(sinceTap.elapsed(), 9000);
    EXPECT_TRUE(discovery.resolvingNames().isEmpty());
    EXPECT_TRUE(delegate.urls.isEmpty());
}

TEST_F(BonjourBrowserControllerTest, LeavingTheScreenStopsSearchesAndResolvesForGood)
{
    discovery.announce("_webdav._tcp", "Files");
    tap(1, 0);
    screen->viewWillDisappear(false);
    EXPECT_TRUE(discovery.browsedTypes().isEmpty());
    // False means that no resolve of that name was running any more to take the answer.
    EXPECT_FALSE(discovery.answerResolve("Files", resolution("nas.local.", 80)));
    discovery.announce("_webdav._tcp", "Later");
    // The row found before leaving stays in the table, while "Later" is not added because its
    // search has ended.
    EXPECT_EQ(rows(1), QStringList({"Files"}));
    ASSERT_TRUE(test::queuedEventsHandled());
    EXPECT_TRUE(delegate.urls.isEmpty());
}

TEST_F(BonjourBrowserControllerTest, AnswerAfterTheScreenIsGoneReachesNobody)
{
    discovery.announce("_webdav._tcp", "Files");
    tap(1, 0);
    // Destroying the screen has to end its resolve and its searches, otherwise a later report
    // would call into a deleted object.
    screen.reset();
    EXPECT_TRUE(discovery.resolvingNames().isEmpty());
    EXPECT_TRUE(discovery.browsedTypes().isEmpty());
}

TEST_F(BonjourBrowserControllerTest, ResolvedAnswerIsDeliveredFromTheEventLoopNotInsideTheReport)
{
    // The delegate closes the screen; it must not do so from inside the service's report.
    struct ClosingDelegate : BonjourBrowserControllerDelegate
    {
        // Points at the fixture's own unique_ptr, so the delegate can destroy the screen that is
        // calling it.
        std::unique_ptr<BonjourBrowserController> *screen;
        int calls = 0;
        void connectToURLWithPassword(const QUrl &, const QString &) override
        {
            ++calls;
            // The controller is deleted during its own call to the delegate, so it must not touch
            // its members after that call returns.
            screen->reset();
        }
    } closing;
    closing.screen = &screen;
    screen->setDelegate(&closing);
    discovery.announce("_webdav._tcp", "Files");
    tap(1, 0);
    discovery.answerResolve("Files", resolution("nas.local.", 80));
    // Still zero directly after the answer: the hand-over was only queued and happens once waitFor
    // runs the event loop.
    EXPECT_EQ(closing.calls, 0);
    ASSERT_TRUE(waitFor([&] { return closing.calls == 1; }));
    EXPECT_EQ(screen, nullptr);
}

TEST_F(BonjourBrowserControllerTest, WithoutDiscoveryTheSectionsStayEmpty)
{
    ScriptedServiceDiscovery none;
    // Set before the browser is constructed, so the browser meets an unavailable discovery from
    // the start.
    none.setAvailable(false);
    BonjourBrowserController empty(&none);
    EXPECT_EQ(empty.tableView()->numberOfSections(), 3);
    EXPECT_FALSE(empty.isSearching());
}

TEST(BonjourServerURL, IsBuiltFromTypeHostPortAndPath)
{
    struct Case
    {
        QString type, host;
        int port;
        QMap<QByteArray, QByteArray> txt;
        QString url; // empty: none
    };
    const QList<Case> cases{
        {"_ftp._tcp.", "nas.local.", 21, {}, "ftp://nas.local:21/"},
        {"_webdav._tcp.", "nas.local.", 8080, {{"path", "/dav/"}}, "http://nas.local:8080/dav/"},
        {"_webdavs._tcp", "nas.local", 443, {}, "https://nas.local:443/"},
        // A path that is not absolute is not taken.
        {"_webdav._tcp.", "nas.local.", 80, {{"path", "dav"}}, "http://nas.local:80/"},
        // Characters that would end the path are encoded, not taken as query or fragment.
        {"_webdav._tcp.", "nas.local.", 80, {{"path", "/a b#c?d"}}, "http://nas.local:80/a%20b%23c%3Fd"},
        // User and password in TXT are never used.
        {"_ftp._tcp.", "nas.local.", 21, {{"u", "me"}, {"p", "secret"}}, "ftp://nas.local:21/"},
        {"_http._tcp.", "nas.local.", 80, {}, ""},
        {"_ftp._tcp.", "bad host/x", 21, {}, ""},
        {"_ftp._tcp.", "", 21, {}, ""},
    };
    for (const Case &c : cases) {
        const QUrl url = BonjourBrowserController::serverURL(c.type, c.host, c.port, c.txt);
        // Fully encoded, because the default form of toString shows some characters decoded, such
        // as the space in "/a b#c?d", and would hide how the path was encoded.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.url)
            << c.type.toStdString() << " " << c.host.toStdString();
    }
}

} // namespace
