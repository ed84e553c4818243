#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/LinkRacer.h"
#include "support/ScratchUserTest.h"
#include "support/TestSupport.h"
#include "viewers/sqlite/SQLite3SQLView.h"
#include "viewers/sqlite/SQLite3TableViewController.h"
#include "viewers/sqlite/SQLiteConnection.h"
#include "viewers/sqlite/SQLiteResultModel.h"
#include "viewers/sqlite/SQLiteRowWindow.h"
#include "viewers/sqlite/SQLiteViewerRegistration.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;

namespace {

class RecordingHost : public ViewerHost
{
public:
    void fileUpdated(const QString &path) override { updated << path; }
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int) override {}
    void movieFinishedAction(const QString &) override {}
    QStringList updated;
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray sqlite(const QString &db, const QString &sql)
{
    QByteArray out, err;
    const int rc = test::runTool("sqlite3", {db, sql}, &out, {}, &err);
    EXPECT_EQ(rc, 0) << err.toStdString();
    return out.trimmed();
}

class SQLiteBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::requireTool("sqlite3"));
        AlertPresenter::setShared(&alerts);
    }
    void TearDown() override { AlertPresenter::setShared(nullptr); }

    QString makeDatabase(const QString &name, const QString &sql)
    {
        const QString path = dir.filePath(name);
        sqlite(path, sql);
        return path;
    }

    std::unique_ptr<SQLiteConnection> connect(const QString &path)
    {
        QString error;
        int code = 0;
        auto c = SQLiteConnection::open(path, &error, &code);
        EXPECT_TRUE(c) << error.toStdString();
        return c;
    }

    // A statement screen on its own, shown and run to the end.
    std::unique_ptr<SQLite3SQLView> openTable(SQLiteConnection *c, const QString &table, bool ok = true)
    {
        auto view = std::make_unique<SQLite3SQLView>(c, table);
        view->setShowSearchField(false);
        QSignalSpy finished(view.get(), &SQLite3SQLView::runFinished);
        view->resize(800, 600);
        view->show();
        EXPECT_TRUE(finished.wait(test::kGuardMs));
        EXPECT_EQ(finished.value(0).value(0).toBool(), ok);
        // A full first page is counted behind the grid.
        EXPECT_TRUE(test::waitFor([&] { return !view->model()->isCounting(); }, test::kGuardMs));
        return view;
    }

    bool run(SQLite3SQLView *view, const QString &sql)
    {
        QSignalSpy finished(view, &SQLite3SQLView::runFinished);
        view->runSQL(sql);
        EXPECT_TRUE(finished.size() > 0 || finished.wait(test::kGuardMs));
        EXPECT_TRUE(test::waitFor([&] { return !view->model()->isCounting(); }, test::kGuardMs));
        return finished.value(0).value(0).toBool();
    }

    // Writes typed text into a cell through the model and waits for the write to end.
    bool edit(SQLiteResultModel *model, int row, int column, const QString &text)
    {
        QSignalSpy written(model, &SQLiteResultModel::cellWritten);
        if (!model->setData(model->index(row, column), text))
            return written.size() > 0 && written.value(0).value(2).toBool();
        EXPECT_TRUE(written.wait(test::kGuardMs));
        return written.value(0).value(2).toBool();
    }

    QString cell(SQLiteResultModel *model, int row, int column)
    {
        const QModelIndex index = model->index(row, column);
        EXPECT_TRUE(test::waitFor([&] {
            model->data(index); // asks for the row's page
            return model->isRowLoaded(row);
        }));
        return model->data(index).toString();
    }

    QStringList alertMessages() const
    {
        QStringList messages;
        for (const AlertRequest &r : alerts.presented())
            messages << r.message;
        return messages;
    }

    QTemporaryDir dir;
    ScriptedAlertPresenter alerts;
};

const char *kMyTable = R"(
CREATE TABLE "my table"(id INTEGER PRIMARY KEY, "first name" TEXT, "order" INTEGER, r REAL, b BLOB, n, free);
INSERT INTO "my table" VALUES (1, 'Ann', 5, 1e-9, x'00ff', NULL, 'NULL');
INSERT INTO "my table" VALUES (2, CAST(x'ff41' AS TEXT), 6, 3.14159, x'', 'x', 7);
)";

TEST_F(SQLiteBrowserTest, CellEditsAreWrittenWithBoundValuesAndReadBack)
{
    const QString db = makeDatabase("edits.db", kMyTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "my table");
    SQLiteResultModel *model = view->model();
    ASSERT_EQ(model->headers(), QStringList({"id", "first name", "order", "r", "b", "n", "free"}));
    ASSERT_TRUE(model->isEditable());

    struct Case
    {
        int row;
        int column;
        QString typed;
        bool written;
        const char *where;    // the column checked
        const char *expected; // quote() and typeof() of the cell after the edit
    };
    const Case cases[] = {
        {0, 2, "42", true, "\"order\"", "42|integer"},
        {0, 3, "2.5e-10", true, "r", "2.5e-10|real"},
        {0, 1, "O'Brien; DROP TABLE x", true, "\"first name\"", "'O''Brien; DROP TABLE x'|text"},
        {0, 6, "8", false, "free", "'NULL'|text"}, // "NULL" text is not editable
        {1, 2, "a1", false, "\"order\"", "6|integer"},
        {1, 3, "3.14159", false, "r", "3.14159|real"}, // the unchanged full value writes nothing
        {1, 6, "0x10", false, "free", "7|integer"},
    };
    for (const Case &k : cases) {
        const bool written = edit(model, k.row, k.column, k.typed);
        EXPECT_EQ(written, k.written) << k.typed.toStdString();
        EXPECT_EQ(sqlite(db, QString("SELECT quote(%1), typeof(%1) FROM \"my table\" WHERE id = %2")
                                 .arg(k.where)
                                 .arg(k.row + 1)),
                  QByteArray(k.expected))
            << k.typed.toStdString();
    }
    // A 1e-9 real is shown as 0.0 but edited from its full value.
    EXPECT_EQ(cell(model, 0, 3), "0.0");
    EXPECT_EQ(model->data(model->index(0, 3), Qt::EditRole).toString(), "2.5e-10");
    EXPECT_EQ(cell(model, 0, 2), "42");
}

TEST_F(SQLiteBrowserTest, OnlyIntegerRealAndReadableTextCellsAreEditable)
{
    const QString db = makeDatabase("kinds.db", kMyTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "my table");
    SQLiteResultModel *model = view->model();
    auto editable = [&](int row, int column) {
        return bool(model->flags(model->index(row, column)) & Qt::ItemIsEditable);
    };
    EXPECT_TRUE(editable(0, 0));
    EXPECT_TRUE(editable(0, 1));
    EXPECT_TRUE(editable(0, 3));
    EXPECT_FALSE(editable(0, 4)); // blob
    EXPECT_FALSE(editable(0, 5)); // null
    EXPECT_FALSE(editable(0, 6)); // the text NULL
    EXPECT_FALSE(editable(1, 1)); // text that is not UTF-8
    EXPECT_EQ(cell(model, 0, 5), "NULL");
    EXPECT_EQ(cell(model, 0, 6), "NULL");
    EXPECT_EQ(cell(model, 0, 4), "<00ff>");
    EXPECT_EQ(cell(model, 1, 1), QString(QChar::ReplacementCharacter) + "A");
}

TEST_F(SQLiteBrowserTest, TypedLettersAreRefusedOneAtATimeInAnIntegerCell)
{
    const QString db = makeDatabase("typing.db", kMyTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "my table");
    QTableView *grid = view->tableView();
    grid->setCurrentIndex(grid->model()->index(0, 2));
    // The cell's field takes the focus. (The window's activation may have made the first
    // cell current and opened a field there before; that one is closed, not yet deleted.)
    QLineEdit *editor = nullptr;
    ASSERT_TRUE(test::waitFor([&] {
        editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        return editor && grid->isAncestorOf(editor);
    }));
    // Watched from before typing: a field that loses the focus early writes at once.
    QSignalSpy written(view->model(), &SQLiteResultModel::cellWritten);
    editor->selectAll();
    QTest::keyClicks(editor, "x9y1");
    EXPECT_EQ(editor->text(), "91");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(written.size() > 0 || written.wait(test::kGuardMs));
    EXPECT_EQ(sqlite(db, "SELECT \"order\" FROM \"my table\" WHERE id = 1"), "91");
}

