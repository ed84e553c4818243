#include "platform/foundation/MobileUserScope.h"

#include "platform/foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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
    const auto isFolder = [](const QByteArray &folder, bool *missing) {
        struct stat st
        {
        };
        const bool found = ::stat(folder.constData(), &st) == 0;
        *missing = !found && errno == ENOENT;
        return found && S_ISDIR(st.st_mode);
    };
    QStringList toMake;
    QString folder = QDir::cleanPath(path);
    for (;;) {
        bool missing = false;
        if (isFolder(QFile::encodeName(folder), &missing))
            break;
        if (!missing) {
            ZLOG("Cannot make folder %s: %s", QFile::encodeName(folder).constData(),
                 errno ? std::strerror(errno) : "not a folder");
            return false;
        }
        toMake.prepend(folder);
        const QString parent = QDir::cleanPath(folder + QStringLiteral("/.."));
        if (parent == folder || folder == QStringLiteral("."))
            break;
        folder = parent;
    }
    for (const QString &each : std::as_const(toMake)) {
        const QByteArray encoded = QFile::encodeName(each);
        if (::mkdir(encoded.constData(), mode) != 0 && errno != EEXIST) {
            ZLOG("Cannot make folder %s: %s", encoded.constData(), std::strerror(errno));
            return false;
        }
    }
    bool missing = false;
    return isFolder(QFile::encodeName(QDir::cleanPath(path)), &missing);
}

} // namespace zembo
