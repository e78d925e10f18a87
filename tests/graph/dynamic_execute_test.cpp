// Executions of restored graphs through the C interface where the graph runtime around the operators is
// what is tested: dynamic input dimensions from run to run, the shared-buffer execute entries, the
// execution set-up of a graph with compressed weights, and an abort racing the graph's deletion.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kxn/c_api.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kPoolAlign = 256;
const std::vector<std::uint32_t> kMaxDims{1, 1, 2, 3};
constexpr std::uint32_t kMaxBytes = 4 * 6;

// In a graph with dynamic shapes every tensor carries its own dynamic shape.
fx::op::TensorSpec flat_i32(bool dynamic, std::uint32_t pool, std::uint32_t offset = 0) {
    fx::layout::LayoutRecordSpec l;
    l.shape = fx::tensor::plain_shape(kMaxDims);
    if (dynamic) l.dynamic_ref = 0;
    l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, offset);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{"fi", w.data(), false};
}

// Graph input 1 copied by an input operator into a graph tensor, and by an output operator into output 0.
// aux1: auxiliary records of the first section.
fx::graph::WordStream copy_graph(std::vector<fx::pickle::AuxRecord> aux1 = {}, bool dynamic = false) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    work.size = kPoolAlign;
    spec.pools.pools.push_back(work);
    const std::uint32_t work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.aux1 = std::move(aux1);
    if (dynamic) spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));
    spec.inputs.push_back(flat_i32(dynamic, 0));
    spec.outputs.push_back(flat_i32(dynamic, 0));
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(kMaxDims)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.listless = static_cast<unsigned>(spec.records.size());
    fx::pickle::OpRecord input;
    input.op.key = "*Input@t.s4*3.";
    input.op.header.id = 100;
    input.op.body = {0, 3, 4, 5};
    input.tensors.push_back(flat_i32(dynamic, work_pool));
    spec.records.push_back(input);
    fx::pickle::OpRecord output;
    output.op.key = "*Output@fi.s4*2.";
    output.op.header.id = 101;
    output.op.body = {0, 8, 6, 7};
    spec.records.push_back(output);
    return fx::pickle::pickle(spec);
}

kestrel_nn_tensordef tensordef(void *data, std::uint32_t len, const std::vector<std::uint32_t> &dims) {
    kestrel_nn_tensordef t{};
    t.rank = static_cast<std::uint32_t>(dims.size());
    for (std::size_t k = 0; k < dims.size(); ++k)
        t.dims[k] = dims[k];
    t.data = data;
    t.data_len = len;
    return t;
}

class RestoredGraph : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env_), 0); }
    void TearDown() override {
        kestrel_nn_delete(env_, 0);
        kestrel_nn_close(env_);
    }
    std::uint32_t restore(const fx::graph::WordStream &stream, const std::vector<optionpair> &options = {}) {
        buf_ = std::make_unique<fx::graph::ExactBuffer>(stream);
        std::uint32_t graph = 0;
        EXPECT_EQ(kestrel_nn_deserialize(env_, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf_->data()),
                                         static_cast<std::uint32_t>(buf_->length()), options.data(),
                                         static_cast<std::uint32_t>(options.size())),
                  0);
        return graph;
    }
    std::uint64_t env_ = 0;
    std::unique_ptr<fx::graph::ExactBuffer> buf_;
};

// One execute entry over (input, output) descriptors; the shared-buffer entry gets its descriptors at the
// start of a buffer, with the data behind them.
using Entry = std::function<int(std::uint64_t, std::uint32_t, kestrel_nn_tensordef &, kestrel_nn_tensordef &)>;

int via_shared_buffers(std::uint64_t env, std::uint32_t graph, kestrel_nn_tensordef &in, kestrel_nn_tensordef &out) {
    struct Shared {
        kestrel_nn_tensordef desc;
        std::uint8_t data[64];
    } sin{}, sout{};
    sin.desc = in;
    sout.desc = out;
    std::memcpy(sin.data, in.data, std::min<std::uint32_t>(in.data_len, sizeof sin.data));
    sin.desc.data = reinterpret_cast<void *>(offsetof(Shared, data));
    sout.desc.data = reinterpret_cast<void *>(offsetof(Shared, data));
    const int r = kestrel_nn_dma_handle_execute(env, graph, &sin.desc, 1, &sout.desc, 1);
    void *const data = out.data;
    out = sout.desc;
    out.data = data;
    std::memcpy(out.data, sout.data, std::min<std::uint32_t>(out.data_len, sizeof sout.data));
    return r;
}

