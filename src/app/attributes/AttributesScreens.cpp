/*
 * Builds an attributes screen for a browser tab and puts it on show. Both entry points check the
 * browser and its file handler, have the view controller made for a local item, a remote entry or
 * a new item, and pass it to present(). That function wires the screen's reports back to the
 * browser, wraps the screen in a navigation controller and chooses between popover, form sheet,
 * full screen and a plain window. A null return means that no screen was opened.
 */
#include "app/attributes/AttributesScreens.h"

#include "app/attributes/AttributesViewController.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"

#include <QPointer>

namespace zembo {

namespace {

// On the pad, with popoverOnPad, the screen opens in a popover pointing at entryRow's
// accessory button in the browser's current table.
AttributesViewController *present(FileBrowserView *browser, std::unique_ptr<AttributesViewController> screen,
                                  bool popoverOnPad, const std::optional<IndexPath> &entryRow = std::nullopt)
{
    // The factory answers null for an item it cannot examine; nothing is presented then.
    if (!screen)
        return nullptr;
    // A report may come after the tab is gone, so the functions hold a guarded pointer: once the
    // browser is deleted it reads null and the report does nothing.
    QPointer<FileBrowserView> target(browser);
    AttributesViewControllerDelegate reports;
    reports.attributesChanged = [target](const QUrl &url) {
        if (target)
            target->attributesChanged(url);
    };
    reports.choiceSelected = [target](const QString &title) {
        if (target)
            target->choiceSelected(title);
    };
    reports.goToDirectoryURLAnimated = [target](const QUrl &url, bool animated) {
        if (target)
            target->goToDirectoryURLAnimated(url, animated);
    };
    screen->setDelegate(reports);
    // The unique_ptr gives the screen up before it goes into the navigation controller; otherwise
    // the return would delete what is on show.
    AttributesViewController *shown = screen.release();
    FileViewController *owner = browser->viewController();
    // On the pad an item's attributes open in a popover at its row; closing it applies them.
    const bool popover = popoverOnPad && owner && Idiom::isPad();
    shown->setPopOver(popover);
    auto *nav = new NavigationController(shown);
    if (browser->tintColor())
        nav->navigationBar()->setBarTintColor(browser->tintColor());
    // The popover is 70 less high than the browser but at least 200: a browser height of 600 gives
    // 530, one of 250 gives 200 rather than 180.
    if (popover)
        owner->presentPopoverFromRect(
            nav, QSize(320, std::max(200, browser->height() - 70)),
            browser->popoverRectForRow(entryRow, FileBrowserView::RowSpot::Accessory),
            browser->currentTableView()->viewport(), Popover::ArrowLeft | Popover::ArrowRight);
    else if (owner)
        owner->presentScreen(nav, true, Idiom::isPad() ? Screen::FormSheet : Screen::FullScreen);
    else
        nav->show();
    return shown;
}

} // namespace

AttributesViewController *AttributesScreens::showAttributesForEntry(FileBrowserView *browser,
                                                                    const FileInfoPtr &entry)
{
    if (!browser || !entry || !browser->fileHandler())
        return nullptr;
    const std::optional<IndexPath> row = browser->fileHandler()->indexPathForURL(entry->fileURL);
    if (entry->fileURL.isLocalFile())
        return present(browser,
                       AttributesViewController::createWithFileURLFileHandlerCreate(
                           entry->fileURL, browser->fileHandler(), false),
                       true, row);
    return present(browser,
                   std::make_unique<AttributesViewController>(entry->fileURL, browser->fileHandler(), *entry),
                   true, row);
}

AttributesViewController *AttributesScreens::showCreationScreen(FileBrowserView *browser)
{
    if (!browser || !browser->fileHandler())
        return nullptr;
    return present(browser,
                   AttributesViewController::createWithFileURLFileHandlerCreate(
                       browser->currentDirectoryURL(), browser->fileHandler(), true),
                   false);
}

} // namespace zembo
