/*
 * Gives the tests a private keyring and fills, searches and empties it through secret-tool, so the
 * program's own keyring code is checked against an independent one. A test calls useSharedKeyring
 * first and goes on only if it returns true. Storing, searching and clearing all add the same
 * schema and access group.
 */
#include "RemoteUiTestSupport.h"

#include "SecretServicePeer.h"
#include "core/store/FileHandler.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/secrets/SecretStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace zembo::test {

namespace {

QStringList programAttributes()
{
    return {"xdg:schema", SecretServiceStore::SchemaName, "accessGroup",
            QString::fromLatin1(FileHandler::KeychainAccessGroup)};
}

} // namespace

bool useSharedKeyring()
{
    for (const char *tool : {"gnome-keyring-daemon", "dbus-run-session", "secret-tool"})
        if (!requireTool(QLatin1String(tool)))
            return false;
    if (!SecretServicePeer::shared())
        return false;
    SecretStore::setShared(nullptr);
    return true;
}

QStringList keyringSecrets(const QStringList &attributes)
{
    QByteArray out;
    runTool("secret-tool", QStringList{"search", "--all"} + programAttributes() + attributes, &out);
    // Each item: a "[/path]" line, then "label = ...", "secret = ...", dates and schema.
    QStringList secrets;
    // A "[" line opens an item with an empty secret and "secret = pw of ten" fills it from
    // character 9 on. An item without a secret line stays as an empty string, so the size is still
    // the number of items.
    for (const QByteArray &raw : out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(u'['))
            secrets.append(QString());
        else if (line.startsWith(QLatin1String("secret = ")) && !secrets.isEmpty())
            secrets.last() = line.mid(9);
    }
    return secrets;
}

bool storeKeyringItem(const QStringList &attributes, const QString &secret)
{
    // The secret goes in through standard input, where secret-tool reads it, and not as an
    // argument.
    return runTool("secret-tool",
                   QStringList{"store", "--label=zembo test"} + programAttributes() + attributes, nullptr,
                   secret.toUtf8()) == 0;
}

void clearKeyring()
{
    runTool("secret-tool", QStringList{"clear"} + programAttributes());
}

} // namespace zembo::test
