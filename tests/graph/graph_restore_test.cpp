// Restoring a graph from a composed serialized graph: what a restore leaves in the graph, and the state
// every refused part of the stream ends in.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/crm.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_registry.h"
#include "kxn/op.h"
#include "kxn/op_registration.h"
#include "kxn/runtime_allocator.h"
#include "kxn/tensor.h"
#include "kxn/vtcm.h"
#include "support/layout_writer.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kGraphId = 300;

// A flat 8-bit tensor of n bytes at `offset` of `pool`.
fx::op::TensorSpec flat_u8(std::uint32_t n, std::uint32_t pool, std::uint32_t offset) {
    return fx::op::flat_u8_tensor(n, fx::tensor::bp_old(pool, offset));
}

// An operator with a real entry: its record is the header alone.
struct EntryOp : kxn::MetaOpBase {
    explicit EntryOp(kxn::Deserz &d) : MetaOpBase(d) {}
    int execute(kxn::OpGraph *, kxn::OsS) const override { return 0; }
};
constexpr const char *kEntryKey = "GrEntry@";
inline constexpr kxn::OpImplDef kRestoreTestOps[] = {kxn::op_entry<EntryOp>("v::GrEntry", "GrEntry@")};

} // namespace

KXN_OP_FILE("test/graph_restore_test", kRestoreTestOps)

namespace {

void register_test_ops() {
    static const kxn::OpFileRecordGetter files[] = {&kxn::op_file<"test/graph_restore_test">};
    static const bool once = (kxn::register_op_files(files), true);
    (void)once;
}

// An entry operator of a list, waiting on and signalling checkpoint words.
fx::runlist::RecordSpec entry_op(std::uint64_t id, std::uint32_t list, std::uint32_t wait, std::uint32_t signal) {
    fx::runlist::RecordSpec r;
    r.key = kEntryKey;
    r.list = list;
    r.header.id = id;
    r.header.mode = fx::op::CheckpointMode::both;
    r.header.wait = wait;
    r.header.signal = signal;
    return r;
}

class GraphRestore : public ::testing::Test {
public:
    void SetUp() override {
        register_test_ops();
        host::crm_reset();
        env.reset(KestrelNNEnv::create(false, 0));
        ASSERT_NE(env, nullptr);
        hw = nn_os_vtcm_get_hardware_size();
        ASSERT_GT(hw, 4096u);
        kxn::graph_id_registry().set_default_init_status(kGraphId);
    }
    void TearDown() override {
        graph.reset();
        buffer.reset();
        kxn::graph_id_registry().set_default_init_status(kGraphId);
        env.reset();
        host::crm_reset();
    }

    struct RestoreArgs {
        std::vector<std::pair<std::string, std::string>> options;
        bool single_buf = false;
        std::vector<unsigned long long> weight_names;
    };

    // Restores s into `graph`; the reader's pending error, or "".
    std::string restore(const fx::graph::WordStream &s) { return restore(s, RestoreArgs{}); }
    std::string restore(const fx::graph::WordStream &s, const RestoreArgs &args) {
        graph.reset();
        buffer = std::make_unique<fx::graph::ExactBuffer>(s);
        std::vector<optionpair> opts;
        for (const auto &[n, v] : args.options)
            opts.push_back({n.c_str(), v.c_str()});
        kxn::Deserializer d(buffer->data(), buffer->length(), nullptr);
        const unsigned long long *names = args.weight_names.empty() ? nullptr : args.weight_names.data();
        graph = std::make_unique<Graph>(
            *env, kGraphId, d, kxn::McEntries{}, opts.data(), static_cast<unsigned>(opts.size()),
            kxn::far_vm_ptr_tmpl_t<unsigned long>{}, 0u, kestrel_nn_wide_iovec_t{0, 0}, args.single_buf, names, names,
            static_cast<unsigned>(args.weight_names.size()), kestrel_nn_wide_iovec_t{0, 0}, nullptr);
        return d.pending_error != nullptr ? d.pending_error : "";
    }

