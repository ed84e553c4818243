/*
 * Fills in the web server settings page the way a user would and checks what then reaches the
 * preferences, the service settings and the keyring. A test sets fields, calls updatePreferences
 * or doneAction, and reads the stores back; the keyring is read through secret-tool, a separate
 * process, so the check does not rest on the program's own reading code. Preferences, service
 * settings, idiom and string table are shared by the whole process, so the fixture resets them
 * around its tests. The last test needs a process without a session bus and therefore starts this
 * same binary again as a child, with an environment variable telling the two roles apart.
 */
#include "PagesTestSupport.h"
#include "SecretServicePeer.h"
#include "WaitFor.h"
#include "support/TestSupport.h"

#include "core/store/FileHandler.h"
#include "core/ui/ChoiceListViewController.h"
#include "places/PreferencesServices.h"
#include "places/ServerPreferencesViewController.h"
#include "places/WebServerPreferencesViewController.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/KeyboardAvoidance.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "support/Guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// Marks the child process started by the last test. Its presence is what counts; the value is not
// read.
constexpr const char *kNoBusVariable = "ZEMBO_TEST_NO_SESSION_BUS";

// True in the child run, where the keyring can't be reached; the fixture and the last test both
// branch on it.
bool withoutBus()
{
    return qEnvironmentVariableIsSet(kNoBusVariable);
}

// Looks the item up by the attributes it is stored under. A failing lookup gives nullopt, so a
// missing item is told apart from one that holds an empty password. The output is not trimmed, so
// a comparison with it is exact.
std::optional<QString> webServerItem()
{
    QByteArray out;
    if (runTool("secret-tool", {"lookup", "application", "zembo", "purpose", "web-server-login"}, &out) != 0)
        return std::nullopt;
    return QString::fromUtf8(out);
}

// Keeps the order in which the alerts came, so comparing the result with a list of one checks the
// wording and also that no second alert was shown.
QStringList alertMessages(const ScriptedAlertPresenter &alerts)
{
    QStringList out;
    for (const AlertRequest &r : alerts.presented())
        out.append(r.message);
    return out;
}

// Each test starts from default preferences, default service settings and no web server login in
// the keyring. The page is not handed the alert presenter; the tests rely on its alerts arriving
// at the one that is alive.
class WebServerPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These tests need the keyring, so they skip rather than fail when the binary is run with
        // the child's variable set.
        if (withoutBus())
            GTEST_SKIP() << "this run has no session bus";
        if (!requireTool("gnome-keyring-daemon") || !requireTool("dbus-run-session") ||
            !requireTool("secret-tool"))
            GTEST_SKIP();
        // The secret service has to be up before the next line, since secret-tool talks to it. If
        // it is not, the assertion ends SetUp and the test body does not run.
        ASSERT_TRUE(SecretServicePeer::shared());
        // Removes what an earlier test stored. The exit status is not looked at, because having
        // nothing to remove is just as good a start.
        runTool("secret-tool", {"clear", "application", "zembo", "purpose", "web-server-login"});
        Preferences::shared().resetToDefaults();
        ServiceSettings::shared().reset();
        Idiom::setCurrent(Idiom::Phone);
    }
    // Drops the translations of the language test; the other tests compare English texts such as
    // "Basic".
    void TearDown() override { StringTable::setTable({}); }

    ScriptedAlertPresenter alerts;
};

} // namespace

