/*
 * Reads a table or the user's SQL on the connection's thread and serves the rows to Qt views in
 * pages. openTable() and runSQL() build a Result there and pass it to applyResult() on the main
 * thread; countRows() then extends a result that filled its first screen. valueAt() asks for
 * missing pages through requestPage(), and storePage() caches and announces them. setData() writes
 * one cell back by its row's key. Each run takes a new generation number, and rows or counts
 * arriving under an older one are dropped. Jobs work on captured copies, not on the model's
 * members.
 */
#include "viewers/sqlite/SQLiteResultModel.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "viewers/sqlite/SQLiteConnection.h"

#include <QFontMetrics>
#include <QPointer>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace zembo {

// Filled by a job on the connection's thread, then handed over through a shared pointer. The job
// no longer touches it after that, so it needs no lock; applyResult() moves the rows out.
struct SQLiteResultModel::Result
{
    // Set by openTable() alone; setData() names it in its UPDATE.
    QString table;
    // The shown columns only. A row's values begin with its key, so the value of column c is at
    // keyNames.size() + c.
    QStringList headers;
    // The columns that identify a row, in the order in which the select puts them before the shown
    // ones. Empty for a view and for the result of runSQL().
    QStringList keyNames;
    bool editable = false;
    QString readOnlyReason;
    // True when the rows stopped at MaxRows although the statement had more.
    bool truncated = false;
    // At first the number of rows held here; countRows() may raise the model's copy of it later.
    int rowCount = 0;
    // Empty when every row is held in memory. The model then neither requests nor evicts pages.
    QByteArray pageSql;
    QByteArray countSql;   // counts the rows when the first page was full
    std::vector<Row> rows; // the first page, or every row when not paged
};

