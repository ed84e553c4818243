#include "viewers/sqlite/SQLiteConnection.h"

#include "platform/foundation/RegularFile.h"
#include "platform/foundation/SafeWrite.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zembo {

namespace {

// Settings for database files from outside: no schema-triggered functions, no extension
// loading, no writes to the schema tables (applyPragmas() makes the rest).
void harden(sqlite3 *db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_busy_timeout(db, 2000);
}

// Checked cells, plain reads instead of mapping, and a page cache bounded at 256 KiB:
// counting a table and reading a page far into it at an OFFSET walk every leaf page once,
// which would otherwise fill the default 2 MiB cache on a large table and keep it for the
// connection's life; the pages read come from the system's file cache again at little cost.
// Made by statements, the first of which reads the schema: the connection's first task, or
// at once when a handle is opened on its thread.
void applyPragmas(sqlite3 *db)
{
    sqlite3_exec(db, "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA cache_size=-256;", nullptr,
                 nullptr, nullptr);
}

// The system's random devices (/dev/random, /dev/urandom), from which SQLite seeds its
// randomness (names of temporary files, random()).
bool isRandomDevice(const struct stat &st)
{
    return S_ISCHR(st.st_mode) && (st.st_rdev == makedev(1, 8) || st.st_rdev == makedev(1, 9));
}

// The unix file system layer of SQLite opens every file through this: without waiting (a
// FIFO put in a database's place would otherwise hold the open until a writer came), and
// only regular files, the folders it syncs and the random devices. A file opened for
// writing (the database, its journal, WAL and shared memory beside it) is never reached
// through a link at its name.
int openWithoutWaiting(const char *path, int flags, int mode)
{
    if (flags & (O_CREAT | O_WRONLY | O_RDWR))
        flags |= O_NOFOLLOW;
    int fd = -1;
    do
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || isRandomDevice(st))) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void openFilesWithoutWaiting()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_vfs *vfs = sqlite3_vfs_find("unix"); vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall)
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openWithoutWaiting));
    });
}

} // namespace

SQLiteConnection::SQLiteConnection(const QByteArray &path)
    : m_pathBytes(path), m_path(QFile::decodeName(path))
{}

std::unique_ptr<SQLiteConnection> SQLiteConnection::open(const QString &path, QString *errorText, int *code)
{
    return openPathBytes(QFile::encodeName(path), errorText, code);
}

std::unique_ptr<SQLiteConnection> SQLiteConnection::openPathBytes(const QByteArray &path, QString *errorText,
                                                                  int *code)
{
    openFilesWithoutWaiting();
    std::unique_ptr<SQLiteConnection> connection(new SQLiteConnection(path));
    // The thread starts while the handle is opened here, where the caller waits for it
    // anyway; it takes the handle over with its first task.
    connection->m_thread = std::thread([c = connection.get()] { c->loop(); });
    if (!connection->openHandle(false, errorText, code))
        return nullptr;
    // Ahead of every other task, on the thread: the caller goes on meanwhile.
    connection->run([](SQLiteConnection &c) { applyPragmas(c.handle()); });
    return connection;
}

SQLiteConnection::~SQLiteConnection()
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.clear();
        m_stopping = true;
    }
    interrupt();
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_db)
        sqlite3_close_v2(m_db);
    giveSideFilesTheDatabaseOwner();
}

void SQLiteConnection::run(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SQLiteConnection::interrupt()
{
    std::lock_guard lock(m_mutex);
    if (m_db)
        sqlite3_interrupt(m_db);
}

void SQLiteConnection::loop()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task(*this);
        noteTransactionState();
        giveSideFilesTheDatabaseOwner();
    }
}

bool SQLiteConnection::openHandle(bool writable, QString *errorText, int *code)
{
    sqlite3 *db = nullptr;
    // Only the connection's thread uses the handle (sqlite3_interrupt() may come from any
    // thread): SQLite's lock around every call, reading each value of a row included, is
    // left out.
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    // A FIFO, device or socket is refused with that reason before SQLite sees it; other
    // failures are SQLite's own to tell.
    RegularFile::Failure failure = RegularFile::Failure::None;
    QString refusal;
    const int checked =
        RegularFile::openForReading(m_pathBytes, RegularFile::Links::Follow, &failure, &refusal);
    if (checked >= 0)
        ::close(checked);
    if (failure == RegularFile::Failure::NotRegular) {
        if (errorText)
            *errorText = refusal;
        if (code)
            *code = SQLITE_CANTOPEN;
        return false;
    }
    // For writing, the database is named by its real path and SQLite follows no link anywhere
    // in it: a link put in the place of the database or a folder above it meanwhile is refused.
    QByteArray target = m_pathBytes;
    if (writable) {
        char resolved[PATH_MAX];
        if (::realpath(m_pathBytes.constData(), resolved))
            target = resolved;
    }
    const int rc =
        sqlite3_open_v2(target.constData(), &db, writable ? flags | SQLITE_OPEN_NOFOLLOW : flags, nullptr);
    if (rc != SQLITE_OK) {
        if (errorText)
            *errorText = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        if (code)
            *code = rc;
        sqlite3_close_v2(db);
        return false;
    }
    harden(db);
    sqlite3 *old = nullptr;
    {
        std::lock_guard lock(m_mutex);
        old = m_db;
        m_db = db;
    }
    if (old)
        sqlite3_close_v2(old);
    m_readOnly = !writable;
    return true;
}

void SQLiteConnection::noteTransactionState()
{
    m_inTransaction = m_db && !sqlite3_get_autocommit(m_db);
}

unsigned int SQLiteConnection::dataVersion() const
{
    unsigned int version = 0;
    if (m_db)
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

bool SQLiteConnection::endTransaction(bool commit, QString *errorText, int *code)
{
    const unsigned int before = dataVersion();
    const int rc = sqlite3_exec(m_db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    if (dataVersion() != before)
        noteChanged();
    noteTransactionState();
    if (rc == SQLITE_OK)
        return true;
    if (errorText)
        *errorText = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (code)
        *code = rc;
    return false;
}

bool SQLiteConnection::makeWritable(QString *errorText, int *code)
{
    if (!m_readOnly)
        return true;
    if (!openHandle(true, errorText, code))
        return false;
    applyPragmas(m_db);
    return true;
}

void SQLiteConnection::giveSideFilesTheDatabaseOwner() const
{
    if (geteuid() != 0)
        return;
    QByteArray name;
    const SafeFolder folder = SafeFolder::openParentOf(m_pathBytes, &name);
    if (!folder.isValid())
        return;
    const std::optional<struct stat> db = folder.status(name);
    if (!db || !S_ISREG(db->st_mode))
        return;
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray side = name + suffix;
        const std::optional<struct stat> st = folder.status(side);
        if (!st || !S_ISREG(st->st_mode))
            continue;
        if (st->st_uid != db->st_uid || st->st_gid != db->st_gid)
            folder.setOwner(side, db->st_uid, db->st_gid);
    }
}

} // namespace zembo