// The cases sit on both edges of the range and on near misses: "065535" is in range as a number
// but has six characters, and "80abc" would pass a parser that stops at the first letter. The user
// name is changed along with the port to show that a page is stored as a whole or not at all.
TEST_F(WebServerPage, PortMustBeOneToFiveDigitsFromOneTo65535)
{
    struct Case
    {
        const char *text;
        bool stored;
    };
    const Case cases[] = {{"0", false}, {"70000", false}, {"abc", false},    {"80abc", false},
                          {"", false},  {"-1", false},    {"065535", false}, {"65535", true},
                          {"1", true},  {"8080", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Accepted cases store their values, so without this reset a later refused case would not
        // find the defaults it compares with.
        Preferences::shared().resetToDefaults();
        // A presenter for each case, so that an alert of one case is not counted in the next. It
        // has to exist before the page is asked to store anything.
        ScriptedAlertPresenter local;
        WebServerPreferencesViewController page;
        page.serverPortField()->setText(QString::fromLatin1(c.text));
        page.serverUsernameField()->setText("changed");
        EXPECT_EQ(page.updatePreferences(), c.stored);
        const Preferences &p = Preferences::shared();
        // Accepted text is stored as a number: "8080" becomes 8080, the user name goes along with
        // it and no alert is shown.
        if (c.stored) {
            EXPECT_EQ(p.serverPort(), QString::fromLatin1(c.text).toInt());
            EXPECT_EQ(p.serverUsername(), QStringLiteral("changed"));
            EXPECT_TRUE(local.presented().isEmpty());
        } else {
            // 10000 and "pobra" are the defaults that the reset put back, so finding them means
            // the refused page wrote neither value.
            EXPECT_EQ(p.serverPort(), 10000);
            EXPECT_EQ(p.serverUsername(), QStringLiteral("pobra")) << "something was stored";
            EXPECT_EQ(alertMessages(local),
                      QStringList{QStringLiteral("The web server port number must be between 1 and 65535.")});
        }
    }
}

TEST_F(WebServerPage, LoginRowsFollowTheSwitch)
{
    // A mode the page does not offer. The page must fall back to "Basic" instead of showing the
    // unknown word, which is checked once the rows are there.
    Preferences::shared().setServerAuthenticationMode("Foo");
    WebServerPreferencesViewController page;
    EXPECT_EQ(page.tableView()->numberOfRowsInSection(0), 2);
    page.serverAuthenticationField()->setOn(true);
    // The rows change inside the setOn call, so the update is already over when it returns.
    EXPECT_FALSE(page.isUpdating());
    // Two rows are there in either state and the switch adds three for the login: 2 + 3 = 5.
    EXPECT_EQ(page.tableView()->numberOfRowsInSection(0), 5);
    EXPECT_EQ(page.serverAuthenticationModeField()->text(), QStringLiteral("Basic"));
    EXPECT_EQ(page.serverUsernameField()->text(), QStringLiteral("pobra"));
    EXPECT_EQ(page.serverPasswordField()->echoMode(), QLineEdit::Password);
    page.serverAuthenticationField()->setOn(false);
    EXPECT_EQ(page.tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(page.tableView()->numberOfSections(), 2);
}

// The page is shown here because the test looks at cells and running animations, not just at the
// row counts the data source answers.
TEST_F(WebServerPage, LoginRowsComeAndGoInOneAnimatedUpdate)
{
    WebServerPreferencesViewController page;
    page.resize(420, 600);
    page.show();
    TableView *table = page.tableView();
    // Asks for rows 2 to 4 even when the section has just two rows, and counts on the table
    // answering null for a row that is not there.
    const auto loginRowsShown = [&] {
        int shown = 0;
        for (int row : {2, 3, 4})
            shown += table->cellForRowAtIndexPath({0, row}) != nullptr;
        return shown;
    };
    page.serverAuthenticationField()->setOn(true);
    EXPECT_EQ(loginRowsShown(), 3) << "all three rows at once";
    EXPECT_EQ(table->runningRowAnimations(), 3) << "each fading in";
    // Waits for the fade to end, so that the three animations counted after switching off belong
    // to the leaving rows alone.
    ASSERT_TRUE(waitFor([&] { return table->runningRowAnimations() == 0; }));
    EXPECT_EQ(table->headerLabelForSection(0)->text(), QStringLiteral("Web Server"));
    EXPECT_EQ(page.serverUsernameField()->text(), QStringLiteral("pobra"));

    page.serverAuthenticationField()->setOn(false);
    EXPECT_EQ(loginRowsShown(), 0);
    // A removed row is no longer a cell of the table; while it fades, a label of this name stands
    // in for it in the viewport.
    EXPECT_EQ(table->viewport()->findChildren<QLabel *>(QStringLiteral("leavingRow")).size(), 3)
        << "the three rows fade out together";
    EXPECT_EQ(table->runningRowAnimations(), 3);
    ASSERT_TRUE(waitFor([&] { return table->runningRowAnimations() == 0; }));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
}

namespace {

// Notes, each time the user name's field is shown or hidden (its row coming or going), the
// section title the table is answered then and whether the page is updating.
class TitleProbe : public QObject
{
public:
    // Holds plain pointers, so the table and the page must outlive the probe or at least send it
    // no more events.
    TitleProbe(TableView *table, WebServerPreferencesViewController *page) : m_table(table), m_page(page) {}
    // Both lists grow together: the entries at one index describe the same event.
    QStringList titles;
    QList<bool> updating;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            // Asks the data source and not the header label, since the label may still hold the
            // text of the last layout.
            titles << m_table->dataSource()->tableViewTitleForHeaderInSection(m_table, 0);
            updating << m_page->isUpdating();
        }
        // False passes the event on, so the field is shown or hidden as usual.
        return false;
    }

private:
    TableView *m_table;
    WebServerPreferencesViewController *m_page;
};

} // namespace

