/*
 * Computes the expected pixels of one gh by gw window cut from each image of a (B, H, W, D) batch.
 * For each image, model() takes the window's corner from placed(), fills what lies outside the
 * image and copies what lies inside. A window wholly inside skips the statistics and the
 * generator. Otherwise random fills consume draws element by element, so the strip order and the
 * loop order inside a strip decide which value lands where.
 */
#ifndef TESTS_SUPPORT_GLIMPSE_MODEL_H
#define TESTS_SUPPORT_GLIMPSE_MODEL_H

// A model of glimpse extraction: the window's placement, the copy of its inside part and the fill (uniform
// or gaussian noise from the image's statistics, or zeros), its generator the 48-bit linear congruential
// sequence that nrand48 defines, restarted for every batch that needs a fill; the flat form's statistics,
// generators and strip order (right, left, bottom, top) or the fp16 crouton form's (bottom, top, right, left).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fx::glimpse {

using Dims = std::vector<std::uint32_t>;

// The starting state equals srand48 seeding with 0, which puts the seed in the upper 32 bits and
// 0x330E in the lower 16. The first value returned is 366850414.
struct Lcg {
    std::uint64_t x = 0x330E;
    std::uint32_t next() {
        x = (0x5DEECE66Dull * x + 0xB) & ((std::uint64_t{1} << 48) - 1);
        // Bits 17 to 47 remain, a 31-bit value, which is why the draws below are scaled by 2^-31.
        return std::uint32_t(x >> 17);
    }
};

struct Glimpse {
    Dims in; // (B, H, W, D)
    int gh, gw;
    std::vector<float> offsets; // (y, x) per image
    bool centered, normalized;
    int type;
};

struct Placed {
    std::int64_t y0, x0;
};

// Gives the window's top-left corner in image pixels, negative when it starts before the image.
// With H = 8 and gh = 4, a normalized and centered y of 0 gives 4 - 2 = row 2.
inline Placed placed(const Glimpse &g, unsigned n) {
    const float H = float(g.in[1]), W = float(g.in[2]);
    float y = g.offsets[2 * n], x = g.offsets[2 * n + 1];
    if (g.normalized && g.centered) {
        y = (H * 0.5f + (y * H) * 0.5f) - float(g.gh) * 0.5f;
        x = (W * 0.5f + (x * W) * 0.5f) - float(g.gw) * 0.5f;
    } else if (g.normalized) {
        y *= H;
        x *= W;
    } else if (g.centered) {
        y += H * 0.5f;
        x += W * 0.5f;
    }
    // Truncation goes toward zero, so -0.5 lands on pixel 0, not -1.
    return {std::int64_t(std::trunc(y)), std::int64_t(std::trunc(x))};
}

