// The perf infrastructure on a provider of its own: power config ids, the id checks of the SoC models, the
// validation of client power and memory settings, re-applying stored settings, and the client's table.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <thread>

#include "nyra/soc/SocTable.h"
#include "power/power_fixture.h"
#include "support/api_log_capture.h"
#include "support/public_headers_c.h"

using namespace power_test;
using namespace nyra::lumo;

namespace {

class PerfInfra : public PowerTest {};

TEST(PerfRecords, ClientRecordsHaveTheirSizesInCAndCpp) {
    EXPECT_EQ(sizeof(LumoPowerConfig), 68u) << "the GAVRO_V3 member is the longest";
    EXPECT_EQ(publicHeadersCPowerConfigSize(), sizeof(LumoPowerConfig));
    EXPECT_EQ(sizeof(LumoMemoryConfig), 8u);
    EXPECT_EQ(offsetof(LumoPowerConfig, gavroV3Config.coreVoltageCornerMax), 64u);
    EXPECT_EQ(offsetof(LumoPowerConfig, temlV2Config.temlPerfMode), 20u);
}

TEST_F(PerfInfra, ConcurrentClientsGetDistinctIds) {
    PowerProvider p;
    constexpr int kThreads = 4, kRounds = 40;
    std::vector<std::vector<uint32_t>> made(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                uint32_t id = 0;
                if (perf::createPowerConfigId(p.bundle(), p.key().deviceId, p.key().coreId, &id) != 0) ++failures;
                auto list = listOf(std::vector{gavroRecord(id)});
                if (perf::setPowerConfig(p.bundle(), id, list.data()) != 0) ++failures;
                if (i % 2 == 0 && perf::destroyPowerConfigId(p.bundle(), id) != 0) ++failures;
                made[t].push_back(id);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<uint32_t> all;
    for (const auto &ids : made)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kRounds});
    EXPECT_EQ(dcvsEvents().size(), size_t{kThreads * kRounds + kThreads * kRounds / 2 * 2});
}

TEST_F(PerfInfra, IdsAreLargeCountUpAndDieOnce) {
    PowerProvider p;
    const uint32_t first = p.createId();
    const uint32_t second = p.createId();
    EXPECT_GE(first, 0x40000000u) << "ids are never small indexes";
    EXPECT_EQ(second, first + 1);

    support::ApiLogCapture log;
    EXPECT_EQ(perf::createPowerConfigId(p.bundle(), 0, 1, nullptr), 13006u);
    EXPECT_TRUE(log.contains(" <E> Invalid input for powerconfig ID\n"));
    EXPECT_TRUE(log.contains(" <E> Failed to Create powerconfig ID\n"));

    LumoDeviceKey k;
    ASSERT_EQ(perf::getDeviceKeyOfId(p.bundle(), first, &k), 0u);
    EXPECT_EQ(k, p.key());
    std::vector<uint32_t> ids;
    ASSERT_EQ(perf::getPowerConfigIdForDev(p.bundle(), &ids, p.key()), 0u);
    EXPECT_EQ(ids, (std::vector<uint32_t>{first, second}));

    ASSERT_EQ(perf::destroyPowerConfigId(p.bundle(), first), 0u);
    EXPECT_TRUE(log.contains("Destroyed power config id"));
    log.clear();
    EXPECT_EQ(perf::destroyPowerConfigId(p.bundle(), first), 0u) << "a second destroy is not an error";
    EXPECT_TRUE(
        log.contains(" <W> Power config id [" + std::to_string(first) + "] is either invalid or already destroyed\n"));
    EXPECT_EQ(perf::getDeviceKeyOfId(p.bundle(), first, &k), 13001u);
    EXPECT_EQ(perf::getDeviceKeyOfId(p.bundle(), second, nullptr), 13001u);

    const LumoPowerConfig g = gavroRecord(first);
    auto list = listOf(std::vector<LumoPowerConfig>{g});
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), first, list.data()), 13001u);
    EXPECT_TRUE(log.contains(" <E> Power config id either NULL or invalid [" + std::to_string(first) + "]\n"));
}

