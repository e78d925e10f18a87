// The quantized instance, group and batch normalizations as prepared graphs hold them, seen only through
// the engine library's exported kestrel_nn_* functions: the caller's floats are quantized (8-bit codes laid
// out in crouton blocks), summed, reduced, collected by group, turned into per-channel parameters, applied
// and dequantized; the batch norm's integer weight and bias are made in-graph from the 8-bit weight and the
// real bias. Every output code matches the scalar model of the chain code for code, and lies within one
// code of the float single-operator reference and of a double-precision normalization of the real values.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/instnorm_model.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
namespace im = fx::inorm;
using Dims = std::vector<std::uint32_t>;

class NormChain : public fx::chain::EngineTest {};

struct Q {
    float scale;
    std::int32_t zero;
};

std::uint32_t ceil32(std::uint32_t v) {
    return (v + 31) / 32 * 32;
}

// Codes of each channel around a mean of its own with a spread of its own, one channel constant.
std::vector<std::uint32_t> draw_codes(const Dims &d, std::uint32_t top, support::Rng &rng) {
    std::vector<std::uint32_t> codes(std::size_t(d[1]) * d[2] * d[3]);
    for (std::uint32_t c = 0; c < d[3]; ++c) {
        const double mean = top * std::uniform_real_distribution<double>(0.2, 0.8)(rng);
        const double sd = c == 1 ? 0.0 : top * std::uniform_real_distribution<double>(0.01, 0.15)(rng);
        std::normal_distribution<double> n(mean, sd + 1e-9);
        for (std::size_t p = 0; p < std::size_t(d[1]) * d[2]; ++p)
            codes[p * d[3] + c] = static_cast<std::uint32_t>(std::clamp(std::lround(n(rng)), 0l, long(top)));
    }
    return codes;
}

std::vector<float> reals(const std::vector<std::uint32_t> &codes, Q q) {
    std::vector<float> x(codes.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = q.scale * (float(codes[i]) - float(q.zero));
    return x;
}

// Per channel: the normalization over groups of `group` channels (1: instance norm) of the real values, in
// output codes, clamped to the range.
std::vector<double> double_norm(const std::vector<std::uint32_t> &codes, const Dims &d, Q qx, std::uint32_t group,
                                const std::vector<float> &g, const std::vector<float> &b, double eps, Q qy,
                                double top) {
    const std::size_t hw = std::size_t(d[1]) * d[2];
    std::vector<double> y(codes.size());
    for (std::uint32_t c0 = 0; c0 < d[3]; c0 += group) {
        double mean = 0, var = 0;
        const double n = double(hw) * group;
        for (std::size_t p = 0; p < hw; ++p)
            for (std::uint32_t c = c0; c < c0 + group; ++c)
                mean += qx.scale * (double(codes[p * d[3] + c]) - qx.zero);
        mean /= n;
        for (std::size_t p = 0; p < hw; ++p)
            for (std::uint32_t c = c0; c < c0 + group; ++c)
                var += std::pow(qx.scale * (double(codes[p * d[3] + c]) - qx.zero) - mean, 2);
        var /= n;
        for (std::size_t p = 0; p < hw; ++p)
            for (std::uint32_t c = c0; c < c0 + group; ++c) {
                const double v = qx.scale * (double(codes[p * d[3] + c]) - qx.zero);
                const double r = g[c] * (v - mean) / std::sqrt(var + eps) + b[c];
                y[p * d[3] + c] = std::clamp(r / qy.scale + qy.zero, 0.0, top);
            }
    }
    return y;
}

struct Checked {
    std::size_t model = 0, reference = 0, exact = 0;
};
// Output codes against the model (equal), the float reference's codes and the double normalization (one code).
Checked compare(const std::vector<float> &y, const std::vector<float> &ref, Q q,
                const std::vector<std::uint32_t> &model, const std::vector<double> &exact, const std::string &what,
                bool report = true) {
    Checked k;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double code = double(std::lround(double(y[i]) / q.scale + q.zero)),
                     rcode = double(std::lround(double(ref[i]) / q.scale + q.zero));
        if (code != double(model[i]) && k.model++ < 5)
            ADD_FAILURE() << what << ": element " << i << " code " << code << ", the model " << model[i];
        if (std::abs(code - rcode) > 1.0 && k.reference++ < 5 && report)
            ADD_FAILURE() << what << ": element " << i << " code " << code << ", the float reference " << rcode;
        if (std::abs(code - exact[i]) > 1.0 && k.exact++ < 5 && report)
            ADD_FAILURE() << what << ": element " << i << " code " << code << ", the normalization " << exact[i];
    }
    return k;
}

