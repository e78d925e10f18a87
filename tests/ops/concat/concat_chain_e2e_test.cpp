// Concatenation inside a whole graph, seen only through the engine library's exported kestrel_nn_* functions:
// two u8 graph inputs of depths 20 and 44 are moved into crouton tensors, joined along depth by the crouton
// kernels, moved back to flat rows and joined along width with a third flat graph input by the flat copies;
// the graph output is compared with the join computed in the test. With dynamic shapes, a width join of two
// graph inputs whose last one is bound below its maximum hands the caller only the valid elements. The in-place
// join finds its inputs already inside its output: their block tables name the output's blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;

constexpr std::uint32_t kH = 4, kW = 5, kD0 = 20, kD1 = 44, kD = kD0 + kD1, kW2 = 3, kOW = kW + kW2;

fx::TensorArg arg(const char *code, const Dims &d) {
    fx::TensorArg t(code, d);
    t.quant(0.5f, 7);
    return t;
}

fx::graph::WordStream chain() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts, work;
    const fx::TensorArg depth = fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3});
    const fx::TensorArg width = fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2});
    consts.flags = fx::tensor::kClassConst;
    consts.data = depth.stored_image();
    consts.data.resize(256, 0);
    const auto w = width.stored_image();
    consts.data.insert(consts.data.end(), w.begin(), w.end());
    consts.data.resize(512, 0);
    consts.size = 512;
    // Work pool: the three inputs' copies, two croutons of one and two blocks, the depth join (two blocks),
    // its flat rows and the width join.
    const std::uint32_t a_at = 0, b_at = 4096, c_at = 8192, ca_at = 16384, cb_at = ca_at + 2048, j_at = cb_at + 4096,
                        f_at = j_at + 4096, o_at = f_at + 8192;
    work.size = o_at + 8192;
    spec.pools.pools.push_back(consts);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    const Dims da{1, kH, kW, kD0}, db{1, kH, kW, kD1}, dc{1, kH, kW2, kD}, dj{1, kH, kW, kD}, dout{1, kH, kOW, kD};
    spec.inputs.push_back(fx::tensor_record_at(arg("fB", da), 0, 0));
    spec.inputs.push_back(fx::tensor_record_at(arg("fB", db), 0, 0));
    spec.inputs.push_back(fx::tensor_record_at(arg("fB", dc), 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(arg("fB", dout), 0, 0));
    // Table positions: graph inputs 1-3, graph output 4, constants 5-10, then the operators' outputs from 11.
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor({0, 0, 0, 0})));           // 5
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 1})));           // 6
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 2})));           // 7
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(dout)));                   // 8
    spec.records.push_back(fx::pickle::const_record(14, fx::tensor_record_at(depth, const_pool, 0)));   // 9
    spec.records.push_back(fx::pickle::const_record(15, fx::tensor_record_at(width, const_pool, 256))); // 10
    spec.listless = static_cast<unsigned>(spec.records.size());

    std::uint32_t next = 11;
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t join3 = fx::op::variadic_count_word(3, 1);
    const std::uint32_t ia = op("*Input@fB.s4*3.", {5, 5, 5}, {fx::tensor_record_at(arg("fB", da), pool, a_at)});
    const std::uint32_t ib = op("*Input@fB.s4*3.", {6, 5, 5}, {fx::tensor_record_at(arg("fB", db), pool, b_at)});
    const std::uint32_t ic = op("*Input@fB.s4*3.", {7, 5, 5}, {fx::tensor_record_at(arg("fB", dc), pool, c_at)});
    const std::uint32_t ca = op("ForceFormat_Crouton@cB.fB", {ia}, {fx::tensor_record_at(arg("cB", da), pool, ca_at)});
    const std::uint32_t cb = op("ForceFormat_Crouton@cB.fB", {ib}, {fx::tensor_record_at(arg("cB", db), pool, cb_at)});
    const std::uint32_t joined = op("Concat@cB.t.cB*2", {9, ca, cb}, {fx::tensor_record_at(arg("cB", dj), pool, j_at)});
    spec.records.back().op.body.front() = join3;
    const std::uint32_t flat =
        op("ForceFormat_Flat@fB.cB", {joined}, {fx::tensor_record_at(arg("fB", dj), pool, f_at)});
    const std::uint32_t wide =
        op("Concat@fB.t.fB*2", {10, flat, ic}, {fx::tensor_record_at(arg("fB", dout), pool, o_at)});
    spec.records.back().op.body.front() = join3;
    op("*Output@fB.s4*2.", {wide, 8, 5});
    return fx::pickle::pickle(spec);
}

