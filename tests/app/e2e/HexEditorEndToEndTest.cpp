// The hex editor in the running program: a file without a viewer opens through "Open with..."
// in the hex editor; typed bytes are saved with Save, and Done answered "No" keeps the file.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/MimeTypes.h"
#include "core/types/ViewerScreenRegistry.h"
#include "core/types/viewerInfo.h"
#include "core/ui/ChoiceListViewController.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include "BLHexTextRepresenter.h"
#include "BLRepresenterTextView.h"
#include "HexEditorController.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

constexpr QRect kMiddle(0, 100, 414, 400);

// Where the program shows what a user taps, taken from the same screens drawn offscreen.
struct Positions
{
    QRect row;         // "sample.xyz" in the listing
    QPoint hexEditor;  // "Hex Editor" in the "Open with..." list
    QPoint firstByte;  // the first byte of the hexadecimal column
    QPoint save, done; // the navigation bar's items
    QPoint cancel, no; // "Cancel" and "No" of the question at Done
    QImage listing;    // the window before anything was tapped
    QImage editor;     // the window with the hex editor in
};

QPoint centreOf(const QWidget *widget, QPointF local, const QWidget *window)
{
    return widget->mapTo(window, local.toPoint());
}

QPoint visibleButton(const QWidget *window, const QString &text)
{
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->text() == text)
            return centreOf(b, b->rect().center(), window);
    ADD_FAILURE() << "no button " << text.toStdString();
    return {-1, -1};
}

QPoint alertButton(const AlertRequest &request, int index)
{
    return test::alertButtonOver(request, index, kPhoneWindow);
}

Positions positionsFromReplica(const QString &folder, const QString &file)
{
    Positions p;
    test::OffscreenReplica replica({folder}, kPhoneWindow);
    p.listing = replica.picture();
    p.row = replica.rowRect(0, QStringLiteral("sample.xyz"));
    // The "Open with..." list as the program shows it: the registered viewers, each with its
    // picture (the pictures are the program's; a stand-in of the same size here).
    QStringList titles;
    for (const viewerInfo &v : MimeTypes::sharedInstance()->allViewers())
        if (!v.LocalizedViewerName.isEmpty() &&
            ViewerScreenRegistry::shared().registrationForViewerID(v.ViewerID))
            titles << v.LocalizedViewerName;
    {
        auto *list = new ChoiceListViewController(titles, nullptr);
        QImage picture(29, 29, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        list->setImages(QList<QImage>(titles.size(), picture));
        list->setTitle(localizedString("Open with..."));
        NavigationController nav(list);
        nav.resize(kPhoneWindow);
        nav.show();
        const bool listed = QTest::qWaitFor(
            [&] {
                for (TableViewCell *cell : list->tableView()->visibleCells())
                    if (cell->textLabel() && cell->textLabel()->text() == QLatin1String("Hex Editor")) {
                        p.hexEditor = centreOf(cell, cell->rect().center(), &nav);
                        return true;
                    }
                return false;
            },
            test::kGuardMs);
        EXPECT_TRUE(listed) << "no \"Hex Editor\" in the list";
    }
    FileBrowserView *tab = replica.tab(0);
    qRegisterMetaType<zembo::Screen *>();
    QSignalSpy presented(tab, &FileBrowserView::viewerScreenPresented);
    tab->viewFileAtURLWithMimeType(QUrl::fromLocalFile(file), QStringLiteral("application/x-zembo-unknown"));
    if (presented.isEmpty())
        return p;
    tab->choiceSelected(QStringLiteral("Hex Editor"));
    if (!QTest::qWaitFor([&] { return presented.size() == 2; }, test::kGuardMs))
        return p;
    auto *editorNav = qobject_cast<NavigationController *>(presented[1][0].value<Screen *>());
    auto *editor =
        editorNav ? qobject_cast<byteloom::HexEditorController *>(editorNav->topScreen()) : nullptr;
    if (!editor)
        return p;
    // The presentation has slid in.
    EXPECT_TRUE(test::animationsEnded());
    p.editor = replica.picture();
    auto *hexView = static_cast<byteloom::BLRepresenterTextView *>(editor->hexRep()->textView());
    p.firstByte = centreOf(hexView, hexView->_rectForCharacterRange(byteloom::BLRange{0, 1}).center(),
                           replica.window());
    p.save = visibleButton(replica.window(), localizedString("Save"));
    p.done = visibleButton(replica.window(), localizedString("Done"));
    AlertRequest question;
    question.title = localizedString("File Changed");
    question.message = localizedString("The file got changed. Do you want to save the changes?");
    question.cancelButtonTitle = localizedString("Cancel");
    question.otherButtonTitles = {localizedString("No"), localizedString("Yes")};
    p.cancel = alertButton(question, 0);
    p.no = alertButton(question, 1);
    return p;
}

// Starts the program, opens the file in the hex editor through "Open with..." and types
// "41" over the first byte's place.
void openAndType(test::ProgramUnderX &program, const Positions &p)
{
    ASSERT_TRUE(test::eventually([&] {
        // The second run lists the file with its new size: a little of the row may differ.
        return test::differingShare(program.screenshot(), p.listing, p.row) <= 0.2;
    })) << program.log().toStdString();
    // Each tap waits for what the one before brought up to stand still where it goes.
    QImage before = program.screenshot();
    program.tap(p.row.center());
    ASSERT_TRUE(test::changesAndSettles(program, before, test::around(p.hexEditor)))
        << program.log().toStdString();
    program.tap(p.hexEditor);
    // The list slides away at once and the editor comes a moment later: between the two the
    // listing (its search field where the first byte goes) stands still, so the wait is for
    // the editor's bar (its bytes differ in the second run) where it goes.
    ASSERT_TRUE(test::screenShows(program, p.editor, QRect(0, 0, kPhoneWindow.width(), 40),
                                  QStringLiteral("hex-editor")))
        << program.log().toStdString();
    // A single tap is taken once no second tap can follow; then the view shows its caret (and
    // its menu) at the first byte, and takes the keys.
    before = program.screenshot();
    program.tap(p.firstByte);
    const QRect firstByte(0, p.firstByte.y() - 40, kPhoneWindow.width(), 80);
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), before, firstByte) > 0.01;
    })) << program.log().toStdString();
    program.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                            QStringLiteral("100"), QStringLiteral("41")});
}

