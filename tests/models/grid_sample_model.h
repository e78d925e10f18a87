#ifndef TESTS_SUPPORT_GRID_SAMPLE_MODEL_H
#define TESTS_SUPPORT_GRID_SAMPLE_MODEL_H

// A model of fp16 grid sampling in single precision, written from the coordinate rules (unnormalize by
// (n - 1) / 2 or n / 2, reflection by the span's reciprocal, the border clamp on the integer part) and the
// blends (float weights, or weights rounded to fp16 as the short-depth gathers use; nearest by the fraction
// and its complement rounded to fp16, ties to the lower pixel). A NaN position samples as zeros.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kxn/float16.h"

namespace fx::grid {

struct HalfFix {
    std::int64_t i;
    float f;
};

// A float's integer part as a 64-bit value; NaN and values beyond the range give the lowest value (what the
// processor's conversion gives), which every padding rule then treats as outside.
inline std::int64_t whole_part(float v) {
    return v >= -9.2e18f && v <= 9.2e18f ? std::int64_t(v) : std::numeric_limits<std::int64_t>::min();
}

// The single-precision coordinate of grid value g on an axis of n pixels.
inline HalfFix half_axis(float g, unsigned n, bool ac, int padding) {
    const float s = ac ? (n - 1.0f) / 2.0f : n / 2.0f;
    float x = s * (g + 1.0f);
    if (!ac) x = x - 0.5f;
    if (padding == 2) {
        const float m = ac ? 0.0f : -0.5f, span = ac ? n - 1.0f : float(n), r = span == 0 ? 0.0f : 1.0f / span;
        const float u = (x - m) * r, k = std::floor(u), f = u - k;
        x = whole_part(k) % 2 != 0 ? m + (span - f * span) : m + f * span;
    }
    HalfFix p{whole_part(std::floor(x)), x - std::floor(x)};
    if ((padding == 1 || padding == 2) && (p.i >= std::int64_t(n) - 1 || p.i < 0)) {
        p.i = std::clamp<std::int64_t>(p.i, 0, std::int64_t(n) - 1);
        p.f = 0;
    }
    return p;
}

inline float half(float v) {
    return float(Float16(v));
}

enum class HalfKind { bilinear, rounded, nearest };

// Images (B, H, W, D) and grids (B, Ho, Wo, 2) of fp16 values held as floats; the output's values.
inline std::vector<float> half_grid_model(const std::vector<float> &img, const std::vector<std::uint32_t> &in,
                                          const std::vector<float> &grid, const std::vector<std::uint32_t> &g, bool ac,
                                          int padding, HalfKind kind) {
    const auto at = [&](unsigned b, std::int64_t y, std::int64_t x, unsigned d) {
        if (x < 0 || y < 0 || x >= in[2] || y >= in[1]) return 0.0f;
        return img[((std::size_t(b) * in[1] + std::size_t(y)) * in[2] + std::size_t(x)) * in[3] + d];
    };
    std::vector<float> out;
    for (unsigned b = 0; b < g[0]; ++b)
        for (unsigned p = 0; p < g[1] * g[2]; ++p) {
            const std::size_t gi = (std::size_t(b) * g[1] * g[2] + p) * 2;
            const bool nan = std::isnan(grid[gi]) || std::isnan(grid[gi + 1]);
            const HalfFix x = half_axis(grid[gi], in[2], ac, padding);
            const HalfFix y = half_axis(grid[gi + 1], in[1], ac, padding);
            for (unsigned d = 0; d < in[3]; ++d) {
                if (nan) {
                    out.push_back(0.0f);
                    continue;
                }
                if (kind == HalfKind::nearest) {
                    const auto pick = [](const HalfFix &v) {
                        return half(v.f) > half(1.0f - half(v.f)) ? v.i + 1 : v.i;
                    };
                    out.push_back(at(b, pick(y), pick(x), d));
                    continue;
                }
                const float wx = kind == HalfKind::rounded ? half(x.f) : x.f;
                const float wy = kind == HalfKind::rounded ? half(y.f) : y.f;
                const float s0 = at(b, y.i, x.i, d) * (1.0f - wx) + at(b, y.i, x.i + 1, d) * wx;
                const float s1 = at(b, y.i + 1, x.i, d) * (1.0f - wx) + at(b, y.i + 1, x.i + 1, d) * wx;
                out.push_back(half(s0 * (1.0f - wy) + s1 * wy));
            }
        }
    return out;
}

} // namespace fx::grid

#endif
