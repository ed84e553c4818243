#pragma once

#include "platform/foundation/PlistValue.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace zembo {

// How the property-list editor names and shows values: kinds, type names, the texts of
// numbers, dates and data, and the reading of typed numbers.
class PlistValueFormatting
{
public:
    enum class ValueKind {
        Dictionary,
        Array,
        String,
        Integer,
        Real,
        Boolean,
        OtherNumber,
        Date,
        Data,
        Other
    };

    static ValueKind valueKind(const PlistValue &value);
    // Strings, numbers, booleans, dates and data.
    static bool isLeaf(const PlistValue &value);
    // "Dictionary", "Array", "String", "Integer", "Float", "Boolean", "Date", "Data", else
    // "Unkown Type" (localized).
    static QString typeName(const PlistValue &value);

    // "###0.###############" with the locale's decimal separator: the shortest text that reads
    // back as the stored number (19.99, not 19.989999999999998), in plain notation (1e21 and
    // 1e-7 written out), at most 15 fraction digits; "NaN", "∞", "-∞".
    static QString numberText(const PlistValue &value, const QLocale &locale = QLocale());
    // Medium date and time in the local zone.
    static QString dateText(const QDateTime &date, const QLocale &locale = QLocale());
    // Lower-case hex, a blank after every four bytes, between angle brackets. With a limit,
    // longer data shows its first bytes, "…" and its size.
    static QString dataText(const QByteArray &data, qsizetype maxBytes = -1);
    // "Dictionary", or "Dictionary (member)" when namingKey names a member of it.
    static QString dictionaryText(const PlistValue &dictionary, const QString &namingKey);
    // "UID n".
    static QString uidText(const PlistValue &value);

    // The number typed into a number field, for a value stored as old: the words for
    // not-a-number and the infinities (any case, also "∞") give reals; otherwise the leading
    // number of the text read by the old value's storage kind (32-bit kinds clamped, unsigned
    // kinds unsigned, the locale's decimal separator). None when the text has no number.
    static std::optional<PlistValue> parseNumber(const QString &text, const PlistValue &old,
                                                 const QLocale &locale = QLocale());
    // Hex digits with blanks ignored; none for an odd digit count or another character.
    static std::optional<QByteArray> parseHex(const QString &text);
};

} // namespace zembo
