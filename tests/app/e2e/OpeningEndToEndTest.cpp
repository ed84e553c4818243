// Opening files in the running program: a JPEG row opens the image viewer and a drag pages to
// the next picture; a program given on the command line reaches its application only after
// the user agrees, and a Cancel runs nothing.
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
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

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
    return test::alertButtonOver(request, index, kPhoneWindow);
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

namespace {

// An executable script x.run in ~/Downloads (it would leave "x.run.ran" when run) and, as the
// only application for it, a desktop entry of the user whose program records its arguments,
// one file a start, in the folder `records`. The machine's applications stay out of sight
// (the MIME database stays in: `system` goes into XDG_DATA_DIRS).
struct ProgramAndRecorder
{
    QString folder, program, records, system;
};

void makeProgramAndRecorder(const test::ScratchHome &home, ProgramAndRecorder *made)
{
    made->folder = home.path() + "/Downloads";
    ASSERT_TRUE(QDir().mkpath(made->folder));
    made->program = made->folder + "/x.run";
    {
        QFile f(made->program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\ntouch \"$0.ran\"\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
    }
    made->records = home.path() + "/records";
    ASSERT_TRUE(QDir().mkpath(made->records));
    const QString recorder = home.path() + "/recorder.sh";
    {
        QFile s(recorder);
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(
            "#!/bin/sh\nf=\"" + made->records.toUtf8() +
            "/$$\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$f.tmp\"\nmv \"$f.tmp\" \"$f\"\n");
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
    made->system = home.path() + "/system";
    ASSERT_TRUE(QDir().mkpath(made->system));
    ASSERT_TRUE(QFile::link("/usr/share/mime", made->system + "/mime"));
}

// What each start of the recorder was given, one entry a start.
QStringList recordedStarts(const QString &records)
{
    QStringList starts;
    for (const QString &name : QDir(records).entryList(QDir::Files)) {
        if (name.endsWith(QLatin1String(".tmp")))
            continue;
        QFile r(records + "/" + name);
        if (r.open(QIODevice::ReadOnly))
            starts << QString::fromUtf8(r.readAll());
    }
    return starts;
}

// The question over the window before x.run goes to the recorder, and where its buttons are.
QPoint programQuestionButton(int index)
{
    AlertRequest question;
    question.message = QStringLiteral("\u201cx.run\u201d is a program. Let Recorder open it?");
    question.cancelButtonTitle = localizedString("Cancel");
    question.otherButtonTitles = {localizedString("Open")};
    return alertButton(question, index);
}

bool startWithFile(test::ProgramUnderX &x, const ProgramAndRecorder &made)
{
    qputenv("XDG_DATA_DIRS", made.system.toUtf8());
    const bool started = x.start({"--idiom=phone", made.program});
    qunsetenv("XDG_DATA_DIRS");
    return started;
}

} // namespace

TEST(OpeningEndToEnd, ProgramOnTheCommandLineStartsItsApplicationOnlyAfterOpen)
{
    for (const char *tool : {"Xvfb", "xdotool", "plistutil", "convert"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    ProgramAndRecorder made;
    ASSERT_NO_FATAL_FAILURE(makeProgramAndRecorder(home, &made));
    ASSERT_TRUE(test::writePreferences({}, QStringLiteral("<key>ExternalViewers</key><true/>")));

    test::ProgramUnderX x;
    ASSERT_TRUE(x.hasServer());
    ASSERT_TRUE(startWithFile(x, made)) << x.log().toStdString();
    // The question, over the window, as the window rebuilt here shows it.
    ASSERT_TRUE(x.waitForWindows(2)) << x.log().toStdString();
    EXPECT_TRUE(recordedStarts(made.records).isEmpty());
    EXPECT_FALSE(QFile::exists(made.program + ".ran"));
    x.tap(programQuestionButton(1));
    ASSERT_TRUE(test::eventually([&] { return !recordedStarts(made.records).isEmpty(); }))
        << x.log().toStdString();
    EXPECT_EQ(recordedStarts(made.records), QStringList{made.program + "\n"});
    EXPECT_FALSE(QFile::exists(made.program + ".ran"));
    x.stop();
}

// Cancel runs nothing and opens nothing: the row is shown unselected again, and the recorder
// starts only once the row is tapped and the same question answered with Open, then once.
TEST(OpeningEndToEnd, ProgramOnTheCommandLineCancelledRunsNothing)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "convert"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ScratchHome home;
    ProgramAndRecorder made;
    ASSERT_NO_FATAL_FAILURE(makeProgramAndRecorder(home, &made));
    ASSERT_TRUE(test::writePreferences({made.folder}, QStringLiteral("<key>ExternalViewers</key><true/>")));

    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    Idiom::setCurrent(Idiom::Phone);
    test::OffscreenReplica replica({made.folder}, kPhoneWindow);
    const QRect row = replica.rowRect(0, "x.run");
    ASSERT_FALSE(row.isNull());

    test::ProgramUnderX x;
    ASSERT_TRUE(x.hasServer());
    ASSERT_TRUE(startWithFile(x, made)) << x.log().toStdString();
    ASSERT_TRUE(x.waitForWindows(2)) << x.log().toStdString();
    x.tap(programQuestionButton(0));
    // The question gone and the row as the window rebuilt here draws it, unselected: the
    // answer was handled.
    ASSERT_TRUE(x.waitForWindows(1)) << x.log().toStdString();
    ASSERT_TRUE(test::eventually([&] {
        return test::differingShare(x.screenshot(), replica.picture(), row) <= 0.02;
    })) << x.log().toStdString();
    EXPECT_TRUE(recordedStarts(made.records).isEmpty());
    EXPECT_FALSE(QFile::exists(made.program + ".ran"));
    EXPECT_EQ(x.visibleWindows(), 1); // no viewer either

    // Asked again on a tap of the row; Open starts the recorder once with the file.
    x.tap(row.center());
    ASSERT_TRUE(x.waitForWindows(2)) << x.log().toStdString();
    x.tap(programQuestionButton(1));
    ASSERT_TRUE(test::eventually([&] { return !recordedStarts(made.records).isEmpty(); }))
        << x.log().toStdString();
    EXPECT_EQ(recordedStarts(made.records), QStringList{made.program + "\n"});
    EXPECT_FALSE(QFile::exists(made.program + ".ran"));
    x.stop();
    StoreServices::shared() = StoreServices{};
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
