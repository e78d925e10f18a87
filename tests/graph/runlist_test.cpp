// Run lists: sizing, operator records in every header mode and list, extended attribute words, slice
// dispatch, preload operators, and compilation into exec lists.

#include <gtest/gtest.h>

#include "exec_test_util.h"
#include "kxn/runtime_allocator.h"
#include "kxn/slice_dispatch.h"

namespace {

using namespace exec_test;

class RunLists : public ExecFixture {};

const std::uint32_t *word(Graph &g, std::size_t i) {
    return &g.run_lists.live_checkpoints.at(i);
}

TEST_F(RunLists, SizesFromTheSizeWordsAndTheAuxiliaryCounts) {
    struct Case {
        std::uint32_t a, b, c;
        bool self_slicing;
        std::uint32_t slices[2];
        std::uint32_t main, vec;
    } cases[] = {
        {100, 40, 10, false, {5, 0}, 6 + 40 + 17, 11},
        {100, 40, 10, true, {5, 0}, 6 + 40 + 17, 16},
        {15, 0, 0, false, {0, 0}, 17, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        Graph g;
        g.options.op_self_slice_enable = c.self_slicing;
        g.run_lists.self_slice_counts[0] = c.slices[0];
        fx::graph::WordStream s;
        fx::runlist::runlist_sizes(s, c.a, c.b, c.c).fill(2 * c.a);
        fx::graph::ExactBuffer buf(s);
        kxn::Deserializer d(buf.data(), buf.length(), &g);
        unsigned main = 0, a = 0, b = 0, cc = 0, m = 0, e = 0;
        EXPECT_EQ(g.setup_runlists(*env, d, main, a, b, cc, m, e), c.main);
        EXPECT_EQ(g.run_lists.sets[kMainList].ops.size(), c.main);
        EXPECT_EQ(g.run_lists.sets[kMainList].attrs.size(), c.main);
        EXPECT_EQ(g.run_lists.sets[kVectorList].ops.size(), c.vec);
        EXPECT_EQ(g.options.teml_type.text(), "fg");
    }
}

TEST_F(RunLists, SizingRefusals) {
    struct Case {
        const char *what;
        std::uint32_t a, b, c, mtx, elt;
        std::size_t stream_words;
        const char *message;
    } cases[] = {
        {"element-wise list without Sarn threads", 4, 1, 0, 0, 1, 16,
         "graph:3061::ERROR:deserialize failed: No Sarn threads were specified and this graph has an Sarn runlist.\n"},
        {"lists larger than the records", 4, 3, 2, 0, 0, 16, nullptr},
        {"more records than the stream holds", 1000000, 1, 0, 0, 0, 16, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SafeLog log;
        Graph g;
        g.run_lists.set_list_size(kMatrixList, c.mtx);
        g.run_lists.set_list_size(GraphData::kEltwiseList, c.elt);
        fx::graph::WordStream s;
        fx::runlist::runlist_sizes(s, c.a, c.b, c.c).fill(c.stream_words);
        fx::graph::ExactBuffer buf(s);
        kxn::Deserializer d(buf.data(), buf.length(), &g);
        unsigned main = 0, a = 0, b = 0, cc = 0, m = 0, e = 0;
        EXPECT_EQ(g.setup_runlists(*env, d, main, a, b, cc, m, e), 0u);
        EXPECT_EQ(g.state, 9u);
        EXPECT_TRUE(g.run_lists.sets[kMainList].ops.empty());
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message));
        }
    }
}

TEST_F(RunLists, MatrixListChoosesBackgroundTeml) {
    Graph g;
    g.run_lists.set_list_size(kMatrixList, 1);
    fx::graph::WordStream s;
    fx::runlist::runlist_sizes(s, 1, 0, 0).fill(8);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer d(buf.data(), buf.length(), &g);
    unsigned main = 0, a = 0, b = 0, c = 0, m = 0, e = 0;
    ASSERT_NE(g.setup_runlists(*env, d, main, a, b, c, m, e), 0u);
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(g.options.teml_type.text(), "bg");
}

