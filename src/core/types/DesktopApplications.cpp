#include "core/types/DesktopApplications.h"

#include "core/types/ACApplicationCache.h"
#include "core/types/DesktopFile.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/StandardFolders.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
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
    const bool ownRuntime =
        ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid;
    if (ownRuntime)
        env << "XDG_RUNTIME_DIR=" + runtime;
    const QByteArray bus = runtime + "/bus";
    if (ownRuntime && ::stat(bus.constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        env << "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus;
    else if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        env << "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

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
        if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
            ::syscall(SYS_setresgid, ids.gid, ids.gid, ids.gid) != 0 ||
            ::syscall(SYS_setresuid, ids.uid, ids.uid, ids.uid) != 0) {
            error = errno;
        } else {
            if (::chdir(home.constData()) != 0 && ::chdir("/") != 0)
                error = errno;
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0)
                ::dup2(null, STDIN_FILENO);
            // Nothing of the program's own open files goes along.
            ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            if (!error) {
                ::execve(program.constData(), argv.data(), envp.data());
                error = errno;
            }
        }
        while (::write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got > 0)
        ZLOG("Could not start %s as user %u: %s", program.constData(), unsigned(ids.uid),
             std::strerror(error));
    return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isFieldCode(QChar code)
{
    return QStringView(u"fFuUdDnNickvm").contains(code);
}

} // namespace

DesktopApplications::DesktopApplications(const ACApplicationCache *catalogue) : m_catalogue(catalogue) {}

QStringList DesktopApplications::mimeappsLists()
{
    QStringList lists;
    for (const QString &dir : StandardFolders::configurationPaths())
        lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString &dir : StandardFolders::applicationsPaths())
        lists << dir + QStringLiteral("/mimeapps.list");
    return lists;
}

QStringList DesktopApplications::applicationIdentifiersForFile(const QString &path) const
{
    if (!m_catalogue)
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QStringList types{type.name()};
    types << type.aliases() << type.allAncestors();

    QList<DesktopFile> lists;
    {
        // The user's lists, read as the user.
        MobileUserScope asUser;
        for (const QString &file : mimeappsLists()) {
            if (!asUser.isActive())
                break;
            if (std::optional<DesktopFile> list = DesktopFile::read(file))
                lists.append(*list);
        }
    }
    QSet<QString> removed;
    for (const DesktopFile &list : lists) {
        for (const QString &t : types) {
            for (const QString &id : list.valueList(QStringLiteral("Removed Associations"), t))
                removed.insert(id);
        }
    }

    QStringList ids;
    auto add = [&](const QString &id, bool honourRemoved) {
        if (ids.contains(id) || (honourRemoved && removed.contains(id)))
            return;
        if (m_catalogue->appInfoForAppWithBundleIdentifier(id))
            ids << id;
    };
    for (const QString &t : types) {
        for (const DesktopFile &list : lists) {
            for (const QString &id : list.valueList(QStringLiteral("Default Applications"), t))
                add(id, false);
        }
        for (const DesktopFile &list : lists) {
            for (const QString &id : list.valueList(QStringLiteral("Added Associations"), t))
                add(id, true);
        }
        for (ACApplicationInfo *info : m_catalogue->appInfoForAllApplications()) {
            if (info->mimeTypes().contains(t))
                add(info->bundleIdentifier(), true);
        }
    }
    return ids;
}

