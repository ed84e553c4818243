/*
 * Checks support mail from the device identifier up to the composer screen. MailRecorder uses
 * environment variables to route the desktop's mailto: handling to a small script, so it must
 * exist before a mail is sent, and the tests then read the mails back from its file.
 * PreferencesHost builds the screens; selecting the support row there opens the composer, whose
 * Send and Cancel items the tests trigger. The failure cases set PATH to an empty folder and check
 * the alert or the captured standard error. Environment, idiom and machine id path belong to the
 * whole process, so tests limit each change or set the value they need.
 */
#include "WaitFor.h"
#include "support/TestSupport.h"

#include "PagesTestSupport.h"
#include "places/MailComposeViewController.h"
#include "places/PreferencesViewController.h"
#include "places/SupportMail.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/Guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// Sets an environment variable for the life of the object.
class EnvironmentScope
{
public:
    EnvironmentScope(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        // The old value was already read by the member initialisers; setting the variable any
        // earlier would lose it.
        qputenv(name, value);
    }
    ~EnvironmentScope()
    {
        // qgetenv gives an empty array for an unset variable as well as for an empty one, so m_had
        // decides between restoring and removing.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// What the code under test wrote to standard error meanwhile.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        // Text buffered before the capture goes to the old target first, otherwise it would turn
        // up in the captured output.
        fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Call this once for each capture: it puts standard error back and closes the saved
    // descriptor, which no destructor does.
    QByteArray finish()
    {
        fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        // The duplicated descriptor shares its file offset with m_file, so after the writes it
        // stands at the end and reading has to start over.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

// Python computes the expected value independently: the machine id text is the key, the
// application id the message, and the first 32 of the 64 hex digits are kept.
TEST(SupportMail, DeviceIdentifierIsTheApplicationSpecificHmacOfTheMachineId)
{
    if (!requireTool("python3"))
        return;
    QTemporaryDir dir;
    const QByteArray machineId = "0123456789abcdef0123456789abcdef";
    QFile file(dir.path() + "/machine-id");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The line break is not part of the key: Python strips it, so the identifier matches only if
    // the tested code ignores it too.
    file.write(machineId + "\n");
    file.close();
    QByteArray expected;
    ASSERT_EQ(runTool("python3",
                      {"-c",
                       "import hmac,hashlib,sys; "
                       "k=open(sys.argv[1],'rb').read().strip(); "
                       "print(hmac.new(k, b'eu.brumvek.zembo', hashlib.sha256).hexdigest()[:32])",
                       file.fileName()},
                      &expected),
              0);
    SupportMail::setMachineIdPath(file.fileName());
    const QString id = SupportMail::deviceIdentifier();
    // The path is static and would outlast this test, while the folder it points into is deleted
    // at the end.
    SupportMail::setMachineIdPath({});
    EXPECT_EQ(id, QString::fromLatin1(expected.trimmed()));
    EXPECT_EQ(id.size(), 32);
    // The identifier goes out in mails, so the raw machine id must not show in it.
    EXPECT_FALSE(id.contains(QString::fromLatin1(machineId)));
    EXPECT_EQ(SupportMail::deviceIdentifierForMachineId({}), QStringLiteral("unknown"));
}

namespace {

// The real xdg-email hands the mail to the desktop's mailto: handler: here a desktop entry
// that appends each URL it gets to a file, one line per mail.
class MailRecorder
{
public:
    MailRecorder()
        : m_recorded(m_home.path() + "/recorded"),
          m_data("XDG_DATA_HOME", QFile::encodeName(m_home.path() + "/share")),
          m_config("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + "/config")),
          m_desktop("XDG_CURRENT_DESKTOP", ""),
          // xdg-open takes desktop entries only on a display; nothing connects to it.
          m_display("DISPLAY", qgetenv("DISPLAY").isEmpty() ? ":99" : qgetenv("DISPLAY"))
    {
        const QString script = m_home.path() + "/record-mail.sh";
        // Appending keeps earlier mails, so a test can tell one mail from two.
        writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + QFile::encodeName(m_recorded) + "\n");
        // The desktop entry starts the script directly through Exec, which needs the execute
        // permission.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(m_home.path() + "/share/applications");
        QDir().mkpath(m_home.path() + "/config");
        writeFile(m_home.path() + "/share/applications/record-mail.desktop",
                  "[Desktop Entry]\nType=Application\nName=Record\nExec=" + QFile::encodeName(script) +
                      " %u\nMimeType=x-scheme-handler/mailto;\n");
        // Makes the recorder the default for mailto:, ahead of handlers installed on the machine.
        writeFile(m_home.path() + "/config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n");
    }

    // The mails recorded so far, once at least count of them are there.
    QList<QUrl> waitForMails(int count) const
    {
        QList<QUrl> mails;
        // The mail is recorded by another process some time after send returns, hence the polling.
        // The result of waitFor is not used: callers check the size of the list.
        waitFor([&] {
            mails = recorded();
            return mails.size() >= count;
        });
        return mails;
    }

    // Reads the whole file anew at each call; before the first mail there is no file, which counts
    // as no mails.
    QList<QUrl> recorded() const
    {
        QList<QUrl> mails;
        QFile f(m_recorded);
        if (!f.open(QIODevice::ReadOnly))
            return mails;
        // Each mail ends in a line break, so one mail splits into its URL and an empty piece,
        // which is skipped.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                mails.append(QUrl(QString::fromUtf8(line.trimmed())));
        return mails;
    }

    static QString body(const QUrl &mail)
    {
        // Full decoding turns %0D%0A into real line breaks, and these become plain \n so that
        // tests can split and compare the text.
        return QUrlQuery(mail).queryItemValue("body", QUrl::FullyDecoded).replace("\r\n", "\n");
    }

private:
    // A function of its own because ASSERT_TRUE returns from the function around it and does not
    // compile in a constructor. The file is closed, and so flushed, on return.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Declared first because the other members build their paths from it. Destruction runs in
    // reverse, so the variables are restored before the folder object goes.
    ScratchHome m_home;
    QString m_recorded;
    EnvironmentScope m_data, m_config, m_desktop, m_display;
};

} // namespace

TEST(SupportMail, TheMailProgramGetsSubjectRecipientAndFacts)
{
    if (!requireTool("xdg-email"))
        return;
    ASSERT_TRUE(SupportMail::isAvailable());
    MailRecorder recorder;
    // Set before sending because the body quotes it; the unusual number shows that the value is
    // really read from the application.
    QCoreApplication::setApplicationVersion("9.8.7");

    ASSERT_TRUE(SupportMail::send());
    const QList<QUrl> mails = recorder.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const QUrl url = mails[0];
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("Zembo Support <%1>").arg(SupportMail::address()));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Zembo Support"));
    const QString body = MailRecorder::body(url);
    const QStringList lines = body.split(u'\n');
    // Stops here if the body is too short, since the checks below index up to lines[7].
    ASSERT_GE(lines.size(), 8) << body.toStdString();
    // The body starts with three line breaks, room for the user's text, so the first written line
    // has index 3.
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"", "", ""}));
    EXPECT_EQ(lines[3], QStringLiteral("Please do not remove below information."));
    EXPECT_EQ(lines[4], QStringLiteral("Zembo Version: 9.8.7"));
    EXPECT_EQ(lines[5], QStringLiteral("Model: ") + SupportMail::modelName());
    // The rest of the line depends on the machine, so only its label is checked.
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("OS: "))) << lines[6].toStdString();
    EXPECT_EQ(lines[7], QStringLiteral("Device ID: ") + SupportMail::deviceIdentifier());
}

