// The text viewer in the running program: Edit, typing at the end, Save; cmp checks the saved
// file byte for byte (encoding and line ends kept). Each step waits for the screen to answer
// the one before it.
#include "EndToEndFiles.h"
#include "ProgramUnderX.h"

#include "platform/prefs/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

namespace {

// The phone layout's navigation bar: Edit (then Cancel) at its left, Done (then Save) at its
// right.
constexpr QRect kBar(0, 0, 414, 44);
constexpr QPoint kEdit(32, 21);
constexpr QPoint kSave(376, 21);
constexpr QRect kText(0, 44, 414, 300);

// Waits until two screenshots a moment apart agree, so a tap meets a settled screen.
QImage settled(test::ProgramUnderX &program)
{
    QImage last = program.screenshot();
    QImage now;
    test::eventually([&] {
        now = program.screenshot();
        const bool same = !now.isNull() && now == last;
        last = now;
        return same;
    });
    return now;
}

// The viewer's Edit item: a bordered button at the bar's left whose border is drawn in the
// bar's blue only once the whole text is in and editing may start (the browser's back item at
// that place has no border).
bool editEnabled(test::ProgramUnderX &program)
{
    return test::eventually([&] {
        const QImage shot = program.screenshot();
        if (shot.isNull())
            return false;
        int border = 0;
        for (int y = 12; y <= 30; ++y) {
            bool blue = false;
            for (int x = 4; x <= 8; ++x) {
                const QColor c = shot.pixelColor(x, y);
                blue = blue || (c.blue() > 200 && c.red() < 60);
            }
            border += blue;
        }
        return border == 19;
    });
}

bool changedIn(test::ProgramUnderX &program, const QImage &before, QRect area)
{
    return test::eventually([&] { return program.screenshot().copy(area) != before.copy(area); });
}

} // namespace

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

    ASSERT_TRUE(editEnabled(program)) << program.log().toStdString();
    QImage before = settled(program);
    program.tap(kEdit);
    ASSERT_TRUE(changedIn(program, before, kBar)) << program.log().toStdString();

    before = settled(program);
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+End")});
    program.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("added")});
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(changedIn(program, before, kText)) << program.log().toStdString();

    settled(program);
    program.tap(kSave);
    EXPECT_TRUE(test::eventually([&] { return test::sameContent(path, expected); }));
    QFile saved(path);
    saved.open(QIODevice::ReadOnly);
    EXPECT_TRUE(test::sameContent(path, expected)) << saved.readAll().toHex(' ').toStdString() << "\n"
                                                   << program.log().toStdString();
    program.stop();
}
