#pragma once

#include "core/helpers/SafeFileWriter.h"

#include <QByteArray>
#include <QList>
#include <QString>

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
        int part = 0;
    };

    // encoding: empty to detect. plistMode: property lists are shown as XML text.
    static Result load(const QString &path, bool plistMode, const QString &encoding = {}, int part = 0,
                       const QList<qint64> &knownOffsets = {});
    // The bytes a text becomes: line ends put back, encoded, the mark in front; none when a
    // character cannot be encoded (failedAt: its index in text).
    static std::optional<QByteArray> bytesForText(const QString &text, const Result &as, qsizetype *failedAt);
    // "\n", "\r\n" or "\r" most used in the text, and whether more than one kind occurs.
    static QString dominantLineEnd(const QString &text, bool *mixed);
};

} // namespace zembo