TEST_F(SQLiteBrowserTest, TablesWithoutRowIdOrWithShadowedRowIdsAreKeyedCorrectly)
{
    const QString db = makeDatabase("keys.db", R"(
CREATE TABLE w(a TEXT, b INTEGER, v, PRIMARY KEY(b, a)) WITHOUT ROWID;
INSERT INTO w VALUES ('x', 1, 'first'), ('x', 2, 'second');
CREATE TABLE s(rowid TEXT, v);
INSERT INTO s VALUES ('fake', 'one'), ('fake', 'two');
CREATE TABLE all3(rowid, oid, _rowid_, v);
INSERT INTO all3 VALUES (1, 2, 3, 'v');
CREATE TABLE lk(k TEXT PRIMARY KEY, v) WITHOUT ROWID;
INSERT INTO lk VALUES (printf('%.3000c', 'k'), 'long key');
)");
    auto c = connect(db);
    {
        auto view = openTable(c.get(), "w");
        EXPECT_EQ(view->model()->headers(), QStringList({"a", "b", "v"}));
        ASSERT_TRUE(edit(view->model(), 1, 2, "changed"));
        EXPECT_EQ(sqlite(db, "SELECT v FROM w ORDER BY b"), "first\nchanged");
        ASSERT_TRUE(edit(view->model(), 1, 1, "5")); // a key column: the row keeps its new key
        ASSERT_TRUE(edit(view->model(), 1, 2, "again"));
        EXPECT_EQ(sqlite(db, "SELECT b, v FROM w ORDER BY b"), "1|first\n5|again");
    }
    {
        auto view = openTable(c.get(), "s");
        EXPECT_EQ(view->model()->headers(), QStringList({"rowid", "v"}));
        EXPECT_EQ(cell(view->model(), 1, 0), "fake");
        ASSERT_TRUE(edit(view->model(), 1, 1, "TWO"));
        EXPECT_EQ(sqlite(db, "SELECT oid, v FROM s ORDER BY oid"), "1|one\n2|TWO");
    }
    {
        auto view = openTable(c.get(), "all3");
        EXPECT_FALSE(view->model()->isEditable());
        EXPECT_TRUE(view->noteLabel()->isVisible());
        EXPECT_FALSE(view->noteLabel()->text().isEmpty());
        EXPECT_EQ(cell(view->model(), 0, 3), "v");
    }
    {
        // A key longer than a cell shows is shown cut but names its row whole.
        auto view = openTable(c.get(), "lk");
        EXPECT_TRUE(view->model()->valueAt(0, 0)->cut);
        ASSERT_TRUE(edit(view->model(), 0, 1, "edited"));
        EXPECT_EQ(sqlite(db, "SELECT length(k), v FROM lk"), "3000|edited");
    }
}

TEST_F(SQLiteBrowserTest, FreeSQLRunsEveryStatementAndStopsAtTheFirstFailure)
{
    const QString db = makeDatabase("free.db", "CREATE TABLE z(a);");
    auto c = connect(db);
    SQLite3SQLView view(c.get(), QString());
    view.resize(800, 600);
    view.show();
    EXPECT_FALSE(
        run(&view, "INSERT INTO z VALUES(1); INSERT INTO nosuch VALUES(2); INSERT INTO z VALUES(3);"));
    EXPECT_EQ(sqlite(db, "SELECT group_concat(a) FROM z"), "1");
    ASSERT_EQ(alertMessages().size(), 1);
    EXPECT_EQ(alertMessages()[0], "Failed to prepare SQL statement (statement 2): no such table: nosuch (1)");
    EXPECT_EQ(alerts.presented()[0].title, "Error");
    EXPECT_EQ(alerts.presented()[0].buttonTitles(), QStringList{"OK"});

    // The last result with columns is shown; duplicate names stay two columns.
    EXPECT_TRUE(
        run(&view, "INSERT INTO z VALUES(4); SELECT a, a * 2 AS a FROM z ORDER BY a; UPDATE z SET a = a;"));
    SQLiteResultModel *model = view.model();
    EXPECT_EQ(model->headers(), QStringList({"a", "a"}));
    EXPECT_EQ(cell(model, 1, 0), "4");
    EXPECT_EQ(cell(model, 1, 1), "8");
    EXPECT_FALSE(model->isEditable());
    EXPECT_EQ(view.searchBar()->text(),
              "INSERT INTO z VALUES(4); SELECT a, a * 2 AS a FROM z ORDER BY a; UPDATE z SET a = a;");

    // A statement without result leaves an empty grid without headers.
    EXPECT_TRUE(run(&view, "DELETE FROM z WHERE a = 1"));
    EXPECT_EQ(model->columnCount(), 0);
    // A syntax error keeps the grid and says so.
    EXPECT_FALSE(run(&view, "SELEC 1"));
    EXPECT_EQ(alertMessages().last().toStdString(),
              "Failed to prepare SQL statement: near \"SELEC\": syntax error (1)");
}

// Free SQL is one session on one handle, as in the sqlite3 tool run with -bail on a copy of
// the same database: the file ends the same (.dump), and only a committed change counts.
TEST_F(SQLiteBrowserTest, FreeSQLRunsAsOneSessionLikeTheTool)
{
    const char *fixture = R"(
CREATE TABLE parent(id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent(id) ON DELETE CASCADE, v TEXT);
INSERT INTO parent VALUES (1, 'one'), (2, 'two');
INSERT INTO child VALUES (10, 1, 'a'), (11, 1, 'b'), (20, 2, 'c');
)";
    struct Case
    {
        const char *name;
        QStringList runs; // one run after another on the same screen
        bool changed;
        QString shown; // first cell of the last result, when there is one
    };
    const Case cases[] = {
        {"rollback", {"BEGIN; DELETE FROM child; SELECT count(*) FROM child; ROLLBACK;"}, false, "0"},
        {"failure inside a transaction",
         {"BEGIN; INSERT INTO child VALUES (30, 2, 'd'); INSERT INTO nosuch VALUES (1); COMMIT;"},
         false,
         {}},
        {"foreign keys", {"PRAGMA foreign_keys=ON; DELETE FROM parent WHERE id = 1;"}, true, {}},
        {"transaction over two runs", {"BEGIN; DELETE FROM child;", "ROLLBACK;"}, false, {}},
        {"pragma over two runs", {"PRAGMA foreign_keys=ON;", "DELETE FROM parent WHERE id = 2;"}, true, {}},
        {"create", {"CREATE TABLE n(x); CREATE INDEX ci ON child(v);"}, true, {}},
        {"alter and drop", {"ALTER TABLE child ADD COLUMN w DEFAULT 5; DROP TABLE parent;"}, true, {}},
        {"commit", {"BEGIN; UPDATE child SET v = v || '!';", "COMMIT; SELECT v FROM child;"}, true, "a!"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const QString db = makeDatabase(QString(t.name) + ".db", fixture);
        const QString oracle = dir.filePath(QString(t.name) + "-tool.db");
        ASSERT_TRUE(QFile::copy(db, oracle));
        {
            auto c = connect(db);
            SQLite3SQLView view(c.get(), QString());
            view.resize(800, 600);
            view.show();
            for (const QString &sql : t.runs)
                run(&view, sql);
            EXPECT_EQ(c->hasChanged(), t.changed);
            if (!t.shown.isEmpty()) {
                EXPECT_EQ(cell(view.model(), 0, 0), t.shown);
            }
        }
        test::runTool("sqlite3", {"-bail", oracle}, nullptr, t.runs.join('\n').toUtf8());
        EXPECT_EQ(sqlite(db, ".dump"), sqlite(oracle, ".dump"));
    }
}

TEST_F(SQLiteBrowserTest, DefensiveModeRefusesWritesToTheSchema)
{
    const QString db = makeDatabase("schema.db", "CREATE TABLE t(a);");
    auto c = connect(db);
    SQLite3SQLView view(c.get(), QString());
    view.show();
    EXPECT_FALSE(
        run(&view, "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE t(b)';"));
    EXPECT_EQ(sqlite(db, "SELECT sql FROM sqlite_master"), "CREATE TABLE t(a)");
    EXPECT_FALSE(run(&view, "SELECT load_extension('/nonexistent')"));
}

