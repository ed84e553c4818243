// The database browser on a table made by the sqlite3 tool with a recursive CTE: time until
// the first frame with rows is painted in the window (and the main thread's CPU time until
// then, the database opened inside the timing; five rounds taking turns with the tool, the
// order flipped every round, the medians and the median of the ratios). The headline is the
// first showing in a fresh process, as a user meets it: each round starts this program anew
// (--first-showing), which puts a window on screen, waits for its first frame (the window's
// own start-up, long over when a user taps a database) and then shows the table once; the later
// showings in one process follow on a line of their own. Then the time
// until the last rows are painted after a jump to the end (made once the rows are counted
// behind the first screen),
// beside `sqlite3 DB "SELECT rowid,* FROM t LIMIT 100"` and `... LIMIT 50 OFFSET rows-50` in the
// same run, and the peak memory after the jump (run with --rows 10000 and the default to
// compare: it should not grow with the table).
// Full run: 1,000,000 rows. `--rows N` for smaller runs, `--rounds N` for more rounds.
#include "support/Median.h"
#include "viewers/sqlite/SQLite3SQLView.h"
#include "viewers/sqlite/SQLiteConnection.h"
#include "viewers/sqlite/SQLiteResultModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

using namespace zembo;
using bench::median;

namespace {

// The whole sqlite3 process, started with posix_spawn (a QProcess adds its own start-up to
// the tool's time), its output to /dev/null.
double runTool(const QStringList &args)
{
    std::vector<QByteArray> bytes{"sqlite3"};
    for (const QString &a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

// CPU time of the calling thread: how long the main thread worked for the first screen,
// which on a loaded machine is shorter than the time it took.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double peakRSSMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Times the first frame that shows rows of the grid: the end of the update of the window
// (an update request or an expose, to the widget or to its window) during which the grid's
// viewport was painted while the model had rows. Every widget changed with it is painted
// and the frame is handed to the screen within that update.
class FirstRowsFrame : public QObject
{
public:
    FirstRowsFrame(QWidget *window, QTableView *grid, const QElapsedTimer &timer)
        : m_window(window), m_grid(grid), m_timer(timer)
    {
        m_window->installEventFilter(this);
        m_grid->viewport()->installEventFilter(this);
    }
    // Watches the window's platform window too (it exists once the widget was shown).
    void watchWindowHandle() { m_window->windowHandle()->installEventFilter(this); }
    // Milliseconds of the timer, negative until the frame was made.
    double painted() const { return m_painted; }
    // The calling thread's CPU time (threadCpuMs()) then.
    double paintedCpu() const { return m_paintedCpu; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_painted >= 0)
            return false;
        if (watched == m_grid->viewport()) {
            if (event->type() == QEvent::Paint)
                m_rowsPainted = m_rowsPainted || m_grid->model()->rowCount() > 0;
            return false;
        }
        const auto type = event->type();
        if (m_inside || (type != QEvent::UpdateRequest && type != QEvent::Expose && type != QEvent::Paint))
            return false;
        m_inside = true;
        QCoreApplication::sendEvent(watched, event);
        m_inside = false;
        if (m_rowsPainted) {
            m_painted = m_timer.nsecsElapsed() / 1e6;
            m_paintedCpu = threadCpuMs();
        }
        return true;
    }

private:
    QWidget *m_window;
    QTableView *m_grid;
    const QElapsedTimer &m_timer;
    bool m_inside = false;
    bool m_rowsPainted = false;
    double m_painted = -1;
    double m_paintedCpu = -1;
};

// Runs the event loop until done() holds; it wakes for every event (the worker's results
// come as events) and at least every 100 ms, for a limit the predicate may check.
template <typename Predicate> void spinUntil(Predicate done)
{
    QTimer tick;
    tick.start(100);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct FirstRows
{
    double ms = -1;   // until the first frame with rows
    double cpu = -1;  // the main thread's CPU time of it
    double read = -1; // until the first page was read
};

// Opens the database and shows its table t in the window, in place of what it showed, as the
// program does when a database is opened on its table; the connection and the view stay in
// `connection` and `view`.
FirstRows showTable(QWidget &window, QVBoxLayout &layout, const QString &db,
                    std::unique_ptr<SQLiteConnection> &connection, std::unique_ptr<SQLite3SQLView> &view)
{
    FirstRows result;
    QElapsedTimer timer;
    const double startCpu = threadCpuMs();
    timer.start();
    QString error;
    int code = 0;
    connection = SQLiteConnection::open(db, &error, &code);
    if (!connection)
        return result;
    view = std::make_unique<SQLite3SQLView>(connection.get(), "t");
    view->setShowSearchField(false);
    QObject::connect(view.get(), &SQLite3SQLView::runFinished,
                     [&] { result.read = timer.nsecsElapsed() / 1e6; });
    FirstRowsFrame frame(&window, view->tableView(), timer);
    frame.watchWindowHandle();
    layout.addWidget(view.get());
    view->show();
    spinUntil([&] { return frame.painted() >= 0 || timer.elapsed() > 60000; });
    QObject::disconnect(view.get(), &SQLite3SQLView::runFinished, nullptr, nullptr);
    if (frame.painted() >= 0) {
        result.ms = frame.painted();
        result.cpu = frame.paintedCpu() - startCpu;
    }
    return result;
}

// Notes the first paint event of a widget.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *widget) { widget->installEventFilter(this); }
    bool painted() const { return m_painted; }
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_painted = m_painted || event->type() == QEvent::Paint;
        return false;
    }

private:
    bool m_painted = false;
};

// The child's part: a window on screen with its first frame painted and handed to the screen,
// as the program's window is before a database is tapped (that frame makes the window's
// backing store and touches its pages, which no screen shown later in the window pays for
// again), then the table shown in it once. Prints "first <ms> <main thread CPU ms>".
int firstShowing(const QString &db)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1024, 768);
    QLabel placeholder(QStringLiteral("Files"));
    layout->addWidget(&placeholder);
    {
        // The window's frame is painted and flushed in the one event that paints the label.
        PaintWatch frame(&placeholder);
        QElapsedTimer guard;
        guard.start();
        window.show();
        spinUntil([&] { return frame.painted() || guard.elapsed() > 60000; });
        if (!frame.painted())
            return 1;
    }
    placeholder.hide();
    std::unique_ptr<SQLiteConnection> connection;
    std::unique_ptr<SQLite3SQLView> view;
    const FirstRows first = showTable(window, *layout, db, connection, view);
    if (first.ms < 0)
        return 1;
    std::printf("first %f %f\n", first.ms, first.cpu);
    return 0;
}

