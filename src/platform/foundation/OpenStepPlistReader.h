#pragma once

#include "platform/foundation/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zembo {

// Reads the old-style text form of property lists and the key-equals-value lines of strings
// files. The form holds only strings, data, arrays and dictionaries.
//
// The bytes are decoded by their byte-order mark (UTF-16 in either order, UTF-8), else as
// UTF-8; UTF-16 without a mark is recognised by its zero bytes. Blanks include the line and
// paragraph separators; "//" and "/* */" comments are skipped. Empty or blank text is an empty
// dictionary. Text that goes on after a top-level string is read again as a strings file.
// Nesting deeper than 512 levels is refused. Errors name the line they were found on. Any
// thread.
class OpenStepPlistReader
{
public:
    static std::optional<PlistValue> read(const QByteArray &bytes, QString *error = nullptr);
    static std::optional<PlistValue> readText(const QString &text, QString *error = nullptr);
    // The text of the bytes by the rules above; *exact (when given) tells whether every byte
    // was valid in the encoding chosen (else replacement characters stand for some).
    static QString decode(const QByteArray &bytes, bool *exact = nullptr);
};

} // namespace zembo
