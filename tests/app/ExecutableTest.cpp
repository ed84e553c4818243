// Tests against the built zembo program: a second start hands its arguments to the first,
// and the preferences are stored when the program is ended by a signal.
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using zembo::test::kGuardMs;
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

    // Starts the program where no display can be opened: no X or Wayland display and no
    // platform named.
    void startWithoutDisplay(QProcess &process, const QStringList &arguments)
    {
        QProcessEnvironment env = m_env;
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(name);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(kZembo, arguments);
    }

    // Starts the first instance and waits until it listens for later starts.
    bool startFirst(QProcess &process)
    {
        start(process, {});
        return waitUntilListening(process);
    }

    // Starts the program on its own X display under xvfb-run and waits until it listens
    // for later starts; *pid is the program's own process (xvfb-run's child).
    bool startUnderXvfb(QProcess &process, qint64 *pid)
    {
        QFile::remove(pidFile());
        // Made again at the end of the launch: its presence tells the launch is through.
        QDir(inbox()).removeRecursively();
        QProcessEnvironment env = m_env;
        env.remove("QT_QPA_PLATFORM");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start("xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", "sh", "-c",
                                   "echo $$ > \"$0\"; exec \"$1\"", pidFile(), kZembo});
        if (!process.waitForStarted(kGuardMs) ||
            !QTest::qWaitFor([&] { return QFileInfo(pidFile()).size() > 0; }, kGuardMs))
            return false;
        QFile file(pidFile());
        file.open(QIODevice::ReadOnly);
        *pid = file.readAll().trimmed().toLongLong();
        return *pid > 0 && waitUntilListening(process);
    }

private:
    QString pidFile() const { return m_dir.path() + "/zembo.pid"; }

    // Until the launch is through: the instance listens and the inbox is made last.
    bool waitUntilListening(QProcess &process)
    {
        return QTest::qWaitFor(
                   [&] {
                       return process.state() == QProcess::NotRunning ||
                              (QFileInfo::exists(socket()) && QFileInfo(inbox()).isDir());
                   },
                   kGuardMs) &&
               process.state() != QProcess::NotRunning;
    }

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

// --help and --version answer without a display or a window; an unknown option ends with the
// usage and 2, also where no display could be opened (the toolkit's own options and their
// values are passed over on the way).
TEST(Executable, HelpAndUnknownOptions)
{
    Sandbox sandbox;
    struct Case
    {
        QStringList arguments;
        bool display;
        int status;
        const char *stdoutHolds;
        const char *stderrHolds;
    };
    const Case cases[] = {
        {{"--help"}, true, 0, "--idiom=pad|phone", nullptr},
        {{"-h"}, true, 0, "--idiom=pad|phone", nullptr},
        {{"--bogus"}, true, 2, nullptr, "unknown option --bogus"},
        {{"--help"}, false, 0, "--idiom=pad|phone", nullptr},
        {{"--version"}, false, 0, "Zembo ", nullptr},
        {{"--bogus"}, false, 2, nullptr, "unknown option --bogus"},
        {{"--idiom", "pad", "--fullscreen", "-x"}, false, 2, nullptr, "unknown option -x"},
        {{"-style", "Fusion", "--platform=offscreen", "-reverse", "--bogus"},
         false,
         2,
         nullptr,
         "unknown option --bogus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.arguments.join(u' ') + (c.display ? " (offscreen)" : " (no display)")).toStdString());
        QProcess process;
        if (c.display)
            sandbox.start(process, c.arguments);
        else
            sandbox.startWithoutDisplay(process, c.arguments);
        ASSERT_TRUE(process.waitForFinished(kGuardMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        if (c.stdoutHolds) {
            EXPECT_TRUE(out.contains(c.stdoutHolds)) << out.constData();
        }
        if (c.stderrHolds) {
            EXPECT_TRUE(err.contains(c.stderrHolds) && err.contains("Usage: zembo")) << err.constData();
        }
        EXPECT_EQ(out.contains("--idiom=pad|phone"),
                  c.status == 0 && c.arguments != QStringList{"--version"});
        // Nothing was started: no instance socket was made.
        EXPECT_FALSE(QFileInfo::exists(sandbox.socket()));
    }
}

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
    ASSERT_TRUE(second.waitForFinished(kGuardMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    const QString moved = box.path() + "/Documents/handed.txt";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(moved); }, kGuardMs));
    EXPECT_FALSE(QFileInfo::exists(handed.fileName()));

    // A "zembo" URL reaches the first instance too.
    QProcess third;
    box.start(third, {"zembo://" + QUrl::toPercentEncoding(box.path(), "/")});
    ASSERT_TRUE(third.waitForFinished(kGuardMs));
    EXPECT_EQ(third.exitCode(), 0);

    QByteArray log;
    const QByteArray expected = "openURL: " + QUrl::fromLocalFile(box.path()).toString().toUtf8();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += first.readAllStandardError();
            return log.contains(expected);
        },
        kGuardMs))
        << log.toStdString();
    EXPECT_TRUE(log.contains("openURL: " + QUrl::fromLocalFile(moved).toString().toUtf8()))
        << log.toStdString();

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(kGuardMs));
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
        ASSERT_TRUE(zembo.waitForFinished(kGuardMs));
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
    ASSERT_TRUE(crashed.waitForFinished(kGuardMs));
    ASSERT_TRUE(QFileInfo::exists(box.socket()));

    // The inbox is made at the end of the launch, after the instance listens.
    ASSERT_TRUE(QDir(box.inbox()).removeRecursively());
    QProcess first;
    ASSERT_TRUE(box.startFirst(first)) << first.readAllStandardError().toStdString();

    QProcess later;
    box.start(later, {"zembo://" + QUrl::toPercentEncoding(box.path(), "/")});
    ASSERT_TRUE(later.waitForFinished(kGuardMs));
    EXPECT_EQ(later.exitCode(), 0);
    const QByteArray expected = "openURL: " + QUrl::fromLocalFile(box.path()).toString().toUtf8();
    QByteArray log;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += first.readAllStandardError();
            return log.contains(expected);
        },
        kGuardMs))
        << log.toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(kGuardMs));
}