namespace {

// An identifier as SQLite's "%w" writes it, inside double quotes.
QByteArray quoted(const QString &identifier)
{
    // Doubling the inner quotes keeps the name a single identifier: a"b becomes "a""b".
    QByteArray utf8 = identifier.toUtf8();
    utf8.replace('"', "\"\"");
    return '"' + utf8 + '"';
}

// The handle keeps only the message of its latest call, so this has to be read on the connection's
// thread before anything else uses the handle.
QString errorText(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// A column's value; a text or blob is cut to what a cell shows unless whole (a row's key, which
// edits name the row by).
SQLiteValue columnValue(sqlite3_stmt *stmt, int column, bool whole = false)
{
    // The type is read before the value, since the text and blob getters may convert the column
    // and leave its type undefined.
    SQLiteValue value;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return SQLiteValue::fromInteger(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return SQLiteValue::fromReal(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        // Asked for after sqlite3_column_text(), so that it is the length of the UTF-8 form just
        // fetched. The length is passed on because a text may contain zero bytes.
        const int size = sqlite3_column_bytes(stmt, column);
        return whole ? SQLiteValue::fromText(QByteArray(text, size))
                     : SQLiteValue::shownPart(SQLiteValue::Text, text, size);
    }
    case SQLITE_BLOB: {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        if (!whole)
            return SQLiteValue::shownPart(SQLiteValue::Blob, blob, size);
        value.type = SQLiteValue::Blob;
        value.bytes = QByteArray(blob, size);
        return value;
    }
    // NULL: a value left as constructed has the type Null, which setData() relies on too.
    default:
        return value;
    }
}

// Binds by the value's own type, so that a key read by columnValue() compares equal to the stored
// one. SQLITE_TRANSIENT makes SQLite copy the bytes, and the value need not outlive the call.
void bindValue(sqlite3_stmt *stmt, int index, const SQLiteValue &value)
{
    switch (value.type) {
    case SQLiteValue::Integer:
        sqlite3_bind_int64(stmt, index, value.integer);
        break;
    case SQLiteValue::Real:
        sqlite3_bind_double(stmt, index, value.real);
        break;
    case SQLiteValue::Text:
        sqlite3_bind_text(stmt, index, value.bytes.constData(), int(value.bytes.size()), SQLITE_TRANSIENT);
        break;
    case SQLiteValue::Blob:
        sqlite3_bind_blob(stmt, index, value.bytes.constData(), int(value.bytes.size()), SQLITE_TRANSIENT);
        break;
    default:
        sqlite3_bind_null(stmt, index);
    }
}

// Finalizes its statement on every way out of a scope; finalizing a null one does nothing. Code
// that finalizes stmt itself must replace or clear the pointer, and a Statement must not be
// copied, or the same statement would be finalized twice.
struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Starts at column from, which lets openTable() leave out the key columns. A name is null when
// SQLite runs out of memory; an empty one then keeps the positions aligned.
QStringList columnNames(sqlite3_stmt *stmt, int from = 0)
{
    QStringList names;
    for (int i = from; i < sqlite3_column_count(stmt); ++i) {
        const char *name = sqlite3_column_name(stmt, i);
        names << (name ? QString::fromUtf8(name) : QString());
    }
    return names;
}

// Steps to the end; at most limit rows are kept, their first keyCount columns whole. Answers
// the last step's code.
int readRows(sqlite3_stmt *stmt, int limit, std::vector<SQLiteResultModel::Row> *rows, bool *cut,
             int keyCount = 0)
{
    const int columns = sqlite3_column_count(stmt);
    // Reserves for a page or a first screen only. The limit of an unpaged run is an upper bound,
    // and reserving for it would allocate far more than a small result needs.
    if (limit <= SQLiteResultModel::PageSize)
        rows->reserve(limit);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Reached only when a row beyond the limit exists, so a result of exactly limit rows is
        // not marked as cut. Answering SQLITE_DONE lets callers treat the shortened result as a
        // success.
        if (int(rows->size()) >= limit) {
            if (cut)
                *cut = true;
            return SQLITE_DONE;
        }
        SQLiteResultModel::Row row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.push_back(columnValue(stmt, i, i < keyCount));
        rows->push_back(std::move(row));
    }
    return rc;
}

// Pages of a read-only SELECT: the statement itself as a subquery.
bool isPageable(sqlite3_stmt *stmt)
{
    // A parameter in the user's text would share its number with the ?1 and ?2 that the page
    // statement adds, so such a statement is run whole instead.
    if (!sqlite3_stmt_readonly(stmt) || sqlite3_column_count(stmt) == 0 ||
        sqlite3_bind_parameter_count(stmt) > 0)
        return false;
    const QByteArray sql = QByteArray(sqlite3_sql(stmt)).trimmed().toUpper();
    return sql.startsWith("SELECT") || sql.startsWith("WITH") || sql.startsWith("VALUES");
}

// The page statement of a select whose first keyCount columns are a row's key and the rest
// are shown: the key whole, a text or blob no longer than a cell shows and one character or
// byte more (which tells that it is cut), LIMIT ?1 OFFSET ?2. SQLite then reads a long value
// once, on the connection's thread, and hands over only its start; typeof() reads no value.
// The select is named by a common table expression with columns of its own, which no name
// in its text can be.
QByteArray shownPageStatement(const QByteArray &select, int keyCount, int columnCount)
{
    // Lengthened until the select's text does not contain it: a select that mentions zembo_shown
    // gets zembo_shown_, and so on. Upper and lower case are treated alike, as SQLite does for
    // names.
    QByteArray name = "zembo_shown";
    while (select.toLower().contains(name))
        name += '_';
    QByteArray columns, shown;
    for (int i = 0; i < columnCount; ++i) {
        // Numbered names replace the select's own, which may be repeated or be expressions. For
        // one key and one shown column they are zembo_shown_0, passed on as it is, and
        // zembo_shown_1, wrapped in the CASE that shortens it.
        const QByteArray column = name + '_' + QByteArray::number(i);
        columns += (i ? ", " : "") + column;
        shown += i ? ", " : "";
        if (i < keyCount)
            shown += column;
        else
            shown += "CASE WHEN typeof(" + column + ") IN ('text', 'blob') THEN substr(" + column + ", 1, " +
                     QByteArray::number(SQLiteValue::ShownLength + 1) + ") ELSE " + column + " END";
    }
    // The line break before the closing parenthesis ends a "--" comment at the end of the select,
    // which would otherwise swallow the parenthesis.
    return "WITH " + name + '(' + columns + ") AS (" + select + "\n) SELECT " + shown + " FROM " + name +
           " LIMIT ?1 OFFSET ?2";
}

// Changes whenever a commit changes the database file.
unsigned int dataVersion(sqlite3 *db)
{
    unsigned int version = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

// The statement's text without its closing semicolon, which would be a syntax error inside the
// parentheses of the page and count statements: "SELECT 1 ;" becomes "SELECT 1".
QByteArray statementBody(sqlite3_stmt *stmt)
{
    QByteArray sql = QByteArray(sqlite3_sql(stmt)).trimmed();
    while (sql.endsWith(';'))
        sql = sql.chopped(1).trimmed();
    return sql;
}

} // namespace

SQLiteResultModel::SQLiteResultModel(SQLiteConnection *connection, QObject *parent)
    : QAbstractTableModel(parent), m_connection(connection)
{
    // The fonts are set before anything is measured: contentMetrics() keeps what it derives from
    // the content font and does not notice a later change.
    m_headerFont.setPixelSize(10);
    m_headerFont.setBold(true);
    m_contentFont.setPixelSize(10);
}

SQLiteResultModel::~SQLiteResultModel()
{
    // Makes the progress check of a running count see a foreign generation and stop. The count's
    // job shares ownership of the number, so it can still read it once the model is gone.
    m_liveGeneration->store(-1);
}

// Finds out how the table's rows can be named, selects that key in front of the table's columns
// and reads the first screen. Failures leave through report(), which ends in fail() on the main
// thread.
void SQLiteResultModel::openTable(const QString &tableName)
{
    // The job carries this number back with its result. If run 6 starts while run 5 is still
    // working, applyResult() and fail() ignore what arrives with 5.
    const int generation = ++m_generation;
    m_liveGeneration->store(generation);
    m_running = true;
    m_counting = false; // a count of the previous result stops
    emit runStarted();
    // The model may be deleted before the job answers, so the pointer is tested on the main thread
    // just before use.
    QPointer<SQLiteResultModel> self(this);
    m_connection->run([self, generation, tableName](SQLiteConnection &c) {
        sqlite3 *db = c.handle();
        auto result = std::make_shared<Result>();
        result->table = tableName;
        const QByteArray name = tableName.toUtf8();
        // Copies the error text here, on the connection's thread; by the time the main thread runs
        // the inner function, another job may have used the handle.
        auto report = [&](const char *message, int rc) {
            const QString text = errorText(db);
            runOnMain([self, generation, message, text, rc] {
                if (self)
                    self->fail(generation, localizedString(message), text, rc);
            });
        };

        // These defaults stay if the lookup fails or finds no such name. The table is then treated
        // as an ordinary one with row ids, and a real problem shows up when the select is
        // prepared.
        bool withoutRowid = false;
        QString type;
        {
            Statement s;
            if (sqlite3_prepare_v2(
                    db, "SELECT type, wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1", -1,
                    &s.stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(s.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(s.stmt) == SQLITE_ROW) {
                    type = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, 0)));
                    withoutRowid = sqlite3_column_int(s.stmt, 1) != 0;
                }
            }
        }
        // In lower case for the comparison with the row id names below, because SQLite ignores
        // case in column names: a column RowID hides rowid.
        QStringList columns;
        QList<QPair<int, QString>> primaryKey;
        {
            Statement s;
            if (sqlite3_prepare_v2(db, "SELECT name, pk FROM pragma_table_info(?1)", -1, &s.stmt, nullptr) ==
                SQLITE_OK) {
                sqlite3_bind_text(s.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
                while (sqlite3_step(s.stmt) == SQLITE_ROW) {
                    const QString column =
                        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, 0)));
                    columns << column.toLower();
                    // pk is the column's place within the primary key, counted from 1, and 0 for a
                    // column outside it.
                    if (const int pk = sqlite3_column_int(s.stmt, 1); pk > 0)
                        primaryKey.append({pk, column});
                }
            }
        }
        if (type == QLatin1String("view")) {
            result->readOnlyReason = localizedString("A view cannot be edited.");
        } else if (withoutRowid) {
            // Sorts by place in the key instead of place in the table: PRIMARY KEY (b, a) gives
            // the pairs (1, b) and (2, a), hence the key names b, a.
            std::sort(primaryKey.begin(), primaryKey.end());
            for (const auto &key : primaryKey)
                result->keyNames << key.second;
        } else {
            // Takes the first name that no column has. In a table with a column called rowid, the
            // row id is still reachable as oid.
            for (const char *alias : {"rowid", "oid", "_rowid_"}) {
                if (!columns.contains(QLatin1String(alias))) {
                    result->keyNames << QLatin1String(alias);
                    break;
                }
            }
            if (result->keyNames.isEmpty())
                result->readOnlyReason = localizedString(
                    "Columns named rowid, oid and _rowid_ hide this table's row ids: it cannot be edited.");
        }
        // Without a key no UPDATE could name a single row, so having one is what makes the result
        // editable.
        result->editable = !result->keyNames.isEmpty();

        // For a table t(id, name) this gives SELECT "rowid", * FROM "t". Each row read is then
        // rowid, id, name, with a key of one value in front.
        QByteArray select = "SELECT ";
        for (const QString &key : result->keyNames)
            select += quoted(key) + ", ";
        select += "* FROM " + quoted(tableName);
        Statement page;
        // Prepared but never stepped: it only supplies the headers and the column count, which the
        // page statement hides behind names of its own.
        int rc = sqlite3_prepare_v2(db, select.constData(), -1, &page.stmt, nullptr);
        if (rc != SQLITE_OK)
            return report("Failed to prepare SQL statement", rc);
        // The select names the columns.
        result->headers = columnNames(page.stmt, int(result->keyNames.size()));
        result->pageSql =
            shownPageStatement(select, int(result->keyNames.size()), sqlite3_column_count(page.stmt));
        // The pointer is reused at once. If the next prepare fails, SQLite sets it to null, so the
        // destructor does not finalize the old statement again.
        sqlite3_finalize(page.stmt);
        rc = sqlite3_prepare_v2(db, result->pageSql.constData(), -1, &page.stmt, nullptr);
        if (rc != SQLITE_OK)
            return report("Failed to prepare SQL statement", rc);
        sqlite3_bind_int(page.stmt, 1, FirstScreenRows);
        sqlite3_bind_int(page.stmt, 2, 0);
        rc = readRows(page.stmt, FirstScreenRows, &result->rows, nullptr, int(result->keyNames.size()));
        if (rc != SQLITE_DONE)
            return report("Failed to fetch SQL result", rc);
        // The first page goes on screen at once; the count follows.
        result->rowCount = int(result->rows.size());
        // Fewer rows than asked for means that the table has ended and the number is known. A full
        // first screen may have more behind it, so only then is a count needed.
        if (result->rowCount == FirstScreenRows)
            result->countSql = "SELECT COUNT(*) FROM " + quoted(tableName);
        runOnMain([self, generation, result] {
            if (self)
                self->applyResult(generation, result);
        });
    });
}

