// Yield and abort: a run hands its VTCM to another client in the middle of the main list and resumes; an
// abort from another thread or from a background entry ends the run with the abort status.

#include <gtest/gtest.h>

#include <thread>

#include "exec_test_util.h"

namespace {

using namespace exec_test;

class YieldAbort : public ExecFixture {};

TEST_F(YieldAbort, AbortFromAnotherThreadEndsTheRun) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1, kAwaitAbort), op(2, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    SafeLog log(4);
    int status = -1;
    std::thread runner([&] { status = run(*graph); });
    ASSERT_TRUE(eventually([] { return recorder().started.load(); }));
    graph->trigger_abort();
    runner.join();
    EXPECT_EQ(status, 102);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1})); // the entry after the abort never ran
    EXPECT_EQ(graph->exec_flags, 8u);
    EXPECT_TRUE(log.contains("graph:3532:300: Abort triggered.\n"));
    EXPECT_EQ(host::crm_holder(), 0u);
    EXPECT_EQ(host::crm_teml_owner(), 0u);
}

// The main list waits on a checkpoint nobody signals; a background entry aborts the graph, which ends the
// wait.
TEST_F(YieldAbort, AbortEndsACheckpointWait) {
    RunListPart part;
    part.checkpoints = {0, 1, 1};
    part.records = {op(10, kVectorList, 0, 2, kTriggerAbort), op(1, kMainList, 1, 2), op(2, kMainList, 0, 2)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    EXPECT_EQ(run(*graph), 102);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{10}));
}

TEST_F(YieldAbort, YieldHandsTheVtcmBackAndResumes) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1, kAskRelease), op(2, kMainList, 0, 1, kCheckVtcm), op(3, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    SafeLog log(4);
    const unsigned releases_before = host::crm_record().release_cached_calls;
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 2, 3}));
    const RunRecord check = recorder().snapshot()[1];
    EXPECT_EQ(check.value, 1u);                                              // the VTCM contents came back
    EXPECT_EQ(check.releases, releases_before + 1);                          // given up once during the run
    EXPECT_EQ(host::crm_record().release_cached_calls, releases_before + 2); // and once at its end
    const kxn::RunLists &rl = graph->run_lists;
    EXPECT_EQ(rl.yield_stats.used(), 1u);
    EXPECT_EQ(rl.run_trace.records[static_cast<std::size_t>(rl.run_trace.last)].num_yields, 1u);
    EXPECT_EQ(graph->exec_flags & 2u, 0u);
    EXPECT_TRUE(log.contains("graph:2265:WARNING:Releasing VTCM\n"));
    EXPECT_TRUE(log.contains("graph:2305:300: yield stats: 1, 1\n"));
    EXPECT_EQ(host::crm_teml_owner(), 0u);
}

// A yield asked for when the platform no longer wants the VTCM resumes at once without giving it up.
TEST_F(YieldAbort, UnneededYieldResumesWithoutARecord) {
    RunListPart part;
    part.checkpoints = {0, 1, 1};
    part.records = {op(1, kMainList, 0, 1, kRequestYield), op(10, kVectorList, 1, 2), op(2, kMainList, 2, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    SafeLog log(4);
    const unsigned releases_before = host::crm_record().release_cached_calls;
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 10, 2}));
    EXPECT_EQ(graph->run_lists.yield_stats.used(), 0u);
    EXPECT_TRUE(log.contains("graph:2258:300: Looks like we don't need to yield.\n"));
    EXPECT_EQ(host::crm_record().release_cached_calls, releases_before + 1);
}

