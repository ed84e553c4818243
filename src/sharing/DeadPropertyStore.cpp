/*
 * Keeps WebDAV properties in one SQLite table whose rows are keyed by resource path, namespace and
 * name. apply and properties work on the rows of a single path, while copyTree, moveTree and
 * removeTree go through treeStatement, which covers a path and the key range beneath it in one
 * statement. These calls hold m_mutex to their end, because a transaction belongs to the shared
 * connection and another thread's statement would otherwise land inside it. When the database
 * cannot be opened m_db is null: reads give an empty list and changes return false.
 */
#include "sharing/DeadPropertyStore.h"

#include "platform/foundation/Log.h"

#include <QFile>
#include <QMutexLocker>

#include <sqlite3.h>

namespace zembo {

namespace {

// The key of a path and the range of keys below it: "a/b" and "a/b/" .. "a/b0".
QByteArray key(const ServedPath &p)
{
    return p.isRoot() ? QByteArray() : p.segments().join('/');
}

// Owns one prepared statement. If preparing fails, s stays null; stepping it then gives an error
// code instead of SQLITE_DONE or SQLITE_ROW, and finalizing null does nothing, so callers need
// only look at the result of the step.
struct Statement
{
    sqlite3_stmt *s = nullptr;
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    void bind(int i, const QByteArray &b)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes now: callers pass temporaries such as
        // key(path) that are gone before the step runs.
        sqlite3_bind_blob(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    void bindText(int i, const QString &t)
    {
        const QByteArray u = t.toUtf8();
        sqlite3_bind_text(s, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
};

} // namespace

DeadPropertyStore::DeadPropertyStore(const QString &file)
{
    const QByteArray name = file.isEmpty() ? QByteArray(":memory:") : QFile::encodeName(file);
    if (sqlite3_open_v2(name.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                            SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        ZLOG("WebServer: property database %s could not be opened", name.constData());
        // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must still be
        // closed.
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, 2000);
    exec("CREATE TABLE IF NOT EXISTS properties (path BLOB NOT NULL, ns TEXT NOT NULL, name TEXT NOT NULL, "
         "xml BLOB NOT NULL, PRIMARY KEY (path, ns, name))");
}

DeadPropertyStore::~DeadPropertyStore()
{
    sqlite3_close(m_db);
}

bool DeadPropertyStore::exec(const char *sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QList<DeadPropertyStore::Property> DeadPropertyStore::properties(const ServedPath &path)
{
    QMutexLocker lock(&m_mutex);
    QList<Property> out;
    if (!m_db)
        return out;
    // Replacing a row gives it a new rowid, so a property that is set again moves to the end of
    // the list.
    Statement st(m_db, "SELECT ns, name, xml FROM properties WHERE path = ?1 ORDER BY rowid");
    st.bind(1, key(path));
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        Property p;
        p.ns = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 0)));
        p.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 1)));
        p.xml = QByteArray(static_cast<const char *>(sqlite3_column_blob(st.s, 2)),
                           sqlite3_column_bytes(st.s, 2));
        out.append(p);
    }
    return out;
}

bool DeadPropertyStore::apply(const ServedPath &path, const QList<Property> &changes)
{
    QMutexLocker lock(&m_mutex);
    // IMMEDIATE takes the write lock here, waiting up to the busy timeout, instead of part way
    // through the changes. A null m_db also ends here, through exec.
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    bool ok = true;
    for (const Property &p : changes) {
        if (!p.remove) {
            Statement st(m_db,
                         "INSERT OR REPLACE INTO properties (path, ns, name, xml) VALUES (?1, ?2, ?3, ?4)");
            st.bind(1, key(path));
            st.bindText(2, p.ns);
            st.bindText(3, p.name);
            st.bind(4, p.xml);
            // After one failure ok short-circuits, so later changes are not stepped and the
            // rollback undoes the earlier ones.
            ok = ok && sqlite3_step(st.s) == SQLITE_DONE;
            continue;
        }
        Statement st(m_db, "DELETE FROM properties WHERE path = ?1 AND ns = ?2 AND name = ?3");
        st.bind(1, key(path));
        st.bindText(2, p.ns);
        st.bindText(3, p.name);
        // Removing a property that does not exist also ends in SQLITE_DONE and counts as success.
        ok = ok && sqlite3_step(st.s) == SQLITE_DONE;
    }
    exec(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

bool DeadPropertyStore::treeStatement(const char *sql, const ServedPath &a, const ServedPath *b)
{
    // ?1 the path, ?2 the first key below it, ?3 the first key past them, ?4 the new path
    const QByteArray k = key(a);
    Statement st(m_db, sql);
    st.bind(1, k);
    // '0' is the byte after '/', so for "a/b" the range holds "a/b/c" but neither "a/b-c" nor
    // "a/bc". The root needs bounds of its own, since its key is empty and its children do not
    // start with a slash.
    st.bind(2, k.isEmpty() ? QByteArray("") : k + '/');
    st.bind(3, k.isEmpty() ? QByteArray("\xff") : k + '0');
    if (b)
        st.bind(4, key(*b));
    // Where the part to keep starts, counted from 1: for "a/b" it is 4, so "a/b/c" keeps "/c" and
    // becomes "x/c" under the new path "x". The DELETE statements have no ?5; there the bind only
    // returns an error, which is ignored.
    sqlite3_bind_int(st.s, 5, int(k.size()) + 1);
    return sqlite3_step(st.s) == SQLITE_DONE;
}

bool DeadPropertyStore::copyTree(const ServedPath &from, const ServedPath &to)
{
    QMutexLocker lock(&m_mutex);
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    bool ok =
        treeStatement("DELETE FROM properties WHERE path = ?1 OR (path >= ?2 AND path < ?3)", to, nullptr);
    // The || operator yields text, and SQLite never treats text as equal to a blob, so without the
    // CAST later lookups by key would miss the copied rows.
    ok = ok && treeStatement(
                   "INSERT OR REPLACE INTO properties (path, ns, name, xml) SELECT "
                   "CASE WHEN path = ?1 THEN ?4 ELSE CAST(?4 || substr(path, ?5) AS BLOB) END, ns, name, xml "
                   "FROM properties WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
                   from, &to);
    exec(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

bool DeadPropertyStore::moveTree(const ServedPath &from, const ServedPath &to)
{
    QMutexLocker lock(&m_mutex);
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    // Rows left at the destination would mix with the moved ones or collide with them on the
    // primary key.
    bool ok =
        treeStatement("DELETE FROM properties WHERE path = ?1 OR (path >= ?2 AND path < ?3)", to, nullptr);
    ok = ok &&
         treeStatement(
             "UPDATE properties SET path = CASE WHEN path = ?1 THEN ?4 ELSE CAST(?4 || substr(path, ?5) AS "
             "BLOB) END WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
             from, &to);
    exec(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

bool DeadPropertyStore::removeTree(const ServedPath &path)
{
    QMutexLocker lock(&m_mutex);
    if (!m_db)
        return false;
    // A single statement is atomic by itself, so no BEGIN is needed.
    return treeStatement("DELETE FROM properties WHERE path = ?1 OR (path >= ?2 AND path < ?3)", path,
                         nullptr);
}

} // namespace zembo
