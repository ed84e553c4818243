// The web server's password in the keyring, not in the preference file: an older file's
// password is moved at the first need, and the stored file holds none from then on.
#include "SecretServicePeer.h"
#include "support/TestSupport.h"

#include "app/AppDelegate.h"
#include "platform/prefs/Preferences.h"
#include "platform/prefs/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zembo;
using namespace zembo::test;

namespace {

std::optional<QString> webServerItem()
{
    QByteArray out;
    if (runTool("secret-tool", {"lookup", "application", "zembo", "purpose", "web-server-login"}, &out) != 0)
        return std::nullopt;
    return QString::fromUtf8(out);
}

// The value of a string key as plistutil reads the file.
QString storedString(const QString &key)
{
    QByteArray xml;
    if (runTool("plistutil", {"-i", UserDefaults::standardPath(), "-f", "xml"}, &xml) != 0)
        return QStringLiteral("<unreadable>");
    const QByteArray marker = "<key>" + key.toUtf8() + "</key>";
    const qsizetype at = xml.indexOf(marker);
    if (at < 0)
        return QStringLiteral("<missing>");
    const QByteArray rest = xml.mid(at + marker.size()).trimmed();
    if (rest.startsWith("<string/>"))
        return QString();
    if (!rest.startsWith("<string>"))
        return QStringLiteral("<not a string>");
    return QString::fromUtf8(rest.mid(8, rest.indexOf("</string>") - 8));
}

// Files under the folder holding the text.
QStringList filesHolding(const QString &folder, const QString &text)
{
    QByteArray out;
    runTool("grep", {"-rl", "--", text, folder}, &out);
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(WebServerPasswordFile, OldFilePasswordMovesIntoTheKeyringAndLeavesTheFile)
{
    for (const char *tool :
         {"gnome-keyring-daemon", "dbus-run-session", "secret-tool", "plistutil", "python3"})
        if (!requireTool(QLatin1String(tool)))
            return;
    SecretServicePeer keyring;
    ASSERT_TRUE(keyring.start()) << keyring.error().toStdString();
    ScratchHome home;
    QDir().mkpath(QFileInfo(UserDefaults::standardPath()).path());
    // An older program's file, as Python's plistlib writes it.
    ASSERT_EQ(runTool("python3", {"-c",
                                  "import plistlib,sys; plistlib.dump({'ServerPassword': 'old-file-secret', "
                                  "'ServerUsername': 'alice'}, open(sys.argv[1], 'wb'))",
                                  UserDefaults::standardPath()}),
              0);
    {
        AppDelegate app;
        app.initPreferences();
        Preferences &p = app.preferences();
        EXPECT_EQ(p.serverUsername(), QStringLiteral("alice"));
        EXPECT_EQ(webServerItem(), std::nullopt) << "moved before it was needed";
        EXPECT_EQ(p.serverPassword(), QStringLiteral("old-file-secret"));
        EXPECT_EQ(webServerItem(), QStringLiteral("old-file-secret"));
        ASSERT_TRUE(app.storeApplicationPreferences());
        EXPECT_EQ(storedString("ServerPassword"), QString());
        EXPECT_EQ(filesHolding(home.path(), "old-file-secret"), QStringList{});

        // A password set later goes to the keyring only.
        ASSERT_TRUE(p.setServerPassword("typed-later"));
        ASSERT_TRUE(app.storeApplicationPreferences());
        EXPECT_EQ(storedString("ServerPassword"), QString());
        EXPECT_EQ(filesHolding(home.path(), "typed-later"), QStringList{});
        EXPECT_EQ(webServerItem(), QStringLiteral("typed-later"));
    }
    // The next run finds it in the keyring.
    AppDelegate again;
    again.initPreferences();
    EXPECT_EQ(again.preferences().serverPassword(), QStringLiteral("typed-later"));
}
