// Executions: the main list on the caller's thread, the vector list on background workers meeting it
// through checkpoint words, statuses of failing entries and setups, exceptions, and subgraphs.

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

#include "exec_test_util.h"
#include "kxn/graph_env_setup.h"
#include "kxn/runtime_allocator.h"
#include "support/graph_directory_stub.h"

namespace {

using namespace exec_test;

class GraphExec : public ExecFixture {};

std::size_t position(const std::vector<std::uint32_t> &ids, std::uint32_t id) {
    return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

TEST_F(GraphExec, MainListRunsInOrderAndEnds) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), op(2, kMainList, 0, 1), op(3, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 2, 3}));
    const kxn::RunLists &rl = graph->run_lists;
    EXPECT_EQ(graph->exec_flags, 0u);
    EXPECT_EQ(rl.lists[kMainList].next, 3u); // the end entry only runs when the list is entered at its end
    EXPECT_EQ(rl.run_count, 1u);
    EXPECT_EQ(rl.exec_tid, 256u);
    // One profile record per entry run, in the main thread's tag.
    EXPECT_EQ(rl.trace_buffers[kMainList].first[3].tag, 0u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(rl.trace_buffers[kMainList].first[i].tag, 256u);
        EXPECT_EQ(rl.trace_buffers[kMainList].first[i].entry,
                  reinterpret_cast<std::uintptr_t>(&rl.lists[kMainList].entries[i]));
    }
    // A second execution runs the lists again from the start.
    recorder().reset();
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(host::crm_holder(), 0u); // the VTCM went back after each run
}

// With an empty main list the caller's thread runs only the end entry, which waits for the background
// lists through the last checkpoint word.
TEST_F(GraphExec, EmptyMainListRunsTheEndEntry) {
    RunListPart part;
    part.checkpoints = {0, 1};
    part.records = {op(10, kVectorList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(graph->exec_flags, 1u);
    EXPECT_EQ(graph->run_lists.lists[kMainList].next, 1u);
    EXPECT_EQ(graph->run_lists.live_checkpoints[1], 0u);
}

TEST_F(GraphExec, FailingEntryStopsTheListWithItsStatus) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), op(2, kMainList, 0, 1, kRecord, 3), op(3, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    SafeLog log;
    EXPECT_EQ(run(*graph), 3);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(graph->exec_flags, 8u);
    EXPECT_TRUE(log.contains("graph:2458::ERROR:do_execute_inner() failed: 3\n"));
    EXPECT_EQ(host::crm_teml_owner(), 0u); // the matrix unit was unlocked all the same
}

// The main list opens checkpoint 1 for two vector entries; each decrements checkpoint 2, on which the last
// main entry waits. The first vector entry only returns once the second has run, so the two must run on
// different workers.
TEST_F(GraphExec, VectorListRunsOnTwoWorkersBetweenCheckpoints) {
    RunListPart part;
    part.checkpoints = {0, 1, 2, 1};
    part.records = {op(1, kMainList, 0, 1), op(10, kVectorList, 1, 2, kGateWait), op(11, kVectorList, 1, 2, kGateOpen),
                    op(2, kMainList, 2, 3)};
    ASSERT_EQ(load(*graph, part), "");
    graph->options.chkpt_check = 1;
    ready(*graph);
    SafeLog log(4);
    ASSERT_EQ(run(*graph), 0);
    const std::vector<RunRecord> runs = recorder().snapshot();
    const std::vector<std::uint32_t> ids = recorder().ids();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids.back(), 2u);
    EXPECT_LT(position(ids, 11), position(ids, 10));
    const std::thread::id main_thread = std::this_thread::get_id();
    std::thread::id v10, v11;
    for (const RunRecord &r : runs) {
        if (r.id == 10) v10 = r.thread;
        if (r.id == 11) v11 = r.thread;
        if (r.id == 1 || r.id == 2) {
            EXPECT_EQ(r.thread, main_thread);
        }
    }
    EXPECT_NE(v10, main_thread);
    EXPECT_NE(v11, main_thread);
    EXPECT_NE(v10, v11);
    // The vector records sit at their entries' slots with the tags of two different workers.
    const kxn::OpTraceBuffer &vt = graph->run_lists.trace_buffers[kVectorList];
    EXPECT_NE(vt.first[0].tag, vt.first[1].tag);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_GE(vt.first[i].tag, 512u);
        EXPECT_LT(vt.first[i].tag, 768u);
    }
    EXPECT_TRUE(log.contains("graph:2200:300: Started 2 vec workers, 0 matrix workers, 0 eltwise workers\n"));
    EXPECT_TRUE(log.contains("checkpoint:40:Confirmed: All checkpoints are zero.\n"));
}

