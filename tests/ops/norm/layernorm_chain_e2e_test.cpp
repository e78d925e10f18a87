// The quantized layer norms as prepared graphs hold them, seen only through the engine library's exported
// kestrel_nn_* functions: the caller's floats are quantized (and, for 8-bit codes, laid out in crouton
// blocks), the moments, normalization values, prepared gamma and prepared beta computed in-graph from the
// raw constants, normalized and dequantized. Every output code matches the scalar model of the chain code
// for code, and a double-precision layer norm of the real values within one code; the float reference
// operators agree with the double layer norm up to rounding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/layernorm_model.h"
#include "support/chain_graph.h"
#include "support/dims.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;
namespace ln = fx::ln;
using Dims = std::vector<std::uint32_t>;

// Adds nothing to EngineTest; the name groups the tests, and the e and env that their bodies use
// come from the base.
class LayerNormChain : public fx::chain::EngineTest {};

// Rounds the quotient up, so ceil_div(5, 8) is 1 and ceil_div(33, 32) is 2. The sum is formed in
// 32 bits, so a + b - 1 must not overflow, and b must not be 0.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}

// Codes per position around a mean of their own, spread by their own deviation, clipped to the range.
std::vector<std::uint32_t> draw_codes(const Dims &d, std::uint32_t top, support::Rng &rng) {
    // Only H and W are multiplied, so the batch dimension d[0] has to be 1. Widening d[1] first
    // keeps the product out of 32-bit arithmetic.
    const std::size_t positions = std::size_t(d[1]) * d[2];
    std::vector<std::uint32_t> codes(positions * d[3]);
    for (std::size_t p = 0; p < positions; ++p) {
        // For top = 255 the mean lies between 38.25 and 216.75 and the deviation reaches at most
        // 30.6, so some positions have tails that hit the clip at 0 or 255 while others are nearly
        // constant.
        const double mean = double(top) * std::uniform_real_distribution<double>(0.15, 0.85)(rng);
        const double sd = double(top) * std::uniform_real_distribution<double>(0.0, 0.12)(rng);
        // The deviation may be drawn as 0, and std::normal_distribution requires a positive one;
        // the 1e-9 supplies it without moving a rounded code noticeably.
        std::normal_distribution<double> n(mean, sd + 1e-9);
        // The clamp runs on the signed result of lround, before the cast: a draw of -3 becomes 0,
        // where casting first would wrap it to a huge unsigned code.
        for (std::uint32_t c = 0; c < d[3]; ++c)
            codes[p * d[3] + c] = static_cast<std::uint32_t>(std::clamp(std::lround(n(rng)), 0l, long(top)));
    }
    return codes;
}

// Affine quantization: real = scale * (code - zero). Input and output each have their own pair.
struct Quant {
    float scale;
    std::int32_t zero;
};

// The double-precision layer norm of the real values, in output codes (not rounded, clamped to the range),
// and how far the chain's formats let an output code lie from it: one code for the roundings of beta and of
// the result, plus what the mean term's fraction bits (2^-frac of a code, times |g r|) and the multiplier's
// 16 bits (1 / mult of the normalized term) leave.
struct Exact {
    // Both vectors run parallel to the input codes, with channel i of position p at p * c + i.
    std::vector<double> code, allowed;
};
// Works in real units with two passes per position, first the mean and then the variance around
// it. It needs one entry of values per position, since the multiplier there sets that position's
// tolerance.
Exact double_layernorm(const std::vector<std::uint32_t> &codes, std::uint32_t c, Quant x,
                       const std::vector<double> &gamma, const std::vector<double> &beta, double eps, Quant y,
                       double top, const std::vector<ln::Values> &values, int frac) {
    Exact out{std::vector<double>(codes.size()), std::vector<double>(codes.size())};
    for (std::size_t p = 0; p < codes.size() / c; ++p) {
        double mean = 0, var = 0;
        for (std::uint32_t i = 0; i < c; ++i)
            mean += x.scale * (double(codes[p * c + i]) - x.zero);
        mean /= c;
        for (std::uint32_t i = 0; i < c; ++i) {
            const double d = x.scale * (double(codes[p * c + i]) - x.zero) - mean;
            var += d * d;
        }
        // Divides by c and not c - 1, so a single channel gives variance 0 instead of 0 / 0. The
        // positive eps then keeps the root below from being 0, z is 0 and the result is beta
        // alone.
        var /= c;
        for (std::uint32_t i = 0; i < c; ++i) {
            const double z = (x.scale * (double(codes[p * c + i]) - x.zero) - mean) / std::sqrt(var + eps);
            const double v = gamma[i] * z + beta[i];
            // Left unrounded, so even a perfectly rounded output code may differ from it by half a
            // code.
            out.code[p * c + i] = std::clamp(v / y.scale + y.zero, 0.0, top);
            // The size of the normalized part in output codes, taken without beta and before the
            // clamp, because the multiplier's relative error scales with this part only.
            const double term = std::abs(gamma[i] * z / y.scale);
            // |g r|: output codes per input code.
            const double gr = std::abs(gamma[i]) * x.scale / (y.scale * std::sqrt(var + eps));
            // With frac = 6, gr = 2, term = 100 and mult = 20000 the allowance is 1 + 2 / 64 + 100
            // / 20000 = 1.03625 codes. The max with 1 keeps a multiplier of 0 from dividing by
            // zero.
            out.allowed[p * c + i] = 1.0 + gr * std::ldexp(1.0, -frac) + term / std::max(1, values[p].mult);
        }
    }
    return out;
}

