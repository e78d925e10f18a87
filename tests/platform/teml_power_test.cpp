// Matrix-unit power: direct requests, votes with power hysteresis and the "LUMO_PERF" thread, and the
// matrix-unit lock.

#include "kxn/teml_power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/crm.h"
#include "host/fakes.h"
#include "host/kap.h"
#include "kxn/log.h"
#include "support/poll.h"
#include "support/threads.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TemlPowerVoter &voter() {
    return TemlPowerVoter::instance();
}
bool powered() {
    return voter().powered.load();
}
std::uint32_t votes() {
    return std::atomic_ref<std::uint32_t>(voter().temlVoteCounter).load();
}
int last_power_up() {
    return std::atomic_ref<int>(host::power_record().last_power_up).load();
}
unsigned power_calls() {
    return std::atomic_ref<unsigned>(host::power_record().calls).load();
}

class TemlPowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_fakes();
        host::crm_reset();
        SetLogPriorityLevel(12);
        host::set_debug_sink([this](const host::DebugLine &l) {
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.push_back(l.text);
        });
        nn_os_set_teml_timeout_interval_us(300000);
        baseline_threads = support::baseline_thread_count();
    }
    void TearDown() override {
        nn_os_deinit_perf_hysteresis(&graph1);
        nn_os_deinit_perf_hysteresis(&graph2);
        TemlPowerVoter &v = voter();
        if (v.thread_started) stopPerfHysteresisThread(v);
        v.client_count = 0;
        v.temlVoteCounter = 0;
        v.power_off();
        host::reset_fakes();
        host::crm_reset();
        SetLogPriorityLevel(2);
        EXPECT_TRUE(support::thread_count_settles_at(baseline_threads))
            << support::thread_count() << " threads, " << baseline_threads << " before";
    }
    bool logged(const std::string &text) {
        std::lock_guard<std::mutex> lock(lines_mutex);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    int graph1 = 0, graph2 = 0; // stand-ins for two graphs: only their addresses matter
    unsigned baseline_threads = 0;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(TemlPowerTest, WithoutHysteresisEachRequestGoesStraightToKap) {
    EXPECT_EQ(nn_os_teml_power_on(&graph1), 0);
    EXPECT_EQ(host::power_record().last_type, KAP_POWER_TEML);
    EXPECT_EQ(host::power_record().last_power_up, 1);
    EXPECT_EQ(host::power_record().last_context, &graph1);
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
    EXPECT_EQ(host::power_record().last_power_up, 0);
    EXPECT_EQ(host::power_record().last_context, &graph1);
    EXPECT_EQ(host::power_record().calls, 2u);
    EXPECT_EQ(host::power_record().destroy_calls, 0u); // the client is kept
    EXPECT_TRUE(logged("os_ostra:168:LUMO_PERF: teml powered on with no hysteresis\n"));
    EXPECT_TRUE(logged("os_ostra:187:LUMO_PERF: teml powered off with no hysteresis\n"));
    EXPECT_FALSE(voter().thread_started);

    host::set_power_set_result(7);
    EXPECT_EQ(nn_os_teml_power_on(&graph1), 7);
    EXPECT_TRUE(logged("nn_rsrc_perf:48::ERROR:LUMO_PERF: couldn't power teml enable 1 ret=7\n\n"));
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 7);
    EXPECT_TRUE(logged("nn_rsrc_perf:48::ERROR:LUMO_PERF: couldn't power teml enable 0 ret=7\n\n"));
    EXPECT_TRUE(logged("os_ostra:185::ERROR:LUMO_PERF: couldn't power off teml ret=7\n"));
}

