#pragma once

#include "platform/foundation/ProcessIdentity.h"

namespace zembo {

// For the lifetime of the object the process's real user id is the mobile user's (the
// effective id stays root); on destruction the ids it found are restored. Does nothing
// when the process does not run as root.
class MobileUserScope
{
public:
    explicit MobileUserScope(ProcessIdentity &identity = ProcessIdentity::current());
    ~MobileUserScope();
    MobileUserScope(const MobileUserScope &) = delete;
    MobileUserScope &operator=(const MobileUserScope &) = delete;

private:
    ProcessIdentity &m_identity;
    uid_t m_real;
    uid_t m_effective;
};

} // namespace zembo
