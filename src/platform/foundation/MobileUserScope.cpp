#include "platform/foundation/MobileUserScope.h"

namespace zembo {

MobileUserScope::MobileUserScope(ProcessIdentity &identity)
    : m_identity(identity), m_real(identity.realUid()), m_effective(identity.effectiveUid())
{
    m_identity.actForMobileUser();
}

MobileUserScope::~MobileUserScope()
{
    m_identity.setReUid(m_real, m_effective);
}

} // namespace zembo
