#pragma once

#include "platform/foundation/ProcessIdentity.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace zembo {

// For the lifetime of the object every file operation of the calling thread runs with the
// mobile user's file-system ids (user, group and supplementary groups): the kernel checks
// it as that user, follows links only as far as that user may, and what it creates belongs
// to that user. Other threads are not affected. On destruction the thread's ids are
// restored. Nothing switches when the process does not run as root for another account.
//
// Every operation inside the mobile user's folders (creating them, the preference file, the
// inbox, the trash) runs inside such a bracket:
//   MobileUserScope asUser;
//   if (!asUser.isActive()) return false;
class MobileUserScope
{
public:
    explicit MobileUserScope(ProcessIdentity &identity = ProcessIdentity::current());
    ~MobileUserScope();
    MobileUserScope(const MobileUserScope &) = delete;
    MobileUserScope &operator=(const MobileUserScope &) = delete;

    // False when the switch was needed and failed: then nothing may be done for the user.
    bool isActive() const { return m_active; }

    // Makes the folder and its missing parents as the mobile user, new ones with the mode
    // (less the umask). True when the path is a folder afterwards; a folder the user may not
    // create (a link to a place of root or of another account on the way) is refused.
    static bool makeFolders(const QString &path, mode_t mode = 0755,
                            ProcessIdentity &identity = ProcessIdentity::current());

    // Whether the mobile user may make entries in the open folder (write and search), as the
    // kernel answers that user. False when the process does not act for another account; true
    // when the answer cannot be had (the caller's own switch then fails).
    static bool userMayWriteIn(int folderFd, ProcessIdentity &identity = ProcessIdentity::current());

private:
    ProcessIdentity &m_identity;
    std::optional<ProcessIdentity::FileIds> m_previous;
    bool m_active = true;
};

} // namespace zembo
