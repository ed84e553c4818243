#pragma once

#include "platform/ui/IndexPath.h"

#include <QStringList>

namespace zembo {

class TableView;
class TableViewCell;

enum class EditingStyle { None, Delete, Insert };

// Where a table gets its sections and rows from. Only the row count and the cells are required.
class TableViewDataSource
{
public:
    virtual ~TableViewDataSource() = default;

    virtual int numberOfSectionsInTableView(TableView *tableView);
    virtual int tableViewNumberOfRowsInSection(TableView *tableView, int section) = 0;
    // The cell for a row; take one from tableView->dequeueReusableCellWithIdentifier() when
    // there is one. The table owns the cell.
    virtual TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) = 0;
    virtual QString tableViewTitleForHeaderInSection(TableView *tableView, int section);
    virtual QString tableViewTitleForFooterInSection(TableView *tableView, int section);
    // Titles of the section index at the right edge; empty: no index.
    virtual QStringList sectionIndexTitlesForTableView(TableView *tableView);
    virtual int tableViewSectionForSectionIndexTitleAtIndex(TableView *tableView, const QString &title,
                                                            int index);
    virtual bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    virtual bool tableViewCanMoveRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    virtual void tableViewMoveRowAtIndexPathToIndexPath(TableView *tableView, IndexPath from, IndexPath to);
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView, EditingStyle style,
                                                              IndexPath indexPath);
};

} // namespace zembo