TEST_F(SQLiteBrowserTest, BrowsingChangesNoByteAndLeavesNoFileBehind)
{
    const QString db = makeDatabase("browse.db", QString(kMyTable) + "PRAGMA journal_mode=DELETE;");
    QFile::copy(db, dir.filePath("copy.db"));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    {
        auto c = connect(db);
        SQLite3TableViewController list(std::move(c), nullptr);
        QSignalSpy loaded(&list, &SQLite3TableViewController::tableNamesLoaded);
        ASSERT_TRUE(loaded.wait(test::kGuardMs));
        EXPECT_EQ(list.tableNames(), QStringList{"my table"});
        auto view = openTable(list.connection(), "my table");
        SQLite3SQLView sql(list.connection(), QString());
        sql.show();
        EXPECT_TRUE(run(&sql, "SELECT * FROM \"my table\"; PRAGMA integrity_check;"));
        EXPECT_FALSE(list.connection()->hasChanged());
    }
    EXPECT_EQ(test::runTool("cmp", {db, dir.filePath("copy.db")}), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

TEST_F(SQLiteBrowserTest, SideFilesOfAnotherOwnersWalDatabaseKeepThatOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files as another user";
    const QString db =
        makeDatabase("wal.db", "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES(1);");
    ASSERT_EQ(chown(QFile::encodeName(db).constData(), 65534, 65534), 0);
    ASSERT_EQ(chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString side = db + suffix;
        ASSERT_TRUE(test::entryExists(side)) << suffix;
        EXPECT_EQ(test::lstatOf(side).st_uid, 65534u) << suffix;
        EXPECT_EQ(test::lstatOf(side).st_gid, 65534u) << suffix;
    }
    ASSERT_TRUE(edit(view->model(), 0, 0, "2"));
    for (const char *suffix : {"-wal", "-shm"})
        EXPECT_EQ(test::lstatOf(db + suffix).st_uid, 65534u) << suffix;
    view.reset();
    c.reset();
    EXPECT_EQ(sqlite(db, "SELECT a FROM t"), "2");
}

// A database the user reached through a linked folder or a link to the file is edited where
// it really is; a link at the name of its journal is never written through.
TEST_F(SQLiteBrowserTest, EditsReachTheRealDatabaseThroughLinksButNeverThroughAJournalLink)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    const QString db = makeDatabase("real/data.db", "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("folder link")));
    ASSERT_TRUE(QFile::link(db, dir.filePath("file link.db")));
    struct Case
    {
        const char *reachedAs;
        const char *typed;
    };
    for (const Case &k : {Case{"folder link/data.db", "2"}, Case{"file link.db", "3"}}) {
        auto c = connect(dir.filePath(k.reachedAs));
        auto view = openTable(c.get(), "t");
        EXPECT_TRUE(edit(view->model(), 0, 0, k.typed)) << k.reachedAs;
        view.reset();
        c.reset();
        EXPECT_EQ(sqlite(db, "SELECT a FROM t"), QByteArray(k.typed)) << k.reachedAs;
        EXPECT_TRUE(S_ISLNK(test::lstatOf(dir.filePath("file link.db")).st_mode));
    }

    const QString victim = dir.filePath("victim");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("untouched");
    }
    {
        auto c = connect(db);
        auto view = openTable(c.get(), "t");
        ASSERT_TRUE(QFile::link(victim, db + "-journal"));
        EXPECT_FALSE(edit(view->model(), 0, 0, "4"));
    }
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("untouched"));
    }
    // The same edit is written once the link is gone.
    ASSERT_TRUE(QFile::remove(db + "-journal"));
    EXPECT_EQ(sqlite(db, "SELECT a FROM t"), "3");
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    EXPECT_TRUE(edit(view->model(), 0, 0, "4"));
    view.reset();
    c.reset();
    EXPECT_EQ(sqlite(db, "SELECT a FROM t"), "4");
}

TEST_F(SQLiteBrowserTest, ALockedDatabaseGivesTheBusyAlertWithoutFreezing)
{
    const QString db = makeDatabase("locked.db", "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
    QProcess holder;
    holder.start("sqlite3", {db});
    ASSERT_TRUE(holder.waitForStarted(test::kGuardMs));
    holder.write("BEGIN EXCLUSIVE; INSERT INTO t VALUES(2); SELECT 'locked';\n");
    ASSERT_TRUE(test::waitFor([&] {
        holder.waitForReadyRead(50);
        return holder.readAllStandardOutput().contains("locked");
    }));
    auto c = connect(db);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    auto view = openTable(c.get(), "t", false);
    EXPECT_GE(ticks, 10); // the 2 s busy wait ran off the main thread
    ASSERT_FALSE(alertMessages().isEmpty());
    EXPECT_TRUE(alertMessages().last().endsWith(": database is locked (5)"))
        << alertMessages().last().toStdString();
    holder.closeWriteChannel();
    holder.waitForFinished(test::kGuardMs);
}

TEST_F(SQLiteBrowserTest, CancelInterruptsALongStatement)
{
    const QString db = makeDatabase("long.db", "CREATE TABLE t(a);");
    auto c = connect(db);
    SQLite3SQLView view(c.get(), QString());
    view.resize(800, 600);
    view.show();
    QSignalSpy finished(&view, &SQLite3SQLView::runFinished);
    // Its one row comes after counting to 10^9.
    view.runSQL("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000000) "
                "SELECT count(*) FROM n");
    ASSERT_TRUE(test::waitFor([&] { return view.overlay() && view.overlay()->isVisible(); }));
    ASSERT_TRUE(view.overlay()->cancelButton());
    QTest::mouseClick(view.overlay()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_FALSE(finished.value(0).value(0).toBool());
    EXPECT_TRUE(alertMessages().isEmpty());
    EXPECT_TRUE(run(&view, "SELECT 1"));
}

TEST_F(SQLiteBrowserTest, PagedGridMatchesTheToolForRandomWindows)
{
    const QString db = makeDatabase(
        "paged.db", "CREATE TABLE t(a INTEGER, b TEXT, c REAL);"
                    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20500) "
                    "INSERT INTO t SELECT x * 7 % 1000, hex(randomblob(4)), x / 8.0 FROM n;"
                    "DELETE FROM t WHERE a % 97 = 0;");
    auto c = connect(db);
    SQLite3SQLView sql(c.get(), QString());
    sql.show();
    ASSERT_TRUE(run(&sql, "SELECT a, b, printf('%.1f', c) FROM t WHERE a > 3 ORDER BY b, rowid"));
    auto table = openTable(c.get(), "t");
    const int rows = sqlite(db, "SELECT COUNT(*) FROM t").toInt();
    ASSERT_EQ(table->model()->rowCount(), rows);
    QRandomGenerator random(20);
    for (int i = 0; i < 24; ++i) {
        const bool fromTable = i % 2 == 0;
        SQLiteResultModel *model = fromTable ? table->model() : sql.model();
        const int offset = i == 0 ? model->rowCount() - 5 : random.bounded(model->rowCount());
        const QString query = fromTable ? "SELECT a, b, printf('%.1f', c) FROM t" : sql.searchBar()->text();
        const QList<QByteArray> expected =
            sqlite(db, QString("%1 LIMIT 5 OFFSET %2").arg(query).arg(offset)).split('\n');
        for (int r = 0; r < expected.size(); ++r) {
            const QString line = QStringList({cell(model, offset + r, 0), cell(model, offset + r, 1),
                                              cell(model, offset + r, 2)})
                                     .join('|');
            EXPECT_EQ(line.toUtf8(), expected[r]) << "offset " << offset + r;
        }
        EXPECT_LE(model->cachedPageCount(), SQLiteResultModel::CachedPages);
    }

    // Reading pages far into the table walked every page of the file (about 0.5 MiB), yet the
    // connection keeps only a bounded page cache.
    std::promise<int> cacheUsed;
    c->run([&](SQLiteConnection &conn) {
        int used = 0, highwater = 0;
        sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
        cacheUsed.set_value(used);
    });
    const int used = cacheUsed.get_future().get();
    EXPECT_LE(used, 320 * 1024);
}

// A connection's first task, and one after the handle was made writable, find the settings
// for files from outside in effect: checked cells, no mapping, a bounded page cache.
TEST_F(SQLiteBrowserTest, EveryHandleRunsWithTheSettingsForFilesFromOutside)
{
    const QString db = makeDatabase("settings.db", "CREATE TABLE t(a);");
    auto c = connect(db);
    ASSERT_TRUE(c);
    const auto settings = [&](bool writable) {
        std::promise<QByteArray> answer;
        c->run([&](SQLiteConnection &conn) {
            if (writable)
                conn.makeWritable(nullptr, nullptr);
            QByteArray values;
            for (const char *pragma : {"PRAGMA cell_size_check", "PRAGMA mmap_size", "PRAGMA cache_size"}) {
                sqlite3_stmt *s = nullptr;
                sqlite3_prepare_v2(conn.handle(), pragma, -1, &s, nullptr);
                values += sqlite3_step(s) == SQLITE_ROW ? QByteArray::number(sqlite3_column_int(s, 0)) : "?";
                values += ' ';
                sqlite3_finalize(s);
            }
            answer.set_value(values.trimmed());
        });
        return answer.get_future().get();
    };
    EXPECT_EQ(settings(false), "1 0 -256");
    EXPECT_EQ(settings(true), "1 0 -256");
}

// 100,000 rows "row 1" ... in b, a = rowid.
const char *kLongTable = "CREATE TABLE t(a INTEGER, b TEXT);"
                         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
                         "INSERT INTO t SELECT x, printf('row %d', x) FROM n;";

// The result's row drawn at a viewport position of the grid and its text in column b, once
// its page is read.
std::pair<int, QString> rowShownAt(SQLiteGridView *grid, int y)
{
    const int row = grid->resultRowAt(y);
    const QModelIndex index = grid->indexAt(QPoint(2, y));
    if (row < 0 || !index.isValid())
        return {-1, {}};
    EXPECT_EQ(grid->rowWindow()->sourceRow(index), row);
    const QModelIndex b = index.siblingAtColumn(1);
    test::waitFor([&] { return !b.data().toString().isEmpty(); });
    return {row, b.data().toString()};
}

// The row scroll bar has no arrow buttons: its handle, long enough for a finger over 100,000
// rows, is dragged from its top to the bar's foot to reach the last row, and a tap beside
// it turns a page.
TEST_F(SQLiteBrowserTest, RowScrollBarHandleIsDraggedAndTheBarTapped)
{
    const QString db = makeDatabase("dragged.db", kLongTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    SQLiteGridView *grid = view->tableView();
    QScrollBar *bar = grid->rowScrollBar();
    ASSERT_TRUE(bar->isVisible());
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = bar->value();
    const QRect handle =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    EXPECT_EQ(handle.top(), 0);
    EXPECT_GE(handle.height(), 44);
    EXPECT_EQ(handle.width(), bar->width());
    // A tap at the bar's foot turns one page (no button there steps a row).
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 2));
    EXPECT_EQ(bar->value(), bar->pageStep());
    bar->setValue(0);
    // The handle dragged to the foot.
    const QPoint grip = handle.center();
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(bar, QPoint(grip.x(), bar->height() / 2));
    QTest::mouseMove(bar, QPoint(grip.x(), bar->height() + handle.height()));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grip.x(), bar->height() + handle.height()));
    EXPECT_EQ(bar->value(), bar->maximum());
    const auto [last, lastText] = rowShownAt(grid, grid->viewport()->height() - 1);
    EXPECT_EQ(last, 99999);
    EXPECT_EQ(lastText, "row 100000");
}

