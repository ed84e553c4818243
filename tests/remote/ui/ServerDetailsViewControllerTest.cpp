// The server form offscreen: rows per type, the switch, the return-key walk, the checks of
// Connect with their alerts, and the URL it builds, checked against Python's urlsplit.
#include "remote/ui/ServerDetailsViewController.h"
#include "core/ui/TableTextCell.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Switch.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// The form shown in a navigation controller, as the new-tab list shows it.
struct ShownForm
{
    // Builds the form and shows it in an active window, because keyboard focus, which several
    // tests check, needs one.
    explicit ShownForm(const QString &type) : form(new ServerDetailsViewController(type)), nav(form)
    {
        nav.resize(320, 600);
        nav.show();
        QApplication::setActiveWindow(&nav);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&nav));
        // Called by hand so the form has done its work for appearing before a test touches it.
        form->viewWillAppear(false);
    }
    // The number of rows in each section, top to bottom, so one comparison shows which rows the
    // switch has added or removed.
    QList<int> rowCounts() const
    {
        TableView *t = form->tableView();
        QList<int> counts;
        for (int s = 0; s < t->numberOfSections(); ++s)
            counts << t->numberOfRowsInSection(s);
        return counts;
    }
    // Must stay declared before nav: members are initialised in this order, and nav is built from
    // the form.
    ServerDetailsViewController *form;
    NavigationController nav;
};

} // namespace