// Every header mode on every list that can run here: the compiled entries point at the checkpoint words the
// header named, a negative index at none.
TEST_F(RunLists, HeaderModesCompileToTheirCheckpointWords) {
    struct Case {
        fx::op::CheckpointMode mode;
        std::int32_t wait, signal;     // written
        std::int32_t e_wait, e_signal; // what the entry points at
    } cases[] = {
        {fx::op::CheckpointMode::both, 2, 3, 2, 3},     {fx::op::CheckpointMode::none, 2, 3, 0, 1},
        {fx::op::CheckpointMode::signal, 2, 3, 0, 3},   {fx::op::CheckpointMode::wait, 2, 3, 2, 1},
        {fx::op::CheckpointMode::both, -1, -1, -1, -1}, {fx::op::CheckpointMode::both, 1, -1, 1, -1},
    };
    for (std::uint32_t list : {kMainList, kVectorList, kMatrixList}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "list " << list << " mode " << static_cast<int>(c.mode) << " wait " << c.wait);
            Graph g;
            if (list == kMatrixList) g.run_lists.set_list_size(kMatrixList, 1);
            RunListPart part;
            part.checkpoints = {0, 0, 0, 0};
            fx::runlist::RecordSpec r = op(7, list, c.wait, c.signal);
            r.header.mode = c.mode;
            part.records = {r};
            ASSERT_EQ(load(g, part), "");
            const kxn::ExecList &l = g.run_lists.lists[list];
            ASSERT_EQ(l.count, 1u);
            const kxn::Executable::ExecType &e = l.entries[0];
            EXPECT_EQ(e.wait_word, c.e_wait < 0 ? nullptr : word(g, static_cast<std::size_t>(c.e_wait)));
            EXPECT_EQ(e.signal_word,
                      c.e_signal < 0 ? nullptr : &g.run_lists.live_checkpoints[static_cast<std::size_t>(c.e_signal)]);
            const GraphData::RunListAttr &a = g.run_lists.sets[list].attrs[0];
            EXPECT_EQ(a.id_lo, 7u);
            EXPECT_EQ(a.wait, c.e_wait);
            EXPECT_EQ(a.signal, c.e_signal);
        }
    }
}

TEST_F(RunLists, CompiledListsEndWithTheirEntriesAndSentinels) {
    RunListPart part;
    part.checkpoints = {0, 0, 0};
    part.records = {op(1, kMainList, 0, 1), op(2, kVectorList, 0, 1), op(3, kVectorList, 0, 1), op(4, kMainList, 1, 2)};
    fx::runlist::RecordSpec nop = op(5, kMainList, 0, 1);
    nop.key = kNopKey;
    nop.body.clear();
    part.records.push_back(nop);
    ASSERT_EQ(load(*graph, part), "");
    kxn::RunLists &rl = graph->run_lists;
    // The no-op operator keeps its place in the operator vector but gets no entry.
    EXPECT_EQ(rl.sets[kMainList].ops.size(), 3u);
    const kxn::ExecList &main = rl.lists[kMainList];
    ASSERT_EQ(main.count, 2u);
    EXPECT_EQ(main.entries[2].func, kxn::end_entry_function());
    EXPECT_EQ(main.entries[2].wait_word, word(*graph, 2));
    EXPECT_EQ(main.entries[2].signal_word, &rl.live_checkpoints[0]);
    EXPECT_EQ(main.entries[3].func, kxn::sentinel_entry_function());
    const kxn::ExecList &vec = rl.lists[kVectorList];
    ASSERT_EQ(vec.count, 2u);
    ASSERT_EQ(rl.sets[kVectorList].exec.size(), 2u + env->get_num_vexa_threads());
    for (std::size_t i = 2; i < rl.sets[kVectorList].exec.size(); ++i) {
        EXPECT_EQ(vec.entries[i].func, kxn::sentinel_entry_function());
        EXPECT_EQ(vec.entries[i].signal_word, &rl.live_checkpoints[1]);
    }
    // Lists without operators stay empty; trace buffers cover every entry, sentinels included.
    EXPECT_EQ(rl.lists[kMatrixList].entries, nullptr);
    EXPECT_EQ(rl.lists[kMatrixList].count, 0u);
    EXPECT_EQ(rl.trace_buffers[kMainList].size(), 4u);
    EXPECT_EQ(rl.trace_buffers[kVectorList].size(), 4u);
    EXPECT_EQ(rl.trace_buffers[kMatrixList].size(), 0u);

    SafeLog log(4);
    EXPECT_EQ(main.entries[3].func(nullptr, graph.get(), 1), 255);
    EXPECT_TRUE(log.contains("graph:718:Shouldn't get here!\n"));
}

