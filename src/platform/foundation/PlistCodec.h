#pragma once

#include "platform/foundation/PlistValue.h"

#include <QFileDevice>

#include <optional>

namespace zembo {

// Reads property lists in the XML, binary and OpenStep forms and writes the XML and binary
// ones: XML through PlistXmlReader and PlistXmlWriter, binary through PlistBinaryReader
// (once BinaryPlistCheck has passed the bytes) and PlistBinaryWriter, the OpenStep text
// through OpenStepPlistReader.
// Values nested deeper than kMaxDepth levels below the top one are refused in every form.
//
// Readers answer std::nullopt for text that is no property list of the format, and put a
// short English reason into *error when given. Writers answer an empty byte array on
// failure: the tree holds an Invalid value, a date that is not finite or falls outside the
// years 1 to 9999 (dates beyond 32-bit seconds from 2001 are kept whole both ways, with
// four-digit years in XML), or, for XML, text with a character XML cannot carry.
//
// Dictionaries keep the key order of the file when read and are written in their order.
// Numbers read from a file are integers of type 'q' (or 'Q' for values above the signed
// 64-bit range, which are written back unsigned) or reals of type 'd'; booleans, dates,
// data and UIDs keep their kinds. Numbers are read and written with "." as decimal sign,
// whatever the process locale. All members may be called from any thread.
class PlistCodec
{
public:
    enum class Format { Xml, Binary, OpenStep }; // OpenStep: read only

    static constexpr int kMaxDepth = 512;

    static std::optional<PlistValue> fromXml(const QByteArray &xml, QString *error = nullptr);
    static std::optional<PlistValue> fromBinary(const QByteArray &data, QString *error = nullptr);
    // Detects the format by content: "bplist00" is binary; "<?xml", "<!DOCTYPE" or "<plist"
    // after an optional byte-order mark and blanks is XML; anything else is OpenStep text
    // (strings files included). *format tells which one it was. Empty data is refused.
    static Format detectFormat(const QByteArray &data);
    static std::optional<PlistValue> fromData(const QByteArray &data, Format *format = nullptr,
                                              QString *error = nullptr);

    static QByteArray toXml(const PlistValue &value, QString *error = nullptr);
    static QByteArray toBinary(const PlistValue &value, QString *error = nullptr);
    static QByteArray toData(const PlistValue &value, Format format, QString *error = nullptr);

    // Reads a whole file in either format.
    static std::optional<PlistValue> load(const QString &path, Format *format = nullptr,
                                          QString *error = nullptr);
    // Writes a file atomically: the old file stays whole until the new one is complete.
    // With permissions given the new file gets them before it replaces the old one;
    // otherwise an existing file's permissions are kept and a new file gets the default.
    static bool save(const PlistValue &value, const QString &path, Format format, QString *error = nullptr,
                     std::optional<QFileDevice::Permissions> permissions = std::nullopt);
};

} // namespace zembo
