// The measurement queries of a graph: the operator trace and its conversion, operator information,
// performance events over a run, the active event, the compression statistics and the PMU sampler.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "exec_test_util.h"
#include "host/ostra.h"
#include "host/timer.h"
#include "kxn/graph_perf.h"
#include "kxn/os_services.h"
#include "nyra/kestrel_nn_perf.h"
#include "support/graph_directory_stub.h"

namespace {

using namespace exec_test;

// Adds body word 1 to PMU register body word 0 while it runs: a counter that counts inside the run only.
struct PmuBumpOp : kxn::MetaOpBase {
    explicit PmuBumpOp(kxn::Deserz &d) : MetaOpBase(d) {
        const auto w = d.deserialize_uint32_x2();
        reg = static_cast<int>(w[0]);
        add = w[1];
    }
    int execute(kxn::OpGraph *, kxn::OsS) const override {
        ostra_pmu_set(reg, ostra_pmu_get(reg) + add);
        return 0;
    }
    int reg = 0;
    std::uint32_t add = 0;
};

constexpr kxn::OpImplDef kPerfTestOps[] = {kxn::op_entry<PmuBumpOp>("v::PerfBump", "PerfBump@")};

fx::runlist::RecordSpec bump(std::uint32_t id, int reg, std::uint32_t add) {
    fx::runlist::RecordSpec r = op(id, kMainList, 0, 1);
    r.key = "PerfBump@";
    r.body = {static_cast<std::uint32_t>(reg), add};
    return r;
}

class PerfTrace : public ExecFixture {
protected:
    void SetUp() override {
        ExecFixture::SetUp();
        static const kxn::OpFileRecordGetter files[] = {&kxn::op_file_record_of<kPerfTestOps, "test/perf_trace_test">};
        kxn::register_op_files(files);
        host::reset_fakes();
    }
    void TearDown() override {
        ExecFixture::TearDown();
        host::reset_fakes();
    }

    // Ten main entries (ids 1-10) and four vector entries (ids 11-14) between checkpoints.
    RunListPart ten_and_four() {
        RunListPart part;
        part.checkpoints = {0, 1, 4, 1};
        part.records.push_back(op(1, kMainList, 0, 1));
        for (std::uint32_t i = 0; i < 4; ++i)
            part.records.push_back(op(11 + i, kVectorList, 1, 2));
        for (std::uint32_t i = 2; i <= 9; ++i)
            part.records.push_back(op(i, kMainList, 0, -1));
        part.records.push_back(op(10, kMainList, 2, 3));
        return part;
    }

