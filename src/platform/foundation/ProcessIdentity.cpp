#include "platform/foundation/ProcessIdentity.h"

#include "platform/foundation/Log.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zembo {

namespace {

std::atomic<ProcessIdentity *> g_installed{nullptr};

std::optional<ProcessIdentity::User> lookUp(const QByteArray &name, uid_t uid, bool byName)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    int rc = 0;
    for (;;) {
        rc = byName ? getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found)
                    : getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE || buffer.size() > (1u << 20))
            break;
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0 || !found)
        return std::nullopt;
    ProcessIdentity::User user;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.name = QString::fromLocal8Bit(found->pw_name);
    user.home = QFile::decodeName(found->pw_dir);
    return user;
}

} // namespace

ProcessIdentity &ProcessIdentity::current()
{
    static ProcessIdentity system;
    ProcessIdentity *installed = g_installed.load();
    return installed ? *installed : system;
}

void ProcessIdentity::setCurrent(ProcessIdentity *identity)
{
    g_installed.store(identity);
}

ProcessIdentity::User ProcessIdentity::resolveMobileUser()
{
    const uid_t effective = geteuid();
    if (effective == 0) {
        for (const char *variable : {"ZEMBO_USER", "SUDO_USER"}) {
            const QByteArray name = qgetenv(variable);
            if (name.isEmpty())
                continue;
            if (auto user = lookUp(name, 0, true)) {
                user->isProcessUser = user->uid == effective;
                return *user;
            }
            ZLOG("%s names no account: %s", variable, name.constData());
        }
    }
    if (auto user = lookUp({}, effective, false))
        return *user;
    User user;
    user.uid = effective;
    user.gid = getegid();
    user.name = QString::number(effective);
    user.home = QFile::decodeName(qgetenv("HOME"));
    return user;
}

ProcessIdentity::User ProcessIdentity::mobileUser() const
{
    static const User user = resolveMobileUser();
    return user;
}

bool ProcessIdentity::runsAsRoot() const
{
    return geteuid() == 0;
}

uid_t ProcessIdentity::realUid() const
{
    return getuid();
}

uid_t ProcessIdentity::effectiveUid() const
{
    return geteuid();
}

bool ProcessIdentity::setReUid(uid_t real, uid_t effective)
{
    if (!runsAsRoot())
        return true;
    if (::setreuid(real, effective) != 0) {
        ZLOG("setreuid(%u, %u) failed: %s", unsigned(real), unsigned(effective), std::strerror(errno));
        return false;
    }
    return true;
}

bool ProcessIdentity::giveToMobileUser(const QString &path)
{
    if (!runsAsRoot())
        return true;
    const User user = mobileUser();
    if (::fchownat(AT_FDCWD, QFile::encodeName(path).constData(), user.uid, user.gid, AT_SYMLINK_NOFOLLOW) !=
        0) {
        ZLOG("Could not give %s to user %s: %s", QFile::encodeName(path).constData(),
             user.name.toLocal8Bit().constData(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace zembo
