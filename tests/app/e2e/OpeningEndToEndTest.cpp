// Opening files in the running program: a JPEG row opens the image viewer and a drag pages to
// the next picture; a program given on the command line reaches its application only after
// the user agrees.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "peers/PureFtpdPeer.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "remote/FileHandlerFTP.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

namespace {

constexpr QSize kPhoneWindow(414, 736);

bool near(QColor shown, QColor expected)
{
    return std::abs(shown.red() - expected.red()) < 40 && std::abs(shown.green() - expected.green()) < 40 &&
           std::abs(shown.blue() - expected.blue()) < 40;
}

// Waits until the middle of the window shows the colour.
bool showsColour(test::ProgramUnderX &program, QColor colour)
{
    const QPoint middle(kPhoneWindow.width() / 2, kPhoneWindow.height() / 2);
    return test::eventually([&] {
        const QImage shot = program.screenshot();
        return !shot.isNull() && near(shot.pixelColor(middle), colour);
    });
}

// Where a button of an alert over the phone window is: the alert is drawn here over a window
// of the same size.
QPoint alertButton(const AlertRequest &request, int index)
{
    QWidget owner;
    owner.resize(kPhoneWindow);
    owner.show();
    auto *view = new AlertView(request, &owner);
    view->show();
    QPushButton *button = view->buttons().value(index);
    const QPoint centre = button
                              ? button->mapToGlobal(button->rect().center()) - owner.mapToGlobal(QPoint(0, 0))
                              : QPoint(-1, -1);
    view->reject();
    return centre;
}

// Taps a picture's row, then "Image Viewer" on the sheet offering the viewers of pictures, once
// the sheet is seen where its button goes.
void openWithImageViewer(test::ProgramUnderX &program, QPoint row)
{
    AlertRequest sheet;
    sheet.style = AlertRequest::Style::ActionSheet;
    sheet.otherButtonTitles = {QStringLiteral("Image Viewer"), QStringLiteral("Web Viewer")};
    sheet.cancelButtonTitle = QStringLiteral("Cancel");
    const QPoint imageViewer = alertButton(sheet, 0);
    const QRect place(imageViewer - QPoint(100, 12), QSize(200, 24));
    const QImage before = program.screenshot();
    program.tap(row);
    EXPECT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), before, place) > 0.05;
    })) << program.log().toStdString();
    program.tap(imageViewer);
}

} // namespace

TEST(OpeningEndToEnd, JpegRowOpensTheViewerAndADragShowsTheNextPicture)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "convert", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Pictures";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QColor first(0xd0, 0x20, 0x20), second(0x20, 0x40, 0xd0);
    ASSERT_EQ(test::runTool("convert", {"-size", "800x600", "xc:" + first.name(), folder + "/1.jpg"}), 0);
    ASSERT_EQ(test::runTool("convert", {"-size", "800x600", "xc:" + second.name(), folder + "/2.jpg"}), 0);
    // Only the program's own viewers: the sheet offers the image and web viewers.
    ASSERT_TRUE(test::writePreferences({folder}, QStringLiteral("<key>ExternalViewers</key><false/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    test::OffscreenReplica replica({folder}, kPhoneWindow);

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    const QRect row = replica.rowRect(0, "1.jpg");
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), replica.picture(), row) <= 0.02;
    })) << program.log().toStdString();
    openWithImageViewer(program, row.center());
    EXPECT_TRUE(showsColour(program, first)) << program.log().toStdString();
    program.drag({kPhoneWindow.width() - 60, kPhoneWindow.height() / 2}, {40, kPhoneWindow.height() / 2});
    EXPECT_TRUE(showsColour(program, second)) << program.log().toStdString();
    program.stop();
    StoreServices::shared() = StoreServices{};
}

