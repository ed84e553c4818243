// The property-list editor in the running program: a tap on an Info.plist, "Property List
// Viewer" on the sheet, a boolean switched and Done write the file back in its form with its
// owner and mode, and "Info.plist%" keeps the old bytes.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

struct PlistPositions
{
    QRect row;      // "Info.plist" in the listing
    QPoint viewer;  // "Property List Viewer" on the sheet
    QPoint toggle;  // the one switch of the root level
    QPoint done;    // Done on the navigation bar
    QImage listing; // the window before anything was tapped
    QImage editor;  // the editor's root level as it opens
};

PlistPositions plistPositionsFromReplica(const QString &folder, const QString &file)
{
    PlistPositions p;
    test::OffscreenReplica replica({folder}, kPhoneWindow);
    p.listing = replica.picture();
    p.row = replica.rowRect(0, QStringLiteral("Info.plist"));
    FileBrowserView *tab = replica.tab(0);
    const QUrl url = QUrl::fromLocalFile(file);
    const QList<viewerInfo> viewers =
        tab->offeredViewersForMimeType(QStringLiteral("application/x-plist"), url);
    int index = -1;
    for (int i = 0; i < viewers.size(); ++i)
        if (viewers[i].LocalizedViewerName == QLatin1String("Property List Viewer"))
            index = i;
    if (index < 0 || viewers.size() < 2) {
        ADD_FAILURE() << "the sheet does not offer the property-list viewer among others";
        return p;
    }
    // The sheet as the program draws it over a window of the same size.
    {
        AlertRequest sheet;
        sheet.style = AlertRequest::Style::ActionSheet;
        // The program's own viewers only (the preferences leave out the outside ones).
        for (const viewerInfo &v : viewers)
            if (ViewerScreenRegistry::shared().registrationForViewerID(v.ViewerID))
                sheet.otherButtonTitles << v.LocalizedViewerName;
        sheet.cancelButtonTitle = QStringLiteral("Cancel");
        QWidget owner;
        owner.resize(kPhoneWindow);
        owner.show();
        auto *view = new AlertView(sheet, &owner);
        view->show();
        for (QPushButton *b : view->buttons())
            if (b->text() == QLatin1String("Property List Viewer"))
                p.viewer = b->mapToGlobal(b->rect().center()) - owner.mapToGlobal(QPoint(0, 0));
        view->reject();
    }
    if (p.viewer.isNull()) {
        ADD_FAILURE() << "the sheet offers no property-list viewer";
        return p;
    }
    tab->viewFileAtURLWithViewer(url, viewers[index]);
    Switch *toggle = nullptr;
    if (!QTest::qWaitFor(
            [&] {
                for (Switch *s : replica.window()->findChildren<Switch *>())
                    if (s->isVisible())
                        toggle = s;
                return toggle != nullptr;
            },
            test::kGuardMs)) {
        ADD_FAILURE() << "the editor showed no switch";
        return p;
    }
    replica.waitUntilStill();
    p.toggle = toggle->mapTo(replica.window(), toggle->rect().center());
    p.done = replica.button(QStringLiteral("Done"));
    p.editor = replica.picture();
    return p;
}

} // namespace

TEST(PropertyListEndToEnd, SwitchedBooleanSavedWithOwnerModeAndBackup)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "python3", "cmp"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/Info.plist";
    ASSERT_EQ(test::runTool("python3", {"-c",
                                        "import plistlib,sys\n"
                                        "plistlib.dump({'CFBundleName':'Demo','CFBundleVersion':'1.0',"
                                        "'UIRequiresFullScreen':False},open(sys.argv[1],'wb'))",
                                        file}),
              0);
    const QString old = home.path() + "/old.plist";
    ASSERT_TRUE(QFile::copy(file, old));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 1234, 4321), 0);
    }
    // Only the program's own viewers on the sheet.
    ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    const PlistPositions p = plistPositionsFromReplica(folder, file);
    ASSERT_FALSE(p.toggle.isNull());
    // Opening the file in the replica read it and changed nothing.
    ASSERT_TRUE(test::sameContent(file, old));

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), p.listing, p.row) <= 0.02;
    })) << program.log().toStdString();
    // The row, then the sheet's button once the sheet is seen.
    const QRect sheetArea(0, kPhoneWindow.height() - 200, kPhoneWindow.width(), 200);
    const QImage before = program.screenshot();
    program.tap(p.row.center());
    // Seen, and come to rest: two shots in a row alike.
    QImage last = before;
    ASSERT_TRUE(test::eventually([&] {
        const QImage shot = program.screenshot();
        const bool rest = test::differingShare(shot, before, sheetArea) > 0.05 &&
                          test::differingShare(shot, last, sheetArea) < 0.01;
        last = shot;
        return rest;
    })) << program.log().toStdString();
    program.tap(p.viewer);
    // The editor's root level as the replica shows it.
    const QRect rows(0, 0, kPhoneWindow.width(), p.toggle.y() + 30);
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), p.editor, rows) <= 0.05;
    })) << program.log().toStdString();
    const QRect around(p.toggle - QPoint(30, 15), QSize(60, 30));
    const QImage off = program.screenshot();
    program.tap(p.toggle);
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), off, around) > 0.05;
    })) << program.log().toStdString();
    program.tap(p.done);
    ASSERT_TRUE(test::eventually([&] { return !test::sameContent(file, old); }))
        << program.log().toStdString();
    program.stop();

    QByteArray xml;
    ASSERT_EQ(test::runTool("plistutil", {"-i", file, "-o", "-", "-f", "xml"}, &xml), 0);
    EXPECT_TRUE(xml.contains("<key>UIRequiresFullScreen</key>\n\t<true/>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<string>Demo</string>"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("<?xml")); // XML stays XML
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_TRUE(test::sameContent(file + "%", old));
    StoreServices::shared() = StoreServices{};
}
