// Applications chosen for a file, started for real while the tests run as root for a
// scratch account: the program runs as that account, never as root.
#include "core/types/ACApplicationCache.h"

#include "core/types/DesktopApplications.h"
#include "platform/foundation/StandardFolders.h"
#include "support/Guard.h"
#include "support/ScratchUser.h"
#include "support/ScratchUserIdentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zembo;
using zembo::test::ScratchUser;
using zembo::test::ScratchUserIdentity;

namespace {

void writeFile(const QString &path, const QByteArray &text, uid_t uid, gid_t gid, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Waits until the file exists (the started program writes it last, by renaming).
QByteArray waitForFile(const QString &path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kGuardMs);
    while (!QFileInfo::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EnvGuard
{
public:
    EnvGuard(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (m_old.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_old);
    }

private:
    const char *m_name;
    QByteArray m_old;
};

} // namespace

// The user's own entry (which hides a system entry of the same id) was started as uid 0.
// Now it runs with the user's ids and groups, in the user's home, with the display and
// session bus of the session; the user's mimeapps.list is the one read.
TEST(DesktopLaunch, AUsersEntryRunsAsThatUser)
{
    const ScratchUser *account = ScratchUser::shared();
    if (!account)
        return;
    ScratchUserIdentity identity(*account);
    QTemporaryDir tools;
    ASSERT_EQ(::chmod(QFile::encodeName(tools.path()).constData(), 0755), 0);
    const QString script = tools.filePath(QStringLiteral("report"));
    writeFile(script,
              "#!/bin/sh\n{ id -u; id -g; id -G; pwd; printf '%s\\n' \"$HOME\" \"$DISPLAY\" "
              "\"$DBUS_SESSION_BUS_ADDRESS\"; } > \"$1.tmp\" && mv \"$1.tmp\" \"$1.id\"\n",
              0, 0, 0755);
    const QString applications = StandardFolders::applicationsPath();
    ASSERT_EQ(applications, account->home + QStringLiteral("/.local/share/applications"));
    writeFile(applications + QStringLiteral("/viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + QFile::encodeName(script) +
                  " %f\nMimeType=text/plain;\n",
              account->uid, account->gid);
    writeFile(account->home + QStringLiteral("/.config/mimeapps.list"),
              "[Default Applications]\ntext/plain=viewer.desktop\n", account->uid, account->gid);
    const QString document = account->home + QStringLiteral("/note.txt");
    writeFile(document, "text\n", account->uid, account->gid);

    EXPECT_EQ(DesktopApplications::mimeappsLists().first(),
              account->home + QStringLiteral("/.config/mimeapps.list"));
    const EnvGuard display("DISPLAY", ":73");
    const EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zembo-test-bus");
    ACApplicationCache catalogue(StandardFolders::applicationsPaths(), StandardFolders::applicationsPath());
    DesktopApplications desktop(&catalogue);
    ASSERT_EQ(desktop.applicationIdentifiersForFile(document).value(0), QStringLiteral("viewer.desktop"));
    ASSERT_TRUE(desktop.openFileWithApplication(document, QStringLiteral("viewer.desktop")));

    const QList<QByteArray> lines = waitForFile(document + QStringLiteral(".id")).split('\n');
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines[0], QByteArray::number(account->uid));
    EXPECT_EQ(lines[1], QByteArray::number(account->gid));
    EXPECT_EQ(lines[2], QByteArray::number(account->gid)) << "no group of root carried over";
    EXPECT_EQ(lines[3], QFile::encodeName(account->home));
    EXPECT_EQ(lines[4], QFile::encodeName(account->home));
    EXPECT_EQ(lines[5], ":73");
    EXPECT_EQ(lines[6], "unix:path=/nonexistent/zembo-test-bus");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(document + QStringLiteral(".id")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, account->uid);

    // A program that cannot start is reported as such.
    EXPECT_FALSE(DesktopApplications::startDetached({tools.filePath(QStringLiteral("missing")), document}));

    // A theme application's URL goes to the desktop's opener, started as the user too.
    writeFile(tools.filePath(QStringLiteral("xdg-open")),
              "#!/bin/sh\n{ id -u; printf '%s\\n' \"$1\"; } > \"$HOME/opened.tmp\" && "
              "mv \"$HOME/opened.tmp\" \"$HOME/opened\"\n",
              0, 0, 0755);
    const EnvGuard path("PATH", QFile::encodeName(tools.path()) + ':' + qgetenv("PATH"));
    const QUrl url = DesktopApplications::externalViewerURL(QStringLiteral("myviewer"), document);
    ASSERT_TRUE(DesktopApplications::openExternalViewerURL(url));
    const QList<QByteArray> opened = waitForFile(account->home + QStringLiteral("/opened")).split('\n');
    ASSERT_GE(opened.size(), 2);
    EXPECT_EQ(opened[0], QByteArray::number(account->uid));
    EXPECT_EQ(opened[1], url.toEncoded());
}
