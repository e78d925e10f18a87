// The provider record and its table as a client uses them. The process-wide provider runs on a test router
// here, installed before any call initialises it: this suite runs alone.

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

#include "nyra/lumo/object/SignalObject.h"
#include "nyra/lumo/pipeline/Pipeline.h"
#include "nyra/lumo/provider/EntryPoints.h"
#include "provider/provider_fixture.h"
#include "support/api_log_capture.h"
#include "support/interface_table_c.h"

using namespace provider_test;
using namespace nyra::lumo;

namespace {

TestRouter &testRouter() {
    static TestRouter *r = [] {
        auto router = std::make_unique<TestRouter>();
        TestRouter *p = router.get();
        getSingletonProvider().router = std::move(router);
        getSingletonProvider().graphEnvs = std::make_unique<FixedGraphEnvRegistry>();
        return p;
    }();
    return *r;
}

const NyraInterface_t &record() {
    testRouter();
    const NyraInterface_t **list = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(NyraInterface_getProviders(&list, &n), 0u);
    EXPECT_EQ(n, 1u);
    return *list[0];
}

} // namespace

TEST(InterfaceTable, ProviderRecordAndStableArray) {
    const NyraInterface_t **a = nullptr, **b = nullptr;
    uint32_t na = 0, nb = 0;
    ASSERT_EQ(NyraInterface_getProviders(&a, &na), 0u);
    ASSERT_EQ(NyraInterface_getProviders(&b, &nb), 0u);
    ASSERT_EQ(na, 1u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], b[0]);
    const NyraInterface_t &r = *a[0];
    EXPECT_EQ(r.backendId, 6u);
    EXPECT_STREQ(r.providerName, "LUMO_VOSK_CORVEX");
    EXPECT_EQ(r.coreApiVersion.major, 2u);
    EXPECT_EQ(r.coreApiVersion.minor, 27u);
    EXPECT_EQ(r.coreApiVersion.patch, 0u);
    EXPECT_EQ(r.backendApiVersion.major, 5u);
    EXPECT_EQ(r.backendApiVersion.minor, 36u);
    EXPECT_EQ(r.backendApiVersion.patch, 0u);
    EXPECT_EQ(getSingletonProvider().bundle(), nullptr) << "listing the providers initialises nothing";

    uint32_t untouched = 77;
    EXPECT_EQ(NyraInterface_getProviders(nullptr, &untouched), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(untouched, 77u);
    const NyraInterface_t **list = reinterpret_cast<const NyraInterface_t **>(uintptr_t{8});
    EXPECT_EQ(NyraInterface_getProviders(&list, nullptr), NYRA_COMMON_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(list, reinterpret_cast<const NyraInterface_t **>(uintptr_t{8}));
}

TEST(InterfaceTable, SlotsSitInTheirOrderAsCSeesThem) {
    const struct {
        size_t offset;
        int slot;
    } cases[] = {
        {offsetof(NyraInterface_Table_t, propertyHasCapability), 0},
        {offsetof(NyraInterface_Table_t, backendFree), 8},
        {offsetof(NyraInterface_Table_t, contextFree), 14},
        {offsetof(NyraInterface_Table_t, graphExecute), 21},
        {offsetof(NyraInterface_Table_t, memDeRegister), 36},
        {offsetof(NyraInterface_Table_t, deviceFree), 43},
        {offsetof(NyraInterface_Table_t, signalCreate), 44},
        {offsetof(NyraInterface_Table_t, errorGetMessage), 48},
        {offsetof(NyraInterface_Table_t, graphGetProperty), 53},
        {offsetof(NyraInterface_Table_t, backendReservedA), 62},
        {offsetof(NyraInterface_Table_t, globalConfigSet), 67},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.offset, c.slot * sizeof(void *)) << c.slot;
        EXPECT_EQ(interfaceTableCSlotOffset(c.slot), c.offset) << c.slot;
    }
    EXPECT_EQ(interfaceTableCSize(), sizeof(NyraInterface_Table_t));
    EXPECT_EQ(sizeof(NyraInterface_Table_t), 68 * sizeof(void *));

    const NyraInterface_Table_t &t = record().table;
    auto slots = reinterpret_cast<void *const *>(&t);
    for (int i = 0; i < 68; ++i)
        EXPECT_NE(slots[i], nullptr) << i;
    // Each slot is its entry point behind the exception barrier.
    EXPECT_EQ(t.backendCreate, NYRA_GUARDED(EntryFailure, NyraBackend_create));
    EXPECT_EQ(t.deviceCreate, NYRA_GUARDED(EntryFailure, NyraDevice_create));
    const char *id = nullptr;
    EXPECT_EQ(t.backendGetBuildId(&id), 0u);
    EXPECT_EQ(std::string(id), buildId());
    const char *text = nullptr;
    EXPECT_EQ(t.errorGetMessage(NYRA_BACKEND_ERROR_INVALID_HANDLE, &text), 0u);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(t.backendReservedA(nullptr, nullptr), NYRA_BACKEND_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(t.contextReservedA(nullptr, nullptr), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(t.contextReservedB(nullptr, nullptr), NYRA_COMMON_ERROR_NOT_SUPPORTED);
    // Context and graph calls made before any backend exists find no provider.
    Nyra_ContextHandle_t ctx = nullptr;
    EXPECT_EQ(t.contextCreate(nullptr, nullptr, nullptr, &ctx), NYRA_COMMON_ERROR_GENERAL);
    EXPECT_EQ(t.graphExecute(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), NYRA_COMMON_ERROR_GENERAL);
}

TEST(InterfaceTable, BackendCallsThroughTheTable) {
    const NyraInterface_Table_t &t = record().table;
    if (getSingletonProvider().bundle() == nullptr) {
        EXPECT_EQ(t.backendFree(keyHandle<Nyra_BackendHandle_t>(1)), 0u) << "no provider yet: a warning, 0";
        EXPECT_EQ(t.backendGetSupportedOperations(nullptr, nullptr, nullptr), NYRA_COMMON_ERROR_GENERAL);
    }

    Nyra_BackendHandle_t b1 = nullptr, b2 = nullptr;
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &b1), 0u);
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &b2), 0u);
    EXPECT_EQ(handleKey(b1), 1u);
    EXPECT_EQ(handleKey(b2), 2u);

    NyraBackend_Config_t v1{};
    v1.option = NYRA_BACKEND_CONFIG_OPTION_PLATFORM;
    v1.platformOption = "binaryinfoversion:1";
    const NyraBackend_Config_t *list[] = {&v1, nullptr};
    EXPECT_EQ(t.backendSetConfig(b1, list), 0u);
    EXPECT_EQ(getSingletonProvider().backends.records().get(1)->binaryInfoVersion, 1u);
    EXPECT_EQ(t.backendSetConfig(nullptr, list), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    EXPECT_EQ(t.backendSetConfig(keyHandle<Nyra_BackendHandle_t>(9), list), NYRA_BACKEND_ERROR_INVALID_HANDLE);

    uint32_t n = 5;
    const NyraBackend_OperationName_t *ops = nullptr;
    EXPECT_EQ(t.backendGetSupportedOperations(b1, &n, &ops), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(t.backendGetSupportedOperations(b1, nullptr, &ops), NYRA_BACKEND_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(t.backendGetSupportedOperations(keyHandle<Nyra_BackendHandle_t>(9), &n, &ops),
              NYRA_BACKEND_ERROR_INVALID_HANDLE);

    EXPECT_EQ(t.backendRegisterOpPackage(b1, "/x/libpkg.so", "provider", "GPU"), NYRA_BACKEND_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(t.backendRegisterOpPackage(b1, nullptr, "provider", "LUMO"), NYRA_BACKEND_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(t.backendRegisterOpPackage(b1, "/x/libpkg.so", "provider", "CPU"), NYRA_BACKEND_ERROR_NOT_SUPPORTED)
        << "the router refuses the CPU target";

    Nyra_OpConfig_t op{};
    op.version = 2;
    support::ApiLogCapture log;
    EXPECT_EQ(t.backendValidateOpConfig(b1, op), NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND);
    EXPECT_TRUE(log.contains("Failed to validate op (null)"));
    op.version = 1;
    op.v1.packageName = "vosk.corvex";
    op.v1.typeName = "Add";
    EXPECT_EQ(t.backendValidateOpConfig(b1, op), 0u);

    EXPECT_EQ(t.backendFree(b1), 0u);
    EXPECT_EQ(t.backendFree(b1), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    EXPECT_EQ(t.backendGetSupportedOperations(b1, &n, &ops), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    EXPECT_EQ(t.backendFree(b2), 0u);
}

// A free issued while a validation runs on the backend returns after the validation has returned.
TEST(InterfaceTable, FreeWaitsForAConcurrentValidation) {
    const NyraInterface_Table_t &t = record().table;
    TestRouter &router = testRouter();
    for (int round = 0; round < 50; ++round) {
        Nyra_BackendHandle_t b = nullptr;
        ASSERT_EQ(t.backendCreate(nullptr, nullptr, &b), 0u);
        Nyra_OpConfig_t op{};
        op.version = 1;
        op.v1.packageName = "vosk.corvex";
        op.v1.typeName = "Add";
        router.inValidate = false;
        router.validateFinished = false;
        router.holdValidate = true;
        std::atomic<bool> freeReturned{false};
        std::thread validate([&] { EXPECT_EQ(t.backendValidateOpConfig(b, op), 0u); });
        while (!router.inValidate)
            std::this_thread::yield();
        std::thread freeing([&] {
            EXPECT_EQ(t.backendFree(b), 0u);
            EXPECT_TRUE(router.validateFinished.load());
            freeReturned = true;
        });
        for (int i = 0; i < 100; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(freeReturned.load()) << "round " << round;
        router.holdValidate = false;
        validate.join();
        freeing.join();
        EXPECT_TRUE(freeReturned.load());
    }
}

TEST(InterfaceTable, DeviceCallsThroughTheTable) {
    const NyraInterface_Table_t &t = record().table;
    if (getSingletonProvider().bundle() == nullptr) {
        EXPECT_EQ(t.deviceFree(keyHandle<Nyra_DeviceHandle_t>(1)), 0u) << "no provider yet: a warning, 0";
        EXPECT_EQ(t.deviceGetInfo(keyHandle<Nyra_DeviceHandle_t>(1), nullptr), NYRA_COMMON_ERROR_GENERAL);
    }

    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(t.deviceCreate(nullptr, nullptr, &dev), 0u) << "device creation initialises the provider";
    const NyraDevice_PlatformInfo_t *info = nullptr;
    ASSERT_EQ(t.deviceGetInfo(dev, &info), 0u);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->v1.hwDevices[0].v1.numCores, 1u);
    const NyraDevice_PlatformInfo_t *platform = nullptr;
    ASSERT_EQ(t.deviceGetPlatformInfo(nullptr, &platform), 0u);
    EXPECT_EQ(t.deviceFreePlatformInfo(nullptr, platform), 0u);
    NyraDevice_Infrastructure_t infra = nullptr;
    EXPECT_EQ(t.deviceGetInfrastructure(&infra), 0u);
    EXPECT_NE(infra, nullptr);
    EXPECT_EQ(t.deviceSetConfig(dev, nullptr), 0u);
    EXPECT_EQ(t.deviceFree(dev), 0u);
    EXPECT_EQ(t.deviceFree(dev), NYRA_DEVICE_ERROR_INVALID_HANDLE);
}

// The list given at creation configures the signal: what a trigger of the idle signal answers shows which
// option it holds (a time-out signal cannot be triggered, an abort signal has nothing to abort).
TEST(InterfaceTable, SignalCreationTakesItsConfigurationList) {
    const NyraInterface_Table_t &t = record().table;
    Nyra_BackendHandle_t b = nullptr;
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &b), 0u);
    const object::SignalConfig timeout{object::kSignalOptionTimeout, 0, 1000};
    const object::SignalConfig abort{object::kSignalOptionAbort, 0, 0};
    const object::SignalConfig unknown{7, 0, 0};
    const struct {
        const char *what;
        const object::SignalConfig *config; // null: no list at all
        Nyra_ErrorHandle_t created;
        Nyra_ErrorHandle_t triggered;
    } cases[] = {
        {"time-out", &timeout, 0, NYRA_SIGNAL_ERROR_INCOMPATIBLE_SIGNAL_TYPE},
        {"abort", &abort, 0, NYRA_SIGNAL_ERROR_SIGNAL_IDLE},
        {"unknown option", &unknown, NYRA_SIGNAL_ERROR_INVALID_ARGUMENT, NYRA_SIGNAL_ERROR_INCOMPATIBLE_SIGNAL_TYPE},
        {"no list", nullptr, 0, NYRA_SIGNAL_ERROR_INCOMPATIBLE_SIGNAL_TYPE},
    };
    for (const auto &c : cases) {
        const object::SignalConfig *list[] = {c.config, nullptr};
        const NyraSignal_Config_t **config =
            c.config == nullptr ? nullptr : reinterpret_cast<const NyraSignal_Config_t **>(list);
        Nyra_SignalHandle_t s = nullptr;
        EXPECT_EQ(t.signalCreate(b, config, &s), c.created) << c.what;
        ASSERT_NE(s, nullptr) << c.what << ": the handle is written before the list is applied";
        EXPECT_EQ(t.signalTrigger(s), c.triggered) << c.what;
        EXPECT_EQ(t.signalFree(s), 0u) << c.what;
    }
    const object::SignalConfig *list[] = {&abort, nullptr};
    const auto config = reinterpret_cast<const NyraSignal_Config_t **>(list);
    Nyra_SignalHandle_t s = nullptr;
    EXPECT_EQ(t.signalCreate(nullptr, config, &s), NYRA_SIGNAL_ERROR_INVALID_HANDLE);
    EXPECT_EQ(t.signalCreate(b, config, nullptr), NYRA_SIGNAL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(t.backendFree(b), 0u);
}

TEST(InterfaceTable, FinalCleanupFreesWhatIsLeftOnce) {
    const NyraInterface_Table_t &t = record().table;
    Nyra_BackendHandle_t b1 = nullptr, b2 = nullptr;
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &b1), 0u);
    ASSERT_EQ(t.backendCreate(nullptr, nullptr, &b2), 0u);
    ASSERT_EQ(t.deviceCreate(nullptr, nullptr, &dev), 0u);
    LumoSingletonProviderInternal &provider = getSingletonProvider();
    support::ApiLogCapture log;
    finalCleanup();
    // One backend is torn down, the others are dropped by the clear.
    EXPECT_NE(log.contains("Final cleanup: free backend id 0x1"), log.contains("Final cleanup: free backend id 0x2"));
    EXPECT_EQ(provider.backends.records().size(), 0u);
    EXPECT_EQ(provider.devices.size(), 0u);
    EXPECT_TRUE(provider.isExitCalled);
    EXPECT_EQ(provider.bundle(), nullptr);
    EXPECT_EQ(t.backendGetSupportedOperations(b2, nullptr, nullptr), NYRA_COMMON_ERROR_GENERAL);
    // The cleanup removes the client's callback, so a new capture sees the second run.
    support::ApiLogCapture again;
    finalCleanup();
    EXPECT_TRUE(again.contains("Cannot do final cleanup. Provider has been previously freed"));
}