    std::vector<traceevent> trace(unsigned n) {
        std::vector<traceevent> out(n);
        std::memset(out.data(), 0xA5, out.size() * sizeof(traceevent));
        out.resize(graph->optrace_get(out.data(), n));
        return out;
    }
};

std::uint32_t attr_word_of(const Graph &g, unsigned list, std::uint32_t id) {
    const GraphData::RunListSet &set = g.run_lists.sets[list];
    for (const GraphData::RunListAttr &a : set.attrs)
        if (a.id_lo == id) return a.registry_word;
    return ~0u;
}

TEST_F(PerfTrace, TraceOfARunHoldsSetupEntriesAndEndWithTheirOperators) {
    ASSERT_EQ(load(*graph, ten_and_four()), "");
    // Before any run: the buffers' capacity (10 + end + sentinel, 4 + 2 sentinels) + 2.
    EXPECT_EQ(graph->optrace_size(), 12u + 6u + 2u);
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    ASSERT_EQ(graph->optrace_size(), 10u + 4u + 2u);

    const std::vector<traceevent> t = trace(graph->optrace_size());
    ASSERT_EQ(t.size(), 16u);
    // The setup and end events are time checks without an entry.
    for (const traceevent *e : {&t.front(), &t.back()}) {
        EXPECT_EQ(e->exec_addr, 0u);
        EXPECT_EQ(e->op_id, 1u);
    }
    const auto exec_addr = reinterpret_cast<std::uintptr_t>(kxn::Executable::execute_address(nullptr));
    for (unsigned i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].op_id, i);
        EXPECT_EQ(t[i].thread_tag, 256u);
        EXPECT_EQ(t[i].exec_addr, exec_addr);
        EXPECT_EQ(t[i].attr_word, attr_word_of(*graph, kMainList, i));
    }
    std::vector<std::uint64_t> vec_ids;
    for (unsigned i = 11; i <= 14; ++i) {
        vec_ids.push_back(t[i].op_id);
        EXPECT_GE(t[i].thread_tag, 512u);
        EXPECT_LT(t[i].thread_tag, 768u);
    }
    EXPECT_EQ(vec_ids, (std::vector<std::uint64_t>{11, 12, 13, 14})); // records sit at their entries' slots
    // The packet words are the packet counter's at the entry's start and end: on this host one packet per
    // two cycles.
    for (unsigned i = 1; i <= 14; ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t cycles = t[i].end_cycles - t[i].start_cycles;
        const std::uint32_t packets = t[i].end_pkts - t[i].start_pkts;
        EXPECT_LE(packets, cycles / 2 + 1);
        EXPECT_GE(packets + 1, cycles / 2);
        EXPECT_NE(t[i].start_pkts, t[i].start_cycles);
    }
}

TEST_F(PerfTrace, RecompiledListsAreTracedWithTheirNewEntries) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), op(2, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    ASSERT_EQ(trace(4).size(), 4u); // builds the map from entries to operators
    // Compiling again makes new entries, here at other addresses (the old storage is kept alive); the trace
    // finds their operators.
    std::vector<kxn::Executable::ExecType> old;
    old.swap(graph->run_lists.sets[kMainList].exec);
    graph->compile(*env, graph->run_lists);
    ASSERT_NE(graph->run_lists.lists[kMainList].entries, old.data());
    ASSERT_EQ(run(*graph), 0);
    const std::vector<traceevent> t = trace(4);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].op_id, 1u);
    EXPECT_EQ(t[2].op_id, 2u);
}

