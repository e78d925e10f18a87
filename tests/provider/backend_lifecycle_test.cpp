#include <gtest/gtest.h>

#include <thread>

#include "provider/provider_fixture.h"
#include "support/api_log_capture.h"

using namespace provider_test;
using namespace nyra::lumo;

namespace {

uint32_t createOne(Bundle &b) {
    Nyra_BackendHandle_t h = nullptr;
    EXPECT_EQ(createBackend(b, 0, nullptr, &h), 0u);
    return handleKey(h);
}

} // namespace

TEST(ProviderInit, ConcurrentFirstCallsInitialiseOnce) {
    TestProvider tp;
    support::ApiLogCapture log;
    std::atomic<bool> go{false};
    Status results[2] = {1, 1};
    std::thread t[2];
    for (int i = 0; i < 2; ++i)
        t[i] = std::thread([&, i] {
            while (!go)
                std::this_thread::yield();
            results[i] = tp.provider.initialize();
        });
    go = true;
    for (auto &th : t)
        th.join();
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(tp.router->inits.load(), 1);
    EXPECT_NE(tp.provider.bundle(), nullptr);
    EXPECT_EQ(tp.provider.initialize(), 0u);
    EXPECT_EQ(tp.router->inits.load(), 1);
}

TEST(ProviderInit, FailedStartupLeavesTheProviderUninitialised) {
    auto r = std::make_unique<TestRouter>();
    r->startupFails = true;
    TestRouter *router = r.get();
    TestProvider tp(std::move(r));
    EXPECT_EQ(tp.provider.initialize(), NYRA_BACKEND_ERROR_CANNOT_INITIALIZE);
    EXPECT_EQ(tp.provider.bundle(), nullptr) << "a later call retries instead of running half initialised";
    router->startupFails = false;
    EXPECT_EQ(tp.provider.initialize(), 0u);
    EXPECT_FALSE(tp.provider.supportedFeatures.empty());
    EXPECT_EQ(tp.provider.destroy(), 0u);
    EXPECT_EQ(tp.provider.bundle(), nullptr);
}

TEST(BackendLifecycle, HandlesRecycleAndTheDefaultValidatorIsRegisteredOnce) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    EXPECT_EQ(createOne(b), 1u);
    EXPECT_EQ(createOne(b), 2u);
    EXPECT_EQ(b.validators->count(kDefaultOpPackageName), 1u);
    EXPECT_FALSE(b.backends->teardownDone);
    EXPECT_EQ(BackendLifecycleManager::terminateBackend(b, 1, false), 0u);
    EXPECT_EQ(createOne(b), 1u);
    EXPECT_EQ(b.validators->count(kDefaultOpPackageName), 1u);

    EXPECT_EQ(BackendLifecycleManager::terminateBackend(b, 1, false), 0u);
    EXPECT_EQ(BackendLifecycleManager::terminateBackend(b, 2, false), 0u);
    EXPECT_TRUE(b.backends->teardownDone) << "the last free tears the shared state down";
    EXPECT_EQ(b.validators->count(kDefaultOpPackageName), 0u);
    EXPECT_EQ(BackendLifecycleManager::terminateBackend(b, 2, false), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    EXPECT_EQ(b.backends->beginApiCall(2), NYRA_BACKEND_ERROR_INVALID_HANDLE);
}

TEST(BackendLifecycle, CreateRefusals) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    Nyra_BackendHandle_t h = nullptr;
    EXPECT_EQ(createBackend(b, 5, nullptr, &h), NYRA_BACKEND_ERROR_INVALID_ARGUMENT) << "unknown log handle";
    EXPECT_EQ(createBackend(b, 0, nullptr, nullptr), NYRA_BACKEND_ERROR_INVALID_ARGUMENT);
    NyraBackend_Config_t bad{};
    bad.option = 7;
    const NyraBackend_Config_t *list[] = {&bad, nullptr};
    EXPECT_EQ(createBackend(b, 0, list, &h), NYRA_BACKEND_ERROR_INVALID_CONFIG);
    EXPECT_EQ(b.backends->records().size(), 0u);

    NyraBackend_Config_t v1{};
    v1.option = NYRA_BACKEND_CONFIG_OPTION_PLATFORM;
    v1.platformOption = "binaryinfoversion:1";
    const NyraBackend_Config_t *good[] = {&v1, nullptr};
    ASSERT_EQ(createBackend(b, 0, good, &h), 0u);
    EXPECT_EQ(b.backends->records().get(handleKey(h))->binaryInfoVersion, 1u);
}

