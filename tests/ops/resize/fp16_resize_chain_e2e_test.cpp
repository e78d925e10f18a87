// The half-precision bilinear and trilinear resizes inside a whole graph, seen only through the engine
// library's exported kestrel_nn_* functions: floats cast to a crouton of halves, a half-pixel upscale by 2
// (the fixed-ratio kernel), a 3:5 half-pixel resize (the general float row), a resize of the channels from
// 40 to 24 (trilinear), cast back to floats. The output equals a model of the three steps' arithmetic
// (half-precision sums and products for the fixed ratio, the 32.32 mapping and float blend of the general
// row, the float trilinear sum) bit for bit, and lies within half-precision rounding of the same resizes
// computed in double precision.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kxn/float16.h"
#include "support/chain_graph.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using fx::chain::Step;
using H = Float16;

fx::TensorArg scalar(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data(std::vector<float>{v});
}

// A (height, width, depth) image of one batch.
template <typename T> struct Image {
    std::uint32_t h, w, d;
    std::vector<T> v;
    Image(std::uint32_t h_, std::uint32_t w_, std::uint32_t d_) : h(h_), w(w_), d(d_), v(std::size_t(h_) * w_ * d_) {}
    T &at(std::uint32_t y, std::uint32_t x, std::uint32_t c) { return v[(std::size_t(y) * w + x) * d + c]; }
    const T &at(std::uint32_t y, std::uint32_t x, std::uint32_t c) const { return v[(std::size_t(y) * w + x) * d + c]; }
};
std::uint32_t clamp_index(std::int64_t i, std::uint32_t n) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, std::int64_t(n) - 1));
}

// Half-pixel upscale by 2 from row and column 0 in half-precision steps: columns blend the centre pixel
// with its left (even outputs, 3/4 on the centre) or right neighbour (odd, 1/4 on the neighbour); rows mix
// the centre row's blend with the row above (even, 1/4 above) or below (odd, 1/4 below).
Image<H> hpc_x2(const Image<H> &in) {
    Image<H> out(2 * in.h, 2 * in.w, in.d);
    const H q(0.25f), tq(0.75f);
    auto row_blend = [&](std::uint32_t y, std::uint32_t o, std::uint32_t c) {
        const std::int64_t m = o / 2;
        if (o % 2 == 0) {
            const H a = in.at(y, clamp_index(m - 1, in.w), c), b = in.at(y, clamp_index(m, in.w), c);
            return a + tq * (b - a);
        }
        const H a = in.at(y, clamp_index(m, in.w), c), b = in.at(y, clamp_index(m + 1, in.w), c);
        return a + q * (b - a);
    };
    for (std::uint32_t r = 0; r < out.h; ++r)
        for (std::uint32_t o = 0; o < out.w; ++o)
            for (std::uint32_t c = 0; c < in.d; ++c) {
                const std::int64_t m = r / 2;
                out.at(r, o, c) =
                    r % 2 == 0
                        ? q * row_blend(clamp_index(m - 1, in.h), o, c) + tq * row_blend(clamp_index(m, in.h), o, c)
                        : tq * row_blend(clamp_index(m, in.h), o, c) + q * row_blend(clamp_index(m + 1, in.h), o, c);
            }
    return out;
}

// The general row: coordinates offset + 2^-22 + index x scale in 32.32 fixed point (negative ones at 0,
// both neighbours clamped to the input), fractions as the float 1.f less 1 from their top 23 bits, the
// blend in float and one conversion to half.
Image<H> general(const Image<H> &in, std::uint32_t ho, std::uint32_t wo, float sh, float oh, float sw, float ow) {
    auto fixed = [](float v) { return static_cast<std::int64_t>(std::llround(std::ldexp(double(v), 32))); };
    struct Tap {
        std::uint32_t i0, i1;
        float f;
    };
    auto tap = [](std::int64_t x, std::uint32_t n) {
        if (x < 0) x = 0;
        const std::uint32_t i0 = clamp_index(x >> 32, n), i1 = clamp_index(std::int64_t{i0} + 1, n);
        const float f = std::bit_cast<float>(0x3F800000u | (static_cast<std::uint32_t>(x) >> 9)) - 1.0f;
        return Tap{i0, i1, f};
    };
    Image<H> out(ho, wo, in.d);
    for (std::uint32_t r = 0; r < ho; ++r) {
        const Tap ty = tap(fixed(oh) + 0x400 + std::int64_t{r} * fixed(sh), in.h);
        for (std::uint32_t j = 0; j < wo; ++j) {
            const Tap tx = tap(fixed(ow) + 0x400 + std::int64_t{j} * fixed(sw), in.w);
            for (std::uint32_t c = 0; c < in.d; ++c) {
                const float a = float(in.at(ty.i0, tx.i0, c)), b = float(in.at(ty.i0, tx.i1, c));
                const float cc = float(in.at(ty.i1, tx.i0, c)), e = float(in.at(ty.i1, tx.i1, c));
                const float top = a + tx.f * (b - a), bottom = cc + tx.f * (e - cc);
                out.at(r, j, c) = H((1.0f - ty.f) * top + ty.f * bottom);
            }
        }
    }
    return out;
}

