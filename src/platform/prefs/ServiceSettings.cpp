/*
 * Keeps a table of named string settings and the values that override their defaults in this run.
 * loadFrom() fills the values from the preference store, value() falls back to defaultValue()
 * where none is held, and storeTo() writes the held ones back. A null string means not set;
 * m_changed marks the keys passed to setValue() since the last load or reset, and so tells
 * storeTo() which keys it may remove.
 */
#include "platform/prefs/ServiceSettings.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/prefs/UserDefaults.h"

namespace zembo {

namespace {

// Base addresses: request paths (with the API version) are appended by the clients. The
// redirect addresses are the loopback listeners the user registers with each service.
const std::array<ServiceSettingDefinition, kServiceSettingCount> kDefinitions = {{
    {ServiceSetting::DropboxAppKey, "DropboxAppKey", ""},
    {ServiceSetting::DropboxAppSecret, "DropboxAppSecret", ""},
    {ServiceSetting::DropboxAPIURL, "DropboxAPIURL", "https://api.dropboxapi.com"},
    {ServiceSetting::DropboxContentURL, "DropboxContentURL", "https://content.dropboxapi.com"},
    {ServiceSetting::DropboxAuthorizeURL, "DropboxAuthorizeURL", "https://www.dropbox.com/oauth2/authorize"},
    {ServiceSetting::DropboxRedirectURI, "DropboxRedirectURI", "http://127.0.0.1:53710/dropbox"},
    {ServiceSetting::BoxClientID, "BoxClientID", ""},
    {ServiceSetting::BoxClientSecret, "BoxClientSecret", ""},
    {ServiceSetting::BoxAPIURL, "BoxAPIURL", "https://api.box.com"},
    {ServiceSetting::BoxUploadURL, "BoxUploadURL", "https://upload.box.com/api"},
    {ServiceSetting::BoxAuthorizeURL, "BoxAuthorizeURL", "https://account.box.com/api/oauth2/authorize"},
    {ServiceSetting::BoxRedirectURI, "BoxRedirectURI", "http://127.0.0.1:53710/box"},
    {ServiceSetting::WebServerRoot, "WebServerRoot", nullptr},
    {ServiceSetting::FlashAirHostName, "FlashAirHostName", "flashair"},
}};

} // namespace

ServiceSettings &ServiceSettings::shared()
{
    static ServiceSettings instance;
    return instance;
}

const std::array<ServiceSettingDefinition, kServiceSettingCount> &ServiceSettings::definitions()
{
    return kDefinitions;
}

QString ServiceSettings::name(ServiceSetting key)
{
    // Indexing by the enum number works only while the rows of kDefinitions stand in enum order;
    // defaultValue() relies on this too.
    return QString::fromLatin1(kDefinitions[size_t(key)].name);
}

std::optional<ServiceSetting> ServiceSettings::find(const QString &name)
{
    for (const ServiceSettingDefinition &def : kDefinitions)
        if (name == QLatin1String(def.name))
            return def.key;
    return std::nullopt;
}

QString ServiceSettings::defaultValue(ServiceSetting key)
{
    const char *constant = kDefinitions[size_t(key)].constant;
    // A null constant asks for the folder lookup; an empty one is a default in itself and gives an
    // empty string.
    if (!constant)
        return StandardFolders::homePath();
    return QString::fromLatin1(constant);
}

QString ServiceSettings::value(ServiceSetting key) const
{
    {
        QMutexLocker lock(&m_mutex);
        const QString &held = m_values[size_t(key)];
        // Held strings are either null or non-empty, since setValue() and loadFrom() drop empty
        // ones.
        if (!held.isNull())
            return held;
    }
    return defaultValue(key);
}

bool ServiceSettings::isSet(ServiceSetting key) const
{
    QMutexLocker lock(&m_mutex);
    return !m_values[size_t(key)].isNull();
}

void ServiceSettings::setValue(ServiceSetting key, const QString &value)
{
    // Setting "flashair" for FlashAirHostName stores null, so isSet() then answers false. The
    // default is fetched before the lock is taken.
    const bool isDefault = value.isEmpty() || value == defaultValue(key);
    QMutexLocker lock(&m_mutex);
    m_values[size_t(key)] = isDefault ? QString() : value;
    m_changed[size_t(key)] = true;
}

void ServiceSettings::reset()
{
    QMutexLocker lock(&m_mutex);
    m_values = {};
    m_changed = {};
}

void ServiceSettings::loadFrom(const UserDefaults &defaults)
{
    // Values are gathered first and put in place together, so other threads see the old set or the
    // new one, not a mixture. Values set earlier but not yet stored are replaced as well.
    std::array<QString, kServiceSettingCount> values;
    for (const ServiceSettingDefinition &def : kDefinitions) {
        const PlistValue stored = defaults.objectForKey(QLatin1String(def.name));
        if (!stored.isValid())
            continue;
        if (!stored.isStringObject()) {
            ZLOG("The setting %s is not a string and is ignored.", def.name);
            continue;
        }
        const QString text = stored.toString();
        // A stored value equal to the default is still held, so isSet() is true for it, unlike
        // after setValue().
        if (!text.isEmpty())
            values[size_t(def.key)] = text;
    }
    QMutexLocker lock(&m_mutex);
    m_values = values;
    m_changed = {};
}

void ServiceSettings::storeTo(UserDefaults &defaults) const
{
    std::array<QString, kServiceSettingCount> values;
    std::array<bool, kServiceSettingCount> changed;
    {
        // Both arrays are copied under one lock so that each value and its mark agree; the store
        // is then used without holding it.
        QMutexLocker lock(&m_mutex);
        values = m_values;
        changed = m_changed;
    }
    for (const ServiceSettingDefinition &def : kDefinitions) {
        const QString key = QLatin1String(def.name);
        const QString &held = values[size_t(def.key)];
        if (held.isNull()) {
            // Reset in this run: the key goes (a value of another kind stays as written).
            if (changed[size_t(def.key)] && defaults.persistentDomain().value(key).isStringObject())
                defaults.removeObjectForKey(key);
        } else if (defaults.objectForKey(key) != PlistValue(held)) {
            // Reached only when the store answers something else, so unchanged settings cause no
            // write.
            defaults.setObjectForKey(PlistValue(held), key);
        }
    }
}

} // namespace zembo
