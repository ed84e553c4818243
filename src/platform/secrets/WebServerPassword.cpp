/*
 * Supplies the web server password from the keyring, falling back on the preference file's value
 * or the default. With nothing cached, password() reads the keyring, moves a non-default file
 * value into it when it holds no item, and caches the answer; later calls return the cache
 * whatever their arguments, until forget() or setPassword(). m_inKeyring decides whether the
 * caller gets Clear or Keep for the file's value. One mutex covers both the cache and the keyring
 * access.
 */
#include "platform/secrets/WebServerPassword.h"

#include "platform/foundation/Log.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

namespace zembo {

namespace {

// SECRET_SCHEMA_DONT_MATCH_NAME leaves the schema name out of matching, so an item is found by
// application and purpose alone.
const SecretSchema *webServerSchema()
{
    static const SecretSchema s = {
        .name = WebServerPassword::SchemaName,
        .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
        .attributes =
            {
                {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
            },
        .reserved = 0,
        .reserved1 = nullptr,
        .reserved2 = nullptr,
        .reserved3 = nullptr,
        .reserved4 = nullptr,
        .reserved5 = nullptr,
        .reserved6 = nullptr,
        .reserved7 = nullptr,
    };
    return &s;
}

struct GErrorFree
{
    void operator()(GError *e) const { g_error_free(e); }
};
struct SecretFree
{
    void operator()(gchar *p) const { secret_password_free(p); }
};
using KeyringError = std::unique_ptr<GError, GErrorFree>;

// The keyring's item: nullopt when the keyring can't be reached; an empty optional inside
// when it holds no item.
std::optional<std::optional<QString>> readItem()
{
    GError *raw = nullptr;
    std::unique_ptr<gchar, SecretFree> secret(secret_password_lookup_sync(
        webServerSchema(), nullptr, &raw, "application", WebServerPassword::Application, "purpose",
        WebServerPassword::Purpose, nullptr));
    const KeyringError error(raw);
    // The error is checked first, because a null secret without one just means that no item
    // exists.
    if (error) {
        ZLOG("Web server password: the keyring can't be reached (%s)", error->message);
        return std::nullopt;
    }
    // The outer optional is filled and the inner one empty; returning std::nullopt here would
    // report an unreachable keyring instead.
    if (!secret)
        return std::optional<QString>();
    return std::optional<QString>(QString::fromUtf8(secret.get()));
}

bool writeItem(const QString &password)
{
    QByteArray text = password.toUtf8();
    GError *raw = nullptr;
    const gboolean ok = secret_password_store_sync(
        webServerSchema(), SECRET_COLLECTION_DEFAULT, "Zembo web server login", text.constData(), nullptr,
        &raw, "application", WebServerPassword::Application, "purpose", WebServerPassword::Purpose, nullptr);
    text.fill('\0');
    const KeyringError error(raw);
    if (error || !ok) {
        ZLOG("Web server password: the keyring can't be reached (%s)", error ? error->message : "not stored");
        return false;
    }
    return true;
}

} // namespace

WebServerPassword::Lookup WebServerPassword::password(const QString &fileValue, const QString &defaultValue)
{
    QMutexLocker lock(&m_mutex);
    if (!m_cached) {
        const auto item = readItem();
        // Tests the outer optional, so it is true for a keyring that answered, even without an
        // item.
        m_inKeyring = item.has_value();
        if (!item) {
            ZLOG("Web server password: the preference file keeps its value");
            m_cached = fileValue.isEmpty() ? defaultValue : fileValue;
        } else if (*item) {
            m_cached = **item;
        } else if (fileValue.isEmpty() || fileValue == defaultValue) {
            // The default is answered without being written to the keyring.
            m_cached = defaultValue;
        } else {
            // If this write fails, the file value is still used and the answer is Keep, since the
            // keyring has no copy of it.
            m_inKeyring = writeItem(fileValue);
            if (m_inKeyring)
                ZLOG("Web server password: moved from the preference file into the keyring");
            else
                ZLOG("Web server password: the preference file keeps its value");
            m_cached = fileValue;
        }
    }
    return {*m_cached, m_inKeyring ? FileValue::Clear : FileValue::Keep};
}

bool WebServerPassword::setPassword(const QString &password)
{
    QMutexLocker lock(&m_mutex);
    // Cached even when the write fails, so password() answers the new value from now on, while the
    // false result reports that the keyring didn't take it.
    m_cached = password;
    m_inKeyring = writeItem(password);
    return m_inKeyring;
}

void WebServerPassword::forget()
{
    QMutexLocker lock(&m_mutex);
    // Makes the next password() call read the keyring again.
    m_cached.reset();
    m_inKeyring = false;
}

} // namespace zembo
