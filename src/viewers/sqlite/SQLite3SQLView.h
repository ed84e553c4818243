#pragma once

#include "core/ui/QPProgressHUD.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SearchBar.h"
#include "viewers/sqlite/SQLiteGridView.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

class QLabel;

namespace zembo {

class SQLiteConnection;
class SQLiteResultModel;

// The statement screen: the rows of a table (table mode: editable cells, the row key
// hidden) or the result of free SQL typed into the SQL field (SQL mode: read-only grid).
// Work longer than a moment (a run, a cell write) shows the overlay with Cancel, which
// interrupts SQLite.
class SQLite3SQLView : public Screen, public SearchBarDelegate, public QPProgressHUDDelegate
{
    Q_OBJECT
public:
    // The connection is borrowed from the table list, which outlives this screen.
    SQLite3SQLView(SQLiteConnection *connection, const QString &tableName, QWidget *parent = nullptr);
    SQLite3SQLView(SQLiteConnection *connection, const QString &tableName, const QString &statement,
                   QWidget *parent = nullptr);
    ~SQLite3SQLView() override;

    bool showSearchField() const { return m_showSearchField; }
    void setShowSearchField(bool show);
    // The SQL field takes the keyboard.
    void focus();
    void runSQL(const QString &statement);

    QString tableName() const { return m_tableName; }
    // The SQL field, made when first wanted (a table's screen does without it).
    SearchBar *searchBar() const;
    SQLiteGridView *tableView() const { return m_tableView; }
    SQLiteResultModel *model() const { return m_model; }
    // Notes above the grid: an open transaction, a read-only table, a cut result.
    QLabel *noteLabel() const { return m_note; }
    static QString transactionNote();
    QPProgressHUD *overlay() const { return m_hud; }

    void searchBarSearchButtonClicked(SearchBar *searchBar) override;
    void searchBarCancelButtonClicked(SearchBar *searchBar) override;
    void searchBarTextDidBeginEditing(SearchBar *searchBar) override;
    void hudGotCancelled(QPProgressHUD *hud) override;
    void viewWillDisappear(bool animated) override;

signals:
    // A run ended (ok false after a failure alert).
    void runFinished(bool ok);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runStarted();
    void showOverlay();
    void hideOverlay();
    void finished(bool ok);
    void updateNote();

    SQLiteConnection *m_connection;
    QString m_tableName;
    QString m_statement;
    // A table's screen (a table name and no statement) starts without the SQL field.
    bool m_showSearchField;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_scrollerGrabbed = false;
    mutable SearchBar *m_searchBar = nullptr;
    QLabel *m_note;
    QStringList m_resultNotes;
    SQLiteGridView *m_tableView;
    QWidget *m_gridBox; // the grid and its row scroll bar
    SQLiteResultModel *m_model;
    QPointer<QPProgressHUD> m_hud;
    QTimer m_overlayDelay;
};

} // namespace zembo