TEST_F(PerfInfra, CountingWrapsPastTheDefaultId) {
    PowerConfigIdRegistry r(0xFFFFFFFFu);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(r.create(&a), 0u);
    ASSERT_EQ(r.create(&b), 0u);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(b, 1u) << "0 names the default configuration";
    EXPECT_EQ(r.release(b), 0u);
    EXPECT_EQ(r.release(b), 13001u);
}

TEST_F(PerfInfra, DefaultIdIsAdmittedOnlyOnItsSocModels) {
    struct Case {
        uint32_t model;
        bool flag;
        bool admitted;
    };
    const Case cases[] = {{30, false, true},  {32, false, true},        {35, false, true},         {39, false, true},
                          {62, false, true},  {93, false, true},        {73, true, false},         {0, false, false},
                          {31, false, false}, {0x7fffffff, true, true}, {0x7fffffff, false, false}};
    for (const Case &c : cases) {
        nyra::SocRecord record;
        record.dspInfos[0].modeFlags[0] = c.flag;
        EXPECT_EQ(defaultPowerConfigIdAdmitted(c.model, record), c.admitted) << c.model << " flag " << c.flag;
    }
    // The registry asks the process's model.
    PowerConfigIdRegistry r;
    nyra::setPlatformSocModel(39);
    EXPECT_EQ(r.check(0), 0u);
    EXPECT_EQ(r.release(0), 0u);
    nyra::setPlatformSocModel(73);
    EXPECT_EQ(r.check(0), 13001u);
    EXPECT_EQ(r.release(0), 13001u);
}

TEST_F(PerfInfra, Arch68DevicesGetTheDefaultIdWhichVotesOnContextZero) {
    PowerProvider p(68);
    LumoDeviceKey k;
    ASSERT_EQ(perf::getDeviceKeyOfId(p.bundle(), 0, &k), 0u) << "device creation registered id 0";
    EXPECT_EQ(k, p.key());
    {
        support::ApiLogCapture log;
        nyra::DeviceRecord &rec = *p.bundle().devices->getDevice(provider_test::key(p.device));
        EXPECT_EQ(perf::registerDefaultPowerConfigId(p.bundle(), rec, p.key()), 0u);
        EXPECT_TRUE(log.contains(" <V> Power Config 0 already registered\n"));
    }
    const LumoPowerConfig g = gavroRecord(0);
    auto list = listOf(std::vector<LumoPowerConfig>{g});
    nyra::setPlatformSocModel(73);
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), 0, list.data()), 13001u);
    EXPECT_TRUE(dcvsEvents().empty());
    nyra::setPlatformSocModel(30);
    ASSERT_EQ(perf::setPowerConfig(p.bundle(), 0, list.data()), 0u);
    ASSERT_EQ(dcvsEvents().size(), 1u);
    EXPECT_EQ(contextOf(dcvsEvents()[0]), 0u);

    // Destroying id 0 releases the platform client but keeps the registration.
    host::clear_power_events();
    ASSERT_EQ(perf::destroyPowerConfigId(p.bundle(), 0), 0u);
    EXPECT_EQ(dcvsEvents().size(), 2u);
    EXPECT_EQ(perf::getDeviceKeyOfId(p.bundle(), 0, &k), 0u);
}

