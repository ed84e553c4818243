// Copy, cut, paste and link between two tabs of the main window, on real folders.
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "app/browser/FileClipboard.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandlerRegistry.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

struct TwoTabs
{
    test::ScratchHome home;
    MemoryPasteboard pasteboard;
    ScriptedAlertPresenter alerts;
    SavedTabs saved;
    QString a, b;
    std::unique_ptr<FileViewController> controller;

    TwoTabs()
    {
        Pasteboard::setGeneral(&pasteboard);
        FileHandlerLocal::registerForFileURLs();
        a = home.path() + "/A";
        b = home.path() + "/B";
        QDir().mkpath(a);
        QDir().mkpath(b);
        saved = SavedTabs{
            {QUrl::fromLocalFile(a + "/").toString(), QUrl::fromLocalFile(b + "/").toString()}, 0, true};
    }
    ~TwoTabs()
    {
        controller.reset();
        Pasteboard::setGeneral(nullptr);
    }
    void start()
    {
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store);
        controller->resize(800, 600);
        controller->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
    FileBrowserView *tab(int i) const { return controller->browserViews().at(i); }
    static void write(const QString &path, int size)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->generate());
        f.write(bytes);
    }
    void reload(int i)
    {
        tab(i)->reloadKeepingScrollPosition();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab(i)->isUpdating(); }, test::kGuardMs));
    }
    // Selects the named entries of a tab in editing mode.
    void select(int i, const QStringList &names)
    {
        controller->selectTab(i);
        reload(i);
        controller->setEditing(true, false);
        for (const QString &name : names) {
            const std::optional<IndexPath> p = tab(i)->fileHandler()->indexPathForFileName(name);
            ASSERT_TRUE(p) << name.toStdString();
            tab(i)->setSelectionAtIndexPath(true, *p);
        }
        ASSERT_EQ(tab(i)->selectionCount(), names.size());
    }
    QStringList menuTitles(int i) const
    {
        QStringList titles;
        if (QMenu *menu = tab(i)->editMenu())
            for (QAction *action : menu->actions())
                titles << action->text();
        return titles;
    }
    QPoint rowPoint(int i, const QString &name) const
    {
        TableView *table = tab(i)->browserTableView();
        const std::optional<IndexPath> p = tab(i)->fileHandler()->indexPathForFileName(name);
        if (!p)
            return {-1, -1};
        const QRectF r = table->rectForRowAtIndexPath(*p);
        return QPointF(r.center().x(), r.center().y() - table->contentOffset()).toPoint();
    }
};

bool sameContent(const QString &x, const QString &y)
{
    return test::runTool("cmp", {"--", x, y}) == 0;
}

} // namespace

TEST(FileClipboardActions, CopyCutAndLinkBetweenTabs)
{
    if (!test::requireTool("cmp") || !test::requireTool("readlink"))
        return;
    TwoTabs w;
    TwoTabs::write(w.a + "/data.bin", 256 * 1024);
    TwoTabs::write(w.a + "/moved.bin", 1000);
    TwoTabs::write(w.a + "/target.txt", 10);
    w.start();

    // Copy in A, paste in B.
    w.select(0, {"data.bin"});
    w.tab(0)->copyCells();
    EXPECT_EQ(w.tab(0)->selectionCount(), 0);
    EXPECT_EQ(w.pasteboard.urls(), QList<QUrl>{QUrl::fromLocalFile(w.a + "/data.bin")});
    w.controller->setEditing(false, false);
    w.controller->selectTab(1);
    w.controller->updateToolbar();
    w.tab(1)->pasteCells();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(w.b + "/data.bin") && !w.tab(1)->isUpdating(); },
                                test::kGuardMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.tab(1)->fileHandler()->indexPathForFileName("data.bin").has_value(); },
                        test::kGuardMs));
    EXPECT_TRUE(sameContent(w.a + "/data.bin", w.b + "/data.bin"));

    // Cut in A, paste in B: moved.
    w.select(0, {"moved.bin"});
    w.tab(0)->cutCells();
    w.controller->setEditing(false, false);
    w.controller->selectTab(1);
    // A long press on a row of B after a cut offers Paste but not Link.
    w.tab(1)->handleLongPress(w.rowPoint(1, "data.bin"));
    EXPECT_EQ(w.menuTitles(1), (QStringList{"Select", "Select all", "Paste"}));
    w.tab(1)->editMenu()->close();
    w.tab(1)->pasteCells();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFile::exists(w.b + "/moved.bin") && !QFile::exists(w.a + "/moved.bin"); },
        test::kGuardMs));
    EXPECT_EQ(QFileInfo(w.b + "/moved.bin").size(), 1000);

    // Copy in A, link in B: a symbolic link to the file in A.
    w.select(0, {"target.txt"});
    w.tab(0)->copyCells();
    w.controller->setEditing(false, false);
    w.controller->selectTab(1);
    w.reload(1);
    w.tab(1)->handleLongPress(w.rowPoint(1, "data.bin"));
    EXPECT_EQ(w.menuTitles(1), (QStringList{"Select", "Select all", "Paste", "Link"}));
    // Choosing Link from the menu.
    QMenu *menu = w.tab(1)->editMenu();
    ASSERT_TRUE(menu);
    menu->actions().at(3)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(w.b + "/target.txt").isSymLink(); }, test::kGuardMs));
    QByteArray out;
    EXPECT_EQ(test::runTool("readlink", {"--", w.b + "/target.txt"}, &out), 0);
    EXPECT_EQ(out.trimmed(), (w.a + "/target.txt").toUtf8());
}

