// A client's view: load the library, take the provider's table and make every call through it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "nyra/NyraInterface.h"
#include "support/quant_add_graph.h"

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

namespace {

struct ClientLine {
    NyraLog_Level_t level;
    std::string text;
};
std::vector<ClientLine> clientLines;

// The public callback type exactly, as a C++ client writes it: a build with the function-type check stops at
// the first line the library passes through any other type.
void clientLog(const char *format, NyraLog_Level_t level, uint64_t, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    clientLines.push_back({level, text});
}

} // namespace

// A client's log callback receives the API's and the engine's lines with their levels: no line above the
// level asked for, and an API line's level is the one its letter names.
TEST(ProviderLibrary, ClientLogCallbackReceivesEachLineAtItsLevel) {
    const NyraInterface_t *p = loadProvider();
    ASSERT_NE(p, nullptr);
    const NyraInterface_Table_t &t = p->table;
    const std::vector<uint8_t> binary = support::quantAddContextBinary({{"g", support::QuantAddSpec{}}});
    const std::pair<char, NyraLog_Level_t> letters[] = {{'E', NYRA_LOG_LEVEL_ERROR},
                                                        {'W', NYRA_LOG_LEVEL_WARN},
                                                        {'I', NYRA_LOG_LEVEL_INFO},
                                                        {'V', NYRA_LOG_LEVEL_VERBOSE},
                                                        {'D', NYRA_LOG_LEVEL_DEBUG}};
    for (const NyraLog_Level_t max : {NYRA_LOG_LEVEL_WARN, NYRA_LOG_LEVEL_INFO, NYRA_LOG_LEVEL_DEBUG}) {
        SCOPED_TRACE("level " + std::to_string(max));
        clientLines.clear();
        Nyra_LogHandle_t log = nullptr;
        ASSERT_EQ(t.logCreate(&clientLog, max, &log), NYRA_SUCCESS);
        Nyra_BackendHandle_t backend = nullptr;
        Nyra_DeviceHandle_t device = nullptr;
        Nyra_ContextHandle_t context = nullptr;
        ASSERT_EQ(t.backendCreate(log, nullptr, &backend), NYRA_SUCCESS);
        ASSERT_EQ(t.deviceCreate(log, nullptr, &device), NYRA_SUCCESS);
        ASSERT_EQ(t.contextCreateFromBinary(backend, device, nullptr, binary.data(), binary.size(), &context, nullptr),
                  NYRA_SUCCESS);
        Nyra_GraphHandle_t graph = nullptr;
        EXPECT_NE(t.graphRetrieve(context, "no such graph", &graph), NYRA_SUCCESS); // an error line
        EXPECT_EQ(t.contextFree(context, nullptr), NYRA_SUCCESS);
        EXPECT_EQ(t.deviceFree(device), NYRA_SUCCESS);
        EXPECT_EQ(t.backendFree(backend), NYRA_SUCCESS);
        EXPECT_EQ(t.logFree(log), NYRA_SUCCESS);

        std::set<NyraLog_Level_t> seen;
        for (const ClientLine &l : clientLines) {
            EXPECT_GE(l.level, NYRA_LOG_LEVEL_ERROR) << l.text;
            EXPECT_LE(l.level, max) << l.text;
            seen.insert(l.level);
            for (const auto &[letter, level] : letters) {
                if (l.text.rfind(std::string(" <") + letter + "> ", 0) == 0) {
                    EXPECT_EQ(l.level, level) << l.text;
                }
            }
        }
        EXPECT_TRUE(seen.count(NYRA_LOG_LEVEL_ERROR)) << "no error line";
        EXPECT_EQ(seen.count(NYRA_LOG_LEVEL_INFO), max >= NYRA_LOG_LEVEL_INFO ? 1u : 0u);
        EXPECT_EQ(seen.count(NYRA_LOG_LEVEL_VERBOSE), max >= NYRA_LOG_LEVEL_VERBOSE ? 1u : 0u);
    }
}
