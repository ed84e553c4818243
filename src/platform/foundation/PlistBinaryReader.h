#pragma once

#include "platform/foundation/PlistValue.h"

#include <QByteArrayView>

#include <optional>
#include <vector>

namespace zembo {

// Reads the binary form straight into a PlistValue tree, iteratively and in one pass over
// the object table. An object referenced from several places is built once and shared by
// the copies (values stay independent: a change detaches the copy it is made on), so keys
// repeated in every dictionary cost one string.
//
// Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed, of 16 bytes the low 64 bits
// (type 'Q' when the high half is zero and the value lies above the signed range); reals are
// type 'd'; dates keep their whole value; ordered sets and sets are read as arrays. Every
// offset, length and reference is checked against the file; a reference cycle, a dictionary
// key that is no string, nesting beyond maxDepth or an unknown object answers std::nullopt
// with a reason in *error. Callers meant to bound the expanded size of shared containers run
// BinaryPlistCheck first; given the objects that check found referred to more than once
// (shared), the reader keeps only those for later references. Any thread.
class PlistBinaryReader
{
public:
    static std::optional<PlistValue> read(QByteArrayView data, int maxDepth, QString *error = nullptr,
                                          const std::vector<bool> *shared = nullptr);
    // What BinaryPlistCheck::check and then read() with the check's list give, in one walk:
    // the reader counts the table's references to learn which objects to keep, and measures
    // the tree as it builds it against the check's budgets and depth. A list it refuses is
    // checked and read as above, so that the reason is the one those give.
    static std::optional<PlistValue> readChecked(QByteArrayView data, int maxDepth, QString *error = nullptr);
};

} // namespace zembo