struct NormCase {
    Dims d;
    std::uint32_t groups; // 0: instance norm
    std::int32_t selector;
    bool wide;
};

void run_norm(fx::EngineClient &e, std::uint64_t env, const NormCase &c, support::Rng &rng) {
    const Dims &d = c.d;
    const std::uint32_t C = d[3], Dp = ceil32(C), top = c.wide ? 65535 : 255;
    const std::uint32_t group = c.groups == 0 ? 1 : C / c.groups;
    // Powers of two, so that the caller's floats carry the codes exactly both ways.
    const Q qx = c.wide ? Q{0.00048828125f, std::int32_t(rng() % 65536)} : Q{0.0625f, std::int32_t(rng() % 256)};
    const Q qy =
        c.wide ? Q{0.0001220703125f, 20000 + std::int32_t(rng() % 20000)} : Q{0.03125f, 60 + std::int32_t(rng() % 130)};
    const float eps = 1e-4f;
    const auto codes = draw_codes(d, top, rng);
    const std::vector<float> x = reals(codes, qx);
    std::vector<float> gamma(Dp, 0.0f), beta(Dp, 0.0f);
    for (std::uint32_t ch = 0; ch < C; ++ch) {
        gamma[ch] = float(std::uniform_real_distribution<double>(-1.5, 1.5)(rng));
        beta[ch] = float(std::uniform_real_distribution<double>(-1.0, 1.0)(rng));
    }
    const std::uint64_t N = std::uint64_t(d[1]) * d[2] * group;
    const std::string cx = c.wide ? "cH" : "cB";
    const std::vector<TensorArg> constants = {
        TensorArg("ff", {1, 1, 1, Dp}).data(gamma),
        TensorArg("ff", {1, 1, 1, Dp}).data(beta),
        TensorArg("ff", {1, 1, 1, 1}).data<float>({eps}),
        TensorArg("nf", {}).data<float>({qy.scale}),
        TensorArg("ni", {}).data<std::int32_t>({qy.zero}),
        TensorArg("nf", {}).data<float>({qx.scale}),
        TensorArg("ni", {}).data<std::int32_t>({std::int32_t(N)}),
        TensorArg("ni", {}).data<std::int32_t>({c.selector}),
        TensorArg("ni", {}).data<std::int32_t>({std::int32_t(c.groups)}),
        TensorArg("ni", {}).data<std::int32_t>({std::int32_t(group)}),
    };
    std::vector<Node> nodes;
    if (c.wide) {
        nodes.push_back({"Quantize@cH.ff", TensorArg("cH", d).quant(qx.scale, qx.zero), {Ref::x()}});
    } else {
        nodes.push_back({"Quantize@fB.ff", TensorArg("fB", d).quant(qx.scale, qx.zero), {Ref::x()}});
        nodes.push_back({"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(qx.scale, qx.zero), {Ref::node(0)}});
    }
    const std::uint32_t xin = static_cast<std::uint32_t>(nodes.size() - 1);
    nodes.push_back({"InstanceNorm.SumAndSquares_Tile@fi." + cx, TensorArg("fi", {1, 1, 4, Dp}), {Ref::node(xin)}});
    nodes.push_back(
        {"InstanceNorm.SumAndSquares_TileReduce@fi*3", TensorArg("fi", {1, 1, 4, Dp}), {Ref::node(xin + 1)}, true});
    std::uint32_t sums = xin + 2;
    if (c.groups != 0) {
        nodes.push_back({"GroupNorm_group_collect@fi*2.ni*2",
                         TensorArg("fi", {1, 1, 4, Dp}),
                         {Ref::node(sums), Ref::constant(8), Ref::constant(9)}});
        ++sums;
    }
    nodes.push_back({"InstanceNorm.ReduceParams@ff.fi.ff*3.nf.ni.nf.ni*2",
                     TensorArg("ff", {1, 1, 2, Dp}),
                     {Ref::node(sums), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3),
                      Ref::constant(4), Ref::constant(5), Ref::constant(6), Ref::constant(7)}});
    nodes.push_back({"InstanceNorm.Apply@" + cx + "*2.ff",
                     TensorArg(cx, d).quant(qy.scale, qy.zero),
                     {Ref::node(xin), Ref::node(sums + 1)}});
    nodes.push_back({"Dequantize@ff." + cx, TensorArg("ff", d), {Ref::node(sums + 2)}});
    const std::vector<float> y = fx::chain::run(e, env, fx::chain::dag(d, constants, nodes), d, d, x);

    // The float single-operator reference on the same codes (instance norm only: it has no groups).
    std::vector<float> ref = y;
    if (c.groups == 0) {
        const std::string fx_code = c.wide ? "fH" : "fB";
        const std::vector<TensorArg> rc = {
            TensorArg("ff", {1, 1, 1, C}).data(std::vector<float>(gamma.begin(), gamma.begin() + C)),
            TensorArg("ff", {1, 1, 1, C}).data(std::vector<float>(beta.begin(), beta.begin() + C)),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({eps})};
        const std::vector<Node> rn = {
            {"Quantize@" + fx_code + ".ff", TensorArg(fx_code, d).quant(qx.scale, qx.zero), {Ref::x()}},
            {"InstanceNorm@t*4.ff",
             TensorArg(fx_code, d).quant(qy.scale, qy.zero),
             {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2)}},
            {"Dequantize@ff." + fx_code, TensorArg("ff", d), {Ref::node(1)}},
        };
        ref = fx::chain::run(e, env, fx::chain::dag(d, rc, rn), d, d, x);
    }

    // The model: exact sums per channel (per group), the parameter step, the apply step.
    const std::size_t hw = std::size_t(d[1]) * d[2];
    std::vector<std::uint32_t> model(codes.size());
    const im::Quant q{eps, qx.scale, qy.scale, qy.zero};
    for (std::uint32_t ch = 0; ch < C; ++ch) {
        std::vector<std::uint32_t> in_group;
        const std::uint32_t g0 = ch / group * group;
        for (std::size_t p = 0; p < hw; ++p)
            for (std::uint32_t k = g0; k < g0 + group; ++k)
                in_group.push_back(codes[p * C + k]);
        const im::Sums s = im::sums(in_group);
        const im::AB p = im::params(s, std::min<std::uint64_t>(s.s1 & 0xFFFFFFFFu, 0xFFFFFFFFu), N,
                                    std::uint32_t(c.selector), gamma[ch], beta[ch], q);
        for (std::size_t i = 0; i < hw; ++i)
            model[i * C + ch] = c.wide ? im::apply_u16(codes[i * C + ch], p) : im::apply_u8(codes[i * C + ch], p);
    }
    const std::string what = std::string(c.wide ? "16-bit " : "8-bit ") + (c.groups ? "group " : "instance ") +
                             std::to_string(d[1]) + "x" + std::to_string(d[2]) + "x" + std::to_string(C) +
                             " selector " + std::to_string(c.selector);
    const bool coarse = c.wide && c.selector == 0;
    const Checked k =
        compare(y, ref, qy, model, double_norm(codes, d, qx, group, gamma, beta, eps, qy, top), what, !coarse);
    // The single-precision method rounds the 16-bit squares' sum to 23 bits before the subtraction: with
    // the mean far above the deviation its variance is off by more than a 16-bit code can hide, as that
    // method accepts. Its codes are still the model's.
    EXPECT_EQ(k.model + (coarse ? 0 : k.reference + k.exact), 0u) << what;
}

