// The fixed-ratio cubic resize inside a whole graph, seen only through the engine library's exported
// kestrel_nn_* functions: flat 16-bit codes moved into a TCM crouton and upscaled by 2 with half-pixel
// centres, moved back to main memory and made flat for the graph's output. The codes equal a model of the
// integer passes (taps less the zero point, half-coefficients rounded half up, the phase's powers of two as shifts,
// columns first, then rows, requantized once) code for code, and lie within the integer passes' truncations of Keys'
// cubic convolution on the real values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "models/resize_model.h"
#include "nyra/kestrel_nn.h"
#include "support/chain_graph.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Node;
using fx::chain::Ref;
using i64 = std::int64_t;

constexpr float kScale = 0.5f, kA = -0.75f;
constexpr std::int32_t kInOffset = 30000, kOutOffset = 31000;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// A = -0.75 in Q12; equal scales give a ratio of exactly 1, so M = 32767 with no shift.
constexpr int kS = 12;
constexpr i64 kAq = -3072, kM = 32767;

i64 floor_div_pow2(i64 v, int m) {
    return v >= 0 ? v / (i64{1} << m) : -((-v + (i64{1} << m) - 1) / (i64{1} << m));
}
// h times n / 2^m as its powers of two, those below 2^m each truncated toward minus infinity.
i64 powers(i64 h, i64 n, int m) {
    i64 sum = 0;
    for (int b = 0; b < 12; ++b)
        if ((n >> b) & 1) sum += b >= m ? h * (i64{1} << (b - m)) : floor_div_pow2(h, m - b);
    return sum;
}
// One pass at phase k / 8 over four taps.
i64 pass(unsigned k, const i64 (&p)[4]) {
    if (k == 0) return p[1];
    const i64 one = i64{1} << kS;
    auto half = [](i64 x, i64 c) { return floor_div_pow2(x * c + 1, 1); };
    const i64 c1 = half(p[0] - p[2], kAq);
    const i64 c2 = half(-p[0], 2 * kAq) + half(-p[1], kAq + 3 * one) + half(p[2], 2 * kAq + 3 * one) + half(p[3], kAq);
    const i64 c3 = half(p[0] - p[3], kAq) + half(p[1] - p[2], kAq + 2 * one);
    const i64 sum = p[1] * one + powers(c1, 2 * k, 3) + powers(c2, 2 * k * k, 6) + powers(c3, 2 * k * k * k, 9);
    return floor_div_pow2(sum, kS);
}
// Output o of an upscale by 2 with half-pixel centres sits at o / 2 - 1/4: the taps from floor - 1, the
// phase in eighths.
void taps(std::uint32_t o, std::uint32_t n, std::uint32_t (&at)[4], unsigned &k) {
    const i64 eighths = 4 * i64{o} - 2; // 8 (o / 2 - 1/4)
    const i64 fl = eighths >= 0 ? eighths / 8 : -1;
    k = static_cast<unsigned>(eighths - 8 * fl);
    for (int j = 0; j < 4; ++j)
        at[j] = static_cast<std::uint32_t>(std::clamp<i64>(fl - 1 + j, 0, i64{n} - 1));
}
std::uint16_t requantize(i64 v) {
    i64 y = floor_div_pow2(v * kM * 2 + 0x8000, 16);
    y = std::clamp<i64>(y, INT32_MIN, INT32_MAX) + kOutOffset;
    return static_cast<std::uint16_t>(std::clamp<i64>(y, 0, 65535));
}

class ResizeCubicChain : public fx::chain::EngineTest {};