TEST(FileClipboardActions, AStaleCutPastesAsACopy)
{
    TwoTabs w;
    TwoTabs::write(w.a + "/keep.bin", 100);
    w.start();
    w.select(0, {"keep.bin"});
    w.tab(0)->cutCells();
    w.controller->setEditing(false, false);
    // Another program puts the same file on the pasteboard: the cut is no longer ours.
    w.pasteboard.setContents(
        {{"x-special/gnome-copied-files", "cut\n" + QUrl::fromLocalFile(w.a + "/keep.bin").toEncoded()}});
    w.controller->selectTab(1);
    w.tab(1)->pasteCells();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(w.b + "/keep.bin"); }, test::kGuardMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.tab(1)->isUpdating(); }, test::kGuardMs));
    EXPECT_TRUE(QFile::exists(w.a + "/keep.bin"));
}

TEST(FileClipboardActions, MenuSelectAndSelectAll)
{
    TwoTabs w;
    for (const char *name : {"one", "two", "three"})
        TwoTabs::write(w.a + "/" + name, 1);
    w.start();
    w.reload(0);
    // Nothing to paste, outside the rows: no menu.
    w.tab(0)->handleLongPress(QPointF(10, 590));
    EXPECT_FALSE(w.tab(0)->editMenu());
    w.tab(0)->handleLongPress(w.rowPoint(0, "two"));
    ASSERT_EQ(w.menuTitles(0), (QStringList{"Select", "Select all"}));
    w.tab(0)->editMenu()->actions().at(0)->trigger();
    EXPECT_TRUE(w.controller->isEditing());
    EXPECT_EQ(w.tab(0)->selectionCount(), 1);
    EXPECT_EQ(w.tab(0)->selectedFileInfos().first()->fileName, QStringLiteral("two"));
    // In editing mode with a selection: Copy, Cut, Deselect all.
    w.tab(0)->handleLongPress(w.rowPoint(0, "one"));
    EXPECT_EQ(w.menuTitles(0), (QStringList{"Copy", "Cut", "Deselect all"}));
    w.tab(0)->editMenu()->close();
    // Select all, then a tap on a row leaves every other row selected.
    w.tab(0)->deselectAllCells();
    w.tab(0)->selectAllCells();
    EXPECT_EQ(w.tab(0)->selectionCount(), 3);
    const std::optional<IndexPath> one = w.tab(0)->fileHandler()->indexPathForFileName("one");
    w.tab(0)->tableViewDidSelectRowAtIndexPath(w.tab(0)->browserTableView(), *one);
    EXPECT_EQ(w.tab(0)->selectionCount(), 2);
    // The toolbar's clipboard item is allowed with a selection.
    w.controller->updateToolbar();
    EXPECT_TRUE(w.controller->toolbarInputs().hasSelections);
}