using ConcatChainE2E = fx::chain::EngineTest;

TEST_F(ConcatChainE2E, DepthJoinOnCroutonsThenWidthJoinOfFlatRows) {
    const std::uint32_t graph = restore(chain());
    ASSERT_NE(graph, 0u);
    support::Rng rng(49);
    std::vector<std::uint8_t> a = rng.bytes(kH * kW * kD0), b = rng.bytes(kH * kW * kD1), c = rng.bytes(kH * kW2 * kD),
                              out(kH * kOW * kD, 0xEE);
    kestrel_nn_tensordef in[3] = {fx::tensordef({1, kH, kW, kD0}, a), fx::tensordef({1, kH, kW, kD1}, b),
                                  fx::tensordef({1, kH, kW2, kD}, c)};
    kestrel_nn_tensordef o = fx::tensordef({1, kH, kOW, kD}, out);
    ASSERT_EQ(e.execute(env, graph, in, 3, &o, 1), 0);
    // The oracle: pixel (h, x) of the output is the depth join of a and b for x < kW, else c's pixel x - kW.
    for (std::uint32_t h = 0; h < kH; ++h)
        for (std::uint32_t x = 0; x < kOW; ++x)
            for (std::uint32_t d = 0; d < kD; ++d) {
                std::uint8_t want;
                if (x >= kW)
                    want = c[(h * kW2 + (x - kW)) * kD + d];
                else if (d < kD0)
                    want = a[(h * kW + x) * kD0 + d];
                else
                    want = b[(h * kW + x) * kD1 + d - kD0];
                ASSERT_EQ(out[(h * kOW + x) * kD + d], want) << "(" << h << "," << x << "," << d << ")";
            }
    EXPECT_EQ(e.del(env, graph), 0);
}

// Dynamic shapes: the second graph input is bound below its max width, Concat_dyn publishes the summed dims,
// and the dynamic output slice hands the caller exactly those elements, densely, with their dims.
constexpr std::uint32_t kDH = 3, kDW0 = 5, kDW1 = 6, kDD = 7, kDOW = kDW0 + kDW1;

fx::graph::WordStream dynamic_chain() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts, work;
    const fx::TensorArg width = fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({2});
    consts.flags = fx::tensor::kClassConst;
    consts.data = width.stored_image();
    consts.data.resize(256, 0);
    consts.size = 256;
    const std::uint32_t j_at = 0, r_at = 4096;
    work.size = 8192;
    spec.pools.pools.push_back(consts);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    const Dims d0{1, kDH, kDW0, kDD}, d1{1, kDH, kDW1, kDD}, dout{1, kDH, kDOW, kDD};
    spec.inputs.push_back(fx::tensor_record(arg("fB", d0), 0, 0, true));
    spec.inputs.push_back(fx::tensor_record(arg("fB", d1), 0, 0, true));
    spec.outputs.push_back(fx::tensor_record(arg("fB", dout), 0, 0, true));
    // Table positions: graph inputs 1-2, graph output 3, constants 4-6, then the operators' outputs from 7.
    spec.records.push_back(fx::pickle::const_record(10, fx::tensor_record(width, const_pool, 0, true))); // 4
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));            // 5
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));            // 6
    spec.listless = static_cast<unsigned>(spec.records.size());
    std::uint32_t next = 7;
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t joined =
        op("Concat_dyn@fB.t.fB*2", {4, 1, 2}, {fx::tensor_record(arg("fB", dout), pool, j_at, true)});
    spec.records.back().op.body.front() = fx::op::variadic_count_word(3, 1);
    const std::uint32_t record = op("get_dynamic_shape_dyn@t*2", {joined},
                                    {fx::tensor_record(fx::TensorArg("fi", {1, 1, 2, 4}), pool, r_at, true)});
    // Operands: the joined tensor, its shape record, the start (origin) and the selector (graph output 0).
    op("*OutputSlice_dyn@fB.t.s4*2.", {joined, record, 5, 6});
    spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));
    return fx::pickle::pickle(spec);
}

