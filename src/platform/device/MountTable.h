#pragma once

#include <QList>
#include <QString>

namespace zembo {

// The file systems mounted now, as the kernel lists them for this process
// (/proc/self/mountinfo, read through libmount: escaped names decoded, nothing stat'ed, so a
// dead network or FUSE mount cannot block the read).
class MountTable
{
public:
    struct Entry
    {
        QString mountPoint;
        // The mounted device ("/dev/loop3") or the name the file system gave ("fuseiso").
        QString source;
        QString fileSystemType;
        QString options;
    };

    // In mount order; empty (and logged) when the table cannot be read.
    static QList<Entry> entries();
    // The last entry mounted at exactly this path, if any.
    static bool find(const QString &mountPoint, Entry *entry = nullptr);
};

} // namespace zembo
