#pragma once

#include "platform/foundation/PlistValue.h"

namespace zembo {

// Writes the binary form ("bplist00": objects, offset table, trailer) in one iterative pass,
// in time and memory linear in the tree.
//
// Objects are numbered in the order a depth-first walk meets them (a container before its
// elements, a dictionary's key before its value). Strings, dictionary keys (a pool of their
// own), integers, reals, dates, booleans, UIDs and data that are equal share one object;
// arrays and dictionaries are written once per occurrence. Text is ASCII when every character
// is, UTF-16 big-endian otherwise; integers take the fewest bytes of 1, 2, 4 or 8 (negative
// ones 8, unsigned ones above the signed 64-bit range 16); reals that a float holds exactly
// are written as floats; dates are written whole (any year, every fraction). References and
// offsets take the fewest bytes that hold the object count and the offset table's position.
//
// Answers an empty array, with a reason in *error, for an Invalid value, a date that is not
// finite, or nesting beyond PlistCodec::kMaxDepth. Any thread.
class PlistBinaryWriter
{
public:
    static QByteArray write(const PlistValue &value, QString *error = nullptr);
};

} // namespace zembo