// Runs the statements in order but keeps back the latest pageable SELECT in pending, to read it in
// pages at the end. Other statements are read completely, up to MaxRows rows, and the last one
// with columns supplies the result.
void SQLiteResultModel::runSQL(const QString &text)
{
    const int generation = ++m_generation;
    m_liveGeneration->store(generation);
    m_running = true;
    m_counting = false; // a count of the previous result stops
    emit runStarted();
    QPointer<SQLiteResultModel> self(this);
    m_connection->run([self, generation, sql = text.toUtf8()](SQLiteConnection &c) {
        // The user's statements all run on one handle, as a session of the sqlite3 tool
        // does: a transaction, a PRAGMA or an ATTACH holds from one statement to the next
        // and from one run to the next. The handle is made writable before the first
        // statement, never in between.
        c.makeWritable(nullptr, nullptr);
        // Any commit to the file counts as a change, schema changes included; a change
        // rolled back does not. It is noted before the run's end reaches the main thread,
        // which may ask at once whether the file changed.
        const unsigned int versionBefore = dataVersion(c.handle());
        const auto noteChange = [&c, versionBefore] {
            if (dataVersion(c.handle()) != versionBefore)
                c.noteChanged();
            c.noteTransactionState();
        };

        std::shared_ptr<Result> result;
        QByteArray pending; // a read-only SELECT not run yet, shown in pages
        QStringList pendingHeaders;
        // Counts real statements from 1, for the error message; stretches of blanks and comments
        // are not counted.
        int number = 0;
        const char *tail = sql.constData();
        const char *end = tail + sql.size();

        // Takes the SQLite text as an argument because noteChange() uses the handle first and
        // could replace it.
        auto report = [&](const char *message, int rc, const QString &sqliteText) {
            noteChange();
            QString text = localizedString(message);
            // The number is added only where it helps. "SELECT 1; BAD" fails as statement 2, while
            // the error of a lone statement stays without a number.
            const bool more = !QByteArray(tail, int(end - tail)).trimmed().isEmpty();
            if (number > 1 || more)
                text = localizedString("%1 (statement %2)").arg(text).arg(number);
            runOnMain([self, generation, text, sqliteText, rc] {
                if (self)
                    self->fail(generation, text, sqliteText, rc);
            });
        };
        // Runs a statement to its end; its rows become the result when it has columns.
        auto runAll = [&](sqlite3_stmt *stmt, const QStringList &headers) {
            auto all = std::make_shared<Result>();
            const int rc = readRows(stmt, MaxRows, &all->rows, &all->truncated);
            if (rc != SQLITE_DONE)
                return rc;
            // A statement without columns leaves the earlier result in place, so the rows of a
            // SELECT survive a DELETE that follows it.
            if (!headers.isEmpty()) {
                all->headers = headers;
                all->rowCount = int(all->rows.size());
                result = all;
            }
            return SQLITE_DONE;
        };

        while (tail < end) {
            Statement s;
            const char *next = nullptr;
            // Each statement is prepared only when the loop reaches it, after the changes before
            // it have run: an INSERT can thus use a table created earlier in the same text.
            int rc = sqlite3_prepare_v2(c.handle(), tail, int(end - tail), &s.stmt, &next);
            if (rc != SQLITE_OK) {
                ++number;
                const QString text = errorText(c.handle());
                tail = end; // what follows a statement that does not prepare is unknown
                return report("Failed to prepare SQL statement", rc, text);
            }
            if (!s.stmt) { // only blanks or comments left
                tail = next;
                continue;
            }
            ++number;
            tail = next;
            // A later SELECT simply replaces one that is still pending. Of "SELECT 1; SELECT 2"
            // only the second is run and shown.
            if (isPageable(s.stmt)) {
                pending = statementBody(s.stmt);
                pendingHeaders = columnNames(s.stmt);
                continue;
            }
            const QStringList headers = columnNames(s.stmt);
            // In "SELECT * FROM t; DELETE FROM t" the SELECT has to be read before the DELETE
            // runs. COMMIT counts as read-only in SQLite, hence the second test: it has no columns
            // and may end the snapshot that the SELECT belongs to.
            if (!pending.isEmpty() && (!sqlite3_stmt_readonly(s.stmt) || headers.isEmpty())) {
                // The SELECT before this change, or before this end of a transaction, shows
                // the rows as they were.
                Statement earlier;
                rc = sqlite3_prepare_v2(c.handle(), pending.constData(), -1, &earlier.stmt, nullptr);
                if (rc != SQLITE_OK || (rc = runAll(earlier.stmt, pendingHeaders)) != SQLITE_DONE)
                    return report("Failed to fetch SQL result", rc, errorText(c.handle()));
                pending.clear();
            }
            // This statement's own rows will be the result, so a SELECT still pending would be
            // read for nothing.
            if (!headers.isEmpty())
                pending.clear();
            rc = runAll(s.stmt, headers);
            if (rc != SQLITE_DONE)
                return report("Failed to fetch SQL result", rc, errorText(c.handle()));
        }

        // No statement after this SELECT changed anything or brought rows of its own, so it can be
        // read in pages as it stands now. It has no key columns, and the result stays read-only.
        if (!pending.isEmpty()) {
            auto paged = std::make_shared<Result>();
            paged->headers = pendingHeaders;
            paged->pageSql = shownPageStatement(pending, 0, int(pendingHeaders.size()));
            Statement page;
            int rc = sqlite3_prepare_v2(c.handle(), paged->pageSql.constData(), -1, &page.stmt, nullptr);
            if (rc != SQLITE_OK)
                return report("Failed to prepare SQL statement", rc, errorText(c.handle()));
            sqlite3_bind_int(page.stmt, 1, FirstScreenRows);
            sqlite3_bind_int(page.stmt, 2, 0);
            rc = readRows(page.stmt, FirstScreenRows, &paged->rows, nullptr);
            if (rc != SQLITE_DONE)
                return report("Failed to fetch SQL result", rc, errorText(c.handle()));
            paged->rowCount = int(paged->rows.size());
            if (paged->rowCount == FirstScreenRows)
                paged->countSql = "SELECT COUNT(*) FROM (" + pending + "\n)";
            result = paged;
        }
        // No statement had columns: an empty result clears the grid.
        if (!result)
            result = std::make_shared<Result>();
        noteChange();
        runOnMain([self, generation, result] {
            if (self)
                self->applyResult(generation, result);
        });
    });
}

