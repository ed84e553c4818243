/*
 * Runs one sound server per test program and reads its state back through pactl. The first call to
 * shared() writes a start-up script, points the environment at a private socket, forks the server
 * and waits until it answers. From then on m_pid tells whether there is a process to stop: it is
 * positive while the server is owned and -1 once it has been reaped. The queries parse pactl's
 * text output and depend on the environment set at the start.
 */
#include "PulseAudioServer.h"

#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zembo::test {

PulseAudioServer *PulseAudioServer::shared()
{
    // The scratch folder first: it is removed at exit after the server, which is stopped
    // (and may write into its runtime folder as it ends) before.
    runScratchDir();
    static std::unique_ptr<PulseAudioServer> server;
    // A failed start is remembered too, so later callers get null at once instead of waiting
    // through another attempt.
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (requireTool(QStringLiteral("pulseaudio")) && requireTool(QStringLiteral("pactl"))) {
            server.reset(new PulseAudioServer);
            if (!server->start())
                server.reset();
        }
    }
    return server.get();
}

bool PulseAudioServer::start()
{
    if (!m_dir.isValid())
        return false;
    const QString run = runtimeDir();
    const QString home = m_dir.path() + QStringLiteral("/home");
    QDir().mkpath(run);
    QDir().mkpath(home);
    // The runtime folder is for the owner alone, as XDG_RUNTIME_DIR is required to be.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_socket = run + QStringLiteral("/pulse-native");
    const QString conf = m_dir.path() + QStringLiteral("/default.pa");
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The script is the server's whole setup: two sinks that discard their sound, the default one,
    // and a socket that takes clients without an authentication cookie.
    file.write(QStringLiteral("load-module module-null-sink sink_name=Speaker "
                              "sink_properties=device.description=Speaker\n"
                              "load-module module-null-sink sink_name=Headphones "
                              "sink_properties=device.description=Headphones\n"
                              "set-default-sink Headphones\n"
                              "load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n")
                   .arg(m_socket)
                   .toUtf8());
    file.close();
    // Set before the fork and before the first pactl call, because both the server and pactl
    // inherit them; without PULSE_SERVER, pactl could ask the desktop's own server.
    qputenv("XDG_RUNTIME_DIR", run.toLocal8Bit());
    qputenv("HOME", home.toLocal8Bit());
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + m_socket).toLocal8Bit());

    // The path is looked up before the fork, as the search allocates memory and the child may not;
    // execve itself does not search PATH.
    const QByteArray program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).toLocal8Bit();
    if (program.isEmpty())
        return false;
    const QByteArray confArg = conf.toLocal8Bit();
    // -n skips the default script, so that just the modules from confArg are loaded, and
    // --exit-idle-time=-1 keeps the server up while no client is connected.
    const char *argv[] = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                          "-F",         confArg.data(),   "--log-level=error",   nullptr};
    // The server must not outlive this program, which may crash or be killed by the test
    // runner: the kernel sends it SIGTERM when the thread that started it ends. Started from
    // the main thread (before any test thread), so that is when the program ends. Between fork
    // and exec only async-signal-safe calls.
    const pid_t parent = getpid();
    // -1 marks that there is no child. It must not reach kill(2), where a pid of -1 means every
    // process that may be signalled.
    m_pid = fork();
    if (m_pid < 0) {
        m_pid = -1;
        return false;
    }
    if (m_pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127); // the program ended before the signal was armed
        execve(program.constData(), const_cast<char **>(argv), environ);
        _exit(127);
    }
    // Until it answers, it has ended, or the guard against a hang runs out.
    QDeadlineTimer deadline(test::kGuardMs);
    while (!deadline.hasExpired()) {
        // pactl info succeeds only once the socket accepts clients, so a true result means that
        // streams can be opened.
        if (runTool(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0)
            return true;
        // WNOHANG looks without waiting: a server that ended early is reaped here and start()
        // fails at once, not after the full timeout.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        QThread::msleep(50);
    }
    ::kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return false;
}

// SIGKILL leaves the server no chance to say goodbye to its clients. Clearing m_pid makes a second
// call harmless and keeps the destructor from signalling a number the system may have given to
// another process. shared() still returns this object afterwards, with no server behind it.
void PulseAudioServer::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

PulseAudioServer::~PulseAudioServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Waiting for the end matters because m_dir is removed right after this body, and the
        // server may still write there until it is gone.
        waitpid(m_pid, &status, 0);
    }
}

QList<PulseAudioServer::SinkInput> PulseAudioServer::sinkInputs() const
{
    QByteArray sinks;
    runTool(QStringLiteral("pactl"),
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &sinks);
    // A stream's listing gives its sink by number only, so the names are fetched first. A line
    // "1", tab, "Headphones" becomes the pair 1 and Headphones.
    QHash<int, QString> sinkNames;
    for (const QByteArray &line : sinks.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 1)
            sinkNames.insert(fields[0].toInt(), QString::fromUtf8(fields[1]));
    }
    QByteArray out;
    runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")}, &out);
    QList<SinkInput> inputs;
    static const QRegularExpression header(QStringLiteral("^Sink Input #(\\d+)"));
    static const QRegularExpression property(QStringLiteral("^\\s*([\\w.]+) = \"(.*)\"$"));
    // Each "Sink Input #12" header opens a new record with index 12, and the lines after it fill
    // that last record until the next header.
    for (const QString &raw : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        if (const auto m = header.match(raw); m.hasMatch()) {
            inputs.append(SinkInput{});
            inputs.last().index = m.captured(1).toInt();
            continue;
        }
        // Lines before the first header belong to no stream, and last() must not be called on an
        // empty list.
        if (inputs.isEmpty())
            continue;
        const QString line = raw.trimmed();
        // mid(6) skips the six characters of "Sink: ", so "Sink: 1" looks up 1; an unknown number
        // gives an empty name.
        if (line.startsWith(QStringLiteral("Sink: ")))
            inputs.last().sink = sinkNames.value(line.mid(6).toInt());
        else if (line.startsWith(QStringLiteral("Corked: ")))
            inputs.last().corked = line.mid(8) == QStringLiteral("yes");
        else if (const auto p = property.match(raw);
                 p.hasMatch() && p.captured(1) == QStringLiteral("application.name"))
            inputs.last().application = p.captured(2);
    }
    return inputs;
}

// Each null sink comes from a module of its own, so unloading that module removes the sink. The
// module is found by the sink_name argument it was loaded with, and its number is the first
// tab-separated field. False means no such module or a failed pactl call.
bool PulseAudioServer::unloadSink(const QString &name)
{
    QByteArray modules;
    runTool(QStringLiteral("pactl"),
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &modules);
    for (const QByteArray &line : modules.split('\n')) {
        if (line.contains("module-null-sink") && line.contains("sink_name=" + name.toUtf8())) {
            const QByteArray index = line.split('\t').value(0);
            return runTool(QStringLiteral("pactl"),
                           {QStringLiteral("unload-module"), QString::fromUtf8(index)}) == 0;
        }
    }
    return false;
}

} // namespace zembo::test
