#ifndef TESTS_PROVIDER_PROVIDER_FIXTURE_H
#define TESTS_PROVIDER_PROVIDER_FIXTURE_H

// A provider of its own per test, with a router whose platform and answers the test chooses, and context and
// graph registries that hold only what the test puts in.

#include <atomic>
#include <map>
#include <set>

#include "nyra/lumo/device/DevicePipeline.h"
#include "nyra/lumo/provider/BackendLifecycle.h"
#include "nyra/lumo/provider/FixedAnswerRouter.h"
#include "nyra/lumo/provider/Provider.h"
#include "nyra/lumo/provider/ScopedTask.h"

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

// Contexts or graphs as the restart recovery and the backend teardown see them.
template <typename Base> class FakeObjects : public Base {
public:
    struct Entry {
        std::vector<LumoDeviceKey> keys;
        bool invalid = false;
        uint32_t device = 0;
        std::vector<uint32_t> graphs;
    };
    std::map<uint32_t, Entry> entries;

    std::mutex &outerMutex() override { return mutex_; }
    std::vector<uint32_t> snapshotKeys() override {
        std::vector<uint32_t> k;
        for (auto &[h, e] : entries)
            k.push_back(h);
        return k;
    }
    size_t size() override { return entries.size(); }
    bool contains(uint32_t h) override { return entries.count(h) != 0; }
    bool isInvalid(uint32_t h) override { return entries.at(h).invalid; }
    void markInvalid(uint32_t h) override { entries.at(h).invalid = true; }
    std::vector<LumoDeviceKey> deviceKeys(uint32_t h) override { return entries.at(h).keys; }
    void remove(uint32_t h) override { entries.erase(h); }

private:
    std::mutex mutex_;
};

class FakeContexts final : public FakeObjects<nyra::lumo::ContextObjects> {
public:
    std::vector<uint32_t> graphHandles(uint32_t h) override { return entries.at(h).graphs; }
    uint32_t deviceHandle(uint32_t h) override { return entries.at(h).device; }
    bool ownsDevice(uint32_t) override { return false; }
    void clearDeviceKeys(uint32_t h) override { entries.at(h).keys.clear(); }
};

class FakeGraphs final : public FakeObjects<nyra::lumo::GraphObjects> {
public:
    uint64_t engineGraph(uint32_t h) override { return h; }
    uint32_t envId(uint32_t) override { return 0; }
};

class TestProvider {
public:
    explicit TestProvider(std::unique_ptr<TestRouter> r = std::make_unique<TestRouter>()) {
        router = r.get();
        provider.router = std::move(r);
        auto c = std::make_unique<FakeContexts>();
        auto g = std::make_unique<FakeGraphs>();
        contexts = c.get();
        graphs = g.get();
        provider.contexts = std::move(c);
        provider.graphs = std::move(g);
        provider.graphEnvs = std::make_unique<nyra::lumo::FixedGraphEnvRegistry>();
    }
    ~TestProvider() { provider.destroy(); }

    nyra::lumo::Bundle &bundle() {
        if (provider.bundle() == nullptr) provider.initialize();
        return *provider.bundle();
    }

    nyra::lumo::LumoSingletonProviderInternal provider;
    TestRouter *router;
    FakeContexts *contexts;
    FakeGraphs *graphs;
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
