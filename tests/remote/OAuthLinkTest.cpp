// The sign-in: the loopback listener on its own, and whole links against fake_dropbox.py with
// an opener that fetches the authorize address with `curl -sL` as a browser would.
#include "StoreTestSupport.h"

#include "peers/FakeCloudPeer.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/secrets/SecretServiceStore.h"
#include "remote/DropboxAccount.h"
#include "remote/OAuthLink.h"
#include "remote/OAuthLinkScreen.h"
#include "remote/OAuthRedirectListener.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace zembo::test {
FakeCloudPeer &dropboxFake();
// Returns an empty string on success, otherwise the error text.
QString linkDropboxAccount();
} // namespace zembo::test

namespace zembo {
namespace {

using namespace test;

TEST(OAuthRedirectListener, ReadsOnlyGetRequestsOfOriginForm)
{
    // One raw request head and what parsing must give; path and code are compared only where ok is
    // true.
    struct Case
    {
        QByteArray head;
        bool ok;
        QString path;
        QString code;
    } cases[] = {
        {"GET /dropbox?code=a%2Bb&state=s HTTP/1.1\r\nHost: x\r\n\r\n", true, "/dropbox", "a+b"},
        {"GET /box HTTP/1.0\r\n\r\n", true, "/box", ""},
        {"POST /dropbox?code=1 HTTP/1.1\r\n\r\n", false, "", ""},
        {"GET http://evil/dropbox HTTP/1.1\r\n\r\n", false, "", ""},
        {"GET /dropbox?code=1 HTTP/1.1\r\n", false, "", ""},
        {"GET /a b HTTP/1.1\r\n\r\n", false, "", ""},
        {QByteArray("GET /\x01 HTTP/1.1\r\n\r\n"), false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        // The refused heads each break one rule: another method, an absolute address as target, no
        // closing blank line, a space or a control byte in the target, or no bytes. In the
        // accepted ones the code is percent-decoded, so a%2Bb gives a+b, and a missing code reads
        // as an empty string.
        const auto request = OAuthRedirectListener::parseRequest(c.head);
        EXPECT_EQ(request.has_value(), c.ok) << c.head.constData();
        if (request && c.ok) {
            EXPECT_EQ(request->path, c.path);
            EXPECT_EQ(request->value("code"), c.code);
        }
    }
}

TEST(OAuthRedirectListener, BindsOnlyLoopbackAndReportsATakenPort)
{
    OAuthRedirectListener listener;
    // Refused in turn: the wildcard address, a host that is not loopback, https, and an address
    // without a port.
    for (const char *uri :
         {"http://0.0.0.0:0/x", "http://example.org:0/x", "https://127.0.0.1:0/x", "http://127.0.0.1/x"})
        EXPECT_FALSE(listener.listen(QUrl(uri))) << uri;
    QTcpServer taken;
    // Port 0 lets the system choose a free port, which this socket then holds while the listener
    // asks for the same one.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QString error;
    EXPECT_FALSE(listener.listen(QUrl(QString("http://127.0.0.1:%1/x").arg(taken.serverPort())), &error));
    EXPECT_FALSE(error.isEmpty());
    // The same listener must still work after the failed attempts. Given port 0, it has to report
    // the port it really got, since the browser is sent back to that address.
    ASSERT_TRUE(listener.listen(QUrl("http://127.0.0.1:0/x")));
    EXPECT_NE(listener.redirectURI().port(), 0);
}

TEST(OAuthRedirectListener, AnswersAFixedPageAndRefusesOversizedHeads)
{
    OAuthRedirectListener listener;
    ASSERT_TRUE(listener.listen(QUrl("http://127.0.0.1:0/dropbox")));
    QList<OAuthRedirectListener::Request> received;
    listener.received = [&](const OAuthRedirectListener::Request &r) { received.append(r); };
    const QString base = listener.redirectURI().toString();
    QProcess curl;
    // The -w format puts the status on a line of its own after the page, hence the check for an
    // ending of newline and 200.
    curl.start("curl", {"-s", "-w", "\n%{http_code}", base + "?code=<script>&state=x"});
    // The listener answers from this thread's event loop, so the wait must let events run;
    // QProcess::waitForFinished would block the answer curl is waiting for.
    ASSERT_TRUE(waitFor([&] { return curl.state() == QProcess::NotRunning; }));
    const QByteArray page = curl.readAllStandardOutput();
    EXPECT_TRUE(page.endsWith("\n200"));
    // The code reaches the callback unchanged but must not be echoed into the page, where a
    // browser would run it.
    EXPECT_FALSE(page.contains("<script>"));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().value("code"), "<script>");

    QProcess big;
    // A header of 9000 letters makes the head too large: curl gets 431 and the callback is not
    // called, so the count stays at one.
    big.start("curl",
              {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Fill: " + QString(9000, u'a'), base});
    ASSERT_TRUE(waitFor([&] { return big.state() == QProcess::NotRunning; }));
    EXPECT_EQ(big.readAllStandardOutput(), "431");
    EXPECT_EQ(received.size(), 1);
}

// Gives each test an unlinked account, a keyring in memory and the fake server as its service. The
// tests then start links through run(), or through the screen, with an opener in place of the
// desktop's browser.
class OAuthLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The memory store goes in before anything links, so the tokens of these tests do not
        // reach the real keyring.
        SecretStore::setShared(&m_secrets);
        if (!requireTool("/usr/bin/python3") || !requireTool("curl"))
            GTEST_SKIP();
        const QString error = linkDropboxAccount(); // starts the fake and points the settings at it
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // Linking was only needed for its set-up; each test has to begin without an account.
        DropboxAccount::shared().unlink();
        ServiceSettings::shared().setValue(ServiceSetting::DropboxRedirectURI, "http://127.0.0.1:0/dropbox");
        ASSERT_TRUE(dropboxFake().script({{"deny", false}}));
        // Cleared last, so that the requests of the set-up's own link are not counted by tests
        // that expect an empty journal.
        dropboxFake().clearJournal();
    }
    void TearDown() override
    {
        // The opener set by run() refers to that call's local variables, and the store is a member
        // of this fixture, so neither may stay installed. The account reloads after the store is
        // taken away, so it does not keep what it read from it.
        OAuthLink::setOpener({});
        SecretStore::setShared(nullptr);
        DropboxAccount::shared().reload();
    }
    // Runs a link whose browser is curl fetching the (possibly changed) address.
    std::optional<OAuthLink::Outcome> run(std::function<QString(const QUrl &)> address, bool cancel = false)
    {
        QList<QProcess *> browsers;
        // Returning true tells the link that a browser was opened. With -L curl follows the
        // server's redirect to the loopback listener, which completes the round trip.
        OAuthLink::setOpener([&](const QUrl &url) {
            auto *process = new QProcess;
            browsers.append(process);
            process->start("curl", {"-sL", "-o", "/dev/null", address(url)});
            return true;
        });
        std::optional<OAuthLink::Outcome> outcome;
        OAuthLink *link = DropboxAccount::shared().makeLink();
        link->finished = [&](OAuthLink::Outcome o) { outcome = o; };
        EXPECT_TRUE(link->start());
        // The list is filled by the opener, so this relies on start() having called it before
        // returning.
        for (QProcess *browser : browsers)
            waitFor([&] { return browser->state() == QProcess::NotRunning; });
        // Cancelling only after curl has ended means the redirect has already been answered, so a
        // cancelled outcome shows that it did not finish the link.
        if (cancel)
            link->cancel();
        waitFor([&] { return outcome.has_value(); });
        // The finished callback writes to a local variable, so the link must be gone before this
        // returns. The result is empty if no outcome came in time.
        delete link;
        qDeleteAll(browsers);
        return outcome;
    }

    MemorySecretStore m_secrets;
};

TEST_F(OAuthLinkTest, LinksAndKeepsTheRefreshTokenOnlyInTheKeyring)
{
    QUrl sent;
    const auto outcome = run([&](const QUrl &url) {
        sent = url;
        return url.toString(QUrl::FullyEncoded);
    });
    ASSERT_EQ(outcome, OAuthLink::Outcome::Linked);
    const QUrlQuery query(sent);
    EXPECT_EQ(query.queryItemValue("token_access_type"), "offline");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    // Base64url carries 6 bits a character, so 128 bits need 21.3, rounded up to 22.
    EXPECT_GE(query.queryItemValue("state").size(), 22); // 128 bits in base64url
    EXPECT_TRUE(DropboxAccount::shared().isLinked());
    EXPECT_EQ(DropboxAccount::shared().accountName(), "Fake Tester");
    const auto items =
        m_secrets.search({{"server", "dropbox"}, {"accessGroup", "zembo.CloudAccounts"}}, true);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().value("account"), "dbid:fake");
    // The keyring store keeps only its schema's attribute names: every one used must be one
    // of them (else the item would be saved without them, and found by any query).
    for (const QString &name : items.first().keys())
        EXPECT_TRUE(SecretServiceStore::attributeNames().contains(name)) << name.toStdString();
    EXPECT_TRUE(m_secrets.lookup({{"server", "dropbox"}})->contains("\"refresh_token\":\"rt-"));

