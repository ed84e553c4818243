#pragma once

#include "platform/foundation/UserPathWalk.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace zembo {

// One SQLite database handle and the thread that owns it. Every SQLite call runs on that
// thread through run(); tasks hand their results to the main thread themselves (runOnMain
// with a guard on the receiver). The database is opened read-only and without creating
// it; free SQL or the first cell edit reopens it for writing (makeWritable), before any
// statement of the user runs, so that the user's statements share one handle and its
// state (transactions, PRAGMAs, attached databases). The path is walked once (UserPathWalk):
// SQLite then reaches the database, its journal, WAL and shared memory beneath the folder
// the walk reached, never by the path again, with the user's ids wherever the user could
// change the path; files root makes beside the database get its owner and group.
class SQLiteConnection
{
public:
    using Task = std::function<void(SQLiteConnection &)>;

    // Opens path on a new connection thread; none on failure with SQLite's error text
    // and result code in *errorText and *code.
    static std::unique_ptr<SQLiteConnection> open(const QString &path, QString *errorText, int *code);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static std::unique_ptr<SQLiteConnection> openPathBytes(const QByteArray &path, QString *errorText,
                                                           int *code);
    // Drops queued tasks, interrupts the running one, closes the handle, ends the thread.
    ~SQLiteConnection();

    // The path as text, for messages.
    QString path() const { return m_path; }
    // Queues task for the database thread.
    void run(Task task);
    // Stops the statement running now (any thread).
    void interrupt();
    // True once a committed statement changed the database file.
    bool hasChanged() const { return m_changed.load(); }
    // True while a transaction the user began is open: its changes reach the file only when
    // it is committed, and closing the connection rolls it back. Known as of the last task.
    bool isInTransaction() const { return m_inTransaction.load(); }

    // ---- the database thread only ----
    sqlite3 *handle() const { return m_db; }
    bool isReadOnly() const { return m_readOnly; }
    // Reopens the database for writing unless it is already; false with the error text
    // and code of the failed open (the read-only handle stays).
    bool makeWritable(QString *errorText, int *code);
    void noteChanged() { m_changed = true; }
    // Reads whether a transaction is open (isInTransaction()); done after every task, and by
    // tasks before they report to the main thread.
    void noteTransactionState();
    // SQLite's count of the changes committed to the main database file.
    unsigned int dataVersion() const;
    // Commits or rolls back the open transaction; false with SQLite's text and code when it
    // does not end (a failed COMMIT leaves it open).
    bool endTransaction(bool commit, QString *errorText, int *code);

private:
    explicit SQLiteConnection(const QByteArray &path);
    bool openHandle(bool writable, QString *errorText, int *code);
    void loop();
    void giveSideFilesTheDatabaseOwner() const;

    QString m_path;
    UserPathWalk m_walk;
    quint64 m_folderNumber = 0;
    QByteArray m_sqlitePath; // the name SQLite knows the database by (beneath the walked folder)
    sqlite3 *m_db = nullptr;
    bool m_readOnly = true;
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_inTransaction{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace zembo
