#include "platform/foundation/RecordingProcessIdentity.h"

namespace zembo {

RecordingProcessIdentity::RecordingProcessIdentity(bool root, User user)
    : m_root(root), m_user(std::move(user)), m_real(root ? 0 : m_user.uid), m_effective(root ? 0 : m_user.uid)
{}

ProcessIdentity::User RecordingProcessIdentity::defaultUser()
{
    User user;
    user.uid = 501;
    user.gid = 501;
    user.name = QStringLiteral("mobile");
    user.home = QStringLiteral("/home/mobile");
    user.isProcessUser = true;
    return user;
}

ProcessIdentity::User RecordingProcessIdentity::mobileUser() const
{
    QMutexLocker lock(&m_mutex);
    return m_user;
}

bool RecordingProcessIdentity::runsAsRoot() const
{
    QMutexLocker lock(&m_mutex);
    return m_root;
}

uid_t RecordingProcessIdentity::realUid() const
{
    QMutexLocker lock(&m_mutex);
    return m_real;
}

uid_t RecordingProcessIdentity::effectiveUid() const
{
    QMutexLocker lock(&m_mutex);
    return m_effective;
}

bool RecordingProcessIdentity::setReUid(uid_t real, uid_t effective)
{
    QMutexLocker lock(&m_mutex);
    if (!m_root)
        return true;
    m_calls.append(QStringLiteral("setreuid %1 %2").arg(real).arg(effective));
    m_real = real;
    m_effective = effective;
    return true;
}

bool RecordingProcessIdentity::giveToMobileUser(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    if (!m_root)
        return true;
    m_calls.append(QStringLiteral("chown %1 %2 %3").arg(path).arg(m_user.uid).arg(m_user.gid));
    return true;
}

void RecordingProcessIdentity::setMobileUser(const User &user)
{
    QMutexLocker lock(&m_mutex);
    m_user = user;
}

QStringList RecordingProcessIdentity::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

void RecordingProcessIdentity::clearCalls()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

} // namespace zembo
