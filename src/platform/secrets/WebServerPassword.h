#pragma once

#include <QMutex>
#include <QString>

#include <optional>

namespace zembo {

// The password of the built-in web server's login, kept in the Secret Service as an item of
// its own (attributes application "zembo", purpose "web-server-login"), apart from the saved
// server passwords so that clearing those leaves it.
//
// The keyring is asked at the first need, not before; the answer is then held in memory
// behind a lock, so the server's connection threads may read it at any time. The password is
// never logged.
class WebServerPassword
{
public:
    static constexpr const char *SchemaName = "eu.brumvek.zembo.WebServerPassword";
    static constexpr const char *Application = "zembo";
    static constexpr const char *Purpose = "web-server-login";

    // What the first lookup found out about the value the preference file holds.
    enum class FileValue {
        Keep,  // the keyring can't be reached: the file keeps its value untouched
        Clear, // the keyring holds the password: the file keeps none from now on
    };

    struct Lookup
    {
        QString password;
        FileValue fileValue = FileValue::Keep;
    };

    // The password. At the first call the keyring is asked: its item wins; without one, a
    // `fileValue` (the preference file's) that is neither empty nor `defaultValue` is moved
    // into the keyring, else the password is `defaultValue`. When the keyring can't be
    // reached, the file's value (or the default when it is empty) serves for this run.
    Lookup password(const QString &fileValue, const QString &defaultValue);

    // Saves the password in the keyring; false when it can't be reached, in which case the
    // value still serves until the program ends.
    bool setPassword(const QString &password);

    // Forgets what was looked up (the preferences were loaded anew).
    void forget();

private:
    mutable QMutex m_mutex;
    std::optional<QString> m_cached;
    bool m_inKeyring = false;
};

} // namespace zembo