TEST_F(SQLiteBrowserTest, GridKnowsAWindowOfRowsAndScrollsOverAllOfThem)
{
    const QString db = makeDatabase("long.db", kLongTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    SQLiteGridView *grid = view->tableView();
    ASSERT_EQ(view->model()->rowCount(), 100000);
    EXPECT_EQ(grid->model()->rowCount(), SQLiteRowWindow::WindowRows);
    EXPECT_EQ(grid->verticalHeader()->count(), SQLiteRowWindow::WindowRows);
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    QScrollBar *bar = grid->rowScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const int viewHeight = grid->viewport()->height();
    EXPECT_EQ(bar->maximum(), 100000 * 25 - viewHeight);
    EXPECT_EQ(bar->pageStep(), viewHeight);
    // The focus makes the first cell current and opens its field.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    grid->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return grid->isAncestorOf(QApplication::focusWidget()); }));
    ASSERT_EQ(grid->currentIndex(), grid->model()->index(0, 0));

    auto expectShown = [&](int top) {
        SCOPED_TRACE(testing::Message() << "top row " << top);
        EXPECT_EQ(grid->contentOffset(), qint64(top) * 25);
        EXPECT_EQ(bar->value(), top * 25);
        for (const int y : {0, viewHeight - 1}) {
            const auto [row, text] = rowShownAt(grid, y);
            EXPECT_EQ(row, top + y / 25);
            EXPECT_EQ(text.toUtf8(), sqlite(db, QString("SELECT b FROM t LIMIT 1 OFFSET %1").arg(row)));
        }
    };
    // The row scroll bar: its end, the middle, a row just before the window, the start.
    bar->setValue(bar->maximum());
    const auto [last, lastText] = rowShownAt(grid, viewHeight - 1);
    EXPECT_EQ(last, 99999);
    EXPECT_EQ(lastText, "row 100000");
    EXPECT_EQ(grid->rowWindow()->firstRow(), 100000 - SQLiteRowWindow::WindowRows);
    // The current cell left with its row (the focus back on the grid picks no other).
    EXPECT_FALSE(grid->currentIndex().isValid());
    for (const int top : {50000, 50000 - SQLiteRowWindow::WindowRows, 0}) {
        bar->setValue(top * 25);
        expectShown(top);
    }
    // Scrolling within the window (as the wheel does) moves the window before its end.
    for (int step = 0; step < 200; ++step) {
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() + 25 * 20);
        QCoreApplication::processEvents();
    }
    expectShown(4000);
    EXPECT_GT(grid->rowWindow()->firstRow(), 0);
    // The wheel turns the view's own scroll bar, hidden as it is.
    QWheelEvent wheel(QPointF(50, 50), grid->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid->viewport(), &wheel);
    EXPECT_GT(grid->contentOffset(), 4000 * 25);
    EXPECT_EQ(bar->value(), grid->contentOffset());
    // Touch scrolling runs over every row too.
    QScroller *scroller = QScroller::scroller(grid->viewport());
    scroller->scrollTo(QPointF(0, 60000 * 25), 50);
    ASSERT_TRUE(test::waitFor([&] { return scroller->state() == QScroller::Inactive; }, test::kGuardMs));
    expectShown(60000);
}