// Channels resized from D to Do with unit height and width scales: channel d reads d' = max((d + 1/2) rd -
// 1/2, 0), rd = (D - 1) / (Do - 1) rounded to float, as fd v(d1) + (1 - fd) v(d0) in float (the other six
// terms of the trilinear sum have weight 0), then half with overflow to infinity.
Image<H> channels(const Image<H> &in, std::uint32_t dout) {
    const float rd = static_cast<float>(double(in.d - 1) / double(dout - 1));
    Image<H> out(in.h, in.w, dout);
    for (std::uint32_t y = 0; y < in.h; ++y)
        for (std::uint32_t x = 0; x < in.w; ++x)
            for (std::uint32_t d = 0; d < dout; ++d) {
                const float p = std::max((float(d) + 0.5f) * rd - 0.5f, 0.0f);
                const std::uint32_t d0 = clamp_index(std::int64_t(std::floor(p)), in.d);
                const std::uint32_t d1 = std::min(d0 + 1, in.d - 1);
                const float fd = p - std::floor(p);
                const float s = fd * float(in.at(y, x, d1)) + (1.0f - fd) * float(in.at(y, x, d0));
                out.at(y, x, d) = H(s);
            }
    return out;
}

// The same resizes in double precision: bilinear with half-pixel centres (coordinates below 0 at 0) on
// height and width, then linear on the channels.
Image<double> bilinear_double(const Image<double> &in, std::uint32_t ho, std::uint32_t wo, double sh, double sw) {
    Image<double> out(ho, wo, in.d);
    for (std::uint32_t r = 0; r < ho; ++r)
        for (std::uint32_t j = 0; j < wo; ++j) {
            const double y = std::max((r + 0.5) * sh - 0.5, 0.0), x = std::max((j + 0.5) * sw - 0.5, 0.0);
            const std::uint32_t y0 = clamp_index(std::int64_t(y), in.h), x0 = clamp_index(std::int64_t(x), in.w);
            const std::uint32_t y1 = std::min(y0 + 1, in.h - 1), x1 = std::min(x0 + 1, in.w - 1);
            const double fy = y - std::floor(y), fx = x - std::floor(x);
            for (std::uint32_t c = 0; c < in.d; ++c)
                out.at(r, j, c) = (1 - fy) * ((1 - fx) * in.at(y0, x0, c) + fx * in.at(y0, x1, c)) +
                                  fy * ((1 - fx) * in.at(y1, x0, c) + fx * in.at(y1, x1, c));
        }
    return out;
}

class Fp16ResizeChain : public fx::chain::EngineTest {};

