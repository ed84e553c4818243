/*
 * Gives tests surroundings of their own: a scratch folder per process, a private home, a chosen
 * time zone, and helpers that run tools and look at files. runScratchDir makes its folder on first
 * use, clears those of dead processes beforehand and registers the removal at exit. ScratchHome
 * and ZoneGuard change environment variables when constructed and put the old values back when
 * destroyed; the environment belongs to the whole process, so overlapping objects of one kind must
 * end in reverse order.
 */
#include "support/TestSupport.h"

#include "support/Guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <ftw.h>
#include <signal.h>
#include <unistd.h>

namespace zembo::test {

bool inCI()
{
    const char *ci = std::getenv("CI");
    // Unset, empty, "false" and "0" mean no; other values, such as "true" or "1", mean yes.
    return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

namespace {
const char *g_ownSystemBus = nullptr;
} // namespace

void setOwnSystemBus(const char *address)
{
    // Only the pointer is kept, so the string must outlive its use, and it takes effect at the
    // next call of leaveTheMachinesServicesAlone.
    g_ownSystemBus = address;
}

void leaveTheMachinesServicesAlone()
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zembo-test-session-bus", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS",
           g_ownSystemBus ? g_ownSystemBus : "unix:path=/nonexistent/zembo-test-system-bus", 1);
    // Named explicitly, the server is also never started on demand.
    setenv("PULSE_SERVER", "unix:/nonexistent/zembo-test-pulse", 1);
}

bool requireTool(const QString &program)
{
    if (!QStandardPaths::findExecutable(program).isEmpty())
        return true;
    // GTEST_SKIP returns from the function it stands in, which must be void, hence the lambda. It
    // does not leave the test: the caller has to return when it gets false.
    if (inCI())
        ADD_FAILURE() << "required tool missing in CI: " << program.toStdString();
    else // shown as skipped in the summary, never as passed
        [&] { GTEST_SKIP() << "tool missing: " << program.toStdString(); }();
    return false;
}

int runTool(const QString &program, const QStringList &arguments, QByteArray *out, const QByteArray &input,
            QByteArray *err)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(kGuardMs))
        return -1;
    if (!input.isEmpty())
        p.write(input);
    // Tools that read their input to the end would otherwise wait for more.
    p.closeWriteChannel();
    // No deadline of its own: on a loaded machine big fixtures take long, and the test's own
    // time-out stops a tool that hangs.
    if (!p.waitForFinished(-1))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    // A crashed tool answers -1, like one that could not start, so a caller testing for 0 covers
    // both.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

namespace {

// Per user; one that is not ours (or a link) is not used and not cleaned.
QString runScratchRoot()
{
    return QDir::tempPath() + QStringLiteral("/zembo-test-runs-") + QString::number(getuid());
}

bool rootIsOurs(const QString &root)
{
    const QFileInfo info(root);
    return info.isDir() && !info.isSymLink() && info.ownerId() == getuid();
}

QString programName()
{
    QString name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    return name.isEmpty() ? QStringLiteral("test") : name;
}

QString &runScratchPath()
{
    static QString path;
    return path;
}

void removeRunScratchDir()
{
    if (!runScratchPath().isEmpty())
        removeTree(runScratchPath());
}

} // namespace

