#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace zembo {

// Who the process is and for whom it acts.
//
// The "mobile user" is the account Zembo works for: the user who runs it, or, when it runs
// as root, the account named by the environment setting ZEMBO_USER, else by SUDO_USER (a
// name that has no account is ignored). Folder lookups, files made for the user and the
// places that act in the user's name go through this class.
//
// Switching the real and effective user ids (setReUid) happens only when the process really
// runs as root (effective id 0); for an ordinary user every switch is a successful no-op.
//
// File operations for the mobile user do not rely on the real id: they run with the mobile
// user's file-system ids (fsuid, fsgid and supplementary groups) on the calling thread (see
// MobileUserScope), so the kernel refuses whatever that user could not do. Each thread has
// its own file-system ids; setReUid acts on the calling thread only, so that a switch made
// by the main thread never hands root's file rights back to a worker inside such a bracket.
//
// current() is the instance the program uses; tests install a RecordingProcessIdentity.
class ProcessIdentity
{
public:
    struct User
    {
        uid_t uid = 0;
        gid_t gid = 0;
        QString name;
        QString home;
        // Supplementary groups of the account (its primary group included).
        QList<gid_t> groups;
        // True when the mobile user is the account the process runs as (its effective
        // user when resolved): folder lookups then follow the process's own HOME/XDG_*.
        bool isProcessUser = true;
    };

    // The file-system identity of a thread.
    struct FileIds
    {
        uid_t uid = 0;
        gid_t gid = 0;
        QList<gid_t> groups;
    };

    ProcessIdentity() = default;
    virtual ~ProcessIdentity() = default;
    ProcessIdentity(const ProcessIdentity &) = delete;
    ProcessIdentity &operator=(const ProcessIdentity &) = delete;

    // The instance in use (the real process unless a test installed another one).
    static ProcessIdentity &current();
    // Installs identity as current(); nullptr restores the real process. The caller keeps
    // ownership and must uninstall before destroying it.
    static void setCurrent(ProcessIdentity *identity);

    // The mobile user, resolved once from the environment and the user database.
    virtual User mobileUser() const;
    // True when the process runs with effective user id 0.
    virtual bool runsAsRoot() const;
    virtual uid_t realUid() const;
    virtual uid_t effectiveUid() const;

    // setreuid(real, effective) for the calling thread when running as root; true without
    // acting otherwise. A file-system identity set on the thread stays.
    virtual bool setReUid(uid_t real, uid_t effective);
    // The real user id becomes the mobile user's, the effective one stays root.
    bool actForMobileUser() { return setReUid(mobileUser().uid, 0); }
    // Real and effective user ids back to root.
    bool actAsRoot() { return setReUid(0, 0); }

    // True when file operations for the mobile user need its file-system ids: the process
    // runs as root for another account.
    bool actsForOtherUser() const { return runsAsRoot() && mobileUser().uid != 0; }
    // The mobile user's file-system identity.
    FileIds mobileUserFileIds() const;
    // Sets the calling thread's file-system ids and answers the ones it had; nothing when
    // the switch failed (the thread's ids are then as before). Without root it acts on
    // nothing and answers the ids given.
    virtual std::optional<FileIds> setThreadFileIds(const FileIds &ids);
    // The file-system ids the calling thread was given by setThreadFileIds while they are not
    // root's (inside a MobileUserScope); nothing otherwise.
    static std::optional<FileIds> threadFileIds();

    // Gives a file, folder or symbolic link (the link itself) the mobile user's owner and
    // group, through a descriptor opened without following the last component. Only an
    // entry of a folder that belongs to the mobile user is given, and a regular file only
    // while it has a single link: a link planted by the user cannot hand over anything of
    // another place or account. True without acting when not root.
    virtual bool giveToMobileUser(const QString &path);
    // The same on an open descriptor (O_PATH descriptors too), for a caller that knows the
    // descriptor's place is the user's; a regular file with more than one link is refused.
    virtual bool giveToMobileUser(int fd);

    // Resolves the mobile user from ZEMBO_USER / SUDO_USER and the user database.
    static User resolveMobileUser();

    // Starts a program detached, with an argument vector, as the mobile user: as root its
    // ids and groups are set in the child (for good) before exec, with that user's HOME,
    // USER, LOGNAME, SHELL, runtime folder and session bus and the session's display and
    // language; otherwise as this process. The program is looked up on PATH unless it holds
    // a "/". False when it could not be started. (ProcessIdentityLaunch.cpp)
    static bool startDetachedAsMobileUser(const QString &program, const QStringList &arguments);
};

} // namespace zembo
