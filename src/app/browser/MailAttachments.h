#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zembo {

// The files a mail program, started as the mobile user, is given to attach. A file goes only
// when that user can read it: it is opened as the user (the folders above it count as they
// would for the user). A file whose name is not text reaches the program as a copy made as
// the user, mode 0600, in a folder of this run that only the user may enter, below the
// system's temporary folder; the copies go when the program ends (removeCopies). Main thread.
class MailAttachments
{
public:
    struct File
    {
        // The file's path as the bytes the system sees.
        QByteArray path;
        // The name the listing shows (a copy takes it).
        QString shownName;
    };

    // The paths to hand to the mail program, in order; files the user cannot read (or that
    // are no regular files) are left out.
    static QStringList prepare(const QList<File> &files);
    // Removes the copies and their folder (as the user who owns them).
    static void removeCopies();
    // The folder the copies of this run are in (empty before the first copy).
    static QByteArray copiesFolder();
};

} // namespace zembo
