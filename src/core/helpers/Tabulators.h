#pragma once

#include <QString>

namespace zembo {

// Tab expansion for the text viewers. Both conversions work line by line and keep every
// line's own ending: LF, CR, a CR LF pair (one ending), NEL, U+2028 and U+2029. Columns are
// counted in UTF-16 units. Widths below 1 leave the text unchanged.
class Tabulators
{
public:
    static bool containsTabulators(const QString &text);
    // Each tab becomes the spaces up to the next multiple of width (a tab at a multiple of
    // width becomes width spaces).
    static QString stringByExpandingTabulatorsWithWidth(const QString &text, int width);
    // At every tab stop (a multiple of width), from the last one inside the line down to
    // width: two or more spaces (at most width) directly before the stop become one tab.
    // Single spaces stay; tabs already in the line count as one column.
    static QString stringByUnexpandingTabulatorsWithWidth(const QString &text, int width);
};

} // namespace zembo
