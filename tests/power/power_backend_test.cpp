// The power settings back end: the platform requests it makes for each setting, its maps of the API's power
// modes and voltage corners, and how it releases a power client.

#include <gtest/gtest.h>

#include "power/power_fixture.h"
#include "support/api_log_capture.h"

using namespace power_test;
using namespace nyra::lumo;

namespace {

// Device 0, core 1, process domain 0, in the order the refusal message prints them. No device is
// created for it: these tests call the back end directly with the key.
const LumoDeviceKey kKey{0, 1, 0};

// Words follow the client record: the option in words[0], then sixteen members from words[2] on.
// Each set flag comes just before the values it covers, and corners run minimum, target, maximum,
// so coreTarget lands in words[16] between 96 and 146.
PerfSetting gavroSetting(uint32_t contextId, uint32_t powerMode = 2, uint32_t coreTarget = 112) {
    PerfSetting s;
    s.words[0] = 1;
    const uint32_t members[16] = {contextId, 1, 1, powerMode, 1, 250, 1, 0, 1, 32, 64, 160, 1, 96, coreTarget, 146};
    for (int i = 0; i < 16; ++i)
        s.words[2 + i] = members[i];
    return s;
}

// A one-word setting keeps its value in words[2], the slot that holds the context id in a
// gavroSetting.
PerfSetting oneWord(uint32_t option, uint32_t value) {
    PerfSetting s;
    s.words[0] = option;
    s.words[2] = value;
    return s;
}

// The set flags must be zero as well as the values, so this tells a request that votes for nothing
// from one that explicitly sets a corner to 0.
bool allVotesZero(const KapDcvsV3 &d) {
    return d.set_dcvs_enable == 0 && d.dcvs_enable == 0 && d.dcvs_option == 0 && d.set_latency == 0 && d.latency == 0 &&
           d.set_core_params == 0 && d.core_target_corner == 0 && d.core_min_corner == 0 && d.core_max_corner == 0 &&
           d.set_bus_params == 0 && d.bus_target_corner == 0 && d.bus_min_corner == 0 && d.bus_max_corner == 0 &&
           d.set_sleep_disable == 0 && d.sleep_disable == 0;
}

TEST(PowerBackendMaps, PowerModesAndCornersBecomePlatformCodes) {
    struct Case {
        uint32_t in;
        uint32_t out;
        bool warns;
    };
    // Single bits from 1 to 32 map to themselves. Anything else here, whether no bit (0), two bits
    // (3) or a bit too high (64), becomes 4 with a warning instead of an error.
    const Case modes[] = {{1, 1, false},   {2, 2, false}, {4, 4, false}, {8, 8, false}, {16, 16, false},
                          {32, 32, false}, {3, 4, true},  {0, 4, true},  {64, 4, true}};
    for (const Case &c : modes) {
        support::ApiLogCapture log;
        EXPECT_EQ(power::mapPowerMode(c.in), c.out) << c.in;
        EXPECT_EQ(log.contains("Invalid Power Mode setting"), c.warns) << c.in;
    }
    // Several API corners share a code: 32 and 48 give 1, and 144, 146 and 147 give 7. An unknown
    // value such as 145 gives 0, which is also the code for 16, so only the warning tells the two
    // apart.
    const Case corners[] = {{16, 0, false},  {32, 1, false},    {48, 1, false},  {64, 2, false},  {80, 3, false},
                            {96, 4, false},  {112, 5, false},   {128, 6, false}, {144, 7, false}, {146, 7, false},
                            {147, 7, false}, {160, 255, false}, {145, 0, true},  {0, 0, true},    {17, 0, true}};
    for (const Case &c : corners) {
        support::ApiLogCapture log;
        EXPECT_EQ(power::mapVoltageCorner(c.in), c.out) << c.in;
        EXPECT_EQ(log.contains("Invalid GAVRO Voltage Corner setting"), c.warns) << c.in;
    }
}

class PowerBackend : public PowerTest {};

// One setting must give one request with its values mapped: mode 3 becomes 4, bus corners 32, 64
// and 160 become 1, 2 and 255, and core corners 96, 112 and 146 become 4, 5 and 7. Latency and the
// flags go through unchanged.
TEST_F(PowerBackend, GavroSettingBecomesOneMappedClockRequest) {
    LumoDeviceKey failed = kNoFailedKey;
    support::ApiLogCapture log;
    ASSERT_EQ(power::setPerfPowerConfigs(kKey, {gavroSetting(77, 3)}, &failed), 0u);
    const auto events = dcvsEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(contextOf(events[0]), 77u);
    const KapDcvsV3 &d = events[0].request.dcvs_v3;
    EXPECT_EQ(d.set_dcvs_enable, 1);
    EXPECT_EQ(d.dcvs_enable, 1);
    EXPECT_EQ(d.dcvs_option, 4u) << "mode 3 is not a mode bit";
    EXPECT_EQ(d.set_latency, 1);
    EXPECT_EQ(d.latency, 250u);
    EXPECT_EQ(d.set_sleep_disable, 1);
    EXPECT_EQ(d.sleep_disable, 0);
    EXPECT_EQ(d.set_bus_params, 1);
    EXPECT_EQ(d.bus_min_corner, 1);
    EXPECT_EQ(d.bus_target_corner, 2);
    EXPECT_EQ(d.bus_max_corner, 255);
    EXPECT_EQ(d.set_core_params, 1);
    EXPECT_EQ(d.core_min_corner, 4);
    EXPECT_EQ(d.core_target_corner, 5);
    EXPECT_EQ(d.core_max_corner, 7);
    EXPECT_EQ(failed, kNoFailedKey);
    // The log shows what the client asked for, not the platform codes.
    EXPECT_TRUE(log.contains(" <V> Successfully set power for context id 77 with options: set gavro enable 1, gavro "
                             "enable 1, power mode 3, set sleep latency 1, sleep latency 250, set sleep disable 1, "
                             "sleep disable 0, set bus params 1, bus min corner 32, bus target corner 64, bus max "
                             "corner 160, set core params 1, core min corner 96, core target corner 112, core max "
                             "corner 146\n"));
}

// With ids 0, 9, 0 the first request keeps 0, as no id came before it, and the third takes 9 from
// the second. The substitution only looks back within the block.
TEST_F(PowerBackend, ContextIdZeroTakesTheLastNonZeroOneOfTheBlock) {
    LumoDeviceKey failed = kNoFailedKey;
    ASSERT_EQ(power::setPerfPowerConfigs(kKey, {gavroSetting(0), gavroSetting(9), gavroSetting(0)}, &failed), 0u);
    const auto events = dcvsEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(contextOf(events[0]), 0u);
    EXPECT_EQ(contextOf(events[1]), 9u);
    EXPECT_EQ(contextOf(events[2]), 9u);
}

TEST_F(PowerBackend, SettingVectorsAndTheirAnswers) {
    struct Case {
        const char *name;
        std::vector<PerfSetting> settings;
        Status status;
        size_t requests;
        const char *logged;
    };
    // Refusals differ in what has already been sent. A bad timeout or an unknown option is found
    // before the first request, so the gavroSetting ahead of it sends nothing; TEML V2 is refused
    // only when its turn comes, after the vote ahead of it went out. The timeout bounds 100 and
    // 1000000 are themselves accepted, and the RPC entries pass without a request.
    const Case cases[] = {
        {"empty", {}, 0, 0, nullptr},
        {"only rpc entries", {oneWord(2, 5), oneWord(3, 7)}, 0, 0, nullptr},
        {"teml timeout", {oneWord(4, 100)}, 0, 0, " <V> Set teml timeout interval to 100 us\n"},
        {"teml timeout at the top", {oneWord(4, 1000000)}, 0, 0, "Set teml timeout interval to 1000000 us"},
        {"teml timeout too small",
         {gavroSetting(1), oneWord(4, 99)},
         13001,
         0,
         " <E> TEML timeout interval must be in the range of 100 microseconds and 1000000 microseconds\n"},
        {"teml timeout too large", {oneWord(4, 1000001)}, 13001, 0, "must be in the range"},
        {"teml v2 after gavro",
         {gavroSetting(3), defaultTemlV2Setting(3)},
         13004,
         1,
         " <E> TEMLV2 is not supported in current architecture\n"},
        {"unknown option",
         {gavroSetting(3), oneWord(6, 1)},
         13002,
         0,
         " <E> Unsupported perf infra power config option\n"},
    };
    for (const Case &c : cases) {
        // The fixture resets the host once per test, not per case, so requests of the case before
        // must be dropped here.
        host::clear_power_events();
        support::ApiLogCapture log;
        LumoDeviceKey failed = kNoFailedKey;
        EXPECT_EQ(power::setPerfPowerConfigs(kKey, c.settings, &failed), c.status) << c.name;
        EXPECT_EQ(dcvsEvents().size(), c.requests) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.all();
        }
        EXPECT_EQ(failed, kNoFailedKey) << c.name;
    }
}