TEST_F(RunLists, ListlessRecordsAreRestoredButNotListed) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), op(2, kVectorList, 0, 1), op(3, kMainList, 0, 1)};
    part.listless = 2;
    ASSERT_EQ(load(*graph, part), "");
    ASSERT_EQ(graph->run_lists.sets[kMainList].attrs.size(), 1u);
    EXPECT_EQ(graph->run_lists.sets[kMainList].attrs[0].id_lo, 3u);
    EXPECT_TRUE(graph->run_lists.sets[kVectorList].ops.empty());
}

TEST_F(RunLists, CheckpointIndexBeyondTheWordsIsRefused) {
    RunListPart part;
    part.checkpoints = {0, 0};
    part.records = {op(1, kMainList, 0, 2)};
    EXPECT_THROW(load(*graph, part), std::out_of_range);
}

TEST_F(RunLists, MalformedRecords) {
    struct Case {
        const char *what;
        std::vector<fx::runlist::ExtWord> ext;
        bool self_slicing;
    } cases[] = {
        {"unknown tag", {{3, 0}}, true},
        {"slice count above the four slice records", {fx::runlist::slice_count(5)}, true},
        {"slice count of one", {fx::runlist::slice_count(1)}, true},
        {"slice count without self-slicing", {fx::runlist::slice_count(2)}, false},
        {"slice count after an unknown tag", {{9, 1}, fx::runlist::slice_count(2)}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Graph g;
        g.options.op_self_slice_enable = c.self_slicing;
        RunListPart part;
        fx::runlist::RecordSpec r = op(1, kMainList, 0, 1);
        r.ext = c.ext;
        part.records = {op(2, kMainList, 0, 1), r};
        EXPECT_EQ(load(g, part, true), "bad extended attribute encoding");
    }
}

TEST_F(RunLists, TooManyOperatorsForAList) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), op(2, kMainList, 0, 1)};
    // The size words claim one vector operator, the records hold two main ones and none on the vector list:
    // the main list (sized 17 + 1) takes them, so write a vector record more than its size allows instead.
    part.records = {op(1, kVectorList, 0, 1), op(2, kVectorList, 0, 1), op(3, kVectorList, 0, 1)};
    fx::graph::WordStream s;
    fx::op::StreamState st;
    fx::runlist::checkpoint_table(s, {0, 0});
    fx::runlist::runlist_sizes(s, 3, 0, 1);
    for (const fx::runlist::RecordSpec &r : part.records)
        fx::runlist::op_record(s, st, r);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer d(buf.data(), buf.length(), graph.get());
    graph->run_lists.read_checkpoints(d);
    unsigned main = 0, a = 0, b = 0, c = 0, m = 0, e = 0;
    ASSERT_NE(graph->setup_runlists(*env, d, main, a, b, c, m, e), 0u);
    try {
        graph->deserialize_runlist<0>(d, nullptr, a, 0);
        FAIL() << "no overflow";
    } catch (const std::runtime_error &x) {
        EXPECT_STREQ(x.what(), "runlist_overflow");
    }
}

TEST_F(RunLists, UnknownOperatorKey) {
    SafeLog log;
    RunListPart part;
    fx::runlist::RecordSpec r = op(1, kMainList, 0, 1);
    r.key = "NoSuchOperator@";
    part.records = {r};
    EXPECT_THROW(load(*graph, part), std::runtime_error);
    EXPECT_TRUE(log.contains("deserializer:132::ERROR:Op deserialization failed: op [[NoSuchOperator@]] not found\n"));
}

