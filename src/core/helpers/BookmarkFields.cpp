/*
 * Looks up fields of property-list bookmark nodes by key and gives two built-in folder titles a
 * localized form. The node's type string decides where a value is found: title looks in different
 * places for folders and leaves, and children asks isFolder first, so a leaf gives an empty array
 * even if it carries a "Children" entry. A separate table tells which key labels the dictionaries
 * inside certain arrays. The functions share no state.
 */
#include "core/helpers/BookmarkFields.h"

#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/StringTable.h"

namespace zembo {

bool BookmarkFields::isFolder(const PlistValue &node)
{
    return node.value(QStringLiteral("WebBookmarkType")).toString() == QLatin1String("WebBookmarkTypeList");
}

QString BookmarkFields::UUID(const PlistValue &node)
{
    return node.value(QStringLiteral("WebBookmarkUUID")).toString();
}

QString BookmarkFields::title(const PlistValue &node)
{
    const QString type = node.value(QStringLiteral("WebBookmarkType")).toString();
    if (type == QLatin1String("WebBookmarkTypeList"))
        return node.value(QStringLiteral("Title")).toString();
    if (type == QLatin1String("WebBookmarkTypeLeaf"))
        return node.value(QStringLiteral("URIDictionary")).value(QStringLiteral("title")).toString();
    return {};
}

PlistArray BookmarkFields::children(const PlistValue &node)
{
    if (!isFolder(node))
        return {};
    return node.value(QStringLiteral("Children")).toArray();
}

QString BookmarkFields::localizeBookmark(const QString &title)
{
    // The match is exact and case-sensitive, so a title such as "bookmarksbar" comes back
    // unchanged.
    if (title == QLatin1String("BookmarksBar"))
        return localizedString("Bookmarks Bar");
    if (title == QLatin1String("BookmarksMenu"))
        return localizedString("Bookmarks Menu");
    return title;
}

QString keyForDictionaryName(const QString &arrayKey)
{
    // Rows pair an array's key with the naming key of its elements; a new array needs only a new
    // row.
    static const std::pair<const char *, const char *> table[] = {
        {"CFBundleDocumentTypes", "CFBundleTypeName"},
        {"UTExportedTypeDeclarations", "UTTypeIdentifier"},
        {"UTImportedTypeDeclarations", "UTTypeIdentifier"},
        {"CFBundleURLTypes", "CFBundleURLName"},
        {"PayloadContent", "PayloadDisplayName"},
        {"Services", "ServiceName"},
        {"Mappings", "ABProperty"},
        {"StatusBarImages", "CarrierName"},
        {"apns", "apn"},
    };
    for (const auto &[array, key] : table) {
        if (arrayKey == QLatin1String(array))
            return QString::fromLatin1(key);
    }
    return {};
}

} // namespace zembo