TEST_F(RestoredGraph, DynamicInputsTakeTheirMaximaAgainAfterASmallerRun) {
    const std::string on = "1";
    const std::uint32_t graph = restore(copy_graph({}, true), {{"dynamic_graph_input", on.c_str()}});
    ASSERT_NE(graph, 0u);
    struct Named {
        const char *what;
        Entry run;
    };
    const Named entries[] = {
        {"execute", [](std::uint64_t e, std::uint32_t g, kestrel_nn_tensordef &i,
                       kestrel_nn_tensordef &o) { return kestrel_nn_execute(e, g, &i, 1, &o, 1); }},
        {"execute_novalidate",
         [](std::uint64_t e, std::uint32_t g, kestrel_nn_tensordef &i, kestrel_nn_tensordef &o) {
             return kestrel_nn_execute_novalidate(e, g, &i, 1, &o, 1);
         }},
        {"dma_handle_execute", via_shared_buffers},
    };
    auto expect_maxima = [&] {
        kestrel_nn_iodef def{};
        kestrel_nn_get_defs_for_inputs(env_, graph, &def);
        ASSERT_EQ(def.rank, 4u);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(def.max_sizes[k], kMaxDims[k]) << k;
    };
    for (const Named &entry : entries) {
        SCOPED_TRACE(entry.what);
        std::int32_t in[16] = {11, 12, 13, 14, 15, 16}; // room for the oversized case below
        std::int32_t out[6] = {};
        // A smaller run first.
        kestrel_nn_tensordef tin = tensordef(in, 8, {1, 1, 1, 2});
        kestrel_nn_tensordef tout = tensordef(out, sizeof out, {});
        ASSERT_EQ(entry.run(env_, graph, tin, tout), 0);
        EXPECT_EQ(out[0], 11);
        EXPECT_EQ(out[1], 12);
        expect_maxima();
        // The maximum is accepted again, and all of it arrives.
        tin = tensordef(in, kMaxBytes, kMaxDims);
        tout = tensordef(out, sizeof out, {});
        {
            support::LogCapture log;
            ASSERT_EQ(entry.run(env_, graph, tin, tout), 0) << log.all();
        }
        EXPECT_EQ(tout.data_valid_len, kMaxBytes);
        EXPECT_EQ(std::vector<std::int32_t>(out, out + 6), std::vector<std::int32_t>(in, in + 6));
        expect_maxima();
        // One byte short of what the dimensions describe: refused before the run.
        tin = tensordef(in, kMaxBytes - 1, kMaxDims);
        EXPECT_EQ(entry.run(env_, graph, tin, tout), 6);
        // Above the maximum: refused, against the maximum and not the last run's dimensions.
        tin = tensordef(in, kMaxBytes, {1, 1, 1, 2});
        ASSERT_EQ(entry.run(env_, graph, tin, tout), 0);
        tin = tensordef(in, 64, {1, 1, 2, 4});
        support::LogCapture log;
        EXPECT_EQ(entry.run(env_, graph, tin, tout), -1);
        EXPECT_TRUE(log.contains("c_interface:955::ERROR:Provided Input[0] dim 4 exceeds maximum of 3\n")) << log.all();
    }
}

