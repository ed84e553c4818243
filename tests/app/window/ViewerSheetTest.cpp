// The pad's viewer sheet, as the program shows it (a real alert window, no scripted answers):
// a tap outside it closes it and opens nothing, not even the row the tap lands on; a tap on
// one of its buttons opens that viewer.
#include "WindowTestScopes.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileCell.h"
#include "app/browser/FileView.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

struct SheetWindow
{
    test::IdiomScope pad{Idiom::Pad};
    test::ScratchHome home;
    SavedTabs saved;
    QString folder;
    QStringList opened; // "viewer word:file name"
    std::unique_ptr<FileViewController> controller;

    SheetWindow()
    {
        FileHandlerLocal::registerForFileURLs();
        Preferences::shared().setExternalViewers(false);
        ViewerScreenRegistry::shared().clear();
        // The archive has two viewers (a sheet), the text file one (it opens at once).
        for (const char *id :
             {"eu.brumvek.zembo.zipviewer", "eu.brumvek.zembo.unarchiver", "eu.brumvek.zembo.textviewer"}) {
            const QString viewer = QString::fromLatin1(id);
            ViewerScreenRegistry::shared().registerViewer(
                {viewer, [this, viewer](const ViewerRequest &r) -> std::optional<ViewerPresentation> {
                     opened << viewer.section(u'.', -1) + u':' + QFileInfo(r.path).fileName();
                     return std::nullopt;
                 }});
        }
        folder = home.path() + "/work";
        QDir().mkpath(folder);
        EXPECT_EQ(test::runTool("zip", {"-j", "-q", folder + "/a.zip", "/etc/hostname"}), 0);
        QFile text(folder + "/b.txt");
        text.open(QIODevice::WriteOnly);
        text.write("words\n");
        text.close();

        saved = SavedTabs{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store);
        controller->resize(1024, 700);
        controller->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !browser()->isUpdating() && rowCell("b.txt"); }, test::kGuardMs));
    }
    ~SheetWindow()
    {
        controller.reset();
        ViewerScreenRegistry::shared().clear();
    }

    FileBrowserView *browser() const { return controller->browserView(); }
    TableView *table() const { return browser()->browserTableView(); }
    FileCell *rowCell(const QString &name) const
    {
        for (const IndexPath &p : table()->indexPathsForVisibleRows())
            if (auto *cell = qobject_cast<FileCell *>(table()->cellForRowAtIndexPath(p));
                cell && cell->fileView()->fileName() == name)
                return cell;
        return nullptr;
    }
    // A tap on a row as the window system brings it (to the window, which hands it to an
    // open popover first).
    void tapRow(const QString &name)
    {
        FileCell *cell = rowCell(name);
        ASSERT_TRUE(cell) << name.toStdString();
        QWidget *window = controller->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          cell->mapTo(window, QPoint(100, cell->height() / 2)));
    }
    AlertView *sheet() const
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *view = qobject_cast<AlertView *>(w); view && view->isVisible())
                return view;
        return nullptr;
    }
};

} // namespace

TEST(PadViewerSheet, ATapOutsideClosesItAndOpensNothingATapOnAButtonOpens)
{
    if (!test::requireTool("zip"))
        return;
    SheetWindow w;
    w.tapRow("a.zip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.sheet(); }, test::kGuardMs));
    AlertView *sheet = w.sheet();
    QStringList titles;
    for (QPushButton *b : sheet->buttons())
        titles << b->text();
    EXPECT_EQ(titles, (QStringList{"ZIP Viewer", "Unarchiver"})) << "a popover: no Cancel";

    // The tap lands on another row (one that would open at once), outside the sheet.
    FileCell *other = w.rowCell("b.txt");
    ASSERT_TRUE(other);
    ASSERT_FALSE(sheet->geometry().contains(other->mapToGlobal(QPoint(100, other->height() / 2))));
    QPointer<AlertView> watched(sheet);
    w.tapRow("b.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }, test::kGuardMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.opened, QStringList{});
    EXPECT_FALSE(w.table()->indexPathForSelectedRow().has_value());

    // The witness: the same sheet answers a tap on its button with the viewer, and that is all
    // that ever opened (a late opening of the text file would stand before it).
    w.tapRow("a.zip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.sheet() && w.sheet() != watched.data(); }, test::kGuardMs));
    QTest::mouseClick(w.sheet()->buttons().value(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.opened.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(w.opened, QStringList{"zipviewer:a.zip"});
}
