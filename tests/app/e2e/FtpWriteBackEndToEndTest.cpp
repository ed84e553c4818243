// A text file opened from an FTP tab, edited and saved in the running program: the saved copy
// goes back over the server's file without a question (cmp with the file pure-ftpd serves) and
// the viewer stays open.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"
#include "SecretServicePeer.h"

#include "app/AppServices.h"
#include "core/store/FileHandler.h"
#include "core/store/StoreServices.h"
#include "peers/PureFtpdPeer.h"
#include "platform/prefs/UserDefaults.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/SecretStore.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::requireTool;

namespace {

constexpr QSize kPhoneWindow(414, 736);
// The text viewer's navigation bar in the phone layout: Edit (then Cancel) at its left, Done
// (then Save) at its right.
constexpr QRect kBar(0, 0, 414, 44);
constexpr QPoint kEdit(32, 21);
constexpr QPoint kSave(376, 21);
constexpr QRect kText(0, 44, 414, 300);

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

// The viewer's Edit item: a bordered button at the bar's left, drawn in the bar's blue once
// editing may start (the browser's back item at that place has no border).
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

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(FtpWriteBackEndToEnd, ASavedFileGoesBackUnaskedAndTheViewerStays)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "cmp", "plistutil", "pure-ftpd",
                             "gnome-keyring-daemon", "dbus-run-session"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::PureFtpdPeer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.error().toStdString();
    const QString served = ftp.root() + "/edit/note.txt";
    put(served, "first line\n");
    ftp.handOver();

    ASSERT_TRUE(test::SecretServicePeer::shared());
    SecretStore::setShared(nullptr);
    const QUrl folder(ftp.url("ftp", "/edit/"));
    KeychainItemWrapper(folder, QString::fromLatin1(FileHandler::KeychainAccessGroup))
        .setObjectForKey(test::PureFtpdPeer::password(), KeychainItemWrapper::ValueData);

    test::ScratchHome home;
    const QString expected = home.path() + "/expected.txt";
    put(expected, "first line\nadded\n");
    ASSERT_TRUE(
        test::writePreferences({}, QStringLiteral("<key>RestoreURLs</key><array><string>%1</string></array>"
                                                  "<key>ExternalViewers</key><false/>")
                                       .arg(folder.toString(QUrl::FullyEncoded).toHtmlEscaped())));

    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    ScriptedAlertPresenter alerts;
    test::OffscreenReplica tab({}, kPhoneWindow, {folder.toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(test::eventually([&] { return !tab.rowRect(0, "note.txt").isNull(); }));
    const QPoint row = tab.rowCenter(0, "note.txt");

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(tab.shownBy(program, tab.rowRect(0, "note.txt"), "ftp-writeback-row"))
        << program.log().toStdString();

    // Opened from the row: downloaded into the cache and shown in the text viewer.
    program.tap(row);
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

    // The server's file is the saved one, and no question came: the viewer is still there with
    // its Edit item, in the program's only window.
    EXPECT_TRUE(test::eventually([&] { return test::sameContent(served, expected); }, 60000))
        << program.log().toStdString();
    EXPECT_TRUE(editEnabled(program)) << program.log().toStdString();
    const QImage after = settled(program);
    after.save(QDir::temp().filePath("zembo-e2e-ftp-writeback-after.png"));
    EXPECT_EQ(program.visibleWindows(), 1);
    program.stop();
    StoreServices::shared() = StoreServices{};
}