namespace {

// The preferences as the phone shows them: presented over a window, with a main window for
// the pad's presentations.
struct PreferencesHost
{
    PreferencesHost()
    {
        mainWindow.resize(600, 800);
        mainWindow.show();
        // On the pad the composer is presented over this window instead of the preferences.
        spy.parent = &mainWindow;
        root = new PreferencesViewController;
        root->setDelegate(&spy);
        window.resize(480, 800);
        window.show();
        nav = new NavigationController(root);
        window.presentScreen(nav, false);
        QCoreApplication::processEvents();
    }

    // The composer on top of the mail screen presented by presenter, once it is there.
    static MailComposeViewController *composerOver(Screen *presenter)
    {
        // qobject_cast passes null through, so nothing presented and a different kind of screen
        // both end in nullptr.
        auto *mail = qobject_cast<NavigationController *>(presenter->presentedScreen());
        return mail ? qobject_cast<MailComposeViewController *>(mail->topScreen()) : nullptr;
    }

    Screen mainWindow;
    Screen window;
    SpyPreferencesDelegate spy;
    PreferencesViewController *root;
    // Turns null by itself if the controller is deleted; root is a plain pointer and does not.
    QPointer<NavigationController> nav;
};

} // namespace

TEST(SupportMail, TheComposerRefusesAnUntouchedBodyAndSendsTheWrittenOne)
{
    if (!requireTool("xdg-email"))
        return;
    Idiom::setCurrent(Idiom::Phone);
    ScriptedAlertPresenter alerts;
    MailRecorder recorder;
    PreferencesHost host;
    host.root->selectRow(PreferencesViewController::SupportEmail);
    MailComposeViewController *composer = PreferencesHost::composerOver(host.nav);
    ASSERT_TRUE(composer) << "the root's navigation controller shows the composer";
    EXPECT_EQ(host.spy.dismissals, 0);
    EXPECT_EQ(composer->findChild<QLabel *>("to")->text(), SupportMail::recipient());
    EXPECT_EQ(composer->findChild<QLabel *>("subject")->text(), QStringLiteral("Zembo Support"));
    EXPECT_EQ(composer->bodyEdit()->toPlainText(), SupportMail::body());
    EXPECT_FALSE(composer->isBodyEdited());

    composer->sendItem()->trigger();
    ASSERT_EQ(alerts.presented().size(), 1);
    const AlertRequest asked = alerts.presented()[0];
    EXPECT_TRUE(asked.title.isEmpty());
    EXPECT_EQ(asked.message, QStringLiteral("Please enter an issue or press Cancel."));
    EXPECT_EQ(asked.buttonTitles(), QStringList{QStringLiteral("Close")});
    ASSERT_TRUE(alerts.respond(MailComposeViewController::IssueAlertTag, 0));
    EXPECT_EQ(PreferencesHost::composerOver(host.nav), composer) << "the composer stays open";

    QTest::keyClicks(composer->bodyEdit(), "The list does not refresh.");
    EXPECT_TRUE(composer->isBodyEdited());
    composer->sendItem()->trigger();
    // The list keeps answered alerts, so the one counted here is still that of the refused Send.
    EXPECT_EQ(alerts.presented().size(), 1) << "a written mail is sent without asking";
    // Closing may take some turns of the event loop, so the test waits, up to the guard time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.nav->presentedScreen(); }, zembo::test::kGuardMs))
        << "the composer closes";

    // The mail of the refused Send would come first: only the written one is there.
    const QList<QUrl> mails = recorder.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const QString body = MailRecorder::body(mails[0]);
    // The typing must land at the very start of the body: the text fills the first of the three
    // empty lines, and the three line breaks follow it.
    EXPECT_TRUE(body.startsWith(
        QStringLiteral("The list does not refresh.\n\n\nPlease do not remove below information.")))
        << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Device ID: ") + SupportMail::deviceIdentifier()));
}