TEST_F(Fp16ResizeChain, FixedRatioGeneralAndTrilinear) {
    support::Rng rng(0xF16A2E, support::Rng::test_name_salt());
    constexpr std::uint32_t kH = 12, kW = 16, kD = 40, kDo = 24, kH2 = 40, kW2 = 50;
    const float sh = 24.0f / kH2, sw = 32.0f / kW2;
    const float oh = 0.5f * sh - 0.5f, ow = 0.5f * sw - 0.5f;
    const Dims in{1, kH, kW, kD}, up{1, 2 * kH, 2 * kW, kD}, mid{1, kH2, kW2, kD}, out{1, kH2, kW2, kDo};
    const std::vector<Step> steps = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", in), {}},
        {"ResizeBilinear.fp16@ce*2.t*6",
         fx::TensorArg("ce", up),
         {scalar(0), scalar(1), scalar(0.5f), scalar(-0.25f), scalar(0.5f), scalar(-0.25f)}},
        {"ResizeBilinear.fp16@ce*2.t*6",
         fx::TensorArg("ce", mid),
         {scalar(0), scalar(1), scalar(sh), scalar(oh), scalar(sw), scalar(ow)}},
        {"ResizeTrilinear.fp16@ce*2.t*8",
         fx::TensorArg("ce", out),
         {scalar(0), scalar(1), scalar(1.0f), scalar(0), scalar(1.0f), scalar(0), scalar(0), scalar(0)}},
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", out), {}},
    };
    Image<H> x(kH, kW, kD);
    Image<double> xd(kH, kW, kD);
    std::vector<float> flat;
    for (std::size_t i = 0; i < x.v.size(); ++i) {
        x.v[i] = H(rng.uniform_real(-4.0f, 4.0f));
        xd.v[i] = double(float(x.v[i]));
        flat.push_back(float(x.v[i]));
    }
    const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(in, steps), in, out, flat);

    const Image<H> want = channels(general(hpc_x2(x), kH2, kW2, sh, oh, sw, ow), kDo);
    const Image<double> a = bilinear_double(bilinear_double(xd, 2 * kH, 2 * kW, 0.5, 0.5), kH2, kW2, sh, sw);
    const double rd = double(float(double(kD - 1) / double(kDo - 1)));
    ASSERT_EQ(z.size(), want.v.size());
    for (std::uint32_t y = 0; y < kH2; ++y)
        for (std::uint32_t c = 0; c < kW2; ++c)
            for (std::uint32_t d = 0; d < kDo; ++d) {
                const std::size_t i = (std::size_t(y) * kW2 + c) * kDo + d;
                ASSERT_EQ(H(z[i]).bits, want.at(y, c, d).bits) << y << "," << c << "," << d;
                const double p = std::max((d + 0.5) * rd - 0.5, 0.0);
                const std::uint32_t d0 = std::min(std::uint32_t(p), kD - 1), d1 = std::min(d0 + 1, kD - 1);
                const double exact = (p - std::floor(p)) * a.at(y, c, d1) + (1 - (p - std::floor(p))) * a.at(y, c, d0);
                // A dozen roundings to half of values below 4 in magnitude, each within 2^-9.
                ASSERT_NEAR(z[i], exact, 12 * 0x1p-9) << y << "," << c << "," << d;
            }
}

// Upscales by 8, 4 and 2 without half-pixel centres, each followed by as many halvings as bring it back:
// the halvings pick the upscale's outputs at multiples of its ratio, which are its input pixels themselves
// (phase 0 on both axes), so the graph gives back its input bit for bit, on one thread and with the
// resizes dealt over the vector workers (the upscales' bands of output rows start at input rows inside the
// image, and the halvings' at rows of each upscale's output).
TEST_F(Fp16ResizeChain, FixedRatiosThereAndBackOnTheWorkers) {
    support::Rng rng(0xF16A2F, support::Rng::test_name_salt());
    constexpr std::uint32_t kH = 13, kW = 11, kD = 40;
    auto dims = [](std::uint32_t k) { return Dims{1, k * kH, k * kW, kD}; };
    auto resize = [&](std::uint32_t k, float scale) {
        return Step{"ResizeBilinear.fp16@ce*2.t*6",
                    fx::TensorArg("ce", dims(k)),
                    {scalar(0), scalar(0), scalar(scale), scalar(0), scalar(scale), scalar(0)}};
    };
    const std::vector<Step> steps = {
        {"Cast_fp32_to_fp16_crouton@ce.ff", fx::TensorArg("ce", dims(1)), {}},
        resize(8, 0.125f),
        resize(4, 2.0f),
        resize(2, 2.0f),
        resize(1, 2.0f),
        resize(4, 0.25f),
        resize(2, 2.0f),
        resize(1, 2.0f),
        resize(2, 0.5f),
        resize(1, 2.0f),
        {"Cast_fp16_to_fp32@ff.ce", fx::TensorArg("ff", dims(1)), {}},
    };
    std::vector<float> flat(std::size_t{kH} * kW * kD);
    for (float &v : flat)
        v = float(H(rng.uniform_real(-4.0f, 4.0f)));
    for (const char *options : {"&kesnn_workers=0", "&kesnn_workers=1"}) {
        SCOPED_TRACE(options);
        e.close(env);
        env = 0;
        ASSERT_EQ(e.open(options, &env), 0);
        const std::vector<float> z = fx::chain::run(e, env, fx::chain::graph(dims(1), steps), dims(1), dims(1), flat);
        ASSERT_EQ(z.size(), flat.size());
        for (std::size_t i = 0; i < z.size(); ++i)
            ASSERT_EQ(H(z[i]).bits, H(flat[i]).bits) << i;
    }
}

} // namespace
