#pragma once

#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/SafeWrite.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace zembo {

// What UserPathWalk::walk is asked for.
struct UserPathWalkOptions
{
    // A link at the last component is followed (as the rest of the walk follows links);
    // otherwise the entry is the link itself.
    bool followEntryLink = false;
    // The entry opened with these open flags (O_NOFOLLOW and O_CLOEXEC added), with the ids
    // that work on the path, and checked to be the entry the walk found. A missing entry then
    // fails the walk (ENOENT).
    std::optional<int> openEntry;
};

// A path walked once, deciding whose ids work on it.
//
// Root acting for another account (ProcessIdentity::actsForOtherUser) must not follow that
// account's path as root and only then ask whether the account may work where it ended: any
// folder on the way that an account may change can be exchanged for a link to one of root's
// in the meantime. UserPathWalk goes from "/" one component at a time, never letting the
// kernel follow a link, and asks of every folder it stands in and of the entry itself whether
// an account other than root may change it:
//   - a folder owned by an account other than root, or writable by group or others (ACLs show
//     in the group bits), unless it is sticky: then only the owner of an entry may rename or
//     remove it, so the entries below count by their own owner;
//   - an entry (folder, file, link) owned by an account other than root, a folder or file
//     writable by group or others; a missing entry in a folder where others may make one
//     (sticky or not);
//   - a link the walk follows counts as an entry on the way.
// If anything is, the path is the user's (userControls()): the rest of the walk is done with
// the mobile user's file-system ids (MobileUserScope), and so must be every operation on what
// the walk hands back (run()). Otherwise no account but root could have changed the path and
// root works on it.
//
// Links: one no other account could have made or changed (root's, in root's folder) is
// followed as the kernel would follow it; on the user's part of the path links are followed
// with the user's ids, as that user's own lookups would. At most 40 links per walk (ELOOP).
// ".." goes to the folder's real parent.
//
// After the walk a caller works with the descriptors alone: the folder that holds the entry,
// the entry's name in it, and the entry opened when asked. The path is never resolved again,
// and a tool is given a working folder by descriptor or a descriptor, never the path.
//
// When the process does not act for another account the walk is the plain one: links are
// followed everywhere on the way as the account's own lookups follow them, run() works as the
// process, and userControls() is false. Any thread; failures leave errno in error().
class UserPathWalk
{
public:
    using Options = UserPathWalkOptions;

    UserPathWalk() = default;
    UserPathWalk(UserPathWalk &&) noexcept = default;
    UserPathWalk &operator=(UserPathWalk &&) noexcept = default;
    UserPathWalk(const UserPathWalk &) = delete;
    UserPathWalk &operator=(const UserPathWalk &) = delete;

    // Walks path (absolute when acting for another account, else also relative to the working
    // folder). A last component that names no entry ("", ".", "..", "/") is refused (EINVAL).
    static UserPathWalk walk(const QByteArray &path, const Options &options = {},
                             ProcessIdentity &identity = ProcessIdentity::current());

    // path made absolute from the working folder (its bytes as the system has them), nothing
    // resolved; an absolute or empty path as it is.
    static QByteArray absolute(const QByteArray &path);

    // The folder holding the entry was reached (and the entry opened when asked).
    bool isValid() const { return m_folder.isValid(); }
    // errno of a failed walk.
    int error() const { return m_error; }

    // True when an account other than root could have changed the path: every operation on
    // it must run with the mobile user's ids (run()). Always false when the process does not
    // act for another account.
    bool userControls() const { return m_userControls; }

    // The folder that holds the entry (readable when the ids that reached it may read it,
    // else usable for *at calls only).
    const SafeFolder &folder() const { return m_folder; }
    // The entry's name in folder().
    const QByteArray &name() const { return m_name; }
    // What the entry was when the walk reached it (the link itself where one was not
    // followed); nothing when it was missing.
    const std::optional<struct stat> &entryStatus() const { return m_entryStatus; }
    std::optional<FileIdentity> entryIdentity() const;
    // The entry opened as asked in Options::openEntry (-1 otherwise).
    int entryFd() const { return m_entry.get(); }
    // Hands the opened entry over to the caller.
    UniqueFd takeEntry() { return std::move(m_entry); }

    // Runs work with the mobile user's file-system ids when userControls(), with the process's
    // otherwise; a tool started inside it (ProcessRunner) runs as that account too. False,
    // without running work, when the switch to the user's ids fails; else work's answer.
    bool run(const std::function<bool()> &work) const;

private:
    SafeFolder m_folder;
    QByteArray m_name;
    std::optional<struct stat> m_entryStatus;
    UniqueFd m_entry;
    bool m_userControls = false;
    int m_error = 0;
    ProcessIdentity *m_identity = nullptr;
};

} // namespace zembo
