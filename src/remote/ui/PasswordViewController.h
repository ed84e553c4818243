#pragma once

#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

#include <QList>
#include <QVariantMap>

namespace zembo {

// The saved server passwords: one row per saved account ("protocol://server:port/" over the
// user name), each with its delete control. The list reads the Secret Service once when it
// is made and then changes only by its own deletes. No password is read or shown.
//
//   navigationController()->pushScreen(new PasswordViewController, true);
class PasswordViewController : public Screen, private TableViewDataSource, private TableViewDelegate
{
    Q_OBJECT
public:
    explicit PasswordViewController(QWidget *parent = nullptr);
    ~PasswordViewController() override;

    // The attribute dictionaries of the listed items, in the order shown.
    QList<QVariantMap> items() const { return m_items; }
    TableView *tableView() const { return m_table; }

    // The row title of an item: "%1://%2:%3/" (protocol code, server, port) or "%1://%2/"
    // for an item saved without a port.
    static QString titleForItem(const QVariantMap &item);
    // Items without a server first, then by server, ignoring case, digit runs by value
    // ("host9" before "host10"); equal ones keep their order.
    static void sortItems(QList<QVariantMap> &items);

private:
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView *tableView, EditingStyle style,
                                                      IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    QList<QVariantMap> m_items;
    TableView *m_table;
};

} // namespace zembo
