// The quantized RMS norms as prepared graphs hold them, seen only through the engine library's exported
// kestrel_nn_* functions: the caller's floats are quantized (8-bit codes laid out in crouton blocks), the
// squares of offset-corrected codes, the reciprocal RMS per position, prepared gamma and prepared beta are
// computed in-graph from the raw constants, applied and dequantized. Every output code matches the scalar
// model of the chain code for code, and a double-precision RMS norm of the real values within one code
// (the apply step truncates).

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

class RmsNormChain : public fx::chain::EngineTest {};

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}

struct Quant {
    float scale;
    std::int32_t zero;
};

// Codes per position around a level of their own (a spread of their own), clipped to the range.
std::vector<std::uint32_t> draw_codes(const Dims &d, std::uint32_t top, support::Rng &rng) {
    const std::size_t positions = std::size_t(d[0]) * d[1] * d[2];
    std::vector<std::uint32_t> codes(positions * d[3]);
    for (std::size_t p = 0; p < positions; ++p) {
        const double mean = double(top) * std::uniform_real_distribution<double>(0.1, 0.9)(rng);
        const double sd = double(top) * std::uniform_real_distribution<double>(0.01, 0.2)(rng);
        std::normal_distribution<double> n(mean, sd);
        for (std::uint32_t c = 0; c < d[3]; ++c)
            codes[p * d[3] + c] = static_cast<std::uint32_t>(std::clamp(std::lround(n(rng)), 0l, long(top)));
    }
    return codes;
}

// The chain's codes against the model (exactly) and the double RMS norm (within one code: the truncation,
// plus what single precision leaves of the largest code, and for 8-bit codes the half-precision step's
// rounding of up to 1/16 below 256).
void compare(const std::vector<float> &y, Quant q, const std::vector<std::uint32_t> &model,
             const std::vector<double> &exact, double top, const std::string &what) {
    const double allowed = top > 255 ? 1.0 + 4e-6 * top : 1.0 + 1.0 / 16 + 1e-4;
    ASSERT_EQ(y.size(), model.size());
    std::size_t off_model = 0, off_exact = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double code = double(y[i]) / q.scale + q.zero;
        if (code != double(model[i]) && off_model++ < 5)
            ADD_FAILURE() << what << ": element " << i << " code " << code << ", the model " << model[i];
        const double e = std::clamp(exact[i], 0.0, top);
        if (std::abs(code - e) > allowed && off_exact++ < 5)
            ADD_FAILURE() << what << ": element " << i << " code " << code << ", the RMS norm " << exact[i];
    }
    EXPECT_EQ(off_model, 0u) << what;
    EXPECT_EQ(off_exact, 0u) << what;
}

