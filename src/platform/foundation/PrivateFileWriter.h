#pragma once

#include <QByteArray>
#include <QString>

namespace zembo {

// Writes and sets aside the program's own files in the mobile user's folders (the
// preference file, the bookmark and shortcut files). The caller runs inside a
// MobileUserScope when the process runs as root.
//
// A file is written as a new file beside the old one (mode 0600, flushed) and renamed over
// the name itself, never through a link: when the program runs as root the folder belongs
// to someone else, and a link planted there must not make root write or chmod another file.
// The folder is made with mode 0700 when missing; the new file is given to the mobile user.
class PrivateFileWriter
{
public:
    // False with a reason in *error when the file could not be written; the old file is
    // then left as it was.
    static bool write(const QString &path, const QByteArray &data, QString *error = nullptr);

    // Renames whatever is at path to the first free name of path + suffix, then
    // path + suffix + "-2", "-3", …, never over an earlier entry; the new path, or empty when
    // nothing was moved.
    static QString moveAside(const QString &path, const QString &suffix);
};

} // namespace zembo