// Each power request asks again whether its graph votes once the registrations changed, also when another
// thread changed them, and a graph that left gives a graph at the same address no votes.
TEST_F(TemlPowerTest, ThePowerRoadFollowsTheGraphsRegistration) {
    nn_os_set_teml_timeout_interval_us(2000000);
    const auto road_of_power_on = [this] {
        EXPECT_EQ(nn_os_teml_power_on(&graph1), 0);
        const void *road = host::power_record().last_context;
        EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
        return road;
    };
    EXPECT_EQ(road_of_power_on(), &graph1);
    EXPECT_EQ(road_of_power_on(), &graph1);

    std::thread([this] { nn_os_init_perf_hysteresis(true, &graph1); }).join();
    host::power_record().last_context = nullptr;
    EXPECT_EQ(nn_os_teml_power_on(&graph1), 0);
    EXPECT_EQ(votes(), 1u); // a vote, not a request of its own
    EXPECT_EQ(host::power_record().last_context, &voter());
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
    EXPECT_EQ(votes(), 0u);

    // Another graph's registration leaves graph 1's road as it is.
    nn_os_init_perf_hysteresis(true, &graph2);
    EXPECT_EQ(nn_os_teml_power_on(&graph1), 0);
    EXPECT_EQ(votes(), 1u);
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);

    std::thread([this] { nn_os_deinit_perf_hysteresis(&graph1); }).join();
    EXPECT_EQ(road_of_power_on(), &graph1);
    EXPECT_EQ(votes(), 0u);
}

TEST_F(TemlPowerTest, TheUnitGoesOffAfterTwiceTheDelayWithoutVotes) {
    constexpr unsigned kDelayUs = 100000;
    nn_os_set_teml_timeout_interval_us(kDelayUs);
    nn_os_init_perf_hysteresis(true, &graph1);
    ASSERT_TRUE(voter().thread_started);
    EXPECT_STREQ(ostra_thread_get_name(voter().thread_id), "LUMO_PERF");

    const auto start = Clock::now();
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0);
    EXPECT_TRUE(powered());
    EXPECT_EQ(votes(), 1u);
    EXPECT_EQ(host::power_record().last_context, &voter()); // the voter's own client, not the graph
    EXPECT_EQ(last_power_up(), 1);
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
    EXPECT_EQ(votes(), 0u);
    EXPECT_TRUE(powered()); // the timer decides, and it runs for twice the delay from the power-on

    ASSERT_TRUE(support::eventually([] { return !powered(); }));
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(2 * kDelayUs));
    EXPECT_EQ(last_power_up(), 0);
    EXPECT_EQ(power_calls(), 2u);
    EXPECT_EQ(std::atomic_ref<unsigned>(host::power_record().destroy_calls).load(), 1u); // client released
    EXPECT_TRUE(logged("nn_rsrc_perf:290:LUMO_PERF: TEML power is ON.\n"));
    EXPECT_TRUE(logged("nn_rsrc_perf:320:LUMO_PERF: start timer to turn off teml\n"));
    EXPECT_TRUE(logged("nn_rsrc_perf:121:LUMO_PERF: TEML hysteresis turning off TEML\n"));
    EXPECT_TRUE(logged("nn_rsrc_perf:63:LUMO_PERF: TEML power is OFF.\n"));

    // A held vote keeps it on through any number of timeouts.
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(6 * kDelayUs));
    EXPECT_TRUE(powered());
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
    ASSERT_TRUE(support::eventually([] { return !powered(); }));
}

TEST_F(TemlPowerTest, AVoteWithinTheDelayFindsTheUnitStillOn) {
    nn_os_set_teml_timeout_interval_us(2000000);
    nn_os_init_perf_hysteresis(true, &graph1);
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0);
    ASSERT_EQ(nn_os_teml_power_off(&graph1), 0);
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0);
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0); // counter not 0: the lock-free path
    EXPECT_EQ(power_calls(), 1u);
    EXPECT_EQ(votes(), 2u);
    EXPECT_TRUE(logged("nn_rsrc_perf:305:LUMO_PERF: teml already powered on\n"));
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
    EXPECT_TRUE(logged("nn_rsrc_perf:323:LUMO_PERF: inference already in progress\n"));
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
    EXPECT_EQ(votes(), 0u);
}

