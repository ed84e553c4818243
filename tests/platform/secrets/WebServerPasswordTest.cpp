/*
 * Checks where the web server's password lives: in the desktop keyring when a session bus is
 * there, otherwise in memory for this run. The keyring tests share a fixture that needs the tools
 * and a secret service and starts each test without an item; they then compare three views of the
 * password, namely secret-tool's lookup, the raw preference value and serverPassword(). The test
 * without a bus starts this same program again with a marker variable and a dead bus address, and
 * its real checks run in that child.
 */
#include "SecretServicePeer.h"
#include "support/TestSupport.h"

#include "platform/prefs/Preferences.h"
#include "platform/secrets/WebServerPassword.h"
#include "support/Guard.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace zembo;
using namespace zembo::test;

namespace {

// Set in the child run that has no session bus at all.
constexpr const char *kNoBusVariable = "ZEMBO_TEST_NO_SESSION_BUS";

bool withoutBus()
{
    return qEnvironmentVariableIsSet(kNoBusVariable);
}

// What `secret-tool` finds for the web server's item; nullopt when there is none.
std::optional<QString> keyringItem()
{
    QByteArray out;
    // A nonzero exit is read as "no item", so a lookup that fails for another reason looks the
    // same to the callers.
    if (runTool("secret-tool", {"lookup", "application", "zembo", "purpose", "web-server-login"}, &out) != 0)
        return std::nullopt;
    return QString::fromUtf8(out);
}

class WebServerPasswordKeyring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (withoutBus())
            GTEST_SKIP() << "this run has no session bus";
        if (!requireTool("gnome-keyring-daemon") || !requireTool("dbus-run-session") ||
            !requireTool("secret-tool"))
            GTEST_SKIP();
        ASSERT_TRUE(SecretServicePeer::shared());
        // The item outlives a test, so one left by the test before would break the checks for an
        // empty keyring. The exit code is not looked at, since there may be nothing to clear.
        runTool("secret-tool", {"clear", "application", "zembo", "purpose", "web-server-login"});
    }
};

// Reads the raw preference, past the keyring; serverPassword() would answer from the keyring and
// hide a copy left in the preferences.
QString fileValue(const Preferences &p)
{
    return p.value(PreferenceKey::ServerPassword).toString();
}

} // namespace

TEST_F(WebServerPasswordKeyring, SetPasswordLandsInTheKeyringAndLeavesTheFileEmpty)
{
    Preferences p;
    EXPECT_TRUE(p.setServerPassword("s3:cr&t"));
    EXPECT_EQ(keyringItem(), QStringLiteral("s3:cr&t"));
    EXPECT_EQ(fileValue(p), QString());
    EXPECT_EQ(p.serverPassword(), QStringLiteral("s3:cr&t"));

    // Another run finds it there.
    Preferences next;
    EXPECT_EQ(next.serverPassword(), QStringLiteral("s3:cr&t"));
}

// The value an older preference file holds: moved at the first need, then kept only in the
// keyring; the default and an empty value move nothing.
TEST_F(WebServerPasswordKeyring, OldFileValueMovesAtFirstNeed)
{
    struct Case
    {
        const char *file;
        const char *answered;
        std::optional<QString> item;
    };
    // The last two rows both answer "pobra", the default: once because it was written out, once
    // because the value is empty. Neither creates a keyring item, yet the preference ends up empty
    // in all three.
    const Case cases[] = {
        {"from-an-old-file", "from-an-old-file", QStringLiteral("from-an-old-file")},
        {"pobra", "pobra", std::nullopt},
        {"", "pobra", std::nullopt},
    };
    for (const Case &c : cases) {
        runTool("secret-tool", {"clear", "application", "zembo", "purpose", "web-server-login"});
        Preferences p;
        p.setValue(PreferenceKey::ServerPassword, PlistValue(QString::fromUtf8(c.file)));
        // Writing the raw preference must not touch the keyring; the move happens inside the
        // serverPassword() call that follows.
        EXPECT_EQ(keyringItem(), std::nullopt) << c.file;
        EXPECT_EQ(p.serverPassword(), QString::fromUtf8(c.answered)) << c.file;
        EXPECT_EQ(keyringItem(), c.item) << c.file;
        EXPECT_EQ(fileValue(p), QString()) << c.file;
    }
}

TEST_F(WebServerPasswordKeyring, KeyringItemWinsOverTheFile)
{
    // The last argument is the secret, which secret-tool takes from standard input and not from
    // its command line.
    ASSERT_EQ(runTool("secret-tool",
                      {"store", "--label=x", "application", "zembo", "purpose", "web-server-login"}, nullptr,
                      "in-keyring"),
              0);
    Preferences p;
    p.setValue(PreferenceKey::ServerPassword, PlistValue(QStringLiteral("stale")));
    EXPECT_EQ(p.serverPassword(), QStringLiteral("in-keyring"));
    EXPECT_EQ(fileValue(p), QString());
}

// The server's connection threads read the password while the page sets it.
TEST_F(WebServerPasswordKeyring, ReadersOnOtherThreadsSeeWholeValues)
{
    Preferences p;
    ASSERT_TRUE(p.setServerPassword("first"));
    std::atomic<bool> stop = false;
    std::atomic<int> odd = 0;
    QList<QThread *> readers;
    for (int i = 0; i < 4; ++i) {
        readers.append(QThread::create([&] {
            while (!stop) {
                const QString seen = p.serverPassword();
                // A torn or empty read during the change would be neither value. It is counted
                // here and checked on the main thread after the join.
                if (seen != QLatin1String("first") && seen != QLatin1String("second"))
                    ++odd;
            }
        }));
        readers.last()->start();
    }
    ASSERT_TRUE(p.setServerPassword("second"));
    stop = true;
    // The lambdas hold p, stop and odd by reference, so each thread has to end before these locals
    // go out of scope.
    for (QThread *t : readers) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(p.serverPassword(), QStringLiteral("second"));
}

// Without a session bus: a set password serves for this run only and the file keeps its
// value untouched. Runs in a child process, as a process keeps its first bus connection.
TEST(WebServerPasswordNoBus, FileKeepsItsValueAndTheSetPasswordServesThisRun)
{
    // The parent run takes this branch and returns at its end; the child has the marker set and
    // goes straight to the checks below.
    if (!withoutBus()) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kNoBusVariable, "1");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zembo-test-bus");
        env.remove("DISPLAY");
        child.setProcessEnvironment(env);
        // Both output streams are merged, so the search for the password further down covers
        // standard error as well.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WebServerPasswordNoBus.*"});
        ASSERT_TRUE(child.waitForFinished(zembo::test::kGuardMs));
        const QByteArray out = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // The exit code alone is not enough, as a filter that matches no test also ends with 0.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        EXPECT_FALSE(out.contains("typed-now")) << "the password was logged";
        return;
    }
    Preferences p;
    p.setValue(PreferenceKey::ServerPassword, PlistValue(QStringLiteral("old-file-value")));
    EXPECT_EQ(p.serverPassword(), QStringLiteral("old-file-value"));
    // False says that the password was not put in the keyring; it still takes effect for this
    // object, as the next line shows.
    EXPECT_FALSE(p.setServerPassword("typed-now"));
    EXPECT_EQ(p.serverPassword(), QStringLiteral("typed-now"));
    EXPECT_EQ(fileValue(p), QStringLiteral("old-file-value"));
}
