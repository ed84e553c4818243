// Tests against the built zembo program: a second start hands its arguments to the first,
// and the preferences are stored when the program is ended by a signal.
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

const QString kZembo = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/zembo");

// A scratch HOME with its own XDG folders for one started program.
class Sandbox
{
public:
    Sandbox()
    {
        for (const char *sub : {"/.config", "/.local/share", "/.cache", "/run", "/Documents"})
            QDir().mkpath(m_dir.path() + QLatin1String(sub));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_dir.path());
        m_env.insert("XDG_CONFIG_HOME", m_dir.path() + "/.config");
        m_env.insert("XDG_DATA_HOME", m_dir.path() + "/.local/share");
        m_env.insert("XDG_CACHE_HOME", m_dir.path() + "/.cache");
        m_env.insert("XDG_RUNTIME_DIR", runtime());
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_env.remove("ZEMBO_USER");
        m_env.remove("SUDO_USER");
    }

    QString path() const { return m_dir.path(); }
    QString runtime() const { return m_dir.path() + "/run"; }
    QString socket() const { return runtime() + "/zembo/instance"; }
    QString preferences() const { return m_dir.path() + "/.config/zembo/eu.brumvek.zembo.plist"; }
    QString inbox() const { return m_dir.path() + "/.local/share/zembo/Inbox"; }

    void start(QProcess &process, const QStringList &arguments, const QString &workingDirectory = {})
    {
        process.setProcessEnvironment(m_env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        if (!workingDirectory.isEmpty())
            process.setWorkingDirectory(workingDirectory);
        process.start(kZembo, arguments);
    }

    // Starts the first instance and waits until it listens for later starts.
    bool startFirst(QProcess &process)
    {
        start(process, {});
        return process.waitForStarted(10000) &&
               QTest::qWaitFor([&] { return QFileInfo::exists(socket()) && QFileInfo(inbox()).isDir(); },
                               20000);
    }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

QByteArray asXml(const QString &plist)
{
    QByteArray xml;
    EXPECT_EQ(runTool(QStringLiteral("plistutil"), {"-i", plist, "-f", "xml"}, &xml), 0);
    return xml;
}

} // namespace

TEST(Executable, SecondStartHandsItsFileToTheFirst)
{
    Sandbox box;
    QProcess first;
    ASSERT_TRUE(box.startFirst(first)) << first.readAllStandardError().toStdString();

    // A file handed over into the inbox, named relative to the second start's folder.
    QFile handed(box.inbox() + "/handed.txt");
    ASSERT_TRUE(handed.open(QIODevice::WriteOnly));
    handed.write("payload");
    handed.close();
    QProcess second;
    box.start(second, {"handed.txt"}, box.inbox());
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    const QString moved = box.path() + "/Documents/handed.txt";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(moved); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(handed.fileName()));

    // A "zembo" URL reaches the first instance too.
    QProcess third;
    box.start(third, {"zembo://" + QUrl::toPercentEncoding(box.path(), "/")});
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);

    QByteArray log;
    const QByteArray expected = "openURL: " + QUrl::fromLocalFile(box.path()).toString().toUtf8();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += first.readAllStandardError();
            return log.contains(expected);
        },
        20000))
        << log.toStdString();
    EXPECT_TRUE(log.contains("openURL: " + QUrl::fromLocalFile(moved).toString().toUtf8()))
        << log.toStdString();

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
}

