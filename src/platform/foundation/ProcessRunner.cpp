#include "platform/foundation/ProcessRunner.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessIdentity.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zembo {

namespace {

constexpr int kKillDelayMs = 3000;
constexpr int kPipeSize = 1 << 20;

} // namespace

void ProcessRunner::prepare(QProcess &process, const Options &options)
{
    process.setProgram(options.arguments.value(0));
    process.setArguments(options.arguments.mid(1));
    if (options.discardErrors) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(QProcess::nullDevice());
    } else {
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : options.removedVariables)
        environment.remove(name);
    for (const QString &name : options.extraEnvironment.keys())
        environment.insert(name, options.extraEnvironment.value(name));
    process.setProcessEnvironment(environment);
    if (!options.hasStandardInput)
        process.setStandardInputFile(QProcess::nullDevice());
    // Its own session: no controlling terminal (tools read passwords from standard input),
    // and the whole group can be stopped at once.
    // A larger pipe (as large as the system lets anyone make one without privileges) lets a
    // fast writer run on while the reader is busy, with fewer wake-ups on both sides; a
    // refusal leaves the usual size.
    // A working folder given by descriptor (still open in the child until it runs the program)
    // is entered there; a failure ends the child with 127 before the program runs.
    // The account's ids are taken before the working folder is entered: the folder is then
    // entered with the account's rights.
    const int folderFd = options.workingDirectoryFd;
    std::optional<Options::Account> account = options.account;
    // A program started inside a MobileUserScope runs as the scope's account: it reads and
    // writes only what the thread itself may.
    if (const std::optional<ProcessIdentity::FileIds> ids = ProcessIdentity::threadFileIds(); !account && ids)
        account =
            Options::Account{ids->uid, ids->gid, std::vector<gid_t>(ids->groups.begin(), ids->groups.end())};
    const std::vector<int> passed = options.passedDescriptors;
    process.setChildProcessModifier([folderFd, account, passed] {
        ::setsid();
        if (account && (::syscall(SYS_setgroups, account->groups.size(), account->groups.data()) != 0 ||
                        ::syscall(SYS_setresgid, account->gid, account->gid, account->gid) != 0 ||
                        ::syscall(SYS_setresuid, account->uid, account->uid, account->uid) != 0))
            ::_exit(127);
        if (folderFd >= 0 && ::fchdir(folderFd) != 0)
            ::_exit(127);
        for (const int fd : passed)
            if (::fcntl(fd, F_SETFD, 0) != 0)
                ::_exit(127);
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
    });
}

int ProcessRunner::resultCodeOf(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return 128 + process.exitCode();
    return process.exitCode();
}

void ProcessRunner::signalGroup(qint64 pid, int signal)
{
    if (pid > 0)
        ::kill(-pid_t(pid), signal);
}

ProcessRunner::Result ProcessRunner::run(const Options &options, const std::atomic<bool> *cancel)
{
    Result result;
    if (options.arguments.isEmpty())
        return result;
    QProcess process;
    prepare(process, options);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        ZLOG("Could not start %s", qUtf8Printable(options.arguments.first()));
        return result;
    }
    result.started = true;
    const qint64 pid = process.processId();
    if (options.hasStandardInput) {
        process.write(options.standardInput);
        process.closeWriteChannel();
    }
    QElapsedTimer sinceTerm;
    bool sinkRefused = false;
    // A sink takes each piece as it arrives, so the output is never held whole.
    const auto take = [&] {
        const QByteArray piece = process.readAll();
        if (!options.outputSink)
            result.output += piece;
        else if (!piece.isEmpty() && !sinkRefused && !options.outputSink(piece))
            sinkRefused = true;
    };
    for (;;) {
        if (options.outputSink)
            process.waitForReadyRead(50);
        else if (process.waitForFinished(50))
            break;
        if (process.state() == QProcess::NotRunning)
            break;
        take();
        if (((cancel && cancel->load()) || sinkRefused) && !result.cancelled) {
            result.cancelled = true;
            signalGroup(pid, SIGTERM);
            sinceTerm.start();
        } else if (result.cancelled && sinceTerm.elapsed() > kKillDelayMs) {
            signalGroup(pid, SIGKILL);
        }
    }
    take();
    // After a cancel, children left behind in the group go with it.
    if (result.cancelled)
        signalGroup(pid, SIGKILL);
    result.resultCode = resultCodeOf(process);
    return result;
}

QString ProcessRunner::displayText(const QStringList &arguments)
{
    QStringList parts;
    for (const QString &argument : arguments) {
        bool plain = !argument.isEmpty();
        for (QChar c : argument) {
            if (!(c.isLetterOrNumber() || QStringLiteral("-_./=:,+@%").contains(c))) {
                plain = false;
                break;
            }
        }
        if (plain) {
            parts << argument;
        } else {
            QString quoted = argument;
            quoted.replace(u'\'', QStringLiteral("'\\''"));
            parts << u'\'' + quoted + u'\'';
        }
    }
    return parts.join(u' ');
}

ProcessRunner::ProcessRunner(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{}

ProcessRunner::~ProcessRunner()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        const qint64 pid = m_pid;
        signalGroup(pid, SIGTERM);
        if (!m_process->waitForFinished(kKillDelayMs))
            signalGroup(pid, SIGKILL);
        m_process->waitForFinished(-1);
    }
}

void ProcessRunner::start()
{
    if (m_process)
        return;
    m_process = new QProcess(this);
    prepare(*m_process, m_options);
    connect(m_process, &QProcess::started, this, [this] { m_pid = m_process->processId(); });
    connect(m_process, &QProcess::readyRead, this, [this] { emit output(m_process->readAll()); });
    connect(m_process, &QProcess::finished, this, [this] {
        if (m_finished)
            return;
        m_finished = true;
        if (m_killTimer)
            m_killTimer->stop();
        const QByteArray rest = m_process->readAll();
        if (!rest.isEmpty())
            emit output(rest);
        // After a cancel, children left behind in the group go with it.
        if (m_cancelled)
            signalGroup(m_pid, SIGKILL);
        emit finished(resultCodeOf(*m_process));
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || m_finished)
            return;
        m_finished = true;
        emit finished(-1);
    });
    m_process->start(QIODevice::ReadWrite);
    // Known once forked: a cancel before the start is reported must reach the group too.
    m_pid = m_process->processId();
    if (m_options.hasStandardInput && m_process->state() != QProcess::NotRunning) {
        m_process->write(m_options.standardInput);
        m_process->closeWriteChannel();
    }
}

void ProcessRunner::cancel()
{
    if (!isRunning())
        return;
    m_cancelled = true;
    const qint64 pid = m_pid;
    signalGroup(pid, SIGTERM);
    if (!m_killTimer) {
        m_killTimer = new QTimer(this);
        m_killTimer->setSingleShot(true);
        connect(m_killTimer, &QTimer::timeout, this, [this, pid] {
            if (isRunning())
                signalGroup(pid, SIGKILL);
        });
    }
    m_killTimer->start(kKillDelayMs);
}

bool ProcessRunner::isRunning() const
{
    return m_process && !m_finished && m_process->state() != QProcess::NotRunning;
}

} // namespace zembo
