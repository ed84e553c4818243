/*
 * Keeps settings in two dictionaries: m_values, which mirrors the file, and m_registered, which
 * answers for keys that m_values lacks. load() replaces m_values from disk, the setters change it
 * in memory and raise m_dirty, and synchronize() encodes the whole dictionary and writes it only
 * while that flag is up. Both file operations run under a MobileUserScope and give up when it
 * isn't active.
 */
#include "platform/prefs/UserDefaults.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PrivateFileWriter.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StandardFolders.h"

#include <QFile>

#include <limits>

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
    // Resetting first means that the early failure returns below leave an empty, unchanged store,
    // so a synchronize() right after a failed load writes nothing. m_registered is kept.
    m_values.clear();
    m_dirty = false;
    m_movedAside.clear();
    // The file lies in the mobile user's folder: it is read (and a bad one moved aside) as
    // that user, so nothing planted there makes root read or rename another file.
    MobileUserScope asUser;
    if (!asUser.isActive())
        return false;
    RegularFile::Failure failure = RegularFile::Failure::None;
    QString error;
    const std::optional<QByteArray> data = RegularFile::readAll(
        m_path, RegularFile::Links::Refuse, qint64(std::numeric_limits<quint32>::max()), &failure, &error);
    if (!data && failure == RegularFile::Failure::Missing)
        return true;
    // Being unreadable says nothing about the content, so this case returns before moveAside() and
    // the file stays in place.
    if (!data && failure == RegularFile::Failure::Unreadable) {
        ZLOG("Preferences file %s is unreadable (%s); using defaults", QFile::encodeName(m_path).constData(),
             error.toLocal8Bit().constData());
        return false;
    }
    std::optional<PlistValue> read;
    if (data)
        read = PlistCodec::fromData(*data, nullptr, &error);
    if (read && read->isDictionary()) {
        m_values = read->toDictionary();
        return true;
    }
    // Data that parsed as, say, an array leaves no parser error, so the log needs a reason of its
    // own.
    if (read)
        error = QStringLiteral("no dictionary");
    m_movedAside = moveAside();
    ZLOG("Preferences file %s is unusable (%s); kept as %s, using defaults",
         QFile::encodeName(m_path).constData(), error.toLocal8Bit().constData(),
         m_movedAside.isEmpty() ? "it was" : QFile::encodeName(m_movedAside).constData());
    return false;
}

QString UserDefaults::moveAside()
{
    return PrivateFileWriter::moveAside(m_path, QStringLiteral(".bad"));
}

PlistValue UserDefaults::objectForKey(const QString &key) const
{
    if (m_values.contains(key))
        return m_values.value(key);
    return m_registered.value(key);
}

void UserDefaults::setObjectForKey(const PlistValue &value, const QString &key)
{
    // An invalid value means removal, after which objectForKey() answers the registered default
    // again.
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    // Setting an equal value leaves m_dirty alone and so causes no file write.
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
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // The fail helper isn't needed for this step, because toXml() is handed the error pointer
    // itself.
    const QByteArray data = PlistCodec::toXml(PlistValue(m_values), error);
    if (data.isEmpty())
        return false;
    // Written as the mobile user: with the user's folders linked elsewhere the kernel refuses
    // what the user could not do, instead of root writing there.
    MobileUserScope asUser;
    if (!asUser.isActive())
        return fail(QStringLiteral("cannot act as the mobile user"));
    QString reason;
    if (!PrivateFileWriter::write(m_path, data, &reason))
        return fail(reason);
    // Cleared only after a successful write, so after a failed one the next call tries again.
    m_dirty = false;
    return true;
}

} // namespace zembo
