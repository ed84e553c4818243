// A WebDAV tab as a returning user meets it: restored at start from the preference file, its
// password taken from the keyring without a question, the window's rows those of a tab drawn
// offscreen on the same Apache folder.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"
#include "SecretServicePeer.h"

#include "app/AppServices.h"
#include "core/store/FileHandler.h"
#include "core/store/StoreServices.h"
#include "peers/ApacheDavPeer.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/secrets/SecretStore.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/PictureCompare.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

// The replica lists the folder first, in this process. Its row rectangles then say where to look
// in the program's screenshot, so the two windows are compared row by row and not as whole
// pictures.
TEST(WebDAVTabsEndToEnd, RestoredTabListsWithThePasswordFromTheKeyring)
{
    for (const char *tool : {"Xvfb", "import", "apache2", "gnome-keyring-daemon", "dbus-run-session"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::ApacheDavPeer apache;
    ASSERT_TRUE(apache.start()) << apache.error().toStdString();
    for (const char *name : {"first notes.txt", "second notes.txt", "third notes.txt"}) {
        QDir().mkpath(apache.root() + "/saved");
        QFile f(apache.root() + "/saved/" + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("over webdav");
    }
    QDir().mkpath(apache.root() + "/saved/a folder");
    apache.handOver();

    // The password only in the keyring: the program and the replica here share its bus.
    ASSERT_TRUE(test::SecretServicePeer::shared());
    // Done once the keyring peer is up and before the first keychain access below, so that a store
    // set earlier in this process is not the one used.
    SecretStore::setShared(nullptr);
    const QUrl saved(apache.url("/saved/", "digest"));
    // Stored under the same URL that the preferences and the replica are given.
    KeychainItemWrapper(saved, QString::fromLatin1(FileHandler::KeychainAccessGroup))
        .setObjectForKey(test::ApacheDavPeer::password(), KeychainItemWrapper::ValueData);

    test::ScratchHome home;
    // The URL goes into XML, so it is escaped after encoding: an "&" in it would otherwise break
    // the property list.
    ASSERT_TRUE(
        test::writePreferences({}, QStringLiteral("<key>RestoreURLs</key><array><string>%1</string></array>")
                                       .arg(saved.toString(QUrl::FullyEncoded).toHtmlEscaped())));

    AppServices::install();
    Idiom::setCurrent(Idiom::Phone);
    ScriptedAlertPresenter alerts;
    test::OffscreenReplica tab({}, kPhoneWindow, {saved.toString(QUrl::FullyEncoded)});
    // The listing arrives later than the tab; a row's rectangle is null until the row exists.
    ASSERT_TRUE(test::eventually([&] { return !tab.rowRect(0, "third notes.txt").isNull(); }));
    EXPECT_TRUE(alerts.presented().isEmpty()) << "the replica found the password in the keyring";

    test::ProgramUnderX program;
    ASSERT_TRUE(program.hasServer());
    ASSERT_TRUE(program.start({"--idiom=phone"})) << program.log().toStdString();
    const QStringList names{"a folder", "first notes.txt", "second notes.txt", "third notes.txt"};
    // Both pictures are taken anew on each attempt. One missing row, or one differing by more than
    // 0.02 (2 %), fails the attempt, and the wait goes on.
    const bool shown = test::eventually([&] {
        const QImage screen = program.screenshot();
        const QImage drawn = tab.picture();
        for (const QString &name : names) {
            const QRect row = tab.rowRect(0, name);
            if (row.isNull() || test::differingShare(screen, drawn, row) > 0.02)
                return false;
        }
        return true;
    });
    // Not an ASSERT, so that after a mismatch the program is still stopped and the services below
    // are reset.
    EXPECT_TRUE(shown) << program.log().toStdString();
    program.stop();
    // Read after the stop, so the check covers what was logged during the whole run.
    EXPECT_FALSE(program.log().contains(test::ApacheDavPeer::password()));
    StoreServices::shared() = StoreServices{};
}
