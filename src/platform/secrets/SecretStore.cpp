/*
 * Hands out the process-wide store: the one set by setShared() if there is one, else a
 * SecretServiceStore built on first need.
 */
#include "platform/secrets/SecretStore.h"

#include "platform/secrets/SecretServiceStore.h"

#include <atomic>

namespace zembo {

namespace {
std::atomic<SecretStore *> installed{nullptr};
}

SecretStore &SecretStore::shared()
{
    if (SecretStore *store = installed.load())
        return *store;
    static SecretServiceStore service;
    return service;
}

void SecretStore::setShared(SecretStore *store)
{
    installed = store;
}

} // namespace zembo
