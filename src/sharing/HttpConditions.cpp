/*
 * Reads three kinds of conditional or partial request fields into plain results, with no state
 * kept between calls. A Range value is checked against the file's size and becomes first and last
 * offsets, both inclusive. An entity-tag list is searched for one tag. An If value is scanned once
 * from left to right into lists of conditions, and the scan stops at the first thing it cannot
 * read.
 */
#include "sharing/HttpConditions.h"

#include <algorithm>

namespace zembo::HttpConditions {

RangeResult parseRange(const QByteArray &value, quint64 size, ByteRange *range)
{
    QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes="))
        return RangeResult::Whole;
    v = v.mid(6);
    if (v.contains(','))
        return RangeResult::Whole; // several ranges are answered whole
    const int dash = v.indexOf('-');
    if (dash < 0)
        return RangeResult::Whole;
    const QByteArray a = v.left(dash).trimmed(), b = v.mid(dash + 1).trimmed();
    bool okA = false, okB = false;
    if (a.isEmpty()) {
        const quint64 n = b.toULongLong(&okB);
        if (!okB)
            return RangeResult::Whole;
        if (n == 0 || size == 0)
            return RangeResult::Unsatisfiable;
        // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" gives the whole file, 0
        // to 999.
        range->first = n >= size ? 0 : size - n;
        range->last = size - 1;
        return RangeResult::One;
    }
    const quint64 first = a.toULongLong(&okA);
    if (!okA)
        return RangeResult::Whole;
    // The 0 for an empty file is never used: any first is >= 0, so the size check below returns
    // before size - 1 could wrap.
    quint64 last = size ? size - 1 : 0;
    if (!b.isEmpty()) {
        last = b.toULongLong(&okB);
        // Tested before the size: "bytes=9-5" on a 4-byte file is ill-formed, so Whole rather than
        // Unsatisfiable.
        if (!okB || last < first)
            return RangeResult::Whole;
    }
    if (first >= size)
        return RangeResult::Unsatisfiable;
    range->first = first;
    range->last = std::min(last, size - 1);
    return RangeResult::One;
}

bool tagMatches(const QByteArray &list, const QByteArray &tag)
{
    if (list.trimmed() == "*")
        return true;
    for (QByteArray t : list.split(',')) {
        t = t.trimmed();
        // Only the list's side loses the weak prefix, so the caller passes the tag quoted and
        // without "W/".
        if (t.startsWith("W/"))
            t = t.mid(2);
        if (t == tag)
            return true;
    }
    return false;
}

bool parseIf(const QByteArray &value, QList<IfList> *lists)
{
    int i = 0;
    const int n = value.size();
    QByteArray tag;
    const auto skip = [&] {
        while (i < n && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    skip();
    if (i >= n)
        return false;
    while (i < n) {
        skip();
        if (i >= n)
            break;
        if (value[i] == '<') {
            const int end = value.indexOf('>', i);
            if (end < 0)
                return false;
            // Stays in force for each list up to the next tag: in "<a> (...) (...)" both lists get
            // a.
            tag = value.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (value[i] != '(')
            return false;
        ++i;
        IfList list;
        list.resource = tag;
        while (true) {
            skip();
            if (i >= n)
                return false;
            if (value[i] == ')') {
                ++i;
                break;
            }
            IfCondition c;
            if (value.mid(i, 3) == "Not") {
                c.negated = true;
                i += 3;
                skip();
            }
            if (i < n && value[i] == '<') {
                const int end = value.indexOf('>', i);
                if (end < 0)
                    return false;
                c.isToken = true;
                c.value = value.mid(i + 1, end - i - 1);
                i = end + 1;
            } else if (i < n && value[i] == '[') {
                const int end = value.indexOf(']', i);
                if (end < 0)
                    return false;
                c.value = value.mid(i + 1, end - i - 1);
                if (c.value.startsWith("W/"))
                    c.value = c.value.mid(2);
                i = end + 1;
            } else {
                return false;
            }
            list.conditions.append(c);
        }
        if (list.conditions.isEmpty())
            return false;
        // Lists read before a later error stay in *lists, so the caller must heed a false return.
        lists->append(list);
    }
    // A value holding a resource tag but no list ends here as ill-formed.
    return !lists->isEmpty();
}

} // namespace zembo::HttpConditions
