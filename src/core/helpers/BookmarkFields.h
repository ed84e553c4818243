#pragma once

#include "platform/foundation/PlistValue.h"

#include <QString>

namespace zembo {

// Readers of bookmark nodes: the property-list dictionaries of the bookmark file.
namespace BookmarkFields {

// A folder: its "WebBookmarkType" is "WebBookmarkTypeList".
bool isFolder(const PlistValue &node);
// The node's "WebBookmarkUUID" ("Root" for the root of the system browser's tree).
QString UUID(const PlistValue &node);
// A folder's "Title"; a leaf's "title" inside its "URIDictionary"; null otherwise.
QString title(const PlistValue &node);
// A folder's "Children"; empty for other nodes.
PlistArray children(const PlistValue &node);
// "BookmarksBar" and "BookmarksMenu" under their localized names; any other title as it is.
QString localizeBookmark(const QString &title);

} // namespace BookmarkFields

// The key whose value names the dictionaries inside an array stored under arrayKey
// ("CFBundleDocumentTypes" → "CFBundleTypeName", ...); null for any other key.
QString keyForDictionaryName(const QString &arrayKey);

} // namespace zembo
