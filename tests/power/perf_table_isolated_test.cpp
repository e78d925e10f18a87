// A client's road to the power settings: the interface table's device calls, the infrastructure record they
// hand out, and its four functions on the process's provider. The provider runs on a test router installed
// before anything initialises it: this suite runs alone.

#include <gtest/gtest.h>

#include "nyra/NyraInterface.h"
#include "power/power_fixture.h"
#include "support/api_log_capture.h"
#include "support/fresh_process.h"

using namespace power_test;
using namespace nyra::lumo;

namespace {

// The static initialiser runs once per process, so a second call returns the same table and cannot
// swap the router under a provider already in use. The router and graphEnvs go in first, since
// NyraInterface_getProviders and the calls behind the table work on that same singleton.
const NyraInterface_Table_t &table() {
    static const NyraInterface_Table_t *t = [] {
        getSingletonProvider().router = std::make_unique<PowerRouter>();
        getSingletonProvider().graphEnvs = std::make_unique<FixedGraphEnvRegistry>();
        const NyraInterface_t **list = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(NyraInterface_getProviders(&list, &n), 0u);
        return &list[0]->table;
    }();
    return *t;
}

TEST(PerfTable, CreateVoteAndDestroyThroughTheClientTable) {
    // The provider stays once made: its first use is this test's.
    support::in_fresh_process([] {
        host::reset_fakes();
        const NyraInterface_Table_t &t = table();
        NyraDevice_Infrastructure_t handed = nullptr;
        ASSERT_EQ(t.deviceGetInfrastructure(&handed), NYRA_COMMON_ERROR_GENERAL) << "no provider yet";

        Nyra_DeviceHandle_t device = nullptr;
        ASSERT_EQ(t.deviceCreate(nullptr, nullptr, &device), 0u);
        ASSERT_EQ(t.deviceGetInfrastructure(&handed), 0u);
        // The table hands out a general handle; the perf functions are reached by casting it back
        // to the Lumo record.
        const auto &perf = static_cast<const LumoDeviceInfrastructure *>(handed)->perfInfra;
        const Bundle &b = *getSingletonProvider().bundle();
        const LumoDeviceKey key = b.devices->getDevice(handleKey(device))->keySnapshot().at(0);

        support::ApiLogCapture log;
        uint32_t id = 0;
        ASSERT_EQ(perf.createPowerConfigId(key.deviceId, key.coreId, &id), 0u);
        EXPECT_TRUE(log.contains(" <I> lumoPerfInfrastructureCreatePowerConfigId done. status 0x0\n"));
        EXPECT_FALSE(log.contains("not found in registry")) << "the device's log handle is kept for the id";

        const LumoPowerConfig vote = gavroRecord(id);
        const LumoPowerConfig timeout = single(LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US, 2000);
        // Both records go in one call, but the timeout makes no clock request, so a single event
        // is expected below.
        auto list = listOf(std::vector<LumoPowerConfig>{vote, timeout});
        ASSERT_EQ(perf.setPowerConfig(id, list.data()), 0u);
        auto events = dcvsEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(contextOf(events[0]), id);
        // gavroRecord asks for power mode 2, a valid mode bit that passes through the map
        // unchanged.
        EXPECT_EQ(events[0].request.dcvs_v3.dcvs_option, 2u);

        const LumoMemoryConfig grow{LUMO_MEMORY_CONFIG_OPTION_GROW_SIZE, 0x40000};
        auto memList = listOf(std::vector<LumoMemoryConfig>{grow});
        ASSERT_EQ(perf.setMemoryConfig(key.deviceId, key.coreId, memList.data()), 0u);
        EXPECT_EQ(host::call_counts().last_grow_max, 0x40000u);

        // Without this the earlier vote would still be counted, and the release would be events[2]
        // rather than events[1], behind the vote that lowers the client's clocks.
        host::clear_power_events();
        ASSERT_EQ(perf.destroyPowerConfigId(id), 0u);
        events = dcvsEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].kind, host::PowerEvent::Kind::DestroyClient);
        EXPECT_EQ(contextOf(events[1]), id);
        // The same list was accepted for this id before, so only the destroyed id explains the
        // refusal. The log prints the status in hex: 0x32c9 is 13001.
        EXPECT_EQ(perf.setPowerConfig(id, list.data()), 13001u);
        EXPECT_TRUE(log.contains(" <E> Failed to set powerConfig with error 0x32c9\n"));

        // The record is the router's: the same one again.
        NyraDevice_Infrastructure_t again = nullptr;
        ASSERT_EQ(t.deviceGetInfrastructure(&again), 0u);
        EXPECT_EQ(again, handed);
        EXPECT_EQ(t.deviceFree(device), 0u);
        host::reset_fakes();
    });
}

} // namespace
