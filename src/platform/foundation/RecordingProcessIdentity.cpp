/*
 * Keeps simulated user and file-system ids behind one mutex, so threads may share an object. With
 * root set, the switching methods store the new ids and append a line to m_calls; without it they
 * report success and change nothing. Getters return copies taken under the lock.
 */
#include "platform/foundation/RecordingProcessIdentity.h"

#include <QFile>
#include <QFileInfo>

namespace zembo {

// m_real and m_effective read m_user, not the parameter, which has been moved from by then; this
// relies on m_user being declared before them.
RecordingProcessIdentity::RecordingProcessIdentity(bool root, User user)
    : m_root(root), m_user(std::move(user)), m_real(root ? 0 : m_user.uid), m_effective(root ? 0 : m_user.uid)
{
    if (!root)
        m_fileIds = {m_user.uid, m_user.gid, m_user.groups};
}

ProcessIdentity::User RecordingProcessIdentity::defaultUser()
{
    User user;
    user.uid = 501;
    user.gid = 501;
    user.name = QStringLiteral("mobile");
    user.home = QStringLiteral("/home/mobile");
    user.groups = {501};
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

// Returns the ids in force before, so a caller can hand them back to end the switch: going from A
// to B returns A, and a second call with A returns B.
std::optional<ProcessIdentity::FileIds> RecordingProcessIdentity::setThreadFileIds(const FileIds &ids)
{
    QMutexLocker lock(&m_mutex);
    if (!m_root)
        return ids;
    m_calls.append(QStringLiteral("fsids %1 %2").arg(ids.uid).arg(ids.gid));
    const FileIds previous = m_fileIds;
    m_fileIds = ids;
    return previous;
}

ProcessIdentity::FileIds RecordingProcessIdentity::fileIds() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileIds;
}

// Takes no lock itself: the path overload locks m_mutex, which is not recursive, so holding it
// here would deadlock.
bool RecordingProcessIdentity::giveToMobileUser(int fd)
{
    return giveToMobileUser(QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget());
}

bool RecordingProcessIdentity::giveToMobileUser(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    if (!m_root)
        return true;
    m_calls.append(QStringLiteral("chown %1 %2 %3").arg(path).arg(m_user.uid).arg(m_user.gid));
    return true;
}

// Affects mobileUser() and later ownership lines; the ids set up by the constructor stay as they
// are.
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
