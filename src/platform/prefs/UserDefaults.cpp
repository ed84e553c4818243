#include "platform/prefs/UserDefaults.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StandardFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zembo {

QString UserDefaults::fileName()
{
    return QStringLiteral("eu.brumvek.zembo.plist");
}

QString UserDefaults::standardPath()
{
    return StandardFolders::preferencesPath() + u'/' + fileName();
}

UserDefaults::UserDefaults(QString path) : m_path(std::move(path)) {}

bool UserDefaults::load()
{
    m_values.clear();
    m_dirty = false;
    if (!QFileInfo::exists(m_path))
        return true;
    QString error;
    const std::optional<PlistValue> read = PlistCodec::load(m_path, nullptr, &error);
    if (!read || !read->isDictionary()) {
        ZLOG("Preferences file %s is unreadable (%s); using defaults", QFile::encodeName(m_path).constData(),
             read ? "no dictionary" : error.toLocal8Bit().constData());
        return false;
    }
    m_values = read->toDictionary();
    return true;
}

PlistValue UserDefaults::objectForKey(const QString &key) const
{
    if (m_values.contains(key))
        return m_values.value(key);
    return m_registered.value(key);
}

void UserDefaults::setObjectForKey(const PlistValue &value, const QString &key)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    if (m_values.contains(key) && m_values.value(key) == value)
        return;
    m_values.insert(key, value);
    m_dirty = true;
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    if (m_values.remove(key))
        m_dirty = true;
}

void UserDefaults::registerDefaults(const PlistDictionary &defaults)
{
    for (qsizetype i = 0; i < defaults.count(); ++i)
        m_registered.insert(defaults.keyAt(i), defaults.valueAt(i));
}

bool UserDefaults::synchronize(QString *error)
{
    if (!m_dirty)
        return true;
    const QString folder = QFileInfo(m_path).path();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ProcessIdentity::current().giveToMobileUser(folder);
    }
    if (!PlistCodec::save(PlistValue(m_values), m_path, PlistCodec::Format::Xml, error,
                          QFile::ReadOwner | QFile::WriteOwner))
        return false;
    ProcessIdentity::current().giveToMobileUser(m_path);
    m_dirty = false;
    return true;
}

} // namespace zembo
