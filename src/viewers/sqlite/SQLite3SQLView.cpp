/*
 * Shows a table's rows or the result of a statement in a grid, and keeps the overlay and the notes
 * in step with the work. openTable and runSQL hand the work to the model, whose signals come back
 * here: a start arms the overlay timer, a successful end refreshes the notes and shows the grid, a
 * failure raises an alert. The connection is borrowed and shared with the table list, so leaving
 * the screen interrupts it only while this screen's own model is busy.
 */
#include "viewers/sqlite/SQLite3SQLView.h"

#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "viewers/sqlite/SQLite3ShowError.h"
#include "viewers/sqlite/SQLiteCellDelegate.h"
#include "viewers/sqlite/SQLiteConnection.h"
#include "viewers/sqlite/SQLiteGridView.h"
#include "viewers/sqlite/SQLiteResultModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QScroller>
#include <QVBoxLayout>

#include <sqlite3.h>

namespace zembo {

SQLite3SQLView::SQLite3SQLView(SQLiteConnection *connection, const QString &tableName, QWidget *parent)
    : SQLite3SQLView(connection, tableName, QString(), parent)
{}

// The SQL field is wanted unless there is a table name and no statement: "users" with an empty
// statement gives false, while an empty name, or "users" with a statement, gives true.
SQLite3SQLView::SQLite3SQLView(SQLiteConnection *connection, const QString &tableName,
                               const QString &statement, QWidget *parent)
    : Screen(parent), m_connection(connection), m_tableName(tableName), m_statement(statement),
      m_showSearchField(tableName.isEmpty() || !statement.isEmpty()), m_note(new QLabel(this)),
      m_model(new SQLiteResultModel(connection, this))
{
    // Single shot, so each start asks for the overlay at most once, and a new start while it is
    // pending begins the wait again.
    m_overlayDelay.setSingleShot(true);
    connect(&m_overlayDelay, &QTimer::timeout, this, &SQLite3SQLView::showOverlay);
    connect(m_model, &SQLiteResultModel::runStarted, this, &SQLite3SQLView::runStarted);
    connect(m_model, &SQLiteResultModel::runFinished, this, &SQLite3SQLView::finished);
    connect(m_model, &SQLiteResultModel::writeStarted, this, &SQLite3SQLView::runStarted);
    // One finished write does not end the wait if another write or a run is still going. The note
    // is refreshed either way, as the transaction state may have changed.
    connect(m_model, &SQLiteResultModel::cellWritten, this, [this] {
        if (!m_model->isWriting() && !m_model->isRunning())
            hideOverlay();
        updateNote();
    });
    connect(m_model, &SQLiteResultModel::failed, this,
            [this](const QString &message, const QString &text, int code) {
                // After Cancel the interruption is what the user asked for, so it raises no alert.
                // Any other code is still reported, even when it arrives after Cancel.
                if (m_cancelled && code == SQLITE_INTERRUPT)
                    return;
                SQLite3ShowError(message, text, code, this);
            });
    // A table's rows are read while the screen is built (the model's answers come through
    // the event loop, once it is).
    if (!m_showSearchField && !m_tableName.isEmpty()) {
        // Marks the first load as done, so that showEvent does not open the table a second time.
        m_started = true;
        m_model->openTable(m_tableName);
    }
    setTitle(tableName.isEmpty() ? localizedString("SQL") : tableName);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    m_note->setWordWrap(true);
    m_note->setContentsMargins(6, 4, 6, 4);
    m_note->hide();

    // The grid and its scroll bar share one box so that they appear together. It stays hidden
    // until the first successful run, and a later failure does not hide it again.
    m_gridBox = new QWidget(this);
    m_tableView = new SQLiteGridView(m_model, m_gridBox);
    m_tableView->setItemDelegate(new SQLiteCellDelegate(m_tableView));
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(25);
    m_tableView->verticalHeader()->setMinimumSectionSize(25);
    m_tableView->horizontalHeader()->setFixedHeight(25);
    m_tableView->horizontalHeader()->setHighlightSections(false);
    m_tableView->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_tableView->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    m_tableView->setTextElideMode(Qt::ElideRight);
    m_tableView->setWordWrap(false);
    m_tableView->setShowGrid(true);
    QPalette grid = m_tableView->palette();
    grid.setColor(QPalette::Base, Qt::white);
    m_tableView->setPalette(grid);
    m_tableView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // CurrentChanged opens the editor as soon as the current cell moves, without a second click.
    // Qt still asks the model's item flags, so cells that are not editable open none.
    m_tableView->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                                 QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    auto *gridLayout = new QHBoxLayout(m_gridBox);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    gridLayout->addWidget(m_tableView, 1);
    gridLayout->addWidget(m_tableView->rowScrollBar());
    m_gridBox->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_note);
    layout->addWidget(m_gridBox, 1);
}

