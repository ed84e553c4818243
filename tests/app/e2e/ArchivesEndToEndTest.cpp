// Archives in the running program: a tapped zip opens in the archive browser, a checked
// member is unpacked beside the archive with the bytes it was packed with.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/archives/CompressedFileController.h"
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Where the program shows what a user taps, taken from the same screens drawn offscreen.
struct Positions
{
    QImage listing;     // the folder before anything was tapped
    QRect archiveRow;   // "pack.zip" in the folder
    QPoint zipViewer;   // "ZIP Viewer" on the sheet of viewers
    QImage browser;     // the archive browser with the archive listed
    QRect memberRow;    // "b.bin" in the archive browser
    QPoint unpack;      // the archive browser's Unpack item
    QPoint extractFile; // "Extract File" on the sheet that Unpack shows
};

QPoint inWindow(const QWidget *widget, QPoint local, const QWidget *window)
{
    return widget->mapToGlobal(local) - window->mapToGlobal(QPoint(0, 0));
}

AlertView *visibleSheet()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *sheet = qobject_cast<AlertView *>(w); sheet && sheet->isVisible())
            return sheet;
    return nullptr;
}

// Opens a sheet, answers where its button with this title is, and taps it or cancels it.
QPoint sheetButton(const std::function<void()> &open, const QString &title, const QWidget *window, bool tap)
{
    open();
    QApplication::processEvents();
    AlertView *sheet = visibleSheet();
    if (!sheet) {
        ADD_FAILURE() << "no sheet for " << title.toStdString();
        return {-1, -1};
    }
    QPoint centre(-1, -1);
    QPushButton *chosen = nullptr;
    for (QPushButton *b : sheet->buttons())
        if (b->text() == title) {
            chosen = b;
            centre = inWindow(b, b->rect().center(), window);
        }
    if (!chosen)
        ADD_FAILURE() << "no sheet button " << title.toStdString();
    if (tap && chosen)
        chosen->click();
    else
        sheet->reject();
    QApplication::processEvents();
    return centre;
}

Positions positionsFromReplica(const QString &folder, const QString &archive)
{
    Positions p;
    test::OffscreenReplica replica({folder}, kPhoneWindow);
    const QWidget *window = replica.window();
    p.listing = replica.picture();
    p.archiveRow = replica.rowRect(0, QStringLiteral("pack.zip"));
    FileBrowserView *tab = replica.tab(0);
    const auto offerViewers = [&] {
        tab->viewFileAtURLWithMimeType(QUrl::fromLocalFile(archive), QStringLiteral("application/zip"));
    };
    qRegisterMetaType<zembo::Screen *>();
    QSignalSpy presented(tab, &FileBrowserView::viewerScreenPresented);
    p.zipViewer = sheetButton(offerViewers, QStringLiteral("ZIP Viewer"), window, true);
    if (presented.isEmpty() && !presented.wait(test::kGuardMs))
        return p;
    auto *nav = qobject_cast<NavigationController *>(presented[0][0].value<Screen *>());
    auto *browser = nav ? qobject_cast<CompressedFileController *>(nav->topScreen()) : nullptr;
    if (!browser) {
        ADD_FAILURE() << "no archive browser";
        return p;
    }
    if (!QTest::qWaitFor([&] { return !browser->files().empty(); }, test::kGuardMs))
        return p;
    // The presentation has slid in.
    EXPECT_TRUE(test::animationsEnded());
    p.browser = replica.picture();
    TableView *table = browser->fileTableView();
    for (int row = 0; row < browser->tableViewNumberOfRowsInSection(table, 0); ++row) {
        if (browser->rowName(row) != u"b.bin")
            continue;
        const QRectF r =
            table->rectForRowAtIndexPath(IndexPath{0, row}).translated(0, -table->contentOffset());
        p.memberRow = QRect(inWindow(table->viewport(), r.topLeft().toPoint(), window), r.size().toSize());
        browser->toggleRow(row);
    }
    if (QWidget *item = nav->toolbar()->widgetForItem(browser->unpackItem()))
        p.unpack = inWindow(item, item->rect().center(), window);
    p.extractFile =
        sheetButton([&] { browser->unpackAction(); }, QStringLiteral("Extract File"), window, false);
    return p;
}

// Waits until the program's screen differs clearly from before in the rectangle.
bool changes(test::ProgramUnderX &program, const QImage &before, const QRect &where)
{
    return test::eventually([&] { return test::differingShare(program.screenshot(), before, where) > 0.05; });
}

} // namespace

TEST(ArchivesEndToEnd, TappedZipOpensTheArchiveBrowserAndUnpacksTheCheckedMember)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "zip", "cmp"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString source = home.path() + "/source";
    const QString folder = home.path() + "/Downloads";
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::randomFile(source + "/a.bin"));
    ASSERT_TRUE(test::randomFile(source + "/b.bin"));
    const QString archive = folder + "/pack.zip";
    QByteArray out;
    ASSERT_EQ(test::runTool("zip", {"-j", "-q", archive, source + "/a.bin", source + "/b.bin"}, &out), 0)
        << out.constData();
    // Only the program's own viewers: the sheet offers the archive browser and the unarchiver.
    ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    const Positions p = positionsFromReplica(folder, archive);
    ASSERT_FALSE(p.archiveRow.isNull());
    ASSERT_FALSE(p.memberRow.isNull());
    ASSERT_GE(p.zipViewer.x(), 0);
    ASSERT_GE(p.unpack.x(), 0);
    ASSERT_GE(p.extractFile.x(), 0);
    // The replica wrote nothing beside the archive.
    ASSERT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"pack.zip"});

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), p.listing, p.archiveRow) <= 0.02;
    })) << program.log().toStdString();
    QImage before = program.screenshot();
    program.tap(p.archiveRow.center());
    // The sheet has slid in and stands where its button goes.
    ASSERT_TRUE(test::changesAndSettles(program, before, test::around(p.zipViewer)))
        << program.log().toStdString();
    program.tap(p.zipViewer);
    // The archive browser lists the archive as the one drawn offscreen does.
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), p.browser, p.memberRow) <= 0.05;
    })) << program.log().toStdString();
    before = program.screenshot();
    program.tap(p.memberRow.center());
    // The check mark left of the row.
    const QRect checkMark(p.memberRow.topLeft(), QSize(p.memberRow.height(), p.memberRow.height()));
    ASSERT_TRUE(changes(program, before, checkMark)) << program.log().toStdString();
    before = program.screenshot();
    program.tap(p.unpack);
    ASSERT_TRUE(test::changesAndSettles(program, before, test::around(p.extractFile)))
        << program.log().toStdString();
    program.tap(p.extractFile);
    ASSERT_TRUE(test::eventually([&] { return QFile::exists(folder + "/b.bin"); }))
        << program.log().toStdString();
    EXPECT_TRUE(test::sameContent(folder + "/b.bin", source + "/b.bin"));
    EXPECT_FALSE(QFile::exists(folder + "/a.bin")) << "only the checked member is unpacked";
    program.stop();
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{"b.bin", "pack.zip"}));
    StoreServices::shared() = StoreServices{};
}