TEST_F(ConcatChainE2E, DynamicWidthJoinWithAPartialLastInputHandsOverOnlyTheValidElements) {
    const optionpair opt{"dynamic_graph_input", "1"};
    const std::uint32_t graph = restore(dynamic_chain(), &opt, 1);
    ASSERT_NE(graph, 0u);
    support::Rng rng(49);
    // Bindings of the same graph: the last input partial, then full; each run's dims are its own.
    for (const std::uint32_t w1 : {2u, kDW1, 1u}) {
        SCOPED_TRACE(w1);
        const std::uint32_t ow = kDW0 + w1;
        std::vector<std::uint8_t> a = rng.bytes(kDH * kDW0 * kDD), b = rng.bytes(kDH * w1 * kDD),
                                  out(kDH * kDOW * kDD, 0xEE);
        kestrel_nn_tensordef in[2] = {fx::tensordef({1, kDH, kDW0, kDD}, a), fx::tensordef({1, kDH, w1, kDD}, b)};
        kestrel_nn_tensordef o = fx::tensordef({1, kDH, kDOW, kDD}, out);
        ASSERT_EQ(e.execute(env, graph, in, 2, &o, 1), 0);
        EXPECT_EQ(o.rank, 4u);
        EXPECT_EQ((Dims{o.dims[0], o.dims[1], o.dims[2], o.dims[3]}), (Dims{1, kDH, ow, kDD}));
        ASSERT_EQ(o.data_valid_len, kDH * ow * kDD);
        std::vector<std::uint8_t> want;
        for (std::uint32_t h = 0; h < kDH; ++h)
            for (std::uint32_t x = 0; x < ow; ++x)
                for (std::uint32_t d = 0; d < kDD; ++d)
                    want.push_back(x < kDW0 ? a[(h * kDW0 + x) * kDD + d] : b[(h * w1 + x - kDW0) * kDD + d]);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(want.size())), want);
        EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(want.size()), out.end(), [](std::uint8_t v) {
            return v == 0xEE;
        })) << "bytes past the valid elements were written";
    }
    EXPECT_EQ(e.del(env, graph), 0);
}

// The in-place join as a graph lays it out: each input's block table names the output's blocks at its place
// along the axis. Two 8-row inputs converted into the output's two block rows (axis 1); or two depths of 20 and
// 12 channels converted into one shared block (axis 3), which the join refuses, since each conversion clears
// the rest of the block it writes.
struct InPlace {
    unsigned axis;
    Dims a, b, out;
    std::uint32_t b_pad; // channels before b's first in the shared block
};

