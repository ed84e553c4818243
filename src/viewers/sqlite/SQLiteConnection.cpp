#include "viewers/sqlite/SQLiteConnection.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/SafeWrite.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>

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

// A connection's database is handed to SQLite as kFolderRoot + "<number>/" + its name; SQLite
// derives the names of its journal, WAL and shared memory from that by appending to it. The
// file layer's calls on such names (below) work beneath the descriptor of the folder the
// connection walked to once, by number: what SQLite makes or removes beside the database is
// in the database's folder whatever its path names meanwhile. No folder has that name.
constexpr char kFolderRoot[] = "/.zembo-sqlite-folder/";

struct FolderRegistry
{
    std::mutex mutex;
    std::unordered_map<quint64, int> folders;
    quint64 last = 0;
};

FolderRegistry &folderRegistry()
{
    static FolderRegistry registry;
    return registry;
}

// A name beneath a registered folder: the folder's descriptor and the rest of the name ("" for
// the folder itself).
struct Beneath
{
    int folder = -1;
    const char *name = "";
};

// True when path is under kFolderRoot; folder is -1 (errno ENOENT) for no registered folder.
// The descriptor stays open while SQLite may use the name: a connection is unregistered
// once its handle is closed.
bool beneathFolder(const char *path, Beneath *beneath)
{
    constexpr size_t rootLength = sizeof kFolderRoot - 1;
    if (std::strncmp(path, kFolderRoot, rootLength) != 0)
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(path + rootLength, &end, 10);
    beneath->folder = -1;
    if (errno == 0 && end != path + rootLength && (*end == '\0' || *end == '/')) {
        std::lock_guard lock(folderRegistry().mutex);
        const auto found = folderRegistry().folders.find(number);
        if (found != folderRegistry().folders.end())
            beneath->folder = found->second;
    }
    beneath->name = *end == '/' ? end + 1 : "";
    if (beneath->folder < 0 || std::strchr(beneath->name, '/'))
        beneath->folder = -1, errno = ENOENT;
    return true;
}

int accessBeneathFolder(const char *path, int mode)
{
    Beneath at;
    if (!beneathFolder(path, &at))
        return ::access(path, mode);
    if (at.folder < 0)
        return -1;
    return ::faccessat(at.folder, *at.name ? at.name : ".", mode, 0);
}

// stat or lstat; beneath a connection's folder a link is seen as the link either way.
int statBeneathFolder(const char *path, struct stat *st, bool followLink)
{
    Beneath at;
    if (!beneathFolder(path, &at))
        return followLink ? ::stat(path, st) : ::lstat(path, st);
    if (at.folder < 0)
        return -1;
    return *at.name ? ::fstatat(at.folder, at.name, st, AT_SYMLINK_NOFOLLOW) : ::fstat(at.folder, st);
}

int statFollowing(const char *path, struct stat *st)
{
    return statBeneathFolder(path, st, true);
}

int statNotFollowing(const char *path, struct stat *st)
{
    return statBeneathFolder(path, st, false);
}

int unlinkBeneathFolder(const char *path)
{
    Beneath at;
    if (!beneathFolder(path, &at))
        return ::unlink(path);
    if (at.folder < 0)
        return -1;
    if (!*at.name) {
        errno = EISDIR;
        return -1;
    }
    return ::unlinkat(at.folder, at.name, 0);
}

// The unix file system layer of SQLite opens every file through this: without waiting (a
// FIFO put in a database's place would otherwise hold the open until a writer came), and
// only regular files, the folders it syncs and the random devices. A file opened for
// writing (the database, its journal, WAL and shared memory beside it) is never reached
// through a link at its name, and nothing beneath a connection's folder is.
int openWithoutWaiting(const char *path, int flags, int mode)
{
    if (flags & (O_CREAT | O_WRONLY | O_RDWR))
        flags |= O_NOFOLLOW;
    Beneath at;
    const bool beneath = beneathFolder(path, &at);
    if (beneath && at.folder < 0)
        return -1;
    int fd = -1;
    do
        fd = beneath ? ::openat(at.folder, *at.name ? at.name : ".",
                                flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode)
                     : ::open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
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
        sqlite3_vfs *vfs = sqlite3_vfs_find("unix");
        if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall)
            return;
        vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openWithoutWaiting));
        vfs->xSetSystemCall(vfs, "access", reinterpret_cast<sqlite3_syscall_ptr>(&accessBeneathFolder));
        vfs->xSetSystemCall(vfs, "stat", reinterpret_cast<sqlite3_syscall_ptr>(&statFollowing));
        vfs->xSetSystemCall(vfs, "lstat", reinterpret_cast<sqlite3_syscall_ptr>(&statNotFollowing));
        vfs->xSetSystemCall(vfs, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&unlinkBeneathFolder));
    });
}

} // namespace