TEST(BackendLifecycle, TeardownRemovesTheBackendsContextsAndGraphs) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    const uint32_t backend = createOne(b);
    Nyra_DeviceHandle_t dev = nullptr;
    ASSERT_EQ(pipeline::deviceCreate(b, 0, nullptr, &dev), 0u);
    const uint32_t graph = addTestGraph(*tp.graphs, {0, 1, 0});
    const uint32_t ctx = addTestContext(*tp.contexts, {{0, 1, 0}}, key(dev), {graph});
    ASSERT_EQ(b.devices->registerContext(key(dev), ctx), 0u);
    {
        std::lock_guard lock(b.backends->mutex());
        b.backends->isValidBackend(backend)->contexts = {ctx, 9};
        b.backends->isValidBackend(backend)->devices.insert(key(dev));
    }
    ASSERT_EQ(b.deviceKeys->addBackend(*b.devices, key(dev), backend), 0u);
    EXPECT_FALSE(b.deviceKeys->isKeyUnused({0, 1, 0}));

    // Context 9 was freed before: its absence is collected, the rest of the teardown goes on.
    EXPECT_EQ(BackendLifecycleManager::terminateBackend(b, backend, false), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    EXPECT_EQ(tp.contexts->size(), 0u);
    EXPECT_EQ(tp.graphs->size(), 0u);
    EXPECT_TRUE(b.deviceKeys->isKeyUnused({0, 1, 0}));
    EXPECT_EQ(pipeline::deviceFree(b, dev), 0u) << "the context left the device";
}

// A free that starts while a call runs on the backend returns only after that call has returned.
TEST(BackendLifecycle, FreeWaitsForTheRunningCall) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    for (int round = 0; round < 300; ++round) {
        const uint32_t backend = createOne(b);
        std::atomic<bool> inside{false}, returned{false};
        std::thread call([&] {
            ScopedTaskManager<BackendLifecycleManager> active(*b.backends, backend);
            ASSERT_EQ(active.status(), 0u);
            inside = true;
            for (int i = 0; i < round % 7; ++i)
                std::this_thread::yield();
            returned = true;
        });
        while (!inside)
            std::this_thread::yield();
        const Status st = BackendLifecycleManager::terminateBackend(b, backend, false);
        EXPECT_TRUE(returned.load()) << "round " << round;
        EXPECT_EQ(st, 0u);
        call.join();
        EXPECT_EQ(b.backends->beginApiCall(backend), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    }
}

TEST(BackendLifecycle, ActiveCallCountingRefusesUnknownAndUnbalancedCalls) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    const uint32_t backend = createOne(b);
    EXPECT_EQ(b.backends->beginApiCall(77), NYRA_BACKEND_ERROR_INVALID_HANDLE);
    EXPECT_EQ(b.backends->endApiCall(backend), NYRA_COMMON_ERROR_GENERAL) << "no call was active";
    EXPECT_EQ(b.backends->waitForActiveCalls(backend, true), 0u) << "process exit does not wait";
}

TEST(BackendLifecycle, OpPackageCacheRefusesDuplicates) {
    TestProvider tp;
    Bundle &b = tp.bundle();
    const uint32_t backend = createOne(b);
    BackendRecord &rec = *b.backends->records().get(backend);
    EXPECT_EQ(b.backends->cacheOpPackageInfo(rec, "/p/libA.so", "ifA"), 0u);
    EXPECT_EQ(b.backends->cacheOpPackageInfo(rec, "/p/libA.so", "ifA"), NYRA_BACKEND_ERROR_OP_PACKAGE_DUPLICATE);
    EXPECT_EQ(b.backends->cacheOpPackageInfo(rec, "/p/libA.so", "ifB"), 0u);
}

TEST(BackendLifecycle, LibraryNameSuffix) {
    const struct {
        const char *file, *suffix;
    } cases[] = {
        {"/usr/lib/libNyra_Lumo.so", "_Lumo"},
        {"libNyraLumoV73.so", ""},
        {"run_tool.exe", ""},
        {"a_b", ""},
        {"/x_y/lib.so", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(libraryNameSuffix(c.file), c.suffix) << c.file;
}
