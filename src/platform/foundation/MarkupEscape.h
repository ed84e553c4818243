#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zembo {

// What is escaped beside "&", "<" and ">": quotes ("&quot;", "&#39;") for text that may stand
// in an attribute, or carriage returns ("&#13;", which an XML reader would otherwise read as
// a line feed).
enum class MarkupExtra { Quotes, CarriageReturn };

// Appends UTF-8 text to out with the characters of markup written as entities; runs of
// other bytes are copied whole.
void appendMarkupEscaped(QByteArray &out, QByteArrayView utf8, MarkupExtra extra);

} // namespace zembo