TEST(SupportMail, CancelDropsTheMailAndThePadShowsTheComposerOverTheMainWindow)
{
    if (!requireTool("xdg-email"))
        return;
    ScriptedAlertPresenter alerts;
    MailRecorder recorder;
    Idiom::setCurrent(Idiom::Pad);
    PreferencesHost host;
    host.root->selectRow(PreferencesViewController::SupportEmail);
    // Set back at once, as the idiom is shared by the whole process and only selecting the row
    // needs the pad.
    Idiom::setCurrent(Idiom::Phone);
    EXPECT_EQ(host.spy.dismissals, 1) << "the popover goes first";
    EXPECT_FALSE(host.nav->presentedScreen());
    MailComposeViewController *composer = PreferencesHost::composerOver(&host.mainWindow);
    ASSERT_TRUE(composer) << "the main window shows the composer";
    QTest::keyClicks(composer->bodyEdit(), "Never mind.");
    composer->cancelItem()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.mainWindow.presentedScreen(); }, zembo::test::kGuardMs));
    // Cancel asks nothing, even though text was typed.
    EXPECT_TRUE(alerts.presented().isEmpty());

    // Witness: a mail sent afterwards is the only one the mail program got.
    ASSERT_TRUE(SupportMail::send(QStringLiteral("after the cancel")));
    // The absence of a mail cannot be waited for; a mail sent by Cancel would show up here as an
    // extra entry or a different body.
    const QList<QUrl> mails = recorder.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    // A text given to send is the entire body; the version and device lines are not added to it.
    EXPECT_EQ(MailRecorder::body(mails[0]), QStringLiteral("after the cancel"));
}

