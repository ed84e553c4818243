#pragma once

#include "platform/ui/Screen.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"

#include <QStringList>

#include <memory>

namespace zembo {

class SQLiteConnection;
class TableView;
class ViewerHost;

// The list of a database's tables: "Tables", "SQL" at the left (free SQL), Done at the
// right. It owns the connection; its statement screens borrow it. Done reports a changed
// database to the host (which uploads a cache copy of a remote file). While a transaction
// begun in free SQL is open, Done first asks whether to commit it or roll it back: nothing
// shown as written is lost without the user's word when the browser closes.
class SQLite3TableViewController : public Screen, public TableViewDataSource, public TableViewDelegate
{
    Q_OBJECT
public:
    SQLite3TableViewController(std::unique_ptr<SQLiteConnection> connection, ViewerHost *host,
                               QWidget *parent = nullptr);
    ~SQLite3TableViewController() override;

    SQLiteConnection *connection() const { return m_connection.get(); }
    QStringList tableNames() const { return m_tableNames; }
    TableView *tableView() const { return m_tableView; }

    // Tag of the question about an open transaction; its buttons: 0 Cancel, 1 "Commit",
    // 2 "Roll back".
    static constexpr int OpenTransactionTag = 1;

    void doneAction();
    void launchSQLView();

    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

signals:
    // The table names have been read (or reading failed).
    void tableNamesLoaded();

private:
    void loadTableNames();
    void endTransactionAndClose(bool commit);
    void close();

    std::unique_ptr<SQLiteConnection> m_connection;
    ViewerHost *m_host;
    TableView *m_tableView;
    QStringList m_tableNames;
};

} // namespace zembo
