// A caller's input reaching a graph tensor, seen only through the engine library's exported kestrel_nn_*
// functions: the graph quantizes its float input with a graph input operator and checks the codes against
// a constant, so the execution succeeds exactly when the caller's bytes arrived.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kPoolAlign = 256;
constexpr float kScale = 0.5f;
constexpr std::int32_t kOffset = 10;

fx::op::TensorSpec flat(const char *code, std::initializer_list<std::uint32_t> dims, std::uint32_t pool,
                        std::uint32_t offset, bool quantized) {
    fx::layout::LayoutRecordSpec l;
    if (quantized) l.interface = fx::layout::InterfaceSpec{0, kOffset, kScale};
    l.shape = fx::tensor::plain_shape(dims);
    l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, offset);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{code, w.data(), false};
}

// Graph input 1: float [1,1,1,4]. Constants 2-4: the selector and two unread shapes; 5: the expected codes.
// *Input writes tensor 6, which Check compares with 5.
fx::graph::WordStream input_then_check(const std::vector<std::uint8_t> &expected) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    consts.data = expected;
    consts.data.resize(kPoolAlign);
    consts.size = kPoolAlign;
    fx::tensor::PoolSpec work;
    work.size = kPoolAlign;
    spec.pools.pools.push_back(consts);
    spec.pools.pools.push_back(work);
    const std::uint32_t const_pool = static_cast<std::uint32_t>(spec.pools.pools.size()) - 1;
    const std::uint32_t work_pool = const_pool + 1;

    spec.inputs.push_back(flat("ff", {1, 1, 1, 4}, 0, 0, false));
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(fx::pickle::const_record(13, flat("fB", {1, 1, 1, 4}, const_pool, 0, true)));
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpRecord input;
    input.op.key = "*Input@fB.s4*3.";
    input.op.header.id = 100;
    input.op.body = {0, 2, 3, 4};
    input.tensors.push_back(flat("fB", {1, 1, 1, 4}, work_pool, 0, true));
    spec.records.push_back(input);

    fx::pickle::OpRecord check;
    check.op.key = "Check@t*2";
    check.op.header.id = 101;
    check.op.body = {0, 6, 5};
    spec.records.push_back(check);
    return fx::pickle::pickle(spec);
}

TEST(InputE2E, CallerBytesReachTheGraph) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);

    // Reals 0, 1, 2.5, -20 at scale 0.5, offset 10: codes 10, 12, 15, 0.
    const fx::graph::WordStream stream = input_then_check({10, 12, 15, 0});
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    ASSERT_NE(graph, 0u);

    auto run = [&](std::vector<float> reals) {
        kestrel_nn_tensordef in{};
        in.rank = 4;
        in.dims[0] = in.dims[1] = in.dims[2] = 1;
        in.dims[3] = 4;
        in.data = reals.data();
        in.data_len = static_cast<std::uint32_t>(reals.size() * sizeof(float));
        return e.execute(env, graph, &in, 1, nullptr, 0);
    };
    EXPECT_EQ(run({0.0f, 1.0f, 2.5f, -20.0f}), 0);
    // Another caller buffer in the next execution: the check sees the new codes and stops the run.
    EXPECT_NE(run({0.0f, 1.0f, 3.0f, -20.0f}), 0);
    EXPECT_EQ(run({0.1f, 1.2f, 2.4f, -5.0f}), 0); // the same codes after rounding and clamping

    EXPECT_EQ(e.del(env, graph), 0);
    EXPECT_EQ(e.close(env), 0);
}

// Graph input 1: "fB" [1,4,2,2]. Constants 2-7: pad-before, window start (row start_row), two unread shapes
// around the selector, and the input shape. *InputSlice writes two rows into tensor 8.
fx::graph::WordStream input_slice(std::uint32_t start_row) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec work;
    work.size = kPoolAlign;
    spec.pools.pools.push_back(work);
    const std::uint32_t work_pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(flat("fB", {1, 4, 2, 2}, 0, 0, true));
    const std::initializer_list<std::uint32_t> shapes[] = {{0, 0, 0, 0}, {0, start_row, 0, 0}, {0, 0, 0, 0},
                                                           {0, 0, 0, 0}, {0, 0, 0, 0},         {1, 4, 2, 2}};
    std::uint32_t id = 10;
    for (const auto &dims : shapes)
        spec.records.push_back(fx::pickle::const_record(id++, fx::op::shape_tensor(dims)));
    spec.listless = static_cast<unsigned>(spec.records.size());

    fx::pickle::OpRecord slice;
    slice.op.key = "*InputSlice@FB.s4*6.";
    slice.op.header.id = 100;
    slice.op.body = {0, 2, 3, 4, 5, 6, 7};
    slice.tensors.push_back(flat("FB", {1, 2, 2, 2}, work_pool, 0, true));
    spec.records.push_back(slice);
    return fx::pickle::pickle(spec);
}

// Rows of the window that leave the input are known from the graph's constants: the graph is refused as
// malformed when it is restored, and never reaches an execution.
TEST(InputE2E, SliceOutsideTheInputIsRefusedAtRestore) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    struct Case {
        std::uint32_t start_row;
        int status;
    };
    for (const Case c : {Case{2, 0}, Case{3, 95}, Case{0xFFFFFFFFu, 95}}) {
        SCOPED_TRACE(c.start_row);
        const fx::graph::WordStream stream = input_slice(c.start_row);
        const fx::graph::ExactBuffer buf(stream);
        std::uint32_t graph = 0;
        EXPECT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                static_cast<std::uint32_t>(buf.length()), nullptr, 0),
                  c.status);
        if (c.status != 0) continue;
        ASSERT_NE(graph, 0u);
        std::vector<std::uint8_t> in(16, 7);
        kestrel_nn_tensordef t{};
        t.rank = 4;
        t.dims[0] = 1;
        t.dims[1] = 4;
        t.dims[2] = t.dims[3] = 2;
        t.data = in.data();
        t.data_len = 16;
        EXPECT_EQ(e.execute(env, graph, &t, 1, nullptr, 0), 0);
        EXPECT_EQ(e.del(env, graph), 0);
    }
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
