#pragma once

#include "platform/foundation/PlistValue.h"

#include <QString>
#include <QVariantList>

#include <optional>

namespace zembo {

// Naming rules of property-list containers. Containers are addressed by their path from the
// root: dictionary keys (QString) and array indexes (int).
class PropertyList
{
public:
    // The member that names the dictionaries of an array stored under arrayKey, or null.
    static QString keyForDictionaryName(const QString &arrayKey);
    // The display name of the container at path inside list, whose own name is listName:
    // its key in a dictionary; in an array "Array", or "Dictionary" / "Dictionary (member)"
    // after the naming member of the array's name. None for the root itself or a path that
    // leads nowhere. Walks the path only, so any depth is fine.
    static std::optional<QString> nameOfItemInListWithName(const QVariantList &path, const PlistValue &list,
                                                           const QString &listName);
    // The value at path, or null when the path leads nowhere.
    static const PlistValue *valueAtPath(const PlistValue &root, const QVariantList &path);
    // "/" for the root, else "/key/3/…".
    static QString pathText(const QVariantList &path);
};

} // namespace zembo