// The mail program went missing while the user wrote: the composer and the text stay, and
// the user is told why nothing was sent.
TEST(SupportMail, AMailProgramThatCannotStartKeepsTheComposerAndItsText)
{
    if (!requireTool("xdg-email"))
        return;
    Idiom::setCurrent(Idiom::Phone);
    ScriptedAlertPresenter alerts;
    PreferencesHost host;
    // The composer has to open while xdg-email can still be found; PATH is emptied only around the
    // Send below.
    host.root->selectRow(PreferencesViewController::SupportEmail);
    MailComposeViewController *composer = PreferencesHost::composerOver(host.nav);
    ASSERT_TRUE(composer);
    QTest::keyClicks(composer->bodyEdit(), "Long report.");
    // Holds the typed text together with the prepared lines, so the later comparison covers both.
    const QString written = composer->bodyEdit()->toPlainText();
    {
        QTemporaryDir empty;
        const EnvironmentScope path("PATH", QFile::encodeName(empty.path()));
        composer->sendItem()->trigger();
    }
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented()[0].tag, MailComposeViewController::SendFailedAlertTag);
    EXPECT_EQ(alerts.presented()[0].message, QStringLiteral("The mail program could not be opened."));
    ASSERT_TRUE(alerts.respond(MailComposeViewController::SendFailedAlertTag, 0));
    EXPECT_EQ(PreferencesHost::composerOver(host.nav), composer) << "the composer stays open";
    EXPECT_EQ(composer->bodyEdit()->toPlainText(), written);
    EXPECT_EQ(host.spy.dismissals, 0);
}

TEST(SupportMail, WithoutAMailProgramTheSupportRowShowsNothing)
{
    QTemporaryDir empty;
    // Set before the row is selected, so the lookup of xdg-email fails there and no composer
    // opens.
    const EnvironmentScope path("PATH", QFile::encodeName(empty.path()));
    Idiom::setCurrent(Idiom::Phone);
    PreferencesHost host;
    // Started after the host is built, so the log holds only what selecting the row writes.
    StderrCapture capture;
    host.root->selectRow(PreferencesViewController::SupportEmail);
    const QByteArray log = capture.finish();
    EXPECT_FALSE(host.nav->presentedScreen());
    EXPECT_TRUE(log.contains("xdg-email")) << log.toStdString();
}

TEST(SupportMail, WithoutXdgEmailNothingIsShownAndOneLineIsLogged)
{
    QTemporaryDir empty;
    const EnvironmentScope path("PATH", QFile::encodeName(empty.path()));
    StderrCapture capture;
    const bool sent = SupportMail::send();
    // Ends the capture before the expectations, so standard error is back whatever they find.
    const QByteArray log = capture.finish();
    EXPECT_FALSE(sent);
    // Counting line breaks also catches a second message or one spread over several lines.
    EXPECT_EQ(log.count('\n'), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("xdg-email")) << log.toStdString();
}
