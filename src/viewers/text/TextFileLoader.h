#pragma once

#include "core/helpers/SafeFileWriter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zembo {

// Reads a text file for the text viewer (any thread; the viewer calls it on a worker).
// Files up to kEditableLimit are read whole: the encoding is found (or taken as given), line
// ends are noted and shown as "\n", and the file is editable only when the text written
// back unchanged gives exactly the file's bytes. Larger files are shown read-only in parts
// of about kPartSize bytes cut after a line end.
class TextFileLoader
{
public:
    static constexpr qint64 kEditableLimit = 16 * 1024 * 1024;
    static constexpr qint64 kPartSize = 1024 * 1024;

    enum class PlistKind { None, Xml, Binary };

    struct Result
    {
        bool loaded = false;
        QString error;    // why nothing was loaded
        QString text;     // line ends as "\n"
        QString encoding; // iconv name
        QByteArray bom;
        QString lineEnd = QStringLiteral("\n");
        bool mixedLineEnds = false;
        bool editable = false;
        QString readOnlyReason; // shown once when not editable
        PlistKind plist = PlistKind::None;
        SafeFileWriter::Identity identity;
        qint64 fileSize = 0;
        QList<qint64> partOffsets; // start of each part; more than one: shown in parts
        bool partsComplete = true; // false: the parts after the shown one's successor not yet found
        int part = 0;
        bool head = false; // only the head of the part was read (headBytes)
    };

    // encoding: empty to detect. plistMode: property lists are shown as XML text.
    // A file shown in parts: part starts are looked for only up to the end of the part asked
    // for, going on from knownOffsets (all of them when knownComplete).
    // headBytes > 0: of a part only about that many bytes from its start, cut after a line end.
    // The path is the bytes the system sees (a name need not be UTF-8).
    static Result load(const QByteArray &path, bool plistMode, const QString &encoding = {}, int part = 0,
                       const QList<qint64> &knownOffsets = {}, bool knownComplete = false,
                       qint64 headBytes = 0);
    static Result load(const QString &path, bool plistMode, const QString &encoding = {}, int part = 0,
                       const QList<qint64> &knownOffsets = {}, bool knownComplete = false,
                       qint64 headBytes = 0);
    // Every part start of a file shown in parts, going on from those `from` holds; none when
    // the file cannot be read or `stop` answered true.
    static std::optional<QList<qint64>> allPartStarts(const QByteArray &path, const Result &from,
                                                      const std::function<bool()> &stop = {});
    static std::optional<QList<qint64>> allPartStarts(const QString &path, const Result &from,
                                                      const std::function<bool()> &stop = {});
    // The bytes a text becomes: line ends put back, encoded, the mark in front; none when a
    // character cannot be encoded (failedAt: its index in text).
    static std::optional<QByteArray> bytesForText(const QString &text, const Result &as, qsizetype *failedAt);
    // "\n", "\r\n" or "\r" most used in the text, and whether more than one kind occurs.
    static QString dominantLineEnd(const QString &text, bool *mixed);
};

} // namespace zembo