std::optional<QList<DesktopApplications::ExecArgument>> DesktopApplications::parseExec(const QString &line,
                                                                                       QString *error)
{
    const auto refuse = [error](const QString &reason) -> std::optional<QList<ExecArgument>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QList<ExecArgument> words;
    ExecArgument word;
    bool inWord = false, quoted = false, hasLiteral = false;
    const auto finish = [&]() -> bool {
        if (!word.fieldCode.isNull() && hasLiteral)
            return false;
        words << word;
        word = {};
        inWord = hasLiteral = false;
        return true;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < line.size() && QStringView(u"\"`$\\").contains(line[i + 1])) {
                word.text += line[++i];
            } else if (c == u'"') {
                quoted = false;
            } else if (c == u'%') {
                if (i + 1 < line.size() && line[i + 1] == u'%') {
                    word.text += u'%';
                    ++i;
                } else {
                    return refuse(QStringLiteral("a field code inside a quoted argument"));
                }
            } else {
                word.text += c;
            }
            hasLiteral = true;
            continue;
        }
        if (c == u'"') {
            quoted = inWord = hasLiteral = true;
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord && !finish())
                return refuse(QStringLiteral("a field code inside a longer argument"));
        } else if (c == u'%') {
            if (i + 1 == line.size())
                return refuse(QStringLiteral("a lone \"%\""));
            const QChar code = line[++i];
            inWord = true;
            if (code == u'%') {
                word.text += u'%';
                hasLiteral = true;
            } else if (!isFieldCode(code)) {
                return refuse(QStringLiteral("the unknown field code %%1").arg(code));
            } else if (!word.fieldCode.isNull() || hasLiteral) {
                return refuse(QStringLiteral("a field code inside a longer argument"));
            } else {
                word.fieldCode = code;
            }
        } else {
            word.text += c;
            inWord = hasLiteral = true;
        }
    }
    if (quoted)
        return refuse(QStringLiteral("an unterminated quote"));
    if (inWord && !finish())
        return refuse(QStringLiteral("a field code inside a longer argument"));
    if (words.isEmpty() || !words.first().fieldCode.isNull())
        return refuse(QStringLiteral("no program"));
    return words;
}

QStringList DesktopApplications::commandForFile(const ACApplicationInfo &application, const QString &path)
{
    QString error;
    const std::optional<QList<ExecArgument>> words = parseExec(application.commandLine(), &error);
    if (!words) {
        ZLOG("Desktop entry %s not started: its Exec line holds %s", qUtf8Printable(application.path()),
             qUtf8Printable(error));
        return {};
    }
    QStringList argv;
    for (const ExecArgument &word : *words) {
        switch (word.fieldCode.unicode()) {
        case 0:
            argv << word.text;
            break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
            argv << path;
            break;
        case 'i':
            if (!application.iconPath().isEmpty())
                argv << QStringLiteral("--icon") << application.iconPath();
            break;
        case 'c':
            argv << application.displayName();
            break;
        case 'k':
            argv << application.path();
            break;
        default: // deprecated codes expand to nothing
            break;
        }
    }
    return argv;
}

bool DesktopApplications::openFileWithApplication(const QString &path, const QString &bundleIdentifier) const
{
    const ACApplicationInfo *info =
        m_catalogue ? m_catalogue->appInfoForAppWithBundleIdentifier(bundleIdentifier) : nullptr;
    if (!info)
        return false;
    return startDetached(commandForFile(*info, path));
}

bool DesktopApplications::startDetached(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    ProcessIdentity &identity = ProcessIdentity::current();
    if (!identity.actsForOtherUser())
        return QProcess::startDetached(arguments.first(), arguments.mid(1));
    const ProcessIdentity::User user = identity.mobileUser();
    const QList<QByteArray> environment = environmentFor(user);
    QString program = arguments.first();
    if (!program.contains(u'/')) {
        QStringList folders;
        for (const QByteArray &variable : environment) {
            if (variable.startsWith("PATH="))
                folders = QFile::decodeName(variable.mid(5)).split(u':', Qt::SkipEmptyParts);
        }
        program = QStandardPaths::findExecutable(program, folders);
        if (program.isEmpty()) {
            ZLOG("Program %s not found", qUtf8Printable(arguments.first()));
            return false;
        }
    }
    QList<QByteArray> argv;
    for (const QString &argument : arguments)
        argv << QFile::encodeName(argument);
    return startAsUser(QFile::encodeName(program), argv, environment, identity.mobileUserFileIds(),
                       QFile::encodeName(user.home));
}

QUrl DesktopApplications::externalViewerURL(const QString &scheme, const QString &path)
{
    const QString text =
        scheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    return QUrl(text, QUrl::StrictMode);
}

bool DesktopApplications::openExternalViewerURL(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // As root for another account the desktop's opener runs as that account, like every
    // application started for the user.
    if (ProcessIdentity::current().actsForOtherUser())
        return startDetached({QStringLiteral("xdg-open"), url.toString(QUrl::FullyEncoded)});
    return QDesktopServices::openUrl(url);
}

} // namespace zembo