// While the login rows are inserted or deleted the section title is empty; afterwards the
// header is back with its title, where it was, and the rows below are laid out under it.
TEST_F(WebServerPage, TheSectionTitleIsEmptyOnlyWhileTheLoginRowsChange)
{
    WebServerPreferencesViewController page;
    page.resize(420, 600);
    page.show();
    TableView *table = page.tableView();
    ASSERT_TRUE(table->headerLabelForSection(0));
    // The places before any change, which both rounds below are compared with.
    const QRect header = table->headerLabelForSection(0)->geometry();
    const QRectF portRow = table->rectForRowAtIndexPath({0, 0});
    const QRect folderHeader = table->headerLabelForSection(1)->geometry();
    TitleProbe probe(table, &page);
    page.serverUsernameField()->installEventFilter(&probe);
    // The order matters: the switch is off by default, so true inserts the login rows and false
    // deletes them again.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        probe.titles.clear();
        probe.updating.clear();
        page.serverAuthenticationField()->setOn(on);
        ASSERT_FALSE(probe.titles.isEmpty()) << "the row came or went";
        // Just the first event is looked at, the one that falls inside the change. Later ones may
        // come from the layout after it, when the title is back.
        EXPECT_EQ(probe.titles.first(), QString()) << "the title is empty during the change";
        EXPECT_TRUE(probe.updating.first());
        EXPECT_FALSE(page.isUpdating());
        EXPECT_EQ(table->runningRowAnimations(), 3) << "the reload keeps the rows fading";
        QLabel *label = table->headerLabelForSection(0);
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), QStringLiteral("Web Server"));
        // Where it was (a scroll bar may take some of the width).
        EXPECT_EQ(label->geometry().top(), header.top());
        EXPECT_EQ(label->geometry().height(), header.height());
        EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).top(), portRow.top());
        EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).height(), portRow.height());
        // Index of the section's last row: five rows with the login shown, so 4, and two without
        // it, so 1.
        const int lastRow = on ? 4 : 1;
        const QRect below = table->headerLabelForSection(1)->geometry();
        // The header label is placed in the viewport while the row's rectangle is in content
        // coordinates, hence the scroll offset is taken off before comparing.
        EXPECT_GE(below.top(), table->rectForRowAtIndexPath({0, lastRow}).bottom() - table->contentOffset());
        // With the login rows gone the next header must be back exactly where it was; with them it
        // lies lower, so the check above asks just that it does not overlap the last row.
        if (!on) {
            EXPECT_EQ(below.top(), folderHeader.top());
        }
        // The second round expects three animations of its own, so those of this one must have
        // ended.
        ASSERT_TRUE(waitFor([&] { return table->runningRowAnimations() == 0; }));
    }
}

TEST_F(WebServerPage, ThePasswordRowScrollsAboveTheKeyboard)
{
    // Set before the page is built, so the password row is there from the start and no row
    // animation disturbs the measuring.
    Preferences::shared().setServerAuthentication(true);
    WebServerPreferencesViewController page;
    page.resize(420, 600);
    page.show();
    page.activateWindow();
    // A field gets the keyboard focus only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    TableView *table = page.tableView();
    QLineEdit *field = page.serverPasswordField();
    // In page coordinates: the page is 600 high and the keyboard covers it from 150 down to its
    // lower edge (150 + 450 = 600).
    const QRect keyboard(0, 150, 420, 450);
    // Brings a widget nested in the table into page coordinates, the same ones the keyboard's
    // rectangle is given in.
    const auto inPage = [&](QWidget *w) { return QRect(w->mapTo(&page, QPoint(0, 0)), w->size()); };
    // Without this the test could pass with no scrolling at all.
    ASSERT_GT(inPage(field).bottom(), keyboard.top()) << "covered at first";
    // The focus comes before the keyboard, so that there is a focused field to bring into view
    // when the frame is reported.
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    table->findChild<KeyboardAvoidance *>()->keyboardFrameChanged(keyboard);
    // Being above the keyboard is not enough: the field must also lie wholly inside the viewport,
    // or it could have been scrolled out at the top.
    ASSERT_TRUE(waitFor([&] {
        return inPage(table->viewport()).contains(inPage(field)) && inPage(field).bottom() < keyboard.top();
    }));
    EXPECT_TRUE(field->hasFocus());
}