    // Restores the first n bytes of s.
    void restore_prefix(const fx::graph::WordStream &s, std::size_t n) {
        graph.reset();
        buffer = std::make_unique<fx::graph::ExactBuffer>(s, n);
        kxn::Deserializer d(buffer->data(), buffer->length(), nullptr);
        graph = std::make_unique<Graph>(*env, kGraphId, d, kxn::McEntries{}, nullptr, 0u,
                                        kxn::far_vm_ptr_tmpl_t<unsigned long>{}, 0u, kestrel_nn_wide_iovec_t{0, 0},
                                        false, nullptr, nullptr, 0u, kestrel_nn_wide_iovec_t{0, 0}, nullptr);
    }

    std::unique_ptr<KestrelNNEnv> env;
    std::unique_ptr<Graph> graph;
    std::unique_ptr<fx::graph::ExactBuffer> buffer;
    unsigned hw = 0;
};

// A graph with something in every part: auxiliary records in all three sections, pools with weights,
// two inputs and an output, three checkpoint words and a constant operator outside the lists.
fx::pickle::PickleSpec full_spec() {
    fx::pickle::PickleSpec p;
    p.aux1 = {fx::pickle::aux(fx::pickle::tag('W', 'C'), {1}), fx::pickle::aux(fx::pickle::tag('C', 'F'), {3}),
              fx::pickle::aux(fx::pickle::tag('M', 'o', true), {4, 9}),
              fx::pickle::aux(fx::pickle::tag('U', 'I', true), {0, 0}),
              fx::pickle::aux(fx::pickle::tag('Z', 'z', true), {1, 2, 3})};
    p.pools.pools = {{4096, 2048, fx::tensor::kClassTcm, {}},
                     {2048, 256, fx::tensor::kClassMain, {}},
                     {64, 256, fx::tensor::kClassConst, std::vector<std::uint8_t>(64, 0x5A)}};
    p.aux2 = std::vector<fx::pickle::AuxRecord>{fx::pickle::aux(fx::pickle::tag('K', 'M'), {7}),
                                                fx::pickle::aux(fx::pickle::tag('G', 'c', true), {0xC0FFEE})};
    p.inputs = {fx::op::shape_tensor({1, 2, 3, 4}), flat_u8(100, 2, 0)};
    p.outputs = {flat_u8(300, 2, 512)};
    p.checkpoints = {0, 0, 5};
    p.records = {fx::pickle::const_record(0x1234, fx::op::shape_tensor({5, 6, 7, 8})),
                 entry_op(0x99, GraphData::kMainList, 0, 1)};
    p.listless = 1;
    p.trailing = {fx::pickle::aux(fx::pickle::tag('P', 'F'), {1})};
    return p;
}

TEST_F(GraphRestore, ComposedPickleRestoresEveryPart) {
    support::LogCapture log(12);
    fx::pickle::PickleLayout at;
    const fx::graph::WordStream s = fx::pickle::pickle(full_spec(), &at);
    ASSERT_EQ(restore(s, {{{"io_dma_bypass", "3"}}, false, {}}), "");
    Graph &g = *graph;
    ASSERT_EQ(g.state, 3u);
    EXPECT_EQ(g.get_status(), 0);
    EXPECT_EQ(g.restored, 1);
    EXPECT_EQ(g.vtcm_needed, 16u * 256);
    // The engine's own version: no mismatch warning.
    for (const std::string &l : log.lines())
        EXPECT_EQ(l.find("version mismatch"), std::string::npos) << l;

    // Auxiliary data of all three sections.
    EXPECT_EQ(g.weights_compressed, 1u);
    EXPECT_EQ(g.weights_compression_format, 3u);
    EXPECT_EQ(g.aux_modes, 4u);
    EXPECT_EQ(g.options.flarcd_buffer_input_types, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(g.graph_checksum, 0xC0FFEEu);
    EXPECT_EQ(g.pf_flag, 1);
    // io_dma_bypass 3 with modes bit 2: both bypasses.
    EXPECT_EQ(g.input_dma_bypass, 1);
    EXPECT_EQ(g.output_dma_bypass, 1);

    // Pools, with the weights in the constant pool.
    const auto *ra = dynamic_cast<fa::RuntimeAllocator *>(g.allocator.get());
    ASSERT_NE(ra, nullptr);
    ASSERT_EQ(ra->pools().size(), 3u);
    EXPECT_EQ(static_cast<const unsigned char *>(ra->pools()[2].address)[63], 0x5A);

    // The graph's tensors, in the I/O arena, pointing into the main pool.
    ASSERT_EQ(g.input_count(), 2u);
    ASSERT_EQ(g.output_count(), 1u);
    EXPECT_GE(g.io_crate.chunk_count(), 1u);
    std::vector<OutputDef> defs;
    g.get_defs_for_inputs(defs);
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].rank, 4u);
    EXPECT_EQ(defs[0].dims[3], 4u);
    EXPECT_EQ(defs[1].dims[3], 100u);
    EXPECT_EQ(defs[1].dtype, DType::QUInt8);
    g.get_defs_for_outputs(defs);
    ASSERT_EQ(defs.size(), 3u);
    EXPECT_EQ(defs[2].dims[3], 300u);
    Tensor::tensor_blockinfo info{};
    g.get_input_output_tensor(0, false)->clone_util(nullptr, nullptr, &info);
    EXPECT_EQ(info.blocks[0], static_cast<unsigned char *>(ra->pools()[1].address) + 512);
    EXPECT_EQ(g.get_input_output_tensor(2, true), nullptr);
    EXPECT_EQ(g.get_input_output_tensor(-1, true), nullptr);

