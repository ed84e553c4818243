/*
 * Attaches the root interface to the service, its QObject parent.
 */
#include "platform/media/MprisRootAdaptor.h"

#include "platform/media/MprisService.h"

namespace zembo {

MprisRootAdaptor::MprisRootAdaptor(MprisService *service) : QDBusAbstractAdaptor(service) {}

} // namespace zembo
