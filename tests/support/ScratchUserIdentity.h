#pragma once

#include "platform/foundation/ProcessIdentity.h"
#include "support/ScratchUser.h"

#include <grp.h>

#include <vector>

namespace zembo::test {

// The real process identity (every switch and ownership change really happens), acting for
// the scratch account as its mobile user, installed as ProcessIdentity::current() for its
// lifetime.
class ScratchUserIdentity : public ProcessIdentity
{
public:
    explicit ScratchUserIdentity(const ScratchUser &account)
    {
        m_user.uid = account.uid;
        m_user.gid = account.gid;
        m_user.name = account.name;
        m_user.home = account.home;
        m_user.isProcessUser = false;
        std::vector<gid_t> groups(64);
        int count = int(groups.size());
        if (::getgrouplist(account.name.toLocal8Bit().constData(), account.gid, groups.data(), &count) >= 0)
            m_user.groups = QList<gid_t>(groups.begin(), groups.begin() + count);
        else
            m_user.groups = {account.gid};
        ProcessIdentity::setCurrent(this);
    }
    // The real id goes back to root too: the account cannot be removed while a process
    // runs with it.
    ~ScratchUserIdentity() override
    {
        actAsRoot();
        ProcessIdentity::setCurrent(nullptr);
    }

    User mobileUser() const override { return m_user; }

private:
    User m_user;
};

} // namespace zembo::test
