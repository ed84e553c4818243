#pragma once

#include "platform/foundation/PlistValue.h"

#include <QByteArray>
#include <QString>

namespace zembo {

// Writes the XML form of property lists in one pass over the tree, with no recursion.
//
// The layout is the usual one: the XML declaration and document type, <plist version="1.0">,
// the top value at the left margin and one tab of indentation per level; empty containers
// as <array/> and <dict/>. Text of strings and keys is written as it is, with "&", "<" and
// ">" escaped and a carriage return as "&#13;" (a raw one would be read back as a line
// feed). Integers of an unsigned type code whose 64 bits read negative are written
// unsigned; reals in their shortest exact form ("nan", "+infinity", "-infinity" for the
// values that have no digits); dates in whole seconds (rounded down) with four-digit years
// 0001 to 9999; data as base64 in lines; UIDs as a dictionary holding "CF$UID".
//
// Answers an empty array and sets *error for a tree that the form cannot carry: an Invalid
// value, a date outside the years 1 to 9999, text with a character XML 1.0 does not allow
// (NUL and other control characters but tab and line feed, U+FFFE, U+FFFF, an unpaired
// surrogate; the error names the key path), or values nested deeper than 512 levels below
// the top one. Any thread.
class PlistXmlWriter
{
public:
    static QByteArray write(const PlistValue &value, QString *error = nullptr);
};

} // namespace zembo
