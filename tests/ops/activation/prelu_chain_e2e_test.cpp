// The parametric rectifiers between layers of prepared models, seen only through the engine library's
// exported kestrel_nn_* functions: an 8-bit chain that quantizes, moves the codes into the crouton layout,
// applies the fixed-point rectifier with one alpha per channel and dequantizes; a 16-bit chain in which the
// scale generator computes the per-channel multipliers in the graph and FastPRelu applies them; and an fp16
// chain of the per-channel rectifier and the clamp between two limits. Inputs are exact codes (scales that
// are powers of two), so that every quantizer gives the same codes; each output is checked code for code
// against a model of the fixed-point or half-precision steps and against a float model of the meaning.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "models/prelu_params.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
using fx::chain::Step;
namespace pr = fx::prelu;

std::uint32_t count(const Dims &d) {
    std::uint32_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}
TensorArg words(const std::vector<std::int32_t> &w) {
    return TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}
TensorArg scalar(float v) {
    return TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}
// The code a dequantized value stands for.
std::int64_t code_of(float v, pr::Quant q) {
    return std::llround(double(v) / q.scale) + q.offset;
}

using PReluChainE2E = fx::chain::EngineTest;

TEST_F(PReluChainE2E, EightBitPerChannelOnCroutons) {
    support::Rng rng(0xC8A1, support::Rng::test_name_salt());
    const pr::Quant qi{1.0f / 32, 128}, qo{0.047f, 90}, qa{1.0f / 128, 100};
    const std::vector<std::int32_t> p = pr::words8(qi, qo, qa);
    for (const Dims &dims : {Dims{1, 9, 13, 64}, Dims{2, 16, 8, 32}}) {
        SCOPED_TRACE(std::to_string(dims[1]) + "x" + std::to_string(dims[2]) + "x" + std::to_string(dims[3]));
        const std::uint32_t n = count(dims), d = dims[3];
        std::vector<std::uint8_t> a(d);
        for (auto &v : a)
            v = static_cast<std::uint8_t>(rng() % 256);
        std::vector<std::uint8_t> q(n);
        std::vector<float> x(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            q[i] = static_cast<std::uint8_t>(rng() % 256);
            x[i] = qi.scale * float(int(q[i]) - qi.offset);
        }
        const std::vector<Step> steps = {
            {"Quantize@fB.ff", TensorArg("fB", dims).quant(qi.scale, qi.offset), {}},
            {"qu8_to_crt@cB.fB", TensorArg("cB", dims).quant(qi.scale, qi.offset), {}},
            {"prelu.opt@cB*2.fB.fi",
             TensorArg("cB", dims).quant(qo.scale, qo.offset),
             {TensorArg("fB", {1, 1, 1, d}).quant(qa.scale, qa.offset).data(a), words(p)}},
            {"Dequantize@ff.cB", TensorArg("ff", dims), {}},
        };
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t c = i % d;
            ASSERT_EQ(code_of(z[i], qo), pr::model8_unscaled(p, q[i], a[c]))
                << "element " << i << ", code " << int(q[i]);
            const double alpha = double(qa.scale) * (int(a[c]) - qa.offset);
            const double y = std::clamp(x[i] >= 0 ? double(x[i]) : alpha * x[i], double(qo.scale) * -qo.offset,
                                        double(qo.scale) * (255 - qo.offset));
            EXPECT_NEAR(z[i], y, qo.scale) << "element " << i;
        }
    }
}

// The table the scale generator makes, from the steps of its rule in float: K = (A / (B 2^S)) 32768.
std::vector<std::uint32_t> scale_words(float A, float B, int S, const std::vector<float> &alpha) {
    const float K = (A / (B * float(1u << S))) * 32768.0f;
    const auto P = static_cast<std::uint32_t>(std::clamp(std::trunc(double(K)), 0.0, 65535.0));
    std::vector<std::uint32_t> w(alpha.size());
    for (std::size_t c = 0; c < alpha.size(); ++c) {
        const double N = std::clamp(std::trunc(double(K * -alpha[c])), -32768.0, 32767.0);
        w[c] = static_cast<std::uint32_t>(static_cast<std::int32_t>(N)) << 16 | P;
    }
    return w;
}