namespace {

// The entries of RestoreURLs and the ActiveTab of a preference file (read with plistutil).
QStringList restoreURLs(const QByteArray &xml, qint64 *activeTab)
{
    QStringList urls;
    const qsizetype list = xml.indexOf("<key>RestoreURLs</key>");
    const qsizetype end = xml.indexOf("</array>", list);
    for (qsizetype at = xml.indexOf("<string>", list); list >= 0 && at >= 0 && at < end;
         at = xml.indexOf("<string>", at + 1))
        urls << QString::fromUtf8(xml.mid(at + 8, xml.indexOf("</string>", at) - at - 8));
    const qsizetype active = xml.indexOf("<key>ActiveTab</key>");
    const qsizetype value = xml.indexOf("<integer>", active);
    *activeTab =
        active < 0 ? -1 : xml.mid(value + 9, xml.indexOf("</integer>", value) - value - 9).toLongLong();
    return urls;
}

// Ends a program started under xvfb-run that still runs when the scope ends (a failed
// test), so that xvfb-run takes its display down behind it.
class EndOnExit
{
public:
    EndOnExit(QProcess &process, const qint64 &pid) : m_process(process), m_pid(pid) {}
    ~EndOnExit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGKILL);
        m_process.waitForFinished(kGuardMs);
    }
    EndOnExit(const EndOnExit &) = delete;
    EndOnExit &operator=(const EndOnExit &) = delete;

private:
    QProcess &m_process;
    const qint64 &m_pid;
};

void writeXmlPreferences(const Sandbox &box, const QByteArray &entries)
{
    QDir().mkpath(QFileInfo(box.preferences()).path());
    QFile file(box.preferences());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
               "</dict></plist>\n");
}

} // namespace