    // Checkpoints as read; the constant stays outside the lists, the entry operator is compiled into the
    // main list with pointers to its checkpoint words.
    EXPECT_EQ(g.run_lists.initial_checkpoints, (std::vector<std::uint32_t>{0, 0, 5}));
    ASSERT_EQ(g.run_lists.live_checkpoints.size(), 3u);
    ASSERT_EQ(g.run_lists.lists[GraphData::kMainList].count, 1u);
    const kxn::Executable::ExecType &e = g.run_lists.lists[GraphData::kMainList].entries[0];
    EXPECT_EQ(e.wait_word, &g.run_lists.live_checkpoints[0]);
    EXPECT_EQ(e.signal_word, &g.run_lists.live_checkpoints[1]);
    EXPECT_TRUE(log.contains("graph:3309:Deserialization successful, fixing up pointers...\n"));
}

TEST_F(GraphRestore, VersionMismatchWarnsAndRestores) {
    support::LogCapture log(2);
    fx::pickle::PickleSpec p;
    p.header.version = "other build";
    ASSERT_EQ(restore(fx::pickle::pickle(p)), "");
    EXPECT_EQ(graph->state, 3u);
    EXPECT_TRUE(log.contains(std::string("graph:3153:WARNING:Pickle and software version mismatch other build vs ") +
                             fx::pickle::kEngineVersion + "\n"));
}

TEST_F(GraphRestore, ArenaSizeOverflowWarnsAndRestoresWithoutRawMode) {
    support::LogCapture log(2);
    for (std::uint32_t arena16 : {0x10000000u, 64u}) {
        SCOPED_TRACE(arena16);
        log.clear();
        fx::pickle::PickleSpec p = full_spec();
        p.header.values[5] = arena16;
        ASSERT_EQ(restore(fx::pickle::pickle(p)), "");
        EXPECT_EQ(graph->state, 3u);
        const bool overflow = arena16 > 0x0FFFFFFF;
        EXPECT_EQ(log.contains("graph:3200:WARNING:overflow in crate_size 268435456\n"), overflow);
        EXPECT_EQ(graph->own_crate.raw_mode(), !overflow);
    }
}

// Every refusal of the restore, by the part of the stream (or the call) it is about.
struct FailureCase {
    const char *name;
    std::function<void(fx::pickle::PickleSpec &, std::vector<std::pair<std::string, std::string>> &)> edit;
    std::uint32_t state;
    const char *line; // logged; "%HW%" and "%NEED%" stand for the VTCM sizes
    std::function<void(fx::graph::WordStream &, const fx::pickle::PickleLayout &)> patch = nullptr;
};

