// Starts the built program under Xvfb with a text file, drives it with xdotool (Edit, type,
// Save) and checks the saved file byte for byte with cmp.
#include "platform/prefs/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

TEST(ViewerEndToEnd, EditTypeSaveGivesTheTypedFile)
{
    if (!requireTool("xvfb-run") || !requireTool("xdotool") || !requireTool("cmp"))
        return;
    test::ScratchHome home;
    const QString folder = home.path() + "/Documents";
    QDir().mkpath(folder);
    const QString path = folder + "/note.txt";
    const QString expected = home.path() + "/expected.txt";
    for (const auto &[file, bytes] : {std::pair{path, QByteArray("caf\xc3\xa9\tone\r\n")},
                                      std::pair{expected, QByteArray("caf\xc3\xa9\tone\r\nadded\r\n")}}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Only the program's own viewers: the text viewer opens without a sheet.
    UserDefaults settings;
    settings.load();
    settings.setObjectForKey(PlistValue(false), QStringLiteral("ExternalViewers"));
    ASSERT_TRUE(settings.synchronize());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZEMBO_USER");
    env.remove("SUDO_USER");
    // Places on the phone layout's window: Edit (then Cancel) at the bar's left, Done (then
    // Save) at its right.
    const QString script =
        QStringLiteral("\"%1\" --idiom=phone \"%2\" & pid=$!; "
                       "xdotool search --sync --name Zembo >/dev/null; sleep 3; "
                       "xdotool mousemove 32 21 click 1; sleep 1; "
                       "xdotool key ctrl+End; xdotool type added; xdotool key Return; sleep 0.5; "
                       "xdotool mousemove 376 21 click 1; sleep 2; kill $pid; wait $pid")
            .arg(QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo"), path);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", "sh", "-c", script});
    ASSERT_TRUE(p.waitForFinished(60000));
    QFile saved(path);
    saved.open(QIODevice::ReadOnly);
    EXPECT_EQ(test::runTool("cmp", {path, expected}), 0) << saved.readAll().toHex(' ').toStdString() << "\n"
                                                         << p.readAllStandardError().toStdString();
}
