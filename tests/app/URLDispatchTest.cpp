#include "LaunchedApp.h"
#include "RecordingMainWindowController.h"

#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/DropboxSession.h"
#include "app/LaunchArguments.h"

#include "platform/foundation/StandardFolders.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::FakeDropboxSession;
using zembo::test::Launched;
using zembo::test::RecordingMainWindowController;
using zembo::test::ScratchHome;

namespace {

// The parent folders are made first, since opening a QFile for writing does not create them. A
// failed ASSERT leaves only this helper, not the test that called it.
void touch(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

TEST(URLDispatch, ZemboURLsShowFoldersAndOpenFiles)
{
    ScratchHome home;
    const QString folder = home.path() + QStringLiteral("/Some Folder");
    const QString file = folder + QStringLiteral("/a b.txt");
    touch(file);
    // The byte 0xFF never occurs in UTF-8, so this name cannot pass through a QString unharmed.
    // The path is built as bytes and the file is made with open() itself.
    const QByteArray latin1 = QFile::encodeName(folder) + "/bad\xff.txt";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Launched app(true);
    ASSERT_NE(app.delegate.dropboxSession(), nullptr);
    struct Case
    {
        QString url;
        bool answer;
        // The recorded calls in order; empty where the URL is refused.
        QStringList calls;
    };
    const QList<Case> cases = {
        {"zembo://" + QUrl::toPercentEncoding(folder, "/"),
         true,
         {QStringLiteral("goTo %1/ 0").arg(fileUrl(folder))}},
        {"zembo://" + QUrl::toPercentEncoding(file, "/"),
         true,
         {QStringLiteral("goTo %1/ 0").arg(fileUrl(folder)), "select " + fileUrl(file),
          QStringLiteral("open %1 outside").arg(fileUrl(file))}},
        // A name that is not UTF-8 keeps its bytes (it used to become U+FFFD and miss the file).
        {"zembo://" + QUrl::toPercentEncoding(folder, "/") + "/bad%FF.txt",
         true,
         {QStringLiteral("goTo %1/ 0").arg(fileUrl(folder)), "select " + fileUrl(folder) + "/bad%FF.txt",
          QStringLiteral("open %1/bad%FF.txt outside").arg(fileUrl(folder))}},
        {"zembo://" + QUrl::toPercentEncoding(folder + "/missing", "/"), false, {}},
        {"zembo:relative/path", false, {}},
        // Remote store URLs count as existing without asking the server: the tab goes there.
        {"https://example.invalid/x",
         true,
         {"goTo https://example.invalid/ 0", "select https://example.invalid/x",
          "open https://example.invalid/x outside"}},
        {"unknown://example.invalid/x", false, {}},
        {"db-key://1/connect", true, {"reloadPreferences"}},
        {"db-key://1/other", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // One app serves all the cases, so the calls of the case before must go first.
        app.controller->calls.clear();
        EXPECT_EQ(app.delegate.handleOpenURL(QUrl(c.url)), c.answer);
        EXPECT_EQ(app.calls(), c.calls);
    }
    ::unlink(latin1.constData());
}

TEST(URLDispatch, DbLinkWithoutSessionIsRefused)
{
    ScratchHome home;
    AppDelegate delegate;
    // The same link is answered with true above, where a session exists. Here the delegate is only
    // constructed, never launched.
    EXPECT_FALSE(delegate.handleOpenURL(QUrl("db-key://1/connect")));
}

// Files handed over land in the inbox and move into Documents under a free name.
TEST(URLDispatch, InboxFilesMoveIntoDocuments)
{
    struct Case
    {
        const char *name;
        QStringList taken; // names already in Documents
        // When false, Documents is removed before the URL is handled, so the move has to create
        // it.
        bool documentsExists;
        const char *expected; // name the file gets in Documents
    };
    // The number goes before the extension and counts up from 1 to the first free name: with
    // "report.pdf" and "report (1).pdf" taken, the file becomes "report (2).pdf". "Makefile" has
    // no extension, so the number ends the name.
    const Case cases[] = {
        {"report.pdf", {}, true, "report.pdf"},
        {"report.pdf", {"report.pdf", "report (1).pdf"}, true, "report (2).pdf"},
        {"Makefile", {"Makefile"}, true, "Makefile (1)"},
        {"song.mp3", {}, false, "song.mp3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that files moved by an earlier one cannot take a name.
        ScratchHome home;
        Launched app;
        const QString inbox = StandardFolders::inboxPath();
        const QString documents = StandardFolders::documentsPath();
        ASSERT_TRUE(QFileInfo(inbox).isDir()); // made at launch
        if (c.documentsExists) {
            ASSERT_TRUE(QDir().mkpath(documents));
            for (const QString &taken : c.taken)
                touch(documents + u'/' + taken, "old");
        } else {
            QDir(documents).removeRecursively();
        }
        const QString source = inbox + u'/' + QString::fromUtf8(c.name);
        touch(source, "handed over");
        const QString target = documents + u'/' + QString::fromUtf8(c.expected);

        EXPECT_TRUE(app.delegate.handleOpenURL(QUrl::fromLocalFile(source)));
        // The file is moved, not copied: nothing may stay behind in the inbox.
        EXPECT_FALSE(QFileInfo::exists(source));
        QFile moved(target);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), QByteArray("handed over"));
        // The files that held the names first must keep their content, which differs from that of
        // the new file.
        for (const QString &taken : c.taken) {
            QFile old(documents + u'/' + taken);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArray("old"));
        }
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(documents).constData(), &st), 0);
        if (!c.documentsExists) {
            // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions,
            // so one of those being set fails the comparison too. The mode is checked only where
            // the folder had to be made anew.
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        // The view is sent to the new place and name, not to the inbox path that was in the URL.
        EXPECT_EQ(app.calls(), (QStringList{QStringLiteral("goTo %1/ 0").arg(fileUrl(documents)),
                                            "select " + fileUrl(target),
                                            QStringLiteral("open %1 outside").arg(fileUrl(target))}));
    }
}