// Changes of the tab list and of preferences reach the file while the program runs, so a
// program killed with SIGKILL (or losing its display) starts again with them. Here the
// start itself changes ActiveTab (9 is past the eight tabs restored) and the saved list
// (cut to eight), and a second start sends the current tab to another folder.
TEST(Executable, TabsAndPreferencesSurviveSigkill)
{
    if (!requireTool(QStringLiteral("xvfb-run")) || !requireTool(QStringLiteral("plistutil")))
        return;
    Sandbox box;
    QByteArray saved;
    QStringList folders;
    for (int i = 0; i < 10; ++i) {
        const QString folder = box.path() + QStringLiteral("/tab%1").arg(i);
        QDir().mkpath(folder);
        folders << QUrl::fromLocalFile(folder + "/").toString();
        saved += "<string>" + folders.last().toUtf8() + "</string>";
    }
    writeXmlPreferences(box, "<key>RestoreURLs</key><array>" + saved +
                                 "</array><key>ActiveTab</key><integer>9</integer>"
                                 "<key>ShowHiddenFiles</key><true/>");
    const QString moved = box.path() + "/elsewhere";
    QDir().mkpath(moved);

    QProcess first;
    qint64 pid = 0;
    const EndOnExit endFirst(first, pid);
    ASSERT_TRUE(box.startUnderXvfb(first, &pid)) << first.readAllStandardError().toStdString();
    QProcess second;
    box.start(second, {moved});
    ASSERT_TRUE(second.waitForFinished(kGuardMs));
    EXPECT_EQ(second.exitCode(), 0);

    // Without any quit, the file takes the new list within moments.
    const QString expected = QUrl::fromLocalFile(moved + "/").toString();
    QStringList urls;
    qint64 active = -1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            urls = restoreURLs(asXml(box.preferences()), &active);
            return urls.contains(expected);
        },
        kGuardMs))
        << urls.join(u' ').toStdString();
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(first.waitForFinished(kGuardMs));

    const QStringList stored = QStringList{expected} + folders.mid(1, 7);
    EXPECT_EQ(urls, stored);
    EXPECT_EQ(active, 0);
    EXPECT_TRUE(asXml(box.preferences()).contains("<key>ShowHiddenFiles</key>\n\t<true/>"));

    // Started again, the program restores those tabs: ended normally, it stores them unchanged.
    QProcess again;
    const EndOnExit endAgain(again, pid);
    ASSERT_TRUE(box.startUnderXvfb(again, &pid)) << again.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    ASSERT_TRUE(again.waitForFinished(kGuardMs));
    EXPECT_EQ(restoreURLs(asXml(box.preferences()), &active), stored);
    EXPECT_EQ(active, 0);
    EXPECT_TRUE(asXml(box.preferences()).contains("<key>ShowHiddenFiles</key>\n\t<true/>"));
}

// Hostile preference files never stop the start: a FIFO (which used to hang it for ever), a
// link to one, and lists nested far too deeply (which used to crash it) are kept aside under
// another name, the defaults are used, and a normal end writes a fresh file.
TEST(Executable, HostilePreferenceFileNeverStopsTheStart)
{
    if (!requireTool(QStringLiteral("xvfb-run")) || !requireTool(QStringLiteral("plistutil")))
        return;
    struct Case
    {
        const char *name;
        std::function<void(const Sandbox &)> plant;
    };
    const auto bytes = [](const QByteArray &data) {
        return [data](const Sandbox &box) {
            QFile file(box.preferences());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(data);
        };
    };
    QByteArray deepBinary("bplist00");
    const int levels = 200000;
    for (int i = 0; i < levels; ++i) {
        deepBinary.append(char(0xA1));
        deepBinary.append(char(0));
        for (int shift = 16; shift >= 0; shift -= 8)
            deepBinary.append(char(((i + 1) >> shift) & 0xFF));
    }
    const qsizetype table = deepBinary.size();
    deepBinary.append(char(0xA0));
    for (int i = 0; i <= levels; ++i)
        for (int shift = 24; shift >= 0; shift -= 8)
            deepBinary.append(char(((8 + 5 * i) >> shift) & 0xFF));
    deepBinary.append(QByteArray(6, '\0') + char(4) + char(4));
    for (quint64 v : {quint64(levels + 1), quint64(0), quint64(table + 1)})
        for (int shift = 56; shift >= 0; shift -= 8)
            deepBinary.append(char((v >> shift) & 0xFF));
    const Case cases[] = {
        {"fifo",
         [](const Sandbox &box) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(box.preferences()).constData(), 0600), 0);
         }},
        {"link to a fifo",
         [](const Sandbox &box) {
             const QString fifo = box.path() + "/fifo";
             ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             ASSERT_TRUE(QFile::link(fifo, box.preferences()));
         }},
        {"deep xml", bytes("<plist version=\"1.0\">" + QByteArray("<array>").repeated(200000))},
        {"deep binary", bytes(deepBinary)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        QDir().mkpath(QFileInfo(box.preferences()).path());
        c.plant(box);
        QProcess zembo;
        qint64 pid = 0;
        const EndOnExit end(zembo, pid);
        ASSERT_TRUE(box.startUnderXvfb(zembo, &pid)) << zembo.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
        ASSERT_TRUE(zembo.waitForFinished(kGuardMs));
        const QFileInfo aside(box.preferences() + ".bad");
        EXPECT_TRUE(aside.exists() || aside.isSymLink());
        EXPECT_TRUE(QFileInfo(box.preferences()).isFile() && !QFileInfo(box.preferences()).isSymLink());
        EXPECT_TRUE(asXml(box.preferences()).contains("<key>ServerPort</key>\n\t<integer>10000</integer>"));
    }
}

