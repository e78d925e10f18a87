/*
 * Runs power tests against a provider of their own and lets them see both ends of a call. A
 * request enters through the provider's router, which writes down what it was given and then
 * either passes it to the real back end or answers it from a value the test has set. What the back
 * end sends lands in the host's event record, which dcvsEvents() filters and contextOf() reads.
 * That record and the SoC model belong to the process, not to one provider, so PowerTest resets
 * them around each test.
 */
#ifndef TESTS_POWER_POWER_FIXTURE_H
#define TESTS_POWER_POWER_FIXTURE_H

// A provider of its own with one device, a router whose power operations reach the real back end unless a test
// makes one answer otherwise, and builders of client power records. What reaches the platform is read from
// the host's power event record.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/fakes.h"
#include "nyra/NyraLumoPerfInfrastructure.h"
#include "nyra/foundation/OsWrappers.h"
#include "nyra/lumo/power/PerfInfrastructure.h"
#include "provider/provider_fixture.h"

namespace power_test {

using nyra::LumoDeviceKey;
using nyra::lumo::Status;

// Each override notes its arguments or counts the call. The power and RPC ones then go on to
// TestRouter, while the other three answer 0 themselves. The records only grow, so a test that
// acts twice must read them by position or clear them.
class PowerRouter : public provider_test::TestRouter {
public:
    Status setPowerConfig(const LumoDeviceKey &key, const std::vector<nyra::lumo::PerfSetting> &settings,
                          LumoDeviceKey *failed) override {
        // Copied before anything can write through failed, so the test sees what the caller passed
        // in; failed must not be null.
        failedKeysSeen.push_back(*failed);
        powerCalls.push_back(settings);
        if (powerAnswer) {
            if (failKey) *failed = *failKey;
            return *powerAnswer;
        }
        return TestRouter::setPowerConfig(key, settings, failed);
    }
    Status setRpcControlLatency(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) override {
        failedKeysSeen.push_back(*failed);
        latencies.push_back(value);
        return TestRouter::setRpcControlLatency(key, value, failed);
    }
    Status setRpcPollingTime(const LumoDeviceKey &key, uint32_t value, LumoDeviceKey *failed) override {
        failedKeysSeen.push_back(*failed);
        pollings.push_back(value);
        return TestRouter::setRpcPollingTime(key, value, failed);
    }
    uint64_t returnsZero64(const LumoDeviceKey &) override {
        ++cornerHooks;
        return 0;
    }
    Status noopSuccess() override {
        ++ipcHooks;
        return 0;
    }
    Status setAdaptivePollingTime(uint32_t value) override {
        adaptive.push_back(value);
        return 0;
    }

    // Empty means the real back end answers. failKey is written out only when powerAnswer is set
    // too.
    std::optional<Status> powerAnswer;
    std::optional<LumoDeviceKey> failKey;
    std::vector<std::vector<nyra::lumo::PerfSetting>> powerCalls;
    std::vector<LumoDeviceKey> failedKeysSeen;
    std::vector<uint32_t> latencies, pollings, adaptive;
    int cornerHooks = 0;
    int ipcHooks = 0;
};

// Restores the host hooks and the process's SoC model around each test.
class PowerTest : public testing::Test {
protected:
    void SetUp() override {
        host::reset_fakes();
        savedModel_ = nyra::getPlatformSocModel();
    }
    void TearDown() override {
        host::reset_fakes();
        nyra::setPlatformSocModel(savedModel_);
    }

private:
    uint32_t savedModel_ = 0;
};

// The provider with one device of the given architecture; key() is the device's key.
class PowerProvider {
public:
    explicit PowerProvider(uint32_t arch = 73) : tp(makeRouter()) {
        nyra::lumo::Bundle &b = tp.bundle();
        (*b.supportedFeatures)[0].setValue(0, arch);
        EXPECT_EQ(nyra::lumo::pipeline::deviceCreate(b, 0, nullptr, &device), 0u);
        const auto keys = b.devices->getDevice(provider_test::key(device))->keySnapshot();
        EXPECT_EQ(keys.size(), 1u);
        if (!keys.empty()) key_ = keys.front();
    }

    nyra::lumo::Bundle &bundle() { return tp.bundle(); }
    const LumoDeviceKey &key() const { return key_; }
    uint32_t createId() {
        uint32_t id = 0;
        EXPECT_EQ(nyra::lumo::perf::createPowerConfigId(bundle(), key_.deviceId, key_.coreId, &id), 0u);
        return id;
    }

    // Must stay declared before tp. Members are initialised in this order, and makeRouter() fills
    // router while tp is being built; declared later, its nullptr initialiser would wipe the
    // pointer. The pointer does not own the router.
    PowerRouter *router = nullptr;
    provider_test::TestProvider tp;
    Nyra_DeviceHandle_t device = nullptr;

private:
    std::unique_ptr<provider_test::TestRouter> makeRouter() {
        auto r = std::make_unique<PowerRouter>();
        router = r.get();
        return r;
    }
    LumoDeviceKey key_;
};

// Client records.
inline LumoPowerConfig gavroRecord(uint32_t contextId, uint32_t setBus = 0, uint32_t setCore = 0) {
    LumoPowerConfig c{};
    c.option = LUMO_POWER_CONFIG_OPTION_GAVRO_V3;
    // The corner values are filled in either way; setBus and setCore only decide whether their
    // flags ask for them.
    c.gavroV3Config = {contextId, 1, 1, 2, 1, 100, 0, 0, setBus, 48, 64, 160, setCore, 96, 112, 146};
    return c;
}
inline LumoPowerConfig single(uint32_t option, uint32_t value) {
    LumoPowerConfig c{};
    c.option = option;
    c.rpcControlLatencyConfig = value; // every one-word member shares this place
    return c;
}
inline LumoPowerConfig temlV2() {
    LumoPowerConfig c{};
    c.option = LUMO_POWER_CONFIG_OPTION_TEML_V2;
    c.temlV2Config = {0, 32, 64, 96, 2};
    return c;
}

// A null-terminated pointer list over its own copy of the records.
template <typename R> class RecordList {
public:
    explicit RecordList(std::vector<R> records) : records_(std::move(records)) {
        // The pointers are taken after the move, into a vector that never changes again, so they
        // stay valid. An empty input gives just the terminator.
        for (const R &r : records_)
            pointers_.push_back(&r);
        pointers_.push_back(nullptr);
    }
    // A copy's pointers would still point at the records of the source. listOf() can return the
    // list all the same, since its result is built in place.
    RecordList(const RecordList &) = delete;
    RecordList &operator=(const RecordList &) = delete;
    const R **data() { return pointers_.data(); }

private:
    std::vector<R> records_;
    std::vector<const R *> pointers_;
};
template <typename R> RecordList<R> listOf(std::vector<R> records) {
    return RecordList<R>(std::move(records));
}

// The clock and voltage votes among the host's power events.
inline std::vector<host::PowerEvent> dcvsEvents() {
    std::vector<host::PowerEvent> out;
    // Keeps the record's order, which tests rely on when they index the result. A release counts
    // whatever its request holds.
    for (const host::PowerEvent &e : host::power_events())
        if (e.kind == host::PowerEvent::Kind::DestroyClient || e.request.type == KAP_POWER_DCVS_V3) out.push_back(e);
    return out;
}

inline uint32_t contextOf(const host::PowerEvent &e) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e.context));
}

} // namespace power_test

#endif