TEST_F(GraphRestore, EveryRefusalEndsInItsState) {
    using Opts = std::vector<std::pair<std::string, std::string>>;
    const std::uint32_t over = hw / 256 + 1;
    const FailureCase cases[] = {
        {"header magic", [](fx::pickle::PickleSpec &p, Opts &) { p.header.magic = 0x12345678; }, 9,
         "graph:3116::ERROR:bad header, code = -1\n"},
        {"size record", [](fx::pickle::PickleSpec &p, Opts &) { p.header.size_length = 4; }, 9,
         "graph:3116::ERROR:bad header, code = -3\n"},
        {"content type", [](fx::pickle::PickleSpec &p, Opts &) { p.header.content_type = 2; }, 9,
         "graph:3121::ERROR:Expected content type 1, got 2\n"},
        {"VTCM need", [over](fx::pickle::PickleSpec &p, Opts &) { p.header.values[1] = over; }, 6,
         "graph:3138::ERROR:Deserialize VTCM check failed. Hardware size %HW%, pickle needs %NEED%\n"},
        {"VTCM total below need",
         [](fx::pickle::PickleSpec &, Opts &o) {
             o.push_back({"vtcm_total_size", "1024"});
         },
         5,
         "graph:667::ERROR:Total VTCM size (1024) must be greater than or equal to the amount used by the graph "
         "(4096).\n"},
        {"unknown mandatory tag",
         [](fx::pickle::PickleSpec &p, Opts &) { p.aux1 = {fx::pickle::aux(fx::pickle::tag('Z', 'z'), {1})}; }, 9,
         "graph_auxdata:214::ERROR:unrecognized aux data tag 0x7A5A\n"},
        {"aux header complement",
         [](fx::pickle::PickleSpec &p, Opts &) {
             p.aux1 = {fx::pickle::aux(fx::pickle::tag('W', 'C'), {1})};
             p.aux1[0].header = 0x43570000u;
         },
         9, "graph_auxdata:30::ERROR:bad aux header format, header word = 0x43570000\n"},
        {"second section",
         [](fx::pickle::PickleSpec &p, Opts &) {
             p.aux2 = {{fx::pickle::aux(fx::pickle::tag('S', 's'), {0, 0})}};
         },
         9, "graph_auxdata:118::ERROR:invalid payload for AuxData Ss\n"},
        {"Teml run list without Teml threads",
         [](fx::pickle::PickleSpec &p, Opts &o) {
             o.push_back({"teml_bg_threads", "0"});
             p.aux1 = {fx::pickle::aux(fx::pickle::tag('H', 'R'), {1})};
             p.records = {entry_op(1, GraphData::kMatrixList, 0, 1)};
         },
         9, "graph:3411::ERROR:Can't run Teml in bg\n"},
        {"Teml run list size",
         [](fx::pickle::PickleSpec &p, Opts &) {
             p.aux1 = {fx::pickle::aux(fx::pickle::tag('H', 'R'), {1, 2})};
         },
         9, "graph_auxdata:79::ERROR:incorrect payload size when decoding size of Teml runlist.\n"},
        {"memory pools", [](fx::pickle::PickleSpec &p, Opts &) { p.pools.final_check = 0x1234; }, 9, nullptr},
        {"persistent-state count over the outputs",
         [](fx::pickle::PickleSpec &p, Opts &) {
             p.aux1 = {fx::pickle::aux(fx::pickle::tag('P', 'S'), {2, 0})};
             p.outputs = {fx::op::shape_tensor({1, 1, 1, 1})};
         },
         9, "graph:3226::ERROR:Graph persistent state count 2 exceeds the 1 outputs.\n"},
        {"run-list sizes over the records",
         [](fx::pickle::PickleSpec &p, Opts &) {
             p.records = {entry_op(1, GraphData::kMainList, 0, 1)};
             p.b = 2;
         },
         9, nullptr},
        {"trailing section",
         [](fx::pickle::PickleSpec &p, Opts &) {
             p.trailing = {fx::pickle::aux(fx::pickle::tag('L', 'R'), {1, 2})};
         },
         9, "graph_auxdata:90::ERROR:incorrect payload size when decoding size of Sarn runlist.\n"},
        {"stream cut short",
         [](fx::pickle::PickleSpec &p, Opts &) { p.checkpoints = std::vector<std::uint32_t>(3, 0); }, 5, nullptr,
         [](fx::graph::WordStream &s, const fx::pickle::PickleLayout &at) {
             s.data().resize(at.checkpoints + 2);
             s[at.checkpoints] = 1000;
         }},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(2);
        fx::pickle::PickleSpec p;
        Opts opts;
        c.edit(p, opts);
        fx::pickle::PickleLayout at;
        fx::graph::WordStream s = fx::pickle::pickle(p, &at);
        if (c.patch) c.patch(s, at);
        restore(s, {opts, false, {}});
        EXPECT_EQ(graph->state, c.state);
        EXPECT_NE(graph->get_status() & 0xFF, 0);
        EXPECT_EQ(graph->restored, 0);
        if (c.line != nullptr) {
            std::string line = c.line;
            auto put = [&](const char *key, std::uint64_t v) {
                const std::size_t at_key = line.find(key);
                if (at_key != std::string::npos) line.replace(at_key, std::strlen(key), std::to_string(v));
            };
            put("%HW%", hw);
            put("%NEED%", std::uint64_t(over) * 256);
            EXPECT_TRUE(log.contains(line)) << line;
        }
    }
}