TEST_F(PReluChainE2E, SixteenBitScaleTableMadeInTheGraph) {
    support::Rng rng(0xC8A2, support::Rng::test_name_salt());
    const pr::Quant qi{1.0f / 4096, 32768}, qo{0.0003f, 30000};
    for (const int S : {0, 3}) {
        SCOPED_TRACE("shift " + std::to_string(S));
        const Dims dims{1, 9, 6, 64};
        const std::uint32_t n = count(dims), d = dims[3];
        std::vector<float> alpha(d);
        for (auto &v : alpha)
            v = std::uniform_real_distribution<float>(-1.2f, 1.2f)(rng);
        std::vector<std::uint16_t> q(n);
        std::vector<float> x(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            q[i] = static_cast<std::uint16_t>(rng());
            x[i] = qi.scale * float(int(q[i]) - qi.offset);
        }
        q[5] = static_cast<std::uint16_t>(qi.offset);
        x[5] = 0.0f;
        const std::vector<TensorArg> constants = {TensorArg("ff", {1, 1, 1, d}).data(alpha), scalar(qi.scale),
                                                  scalar(qo.scale), scalar(float(S)), words({S})};
        const std::vector<Node> nodes = {
            {"Quantize@cH.ff", TensorArg("cH", dims).quant(qi.scale, qi.offset), {Ref::x()}},
            {"FastPRelu_ScaleGen@fi.t*4",
             TensorArg("fi", {1, 1, 1, d}),
             {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3)}},
            {"FastPRelu@cH*2.fi*2.t",
             TensorArg("cH", dims).quant(qo.scale, qo.offset),
             {Ref::node(0), Ref::constant(4), Ref::node(1), Ref::constant(0)}},
            {"Dequantize@ff.cH", TensorArg("ff", dims), {Ref::node(2)}},
        };
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::dag(dims, constants, nodes), dims, dims, x);
        const std::vector<std::uint32_t> table = scale_words(qi.scale, qo.scale, S, alpha);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t c = i % d;
            const std::uint16_t want = pr::model_fastprelu(table[c], 15 - S, qi.offset, qo.offset, q[i]);
            ASSERT_EQ(code_of(z[i], qo), want) << "element " << i << ", code " << q[i];
            const double y = std::clamp(x[i] >= 0 ? double(x[i]) : double(alpha[c]) * x[i],
                                        double(qo.scale) * -qo.offset, double(qo.scale) * (65535 - qo.offset));
            // The multipliers are whole numbers applied with a shift of 15 - S: truncating them moves a
            // difference of at most 2^15 codes by up to 2^S output codes, and the result rounds once more.
            EXPECT_NEAR(z[i], y, (std::ldexp(1.0, S) + 1) * qo.scale) << "element " << i;
        }
        EXPECT_EQ(code_of(z[5], qo), qo.offset);
    }
}

// Halves decoded exactly; the nearest half of a double, ties to even, subnormals kept.
double half_value(std::uint16_t h) {
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(m + 1024, e - 25);
    return (h & 0x8000) ? -v : v;
}
double round_to_half(double v) {
    if (v == 0) return v;
    int e = 0;
    std::frexp(v, &e);
    const double step = std::max(std::ldexp(1.0, e - 11), std::ldexp(1.0, -24));
    const double q = v / step;
    double r = std::floor(q);
    const double frac = q - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
    return r * step;
}

TEST_F(PReluChainE2E, HalfPrecisionPerChannelThenClamp) {
    support::Rng rng(0xC8A3, support::Rng::test_name_salt());
    // Depth 40: the second depth block takes alpha 32..63, of which 32..39 reach valid channels.
    const Dims dims{1, 9, 7, 40};
    const std::uint32_t n = count(dims), d = dims[3];
    std::vector<std::uint16_t> a(64);
    for (auto &v : a)
        v = static_cast<std::uint16_t>((rng() & 0x8000) | (0x3000 + rng() % 0x0C00)); // |alpha| in [0.125, 2)
    std::vector<float> x(n);
    for (auto &v : x)
        v = std::uniform_real_distribution<float>(-6.0f, 6.0f)(rng);
    x[3] = 0.0f;
    x[4] = -0.0f;
    const float lower = -0.3f, upper = 4.1f; // neither is a half: each is rounded first
    const std::vector<Step> steps = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", TensorArg("ce", dims), {}},
        {"PRelu_depth_fp16@ce*2.fe", TensorArg("ce", dims), {TensorArg("fe", {1, 1, 1, 64}).data(a)}},
        {"ReluMinMax.fp16@ce*2.t*2", TensorArg("ce", dims), {scalar(lower), scalar(upper)}},
        {"Cast_fp16_to_fp32@ff.ce", TensorArg("ff", dims), {}},
    };
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims, steps), dims, dims, x);
    const double lo = round_to_half(lower), hi = round_to_half(upper);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double h = round_to_half(x[i]), al = half_value(a[i % d]);
        const double r = h > 0 ? h : round_to_half(h * al);
        const float want = float(std::min(std::max(r, lo), hi));
        ASSERT_EQ(std::memcmp(&z[i], &want, 4), 0)
            << "element " << i << ": x " << x[i] << " alpha " << al << " got " << z[i] << " want " << want;
        const double y = std::clamp(x[i] > 0 ? double(x[i]) : al * x[i], double(lower), double(upper));
        EXPECT_NEAR(z[i], y, 2e-3 * std::max(1.0, std::fabs(y))) << "element " << i;
    }
}

} // namespace
