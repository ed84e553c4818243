// Connect against real servers: pyftpdlib (anonymous and a user), pure-ftpd with TLS,
// Apache WebDAV with Basic and Digest and over TLS; the password saved in a private Secret
// Service only after a successful test with the switch on.
#include "RemoteUiTestSupport.h"
#include "core/store/FileHandler.h"
#include "peers/ApacheDavPeer.h"
#include "peers/PureFtpdPeer.h"
#include "peers/PyFtpdPeer.h"
#include "peers/TestCertificateAuthority.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Switch.h"
#include "platform/ui/WaitFor.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
#include "remote/ServerDetailsViewControllerDelegate.h"
#include "remote/ui/ServerDetailsViewController.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace zembo;
using test::ApacheDavPeer;
using test::PureFtpdPeer;
using test::PyFtpdPeer;
using test::TestCertificateAuthority;

namespace {

// Drives the server details form against FTP and WebDAV servers started on this machine, and
// checks what the delegate receives and what the keyring holds afterwards. One set of servers is
// shared by all the tests, while the form, its alerts and the recorded delegate calls belong to a
// single test. A login goes from the filled fields through the form's file handler and ends either
// in a recorded URL and password or in an enabled Connect. Tests that log in more than once must
// empty the record before another login once it holds a URL, because waiting stops as soon as one
// is there.
struct RecordingDelegate : ServerDetailsViewControllerDelegate
{
    void connectToURLWithPassword(const QUrl &url, const QString &password) override
    {
        urls << url;
        passwords << password;
    }
    QList<QUrl> urls;
    QStringList passwords;
};

// The peers, started once for the program.
struct Peers
{
    // Members are destroyed in reverse order, so the home outlasts the servers declared below it.
    test::ScratchHome home;
    TestCertificateAuthority ca;
    TestCertificateAuthority::Issued certificate;
    PyFtpdPeer pyftpd;
    PureFtpdPeer pureftpd;
    ApacheDavPeer apache;
    // Stays empty when everything started; otherwise it holds the reason of the first step that
    // failed.
    QString error;

    Peers()
    {
        FileHandlerFTP::registerForFTPURLs();
        FileHandlerWebDAV::registerForWebDAVURLs();
        PyFtpdPeer::Options py;
        py.anonymous = true;
        PureFtpdPeer::Options pure;
        pure.tls = PureFtpdPeer::Tls::Required;
        // The chain stops at the first failure. Its order matters: the authority must exist before
        // it can issue, and the certificate must be issued before pure-ftpd and Apache, which both
        // take it. The comma expressions do an assignment just before the condition that depends
        // on it.
        if (!ca.create())
            error = ca.error();
        else if (certificate = ca.issue(TestCertificateAuthority::Kind::ForLoopback),
                 certificate.der.isEmpty())
            error = "no certificate";
        else if (pure.keyAndCertificate = certificate.keyAndCertificate, !pyftpd.start(py))
            error = pyftpd.error();
        else if (!pureftpd.start(pure))
            error = pureftpd.error();
        else if (!apache.start(certificate.keyAndCertificate))
            error = apache.error();
    }
};

Peers *peers()
{
    static std::unique_ptr<Peers> p;
    // A missing tool leaves p null, so the next test looks for the tools again. A failed start is
    // kept together with its error, so later tests report the same failure without starting the
    // servers a second time.
    if (!p) {
        for (const char *tool : {"pure-ftpd", "pure-pw", "apache2", "openssl", "/usr/bin/python3"})
            if (!test::requireTool(QLatin1String(tool)))
                return nullptr;
        p = std::make_unique<Peers>();
    }
    if (!p->error.isEmpty()) {
        ADD_FAILURE() << p->error.toStdString();
        return nullptr;
    }
    return p.get();
}

struct Login
{
    QString type;
    quint16 port;
    // Whether the form's authentication switch is clicked; the user and password are typed in
    // either case.
    bool authentication;
    QString user, password, path;
};

class ServerLogin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A null m_peers also tells the test body to return at once and TearDown to leave the
        // keyring alone, so it is reset when the shared keyring can't be used.
        m_peers = peers();
        if (!m_peers || !test::useSharedKeyring()) {
            m_peers = nullptr;
            return;
        }
        test::clearKeyring();
    }
    void TearDown() override
    {
        if (m_peers)
            test::clearKeyring();
    }

    // Fills a shown form and presses Connect; true once the test ended (the delegate was
    // told, or Connect is enabled again).
    bool connect(const Login &l)
    {
        // Each call builds a new form and overwrites m_form, so later checks see the latest login
        // only.
        m_form = new ServerDetailsViewController(l.type);
        m_form->setDelegate(&m_delegate);
        m_nav = std::make_unique<NavigationController>(m_form);
        m_nav->resize(320, 600);
        m_nav->show();
        m_form->viewWillAppear(false);
        // One click is expected to turn the switch on, so a new form has to start with it off.
        if (l.authentication)
            m_form->authenticationField()->click();
        m_form->serverNameField()->setText("127.0.0.1");
        m_form->portNumberField()->setText(QString::number(l.port));
        m_form->userNameField()->setText(l.user);
        m_form->passwordField()->setText(l.password);
        m_form->serverPathField()->setText(l.path);
        m_form->connectItem()->trigger();
        // Without a file handler no login is under way, so there is nothing to wait for.
        if (!m_form->fileHandler())
            return false;
        // Connect has to be disabled while the login runs, or the wait below would take it for a
        // finished one. True therefore means only that the attempt ended, not that it succeeded.
        EXPECT_FALSE(m_form->connectItem()->isEnabled());
        EXPECT_EQ(m_form->fileHandler()->currentController(), m_form);
        return test::waitFor(
            [&] { return !m_delegate.urls.isEmpty() || m_form->connectItem()->isEnabled(); });
    }
    QStringList saved(const QString &protocol, quint16 port, const QString &user)
    {
        // Attribute names and values alternate in this list.
        return test::keyringSecrets(
            {"protocol", protocol, "server", "127.0.0.1", "port", QString::number(port), "account", user});
    }

    Peers *m_peers = nullptr;
    ScriptedAlertPresenter m_alerts;
    RecordingDelegate m_delegate;
    ServerDetailsViewController *m_form = nullptr;
    std::unique_ptr<NavigationController> m_nav;
};

} // namespace