// Leaves the rows of the previous result in the model. m_running is cleared before the signals, so
// their receivers already see the run as over.
void SQLiteResultModel::fail(int generation, const QString &message, const QString &sqliteMessage, int code)
{
    if (generation != m_generation)
        return;
    m_running = false;
    emit failed(message, sqliteMessage, code);
    emit runFinished(false);
}

// Replaces the whole state inside one model reset, so that views never see the headers of one
// result with the rows of another.
void SQLiteResultModel::applyResult(int generation, std::shared_ptr<Result> result)
{
    if (generation != m_generation)
        return;
    beginResetModel();
    m_table = result->table;
    m_headers = result->headers;
    m_keyNames = result->keyNames;
    m_keyCount = int(result->keyNames.size());
    m_editable = result->editable;
    m_readOnlyReason = result->readOnlyReason;
    m_truncated = result->truncated;
    m_rowCount = result->rowCount;
    m_pageSql = result->pageSql;
    m_pages.clear();
    m_lru.clear();
    m_requested.clear();
    std::vector<Row> &rows = result->rows;
    // Cuts the rows into cache pages. Were PageSize 100, 250 rows would become pages 0 and 1 of
    // 100 rows and page 2 of 50. Unpaged results are stored in the same way, which lets valueAt()
    // treat both alike.
    for (int first = 0; first < int(rows.size()); first += PageSize) {
        const int last = std::min(int(rows.size()), first + PageSize);
        m_pages.insert(first / PageSize, std::vector<Row>(std::make_move_iterator(rows.begin() + first),
                                                          std::make_move_iterator(rows.begin() + last)));
        m_lru.push_back(first / PageSize);
    }
    // Needs the new headers and first page, and has to come before endResetModel(), after which
    // views ask for the new size hints.
    computeWidths();
    m_counting = !result->countSql.isEmpty();
    // Page 0 then holds just the first screen. Once the count has added further rows, valueAt()
    // uses this flag to fetch page 0 again in full.
    m_firstPageShort = m_counting;
    endResetModel();
    m_running = false;
    emit runFinished(true);
    // The count starts once the screen has shown the rows: its update waits among the posted
    // events of low priority, and a count running meanwhile could take the processor it needs.
    if (m_counting)
        runAfterPendingEvents(this,
                              [this, generation, sql = result->countSql] { countRows(generation, sql); });
    else
        emit rowsCounted();
}

