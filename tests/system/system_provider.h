#ifndef TESTS_SYSTEM_SYSTEM_PROVIDER_H
#define TESTS_SYSTEM_SYSTEM_PROVIDER_H

#include <dlfcn.h>

#include "nyra/NyraSystemInterface.h"

namespace systemtest {

// The system library's one provider, loaded as a client loads it; null when it cannot be loaded.
inline const NyraSystemInterface_t *loadSystemProvider() {
    static const NyraSystemInterface_t *provider = []() -> const NyraSystemInterface_t * {
        void *lib = dlopen(NYRA_SYSTEM_LIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib == nullptr) return nullptr;
        auto get =
            reinterpret_cast<NyraSystemInterface_GetProvidersFn_t>(dlsym(lib, "NyraSystemInterface_getProviders"));
        const NyraSystemInterface_t **list = nullptr;
        uint32_t count = 0;
        if (get == nullptr || get(&list, &count) != 0 || count != 1) return nullptr;
        return list[0];
    }();
    return provider;
}

} // namespace systemtest

#endif