void removeTree(const QString &path)
{
    ::nftw(
        QFile::encodeName(path).constData(),
        [](const char *entry, const struct stat *, int, struct FTW *) {
            // FTW_DEPTH hands over the contents before their folder, so the folder is empty when
            // its turn comes, and FTW_PHYS removes links without following them. Answering 0
            // carries on after an entry that could not be removed.
            std::remove(entry);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

int removeStaleRunScratchDirs()
{
    int removed = 0;
    if (!rootIsOurs(runScratchRoot()))
        return 0;
    const QDir root(runScratchRoot());
    for (const QFileInfo &entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // <program>-<pid>: the pid follows the last dash.
        const QString name = entry.fileName();
        bool ok = false;
        // "my-suite-1234" gives 1234. A name without a dash is tried whole, and one that is no
        // number is left alone.
        const qint64 pid = name.mid(name.lastIndexOf(QLatin1Char('-')) + 1).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == getpid() || entry.isSymLink())
            continue;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves it
        // gone; EPERM means it runs under another user.
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // still running (or not ours to ask about)
        removeTree(entry.filePath());
        // removeTree reports no failures, so the folder is counted only once it is really gone.
        if (!entryExists(entry.filePath()))
            ++removed;
    }
    return removed;
}

QString runScratchDir()
{
    QString &path = runScratchPath();
    if (path.isEmpty()) {
        QString root = runScratchRoot();
        QDir().mkpath(root);
        if (rootIsOurs(root))
            removeStaleRunScratchDirs();
        else
            root = QDir::tempPath();
        path = root + QLatin1Char('/') + programName() + QLatin1Char('-') + QString::number(getpid());
        QDir().mkpath(path);
        // The static path was constructed before this call, so at exit the handler runs before
        // that string is destroyed.
        std::atexit(removeRunScratchDir);
    }
    return path;
}

QString scratchTemplate()
{
    return runScratchDir() + QStringLiteral("/XXXXXX");
}

ScratchHome::ScratchHome()
{
    const QByteArray root = m_dir.path().toUtf8();
    const QList<QPair<QByteArray, QByteArray>> vars = {
        {"HOME", root},
        {"XDG_CONFIG_HOME", root + "/.config"},
        {"XDG_DATA_HOME", root + "/.local/share"},
        {"XDG_CACHE_HOME", root + "/.cache"},
        {"XDG_RUNTIME_DIR", root + "/run"},
        // The system's shared data (MIME database, icons, fonts) without the machine's own
        // desktop entries, and no system-wide configuration (mimeapps.list and the like).
        {"XDG_DATA_DIRS", m_system.path().toUtf8() + "/data"},
        {"XDG_CONFIG_DIRS", m_system.path().toUtf8() + "/config"},
    };
    for (const auto &[name, value] : vars) {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; the destructor relies on this to choose between unsetting and restoring.
        m_saved.append({name, qgetenv(name.constData())});
        QDir().mkpath(QString::fromUtf8(value));
        qputenv(name.constData(), value);
    }
    // The first folder wins: a name linked from /usr/local/share is not replaced by the same name
    // in /usr/share.
    for (const QString &shared : {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}) {
        const QStringList names = QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QString link = m_system.path() + "/data/" + name;
            if (name != QLatin1String("applications") && !QFileInfo::exists(link))
                QFile::link(shared + "/" + name, link);
        }
    }
    QDir(m_dir.path() + "/run").removeRecursively();
    QDir().mkpath(m_dir.path() + "/run");
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(m_dir.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ScratchHome::~ScratchHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

struct stat lstatOf(const QString &path)
{
    // Zeroed first, so a failed lstat gives the caller zeros and not stray memory.
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

bool entryExists(const QString &path)
{
    struct stat st
    {
    };
    // lstat looks at the entry itself, so a link whose target is missing still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

ZoneGuard::ZoneGuard(const char *zone)
{
    if (const char *old = std::getenv("TZ")) {
        // Copied, because the setenv below may invalidate the pointer from getenv.
        m_old = old;
        m_hadOld = true;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
}

ZoneGuard::~ZoneGuard()
{
    if (m_hadOld)
        ::setenv("TZ", m_old.constData(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

bool leaveNoSoundServer(const ScratchHome &home)
{
    // Without this variable the client library looks for a server by itself; the file written
    // below keeps it from starting one.
    qunsetenv("PULSE_SERVER");
    qunsetenv("PULSE_RUNTIME_PATH");
    const QString config = home.path() + "/pulse-client.conf";
    QFile conf(config);
    if (!conf.open(QIODevice::WriteOnly) || conf.write("autospawn = no\n") < 0)
        return false;
    conf.close();
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(config));
    return true;
}

} // namespace zembo::test