TEST_F(RestoredGraph, SharedBufferIterationsRunAndReportTheirCount) {
    const std::uint32_t graph = restore(copy_graph());
    ASSERT_NE(graph, 0u);
    struct Shared {
        kestrel_nn_tensordef desc;
        std::int32_t data[6];
    } sin{}, sout{};
    for (int k = 0; k < 6; ++k)
        sin.data[k] = 40 + k;
    sin.desc = tensordef(reinterpret_cast<void *>(offsetof(Shared, data)), kMaxBytes, kMaxDims);
    sout.desc = tensordef(reinterpret_cast<void *>(offsetof(Shared, data)), kMaxBytes, {});
    std::uint32_t iterations = 3;
    std::uint64_t usec = 0;
    EXPECT_EQ(kestrel_nn_dma_handle_execute_iter(env_, graph, &sin.desc, 1, &sout.desc, 1, &iterations, &usec), 0);
    EXPECT_EQ(iterations, 3u);
    EXPECT_EQ(sout.data[5], 45);
    EXPECT_EQ(sout.desc.data_valid_len, kMaxBytes);
    EXPECT_EQ(sout.desc.data, reinterpret_cast<void *>(offsetof(Shared, data))); // the offset stays
    // Neither a count nor a time: nothing runs.
    iterations = 0;
    usec = 0;
    EXPECT_EQ(kestrel_nn_dma_handle_execute_iter(env_, graph, &sin.desc, 1, &sout.desc, 1, &iterations, &usec), 0);
    EXPECT_EQ(iterations, 0u);
    // Without a graph every run fails and the answer is -1.
    iterations = 2;
    support::LogCapture log;
    EXPECT_EQ(kestrel_nn_dma_handle_execute_iter(env_, 0, &sin.desc, 1, &sout.desc, 1, &iterations, &usec), -1);
    EXPECT_TRUE(log.contains("c_interface:1743::ERROR:No graph specified.\n"));
    EXPECT_TRUE(log.contains("c_interface:1754::ERROR:No graph specified.\n"));
}

// Compressed weights cannot be expanded in this build: the execution's set-up refuses the run.
TEST_F(RestoredGraph, CompressedWeightsFailTheWeightSetup) {
    const std::uint32_t graph = restore(copy_graph({fx::pickle::aux(fx::pickle::tag('W', 'C'), {1})}));
    ASSERT_NE(graph, 0u);
    std::int32_t in[6] = {}, out[6] = {};
    kestrel_nn_tensordef tin = tensordef(in, kMaxBytes, kMaxDims);
    kestrel_nn_tensordef tout = tensordef(out, sizeof out, {});
    support::LogCapture log;
    EXPECT_EQ(kestrel_nn_execute(env_, graph, &tin, 1, &tout, 1), 30);
    EXPECT_TRUE(log.contains("graph:1693::ERROR:Failed to setup graph execution environment!\n")) << log.all();
    // The same graph without the mark runs.
    const std::uint32_t plain = restore(copy_graph({fx::pickle::aux(fx::pickle::tag('W', 'C'), {0})}));
    EXPECT_EQ(kestrel_nn_execute(env_, plain, &tin, 1, &tout, 1), 0);
}

// Another thread's abort may reach a graph while it is deleted: the graph lives until the abort is done.
TEST_F(RestoredGraph, AbortRacingDeleteNeverUsesAFreedGraph) {
    const fx::graph::WordStream stream = copy_graph();
    const fx::graph::ExactBuffer buf(stream);
    std::atomic<std::uint32_t> current{0};
    std::atomic<bool> stop{false};
    // The aborter keeps aiming at a handle already deleted, each time refused with one error line: the
    // lines are kept here and checked rather than printed.
    support::LogCapture log;
    std::thread aborter([&] {
        while (!stop.load(std::memory_order_acquire)) {
            const std::uint32_t g = current.load(std::memory_order_acquire);
            if (g != 0) (void)kestrel_nn_trigger_graph_abort(env_, g);
        }
    });
    for (int round = 0; round < 300; ++round) {
        std::uint32_t g = 0;
        ASSERT_EQ(kestrel_nn_deserialize(env_, &g, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  0);
        current.store(g, std::memory_order_release);
        std::this_thread::yield();
        ASSERT_EQ(kestrel_nn_delete(env_, g), 0);
    }
    stop.store(true, std::memory_order_release);
    aborter.join();
    // The only errors are the refusals of a deleted handle and, for a live one, the cached-acquire
    // cancellation that this platform does not offer.
    for (const std::string &line : log.lines()) {
        if (line.find(":ERROR:") != std::string::npos) {
            ASSERT_TRUE(line == "c_interface:1878::ERROR:No graph specified.\n" ||
                        line == "c_interface:1881::ERROR:Graph failed to trigger KAP cached acquire cancellation due "
                                "to an API error or unsupport\n")
                << line;
        }
    }
}

} // namespace
