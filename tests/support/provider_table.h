#ifndef TESTS_SUPPORT_PROVIDER_TABLE_H
#define TESTS_SUPPORT_PROVIDER_TABLE_H

// The provider's interface table as a client takes it: the library loaded with dlopen (kept loaded) and its
// one provider's table; null after a test failure when either is missing.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "nyra/NyraInterface.h"

namespace support {

inline const NyraInterface_Table_t *loadProviderTable() {
    void *lib = dlopen(NYRA_LUMO_LIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    if (get == nullptr || get(&list, &n) != NYRA_SUCCESS || n != 1) {
        ADD_FAILURE() << "no provider";
        return nullptr;
    }
    return &list[0]->table;
}

} // namespace support

#endif