TEST_F(PowerBackend, RefusedRequestStopsTheBlock) {
    // The fake still records a refused request, so one event means that id 4 was tried and id 5
    // never sent.
    host::set_power_set_result(-5);
    support::ApiLogCapture log;
    LumoDeviceKey failed = kNoFailedKey;
    EXPECT_EQ(power::setPerfPowerConfigs(kKey, {gavroSetting(4), gavroSetting(5)}, &failed), 13003u);
    EXPECT_EQ(dcvsEvents().size(), 1u);
    EXPECT_TRUE(log.contains(" <E> Failed set power for context id 4, error = -5 with options: set gavro enable 1,"));
    EXPECT_TRUE(log.contains(" <E> Failed to set perf settings for device id 0 core id 1 processDomain id 0\n"));
    EXPECT_EQ(failed, kNoFailedKey) << "only restart statuses name the device";
}

TEST_F(PowerBackend, GrowSizeGoesToThePlatformAsMinimumAndMaximum) {
    LumoDeviceKey failed = kNoFailedKey;
    support::ApiLogCapture log;
    ASSERT_EQ(power::setPerfMemoryConfigs(kKey, {MemorySetting::growSize(0x200000)}, &failed), 0u);
    EXPECT_EQ(host::call_counts().last_grow_min, 0x200000u);
    EXPECT_EQ(host::call_counts().last_grow_max, 0x200000u);
    EXPECT_TRUE(log.contains(" <V> Set grow size to size 2097152 success\n"));

    host::set_grow_size_result(-2);
    EXPECT_EQ(power::setPerfMemoryConfigs(kKey, {MemorySetting::growSize(4096)}, &failed), 13006u);
    EXPECT_TRUE(log.contains(" <E> Failed to set grow size for size 4096 err -2\n"));

    MemorySetting other = MemorySetting::growSize(1);
    // Option word 2 is not a known memory option. The valid entry of 8 stands ahead of it, so an
    // unchanged call count shows the list is checked whole before anything is applied.
    other.words[0] = 2;
    const unsigned calls = host::call_counts().grow_calls;
    EXPECT_EQ(power::setPerfMemoryConfigs(kKey, {MemorySetting::growSize(8), other}, &failed), 13002u);
    EXPECT_EQ(host::call_counts().grow_calls, calls) << "a refused list reaches the platform not at all";
}

