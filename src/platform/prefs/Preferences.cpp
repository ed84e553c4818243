/*
 * Holds the current preference values in one array, indexed by key, behind a mutex. The typed
 * getters and setters go through value() and setValue(), and setValue() tells the observer once
 * the lock is free. The server password takes its own path through m_serverPassword, with the
 * array's entry passed along as the value from the file.
 */
#include "platform/prefs/Preferences.h"

namespace zembo {

Preferences::Preferences()
{
    resetToDefaults();
}

Preferences &Preferences::shared()
{
    static Preferences instance;
    return instance;
}

PlistValue Preferences::value(PreferenceKey key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values[size_t(key)];
}

void Preferences::setValue(PreferenceKey key, const PlistValue &value)
{
    std::function<void()> observer;
    {
        QMutexLocker lock(&m_mutex);
        PlistValue &held = m_values[size_t(key)];
        if (held == value)
            return;
        held = value;
        // Copied under the lock but called after its release: QMutex isn't recursive by default,
        // so an observer that reads a preference would otherwise deadlock.
        observer = m_observer;
    }
    if (observer)
        observer();
}

void Preferences::setChangeObserver(std::function<void()> observer)
{
    QMutexLocker lock(&m_mutex);
    m_observer = std::move(observer);
}

void Preferences::resetToDefaults(const QDateTime &loadTime)
{
    // The defaults are worked out before locking, so folder lookups don't hold up other threads.
    std::array<PlistValue, kPreferenceCount> defaults;
    for (const PreferenceDefinition &def : PreferenceTable::definitions())
        defaults[size_t(def.key)] = PreferenceTable::defaultValue(def.key, loadTime);
    {
        QMutexLocker lock(&m_mutex);
        m_values = defaults;
    }
    m_serverPassword.forget();
}

QString Preferences::serverPassword() const
{
    const QString defaultValue = PreferenceTable::defaultValue(PreferenceKey::ServerPassword).toString();
    const WebServerPassword::Lookup found =
        m_serverPassword.password(string(PreferenceKey::ServerPassword), defaultValue);
    // Once the keyring holds the password, the file keeps none.
    if (found.fileValue == WebServerPassword::FileValue::Clear)
        const_cast<Preferences *>(this)->setString(PreferenceKey::ServerPassword, QString());
    return found.password;
}

bool Preferences::setServerPassword(const QString &v)
{
    const bool saved = m_serverPassword.setPassword(v);
    // After a failed save the array's entry keeps what it held.
    if (saved)
        setString(PreferenceKey::ServerPassword, QString());
    return saved;
}

QStringList Preferences::savedURLs() const
{
    // A stored array may hold other kinds; those entries read as empty strings so that tab
    // indexes keep their places (an empty location restores nothing).
    QStringList urls;
    for (const PlistValue &entry : value(PreferenceKey::RestoreURLs).toArray())
        urls.append(entry.toString());
    return urls;
}

void Preferences::setSavedURLs(const QStringList &urls)
{
    setValue(PreferenceKey::RestoreURLs, PreferenceTable::makeStringArray(urls));
}

void Preferences::setTintColor(qint64 v)
{
    // setInteger() would give the number type Long, not the LongLong of the table's default.
    setValue(PreferenceKey::TintColor, PreferenceTable::makeInteger64(v));
}

} // namespace zembo