TEST_F(ResizeCubicChain, HalfPixelX2InTcm) {
    support::Rng rng(0xC0B3, support::Rng::test_name_salt());
    for (const Dims &in : {Dims{1, 9, 11, 40}, Dims{2, 5, 6, 3}}) {
        const Dims out{in[0], 2 * in[1], 2 * in[2], in[3]};
        const std::vector<fx::TensorArg> consts = {scalar(kA), scalar(0),    scalar(1), scalar(0.5f),
                                                   scalar(0),  scalar(0.5f), scalar(0)};
        const std::vector<Node> nodes = {
            {"ConvLayer.opt.activations_to_vtcm@CH.fH.", fx::TensorArg("CH", in).quant(kScale, kInOffset), {Ref::x()}},
            {"ResizeCubic_special.tcm@CH*2.t*7",
             fx::TensorArg("CH", out).quant(kScale, kOutOffset),
             {Ref::node(0), Ref::constant(0), Ref::constant(1), Ref::constant(2), Ref::constant(3), Ref::constant(4),
              Ref::constant(5), Ref::constant(6)}},
            {"ConvLayer.opt.activations_from_vtcm@cH.CH.",
             fx::TensorArg("cH", out).quant(kScale, kOutOffset),
             {Ref::node(1)}},
            {"ForceFormat_Flat@fH.cH", fx::TensorArg("fH", out).quant(kScale, kOutOffset), {Ref::node(2)}},
        };
        const fx::graph::WordStream stream =
            fx::chain::dag(fx::TensorArg("fH", in).quant(kScale, kInOffset), consts, nodes);
        const std::size_t n = std::size_t(in[0]) * in[1] * in[2] * in[3];
        std::vector<std::uint16_t> x(n);
        for (std::size_t i = 0; i < n; ++i) // a few extremes among codes near the zero point
            x[i] = i % 17 == 0 ? std::uint16_t(rng.uniform(0, 1) * 65535) : std::uint16_t(rng.uniform(28000, 32000));
        std::vector<std::uint16_t> z(std::size_t(out[0]) * out[1] * out[2] * out[3], 0xEEEE);
        const std::uint32_t graph = restore(stream);
        ASSERT_NE(graph, 0u);
        kestrel_nn_tensordef ti = fx::tensordef(in, x), to = fx::tensordef(out, z);
        ASSERT_EQ(e.execute(env, graph, &ti, 1, &to, 1), 0);
        EXPECT_EQ(e.del(env, graph), 0);

        auto code = [&](std::uint32_t b, std::uint32_t y, std::uint32_t c, std::uint32_t d) {
            return x[((std::size_t(b) * in[1] + y) * in[2] + c) * in[3] + d];
        };
        for (std::uint32_t b = 0; b < out[0]; ++b)
            for (std::uint32_t y = 0; y < out[1]; ++y)
                for (std::uint32_t c = 0; c < out[2]; ++c) {
                    std::uint32_t ry[4], cx[4];
                    unsigned ky, kx;
                    taps(y, in[1], ry, ky);
                    taps(c, in[2], cx, kx);
                    for (std::uint32_t d = 0; d < out[3]; ++d) {
                        i64 rows[4];
                        double exact = 0;
                        bool extreme = false;
                        for (int i = 0; i < 4; ++i) {
                            i64 p[4];
                            for (int j = 0; j < 4; ++j) {
                                p[j] = i64{code(b, ry[i], cx[j], d)} - kInOffset;
                                extreme = extreme || p[j] < -2000 || p[j] > 2000;
                                exact += fx::resize::keys_weight(i, kA, ky / 8.0) *
                                         fx::resize::keys_weight(j, kA, kx / 8.0) * double(p[j]);
                            }
                            rows[i] = pass(kx, p);
                        }
                        const std::size_t at = ((std::size_t(b) * out[1] + y) * out[2] + c) * out[3] + d;
                        ASSERT_EQ(z[at], requantize(pass(ky, rows))) << b << "," << y << "," << c << "," << d;
                        // Two truncating passes and the 32767 / 32768 scale: within three codes near the zero
                        // point.
                        if (!extreme) {
                            ASSERT_NEAR(double(z[at]), std::clamp(kOutOffset + exact, 0.0, 65535.0), 3.0)
                                << b << "," << y << "," << c << "," << d;
                        }
                    }
                }
    }
}

} // namespace