TEST_F(PerfTrace, ConversionOfUnwrittenSlotsAndSubgraphMarkers) {
    struct Case {
        const char *what;
        kxn::Event e;
        std::uintptr_t exec_addr;
        std::uint32_t attr_word;
        std::uint64_t op_id;
        std::uint32_t start_pkts;
    } cases[] = {
        {"unwritten slot", kxn::Event{5, 256, 6, 0, 7, 8}, 0, 0, 1, 7},
        {"subgraph marker", kxn::Event{100, 0, 101, 2, 342, 0}, 2, 2, 342, 0},
        {"entry of no operator", kxn::Event{1, 256, 2, 0x1234, 3, 4}, 0, 0, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        traceevent t{};
        graph->copy_trace_info_item(t, c.e);
        EXPECT_EQ(t.start_cycles, c.e.start_cycles);
        EXPECT_EQ(t.end_cycles, c.e.end_cycles);
        EXPECT_EQ(t.thread_tag, c.e.tag);
        EXPECT_EQ(t.end_pkts, c.e.end_packets);
        EXPECT_EQ(t.exec_addr, c.exec_addr);
        EXPECT_EQ(t.attr_word, c.attr_word);
        EXPECT_EQ(t.op_id, c.op_id);
        EXPECT_EQ(t.start_pkts, c.start_pkts);
    }
}

TEST_F(PerfTrace, OptraceOptionAddsMarkerSlotsOnceASubgraphRan) {
    struct Subgraphs final : support::ForwardingDirectory {
        Graph *sub = nullptr;
        // The fixture owns the subgraph: handed out without ownership.
        std::shared_ptr<Graph> find_graph(unsigned long id) override {
            return id == 301 ? std::shared_ptr<Graph>(std::shared_ptr<Graph>(), sub) : nullptr;
        }
    } subgraphs;
    support::ScopedGraphDirectory installed(subgraphs);
    sub = std::make_unique<Graph>();
    sub->graph_id = 301;
    subgraphs.sub = sub.get();
    RunListPart subpart;
    subpart.records = {op(21, kMainList, 0, 1)};
    ASSERT_EQ(load(*sub, subpart), "");

    RunListPart part;
    part.records = {op(1, kMainList, 0, 1, kPushSubgraph, 1), op(2, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);

    // Off: the markers are neither written nor counted.
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(graph->optrace_size(), 2u + 2u);
    EXPECT_EQ(trace(4).size(), 4u);

    // On ("1" only): two more slots behind the main list's records, the first holding the marker.
    graph->options.enable_lumocore_optrace = 1;
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(graph->optrace_size(), 2u + 4u);
    const std::vector<traceevent> t = trace(graph->optrace_size());
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[1].op_id, 1u);
    EXPECT_EQ(t[2].op_id, 2u);
    EXPECT_EQ(t[3].exec_addr, 2u); // the marker, naming the subgraph
    EXPECT_EQ(t[3].attr_word, 2u);
    EXPECT_EQ(t[3].op_id, 301u);
    EXPECT_EQ(t[3].start_pkts, 0u);
    EXPECT_EQ(t[3].thread_tag, 0u);
    EXPECT_EQ(t[4].exec_addr, 0u); // the end entry's slot, never written
    EXPECT_EQ(t[4].op_id, 1u);
}

TEST_F(PerfTrace, ShortArraysAreRefusedOrFilledWithoutOverrun) {
    ASSERT_EQ(load(*graph, ten_and_four()), "");
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    {
        SafeLog log;
        traceevent one{};
        EXPECT_EQ(graph->optrace_get(&one, 1), 0u);
        EXPECT_TRUE(log.contains("graph:795::ERROR:Optrace buffer size is too small.\n"));
    }
    // Five records: setup, three main entries, end; the records behind the array are left alone.
    std::vector<traceevent> out(8);
    std::memset(out.data(), 0xA5, out.size() * sizeof(traceevent));
    ASSERT_EQ(graph->optrace_get(out.data(), 5), 5u);
    EXPECT_EQ(out[1].op_id, 1u);
    EXPECT_EQ(out[3].op_id, 3u);
    EXPECT_EQ(out[4].op_id, 1u);
    EXPECT_EQ(out[4].exec_addr, 0u);
    for (unsigned i = 5; i < 8; ++i)
        EXPECT_EQ(out[i].op_id, 0xA5A5A5A5A5A5A5A5ull);
}

TEST_F(PerfTrace, OperatorInformationFollowsTheListsAndStopsAtTheArray) {
    ASSERT_EQ(load(*graph, ten_and_four()), "");
    EXPECT_EQ(graph->get_num_opinfos(), 14u);
    std::vector<opinfo> info(14);
    ASSERT_EQ(graph->get_opinfo_data(info.data(), 14), 14u);
    const std::uint64_t ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    for (unsigned i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info[i].op_id, ids[i]);
    }
    EXPECT_EQ(info[0].wait_checkpoint, 0u);
    EXPECT_EQ(info[0].signal_checkpoint, 1u);
    EXPECT_EQ(info[1].signal_checkpoint, 0xFFFFFFFFu); // no signal
    EXPECT_EQ(info[9].wait_checkpoint, 2u);
    EXPECT_EQ(info[10].wait_checkpoint, 1u);
    EXPECT_EQ(info[10].signal_checkpoint, 2u);

    std::vector<opinfo> three(4, opinfo{77, 0, 0, 0, 0});
    EXPECT_EQ(graph->get_opinfo_data(three.data(), 3), 3u);
    EXPECT_EQ(three[3].op_id, 77u);
}

