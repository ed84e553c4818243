// The database browser on a table made by the sqlite3 tool with a recursive CTE: time until
// the first frame with rows is painted (and the main thread's CPU time until then) and until
// the last rows are painted after a jump to the end (made once the rows are counted behind
// the first screen),
// beside `sqlite3 DB "SELECT rowid,* FROM t LIMIT 50 OFFSET 0"` and `... OFFSET rows-50` in the
// same run, and the peak memory after the jump (run with --rows 10000 and the default to
// compare: it should not grow with the table).
// Full run: 1,000,000 rows. `--rows N` for smaller runs.
#include "viewers/sqlite/SQLite3SQLView.h"
#include "viewers/sqlite/SQLiteConnection.h"
#include "viewers/sqlite/SQLiteResultModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <cstdio>

#include <sys/resource.h>
#include <time.h>

using namespace zembo;

namespace {

double runTool(const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start("sqlite3", args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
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

template <typename Predicate> void spinUntil(Predicate done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    long rows = 1000000;
    for (int i = 1; i + 1 < argc; ++i)
        if (QString(argv[i]) == "--rows")
            rows = QString(argv[i + 1]).toLong();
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
    const double toolFirst = runTool({db, "SELECT rowid,* FROM t LIMIT 50 OFFSET 0"});
    const double toolLast = runTool({db, QString("SELECT rowid,* FROM t LIMIT 50 OFFSET %1").arg(rows - 50)});

    QString error;
    int code = 0;
    auto connection = SQLiteConnection::open(db, &error, &code);
    if (!connection)
        return 1;
    {
        // The running program has its fonts, style and widgets warmed up before a table is
        // tapped: one small table is shown first.
        const QString small = dir.filePath("small.db");
        if (runTool({small,
                     "CREATE TABLE s(a INTEGER, b TEXT, c REAL); INSERT INTO s VALUES (1, 'x', 0.5);"}) < 0)
            return 1;
        auto warm = SQLiteConnection::open(small, &error, &code);
        if (!warm)
            return 1;
        SQLite3SQLView view(warm.get(), "s");
        view.setShowSearchField(false);
        view.resize(1024, 768);
        bool done = false;
        QObject::connect(&view, &SQLite3SQLView::runFinished, [&] { done = true; });
        view.show();
        spinUntil([&] { return done; });
        view.grab();
    }
    QElapsedTimer timer;
    const double startCpu = threadCpuMs();
    timer.start();
    SQLite3SQLView view(connection.get(), "t");
    const double constructed = timer.nsecsElapsed() / 1e6;
    view.setShowSearchField(false);
    view.resize(1024, 768);
    double counted = -1;
    QObject::connect(&view, &SQLite3SQLView::runFinished, [&] { counted = timer.nsecsElapsed() / 1e6; });
    FirstRowsFrame frame(&view, view.tableView(), timer);
    view.show();
    frame.watchWindowHandle();
    const double shown = timer.nsecsElapsed() / 1e6;
    spinUntil([&] { return frame.painted() >= 0 || timer.elapsed() > 60000; });
    if (frame.painted() < 0) {
        std::fprintf(stderr, "no frame with rows was painted\n");
        return 1;
    }
    const double first = frame.painted();
    const double firstCpu = frame.paintedCpu() - startCpu;
    if (qEnvironmentVariableIsSet("STEPS"))
        std::printf("constructed %.1f shown %.1f finished %.1f\n", constructed, shown, counted);

    // The rows are counted behind the first screen; the jump waits for the count.
    SQLiteResultModel *model = view.model();
    spinUntil([&] { return !model->isCounting(); });
    const double countedAll = timer.nsecsElapsed() / 1e6;

    timer.restart();
    // The row scroll bar dragged to its end.
    QScrollBar *rowBar = view.tableView()->rowScrollBar();
    rowBar->setValue(rowBar->maximum());
    view.grab();
    spinUntil([&] { return model->isRowLoaded(model->rowCount() - 1); });
    view.grab();
    const double last = timer.nsecsElapsed() / 1e6;

    std::printf("rows %ld (first page read after %.1f ms, rows counted after %.1f ms)\n", rows, counted,
                countedAll);
    std::printf("first rows painted: %.1f ms, sqlite3 OFFSET 0: %.1f ms, ratio %.2f (goal <= 3); main thread "
                "CPU %.1f ms of it, polling included\n",
                first, toolFirst, first / toolFirst, firstCpu);
    std::printf(
        "last rows painted after the jump: %.1f ms, sqlite3 OFFSET %ld: %.1f ms, ratio %.2f (goal <= 2)\n",
        last, rows - 50, toolLast, last / toolLast);
    std::printf("peak RSS after the jump: %.1f MiB (compare runs with --rows 10000)\n", peakRSSMiB());
    return 0;
}