TEST_F(PerfInfra, PowerConfigListsAndTheirAnswers) {
    struct Case {
        const char *name;
        uint32_t arch;
        // Records by kind; an id of 1 in a GAVRO record stands for "not the id".
        std::vector<LumoPowerConfig> (*records)(uint32_t id);
        Status status;
        size_t clockRequests;
        size_t routerPowerCalls;
        const char *logged;
    };
    const Case cases[] = {
        {"gavro", 73, [](uint32_t id) { return std::vector{gavroRecord(id)}; }, 0, 1, 1,
         " <V> set power settings GAVRO V3 for context id "},
        {"wrong context id after rpc records", 73,
         [](uint32_t id) {
             return std::vector{single(LUMO_POWER_CONFIG_OPTION_RPC_CONTROL_LATENCY, 5),
                                single(LUMO_POWER_CONFIG_OPTION_RPC_POLLING_TIME, 6), gavroRecord(id + 1)};
         },
         13001, 0, 0, "use Id created by createPowerConfigId"},
        {"rpc and adaptive only", 73,
         [](uint32_t) {
             return std::vector{single(LUMO_POWER_CONFIG_OPTION_RPC_CONTROL_LATENCY, 5),
                                single(LUMO_POWER_CONFIG_OPTION_ADAPTIVE_POLLING_TIME, 9)};
         },
         0, 0, 0, " <V> set power settings adaptive polling time 9\n"},
        {"teml timeout 99", 73,
         [](uint32_t) { return std::vector{single(LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US, 99)}; }, 13001, 0,
         0, " <E> TEML timeout interval must be in the range of 100 microseconds and 1000000 microseconds\n"},
        {"teml timeout 1000001", 73,
         [](uint32_t) { return std::vector{single(LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US, 1000001)}; },
         13001, 0, 0, "must be in the range"},
        {"teml timeout 100", 73,
         [](uint32_t) { return std::vector{single(LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US, 100)}; }, 0, 0, 1,
         " <V> Set teml timeout interval to 100 us\n"},
        {"teml timeout 1000000", 73,
         [](uint32_t) { return std::vector{single(LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US, 1000000)}; }, 0, 0,
         1, " <V> set power settings teml timeout 1000000\n"},
        {"teml v2 on v73", 73,
         [](uint32_t id) {
             return std::vector{gavroRecord(id), temlV2()};
         },
         13004, 0, 0, " <E> TEMLV2 is not supported in current architecture: 73\n"},
        {"teml v2 before gavro", 75, [](uint32_t) { return std::vector{temlV2()}; }, 13001, 0, 0,
         "please pass gavroV3 params first before teml config"},
        {"teml v2 after gavro on v75", 75,
         [](uint32_t id) {
             return std::vector{gavroRecord(id), temlV2()};
         },
         13004, 1, 1, " <E> TEMLV2 is not supported in current architecture\n"},
        {"core params add the default teml v2 on v75", 75,
         [](uint32_t id) { return std::vector{gavroRecord(id, 0, 1)}; }, 13004, 1, 1,
         " <E> Failed to set power settings\n"},
        {"core params on v73", 73, [](uint32_t id) { return std::vector{gavroRecord(id, 0, 1)}; }, 0, 1, 1, nullptr},
        {"unknown option", 73, [](uint32_t) { return std::vector{single(7, 1)}; }, 13002, 0, 0,
         " <E> Unsupported perf infra power config option\n"},
    };
    for (const Case &c : cases) {
        host::reset_fakes();
        PowerProvider p(c.arch);
        const uint32_t id = p.createId();
        const std::vector<LumoPowerConfig> records = c.records(id);
        auto list = listOf(records);
        support::ApiLogCapture log;
        EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), c.status) << c.name << "\n" << log.all();
        EXPECT_EQ(dcvsEvents().size(), c.clockRequests) << c.name;
        EXPECT_EQ(p.router->powerCalls.size(), c.routerPowerCalls) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.all();
        }
        for (const LumoDeviceKey &k : p.router->failedKeysSeen)
            EXPECT_EQ(k, kNoFailedKey) << c.name << ": failed keys start unset";
    }
}

TEST_F(PerfInfra, EarlierRecordsStayAppliedWhenALaterOneFails) {
    PowerProvider p;
    const uint32_t id = p.createId();
    const std::vector<LumoPowerConfig> records{single(LUMO_POWER_CONFIG_OPTION_RPC_CONTROL_LATENCY, 5),
                                               single(LUMO_POWER_CONFIG_OPTION_RPC_POLLING_TIME, 6),
                                               gavroRecord(id + 1)};
    auto list = listOf(records);
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), 13001u);
    EXPECT_EQ(p.router->latencies, std::vector<uint32_t>{5});
    EXPECT_EQ(p.router->pollings, std::vector<uint32_t>{6});
    EXPECT_EQ(p.router->ipcHooks, 1) << "the polling hook runs before the polling time";
    const PerfInfraState &s = *p.bundle().perfInfraState;
    EXPECT_TRUE(s.rpcLatencySet);
    EXPECT_EQ(s.rpcLatency, 5u);
    EXPECT_TRUE(s.rpcPollingSet);
    EXPECT_EQ(s.rpcPolling, 6u);
    EXPECT_TRUE(s.gavroConfigs.empty());
}

