// The text viewer in the running program: Edit, typing at the end, Save; cmp checks the saved
// file byte for byte (encoding and line ends kept). Each step waits for the screen to answer
// the one before it.
#include "EndToEndFiles.h"
#include "ProgramUnderX.h"
#include "ScreenWaits.h"

#include "platform/prefs/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

TEST(TextEditingEndToEnd, EditTypeSaveGivesTheTypedFile)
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

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({QStringLiteral("--idiom=phone"), path}));
    ASSERT_TRUE(program.waitForWindows(1));

    ASSERT_TRUE(test::textViewerEditEnabled(program)) << program.log().toStdString();
    QImage before = test::settled(program);
    program.tap(test::kPhoneEdit);
    ASSERT_TRUE(test::changedIn(program, before, test::kPhoneBar)) << program.log().toStdString();

    before = test::settled(program);
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+End")});
    program.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("added")});
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(test::changedIn(program, before, test::kPhoneText)) << program.log().toStdString();

    test::settled(program);
    program.tap(test::kPhoneRightItem);
    EXPECT_TRUE(test::eventually([&] { return test::sameContent(path, expected); }));
    QFile saved(path);
    saved.open(QIODevice::ReadOnly);
    EXPECT_TRUE(test::sameContent(path, expected)) << saved.readAll().toHex(' ').toStdString() << "\n"
                                                   << program.log().toStdString();
    program.stop();
}
