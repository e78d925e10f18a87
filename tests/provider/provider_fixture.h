#ifndef TESTS_PROVIDER_PROVIDER_FIXTURE_H
#define TESTS_PROVIDER_PROVIDER_FIXTURE_H

// A provider of its own per test, with a router whose platform and answers the test chooses, and context and
// graph registries that hold only what the test puts in.

#include <atomic>
#include <map>
#include <set>

#include "nyra/lumo/backend/BackendLifecycle.h"
#include "nyra/lumo/backend/ScopedTask.h"
#include "nyra/lumo/device/DevicePipeline.h"
#include "nyra/lumo/provider/Provider.h"
#include "support/fixed_answer_router.h"

namespace provider_test {

using nyra::LumoDeviceKey;
using nyra::lumo::Status;

class TestRouter : public nyra::lumo::FixedAnswerRouter {
public:
    explicit TestRouter(std::vector<uint32_t> coresPerDevice = {1}, bool withPlatform = true) {
        setPlatform(withPlatform ? std::make_unique<nyra::lumo::PlatformInfoBlock>(coresPerDevice)
                                 : std::make_unique<nyra::lumo::PlatformInfoBlock>());
    }

    Status init() override {
        ++inits;
        return 0;
    }
    Status startup(nyra::lumo::SupportedFeatures &f) override {
        return startupFails ? 1 : nyra::lumo::FixedAnswerRouter::startup(f);
    }
    Status registerDefaultPowerConfig(uint32_t, nyra::DeviceRecord &, const LumoDeviceKey &) override {
        ++transportSetups;
        return 0;
    }
    Status setLogLevel(int32_t, uint64_t, const LumoDeviceKey *key) override {
        if (key) ++keyLogLevels;
        return 0;
    }
    Status multicoreUnavailable() override {
        return multicore ? 0 : nyra::lumo::FixedAnswerRouter::multicoreUnavailable();
    }
    Status setupMulticoreTransport(const nyra::lumo::MulticoreDeviceConfig &) override { return multicore ? 0 : 1000; }
    Status vdspStateQuery(const LumoDeviceKey &k) override {
        std::lock_guard lock(m);
        queried.push_back(k);
        return restarted.count(k) ? NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION : NYRA_COMMON_ERROR_NOT_SUPPORTED;
    }
    Status terminatePlatform(const LumoDeviceKey &) override { return terminateAnswer; }
    Status reinitPlatform(const LumoDeviceKey &) override { return 0; }
    Status validateOpConfig(const Nyra_OpConfig_t &) override {
        // Holds the call until the test lets it go.
        inValidate = true;
        while (holdValidate.load())
            std::this_thread::yield();
        validateFinished = true;
        return 0;
    }

    std::atomic<int> inits{0};
    int transportSetups = 0;
    int keyLogLevels = 0;
    bool startupFails = false;
    bool multicore = false;
    std::mutex m;
    std::vector<LumoDeviceKey> queried;
    std::set<LumoDeviceKey> restarted;
    Status terminateAnswer = 0;
    std::atomic<bool> holdValidate{false};
    std::atomic<bool> inValidate{false};
    std::atomic<bool> validateFinished{false};
};

// A context or graph in the provider's own registries, as restart recovery and backend teardown see them.
inline uint32_t addTestContext(nyra::lumo::object::ContextRegistry &r, std::vector<LumoDeviceKey> keys,
                               uint32_t device = 0, std::set<uint32_t> graphs = {}) {
    uint32_t h = 0;
    nyra::lumo::object::LumoContext *c = r.add(&h).context;
    c->setDeviceKeys(keys);
    c->setDeviceHandle(device);
    for (uint32_t g : graphs)
        c->addGraphHandle(g);
    return h;
}

inline uint32_t addTestGraph(nyra::lumo::object::GraphRegistry &r, const LumoDeviceKey &key) {
    const auto made = r.createGraph(0, "g", 0);
    nyra::lumo::object::GraphInfo info;
    info.name = "g";
    info.graphHandle = made.handle;
    info.deviceKey = key;
    made.graph->setInfo(info);
    return made.handle;
}

class TestProvider {
public:
    explicit TestProvider(std::unique_ptr<TestRouter> r = std::make_unique<TestRouter>()) {
        router = r.get();
        provider.router = std::move(r);
        contexts = provider.contexts.get();
        graphs = provider.graphs.get();
        provider.graphEnvs = std::make_unique<nyra::lumo::FixedGraphEnvRegistry>();
        // Graph tensors built here get numbered constants and recorded input definitions without an engine.
        provider.graphBuild = nyra::lumo::object::makeDefaultGraphBuildPort();
    }
    ~TestProvider() { provider.destroy(); }

    nyra::lumo::Bundle &bundle() {
        if (provider.bundle() == nullptr) provider.initialize();
        return *provider.bundle();
    }

    nyra::lumo::LumoSingletonProviderInternal provider;
    TestRouter *router;
    nyra::lumo::object::ContextRegistry *contexts;
    nyra::lumo::object::GraphRegistry *graphs;
};

// Builders of client platform information: one hardware device with the given core ids (all type 0).
struct ClientPlatform {
    explicit ClientPlatform(std::vector<uint32_t> coreIds, uint32_t deviceId = 0, uint32_t extraDevices = 0) {
        cores.resize(coreIds.size());
        for (size_t i = 0; i < coreIds.size(); ++i) {
            cores[i].version = NYRA_DEVICE_CORE_INFO_VERSION_1;
            cores[i].v1 = {coreIds[i], 0, nullptr};
        }
        devices.resize(1 + extraDevices);
        for (auto &d : devices) {
            d.version = NYRA_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
            d.v1 = {deviceId, 0, static_cast<uint32_t>(cores.size()), cores.data(), nullptr};
        }
        info.version = NYRA_DEVICE_PLATFORM_INFO_VERSION_1;
        info.v1 = {static_cast<uint32_t>(devices.size()), devices.data()};
        config.option = NYRA_DEVICE_CONFIG_OPTION_PLATFORM_INFO;
        config.hardwareInfo = &info;
    }
    std::vector<NyraDevice_CoreInfo_t> cores;
    std::vector<NyraDevice_HardwareDeviceInfo_t> devices;
    NyraDevice_PlatformInfo_t info{};
    NyraDevice_Config_t config{};
};

inline uint32_t key(Nyra_DeviceHandle_t h) {
    return nyra::lumo::handleKey(h);
}

} // namespace provider_test

#endif
