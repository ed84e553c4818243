/*
 * Switches the calling thread's file-system ids to the mobile user's for a scope and puts the
 * earlier ids back at its end. The static helpers open such a scope themselves, so the kernel
 * makes folders and answers the access question under those ids.
 */
#include "platform/foundation/MobileUserScope.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zembo {

MobileUserScope::MobileUserScope(ProcessIdentity &identity) : m_identity(identity)
{
    // Nothing to switch: m_active keeps its initial true and m_previous stays empty, so the
    // destructor restores nothing.
    if (!m_identity.actsForOtherUser())
        return;
    m_previous = m_identity.setThreadFileIds(m_identity.mobileUserFileIds());
    // An empty result marks a failed switch: the scope is inactive and has no ids to restore.
    m_active = m_previous.has_value();
}

MobileUserScope::~MobileUserScope()
{
    if (m_previous)
        m_identity.setThreadFileIds(*m_previous);
}

bool MobileUserScope::userMayWriteIn(int folderFd, ProcessIdentity &identity)
{
    if (!identity.actsForOtherUser())
        return false;
    MobileUserScope asUser(identity);
    if (!asUser.isActive())
        return true;
    // faccessat2 itself: the C library's AT_EACCESS fallback compares with the effective ids,
    // not the thread's file-system ids.
    return ::syscall(SYS_faccessat2, folderFd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

bool MobileUserScope::makeFolders(const QString &path, mode_t mode, ProcessIdentity &identity)
{
    MobileUserScope asUser(identity);
    if (!asUser.isActive() || path.isEmpty())
        return false;
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(path));
    SafeFolder::Walk how;
    how.mode = mode;
    if (!SafeFolder::makeFolders(encoded, how).isValid()) {
        ZLOG("Cannot make folder %s: %s", encoded.constData(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace zembo
