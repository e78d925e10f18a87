// The older layer-norm operator set as prepared graphs of earlier releases hold it, seen only through the
// engine library's exported kestrel_nn_* functions: the current moments operators, then the older
// normalization values, float gamma and beta preparation and normalize. Every output code matches the scalar
// model of the older chain code for code, a double-precision layer norm within one code, and the current
// chain of the same layer norm (run beside it on the same data) within their two roundings.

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

// Supplies the e and env that the tests hand to run_case; it has no state of its own.
class LayerNormCompatChain : public fx::chain::EngineTest {};

// Used for padded tensor lengths: 9 columns in groups of 8 need ceil_div(9, 8) = 2 groups. b must
// not be 0.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}

// Codes per position around a level of their own with a spread of at least a few codes (the 8-bit values
// form the variance from 24-bit sums, which a spread below a code would leave to their rounding).
std::vector<std::uint32_t> draw_codes(const Dims &d, std::uint32_t top, support::Rng &rng) {
    // The batch size is taken to be 1; d[0] is not read.
    const std::size_t positions = std::size_t(d[1]) * d[2];
    std::vector<std::uint32_t> codes(positions * d[3]);
    for (std::size_t p = 0; p < positions; ++p) {
        const double mean = double(top) * std::uniform_real_distribution<double>(0.2, 0.8)(rng);
        // At least 3 percent of the range, which is 7.65 codes for 8 bits and about 1966 for 16
        // bits. The deviation is therefore always positive, as std::normal_distribution requires.
        const double sd = double(top) * std::uniform_real_distribution<double>(0.03, 0.15)(rng);
        std::normal_distribution<double> n(mean, sd);
        // Clamping the signed value before the cast keeps negative draws from wrapping to large
        // codes.
        for (std::uint32_t c = 0; c < d[3]; ++c)
            codes[p * d[3] + c] = static_cast<std::uint32_t>(std::clamp(std::lround(n(rng)), 0l, long(top)));
    }
    return codes;
}

// Real value = scale * (code - zero). The scales used below are powers of two, which lets codes be
// recovered exactly from dequantized floats.
struct Quant {
    float scale;
    std::int32_t zero;
};

// wide selects 16-bit codes over 8-bit ones, reshaped the position order. The key must agree with
// both flags, since run_case also searches it to pick the scalar model.
struct Form {
    bool wide, reshaped;
    std::string values_key; // the older normalization values of the chain
};