TEST(ServerDetailsForm, EachTypeShowsItsTitlePortAndRows)
{
    struct Case
    {
        QString type;
        quint32 port;
    };
    for (const Case &c : {Case{"FTP", 21}, Case{"FTPS", 21}, Case{"HTTP", 80}, Case{"HTTPS", 443}}) {
        SCOPED_TRACE(c.type.toStdString());
        ShownForm shown(c.type);
        ServerDetailsViewController *form = shown.form;
        EXPECT_EQ(form->title(), c.type + " Server");
        EXPECT_EQ(form->portNumber(), c.port);
        EXPECT_EQ(form->portNumberField()->text(), QString::number(c.port));
        EXPECT_EQ(form->connectItem()->title(), "Connect");
        EXPECT_EQ(form->connectItem()->style(), BarItem::Done);
        EXPECT_EQ(form->navigationItem()->rightBarButtonItems(), QList<BarItem *>{form->connectItem()});
        EXPECT_FALSE(form->authentication());
        EXPECT_TRUE(form->tableView()->isEditing());
        // Server address and port, then the switch alone, then the path. With the switch on, the
        // middle section also holds user name and password, which gives 2, 3, 1.
        EXPECT_EQ(shown.rowCounts(), (QList<int>{2, 1, 1}));
        EXPECT_EQ(form->serverNameField()->placeholderText(), "Server Address");
        EXPECT_EQ(form->serverPathField()->placeholderText(), "Path");
        EXPECT_EQ(form->portNumberCell()->label()->text(), "Port");
        EXPECT_EQ(form->authenticationCell()->label()->text(), "Authentication");
        EXPECT_EQ(form->userNameCell()->label()->text(), "Username");
        EXPECT_EQ(form->passwordCell()->label()->text(), "Password");
        EXPECT_EQ(form->passwordField()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(form->userNameField()->echoMode(), QLineEdit::Normal);
        // The path is the last field of the walk, so its key reads Go and connects, while the
        // other fields lead on with Next.
        EXPECT_EQ(form->serverPathField()->property("returnKeyType").toString(), "Go");
        for (QLineEdit *f :
             {form->serverNameField(), form->portNumberField(), form->userNameField(), form->passwordField()})
            EXPECT_EQ(f->property("returnKeyType").toString(), "Next");
        // The identifiers don't all follow the accessors: the path cell shares the one of the
        // server cell, and the authentication cell has "anonymousLoginCell_ID".
        const QList<QPair<TableTextCell *, QString>> ids{
            {form->serverNameCell(), "serverNameCell_ID"},
            {form->portNumberCell(), "portNumberCell_ID"},
            {form->authenticationCell(), "anonymousLoginCell_ID"},
            {form->userNameCell(), "userNameCell_ID"},
            {form->passwordCell(), "passwordCell_ID"},
            {form->serverPathCell(), "serverNameCell_ID"}};
        for (const auto &[cell, id] : ids)
            EXPECT_EQ(cell->reuseIdentifier(), id);
        // The rows on screen are the form's rows.
        EXPECT_EQ(form->tableView()->cellForRowAtIndexPath({2, 0}), form->serverPathCell());

        form->authenticationField()->click();
        EXPECT_TRUE(form->authentication());
        // Counted right after the click, so the new rows must be there at once, without waiting
        // for an animation.
        EXPECT_EQ(shown.rowCounts(), (QList<int>{2, 3, 1}));
        EXPECT_EQ(form->tableView()->cellForRowAtIndexPath({1, 2}), form->passwordCell());
    }
}

TEST(ServerDetailsForm, TheSwitchGrowsAndShrinksTheContentByAHundredAndKeepsTheHiddenTexts)
{
    ShownForm shown("FTP");
    ServerDetailsViewController *form = shown.form;
    // A known starting height. The switch adds 100 when it goes on and takes 100 off when it goes
    // off, so the height runs 400, 500, 400, 500 and does not creep up with repeated use.
    form->setPreferredContentSize(QSize(320, 400));
    // A tap on the switch, as a user gives it.
    QTest::mouseClick(form->authenticationField(), Qt::LeftButton);
    EXPECT_TRUE(form->authentication());
    EXPECT_EQ(form->preferredContentSize(), QSize(320, 500));
    form->userNameField()->setText("me");
    form->passwordField()->setText("pw");
    // Switching off takes the two rows away but not their text, which is back after the next
    // click.
    form->authenticationField()->click();
    EXPECT_EQ(form->preferredContentSize(), QSize(320, 400));
    EXPECT_EQ(shown.rowCounts(), (QList<int>{2, 1, 1}));
    form->authenticationField()->click();
    EXPECT_EQ(form->preferredContentSize(), QSize(320, 500));
    EXPECT_EQ(form->userNameField()->text(), "me");
    EXPECT_EQ(form->passwordField()->text(), "pw");
}

TEST(ServerDetailsForm, TheReturnKeyWalksTheFieldsAndThenConnects)
{
    for (const bool authentication : {false, true}) {
        SCOPED_TRACE(authentication ? "switch on" : "switch off");
        // A new presenter for each round, so the count of alerts starts at zero.
        ScriptedAlertPresenter alerts;
        ShownForm shown("FTP");
        ServerDetailsViewController *form = shown.form;
        if (authentication)
            form->authenticationField()->click();
        // The expected order of focus. User name and password belong to it only while their rows
        // are shown: three fields with the switch off, five with it on.
        QList<QLineEdit *> walk{form->serverNameField(), form->portNumberField()};
        if (authentication)
            walk << form->userNameField() << form->passwordField();
        walk << form->serverPathField();
        form->serverNameField()->setFocus();
        // Focus may arrive late, and a key sent before that would test nothing.
        ASSERT_TRUE(test::waitFor([&] { return QApplication::focusWidget() == walk.first(); }));
        // Stops one field short, as Return in the last field connects: two steps for three fields,
        // four for five.
        for (int i = 0; i + 1 < walk.size(); ++i) {
            QTest::keyClick(walk[i], Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), walk[i + 1]) << i;
        }
        // The server field is empty, so a Return that connected too early would have raised an
        // alert by now.
        EXPECT_TRUE(alerts.presented().isEmpty());
        // The path's Go connects: with no server the first check answers.
        QTest::keyClick(walk.last(), Qt::Key_Return);
        ASSERT_EQ(alerts.presented().size(), 1);
        EXPECT_EQ(alerts.presented().first().message, "The server name must not be empty.");
    }
}