TEST_F(TemlPowerTest, EventsOutsideTheirUsualOrder) {
    // Unvote with no vote held.
    EXPECT_EQ(voter().handle_event(TemlPowerVoter::kEventUnvote), 0);
    EXPECT_EQ(votes(), 0u);
    EXPECT_TRUE(logged("nn_rsrc_perf:320:LUMO_PERF: start timer to turn off teml\n"));
    // A client removed when there is none.
    EXPECT_EQ(voter().handle_event(TemlPowerVoter::kEventClientRemoved), 0);
    EXPECT_TRUE(logged("nn_rsrc_perf:260::ERROR:LUMO_PERF: number of clients is less than 0 (0)\n"));
    EXPECT_TRUE(logged("nn_rsrc_perf:262:LUMO_PERF: teml client destroyed 0\n"));
    EXPECT_FALSE(voter().thread_started);
    // Unknown events do nothing.
    EXPECT_EQ(voter().handle_event(3), 0);
    EXPECT_EQ(voter().handle_event(16), 0);
}

TEST_F(TemlPowerTest, StoppingTheThreadWhileAVoteIsHeldLeavesTheUnitOn) {
    nn_os_init_perf_hysteresis(true, &graph1);
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0);
    nn_os_deinit_perf_hysteresis(&graph1);
    EXPECT_FALSE(voter().thread_started);
    EXPECT_EQ(voter().client_count, 0u);
    EXPECT_TRUE(powered());
    EXPECT_EQ(power_calls(), 1u);
    EXPECT_TRUE(logged("nn_rsrc_perf:228:LUMO_PERF: stopPerfHysteresisThread status 0\n"));
    EXPECT_TRUE(support::thread_count_settles_at(baseline_threads))
        << support::thread_count() << " threads, " << baseline_threads << " before";
}

TEST_F(TemlPowerTest, AVoteTakenBeforeTheThreadStartedIsStillTimedOut) {
    nn_os_set_teml_timeout_interval_us(50000);
    ASSERT_EQ(voter().handle_event(TemlPowerVoter::kEventVote), 0);
    EXPECT_TRUE(powered());
    nn_os_init_perf_hysteresis(true, &graph1); // starts the thread although a vote is held
    ASSERT_TRUE(voter().thread_started);
    EXPECT_EQ(voter().handle_event(TemlPowerVoter::kEventUnvote), 0);
    EXPECT_TRUE(support::eventually([] { return !powered(); }));
}

// One graph with hysteresis and one without: each keeps its own path, and once the hysteresis graph is
// gone no voting thread is left.
TEST_F(TemlPowerTest, GraphsChooseHysteresisEachForItself) {
    nn_os_init_perf_hysteresis(true, &graph1);
    nn_os_init_perf_hysteresis(false, &graph2);
    ASSERT_TRUE(voter().thread_started);

    ASSERT_EQ(nn_os_teml_power_on(&graph2), 0);
    EXPECT_EQ(host::power_record().last_context, &graph2);
    EXPECT_EQ(votes(), 0u);
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0);
    EXPECT_EQ(host::power_record().last_context, &voter());
    EXPECT_EQ(votes(), 1u);
    ASSERT_EQ(nn_os_teml_power_off(&graph2), 0);
    EXPECT_EQ(host::power_record().last_context, &graph2);
    EXPECT_EQ(votes(), 1u);
    ASSERT_EQ(nn_os_teml_power_off(&graph1), 0);
    EXPECT_EQ(votes(), 0u);

    nn_os_deinit_perf_hysteresis(&graph2); // never registered: nothing happens
    EXPECT_TRUE(voter().thread_started);
    nn_os_deinit_perf_hysteresis(&graph1);
    EXPECT_FALSE(voter().thread_started);
    EXPECT_FALSE(powered()); // no vote held: the stop powered it off
    EXPECT_TRUE(support::thread_count_settles_at(baseline_threads))
        << support::thread_count() << " threads, " << baseline_threads << " before";

    // Registering twice counts once; unregistering by choosing no hysteresis counts too.
    nn_os_init_perf_hysteresis(true, &graph1);
    nn_os_init_perf_hysteresis(true, &graph1);
    EXPECT_EQ(voter().client_count, 1u);
    nn_os_init_perf_hysteresis(false, &graph1);
    EXPECT_EQ(voter().client_count, 0u);
    EXPECT_FALSE(voter().thread_started);
}