// Runs this program with --first-showing: the child's times, or ms < 0 when it failed.
FirstRows firstShowingInAFreshProcess(const QString &db)
{
    FirstRows result;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-showing"), db});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return result;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() == 3 && fields[0] == "first") {
        result.ms = fields[1].toDouble();
        result.cpu = fields[2].toDouble();
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && QString(argv[1]) == "--first-showing")
        return firstShowing(QString::fromLocal8Bit(argv[2]));
    long rows = 1000000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString(argv[i]) == "--rows")
            rows = QString(argv[i + 1]).toLong();
        else if (QString(argv[i]) == "--rounds")
            rounds = std::max(1, QString(argv[i + 1]).toInt());
    }
    QTemporaryDir dir;
    const QString db = dir.filePath("bench.db");
    const QString make =
        QString("CREATE TABLE t(a INTEGER, b TEXT, c REAL);"
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                "INSERT INTO t SELECT x, printf('row %08d', x), x / 3.0 FROM n;")
            .arg(rows);
    if (runTool({db, make}) < 0) {
        std::fprintf(stderr, "sqlite3 could not make the table\n");
        return 1;
    }
    const double toolLast = runTool({db, QString("SELECT rowid,* FROM t LIMIT 50 OFFSET %1").arg(rows - 50)});

    // The first showing, each in a fresh process, taking turns with the tool.
    std::vector<double> freshMs, freshCpuMs, freshToolMs, freshRatios;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0)
            freshToolMs.push_back(runTool({db, "SELECT rowid,* FROM t LIMIT 100"}));
        const FirstRows first = firstShowingInAFreshProcess(db);
        if (first.ms < 0) {
            std::fprintf(stderr, "a fresh process painted no frame with rows\n");
            return 1;
        }
        if (round % 2 == 1)
            freshToolMs.push_back(runTool({db, "SELECT rowid,* FROM t LIMIT 100"}));
        freshMs.push_back(first.ms);
        freshCpuMs.push_back(first.cpu);
        freshRatios.push_back(first.ms / freshToolMs.back());
    }

    QString error;
    int code = 0;
    // The program shows a table in its window, which is on screen with its fonts, style and
    // widgets warmed up before the table is tapped: the window is shown first with one small
    // table, which the measured view then replaces.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1024, 768);
    {
        const QString small = dir.filePath("small.db");
        if (runTool({small,
                     "CREATE TABLE s(a INTEGER, b TEXT, c REAL); INSERT INTO s VALUES (1, 'x', 0.5);"}) < 0)
            return 1;
        auto warm = SQLiteConnection::open(small, &error, &code);
        if (!warm)
            return 1;
        SQLite3SQLView view(warm.get(), "s");
        view.setShowSearchField(false);
        layout->addWidget(&view);
        bool done = false;
        QObject::connect(&view, &SQLite3SQLView::runFinished, [&] { done = true; });
        PaintWatch rows(view.tableView()->viewport());
        window.show();
        // The window's first frames, the last with the small table's rows (the grid stays
        // hidden until they are read).
        spinUntil([&] { return done && rows.painted(); });
    }
    // Five rounds, the tool and the view taking turns; each view on a connection of its own.
    std::vector<double> toolMs, oursMs, cpuMs, readMs, ratios;
    std::unique_ptr<SQLiteConnection> connection;
    std::unique_ptr<SQLite3SQLView> shown;
    // The order flipped every round.
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0)
            toolMs.push_back(runTool({db, "SELECT rowid,* FROM t LIMIT 100"}));
        shown.reset();
        connection.reset();
        const FirstRows first = showTable(window, *layout, db, connection, shown);
        if (first.ms < 0) {
            std::fprintf(stderr, "no frame with rows was painted\n");
            return 1;
        }
        if (round % 2 == 1)
            toolMs.push_back(runTool({db, "SELECT rowid,* FROM t LIMIT 100"}));
        oursMs.push_back(first.ms);
        cpuMs.push_back(first.cpu);
        readMs.push_back(first.read);
        ratios.push_back(first.ms / toolMs.back());
    }
    SQLite3SQLView &view = *shown;

    // The rows are counted behind the first screen; the jump waits for the count.
    SQLiteResultModel *model = view.model();
    spinUntil([&] { return !model->isCounting(); });
    QElapsedTimer timer;
    timer.start();
    // The row scroll bar dragged to its end.
    QScrollBar *rowBar = view.tableView()->rowScrollBar();
    rowBar->setValue(rowBar->maximum());
    view.grab();
    spinUntil([&] { return model->isRowLoaded(model->rowCount() - 1); });
    view.grab();
    const double last = timer.nsecsElapsed() / 1e6;

    std::printf("rows %ld (first page read after %.1f ms)\n", rows, median(readMs));
    std::printf(
        "first rows painted, first showing in a fresh process (database opened, view in a window on "
        "screen): %.1f ms, sqlite3 DB \"SELECT rowid,* FROM t LIMIT 100\" as a whole process: %.1f ms, "
        "ratio %.2f (goal <= 1.0); main thread CPU %.1f ms of it\n",
        median(freshMs), median(freshToolMs), median(freshRatios), median(freshCpuMs));
    std::printf(
        "  later showings in the same process: %.1f ms, sqlite3 as above: %.1f ms, ratio %.2f (no goal); "
        "main thread CPU %.1f ms of it\n",
        median(oursMs), median(toolMs), median(ratios), median(cpuMs));
    std::printf(
        "last rows painted after the jump: %.1f ms, sqlite3 OFFSET %ld: %.1f ms, ratio %.2f (goal <= 2)\n",
        last, rows - 50, toolLast, last / toolLast);
    std::printf("peak RSS after the jump: %.1f MiB (compare runs with --rows 10000)\n", peakRSSMiB());
    return 0;
}
