#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zembo::test {

// One private Secret Service for the whole test program, started on first use and made the
// program's saved-password store; false (the test skips, or fails in CI) without the tools.
bool useSharedKeyring();
// The secrets of the items of the program's schema and access group that secret-tool finds
// with these further attributes ("server", "h", ...), one per item.
QStringList keyringSecrets(const QStringList &attributes = {});
// Saves an item as the program would, with secret-tool.
bool storeKeyringItem(const QStringList &attributes, const QString &secret);
// Removes every item of the access group.
void clearKeyring();

} // namespace zembo::test
