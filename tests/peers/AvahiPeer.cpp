/*
 * Runs a private system bus and an avahi-daemon so that tests can announce and browse services
 * without touching the machine's own. isolateProcess() must succeed first, while the program has a
 * single thread: it covers the system folders with empty ones that only this process and its
 * children see. start() then brings up the bus, a network namespace with just a loopback interface
 * and the daemon inside it, each step relying on the one before. Announcements are avahi-publish
 * child processes, kept in m_publishers with their names and types in m_announced, and results are
 * read back by parsing avahi-browse output. stop() takes it all down in reverse order.
 */
#include "peers/AvahiPeer.h"

#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo::test {

namespace {
// An account's PATH often leaves out the sbin folders, so they are searched second. The result is
// empty when the tool is in neither place, which start() checks before it runs anything.
QString tool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (!path.isEmpty())
        return path;
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin"});
}

// Waits for a condition that other processes make true; checks every 50 ms. The time-out is a
// guard against a hang (kGuardMs): starting daemons and publishing take long on a loaded machine.
template <typename Predicate> bool poll(Predicate predicate, int timeoutMs)
{
    // The condition is tested before the deadline, so it runs at least once, and once more after
    // the last sleep. A slow condition is not interrupted and can overrun the time-out.
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// avahi-browse -p escapes bytes of its fields as "\DDD" in decimal ("\032" for a space).
QString unescape(const QByteArray &field)
{
    // Bytes are collected first and decoded as UTF-8 at the end, because one character may arrive
    // as several escapes: "\195\169" is a single "é".
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash. For "My\032Song" i is 2, "032" is read
        // in base ten as 32, a space, and i moves on by 3, with the loop's own step passing the
        // fourth character. Another escaped character, as in "\.", stands for itself, and a
        // backslash at the very end is kept.
        bool digits = i + 3 < field.size();
        for (int k = 1; digits && k <= 3; ++k)
            digits = field[i + k] >= '0' && field[i + k] <= '9';
        if (field[i] == '\\' && digits) {
            out += char(field.mid(i + 1, 3).toInt());
            i += 3;
        } else if (field[i] == '\\' && i + 1 < field.size()) {
            out += field[++i];
        } else {
            out += field[i];
        }
    }
    return QString::fromUtf8(out);
}

// Where the program's own system bus listens, in its mount namespace.
constexpr char kBusSocket[] = "/run/dbus/system_bus_socket";
// Must name the same path as kBusSocket: the bus listens on that one, and clients are pointed to
// this one.
constexpr char kBusAddress[] = "unix:path=/run/dbus/system_bus_socket";

// Both start from constants, so they are ready when isolateProcess() runs during static
// initialisation. They hold for the whole process and are shared by its peers.
bool g_isolated = false;
const char *g_isolationError = "AvahiPeer::isolateProcess was not called before main";

// Counts the entries of /proc/self/task, one per thread, leaving out "." and "..". An unreadable
// folder gives -1, which the caller's test for exactly 1 refuses as well.
int threadCount()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(tasks))
        n += e->d_name[0] != '.';
    ::closedir(tasks);
    return n;
}

// The bus itself answers GetId, so this works before any service has connected.
bool systemBusAnswers()
{
    return runTool(tool("dbus-send"), {"--system", "--print-reply", "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"}) == 0;
}
} // namespace

// Runs before main (see the header): only what the C library offers, no Qt.
bool AvahiPeer::isolateProcess()
{
    if (g_isolated)
        return true;
    if (::geteuid() != 0) {
        g_isolationError = "a mount namespace of its own needs root";
        return false;
    }
    // A thread already running would stay in the machine's namespace.
    if (threadCount() != 1) {
        g_isolationError = "the program runs threads before its mounts are its own";
        return false;
    }
    // Mounts are often shared between namespaces, so a new namespace alone is not enough: without
    // the recursive MS_PRIVATE the mounts below could spread back to the machine.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_isolationError = "cannot make a mount namespace of its own";
        return false;
    }
    // Empty folders where the machine's bus, daemon and network namespaces keep their sockets,
    // pid file and handles (made when missing, empty, as these services make them), and where
    // the machine's daemon finds the services it announces for good.
    const struct
    {
        const char *path;
        bool makeWhenMissing;
    } folders[] = {{"/run/dbus", true},
                   {"/run/avahi-daemon", true},
                   {"/run/netns", true},
                   {"/etc/avahi/services", false}};
    for (const auto &[folder, makeWhenMissing] : folders) {
        struct stat st;
        // A folder that is absent and not to be made has nothing to hide, so it is skipped; so is
        // one that cannot be made.
        if (::stat(folder, &st) != 0 && !(makeWhenMissing && ::mkdir(folder, 0755) == 0))
            continue;
        if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") != 0) {
            g_isolationError = "cannot mount a folder of its own on /run or /etc/avahi";
            return false;
        }
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kBusAddress, 1);
    setOwnSystemBus(kBusAddress);
    // Set only after the last step, so a failure above keeps start() from running.
    g_isolated = true;
    return true;
}

