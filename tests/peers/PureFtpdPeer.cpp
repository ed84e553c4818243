/*
 * Runs pure-ftpd with one virtual user on loopback ports. start() checks for the tools and for
 * root, opens the temporary folder to the server's account, builds the user database, picks the
 * ports, then forks the server and waits until it accepts connections. Steps that fail leave the
 * reason in m_error. Files a test adds to the served tree later belong to the test's account until
 * handOver() passes them on. m_pid is above zero while there is a server to stop.
 */
#include "peers/PureFtpdPeer.h"

#include "peers/PeerPorts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zembo::test {

namespace {

// The server's account: the virtual user's files belong to it.
constexpr const char *kServerUser = "nobody";
constexpr const char *kServerGroup = "nogroup";
// Passive data connections get this many consecutive ports, so that they stay within a range found
// free beforehand.
constexpr int kPassivePorts = 16;

} // namespace

// The server is stopped first, so that it no longer works in the tree while rm removes it.
PureFtpdPeer::~PureFtpdPeer()
{
    stop();
    // Names that are not UTF-8 are beyond QDir's reach: the served tree goes with rm.
    QProcess::execute("rm", {"-rf", "--", root()});
}

QString PureFtpdPeer::url(const QString &scheme, const QString &path) const
{
    // The path is filled in last, so that percent sequences in it are not taken for placeholders.
    return QString("%1://%2@127.0.0.1:%3%4").arg(scheme, user()).arg(m_port).arg(path);
}

void PureFtpdPeer::handOver() const
{
    // -h changes a symbolic link itself and not its target, so a link out of the tree leaves the
    // file it points to alone.
    runTool("chown", {"-R", "-h", QString("%1:%2").arg(kServerUser, kServerGroup), "--", root()});
}

bool PureFtpdPeer::start(const Options &options)
{
    // Given folders, findExecutable looks in those alone and not in PATH, where the sbin folders
    // are often missing for ordinary accounts. pure-pw is looked up in PATH.
    const QString server = QStandardPaths::findExecutable("pure-ftpd", {"/usr/sbin", "/usr/local/sbin"});
    const QString pw = QStandardPaths::findExecutable("pure-pw");
    if (server.isEmpty() || pw.isEmpty()) {
        m_error = "pure-ftpd is not installed";
        return false;
    }
    if (::geteuid() != 0) {
        m_error = "pure-ftpd with virtual users needs root";
        return false;
    }
    // The server reads its home after dropping to its account: the way there must be open.
    QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther |
                                            QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup);
    QDir().mkpath(root());
    handOver();
    const QString passwd = m_dir.filePath("passwd"), database = m_dir.filePath("passwd.pdb");
    // pure-pw asks for the password and then for its repetition, hence the two equal lines.
    const QByteArray secret = password().toUtf8() + "\n" + password().toUtf8() + "\n";
    QByteArray err;
    if (runTool(pw,
                {"useradd", user(), "-u", kServerUser, "-g", kServerGroup, "-d", root(), "-f", passwd, "-m",
                 "-F", database},
                nullptr, secret, &err) != 0) {
        m_error = "pure-pw: " + QString::fromUtf8(err);
        return false;
    }
    // pure-pw hashes with argon2id at a cost that takes seconds of CPU per login on a busy
    // machine; the server takes any crypt(3) hash, so the test account gets a SHA-512 one.
    QByteArray hash;
    if (runTool("openssl", {"passwd", "-6", "-stdin"}, &hash, password().toUtf8() + "\n", &err) != 0) {
        m_error = "openssl passwd: " + QString::fromUtf8(err);
        return false;
    }
    QFile file(passwd);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = "pure-pw wrote no password file";
        return false;
    }
    // The file holds the one account just added, so the whole of it can be split as a single line.
    // The second field is the hash. A SHA-512 crypt hash contains no colon, so joining the fields
    // again keeps their number.
    QList<QByteArray> fields = file.readAll().trimmed().split(':');
    file.close();
    fields[1] = hash.trimmed();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(fields.join(':') + "\n") < 0) {
        m_error = "the password file could not be rewritten";
        return false;
    }
    file.close();
    // The database made by useradd still holds the old hash. It is built again from the rewritten
    // file, as the server reads the database and not the text.
    if (runTool(pw, {"mkdb", database, "-f", passwd}, nullptr, {}, &err) != 0) {
        m_error = "pure-pw mkdb: " + QString::fromUtf8(err);
        return false;
    }
    m_port = PeerPorts::freePort();
    const std::uint16_t passive = PeerPorts::freeRange(kPassivePorts);
    if (m_port == 0 || passive == 0) {
        m_error = "no free port";
        return false;
    }
    // Anonymous logins are refused (-E), users are confined to their home (-A) and client
    // addresses are not looked up in DNS (-H). The passive range includes both ends: starting at
    // 30000 with 16 ports it reads "30000:30015". -u 1 lets accounts with system uids log in, down
    // to 1.
    QStringList arguments = {"-S",
                             QString("127.0.0.1,%1").arg(m_port),
                             "-l",
                             "puredb:" + database,
                             "-E",
                             "-A",
                             "-H",
                             "-f",
                             "none",
                             "-p",
                             QString("%1:%2").arg(passive).arg(passive + kPassivePorts - 1),
                             "-P",
                             "127.0.0.1",
                             "-u",
                             "1"};
    // With 1 the server takes both plain and encrypted sessions; with 2 it refuses those without
    // TLS.
    if (options.tls != Tls::Off)
        arguments << "-Y" << (options.tls == Tls::Allowed ? "1" : "2") << "-2" << options.keyAndCertificate;
    if (options.showDotFiles)
        arguments << "-D";
    // The second number limits the depth of recursive listings: a limit of 100 gives "100:10".
    if (options.listLimit > 0)
        arguments << "-L" << QString("%1:%2").arg(options.listLimit).arg(10);
    if (options.kilobytesPerSecond > 0)
        arguments << "-T" << QString::number(options.kilobytesPerSecond);

    // The strings and pointers are ready before fork, so the child has no memory to allocate
    // before execv. argv points into storage, which must not change from then on.
    std::vector<QByteArray> storage{server.toLocal8Bit()};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray log = m_dir.filePath("server.log").toLocal8Bit();
    // The server goes with this process even when a test dies before stopping it.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal will come, so the child leaves by
        // itself.
        if (::getppid() != parent)
            ::_exit(1);
        const int fd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_pid = 0;
        m_error = "pure-ftpd could not be started";
        return false;
    }
    if (!PeerPorts::waitUntilAccepting(m_port)) {
        QFile file(QString::fromLocal8Bit(log));
        file.open(QIODevice::ReadOnly);
        // The log is the one place that tells why the server failed, so its text goes into the
        // error.
        m_error = "pure-ftpd did not come up: " + QString::fromUtf8(file.readAll());
        stop();
        return false;
    }
    return true;
}

// Waits until the server has ended, so its ports are released on return. Clearing m_pid makes a
// second call harmless and keeps a later signal from reaching a process that got the same number.
void PureFtpdPeer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
}

} // namespace zembo::test