void keepScreenshot(test::ProgramUnderX &program, const QString &name)
{
    program.run(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"),
                 QDir::temp().filePath(QStringLiteral("HexEditorEndToEnd-%1.png").arg(name))});
}

} // namespace

// A scratch home with "sample.xyz" (the bytes 0 to 255) in its files folder and the places the
// program shows what a user taps, taken from the same screens drawn offscreen.
class HexEditorEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "cmp"})
            if (!requireTool(QLatin1String(tool)))
                GTEST_SKIP();
        const QString folder = home.path() + "/files";
        ASSERT_TRUE(QDir().mkpath(folder));
        file = folder + "/sample.xyz";
        for (int i = 0; i < 256; ++i)
            original.append(char(i));
        write(file, original);
        ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));
        AppServices::install();
        FileHandlerLocal::registerForFileURLs();
        Idiom::setCurrent(Idiom::Phone);
        p = positionsFromReplica(folder, file);
        ASSERT_GE(p.firstByte.x(), 0);
    }

    void TearDown() override { StoreServices::shared() = StoreServices{}; }

    // A file in the scratch home holding the bytes.
    QString expected(const QString &name, const QByteArray &bytes)
    {
        const QString path = home.path() + "/" + name;
        write(path, bytes);
        return path;
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    std::string trace() const
    {
        const auto at = [](QPoint q) {
            return QStringLiteral("(%1, %2)").arg(q.x()).arg(q.y()).toStdString();
        };
        return "row " + at(p.row.center()) + " hex editor " + at(p.hexEditor) + " first byte " +
               at(p.firstByte) + " save " + at(p.save) + " done " + at(p.done) + " cancel " + at(p.cancel) +
               " no " + at(p.no);
    }

    test::ScratchHome home;
    QString file;
    QByteArray original;
    Positions p;
};

