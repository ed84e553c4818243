#pragma once

#include "core/store/SearchMatcher.h"
#include "platform/foundation/PlistValue.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>

namespace zembo {

// The search through one level of a property list and every container below it. Runs on a
// worker over a copy of the level (values are copy-on-write, so the copy costs nothing and
// later edits do not reach it); a generation counter cancels it.
class PropertyListSearch
{
public:
    struct Record
    {
        QString key;             // the dictionary key, or "3:" for an array element
        QVariant step;           // the key or the index in the parent
        PlistValue value;        // the element when found
        QVariantList parentPath; // the parent's path from the document's root
        QString path;            // the parent's path below the searched level ("" for the level)
    };
    using Post = std::function<void(QList<Record> batch)>;

    // Walks level (found at levelPath) depth first, each element's record before those of the
    // elements inside it; dictionaries by keys sorted without regard to case. Records go to post
    // in batches. Stops as soon as generation differs from myGeneration; answers whether the
    // walk went to its end.
    static bool search(const PlistValue &level, const QVariantList &levelPath, const SearchMatcher &matcher,
                       const std::atomic<int> &generation, int myGeneration, const Post &post,
                       int batchSize = 256);

    // The text an element is found by (none for booleans and values of other kinds).
    static std::optional<QString> valueText(const PlistValue &value);
    // Whether the element is found: by its value text first, then by its key.
    static bool matches(const PlistValue &value, const QString &key, const SearchMatcher &matcher);
};

} // namespace zembo
