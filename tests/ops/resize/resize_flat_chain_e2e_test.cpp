// The flat 8-bit slices inside a whole graph, seen only through the engine library's exported kestrel_nn_*
// functions: a flat 1x20x20x32 input upscaled by 4 (steps 1/4 from row and column 0: the upscale-by-4
// kernel), then downscaled 5:3 with half-pixel centres from the prepared tables, into the graph's flat
// output. The codes equal models of both steps code for code: the 4 x 4 weights in sixteenths rounded once,
// and the tables' rows blended in 15-bit weights times 64 and saturated, then the columns.

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr std::uint32_t kH = 20, kW = 20, kD = 32, kUp = 80, kDown = 48;
constexpr float kScale = 0.5f;
constexpr std::int32_t kOffset = 3;

fx::TensorArg words(const std::vector<std::int32_t> &w, Dims dims = {}) {
    if (dims.empty()) dims = {1, 1, 1, static_cast<std::uint32_t>(w.size())};
    return fx::TensorArg("fi", dims).data(w);
}
std::uint32_t last(std::int64_t i, std::uint32_t n) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, std::int64_t(n) - 1));
}

// Upscale by 4 from row and column 0: output (4g + ky, 4c + kx) weighs rows g, g + 1 and columns c, c + 1
// (clamped) by (4 - k) and k, rounded once.
Codes x4(const Codes &in) {
    Codes o{1, 4 * in.h, 4 * in.w, in.d, {}};
    for (std::uint32_t y = 0; y < o.h; ++y)
        for (std::uint32_t x = 0; x < o.w; ++x)
            for (std::uint32_t d = 0; d < in.d; ++d) {
                const std::uint32_t r = last(y / 4, in.h), r1 = last(y / 4 + 1, in.h);
                const std::uint32_t c = last(x / 4, in.w), c1 = last(x / 4 + 1, in.w);
                const std::uint32_t ky = y % 4, kx = x % 4;
                const std::uint32_t s = (4 - ky) * (4 - kx) * in.at(0, r, c, d) + (4 - ky) * kx * in.at(0, r, c1, d) +
                                        ky * (4 - kx) * in.at(0, r1, c, d) + ky * kx * in.at(0, r1, c1, d);
                o.v.push_back((s + 8) >> 4);
            }
    return o;
}

// Entry e of row k of a table (16-bit entries, two to a word, low half first).
std::uint32_t entry(const fx::resize::FlatTable &t, std::uint32_t k, std::uint32_t e) {
    const auto w = static_cast<std::uint32_t>(t.words[std::size_t(k) * t.n + e / 2]);
    return e % 2 == 0 ? w & 0xFFFF : w >> 16;
}
std::int64_t sat16(std::int64_t v) {
    return std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX);
}
// From the tables: output row r blends input row index(r) (weight 0x8000 - w) with the row below (w), in
// 32768ths times 128, over 2^16 and saturated; column j blends its left pixel (u) with the next one (0x8000 -
// u) in unsigned 32 bits; the code the low byte of the saturated ((h >> 5) + 2^15) >> 16.
Codes from_tables(const Codes &in, const fx::resize::FlatTable &ht, const fx::resize::FlatTable &wt, std::uint32_t ho,
                  std::uint32_t wo) {
    Codes o{1, ho, wo, in.d, {}};
    for (std::uint32_t r = 0; r < ho; ++r) {
        const std::int64_t w = entry(ht, 0, r), row = entry(ht, 1, r);
        const std::uint32_t ra = last(row, in.h), rb = last(row + 1, in.h);
        for (std::uint32_t j = 0; j < wo; ++j) {
            const std::uint32_t u = entry(wt, 0, j), col = entry(wt, 1, j);
            const std::uint32_t ca = last(col, in.w), cb = last(std::int64_t{col} + 1, in.w);
            for (std::uint32_t d = 0; d < in.d; ++d) {
                auto v = [&](std::uint32_t c) {
                    return sat16((std::int64_t{in.at(0, ra, c, d)} * 128 * (0x8000 - w) +
                                  std::int64_t{in.at(0, rb, c, d)} * 128 * w + 0x8000) >>
                                 16);
                };
                const std::uint32_t h = static_cast<std::uint32_t>(v(ca)) * u +
                                        static_cast<std::uint32_t>(v(cb)) * std::max<std::uint32_t>(0x8000 - u, 0);
                const std::int64_t code = sat16(((std::int64_t{h >> 5}) + 0x8000) >> 16);
                o.v.push_back(static_cast<std::uint32_t>(code) & 0xFF);
            }
        }
    }
    return o;
}

class ResizeFlatChain : public fx::chain::EngineTest {};

TEST_F(ResizeFlatChain, UpscaleBy4ThenFromTables) {
    support::Rng rng(0xF1A2, support::Rng::test_name_salt());
    const Dims in{1, kH, kW, kD}, up{1, kUp, kUp, kD}, out{1, kDown, kDown, kD};
    const fx::resize::AxisMap m4 = fx::resize::axis_map(kH, kUp, false, false);
    const fx::resize::AxisMap m53 = fx::resize::axis_map(kUp, kDown, false, true);
    const fx::resize::SliceAxis a4 = fx::resize::slice_axis(m4, 0, kUp, true);
    const fx::resize::SliceAxis a53 = fx::resize::slice_axis(m53, 0, kDown, true);
    const fx::resize::FlatTable ht = fx::resize::flat_table(m53, 0, kDown, false, 0);
    const fx::resize::FlatTable wt = fx::resize::flat_table(m53, 0, kDown, true);
    const std::vector<fx::TensorArg> consts = {words(a4.words()), words(a53.words()), words(ht.words, {1, 1, 2, ht.n}),
                                               words(wt.words, {1, 1, 2, wt.n})};
    const std::vector<Node> nodes = {
        {"ResizeBilinear_slice_flat@fB*2.fi*2",
         fx::TensorArg("fB", up).quant(kScale, kOffset),
         {Ref::x(), Ref::constant(0), Ref::constant(0)}},
        {"ResizeBilinear_general_slice_flat@fB*2.fi*4",
         fx::TensorArg("fB", out).quant(kScale, kOffset),
         {Ref::node(0), Ref::constant(1), Ref::constant(1), Ref::constant(2), Ref::constant(3)}},
    };
    Codes x{1, kH, kW, kD, {}};
    for (std::size_t k = 0; k < std::size_t(kH) * kW * kD; ++k)
        x.v.push_back(static_cast<std::uint32_t>(rng.uniform(0, 255)));
    const std::uint32_t graph = restore(fx::chain::dag(fx::TensorArg("fB", in).quant(kScale, kOffset), consts, nodes));
    ASSERT_NE(graph, 0u);
    std::vector<std::uint8_t> xin(x.v.begin(), x.v.end()), z(std::size_t(kDown) * kDown * kD, 0xEE);
    kestrel_nn_tensordef ti = fx::tensordef(in, xin), to = fx::tensordef(out, z);
    ASSERT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
    EXPECT_EQ(e.del(env, graph), 0);

    const Codes want = from_tables(x4(x), ht, wt, kDown, kDown);
    ASSERT_EQ(want.v.size(), z.size());
    for (std::size_t k = 0; k < z.size(); ++k)
        ASSERT_EQ(std::uint32_t(z[k]), want.v[k]) << "element " << k;
}

} // namespace
