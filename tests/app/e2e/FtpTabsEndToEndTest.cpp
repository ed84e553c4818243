// An FTP tab as a returning user meets it: restored at start with its password taken from
// the keyring (nothing asked, no password in the preference file), then a second start of
// the program handing an ftp:// URL to the running one, which shows that folder.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"
#include "SecretServicePeer.h"

#include "app/AppServices.h"
#include "core/store/FileHandler.h"
#include "core/store/StoreServices.h"
#include "peers/PureFtpdPeer.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/SecretStore.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

void put(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("over ftp");
}

// True once the program's screen shows the replica's rows for these names.
bool showsRows(test::ProgramUnderX &program, const test::OffscreenReplica &replica, const QStringList &names)
{
    return test::eventually([&] {
        const QImage screen = program.screenshot();
        const QImage drawn = replica.picture();
        for (const QString &name : names) {
            const QRect row = replica.rowRect(0, name);
            if (row.isNull() || test::differingShare(screen, drawn, row) > 0.02)
                return false;
        }
        return true;
    });
}

// Whether a file below the folder holds this text.
bool anyFileHolds(const QString &folder, const QByteArray &text)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
    }
    return false;
}

} // namespace

TEST(FtpTabsEndToEnd, RestoredTabUsesTheKeyringAndASecondStartHandsItsURLOver)
{
    for (const char *tool :
         {"Xvfb", "xdotool", "import", "plistutil", "pure-ftpd", "gnome-keyring-daemon", "dbus-run-session"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::PureFtpdPeer ftp;
    ASSERT_TRUE(ftp.start()) << ftp.error().toStdString();
    for (const char *name : {"saved/first notes.txt", "saved/second notes.txt", "handed/handed over.txt",
                             "handed/another one.txt"})
        put(ftp.root() + "/" + QLatin1String(name));
    ftp.handOver();

    // The password only in the keyring: the program and the replica here share its bus.
    ASSERT_TRUE(test::SecretServicePeer::shared());
    SecretStore::setShared(nullptr);
    const QUrl saved(ftp.url("ftp", "/saved/"));
    const QUrl handed(ftp.url("ftp", "/handed/"));
    ASSERT_TRUE(saved.password().isEmpty());
    KeychainItemWrapper(saved, QString::fromLatin1(FileHandler::KeychainAccessGroup))
        .setObjectForKey(test::PureFtpdPeer::password(), KeychainItemWrapper::ValueData);

    test::ScratchHome home;
    ASSERT_TRUE(
        test::writePreferences({}, QStringLiteral("<key>RestoreURLs</key><array><string>%1</string></array>")
                                       .arg(saved.toString(QUrl::FullyEncoded).toHtmlEscaped())));

    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    ScriptedAlertPresenter alerts;
    test::OffscreenReplica savedTab({}, kPhoneWindow, {saved.toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(test::eventually([&] { return !savedTab.rowRect(0, "second notes.txt").isNull(); }));
    EXPECT_TRUE(alerts.presented().isEmpty()) << "the replica found the password in the keyring";

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    ASSERT_TRUE(showsRows(program, savedTab, {"first notes.txt", "second notes.txt"}))
        << program.log().toStdString();

    // A second start with a URL: it hands the URL over and ends; the running program shows it.
    test::OffscreenReplica handedTab({}, kPhoneWindow, {handed.toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(test::eventually([&] { return !handedTab.rowRect(0, "handed over.txt").isNull(); }));
    EXPECT_EQ(program.run(QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo"),
                          {"--idiom=phone", handed.toString(QUrl::FullyEncoded)}),
              0);
    EXPECT_TRUE(program.isRunning());
    EXPECT_TRUE(showsRows(program, handedTab, {"another one.txt", "handed over.txt"}))
        << program.log().toStdString();
    program.stop();

    // Neither the preference files nor the program's log hold the password.
    const QByteArray secret = test::PureFtpdPeer::password().toUtf8();
    EXPECT_FALSE(anyFileHolds(StandardFolders::preferencesPath(), secret));
    EXPECT_FALSE(program.log().contains(test::PureFtpdPeer::password()));
    StoreServices::shared() = StoreServices{};
}