TEST(URLDispatch, FilesOutsideTheInboxOpenWhereTheyLie)
{
    ScratchHome home;
    Launched app;
    const QString file = home.path() + QStringLiteral("/elsewhere/data.bin");
    touch(file);
    EXPECT_TRUE(app.delegate.handleOpenURL(QUrl::fromLocalFile(file)));
    // Only inbox files are moved; this one must still be at its old path after it was opened.
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(app.calls().last(), QStringLiteral("open %1 outside").arg(fileUrl(file)));
    EXPECT_FALSE(app.delegate.handleOpenURL(QUrl::fromLocalFile(file + "-missing")));
}

// While the main view is busy a URL waits and is shown once the view is ready.
TEST(URLDispatch, OpenIsDeferredWhileTheMainViewIsBusy)
{
    ScratchHome home;
    Launched app;
    const QString folder = home.path() + QStringLiteral("/later");
    ASSERT_TRUE(QDir().mkpath(folder));
    app.controller->updating = true;
    // Counted before the URL is handed over, so the wait below measures only the looks that
    // follow.
    const int asked = app.controller->updatingAsked;
    // The answer is true at once, although nothing has been shown yet.
    EXPECT_TRUE(app.delegate.handleOpenURL(QUrl::fromLocalFile(folder)));
    // The URL waited and looked at the busy view again, still without opening anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.controller->updatingAsked >= asked + 2; }, test::kGuardMs));
    EXPECT_TRUE(app.calls().isEmpty());
    // Nothing else is called from here: the waiting URL has to notice by itself that the view is
    // ready.
    app.controller->updating = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.calls().isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(app.calls(), QStringList{QStringLiteral("goTo %1/ 0").arg(fileUrl(folder))});
}

TEST(URLDispatch, NetworkActivityCounter)
{
    ScratchHome home;
    Launched app;
    app.delegate.networkRequestStarted();
    app.delegate.networkRequestStarted();
    // Two starts and one stop leave one request running, so the indicator stays; the second stop
    // brings the count to zero and hides it.
    app.delegate.networkRequestStopped();
    EXPECT_TRUE(app.delegate.isNetworkActivityIndicatorVisible());
    app.delegate.networkRequestStopped();
    EXPECT_FALSE(app.delegate.isNetworkActivityIndicatorVisible());
}

