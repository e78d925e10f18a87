// The fixed-ratio slice resizes inside whole graphs, seen only through the engine library's exported
// kestrel_nn_* functions: flat 8-bit codes moved into a TCM crouton, upscaled by 2 with half-pixel centres
// and halved again into a requantizing output; and 16-bit codes moved into TCM and back to main memory,
// upscaled by 4 from row 0, both made flat for the graph's output. The codes equal the fixed-ratio model
// (each output's two neighbours per axis in eighths, rounded once, the 16-bit x4 alike) and, where the
// quantization changes, its requantize words, code for code.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "models/resize_model.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/resize_slices.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;
using fx::resize::Codes;

constexpr std::uint32_t kH = 12, kW = 16, kD = 40;
constexpr float kScale = 0.05f;
constexpr std::int32_t kOffset = 100, kOutOffset = 90;

fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(w.size())}).data(w);
}
// The descriptor of a whole axis from in to out, plain or with half-pixel centres.
fx::TensorArg whole_axis(std::uint32_t in, std::uint32_t out, bool half_pixel) {
    const fx::resize::AxisMap m = fx::resize::axis_map(in, out, false, half_pixel);
    return words(fx::resize::slice_axis(m, 0, out, true).words());
}
// Every output of a fixed ratio: terms t, the input window's origin row and column.
Codes fixed(const Codes &in, const fx::resize::FixedTerms &t, std::int64_t row, std::int64_t col, std::uint32_t ho,
            std::uint32_t wo) {
    Codes o{1, ho, wo, in.d, {}};
    for (std::uint32_t r = 0; r < ho; ++r)
        for (std::uint32_t c = 0; c < wo; ++c)
            for (std::uint32_t d = 0; d < in.d; ++d)
                o.v.push_back(
                    fx::resize::fixed_ratio_value(t, row, col, r, c, in.h, in.w, [&](std::int64_t y, std::int64_t x) {
                        return std::int64_t(in.at(0, std::uint32_t(y), std::uint32_t(x), d));
                    }));
    return o;
}
Codes random_codes(support::Rng &rng, std::uint32_t top) {
    Codes c{1, kH, kW, kD, {}};
    for (std::size_t k = 0; k < std::size_t(kH) * kW * kD; ++k)
        c.v.push_back(static_cast<std::uint32_t>(rng.uniform(0, int(top))));
    return c;
}

class ResizeFixedChain : public fx::chain::EngineTest {};

// x2 half-pixel: output o at o / 2 - 1/4, 6 eighths past input -1 (origin -1), 4 eighths per output; the half
// from a start of 1/2: 4 eighths past row 0, 16 per output.
TEST_F(ResizeFixedChain, HalfPixelX2ThenHalfIn8Bits) {
    support::Rng rng(0xF12E, support::Rng::test_name_salt());
    const Dims in{1, kH, kW, kD}, up{1, 2 * kH, 2 * kW, kD}, out{1, kH, kW, kD};
    const std::vector<fx::TensorArg> consts = {whole_axis(kH, 2 * kH, true), whole_axis(kW, 2 * kW, true),
                                               whole_axis(2 * kH, kH, true), whole_axis(2 * kW, kW, true)};
    const std::vector<Node> nodes = {
        {"ConvLayer.opt.activations_to_vtcm@CB.fB.", fx::TensorArg("CB", in).quant(kScale, kOffset), {Ref::x()}},
        {"ResizeBilinear_slice.tcm_special@CB*2.fi*2",
         fx::TensorArg("CB", up).quant(kScale, kOffset),
         {Ref::node(0), Ref::constant(0), Ref::constant(1)}},
        {"ResizeBilinear_slice.tcm_special@CB*2.fi*2",
         fx::TensorArg("CB", out).quant(kScale, kOutOffset),
         {Ref::node(1), Ref::constant(2), Ref::constant(3)}},
        {"ConvLayer.opt.activations_from_vtcm@cB.CB.",
         fx::TensorArg("cB", out).quant(kScale, kOutOffset),
         {Ref::node(2)}},
        {"ForceFormat_Flat@fB.cB", fx::TensorArg("fB", out).quant(kScale, kOutOffset), {Ref::node(3)}},
    };
    const Codes x = random_codes(rng, 255);
    const std::uint32_t graph = restore(fx::chain::dag(fx::TensorArg("fB", in).quant(kScale, kOffset), consts, nodes));
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> xin(x.v.begin(), x.v.end()), z(std::size_t(kH) * kW * kD, 0xEE);
    kestrel_nn_tensordef ti = fx::tensordef(in, xin), to = fx::tensordef(out, z);
    ASSERT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);

    const Codes doubled = fixed(x, {6, 4}, -1, -1, 2 * kH, 2 * kW);
    const Codes halved = fixed(doubled, {4, 16}, 0, 0, kH, kW);
    const fx::resize::Words q = fx::resize::requant_words(1.0f, kOffset, kOutOffset);
    ASSERT_TRUE(q.requant);
    for (std::size_t k = 0; k < z.size(); ++k)
        ASSERT_EQ(std::uint32_t(z[k]), fx::resize::requantize(halved.v[k], q.scale, q.offset, false)) << k;
}

// x4 from row 0: 2 eighths per output.
TEST_F(ResizeFixedChain, X4In16BitsFromMainMemory) {
    support::Rng rng(0xF13E, support::Rng::test_name_salt());
    const Dims in{1, kH, kW, kD}, out{1, 4 * kH, 4 * kW, kD};
    const std::vector<fx::TensorArg> consts = {whole_axis(kH, 4 * kH, false), whole_axis(kW, 4 * kW, false)};
    const std::vector<Node> nodes = {
        {"ConvLayer.opt.activations_to_vtcm@CH.fH.", fx::TensorArg("CH", in).quant(kScale, kOffset), {Ref::x()}},
        {"ConvLayer.opt.activations_from_vtcm@cH.CH.", fx::TensorArg("cH", in).quant(kScale, kOffset), {Ref::node(0)}},
        {"ResizeBilinear_slice_special@cH*2.fi*2",
         fx::TensorArg("cH", out).quant(kScale, kOffset),
         {Ref::node(1), Ref::constant(0), Ref::constant(1)}},
        {"ForceFormat_Flat@fH.cH", fx::TensorArg("fH", out).quant(kScale, kOffset), {Ref::node(2)}},
    };
    const Codes x = random_codes(rng, 65535);
    const std::uint32_t graph = restore(fx::chain::dag(fx::TensorArg("fH", in).quant(kScale, kOffset), consts, nodes));
    ASSERT_NE(graph, 0u);
    std::vector<std::uint16_t> xin(x.v.begin(), x.v.end()), z(std::size_t(4 * kH) * 4 * kW * kD, 0xEEEE);
    kestrel_nn_tensordef ti = fx::tensordef(in, xin), to = fx::tensordef(out, z);
    ASSERT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);

    const Codes want = fixed(x, {0, 2}, 0, 0, 4 * kH, 4 * kW);
    for (std::size_t k = 0; k < z.size(); ++k)
        ASSERT_EQ(std::uint32_t(z[k]), want.v[k]) << k;
}

} // namespace
