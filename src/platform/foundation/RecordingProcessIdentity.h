#pragma once

#include "platform/foundation/ProcessIdentity.h"

#include <QMutex>
#include <QStringList>

namespace zembo {

// A process identity for tests: it acts on nothing and records every switch and ownership
// change as a line ("setreuid 1000 0", "fsids 1000 1000", "chown /path 1000 1000"; a
// descriptor is recorded by the path it was opened with), while keeping the real, effective
// and file-system ids it would have, so a test can check that a bracket ends where it began.
// Install it with ProcessIdentity::setCurrent() (RecordingProcessIdentity::Installer does
// that for a scope).
class RecordingProcessIdentity : public ProcessIdentity
{
public:
    explicit RecordingProcessIdentity(bool root = true, User user = defaultUser());

    static User defaultUser(); // "mobile", uid and gid 501, home "/home/mobile"

    User mobileUser() const override;
    bool runsAsRoot() const override;
    uid_t realUid() const override;
    uid_t effectiveUid() const override;
    bool setReUid(uid_t real, uid_t effective) override;
    std::optional<FileIds> setThreadFileIds(const FileIds &ids) override;
    bool giveToMobileUser(const QString &path) override;
    bool giveToMobileUser(int fd) override;

    // The file-system ids a thread would have now (one record for all threads).
    FileIds fileIds() const;

    void setMobileUser(const User &user);
    QStringList calls() const;
    void clearCalls();

    // Installs an identity as current() for its lifetime.
    class Installer
    {
    public:
        explicit Installer(ProcessIdentity &identity) { ProcessIdentity::setCurrent(&identity); }
        ~Installer() { ProcessIdentity::setCurrent(nullptr); }
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;
    };

private:
    mutable QMutex m_mutex;
    bool m_root;
    User m_user;
    uid_t m_real;
    uid_t m_effective;
    FileIds m_fileIds;
    QStringList m_calls;
};

} // namespace zembo