void SQLiteResultModel::countRows(int generation, const QByteArray &sql)
{
    QPointer<SQLiteResultModel> self(this);
    m_connection->run([self, generation, sql, live = m_liveGeneration](SQLiteConnection &c) {
        // A later run, or the model going away, ends the count: it never holds up the
        // statements queued behind it.
        struct Watch
        {
            int generation;
            const std::atomic<int> *live;
        } watch{generation, live.get()};
        auto outdated = [](void *context) -> int {
            const auto *w = static_cast<const Watch *>(context);
            return w->live->load() != w->generation;
        };
        // Outdated before it began. The main thread needs no answer, since a later run has already
        // cleared m_counting.
        if (outdated(&watch))
            return;
        Statement s;
        sqlite3_int64 count = -1;
        // Calls outdated() about every 1000 steps of SQLite's virtual machine; a nonzero answer
        // makes the running step fail with SQLITE_INTERRUPT.
        sqlite3_progress_handler(c.handle(), 1000, outdated, &watch);
        int rc = sqlite3_prepare_v2(c.handle(), sql.constData(), -1, &s.stmt, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
            count = sqlite3_column_int64(s.stmt, 0);
        // The handler points to watch on this job's stack, so it must be gone before the job
        // returns and the handle serves the next one.
        sqlite3_progress_handler(c.handle(), 0, nullptr, nullptr);
        const QString text = count < 0 ? errorText(c.handle()) : QString();
        runOnMain([self, generation, count, rc, text] {
            if (!self || generation != self->m_generation)
                return;
            self->m_counting = false;
            // Still -1 when preparing or stepping failed.
            if (count < 0) {
                // Leaving the screen interrupts the count; the first page stays.
                if (rc != SQLITE_INTERRUPT)
                    emit self->failed(localizedString("Failed to fetch SQL result"), text, rc);
            } else if (const int rows = int(std::min<sqlite3_int64>(count, INT_MAX));
                       rows > self->m_rowCount) {
                // The new rows go behind those already shown: with 100 rows on screen and a count
                // of 5000, rows 100 to 4999 are inserted and the scroll position holds. A count
                // that is not larger changes nothing. It is capped at INT_MAX because Qt numbers
                // rows with int.
                self->beginInsertRows({}, self->m_rowCount, rows - 1);
                self->m_rowCount = rows;
                self->endInsertRows();
            }
            emit self->rowsCounted();
        });
    });
}

namespace {

// The sum of the advances of a printable ASCII text (advance(c) for each character); -1 for
// any other character.
template <typename Advance, typename Iterator>
qreal asciiAdvance(const Advance &advance, Iterator begin, Iterator end)
{
    // An empty text has the width 0, so only a negative answer means that the text must be
    // measured.
    qreal width = 0;
    for (auto it = begin; it != end; ++it) {
        // Through the unsigned type the bytes of a multi-byte UTF-8 character have values from
        // 0x80 and end the estimate, as control characters do.
        const auto c = static_cast<std::make_unsigned_t<std::decay_t<decltype(*it)>>>(*it);
        if (c < 0x20 || c >= 0x7f)
            return -1;
        width += advance(char16_t(c));
    }
    return width;
}

// The advance of a value's display text (see SQLiteValue::displayText()) from the advances
// of its characters, written into a buffer rather than a QString for numbers and read from
// the stored bytes for texts; -1 when the text has to be measured.
template <typename Advance> qreal estimatedAdvance(const Advance &advance, const SQLiteValue &value)
{
    char buffer[64];
    switch (value.type) {
    case SQLiteValue::Integer: {
        // The longest 64-bit integer has 20 characters with its sign, so the buffer always
        // suffices.
        char *end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value.integer)).ptr;
        return asciiAdvance(advance, buffer, end);
    }
    case SQLiteValue::Real: {
        // Fixed notation with one decimal, as "%1.1f": the tenths rounded to a whole number
        // with the point put in (a half may round the other way, which changes no length);
        // very large magnitudes are written out, the largest do not fit.
        const double tenths = std::abs(std::nearbyint(value.real * 10));
        // 3.14159 gives 31 tenths: two digits and the point, as wide as "3.1". 0.04 gives the
        // single digit 0, so a second 0 is added for "0.0". NaN and infinity fail this comparison
        // and take the general path below.
        if (tenths < 1e15) {
            char *end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(tenths)).ptr;
            const qreal digits = asciiAdvance(advance, buffer, end);
            return digits + advance(u'.') + (end - buffer < 2 ? advance(u'0') : 0) +
                   (std::signbit(value.real) ? advance(u'-') : 0);
        }
        const auto [end, error] =
            std::to_chars(buffer, buffer + sizeof buffer, value.real, std::chars_format::fixed, 1);
        return error == std::errc() ? asciiAdvance(advance, buffer, end) : -1;
    }
    case SQLiteValue::Text:
        return asciiAdvance(advance, value.bytes.cbegin(), value.bytes.cend());
    case SQLiteValue::Blob: {
        const QString text = value.displayText();
        const auto *utf16 = reinterpret_cast<const char16_t *>(text.utf16());
        return asciiAdvance(advance, utf16, utf16 + text.size());
    }
    default: {
        const QLatin1StringView null("NULL");
        return asciiAdvance(advance, null.begin(), null.end());
    }
    }
}

} // namespace

