/*
 * Finds, reads and saves one server password through SecretStore. The constructor turns the URL
 * into a fixed query, which findItem() runs; a hit fills m_keychainItemData, password included,
 * while a miss fills it with blank texts and the URL's own attributes. setObjectForKey() changes
 * that dictionary and writes it straight to the store. keyAttributes() picks the entries that
 * identify an item, so labels, query flags and the password stay out of lookups. The static
 * methods work on an access group without a wrapper.
 */
#include "platform/secrets/KeychainItemWrapper.h"

#include "platform/foundation/Log.h"

#include <algorithm>

namespace zembo {

const QString KeychainItemWrapper::Class = QStringLiteral("class");
const QString KeychainItemWrapper::Account = QStringLiteral("account");
const QString KeychainItemWrapper::Protocol = QStringLiteral("protocol");
const QString KeychainItemWrapper::Server = QStringLiteral("server");
const QString KeychainItemWrapper::SecurityDomain = QStringLiteral("securityDomain");
const QString KeychainItemWrapper::Port = QStringLiteral("port");
const QString KeychainItemWrapper::AccessGroup = QStringLiteral("accessGroup");
const QString KeychainItemWrapper::Label = QStringLiteral("label");
const QString KeychainItemWrapper::Description = QStringLiteral("description");
const QString KeychainItemWrapper::ValueData = QStringLiteral("valueData");
const QString KeychainItemWrapper::MatchLimit = QStringLiteral("matchLimit");
const QString KeychainItemWrapper::ReturnAttributes = QStringLiteral("returnAttributes");
const QString KeychainItemWrapper::ReturnData = QStringLiteral("returnData");
const QString KeychainItemWrapper::InternetPassword = QStringLiteral("internetPassword");

namespace {

// Items saved for a URL without a port carry the port "0".
const QString kNoPort = QStringLiteral("0");

QString portText(const QUrl &url)
{
    // QUrl answers -1 for a URL without a port, so both -1 and 0 become "0".
    return url.port() > 0 ? QString::number(url.port()) : kNoPort;
}

// The item a lookup without a port takes among several: the one saved without a port,
// else the one with the lowest port.
bool preferredForAnyPort(const SecretAttributes &a, const SecretAttributes &b)
{
    // Ports are compared as numbers: 80 comes before 443, though as text "443" would sort first. A
    // missing attribute counts as 0.
    const uint portA = a.value(KeychainItemWrapper::Port, kNoPort).toUInt();
    const uint portB = b.value(KeychainItemWrapper::Port, kNoPort).toUInt();
    return portA < portB;
}

} // namespace

QString KeychainItemWrapper::protocolForScheme(const QString &scheme)
{
    // The keychain's four-character protocol codes, trimmed.
    if (scheme == QLatin1String("ftp"))
        return QStringLiteral("ftp");
    if (scheme == QLatin1String("ftps"))
        return QStringLiteral("ftps");
    if (scheme == QLatin1String("http"))
        return QStringLiteral("http");
    // Items are saved with the four-letter "htps", so answering "https" here would no longer find
    // them.
    if (scheme == QLatin1String("https"))
        return QStringLiteral("htps");
    if (scheme == QLatin1String("sftp"))
        return QStringLiteral("sftp");
    return QString();
}

// Copies just the identifying entries that the map holds. An absent entry stays absent, and since
// matching ignores attributes that a query doesn't name, each gap widens the match.
SecretAttributes KeychainItemWrapper::keyAttributes(const QVariantMap &map, bool withSecurityDomain)
{
    SecretAttributes attributes;
    for (const QString &key : {Account, Protocol, Server, Port, AccessGroup}) {
        const auto it = map.constFind(key);
        if (it != map.cend())
            attributes.insert(key, it->toString());
    }
    if (withSecurityDomain && map.contains(SecurityDomain))
        attributes.insert(SecurityDomain, map.value(SecurityDomain).toString());
    return attributes;
}

KeychainItemWrapper::KeychainItemWrapper(const QUrl &url, const QString &accessGroup)
{
    const QString protocol = protocolForScheme(url.scheme());
    m_hasProtocol = !protocol.isEmpty();

    m_genericPasswordQuery.insert(Class, InternetPassword);
    m_genericPasswordQuery.insert(Account, url.userName());
    if (m_hasProtocol)
        m_genericPasswordQuery.insert(Protocol, protocol);
    m_genericPasswordQuery.insert(Server, url.host());
    // Without a port the query matches the account's item whatever port it was saved with.
    if (url.port() > 0)
        m_genericPasswordQuery.insert(Port, portText(url));
    m_genericPasswordQuery.insert(AccessGroup, accessGroup);
    m_genericPasswordQuery.insert(MatchLimit, 1);
    m_genericPasswordQuery.insert(ReturnAttributes, true);

    if (const std::optional<SecretAttributes> found = findItem()) {
        QVariantMap attributes;
        for (auto it = found->cbegin(); it != found->cend(); ++it)
            attributes.insert(it.key(), it.value());
        m_keychainItemData = secItemFormatToDictionary(attributes);
        return;
    }
    // The dictionary is still empty here, so this only sets blank texts and removes nothing from
    // the store. It has to run before the inserts: afterwards it would delete by the new
    // attributes and blank the account.
    resetKeychainItem();
    m_keychainItemData.insert(Account, url.userName());
    if (m_hasProtocol)
        m_keychainItemData.insert(Protocol, protocol);
    m_keychainItemData.insert(Server, url.host());
    m_keychainItemData.insert(SecurityDomain, url.host());
    m_keychainItemData.insert(Port, portText(url));
    m_keychainItemData.insert(AccessGroup, accessGroup);
}

std::optional<SecretAttributes> KeychainItemWrapper::findItem() const
{
    if (!m_hasProtocol)
        return std::nullopt;
    const SecretAttributes query = keyAttributes(m_genericPasswordQuery, false);
    const bool anyPort = !query.contains(Port);
    // With a port, one hit is enough; without one, all hits are needed to choose among them. Of
    // items with the ports "0", "21" and "2121" the "0" one is taken; if it is missing, "21" wins.
    const QList<SecretAttributes> found = SecretStore::shared().search(query, anyPort);
    if (found.isEmpty())
        return std::nullopt;
    return *std::min_element(found.cbegin(), found.cend(), preferredForAnyPort);
}

QVariant KeychainItemWrapper::objectForKey(const QString &key) const
{
    return m_keychainItemData.value(key);
}

void KeychainItemWrapper::setObjectForKey(const QVariant &value, const QString &key)
{
    // A null value can't be used to erase an entry: it is ignored and nothing is written.
    if (!value.isValid() || value.isNull())
        return;
    const auto current = m_keychainItemData.constFind(key);
    if (current != m_keychainItemData.cend() && *current == value)
        return;
    m_keychainItemData.insert(key, value);
    writeToKeychain();
}

QVariantMap KeychainItemWrapper::secItemFormatToDictionary(const QVariantMap &attributes) const
{
    QVariantMap dictionary = attributes;
    dictionary.insert(Class, InternetPassword);
    // This empty text stays when the lookup finds no secret, so ValueData is present either way.
    dictionary.insert(ValueData, QString());
    // Queries with the item's own port and security domain, so that the secret comes from that
    // item and not from another one of the same account.
    const auto secret = SecretStore::shared().lookup(keyAttributes(attributes, true));
    if (secret)
        dictionary.insert(ValueData, *secret);
    return dictionary;
}

QVariantMap KeychainItemWrapper::dictionaryToSecItemFormat(const QVariantMap &dictionary) const
{
    QVariantMap item = dictionary;
    item.insert(Class, InternetPassword);
    // The password becomes UTF-8 bytes here; writeToKeychain() decodes it again for the store.
    item.insert(ValueData, dictionary.value(ValueData).toString().toUtf8());
    return item;
}

void KeychainItemWrapper::writeToKeychain()
{
    if (!m_hasProtocol) {
        ZLOG("Keychain: no password is saved for a server without a supported protocol");
        return;
    }
    SecretStore &store = SecretStore::shared();
    const QVariantMap item = dictionaryToSecItemFormat(m_keychainItemData);
    const SecretAttributes attributes = keyAttributes(item, true);
    const QString label = item.value(Label).toString();
    const QString secret = QString::fromUtf8(item.value(ValueData).toByteArray());

    // An update replaces the found item, whose attributes may carry another security domain.
    const std::optional<SecretAttributes> found = findItem();
    // The store replaces only an item with exactly equal attributes, so one that differs, say in
    // its security domain, would remain beside the new one. An item with port 2121 found by a URL
    // without a port keeps 2121 in m_keychainItemData, so a new password updates it in place.
    if (found && *found != attributes)
        store.remove(*found);
    store.store(attributes, label, secret);
}

void KeychainItemWrapper::resetKeychainItem()
{
    // The removal comes before the texts are blanked because it needs the old account to identify
    // the item. Protocol, server and port stay in the dictionary.
    if (!m_keychainItemData.isEmpty() && m_hasProtocol)
        SecretStore::shared().remove(keyAttributes(dictionaryToSecItemFormat(m_keychainItemData), true));
    m_keychainItemData.insert(Account, QString());
    m_keychainItemData.insert(Label, QString());
    m_keychainItemData.insert(Description, QString());
    m_keychainItemData.insert(ValueData, QString());
}

std::optional<QList<QVariantMap>> KeychainItemWrapper::keychainItemsForAccessGroup(const QString &group)
{
    const QList<SecretAttributes> found = SecretStore::shared().search({{AccessGroup, group}}, true);
    if (found.isEmpty())
        return std::nullopt;
    QList<QVariantMap> items;
    for (const SecretAttributes &attributes : found) {
        QVariantMap map;
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            map.insert(it.key(), it.value());
        map.insert(Class, InternetPassword);
        items.append(map);
    }
    return items;
}

void KeychainItemWrapper::deleteKeychainItemsForAccessGroup(const QString &group)
{
    SecretStore::shared().remove({{AccessGroup, group}});
}

int KeychainItemWrapper::deleteKeychainItemForAccessGroup(const QVariantMap &attributes, const QString &group)
{
    SecretAttributes query = keyAttributes(attributes, true);
    // The group argument overrides one in the dictionary, so the deletion stays within it. A
    // dictionary without any other identifying entry matches the whole group.
    query.insert(AccessGroup, group);
    return SecretStore::shared().remove(query) ? Success : ItemNotFound;
}

} // namespace zembo