TEST_F(PerfInfra, GavroSettingCarriesTheRecordAndAsksForCorners) {
    PowerProvider p;
    const uint32_t id = p.createId();
    const std::vector<LumoPowerConfig> records{gavroRecord(id, 1, 0)};
    auto list = listOf(records);
    ASSERT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), 0u);
    ASSERT_EQ(p.router->powerCalls.size(), 1u);
    const PerfSetting &s = p.router->powerCalls[0].at(0);
    const LumoGavroV3Config &g = records[0].gavroV3Config;
    EXPECT_EQ(s.words[0], 1u);
    EXPECT_EQ(s.words[1], 0u);
    EXPECT_EQ(std::memcmp(&s.words[2], &g, sizeof g), 0) << "the 16 members in record order";
    EXPECT_EQ(p.router->cornerHooks, 1);
    EXPECT_EQ(p.bundle().perfInfraState->gavroConfigs.count(id), 1u);
    ASSERT_EQ(dcvsEvents().size(), 1u);
    EXPECT_EQ(contextOf(dcvsEvents()[0]), id) << "the power client is named by the id";
}

TEST_F(PerfInfra, PowerConfigNeedsARegisteredDevice) {
    PowerProvider p;
    const uint32_t id = p.createId();
    ASSERT_EQ(perf::deleteLumoPowerDeviceInstance(p.bundle(), id), 0u);
    const std::vector<LumoPowerConfig> records{gavroRecord(id)};
    auto list = listOf(records);
    support::ApiLogCapture log;
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), 13001u);
    EXPECT_TRUE(log.contains(" <E> Device and Core not registered for power config id"));
    EXPECT_TRUE(log.contains(" <E> Failed to find lumo device in powerDeviceMap for"));

    // An id whose device is gone.
    ASSERT_EQ(perf::setLumoPowerDeviceInstance(p.bundle(), id, LumoDeviceKey{7, 7, 0}), 0u);
    EXPECT_EQ(perf::setLumoPowerDeviceInstance(p.bundle(), id, p.key()), 13001u) << "one key per id";
    log.clear();
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), 13001u);
    EXPECT_TRUE(log.contains(" <E> Device with devID[7] coreID[7], pdId[0] not found to report CoreType\n"));
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, nullptr), 13001u);
    EXPECT_TRUE(dcvsEvents().empty());
}

TEST_F(PerfInfra, NullListIsRefused) {
    PowerProvider p;
    const uint32_t id = p.createId();
    support::ApiLogCapture log;
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, nullptr), 13001u);
    EXPECT_TRUE(log.contains(" <E> Invalid power setting config\n"));
    EXPECT_TRUE(log.contains(" <E> Failed to set powerConfig with error 0x32c9\n"));
}

TEST_F(PerfInfra, BackEndStatusesPassThroughTheRestartCheck) {
    PowerProvider p;
    const uint32_t id = p.createId();
    const std::vector<LumoPowerConfig> records{gavroRecord(id)};
    auto list = listOf(records);
    p.router->powerAnswer = NYRA_COMMON_ERROR_SYSTEM;
    p.router->failKey = p.key();
    support::ApiLogCapture log;
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), static_cast<Status>(NYRA_COMMON_ERROR_SYSTEM));
    EXPECT_TRUE(log.contains(" <E> Failed to set power settings\n"));
    p.router->powerAnswer = NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
    log.clear();
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()),
              static_cast<Status>(NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION));
    EXPECT_TRUE(log.contains("SSR handled in a separate thread")) << "a communication failure runs the restart check";

    // The restart check recovers the device the back end named.
    p.router->restarted.insert(p.key());
    log.clear();
    EXPECT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()),
              static_cast<Status>(NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION));
    const std::string named = " <E> SSR detected on device config {" + std::to_string(p.key().deviceId) + "," +
                              std::to_string(p.key().coreId) + ",0}.";
    EXPECT_TRUE(log.contains(named)) << log.all();
    // A failure that names no device reaches the check with the unset key.
    p.router->failKey.reset();
    log.clear();
    perf::setPowerConfig(p.bundle(), id, list.data());
    EXPECT_TRUE(log.contains(" <E> SSR detected on device config {-1,-1,-1}.")) << log.all();
}