TEST(OpeningEndToEnd, ProgramOnTheCommandLineStartsItsApplicationOnlyAfterOpen)
{
    for (const char *tool : {"Xvfb", "xdotool", "plistutil"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Downloads";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/x.run";
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\ntouch \"$0.ran\"\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
    }
    // The only application for it: a recording script, as a desktop entry of the user. The
    // machine's applications stay out of sight (the MIME database stays in).
    const QString record = home.path() + "/args";
    const QString recorder = home.path() + "/recorder.sh";
    {
        QFile s(recorder);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toUtf8() +
                ".tmp\"\nmv \"" + record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
        s.close();
        ASSERT_TRUE(s.setPermissions(s.permissions() | QFileDevice::ExeOwner));
    }
    ASSERT_EQ(test::runTool("convert", {"-size", "48x48", "xc:magenta", home.path() + "/icon.png"}), 0);
    const QString apps = home.path() + "/.local/share/applications";
    ASSERT_TRUE(QDir().mkpath(apps));
    {
        QFile d(apps + "/org.example.Recorder.desktop");
        ASSERT_TRUE(d.open(QIODevice::WriteOnly));
        d.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.toUtf8() +
                " %f\nIcon=" + home.path().toUtf8() +
                "/icon.png\nMimeType=application/x-shellscript;application/x-executable;"
                "application/x-makeself;\n");
    }
    const QString system = home.path() + "/system";
    ASSERT_TRUE(QDir().mkpath(system));
    ASSERT_TRUE(QFile::link("/usr/share/mime", system + "/mime"));
    ASSERT_TRUE(test::writePreferences({}, QStringLiteral("<key>ExternalViewers</key><true/>")));

    test::ProgramUnderX x;
    ASSERT_TRUE(x.hasServer());
    qputenv("XDG_DATA_DIRS", system.toUtf8());
    const bool started = x.start({"--idiom=phone", program});
    qunsetenv("XDG_DATA_DIRS");
    ASSERT_TRUE(started) << x.log().toStdString();
    // The question, over the window, as the window rebuilt here shows it.
    ASSERT_TRUE(x.waitForWindows(2)) << x.log().toStdString();
    AlertRequest question;
    question.message = QStringLiteral("\u201cx.run\u201d is a program. Let Recorder open it?");
    question.cancelButtonTitle = localizedString("Cancel");
    question.otherButtonTitles = {localizedString("Open")};
    const QPoint open = alertButton(question, 1);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(QFile::exists(program + ".ran"));
    x.tap(open);
    ASSERT_TRUE(test::eventually([&] { return QFile::exists(record); })) << x.log().toStdString();
    QFile r(record);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(r.readAll()), program + "\n");
    EXPECT_FALSE(QFile::exists(program + ".ran"));
    x.stop();
}

// A picture in a tab of an FTP server: the tap downloads it into the store's cache, then the
// image viewer shows the copy.
TEST(OpeningEndToEnd, RemoteJpegIsDownloadedIntoTheCacheAndOpened)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "convert", "plistutil", "pure-ftpd", "cmp"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::PureFtpdPeer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.error().toStdString();
    const QColor colour(0x20, 0xb0, 0x40);
    const QString served = ftp.root() + "/far.jpg";
    ASSERT_EQ(test::runTool("convert", {"-size", "800x600", "xc:" + colour.name(), served}), 0);
    ftp.handOver();
    test::ScratchHome home;
    QUrl tab(ftp.url());
    tab.setPassword(test::PureFtpdPeer::password());
    ASSERT_TRUE(
        test::writePreferences({}, QStringLiteral("<key>RestoreURLs</key><array><string>%1</string></array>"
                                                  "<key>ExternalViewers</key><false/>")
                                       .arg(tab.toString(QUrl::FullyEncoded).toHtmlEscaped())));

    // The program takes the password from the saved tab; the tab rebuilt here is asked for it.
    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    ScriptedAlertPresenter alerts;
    alerts.answer(FileHandlerFTP::PasswordTag, 1, {test::PureFtpdPeer::password()});
    test::OffscreenReplica replica({}, kPhoneWindow, {tab.toString(QUrl::FullyEncoded)});
    // The listing arrives from the server.
    ASSERT_TRUE(test::eventually([&] { return !replica.rowRect(0, "far.jpg").isNull(); }));
    const QRect row = replica.rowRect(0, "far.jpg");

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(program.screenshot(), replica.picture(), row) <= 0.02;
    })) << program.log().toStdString();
    openWithImageViewer(program, row.center());
    EXPECT_TRUE(showsColour(program, colour)) << program.log().toStdString();
    // The copy in the FTP cache is the served file.
    QString cached;
    QDirIterator it(StandardFolders::ftpCachePath(), {"far.jpg"}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        cached = it.next();
    EXPECT_TRUE(test::sameContent(served, cached)) << cached.toStdString();
    program.stop();
    StoreServices::shared() = StoreServices{};
}