// The page shows translated words but the preference keeps the English one, so a stored mode still
// holds after a change of language. Here index 1 is shown as "Auszug" and stored as "Digest".
TEST_F(WebServerPage, DigestIsStoredAsTheEnglishWordUnderAnotherLanguage)
{
    StringTable::setTable({{"Basic", "Einfach"}, {"Digest", "Auszug"}});
    Preferences::shared().setServerAuthentication(true);
    Preferences::shared().setServerAuthenticationMode("Basic");
    auto *page = new WebServerPreferencesViewController;
    NavigationController nav(page);
    EXPECT_EQ(page->serverAuthenticationModeField()->text(), QStringLiteral("Einfach"));
    // Opens the list of modes on top of the page, as a tap on the row does.
    page->selectRow(WebServerPreferencesViewController::AuthenticationMode);
    auto *list = qobject_cast<ChoiceListViewController *>(nav.topScreen());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->choices(), (QStringList{"Einfach", "Auszug"}));
    *list->value() = 1;
    nav.popScreen(false);
    // Called by hand after the unanimated pop; the page is then expected to show the mode picked
    // in the list.
    page->viewWillAppear(false);
    EXPECT_EQ(page->serverAuthenticationModeField()->text(), QStringLiteral("Auszug"));
    ASSERT_TRUE(page->updatePreferences());
    EXPECT_EQ(Preferences::shared().serverAuthenticationMode(), QStringLiteral("Digest"));
}

// Basic authentication sends name and password joined by a colon and the receiver splits at the
// first one: "al:ice" with "pass:word" would be read as the name "al" and the password
// "ice:pass:word". The switch stays at its default, off, so the check does not wait for it to be
// on.
TEST_F(WebServerPage, BasicUserNameWithAColonIsRefused)
{
    Preferences::shared().setServerAuthenticationMode("Basic");
    WebServerPreferencesViewController page;
    page.serverUsernameField()->setText("al:ice");
    page.serverPasswordField()->setText("pass:word");
    EXPECT_FALSE(page.updatePreferences());
    EXPECT_EQ(alertMessages(alerts), QStringList{QStringLiteral("The user name must not contain a colon.")});
    EXPECT_EQ(Preferences::shared().serverUsername(), QStringLiteral("pobra"));
    // A colon in the password is fine.
    page.serverUsernameField()->setText("alice");
    // The password typed before the refusal is still in its field and is stored now, together with
    // the corrected name.
    EXPECT_TRUE(page.updatePreferences());
    EXPECT_EQ(Preferences::shared().serverUsername(), QStringLiteral("alice"));
    EXPECT_EQ(webServerItem(), QStringLiteral("pass:word"));
}

TEST_F(WebServerPage, PasswordGoesToTheKeyringOnly)
{
    Preferences::shared().setServerAuthentication(true);
    WebServerPreferencesViewController page;
    page.serverPasswordField()->setText("typed-on-the-page");
    page.doneAction();
    EXPECT_EQ(webServerItem(), QStringLiteral("typed-on-the-page"));
    // Reads the raw preference, past the accessor. Its default is not empty, as the last test
    // shows, so an empty value means that saving to the keyring blanked it.
    EXPECT_EQ(Preferences::shared().value(PreferenceKey::ServerPassword).toString(), QString());
    // The accessor still gives the password although the raw preference is empty.
    EXPECT_EQ(Preferences::shared().serverPassword(), QStringLiteral("typed-on-the-page"));
    EXPECT_TRUE(alerts.presented().isEmpty());
}

