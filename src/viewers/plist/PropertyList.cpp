/*
 * Resolves paths of dictionary keys and array indexes against a property-list tree and turns them
 * into texts for display. valueAtPath does the lookup, and nameOfItemInListWithName calls it with
 * one step at a time so that it sees both the parent and the child of each step. Nothing is stored
 * between calls, and the pointers handed out point into the caller's tree.
 */
#include "viewers/plist/PropertyList.h"

#include "core/helpers/BookmarkFields.h"
#include "viewers/plist/PlistValueFormatting.h"

#include "platform/foundation/StringTable.h"

namespace zembo {

QString PropertyList::keyForDictionaryName(const QString &arrayKey)
{
    return zembo::keyForDictionaryName(arrayKey);
}

const PlistValue *PropertyList::valueAtPath(const PlistValue &root, const QVariantList &path)
{
    const PlistValue *current = &root;
    for (const QVariant &step : path) {
        // The kind of step must fit the container: a string "3" does not address an array element,
        // nor a number a dictionary key. Both end in null.
        if (current->isArray() && step.typeId() != QMetaType::QString) {
            const qsizetype index = step.toLongLong();
            const PlistArray &array = current->toArray();
            if (index < 0 || index >= array.size())
                return nullptr;
            current = &array.at(index);
        } else if (current->isDictionary() && step.typeId() == QMetaType::QString) {
            const PlistDictionary &dictionary = current->toDictionary();
            const qsizetype index = dictionary.indexOf(step.toString());
            if (index < 0)
                return nullptr;
            current = &dictionary.valueAt(index);
        } else {
            return nullptr;
        }
    }
    return current;
}

std::optional<QString> PropertyList::nameOfItemInListWithName(const QVariantList &path,
                                                              const PlistValue &list, const QString &listName)
{
    if (path.isEmpty())
        return std::nullopt;
    const PlistValue *current = &list;
    QString name = listName;
    // The name is carried from step to step, because an array's own name decides which member
    // names its dictionaries. For the path "items", 2 the name becomes "items" first, and
    // keyForDictionaryName("items") then gives the member for element 2.
    for (const QVariant &step : path) {
        const PlistValue *parent = current;
        current = valueAtPath(*parent, {step});
        if (!current)
            return std::nullopt;
        if (parent->isDictionary())
            name = step.toString();
        else if (current->isArray())
            name = localizedString("Array");
        else
            name = PlistValueFormatting::dictionaryText(*current, keyForDictionaryName(name));
    }
    return name;
}

QString PropertyList::pathText(const QVariantList &path)
{
    if (path.isEmpty())
        return QStringLiteral("/");
    QString text;
    for (const QVariant &step : path)
        text += u'/' + step.toString();
    return text;
}

} // namespace zembo