    // Unlinking revokes and removes the item.
    DropboxAccount::shared().unlink();
    // The item must be gone as soon as unlink() returns, while the revoke request may reach the
    // server later and is waited for.
    EXPECT_TRUE(m_secrets.search({{"server", "dropbox"}}, true).isEmpty());
    EXPECT_TRUE(waitFor([] { return !dropboxFake().journalFor("/2/auth/token/revoke").isEmpty(); }));
}

TEST_F(OAuthLinkTest, AWrongStateIsIgnoredUntilCancel)
{
    const auto outcome = run(
        [](const QUrl &url) {
            // Only the state is replaced; the rest of the address stays valid, so nothing else can
            // be the reason for the refusal.
            QUrlQuery query(url);
            query.removeQueryItem("state");
            query.addQueryItem("state", "forged");
            QUrl changed = url;
            changed.setQuery(query);
            return changed.toString(QUrl::FullyEncoded);
        },
        true);
    EXPECT_EQ(outcome, OAuthLink::Outcome::Cancelled);
    EXPECT_FALSE(DropboxAccount::shared().isLinked());
    // No token request means the code that came with the forged state was never exchanged.
    EXPECT_TRUE(dropboxFake().journalFor("/oauth2/token").isEmpty());
}

TEST_F(OAuthLinkTest, AccessDeniedEndsTheLink)
{
    ASSERT_TRUE(dropboxFake().script({{"deny", true}}));
    const auto outcome = run([](const QUrl &url) { return url.toString(QUrl::FullyEncoded); });
    EXPECT_EQ(outcome, OAuthLink::Outcome::Denied);
    EXPECT_FALSE(DropboxAccount::shared().isLinked());
    // The fake server is shared between tests, so the refusal is switched off again.
    ASSERT_TRUE(dropboxFake().script({{"deny", false}}));
}

TEST_F(OAuthLinkTest, TheScreenShowsTheAddressAndCancelEndsTheLink)
{
    OAuthLink::setOpener([](const QUrl &) { return false; }); // no browser: the address is shown
    // Stays empty until the callback runs. An empty optional is not equal to false, so the later
    // comparison also fails if the callback was never called.
    std::optional<bool> linked;
    auto *screen = new OAuthLinkScreen(DropboxAccount::shared().makeLink(), [&](bool ok) { linked = ok; });
    // Becomes null when the screen is deleted, which may happen after the click has returned;
    // hence the wait at the end.
    QPointer<OAuthLinkScreen> alive(screen);
    ASSERT_TRUE(screen->start());
    EXPECT_TRUE(screen->isVisible());
    EXPECT_TRUE(screen->addressText().startsWith(dropboxFake().url("/oauth2/authorize?")));
    bool waiting = false;
    for (QLabel *label : screen->findChildren<QLabel *>())
        waiting |= label->text() == QString::fromUtf8("Waiting for the sign-in in your browser…");
    EXPECT_TRUE(waiting);
    screen->cancelButton()->click();
    EXPECT_EQ(linked, false);
    EXPECT_TRUE(waitFor([&] { return alive.isNull(); }));
}

} // namespace
} // namespace zembo
