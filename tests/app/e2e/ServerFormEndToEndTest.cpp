// Connecting to a server through the form in the running program: "+" in the tab overview,
// "FTP Server", the server's address, port, user and password typed in, Connect; the new
// tab lists the server's files, and after a restart the restored tab lists them again with
// the password from the Secret Service, asking nothing.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"
#include "SecretServicePeer.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/store/FileHandler.h"
#include "core/store/StoreServices.h"
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/TableTextCell.h"
#include "peers/PyFtpdPeer.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/secrets/SecretStore.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "remote/ui/ServerDetailsViewController.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Types text into the program's field (tapped before) and waits until the program shows the
// field's row as the replica draws it with the field holding that text: the text arrived whole,
// and into this field, before the test goes on.
bool typedInto(test::ProgramUnderX &program, const test::OffscreenReplica &replica, QLineEdit *field,
               const QWidget *row, const QString &text)
{
    if (program.run("xdotool", {"type", "--delay", "30", text}) != 0)
        return false;
    field->setText(text);
    return replica.shownBy(program, replica.rectOf(row), "server-form");
}

} // namespace

TEST(ServerFormEndToEnd, TheFormOpensAnFtpTabThatIsRestoredWithoutAPrompt)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "gnome-keyring-daemon",
                             "dbus-run-session", "/usr/bin/python3"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::PyFtpdPeer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.error().toStdString();
    for (const char *name : {"alpha.txt", "beta.txt"}) {
        QFile f(ftp.root() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    ASSERT_TRUE(QDir().mkpath(ftp.root() + "/gamma"));
    test::ScratchHome home;
    ASSERT_TRUE(test::SecretServicePeer::shared());
    SecretStore::setShared(nullptr);
    const QString folder = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile(folder + "/local.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::writePreferences({folder}, QString()));

    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    FileViewController::Services services;
    services.serverForm = AppServices::makeServerForm;
    test::OffscreenReplica replica({folder}, kPhoneWindow, {}, services);
    FileViewController *controller = replica.controller();
    auto *window = qobject_cast<NavigationController *>(replica.window());
    ASSERT_TRUE(window);

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(replica.shownBy(program, replica.rowRect(0, "local.txt"), "server-form"))
        << program.log().toStdString();

    // The tab overview, then its "+".
    const QPoint tabs = replica.toolbarItem("Tabs");
    controller->toggleTabOverview();
    replica.waitUntilStill();
    const QRect toolbar = replica.rectOf(window->toolbar());
    const QPoint plus = replica.rectOf(controller->toolbarWidget(controller->addBrowserItem())).center();
    program.tap(tabs);
    ASSERT_TRUE(replica.shownBy(program, toolbar, "server-form")) << program.log().toStdString();
    program.tap(plus);

    // "FTP Server" in the new-tab list.
    controller->addBrowserAction();
    replica.waitUntilStill();
    auto *listNav = qobject_cast<NavigationController *>(controller->presentedScreen());
    ASSERT_TRUE(listNav);
    auto *list = qobject_cast<ChoiceListViewController *>(listNav->topScreen());
    ASSERT_TRUE(list);
    const int ftpRow = int(list->choices().indexOf("FTP Server"));
    ASSERT_GE(ftpRow, 0);
    TableView *table = list->tableView();
    const QRectF r = table->rectForRowAtIndexPath({0, ftpRow}).translated(0, -table->contentOffset());
    const QRect row(table->viewport()->mapTo(window, r.topLeft().toPoint()), r.size().toSize());
    ASSERT_TRUE(replica.shownBy(program, row, "server-form")) << program.log().toStdString();
    program.tap(row.center());

    // The form: server, port, the switch, user and password, Connect.
    list->delegate().choiceSelectedInController("FTP Server", list);
    replica.waitUntilStill();
    auto *form = qobject_cast<ServerDetailsViewController *>(listNav->topScreen());
    ASSERT_TRUE(form);
    const QRect portRow = replica.rectOf(form->portNumberCell());
    ASSERT_TRUE(replica.shownBy(program, portRow, "server-form")) << program.log().toStdString();
    program.tap(replica.rectOf(form->serverNameField()).center());
    ASSERT_TRUE(typedInto(program, replica, form->serverNameField(), form->serverNameCell(), "127.0.0.1"))
        << program.log().toStdString();
    program.tap(replica.rectOf(form->portNumberField()).center());
    ASSERT_EQ(program.run("xdotool", {"key", "ctrl+a"}), 0);
    ASSERT_TRUE(typedInto(program, replica, form->portNumberField(), form->portNumberCell(),
                          QString::number(ftp.port())))
        << program.log().toStdString();
    program.tap(replica.rectOf(form->authenticationField()).center());
    form->authenticationField()->click();
    replica.waitUntilStill();
    const QRect passwordRow = replica.rectOf(form->passwordCell());
    ASSERT_TRUE(replica.shownBy(program, passwordRow, "server-form")) << program.log().toStdString();
    program.tap(replica.rectOf(form->userNameField()).center());
    ASSERT_TRUE(
        typedInto(program, replica, form->userNameField(), form->userNameCell(), test::PyFtpdPeer::user()))
        << program.log().toStdString();
    program.tap(replica.rectOf(form->passwordField()).center());
    ASSERT_TRUE(typedInto(program, replica, form->passwordField(), form->passwordCell(),
                          test::PyFtpdPeer::password()))
        << program.log().toStdString();
    program.tap(replica.button("Connect"));

    // The program saves the typed password in the keyring, from where the tab made here reads
    // it: it is looked for there until it comes.
    const auto savedPassword = [&] {
        QByteArray saved;
        test::runTool("secret-tool",
                      {"lookup", "xdg:schema", SecretServiceStore::SchemaName, "account",
                       test::PyFtpdPeer::user(), "protocol", "ftp", "server", "127.0.0.1", "port",
                       QString::number(ftp.port()), "accessGroup",
                       QString::fromLatin1(FileHandler::KeychainAccessGroup)},
                      &saved);
        return QString::fromUtf8(saved);
    };
    ASSERT_TRUE(test::eventually([&] { return savedPassword() == test::PyFtpdPeer::password(); }))
        << savedPassword().toStdString();

    // The new tab, drawn here on the same server with the password the program saved.
    QUrl url(ftp.url());
    controller->connectToURLWithPassword(url, QString());
    ASSERT_EQ(controller->browserViews().size(), 2);
    ASSERT_TRUE(test::eventually([&] { return !replica.rowRect(1, "alpha.txt").isNull(); }));
    replica.waitUntilStill();
    const QRect alpha = replica.rowRect(1, "alpha.txt");
    const QRect gamma = replica.rowRect(1, "gamma");
    ASSERT_TRUE(replica.shownBy(program, alpha, "server-form")) << program.log().toStdString();
    EXPECT_TRUE(replica.shownBy(program, gamma, "server-form"));
    // A restart restores the tab, which lists with the saved password and asks nothing.
    program.stop();
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    EXPECT_TRUE(replica.shownBy(program, alpha, "server-form")) << program.log().toStdString();
    EXPECT_EQ(program.visibleWindows(), 1);
    program.stop();
    StoreServices::shared() = StoreServices{};
}
