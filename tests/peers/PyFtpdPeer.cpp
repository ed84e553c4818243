/*
 * Runs a Python FTP server as a child process and controls it through its command line, the first
 * line it prints and its log file. start() turns the options into arguments, waits for the printed
 * port and keeps it for url(), so url() is useful only after a successful start. The served tree,
 * the scripted listings and the command log lie in one temporary folder, so the log can still be
 * read after stop().
 */
#include "peers/PyFtpdPeer.h"

#include "support/Guard.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

namespace zembo::test {

namespace {
const char *const kPython = "/usr/bin/python3";
}

PyFtpdPeer::~PyFtpdPeer()
{
    stop();
    // Names that are not UTF-8 are beyond QDir's reach: the served tree goes with rm.
    QProcess::execute("rm", {"-rf", "--", root()});
}

QString PyFtpdPeer::url(const QString &scheme, const QString &path) const
{
    return QString("%1://%2@127.0.0.1:%3%4").arg(scheme, user()).arg(m_port).arg(path);
}

bool PyFtpdPeer::start(const Options &options)
{
    if (!QFile::exists(kPython)) {
        m_error = "no /usr/bin/python3";
        return false;
    }
    QDir().mkpath(root());
    QStringList arguments = {QStringLiteral(ZEMBO_PEERS_DIR "/pyftpd_peer.py"),
                             "--root",
                             root(),
                             "--user",
                             user(),
                             "--password",
                             password(),
                             "--log",
                             m_dir.filePath("commands.log")};
    // A switch is passed only when its option differs from the default, so a plain start() leaves
    // the script to its own defaults.
    if (options.tls != Tls::Off)
        arguments << "--tls" << (options.tls == Tls::Explicit ? "explicit" : "implicit") << "--cert"
                  << options.keyAndCertificate;
    if (options.refuseMLSD)
        arguments << "--no-mlsd";
    if (options.windowsList)
        arguments << "--windows-list";
    if (!options.stallOn.isEmpty())
        arguments << "--stall-on" << options.stallOn;
    if (!options.passiveAddress.isEmpty())
        arguments << "--pasv-address" << options.passiveAddress;
    if (options.anonymous)
        arguments << "--anonymous";
    if (options.rawNames)
        arguments << "--raw-names";
    if (options.dropUploadAfter > 0)
        arguments << "--drop-upload-after" << QString::number(options.dropUploadAfter);
    if (options.sendRate > 0)
        arguments << "--send-rate" << QString::number(options.sendRate);
    if (!options.refuseDeleteOf.isEmpty())
        arguments << "--refuse-delete" << options.refuseDeleteOf;
    // Made here so that a test can drop its listings in without creating the folder.
    QDir().mkpath(listingsFolder());
    arguments << "--listings" << listingsFolder();
    m_process = std::make_unique<QProcess>();
    // Standard output carries the port, so error output is kept apart: a Python warning must not
    // be taken for the first line, and the text is wanted for the error message below.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(kPython, arguments);
    if (!m_process->waitForStarted(kGuardMs)) {
        m_error = "python3 did not start";
        return false;
    }
    // The first line is the port.
    while (!m_process->canReadLine()) {
        // Data may arrive in pieces, hence the loop until a whole line is there. The wait also
        // fails when the process ends, so an early crash does not use up the full time.
        if (!m_process->waitForReadyRead(kGuardMs)) {
            m_error = "pyftpdlib did not come up: " + QString::fromUtf8(m_process->readAllStandardError());
            stop();
            return false;
        }
    }
    // Text that is not a number converts to 0, which the next check treats as a failed start.
    m_port = std::uint16_t(m_process->readLine().trimmed().toUInt());
    if (m_port == 0) {
        m_error = "pyftpdlib gave no port";
        stop();
        return false;
    }
    return true;
}

void PyFtpdPeer::stop()
{
    if (!m_process)
        return;
    // The process id is 0 once the child has ended, and kill() with 0 would signal the test's own
    // process group.
    if (m_process->processId() > 0)
        ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(5000))
        m_process->kill();
    // Waits again after a forced kill so that the child is reaped before its QProcess is
    // destroyed.
    m_process->waitForFinished(zembo::test::kGuardMs);
    m_process.reset();
}

QStringList PyFtpdPeer::commandLog() const
{
    QFile file(m_dir.filePath("commands.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void PyFtpdPeer::clearCommandLog() const
{
    QFile(m_dir.filePath("commands.log")).resize(0);
}

} // namespace zembo::test