// The glimpses: fill values through round (the output's rounding), copies of real(n, i) (element i of image
// n) marked in copied when given; fp16 selects the crouton form's statistics, generators and strips.
template <typename Real, typename Round>
std::vector<float> model(const Glimpse &g, Real &&real, Round &&round, bool fp16, std::vector<char> *copied = nullptr) {
    const unsigned B = g.in[0], H = g.in[1], W = g.in[2], D = g.in[3];
    const std::size_t image = std::size_t(H) * W * D;
    std::vector<float> out(std::size_t(B) * g.gh * g.gw * D, 0.0f);
    if (copied != nullptr) copied->assign(out.size(), 0);
    for (unsigned n = 0; n < B; ++n) {
        const Placed p = placed(g, n);
        const auto at = [&](std::int64_t r, std::int64_t c, unsigned k) -> float & {
            return out[((std::size_t(n) * g.gh + std::size_t(r)) * g.gw + std::size_t(c)) * D + k];
        };
        // The corner is signed 64-bit, so H and W widen to it and negative corners compare as
        // negative.
        const bool inside = p.y0 >= 0 && p.y0 + g.gh <= H && p.x0 >= 0 && p.x0 + g.gw <= W;
        if (!inside) {
            Lcg lcg;
            float lo = 0, span = 0, mean = 0, sd = 0;
            if (g.type == 0) {
                if (fp16) {
                    // NaN elements fail both comparisons and leave the extremes unchanged.
                    float mn = 65504, mx = -65504;
                    for (std::size_t i = 0; i < image; ++i)
                        mn = std::min(mn, real(n, i)), mx = std::max(mx, real(n, i));
                    lo = mn, span = mx - mn;
                } else {
                    // Values are truncated to integers here: codes from 10 to 200 give lo 10 and
                    // span 190.
                    long mn = 255, mx = 0;
                    for (std::size_t i = 0; i < image; ++i)
                        mn = std::min(mn, long(real(n, i))), mx = std::max(mx, long(real(n, i)));
                    lo = float(mn), span = float(mx - mn);
                }
            } else if (g.type == 1) {
                float sum = 0;
                for (std::size_t i = 0; i < image; ++i)
                    sum += real(n, i);
                mean = sum / float(image);
                float acc = 0;
                for (std::size_t i = 0; i < image; ++i)
                    acc = std::fma(real(n, i) - mean, real(n, i) - mean, acc);
                sd = std::sqrt(acc / float(image));
            }
            // Type 3 draws nothing, but the flat form still writes round(0) outside the image;
            // without noise the strips return at once and the initial 0.0 stays.
            const bool noisy = g.type == 0 || g.type == 1 || (!fp16 && g.type == 3);
            const auto draw = [&]() {
                // The fp16 form rounds draw times span before adding lo, the flat form rounds once
                // at the end. With lo 10 and span 190, a draw of 2^30 gives 105 in both.
                if (g.type == 0)
                    return fp16 ? std::fma(float(lcg.next()) * span, 0x1p-31f, lo)
                                : std::fma(float(lcg.next()) * 0x1p-31f, span, lo);
                if (g.type == 1) {
                    // Twelve uniform draws minus 6 have mean near 0 and variance near 1. Their sum
                    // can pass 32 bits, hence the 64-bit total.
                    std::int64_t s = 0;
                    for (int k = 0; k < 12; ++k)
                        s += lcg.next();
                    return std::fma(std::fma(float(s), 0x1p-31f, -6.0f), sd, mean);
                }
                return 0.0f;
            };
            // Ranges are half-open in window coordinates and cut to the window; each depth element
            // gets its own draw.
            const auto strip = [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
                if (!noisy) return;
                for (std::int64_t r = std::max<std::int64_t>(r0, 0); r < std::min<std::int64_t>(r1, g.gh); ++r)
                    for (std::int64_t c = std::max<std::int64_t>(c0, 0); c < std::min<std::int64_t>(c1, g.gw); ++c)
                        for (unsigned k = 0; k < D; ++k)
                            at(r, c, k) = round(draw());
            };
            const std::int64_t ye = p.y0 + g.gh, xe = p.x0 + g.gw;
            const bool overlap = p.y0 < H && ye > 0 && p.x0 < W && xe > 0;
            if (!overlap) {
                strip(0, g.gh, 0, g.gw);
                continue;
            }
            // Strips span the full width or height, so a corner is drawn twice and the later strip
            // wins. Both sets of draws advance the generator, so skipping the overwritten ones
            // would change later values.
            if (fp16) {
                if (ye > H) strip(H - p.y0, g.gh, 0, g.gw);
                if (p.y0 < 0) strip(0, -p.y0, 0, g.gw);
                if (xe > W) strip(0, g.gh, W - p.x0, g.gw);
                if (p.x0 < 0) strip(0, g.gh, 0, -p.x0);
            } else {
                if (xe > W) strip(0, g.gh, W - p.x0, g.gw);
                if (p.x0 < 0) strip(0, g.gh, 0, -p.x0);
                if (ye > H) strip(H - p.y0, g.gh, 0, g.gw);
                if (p.y0 < 0) strip(0, -p.y0, 0, g.gw);
            }
        }
        // Strips touch only elements outside the image and this loop only those inside; copied
        // values do not pass through round.
        for (std::int64_t r = 0; r < g.gh; ++r)
            for (std::int64_t c = 0; c < g.gw; ++c) {
                const std::int64_t y = p.y0 + r, x = p.x0 + c;
                if (y < 0 || x < 0 || y >= H || x >= W) continue;
                for (unsigned k = 0; k < D; ++k) {
                    at(r, c, k) = real(n, (std::size_t(y) * W + std::size_t(x)) * D + k);
                    if (copied != nullptr) (*copied)[&at(r, c, k) - out.data()] = 1;
                }
            }
    }
    return out;
}

} // namespace fx::glimpse

#endif