// A sliced operator appears once per slice; each entry calls the wrapped operator with its slice word, and
// the signalled checkpoint expects one signal more per extra slice.
TEST_F(RunLists, SlicedOperatorGetsOneEntryPerSlice) {
    RunListPart part;
    part.checkpoints = {0, 0, 0, 0, 0, 0};
    // Self-slicing entries need room beyond the vector list's own operators ("Ss" auxiliary data).
    graph->run_lists.self_slice_counts[0] = 2;
    fx::runlist::RecordSpec r = op(9, kVectorList, 0, 5);
    r.ext = {fx::runlist::slice_count(3)};
    part.records = {op(1, kMainList, 0, 1), r};
    ASSERT_EQ(load(*graph, part, true), "");
    kxn::RunLists &rl = graph->run_lists;
    ASSERT_EQ(rl.sets[kVectorList].ops.size(), 3u);
    auto *d = dynamic_cast<kxn::SliceDispatchOp *>(rl.sets[kVectorList].ops[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(rl.sets[kVectorList].ops[1], d);
    EXPECT_EQ(rl.sets[kVectorList].ops[2], d);
    EXPECT_NE(dynamic_cast<TestOp *>(d->wrapped), nullptr);
    EXPECT_EQ(rl.initial_checkpoints[5], 2u);
    ASSERT_EQ(rl.lists[kVectorList].count, 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const kxn::Executable::ExecType &e = rl.lists[kVectorList].entries[i];
        EXPECT_EQ(e.func, &kxn::SliceDispatchOp::slice_trampoline);
        EXPECT_EQ(e.data, &d->slices[i]);
        EXPECT_EQ(e.signal_word, &rl.live_checkpoints[5]);
        EXPECT_EQ(e.func(e.data, graph.get(), 1), 0);
    }
    const std::vector<RunRecord> runs = recorder().snapshot();
    ASSERT_EQ(runs.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(runs[i].context, (i << 16) | 3u);
}

// With self-slicing off a slice count is tolerated behind a predicate and ignored; of a predicate and a
// taken slice count the later one counts.
TEST_F(RunLists, PredicateAndSliceCountOrder) {
    alignas(256) static std::uint32_t pool[64] = {};
    struct Case {
        bool self_slicing;
        std::vector<fx::runlist::ExtWord> ext;
        bool sliced;
    } cases[] = {
        {false, {fx::runlist::predicate(3, true), fx::runlist::slice_count(2)}, false},
        {true, {fx::runlist::predicate(3, true), fx::runlist::slice_count(2)}, true},
        {true, {fx::runlist::slice_count(2), fx::runlist::predicate(3, true)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sliced);
        Graph g;
        auto *ra = new fa::RuntimeAllocator(0, g);
        g.allocator.reset(ra);
        ra->allocate_new_pool(256, 64, 2, nullptr, nullptr, true); // not of class 0: passed over
        ra->allocate_new_pool(256, sizeof(pool), 0, pool, nullptr, true);
        g.options.op_self_slice_enable = c.self_slicing;
        RunListPart part;
        fx::runlist::RecordSpec r = op(4, kMainList, 0, 1);
        r.ext = c.ext;
        part.records = {r};
        ASSERT_EQ(load(g, part, true), "");
        Op *o = g.run_lists.sets[kMainList].ops[0];
        if (c.sliced) {
            EXPECT_NE(dynamic_cast<kxn::SliceDispatchOp *>(o), nullptr);
            continue;
        }
        auto *p = dynamic_cast<kxn::PredicatedOp *>(o);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->run.predicate, reinterpret_cast<const int *>(pool + 3));
        EXPECT_TRUE(p->run_when_set);
        EXPECT_NE(dynamic_cast<TestOp *>(p->wrapped), nullptr);
    }
}

TEST_F(RunLists, PredicateOutsideItsPoolIsMalformed) {
    SafeLog log;
    auto *ra = new fa::RuntimeAllocator(0, *graph);
    graph->allocator.reset(ra);
    alignas(256) static std::uint32_t pool[64] = {};
    ra->allocate_new_pool(256, sizeof(pool), 0, pool, nullptr, true);
    RunListPart part;
    fx::runlist::RecordSpec r = op(4, kMainList, 0, 1);
    r.ext = {fx::runlist::predicate(64, false)};
    part.records = {r};
    EXPECT_EQ(load(*graph, part, true), "bad extended attribute encoding");
}

TEST(SliceDispatch, CompilationCyclesThroughTheSlices) {
    struct Wrapped : kxn::MetaOpBase {
        Wrapped() = default;
        int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
        ExecType compile(kxn::OpGraph &) const override {
            ++compiles;
            return {&no_op_function, this};
        }
        mutable int compiles = 0;
    } wrapped;
    Graph g;
    kxn::SliceDispatchOp d(3);
    d.wrapped = &wrapped;
    const int expect_compiles[6] = {1, 1, 1, 2, 2, 2};
    for (unsigned k = 0; k < 6; ++k) {
        const kxn::Executable::ExecType e = d.compile(g);
        EXPECT_EQ(e.func, &kxn::SliceDispatchOp::slice_trampoline);
        EXPECT_EQ(e.data, &d.slices[k % 3]);
        EXPECT_EQ(wrapped.compiles, expect_compiles[k]);
    }
    EXPECT_EQ(d.slices[2].slice_word, (2u << 16) | 3u);
    EXPECT_EQ(d.slices[0].arg, &wrapped);

    SafeLog log;
    EXPECT_EQ(d.execute(&g, 1), 255);
    EXPECT_TRUE(log.contains("slice_dispatch_op:40::ERROR:should never be called\n"));
    fx::graph::WordStream s;
    s.fill(4);
    fx::graph::ExactBuffer buf(s);
    kxn::Deserializer reader(buf.data(), buf.length(), &g);
    EXPECT_THROW(kxn::SliceDispatchOp::emplace_in_graph(reader, 5), std::invalid_argument);
    EXPECT_THROW(kxn::SliceDispatchOp::emplace_in_graph(reader, 1), std::invalid_argument);
    EXPECT_EQ(kxn::SliceDispatchOp::emplace_in_graph(reader, 4)->slice_count, 4u);
}

TEST_F(RunLists, AutomaticPreloadsOnlyWhenAChunkFills) {
    // Few small records: everything fits the first chunk, no preload operator, the graph-level preload
    // covers that chunk.
    RunListPart small;
    small.records = {op(1, kMainList, 0, 1), op(2, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, small), "");
    EXPECT_EQ(graph->run_lists.sets[kMainList].ops.size(), 2u);
    const kxn::Crate::chunkhdr *first = graph->own_crate.first_chunk();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(graph->run_lists.l2_preload.address, reinterpret_cast<std::uintptr_t>(first));
    EXPECT_EQ(graph->run_lists.l2_preload.rows, (first->used + 527u) / 512u);

    // Enough records to fill chunks: preload operators appear in the main list with id high words from
    // the graph's id counter and checkpoints 0, and each gets the region of the chunk it stood for.
    Graph g;
    RunListPart big;
    for (std::uint32_t i = 0; i < 3000; ++i)
        big.records.push_back(op(i + 1, kMainList, 0, 1));
    ASSERT_EQ(load(g, big), "");
    unsigned preloads = 0;
    std::uint32_t next_id = 4112;
    for (std::size_t i = 0; i < g.run_lists.sets[kMainList].ops.size(); ++i) {
        auto *p = dynamic_cast<kxn::ChunkPreloadOp *>(g.run_lists.sets[kMainList].ops[i]);
        if (p == nullptr) continue;
        ++preloads;
        const GraphData::RunListAttr &a = g.run_lists.sets[kMainList].attrs[i];
        EXPECT_EQ(a.id_lo, 0u);
        EXPECT_EQ(a.id_hi, next_id++);
        EXPECT_EQ(a.wait, 0);
        EXPECT_EQ(a.signal, 0);
    }
    EXPECT_GE(g.own_crate.chunk_count(), 2u);
    EXPECT_GE(preloads, 1u);
    EXPECT_EQ(g.next_id, next_id);
}

TEST_F(RunLists, ExplicitPreloadMarksAStretchOfRecords) {
    RunListPart part;
    for (std::uint32_t i = 0; i < 200; ++i) {
        fx::runlist::RecordSpec r = op(i + 1, kMainList, 0, 1);
        r.preload = i % 50 == 0;
        part.records.push_back(r);
    }
    ASSERT_EQ(load(*graph, part, true), "");
    std::vector<kxn::ChunkPreloadOp *> preloads;
    for (Op *o : graph->run_lists.sets[kMainList].ops)
        if (auto *p = dynamic_cast<kxn::ChunkPreloadOp *>(o)) preloads.push_back(p);
    ASSERT_EQ(preloads.size(), 4u);
    EXPECT_EQ(graph->run_lists.sets[kMainList].ops.size(), 204u);
    // Each marked point prefetches a stretch of the arena's records (address 0: nothing to prefetch).
    const kxn::Crate::chunkhdr *chunk = graph->own_crate.current_chunk();
    ASSERT_EQ(graph->own_crate.chunk_count(), 1u);
    const auto chunk_start = reinterpret_cast<std::uintptr_t>(chunk);
    const std::uintptr_t chunk_end = chunk_start + sizeof(*chunk) + chunk->data_size;
    unsigned with_region = 0;
    for (kxn::ChunkPreloadOp *p : preloads) {
        if (p->address == 0) continue;
        ++with_region;
        EXPECT_GE(p->address, chunk_start & ~std::uintptr_t{255});
        EXPECT_LT(p->address, chunk_end);
        EXPECT_GE(p->lines, 1u);
    }
    EXPECT_GE(with_region, 2u);
    SafeLog log(12);
    for (kxn::ChunkPreloadOp *p : preloads)
        EXPECT_EQ(p->execute(graph.get(), 1), 0);
}

TEST_F(RunLists, InitWorkerCompilesSlicesAsTheRestoreGoesOn) {
    RunListPart part;
    part.checkpoints = {0, 0, 0};
    for (std::uint32_t i = 0; i < 250; ++i)
        part.records.push_back(op(i + 1, i % 3 == 0 ? kVectorList : kMainList, 0, i % 3 == 0 ? 2 : 1));
    std::unique_ptr<kxn::OSInitWorkerThread> worker(kxn::create_init_worker_thread());
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(load(*graph, part, false, worker.get()), "");
    Graph plain;
    plain.graph_id = 301;
    ASSERT_EQ(load(plain, part), "");
    for (unsigned l : {kMainList, kVectorList}) {
        SCOPED_TRACE(l);
        const kxn::ExecList &a = graph->run_lists.lists[l];
        const kxn::ExecList &b = plain.run_lists.lists[l];
        ASSERT_EQ(a.count, b.count);
        for (std::uint32_t i = 0; i < a.count; ++i) {
            EXPECT_EQ(a.entries[i].func, b.entries[i].func);
            const std::size_t wa = a.entries[i].wait_word - graph->run_lists.live_checkpoints.data();
            const std::size_t wb = b.entries[i].wait_word - plain.run_lists.live_checkpoints.data();
            EXPECT_EQ(wa, wb);
            EXPECT_EQ(static_cast<const TestOp *>(a.entries[i].data)->id_lo,
                      static_cast<const TestOp *>(b.entries[i].data)->id_lo);
        }
    }
}

// The main executor completes its checkpoint words without waking anyone only where no other list of the
// graph has an entry that could wait on one, whichever road compiled the lists.
TEST_F(RunLists, MainSignalsAreLocalOnlyWithoutOtherLists) {
    struct Case {
        const char *what;
        bool vector_entries;
        bool init_worker;
        bool local;
    };
    const Case cases[] = {
        {"main list only", false, false, true},
        {"main list only, compiled in slices", false, true, true},
        {"with vector entries", true, false, false},
        {"with vector entries, compiled in slices", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunListPart part;
        part.checkpoints = {0, 0, 0};
        for (std::uint32_t i = 0; i < 40; ++i) {
            const bool vec = c.vector_entries && i % 4 == 0;
            part.records.push_back(op(i + 1, vec ? kVectorList : kMainList, 0, vec ? 2 : 1));
        }
        std::unique_ptr<kxn::OSInitWorkerThread> worker;
        if (c.init_worker) worker.reset(kxn::create_init_worker_thread());
        Graph g;
        g.graph_id = 302;
        ASSERT_EQ(load(g, part, false, worker.get()), "");
        EXPECT_EQ(g.run_lists.main_signals_local != 0, c.local);
    }
}

TEST_F(RunLists, CompileSliceSelection) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    kxn::RunLists &rl = graph->run_lists;
    const std::size_t main_entries = rl.sets[kMainList].exec.size();
    graph->compile(7, 0, 1); // no list 7
    EXPECT_EQ(rl.sets[kMainList].exec.size(), main_entries);
    graph->compile(256, 0, 1); // the low 8 bits select the main list
    EXPECT_EQ(rl.sets[kMainList].exec.size(), main_entries + 1);
    // A slice that cannot compile is kept for the restoring thread.
    rl.sets[kMainList].attrs[0].wait = 99;
    graph->compile(0, 0, 1);
    EXPECT_EQ(rl.compile_error, "vector");
    EXPECT_THROW(rl.compile_finish(*env, *graph), std::out_of_range);
}

TEST_F(RunLists, CompileFromExtraInformation) {
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    Op *o = graph->run_lists.sets[kMainList].ops[0];
    EXPECT_THROW(graph->compile(*env), std::out_of_range);
    graph->set_extra_info(o, kxn::OpExtraInfo{std::uint64_t{5} << 32 | 8, {1, -1}});
    ASSERT_EQ(graph->compile(*env), 0);
    EXPECT_EQ(graph->run_lists.sets[kMainList].attrs[0].id_lo, 8u);
    EXPECT_EQ(graph->run_lists.sets[kMainList].attrs[0].id_hi, 5u);
    EXPECT_EQ(graph->run_lists.lists[kMainList].entries[0].wait_word, word(*graph, 1));
    EXPECT_EQ(graph->run_lists.lists[kMainList].entries[0].signal_word, nullptr);
}

TEST_F(RunLists, DebuggingWrapsEveryEntryInTheHook) {
    graph->options.op_debug = 1;
    RunListPart part;
    part.records = {op(1, kMainList, 0, 1), op(2, kVectorList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    kxn::RunLists &rl = graph->run_lists;
    ASSERT_EQ(rl.debug_hooks.size(), 2u);
    for (unsigned l : {kMainList, kVectorList}) {
        const kxn::Executable::ExecType &e = rl.lists[l].entries[0];
        const auto *rec = static_cast<const GraphData::DebugHookRecord *>(e.data);
        EXPECT_EQ(rec->op, rl.sets[l].ops[0]);
        EXPECT_EQ(rec->list, l);
        EXPECT_EQ(rec->arg, rl.sets[l].ops[0]);
        EXPECT_EQ(graph->get_extra_info(rec->op).op_id, l == kMainList ? 1u : 2u);
        EXPECT_EQ(e.func(e.data, graph.get(), 1), 0);
    }
    EXPECT_EQ(recorder().ids(), (std::vector<std::uint32_t>{1, 2}));
}

// A concurrent restore's segment may drop only as many no-op entries as its sizes leave room for.
TEST_F(RunLists, SegmentSliceMustUseItsDrops) {
    RunListPart part;
    fx::runlist::RecordSpec nop = op(2, kMainList, 0, 1);
    nop.key = kNopKey;
    nop.body.clear();
    part.records = {op(1, kMainList, 0, 1), nop, op(3, kMainList, 0, 1)};
    ASSERT_EQ(load(*graph, part), "");
    kxn::RunLists &rl = graph->run_lists;
    SafeLog log;
    rl.sets[kMainList].exec.assign(8, kxn::Executable::ExecType{nullptr, nullptr});
    // One drop allowed and used.
    EXPECT_EQ(rl.compile_segment_slice(*graph, kMainList, 0, 0, 3, 0, 2), 0);
    EXPECT_EQ(static_cast<const TestOp *>(rl.sets[kMainList].exec[1].data)->id_lo, 3u);
    // No drop allowed.
    EXPECT_EQ(rl.compile_segment_slice(*graph, kMainList, 4, 0, 3, 0, 3), 255);
    EXPECT_TRUE(log.contains("deser_concurrent:444::ERROR:too many ops dropped in segment 4\n"));
    // A drop allowed but no operator to drop: an operator would be left out or overrun the entries.
    rl.sets[kMainList].ops[1] = rl.sets[kMainList].ops[0];
    EXPECT_EQ(rl.compile_segment_slice(*graph, kMainList, 6, 0, 3, 0, 2), 255);
    EXPECT_TRUE(log.contains("deser_concurrent:459::ERROR:Mismatch in dropped ops, segment 6\n"));
    EXPECT_EQ(rl.sets[kMainList].exec[2].func, nullptr); // nothing written past the segment's entries
}

} // namespace