TEST(ServerDetailsForm, ConnectChecksTheFieldsInOrder)
{
    struct Case
    {
        QString server, port;
        bool authentication;
        QString user, password, alert;
    };
    const QString invalidPort = "Please enter a valid port number.";
    // The first row is wrong in its server, port and user name at once and still gets the server
    // alert, which fixes the order of the checks. A port must be a number from 1 to 65535 with
    // nothing around it, so "21abc" and " 21" fail. The last row passes the field checks and is
    // refused only when the URL is built; its alert shows the parts as typed, without the
    // password.
    const QList<Case> cases{
        {"", "abc", true, "", "", "The server name must not be empty."},
        {"host", "", false, "", "", invalidPort},
        {"host", "0", false, "", "", invalidPort},
        {"host", "abc", false, "", "", invalidPort},
        {"host", "21abc", false, "", "", invalidPort},
        {"host", "65536", false, "", "", invalidPort},
        {"host", "-21", false, "", "", invalidPort},
        {"host", " 21", false, "", "", invalidPort},
        {"host", "21", true, "", "", "The user name must not be empty."},
        {"host", "21", true, "me", "", "The password must not be empty."},
        {"evil@good.example", "21", true, "me", "pw", "URL is invalid:\n: ftp://me@evil@good.example:21/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.server + " " + c.port + " " + c.user).toStdString());
        ScriptedAlertPresenter alerts;
        ShownForm shown("FTP");
        ServerDetailsViewController *form = shown.form;
        // User name and password are asked for only with the switch on, so it is set before
        // Connect.
        if (c.authentication)
            form->authenticationField()->click();
        form->serverNameField()->setText(c.server);
        form->portNumberField()->setText(c.port);
        form->userNameField()->setText(c.user);
        form->passwordField()->setText(c.password);
        form->connectItem()->trigger();
        // Exactly one alert: the first failed check ends the attempt.
        ASSERT_EQ(alerts.presented().size(), 1);
        EXPECT_EQ(alerts.presented().first().title, "Error");
        EXPECT_EQ(alerts.presented().first().message, c.alert);
        EXPECT_EQ(alerts.presented().first().cancelButtonTitle, "Close");
        // A refused form makes no file handler, and Connect stays enabled so the user can correct
        // the field and try again.
        EXPECT_FALSE(form->fileHandler());
        EXPECT_TRUE(form->connectItem()->isEnabled());
    }
    // Both ends of the range and a number with leading zeros are accepted, seen by a result other
    // than 0.
    for (const char *port : {"1", "21", "65535", "00021"})
        EXPECT_NE(ServerDetailsViewController::portNumberFromText(port), 0u) << port;
}

// The URLs of the form, read back by Python's urlsplit: the host, user, port and path are
// exactly what was typed into their own fields.
TEST(ServerDetailsForm, TheURLIsBuiltFromItsParts)
{
    if (!test::requireTool("/usr/bin/python3"))
        return;
    // What the form holds and what must come of it. The URL is compared as text, and its user and
    // path once more after urlsplit has taken it apart.
    struct Case
    {
        QString type;
        bool authentication;
        QString user, server, path;
        QString expected;     // the URL text, or empty: refused
        QString expectedUser; // urlsplit's user, decoded
        QString expectedPath; // urlsplit's path, decoded
    };
    // Without authentication the typed user is ignored: FTP and FTPS get "anonymous", HTTP and
    // HTTPS no user. The path gets one slash at each end and its special characters encoded, so
    // "/a b/c#d?" becomes "/a%20b/c%23d%3F/". An IPv6 address may come with or without brackets.
    // The servers refused at the end mostly hold a character that would move text into another
    // part of the URL: "a/b" would put b in the path, "host:22" would set a port.
    const QList<Case> cases{
        {"FTP", false, "", "host", "", "ftp://anonymous@host:21/", "anonymous", "/"},
        {"FTPS", false, "ignored", "host", "pub", "ftps://anonymous@host:21/pub/", "anonymous", "/pub/"},
        {"HTTPS", false, "ignored", "host", "", "https://host:443/", "", "/"},
        {"HTTP", false, "", "host", "dav/", "http://host:80/dav/", "", "/dav/"},
        {"HTTP", true, "me", "host", "/a b/c#d?", "http://me@host:80/a%20b/c%23d%3F/", "me", "/a b/c#d?/"},
        {"FTP", true, "me@x:y", "host", "", "ftp://me%40x%3Ay@host:21/", "me@x:y", "/"},
        {"HTTPS", true, "me", "::1", "", "https://me@[::1]:443/", "me", "/"},
        {"FTP", true, "me", "[::1]", "", "ftp://me@[::1]:21/", "me", "/"},
        {"HTTP", false, "", "192.168.0.1", "", "http://192.168.0.1:80/", "", "/"},
        {"HTTP", false, "", "Files.Example.org", "", "http://files.example.org:80/", "", "/"},
        {"FTP", false, "", "evil@good.example", "", "", "", ""},
        {"FTP", false, "", "a/b", "", "", "", ""},
        {"FTP", false, "", "host name", "", "", "", ""},
        {"FTP", false, "", "host?x", "", "", "", ""},
        {"FTP", false, "", "host#x", "", "", "", ""},
        {"FTP", false, "", "host:22", "", "", "", ""},
        {"FTP", false, "", "[host]", "", "", "", ""},
        {"FTP", false, "", "-host", "", "", "", ""},
    };
    QJsonArray urls;
    for (const Case &c : cases) {
        SCOPED_TRACE((c.type + " " + c.server + " " + c.user + " " + c.path).toStdString());
        const quint32 port = ServerDetailsViewController::defaultPortForType(c.type);
        // The password is passed in each case, so the check below can show that it stays out of
        // the URL text.
        const auto made = ServerDetailsViewController::serverURL(c.type, c.server, port, c.authentication,
                                                                 c.user, "pw", c.path);
        // A refused server gives an error and an invalid URL, and there is nothing for Python to
        // read back.
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(made.error.startsWith("URL is invalid:\n: ")) << made.error.toStdString();
            EXPECT_FALSE(made.url.isValid());
            continue;
        }
        ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
        // Fully encoded, so "#" and "?" from the path stay %23 and %3F and can't start a fragment
        // or a query.
        const QString text = made.url.toString(QUrl::FullyEncoded);
        EXPECT_EQ(text, c.expected);
        EXPECT_FALSE(text.contains("pw"));
        // urlsplit gives the host name in lower case and without brackets, so the typed server is
        // brought to that form before the comparison.
        urls.append(QJsonObject{{"url", text},
                                {"host", QString(c.server).remove('[').remove(']').toLower()},
                                {"user", c.expectedUser},
                                {"port", int(port)},
                                {"path", c.expectedPath}});
    }
    // Compares each URL's parts with the expected ones and prints the list of mismatches. The
    // empty query and fragment show that the whole path stayed a path, and None for the password
    // means that the URL has no password part at all.
    const QByteArray script =
        "import json, sys, urllib.parse as u\n"
        "bad = []\n"
        "for c in json.load(sys.stdin):\n"
        "    s = u.urlsplit(c['url'])\n"
        "    got = (s.hostname, u.unquote(s.username or ''), s.port, u.unquote(s.path),\n"
        "           s.query, s.fragment, s.password)\n"
        "    want = (c['host'], c['user'], c['port'], c['path'], '', '', None)\n"
        "    if got != want: bad.append((c['url'], got, want))\n"
        "print(bad)\n";
    QByteArray out;
    QByteArray err;
    // One Python run reads all the URLs from standard input. The exit code is checked first, so a
    // script that fails shows its error text and not just a missing "[]".
    ASSERT_EQ(test::runTool("/usr/bin/python3", {"-c", QString::fromUtf8(script)}, &out,
                            QJsonDocument(urls).toJson(), &err),
              0)
        << err.toStdString();
    EXPECT_EQ(out.trimmed(), "[]");
}

