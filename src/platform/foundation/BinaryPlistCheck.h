#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace zembo {

// Checks the object table of a binary property list before the binary reader is given the
// bytes, so that a list whose tree, expanded, would be too deep or too large for any
// consumer of the value (editors and writers walk the expanded tree) is refused unread.
//
// One iterative walk over the references from the top object, measuring every object once
// (linear in the references of the file):
// - the trailer, the offset table and every container's reference list must lie inside the
//   file, and every reference must name an object of the table; a reference cycle is
//   malformed;
// - a chain of references deeper than maxDepth objects below the top one is too deep;
// - the expanded tree, in which an object referenced twice is counted twice, must stay within
//   a budget: its values at most the file's references plus 8 per object plus 2^20 (so
//   leaves shared by many containers, such as keys repeated in every dictionary, pass, but a
//   chain of containers each holding the next one twice does not), and the bytes of its
//   strings and data at most 16 times the file's size plus 256 MiB.
// Strings may hold NUL: the binary form keeps it (the XML writer refuses such text rather
// than change it). Any thread.
class BinaryPlistCheck
{
public:
    enum class Result { Acceptable, TooDeep, TooLarge, Malformed };

    static constexpr int kDefaultMaxDepth = 512;

    // shared, when given, is set to one flag per object: whether it is referred to more than
    // once (meaningful for an acceptable list).
    static Result check(QByteArrayView data, int maxDepth = kDefaultMaxDepth,
                        std::vector<bool> *shared = nullptr);
    // A short English reason for a result other than Acceptable.
    static QString reason(Result result);

    // The budgets of the expanded tree of a list of `size` bytes and `count` objects: its values,
    // and the bytes of its strings and data.
    static quint64 maxValues(quint64 size, quint64 count);
    static quint64 maxBytes(quint64 size);
};

} // namespace zembo
