#pragma once

#include <QMutex>
#include <QString>

#include <array>
#include <optional>

namespace zembo {

class UserDefaults;

// Settings of the cloud services, the web server and the card store, kept in the preference file beside the
// user preferences but not shown as preferences: "DropboxAppKey" and the rest are strings
// the user writes into the file (the services' keys are the user's own; none is built in).
enum class ServiceSetting {
    DropboxAppKey,
    DropboxAppSecret,
    DropboxAPIURL,
    DropboxContentURL,
    DropboxAuthorizeURL,
    DropboxRedirectURI,
    BoxClientID,
    BoxClientSecret,
    BoxAPIURL,
    BoxUploadURL,
    BoxAuthorizeURL,
    BoxRedirectURI,
    WebServerRoot,
    FlashAirHostName,
};

inline constexpr int kServiceSettingCount = 14;

struct ServiceSettingDefinition
{
    ServiceSetting key;
    const char *name;     // key in the preference file
    const char *constant; // the default; null for WebServerRoot (the mobile user's home)
};

// The table of the service settings with their defaults, and the values of this run.
//
// A value that was loaded or set answers for its key; any other key answers its default.
// Only strings are taken from the file (anything else under a key is ignored and logged).
// Setting an empty string, or the default, makes the key answer its default again and
// removes it from the file at the next store; keys not set in this run stay in the file as
// the user wrote them. All members may be called from any thread.
class ServiceSettings
{
public:
    ServiceSettings() = default;
    ServiceSettings(const ServiceSettings &) = delete;
    ServiceSettings &operator=(const ServiceSettings &) = delete;

    // The instance the program uses.
    static ServiceSettings &shared();

    static const std::array<ServiceSettingDefinition, kServiceSettingCount> &definitions();
    static QString name(ServiceSetting key);
    // The setting with this file key, if any.
    static std::optional<ServiceSetting> find(const QString &name);
    // The default; WebServerRoot's is looked up in StandardFolders at the time of the call.
    static QString defaultValue(ServiceSetting key);

    QString value(ServiceSetting key) const;
    // Whether the value was loaded or set (not the default).
    bool isSet(ServiceSetting key) const;
    void setValue(ServiceSetting key, const QString &value);
    // Every key back to its default.
    void reset();

    // Takes the values of the file's keys (missing keys answer their defaults again).
    void loadFrom(const UserDefaults &defaults);
    // Writes the set values into the store and removes the keys that answer their default;
    // the caller synchronizes the store.
    void storeTo(UserDefaults &defaults) const;

private:
    mutable QMutex m_mutex;
    std::array<QString, kServiceSettingCount> m_values; // null = not set
    std::array<bool, kServiceSettingCount> m_changed{}; // set since the last load
};

} // namespace zembo