// Records that fail inside the run lists throw; the restoring constructor ends them in state 5 with the
// reader's error "exception".
TEST_F(GraphRestore, ExceptionsOfTheRunListsEndInStateFive) {
    struct Case {
        const char *name;
        std::function<void(fx::pickle::PickleSpec &)> edit;
        const char *what;
    };
    const Case cases[] = {
        {"list overflow",
         [](fx::pickle::PickleSpec &p) {
             // Size words for two main-list operators, but both records name the vector list, which
             // holds C + 1 = 1 entry.
             p.records = {entry_op(1, GraphData::kVectorList, 0, 1), entry_op(2, GraphData::kVectorList, 0, 1)};
             p.b = 2;
             p.c = 0;
         },
         "runlist_overflow"},
        {"checkpoint index out of range",
         [](fx::pickle::PickleSpec &p) { p.records = {entry_op(1, GraphData::kMainList, 2, 1)}; }, "vector"},
        {"unknown operator key",
         [](fx::pickle::PickleSpec &p) {
             fx::runlist::RecordSpec r = entry_op(1, GraphData::kMainList, 0, 1);
             r.key = "NoSuchOp@";
             p.records = {r};
         },
         "Op deserialization failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(2);
        fx::pickle::PickleSpec p;
        c.edit(p);
        EXPECT_EQ(restore(fx::pickle::pickle(p)), "exception");
        EXPECT_EQ(graph->state, 5u);
        EXPECT_EQ(graph->get_status(), -1);
        EXPECT_TRUE(
            log.contains(std::string("graph:280::ERROR:Exception during Deserialize Graph with ") + c.what + "\n"));
    }
}

TEST_F(GraphRestore, InitAbortBeforeTheRestoreEndsInStateTen) {
    support::LogCapture log(3);
    kxn::graph_id_registry().trigger_init_abort(kGraphId);
    restore(fx::pickle::pickle(fx::pickle::PickleSpec{}));
    EXPECT_EQ(graph->state, 10u);
    EXPECT_EQ(graph->get_status(), 102);
    EXPECT_TRUE(log.contains("graph:3544:[InitAbort] Init abort triggered\n"));
}

TEST_F(GraphRestore, NamedWeightsWithSingleBufferAreRefusedBeforeReading) {
    support::LogCapture log(2);
    fx::graph::WordStream garbage;
    garbage.fill(4, 0xFFFFFFFF); // never read
    EXPECT_EQ(restore(garbage, {{}, true, {1, 2}}), "exception");
    EXPECT_EQ(graph->state, 5u);
    EXPECT_TRUE(log.contains("graph:264::ERROR:Forbidden combination: can't combine single- and multi-const_extent "
                             "loading. Check inputs to Graph\n"));
}

// The persistent-state outputs are mapped one after another, each rounded up to 256 bytes, into memory
// that is cleared first; outputs that do not fit are refused.
TEST_F(GraphRestore, PersistentStateTensorsAreMappedInOrder) {
    fx::pickle::PickleSpec p;
    p.pools.pools = {{4096, 2048, fx::tensor::kClassTcm, {}}, {2048, 256, fx::tensor::kClassMain, {}}};
    p.outputs = {fx::op::shape_tensor({1, 1, 1, 1}), flat_u8(100, 2, 0), flat_u8(300, 2, 512)};
    ASSERT_EQ(restore(fx::pickle::pickle(p)), "");
    ASSERT_EQ(graph->state, 3u);
    graph->persistent_state_count = 2;
    EXPECT_EQ(graph->output_count(), 1u);

    std::vector<unsigned char> mem(1024, 0xEE);
    ASSERT_TRUE(graph->map_persistent_state(mem.data(), mem.size()));
    EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), 1024);
    Tensor::tensor_blockinfo info{};
    graph->get_persistent_state_tensor(0)->clone_util(nullptr, nullptr, &info);
    EXPECT_EQ(info.blocks[0], mem.data());
    graph->get_persistent_state_tensor(1)->clone_util(nullptr, nullptr, &info);
    EXPECT_EQ(info.blocks[0], mem.data() + 256);
    EXPECT_EQ(graph->get_persistent_state_tensor(2), nullptr);

    // 256 + 300 bytes do not fit 512.
    EXPECT_FALSE(graph->map_persistent_state(mem.data(), 512));
    graph->persistent_state_count = 4;
    EXPECT_FALSE(graph->map_persistent_state(mem.data(), mem.size()));
}

