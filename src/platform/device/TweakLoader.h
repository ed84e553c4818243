#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace zembo {

// Loads the optional tweak libraries at start: a fixed list of file names tried in order
// inside the tweak folder (StandardFolders::tweaksPath()).
//
// Only a regular file owned by the trusted owner (root) and writable by nobody else (no
// group or other write bit) is loaded, and only from a folder that passes the same test,
// reached from "/" through folders each owned by root (or the trusted owner) and writable by
// nobody else, no link followed on the way; a file that fails is logged and skipped. The
// file is opened relative to the checked folder's descriptor, once, and loaded from that
// open file, so neither can be swapped between the check and the load. Loaded libraries (and the
// descriptors they were loaded through) stay until the program ends.
class TweakLoader
{
public:
    enum class Outcome { Missing, Refused, Failed, Loaded };

    struct Attempt
    {
        QString path;
        Outcome outcome = Outcome::Missing;
        void *handle = nullptr; // the library handle when loaded
    };

    explicit TweakLoader(QString folder, uid_t trustedOwner = 0);

    // The 16 names, in the order they are tried ("RotationInhibitor.dylib" twice).
    static const QStringList &libraryNames();

    // Tries every name of libraryNames() and answers one attempt per name, in order.
    QList<Attempt> loadAll() const;
    // Tries one file of the folder.
    Attempt load(const QString &name) const;

private:
    Attempt load(int dir, const QString &name) const;

    QString m_folder;
    uid_t m_trustedOwner;
};

} // namespace zembo