SQLite3SQLView::~SQLite3SQLView() = default;

void SQLite3SQLView::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    // Leaving the screen (back to the list, or the browser closing) stops its statement.
    if (m_model->isRunning() || m_model->isCounting() || m_model->isWriting())
        m_connection->interrupt();
}

// Hiding does not create the field: if it was not made yet there is nothing to hide, and the flag
// alone keeps it from being made when the screen is shown.
void SQLite3SQLView::setShowSearchField(bool show)
{
    m_showSearchField = show;
    if (show)
        searchBar()->show();
    else if (m_searchBar)
        m_searchBar->hide();
}

void SQLite3SQLView::focus()
{
    searchBar()->textField()->setFocus(Qt::OtherFocusReason);
}

SearchBar *SQLite3SQLView::searchBar() const
{
    // Made when first wanted: a table's screen (table mode) never shows it.
    if (!m_searchBar) {
        // The getter is const, but the new field needs this screen as its parent, delegate and
        // event filter, hence the cast and the mutable member.
        auto *self = const_cast<SQLite3SQLView *>(this);
        m_searchBar = new SearchBar(self);
        m_searchBar->setFixedHeight(44);
        m_searchBar->setDelegate(self);
        m_searchBar->setPlaceholder(localizedString("SQL statement"));
        m_searchBar->textField()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        m_searchBar->textField()->installEventFilter(self);
        m_searchBar->setVisible(m_showSearchField);
        // Index 0 puts the field above the note and the grid however late it is made. The cast
        // relies on the QVBoxLayout set in the constructor, so this must not be called before that
        // layout exists.
        static_cast<QVBoxLayout *>(self->layout())->insertWidget(0, m_searchBar);
    }
    return m_searchBar;
}

void SQLite3SQLView::showEvent(QShowEvent *event)
{
    if (m_showSearchField)
        searchBar();
    Screen::showEvent(event);
    // Only the first show starts work; coming back to the screen keeps the result that is there.
    if (m_started)
        return;
    m_started = true;
    // Reached with a table name only if the field was turned off between construction and the
    // first show. The table is then opened and the statement given to the constructor is not run.
    if (!m_showSearchField && !m_tableName.isEmpty())
        m_model->openTable(m_tableName);
    else if (!m_statement.isEmpty())
        runSQL(m_statement);
}

void SQLite3SQLView::runSQL(const QString &statement)
{
    // Dropping the focus also takes away the Cancel button, through eventFilter. The text is set
    // so that a statement handed in by code shows in the field like a typed one.
    if (m_showSearchField) {
        searchBar()->textField()->clearFocus();
        m_searchBar->setText(statement);
    }
    m_model->runSQL(statement);
}

void SQLite3SQLView::runStarted()
{
    // Cleared for each start, otherwise an earlier Cancel would silence an interruption of the new
    // work.
    m_cancelled = false;
    // Quick statements finish before the overlay would show.
    m_overlayDelay.start(300);
}