TEST_F(TemlPowerTest, AThreadThatCannotStartThrowsAndLeavesTheVoterUsable) {
    host::fail_next_thread_creates(1);
    try {
        nn_os_init_perf_hysteresis(true, &graph1);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not create TEML power voter thread: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(voter().thread_started);
    EXPECT_EQ(voter().client_count, 0u);
    EXPECT_EQ(voter().mutex.word, 0u);
    EXPECT_EQ(voter().clients_mutex.word, 0u);
    ASSERT_EQ(nn_os_teml_power_on(&graph1), 0); // not registered: straight to KAP
    EXPECT_EQ(host::power_record().last_context, &graph1);

    nn_os_init_perf_hysteresis(true, &graph1);
    EXPECT_TRUE(voter().thread_started);
}

TEST_F(TemlPowerTest, AFailedPowerOnHoldsNoVote) {
    nn_os_init_perf_hysteresis(true, &graph1);
    host::set_power_set_result(5);
    EXPECT_EQ(nn_os_teml_power_on(&graph1), 5);
    EXPECT_EQ(votes(), 0u);
    EXPECT_FALSE(powered());
    EXPECT_TRUE(logged("nn_rsrc_perf:295::ERROR:LUMO_PERF: error power on teml\n"));
    host::set_power_set_result(0);
    EXPECT_EQ(nn_os_teml_power_on(&graph1), 0);
    EXPECT_TRUE(powered());
    EXPECT_EQ(nn_os_teml_power_off(&graph1), 0);
}

TEST_F(TemlPowerTest, DestroyingTheKapClient) {
    EXPECT_EQ(nn_os_destroy_client(&graph1), 0);
    EXPECT_EQ(host::power_record().destroy_calls, 1u);
    EXPECT_TRUE(logged("os_ostra:199:destroying teml kap client\n"));
    KAP_power_destroy_client = nullptr;
    EXPECT_EQ(nn_os_destroy_client(&graph1), static_cast<int>(0x8000046Cu));
    EXPECT_TRUE(logged("os_ostra:197::ERROR:error destroying kap client\n"));
}

TEST_F(TemlPowerTest, TheMatrixUnitLockBelongsToOneContext) {
    ComputeResAttr attr;
    compute_resource_attr_init(&attr);
    compute_resource_attr_set_cache_mode(&attr, 1);
    compute_resource_attr_set_vtcm_param_v2(&attr, 4096, 0, 4096);
    std::uint32_t ctx = compute_resource_acquire(&attr, 1000);
    ASSERT_NE(ctx, 0u);

    EXPECT_TRUE(os_teml_lock(&ctx));
    EXPECT_EQ(host::crm_teml_owner(), ctx);
    char line[96];
    std::snprintf(line, sizeof line, "os_ostra:229:os_teml_lock:  Locking TEML, context 0x%x\n", ctx);
    EXPECT_TRUE(logged(line));
    EXPECT_TRUE(os_teml_unlock(ctx));
    EXPECT_EQ(host::crm_teml_owner(), 0u);
    EXPECT_FALSE(os_teml_unlock(ctx));
    std::snprintf(line, sizeof line,
                  "os_ostra:257::ERROR:os_teml_unlock: couldn't unlock TEML for context 0x%x result %d\n", ctx,
                  host::kCrmErrNotHeld);
    EXPECT_TRUE(logged(line));

    std::uint32_t unknown = 0x7777;
    EXPECT_FALSE(os_teml_lock(&unknown));
    EXPECT_TRUE(logged("os_ostra:232::ERROR:os_teml_lock: Can't lock TEML context 0x7777, ret=4097\n"));

    compute_resource_teml_lock = nullptr;
    compute_resource_teml_unlock = nullptr;
    EXPECT_FALSE(os_teml_lock(&ctx));
    EXPECT_FALSE(os_teml_unlock(ctx));
    std::snprintf(line, sizeof line, "os_ostra:232::ERROR:os_teml_lock: Can't lock TEML context 0x%x, ret=%d\n", ctx,
                  static_cast<int>(0x80000404u));
    EXPECT_TRUE(logged(line));
    compute_resource_release(ctx);
}

} // namespace
