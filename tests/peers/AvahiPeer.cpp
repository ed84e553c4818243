#include "peers/AvahiPeer.h"

#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace zembo::test {

namespace {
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
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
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
} // namespace

AvahiPeer::~AvahiPeer()
{
    stop();
}

bool AvahiPeer::ensureSystemBus()
{
    const QString send = tool("dbus-send");
    const QStringList ping{"--system", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"};
    if (!send.isEmpty() && runTool(send, ping) == 0)
        return true;
    const QString daemon = tool("dbus-daemon");
    if (daemon.isEmpty()) {
        m_error = "dbus-daemon missing";
        return false;
    }
    runTool("/usr/bin/mkdir", {"-p", "/run/dbus"});
    QFile::remove("/run/dbus/pid");
    runTool(daemon, {"--system", "--fork"});
    return poll([&] { return runTool(send, ping) == 0; }, kGuardMs) || (m_error = "no system D-Bus", false);
}

bool AvahiPeer::start(bool privateBus)
{
    stop();
    for (const char *name : {"avahi-daemon", "avahi-publish", "avahi-browse", "ip", "dbus-send"})
        if (tool(name).isEmpty()) {
            m_error = QString("%1 missing").arg(name);
            return false;
        }
    if (::geteuid() != 0) {
        m_error = "a network namespace needs root";
        return false;
    }
    if (privateBus) {
        const QString daemon = tool("dbus-daemon");
        if (daemon.isEmpty()) {
            m_error = "dbus-daemon missing";
            return false;
        }
        const QString socket = m_dir.filePath("system_bus_socket");
        QFile conf(m_dir.filePath("bus.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>system</type><listen>unix:path=" +
                   socket.toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                   "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/></policy></busconfig>\n");
        conf.close();
        if (!m_bus.start(daemon, {"--config-file=" + conf.fileName(), "--nofork", "--nopidfile"},
                         m_dir.filePath("dbus-daemon.log"))) {
            m_error = "cannot start a private system bus";
            return false;
        }
        m_savedBusAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_busAddressSet = true;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket.toUtf8());
        const QStringList ping{"--system", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"};
        if (!poll([&] { return runTool(tool("dbus-send"), ping) == 0; }, kGuardMs)) {
            m_error = "the private system bus does not answer";
            stop();
            return false;
        }
    } else if (!ensureSystemBus()) {
        return false;
    }
    const QString daemon = tool("avahi-daemon");
    if (runTool(daemon, {"--check"}) == 0) {
        m_error = "another avahi-daemon is running";
        return false;
    }
    m_namespace = QString("zembo-avahi-%1").arg(::getpid());
    const QString ip = tool("ip");
    runTool(ip, {"netns", "delete", m_namespace});
    if (runTool(ip, {"netns", "add", m_namespace}) != 0 ||
        runTool(ip, {"-n", m_namespace, "link", "set", "lo", "up"}) != 0 ||
        runTool(ip, {"-n", m_namespace, "link", "set", "lo", "multicast", "on"}) != 0) {
        m_error = "cannot make the network namespace";
        return false;
    }
    const QString conf = m_dir.filePath("avahi-daemon.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("[server]\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
            "[wide-area]\nenable-wide-area=no\n"
            "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    f.close();
    if (!m_daemon.start(ip,
                        {"netns", "exec", m_namespace, daemon, "-f", conf, "--no-drop-root", "--no-chroot",
                         "--no-rlimits"},
                        m_dir.filePath("avahi-daemon.log"))) {
        m_error = "cannot start avahi-daemon";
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

void AvahiPeer::stop()
{
    m_publishers.clear();
    m_daemon.stop();
    if (!m_namespace.isEmpty())
        runTool(tool("ip"), {"netns", "delete", m_namespace});
    m_namespace.clear();
    m_bus.stop();
    if (m_busAddressSet) {
        if (m_savedBusAddress.isNull())
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedBusAddress);
        m_busAddressSet = false;
    }
}

int AvahiPeer::publish(const QString &name, const QString &type, int port, const QStringList &txt)
{
    auto publisher = std::make_shared<ChildProcess>();
    QStringList args{"-s", name, type, QString::number(port)};
    args += txt;
    if (!publisher->start(tool("avahi-publish"), args,
                          m_dir.filePath(QString("publish-%1.log").arg(m_publishers.size()))))
        return -1;
    const bool seen = poll(
        [&] {
            for (const Resolved &r : browse(type))
                if (r.name == name)
                    return true;
            return false;
        },
        kGuardMs);
    if (!seen)
        return -1;
    m_publishers << publisher;
    return int(m_publishers.size() - 1);
}

int AvahiPeer::publishOnUnknownHost(const QString &name, const QString &type, int port, const QString &host)
{
    auto publisher = std::make_shared<ChildProcess>();
    if (!publisher->start(tool("avahi-publish"), {"-s", "-H", host, name, type, QString::number(port)},
                          m_dir.filePath(QString("publish-%1.log").arg(m_publishers.size()))))
        return -1;
    if (!poll([&] { return names(type).contains(name); }, kGuardMs))
        return -1;
    m_publishers << publisher;
    return int(m_publishers.size() - 1);
}

QStringList AvahiPeer::names(const QString &type) const
{
    QByteArray out;
    runTool(tool("avahi-browse"), {"-pt", type}, &out);
    QStringList found;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.split(';');
        if (line.startsWith("+") && f.size() >= 4)
            found << unescape(f[3]);
    }
    return found;
}

void AvahiPeer::withdraw(int index)
{
    if (index >= 0 && index < m_publishers.size() && m_publishers[index])
        m_publishers[index]->stop();
}

void AvahiPeer::withdrawAll()
{
    m_publishers.clear();
    poll(
        [&] {
            QByteArray out;
            runTool(tool("avahi-browse"), {"-apt"}, &out);
            return !out.contains("+;");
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
        if (f.size() < 10)
            continue;
        Resolved r;
        r.name = unescape(f[3]);
        r.host = unescape(f[6]);
        r.port = f[8].toInt();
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
