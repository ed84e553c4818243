/*
 * Decides whether a path names a program, cheapest test first: file status and execute bits, then
 * the content type.
 */
#include "core/types/ExecutableFiles.h"

#include "platform/foundation/RegularFile.h"

#include <QFile>
#include <QMimeDatabase>

#include <sys/stat.h>

namespace zembo {

bool ExecutableFiles::isProgram(const QString &path)
{
    return isProgram(QFile::encodeName(path));
}

bool ExecutableFiles::isProgram(const QByteArray &path)
{
    struct stat st
    {
    };
    // Directories are excluded before the bits are tested, because their execute bits mean
    // permission to enter.
    if (::stat(path.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return true;
    static const char *const programTypes[] = {"application/x-executable", "application/x-sharedlib",
                                               "application/x-shellscript", "application/x-desktop",
                                               "application/x-ms-dos-executable"};
    // The content read from the file the bytes name (a regular file only: nothing waits).
    QFile file;
    // Without a slash lastIndexOf() gives -1, so the whole path is the name.
    const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
    // A file that cannot be opened is judged by its extension alone.
    const QMimeType type = RegularFile::open(file, path, RegularFile::Links::Follow)
                               ? QMimeDatabase().mimeTypeForFileNameAndData(name, &file)
                               : QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    for (const char *name : programTypes) {
        // inherits() also accepts the type itself, so both exact and derived types match.
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

} // namespace zembo
