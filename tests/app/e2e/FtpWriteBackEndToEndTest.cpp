// A text file opened from an FTP tab, edited and saved in the running program: the saved copy
// goes back over the server's file without a question (cmp with the file pure-ftpd serves) and
// the viewer stays open.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"
#include "ScreenWaits.h"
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
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Makes the missing parent folders first, since opening for writing doesn't create them. The file
// is closed when f goes out of scope, so its bytes are written out by the time this returns. A
// failed open returns from this helper only, not from the test that called it.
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
    // The item is made for the same folder URL that goes into RestoreURLs and to the replica
    // below, so the password is filed under the address both of them open.
    KeychainItemWrapper(folder, QString::fromLatin1(FileHandler::KeychainAccessGroup))
        .setObjectForKey(test::PureFtpdPeer::password(), KeychainItemWrapper::ValueData);

    test::ScratchHome home;
    const QString expected = home.path() + "/expected.txt";
    // What the typing below must produce: the 11 bytes of "first line\n" followed by the 6 of
    // "added\n", 17 in all.
    put(expected, "first line\nadded\n");
    // The URL is placed inside XML, so it is escaped: a bare "&" in it would make the property
    // list malformed.
    ASSERT_TRUE(
        test::writePreferences({}, QStringLiteral("<key>RestoreURLs</key><array><string>%1</string></array>"
                                                  "<key>ExternalViewers</key><false/>")
                                       .arg(folder.toString(QUrl::FullyEncoded).toHtmlEscaped())));

    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    ScriptedAlertPresenter alerts;
    test::OffscreenReplica tab({}, kPhoneWindow, {folder.toString(QUrl::FullyEncoded)});
    // The listing arrives asynchronously, so the row's place is read only once the row exists.
    ASSERT_TRUE(test::eventually([&] { return !tab.rowRect(0, "note.txt").isNull(); }));
    const QPoint row = tab.rowCenter(0, "note.txt");

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    // The tap position comes from the replica, so the program must first show the same row in the
    // same place.
    ASSERT_TRUE(tab.shownBy(program, tab.rowRect(0, "note.txt"), "ftp-writeback-row"))
        << program.log().toStdString();

    // Opened from the row: downloaded into the cache and shown in the text viewer.
    program.tap(row);
    ASSERT_TRUE(test::textViewerEditEnabled(program)) << program.log().toStdString();
    // The picture to compare with is taken once the screen stands still, or leftover movement
    // could pass for the effect of the tap.
    QImage before = test::settled(program);
    program.tap(test::kPhoneEdit);
    ASSERT_TRUE(test::changedIn(program, before, test::kPhoneBar)) << program.log().toStdString();
    // A fresh picture with editing already on, so that the next difference comes from the typed
    // text.
    before = test::settled(program);
    // The served text ends in a newline, so the end of the document is the start of an empty
    // second line, where "added" goes.
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+End")});
    program.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("added")});
    program.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(test::changedIn(program, before, test::kPhoneText)) << program.log().toStdString();
    test::settled(program);
    program.tap(test::kPhoneRightItem);

    // The server's file is the saved one, and no question came: the viewer is still there with
    // its Edit item, in the program's only window.
    EXPECT_TRUE(test::eventually([&] { return test::sameContent(served, expected); }, 60000))
        << program.log().toStdString();
    EXPECT_TRUE(test::textViewerEditEnabled(program)) << program.log().toStdString();
    const QImage after = test::settled(program);
    // Saved before the window count is checked, so the picture is there whether or not that check
    // passes.
    after.save(QDir::temp().filePath("zembo-e2e-ftp-writeback-after.png"));
    EXPECT_EQ(program.visibleWindows(), 1);
    program.stop();
    // The shared services outlive this test, so they are put back to a default-constructed state.
    StoreServices::shared() = StoreServices{};
}