TEST_F(HexEditorEndToEnd, TypedBytesAreSavedAndNoAtDoneKeepsTheFile)
{
    const QString expectedSaved =
        expected(QStringLiteral("expected-saved"), QByteArray(1, '\x41') + original);
    const QString expectedKept = expected(QStringLiteral("expected-kept"), QByteArray(1, '\x41') + original);
    SCOPED_TRACE(trace());

    {
        test::ProgramUnderX program;
        ASSERT_TRUE(program.hasServer());
        ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
        openAndType(program, p);
        program.tap(p.save);
        const bool saved = test::eventually([&] { return test::runTool("cmp", {file, expectedSaved}) == 0; });
        if (!saved)
            keepScreenshot(program, QStringLiteral("save"));
        EXPECT_TRUE(saved) << program.log().toStdString();
        // Saved: Done closes the editor without a question.
        const QImage editing = program.screenshot();
        program.tap(p.done);
        EXPECT_TRUE(test::eventually([&] {
            return test::differingShare(program.screenshot(), editing, kMiddle) > 0.2;
        })) << program.log().toStdString();
        EXPECT_EQ(program.visibleWindows(), 1);
        program.stop();
    }
    // The second run types over the saved file, answers "No" at Done: the file stays.
    {
        test::ProgramUnderX program;
        ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
        openAndType(program, p);
        const QImage editing = program.screenshot();
        program.tap(p.done);
        ASSERT_TRUE(program.waitForWindows(2)) << program.log().toStdString();
        // The question stands still where its "No" goes (it may still be coming in).
        ASSERT_TRUE(test::changesAndSettles(program, editing, test::around(p.no)))
            << program.log().toStdString();
        program.tap(p.no);
        // The tap was taken: the question went and the editor closed.
        ASSERT_TRUE(program.waitForWindows(1)) << program.log().toStdString();
        ASSERT_TRUE(test::eventually([&] {
            return test::differingShare(program.screenshot(), editing, kMiddle) > 0.2;
        })) << program.log().toStdString();
        const bool kept = test::runTool("cmp", {file, expectedKept}) == 0;
        if (!kept)
            keepScreenshot(program, QStringLiteral("no"));
        EXPECT_TRUE(kept);
        program.stop();
    }
}

// The question at Done is a window of its own: once "Cancel" closed it, the editor's window
// takes the keys again without another tap (no window manager hands the focus back here).
TEST_F(HexEditorEndToEnd, KeysTypedAfterCancelAtDoneReachTheEditor)
{
    const QString expectedSaved =
        expected(QStringLiteral("expected-saved"), QByteArray("\x41\x42") + original);
    SCOPED_TRACE(trace());

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    openAndType(program, p);
    const QImage editing = program.screenshot();
    program.tap(p.done);
    ASSERT_TRUE(program.waitForWindows(2)) << program.log().toStdString();
    ASSERT_TRUE(test::changesAndSettles(program, editing, test::around(p.cancel)))
        << program.log().toStdString();
    program.tap(p.cancel);
    ASSERT_TRUE(program.waitForWindows(1)) << program.log().toStdString();
    // The editor's window has the keyboard again (not the screen's root, where the keys would
    // go to whatever lies under the pointer, or nowhere).
    const QStringList windows = program.visibleWindowIds();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(test::eventually([&] { return program.inputFocus() == windows.first(); }))
        << "focus " << program.inputFocus().toStdString() << ", window " << windows.first().toStdString();
    program.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                            QStringLiteral("100"), QStringLiteral("42")});
    program.tap(p.save);
    const bool saved = test::eventually([&] { return test::runTool("cmp", {file, expectedSaved}) == 0; });
    if (!saved)
        keepScreenshot(program, QStringLiteral("cancel"));
    EXPECT_TRUE(saved) << program.log().toStdString();
    program.stop();
}
