#include "nyra/lumo/backend/Provider.h"

namespace nyra::lumo {

namespace {
using ProviderGetter = ProviderAccess &(*)();
// Set while the library loads (static constructors run one at a time), read afterwards.
constinit ProviderGetter g_provider = nullptr;
} // namespace

void installProviderAccess(ProviderAccess &(*provider)()) {
    g_provider = provider;
}

ProviderAccess *providerAccess() {
    return g_provider != nullptr ? &g_provider() : nullptr;
}

} // namespace nyra::lumo