// Height, width and channels; the callers put the batch size of 1 in front.
struct Shape {
    std::uint32_t h, w, c;
};
std::string name(const Shape &s, bool reshaped) {
    return std::string(reshaped ? "reshaped " : "plain ") + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" +
           std::to_string(s.c);
}

// Checks the output codes against the model (exactly) and the double layer norm (within one code).
void compare(const std::vector<float> &y, Quant q, const std::vector<std::uint32_t> &model, const Exact &exact,
             const std::string &what) {
    // A fatal assertion leaves only this function, so the indexing below is protected while the
    // caller's remaining cases still run.
    ASSERT_EQ(y.size(), model.size());
    // The counters are incremented inside the conditions after the && test, so every mismatch is
    // counted but only the first five of each kind are printed.
    std::size_t off_model = 0, off_exact = 0;
    double worst = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        // Undoes the dequantization. The output scales used here are powers of two and the codes
        // fit a float's 24-bit significand, so the integer code comes back exactly and can be
        // compared with != below.
        const double code = double(y[i]) / q.scale + q.zero;
        if (code != double(model[i]) && off_model++ < 5)
            ADD_FAILURE() << what << ": element " << i << " code " << code << ", the model " << model[i];
        const double off = std::abs(code - exact.code[i]);
        worst = std::max(worst, off);
        if (off > exact.allowed[i] && off_exact++ < 5)
            ADD_FAILURE() << what << ": element " << i << " code " << code << ", the layer norm " << exact.code[i]
                          << " (allowed " << exact.allowed[i] << ")";
    }
    // Reports the full totals, including mismatches past the five printed ones.
    EXPECT_EQ(off_model, 0u) << what;
    EXPECT_EQ(off_exact, 0u) << what << " (largest difference " << worst << ")";
}