// Replaces every word of each pickle by values that break counts, tags and indexes, and cuts each pickle
// at every third byte: each restore ends in some state and the graph is destroyed, without a crash or a
// read outside the buffer (the buffers are exact, so the sanitizer build sees any over-read).
void sweep(GraphRestore &t, const std::vector<fx::graph::WordStream> &pickles);

// Shape tensors only: no record refers to a shared object.
TEST_F(GraphRestore, CorruptionSweepNeverCrashes) {
    std::vector<fx::graph::WordStream> pickles;
    for (bool class_index : {false, true}) {
        fx::pickle::PickleSpec p = full_spec();
        p.inputs = {fx::op::shape_tensor({1, 2, 3, 4}), fx::op::shape_tensor({4, 3, 2, 1})};
        p.outputs = {fx::op::shape_tensor({1, 1, 1, 2})};
        if (class_index) {
            // Tensor and operator records without their extra words.
            fx::graph::ClassIndexSpec tensors;
            tensors.names = {"s4"};
            fx::graph::ClassIndexSpec ops;
            ops.names = {"Const", kEntryKey};
            p.aux1.push_back(fx::pickle::aux(fx::pickle::tag('C', 't'), fx::graph::class_index_payload(tensors)));
            p.aux1.push_back(fx::pickle::aux(fx::pickle::tag('C', 'o'), fx::graph::class_index_payload(ops)));
            p.stream_state.class_index = true;
            p.stream_state.tensor_codes = tensors.names;
            p.stream_state.op_keys = ops.names;
        }
        pickles.push_back(fx::pickle::pickle(p));
    }
    sweep(*this, pickles);
}

// Flat tensors, whose interfaces and shapes are shared objects that later records refer to by index.
TEST_F(GraphRestore, CorruptedSharedObjectReferencesNeverCrash) {
    sweep(*this, {fx::pickle::pickle(full_spec())});
}

void sweep(GraphRestore &t, const std::vector<fx::graph::WordStream> &pickles) {
    support::LogCapture quiet(0);
    std::size_t restored = 0, runs = 0;
    for (const fx::graph::WordStream &original : pickles) {
        ASSERT_EQ(t.restore(original), "");
        ASSERT_EQ(t.graph->state, 3u);
        for (std::size_t i = 0; i < original.size_words(); ++i) {
            const std::uint32_t w = original[i];
            for (std::uint32_t v :
                 {0u, 0xFFFFFFFFu, w ^ 1u, w ^ 0x80000000u, w + 1, 0x7FFFFFFFu, w ^ 0xFFFF0000u, w + 3}) {
                if (v == w) continue;
                fx::graph::WordStream s = original;
                s[i] = v;
                t.restore(s);
                ++runs;
                restored += t.graph->state == 3 ? 1 : 0;
                t.graph.reset();
            }
        }
        for (std::size_t n = 0; n < original.size_bytes(); n += 3) {
            t.restore_prefix(original, n);
            EXPECT_NE(t.graph->state, 3u) << n;
            ++runs;
        }
    }
    // Many corruptions fail the restore; some (flags, values nobody checks) leave a graph that restores.
    EXPECT_GT(runs, 500u);
    EXPECT_LT(restored, runs);
}

} // namespace