// Ended by SIGTERM or SIGINT, the program stores every preference, keeps the values and
// settings it found, and leaves the file readable by its owner only.
TEST(Executable, PreferencesStoredOnTerminationSignals)
{
    if (!requireTool(QStringLiteral("plistutil")))
        return;
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        Sandbox box;
        QDir().mkpath(QFileInfo(box.preferences()).path());
        const QString seed = box.path() + "/seed.xml";
        QFile xml(seed);
        ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
        xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>ShowHiddenFiles</key><true/>"
                  "<key>ServerPort</key><integer>8081</integer>"
                  "<key>UseTrash</key><string>NO</string>"
                  "<key>DropboxAppKey</key><string></string>"
                  "</dict></plist>\n");
        xml.close();
        ASSERT_EQ(runTool("plistutil", {"-i", seed, "-o", box.preferences(), "-f", "bin"}), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(box.preferences()).constData(), 0666), 0);

        QProcess zembo;
        ASSERT_TRUE(box.startFirst(zembo)) << zembo.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(pid_t(zembo.processId()), signalNumber), 0);
        ASSERT_TRUE(zembo.waitForFinished(20000));
        EXPECT_EQ(zembo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zembo.exitCode(), 0);

        const QByteArray stored = asXml(box.preferences());
        for (const char *key :
             {"OverwriteRestoreLocationOnExit", "RestoreURLs", "TintColor", "LastVersionUpdate",
              "HexEditorOverwriteMode", "ServerUsername", "DropboxAppKey"})
            EXPECT_TRUE(stored.contains(QByteArray("<key>") + key + "</key>")) << key;
        EXPECT_TRUE(stored.contains("<key>ShowHiddenFiles</key>\n\t<true/>")) << stored.toStdString();
        EXPECT_TRUE(stored.contains("<key>ServerPort</key>\n\t<integer>8081</integer>"));
        EXPECT_TRUE(stored.contains("<key>UseTrash</key>\n\t<true/>"));
        EXPECT_EQ(stored.count("<key>"), 34);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(box.preferences()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A start after a crash finds the dead instance's socket, takes its place, and later
// starts reach the new instance.
TEST(Executable, StartAfterACrashTakesOverTheSocket)
{
    Sandbox box;
    QProcess crashed;
    ASSERT_TRUE(box.startFirst(crashed));
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(20000));
    ASSERT_TRUE(QFileInfo::exists(box.socket()));

    // The inbox is made at the end of the launch, after the instance listens.
    ASSERT_TRUE(QDir(box.inbox()).removeRecursively());
    QProcess first;
    ASSERT_TRUE(box.startFirst(first)) << first.readAllStandardError().toStdString();

    QProcess later;
    box.start(later, {"zembo://" + QUrl::toPercentEncoding(box.path(), "/")});
    ASSERT_TRUE(later.waitForFinished(20000));
    EXPECT_EQ(later.exitCode(), 0);
    const QByteArray expected = "openURL: " + QUrl::fromLocalFile(box.path()).toString().toUtf8();
    QByteArray log;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += first.readAllStandardError();
            return log.contains(expected);
        },
        20000))
        << log.toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
}

// A file named on the command line shows its folder; a folder forwarded by a second start is
// taken up once (not retried every half second because a tab hangs in its listing) and is
// the tab's folder when the program ends.
TEST(Executable, FileFromTheCommandLineThenAForwardedFolder)
{
    if (!requireTool(QStringLiteral("plistutil")))
        return;
    Sandbox box;
    QDir().mkpath(box.path() + "/A");
    QDir().mkpath(box.path() + "/B");
    QFile file(box.path() + "/A/x.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QProcess first;
    box.start(first, {file.fileName()});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray log;
    const auto logged = [&](const QByteArray &line) {
        log += first.readAllStandardError();
        return log.count(line);
    };
    const QByteArray fileLine = "openURL: " + QUrl::fromLocalFile(file.fileName()).toString().toUtf8();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(box.socket()) && logged(fileLine) > 0; }, 20000))
        << log.toStdString();

    QProcess second;
    box.start(second, {box.path() + "/B"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray folderLine = "openURL: " + QUrl::fromLocalFile(box.path() + "/B").toString().toUtf8();
    // Each attempt logs a line; a URL that waits for a listing tries again every 0.5 s. Taken
    // up means: no new attempt for three such periods.
    qsizetype attempts = 0;
    QElapsedTimer quiet;
    quiet.start();
    const bool takenUp = QTest::qWaitFor(
        [&] {
            const qsizetype now = logged(folderLine);
            if (now != attempts) {
                attempts = now;
                quiet.restart();
            }
            return attempts > 0 && quiet.elapsed() > 1500;
        },
        15000);
    EXPECT_TRUE(takenUp) << attempts << " attempts\n" << log.toStdString();
    EXPECT_LE(attempts, 3) << log.toStdString();

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    const QByteArray stored = asXml(box.preferences());
    const QByteArray folder = QUrl::fromLocalFile(box.path() + "/B/").toString().toUtf8();
    EXPECT_TRUE(stored.contains("<string>" + folder + "</string>"))
        << stored.toStdString() << log.toStdString();
    EXPECT_TRUE(stored.contains("<key>ActiveTab</key>\n\t<integer>0</integer>")) << stored.toStdString();
}
