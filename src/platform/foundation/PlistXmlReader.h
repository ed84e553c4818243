#pragma once

#include "platform/foundation/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zembo {

// Reads the XML form of property lists in one pass over the text (QXmlStreamReader), with no
// recursion: time and memory grow linearly with the input.
//
// The document element is <plist> holding one value, or the value element itself. Values:
// <dict> (<key> and value pairs; a repeated key keeps its first place and its last value),
// <array>, <string>, <integer> (decimal or 0x hexadecimal, up to 2^64-1; values above the
// signed 64-bit range are type 'Q'), <real> (also "nan", "inf", "infinity" in any case, with
// an optional sign), <true/>, <false/>, <date> (YYYY-MM-DDTHH:MM:SSZ with a year of one to
// four digits; the later fields may be left out), <data> (base64, blanks ignored). A <dict>
// holding only an integer under "CF$UID" is a UID. String and key text is kept exactly;
// comments, processing instructions and the document type are skipped.
//
// Entities declared in the document type are expanded within QXmlStreamReader's expansion
// limit, and a document whose references would expand to more than 1 Mi characters in all is
// refused before any is expanded; external entities are never fetched: a document declaring
// one is refused, as is a reference the reader cannot resolve. Values nested deeper than 512 levels below the
// top one are refused as soon as the first one is met. Any thread.
class PlistXmlReader
{
public:
    static std::optional<PlistValue> read(const QByteArray &xml, QString *error = nullptr);
};

} // namespace zembo
