// The measurement queries and the debug dumps seen only through the engine library's exported functions, on
// a graph of a graph input operator, a Check of its tensor and a graph output operator.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "nyra/kestrel_nn_perf.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

namespace fs = std::filesystem;

// A stored code q stands for the real value kScale * (q - kOffset), so code 7 is 0.0 and code 1 is
// -1.5. The dump test relies on this.
constexpr std::int32_t kOffset = 7;
constexpr float kScale = 0.25f;
const std::vector<std::uint32_t> kDims = {1, 4, 4, 3};
// One byte for each element of kDims: 1 * 4 * 4 * 3. Change the two together.
constexpr std::uint32_t kBytes = 48;

// Builds the layout record of a quantized 8-bit flat tensor of shape kDims. Pool 0 gives it a null
// block pointer, as the graph's own input and output definitions use; another number places its
// block at offset 0 of that pool.
fx::op::TensorSpec flat_u8(std::uint32_t pool) {
    fx::layout::LayoutRecordSpec l;
    l.interface = fx::layout::InterfaceSpec{0, kOffset, kScale};
    l.shape = fx::tensor::plain_shape(kDims);
    l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, 0);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{"fB", w.data(), false};
}

// Table positions: graph input 1, graph output 2, constants 3-7, the input operator's tensor 8. The main
// list: input (id 100), Check of tensor 8 against itself (id 102), output (id 101).
fx::graph::WordStream three_op_graph() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    work.size = 256;
    spec.pools.pools.push_back(work);
    spec.inputs.push_back(flat_u8(0));
    spec.outputs.push_back(flat_u8(0));
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(kDims)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({0, 0, 0, 0})));
    // Taken while the records hold just the five constants, so it must stay ahead of the operators
    // pushed below.
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpRecord input;
    input.op.key = "*Input@fB.s4*3.";
    input.op.header.id = 100;
    input.op.body = {0, 3, 4, 5};
    // This tensor takes the next table position after the constants, 8, which the two operators
    // below name in their bodies. One more constant above would shift it to 9 and those words
    // would have to follow.
    input.tensors.push_back(flat_u8(1));
    spec.records.push_back(input);
    // Check produces no tensor of its own, so it shows up in the trace and the operator
    // information but leaves no dump file.
    fx::pickle::OpRecord check;
    check.op.key = "Check@t*2";
    check.op.header.id = 102;
    check.op.body = {0, 8, 8};
    spec.records.push_back(check);
    fx::pickle::OpRecord output;
    output.op.key = "*Output@fB.s4*2.";
    output.op.header.id = 101;
    // Reads tensor 8; positions 6 and 7 are constants 13 (kDims) and 14 (zeros).
    output.op.body = {0, 8, 6, 7};
    spec.records.push_back(output);
    return fx::pickle::pickle(spec);
}

// Adds the measurement functions to the client. decltype takes just their types from the headers,
// so the test calls them through pointers looked up in the loaded library and needs no link-time
// reference to them.
struct PerfClient : fx::EngineClient {
    decltype(&kestrel_nn_set_perf_item) set_perf_item = nullptr;
    decltype(&kestrel_nn_get_perf_item) get_perf_item = nullptr;
    decltype(&kestrel_nn_set_perfinfo) set_perfinfo = nullptr;
    decltype(&kestrel_nn_get_perfinfo) get_perfinfo = nullptr;
    decltype(&kestrel_nn_get_trace_info_size) trace_size = nullptr;
    decltype(&kestrel_nn_get_trace_info) trace = nullptr;
    decltype(&kestrel_nn_get_pmu_samples_size) samples_size = nullptr;
    decltype(&kestrel_nn_get_pmu_samples) samples = nullptr;
    decltype(&kestrel_nn_get_op_info_size) op_info_size = nullptr;
    decltype(&kestrel_nn_get_op_info) op_info = nullptr;

    // load() has to come first, since get() looks names up in the library handle. A missing name
    // does not stop the lookups, so one run reports every absent export before the result turns
    // false.
    bool load_all() {
        if (!load()) return false;
        get(set_perf_item, "kestrel_nn_set_perf_item");
        get(get_perf_item, "kestrel_nn_get_perf_item");
        get(set_perfinfo, "kestrel_nn_set_perfinfo");
        get(get_perfinfo, "kestrel_nn_get_perfinfo");
        get(trace_size, "kestrel_nn_get_trace_info_size");
        get(trace, "kestrel_nn_get_trace_info");
        get(samples_size, "kestrel_nn_get_pmu_samples_size");
        get(samples, "kestrel_nn_get_pmu_samples");
        get(op_info_size, "kestrel_nn_get_op_info_size");
        get(op_info, "kestrel_nn_get_op_info");
        return !::testing::Test::HasFailure();
    }
    template <typename F> void get(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        EXPECT_NE(f, nullptr) << name;
    }

