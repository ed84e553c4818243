/*
 * Passes SecretStore calls on to libsecret's synchronous password functions. Each of them turns
 * its attributes into a GLib table with makeTable(), calls libsecret, takes ownership of a
 * returned error, logs it and converts the result to Qt types. Failures thus come back as an empty
 * list, nullopt or false. The attribute names stand both in schema() and in attributeNames(),
 * which makeTable() and fromTable() filter by, so the two lists have to agree.
 */
#include "platform/secrets/SecretServiceStore.h"

#include "platform/foundation/Log.h"

#include <QByteArrayList>
#include <QStringList>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

namespace zembo {

namespace {

// With SECRET_SCHEMA_NONE the schema name takes part in matching, so items of other schemas with
// equal attributes aren't found. The null name ends the attribute list.
const SecretSchema *schema()
{
    static const SecretSchema s = {
        .name = SecretServiceStore::SchemaName,
        .flags = SECRET_SCHEMA_NONE,
        .attributes =
            {
                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"securityDomain", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"port", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

struct HashTableUnref
{
    void operator()(GHashTable *t) const { g_hash_table_unref(t); }
};
struct ErrorFree
{
    void operator()(GError *e) const { g_error_free(e); }
};
struct ListFree
{
    // Each list element holds a reference to its item, so freeing the list also has to drop those.
    void operator()(GList *l) const { g_list_free_full(l, g_object_unref); }
};
struct PasswordFree
{
    // secret_password_free() overwrites the text before freeing it, which g_free() would not do.
    void operator()(gchar *p) const { secret_password_free(p); }
};

using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// The attributes as a table of C strings; the strings live in `storage` meanwhile.
HashTable makeTable(const SecretAttributes &attributes, QByteArrayList &storage)
{
    // The table is made without destroy functions and holds bare pointers into storage. Callers
    // declare storage before the table, so the strings outlive it.
    HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    storage.reserve(attributes.size() * 2);
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        // libsecret refuses attributes that the schema doesn't declare, so they are left out; a
        // query then matches without regard to them.
        if (!SecretServiceStore::attributeNames().contains(it.key()))
            continue;
        storage.append(it.key().toUtf8());
        storage.append(it.value().toUtf8());
        g_hash_table_insert(table.get(), storage[storage.size() - 2].data(), storage.last().data());
    }
    return table;
}

SecretAttributes fromTable(GHashTable *table)
{
    SecretAttributes out;
    GHashTableIter iter;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
        const QString name = QString::fromUtf8(static_cast<const char *>(key));
        // libsecret adds an attribute of its own for the schema name. Dropping it lets a result
        // equal the attributes it was saved with and serve as a query again.
        if (SecretServiceStore::attributeNames().contains(name))
            out.insert(name, QString::fromUtf8(static_cast<const char *>(value)));
    }
    return out;
}

void logError(const char *what, GError *error)
{
    if (error)
        ZLOG("Secret Service: %s failed (%s)", what, error->message);
}

} // namespace

const QStringList &SecretServiceStore::attributeNames()
{
    static const QStringList names = {
        QStringLiteral("account"),        QStringLiteral("protocol"), QStringLiteral("server"),
        QStringLiteral("securityDomain"), QStringLiteral("port"),     QStringLiteral("accessGroup"),
    };
    return names;
}

QList<SecretAttributes> SecretServiceStore::search(const SecretAttributes &query, bool all)
{
    QByteArrayList storage;
    const HashTable table = makeTable(query, storage);
    GError *raw = nullptr;
    // SECRET_SEARCH_UNLOCK asks for locked items to be unlocked, which may prompt the user and
    // hold up this call.
    const int flags = SECRET_SEARCH_UNLOCK | (all ? SECRET_SEARCH_ALL : 0);
    std::unique_ptr<GList, ListFree> list(
        secret_password_searchv_sync(schema(), table.get(), SecretSearchFlags(flags), nullptr, &raw));
    const Error error(raw);
    logError("search", error.get());
    QList<SecretAttributes> found;
    for (GList *l = list.get(); l; l = l->next) {
        // The getter returns a new reference, which HashTable releases at the end of each round.
        const HashTable attributes(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data)));
        if (attributes)
            found.append(fromTable(attributes.get()));
        if (!all)
            break;
    }
    return found;
}

std::optional<QString> SecretServiceStore::lookup(const SecretAttributes &query)
{
    QByteArrayList storage;
    const HashTable table = makeTable(query, storage);
    GError *raw = nullptr;
    std::unique_ptr<gchar, PasswordFree> secret(
        secret_password_lookupv_sync(schema(), table.get(), nullptr, &raw));
    const Error error(raw);
    logError("lookup", error.get());
    // A missing item and a failed call both end here; only the failure has been logged.
    if (!secret)
        return std::nullopt;
    return QString::fromUtf8(secret.get());
}

bool SecretServiceStore::store(const SecretAttributes &attributes, const QString &label,
                               const QString &secret)
{
    QByteArrayList storage;
    const HashTable table = makeTable(attributes, storage);
    const QByteArray labelText = label.toUtf8();
    QByteArray secretText = secret.toUtf8();
    GError *raw = nullptr;
    const gboolean ok =
        secret_password_storev_sync(schema(), table.get(), SECRET_COLLECTION_DEFAULT, labelText.constData(),
                                    secretText.constData(), nullptr, &raw);
    // Overwrites the UTF-8 copy once the synchronous call no longer needs it; the caller's QString
    // is untouched.
    secretText.fill('\0');
    const Error error(raw);
    logError("store", error.get());
    return ok;
}

bool SecretServiceStore::remove(const SecretAttributes &query)
{
    QByteArrayList storage;
    const HashTable table = makeTable(query, storage);
    GError *raw = nullptr;
    // FALSE means that nothing matched or that the call failed; only a failure sets raw.
    const gboolean removed = secret_password_clearv_sync(schema(), table.get(), nullptr, &raw);
    const Error error(raw);
    logError("clear", error.get());
    return removed;
}

} // namespace zembo
