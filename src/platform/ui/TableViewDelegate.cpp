/*
 * Holds the fallback answers of a table's delegate: negative heights, empty notifications and
 * Delete as the editing style. The one method with logic builds the swipe actions from the data
 * source's permission and the editing style, and its handler hands the deletion back to the data
 * source.
 */
#include "platform/ui/TableViewDelegate.h"

#include "platform/ui/TableView.h"

#include <QCoreApplication>

namespace zembo {

qreal TableViewDelegate::tableViewHeightForRowAtIndexPath(TableView *, IndexPath)
{
    return -1;
}

qreal TableViewDelegate::tableViewHeightForHeaderInSection(TableView *, int)
{
    return -1;
}

void TableViewDelegate::tableViewWillDisplayHeaderView(TableView *, QLabel *, int) {}
void TableViewDelegate::tableViewDidSelectRowAtIndexPath(TableView *, IndexPath) {}
void TableViewDelegate::tableViewDidDeselectRowAtIndexPath(TableView *, IndexPath) {}

EditingStyle TableViewDelegate::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::Delete;
}

bool TableViewDelegate::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return true;
}

void TableViewDelegate::tableViewAccessoryButtonTappedForRowWithIndexPath(TableView *, IndexPath) {}

QList<TableRowAction> TableViewDelegate::tableViewTrailingActionsForRowAtIndexPath(TableView *tableView,
                                                                                   IndexPath indexPath)
{
    TableViewDataSource *source = tableView->dataSource();
    // The style is asked through the virtual method, so an override that returns None or Insert
    // also removes this action.
    if (!source || !source->tableViewCanEditRowAtIndexPath(tableView, indexPath) ||
        tableViewEditingStyleForRowAtIndexPath(tableView, indexPath) != EditingStyle::Delete)
        return {};
    TableRowAction remove;
    remove.title = QCoreApplication::translate("TableView", "Delete");
    // The data source is looked up again when the action runs, since it may have changed by then.
    // The captured table pointer must still be valid.
    remove.handler = [tableView](IndexPath p) {
        if (TableViewDataSource *s = tableView->dataSource())
            s->tableViewCommitEditingStyleForRowAtIndexPath(tableView, EditingStyle::Delete, p);
    };
    return {remove};
}

void TableViewDelegate::tableViewDidLongPressRowAtIndexPath(TableView *, IndexPath) {}
void TableViewDelegate::scrollViewDidScroll(TableView *) {}
void TableViewDelegate::scrollViewDidEndDragging(TableView *) {}

} // namespace zembo
