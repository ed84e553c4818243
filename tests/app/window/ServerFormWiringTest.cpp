// The server form and the saved-passwords list as the application registers them: the
// new-tab list's server rows push the form (inside the popover on the pad, in the modal list
// on the phone), a successful Connect closes the list and opens a tab of the right store, and
// the preferences item opens the saved-passwords list.
#include "WindowTestScopes.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "app/window/PreferencesScreen.h"
#include "core/local/FileHandlerLocal.h"
#include "core/ui/ChoiceListViewController.h"
#include "peers/ApacheDavPeer.h"
#include "peers/PyFtpdPeer.h"
#include "places/PreferencesViewController.h"
#include "places/ServerPreferencesViewController.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Switch.h"
#include "remote/FileHandlerFTP.h"
#include "remote/FileHandlerWebDAV.h"
#include "remote/ui/PasswordViewController.h"
#include "remote/ui/ServerDetailsViewController.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::IdiomScope;

namespace {

// Puts an in-memory store in place as the shared one for the scope's lifetime. The destructor body
// runs before `memory` is destroyed, so the shared pointer is back to null while the store still
// exists.
struct SecretsScope
{
    SecretsScope() { SecretStore::setShared(&memory); }
    ~SecretsScope() { SecretStore::setShared(nullptr); }
    MemorySecretStore memory;
};

// A shown window with one saved tab on a scratch folder. `controller` is declared last and so
// destroyed first: the store callbacks it holds capture `this` and use `saved`, which has to
// outlive it.
struct ServerFormWindow
{
    test::ScratchHome home;
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;

    ServerFormWindow()
    {
        FileHandlerLocal::registerForFileURLs();
        FileHandlerFTP::registerForFTPURLs();
        FileHandlerWebDAV::registerForWebDAVURLs();
        // One file tab, active index 0, overwriting on. The window therefore starts with one
        // browser view, and the counts awaited after the two connections are 2 and 3.
        saved = SavedTabs{{QUrl::fromLocalFile(home.path() + "/").toString()}, 0, true};
        FileViewController::Services services;
        // The form comes from the application's own factory, not from a double, so its wiring is
        // part of what is tested.
        services.serverForm = AppServices::makeServerForm;
        services.showPreferences = [](FileViewController *window) { PreferencesScreen::show(window); };
        controller = std::make_unique<FileViewController>(
            FileViewController::SavedTabStore{[this] { return saved; },
                                              [this](const SavedTabs &s) { saved = s; }},
            services);
        controller->resize(1024, 700);
        controller->show();
        // An EXPECT and not an ASSERT, because gtest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
    // The navigation controller of the popover (pad) or of the modal screen (phone).
    NavigationController *shownNavigation() const
    {
        // On the pad with no popover open this falls back to the presented screen. With neither,
        // the pointer is null, and qobject_cast passes null through.
        Screen *shown = Idiom::isPad() && controller->currentPopOverController()
                            ? controller->currentPopOverController()->contentScreen()
                            : controller->presentedScreen();
        return qobject_cast<NavigationController *>(shown);
    }
    // Opens the new-tab list, chooses the row with this label and returns the form that is then on
    // top. Null means that the list was not shown or that the row led to some other screen, so
    // callers assert on the result.
    ServerDetailsViewController *openForm(const QString &label)
    {
        controller->addBrowserAction();
        NavigationController *nav = shownNavigation();
        auto *list = nav ? qobject_cast<ChoiceListViewController *>(nav->topScreen()) : nullptr;
        if (!list)
            return nullptr;
        // Calls the delegate directly, as choosing the row would. The top screen is read straight
        // afterwards with no wait, so the form has to be pushed within this call.
        list->delegate().choiceSelectedInController(label, list);
        return qobject_cast<ServerDetailsViewController *>(nav->topScreen());
    }
};

} // namespace

TEST(ServerFormWiring, TheServerRowsOpenTheFormAndConnectOpensATabOfTheStore)
{
    // Without one of the tools the test returns here, before a server is started.
    for (const char *tool : {"apache2", "/usr/bin/python3"})
        if (!test::requireTool(QLatin1String(tool)))
            return;
    // Both servers are started once, outside the loop, so they serve the pad and the phone pass
    // and outlive each pass's window.
    test::PyFtpdPeer ftp;
    test::PyFtpdPeer::Options anonymous;
    anonymous.anonymous = true;
    ASSERT_TRUE(ftp.start(anonymous)) << ftp.error().toStdString();
    test::ApacheDavPeer dav;
    ASSERT_TRUE(dav.start()) << dav.error().toStdString();
    ScriptedAlertPresenter alerts;

    for (const Idiom::Kind kind : {Idiom::Pad, Idiom::Phone}) {
        SCOPED_TRACE(kind == Idiom::Pad ? "pad" : "phone");
        IdiomScope idiom(kind);
        // Store and window are new in each pass. The window, declared after the store, goes first,
        // and the item count at the end starts from an empty store.
        SecretsScope secrets;
        ServerFormWindow w;
        QStringList labels;
        for (const auto &row : w.controller->newTabChoices())
            labels << row.label;
        // Skips row 0 and compares rows 1 to 4, so both the order of the server rows and their
        // place in the list are fixed.
        EXPECT_EQ(labels.mid(1, 4),
                  (QStringList{"FTP Server", "FTPS Server", "WebDAV Server", "Secure WebDAV Server"}));

        ServerDetailsViewController *form = w.openForm("FTP Server");
        ASSERT_TRUE(form);
        EXPECT_EQ(form->title(), "FTP Server");
        EXPECT_EQ(form->preferredContentSize().width(), 320);
        // The same form sits in a popover on the pad only; on the phone it is in the modal list.
        EXPECT_EQ(w.controller->isPopOverVisible(), kind == Idiom::Pad);
        form->serverNameField()->setText("127.0.0.1");
        form->portNumberField()->setText(QString::number(ftp.port()));
        form->connectItem()->trigger();
        // The restored tab plus the FTP one. It is an ASSERT because the checks below read the
        // current browser view as the new tab.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w.controller->browserViews().size() == 2; }, test::kGuardMs));
        EXPECT_FALSE(w.controller->isPopOverVisible());
        // The popover must already be gone when the tab appears, while the modal screen is given
        // time to leave.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.controller->presentedScreen(); }, test::kGuardMs));
        EXPECT_TRUE(dynamic_cast<FileHandlerFTP *>(w.controller->browserView()->fileHandler()));
        // No user name was typed, yet the location carries "anonymous".
        EXPECT_EQ(w.controller->browserView()->currentDirectoryURL().userName(), "anonymous");

        // The list is opened anew and yields another form; the pointer from the FTP round is not
        // used again.
        form = w.openForm("WebDAV Server");
        ASSERT_TRUE(form);
        EXPECT_EQ(form->type(), "HTTP");
        form->authenticationField()->click();
        form->serverNameField()->setText("127.0.0.1");
        form->portNumberField()->setText(QString::number(dav.port()));
        form->userNameField()->setText(test::ApacheDavPeer::user());
        form->passwordField()->setText(test::ApacheDavPeer::password());
        // Typed without slashes. The tab's path checked below is "/dav/", so a slash is added on
        // both sides.
        form->serverPathField()->setText("dav");
        form->connectItem()->trigger();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w.controller->browserViews().size() == 3; }, test::kGuardMs));
        EXPECT_TRUE(dynamic_cast<FileHandlerWebDAV *>(w.controller->browserView()->fileHandler()));
        EXPECT_EQ(w.controller->browserView()->currentDirectoryURL().path(), "/dav/");
        // The password went to the saved passwords, not into the tab's URL.
        EXPECT_TRUE(w.controller->browserView()->currentDirectoryURL().password().isEmpty());
        // One item after two connections: the WebDAV password was stored, and the anonymous FTP
        // connection left nothing.
        EXPECT_EQ(secrets.memory.items().size(), 1);
    }
}