TEST_F(SQLiteBrowserTest, AFingerDraggedUpTheGridScrollsItOnceTheRowsAreShown)
{
    const QString db = makeDatabase("finger.db", kLongTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    SQLiteGridView *grid = view->tableView();
    ASSERT_EQ(grid->contentOffset(), 0);
    QPointingDevice *finger = QTest::createTouchDevice();
    QWidget *viewport = grid->viewport();
    const QPoint start(viewport->width() / 2, viewport->height() - 20);
    QTest::touchEvent(viewport, finger).press(0, start, viewport);
    for (int step = 1; step <= 20; ++step)
        QTest::touchEvent(viewport, finger).move(0, start - QPoint(0, step * 20), viewport);
    QTest::touchEvent(viewport, finger).release(0, start - QPoint(0, 400), viewport);
    QScroller *scroller = QScroller::scroller(viewport);
    ASSERT_TRUE(
        test::waitFor([&] { return scroller->state() == QScroller::Inactive && grid->contentOffset() > 0; },
                      test::kGuardMs));
    EXPECT_EQ(grid->rowScrollBar()->value(), grid->contentOffset());
}

TEST_F(SQLiteBrowserTest, KeysMoveTheCurrentCellOverEveryRow)
{
    const QString db = makeDatabase("keys.db", kLongTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    SQLiteGridView *grid = view->tableView();
    // Moves only: no field opens on the current cell.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 1));
    const int page = grid->viewport()->height() / 25;
    auto currentRow = [&] { return grid->rowWindow()->sourceRow(grid->currentIndex()); };
    auto expectCurrentShown = [&](int row, int column) {
        SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
        const QModelIndex current = grid->currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_EQ(currentRow(), row);
        EXPECT_EQ(current.column(), column);
        EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(current)));
        EXPECT_TRUE(grid->selectionModel()->isSelected(current));
        ASSERT_TRUE(test::waitFor([&] { return !current.data().toString().isEmpty(); }));
        EXPECT_EQ(current.data().toString().toUtf8(),
                  sqlite(db, QString("SELECT %1 FROM t LIMIT 1 OFFSET %2").arg(column ? "b" : "a").arg(row)));
    };
    struct Key
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row, column;
    };
    // Ctrl+Home and Ctrl+End go to the first and the last cell.
    const int last = 99999;
    for (const Key &k : {Key{Qt::Key_End, Qt::ControlModifier, last, 1}, Key{Qt::Key_Down, {}, last, 1},
                         Key{Qt::Key_Tab, {}, 0, 0}, Key{Qt::Key_Backtab, {}, last, 1},
                         Key{Qt::Key_PageUp, {}, last - page, 1}, Key{Qt::Key_Up, {}, last - page - 1, 1},
                         Key{Qt::Key_Home, Qt::ControlModifier, 0, 0}, Key{Qt::Key_Up, {}, 0, 0},
                         Key{Qt::Key_PageDown, {}, page, 0}, Key{Qt::Key_Right, {}, page, 1}}) {
        QTest::keyClick(grid, k.key, k.modifiers);
        expectCurrentShown(k.row, k.column);
    }
    // Tab at the last cell of the window goes on to the next row of the result.
    grid->setAutoScroll(false);
    grid->scrollToRow(0);
    const int edge = grid->rowWindow()->firstRow() + grid->model()->rowCount() - 1;
    grid->setCurrentIndex(grid->model()->index(grid->model()->rowCount() - 1, 1));
    grid->setAutoScroll(true);
    QTest::keyClick(grid, Qt::Key_Tab);
    expectCurrentShown(edge + 1, 0);
    QTest::keyClick(grid, Qt::Key_Backtab);
    expectCurrentShown(edge, 1);
    // Down through the window's end, one row at a time.
    const int start = SQLiteRowWindow::WindowRows - 10;
    grid->scrollToRow(start);
    grid->setCurrentIndex(grid->indexForResultRow(start, 1));
    for (int i = 1; i <= 600; ++i) {
        QTest::keyClick(grid, Qt::Key_Down);
        QCoreApplication::processEvents();
        ASSERT_EQ(currentRow(), start + i);
    }
    expectCurrentShown(start + 600, 1);
    EXPECT_GT(grid->rowWindow()->firstRow(), 0);
}

TEST_F(SQLiteBrowserTest, CurrentCellLeavesTheWindowWithItsRowAndComesBack)
{
    const QString db = makeDatabase("parked.db", kLongTable);
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    SQLiteGridView *grid = view->tableView();
    // A cell near the window's end takes the field.
    const int row = SQLiteRowWindow::WindowRows - 700;
    QScrollBar *bar = grid->rowScrollBar();
    bar->setValue((row - 10) * 25);
    ASSERT_EQ(grid->rowWindow()->firstRow(), 0);
    ASSERT_EQ(cell(view->model(), row, 1), QString("row %1").arg(row + 1));
    grid->setCurrentIndex(grid->indexForResultRow(row, 1));
    QLineEdit *editor = nullptr;
    ASSERT_TRUE(test::waitFor([&] {
        editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        return editor && grid->isAncestorOf(editor) && editor->text() == QString("row %1").arg(row + 1);
    }));
    auto fieldOpen = [&] {
        for (const QLineEdit *field : grid->viewport()->findChildren<QLineEdit *>())
            if (field->isVisible())
                return true;
        return false;
    };
    QSignalSpy written(view->model(), &SQLiteResultModel::cellWritten);
    editor->selectAll();
    QTest::keyClicks(editor, "typed");
    // Scrolled on, the window moves; the field stays open over its cell.
    bar->setValue((row + 200) * 25);
    ASSERT_GT(grid->rowWindow()->firstRow(), 0);
    ASSERT_EQ(grid->rowWindow()->sourceRow(grid->currentIndex()), row);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->geometry().center(), grid->visualRect(grid->currentIndex()).center());
    EXPECT_EQ(editor->geometry().center().y(), (row - (row + 200)) * 25 + 12);
    EXPECT_EQ(editor->text(), "typed");
    EXPECT_TRUE(written.isEmpty());
    // Far away the cell's field is written and closed.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(written.size() > 0 || written.wait(test::kGuardMs));
    EXPECT_EQ(sqlite(db, QString("SELECT b FROM t WHERE a = %1").arg(row + 1)), "typed");
    EXPECT_FALSE(grid->currentIndex().isValid());
    EXPECT_FALSE(fieldOpen());
    // Back again the cell is current and selected again, its field closed.
    bar->setValue((row - 10) * 25);
    const QModelIndex current = grid->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(grid->rowWindow()->sourceRow(current), row);
    EXPECT_EQ(current.column(), 1);
    EXPECT_TRUE(grid->selectionModel()->isSelected(current));
    EXPECT_FALSE(fieldOpen());
    EXPECT_EQ(current.data().toString(), "typed");
}

TEST_F(SQLiteBrowserTest, FirstPageIsShownBeforeTheRowsAreCountedThenTheGridGrows)
{
    const QString db = makeDatabase("counted.db", "CREATE TABLE t(a INTEGER);"
                                                  "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                                  "FROM n WHERE x < 2500) INSERT INTO t SELECT x FROM n;");
    auto c = connect(db);
    SQLite3SQLView view(c.get(), "t");
    view.setShowSearchField(false);
    int rowsAtFinish = -1;
    bool countingAtFinish = false;
    QObject::connect(&view, &SQLite3SQLView::runFinished, [&] {
        rowsAtFinish = view.model()->rowCount();
        countingAtFinish = view.model()->isCounting();
    });
    QSignalSpy counted(view.model(), &SQLiteResultModel::rowsCounted);
    view.show();
    ASSERT_TRUE(counted.wait(test::kGuardMs));
    // The first screen's rows come first, alone.
    EXPECT_EQ(rowsAtFinish, SQLiteResultModel::FirstScreenRows);
    EXPECT_TRUE(countingAtFinish);
    EXPECT_EQ(view.model()->rowCount(), 2500);
    EXPECT_TRUE(view.model()->isRowLoaded(SQLiteResultModel::FirstScreenRows - 1));
    EXPECT_FALSE(view.model()->isRowLoaded(SQLiteResultModel::FirstScreenRows));
    // The rest of the first page is read when the grid asks for a row past them.
    EXPECT_EQ(cell(view.model(), SQLiteResultModel::FirstScreenRows, 0),
              QString::number(SQLiteResultModel::FirstScreenRows + 1));
    EXPECT_EQ(cell(view.model(), SQLiteResultModel::PageSize - 1, 0),
              QString::number(SQLiteResultModel::PageSize));
    EXPECT_EQ(cell(view.model(), 0, 0), "1");
    EXPECT_EQ(cell(view.model(), 2499, 0), "2500");

    // A count that would take long (10^9 rows) does not hold up the next statement.
    SQLite3SQLView sql(c.get(), QString());
    sql.show();
    QSignalSpy finished(&sql, &SQLite3SQLView::runFinished);
    sql.runSQL("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000000) "
               "SELECT x FROM n");
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_TRUE(sql.model()->isCounting());
    EXPECT_EQ(sql.model()->rowCount(), SQLiteResultModel::FirstScreenRows);
    EXPECT_TRUE(run(&sql, "SELECT 42"));
    EXPECT_EQ(cell(sql.model(), 0, 0), "42");
    EXPECT_TRUE(alertMessages().isEmpty());
}