SQLiteConnection::SQLiteConnection(const QByteArray &path) : m_path(QFile::decodeName(path)) {}

std::unique_ptr<SQLiteConnection> SQLiteConnection::open(const QString &path, QString *errorText, int *code)
{
    return openPathBytes(QFile::encodeName(path), errorText, code);
}

std::unique_ptr<SQLiteConnection> SQLiteConnection::openPathBytes(const QByteArray &path, QString *errorText,
                                                                  int *code)
{
    openFilesWithoutWaiting();
    std::unique_ptr<SQLiteConnection> connection(new SQLiteConnection(path));
    // The path is walked once, a link at the database's name followed; from here on SQLite
    // works beneath the folder reached, with the ids of whoever could change the path.
    UserPathWalk::Options walk;
    walk.followEntryLink = true;
    connection->m_walk = UserPathWalk::walk(path, walk);
    if (!connection->m_walk.isValid()) {
        if (errorText)
            *errorText = QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN));
        if (code)
            *code = SQLITE_CANTOPEN;
        return nullptr;
    }
    {
        FolderRegistry &registry = folderRegistry();
        std::lock_guard lock(registry.mutex);
        connection->m_folderNumber = ++registry.last;
        registry.folders.emplace(connection->m_folderNumber, connection->m_walk.folder().fd());
    }
    connection->m_sqlitePath =
        kFolderRoot + QByteArray::number(connection->m_folderNumber) + '/' + connection->m_walk.name();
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
    // Closing may remove the journal or fold the WAL into the database.
    if (m_db)
        m_walk.run([this] { return sqlite3_close_v2(m_db) == SQLITE_OK; });
    giveSideFilesTheDatabaseOwner();
    if (m_folderNumber) {
        std::lock_guard lock(folderRegistry().mutex);
        folderRegistry().folders.erase(m_folderNumber);
    }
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
        // Every SQLite call on the file works with the ids the walk chose (a task that cannot
        // have them is dropped: never is the user's path worked on as root).
        if (!m_walk.run([&] {
                task(*this);
                noteTransactionState();
                return true;
            }))
            ZLOG("SQLite task dropped: the database's user ids could not be taken");
        giveSideFilesTheDatabaseOwner();
    }
}

bool SQLiteConnection::openHandle(bool writable, QString *errorText, int *code)
{
    QString text = QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN));
    int rc = SQLITE_CANTOPEN;
    sqlite3 *db = nullptr;
    const bool opened = m_walk.run([&] {
        // Only the connection's thread uses the handle (sqlite3_interrupt() may come from any
        // thread): SQLite's lock around every call, reading each value of a row included, is
        // left out. SQLite follows no link to the database.
        const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
        // A FIFO, device or socket is refused with that reason before SQLite sees it; other
        // failures are SQLite's own to tell.
        RegularFile::Failure failure = RegularFile::Failure::None;
        const int checked = RegularFile::openForReadingAt(m_walk.folder().fd(), m_walk.name(),
                                                          RegularFile::Links::Refuse, &failure, &text);
        if (checked >= 0)
            ::close(checked);
        if (failure == RegularFile::Failure::NotRegular)
            return false;
        rc = sqlite3_open_v2(m_sqlitePath.constData(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc != SQLITE_OK) {
            text = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close_v2(db);
            return false;
        }
        return true;
    });
    if (!opened) {
        if (errorText)
            *errorText = text;
        if (code)
            *code = rc;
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
        m_walk.run([old] { return sqlite3_close_v2(old) == SQLITE_OK; });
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
    // Files made with the user's ids are the user's already; root's own work (no one else
    // could change the path) gives them the database's owner, beneath the walked folder.
    if (geteuid() != 0 || m_walk.userControls() || !m_walk.isValid())
        return;
    const SafeFolder &folder = m_walk.folder();
    const QByteArray &name = m_walk.name();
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