    // Restores the three-operator graph and returns its id, or 0 if the call left it unset; a
    // function with a return value cannot use ASSERT, so callers check for 0. The stream and its
    // buffer end with this call, before the graph is run.
    std::uint32_t restore(std::uint64_t env, const std::vector<optionpair> &options) {
        const fx::graph::WordStream stream = three_op_graph();
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        EXPECT_EQ(deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                              static_cast<std::uint32_t>(buf.length()), options.data(),
                              static_cast<std::uint32_t>(options.size())),
                  0);
        return graph;
    }
    // Runs the graph once with one input and one output of shape kDims and returns the status of
    // execute. Both vectors must already hold kBytes bytes, because data_len states that size
    // whatever their real length.
    int run(std::uint64_t env, std::uint32_t graph, std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &out) {
        kestrel_nn_tensordef tin{}, tout{};
        for (kestrel_nn_tensordef *t : {&tin, &tout}) {
            t->rank = 4;
            for (unsigned k = 0; k < 4; ++k)
                t->dims[k] = kDims[k];
            t->data_len = kBytes;
        }
        tin.data = in.data();
        tout.data = out.data();
        return execute(env, graph, &tin, 1, &tout, 1);
    }
};

// Codes 1, 4, 7 up to 142: no wrap at 256, no repeats and no zero, so a misplaced byte, or one
// left at the output vector's initial 0, differs from the input.
std::vector<std::uint8_t> input_codes() {
    std::vector<std::uint8_t> in(kBytes);
    for (std::uint32_t i = 0; i < kBytes; ++i)
        in[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return in;
}

// Each test gets a freshly opened environment. A test stores its restored graph in the graph
// member so that TearDown deletes it, which has to happen before the environment closes; 0 means
// there is nothing to delete.
class PerfTraceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.load_all()) << dlerror();
        ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    }
    void TearDown() override {
        if (graph != 0) {
            EXPECT_EQ(e.del(env, graph), 0);
        }
        EXPECT_EQ(e.close(env), 0);
    }
    PerfClient e;
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
};

TEST_F(PerfTraceE2E, TraceAndOperatorInformationOfARun) {
    graph = e.restore(env, {{"enable_lumocore_optrace", "1"}});
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> in = input_codes(), out(kBytes);
    ASSERT_EQ(e.run(env, graph, in, out), 0);
    EXPECT_EQ(out, in);

    std::uint32_t n = 0, tid = 0;
    void *fn = nullptr;
    const char *ref = nullptr;
    ASSERT_EQ(e.trace_size(env, graph, &n, &tid, &fn, &ref), 0);
    EXPECT_EQ(n, 3u + 4u); // three entries, and the option's marker slots
    EXPECT_EQ(tid, 256u);
    // The size query also hands back the function that fetches the trace, at the same address
    // dlsym gave.
    EXPECT_EQ(fn, reinterpret_cast<void *>(e.trace));
    EXPECT_STREQ(ref, "kestrel_nn_reference_string");

    // No subgraph ran: the setup event, the three entries and the end event.
    std::vector<traceevent> t(n);
    ASSERT_EQ(e.trace(env, graph, t.data(), n), 0);
    // Id 1 at both ends belongs to the setup and end events. Between them the ids follow the main
    // list, which is why 102 comes before 101.
    const std::uint64_t ids[] = {1, 100, 102, 101, 1};
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].op_id, ids[i]);
        const bool entry = i >= 1 && i <= 3;
        // A zero exec_addr marks a time check. The three operators share one non-zero address, so
        // op_id and not the address tells them apart.
        EXPECT_EQ(t[i].exec_addr != 0, entry);
        if (entry) {
            EXPECT_EQ(t[i].thread_tag, 256u);
            EXPECT_EQ(t[i].exec_addr, t[1].exec_addr);
            // One packet per two cycles: halving each end rounds the difference up by at most one.
            EXPECT_LE(2 * (t[i].end_pkts - t[i].start_pkts), t[i].end_cycles - t[i].start_cycles + 1);
            EXPECT_NE(t[i].start_pkts, 0u);
        }
    }
    // One record cannot hold both the setup and the end event, so the call fails instead of
    // returning a partial trace.
    traceevent one{};
    EXPECT_EQ(e.trace(env, graph, &one, 1), -1);

    std::uint32_t n_info = 0;
    ASSERT_EQ(e.op_info_size(env, graph, &n_info), 0);
    ASSERT_EQ(n_info, 3u); // the constants have no entries
    std::vector<opinfo> info(n_info);
    ASSERT_EQ(e.op_info(env, graph, info.data(), n_info), 0);
    EXPECT_EQ(info[0].op_id, 100u);
    EXPECT_EQ(info[1].op_id, 102u);
    EXPECT_EQ(info[2].op_id, 101u);
}

