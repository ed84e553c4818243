#pragma once

#include "platform/secrets/SecretStore.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace zembo {

// The saved password of one server account: an Internet-password item keyed by account,
// protocol, server and port within an access group. A wrapper lives for one read or one
// write; it caches nothing between uses. Items live in `SecretStore::shared()`.
//
// Account, protocol and server always match exactly: a password never goes to another
// protocol, and a scheme without a saved-password protocol (anything but "ftp", "ftps",
// "sftp", "http", "https") neither finds nor saves anything. A URL with a port finds only
// the item saved with that port; a URL without one finds the item saved without a port,
// else the account's item of another port.
class KeychainItemWrapper
{
public:
    // Keys of `genericPasswordQuery`, `keychainItemData` and the attribute dictionaries.
    static const QString Class;
    static const QString Account;
    static const QString Protocol;
    static const QString Server;
    static const QString SecurityDomain;
    static const QString Port;
    static const QString AccessGroup;
    static const QString Label;
    static const QString Description;
    static const QString ValueData;
    static const QString MatchLimit;
    static const QString ReturnAttributes;
    static const QString ReturnData;
    static const QString InternetPassword; // the value of Class

    // Status answered by deleteKeychainItemForAccessGroup.
    enum Status { Success = 0, ItemNotFound = -25300 };

    KeychainItemWrapper(const QUrl &url, const QString &accessGroup);

    QVariant objectForKey(const QString &key) const;
    void setObjectForKey(const QVariant &value, const QString &key);

    void writeToKeychain();
    void resetKeychainItem();
    QVariantMap dictionaryToSecItemFormat(const QVariantMap &dictionary) const;
    QVariantMap secItemFormatToDictionary(const QVariantMap &attributes) const;

    const QVariantMap &genericPasswordQuery() const { return m_genericPasswordQuery; }
    const QVariantMap &keychainItemData() const { return m_keychainItemData; }

    // Attribute dictionaries (no passwords) of every item of the group; none → nullopt.
    static std::optional<QList<QVariantMap>> keychainItemsForAccessGroup(const QString &group);
    static void deleteKeychainItemsForAccessGroup(const QString &group);
    // Deletes the items matching the account, protocol, server, security domain and port
    // the dictionary holds, within the group.
    static int deleteKeychainItemForAccessGroup(const QVariantMap &attributes, const QString &group);

    // The protocol code of a URL scheme; empty for a scheme without one.
    static QString protocolForScheme(const QString &scheme);

private:
    static SecretAttributes keyAttributes(const QVariantMap &map, bool withSecurityDomain);
    // The item `genericPasswordQuery` finds.
    std::optional<SecretAttributes> findItem() const;

    QVariantMap m_genericPasswordQuery;
    QVariantMap m_keychainItemData;
    bool m_hasProtocol = false;
};

} // namespace zembo
