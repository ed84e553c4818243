/*
 * Finds the elements of a property list whose value text or key a matcher accepts, walking it with
 * a stack of open containers instead of recursion. search hands an element to matches, which asks
 * valueText for the text to test, and passes the hits it has gathered to the caller's callback.
 * The generation counter is shared with the caller: once it differs from the number the walk began
 * with, the walk gives up.
 */
#include "viewers/plist/PropertyListSearch.h"

#include "platform/foundation/StringTable.h"
#include "viewers/plist/PlistValueFormatting.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zembo {

std::optional<QString> PropertyListSearch::valueText(const PlistValue &value)
{
    using K = PlistValueFormatting::ValueKind;
    switch (PlistValueFormatting::valueKind(value)) {
    case K::String:
        return value.toString();
    case K::Integer:
    case K::Real:
        return PlistValueFormatting::numberText(value);
    case K::Date:
        return PlistValueFormatting::dateText(value.toDateTime());
    case K::Data:
        return PlistValueFormatting::dataText(value.toData());
    case K::Array:
        return localizedString("Array");
    case K::Dictionary:
        return localizedString("Dictionary");
    // Booleans end here too, so an element of such a kind can be found by its key alone.
    default:
        return std::nullopt;
    }
}

bool PropertyListSearch::matches(const PlistValue &value, const QString &key, const SearchMatcher &matcher)
{
    const std::optional<QString> text = valueText(value);
    if (text && matcher.matches(*text))
        return true;
    return !key.isEmpty() && matcher.matches(key);
}

bool PropertyListSearch::search(const PlistValue &level, const QVariantList &levelPath,
                                const SearchMatcher &matcher, const std::atomic<int> &generation,
                                int myGeneration, const Post &post, int batchSize)
{
    // One frame per open container: depth first with an explicit stack, so any nesting is fine.
    struct Frame
    {
        PlistValue container;
        QStringList keys; // sorted, for dictionaries
        qsizetype next = 0;
        QVariantList path; // below the level
        QString pathText;
    };
    auto frameFor = [](const PlistValue &container, const QVariantList &path, const QString &pathText) {
        Frame frame{container, {}, 0, path, pathText};
        if (container.isDictionary()) {
            frame.keys = container.toDictionary().keys();
            std::stable_sort(frame.keys.begin(), frame.keys.end(), [](const QString &a, const QString &b) {
                const int c = a.compare(b, Qt::CaseInsensitive);
                return c != 0 ? c < 0 : a < b;
            });
        }
        return frame;
    };
    std::vector<Frame> stack;
    stack.push_back(frameFor(level, {}, QString()));
    QList<Record> batch;
    auto cancelled = [&] { return generation.load(std::memory_order_relaxed) != myGeneration; };
    quint64 visited = 0;
    while (!stack.empty()) {
        // The mask lets the counter be read on the 256th pass, the 512th and so on; passes that
        // merely close a container count as well.
        if ((++visited & 255) == 0 && cancelled())
            return false;
        Frame &frame = stack.back();
        const bool isArray = frame.container.isArray();
        const qsizetype count = isArray ? frame.container.count() : frame.keys.size();
        if (frame.next >= count) {
            stack.pop_back();
            continue;
        }
        // Advanced before a child is pushed, so that the parent goes on with its following element
        // once the child is popped.
        const qsizetype i = frame.next++;
        QVariant step;
        QString key;
        PlistValue element;
        if (isArray) {
            step = int(i);
            key = QStringLiteral("%1:").arg(i);
            element = frame.container.toArray().at(i);
        } else {
            key = frame.keys.at(i);
            step = key;
            element = frame.container.toDictionary().value(key);
        }
        if (matches(element, key, matcher)) {
            batch.append({key, step, element, levelPath + frame.path, frame.pathText});
            // The exchange hands the full list over and leaves an empty one to fill next.
            if (batch.size() >= batchSize)
                post(std::exchange(batch, {}));
        }
        if (element.isArray() || element.isDictionary()) {
            // Below the searched level, whose text is empty, key "a" gives "/a" and index 2 inside
            // it "/a/2".
            const QString childText = isArray ? QStringLiteral("%1/%2").arg(frame.pathText).arg(i)
                                              : QStringLiteral("%1/%2").arg(frame.pathText, key);
            const QVariantList childPath = frame.path + QVariantList{step};
            stack.push_back(frameFor(element, childPath, childText)); // frame is invalid from here
        }
    }
    // Asked once more because a walk of fewer than 256 passes has not looked at the counter yet;
    // its remaining records are then dropped.
    if (cancelled())
        return false;
    if (!batch.isEmpty())
        post(std::move(batch));
    return true;
}

} // namespace zembo
