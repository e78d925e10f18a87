// Pad zapping and mirror padding inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: a flat u8 graph input is moved into a crouton tensor whose valid region starts at
// row 1, column 1 of its first block, its padding zapped in place with the zero point, then mirror padded
// (reflect) into a second crouton tensor that leaves the graph as flat rows. A second graph output views the
// zapped blocks whole (a tensor on the same blocks without padding offsets), so the zero point shows in
// every padding position and the input in every valid one.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

namespace {

using Dims = std::vector<std::uint32_t>;

constexpr std::uint32_t kH = 6, kW = 6, kD = 32, kZero = 37;
constexpr float kScale = 0.5f;
// Mirror padding: height (1, 1), width (1, 2); the zapped grid: one block.
constexpr std::uint32_t kOH = kH + 2, kOW = kW + 3, kGH = 8, kGW = 8;

fx::TensorArg arg(const char *code, const Dims &d) {
    fx::TensorArg t(code, d);
    t.quant(kScale, kZero);
    return t;
}

fx::graph::WordStream chain() {
    fx::pickle::PickleSpec spec;
    fx::tensor::PoolSpec consts, work;
    const fx::TensorArg pads = fx::TensorArg("fi", {1, 1, 4, 2}).data<std::int32_t>({0, 0, 1, 1, 1, 2, 0, 0});
    const fx::TensorArg mode = fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({1.0f});
    consts.flags = fx::tensor::kClassConst;
    consts.data = pads.stored_image();
    consts.data.resize(256, 0);
    const auto m = mode.stored_image();
    consts.data.insert(consts.data.end(), m.begin(), m.end());
    consts.data.resize(512, 0);
    consts.size = 512;
    const std::uint32_t x_at = 2048, y_at = x_at + 2 * 2048;
    work.size = y_at + 2 * 2048;
    spec.pools.pools.push_back(consts);
    const auto const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    spec.pools.pools.push_back(work);
    const auto pool = static_cast<std::uint32_t>(spec.pools.pools.size());

    const Dims in_dims{1, kH, kW, kD}, out_dims{1, kOH, kOW, kD}, grid{1, kGH, kGW, kD}, none{0, 0, 0, 0};
    spec.inputs.push_back(fx::tensor_record_at(arg("fB", in_dims), 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(arg("fB", out_dims), 0, 0));
    spec.outputs.push_back(fx::tensor_record_at(arg("fB", grid), 0, 0));
    // Table positions: graph input 1, graph outputs 2 and 3, constants 4-12, then the operators' outputs.
    spec.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor(none)));
    spec.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(none)));
    spec.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(none)));
    spec.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(out_dims)));
    spec.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor(none)));         // output 0
    spec.records.push_back(fx::pickle::const_record(15, fx::op::shape_tensor({0, 0, 0, 1}))); // output 1
    spec.records.push_back(fx::pickle::const_record(16, fx::op::shape_tensor(grid)));
    spec.records.push_back(fx::pickle::const_record(17, fx::tensor_record_at(pads, const_pool, 0)));
    spec.records.push_back(fx::pickle::const_record(18, fx::tensor_record_at(mode, const_pool, 256)));
    spec.listless = static_cast<unsigned>(spec.records.size());

    auto op = [](std::string key, std::uint64_t id, std::vector<std::uint32_t> body,
                 std::vector<fx::op::TensorSpec> outs = {}) {
        fx::pickle::OpRecord r;
        r.op.key = std::move(key);
        r.op.header.id = id;
        r.op.body = std::move(body);
        r.tensors = std::move(outs);
        return r;
    };
    fx::TensorArg x = arg("CB", in_dims);
    x.pad_before({0, 1, 1, 0});
    spec.records.push_back(
        op("*Input@fB.s4*3.", 100, {0, 4, 5, 6}, {fx::tensor_record_at(arg("fB", in_dims), pool, 0)}));
    spec.records.push_back(
        op("ConvLayer.opt.activations_to_vtcm@CB.fB.", 101, {0, 13}, {fx::tensor_record_at(x, pool, x_at)})); // 14
    // The zapped output on the same blocks, seen whole.
    spec.records.push_back(
        op("Padzap.tcm_inplace@CB*2", 102, {0, 14}, {fx::tensor_record_at(arg("CB", grid), pool, x_at)})); // 15
    spec.records.push_back(op("MirrorPad.opt@CB*2.fi.t", 103, {0, 14, 11, 12},
                              {fx::tensor_record_at(arg("CB", out_dims), pool, y_at)})); // 16
    spec.records.push_back(op("*Output@CB.s4*2.", 104, {0, 16, 7, 8}));
    spec.records.push_back(op("*Output@CB.s4*2.", 105, {0, 15, 10, 9}));
    return fx::pickle::pickle(spec);
}