TEST_F(PerfTrace, EventLimitsOfTheCounterModes) {
    struct Case {
        const char *what;
        bool use_64bit;
        std::vector<std::uint32_t> codes;
        int status;
        unsigned failing_index; // of the message
    } cases[] = {
        {"eight in 32-bit mode", false, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, 0, 0},
        {"nine in 32-bit mode", false, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}, 27, 8},
        {"five in 64-bit mode", true, {0x10, 0x11, 0x12, 0x13, 0x14}, 27, 4},
        {"cycles after four in 64-bit mode", true, {0x10, 0x11, 0x12, 0x13, 0}, 27, 4},
        {"counterless codes need no counter", true, {0, 1, 2, 5, 6, 9, 0x400, 0x401, 0x402, 0x403, 0x10}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<perfevent> ev;
        for (std::uint32_t code : c.codes)
            ev.push_back({code, 0, 0});
        SafeLog log;
        EXPECT_EQ(graph->set_perfinfo(c.use_64bit, ev.data(), static_cast<unsigned>(ev.size())), c.status);
        if (c.status != 0) {
            const unsigned k = c.use_64bit ? 4 : 8;
            EXPECT_TRUE(log.contains("graph:1304::ERROR:Unable to set PMU (index=" + std::to_string(c.failing_index) +
                                     ",counter=" + std::to_string(k) + ")\n"));
        }
    }
    // The PMU events went to the counters in order, the others to none.
    std::vector<perfevent> ev = {{0x23, 0, 0}, {9, 0, 0}, {0x1A7, 0, 0}};
    ASSERT_EQ(graph->set_perfinfo(false, ev.data(), 3), 0);
    ASSERT_EQ(graph->perf.perf_infos.size(), 3u);
    EXPECT_EQ(graph->perf.perf_infos[0].counter, 0);
    EXPECT_EQ(graph->perf.perf_infos[1].counter, -1);
    EXPECT_EQ(graph->perf.perf_infos[2].counter, 1);
    const PmuRegs regs(false, true);
    EXPECT_EQ(regs.get_event(0), 0x23u);
    EXPECT_EQ(regs.get_event(1), 0x1A7u);
}

TEST_F(PerfTrace, PacketEventsSelectThePacketCountMode) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{2, 0x400}, {5, 0x800}, {6, 0x1000}};
    for (const auto &[code, mode] : cases) {
        SCOPED_TRACE(code);
        ostra_usr_set(0x1C00u | 0x3u); // the mode bits are replaced, the others kept
        perfevent ev{code, 0, 0};
        ASSERT_EQ(graph->set_perfinfo(true, &ev, 1), 0);
        EXPECT_EQ(ostra_usr_get(), mode | 0x3u);
        ostra_usr_set(0);
        graph->set_active_event(code);
        EXPECT_EQ(ostra_usr_get(), mode);
    }
}

TEST_F(PerfTrace, EventsAreMeasuredOverEachRun) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), bump(2, 0, 40), bump(3, 1, 2), op(4, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    ostra_pmu_set(0, 1000);
    std::vector<perfevent> ev = {{0, 0, 0}, {0x23, 0, 0}, {0x24, 0, 0}, {9, 0, 0}, {0x400, 0, 0}};
    ASSERT_EQ(graph->set_perfinfo(false, ev.data(), 5), 0);
    graph->deser_cycles = 12345;
    ASSERT_EQ(run(*graph), 0);
    ASSERT_EQ(graph->get_perfinfo(ev.data(), 5), 0);
    EXPECT_GT(ev[0].value, 0u);  // cycles of the run
    EXPECT_EQ(ev[1].value, 40u); // PMU register 0 counted inside the run
    EXPECT_EQ(ev[2].value, 2u);  // register 1
    EXPECT_EQ(ev[3].value, 0u);  // no waits
    EXPECT_EQ(ev[4].value, 0u);  // the restore cycles did not change

    // A second run measures again from its own start.
    ASSERT_EQ(run(*graph), 0);
    ASSERT_EQ(graph->get_perfinfo(ev.data(), 5), 0);
    EXPECT_EQ(ev[1].value, 40u);

    SafeLog log;
    std::vector<perfevent> four(4);
    EXPECT_EQ(graph->get_perfinfo(four.data(), 4), 27);
    EXPECT_TRUE(log.contains("graph:1440::ERROR:Number of captured PMUs does not match size of retrieval array.\n"));
    ev[3].event = 77; // a mismatch is logged and the value still copied
    EXPECT_EQ(graph->get_perfinfo(ev.data(), 5), 0);
    EXPECT_TRUE(log.contains("graph:1453::ERROR:Mismatch at 3:  Expected event 77 does not match captured event 9\n"));
    EXPECT_EQ(ev[3].value, 0u);
}