TEST_F(PerfTraceE2E, PerformanceEventsAndTheActiveEvent) {
    graph = e.restore(env, {});
    ASSERT_NE(graph, 0u);
    // Cycles of the run, wait cycles and restore cycles. None of these codes occupies a PMU
    // counter.
    perfevent ev[3] = {{0, 0, 0}, {9, 0, 0}, {0x400, 0, 0}};
    ASSERT_EQ(e.set_perfinfo(env, graph, 1, ev, 3), 0);
    // The active event is chosen separately from the event array. Both must be set before the run,
    // as they are measured during it.
    ASSERT_EQ(e.set_perf_item(env, graph, 0), 0);
    std::vector<std::uint8_t> in = input_codes(), out(kBytes);
    ASSERT_EQ(e.run(env, graph, in, out), 0);
    ASSERT_EQ(e.get_perfinfo(env, graph, ev, 3), 0);
    EXPECT_GT(ev[0].value, 0u);
    EXPECT_EQ(ev[1].value, 0u);
    std::uint64_t stack = 0;
    ASSERT_EQ(e.get_perf_item(env, graph, &stack), 0);
    EXPECT_GT(stack, 0u);
    EXPECT_LE(stack, ev[0].value); // the graph run lies inside the measured run
    // Three events were configured, so an array of two is refused rather than partly filled.
    EXPECT_EQ(e.get_perfinfo(env, graph, ev, 2), -27);

    // Five PMU events do not fit the 64-bit counters.
    perfevent five[5] = {{0x10, 0, 0}, {0x11, 0, 0}, {0x12, 0, 0}, {0x13, 0, 0}, {0x14, 0, 0}};
    EXPECT_EQ(e.set_perfinfo(env, graph, 1, five, 5), -1);
    // The same five events fit in 32-bit mode, which has eight counters where 64-bit mode has
    // four.
    EXPECT_EQ(e.set_perfinfo(env, graph, 0, five, 5), 0);

    // Starts at 7 so that the 0 checked below must have been written by the call.
    std::uint32_t words = 7;
    ASSERT_EQ(e.samples_size(env, graph, &words), 0);
    EXPECT_EQ(words, 0u); // no sampler
    std::uint32_t buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(e.samples(env, graph, buf, 4), 0);
    EXPECT_EQ(buf[0], 9u);
}

// The environment is valid and just the graph id is wrong: 0, and a number no restore here
// returned. The graph member stays 0, so TearDown deletes nothing.
TEST_F(PerfTraceE2E, EveryEntryRefusesAMissingGraph) {
    for (std::uint32_t g : {0u, 0xDEAD0u}) {
        SCOPED_TRACE(g);
        std::uint64_t v = 0;
        std::uint32_t n = 0, tid = 0;
        perfevent ev{};
        traceevent t[2];
        opinfo o{};
        std::uint32_t w[2];
        EXPECT_EQ(e.set_perf_item(env, g, 0), -1);
        EXPECT_EQ(e.get_perf_item(env, g, &v), -1);
        EXPECT_EQ(e.set_perfinfo(env, g, 1, &ev, 1), -1);
        EXPECT_EQ(e.get_perfinfo(env, g, &ev, 1), -1);
        EXPECT_EQ(e.trace_size(env, g, &n, &tid, nullptr, nullptr), -1);
        EXPECT_EQ(e.trace(env, g, t, 2), -1);
        EXPECT_EQ(e.samples_size(env, g, &n), -1);
        EXPECT_EQ(e.samples(env, g, w, 2), -1);
        EXPECT_EQ(e.op_info_size(env, g, &n), -1);
        EXPECT_EQ(e.op_info(env, g, &o, 1), -1);
    }
}

// Owns a fresh directory and removes it with its contents. mkdtemp writes the final name over the
// X characters, hence a writable local array that is then copied into path.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/kxn_e2e_dump_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

TEST_F(PerfTraceE2E, DebuggingRunDumpsEachOperatorOutput) {
    // Lives until the end of the test body, so the directory exists throughout the run and the
    // reads; it is gone before TearDown deletes the graph.
    TempDir dir;
    graph = e.restore(env, {{"op_debug", "1"}, {"op_debug_dumpdir", dir.path.c_str()}});
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> in = input_codes(), out(kBytes);
    ASSERT_EQ(e.run(env, graph, in, out), 0);
    EXPECT_EQ(out, in);

    // Only the input operator has an output: its tensor as real values.
    std::vector<std::string> files;
    for (const auto &f : fs::directory_iterator(dir.path))
        files.push_back(f.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before the exact
    // comparison. Id 100 is 0x64 in the file names, and the suffix 00 is the output index.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"data_0000000000000064_00.raw", "meta_0000000000000064_00.py"}));
    std::ifstream meta(dir.path + "/meta_0000000000000064_00.py");
    std::stringstream m;
    m << meta.rdbuf();
    EXPECT_EQ(m.str(), "{\t'id':0x0000000000000064, 'out_idx':0,\n\t'dims':[1,4,4,3],\n}\n");
    std::ifstream raw(dir.path + "/data_0000000000000064_00.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // One 4-byte float for each element, 192 bytes in all. This must be a fatal check, because the
    // memcpy below copies bytes.size() bytes into a vector of 48 floats.
    ASSERT_EQ(bytes.size(), kBytes * 4);
    std::vector<float> values(kBytes);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    // Exact comparison works because a scale of 0.25 loses nothing in a float: code 1 gives -1.5,
    // code 7 gives 0 and the last code, 142, gives 33.75.
    for (std::uint32_t i = 0; i < kBytes; ++i)
        EXPECT_EQ(values[i], kScale * (static_cast<float>(in[i]) - kOffset)) << i;
}

} // namespace