// Measures the content font on first use and fills the members that go with it. Those are valid
// only after this call, which is why the functions below make it before they read them.
const QFontMetricsF &SQLiteResultModel::contentMetrics() const
{
    if (!m_hasContentMeasures) {
        m_contentMetrics.emplace(m_contentFont);
        const QFontMetricsF &metrics = *m_contentMetrics;
        // -1 marks a character not measured yet; contentAdvance() fills in each one when it first
        // needs it.
        m_contentAdvances.fill(-1);
        m_contentHeight = metrics.height();
        m_contentAscent = metrics.ascent();
        m_contentRawFont = QRawFont::fromFont(m_contentFont);
        QString ascii;
        for (char16_t c = 0x20; c < 0x7f; ++c)
            ascii += QChar(c);
        const QList<quint32> glyphs = m_contentRawFont.glyphIndexesForString(ascii);
        // The glyphs are taken over only if there is exactly one for each printable ASCII
        // character and none is 0, the index of a missing glyph. contentGlyphRun() depends on this
        // being all or nothing.
        if (glyphs.size() == qsizetype(m_contentGlyphs.size()) && !glyphs.contains(0u))
            std::copy(glyphs.begin(), glyphs.end(), m_contentGlyphs.begin());
        m_hasContentMeasures = true;
    }
    return *m_contentMetrics;
}

// c must lie between 0x20 and 0x7e, as it is used as an index without a check: 'A' (0x41) is entry
// 33. Callers test each character of a text first.
qreal SQLiteResultModel::contentAdvance(char16_t c) const
{
    // Comes before the table is read, since the first call resets its entries to -1.
    const QFontMetricsF &metrics = contentMetrics();
    qreal &advance = m_contentAdvances[c - 0x20];
    if (advance < 0)
        advance = metrics.horizontalAdvance(QChar(c));
    return advance;
}

// Lays out a printable ASCII text from the kept glyphs and advances, without shaping it. The run
// stays empty for any other text, or when the font lacks one of the glyphs.
QGlyphRun SQLiteResultModel::contentGlyphRun(QStringView text) const
{
    contentMetrics();
    QGlyphRun run;
    // One entry tells for all, because the glyphs are copied together and only when none of them
    // is 0.
    if (m_contentGlyphs[0] == 0)
        return run;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            return run;
        glyphs.append(m_contentGlyphs[c.unicode() - 0x20]);
        // Each glyph starts where the advances before it end: with advances of 6 and 5, the first
        // three are at 0, 6 and 11, all on the baseline y = 0.
        positions.append(QPointF(x, 0));
        x += contentAdvance(c.unicode());
    }
    // The run is filled only now, so that leaving the loop early returns an empty one and not half
    // a text.
    run.setRawFont(m_contentRawFont);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return run;
}

// The call is made for its effect: it fills m_contentHeight on first use.
qreal SQLiteResultModel::contentHeight() const
{
    contentMetrics();
    return m_contentHeight;
}

qreal SQLiteResultModel::contentAscent() const
{
    contentMetrics();
    return m_contentAscent;
}

// Adds up the advances without kerning or shaping; -1 if the text has a character outside
// printable ASCII.
qreal SQLiteResultModel::estimatedContentWidth(QStringView text) const
{
    const auto *utf16 = reinterpret_cast<const char16_t *>(text.utf16());
    return asciiAdvance([this](char16_t c) { return contentAdvance(c); }, utf16, utf16 + text.size());
}

// Sets each column to the widest of its header and its values on page 0. Pages that arrive later
// do not change the widths, so columns do not move while the grid scrolls.
void SQLiteResultModel::computeWidths()
{
    const QFontMetrics headerMetrics(m_headerFont);
    const QFontMetrics valueMetrics(m_contentFont);
    // Longer texts are cut: no more than this many characters fit into the box.
    constexpr int box = 600;
    // An advance of 35 gives a width of 45, and one of 742 is held to the box and gives 610, the
    // largest width possible.
    auto measure = [&](const QFontMetrics &metrics, const QString &text) {
        return std::min(metrics.horizontalAdvance(text.left(box)), box) + 10;
    };
    // Shaping every value of a full page is slow. Printable ASCII texts are first estimated
    // from the advances of their characters; only the widest estimates are measured, until
    // the rest are estimated no wider than the width found.
    constexpr int measuredPerColumn = 16;
    const auto advance = [this](char16_t c) { return contentAdvance(c); };

    m_widths.assign(m_headers.size(), 0);
    const auto first = m_pages.constFind(0);
    // Points into the rows of page 0, which stay where they are while this function runs.
    std::vector<std::pair<qreal, const SQLiteValue *>> candidates;
    for (int column = 0; column < m_headers.size(); ++column) {
        int width = measure(headerMetrics, m_headers[column]);
        candidates.clear();
        if (first != m_pages.constEnd()) {
            for (const Row &row : *first) {
                const SQLiteValue &value = row[m_keyCount + column];
                const qreal estimated = estimatedAdvance(advance, value);
                if (estimated < 0)
                    width = std::max(width, measure(valueMetrics, value.displayText()));
                else
                    candidates.emplace_back(estimated, &value);
            }
        }
        // Only the 16 widest estimates are put in order, which is cheaper than sorting a full
        // page.
        const auto widest = candidates.begin() + std::min<qsizetype>(measuredPerColumn, candidates.size());
        std::partial_sort(candidates.begin(), widest, candidates.end(),
                          [](const auto &a, const auto &b) { return a.first > b.first; });
        for (auto it = candidates.begin(); it != widest; ++it) {
            // The estimates fall from here on, so the first one that fits ends the search. With a
            // width of 60, an estimate of 48.3 counts as 48 + 10 = 58, and neither it nor the rest
            // is measured.
            if (std::round(std::min<qreal>(it->first, box)) + 10 <= width)
                break;
            width = std::max(width, measure(valueMetrics, it->second->displayText()));
        }
        m_widths[column] = width;
    }
}

int SQLiteResultModel::columnWidth(int column) const
{
    if (column < 0 || column >= int(m_widths.size()))
        return 40;
    return m_widths[column];
}

// Unlike valueAt(), this neither requests a missing page nor marks a present one as used. The
// second test matters for page 0 while it holds the first screen only.
bool SQLiteResultModel::isRowLoaded(int row) const
{
    const auto it = m_pages.constFind(row / PageSize);
    return it != m_pages.constEnd() && row % PageSize < int(it->size());
}

