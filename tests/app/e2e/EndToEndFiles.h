#pragma once

#include "support/Guard.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace zembo::test {

// The preference file, written by plistutil as a user's saved file would be: the saved tabs
// (first one active) and further <key>/value pairs given as property-list XML.
bool writePreferences(const QStringList &tabFolders, const QString &moreXml);
// A file of 1 MiB from /dev/urandom.
bool randomFile(const QString &path);
// Both files exist and cmp finds them equal.
bool sameContent(const QString &x, const QString &y);
// Waits, serving events, until the condition holds; false on time-out.
bool eventually(const std::function<bool()> &condition, int ms = kGuardMs);

} // namespace zembo::test