// With max: the 16-bit chain's dynamic forms in a graph of dynamic shapes of those maximum dims, run on d.
void run_chain(fx::EngineClient &e, std::uint64_t env, const Dims &d, bool wide, support::Rng &rng,
               const Dims *max = nullptr) {
    const Dims &md = max != nullptr ? *max : d;
    const std::string dyn = max != nullptr ? "_dyn" : "";
    const std::uint32_t top = wide ? 65535 : 255, C = d[3];
    const Quant qx{wide ? 1.0f / 256 : 1.0f / 16, std::int32_t(rng() % (top + 1))};
    const Quant qy{wide ? 1.0f / 1024 : 1.0f / 32, std::int32_t(rng() % (top / 2)) + std::int32_t(top / 4)};
    const float eps = 1e-5f;
    const auto codes = draw_codes(d, top, rng);
    std::vector<float> x(codes.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = qx.scale * (float(codes[i]) - float(qx.zero));
    std::vector<float> gamma(C), beta(C);
    for (std::uint32_t c = 0; c < C; ++c) {
        gamma[c] = float(std::uniform_real_distribution<double>(-2, 2)(rng));
        beta[c] = float(std::uniform_real_distribution<double>(-3, 3)(rng));
    }
    const std::uint32_t L =
        wide ? 32 * md[0] * ceil_div(md[2], 4) : 32 * ceil_div(md[1], 4) * md[0] * ceil_div(md[2], 8);
    const std::vector<TensorArg> constants = {
        TensorArg("ff", {1, 1, 1, 1}).data<float>({eps}),
        TensorArg("ni", {}).data<std::int32_t>({std::int32_t(C)}),
        wide ? TensorArg("nf", {}).data<float>({qx.scale}) : TensorArg("ff", {1, 1, 1, 1}).data<float>({qx.scale}),
        TensorArg("nf", {}).data<float>({qy.scale}),
        TensorArg("ni", {}).data<std::int32_t>({qy.zero}),
        TensorArg("ff", {1, 1, 1, C}).data(gamma),
        TensorArg("ff", {1, 1, 1, C}).data(beta),
    };
    std::vector<Node> nodes;
    const std::string xc = wide ? "cH" : "cB";
    if (wide) {
        nodes.push_back({"Quantize@cH.ff", TensorArg("cH", md).quant(qx.scale, qx.zero), {Ref::x()}});
    } else {
        nodes.push_back({"Quantize@fB.ff", TensorArg("fB", d).quant(qx.scale, qx.zero), {Ref::x()}});
        nodes.push_back({"qu8_to_crt@cB.fB", TensorArg("cB", d).quant(qx.scale, qx.zero), {Ref::node(0)}});
    }
    const std::uint32_t xn = wide ? 0 : 1, m = xn + 1;
    nodes.push_back({wide ? "rmsnorm_16_compute_mean_squared" + dyn + "@fi.cH" : "rmsnorm_8_compute_mean_squared@fi.cB",
                     TensorArg("fi", {1, 1, wide ? 2u : 1u, L}),
                     {Ref::node(xn)}});
    nodes.push_back(
        {wide ? "rmsnorm_q16_normvals" + dyn + "@fi.t.ni.nf.fi*2" : "rmsnorm_quant_8_normvals@ff.t.ni.ff.fi*2",
         TensorArg(wide ? "fi" : "ff", {1, 1, 1, L}),
         {Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::node(m)},
         true});
    nodes.push_back(
        {"rmsnorm_16_gamma_adjust@ff*2.nf", TensorArg("ff", {1, 1, 1, C}), {Ref::constant(5), Ref::constant(3)}});
    nodes.push_back({"rmsnorm_16_beta_adjust@ff*2.nf.ni",
                     TensorArg("ff", {1, 1, 1, C}),
                     {Ref::constant(6), Ref::constant(3), Ref::constant(4)}});
    nodes.push_back({wide ? "rmsnorm_16_normalize" + dyn + "@cH*2.ff.fi.ff" : "rmsnorm_8_normalize@cB*2.ff*3",
                     TensorArg(xc, md).quant(qy.scale, qy.zero),
                     {Ref::node(xn), Ref::node(m + 2), Ref::node(m + 1), Ref::node(m + 3)}});
    nodes.push_back({"Dequantize@ff." + xc, TensorArg("ff", md), {Ref::node(m + 4)}});
    const std::vector<float> y =
        max != nullptr ? fx::chain::run_dynamic(e, env, fx::chain::dag_dynamic(md, constants, nodes), d, md, d, x)
                       : fx::chain::run(e, env, fx::chain::dag(d, constants, nodes), d, d, x);

    std::vector<std::uint32_t> model(codes.size());
    std::vector<double> exact(codes.size());
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w) {
                const std::size_t p0 = ((std::size_t(b) * d[1] + h) * d[2] + w) * C;
                std::uint64_t S = 0;
                double ms = 0;
                for (std::uint32_t c = 0; c < C; ++c) {
                    const std::int64_t v = std::int64_t(codes[p0 + c]) - qx.zero;
                    S += std::uint64_t(v * v);
                    ms += (double(qx.scale) * double(v)) * (double(qx.scale) * double(v));
                }
                ms /= C;
                const float r = ln::rms_reciprocal(S, C, eps, qx.scale, wide);
                for (std::uint32_t c = 0; c < C; ++c) {
                    const float g = ln::rms_gamma(gamma[c], qy.scale), bb = ln::rms_beta(beta[c], qy.scale, qy.zero);
                    model[p0 + c] = wide ? ln::rms_apply16(codes[p0 + c], qx.zero, g, r, bb)
                                         : ln::rms_apply8(codes[p0 + c], qx.zero, g, r, bb);
                    const double xr = double(qx.scale) * (double(codes[p0 + c]) - qx.zero);
                    exact[p0 + c] =
                        (double(beta[c]) + double(gamma[c]) * xr / std::sqrt(ms + double(eps))) / qy.scale + qy.zero;
                }
            }
    std::string what = std::string(wide ? "16-bit " : "8-bit ") + dyn + " ";
    for (std::uint32_t v : d)
        what += std::to_string(v) + " ";
    compare(y, qy, model, exact, top, what);
}

TEST_F(RmsNormChain, SixteenBitMatchesTheModelAndTheRmsNorm) {
    support::Rng rng(0x2C01, support::Rng::test_name_salt());
    for (const Dims &d : {Dims{1, 1, 7, 768}, Dims{1, 1, 4, 1}, Dims{1, 3, 5, 64}, Dims{1, 8, 9, 33}})
        run_chain(e, env, d, true, rng);
}

// H = 6: two four-row groups per block column (the second half empty); H = 12: rows from the second block row.
TEST_F(RmsNormChain, EightBitMatchesTheModelAndTheRmsNorm) {
    support::Rng rng(0x2C02, support::Rng::test_name_salt());
    for (const Dims &d : {Dims{1, 6, 9, 64}, Dims{1, 12, 5, 33}, Dims{1, 1, 8, 768}})
        run_chain(e, env, d, false, rng);
}

// The dynamic forms in a graph of dynamic shapes: inputs of fewer columns (and rows) than their maximum give the
// moments and values their lengths at execution.
TEST_F(RmsNormChain, SixteenBitDynamicFormsTakeShapesBelowTheirMaximum) {
    support::Rng rng(0x2C03, support::Rng::test_name_salt());
    const Dims max = {1, 3, 12, 64};
    for (const Dims &d : {Dims{1, 3, 7, 64}, Dims{1, 2, 12, 64}, Dims{1, 3, 1, 64}})
        run_chain(e, env, d, true, rng, &max);
}

} // namespace