// Answers null for a cell outside the result and for one not loaded yet; in the latter case the
// page is on its way and dataChanged follows. The pointer is good only until its page is replaced
// or evicted, so it must not be kept.
const SQLiteValue *SQLiteResultModel::valueAt(int row, int column) const
{
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_headers.size())
        return nullptr;
    const int page = row / PageSize;
    const auto it = m_pages.constFind(page);
    if (it == m_pages.constEnd()) {
        requestPage(page);
        return nullptr;
    }
    // Keeps the most recently used page in front, since storePage() evicts from the back. An
    // unpaged result is never evicted and needs no order.
    if (!m_pageSql.isEmpty() && m_lru.front() != page) {
        m_lru.remove(page);
        m_lru.push_front(page);
    }
    const int inPage = row % PageSize;
    // A page can hold fewer rows than the count promised. Only the short first page is asked for
    // again; repeating the request for another one would bring the same rows.
    if (inPage >= int(it->size())) {
        if (page == 0 && m_firstPageShort)
            requestPage(0); // the rest of the first page, after the first screen
        return nullptr;
    }
    return &(*it)[inPage][m_keyCount + column];
}

void SQLiteResultModel::requestPage(int page) const
{
    // A grid asks for many cells of the same missing page. The set of requested pages turns them
    // into one query, until the answer takes the page out again.
    if (m_pageSql.isEmpty() || m_requested.contains(page))
        return;
    m_requested.insert(page);
    auto *self = const_cast<SQLiteResultModel *>(this);
    QPointer<SQLiteResultModel> guard(self);
    const int generation = m_generation;
    m_connection->run([guard, generation, page, sql = m_pageSql, keys = m_keyCount](SQLiteConnection &c) {
        Statement s;
        int rc = sqlite3_prepare_v2(c.handle(), sql.constData(), -1, &s.stmt, nullptr);
        std::vector<Row> rows;
        if (rc == SQLITE_OK) {
            sqlite3_bind_int(s.stmt, 1, PageSize);
            // Multiplied in 64 bits, as the offset is bound as a 64-bit value.
            sqlite3_bind_int64(s.stmt, 2, sqlite3_int64(page) * PageSize);
            rc = readRows(s.stmt, PageSize, &rows, nullptr, keys);
        }
        const QString text = errorText(c.handle());
        runOnMain([guard, generation, page, rc, text, rows = std::move(rows)]() mutable {
            if (!guard || generation != guard->m_generation)
                return;
            if (rc != SQLITE_DONE && rc != SQLITE_OK) {
                // Taken out of the set so that the page is requested again the next time one of
                // its cells is read.
                guard->m_requested.remove(page);
                emit guard->failed(localizedString("Failed to fetch SQL result"), text, rc);
                return;
            }
            guard->storePage(generation, page, std::move(rows));
        });
    });
}

void SQLiteResultModel::storePage(int generation, int page, std::vector<Row> rows)
{
    if (generation != m_generation)
        return;
    m_requested.remove(page);
    // The full page is here and replaces the first screen, so a row still missing from it no
    // longer causes requests.
    if (page == 0)
        m_firstPageShort = false;
    m_pages.insert(page, std::move(rows));
    // Removed first so that a page appears once in the list, even when it replaces an earlier
    // copy.
    m_lru.remove(page);
    m_lru.push_front(page);
    // The page just stored is in front and thus the last to go. An evicted page is read again when
    // one of its cells is next needed.
    while (int(m_lru.size()) > CachedPages) {
        m_pages.remove(m_lru.back());
        m_lru.pop_back();
    }
    const int first = page * PageSize;
    // The last page ends with the result: of 250 rows in pages of 100, page 2 announces rows 200
    // to 249. Views then read those cells again and find their values.
    const int last = std::min(m_rowCount, first + PageSize) - 1;
    if (last >= first && !m_headers.isEmpty())
        emit dataChanged(index(first, 0), index(last, int(m_headers.size()) - 1));
}

int SQLiteResultModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int SQLiteResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant SQLiteResultModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::FontRole:
        return m_contentFont;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::DisplayRole:
    case Qt::EditRole:
    case KindRole: {
        // May start loading the page. The cell is empty until then and is read again after
        // dataChanged.
        const SQLiteValue *value = valueAt(index.row(), index.column());
        if (!value)
            return {};
        if (role == KindRole)
            return value->kind();
        return role == Qt::EditRole ? value->editText() : value->displayText();
    }
    default:
        return {};
    }
}

QVariant SQLiteResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return section >= 0 && section < m_headers.size() ? m_headers[section] : QString();
    case Qt::FontRole:
        return m_headerFont;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    // The width comes from computeWidths(), so a header sized to its contents also fits the values
    // of the first page.
    case Qt::SizeHintRole:
        return QSize(columnWidth(section), 25);
    default:
        return {};
    }
}

// Only loaded numbers and whole, valid texts can be edited. A cut text would be written back
// without its missing end, and invalid UTF-8 would not survive the way through QString; NULL and
// blobs stay read-only.
Qt::ItemFlags SQLiteResultModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!m_editable || !index.isValid())
        return f;
    const SQLiteValue *value = valueAt(index.row(), index.column());
    if (!value)
        return f;
    const int kind = value->kind();
    if (kind == SQLiteValue::Integer || kind == SQLiteValue::Real ||
        (kind == SQLiteValue::Text && !value->cut && value->isValidText()))
        f |= Qt::ItemIsEditable;
    return f;
}