// An entry fails while a yield or an abort is being asked for: the run ends with the entry's own status, no
// yield happens and nothing after it runs.
TEST_F(YieldAbort, AFailureIsNotHiddenByAYieldOrAnAbortAskedForMeanwhile) {
    struct Case {
        const char *what;
        Action action;
    };
    const Case cases[] = {
        {"asks its own graph to yield", kRequestYield},
        {"has the VTCM manager ask for the VTCM", kAskRelease},
        {"aborts its graph", kTriggerAbort},
    };
    constexpr std::uint32_t kFailure = 0x47;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        recorder().reset();
        graph = std::make_unique<Graph>();
        graph->graph_id = 300;
        RunListPart part;
        part.records = {op(1, kMainList, 0, 1, c.action, kFailure), op(2, kMainList, 0, 1)};
        ASSERT_EQ(load(*graph, part), "");
        ready(*graph);
        EXPECT_EQ(run(*graph), static_cast<int>(kFailure));
        EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1}));
        EXPECT_EQ(graph->run_lists.yield_stats.used(), 0u);
        EXPECT_EQ(graph->exec_flags, 8u);
        EXPECT_EQ(host::crm_holder(), 0u);
        EXPECT_EQ(host::crm_teml_owner(), 0u);
        graph->sync_bkgrnd_workers(*env);
    }
}

TEST_F(YieldAbort, FailedReacquireEndsTheRun) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1, kAskRelease), op(2, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    const auto real = compute_resource_acquire_cached;
    static unsigned calls = 0;
    calls = 0;
    static decltype(compute_resource_acquire_cached) s_real = nullptr;
    s_real = real;
    // The first acquire (the run's) succeeds, the one after the yield's release times out.
    compute_resource_acquire_cached = [](unsigned ctx, unsigned timeout) {
        return ++calls == 1 ? s_real(ctx, timeout) : host::kCrmErrTimeout;
    };
    SafeLog log;
    const int status = run(*graph);
    compute_resource_acquire_cached = real;
    EXPECT_EQ(status, 35);
    EXPECT_TRUE(log.contains("graph:2280::ERROR:VTCM cached release & re-acquire failed\n"));
    EXPECT_TRUE(log.contains("graph:2343::ERROR:Graph did not yield and re-aquire resource successfully. Graph "
                             "execution failure.\n"));
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1}));
}

TEST_F(YieldAbort, YieldedVtcmReleaseOutsideARun) {
    graph->set_retention_mode(1);
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    ASSERT_TRUE(graph->cache_held);
    EXPECT_EQ(graph->check_yield_cached_release(*env), 0); // nobody asked
    ASSERT_TRUE(host::crm_request_release(graph->vtcm_wrapper.window.context_id));
    EXPECT_EQ(graph->check_yield_cached_release(*env), 101);
    EXPECT_FALSE(graph->cache_held);
    EXPECT_EQ(host::crm_holder(), 0u);
}

// Another client may ask for the VTCM at any moment, also between the end entry and the executor's look at the
// flags: a run that is already complete must not resume (past its main list's end, where only the sentinel
// entry is), while a yield before the end still resumes and failures and aborts keep their place.
TEST(MainListOutcome, AYieldAfterTheEndEntryEndsTheRunAsComplete) {
    constexpr std::uint32_t done = kxn::kExecFlagDone, yield = kxn::kExecFlagYield, abort = kxn::kExecFlagAbort;
    struct Case {
        int status;
        std::uint32_t flags;
        int outcome;
    };
    const Case cases[] = {
        {0, done, 0},
        {0, done | yield, 0},
        {0, yield, kxn::kStatusYield},
        {0, yield | abort, kxn::kStatusYield},
        {0, abort, kxn::kStatusAborted},
        {0, done | abort, kxn::kStatusAborted},
        {0, done | yield | abort, kxn::kStatusAborted},
        {0x47, done | yield, 0x47},
        {0x47, yield, 0x47},
        {0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::main_list_outcome(c.status, c.flags), c.outcome) << c.status << " flags " << c.flags;
}

TEST(OpDelay, SameSeedSameDelays) {
    auto draws = [](std::int32_t seed) {
        Graph g;
        g.options.op_delay_seed = seed;
        std::vector<std::uint32_t> out;
        for (int run = 0; run < 3; ++run) {
            kxn::reseed_op_delay(g);
            kxn::OpDelayGen gen_copy = *g.run_lists.op_delay_gen;
            out.push_back(gen_copy.gen_b());
            kxn::do_random_op_delay(g);
        }
        return out;
    };
    EXPECT_EQ(draws(7), draws(7));
    EXPECT_NE(draws(7), draws(8));
}

} // namespace
