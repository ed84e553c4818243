/*
 * Lists a database's tables and opens a statement screen for a chosen table or for free SQL.
 * Database work is queued with the connection's run, and its outcome is posted back with
 * runOnMain, where the members and widgets are touched. Done goes through doneAction, which closes
 * at once or first asks about an open transaction; endTransactionAndClose then closes only if the
 * transaction really ended. The statement screens use this object's connection, so it has to
 * outlive their work.
 */
#include "viewers/sqlite/SQLite3TableViewController.h"

#include "core/types/ViewerHost.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "viewers/sqlite/SQLite3SQLView.h"
#include "viewers/sqlite/SQLite3ShowError.h"
#include "viewers/sqlite/SQLiteConnection.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <sqlite3.h>

namespace zembo {

SQLite3TableViewController::SQLite3TableViewController(std::unique_ptr<SQLiteConnection> connection,
                                                       ViewerHost *host, QWidget *parent)
    : Screen(parent), m_connection(std::move(connection)), m_host(host),
      m_tableView(new TableView(TableView::Plain, this))
{
    setTitle(localizedString("Tables"));
    auto *sql = new BarItem(localizedString("SQL"), this);
    sql->setStyle(BarItem::Bordered);
    connect(sql, &BarItem::triggered, this, &SQLite3TableViewController::launchSQLView);
    navigationItem()->setLeftBarButtonItem(sql);
    auto *done = BarItem::systemItem(BarItem::SystemDone, this);
    connect(done, &BarItem::triggered, this, &SQLite3TableViewController::doneAction);
    navigationItem()->setRightBarButtonItem(done);

    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    // Comes last because its answer reloads the table view, which asks this object for rows.
    loadTableNames();
}

// The statement screens above borrow the connection but do not use it once gone from
// view; closing the connection interrupts whatever still runs.
SQLite3TableViewController::~SQLite3TableViewController() = default;

void SQLite3TableViewController::loadTableNames()
{
    // The screen may be gone before the answer arrives. The guarded pointer is carried through the
    // work and looked at only on the main thread.
    QPointer<SQLite3TableViewController> self(this);
    m_connection->run([self](SQLiteConnection &c) {
        QStringList names;
        const char *message = nullptr;
        sqlite3_stmt *stmt = nullptr;
        int rc =
            sqlite3_prepare_v2(c.handle(), "select name from sqlite_master where type='table' order by name;",
                               -1, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            message = "Failed to prepare for fetching table names";
        } else {
            // The loop leaves the last code in rc: SQLITE_DONE means all names were read. Any
            // other code sets the message, and the names read so far are still listed beside the
            // alert.
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
            if (rc != SQLITE_DONE)
                message = "Failed to fetch table names";
        }
        // Copied before the statement is finalized and before other work on the connection can
        // replace SQLite's text. It is filled after a success too, but shown only when a message
        // is set. Finalizing a null statement after a failed prepare does nothing.
        const QString text = QString::fromUtf8(sqlite3_errmsg(c.handle()));
        sqlite3_finalize(stmt);
        runOnMain([self, names, message, text, rc] {
            if (!self)
                return;
            self->m_tableNames = names;
            self->m_tableView->reloadData();
            if (message)
                SQLite3ShowError(localizedString(message), text, rc, self);
            emit self->tableNamesLoaded();
        });
    });
}

void SQLite3TableViewController::doneAction()
{
    if (!m_connection->isInTransaction()) {
        close();
        return;
    }
    AlertRequest alert;
    alert.tag = OpenTransactionTag;
    alert.title = localizedString("Transaction open");
    alert.message =
        localizedString("The changes made since BEGIN reach the file only when the transaction is "
                        "committed. Commit them, or roll them back?");
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles << localizedString("Commit") << localizedString("Roll back");
    QPointer<SQLite3TableViewController> self(this);
    AlertPresenter::shared().present(alert, this, [self](const AlertAnswer &answer) {
        // Cancel, or any answer other than the two buttons, leaves both the screen and the
        // transaction as they are.
        if (!self || (answer.buttonIndex != 1 && answer.buttonIndex != 2))
            return;
        self->endTransactionAndClose(answer.buttonIndex == 1);
    });
}

void SQLite3TableViewController::endTransactionAndClose(bool commit)
{
    QPointer<SQLite3TableViewController> self(this);
    m_connection->run([self, commit](SQLiteConnection &c) {
        QString text;
        int rc = SQLITE_OK;
        // Asked again here because the transaction may have ended since the question was put. In
        // that case there is nothing to commit or roll back, and the screen simply closes.
        const bool ended = !c.isInTransaction() || c.endTransaction(commit, &text, &rc);
        runOnMain([self, commit, ended, text, rc] {
            if (!self)
                return;
            if (!ended) { // the transaction stays open and the browser with it
                SQLite3ShowError(localizedString(commit ? "Failed to commit the transaction"
                                                        : "Failed to roll back the transaction"),
                                 text, rc, self);
                return;
            }
            self->close();
        });
    });
}

void SQLite3TableViewController::close()
{
    // The host is optional and hears only of a changed database. It is told before the screen is
    // dismissed, while the connection and its path are still at hand.
    if (m_host && m_connection->hasChanged())
        m_host->fileUpdated(m_connection->path());
    dismissScreen(true);
}

void SQLite3TableViewController::launchSQLView()
{
    // An empty table name selects SQL mode: the field is shown and nothing runs until the user
    // enters a statement.
    auto *view = new SQLite3SQLView(m_connection.get(), QString());
    if (NavigationController *nav = navigationController())
        nav->pushScreen(view, true);
    view->focus();
}

int SQLite3TableViewController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(m_tableNames.size());
}

TableViewCell *SQLite3TableViewController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                          IndexPath indexPath)
{
    // Lookup and creation must use the same identifier, or no cell would be found for reuse. A
    // reused cell still carries its former row's text, so the text is set on both paths.
    TableViewCell *cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("."));
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("."));
    cell->textLabel()->setText(m_tableNames.value(indexPath.row));
    cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
    return cell;
}

void SQLite3TableViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    tableView->deselectRowAtIndexPath(indexPath, true);
    // value() gives an empty string for a row outside the list instead of failing.
    const QString name = m_tableNames.value(indexPath.row);
    auto *view = new SQLite3SQLView(m_connection.get(), name);
    // The name alone has already turned the field off and started reading the rows in the
    // constructor; this call only keeps it off.
    view->setShowSearchField(false);
    if (NavigationController *nav = navigationController())
        nav->pushScreen(view, true);
}

} // namespace zembo