// Reflection into [0, n): -1 -> 1, n -> n - 2.
long reflected(long x, long n) {
    return x < 0 ? -x : x >= n ? 2 * n - 2 - x : x;
}

TEST(PaddingChainE2E, ZappedPaddingAndTheMirrorOfTheInput) {
    fx::EngineClient e;
    ASSERT_TRUE(e.load()) << dlerror();
    std::uint64_t env = 0;
    ASSERT_EQ(e.open("&kesnn_workers=0", &env), 0);
    const fx::graph::WordStream stream = chain();
    const fx::graph::ExactBuffer buf(stream);
    std::uint32_t graph = 0;
    ASSERT_EQ(e.deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                            static_cast<std::uint32_t>(buf.length()), nullptr, 0),
              0);
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> in(kH * kW * kD), out(kOH * kOW * kD, 0xEE), zapped(kGH * kGW * kD, 0xEE);
    std::uint32_t seed = 0x2545F491u;
    for (auto &v : in) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    kestrel_nn_tensordef tin{}, tout[2]{};
    const std::uint32_t id[4] = {1, kH, kW, kD}, od[4] = {1, kOH, kOW, kD}, gd[4] = {1, kGH, kGW, kD};
    tin.rank = tout[0].rank = tout[1].rank = 4;
    for (unsigned k = 0; k < 4; ++k) {
        tin.dims[k] = id[k];
        tout[0].dims[k] = od[k];
        tout[1].dims[k] = gd[k];
    }
    tin.data = in.data();
    tin.data_len = static_cast<std::uint32_t>(in.size());
    tout[0].data = out.data();
    tout[0].data_len = static_cast<std::uint32_t>(out.size());
    tout[1].data = zapped.data();
    tout[1].data_len = static_cast<std::uint32_t>(zapped.size());
    ASSERT_EQ(e.execute(env, graph, &tin, 1, tout, 2), 0);
    for (long h = 0; h < long(kGH); ++h)
        for (long w = 0; w < long(kGW); ++w)
            for (long d = 0; d < long(kD); ++d) {
                const bool valid = h >= 1 && h < 1 + long(kH) && w >= 1 && w < 1 + long(kW);
                const std::uint8_t want = valid ? in[((h - 1) * kW + (w - 1)) * kD + d] : std::uint8_t(kZero);
                EXPECT_EQ(zapped[(h * kGW + w) * kD + d], want) << "zapped block (" << h << "," << w << "," << d << ")";
            }
    for (long h = 0; h < long(kOH); ++h)
        for (long w = 0; w < long(kOW); ++w)
            for (long d = 0; d < long(kD); ++d) {
                const long sh = reflected(h - 1, kH), sw = reflected(w - 1, kW);
                ASSERT_EQ(out[(h * kOW + w) * kD + d], in[(sh * kW + sw) * kD + d])
                    << "mirror output (" << h << "," << w << "," << d << ")";
            }
    EXPECT_EQ(e.del(env, graph), 0);
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