// A file name that is not UTF-8 given on the command line opens that file, not the file
// whose name reads the same once decoded ("d\xff/bad\xff.txt" beside "d\uFFFD/bad\uFFFD.txt"),
// both at the first start and handed over by a later start.
TEST(Executable, FileNamesThatAreNotUtf8OpenFromTheCommandLine)
{
    Sandbox box;
    const QByteArray root = QFile::encodeName(box.path());
    for (const QByteArray &folder : {QByteArray("d\xff"), QByteArray("d\xEF\xBF\xBD")}) {
        ASSERT_EQ(::mkdir(root + '/' + folder, 0755), 0);
        const QByteArray file = root + '/' + folder + "/bad" + folder.mid(1) + ".txt";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Started through sh, which hands over the argument's bytes as printf makes them.
    auto start = [&box](QProcess &process, const char *printfFormat) {
        box.start(process, {}, box.path());
        process.close();
        process.start("/bin/sh", {"-c", "exec \"$0\" \"$(printf \"$1\")\"", kZembo, printfFormat});
    };
    const QByteArray raw = "openURL: " + QUrl::fromLocalFile(box.path()).toEncoded() + "/d%FF/bad%FF.txt";
    const QByteArray replacement =
        "openURL: " +
        QUrl::fromLocalFile(box.path() + QString::fromUtf8("/d\uFFFD/bad\uFFFD.txt")).toString().toUtf8();

    QProcess first;
    start(first, "d\\377/bad\\377.txt");
    QByteArray log;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += first.readAllStandardError();
            return log.contains(raw) && QFileInfo::exists(box.socket());
        },
        kGuardMs))
        << log.toStdString();
    EXPECT_FALSE(log.contains(replacement)) << log.toStdString();

    QProcess second;
    start(second, "d\\357\\277\\275/bad\\357\\277\\275.txt");
    ASSERT_TRUE(second.waitForFinished(kGuardMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += first.readAllStandardError();
            return log.contains(replacement);
        },
        kGuardMs))
        << log.toStdString();

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(kGuardMs));
    // QTemporaryDir reads names as text and cannot remove these.
    for (const QByteArray &folder : {QByteArray("d\xff"), QByteArray("d\xEF\xBF\xBD")}) {
        ::unlink(root + '/' + folder + "/bad" + folder.mid(1) + ".txt");
        ::rmdir(root + '/' + folder);
    }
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
    ASSERT_TRUE(first.waitForStarted(kGuardMs));
    QByteArray log;
    const auto logged = [&](const QByteArray &line) {
        log += first.readAllStandardError();
        return log.count(line);
    };
    const QByteArray fileLine = "openURL: " + QUrl::fromLocalFile(file.fileName()).toString().toUtf8();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(box.socket()) && logged(fileLine) > 0; }, kGuardMs))
        << log.toStdString();

    QProcess second;
    box.start(second, {box.path() + "/B"});
    ASSERT_TRUE(second.waitForFinished(kGuardMs));
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray folderLine = "openURL: " + QUrl::fromLocalFile(box.path() + "/B").toString().toUtf8();
    // Each attempt logs a line; a URL that waits for a listing tries again every 0.5 s, and
    // after 20 such waits (21 attempts) it replaces a listing that has not ended. Taken up
    // shows in the stored tabs; fewer attempts then tell that the tab's listing ended.
    const QByteArray folder = QUrl::fromLocalFile(box.path() + "/B/").toString().toUtf8();
    QByteArray shown;
    const bool takenUp = QTest::qWaitFor(
        [&] {
            if (logged(folderLine) == 0 || !QFileInfo::exists(box.preferences()))
                return false;
            shown = asXml(box.preferences());
            return shown.contains("<string>" + folder + "</string>");
        },
        kGuardMs);
    EXPECT_TRUE(takenUp) << shown.toStdString() << log.toStdString();
    EXPECT_LT(logged(folderLine), 21) << log.toStdString();

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(kGuardMs));
    const QByteArray stored = asXml(box.preferences());
    EXPECT_TRUE(stored.contains("<string>" + folder + "</string>"))
        << stored.toStdString() << log.toStdString();
    EXPECT_TRUE(stored.contains("<key>ActiveTab</key>\n\t<integer>0</integer>")) << stored.toStdString();
}

// A password handed with a server URL on the command line is used, never logged.
TEST(Executable, PasswordInAServerURLNeverReachesTheLog)
{
    Sandbox box;
    QProcess first;
    box.start(first, {QStringLiteral("ftp://someone:Secret-Pass@127.0.0.1:1/pub/")});
    ASSERT_TRUE(first.waitForStarted(kGuardMs));
    QByteArray log;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += first.readAllStandardError();
            return log.contains("openURL: ftp://someone@127.0.0.1:1/pub/");
        },
        kGuardMs))
        << log.toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(kGuardMs));
    log += first.readAllStandardError();
    EXPECT_FALSE(log.contains("Secret-Pass")) << log.toStdString();
}
