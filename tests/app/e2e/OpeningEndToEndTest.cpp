// Opening files in the running program: a JPEG row opens the image viewer and a drag pages to
// the next picture; a program given on the command line reaches its application only after
// the user agrees.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Idiom.h"
#include "support/TestSupport.h"

#include <QDir>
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
    // Only the program's own viewers: a tap opens the image viewer without a sheet.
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
    program.tap(row.center());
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
    QWidget owner;
    owner.resize(kPhoneWindow);
    owner.show();
    AlertRequest question;
    question.message = QStringLiteral("\u201cx.run\u201d is a program. Let Recorder open it?");
    question.cancelButtonTitle = localizedString("Cancel");
    question.otherButtonTitles = {localizedString("Open")};
    auto *view = new AlertView(question, &owner);
    view->show();
    const QPoint open = view->buttons().at(1)->mapToGlobal(view->buttons().at(1)->rect().center()) -
                        owner.mapToGlobal(QPoint(0, 0));
    view->reject();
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