TEST_F(PerfTrace, ReprogrammedCountersAreReportedAsClobbered) {
    struct Case {
        const char *what;
        std::uint32_t code;
        bool reprogram;
    } cases[] = {
        {"event changed during the run", 0x23, true},
        {"code above the 10-bit event numbers", 0x523, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        graph = std::make_unique<Graph>();
        graph->graph_id = 300;
        RunListPart part;
        // Register 5 holds counter 0's event in 32-bit mode: adding 1 changes the event number.
        part.records = {op(1, kMainList, 0, 1), bump(2, 5, c.reprogram ? 1 : 0)};
        ASSERT_EQ(load(*graph, part), "");
        ready(*graph);
        perfevent ev[2] = {{c.code, 0, 0}, {0, 0, 0}};
        ASSERT_EQ(graph->set_perfinfo(false, ev, 2), 0);
        SafeLog log;
        ASSERT_EQ(run(*graph), 0);
        EXPECT_EQ(graph->perf.perf_infos[0].counter, -2);
        EXPECT_EQ(graph->get_perfinfo(ev, 2), 29);
        const std::uint32_t found = c.reprogram ? 0x24 : 0x123;
        EXPECT_TRUE(log.contains("graph:1423:WARNING:Mismatch for counter 0:  Expected " + std::to_string(c.code) +
                                 " but hardware is using " + std::to_string(found) + "\n"));
        graph->sync_bkgrnd_workers(*env);
    }
}

TEST_F(PerfTrace, SkippedPmusLeaveCountersAloneAndZeroTheFirstCountedEvent) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), bump(2, 0, 40)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    graph->options.skip_pmus = 1;
    ostra_pmu_set(5, 0x77);
    std::vector<perfevent> ev = {{9, 0, 0}, {0x23, 0, 0}, {0, 0, 0}};
    ASSERT_EQ(graph->set_perfinfo(false, ev.data(), 3), 0);
    EXPECT_EQ(ostra_pmu_get(5), 0x77u); // nothing programmed
    ASSERT_EQ(run(*graph), 0);
    ASSERT_EQ(graph->get_perfinfo(ev.data(), 3), 0);
    EXPECT_EQ(ev[1].value, 0u);
    EXPECT_GT(ev[2].value, 1000u); // the cycle event after it keeps its start value
}

TEST_F(PerfTrace, ActiveEventIsMeasuredOverTheGraphRun) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), bump(2, 0, 17), bump(3, 1, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    graph->set_active_event(0x142);
    // 64-bit counter 0: registers 0 and 1; its 16-bit slot carries the counter's upper byte 1.
    EXPECT_EQ(ostra_pmu_get(5) & 0xFFFFu, 0x142u);
    EXPECT_EQ((ostra_pmu_get(4) & 0xF), 0x1u);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_EQ(graph->get_active_event(), (std::uint64_t{1} << 32) + 17);

    graph->set_active_event(0);
    ASSERT_EQ(run(*graph), 0);
    EXPECT_GT(graph->get_active_event(), 0u);
    EXPECT_EQ(graph->get_active_event(), graph->run_lists.stack_count);
    graph->set_active_event(9); // wait cycles are the graph's own count, not the stack's
    graph->run_lists.wait_cycles = 55;
    EXPECT_EQ(graph->get_active_event(), 55u);
}