TEST(LaunchArguments, UrlsAndPathsFromACommandLine)
{
    struct Case
    {
        QStringList arguments;
        QStringList urls;
    };
    // Options are dropped and the rest resolved against "/work/dir", with ".." removed: "../up"
    // becomes "/work/up". "c:drive" is taken as a file name despite its colon. "--idiom" without
    // "=" uses up the next argument, so "phone" yields no URL, and after "--" even "--odd-name" is
    // a path.
    const QList<Case> cases = {
        {{"zembo:///tmp/x", "--idiom=pad", "--fullscreen"}, {"zembo:///tmp/x"}},
        {{"rel/a b.txt"}, {"file:///work/dir/rel/a b.txt"}},
        {{"../up"}, {"file:///work/up"}},
        {{"/abs/file"}, {"file:///abs/file"}},
        {{"file:///x/y"}, {"file:///x/y"}},
        {{"db-abc123://www.dropbox.com/connect?oauth_token=t"},
         {"db-abc123://www.dropbox.com/connect?oauth_token=t"}},
        {{"c:drive"}, {"file:///work/dir/c:drive"}},
        {{"--", "--odd-name"}, {"file:///work/dir/--odd-name"}},
        {{"--idiom", "phone", "a"}, {"file:///work/dir/a"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QStringList got;
        for (const QUrl &url : LaunchArguments::urls(c.arguments, "/work/dir"))
            got.append(url.toString());
        EXPECT_EQ(got, c.urls);
    }

    // File names as the bytes given: a name that is not UTF-8 keeps its bytes in the URL.
    const QList<QUrl> bytes = LaunchArguments::urls(
        QList<QByteArray>{"w/bad\xff.txt", "/x/./y/../bad\xEF\xBF\xBD.txt", "--idiom=pad"}, "/work/d\xff");
    // Three arguments give two URLs, as the option yields none.
    ASSERT_EQ(bytes.size(), 2);
    // The working folder's own 0xFF byte must survive as well, hence two "%FF".
    EXPECT_EQ(bytes[0].toEncoded(), "file:///work/d%FF/w/bad%FF.txt");
    // EF BF BD is the valid UTF-8 form of U+FFFD, so a name that really holds this character must
    // keep it and not be taken for a broken one. "/x/./y/.." shrinks to "/x".
    EXPECT_EQ(bytes[1], QUrl::fromLocalFile(QString::fromUtf8("/x/bad\uFFFD.txt")));
}

TEST(LaunchArguments, HelpAndUnknownOptions)
{
    struct Case
    {
        QList<QByteArray> arguments;
        bool help;
        // The whole argument with its value, as in "--idiom=tablet"; empty when no option is
        // unknown.
        QByteArray unknown;
    };
    // The two questions are independent: with "--verbose" and "--help" both given, help is asked
    // for and "--verbose" is still reported. Neither looks past "--".
    const QList<Case> cases = {
        {{"--help"}, true, {}},
        {{"/tmp", "-h"}, true, {}},
        {{"--", "--help"}, false, {}},
        {{"--idiom", "--help"}, false, {}}, // the idiom's value, not an option
        {{"--idiom=pad", "--fullscreen", "--link=box", "--version", "x"}, false, {}},
        {{"--idiom=tablet"}, false, "--idiom=tablet"},
        {{"--fullscreen", "--verbose", "--help"}, true, "--verbose"},
        {{"-x", "--", "-y"}, false, "-x"},
        {{"--", "-y"}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(LaunchArguments::asksForHelp(c.arguments), c.help);
        EXPECT_EQ(LaunchArguments::unknownOption(c.arguments), c.unknown);
    }
}

// The relink question: "Relink" asks the session to link the same user again, "Cancel"
// drops the request.
TEST(Dropbox, RelinkQuestionAndConfigurationCheck)
{
    ScratchHome home;
    ScriptedAlertPresenter alerts;
    Launched app(true);
    // The static_cast does not check the type; it relies on Launched(true) having set up the fake
    // session. A null pointer stays null and is caught on the next line.
    auto *session = static_cast<FakeDropboxSession *>(app.delegate.dropboxSession());
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(alerts.presented().isEmpty());

    // Answers are queued by alert tag before the alert comes up: tag 30 is the relink question,
    // button 1 is "Relink" and button 0 is "Cancel".
    alerts.answer(30, 1);
    app.delegate.sessionDidReceiveAuthorizationFailureUserId("u-1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session->linked.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(session->linked, QStringList{"u-1"});
    ASSERT_EQ(alerts.presented().size(), 1);
    EXPECT_EQ(alerts.presented()[0].title, QStringLiteral("Dropbox Session Ended"));
    EXPECT_EQ(alerts.presented()[0].otherButtonTitles, QStringList{"Relink"});

    alerts.answer(30, 0);
    app.delegate.sessionDidReceiveAuthorizationFailureUserId("u-2");
    // Waits until the second question has been shown and has gone again, so the next answer cannot
    // meet it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alerts.presented().size() == 2 && !alerts.isShowing(30); },
                                test::kGuardMs));
    // A later question answered "Relink": its user is linked, and the cancelled one never was.
    alerts.answer(30, 1);
    app.delegate.sessionDidReceiveAuthorizationFailureUserId("u-3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->linked.size() == 2; }, test::kGuardMs));
    // The full list is compared, so a late link for "u-2" would show up here.
    EXPECT_EQ(session->linked, (QStringList{"u-1", "u-3"}));
}

TEST(Dropbox, MalformedKeyIsReportedAndNoKeyLeavesDropboxOff)
{
    {
        ScratchHome home;
        // Made before the app, because the alert is raised during launch and is checked without
        // waiting.
        ScriptedAlertPresenter alerts;
        Launched app(true, "abc-123");
        // A malformed key still leaves a session in place; only a missing key, as in the block
        // below, gives none.
        EXPECT_NE(app.delegate.dropboxSession(), nullptr);
        ASSERT_EQ(alerts.presented().size(), 1);
        EXPECT_EQ(alerts.presented()[0].title, QStringLiteral("Error Configuring Session"));
        EXPECT_EQ(alerts.presented()[0].message,
                  QStringLiteral("Make sure you set the app key correctly in AppDelegate"));
    }
    {
        ScratchHome home;
        ScriptedAlertPresenter alerts;
        Launched app;
        EXPECT_EQ(app.delegate.dropboxSession(), nullptr);
        EXPECT_TRUE(alerts.presented().isEmpty());
    }
}

// A URL or path holding NUL used to be cut at the NUL, opening (or moving out of the inbox)
// another file than the one named; it is refused.
TEST(URLDispatch, NulInURLOrPathIsRefusedNotCut)
{
    ScratchHome home;
    Launched app;
    const QString folder = home.path() + QStringLiteral("/f");
    // "a" and "b" are the names that would remain if "a\0.txt" or "b\0c" were cut at the NUL, so a
    // cut path would find a real file.
    touch(folder + "/a");
    touch(AppDelegate::inboxPath() + "/b");
    // Built from a QChar, since a NUL inside a plain string literal would end the text there.
    const QString nul = QString(QChar(0));
    // The NUL comes in four ways: percent-encoded in a zembo URL, in a file URL, in an inbox path
    // and in a command line argument. value(0) gives an empty URL if the argument yields none, and
    // that must be refused too.
    const QList<QUrl> urls = {
        QUrl("zembo://" + QUrl::toPercentEncoding(folder, "/") + "/a%00.txt"),
        QUrl::fromLocalFile(folder + "/a" + nul + ".txt"),
        QUrl::fromLocalFile(AppDelegate::inboxPath() + "/b" + nul + "c"),
        LaunchArguments::urls({"a" + nul + "x"}, folder).value(0),
    };
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        app.controller->calls.clear();
        EXPECT_FALSE(app.delegate.handleOpenURL(url));
        EXPECT_EQ(app.calls(), QStringList());
    }
    // Being refused also means that the inbox file was not moved.
    EXPECT_TRUE(QFileInfo::exists(AppDelegate::inboxPath() + "/b"));
}