AvahiPeer::~AvahiPeer()
{
    stop();
}

bool AvahiPeer::start()
{
    // Clears away an earlier run, so start() can be called again on the same peer.
    stop();
    for (const char *name :
         {"avahi-daemon", "avahi-publish", "avahi-browse", "ip", "dbus-send", "dbus-daemon"})
        if (tool(name).isEmpty()) {
            m_error = QString("%1 missing").arg(name);
            return false;
        }
    // Without mounts of its own, the program would find the machine's bus socket at kBusSocket,
    // and the removal below would delete it.
    if (!g_isolated) {
        m_error = QString("the program's mounts are not its own: %1").arg(g_isolationError);
        return false;
    }
    QFile conf(m_dir.filePath("bus.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        m_error = "cannot write the bus configuration";
        return false;
    }
    // The policy lets any user own any name, so the daemon can claim its bus name without a policy
    // file installed for it.
    conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" +
               QByteArray(kBusSocket) +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/></policy></busconfig>\n");
    conf.close();
    // A socket an earlier bus of this program left behind.
    QFile::remove(kBusSocket);
    if (!m_bus.start(tool("dbus-daemon"), {"--config-file=" + conf.fileName(), "--nofork", "--nopidfile"},
                     m_dir.filePath("dbus-daemon.log"))) {
        m_error = "cannot start the system bus";
        return false;
    }
    // A started process may not be listening yet, and the daemon needs the bus from its first
    // moment.
    if (!poll(systemBusAnswers, kGuardMs)) {
        m_error = "the system bus does not answer";
        stop();
        return false;
    }
    // The process number keeps test programs apart. Two peers in one program would get the same
    // name and the same bus socket, so only one can run at a time.
    m_namespace = QString("zembo-avahi-%1").arg(::getpid());
    const QString ip = tool("ip");
    // In a new network namespace the loopback interface is down and has no multicast, which mDNS
    // needs.
    if (runTool(ip, {"netns", "add", m_namespace}) != 0 ||
        runTool(ip, {"-n", m_namespace, "link", "set", "lo", "up"}) != 0 ||
        runTool(ip, {"-n", m_namespace, "link", "set", "lo", "multicast", "on"}) != 0) {
        m_error = "cannot make the network namespace";
        stop();
        return false;
    }
    const QString daemonConf = m_dir.filePath("avahi-daemon.conf");
    QFile f(daemonConf);
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = "cannot write the daemon's configuration";
        stop();
        return false;
    }
    // Host information and workstation records are off, so the daemon adds no such entries to what
    // the tests announce.
    f.write("[server]\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
            "[wide-area]\nenable-wide-area=no\n"
            "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    f.close();
    // The bus socket is a path in the file system and not tied to a network namespace, so the
    // daemon inside and the tools outside still meet on the bus.
    if (!m_daemon.start(ip,
                        {"netns", "exec", m_namespace, tool("avahi-daemon"), "-f", daemonConf,
                         "--no-drop-root", "--no-chroot", "--no-rlimits"},
                        m_dir.filePath("avahi-daemon.log"))) {
        m_error = "cannot start avahi-daemon";
        stop();
        return false;
    }
    // Ready once it answers on the bus and has its host name ("running [name.local]").
    const bool ready = poll(
        [&] {
            QByteArray out;
            return runTool(tool("dbus-send"),
                           {"--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
                            "org.freedesktop.Avahi.Server.GetState"},
                           &out) == 0 &&
                   out.contains("int32 2");
        },
        kGuardMs);
    if (!ready) {
        QFile log(m_dir.filePath("avahi-daemon.log"));
        log.open(QIODevice::ReadOnly);
        m_error = "avahi-daemon did not start: " + QString::fromUtf8(log.readAll());
        stop();
        return false;
    }
    return true;
}

// Publishers go first, while daemon and bus still run, and the namespace is deleted only after the
// daemon in it has stopped. start() calls this after a failure halfway too, so parts that never
// started must be accepted here.
void AvahiPeer::stop()
{
    m_publishers.clear();
    m_announced.clear();
    m_daemon.stop();
    if (!m_namespace.isEmpty())
        runTool(tool("ip"), {"netns", "delete", m_namespace});
    m_namespace.clear();
    m_bus.stop();
}

// Returns the publisher's place in m_publishers, or -1 when the process does not start. Single
// entries are not removed, so an index stays valid until withdrawAll() or stop() empties the list.
int AvahiPeer::announce(const QString &name, const QString &type, const QStringList &arguments)
{
    auto publisher = std::make_shared<ChildProcess>();
    if (!publisher->start(tool("avahi-publish"), arguments,
                          m_dir.filePath(QString("publish-%1.log").arg(m_publishers.size()))))
        return -1;
    m_publishers << publisher;
    m_announced << qMakePair(name, type);
    return int(m_publishers.size() - 1);
}

int AvahiPeer::publish(const QString &name, const QString &type, int port, const QStringList &txt)
{
    const int index = announce(name, type, QStringList{"-s", name, type, QString::number(port)} + txt);
    // Waits until the service resolves with host and port, not just until its name appears. A
    // time-out gives -1 too, but the announcement stays in the lists until withdrawAll() or
    // stop().
    const bool seen = index >= 0 && poll(
                                        [&] {
                                            for (const Resolved &r : browse(type))
                                                if (r.name == name)
                                                    return true;
                                            return false;
                                        },
                                        kGuardMs);
    return seen ? index : -1;
}

int AvahiPeer::publishOnUnknownHost(const QString &name, const QString &type, int port, const QString &host)
{
    const int index = announce(name, type, {"-s", "-H", host, name, type, QString::number(port)});
    // A service on an unknown host is listed but does not resolve, so browse() would not return
    // it; the wait looks at the plain names instead.
    const bool seen = index >= 0 && poll([&] { return names(type).contains(name); }, kGuardMs);
    return seen ? index : -1;
}

QStringList AvahiPeer::names(const QString &type) const
{
    QByteArray out;
    runTool(tool("avahi-browse"), {"-pt", type}, &out);
    QStringList found;
    for (const QByteArray &line : out.split('\n')) {
        // Fields are split before unescaping, so a semicolon that arrives as "\059" does not cut a
        // name in two.
        const QList<QByteArray> f = line.split(';');
        if (line.startsWith("+") && f.size() >= 4)
            found << unescape(f[3]);
    }
    return found;
}

// The entry stays in the list after its process stops, so the other indices do not shift. An index
// out of range, such as the -1 of a failed publish, does nothing.
void AvahiPeer::withdraw(int index)
{
    if (index >= 0 && index < m_publishers.size() && m_publishers[index])
        m_publishers[index]->stop();
}

bool AvahiPeer::withdrawAll()
{
    // The names are copied before the lists are cleared, because the wait below needs them to see
    // that each one is gone. With nothing announced it returns true at once.
    const QList<QPair<QString, QString>> announced = m_announced;
    m_publishers.clear();
    m_announced.clear();
    return poll(
        [&] {
            for (const auto &[name, type] : announced)
                if (names(type).contains(name))
                    return false;
            return true;
        },
        kGuardMs);
}

QList<AvahiPeer::Resolved> AvahiPeer::browse(const QString &type) const
{
    QByteArray out;
    runTool(tool("avahi-browse"), {"-rpt", type}, &out);
    QList<Resolved> found;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.startsWith("="))
            continue;
        const QList<QByteArray> f = line.split(';');
        // A resolved line reads "=;interface;protocol;name;type;domain;host;address;port;txt", so
        // ten fields are the least that reaches the TXT part at index 9.
        if (f.size() < 10)
            continue;
        Resolved r;
        r.name = unescape(f[3]);
        r.host = unescape(f[6]);
        r.port = f[8].toInt();
        // TXT values may hold semicolons, so the fields from 9 on are joined again first. Then
        // "a=1" "b=2" is cut between the quoted items, and removing the remaining quotes leaves
        // a=1 and b=2; quotes inside a value are lost as well.
        for (QString item : QString::fromUtf8(f.mid(9).join(';')).split("\" \"")) {
            item.remove('"');
            if (!item.isEmpty())
                r.txt << item;
        }
        found << r;
    }
    return found;
}

} // namespace zembo::test