TEST_F(SQLiteBrowserTest, ColumnWidthsComeFromHeaderAndFirstPageUpTo610)
{
    const QString db =
        makeDatabase("widths.db", "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, printf('%.2000c', 'w'));");
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    EXPECT_EQ(view->model()->columnWidth(1), 610);
    EXPECT_LT(view->model()->columnWidth(0), 40);
    EXPECT_EQ(view->tableView()->columnWidth(1), 610);
    EXPECT_EQ(view->model()->columnWidth(7), 40);
}

TEST_F(SQLiteBrowserTest, ColumnWidthsAreThoseOfTheWidestMeasuredTextOfTheFirstScreen)
{
    // Widths are estimated from the advances of characters before the widest texts are
    // measured; they come out as measuring every header and value of the first screen's rows
    // (those read first) would. A wider value after them counts for nothing.
    const QString db = makeDatabase("measured.db", R"(
CREATE TABLE m(n, "a wide header", r, t, k, u, z);
INSERT INTO m VALUES (7, 1, 0.25, 'iiiiiiiiiiii', 'AVAVAVAV', 'ÆØÅ ünïcødé', NULL);
INSERT INTO m VALUES (-1234567890123, 2, 1e300, 'WWWW', 'To Ty Te', 'å', x'00ff10');
INSERT INTO m VALUES (42, 3, -12345.678, 'mmmmmm', 'LT', 'çà', 'NULL');
INSERT INTO m VALUES (1, 4, 3.0, 'tab	and
line', 'VA', 'x', CAST(x'ff' AS TEXT));
WITH RECURSIVE f(x) AS (SELECT 5 UNION ALL SELECT x + 1 FROM f WHERE x < 1000)
INSERT INTO m SELECT 0, x, 0.5, '', '', '', '' FROM f;
INSERT INTO m VALUES (99999999999999999, 1001, 1e299, 'WWWWWWWWWWWWWWWWWWWW', 'AAAAAAAAAAAAAAAAAAAA', 'ååååååååå', x'0011223344556677');
)");
    auto c = connect(db);
    auto view = openTable(c.get(), "m");
    SQLiteResultModel *model = view->model();
    ASSERT_EQ(model->rowCount(), SQLiteResultModel::PageSize + 1);
    const QFontMetrics header(model->headerFont());
    const QFontMetrics content(model->contentFont());
    for (int column = 0; column < model->columnCount(); ++column) {
        int expected = std::min(header.horizontalAdvance(model->headers()[column]), 600);
        for (int row = 0; row < SQLiteResultModel::FirstScreenRows; ++row) {
            const SQLiteValue *value = model->valueAt(row, column);
            ASSERT_TRUE(value);
            expected =
                std::max(expected, std::min(content.horizontalAdvance(value->displayText().left(600)), 600));
        }
        EXPECT_EQ(model->columnWidth(column), expected + 10) << model->headers()[column].toStdString();
    }
}

TEST_F(SQLiteBrowserTest, CellTextsAreDrawnCentredInsideTheirCells)
{
    const QString db = makeDatabase("drawn.db", R"(
CREATE TABLE d(a, b, c);
INSERT INTO d VALUES (12345, '', 'short');
INSERT INTO d VALUES (7, 'x', printf('%.300c', 'W'));
)");
    auto c = connect(db);
    auto view = openTable(c.get(), "d");
    QTableView *grid = view->tableView();
    // No cell's field over the texts (the window's activation may have opened one).
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setCurrentIndex({});
    // The long text of the second row is elided to fit the third column.
    grid->setColumnWidth(2, 60);
    const QImage image = grid->viewport()->grab().toImage();
    struct Case
    {
        int row, column;
        bool drawn;
    };
    for (const Case &cell : {Case{0, 0, true}, Case{0, 1, false}, Case{0, 2, true}, Case{1, 0, true},
                             Case{1, 1, true}, Case{1, 2, true}}) {
        SCOPED_TRACE(testing::Message() << "cell " << cell.row << "," << cell.column);
        // The cell inside its grid lines (drawn just right of and below it).
        const QRect rect = grid->visualRect(grid->model()->index(cell.row, cell.column));
        QRect ink;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    ink |= QRect(x, y, 1, 1);
        ASSERT_EQ(!ink.isNull(), cell.drawn);
        if (!cell.drawn)
            continue;
        EXPECT_LE(std::abs(ink.center().x() - rect.center().x()), 3);
        EXPECT_LE(std::abs(ink.center().y() - rect.center().y()), 4);
        // Nothing of the text runs over the grid line beside the last column.
        if (cell.column == 2) {
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.right() + 2; x < std::min(image.width(), rect.right() + 40); ++x)
                    ASSERT_GE(qGray(image.pixel(x, y)), 128) << x << "," << y;
        }
    }
}

// SQLite's own file layer never waits on a FIFO (one put in a database's place after the
// browser checked it, or a journal's): its opens do not wait and take only regular files
// and folders.
TEST_F(SQLiteBrowserTest, FileLayerNeverWaitsOnAFifo)
{
    const QString db = makeDatabase("real.db", kMyTable);
    QString error;
    int code = 0;
    ASSERT_TRUE(SQLiteConnection::open(db, &error, &code)) << error.toStdString(); // sets the layer up
    const QString fifo = dir.filePath("fifo.db");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    auto opened = std::async(std::launch::async, [fifo] {
        sqlite3 *handle = nullptr;
        int rc = sqlite3_open_v2(QFile::encodeName(fifo).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close_v2(handle);
        return rc;
    });
    const bool ended =
        opened.wait_for(std::chrono::milliseconds(test::kGuardMs)) == std::future_status::ready;
    if (!ended) { // a writer lets the stuck open go, so the test ends
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        opened.wait();
        ::close(writer);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(opened.get(), SQLITE_CANTOPEN);
}

// The opens of SQLite's file layer take the system's random devices, from which SQLite seeds
// its randomness, and no other device.
TEST_F(SQLiteBrowserTest, FileLayerOpensTheRandomDevicesAndNoOtherDevice)
{
    const QString db = makeDatabase("seed.db", kMyTable);
    ASSERT_TRUE(connect(db)); // sets the layer up
    sqlite3_vfs *vfs = sqlite3_vfs_find("unix");
    ASSERT_TRUE(vfs && vfs->iVersion >= 3);
    using Open = int (*)(const char *, int, int);
    const auto layerOpen = reinterpret_cast<Open>(vfs->xGetSystemCall(vfs, "open"));
    ASSERT_TRUE(layerOpen);
    const struct
    {
        QString path;
        bool opens;
    } cases[] = {
        {"/dev/urandom", true}, {"/dev/random", true}, {"/dev/null", false}, {"/dev/zero", false}, {db, true},
        {dir.path(), true},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.path.toStdString());
        const int fd = layerOpen(QFile::encodeName(t.path).constData(), O_RDONLY | O_CLOEXEC, 0);
        EXPECT_EQ(fd >= 0, t.opens);
        if (fd >= 0)
            ::close(fd);
    }
}

// A transaction begun in free SQL stays open after a failing statement, as in the tool; the
// screens say so, and Done asks to commit or roll it back before the browser closes. What
// the sqlite3 tool reads afterwards is what the answer chose, and only a commit reports the
// file as changed.
TEST_F(SQLiteBrowserTest, AnOpenTransactionIsShownAndEndedByTheUserBeforeTheBrowserCloses)
{
    const char *fixture = R"(
CREATE TABLE p(id INTEGER PRIMARY KEY);
CREATE TABLE t(v TEXT, p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);
INSERT INTO t VALUES ('a', NULL);
)";
    enum Answer { Cancel = 0, Commit = 1, RollBack = 2 };
    struct Case
    {
        const char *name;
        QStringList runs;
        QList<int> answers;
        bool commitFails;
        QByteArray file; // v as the tool reads it after the browser closed
        bool reported;   // Done reports the file as changed
    };
    const Case cases[] = {
        {"commit after a cancel",
         {"BEGIN; UPDATE t SET v = 'b';", "SELECT * FROM nosuch;"},
         {Cancel, Commit},
         false,
         "c",
         true},
        {"roll back",
         {"BEGIN; UPDATE t SET v = 'b';", "SELECT * FROM nosuch;"},
         {RollBack},
         false,
         "a",
         false},
        {"a commit that fails, then roll back",
         {"PRAGMA foreign_keys=ON; BEGIN; UPDATE t SET p = 7;"},
         {Commit, RollBack},
         true,
         "a",
         false},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const int alertsBefore = int(alerts.presented().size());
        const QString db = makeDatabase(QString(t.name) + ".db", fixture);
        RecordingHost host;
        Screen window;
        window.resize(800, 600);
        window.show();
        auto *list = new SQLite3TableViewController(connect(db), &host);
        QPointer<SQLite3TableViewController> alive(list);
        auto *nav = new NavigationController(list);
        QSignalSpy closed(nav, &Screen::dismissed);
        window.presentScreen(nav, false);
        ASSERT_TRUE(test::waitFor([&] { return list->tableNames().size() == 2; }));

        list->launchSQLView();
        auto *sql = qobject_cast<SQLite3SQLView *>(nav->topScreen());
        ASSERT_TRUE(sql);
        for (const QString &run : t.runs)
            this->run(sql, run);
        EXPECT_TRUE(sql->noteLabel()->text().contains(SQLite3SQLView::transactionNote()));
        EXPECT_FALSE(sql->noteLabel()->isHidden());
        {
            // An edit inside the transaction shows, and so does the transaction.
            auto table = openTable(list->connection(), "t");
            EXPECT_TRUE(table->noteLabel()->text().contains(SQLite3SQLView::transactionNote()));
            ASSERT_TRUE(edit(table->model(), 0, 0, "c"));
            EXPECT_EQ(cell(table->model(), 0, 0), "c");
        }
        EXPECT_FALSE(list->connection()->hasChanged());

        int asked = 0;
        for (const int answer : t.answers) {
            ASSERT_TRUE(alive);
            list->doneAction();
            ++asked;
            ASSERT_TRUE(test::waitFor([&] {
                return alerts.presentedTags()
                           .mid(alertsBefore)
                           .count(SQLite3TableViewController::OpenTransactionTag) == asked;
            }));
            const AlertRequest &question = alerts.presented().last();
            EXPECT_EQ(question.buttonTitles(), QStringList({"Cancel", "Commit", "Roll back"}));
            ASSERT_TRUE(alerts.respond(SQLite3TableViewController::OpenTransactionTag, answer));
            if (answer == Commit && t.commitFails) {
                ASSERT_TRUE(test::waitFor([&] {
                    return alertMessages().size() > alertsBefore + asked &&
                           alertMessages().last().startsWith("Failed to commit the transaction: FOREIGN KEY");
                }));
            }
        }
        ASSERT_TRUE(closed.count() == 1 || closed.wait(test::kGuardMs));
        ASSERT_TRUE(test::waitFor([&] { return !alive; })); // the connection is closed
        EXPECT_EQ(host.updated, t.reported ? QStringList{db} : QStringList{});
        EXPECT_EQ(sqlite(db, "SELECT v FROM t"), t.file);
    }
}

