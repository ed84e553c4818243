#pragma once

#include <QString>
#include <QStringList>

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
        // True when the mobile user is the account the process runs as (its effective
        // user when resolved): folder lookups then follow the process's own HOME/XDG_*.
        bool isProcessUser = true;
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

    // setreuid(real, effective) when running as root; true without acting otherwise.
    virtual bool setReUid(uid_t real, uid_t effective);
    // The real user id becomes the mobile user's, the effective one stays root.
    bool actForMobileUser() { return setReUid(mobileUser().uid, 0); }
    // Real and effective user ids back to root.
    bool actAsRoot() { return setReUid(0, 0); }

    // Gives a file or folder made for the user the mobile user's owner and group (a
    // symbolic link itself, never its target). True without acting when not root.
    virtual bool giveToMobileUser(const QString &path);

    // Resolves the mobile user from ZEMBO_USER / SUDO_USER and the user database.
    static User resolveMobileUser();

    // Starts a program detached, with an argument vector, as the mobile user: as root its
    // ids and groups are looked up before the fork and set in the child, with that user's
    // HOME, USER, LOGNAME and session bus and the process's DISPLAY; otherwise as this
    // process. False when it could not be started. (ProcessIdentityLaunch.cpp)
    static bool startDetachedAsMobileUser(const QString &program, const QStringList &arguments);
    // Whether the mobile user may read the file: by its ids and groups when running as
    // root for another account, else access(R_OK).
    static bool mobileUserCanRead(const QString &path);
};

} // namespace zembo
