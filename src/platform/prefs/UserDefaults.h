#pragma once

#include "platform/foundation/PlistValue.h"

#include <QString>

namespace zembo {

// The program's user-defaults store: one property-list dictionary in a file, read once and
// written back whole by synchronize().
//
// Keys the program does not know survive a round trip. Kinds are kept exactly: a boolean is
// written as <true/>/<false/>, never as a number. Values answered for a key come from the
// file (or a later setObject), else from the registered defaults, which are never written.
//
// The file is written atomically (the old file stays whole until the new one is complete)
// with mode 0600, because it holds the web server password, and is given to the mobile user
// when the process runs as root. A symbolic link in the file's place is replaced, never
// written through. Its folder is made with mode 0700 when missing.
class UserDefaults
{
public:
    // The file name of the program's preference file inside the preferences folder.
    static QString fileName();
    // The program's preference file: StandardFolders::preferencesPath() + fileName().
    static QString standardPath();

    explicit UserDefaults(QString path = standardPath());

    const QString &path() const { return m_path; }

    // Reads the file. A missing file is an empty store (true). Anything else in the file's
    // place that is no readable property-list dictionary (a FIFO, a link, a folder, bad or
    // too deeply nested text) is moved aside under a free name ("<file>.bad", "<file>.bad-2",
    // …), logged, and the store starts empty (false). A file that may not be read is left
    // where it is (false) and is not overwritten until something is set. The file is opened
    // without following a link and without waiting on a FIFO or device.
    bool load();

    // Where load() moved the last bad file (empty when nothing was moved).
    const QString &movedAsidePath() const { return m_movedAside; }

    PlistValue objectForKey(const QString &key) const;
    void setObjectForKey(const PlistValue &value, const QString &key);
    void removeObjectForKey(const QString &key);
    void registerDefaults(const PlistDictionary &defaults);

    // Writes the file when something was set since the last load or write. Answers false
    // (with a reason in *error) when writing failed; the values in memory stay valid.
    bool synchronize(QString *error = nullptr);

    // The stored values (not the registered defaults).
    const PlistDictionary &persistentDomain() const { return m_values; }

private:
    QString moveAside();

    QString m_path;
    PlistDictionary m_values;
    PlistDictionary m_registered;
    QString m_movedAside;
    bool m_dirty = false;
};

} // namespace zembo
