#include "platform/foundation/MobileUserScope.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace zembo {

MobileUserScope::MobileUserScope(ProcessIdentity &identity) : m_identity(identity)
{
    if (!m_identity.actsForOtherUser())
        return;
    m_previous = m_identity.setThreadFileIds(m_identity.mobileUserFileIds());
    m_active = m_previous.has_value();
}

MobileUserScope::~MobileUserScope()
{
    if (m_previous)
        m_identity.setThreadFileIds(*m_previous);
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
