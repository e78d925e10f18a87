// The fp16 recurrent-cell operators and the flat fp16 matrix product in graphs of their own, seen only
// through the engine library's exported kestrel_nn_* functions: the caller's floats cast to halves, the
// operator, cast back. Each result equals a scalar model of its Part's arithmetic bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kxn/float16.h"
#include "models/f16act_model.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

namespace m = fx::f16model;
using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;

class Fp16FlatOpsChain : public fx::chain::EngineTest {};

std::vector<float> random_floats(support::Rng &rng, std::size_t n, float lo, float hi) {
    std::vector<float> v(n);
    for (auto &x : v)
        x = rng.uniform_real(lo, hi);
    return v;
}

// out = x B^T + bias over 96 depths (a chunk and a tail), the halves summed in the stated order.
TEST_F(Fp16FlatOpsChain, MatMulBiasFlat) {
    support::Rng rng(0xF16B1, support::Rng::test_name_salt());
    const std::uint32_t K = 96, N = 7;
    const Dims dims{1, 1, 3, K}, odims{1, 1, 3, N};
    std::vector<std::uint16_t> b(N * K), bias(N);
    for (auto &v : b)
        v = m::nearest(rng.uniform_real(-2.0f, 2.0f));
    for (auto &v : bias)
        v = m::nearest(rng.uniform_real(-1.0f, 1.0f));
    const std::vector<fx::TensorArg> consts = {fx::TensorArg("fe", {1, 1, N, K}).data(b),
                                               fx::TensorArg("fe", {1, 1, 1, N}).data(bias)};
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16@fe.ff", fx::TensorArg("fe", dims), {Ref::x()}},
        {"MatMul_bias_flat.fp16@fe*4", fx::TensorArg("fe", odims), {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
        {"Cast_fp16_to_fp32@ff.fe", fx::TensorArg("ff", odims), {Ref::node(1)}},
    };
    const std::vector<float> x = random_floats(rng, 3 * K, -3.0f, 3.0f);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, odims, x);
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t n = 0; n < N; ++n) {
            std::vector<float> lane(32, 0.0f);
            for (std::uint32_t i = 0; i < K; ++i)
                lane[(i % 64) / 2] += float(m::value(m::nearest(x[r * K + i]))) * float(m::value(b[n * K + i]));
            for (unsigned d = 1; d < 32; d *= 2)
                for (unsigned j = 0; j + d < 32; j += 2 * d)
                    lane[j] += lane[j + d];
            const float want = float(::Float16(float(m::value(bias[n])) + lane[0]));
            EXPECT_EQ(z[r * N + n], want) << "row " << r << " column " << n;
        }
}

// Gru_Read copies its first input when the flag's real value is 0, else the second; the peephole multiply
// takes each channel's weight by column parity on its block path.
TEST_F(Fp16FlatOpsChain, GruReadAndPeephole) {
    support::Rng rng(0xF16B2, support::Rng::test_name_salt());
    const Dims dims{2, 3, 5, 40};
    const std::size_t n = 2 * 3 * 5 * 40;
    std::vector<std::uint16_t> other(n), w(128);
    for (auto &v : other)
        v = m::nearest(rng.uniform_real(-2.0f, 2.0f));
    for (auto &v : w)
        v = m::nearest(rng.uniform_real(-2.0f, 2.0f));
    for (const std::uint8_t q : {std::uint8_t(9), std::uint8_t(10)}) {
        const std::vector<fx::TensorArg> consts = {
            fx::TensorArg("fe", dims).data(other),
            fx::TensorArg("fB", {1, 1, 1, 1}).quant(0.25f, 9).data(std::vector<std::uint8_t>{q}),
            fx::TensorArg("fe", {1, 1, 1, 128}).data(w)};
        const std::vector<Node> nodes = {
            {"Cast_fp32_to_fp16@fe.ff", fx::TensorArg("fe", dims), {Ref::x()}},
            {"Gru_Read@fe*3.fB", fx::TensorArg("fe", dims), {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
            {"Cast_fp16_to_fp32@ff.fe", fx::TensorArg("ff", dims), {Ref::node(1)}},
            {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::node(2)}},
            {"lstm_fp16_peephole_mul@ce*2.fe", fx::TensorArg("ce", dims), {Ref::node(3), Ref::constant(2)}},
            {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {Ref::node(4)}},
        };
        const std::vector<float> x = random_floats(rng, n, -3.0f, 3.0f);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, consts, nodes), dims, dims, x);
        for (std::size_t i = 0; i < n; ++i) {
            const double chosen = q == 9 ? m::value(m::nearest(x[i])) : m::value(other[i]);
            const std::size_t c = i % 40, col = i / 40 % 5;
            const double want = m::value(m::nearest(chosen * m::value(w[2 * c + col % 2])));
            ASSERT_EQ(z[i], float(want)) << "q " << int(q) << " element " << i;
        }
    }
}

} // namespace

namespace {

// The block copy into TCM by the DMA engine inside a graph: the transfers it queues are complete when the
// next operator reads the blocks back.
TEST_F(Fp16FlatOpsChain, BlockCopyIntoTcm) {
    support::Rng rng(0xF16B3, support::Rng::test_name_salt());
    const Dims dims{2, 9, 6, 40};
    const std::vector<Node> nodes = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims), {Ref::x()}},
        {"zero_to_vtcm.fp16@Ce.ce.", fx::TensorArg("Ce", dims), {Ref::node(0)}},
        {"ConvLayer.opt.activations_from_vtcm@ce.Ce.", fx::TensorArg("ce", dims), {Ref::node(1)}},
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims), {Ref::node(2)}},
    };
    const std::vector<float> x = random_floats(rng, 2 * 9 * 6 * 40, -3.0f, 3.0f);
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, {}, nodes), dims, dims, x);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(z[i], float(m::value(m::nearest(x[i])))) << "element " << i;
}

} // namespace