// The older chain and, on the same data, the current one; outputs as codes.
void run_case(fx::EngineClient &e, std::uint64_t env, const Dims &d, const Form &f, support::Rng &rng) {
    // The modulus for the input zero point below is top + 1, so the top code itself can be drawn.
    const std::uint32_t top = f.wide ? 65535 : 255, C = d[3];
    const Quant qx{f.wide ? 1.0f / 256 : 1.0f / 16, std::int32_t(rng() % (top + 1))};
    // The output zero point lies in the middle part of the range: 63 to 189 for 8 bits, 16383 to
    // 49149 for 16 bits.
    const Quant qy{f.wide ? 1.0f / 1024 : 1.0f / 32, std::int32_t(rng() % (top / 2)) + std::int32_t(top / 4)};
    const float sg = 1.0f / 128, eps = 1e-4f;
    const std::int32_t zg = std::int32_t(rng() % 256);
    const auto codes = draw_codes(d, top, rng);
    // Floats built from codes with a power-of-two scale quantize back to the same codes, so both
    // chains and the model start from identical input.
    std::vector<float> x(codes.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = qx.scale * (float(codes[i]) - float(qx.zero));
    std::vector<std::uint8_t> gcodes(C);
    // The older chain takes gamma as floats and the current one as codes. Each float is an integer
    // over 128 and so exact, which means the two describe the same gamma. Beta is rounded to a
    // multiple of 1 / 4096: 1.23456 becomes 5057 / 4096.
    std::vector<float> gamma(C), beta(C);
    for (std::uint32_t c = 0; c < C; ++c) {
        gcodes[c] = static_cast<std::uint8_t>(rng() % 256);
        gamma[c] = sg * float(int(gcodes[c]) - zg);
        beta[c] = float(std::lround(std::uniform_real_distribution<double>(-3, 3)(rng) * 4096)) / 4096.0f;
    }
    // Moments and values lengths of the current set's position orders.
    const std::uint32_t L = f.wide ? (f.reshaped ? 32 * ceil_div(d[2], 4) : 32 * ceil_div(d[2], 32))
                                   : (f.reshaped ? 64 * ceil_div(d[2], 8) : 32 * ceil_div(d[2], 32));
    // One word per slot in the reshaped order, 32 in the plain one, where L = 32 gives 1024. The
    // current 16-bit values do not use this length; they get their own below.
    const std::uint32_t Lp = f.reshaped ? L : 32 * L;
    const std::string xc = f.wide ? "cH" : "cB", sfx = f.reshaped ? "_reshaped" : "";
    // Quantize through moments is common to both chains. Each copies this list and appends its own
    // steps, so the node numbers up to the moments agree.
    std::vector<Node> head;
    if (f.wide) {
        head.push_back({"Quantize@cH.ff", TensorArg("cH", d).quant(qx.scale, qx.zero), {Ref::x()}});
    } else {
        head.push_back({"Quantize@fB.ff", TensorArg("fB", d).quant(qx.scale, qx.zero), {Ref::x()}});
        head.push_back({"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(qx.scale, qx.zero), {Ref::node(0)}});
    }
    // xn is the node holding the input codes and m the moments node: 0 and 1 for 16 bits, 1 and 2
    // for 8 bits, where the layout step adds a node. The steps after the moments are m + 1 to m +
    // 4 in both chains.
    const std::uint32_t xn = f.wide ? 0 : 1, m = xn + 1;
    head.push_back({std::string(f.wide ? "layernorm_q16_2d_moments" : "layernorm_2d_moments") + sfx + "@fi." + xc,
                    TensorArg("fi", {1, 1, f.wide ? 3u : 2u, L}),
                    {Ref::node(xn)}});

    // The older chain.
    const std::vector<TensorArg> older_constants = {
        TensorArg("ff", {1, 1, 1, 1}).data<float>({eps}), TensorArg("ni", {}).data<std::int32_t>({std::int32_t(C)}),
        TensorArg("nf", {}).data<float>({qx.scale}),      TensorArg("nf", {}).data<float>({0.0f}),
        TensorArg("nf", {}).data<float>({qy.scale}),      TensorArg("ni", {}).data<std::int32_t>({qy.zero}),
        TensorArg("ff", {1, 1, 1, C}).data(gamma),        TensorArg("ff", {1, 1, 1, C}).data(beta),
    };
    std::vector<Node> older = head;
    // The older values depend on the input scale only and have two rows, not three. The output
    // scale comes in through gamma and beta, which both read constant 4.
    older.push_back({f.values_key,
                     TensorArg("fi", {1, 1, 2, Lp}),
                     {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::node(m)},
                     true});
    older.push_back(
        {"layernorm_2d_adjust_gamma@fi.ff.nf", TensorArg("fi", {1, 1, 1, C}), {Ref::constant(6), Ref::constant(4)}});
    // Beta is divided by the output scale and shifted by the output zero point here, so normalize
    // has nothing left to add before rounding.
    older.push_back({"layernorm_2d_adjust_beta@fi.ff.nf.ni",
                     TensorArg("fi", {1, 1, 1, C}),
                     {Ref::constant(7), Ref::constant(4), Ref::constant(5)}});
    older.push_back(
        {std::string(f.wide ? "layernorm_q16_2d_normalize" : "layernorm_2d_normalize") + sfx + "@" + xc + "*2.fi*3",
         TensorArg(xc, d).quant(qy.scale, qy.zero),
         {Ref::node(xn), Ref::node(m + 1), Ref::node(m + 2), Ref::node(m + 3)}});
    older.push_back({"Dequantize@ff." + xc, TensorArg("ff", d), {Ref::node(m + 4)}});
    const std::vector<float> y = fx::chain::run(e, env, fx::chain::dag(d, older_constants, older), d, d, x);

    // The current chain (16-bit: reshaped order only; the plain 16-bit normalize takes block order).
    std::vector<float> cur;
    // When this is skipped cur stays empty, which later turns off the comparison with the current
    // chain.
    if (!f.wide || f.reshaped) {
        const std::vector<TensorArg> constants = {
            TensorArg("ff", {1, 1, 1, 1}).data<float>({eps}),
            TensorArg("ni", {}).data<std::int32_t>({std::int32_t(C)}),
            TensorArg("nf", {}).data<float>({qx.scale}),
            TensorArg("nf", {}).data<float>({qy.scale}),
            TensorArg("nf", {}).data<float>({sg}),
            TensorArg("fB", {1, 1, 1, C}).quant(sg, zg).data(gcodes),
            TensorArg("ff", {1, 1, 1, C}).data(beta),
            TensorArg("ni", {}).data<std::int32_t>({qy.zero}),
        };
        std::vector<Node> nodes = head;
        const std::uint32_t blocks = ceil_div(C, 32);
        // A copy, because the 16-bit branch appends its beta codes as constant 8; constants 0 to 7
        // keep their numbers for both widths.
        std::vector<TensorArg> all = constants;
        if (f.wide) {
            // The 16-bit beta preparation takes codes: beta as 16-bit codes of 1/4096 around 32768 (exact, beta
            // being drawn on that grid).
            std::vector<std::uint16_t> bcodes(C);
            // Beta within -3 to 3 gives codes from 20480 to 45056, so the cast to 16 bits loses
            // nothing.
            for (std::uint32_t c = 0; c < C; ++c)
                bcodes[c] = static_cast<std::uint16_t>(std::lround(beta[c] * 4096.0f) + 32768);
            all.push_back(TensorArg("fH", {1, 1, 1, C}).quant(1.0f / 4096, 32768).data(bcodes));
            nodes.push_back({"layernorm_q16_va_normvals_fixedpoint@fi.t.ni.nf*3.fi*2",
                             TensorArg("fi", {1, 1, 3, 32 * ceil_div(L, 32)}),
                             {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4),
                              Ref::node(m)},
                             true});
            // Gamma goes in as its 8-bit codes, constant 5; the gamma scale goes to the values
            // step as constant 4.
            nodes.push_back(
                {"layernorm_2d_adjust_gamma_q16@fh.fB", TensorArg("fh", {1, 1, 1, 2 * C}), {Ref::constant(5)}});
            nodes.push_back({"layernorm_2d_adjust_beta_q16@fi.fH.ni.nf",
                             TensorArg("fi", {1, 1, 1, C}),
                             {Ref::constant(8), Ref::constant(7), Ref::constant(3)}});
        } else {
            nodes.push_back({"layernorm_2d_quant_va_normvals" + sfx + ".fixed@fi.t.ni.nf*3.fi*2",
                             TensorArg("fi", {1, 1, 3, Lp}),
                             {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4),
                              Ref::node(m)},
                             true});
            // Rows are padded to whole blocks of 32 channels: C = 40 takes 2 blocks, so 128
            // elements per gamma row and 64 per beta row.
            nodes.push_back({"layernorm_2d_adjust_gamma_fixedpoint@fh.fB",
                             TensorArg("fh", {1, 1, 2, 64 * blocks}),
                             {Ref::constant(5)}});
            nodes.push_back({"layernorm_2d_adjust_beta_fixedpoint@fi.t.ni.nf",
                             TensorArg("fi", {1, 1, 4, 32 * blocks}),
                             {Ref::constant(6), Ref::constant(7), Ref::constant(3)}});
        }
        // The 16-bit key has no reshaped variant, so the suffix is added for 8 bits only.
        nodes.push_back({f.wide ? "layernorm_q16_2d_normalize_fixedpoint@cH*2.fi.fh.fi"
                                : "layernorm_2d_normalize" + sfx + "_fixedpoint@cB*2.fi.fh.fi",
                         TensorArg(xc, d).quant(qy.scale, qy.zero),
                         {Ref::node(xn), Ref::node(m + 1), Ref::node(m + 2), Ref::node(m + 3)}});
        nodes.push_back({"Dequantize@ff." + xc, TensorArg("ff", d), {Ref::node(m + 4)}});
        cur = fx::chain::run(e, env, fx::chain::dag(d, all, nodes), d, d, x);
    }

    // The model of the older chain and the double layer norm.
    std::string what = f.values_key + " ";
    for (std::uint32_t v : d)
        what += std::to_string(v) + " ";
    // The counters advance after the && tests below, so every mismatch counts while at most five
    // of each kind are printed.
    std::size_t off_model = 0, off_exact = 0, off_current = 0;
    for (std::size_t p = 0; p < codes.size() / C; ++p) {
        std::vector<std::uint32_t> pc(codes.begin() + p * C, codes.begin() + (p + 1) * C);
        const ln::Sums s = ln::sums(pc.data(), C);
        // Three models for five keys: one for both 8-bit forms, and two for 16 bits. Searching for
        // "reshaped@" with the @ leaves out the key ending in reshaped_ref, which goes to the ref
        // model together with the plain form.
        const ln::FloatValues v = !f.wide ? ln::older_values8({s}, C, eps, qx.scale)
                                  : f.values_key.find("reshaped@") != std::string::npos
                                      ? ln::older_values16_vexa({s}, C, eps, qx.scale)
                                      : ln::older_values16_ref({s}, C, eps, qx.scale);
        // Mean and variance are kept in code units; the input zero point cancels in x - mean, so
        // it never appears.
        double mean = 0, var = 0;
        for (std::uint32_t c = 0; c < C; ++c)
            mean += double(pc[c]);
        mean /= C;
        for (std::uint32_t c = 0; c < C; ++c)
            var += (double(pc[c]) - mean) * (double(pc[c]) - mean);
        var /= C;
        for (std::uint32_t c = 0; c < C; ++c) {
            const std::size_t i = p * C + c;
            // Single precision on purpose, with the reciprocal of the scale, to follow the same
            // arithmetic as the prepared gamma and beta.
            const float g = gamma[c] * (1.0f / qy.scale), b = beta[c] * (1.0f / qy.scale) + float(qy.zero);
            const std::uint32_t model = ln::older_normalize(pc[c], v, g, b, top);
            const double code = double(y[i]) / qy.scale + qy.zero;
            if (code != double(model) && off_model++ < 5)
                ADD_FAILURE() << what << "element " << i << " code " << code << ", the model " << model;
            // With the variance in codes, eps has to be divided by the squared input scale: 1e-4
            // becomes 0.0256 for a scale of 1 / 16 and 6.5536 for 1 / 256.
            const double z = (double(pc[c]) - mean) / std::sqrt(var + double(eps) / (double(qx.scale) * qx.scale));
            // Clamped to the code range but not rounded, so half a code of the 0.55 allowed below
            // belongs to the chain's own rounding.
            const double exact = std::clamp((double(gamma[c]) * z + beta[c]) / qy.scale + qy.zero, 0.0, double(top));
            // Rounding half up, and what single precision (and the 8-bit values' 24-bit sums) leave.
            if (std::abs(code - exact) > 0.55 && off_exact++ < 5)
                ADD_FAILURE() << what << "element " << i << " code " << code << ", the layer norm " << exact;
            if (!cur.empty()) {
                // Away from the clamp, exact - b is the normalized term in output codes. A term of
                // 2000 codes widens the bound from 1.5 to 3.5, as the current chain's multiplier
                // error grows with it.
                const double cc = double(cur[i]) / qy.scale + qy.zero;
                // The current chain's own bound (its formats) and the older one's rounding.
                if (std::abs(code - cc) > 1.5 + 1e-3 * std::abs(exact - b) && off_current++ < 5)
                    ADD_FAILURE() << what << "element " << i << " code " << code << ", the current chain " << cc;
            }
        }
    }
    EXPECT_EQ(off_model, 0u) << what;
    EXPECT_EQ(off_exact, 0u) << what;
    // Stays 0 for the plain 16-bit form, where there is no current chain to compare with.
    EXPECT_EQ(off_current, 0u) << what;
}

TEST_F(LayerNormCompatChain, EightBitReproducesTheCurrentChain) {
    support::Rng rng(0x2D01, support::Rng::test_name_salt());
    for (const Dims &d : {Dims{1, 1, 5, 768}, Dims{1, 1, 3, 33}})
        run_case(e, env, d, {false, false, "layernorm_2d_quant_va_normvals@fi.t.ni.nf*2.fi*2"}, rng);
    // W = 9 spills into a second group of 8 columns, so L = 128; H = 8 fills all the rows of a
    // single group.
    for (const Dims &d : {Dims{1, 3, 9, 64}, Dims{1, 8, 4, 40}})
        run_case(e, env, d, {false, true, "layernorm_2d_quant_va_normvals_reshaped@fi.t.ni.nf*2.fi*2"}, rng);
}

TEST_F(LayerNormCompatChain, SixteenBitReproducesTheCurrentChain) {
    support::Rng rng(0x2D02, support::Rng::test_name_salt());
    // W = 6 is wider than one group of 4 columns, which the older plain normalize accepts because
    // it takes its positions in column order.
    for (const Dims &d : {Dims{1, 1, 6, 768}, Dims{1, 1, 3, 33}})
        run_case(e, env, d, {true, false, "layernorm_q16_2d_va_normvals@fi.t.ni.nf*2.fi*2"}, rng);
    // Both reshaped keys run the same shapes, each against its own model. The generator carries on
    // between cases, so the data differ. W = 8 fills two groups of 4 columns, W = 5 only starts
    // the second; L is 64 for both.
    for (const char *key : {"layernorm_q16_2d_va_normvals_reshaped@fi.t.ni.nf*2.fi*2",
                            "layernorm_q16_2d_va_normvals_reshaped_ref@fi.t.ni.nf*2.fi*2"})
        for (const Dims &d : {Dims{1, 3, 8, 64}, Dims{1, 8, 5, 40}})
            run_case(e, env, d, {true, true, key}, rng);
}

} // namespace
