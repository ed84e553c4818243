#pragma once

#include <QByteArray>
#include <QString>

namespace zembo {

// Free names for new files: "report.pdf" → "report (1).pdf" → "report (2).pdf".
//
// A name is split at its last dot into base and extension. When the base ends in a number
// in parentheses, counting continues from that number ("x (3).txt" → "x (4).txt");
// otherwise it starts at 1 ("photo (old).jpg" → "photo (old) (1).jpg"). A name without
// extension gets no trailing dot ("Makefile" → "Makefile (1)"), and a name that is only an
// extension keeps it (".profile" → " (1).profile"). Counting stops at INT_MAX: a number
// that high is treated as no number at all, so the name grows instead of wrapping around.
class UniqueFilePath
{
public:
    // The next candidate name for a file name (no folder part).
    static QString nextUniqueName(const QString &name);
    // The next candidate path in the same folder: folder + "/" + nextUniqueName(last
    // component). A file in the root folder gives a path starting with "//".
    static QString nextUniqueFilePath(const QString &path);
    // The path itself when nothing exists there (not even a dangling link); otherwise
    // nextUniqueFilePath() again and again until a path where nothing exists.
    static QString uniqueFilePath(const QString &path);

    // The same on names and paths given as bytes (names on disk need not be UTF-8; the
    // parts the rule reads, dots, parentheses and digits, are ASCII either way).
    static QByteArray nextUniqueNameBytes(const QByteArray &name);
    static QByteArray nextUniqueFilePathBytes(const QByteArray &path);
    static QByteArray uniqueFilePathBytes(const QByteArray &path);
};

} // namespace zembo