TEST_F(PowerBackend, RpcSettingsAreAcknowledgedWithoutEffect) {
    support::ApiLogCapture log;
    LumoDeviceKey failed = kNoFailedKey;
    EXPECT_EQ(power::setRpcControlLatency(kKey, 10, &failed), 0u);
    EXPECT_EQ(power::setRpcPollingTime(kKey, 20, &failed), 0u);
    EXPECT_TRUE(log.contains(" <V> set power settings rpc polling time 20\n"));
    EXPECT_TRUE(log.contains(" <V> unsupport feature on this platform\n"));
    // Looks at the unfiltered record, so a request of a type that dcvsEvents() drops would fail
    // this too.
    EXPECT_TRUE(host::power_events().empty());
}

TEST_F(PowerBackend, DestroyVotesTheClientDownThenReleasesIt) {
    struct Case {
        const char *name;
        uint32_t id;
        int voteResult;
        int destroyResult;
        bool absent;
        Status status;
        size_t events;
        const char *logged;
    };
    // The vote comes first, and a refused vote ends the call before the release, hence one event.
    // With no release function there is one event as well. An already destroyed client
    // (0x8000044A) is forgiven with a warning for id 0, while id 42 with the same answer fails
    // with 13006.
    const Case cases[] = {
        {"released", 42, 0, 0, false, 0, 2, nullptr},
        {"platform without release", 42, 0, 0, true, 13006, 1, " <E> Failed to destroy context 42 err -2147482516\n"},
        {"client 0 already gone", 0, 0, static_cast<int>(0x8000044Au), false, 0, 2,
         " <W> PowerCtx 0 is already destroyed\n"},
        {"another client already gone", 42, 0, static_cast<int>(0x8000044Au), false, 13006, 2,
         " <E> Failed to destroy context 42 err"},
        {"release refused", 42, 0, 3, false, 13006, 2, " <E> Failed to destroy perf power config id 42\n"},
        {"lowest vote refused", 42, 7, 0, false, 13006, 1, "lowest clocks and bus"},
    };
    for (const Case &c : cases) {
        // Must run before the results are set, and in every case: it also puts back
        // KAP_power_destroy_client, which the absent case sets to null and the cases after it
        // need.
        host::reset_fakes();
        host::set_power_set_result(c.voteResult);
        host::set_power_destroy_result(c.destroyResult);
        if (c.absent) KAP_power_destroy_client = nullptr;
        support::ApiLogCapture log;
        EXPECT_EQ(power::destroyPerfPowerConfig(kKey, c.id), c.status) << c.name;
        const auto events = dcvsEvents();
        ASSERT_EQ(events.size(), c.events) << c.name;
        EXPECT_EQ(events[0].kind, host::PowerEvent::Kind::Set) << c.name;
        EXPECT_EQ(contextOf(events[0]), c.id) << c.name;
        EXPECT_TRUE(allVotesZero(events[0].request.dcvs_v3)) << c.name;
        if (c.events > 1) {
            EXPECT_EQ(events[1].kind, host::PowerEvent::Kind::DestroyClient) << c.name;
            EXPECT_EQ(contextOf(events[1]), c.id) << c.name;
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.all();
        }
    }
}

} // namespace