// The focused field's row comes to the top when it was not in full view; a row in view stays.
TEST(ServerDetailsForm, TheFocusedRowScrollsToTheTop)
{
    ShownForm shown("HTTP");
    ServerDetailsViewController *form = shown.form;
    // Too low for all the rows, so the table has something to scroll.
    shown.nav.resize(320, 160);
    form->authenticationField()->click();
    TableView *table = form->tableView();
    ASSERT_TRUE(test::waitFor([&] { return table->contentOffset() == 0; }));
    // The port is the second row from the top and in full view, so focusing it must leave the
    // table where it is.
    form->portNumberField()->setFocus();
    // No scroll runs, nor was one left queued.
    ASSERT_TRUE(test::queuedEventsHandled());
    for (const QVariantAnimation *animation : table->findChildren<QVariantAnimation *>())
        EXPECT_NE(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(table->contentOffset(), 0);
    // The path is the last row and out of view, so this focus has to scroll.
    form->serverPathField()->setFocus();
    const qreal top = table->rectForRowAtIndexPath({2, 0}).top();
    // The table can't scroll past its end. With a content height of 300, a viewport of 100 and the
    // row at 250, the offset stops at 200 and the row ends up below the top.
    const qreal max = table->contentHeight() - table->viewport()->height();
    // Without any room to scroll, the check below would hold at offset 0 and prove nothing.
    ASSERT_GT(max, 0);
    // The scroll takes time, so the offset is polled; a difference below one pixel is allowed for
    // fractions.
    EXPECT_TRUE(test::waitFor([&] { return std::abs(table->contentOffset() - std::min(top, max)) < 1; }))
        << table->contentOffset() << " " << top << " " << max;
}
