#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"
#include "platform/ui/TextFieldDelegate.h"

namespace zembo {

class PopoverContent;
class Screen;

// What the preference pages answer their table alike: the table is kept editing, so that
// fields take input and rows can be tapped, but no row is deleted or indented.
class PreferencePageTable : public TableViewDataSource, public TableViewDelegate
{
protected:
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
};

// A page with text fields besides: a field takes input only while the page's table edits.
class PreferencePageFields : public PreferencePageTable, public TextFieldDelegate
{
public:
    virtual TableView *tableView() const = 0;

protected:
    bool textFieldShouldBeginEditing(QLineEdit *textField) override;
};

// Closes the page (its navigation dismisses it).
void closePreferencePage(Screen *page);
// On a pad the page is a popover that applies every change at once: its done action runs and
// the contents are refreshed. Nothing on a phone, where the page applies when it closes.
void applyPreferencePageOnPad(PopoverContent *page);

} // namespace zembo
