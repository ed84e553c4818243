/*
 * Turns the text of a 7z listing into one entry for each member that is not a folder. parse()
 * gathers the fields of a block in a hash, and addEntry() makes a row of them or drops the block.
 * Lines that do not fit are skipped without an error.
 */
#include "core/archive/SevenZipListing.h"

#include <QDateTime>
#include <QHash>
#include <QList>

namespace zembo {

namespace {

QDateTime parseModified(const QByteArray &value)
{
    // "2026-12-14 15:12:04.3911004": whole seconds are enough for the listing.
    const QByteArray seconds = value.left(19);
    // A missing or malformed date gives an invalid QDateTime. The text names no zone, so it is
    // taken as local time.
    QDateTime time =
        QDateTime::fromString(QString::fromLatin1(seconds), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return time;
}

void addEntry(const QHash<QByteArray, QByteArray> &fields, std::vector<archiveEntry> &entries)
{
    const auto path = fields.constFind("Path");
    if (path == fields.cend() || path->isEmpty())
        return;
    if (fields.value("Folder") == "+" || fields.value("Attributes").startsWith('D'))
        return;
    archiveEntry entry;
    entry.rawPath = *path;
    entry.filePath = QString::fromUtf8(*path);
    bool ok = false;
    // A missing or unreadable number converts to 0, so the size is 0 when neither field can be
    // used.
    const qulonglong size = fields.value("Size").trimmed().toULongLong(&ok);
    const qulonglong packed = fields.value("Packed Size").trimmed().toULongLong();
    entry.fileSize = ok && size > 0 ? size : packed;
    entry.modificationDate = parseModified(fields.value("Modified"));
    entries.push_back(std::move(entry));
}

} // namespace

std::vector<archiveEntry> SevenZipListing::parse(const QByteArray &output)
{
    std::vector<archiveEntry> entries;
    QHash<QByteArray, QByteArray> fields;
    const QList<QByteArray> lines = output.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            if (!fields.isEmpty())
                addEntry(fields, entries);
            fields.clear();
            continue;
        }
        // The first " = " divides the line, so "Path = a = b" gives the key "Path" and the value
        // "a = b".
        const qsizetype equals = line.indexOf(" = ");
        if (equals <= 0) {
            // "Key =" with an empty value.
            if (line.endsWith(" ="))
                fields.insert(line.left(line.size() - 2), QByteArray());
            continue;
        }
        const QByteArray key = line.left(equals);
        // A new "Path" starts a new member even without the empty line between.
        if (key == "Path" && fields.contains("Path")) {
            addEntry(fields, entries);
            fields.clear();
        }
        fields.insert(key, line.mid(equals + 3));
    }
    // The last block may end without an empty line after it.
    if (!fields.isEmpty())
        addEntry(fields, entries);
    return entries;
}

} // namespace zembo
