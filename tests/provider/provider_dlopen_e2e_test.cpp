// A client's view: load the library, take the provider's table and make every call through it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "nyra/NyraInterface.h"

namespace {

const NyraInterface_t *loadProvider() {
    void *lib = dlopen(NYRA_LUMO_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    auto get = reinterpret_cast<NyraInterface_GetProvidersFn_t>(dlsym(lib, "NyraInterface_getProviders"));
    if (get == nullptr) {
        ADD_FAILURE() << "NyraInterface_getProviders is not exported";
        return nullptr;
    }
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    if (get(&list, &n) != NYRA_SUCCESS || n != 1) {
        ADD_FAILURE() << "provider list";
        return nullptr;
    }
    return list[0];
}

} // namespace

TEST(ProviderLibrary, ClientUsesOnlyTheTable) {
    const NyraInterface_t *p = loadProvider();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->backendId, 6u);
    EXPECT_STREQ(p->providerName, "LUMO_VOSK_CORVEX");
    const NyraInterface_Table_t &t = p->table;

    Nyra_ApiVersion_t v{};
    ASSERT_EQ(t.backendGetApiVersion(&v), NYRA_SUCCESS);
    EXPECT_EQ(v.backendApiVersion.minor, 36u);
    const char *id = nullptr;
    ASSERT_EQ(t.backendGetBuildId(&id), NYRA_SUCCESS);
    EXPECT_EQ(std::strncmp(id, "v5.36.0.", 8), 0) << id;
    EXPECT_EQ(t.propertyHasCapability(106), NYRA_SUCCESS);
    EXPECT_EQ(t.propertyHasCapability(1002), NYRA_COMMON_ERROR_NOT_SUPPORTED);

    Nyra_BackendHandle_t backend = nullptr;
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &backend), NYRA_SUCCESS);
    EXPECT_NE(backend, nullptr);
    Nyra_DeviceHandle_t device = nullptr;
    ASSERT_EQ(t.deviceCreate(nullptr, nullptr, &device), NYRA_SUCCESS);
    const NyraDevice_PlatformInfo_t *info = nullptr;
    ASSERT_EQ(t.deviceGetInfo(device, &info), NYRA_SUCCESS);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->v1.numHwDevices, 1u);
    // The router's description of the chip, in the API's records: cores numbered from 1, neural DSP cores.
    const NyraDevice_PlatformInfo_t *platform = nullptr;
    ASSERT_EQ(t.deviceGetPlatformInfo(nullptr, &platform), NYRA_SUCCESS);
    ASSERT_NE(platform, nullptr);
    ASSERT_GE(platform->v1.numHwDevices, 1u);
    ASSERT_GE(platform->v1.hwDevices[0].v1.numCores, 1u);
    EXPECT_EQ(platform->v1.hwDevices[0].v1.cores[0].v1.coreId, 1u);
    EXPECT_EQ(platform->v1.hwDevices[0].v1.cores[0].v1.coreType, 0u);
    EXPECT_EQ(t.deviceFree(device), NYRA_SUCCESS);
    EXPECT_EQ(t.backendFree(backend), NYRA_SUCCESS);
    EXPECT_EQ(t.backendFree(backend), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    const char *text = nullptr;
    EXPECT_EQ(t.errorGetMessage(NYRA_BACKEND_ERROR_INVALID_HANDLE, &text), NYRA_SUCCESS);
    EXPECT_NE(text, nullptr);
}
