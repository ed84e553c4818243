// Programs started for the mobile user, and what that user may read.
#include "platform/foundation/ProcessIdentity.h"

#include "platform/foundation/Log.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zembo {

namespace {

// The variables of the desktop session a program started for the user needs.
const char *const kSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                         "LANG",    "LANGUAGE",        "TERM"};

// The answer is copied into a QByteArray before the lookup buffer is freed. A failed lookup, a
// missing account and an empty shell field all give /bin/sh.
QByteArray shellOf(uid_t uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
        *found->pw_shell)
        return found->pw_shell;
    return "/bin/sh";
}

// The environment of a program started for the mobile user: that user's names and home,
// the session's display and language, the user's runtime folder and session bus.
QList<QByteArray> environmentFor(const ProcessIdentity::User &user)
{
    const QByteArray name = user.name.toLocal8Bit();
    QList<QByteArray> env{"HOME=" + QFile::encodeName(user.home), "USER=" + name, "LOGNAME=" + name,
                          "SHELL=" + shellOf(user.uid)};
    // startDetachedAsMobileUser reads this entry back to find the program, so the search and the
    // started program use the same PATH.
    const QByteArray path = qgetenv("PATH");
    env << "PATH=" + (path.isEmpty() ? QByteArray("/usr/local/bin:/usr/bin:/bin") : path);
    for (const char *variable : kSessionVariables) {
        if (qEnvironmentVariableIsSet(variable))
            env << QByteArray(variable) + '=' + qgetenv(variable);
    }
    for (const QString &variable : QProcessEnvironment::systemEnvironment().keys()) {
        if (variable.startsWith(QStringLiteral("LC_")))
            env << variable.toLocal8Bit() + '=' + qgetenv(variable.toLocal8Bit().constData());
    }
    const QByteArray runtime = "/run/user/" + QByteArray::number(user.uid);
    struct stat st
    {
    };
    // For uid 1000 this is /run/user/1000. It counts only when it is a folder owned by that user;
    // otherwise XDG_RUNTIME_DIR is left out entirely.
    const bool ownRuntime =
        ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid;
    if (ownRuntime)
        env << "XDG_RUNTIME_DIR=" + runtime;
    const QByteArray bus = runtime + "/bus";
    // The user's own bus socket comes first; the address this process was given is only the
    // substitute when that socket is not there.
    if (ownRuntime && ::stat(bus.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        env << "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus;
    else if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        env << "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

// Builds the null-terminated pointer array that execve expects. The pointers lead into the given
// strings, which must therefore outlive the array and stay unchanged. The list is taken by
// non-const reference because data() may detach a shared string, and the pointer has to belong to
// the caller's copy.
std::vector<char *> pointersTo(QList<QByteArray> &strings)
{
    std::vector<char *> pointers;
    for (QByteArray &string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program detached (through an intermediate child, in a session of its own) with
// the user's ids and groups set in the child before exec. Only async-signal-safe calls run
// between fork and exec; a failure there comes back through a close-on-exec pipe.
bool startAsUser(const QByteArray &program, QList<QByteArray> arguments, QList<QByteArray> environment,
                 const ProcessIdentity::FileIds &ids, const QByteArray &home)
{
    // Everything that allocates memory is prepared before the fork. Another thread may hold the
    // allocator's lock at that moment, and in the child nobody would ever release it.
    std::vector<char *> argv = pointersTo(arguments);
    std::vector<char *> envp = pointersTo(environment);
    const std::vector<gid_t> groups(ids.groups.begin(), ids.groups.end());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        // The intermediate child exits at once, so the program is adopted by another process and
        // leaves no zombie here. As it is not the session leader, it also does not pick up a
        // controlling terminal by opening one.
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // The program starts with no signal blocked and SIGPIPE at its default.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard
        {
        };
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        int error = 0;
        // The user id goes last: once it is no longer root's, the process may not change its
        // groups or group id any more. The raw calls affect a single thread, which is enough
        // because a forked child has just one.
        if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
            ::syscall(SYS_setresgid, ids.gid, ids.gid, ids.gid) != 0 ||
            ::syscall(SYS_setresuid, ids.uid, ids.uid, ids.uid) != 0) {
            error = errno;
        } else {
            // Entered with the user's rights, since the ids are already set. A home that cannot be
            // entered is no error as long as "/" can.
            if (::chdir(home.constData()) != 0 && ::chdir("/") != 0)
                error = errno;
            // The copy made by dup2 does not carry the close-on-exec flag, so standard input stays
            // open in the program while the original descriptor closes.
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0)
                ::dup2(null, STDIN_FILENO);
            // Nothing of the program's own open files goes along.
            ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            if (!error) {
                ::execve(program.constData(), argv.data(), envp.data());
                // execve returns only on failure; on success this code is gone and the pipe's
                // write end closes without a byte written.
                error = errno;
            }
        }
        while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Collects the intermediate child, which exits right after its fork, so this wait does not
    // last as long as the program.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    // Blocks until the grandchild has either reported an error or reached exec. The end of the
    // pipe is seen only once every write end is closed, which is why the parent closes its own
    // first.
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got > 0)
        ZLOG("Could not start %s as user %u: %s", program.constData(), unsigned(ids.uid),
             std::strerror(error));
    // Both conditions are needed: if the second fork fails, the pipe ends empty just as after a
    // successful exec, and only the exit status 1 tells them apart.
    return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Hands over to QProcess unless the process is root working for another account. In that case it
// builds the user's environment, finds the program and leaves the switch of ids to startAsUser.
bool ProcessIdentity::startDetachedAsMobileUser(const QString &program, const QStringList &arguments)
{
    ProcessIdentity &identity = current();
    if (!identity.actsForOtherUser())
        return QProcess::startDetached(program, arguments);
    const User user = identity.mobileUser();
    const QList<QByteArray> environment = environmentFor(user);
    QString path = program;
    if (!path.contains(u'/')) {
        QStringList folders;
        for (const QByteArray &variable : environment) {
            if (variable.startsWith("PATH="))
                folders = QFile::decodeName(variable.mid(5)).split(u':', Qt::SkipEmptyParts);
        }
        path = QStandardPaths::findExecutable(program, folders);
        if (path.isEmpty()) {
            ZLOG("Program %s not found", qUtf8Printable(program));
            return false;
        }
    }
    // The program sees the name as the caller wrote it: "tool" stays argument 0 even when the file
    // executed is "/usr/bin/tool".
    QList<QByteArray> argv{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argv << QFile::encodeName(argument);
    return startAsUser(QFile::encodeName(path), argv, environment, identity.mobileUserFileIds(),
                       QFile::encodeName(user.home));
}

} // namespace zembo