TEST_F(PerfInfra, MemoryConfigLists) {
    PowerProvider p;
    const LumoDeviceKey k = p.key();
    const LumoMemoryConfig grow{LUMO_MEMORY_CONFIG_OPTION_GROW_SIZE, 0x100000};
    const LumoMemoryConfig other{2, 5};
    {
        auto list = listOf(std::vector<LumoMemoryConfig>{grow});
        support::ApiLogCapture log;
        ASSERT_EQ(perf::setMemoryConfig(p.bundle(), k.deviceId, k.coreId, list.data()), 0u);
        EXPECT_TRUE(log.contains(" <V> set memory settings memory grow size 1048576\n"));
        EXPECT_EQ(host::call_counts().last_grow_min, 0x100000u);
        EXPECT_EQ(host::call_counts().last_grow_max, 0x100000u);
        EXPECT_TRUE(p.bundle().perfInfraState->memorySet);
    }
    {
        auto list = listOf(std::vector<LumoMemoryConfig>{other});
        support::ApiLogCapture log;
        EXPECT_EQ(perf::setMemoryConfig(p.bundle(), k.deviceId, k.coreId, list.data()), 13002u);
        EXPECT_TRUE(log.contains(" <E> Unsupported perf infra memory config option\n"));
        EXPECT_EQ(perf::setMemoryConfig(p.bundle(), k.deviceId, k.coreId, nullptr), 13001u);
        EXPECT_TRUE(log.contains(" <E> Invalid memory setting config\n"));
    }
    {
        host::set_grow_size_result(-1);
        const LumoMemoryConfig bigger{LUMO_MEMORY_CONFIG_OPTION_GROW_SIZE, 0x300000};
        auto list = listOf(std::vector<LumoMemoryConfig>{bigger});
        support::ApiLogCapture log;
        EXPECT_EQ(perf::setMemoryConfig(p.bundle(), k.deviceId, k.coreId, list.data()), 13006u);
        EXPECT_TRUE(log.contains(" <E> Failed to set memory settings\n"));
        EXPECT_EQ(p.bundle().perfInfraState->growSize, 0x300000u) << "recorded before the platform is asked";
    }
}

TEST_F(PerfInfra, StoredSettingsAreAppliedAgain) {
    PowerProvider p;
    const LumoDeviceKey k = p.key();
    const uint32_t id = p.createId();
    const uint32_t bare = p.createId();
    const std::vector<LumoPowerConfig> records{single(LUMO_POWER_CONFIG_OPTION_RPC_CONTROL_LATENCY, 5),
                                               single(LUMO_POWER_CONFIG_OPTION_RPC_POLLING_TIME, 6), gavroRecord(id),
                                               single(LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US, 500)};
    auto list = listOf(records);
    ASSERT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), 0u);
    const LumoMemoryConfig grow{LUMO_MEMORY_CONFIG_OPTION_GROW_SIZE, 0x80000};
    auto memList = listOf(std::vector<LumoMemoryConfig>{grow});
    ASSERT_EQ(perf::setMemoryConfig(p.bundle(), k.deviceId, k.coreId, memList.data()), 0u);
    const auto firstVote = dcvsEvents().at(0).request.dcvs_v3;

    host::reset_fakes();
    p.router->powerCalls.clear();
    p.router->latencies.clear();
    p.router->pollings.clear();
    support::ApiLogCapture log;
    ASSERT_EQ(perf::updatePerfInfraConfigs(p.bundle(), k), 0u);
    EXPECT_EQ(p.router->latencies, std::vector<uint32_t>{5});
    EXPECT_EQ(p.router->pollings, std::vector<uint32_t>{6});
    EXPECT_EQ(host::call_counts().last_grow_min, 0x80000u);
    ASSERT_EQ(p.router->powerCalls.size(), 1u) << "only the id with stored settings";
    ASSERT_EQ(p.router->powerCalls[0].size(), 2u);
    EXPECT_EQ(p.router->powerCalls[0][0].option(), 1u);
    EXPECT_EQ(p.router->powerCalls[0][1].option(), 4u);
    EXPECT_EQ(p.router->powerCalls[0][1].words[2], 500u);
    const auto events = dcvsEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(contextOf(events[0]), id);
    EXPECT_EQ(events[0].request.dcvs_v3.latency, firstVote.latency);
    EXPECT_EQ(events[0].request.dcvs_v3.core_target_corner, firstVote.core_target_corner);
    EXPECT_TRUE(log.contains(" <V> Set teml timeout interval to 500 us\n"));
    EXPECT_TRUE(log.contains(" <I> updatePerfInfraConfigs done. status 0x0\n"));
    (void)bare;

    // A destroyed id has nothing left to apply.
    ASSERT_EQ(perf::destroyPowerConfigId(p.bundle(), id), 0u);
    p.router->powerCalls.clear();
    ASSERT_EQ(perf::updatePerfInfraConfigs(p.bundle(), k), 0u);
    EXPECT_TRUE(p.router->powerCalls.empty());
}

