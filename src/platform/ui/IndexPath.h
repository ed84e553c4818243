/*
 * Names a table row by section and row, with the comparison, hash and debug output that Qt and
 * standard containers use.
 */
#pragma once

#include <QDebug>
#include <QHashFunctions>

namespace zembo {

// A row of a sectioned table.
struct IndexPath
{
    int section = 0;
    int row = 0;

    // Checks only the signs; whether the table has such a row is not known here.
    bool isValid() const { return section >= 0 && row >= 0; }
    friend bool operator==(const IndexPath &a, const IndexPath &b)
    {
        return a.section == b.section && a.row == b.row;
    }
    friend bool operator!=(const IndexPath &a, const IndexPath &b) { return !(a == b); }
    friend bool operator<(const IndexPath &a, const IndexPath &b)
    {
        // Rows count only within the same section: (0, 9) comes before (1, 0).
        return a.section != b.section ? a.section < b.section : a.row < b.row;
    }
    friend size_t qHash(const IndexPath &p, size_t seed = 0) { return qHashMulti(seed, p.section, p.row); }
};

inline QDebug operator<<(QDebug d, const IndexPath &p)
{
    QDebugStateSaver s(d);
    d.nospace() << "IndexPath(" << p.section << ", " << p.row << ")";
    return d;
}

} // namespace zembo
