#include "core/types/ExecutableFiles.h"

#include <QMimeDatabase>

#include <sys/stat.h>

namespace zembo {

bool ExecutableFiles::isProgram(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(path.toLocal8Bit().constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return true;
    static const char *const programTypes[] = {"application/x-executable", "application/x-sharedlib",
                                               "application/x-shellscript", "application/x-desktop",
                                               "application/x-ms-dos-executable"};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char *name : programTypes) {
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

} // namespace zembo