// Checks the input and queues an UPDATE. True means that the write was queued: the cell shows its
// old value until the answer arrives, and cellWritten then tells whether it worked.
bool SQLiteResultModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const int row = index.row();
    const int column = index.column();
    const SQLiteValue *old = valueAt(row, column);
    const QString text = value.toString();
    // An unchanged text causes no write. This also keeps a real number from being replaced by a
    // value parsed from its edit text.
    if (!old || text == old->editText())
        return false;
    // Starts as Null and stays so if the text does not parse as the old value's type, for example
    // "abc" in an integer cell.
    SQLiteValue typed;
    switch (old->kind()) {
    case SQLiteValue::Integer:
        if (const auto v = SQLiteValue::parseInteger(text))
            typed = SQLiteValue::fromInteger(*v);
        break;
    case SQLiteValue::Real:
        if (const auto v = SQLiteValue::parseReal(text))
            typed = SQLiteValue::fromReal(*v);
        break;
    default:
        typed = SQLiteValue::fromText(text.toUtf8());
    }
    // The input was refused. dataChanged makes the view show the stored value again.
    if (typed.type == SQLiteValue::Null) {
        emit dataChanged(index, index);
        emit cellWritten(row, column, false);
        return false;
    }
    const std::vector<SQLiteValue> &fullRow = m_pages.constFind(row / PageSize)->at(row % PageSize);
    // Copied now, because the page may be evicted or replaced before the job runs.
    const std::vector<SQLiteValue> keys(fullRow.begin(), fullRow.begin() + m_keyCount);

    // For column name of table t this gives UPDATE "t" SET "name" = ?1 WHERE "rowid" = ?2. A key
    // of two columns uses ?2 and ?3, joined by AND.
    QByteArray sql = "UPDATE " + quoted(m_table) + " SET " + quoted(m_headers[column]) + " = ?1 WHERE ";
    for (int k = 0; k < m_keyCount; ++k)
        sql += (k ? " AND " : "") + quoted(m_keyNames[k]) + " = ?" + QByteArray::number(k + 2);
    // Reads back what was really stored, because the column's affinity may convert it: the text
    // "12" becomes the number 12 in an INTEGER column. The key comes back too, as the edited
    // column may be part of it.
    sql += " RETURNING " + quoted(m_headers[column]);
    for (int k = 0; k < m_keyCount; ++k)
        sql += ", " + quoted(m_keyNames[k]);

    QPointer<SQLiteResultModel> self(this);
    const int generation = m_generation;
    // Counts the writes still under way; finish() takes one off on the main thread.
    ++m_writes;
    emit writeStarted();
    m_connection->run([self, generation, row, column, sql, typed, keys](SQLiteConnection &c) {
        // An edit inside a transaction of the user's reaches the file with its COMMIT only.
        const unsigned int versionBefore = c.dataVersion();
        // Every way out of this job calls it exactly once, so each writeStarted gets its answer
        // and m_writes returns to its earlier value.
        auto finish = [&](bool written, Row returned, const char *message, const QString &text, int rc) {
            if (c.dataVersion() != versionBefore)
                c.noteChanged();
            c.noteTransactionState();
            runOnMain(
                [self, generation, row, column, written, returned = std::move(returned), message, text, rc] {
                    if (!self)
                        return;
                    // Done before the generation is compared: a write counts as finished even if
                    // another result has replaced the one it was made in.
                    --self->m_writes;
                    if (message)
                        emit self->failed(localizedString(message), text, rc);
                    if (generation == self->m_generation && written) {
                        // The page may have been evicted in the meantime. Nothing has to be
                        // updated then, as the next load reads the new value from the database.
                        const auto page = self->m_pages.find(row / PageSize);
                        if (page != self->m_pages.end() && row % PageSize < int(page->size())) {
                            Row &cached = (*page)[row % PageSize];
                            // Follows the order of RETURNING, the cell first and then the key.
                            // Without the new key a second edit of the row would look for the old
                            // one and find nothing.
                            cached[self->m_keyCount + column] = returned[0];
                            for (int k = 0; k < self->m_keyCount; ++k)
                                cached[k] = returned[k + 1];
                        }
                    }
                    const QModelIndex cell = self->index(row, column);
                    emit self->dataChanged(cell, cell);
                    emit self->cellWritten(row, column, written);
                });
        };
        QString openError;
        int openCode = 0;
        if (!c.makeWritable(&openError, &openCode))
            return finish(false, {}, "Failed to prepare SQL statement", openError, openCode);
        Statement s;
        const int rc = sqlite3_prepare_v2(c.handle(), sql.constData(), -1, &s.stmt, nullptr);
        if (rc != SQLITE_OK)
            return finish(false, {}, "Failed to prepare SQL statement", errorText(c.handle()), rc);
        bindValue(s.stmt, 1, typed);
        for (int k = 0; k < int(keys.size()); ++k)
            bindValue(s.stmt, k + 2, keys[k]);
        // A failed or interrupted update is rolled back by SQLite (an interrupted one with the
        // transaction it is in); the cell keeps its value and the alert says why.
        int step = sqlite3_step(s.stmt);
        // No row came back, so the WHERE matched none: the row was deleted or its key changed
        // since the page was read.
        if (step == SQLITE_DONE)
            return finish(false, {}, "Failed to write the cell",
                          localizedString("no row has this row's key any more"), step);
        if (step != SQLITE_ROW)
            return finish(false, {}, "Failed to write the cell", errorText(c.handle()), step);
        Row returned;
        // The keys, from column 1 on, are kept whole because later edits name the row by them; the
        // cell itself is cut as on a page.
        for (int i = 0; i < sqlite3_column_count(s.stmt); ++i)
            returned.push_back(columnValue(s.stmt, i, i > 0));
        // The statement is complete only after this step. A second row would count as a failure
        // here, as the key is meant to match one.
        if ((step = sqlite3_step(s.stmt)) != SQLITE_DONE)
            return finish(false, {}, "Failed to write the cell", errorText(c.handle()), step);
        // Has to precede finish(), which compares the data version to see whether the file has
        // changed.
        sqlite3_finalize(s.stmt); // the change is committed now unless a transaction is open
        // Keeps the destructor from finalizing the statement a second time.
        s.stmt = nullptr;
        finish(true, std::move(returned), nullptr, {}, 0);
    });
    return true;
}

} // namespace zembo
