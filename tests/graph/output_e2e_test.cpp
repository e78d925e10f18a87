// Graph results reach the caller through the loaded library's exported kestrel_nn_* functions only: a crouton
// constant turned into flat rows and a flat constant copied by DMA land in the caller's output buffers, the
// output definitions describe them, and a buffer one byte short is refused without being written.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kH = 8, kW = 8, kD = 32, kFlatBytes = 100;

// Code of crouton element (h, w, d), written to its block's in-block place.
std::uint8_t code_at(std::uint32_t h, std::uint32_t w, std::uint32_t d) {
    return static_cast<std::uint8_t>(h * 37 + w * 11 + d * 3 + 1);
}

fx::op::TensorSpec layout_tensor(const char *code, std::vector<std::uint32_t> dims, bool quantized,
                                 std::vector<std::uint32_t> block_pointer,
                                 std::vector<std::vector<std::uint32_t>> blocks = {}) {
    fx::layout::LayoutRecordSpec l;
    if (quantized) l.interface = fx::layout::InterfaceSpec{0, 3, 0.5f};
    for (std::uint32_t d : dims) {
        fx::tensor::DimSpec s;
        s.dim = d;
        l.shape.dims.push_back(s);
    }
    if (!blocks.empty())
        l.blocks = std::move(blocks);
    else
        l.block_pointer = std::move(block_pointer);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{code, w.data(), false};
}

// Two graph outputs: 0 a (1, 8, 8, 32) 8-bit crouton constant through "*Output@cB", 1 a 100-byte flat
// constant through "*Output@fB".
fx::graph::WordStream output_graph() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts;
    consts.size = 2048 + 256;
    consts.align = 256;
    consts.flags = fx::tensor::kClassConst;
    consts.data.assign(2048 + kFlatBytes, 0);
    for (std::uint32_t h = 0; h < kH; ++h)
        for (std::uint32_t w = 0; w < kW; ++w)
            for (std::uint32_t d = 0; d < kD; ++d)
                consts.data[h * 256 + w * 32 + d] = code_at(h, w, d);
    for (std::uint32_t i = 0; i < kFlatBytes; ++i)
        consts.data[2048 + i] = static_cast<std::uint8_t>(200 - i);
    spec.pools.pools.push_back(consts);
    const std::uint32_t pool = 2; // pools count from 1, after the TCM pool

    spec.outputs.push_back(layout_tensor("fB", {1, kH, kW, kD}, true, fx::tensor::bp_old_null()));
    spec.outputs.push_back(layout_tensor("fB", {1, 1, 1, kFlatBytes}, true, fx::tensor::bp_old_null()));
    // Table positions: the two outputs, then the constants in record order.
    spec.records.push_back(fx::pickle::const_record(
        10, layout_tensor("cB", {1, kH, kW, kD}, true, {}, {fx::tensor::blk_pool256(pool, 0)})));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor({1, kH, kW, kD})));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor({0, 0, 0, 0})));
    spec.records.push_back(
        fx::pickle::const_record(13, layout_tensor("fB", {1, 1, 1, kFlatBytes}, true, fx::tensor::bp_old(pool, 2048))));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor({0, 0, 0, 1})));
    spec.listless = static_cast<unsigned>(spec.records.size());

    auto op = [](const char *key, std::uint64_t id, std::vector<std::uint32_t> positions) {
        fx::pickle::OpRecord r;
        r.op.key = key;
        r.op.header.id = id;
        r.op.body.push_back(0);
        r.op.body.insert(r.op.body.end(), positions.begin(), positions.end());
        return r;
    };
    spec.records.push_back(op("*Output@cB.s4*2.", 20, {3, 4, 5}));
    spec.records.push_back(op("*Output@fB.s4*2.", 21, {6, 4, 7}));
    return fx::pickle::pickle(spec);
}

TEST(OutputE2E, ResultsReachTheCallersBuffersAndShortBuffersAreRefused) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    const fx::graph::WordStream p = output_graph();
    const fx::graph::ExactBuffer buf(p);
    std::uint32_t graph = 0;
    ASSERT_EQ(
        e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(), nullptr, 0), 0);
    ASSERT_NE(graph, 0u);

    // The definitions describe the output tensors: rank, dims, element type and quantization.
    kestrel_nn_iodef defs[2] = {};
    e.defs_for_outputs(env, graph, defs);
    const std::uint32_t want_dims[2][4] = {{1, kH, kW, kD}, {1, 1, 1, kFlatBytes}};
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(defs[i].rank, 4u);
        for (unsigned k = 0; k < 4; ++k)
            EXPECT_EQ(defs[i].max_sizes[k], want_dims[i][k]);
        EXPECT_EQ(defs[i].elementtype, 1u); // QUInt8
        EXPECT_EQ(defs[i].zero_offset, 3);
        EXPECT_EQ(defs[i].stepsize, 0.5f);
    }

    std::vector<std::uint8_t> rows(2048, 0xEE), flat(kFlatBytes, 0xEE);
    kestrel_nn_tensordef out[2] = {};
    out[0].data = rows.data();
    out[0].data_len = static_cast<std::uint32_t>(rows.size());
    out[1].data = flat.data();
    out[1].data_len = static_cast<std::uint32_t>(flat.size());
    ASSERT_EQ(e.execute(env, graph, nullptr, 0, out, 2), 0);
    for (std::uint32_t h = 0; h < kH; ++h)
        for (std::uint32_t w = 0; w < kW; ++w)
            for (std::uint32_t d = 0; d < kD; ++d)
                ASSERT_EQ(rows[(h * kW + w) * kD + d], code_at(h, w, d)) << h << "," << w << "," << d;
    for (std::uint32_t i = 0; i < kFlatBytes; ++i)
        ASSERT_EQ(flat[i], static_cast<std::uint8_t>(200 - i)) << i;
    EXPECT_EQ(out[0].data_valid_len, 2048u);
    EXPECT_EQ(out[1].data_valid_len, kFlatBytes);
    EXPECT_EQ(out[1].rank, 4u);
    EXPECT_EQ(out[1].dims[3], kFlatBytes);

    // One byte short: the execution is refused with the buffer-too-small status and nothing is written.
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::vector<std::uint8_t> a(2048, 0x11), b(kFlatBytes, 0x22);
        kestrel_nn_tensordef short_out[2] = {};
        short_out[0].data = a.data();
        short_out[0].data_len = static_cast<std::uint32_t>(a.size() - (i == 0 ? 1 : 0));
        short_out[1].data = b.data();
        short_out[1].data_len = static_cast<std::uint32_t>(b.size() - (i == 1 ? 1 : 0));
        EXPECT_EQ(e.execute(env, graph, nullptr, 0, short_out, 2), 6);
        EXPECT_EQ(a, std::vector<std::uint8_t>(2048, 0x11));
        EXPECT_EQ(b, std::vector<std::uint8_t>(kFlatBytes, 0x22));
    }

    EXPECT_EQ(e.del(env, graph), 0);
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