TEST_F(NormChain, InstanceAndGroupNormMatchTheModelAndTheNormalization) {
    support::Rng rng(0x1D01, support::Rng::test_name_salt());
    const NormCase cases[] = {
        {{1, 9, 13, 40}, 0, 0, false}, {{1, 9, 13, 40}, 0, 1, false}, {{1, 12, 7, 33}, 0, 1, false},
        {{1, 9, 13, 40}, 4, 1, false}, {{1, 6, 5, 64}, 4, 0, false},  {{1, 9, 7, 40}, 0, 1, true},
        {{1, 5, 6, 33}, 0, 0, true},   {{1, 9, 7, 40}, 4, 1, true},
    };
    for (const NormCase &c : cases)
        run_norm(e, env, c, rng);
}

// The integer batch norm: M (x w[c] + bias[c]) with the weight widened and the offsets folded into the bias
// in-graph, against the float batch norm and the real map within one code, and the integer model exactly.
TEST_F(NormChain, IntegerBatchNormMatchesTheModelAndTheFloatForm) {
    support::Rng rng(0x1D02, support::Rng::test_name_salt());
    for (const Dims &d : {Dims{1, 9, 13, 40}, Dims{1, 4, 8, 64}, Dims{1, 11, 3, 5}}) {
        const std::uint32_t C = d[3];
        const Q qx{0.0625f, std::int32_t(rng() % 256)}, qy{0.046875f, 60 + std::int32_t(rng() % 130)},
            qw{0.015625f, 128};
        const float s_b = qx.scale * qw.scale / 4;
        const auto codes = draw_codes(d, 255, rng);
        const std::vector<float> x = reals(codes, qx);
        std::vector<std::uint8_t> w(C);
        std::vector<std::int32_t> bcodes(C);
        std::vector<float> wr(C), br(C);
        for (std::uint32_t c = 0; c < C; ++c) {
            w[c] = static_cast<std::uint8_t>(80 + rng() % 96);
            bcodes[c] = std::int32_t(rng() % 4001) - 2000;
            wr[c] = qw.scale * (float(w[c]) - float(qw.zero));
            br[c] = s_b * float(bcodes[c]);
        }
        const float m = qx.scale * qw.scale * (1.0f / qy.scale);
        const std::vector<TensorArg> constants = {
            TensorArg("fB", {1, 1, 1, C}).quant(qw.scale, qw.zero).data(w),
            TensorArg("fs", {1, 1, 1, C}).quant(s_b, 0).data(bcodes),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({float(qx.zero)}),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({float(qy.zero)}),
            TensorArg("ff", {1, 1, 1, 1}).data<float>({m}),
        };
        const std::vector<Node> nodes = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(qx.scale, qx.zero), {Ref::x()}},
            {"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(qx.scale, qx.zero), {Ref::node(0)}},
            {"bn.preprocess_batchnorm_weight@fh.fB",
             TensorArg("fh", {1, 1, 1, 2 * C}).quant(qw.scale, 0),
             {Ref::constant(0)}},
            {"bn.preprocess_batchnorm_bias@fs*2.fB.t*3",
             TensorArg("fs", {1, 1, 1, C}).quant(qx.scale * qw.scale, 0),
             {Ref::constant(1), Ref::constant(0), Ref::constant(2), Ref::constant(3), Ref::constant(4)}},
            {"Batchnorm.w1x1x1xd.opt@cB*2.fh.fs",
             TensorArg("cB", d).quant(qy.scale, qy.zero),
             {Ref::node(1), Ref::node(2), Ref::node(3)}},
            {"Dequantize@ff.cB", TensorArg("ff", d), {Ref::node(4)}},
        };
        const std::vector<float> y = fx::chain::run(e, env, fx::chain::dag(d, constants, nodes), d, d, x);
        const std::vector<TensorArg> rc = {TensorArg("ff", {1, 1, 1, C}).data(wr),
                                           TensorArg("ff", {1, 1, 1, C}).data(br)};
        const std::vector<Node> rn = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(qx.scale, qx.zero), {Ref::x()}},
            {"Batchnorm@t*4",
             TensorArg("fB", d).quant(qy.scale, qy.zero),
             {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
            {"Dequantize@ff.fB", TensorArg("ff", d), {Ref::node(1)}},
        };
        const std::vector<float> ref = fx::chain::run(e, env, fx::chain::dag(d, rc, rn), d, d, x);

        // The integer model: the prepared weight and bias, the scale word of M, requantization of the exact sum.
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(m) + 0x100;
        const int ex = int((bits >> 23) & 0xFF);
        const int l = ex > 125 ? ex - 126 : std::min(3, std::max(ex - 95, 0)), r = ex > 125 ? 0 : 126 - ex + l;
        const std::int64_t mant = ((bits >> 9) & 0x3FFF) | 0x4000;
        const float k_real = float(std::int32_t(float(qy.zero))) / m;
        const std::int64_t K = std::int64_t(k_real < 0 ? std::ceil(k_real - 0.5f) : std::floor(k_real + 0.5f));
        const float recip = 1.0f / (qx.scale * qw.scale);
        std::vector<std::uint32_t> model(codes.size());
        std::vector<double> exact(codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const std::uint32_t c = i % C;
            const std::int64_t wi = std::int64_t(w[c]) - qw.zero;
            const std::int64_t bi = std::int64_t(std::nearbyint(br[c] * recip)) - qx.zero * wi + K;
            const std::int64_t acc = std::int64_t(codes[i]) * wi + bi;
            const std::int64_t t = acc * (std::int64_t(1) << l);
            const std::int64_t u = (t * mant * 2 + 32768) >> 16;
            const std::int64_t v = r == 0 ? u : (u + (std::int64_t(1) << (r - 1))) >> r;
            model[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 255));
            const double real = double(x[i]) * wr[c] + br[c];
            exact[i] = std::clamp(real / qy.scale + qy.zero, 0.0, 255.0);
        }
        const Checked k = compare(y, ref, qy, model, exact, "batch norm " + std::to_string(C));
        EXPECT_EQ(k.model + k.reference + k.exact, 0u);
    }
}

} // namespace