TEST_F(ServerLogin, SuccessfulLoginsSaveThePasswordOnlyWithTheSwitchOn)
{
    if (!m_peers)
        return;
    struct Case
    {
        Login login;
        QString url;      // what the delegate gets
        QString protocol; // of the saved item; empty: nothing saved
        // Tags of the alerts the login must raise, in order; each is answered with 1.
        QList<int> questions;
    };
    const quint16 py = m_peers->pyftpd.port();
    const quint16 pure = m_peers->pureftpd.port();
    const quint16 dav = m_peers->apache.port();
    const quint16 davs = m_peers->apache.tlsPort();
    const QString user = ApacheDavPeer::user();
    // The paths also cover how the URL is completed: an empty path and "/" both end as "/", and
    // "dav" and "dav/" both end as "/dav/".
    const QList<Case> cases{
        {{"FTP", py, false, "", "", ""}, QString("ftp://anonymous@127.0.0.1:%1/").arg(py), "", {}},
        {{"FTP", py, true, PyFtpdPeer::user(), PyFtpdPeer::password(), ""},
         QString("ftp://zembo@127.0.0.1:%1/").arg(py),
         "ftp",
         {}},
        {{"FTPS", pure, true, PureFtpdPeer::user(), PureFtpdPeer::password(), "/"},
         QString("ftps://zembo@127.0.0.1:%1/").arg(pure),
         "ftps",
         {FileHandlerFTP::CertificateTag}},
        {{"HTTP", dav, true, user, ApacheDavPeer::password(), "dav"},
         QString("http://zembo@127.0.0.1:%1/dav/").arg(dav),
         "http",
         {}},
        {{"HTTP", dav, true, user, ApacheDavPeer::password(), "digest"},
         QString("http://zembo@127.0.0.1:%1/digest/").arg(dav),
         "http",
         {}},
        {{"HTTPS", davs, true, user, ApacheDavPeer::password(), "dav/"},
         QString("https://zembo@127.0.0.1:%1/dav/").arg(davs),
         "htps",
         {FileHandlerWebDAV::CertificateTag}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Both plain HTTP cases share protocol, port and user, so an item left by the first would
        // satisfy the check of the second.
        test::clearKeyring();
        m_delegate = RecordingDelegate{};
        // The presenter keeps the alerts of earlier cases, so only those from this index on belong
        // to this one. After the FTPS case has asked its one question, the HTTPS case starts at 1.
        const int asked = int(m_alerts.presented().size());
        // The answers are queued first because the questions come up while connect() is still
        // waiting.
        for (int tag : c.questions)
            m_alerts.answer(tag, 1);
        ASSERT_TRUE(connect(c.login));
        ASSERT_EQ(m_delegate.urls.size(), 1)
            << (m_alerts.presented().isEmpty() ? std::string()
                                               : m_alerts.presented().last().message.toStdString());
        EXPECT_EQ(m_delegate.urls.first().toString(QUrl::FullyEncoded), c.url);
        // A null QString equals an empty one, so either passes when the switch is off.
        EXPECT_EQ(m_delegate.passwords.first(), c.login.authentication ? c.login.password : QString());
        QList<int> tags;
        for (int i = asked; i < m_alerts.presented().size(); ++i)
            tags << m_alerts.presented().at(i).tag;
        EXPECT_EQ(tags, c.questions);
        if (c.protocol.isEmpty()) {
            EXPECT_TRUE(test::keyringSecrets().isEmpty());
        } else {
            EXPECT_EQ(saved(c.protocol, c.login.port, c.login.user), QStringList{c.login.password});
            // The lookup above finds the expected item; this count shows that nothing else was
            // stored beside it.
            EXPECT_EQ(test::keyringSecrets().size(), 1);
        }
        m_nav.reset();
    }
}

TEST_F(ServerLogin, TheSwitchOffLogsInWithoutTheHiddenUser)
{
    if (!m_peers)
        return;
    // The user typed, then hidden: FTP goes in as "anonymous", WebDAV without a user (and is
    // refused by the server that asks for one), and nothing is saved.
    Login ftp{"FTP", m_peers->pyftpd.port(), false, PyFtpdPeer::user(), "wrong", ""};
    // The typed password is wrong, so a login that used the hidden fields would not succeed.
    ASSERT_TRUE(connect(ftp));
    ASSERT_EQ(m_delegate.urls.size(), 1);
    EXPECT_EQ(m_delegate.urls.first().userName(), "anonymous");
    m_nav.reset();
    m_delegate = RecordingDelegate{};
    // Here the hidden user and password are the right ones, so a refusal shows that they were not
    // sent.
    Login dav{"HTTP", m_peers->apache.port(), false, ApacheDavPeer::user(), ApacheDavPeer::password(), "dav"};
    ASSERT_TRUE(connect(dav));
    EXPECT_TRUE(m_delegate.urls.isEmpty());
    EXPECT_TRUE(m_form->connectItem()->isEnabled());
    EXPECT_TRUE(test::keyringSecrets().isEmpty());
}

TEST_F(ServerLogin, AWrongPasswordLeavesTheFormOpenAndSavesNothing)
{
    if (!m_peers)
        return;
    const QList<Login> logins{
        {"FTP", m_peers->pyftpd.port(), true, PyFtpdPeer::user(), "wrong", ""},
        {"HTTP", m_peers->apache.port(), true, ApacheDavPeer::user(), "wrong", "dav"},
        {"HTTP", m_peers->apache.port(), true, ApacheDavPeer::user(), "wrong", "digest"},
    };
    for (const Login &l : logins) {
        SCOPED_TRACE((l.type + " " + l.path).toStdString());
        // Alerts add up over the loop, so each login is measured against the count before it: the
        // third starts at 2 and must end at 3.
        const int asked = int(m_alerts.presented().size());
        ASSERT_TRUE(connect(l));
        // The record is not reset in this loop, since no login here may ever add to it.
        EXPECT_TRUE(m_delegate.urls.isEmpty());
        EXPECT_TRUE(m_form->connectItem()->isEnabled());
        // The store's own alert said why.
        ASSERT_EQ(m_alerts.presented().size(), asked + 1);
        EXPECT_EQ(m_alerts.presented().last().title, "Connection Refused");
        EXPECT_TRUE(test::keyringSecrets().isEmpty());
        m_nav.reset();
    }
}

TEST_F(ServerLogin, LeavingTheUserFieldFillsTheSavedPassword)
{
    if (!m_peers)
        return;
    const quint16 port = m_peers->pyftpd.port();
    // The item is stored before the form exists, under the account that is typed in full only at
    // the end.
    ASSERT_TRUE(test::storeKeyringItem({"account", "zembo", "protocol", "ftp", "server", "127.0.0.1",
                                        "securityDomain", "127.0.0.1", "port", QString::number(port)},
                                       PyFtpdPeer::password()));
    m_form = new ServerDetailsViewController("FTP");
    m_form->setDelegate(&m_delegate);
    m_nav = std::make_unique<NavigationController>(m_form);
    m_nav->resize(320, 600);
    m_nav->show();
    // Keyboard focus needs an active window; without one focusWidget() would not return the user
    // field below.
    QApplication::setActiveWindow(m_nav.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_nav.get()));
    m_form->viewWillAppear(false);
    m_form->authenticationField()->click();
    m_form->serverNameField()->setFocus();
    // Real key presses are used instead of setText(), because the lookup depends on the user field
    // being left.
    QTest::keyClicks(m_form->serverNameField(), "127.0.0.1");
    QTest::keyClick(m_form->serverNameField(), Qt::Key_Return);
    // Selecting the text first makes the typed digits replace whatever port the field already
    // shows.
    m_form->portNumberField()->selectAll();
    QTest::keyClicks(m_form->portNumberField(), QString::number(port));
    QTest::keyClick(m_form->portNumberField(), Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), m_form->userNameField());
    // Another account of that server has nothing saved.
    QTest::keyClicks(m_form->userNameField(), "zemb");
    QTest::keyClick(m_form->userNameField(), Qt::Key_Return);
    EXPECT_TRUE(m_form->passwordField()->text().isEmpty());
    // Return has ended the first edit, so the field is focused again and "o" completes "zemb" to
    // "zembo", the saved account.
    m_form->userNameField()->setFocus();
    QTest::keyClicks(m_form->userNameField(), "o");
    QTest::keyClick(m_form->userNameField(), Qt::Key_Return);
    EXPECT_EQ(m_form->passwordField()->text(), PyFtpdPeer::password());
    // The form's own value is checked as well as the visible text.
    EXPECT_EQ(m_form->password(), PyFtpdPeer::password());
    // And it logs in.
    m_form->connectItem()->trigger();
    ASSERT_TRUE(test::waitFor([&] { return !m_delegate.urls.isEmpty(); }));
    EXPECT_EQ(m_delegate.urls.first().userName(), "zembo");
}