fx::graph::WordStream in_place_chain(const InPlace &c) {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts, work;
    const fx::TensorArg axis = fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({std::int32_t(c.axis)});
    consts.flags = fx::tensor::kClassConst;
    consts.data = axis.stored_image();
    consts.data.resize(256, 0);
    consts.size = 256;
    // Work pool: the two flat copies, the output's blocks (where the inputs' tables point), its flat rows.
    const std::uint32_t a_at = 0, b_at = 8192, j_at = 16384, f_at = j_at + 8192;
    work.size = f_at + 8192;
    spec.pools.pools.push_back(consts);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    spec.inputs.push_back(fx::tensor_record(arg("fB", c.a), 0, 0, true));
    spec.inputs.push_back(fx::tensor_record(arg("fB", c.b), 0, 0, true));
    spec.outputs.push_back(fx::tensor_record(arg("fB", c.out), 0, 0, true));
    // Table positions: graph inputs 1-2, graph output 3, constants 4-7, then the operators' outputs from 8.
    spec.records.push_back(fx::pickle::const_record(10, fx::tensor_record(axis, const_pool, 0, true))); // 4
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({0, 0, 0, 0})));           // 5
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 1})));           // 6
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(c.out)));                  // 7
    spec.listless = static_cast<unsigned>(spec.records.size());
    std::uint32_t next = 8;
    fx::pickle::OpChain op{spec, next};
    const std::uint32_t ia = op("*Input@fB.s4*3.", {5, 5, 5}, {fx::tensor_record(arg("fB", c.a), pool, a_at, true)});
    const std::uint32_t ib = op("*Input@fB.s4*3.", {6, 5, 5}, {fx::tensor_record(arg("fB", c.b), pool, b_at, true)});
    // b's blocks follow a's along the height; along the depth both lie in the output's one block.
    fx::TensorArg tb = arg("CB", c.b);
    if (c.b_pad != 0) tb.pad_before({0, 0, 0, c.b_pad});
    const std::uint32_t b_blocks_at = c.axis == 1 ? j_at + std::uint32_t(arg("CB", c.a).stored_bytes()) : j_at;
    const std::uint32_t ta =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {ia}, {fx::tensor_record(arg("CB", c.a), pool, j_at, true)});
    const std::uint32_t tbv =
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", {ib}, {fx::tensor_record(tb, pool, b_blocks_at, true)});
    const std::uint32_t joined =
        op("Concat_dyn_free@CB.t.CB*2", {4, ta, tbv}, {fx::tensor_record(arg("CB", c.out), pool, j_at, true)});
    spec.records.back().op.body.front() = fx::op::variadic_count_word(3, 1);
    const std::uint32_t flat =
        op("ForceFormat_Flat@FB.CB", {joined}, {fx::tensor_record(arg("FB", c.out), pool, f_at, true)});
    op("*Output@FB.s4*2.", {flat, 7, 5});
    spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));
    return fx::pickle::pickle(spec);
}

TEST_F(ConcatChainE2E, InPlaceJoinOfInputsWhoseTablesNameTheOutputsBlocks) {
    const InPlace rows{1, {1, 8, 8, 32}, {1, 8, 8, 32}, {1, 16, 8, 32}, 0};
    const optionpair opt{"dynamic_graph_input", "1"};
    const std::uint32_t graph = restore(in_place_chain(rows), &opt, 1);
    ASSERT_NE(graph, 0u);
    support::Rng rng(116);
    std::vector<std::uint8_t> a = rng.bytes(8 * 8 * 32), b = rng.bytes(8 * 8 * 32), out(16 * 8 * 32, 0xEE);
    kestrel_nn_tensordef in[2] = {fx::tensordef(rows.a, a), fx::tensordef(rows.b, b)};
    kestrel_nn_tensordef o = fx::tensordef(rows.out, out);
    ASSERT_EQ(e.execute(env, graph, in, 2, &o, 1), 0);
    // Nothing moved, nothing of a cleared by b's conversion: a's rows, then b's.
    std::vector<std::uint8_t> want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(out, want);
    EXPECT_EQ(e.del(env, graph), 0);

    // Depths of 20 and 12 sharing one block: refused (7, "input 0 ends inside a block"), the graph's execution
    // fails and hands the caller nothing.
    const InPlace shared{3, {1, 8, 8, 20}, {1, 8, 8, 12}, {1, 8, 8, 32}, 20};
    const std::uint32_t g2 = restore(in_place_chain(shared), &opt, 1);
    ASSERT_NE(g2, 0u);
    std::vector<std::uint8_t> a2 = rng.bytes(8 * 8 * 20), b2 = rng.bytes(8 * 8 * 12), out2(8 * 8 * 32, 0xEE);
    kestrel_nn_tensordef in2[2] = {fx::tensordef(shared.a, a2), fx::tensordef(shared.b, b2)};
    kestrel_nn_tensordef o2 = fx::tensordef(shared.out, out2);
    EXPECT_NE(e.execute(env, g2, in2, 2, &o2, 1), 0);
    EXPECT_EQ(out2, std::vector<std::uint8_t>(out2.size(), 0xEE));
    EXPECT_EQ(e.del(env, g2), 0);
}

} // namespace