TEST_F(PerfTrace, CompressionStatisticsAreFetchedOnceMarkedStale) {
    unsigned clears = 0, fetches = 0;
    host::install_driver({"/dev/ceng", [&](int method, void *arg0, void *) {
                              if (method == 260) {
                                  ++fetches;
                                  auto *s = static_cast<kxn::CompressionStats *>(arg0);
                                  *s = {111, 222, 0.5f};
                              }
                              if (method == 261) ++clears;
                              return 0;
                          }});
    graph->ceng_handle = u2g_client_open("/dev/ceng");
    ASSERT_GE(graph->ceng_handle, 0);
    EXPECT_EQ(graph->get_compression_enable(), 0u);
    graph->clear_compression_stats(); // the engine is not in use: nothing cleared
    EXPECT_EQ(clears, 0u);

    graph->perf.dlbc_aperture_words[0] = 1;
    graph->perf.dlbc_aperture_words[2] = 5;
    graph->dlbc_weights_active = true;
    EXPECT_EQ(graph->get_compression_enable(), (std::uint64_t{1} << 32) | 2u);
    EXPECT_EQ(graph->get_compression_stat(1), 0u); // not marked stale yet
    graph->clear_compression_stats();
    graph->clear_compression_stats(); // already stale: not cleared again
    EXPECT_EQ(clears, 1u);
    EXPECT_EQ(graph->get_compression_stat(1), 111u);
    EXPECT_EQ(graph->get_compression_stat(2), 222u);
    EXPECT_EQ(graph->get_compression_stat(3), 0u);
    EXPECT_EQ(fetches, 1u);
    EXPECT_EQ(graph->get_perfinfo_event(0x403, -1, false), 111u);
    EXPECT_EQ(graph->get_perfinfo_event(0x401, -1, false), (std::uint64_t{1} << 32) | 2u);
    u2g_client_close(graph->ceng_handle);
    graph->ceng_handle = -1;
}

TEST_F(PerfTrace, SamplerEventsMustBeConfiguredEvents) {
    graph->options.pmu_sample_evt = {0, 0x23};
    std::vector<perfevent> ev = {{0x23, 0, 0}, {0, 0, 0}};
    {
        SafeLog log(3);
        ASSERT_EQ(graph->set_perfinfo(false, ev.data(), 2), 0);
        ASSERT_NE(graph->pmu_sampler(), nullptr);
        EXPECT_EQ(graph->pmu_sampler()->num_events(), 2u);
        EXPECT_TRUE(log.contains("graph:517:PMU sampler:  evt=35, ctr=0\n"));
    }
    graph->options.pmu_sample_evt = {0x24};
    SafeLog log;
    ASSERT_EQ(graph->set_perfinfo(false, ev.data(), 2), 0);
    EXPECT_EQ(graph->pmu_sampler(), nullptr);
    EXPECT_TRUE(log.contains("graph:512::ERROR:PMU sampler event 36 is not valid.\n"));
    graph->options.pmu_sample_evt.clear();
    EXPECT_FALSE(graph->check_valid_pmu_sampler_event());
}

TEST_F(PerfTrace, SamplerRunsBesideEachExecution) {
    RunListPart part;
    part.checkpoints = {0, 1, 1, 1};
    part.records = {op(1, kMainList, 0, 1), op(10, kVectorList, 1, 2), op(2, kMainList, 2, 3)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    graph->options.pmu_sample_evt = {0};
    graph->options.pmu_sample_cyc = 100;
    perfevent ev{0, 0, 0};
    ASSERT_EQ(graph->set_perfinfo(true, &ev, 1), 0);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(run(*graph), 0);
        PmuSampler *s = graph->pmu_sampler();
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->running()); // stopped and joined at the end of the run
        EXPECT_EQ(s->num_words() % 2, 0u);
    }
    // A run that fails before the workers start still stops the sampler.
    graph->state = 1;
    EXPECT_EQ(run(*graph), 8);
    EXPECT_FALSE(graph->pmu_sampler()->running());
}