TEST_F(LayerNormChain, EightBitMatchesTheModelAndTheLayerNorm) {
    support::Rng rng(0x1E01, support::Rng::test_name_salt());
    // Three widths, three channel counts and two position orders make 18 cases. The channel counts
    // cover a single channel, one channel past a block of 32, and 24 full blocks.
    std::vector<std::pair<Shape, bool>> cases;
    for (std::uint32_t w : {3u, 5u, 8u})
        for (std::uint32_t c : {1u, 33u, 768u}) {
            // The plain order is run with a single row, so its positions are just the columns.
            cases.push_back({{1, w, c}, false});
            cases.push_back({{w == 8 ? 3u : w, w, c}, true}); // H <= 8 rows of the reshaped order
        }
    for (const auto &[s, reshaped] : cases) {
        const Dims d = {1, s.h, s.w, s.c};
        // The output zero point falls in 28 to 227, away from both ends of the range, so results
        // on either side of zero have codes to land on.
        const Quant qx{0.0625f, std::int32_t(rng() % 256)}, qy{0.03125f, std::int32_t(rng() % 200) + 28};
        // A scale of 2^-7 makes every gamma (code - zg) / 128 exact in binary, with a magnitude
        // below 2.
        const float sg = 0.0078125f;
        const std::int32_t zg = std::int32_t(rng() % 256);
        const double eps = 1e-5;
        const auto codes = draw_codes(d, 255, rng);
        // The floats are built from the codes, so quantizing them has to give the codes back: code
        // 200 with zero 50 becomes 9.375, and 9.375 / 0.0625 + 50 is 200. The model can then start
        // from codes directly.
        std::vector<float> x(codes.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = qx.scale * (float(codes[i]) - float(qx.zero));
        std::vector<std::uint8_t> gcodes(s.c);
        std::vector<float> beta(s.c);
        std::vector<double> greal(s.c), breal(s.c);
        // The reference takes beta after its narrowing to float, so it sees the same value as the
        // graph and no difference arises from the input itself.
        for (std::uint32_t c = 0; c < s.c; ++c) {
            gcodes[c] = static_cast<std::uint8_t>(rng() % 256);
            greal[c] = double(sg) * (int(gcodes[c]) - zg);
            beta[c] = float(std::uniform_real_distribution<double>(-3, 3)(rng));
            breal[c] = beta[c];
        }
        // Moments length in position slots. The reshaped order takes 64 slots per started group of
        // 8 columns, the plain order 32 per started group of 32, so W = 5 gives 64 or 32.
        const std::uint32_t L = reshaped ? 64 * ceil_div(s.w, 8) : 32 * ceil_div(s.w, 32);
        // The plain values row holds 32 words per slot, 1024 for L = 32, while the reshaped row
        // holds one. Gamma and beta are padded to whole blocks of 32 channels, so C = 33 takes 2
        // blocks.
        const std::uint32_t Lp = reshaped ? L : 32 * L, blocks = ceil_div(s.c, 32);
        // The position in this list is the number that Ref::constant uses below, so inserting an
        // entry means renumbering the references.
        const std::vector<TensorArg> constants = {
            TensorArg("ff", {1, 1, 1, 1}).data<float>({float(eps)}),
            TensorArg("ni", {}).data<std::int32_t>({std::int32_t(s.c)}),
            TensorArg("nf", {}).data<float>({qx.scale}),
            TensorArg("nf", {}).data<float>({qy.scale}),
            TensorArg("nf", {}).data<float>({sg}),
            TensorArg("fB", {1, 1, 1, s.c}).quant(sg, zg).data(gcodes),
            TensorArg("ff", {1, 1, 1, s.c}).data(beta),
            TensorArg("ni", {}).data<std::int32_t>({qy.zero}),
        };
        const std::string suffix = reshaped ? "_reshaped" : "";
        // Ref::node counts entries of this list. The crouton codes of node 1 feed both the moments
        // and the normalize step, which joins them with the values, gamma and beta of nodes 3 to
        // 5.
        const std::vector<Node> nodes = {
            {"Quantize@fB.ff", TensorArg("fB", d).quant(qx.scale, qx.zero), {Ref::x()}},
            {"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(qx.scale, qx.zero), {Ref::node(0)}},
            {"layernorm_2d_moments" + suffix + "@fi.cB", TensorArg("fi", {1, 1, 2, L}), {Ref::node(1)}},
            {"layernorm_2d_quant_va_normvals" + suffix + ".fixed@fi.t.ni.nf*3.fi*2",
             TensorArg("fi", {1, 1, 3, Lp}),
             {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::node(2)},
             true},
            {"layernorm_2d_adjust_gamma_fixedpoint@fh.fB", TensorArg("fh", {1, 1, 2, 64 * blocks}), {Ref::constant(5)}},
            {"layernorm_2d_adjust_beta_fixedpoint@fi.t.ni.nf",
             TensorArg("fi", {1, 1, 4, 32 * blocks}),
             {Ref::constant(6), Ref::constant(7), Ref::constant(3)}},
            {"layernorm_2d_normalize" + suffix + "_fixedpoint@cB*2.fi.fh.fi",
             TensorArg("cB", d).quant(qy.scale, qy.zero),
             {Ref::node(1), Ref::node(3), Ref::node(4), Ref::node(5)}},
            {"Dequantize@ff.cB", TensorArg("ff", d), {Ref::node(6)}},
        };
        const std::vector<float> y = fx::chain::run(e, env, fx::chain::dag(d, constants, nodes), d, d, x);

        // The model, position by position.
        const ln::Scales k{eps, qx.scale, qy.scale, sg};
        // The model starts from the drawn codes and never reads an intermediate of the graph, so
        // an exact match covers all the steps between quantize and dequantize.
        std::vector<std::uint32_t> model(codes.size());
        // Kept for all positions because double_layernorm needs each multiplier afterwards.
        std::vector<ln::Values> values;
        std::vector<std::int32_t> g(s.c);
        for (std::uint32_t c = 0; c < s.c; ++c)
            g[c] = ln::gamma8(gcodes[c], zg);
        for (std::size_t p = 0; p < codes.size() / s.c; ++p) {
            // The inner braces make a list of one Sums: the whole channel range counts as a single
            // slice.
            values.push_back(ln::values8({ln::sums(codes.data() + p * s.c, s.c)}, s.c, k));
            for (std::uint32_t c = 0; c < s.c; ++c)
                model[p * s.c + c] =
                    ln::normalize8(codes[p * s.c + c], values.back(), g[c], ln::beta8(beta[c], qy.scale, qy.zero));
        }
        // The last argument, 6, is the number of fraction bits of the 8-bit form's mean term,
        // which enters the tolerance.
        compare(y, qy, model, double_layernorm(codes, s.c, qx, greal, breal, eps, qy, 255, values, 6),
                name(s, reshaped));
    }
}

// Same scheme as the 8-bit test, but without a separate layout step, with three rows of moments,
// and with beta given as 8-bit codes instead of floats.
void run_sixteen(fx::EngineClient &e, std::uint64_t env, const Shape &s, bool reshaped, support::Rng &rng) {
    const Dims d = {1, s.h, s.w, s.c};
    // The output zero point falls in 20000 to 39999. Beta spans at most 255 / 16 = 15.9375, which
    // is 16320 output codes, so beta alone stays inside 0 to 65535.
    const Quant qx{0.00390625f, std::int32_t(rng() % 65536)}, qy{0.0009765625f, std::int32_t(rng() % 20000) + 20000};
    const float sg = 0.0078125f, bs = 0.0625f;
    const std::int32_t zg = std::int32_t(rng() % 256), bz = std::int32_t(rng() % 256);
    const double eps = 1e-4;
    // The wide-count case keeps its sums below 2^32 (a mean under 65535 / (70000 / 65536)).
    const auto codes = draw_codes(d, s.c > 65535 ? 50000 : 65535, rng);
    std::vector<float> x(codes.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = qx.scale * (float(codes[i]) - float(qx.zero));
    std::vector<std::uint8_t> gcodes(s.c), bcodes(s.c);
    std::vector<double> greal(s.c), breal(s.c);
    for (std::uint32_t c = 0; c < s.c; ++c) {
        gcodes[c] = static_cast<std::uint8_t>(rng() % 256);
        bcodes[c] = static_cast<std::uint8_t>(rng() % 256);
        greal[c] = double(sg) * (int(gcodes[c]) - zg);
        breal[c] = double(bs) * (int(bcodes[c]) - bz);
    }
    // Here the reshaped order takes 32 slots per started group of 4 columns, so W = 5 gives 64. L
    // is already a multiple of 32, so Lp equals L and both orders hold one value word per slot.
    const std::uint32_t L = reshaped ? 32 * ceil_div(s.w, 4) : 32 * ceil_div(s.w, 32), Lp = 32 * ceil_div(L, 32);
    const std::vector<TensorArg> constants = {
        TensorArg("ff", {1, 1, 1, 1}).data<float>({float(eps)}),
        TensorArg("ni", {}).data<std::int32_t>({std::int32_t(s.c)}),
        TensorArg("nf", {}).data<float>({qx.scale}),
        TensorArg("nf", {}).data<float>({qy.scale}),
        TensorArg("nf", {}).data<float>({sg}),
        TensorArg("fB", {1, 1, 1, s.c}).quant(sg, zg).data(gcodes),
        TensorArg("fB", {1, 1, 1, s.c}).quant(bs, bz).data(bcodes),
        TensorArg("ni", {}).data<std::int32_t>({qy.zero}),
    };
    // Quantize writes the 16-bit layout directly, so the node numbers are one lower than in the
    // 8-bit graph. The position order changes only the moments operator; values and normalize are
    // the same for both.
    const std::vector<Node> nodes = {
        {"Quantize@cH.ff", TensorArg("cH", d).quant(qx.scale, qx.zero), {Ref::x()}},
        {std::string(reshaped ? "layernorm_q16_2d_moments_reshaped" : "layernorm_q16_2d_moments") + "@fi.cH",
         TensorArg("fi", {1, 1, 3, L}),
         {Ref::node(0)}},
        {"layernorm_q16_va_normvals_fixedpoint@fi.t.ni.nf*3.fi*2",
         TensorArg("fi", {1, 1, 3, Lp}),
         {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4), Ref::node(1)},
         true},
        {"layernorm_2d_adjust_gamma_q16@fh.fB", TensorArg("fh", {1, 1, 1, 2 * s.c}), {Ref::constant(5)}},
        {"layernorm_2d_adjust_beta_q16@fi.fB.ni.nf",
         TensorArg("fi", {1, 1, 1, s.c}),
         {Ref::constant(6), Ref::constant(7), Ref::constant(3)}},
        {"layernorm_q16_2d_normalize_fixedpoint@cH*2.fi.fh.fi",
         TensorArg("cH", d).quant(qy.scale, qy.zero),
         {Ref::node(0), Ref::node(2), Ref::node(3), Ref::node(4)}},
        {"Dequantize@ff.cH", TensorArg("ff", d), {Ref::node(5)}},
    };
    const std::vector<float> y = fx::chain::run(e, env, fx::chain::dag(d, constants, nodes), d, d, x);
    const ln::Scales k{eps, qx.scale, qy.scale, sg};
    std::vector<std::uint32_t> model(codes.size());
    std::vector<ln::Values> values;
    std::vector<std::int32_t> g(s.c);
    // The difference of two 8-bit codes lies within -255 to 255, so the clamp never takes effect
    // here. The gamma scale is not applied at this point but passed to the values through k.
    for (std::uint32_t c = 0; c < s.c; ++c)
        g[c] = std::clamp(int(gcodes[c]) - zg, -32768, 32767);
    for (std::size_t p = 0; p < codes.size() / s.c; ++p) {
        values.push_back(ln::values16({ln::sums(codes.data() + p * s.c, s.c)}, s.c, k));
        for (std::uint32_t c = 0; c < s.c; ++c)
            model[p * s.c + c] = ln::normalize16(codes[p * s.c + c], values.back(), g[c],
                                                 ln::beta16(bcodes[c], bs, bz, qy.scale, qy.zero));
    }
    // The 16-bit form keeps 15 fraction bits in the mean term, so that part of the tolerance is
    // 512 times smaller than with 6.
    compare(y, qy, model, double_layernorm(codes, s.c, qx, greal, breal, eps, qy, 65535, values, 15),
            "16-bit " + name(s, reshaped));
}

TEST_F(LayerNormChain, SixteenBitMatchesTheModelAndTheLayerNorm) {
    support::Rng rng(0x1E02, support::Rng::test_name_salt());
    for (std::uint32_t w : {3u, 5u, 8u})
        for (std::uint32_t c : {1u, 33u, 768u}) {
            run_sixteen(e, env, {w == 8 ? 3u : w, w, c}, true, rng);
            // Column order meets the normalize step's block order only within one block column.
            if (w <= 4) run_sixteen(e, env, {1, w, c}, false, rng);
        }
}

// N = 70000 channels take the double-precision path.
TEST_F(LayerNormChain, SixteenBitWideCountMatchesTheModelAndTheLayerNorm) {
    support::Rng rng(0x1E03, support::Rng::test_name_salt());
    // Codes capped at 50000 bound the sum by 70000 * 50000 = 3.5e9, under 2^32 = 4294967296; codes
    // up to 65535 could reach about 4.59e9.
    run_sixteen(e, env, {1, 2, 70000}, true, rng);
}

} // namespace
