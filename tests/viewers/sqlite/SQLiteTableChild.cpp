// Opens one table of a database the way a user does, in a process of its own, for tests that
// hold it to a memory bound:
//
//   sqlite_table_child DATABASE TABLE
//
// taps the table in the list, waits for its first rows and prints "shown <ok>" and, for each
// cell of the first rows, "cell <row> <column> <kind> <cut> <shown characters> <first 16>";
// goes Back; taps the table again and goes Back at once, before its rows came, and prints
// "left"; closes the browser and prints "closed", then "peak <KiB>" (the most resident memory
// the process held, VmHWM). Ends with 0 once all of that happened.
#include "core/types/ViewerHost.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "viewers/sqlite/SQLite3SQLView.h"
#include "viewers/sqlite/SQLite3TableViewController.h"
#include "viewers/sqlite/SQLiteConnection.h"
#include "viewers/sqlite/SQLiteResultModel.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

#include <cstdio>

using namespace zembo;

namespace {

class Host : public ViewerHost
{
public:
    void fileUpdated(const QString &) override {}
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int) override {}
    void movieFinishedAction(const QString &) override {}
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    ScriptedAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    QString error;
    int code = 0;
    auto connection = SQLiteConnection::open(QString::fromLocal8Bit(argv[1]), &error, &code);
    if (!connection)
        return 3;
    Host host;
    Screen window;
    window.resize(800, 600);
    window.show();
    auto *list = new SQLite3TableViewController(std::move(connection), &host);
    QPointer<SQLite3TableViewController> alive(list);
    auto *nav = new NavigationController(list);
    window.presentScreen(nav, false);
    const QString table = QString::fromLocal8Bit(argv[2]);
    if (!test::waitFor([&] { return list->tableNames().contains(table); }, test::kGuardMs))
        return 4;
    const auto tap = [&]() -> SQLite3SQLView * {
        list->tableViewDidSelectRowAtIndexPath(list->tableView(),
                                               IndexPath{0, int(list->tableNames().indexOf(table))});
        return qobject_cast<SQLite3SQLView *>(nav->topScreen());
    };

    SQLite3SQLView *view = tap();
    if (!view)
        return 5;
    QSignalSpy finished(view, &SQLite3SQLView::runFinished);
    if (!finished.wait(test::kGuardMs))
        return 6;
    std::printf("shown %d\n", finished.value(0).value(0).toBool() ? 1 : 0);
    SQLiteResultModel *model = view->model();
    for (int row = 0; row < std::min(model->rowCount(), 3); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const SQLiteValue *value = model->valueAt(row, column);
            if (!value)
                return 7;
            const QString text = model->data(model->index(row, column)).toString();
            std::printf("cell %d %d %d %d %lld %s\n", row, column, value->kind(), value->cut ? 1 : 0,
                        qint64(text.size()), qPrintable(text.left(16)));
        }
    }
    nav->popScreen(false);

    QPointer<SQLite3SQLView> second = tap();
    if (!second)
        return 8;
    nav->popScreen(false);
    std::printf("left\n");
    list->doneAction();
    if (!test::waitFor([&] { return !alive; }, test::kGuardMs))
        return 9;
    std::printf("closed\n");
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            std::printf("peak %s\n", line.mid(6).trimmed().split(' ').first().constData());
    AlertPresenter::setShared(nullptr);
    return 0;
}
