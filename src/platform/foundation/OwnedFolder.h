#pragma once

#include "platform/foundation/SafeWrite.h"

#include <QByteArray>
#include <QString>

namespace zembo {

// A folder of the account the process runs as (root's own when it runs as root), reached so
// that nobody else can have put anything in its place: the path is walked from "/" one
// component at a time without following links, every folder on the way owned by root or by
// the process's account and writable by nobody else (a sticky folder such as /tmp excepted:
// there only the owner of an entry may rename or remove it), and the folder itself owned by
// the process's account and writable by nobody else. Any thread.
class OwnedFolder
{
public:
    OwnedFolder() = default;
    OwnedFolder(OwnedFolder &&other) noexcept = default;
    OwnedFolder &operator=(OwnedFolder &&other) noexcept = default;
    OwnedFolder(const OwnedFolder &) = delete;
    OwnedFolder &operator=(const OwnedFolder &) = delete;

    // Opens the folder at the absolute path; with create, missing folders are made on the way
    // (mode 0700). Invalid, with the reason in *error, when the path fails the rules above.
    static OwnedFolder open(const QByteArray &path, bool create, QString *error = nullptr);
    // Makes a new folder of mode 0700 with a free name starting with prefix inside the
    // folder at parent (which must pass the rules above) and opens it.
    static OwnedFolder makeUnique(const QByteArray &parent, const QByteArray &prefix,
                                  QString *error = nullptr);

    bool isValid() const { return m_folder.isValid(); }
    // A descriptor of the folder (O_DIRECTORY, readable) for *at calls beneath it.
    int fd() const { return m_folder.fd(); }
    // The folder, for work beneath it.
    const SafeFolder &folder() const { return m_folder; }
    // The path it was opened by.
    const QByteArray &path() const { return m_path; }

    // Removes the folder (which must be empty by then) from its parent; made by makeUnique only.
    bool removeFromParent();

private:
    // container: the folder itself may be one on the way (a sticky /tmp) to hold a new one.
    static OwnedFolder walk(const QByteArray &path, bool create, bool container, QString *error);

    SafeFolder m_folder;
    SafeFolder m_parent;
    QByteArray m_path;
    QByteArray m_name;
};

} // namespace zembo