TEST_F(PerfTrace, KestimateFileInterfaceIsRefused) {
    SafeLog log;
    EXPECT_EQ(graph->set_file_io(nullptr, static_cast<KestrelNNFileType>(0)), 255);
    EXPECT_TRUE(log.contains("graph:3558::ERROR:Kestimate is not enabled in execute mode.\n"));
    EXPECT_EQ(graph->set_file_io(nullptr, static_cast<KestrelNNFileType>(4)), 255);
    EXPECT_TRUE(log.contains("graph:3560::ERROR:Unknown KestrelNNFileType 4\n"));
}

TEST_F(PerfTrace, SchedulingInformationGoesIntoTheCurrentRunRecord) {
    graph->update_sched_info(3, 4); // no run record yet: nothing to fill
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    ASSERT_EQ(run(*graph), 0);
    graph->update_sched_info(3, 4);
    const kxn::RunTraceRecord &r = graph->run_lists.run_trace.records[0];
    EXPECT_EQ(r.num_reschds, 3u);
    EXPECT_EQ(r.num_run, 4u);
}

// The run record's moments come in the order the run passes them, in ticks and in cycles, and the setup's
// time check is the moment before the matrix unit is powered on, word for word.
TEST_F(PerfTrace, RunMomentsFollowTheRunAndTheSetupCheckIsThePowerOnMoment) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    ready(*graph);
    for (int run_no = 0; run_no < 3; ++run_no) {
        SCOPED_TRACE(run_no);
        ASSERT_EQ(run(*graph), 0);
        const kxn::RunLists &rl = graph->run_lists;
        ASSERT_GE(rl.run_trace.last, 0);
        const kxn::RunTraceRecord &r = rl.run_trace.records[static_cast<std::size_t>(rl.run_trace.last)];
        using M = kxn::RunTraceRecord;
        const M::Moment order[] = {M::b, M::vab, M::vae, M::rpob, M::rpoe, M::eb, M::ee, M::e};
        for (std::size_t k = 1; k < std::size(order); ++k) {
            EXPECT_LE(r.timer[order[k - 1]], r.timer[order[k]]) << k;
            EXPECT_LE(r.cycles[order[k - 1]], r.cycles[order[k]]) << k;
        }
        // Each timer word is the timer at its own cycle word (a re-anchor since may move it by a tick).
        for (const M::Moment m : order) {
            const std::uint64_t at = host::timer_ticks_at(r.cycles[m]);
            EXPECT_LE(r.timer[m] > at ? r.timer[m] - at : at - r.timer[m], 1u) << m;
        }
        const kxn::Event &s = rl.setup_event;
        EXPECT_EQ(s.start_cycles, static_cast<std::uint32_t>(r.cycles[M::rpob] >> 32));
        EXPECT_EQ(s.end_cycles, static_cast<std::uint32_t>(r.cycles[M::rpob]));
        EXPECT_EQ(s.tag, static_cast<std::uint32_t>(r.timer[M::rpob] * 10 / 192));
        // The end's time check: its microseconds are those of its own count, which lies before moment e.
        const kxn::Event &end = rl.end_event;
        const std::uint64_t end_count = std::uint64_t{end.start_cycles} << 32 | end.end_cycles;
        EXPECT_LE(r.cycles[M::ee], end_count);
        EXPECT_LE(end_count, r.cycles[M::e]);
        const auto end_us = static_cast<std::uint32_t>(host::timer_ticks_at(end_count) * 10 / 192);
        EXPECT_LE(end.tag > end_us ? end.tag - end_us : end_us - end.tag, 1u);
    }
}

} // namespace