TEST_F(SQLiteBrowserTest, RegistryOpensTheBrowserOrReportsTheFailure)
{
    SQLiteViewerRegistration::registerSQLiteViewer();
    const ViewerRegistration *registration =
        ViewerScreenRegistry::shared().registrationForViewerID("eu.brumvek.zembo.sqlite3editor");
    ASSERT_TRUE(registration);
    RecordingHost host;
    const QString missing = dir.filePath("missing.db");
    EXPECT_FALSE(registration->factory({.path = missing, .host = &host}));
    EXPECT_FALSE(QFile::exists(missing));
    ASSERT_EQ(alertMessages().size(), 1);
    EXPECT_EQ(alertMessages()[0], "Cannot open database " + missing + ": unable to open database file (14)");

    const QString db = makeDatabase("registered.db", kMyTable);
    auto presentation = registration->factory({.path = db, .host = &host});
    ASSERT_TRUE(presentation);
    EXPECT_EQ(presentation->look, ViewerLook::Database);
    auto *nav = new NavigationController(presentation->screen);
    std::unique_ptr<NavigationController> owner(nav);
    nav->resize(800, 600);
    nav->show();
    auto *list = static_cast<SQLite3TableViewController *>(presentation->screen);
    ASSERT_TRUE(test::waitFor([&] { return list->tableNames().size() == 1; }));
    EXPECT_EQ(list->title(), "Tables");
    list->tableViewDidSelectRowAtIndexPath(list->tableView(), {0, 0});
    auto *view = qobject_cast<SQLite3SQLView *>(nav->topScreen());
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->searchBar()->isVisible());
    ASSERT_TRUE(test::waitFor([&] { return view->tableView()->isVisible(); }));
    ASSERT_TRUE(edit(view->model(), 0, 1, "Bea"));
    list->doneAction();
    EXPECT_EQ(host.updated, QStringList{db});
    EXPECT_EQ(sqlite(db, "SELECT \"first name\" FROM \"my table\" WHERE id = 1"), "Bea");
}

} // namespace