TEST_F(PerfInfra, ReapplyOnV75AddsTheDefaultTemlV2) {
    PowerProvider p(75);
    const uint32_t id = p.createId();
    const std::vector<LumoPowerConfig> records{single(LUMO_POWER_CONFIG_OPTION_TEML_TIMEOUT_INTERVAL_US, 300)};
    auto list = listOf(records);
    ASSERT_EQ(perf::setPowerConfig(p.bundle(), id, list.data()), 0u);
    p.router->powerAnswer = 0; // the back end would refuse the matrix-unit vote; only the vector matters here
    ASSERT_EQ(perf::updatePerfInfraConfigs(p.bundle(), p.key()), 0u);
    ASSERT_EQ(p.router->powerCalls.size(), 2u);
    const auto &reapplied = p.router->powerCalls[1];
    ASSERT_EQ(reapplied.size(), 2u);
    EXPECT_EQ(reapplied[1].words, defaultTemlV2Setting(id).words);
    EXPECT_EQ(reapplied[1].words[2], id);
    EXPECT_EQ(reapplied[1].words[3], 1u) << "picks the platform's defaults";
}

TEST_F(PerfInfra, DeviceInfrastructureHandsOutTheFunctionTable) {
    PowerProvider p;
    NyraDevice_Infrastructure_t handed = nullptr;
    ASSERT_EQ(pipeline::deviceGetInfrastructure(p.bundle(), &handed), 0u);
    const auto *infra = static_cast<const LumoDeviceInfrastructure *>(handed);
    EXPECT_EQ(infra->infraType, LUMO_DEVICE_INFRASTRUCTURE_TYPE_PERF);
    EXPECT_NE(infra->perfInfra.createPowerConfigId, nullptr);
    EXPECT_NE(infra->perfInfra.destroyPowerConfigId, nullptr);
    EXPECT_NE(infra->perfInfra.setPowerConfig, nullptr);
    EXPECT_NE(infra->perfInfra.setMemoryConfig, nullptr);

    support::ApiLogCapture log;
    EXPECT_EQ(nyraLumoPerfInfrastructureGet(nullptr), 13001u);
    EXPECT_TRUE(log.contains(" <E> Invalid perf infrastructure pointer\n"));
    // This suite never initialises the process's provider.
    uint32_t id = 0;
    EXPECT_EQ(infra->perfInfra.createPowerConfigId(0, 1, &id), 1100u);
    EXPECT_TRUE(
        log.contains(" <E> lumoPerfInfrastructureCreatePowerConfigId - Provider initialization never called\n"));
    EXPECT_EQ(infra->perfInfra.setPowerConfig(id, nullptr), 1100u);
}

} // namespace
