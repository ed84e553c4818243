#pragma once

#include "platform/ui/IndexPath.h"
#include "platform/ui/TableViewDataSource.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

class QLabel;

namespace zembo {

// A button revealed by swiping a row to the left (or by its delete control).
struct TableRowAction
{
    QString title;
    QColor color = QColor(220, 40, 40);
    std::function<void(IndexPath)> handler;
};

// What a table tells its owner and asks about row looks. Everything is optional.
class TableViewDelegate
{
public:
    virtual ~TableViewDelegate() = default;

    // Height of a row; a negative answer takes the table's rowHeight.
    virtual qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    // Height of a section's header when it has a title; negative: the style's height.
    virtual qreal tableViewHeightForHeaderInSection(TableView *tableView, int section);
    // A section's header label was made: the owner may restyle it.
    virtual void tableViewWillDisplayHeaderView(TableView *tableView, QLabel *header, int section);
    virtual void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    virtual void tableViewDidDeselectRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    virtual EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    virtual bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView *tableView, IndexPath indexPath);
    // Swipe actions; the default offers "Delete" for editable rows whose style is Delete,
    // which commits the deletion through the data source.
    virtual QList<TableRowAction> tableViewTrailingActionsForRowAtIndexPath(TableView *tableView,
                                                                            IndexPath indexPath);
    virtual void tableViewDidLongPressRowAtIndexPath(TableView *tableView, IndexPath indexPath);
    // Scrolling, including the pull beyond the top (contentOffset() below 0).
    virtual void scrollViewDidScroll(TableView *tableView);
    virtual void scrollViewDidEndDragging(TableView *tableView);
};

} // namespace zembo