// A table whose one row holds a 200,000,000-character text and a 400,000,000-byte blob is
// opened, shown and left (Back, also while its rows are read) in a process whose address
// space is bounded at 1.5 GiB: the cells read only what they show, so the values pass once
// through SQLite on the connection's thread and never whole through the screen (which held
// them whole, and the blob's hexadecimal text besides, past 2.5 GiB).
TEST_F(SQLiteBrowserTest, AHugeValueIsShownCutAndTheScreenLeftUnderAMemoryBound)
{
    const QString db = makeDatabase(
        "huge.db",
        "CREATE TABLE h(id INTEGER PRIMARY KEY, t TEXT, b BLOB, n INTEGER);"
        "INSERT INTO h VALUES (1, 'small', x'0102', 7);"
        "INSERT INTO h VALUES (2, printf('%.*c', 200000000, 'x') || 'END', zeroblob(400000000), 8);");
    ASSERT_EQ(sqlite(db, "SELECT length(t), length(b) FROM h WHERE id = 2"), "200000003|400000000");
    QProcess child;
    child.setProgram(ZEMBO_BUILD_DIR "/tests/viewers/sqlite/sqlite_table_child");
    child.setArguments({db, "h"});
    child.setChildProcessModifier([] {
        const rlimit limit{rlim_t(3) << 29, rlim_t(3) << 29};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    child.start();
    ASSERT_TRUE(child.waitForFinished(60 * 60 * 1000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    const QString blobStart = "<00000000 000000";
    for (const QString &line :
         {QString("shown 1"), QString("cell 0 0 1 0 1 1"), QString("cell 0 1 3 0 5 small"),
          QString("cell 0 2 4 0 6 <0102>"), QString("cell 0 3 1 0 1 7"), QString("cell 1 0 1 0 1 2"),
          // A cell shows 1024 characters of the text and 1024 bytes of the blob.
          QString("cell 1 1 3 1 1024 xxxxxxxxxxxxxxxx"),
          QString("cell 1 2 4 1 %1 %2").arg(2 + 1024 * 2 + 255).arg(blobStart), QString("cell 1 3 1 0 1 8"),
          QString("left"), QString("closed")})
        EXPECT_TRUE(out.contains(line + "\n")) << line.toStdString() << "\n" << out.toStdString();
    const QStringList peak = out.split('\n').filter(QRegularExpression("^peak \\d+$"));
    ASSERT_EQ(peak.size(), 1) << out.toStdString();
    EXPECT_LT(peak.first().mid(5).toLongLong(), qint64(1) << 20);

    // The small row of the same table is edited as ever, the cut text is not editable, and
    // the huge values are as they were.
    auto c = connect(db);
    auto view = openTable(c.get(), "h");
    SQLiteResultModel *model = view->model();
    EXPECT_FALSE(model->flags(model->index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(edit(model, 0, 1, "tiny"));
    view.reset();
    c.reset();
    EXPECT_EQ(sqlite(db, "SELECT t, n FROM h WHERE id = 1"), "tiny|7");
    EXPECT_EQ(sqlite(db, "SELECT length(t), substr(t, -3), length(b), n FROM h WHERE id = 2"),
              "200000003|END|400000000|8");
}

// An edit whose trigger runs without end shows the overlay, whose Cancel interrupts it and
// rolls back the edit and all the trigger did; an edit that fails, or finds its row gone,
// says why; the cell keeps its value each time.
TEST_F(SQLiteBrowserTest, ALongCellEditIsCancelledAndRolledBackAndAFailedOneSaysWhy)
{
    const QString db = makeDatabase("trigger.db", R"(
CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE log(n);
INSERT INTO t VALUES (1, 'old'), (2, 'other');
CREATE TRIGGER spin AFTER UPDATE OF v ON t WHEN NEW.v = 'spin' BEGIN
  INSERT INTO log VALUES (1);
  SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c);
END;
CREATE TRIGGER refuse BEFORE UPDATE OF v ON t WHEN NEW.v = 'refused' BEGIN
  SELECT RAISE(ABORT, 'not this one');
END;
)");
    auto c = connect(db);
    auto view = openTable(c.get(), "t");
    SQLiteResultModel *model = view->model();

    QSignalSpy written(model, &SQLiteResultModel::cellWritten);
    ASSERT_TRUE(model->setData(model->index(0, 1), "spin"));
    ASSERT_TRUE(test::waitFor([&] { return view->overlay() && view->overlay()->isVisible(); }));
    ASSERT_TRUE(view->overlay()->cancelButton());
    QTest::mouseClick(view->overlay()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(written.wait(test::kGuardMs));
    EXPECT_FALSE(written.value(0).value(2).toBool());
    EXPECT_TRUE(test::waitFor([&] { return !view->overlay()->isVisible(); }));
    EXPECT_EQ(cell(model, 0, 1), "old");
    EXPECT_EQ(sqlite(db, "SELECT v FROM t WHERE id = 1; SELECT count(*) FROM log;"), "old\n0");

    ASSERT_TRUE(sqlite(db, "DELETE FROM t WHERE id = 2").isEmpty());
    struct Case
    {
        int row;
        const char *typed;
        const char *shown;
        const char *alert;
    };
    for (const Case &k :
         {Case{0, "refused", "old", "Failed to write the cell: not this one (19)"},
          Case{1, "gone", "other", "Failed to write the cell: no row has this row's key any more (101)"}}) {
        const qsizetype alertsBefore = alerts.presented().size();
        EXPECT_FALSE(edit(model, k.row, 1, k.typed)) << k.typed;
        EXPECT_EQ(cell(model, k.row, 1), k.shown);
        // The one alert is this edit's: the cancelled one gave none.
        ASSERT_EQ(alerts.presented().size(), alertsBefore + 1) << k.typed;
        EXPECT_EQ(alertMessages().last(), k.alert);
    }
    EXPECT_EQ(alerts.presented().size(), 2);
    EXPECT_TRUE(edit(model, 0, 1, "new"));
    view.reset();
    c.reset();
    EXPECT_EQ(sqlite(db, "SELECT id, v FROM t; SELECT count(*) FROM log;"), "1|new\n0");
}

// Root browsing a user's database for the user while the user exchanges the database's folder
// (and the database) with links to root's folder (and root's database of the same name): the
// path is walked once and, being the user's, worked on as the user, beneath the folder the
// walk reached: root's database is never shown nor written, and nothing is made, removed or
// given away in root's folder. Without the racer every edit is written.
class SQLiteAsUserTest : public test::ScratchUserTest
{
};

TEST_F(SQLiteAsUserTest, AUserExchangingTheDatabasesFolderNeverMakesRootWorkInItsFolder)
{
    ASSERT_TRUE(test::requireTool("sqlite3"));
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    const QString folder = userFolder("db");
    const QString userDb = folder + "/data.db";
    const QString rootDb = rootOnly.filePath("data.db");
    sqlite(userDb, "CREATE TABLE t(a); INSERT INTO t VALUES ('user');");
    sqlite(rootDb, "CREATE TABLE t(a); INSERT INTO t VALUES ('root secret');");
    ASSERT_EQ(::chown(QFile::encodeName(userDb).constData(), account->uid, account->gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(rootDb).constData(), 0600), 0);
    const QByteArray rootBytes = fileBytes(rootDb);
    const auto rootEntries = [&] {
        return QDir(rootOnly.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList rootBefore = rootEntries();

    struct Tally
    {
        int written = 0;
        int wrong = 0; // root's value shown
    };
    const auto editMany = [&](int runs) {
        Tally tally;
        for (int run = 0; run < runs; ++run) {
            QString error;
            int code = 0;
            auto c = SQLiteConnection::open(userDb, &error, &code);
            if (!c)
                continue;
            SQLiteResultModel model(c.get());
            QSignalSpy finished(&model, &SQLiteResultModel::runFinished);
            model.openTable("t");
            if (!finished.wait(test::kGuardMs) || !finished.value(0).value(0).toBool() ||
                model.rowCount() != 1)
                continue;
            const QString shown = model.data(model.index(0, 0)).toString();
            tally.wrong += shown == "root secret" ? 1 : 0;
            QSignalSpy written(&model, &SQLiteResultModel::cellWritten);
            if (model.setData(model.index(0, 0), QString("run %1").arg(run)) &&
                written.wait(test::kGuardMs) && written.value(0).value(2).toBool())
                ++tally.written;
        }
        return tally;
    };

    const Tally control = editMany(10);
    EXPECT_EQ(control.written, 10);
    EXPECT_EQ(sqlite(userDb, "SELECT a FROM t"), "run 9");
    long exchanges = 0;
    {
        // The folder's racer opens it by path: started before the other exchanges it.
        test::LinkRacer files(*account, QFile::encodeName(folder), "data", QFile::encodeName(rootDb));
        test::LinkRacer folders(*account, QFile::encodeName(account->home), "db",
                                QFile::encodeName(rootOnly.path()));
        ASSERT_TRUE(folders.isRunning() && files.isRunning());
        const Tally raced = editMany(60);
        EXPECT_EQ(raced.wrong, 0);
        exchanges = folders.exchanges() + files.exchanges();
    }
    EXPECT_GT(exchanges, 0) << "the racing process exchanged nothing";
    EXPECT_EQ(rootEntries(), rootBefore);
    EXPECT_EQ(fileBytes(rootDb), rootBytes);
    EXPECT_EQ(test::lstatOf(rootDb).st_uid, 0u);
    EXPECT_EQ(sqlite(rootDb, "SELECT a FROM t"), "root secret");
    AlertPresenter::setShared(nullptr);
}

// Free SQL is cut the same way, its select named apart from every name it uses, and the
// values of a statement read whole by SQLite are cut as they are kept.
TEST_F(SQLiteBrowserTest, FreeSQLResultsShowLongValuesCut)
{
    const QString db =
        makeDatabase("free.db", "CREATE TABLE zembo_shown(v); INSERT INTO zembo_shown VALUES (1);");
    auto c = connect(db);
    SQLite3SQLView view(c.get(), QString());
    view.resize(800, 600);
    view.show();
    struct Case
    {
        const char *sql;
        QString first;
        bool cut;
    };
    const QString ys = QString(SQLiteValue::ShownLength, 'y');
    for (const Case &k : {
             Case{"WITH zembo_shown_(x) AS (SELECT printf('%.3000c', 'y')) SELECT x, (SELECT v FROM "
                  "zembo_shown) "
                  "FROM zembo_shown_ -- a comment",
                  ys, true},
             Case{"VALUES (printf('%.1024c', 'y'), 1)", ys, false},
             Case{"PRAGMA table_info(zembo_shown); SELECT printf('%.5000c', 'y'), 1 UNION ALL SELECT "
                  "'short', 1 "
                  "ORDER BY 1 DESC",
                  ys, true},
         }) {
        SCOPED_TRACE(k.sql);
        ASSERT_TRUE(run(&view, k.sql));
        SQLiteResultModel *model = view.model();
        ASSERT_GE(model->rowCount(), 1);
        EXPECT_EQ(cell(model, 0, 0), k.first);
        EXPECT_EQ(model->valueAt(0, 0)->cut, k.cut);
        EXPECT_EQ(cell(model, 0, 1), "1");
    }
    // A statement that is not a select (its rows read once, whole) keeps its values cut.
    ASSERT_TRUE(run(&view, "UPDATE zembo_shown SET v = printf('%.2000c', 'z') RETURNING v"));
    EXPECT_EQ(cell(view.model(), 0, 0), QString(SQLiteValue::ShownLength, 'z'));
    EXPECT_TRUE(view.model()->valueAt(0, 0)->cut);
}