// Workers are queued only for a background list with entries to run. Where none are, the log still shows
// the two workers' lines (written by the caller's thread) and the count of workers the environment has; where
// the vector list has entries, both workers are queued and the entries keep their place between the main
// entries that open and await their checkpoints.
TEST_F(GraphExec, OnlyListsWithEntriesWakeTheirWorkers) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> checkpoints;
        std::vector<fx::runlist::RecordSpec> records;
        std::uint64_t queued;
        std::vector<std::uint32_t> order;
    };
    const Case cases[] = {
        {"main list only", {0, 0}, {op(1, kMainList, 0, 1), op(2, kMainList, 0, 1)}, 0, {1, 2}},
        {"vector list between main entries",
         {0, 1, 1, 0},
         {op(1, kMainList, 0, 1), op(10, kVectorList, 1, 2), op(2, kMainList, 2, 3)},
         2,
         {1, 10, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        recorder().reset();
        auto g = std::make_unique<Graph>();
        g->graph_id = 300;
        RunListPart part;
        part.checkpoints = c.checkpoints;
        part.records = c.records;
        ASSERT_EQ(load(*g, part), "");
        ready(*g);
        SafeLog log(4);
        const std::uint64_t before = env->get_worker_items_queued();
        ASSERT_EQ(run(*g), 0);
        EXPECT_EQ(env->get_worker_items_queued() - before, c.queued);
        EXPECT_EQ(recorder().ids(), c.order);
        EXPECT_EQ(g->active_workers, 0u);
        EXPECT_TRUE(log.contains("graph:2200:300: Started 2 vec workers, 0 matrix workers, 0 eltwise workers\n"));
        EXPECT_EQ(log.count_holding("Starting single-graph vector kernel (high priority)"), 2u);
        // A worker's number is twice its index; its tag adds that to the vector list's base.
        EXPECT_EQ(log.count_holding(":1950:Thread[0]: 200:  Starting"), 1u);
        EXPECT_EQ(log.count_holding(":1950:Thread[2]: 202:  Starting"), 1u);
        EXPECT_EQ(log.count_holding(":  Done\n"), 2u);
    }
}

TEST_F(GraphExec, BackgroundFailureEndsTheRunWithItsStatus) {
    RunListPart part;
    // The last main entry waits on a word the failing entry does not signal: only the stop ends the wait.
    part.checkpoints = {0, 0, 1, 1};
    part.records = {op(1, kMainList, 0, 1), op(10, kVectorList, 0, 3, kRecord, 7), op(2, kMainList, 2, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    SafeLog log;
    EXPECT_EQ(run(*graph), 7);
    EXPECT_EQ(graph->run_lists.bkgrnd_error, 7u);
    EXPECT_EQ(position(recorder().ids(), 2), recorder().ids().size()); // the main list stopped before it
}

// Negative indices give entries that neither wait nor signal, on the main and on the vector list.
TEST_F(GraphExec, NegativeCheckpointIndicesDoNotWaitOrSignal) {
    RunListPart part;
    part.checkpoints = {0, 1};
    // The last main entry waits for the last vector entry, claimed after the first.
    part.records = {op(1, kMainList, -1, -1), op(10, kVectorList, -1, -1), op(11, kVectorList, -5, 1),
                    op(2, kMainList, 1, -7)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids().size(), 4u);
    EXPECT_EQ(graph->run_lists.live_checkpoints, (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(GraphExec, ExceptionsNeverLeaveTheExecutors) {
    struct Case {
        const char *what;
        std::uint32_t list;
        Action action;
        std::uint32_t state_after;
    } cases[] = {
        {"standard exception on the main list", kMainList, kThrowStd, 5},
        {"standard exception on the vector list", kVectorList, kThrowStd, 3},
        {"other exception on the vector list", kVectorList, kThrowOther, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto g = std::make_unique<Graph>();
        RunListPart part;
        part.checkpoints = {0, 0, 1};
        part.records = {op(1, kMainList, 0, 1), op(10, c.list, 0, 2, c.action), op(2, kMainList, 2, 1)};
        if (c.list == kMainList) part.checkpoints = {0, 0, 0};
        ASSERT_EQ(load(*g, part), "");
        ready(*g);
        SafeLog log;
        EXPECT_EQ(run(*g), 99);
        EXPECT_EQ(g->state, c.state_after);
        EXPECT_TRUE(log.contains(c.action == kThrowStd
                                     ? "graph:1547::ERROR:Exception during execution with test operator failed\n"
                                     : "graph:1547::ERROR:Exception during execution with unknown exception\n"));
        EXPECT_EQ(host::crm_holder(), 0u);
        EXPECT_EQ(host::crm_teml_owner(), 0u);
        g->sync_bkgrnd_workers(*env);
    }
}

TEST_F(GraphExec, SetupFailures) {
    {
        RunListPart part;
        part.records = {op(1, kMainList, 0, 1)};
        ASSERT_EQ(load(*graph, part), "");
        ready(*graph);
        graph->state = 9;
        SafeLog log;
        EXPECT_EQ(run(*graph), 8);
        EXPECT_TRUE(log.contains("graph:2372::ERROR:execute() when not in PREPARED state. state = 9\n"));
        EXPECT_TRUE(recorder().ids().empty());
        EXPECT_EQ(host::crm_holder(), 0u);
        EXPECT_EQ(host::crm_teml_owner(), 0u);
    }
    {
        Graph g;
        RunListPart part;
        part.records = {};
        ASSERT_EQ(load(g, part), "");
        ready(g);
        SafeLog log;
        EXPECT_EQ(run(g), 21);
        EXPECT_TRUE(log.contains("graph:2382:WARNING:No ops to execute?\n"));
    }
    {
        Graph g; // no VTCM request
        RunListPart part;
        part.records = {op(1, kMainList, 0, 1)};
        ASSERT_EQ(load(g, part), "");
        SafeLog log;
        EXPECT_EQ(run(g), 24);
        EXPECT_TRUE(recorder().ids().empty());
    }
}

TEST_F(GraphExec, CheckpointLeftNonZeroFailsTheCheck) {
    RunListPart part;
    part.checkpoints = {0, 0, 5, 0};
    part.records = {op(1, kMainList, 0, 3)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    graph->options.chkpt_check = 1;
    SafeLog log;
    EXPECT_EQ(run(*graph), 255);
    EXPECT_TRUE(log.contains("checkpoint:36::ERROR:Checkpoint 2 is nonzero (5) after inference!\n"));
    EXPECT_EQ(host::crm_holder(), 0u);
}

TEST_F(GraphExec, RetentionKeepsTheVtcmUntilReleased) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    graph->set_retention_mode(1);
    SafeLog log(4);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_TRUE(graph->cache_held);
    EXPECT_EQ(host::crm_holder(), graph->vtcm_wrapper.window.context_id);
    EXPECT_TRUE(log.contains("graph:1770:mode 1 state 1 vtcm cache release delayed\n"));
    const unsigned acquires = host::crm_record().acquire_cached_calls;
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(host::crm_record().acquire_cached_calls, acquires); // already held
    EXPECT_EQ(graph->explicit_cached_release(*env), 0);
    EXPECT_FALSE(graph->cache_held);
    EXPECT_EQ(host::crm_holder(), 0u);
    graph->set_retention_mode(0);
    EXPECT_EQ(graph->explicit_cached_release(*env), 24);
}

// A subgraph whose stop word still holds the error stop of an earlier run runs all its entries.
// A vector entry that nothing waits on is still running when the main list ends. The run stops its workers
// and waits for them before it returns, with the VTCM released or kept: the entry sees the stop before the
// run has returned.
TEST_F(GraphExec, NoWorkerRunsAnEntryOnceTheRunHasReturned) {
    for (const unsigned retention : {0u, 1u}) {
        SCOPED_TRACE(retention != 0 ? "VTCM kept" : "VTCM released");
        recorder().reset();
        recorder().worker_stop = env->get_yield_flag();
        graph = std::make_unique<Graph>();
        graph->graph_id = 300;
        graph->set_retention_mode(retention);
        RunListPart part;
        part.checkpoints = {0, 1, 0};
        part.records = {op(10, kVectorList, 0, 1, kAwaitStop), op(1, kMainList, 0, 2)};
        ASSERT_EQ(load(*graph, part), "");
        ready(*graph);
        int status = -1;
        std::thread runner([&] {
            status = run(*graph);
            recorder().run_returned = true;
        });
        runner.join();
        // Only an entry still waiting after the run returned needs the gate.
        recorder().gate = true;
        ASSERT_TRUE(eventually([] { return recorder().ids().size() == 2; }));
        EXPECT_EQ(status, 0);
        for (const RunRecord &r : recorder().snapshot()) {
            if (r.id == 10) {
                EXPECT_EQ(r.value, 0u) << "the vector entry was still running when the run returned";
            }
        }
        EXPECT_EQ(graph->active_workers, 0u);
        if (retention != 0) {
            EXPECT_EQ(graph->explicit_cached_release(*env), 0);
        }
    }
}

TEST_F(GraphExec, SubgraphRunsWholeDespiteAStaleStopWord) {
    // Subgraph ids resolve through this stand-in: 301 names sub while resolving is on.
    struct Subgraphs final : support::ForwardingDirectory {
        Graph *sub = nullptr;
        bool resolving = true;
        std::shared_ptr<Graph> find_graph(unsigned long id) override {
            // The fixture owns the subgraph: handed out without ownership.
            return resolving && id == 301 ? std::shared_ptr<Graph>(std::shared_ptr<Graph>(), sub) : nullptr;
        }
    } subgraphs;
    support::ScopedGraphDirectory installed(subgraphs);
    sub = std::make_unique<Graph>();
    sub->graph_id = 301;
    subgraphs.sub = sub.get();

    RunListPart subpart;
    subpart.records = {op(21, kMainList, 0, 1), op(22, kMainList, 0, 1)};
    ASSERT_EQ(load(*sub, subpart), "");
    sub->exec_flags = 8;
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1, kPushSubgraph, 1), op(2, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    const int status = run(*graph);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 2, 21, 22}));
    EXPECT_EQ(sub->cache_instance, nullptr);

    // The subgraph lets go of the caller's VTCM instance also when its set-up fails or its run throws.
    struct Ending {
        const char *what;
        std::function<void()> arrange;
        int status;
    };
    const Ending endings[] = {
        {"set-up fails", [&] { sub->state = 1; }, 8},
        {"operator throws",
         [&] {
             RunListPart throwing;
             throwing.records = {op(23, kMainList, 0, 1, kThrowStd)};
             sub = std::make_unique<Graph>();
             sub->graph_id = 301;
             subgraphs.sub = sub.get();
             ASSERT_EQ(load(*sub, throwing), "");
         },
         99},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.what);
        e.arrange();
        sub->cache_instance = nullptr;
        EXPECT_EQ(run(*graph), e.status);
        EXPECT_EQ(sub->cache_instance, nullptr);
        graph->state = 3; // an exception leaves the graph failed
    }

    // An id that resolves to no graph fails the run.
    recorder().reset();
    subgraphs.resolving = false;
    SafeLog log;
    EXPECT_EQ(run(*graph), 255);
    EXPECT_TRUE(log.contains("graph:2491::ERROR:Invalid subgraph pointer in execution stack. Aborting\n"));
}

TEST_F(GraphExec, MatrixListRunsOnTheMatrixWorkerHoldingTheUnit) {
    graph->run_lists.set_list_size(kMatrixList, 1);
    RunListPart part;
    part.checkpoints = {0, 1, 1};
    part.records = {op(1, kMainList, 0, 1), op(30, kMatrixList, 1, 2), op(2, kMainList, 2, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ASSERT_EQ(graph->options.teml_type.text(), "bg");
    ready(*graph);
    SafeLog log(4);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 30, 2}));
    EXPECT_EQ(graph->run_lists.trace_buffers[kMatrixList].first[0].tag, 768u);
    EXPECT_TRUE(log.contains("graph:2044:Starting matrix list exec.\n"));
    EXPECT_EQ(host::crm_teml_owner(), 0u);
}

// Each execution copies the memory layout of the allocator the graph holds at that moment: the runtime
// allocator's pools and spill base, nothing from any other allocator, also after the allocator was replaced.
TEST(MemoryLayout, FollowsTheAllocatorTheGraphHolds) {
    struct Plain : kxn::Allocator {
        explicit Plain(Graph &g) : kxn::Allocator(0, g) {}
    };
    Graph g;
    char spill_a = 0, spill_b = 0;
    const auto runtime = [&g](unsigned pools, char *spill) {
        std::unique_ptr<fa::RuntimeAllocator> ra = fa::RuntimeAllocator::make_allocator(g, false);
        ra->pool_records.resize(pools);
        ra->spill_fill_address = spill;
        return ra;
    };
    const auto expect_runtime = [&g](unsigned pools, const char *spill) {
        const auto *ra = dynamic_cast<const fa::RuntimeAllocator *>(g.allocator.get());
        ASSERT_NE(ra, nullptr);
        EXPECT_EQ(g.pool_table, ra->pools().data());
        EXPECT_EQ(g.pool_count, pools);
        EXPECT_EQ(g.default_spill_base, reinterpret_cast<std::uintptr_t>(spill));
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g.allocator = runtime(2, &spill_a);
        kxn::copy_memory_layout(g);
        expect_runtime(2, &spill_a);
        kxn::copy_memory_layout(g); // a repeat over the same allocator
        expect_runtime(2, &spill_a);
        g.allocator = std::make_unique<Plain>(g);
        kxn::copy_memory_layout(g);
        EXPECT_EQ(g.pool_table, nullptr);
        EXPECT_EQ(g.pool_count, 0u);
        EXPECT_EQ(g.default_spill_base, 0u);
        g.allocator = runtime(3, &spill_b);
        kxn::copy_memory_layout(g);
        expect_runtime(3, &spill_b);
        g.allocator = nullptr;
        kxn::copy_memory_layout(g);
        EXPECT_EQ(g.pool_table, nullptr);
        EXPECT_EQ(g.pool_count, 0u);
    }
}

} // namespace