// The preferences item, "Remote Servers", "Manage Passwords": the saved-passwords list.
TEST(ServerFormWiring, ManagePasswordsInThePreferencesOpensTheSavedPasswords)
{
    // The pages pushed here and the services pointing at `app` go with the test.
    test::PreferencesScreenScope preferences;
    SecretsScope secrets;
    AppDelegate app;
    for (const Idiom::Kind kind : {Idiom::Pad, Idiom::Phone}) {
        SCOPED_TRACE(kind == Idiom::Pad ? "pad" : "phone");
        IdiomScope idiom(kind);
        ServerFormWindow w;
        // Repeated in each pass, since the item and the screen have to be tied to that pass's new
        // window.
        PreferencesScreen::install(app, w.controller.get());
        ASSERT_TRUE(w.controller->preferencesItem()->isEnabled());
        w.controller->preferencesItem()->trigger();
        NavigationController *nav = PreferencesScreen::navigationController();
        ASSERT_TRUE(nav);
        // The navigation controller is reached through a static call and keeps its pages between
        // passes, so the second pass could find the password list still on top. Popping without
        // animation makes the root the top screen at once.
        nav->popToRootScreen(false);
        auto *root = qobject_cast<PreferencesViewController *>(nav->topScreen());
        ASSERT_TRUE(root);
        root->selectRow(PreferencesViewController::RemoteServers);
        // The push is animated; the next row is chosen only after it has ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !nav->isAnimating(); }, test::kGuardMs));
        auto *page = qobject_cast<ServerPreferencesViewController *>(nav->topScreen());
        ASSERT_TRUE(page);
        page->selectRow(ServerPreferencesViewController::ShowPasswords);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !nav->isAnimating(); }, test::kGuardMs));
        EXPECT_TRUE(qobject_cast<PasswordViewController *>(nav->topScreen()));
        EXPECT_EQ(w.controller->isPopOverVisible(), kind == Idiom::Pad);
        // The preferences pages outlive `w`, so they are taken out of its popover or modal screen
        // before the window is destroyed at the end of the pass.
        if (kind == Idiom::Pad)
            w.controller->dismissPopover();
        else
            nav->dismissScreen(false);
        // Gives events posted by the dismissal a chance to run while the window still exists.
        QCoreApplication::processEvents();
    }
}
