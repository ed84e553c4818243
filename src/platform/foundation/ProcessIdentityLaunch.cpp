// Programs started for the mobile user, and what that user may read.
#include "platform/foundation/ProcessIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zembo {

namespace {

// The mobile user's supplementary groups (its primary group included).
std::vector<gid_t> groupsOf(const ProcessIdentity::User &user)
{
    const QByteArray name = user.name.toLocal8Bit();
    int count = 32;
    std::vector<gid_t> groups(count);
    while (getgrouplist(name.constData(), user.gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count) + 32);
        count = int(groups.size());
    }
    groups.resize(std::size_t(count));
    return groups;
}

} // namespace

bool ProcessIdentity::startDetachedAsMobileUser(const QString &program, const QStringList &arguments)
{
    const User user = current().mobileUser();
    if (!current().actsForOtherUser())
        return QProcess::startDetached(program, arguments);

    // Everything the child needs is made before the fork: after it only async-signal-safe
    // calls run.
    const std::vector<gid_t> groups = groupsOf(user);
    std::vector<std::string> args{QFile::encodeName(program).toStdString()};
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit().toStdString());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    std::vector<std::string> env{
        "HOME=" + QFile::encodeName(user.home).toStdString(),
        "USER=" + user.name.toLocal8Bit().toStdString(),
        "LOGNAME=" + user.name.toLocal8Bit().toStdString(),
        "PATH=" + own.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")).toStdString(),
    };
    for (const char *keep : {"DISPLAY", "WAYLAND_DISPLAY", "LANG", "LC_ALL"}) {
        const QString value = own.value(QString::fromLatin1(keep));
        if (!value.isEmpty())
            env.push_back(std::string(keep) + "=" + value.toLocal8Bit().toStdString());
    }
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    if (QFileInfo::exists(QString::fromStdString(runtime + "/bus"))) {
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Two forks, so that the program is nobody's child here and leaves no zombie.
    const pid_t first = fork();
    if (first < 0)
        return false;
    if (first == 0) {
        if (fork() != 0)
            _exit(0);
        setsid();
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
            _exit(127);
        if (setuid(0) == 0)
            _exit(127); // the switch must not be reversible
        if (chdir(user.home.toLocal8Bit().constData()) != 0 && chdir("/") != 0)
            _exit(127);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ProcessIdentity::mobileUserCanRead(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const User user = current().mobileUser();
    if (!current().actsForOtherUser())
        return access(name.constData(), R_OK) == 0;
    struct stat st;
    if (stat(name.constData(), &st) != 0)
        return false;
    if (st.st_uid == user.uid)
        return (st.st_mode & S_IRUSR) != 0;
    for (gid_t g : groupsOf(user)) {
        if (g == st.st_gid)
            return (st.st_mode & S_IRGRP) != 0;
    }
    return (st.st_mode & S_IROTH) != 0;
}

} // namespace zembo