void SQLite3SQLView::showOverlay()
{
    // The work may have ended by the time the timer fires; an overlay shown then would have no end
    // signal to take it down.
    if (!m_model->isRunning() && !m_model->isWriting())
        return;
    // Made on first need and reused after that. The guarded pointer turns null if the overlay is
    // destroyed, and a new one is then made.
    if (!m_hud) {
        m_hud = new QPProgressHUD(this);
        m_hud->setDelegate(this);
        m_hud->setAllowsCancel(true);
    }
    m_hud->show(true);
}

void SQLite3SQLView::hideOverlay()
{
    // Stopping the timer matters as much as hiding: work that ends after 200 ms must not bring up
    // the overlay at 300 ms.
    m_overlayDelay.stop();
    if (m_hud)
        m_hud->hide(true);
}

void SQLite3SQLView::finished(bool ok)
{
    // If a cell write is still going the overlay stays, and the cellWritten handler hides it
    // later.
    if (!m_model->isWriting())
        hideOverlay();
    // Rebuilt only after a success. A failed run keeps the notes of the last good result.
    if (ok) {
        m_resultNotes.clear();
        if (!m_model->readOnlyReason().isEmpty())
            m_resultNotes << m_model->readOnlyReason();
        if (m_model->isTruncated())
            m_resultNotes
                << localizedString("Only the first %1 rows are shown.").arg(SQLiteResultModel::MaxRows);
    }
    // Also after a failure: a run that stopped inside a transaction leaves it open.
    updateNote();
    if (ok) {
        for (int column = 0; column < m_model->columnCount(); ++column)
            m_tableView->setColumnWidth(column, m_model->columnWidth(column));
        m_gridBox->show();
        // Touch scrolling is taken up once the first rows are on screen: the first grab sets
        // up the program's gesture handling, which the first frame does without.
        if (!m_scrollerGrabbed) {
            m_scrollerGrabbed = true;
            runAfterPendingEvents(
                this, [this] { QScroller::grabGesture(m_tableView->viewport(), QScroller::TouchGesture); });
        }
    }
    emit runFinished(ok);
}

void SQLite3SQLView::updateNote()
{
    // Works on a copy, so the transaction line is decided afresh on each call and is not stored
    // with the result's notes. An open transaction with a cut result gives two lines, the
    // transaction first.
    QStringList notes = m_resultNotes;
    if (m_connection->isInTransaction())
        notes.prepend(transactionNote());
    m_note->setText(notes.join(QLatin1Char('\n')));
    m_note->setVisible(!notes.isEmpty());
}

QString SQLite3SQLView::transactionNote()
{
    return localizedString("A transaction is open: its changes reach the file only when it is committed.");
}

void SQLite3SQLView::hudGotCancelled(QPProgressHUD *)
{
    // The flag is set before the interrupt so that the failure handler already sees it when
    // SQLITE_INTERRUPT is reported.
    m_cancelled = true;
    m_connection->interrupt();
}

void SQLite3SQLView::searchBarSearchButtonClicked(SearchBar *searchBar)
{
    runSQL(searchBar->text());
}

void SQLite3SQLView::searchBarCancelButtonClicked(SearchBar *searchBar)
{
    searchBar->textField()->clearFocus();
    searchBar->setShowsCancelButton(false, true);
}

void SQLite3SQLView::searchBarTextDidBeginEditing(SearchBar *searchBar)
{
    searchBar->setShowsCancelButton(true, true);
}

bool SQLite3SQLView::eventFilter(QObject *watched, QEvent *event)
{
    // Tests the member instead of calling searchBar(), which would create the field. The event is
    // passed on, so the line edit still handles its own loss of focus.
    if (m_searchBar && watched == m_searchBar->textField() && event->type() == QEvent::FocusOut)
        m_searchBar->setShowsCancelButton(false, true);
    return Screen::eventFilter(watched, event);
}

} // namespace zembo
