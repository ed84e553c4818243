/*
 * Answers the table questions the preference pages share, and closes or applies a page. Whether a
 * text field accepts input hangs on the editing state of the page's table.
 */
#include "places/PreferencePage.h"

#include "places/PreferencesServices.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"

namespace zembo {

bool PreferencePageTable::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    return true;
}

EditingStyle PreferencePageTable::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::None;
}

bool PreferencePageTable::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

bool PreferencePageFields::textFieldShouldBeginEditing(QLineEdit *)
{
    return tableView()->isEditing();
}

void closePreferencePage(Screen *page)
{
    if (NavigationController *nav = page->navigationController())
        nav->dismissScreen(true);
}

void applyPreferencePageOnPad(PopoverContent *page)
{
    if (!Idiom::isPad())
        return;
    // The done action comes first, so that the refresh runs after the page has applied its values;
    // an empty updateContents is skipped.
    page->doneAction();
    if (const auto &update = PreferencesServices::shared().updateContents)
        update();
}

} // namespace zembo