// The long-press menu opens over what was pressed: the row (also one far down the window and
// pressed at its right end), else the point pressed below the rows, near the status line as
// well as far below it and at the window's bottom; on both layouts, always inside the window.
TEST(FileClipboardActions, LongPressMenuOpensOverThePressedRow)
{
    for (const Idiom::Kind idiom : {Idiom::Phone, Idiom::Pad}) {
        SCOPED_TRACE(idiom == Idiom::Pad ? "pad" : "phone");
        Idiom::setCurrent(idiom);
        TwoTabs w;
        for (int i = 0; i < 9; ++i)
            TwoTabs::write(w.a + QStringLiteral("/file%1.txt").arg(i), 10);
        w.start();
        w.controller->move(150, 120); // the window is not at the screen's corner
        w.reload(0);
        // Something to paste, so that Paste and Link are offered.
        w.pasteboard.setURLs({QUrl::fromLocalFile(w.a + "/file0.txt")});
        TableView *table = w.tab(0)->browserTableView();
        // The first and the last row wholly in view.
        QList<IndexPath> whole;
        for (const IndexPath &p : table->indexPathsForVisibleRows())
            if (QRectF(table->viewport()->rect())
                    .contains(table->rectForRowAtIndexPath(p).translated(0, -table->contentOffset())))
                whole << p;
        ASSERT_GE(whole.size(), 3);
        for (const IndexPath &p : {whole.first(), whole.last()}) {
            const std::string name = std::to_string(p.section) + "/" + std::to_string(p.row);
            const QRectF r = table->rectForRowAtIndexPath(p).translated(0, -table->contentOffset());
            const QRect row(table->viewport()->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
            for (const qreal x : {r.left() + 20, r.right() - 20}) {
                w.tab(0)->handleLongPress(QPointF(x, r.center().y()));
                QMenu *menu = w.tab(0)->editMenu();
                ASSERT_TRUE(menu) << name;
                ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, test::kGuardMs));
                EXPECT_TRUE(w.menuTitles(0).contains(QStringLiteral("Paste")));
                EXPECT_TRUE(menu->geometry().intersects(row))
                    << name << " menu " << menu->geometry().x() << "," << menu->geometry().y() << " row "
                    << row.x() << "," << row.y();
                const QRect window(w.controller->mapToGlobal(QPoint(0, 0)), w.controller->size());
                EXPECT_TRUE(window.contains(menu->geometry())) << name;
                menu->close();
            }
        }
        // Below the rows (the empty folder of the second tab): at the finger, below it or, at
        // the window's bottom, above it.
        w.controller->selectTab(1);
        w.reload(1);
        TableView *empty = w.tab(1)->browserTableView();
        QLabel *footer = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                footer = empty->footerLabelForSection(empty->numberOfSections() - 1);
                return footer && footer->isVisible() && !footer->text().isEmpty();
            },
            test::kGuardMs))
            << (footer ? footer->text().toStdString() : "no status line");
        const int viewBottom = empty->viewport()->height() - 1;
        for (const QPointF below :
             {QPointF(30, footer->geometry().bottom() + 40),
              QPointF(empty->viewport()->width() / 2, footer->geometry().bottom() + 300),
              QPointF(60, viewBottom - 5)}) {
            const std::string where = std::to_string(int(below.x())) + "," + std::to_string(int(below.y()));
            ASSERT_LT(below.y(), empty->viewport()->height()) << where;
            ASSERT_FALSE(empty->indexPathForRowAtPoint(below)) << where;
            w.tab(1)->handleLongPress(below);
            QMenu *menu = w.tab(1)->editMenu();
            ASSERT_TRUE(menu) << where;
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, test::kGuardMs)) << where;
            const QPoint finger = empty->viewport()->mapToGlobal(below.toPoint());
            const QRect shown = menu->geometry();
            // Its top edge at the finger, or its bottom edge where there is no room below.
            EXPECT_TRUE(std::abs(shown.top() - finger.y()) <= 1 ||
                        std::abs(shown.bottom() + 1 - finger.y()) <= 1)
                << where << ": menu " << shown.top() << "-" << shown.bottom() << ", finger " << finger.y();
            EXPECT_TRUE(shown.left() <= finger.x() && finger.x() <= shown.right())
                << where << ": menu " << shown.left() << "-" << shown.right() << ", finger " << finger.x();
            const QRect window(w.controller->mapToGlobal(QPoint(0, 0)), w.controller->size());
            EXPECT_TRUE(window.contains(shown)) << where;
            menu->close();
        }
    }
    Idiom::setCurrent(Idiom::Phone);
}
