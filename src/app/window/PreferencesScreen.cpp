/*
 * Shows the settings as one stack of pages that is kept between showings, so reopening them
 * returns to the page last left. install connects the settings to the app and main window and
 * drops a stack from an earlier window, so it has to run before show. show builds the stack if
 * there is none, ties it to the window and puts it in a popover on a pad or a full-screen
 * presentation elsewhere. When either closes, the stack is detached from it so that it survives.
 */
#include "app/window/PreferencesScreen.h"

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/window/FileViewController.h"
#include "places/PreferencesServices.h"
#include "places/PreferencesViewController.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "viewers/web/DocuViewController.h"

#include <QPointer>

namespace zembo {

namespace {

// A guarded pointer: once the stack is deleted, by install or by a parent, it reads as null and
// show builds a new one.
QPointer<NavigationController> &kept()
{
    static QPointer<NavigationController> nav;
    return nav;
}

// The popover and the modal presentation delete what they show; the kept screen leaves
// them before that.
void keep(NavigationController *nav)
{
    nav->hide();
    nav->setParent(nullptr);
}

} // namespace

void PreferencesScreen::install(AppDelegate &app, FileViewController *window)
{
    // A new main window starts at the root page (a stack kept for an earlier window would
    // point at its delegate and keep its pages and layout).
    delete kept().data();
    PreferencesServices &s = PreferencesServices::shared();
    s.webDocument = [](const QString &path) -> Screen * {
        auto *page = new DocuViewController(path);
        page->setShowVersion(true);
        return page;
    };
    s.passwordList = &AppServices::makePasswordListScreen;
    s.dropboxCachePath = &AppDelegate::dropboxCachePath;
    s.boxCachePath = &AppDelegate::boxCachePath;
    s.ftpCachePath = &AppDelegate::ftpCachePath;
    s.webdavCachePath = &AppDelegate::webdavCachePath;
    s.flashAirCachePath = &AppDelegate::flashAirCachePath;
    // The services outlive a delegate (a test's): they reach it only while it exists.
    s.updateTintColor = [delegate = QPointer<AppDelegate>(&app)] {
        if (delegate)
            delegate->updateTintColor();
    };
    const QPointer<FileViewController> main(window);
    s.updateContents = [main] {
        if (main)
            main->updateContents();
    };
}

NavigationController *PreferencesScreen::navigationController()
{
    return kept();
}

void PreferencesScreen::show(FileViewController *window)
{
    window->dismissPopover();
    window->setSavedURL(window->getCurrentURL());
    if (!kept())
        kept() = new NavigationController(new PreferencesViewController);
    NavigationController *nav = kept();
    // Repeated at each showing, since the kept root page may have been built earlier.
    if (auto *root = qobject_cast<PreferencesViewController *>(nav->screens().value(0)))
        root->setDelegate(window);
    nav->navigationBar()->setBarTintColor(window->tintColor());
    if (Idiom::isPad()) {
        Screen *top = nav->topScreen();
        top->navigationItem()->setLeftBarButtonItems({});
        top->navigationItem()->setRightBarButtonItems({});
        // A window 700 high gives a height of 620; one 250 high would give 170 and gets the
        // minimum of 200.
        const QSize size(320, std::max(200, window->height() - 80));
        nav->setPreferredContentSize(size);
        // Pages deeper in the kept stack need the new size too, or going back would bring up one
        // from an earlier window height.
        for (Screen *screen : nav->screens())
            screen->setPreferredContentSize(size);
        // Stays null when the window has no navigation controller, and the popover is then shown
        // without an anchor.
        QWidget *anchor = nullptr;
        if (NavigationController *mainNav = window->navigationController())
            anchor = mainNav->toolbar()->widgetForItem(window->preferencesItem());
        window->presentPopover(nav, size, anchor);
        if (Popover *popover = window->currentPopOverController())
            QObject::connect(popover, &Popover::dismissed, nav, [nav] { keep(nav); });
    } else {
        window->presentScreen(nav, true, Screen::FullScreen);
        // The connection is on the stack itself, which outlives the presentation. Without the
        // single-shot type one more would be added at each showing, and keep would run several
        // times per closing.
        QObject::connect(
            nav, &Screen::dismissed, nav, [nav] { keep(nav); }, Qt::SingleShotConnection);
    }
}

// Reloads the table of the page on top, whether or not the settings are on screen. Without a
// stack, or on a page that has no table, nothing happens.
void PreferencesScreen::reload()
{
    NavigationController *nav = kept();
    if (!nav || !nav->topScreen())
        return;
    if (auto *table = nav->topScreen()->findChild<TableView *>())
        table->reloadData();
}

} // namespace zembo