TEST_F(WebServerPage, SharedFolderMustExist)
{
    QTemporaryDir dir;
    const QString home = ServiceSettings::shared().value(ServiceSetting::WebServerRoot);
    WebServerPreferencesViewController page;
    EXPECT_EQ(page.sharedFolderField()->text(), home);
    // The other values of a refused page are not stored either.
    const int port = Preferences::shared().serverPort();
    const QString user = Preferences::shared().serverUsername();
    // Picks a port that differs from the current one, whatever that is; with equal numbers the
    // check that nothing was stored could not fail.
    page.serverPortField()->setText(QString::number(port == 8123 ? 8124 : 8123));
    page.serverUsernameField()->setText(user + QStringLiteral("-changed"));
    // A name inside a fresh temporary folder, so it surely does not exist while its parent does.
    page.sharedFolderField()->setText(dir.path() + "/missing");
    EXPECT_FALSE(page.updatePreferences());
    EXPECT_EQ(Preferences::shared().serverPort(), port);
    EXPECT_EQ(Preferences::shared().serverUsername(), user);
    EXPECT_EQ(alertMessages(alerts),
              QStringList{QStringLiteral("The folder %1/missing does not exist.").arg(dir.path())});
    EXPECT_EQ(ServiceSettings::shared().value(ServiceSetting::WebServerRoot), home);
    page.sharedFolderField()->setText(dir.path());
    // The same page is accepted once the folder is a real one, so a refusal leaves it usable.
    EXPECT_TRUE(page.updatePreferences());
    EXPECT_EQ(ServiceSettings::shared().value(ServiceSetting::WebServerRoot), dir.path());
}

TEST_F(WebServerPage, ClearAllPasswordsKeepsTheWebServerLogin)
{
    const QString group = QString::fromLatin1(FileHandler::KeychainAccessGroup);
    // The keyring outlives a single test, so items of the group left by others are removed first.
    KeychainItemWrapper::deleteKeychainItemsForAccessGroup(group);
    {
        // The scope ends the wrapper object before the group is listed.
        KeychainItemWrapper item(QUrl("ftp://alice@example.com/"), group);
        item.setObjectForKey(QStringLiteral("ftp-secret"), KeychainItemWrapper::ValueData);
    }
    ASSERT_TRUE(Preferences::shared().setServerPassword("web-secret"));
    // Proves there is something to clear; otherwise the check after the clearing would pass on an
    // empty group.
    ASSERT_TRUE(KeychainItemWrapper::keychainItemsForAccessGroup(group).has_value());
    ServerPreferencesViewController page;
    page.selectRow(ServerPreferencesViewController::ClearPasswords);
    EXPECT_FALSE(KeychainItemWrapper::keychainItemsForAccessGroup(group).has_value());
    // The web server login is found under its own attributes, outside the group that is cleared,
    // and must survive.
    EXPECT_EQ(webServerItem(), QStringLiteral("web-secret"));
}

// Without a session bus the password can't be kept: the page says so and the preference
// file gets nothing of it. Runs in a child process (a process keeps its bus connection).
TEST(WebServerPageNoBus, PasswordThatCantBeSavedIsReportedAndNotWrittenToTheFile)
{
    // The first run takes this branch and judges the child by its exit code and output. The child
    // has the variable set, skips the branch and does the real test below.
    if (!withoutBus()) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kNoBusVariable, "1");
        // Points to a socket that does not exist so that connecting fails. Removing the variable
        // instead could let the bus library look for a session bus by other means.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zembo-test-bus");
        // The X display is one of those other ways to find a session bus.
        env.remove("DISPLAY");
        child.setProcessEnvironment(env);
        // Both output streams end up in one buffer, so the search for the password below covers
        // the error output too.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WebServerPageNoBus.*"});
        ASSERT_TRUE(child.waitForFinished(zembo::test::kGuardMs));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // An exit code of 0 also comes from a run in which no test matched the filter, so the
        // report of one passed test is checked as well.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        EXPECT_FALSE(out.contains("never-in-a-file")) << "the password was logged";
        return;
    }
    // From here on the code runs in the child. There is no fixture, so the presenter and the
    // defaults are set up by hand.
    ScriptedAlertPresenter alerts;
    Preferences::shared().resetToDefaults();
    WebServerPreferencesViewController page;
    page.serverPasswordField()->setText("never-in-a-file");
    page.doneAction();
    // Asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented()[0].title, QStringLiteral("Error"));
    EXPECT_EQ(alerts.presented()[0].message,
              QStringLiteral("The password could not be saved in the keyring."));
    // The default is still there: the failed save neither wrote the typed password to the
    // preference nor blanked it.
    EXPECT_EQ(Preferences::shared().value(PreferenceKey::ServerPassword).toString(), QStringLiteral("pobra"));
    // The password is neither in the preference nor in a keyring, so the accessor must be giving
    // it from memory: it stays usable while the program runs.
    EXPECT_EQ(Preferences::shared().serverPassword(), QStringLiteral("never-in-a-file"));
}
