// Concatenation inside a whole graph, seen only through the engine library's exported kestrel_nn_* functions:
// two u8 graph inputs of depths 20 and 44 are moved into crouton tensors, joined along depth by the crouton
// kernels, moved back to flat rows and joined along width with a third flat graph input by the flat copies;
// the graph output is compared with the join computed in the test.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "support/engine_client.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"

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

    auto op = [](std::string key, std::uint64_t id, std::vector<std::uint32_t> body,
                 std::vector<fx::op::TensorSpec> outs = {}) {
        fx::pickle::OpRecord r;
        r.op.key = std::move(key);
        r.op.header.id = id;
        r.op.body = std::move(body);
        r.tensors = std::move(outs);
        return r;
    };
    const std::uint32_t join3 = fx::op::variadic_count_word(3, 1);
    spec.records.push_back(
        op("*Input@fB.s4*3.", 100, {0, 5, 5, 5}, {fx::tensor_record_at(arg("fB", da), pool, a_at)})); // 11
    spec.records.push_back(
        op("*Input@fB.s4*3.", 101, {0, 6, 5, 5}, {fx::tensor_record_at(arg("fB", db), pool, b_at)})); // 12
    spec.records.push_back(
        op("*Input@fB.s4*3.", 102, {0, 7, 5, 5}, {fx::tensor_record_at(arg("fB", dc), pool, c_at)})); // 13
    spec.records.push_back(
        op("ForceFormat_Crouton@cB.fB", 103, {0, 11}, {fx::tensor_record_at(arg("cB", da), pool, ca_at)})); // 14
    spec.records.push_back(
        op("ForceFormat_Crouton@cB.fB", 104, {0, 12}, {fx::tensor_record_at(arg("cB", db), pool, cb_at)})); // 15
    spec.records.push_back(
        op("Concat@cB.t.cB*2", 105, {join3, 9, 14, 15}, {fx::tensor_record_at(arg("cB", dj), pool, j_at)})); // 16
    spec.records.push_back(
        op("ForceFormat_Flat@fB.cB", 106, {0, 16}, {fx::tensor_record_at(arg("fB", dj), pool, f_at)})); // 17
    spec.records.push_back(
        op("Concat@fB.t.fB*2", 107, {join3, 10, 17, 13}, {fx::tensor_record_at(arg("fB", dout), pool, o_at)})); // 18
    spec.records.push_back(op("*Output@fB.s4*2.", 108, {0, 18, 8, 5}));
    return fx::pickle::pickle(spec);
}

std::vector<std::uint8_t> random_codes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto &b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return v;
}

kestrel_nn_tensordef def(const Dims &d, std::vector<std::uint8_t> &data) {
    kestrel_nn_tensordef t{};
    t.rank = 4;
    for (unsigned k = 0; k < 4; ++k)
        t.dims[k] = d[k];
    t.data = data.data();
    t.data_len = static_cast<std::uint32_t>(data.size());
    return t;
}

TEST(ConcatChainE2E, DepthJoinOnCroutonsThenWidthJoinOfFlatRows) {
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
    std::vector<std::uint8_t> a = random_codes(kH * kW * kD0, 1), b = random_codes(kH * kW * kD1, 2),
                              c = random_codes(kH * kW2 * kD, 3), out(kH * kOW * kD, 0xEE);
    kestrel_nn_tensordef in[3] = {def({1, kH, kW, kD0}, a), def({1, kH, kW, kD1}, b), def({1, kH, kW2, kD}, c)};
    kestrel_nn_tensordef o = def({1, kH, kOW, kD}, out);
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
    EXPECT_EQ(e.close(env), 0);
}

} // namespace
