// The slots that answer without a context or graph pipeline behind them, called as a client calls them, on
// the process-wide provider with a test router. Each test runs in a process of its own.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "nyra/lumo/provider/EntryPoints.h"
#include "nyra/profiling/ProfileRecorders.h"
#include "nyra/soc/SocInfo.h"
#include "provider/provider_fixture.h"
#include "support/api_log_capture.h"

using namespace provider_test;
using namespace nyra::lumo;

namespace {

class EntryRouter : public TestRouter {
public:
    Status opPackageLogInit(nyra::ApiLogCallback, int32_t) override { return packageLogAnswer; }
    Status packageLogAnswer = 0;
};

EntryRouter &router() {
    static EntryRouter *r = [] {
        auto router = std::make_unique<EntryRouter>();
        EntryRouter *p = router.get();
        getSingletonProvider().router = std::move(router);
        getSingletonProvider().graphEnvs = std::make_unique<FixedGraphEnvRegistry>();
        return p;
    }();
    return *r;
}

Nyra_BackendHandle_t makeBackend() {
    router();
    Nyra_BackendHandle_t backend = nullptr;
    EXPECT_EQ(NyraBackend_create(nullptr, nullptr, &backend), 0u);
    return backend;
}

// A client's log callback: the formatted lines it was given.
std::vector<std::string> &clientLines() {
    static std::vector<std::string> lines;
    return lines;
}
void clientCallback(const char *format, NyraLog_Level_t, uint64_t, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    clientLines().emplace_back(text);
}
bool clientSaw(const std::string &text) {
    for (const auto &l : clientLines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(EntryPoints, CallsBeforeTheProviderExists) {
    router();
    struct Case {
        const char *name;
        std::function<Nyra_ErrorHandle_t()> call;
        Nyra_ErrorHandle_t status;
        const char *line;
        bool startLogged = false;
    };
    const Nyra_MemHandle_t mem[1] = {keyHandle<Nyra_MemHandle_t>(1)};
    const Case cases[] = {
        {"log free", [] { return NyraLog_free(keyHandle<Nyra_LogHandle_t>(1)); }, 0,
         "Unable to clean logging, data already destroyed"},
        {"mem register", [] { return NyraMem_register(keyHandle<Nyra_ContextHandle_t>(1), nullptr, 0, nullptr); }, 1100,
         " <E> provider isn't initialized"},
        {"mem deregister", [&] { return NyraMem_deRegister(mem, 1); }, 1100, " <E> provider isn't initialized"},
        {"section",
         [] { return NyraContext_getBinarySection(nullptr, nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr); }, 1100,
         " <E> provider isn't initialized for NyraContext_getBinarySection"},
        {"apply section", [] { return NyraContext_applyBinarySection(nullptr, nullptr, 1, nullptr, nullptr, nullptr); },
         1100, " <E> provider isn't initialized for NyraContext_applyBinarySection"},
        {"profile create", [] { return NyraProfile_create(keyHandle<Nyra_BackendHandle_t>(1), 1, nullptr); }, 1100,
         "NyraProfile_create - Provider initialization never called"},
        {"profile events",
         [] {
             const Nyra_ProfileEventId_t *e = nullptr;
             uint32_t n = 0;
             return NyraProfile_getEvents(keyHandle<Nyra_ProfileHandle_t>(1), &e, &n);
         },
         1100, "NyraProfile_getEvents - Provider initialization never called"},
        {"profile free", [] { return NyraProfile_free(keyHandle<Nyra_ProfileHandle_t>(1)); }, 1100,
         " <E> provider isn't initialized"},
        // Checked before the provider is.
        {"profile config on no profile", [] { return NyraProfile_setConfig(nullptr, nullptr); }, 12000, nullptr},
        {"profile free of no profile", [] { return NyraProfile_free(nullptr); }, 12000, " <E> event handle is null"},
        {"context tensors", [] { return NyraTensor_updateContextTensors(nullptr, nullptr, 0); }, 1000,
         "NyraTensor_updateContextTensors unsupported"},
        {"context from binary",
         [] { return NyraContext_createFromBinary(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr); }, 1100,
         " <E> provider isn't initialized"},
        {"binary validation", [] { return NyraContext_validateBinary(nullptr, nullptr, nullptr, nullptr, 0); }, 1100,
         " <E> provider isn't initialized"},
        {"binary list",
         [] { return NyraContext_createFromBinaryListAsync(nullptr, nullptr, nullptr, nullptr, nullptr); }, 1100,
         "NyraContext_createFromBinaryListAsync: provider isn't initialized"},
        {"binary section size",
         [] { return NyraContext_getBinarySectionSize(keyHandle<Nyra_ContextHandle_t>(1), nullptr, 0, nullptr); }, 1100,
         "provider isn't initialized for NyraContext_getBinarySectionSize"},
        {"context property", [] { return NyraContext_getProperty(keyHandle<Nyra_ContextHandle_t>(2), nullptr); }, 1100,
         "NyraContext_getProperty provider isn't initialized", true},
        {"graph execute", [] { return NyraGraph_execute(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); }, 1100,
         " <E> provider isn't initialized"},
        {"signal create", [] { return NyraSignal_create(nullptr, nullptr, nullptr); }, 1100,
         " <E> provider isn't initialized"},
        // Device and backend slots; freeing or configuring what went with the provider succeeds.
        {"device free", [] { return NyraDevice_free(keyHandle<Nyra_DeviceHandle_t>(1)); }, 0,
         " <W> Device data previously freed"},
        {"platform info free", [] { return NyraDevice_freePlatformInfo(nullptr, nullptr); }, 0,
         " <W> Platform data previously freed"},
        {"device config", [] { return NyraDevice_setConfig(keyHandle<Nyra_DeviceHandle_t>(1), nullptr); }, 1100,
         " <E> Platform data freed already"},
        {"device info", [] { return NyraDevice_getInfo(keyHandle<Nyra_DeviceHandle_t>(1), nullptr); }, 1100,
         " <E> Platform data freed already"},
        {"device infrastructure", [] { return NyraDevice_getInfrastructure(nullptr); }, 1100,
         " <E> Device data previously freed"},
        {"backend free", [] { return NyraBackend_free(keyHandle<Nyra_BackendHandle_t>(1)); }, 0,
         " <W> Backend has been previously freed"},
        {"backend config", [] { return NyraBackend_setConfig(keyHandle<Nyra_BackendHandle_t>(1), nullptr); }, 0,
         " <W> Backend has been previously freed"},
        {"backend config of no backend", [] { return NyraBackend_setConfig(nullptr, nullptr); }, 4011, nullptr},
        {"supported operations",
         [] { return NyraBackend_getSupportedOperations(keyHandle<Nyra_BackendHandle_t>(1), nullptr, nullptr); }, 1100,
         " <E> provider isn't initialized"},
        {"op config validation",
         [] { return NyraBackend_validateOpConfig(keyHandle<Nyra_BackendHandle_t>(1), Nyra_OpConfig_t{}); }, 1100,
         " <E> provider isn't initialized"},
        {"op package",
         [] { return NyraBackend_registerOpPackage(keyHandle<Nyra_BackendHandle_t>(1), "p", "i", nullptr); }, 1100,
         " <E> provider isn't initialized"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        support::ApiLogCapture log;
        EXPECT_EQ(c.call(), c.status);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.all();
        }
        EXPECT_EQ(log.contains("started"), c.startLogged) << log.all();
    }
    EXPECT_EQ(getSingletonProvider().bundle(), nullptr);
}

TEST(EntryPoints, GraphPropertiesAreDecidedWithoutTheProvider) {
    NyraGraph_Property_t custom{NYRA_GRAPH_PROPERTY_OPTION_CUSTOM, nullptr};
    NyraGraph_Property_t other{7, nullptr};
    NyraGraph_Property_t *none[] = {nullptr};
    NyraGraph_Property_t *first0[] = {&custom, nullptr};
    NyraGraph_Property_t *first7[] = {&other, &custom, nullptr};
    const Nyra_GraphHandle_t g = keyHandle<Nyra_GraphHandle_t>(3);
    struct Case {
        Nyra_GraphHandle_t graph;
        NyraGraph_Property_t **list;
        Nyra_ErrorHandle_t status;
    } cases[] = {{nullptr, first0, 6001}, {g, nullptr, 6000}, {g, none, 0}, {g, first0, 1000}, {g, first7, 6000}};
    for (const Case &c : cases)
        EXPECT_EQ(NyraGraph_getProperty(c.graph, c.list), c.status);
}

TEST(EntryPoints, GlobalConfigurationSetsTheSocOnce) {
    nyra::SocInfo &soc = nyra::socInfoInstance();
    nyra::clearSocModelOverride(soc);
    {
        support::ApiLogCapture log;
        EXPECT_EQ(NyraGlobalConfig_Set(nullptr), 0u);
        EXPECT_TRUE(log.contains("NyraGlobalConfig_Set started. config = 0x0"));
        EXPECT_FALSE(log.contains("done")) << log.all();
    }
    NyraGlobalConfig_Config_t socModel{NYRA_GLOBAL_CONFIG_OPTION_SOC_MODEL, 57};
    NyraGlobalConfig_Config_t unknown{1, 0};
    const NyraGlobalConfig_Config_t *bad[] = {&unknown, nullptr};
    {
        support::ApiLogCapture log;
        EXPECT_EQ(NyraGlobalConfig_Set(bad), 15000u);
        EXPECT_TRUE(log.contains(" <E> Invalid configuration parameter"));
    }
    const NyraGlobalConfig_Config_t *set[] = {&socModel, nullptr};
    EXPECT_EQ(NyraGlobalConfig_Set(set), 0u);
    EXPECT_EQ(nyra::explicitSocModel(soc), 57);
    // Options before a failing one stay applied; a second model is refused.
    const NyraGlobalConfig_Config_t *again[] = {&socModel, nullptr};
    {
        support::ApiLogCapture log;
        EXPECT_EQ(NyraGlobalConfig_Set(again), 1005u);
        EXPECT_TRUE(log.contains("SoC cannot be set more than once"));
    }
    nyra::clearSocModelOverride(soc);
}

TEST(EntryPoints, ProfilesThroughTheirSlots) {
    Nyra_BackendHandle_t backend = makeBackend();
    Nyra_ProfileHandle_t detailed = nullptr, basic = nullptr;
    {
        support::ApiLogCapture log;
        EXPECT_EQ(NyraProfile_create(keyHandle<Nyra_BackendHandle_t>(9), 2, &detailed), 12000u);
        EXPECT_TRUE(log.contains("Invalid backend handle, Handle = 0x9")) << log.all();
        EXPECT_EQ(NyraProfile_create(backend, 2, nullptr), 1004u);
    }
    ASSERT_EQ(NyraProfile_create(backend, NYRA_PROFILE_LEVEL_DETAILED, &detailed), 0u);
    ASSERT_EQ(NyraProfile_create(backend, NYRA_PROFILE_LEVEL_BASIC, &basic), 0u);
    EXPECT_NE(detailed, basic);

    NyraProfile_Config_t optrace{};
    optrace.option = NYRA_PROFILE_CONFIG_OPTION_ENABLE_OPTRACE;
    NyraProfile_Config_t custom{};
    custom.option = NYRA_PROFILE_CONFIG_OPTION_CUSTOM;
    NyraProfile_Config_t maxEvents{};
    maxEvents.option = NYRA_PROFILE_CONFIG_OPTION_MAX_EVENTS;
    NyraProfile_Config_t unknown{};
    unknown.option = 3;
    struct Case {
        Nyra_ProfileHandle_t profile;
        const NyraProfile_Config_t *config;
        Nyra_ErrorHandle_t status;
    } cases[] = {{detailed, &optrace, 0},
                 {basic, &optrace, 1004},
                 {detailed, &custom, 1000},
                 {detailed, &maxEvents, 1000},
                 {detailed, &unknown, 1004}};
    for (const Case &c : cases) {
        const NyraProfile_Config_t *list[] = {c.config, nullptr};
        EXPECT_EQ(NyraProfile_setConfig(c.profile, list), c.status) << c.config->option;
    }

    const Nyra_ProfileEventId_t *events = nullptr;
    uint32_t count = 99;
    EXPECT_EQ(NyraProfile_getEvents(detailed, &events, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(NyraProfile_getEvents(detailed, nullptr, &count), 1004u);

    // An event recorded for the detailed profile reads back through the data calls.
    namespace np = nyra::nyra_profile;
    np::RecorderHolder recorder = nullptr;
    ASSERT_EQ(np::newInitProfileRecorder(&recorder), 0u);
    ASSERT_EQ(np::attachInitProfileRecorder(&recorder, handleKey(detailed)), 0u);
    ASSERT_EQ(np::setProfileEventValue(&recorder, np::kRecorderInit, 400, 1234, 1, "Graph execute", 0), 0u);
    np::deleteInitProfileRecorder(&recorder);
    const uint64_t *recorded = nullptr;
    uint32_t recordedCount = 0;
    np::ProfileHandle detailedKey = handleKey(detailed);
    ASSERT_EQ(np::getProfileEventIds(&detailedKey, &recorded, &recordedCount), 0u);
    ASSERT_EQ(recordedCount, 1u);
    const uint64_t id = recorded[0];
    np::ProfileEvent *e = nullptr;
    ASSERT_EQ(np::getProfileEventData(id, &e), 0u);
    e->device = 1;
    EXPECT_EQ(NyraProfile_getEvents(detailed, &events, &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(events[0], id);
    NyraProfile_EventData_t data{};
    EXPECT_EQ(NyraProfile_getEventData(id, &data), 0u);
    EXPECT_EQ(data.type, 400u);
    EXPECT_EQ(data.value, 1234u);
    EXPECT_STREQ(data.identifier, "Core 0: Graph execute");
    NyraProfile_ExtendedEventData_t ext{};
    EXPECT_EQ(NyraProfile_getExtendedEventData(id, &ext), 0u);
    EXPECT_EQ(ext.version, 1u);
    EXPECT_STREQ(ext.identifier, "Device 1/Core 0: Graph execute");
    EXPECT_EQ(NyraProfile_getEventData(id, nullptr), 1004u);
    {
        support::ApiLogCapture log;
        EXPECT_EQ(NyraProfile_getEventData(id + 100, &data), 1004u);
        EXPECT_TRUE(log.contains("Failed to find profile handle associated with the provided event ID"));
    }
    const Nyra_ProfileEventId_t *subs = nullptr;
    EXPECT_EQ(NyraProfile_getSubEvents(id, &subs, &count), 0u);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(NyraProfile_free(detailed), 0u);
    EXPECT_EQ(NyraProfile_getEventData(id, &data), 1004u) << "the events go with their profile";
    EXPECT_EQ(NyraProfile_free(detailed), 12000u);
    EXPECT_EQ(NyraProfile_free(basic), 0u);
    EXPECT_EQ(NyraBackend_free(backend), 0u);
}

TEST(EntryPoints, LogHandlesSteerEveryLaterCall) {
    router();
    EXPECT_EQ(NyraLog_create(clientCallback, NYRA_LOG_LEVEL_INFO, nullptr), 11004u);
    Nyra_LogHandle_t tooHigh = nullptr;
    EXPECT_EQ(NyraLog_create(clientCallback, static_cast<NyraLog_Level_t>(6), &tooHigh), 11003u);
    EXPECT_EQ(tooHigh, nullptr);
    EXPECT_EQ(getSingletonProvider().loggerSetupTask->logHandles().size(), 0u) << "nothing registered";

    clientLines().clear();
    Nyra_LogHandle_t logger = nullptr;
    ASSERT_EQ(NyraLog_create(clientCallback, NYRA_LOG_LEVEL_INFO, &logger), 0u);
    EXPECT_EQ(handleKey(logger), 1u);
    EXPECT_TRUE(clientSaw("NyraLog_create started.")) << "the call's own lines reach the new callback";
    EXPECT_EQ(nyra::getLogCallback(), nullptr) << "reset when the call ends";

    // Later calls log through the current handle.
    clientLines().clear();
    EXPECT_EQ(NyraMem_register(keyHandle<Nyra_ContextHandle_t>(1), nullptr, 0, nullptr), 1000u);
    EXPECT_TRUE(clientSaw("NyraMem_register started. context 0x1"));
    EXPECT_TRUE(clientSaw("NyraMem API is not supported"));
    EXPECT_TRUE(clientSaw("Failed to register mem with error 0x3e8"));

    clientLines().clear();
    EXPECT_EQ(NyraLog_setLogLevel(logger, NYRA_LOG_LEVEL_VERBOSE), 0u);
    EXPECT_TRUE(clientSaw("Applying log level 4 to 0 hardware devices"));
    EXPECT_EQ(NyraLog_setLogLevel(logger, static_cast<NyraLog_Level_t>(9)), 11003u);
    EXPECT_EQ(NyraLog_setLogLevel(nullptr, NYRA_LOG_LEVEL_INFO), 11004u);
    EXPECT_EQ(NyraLog_setLogLevel(keyHandle<Nyra_LogHandle_t>(5), NYRA_LOG_LEVEL_INFO), 11003u);

    // A pre-task failure ends a call with its status before the start line.
    router().packageLogAnswer = 4321;
    clientLines().clear();
    EXPECT_EQ(NyraMem_register(keyHandle<Nyra_ContextHandle_t>(1), nullptr, 0, nullptr), 4321u);
    EXPECT_FALSE(clientSaw("started"));
    router().packageLogAnswer = 0;

    // Once the current handle is freed, lines go to the default channel.
    EXPECT_EQ(NyraLog_free(keyHandle<Nyra_LogHandle_t>(7)), 11003u);
    EXPECT_EQ(NyraLog_free(nullptr), 11004u);
    EXPECT_EQ(NyraLog_free(logger), 0u);
    EXPECT_EQ(getSingletonProvider().loggerSetupTask->currentLogHandle(), nullptr);
    clientLines().clear();
    support::ApiLogCapture log;
    EXPECT_EQ(NyraMem_deRegister(nullptr, 0), 1000u);
    EXPECT_TRUE(clientLines().empty());
    EXPECT_TRUE(log.contains("NyraMem_deRegister started")) << log.all();
}

TEST(EntryPoints, ALevelZeroHandleDropsEveryLine) {
    router();
    Nyra_LogHandle_t silent = nullptr;
    ASSERT_EQ(NyraLog_create(clientCallback, static_cast<NyraLog_Level_t>(0), &silent), 0u);
    clientLines().clear();
    EXPECT_EQ(NyraMem_register(keyHandle<Nyra_ContextHandle_t>(1), nullptr, 0, nullptr), 1000u);
    EXPECT_TRUE(clientLines().empty());
    EXPECT_EQ(NyraLog_free(silent), 0u);
}

TEST(EntryPoints, AnEmptyMemoryHandleListIsNotRead) {
    router();
    makeBackend();
    // A list of no handles: the scope takes handle 0 instead of reading past the list.
    const Nyra_MemHandle_t *end = reinterpret_cast<const Nyra_MemHandle_t *>(alignof(Nyra_MemHandle_t));
    EXPECT_EQ(NyraMem_deRegister(end, 0), 1000u);
}

TEST(EntryPoints, OperationsThisBuildDoesNotOfferAnswerWithTheirLines) {
    Nyra_BackendHandle_t backend = makeBackend();
    const Nyra_ContextHandle_t context = keyHandle<Nyra_ContextHandle_t>(1);
    struct Case {
        const char *name;
        std::function<Nyra_ErrorHandle_t()> call;
        const char *start;
        const char *failure;
    };
    const Case cases[] = {
        {"validate", [&] { return NyraContext_validateBinary(backend, nullptr, nullptr, nullptr, 0); },
         "NyraContext_validateBinary started.", " <E> Failed to validate context binary with err 1000"},
        {"mem register", [&] { return NyraMem_register(context, nullptr, 0, nullptr); },
         "NyraMem_register started. context 0x1", "Failed to register mem with error 0x3e8"},
        {"context tensor",
         [&] {
             Nyra_Tensor_t t{};
             return NyraTensor_createContextTensor(context, &t);
         },
         "NyraTensor_createContextTensor started, context = 0x1",
         "NyraTensor_createContextTensor done. context = 0x1, status 0x3e8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        support::ApiLogCapture log;
        EXPECT_EQ(c.call(), 1000u);
        EXPECT_TRUE(log.contains(c.start)) << log.all();
        EXPECT_TRUE(log.contains(c.failure)) << log.all();
    }
    EXPECT_EQ(NyraBackend_free(backend), 0u);
}
