// The grid-sampling kernels as plain loops for the compiler to vectorise: the coordinate step clamps its
// 64-bit products to 32 bits lane by lane, the blends keep their sums in unsigned 32-bit lanes (the largest,
// 65535 x 65536 + 32768, fits).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gridsample/gridsample.h"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using u32 = std::uint32_t;

inline i32 sat32(i64 v) {
    return static_cast<i32>(std::clamp<i64>(v, INT32_MIN, INT32_MAX));
}

// The integer part and fraction of r with the border clamp.
inline void clamp_border(i32 r, i32 size, i32 &i, std::uint16_t &f) {
    const i32 k = r >> 16;
    const bool edge = k < 0 || k >= size - 1;
    f = edge ? 0 : static_cast<std::uint16_t>(r & 0xFFFF);
    i = std::max(0, std::min(k, size - 1));
}

template <typename Code, int Mid, bool Q15>
void coords(i32 *__restrict idx, std::uint16_t *__restrict frac, const Code *__restrict codes, u32 n, u32 stride,
            const kxn::gridsample_axis &a, i32 padding) {
    for (u32 k = 0; k < n; ++k) {
        const i64 s = static_cast<i64>(codes[std::uint64_t{k} * stride]) - Mid;
        const i64 prod = Q15 ? static_cast<i64>(sat32((2 * s * a.mul + 32768) >> 16)) : s * a.mul;
        const i32 v = sat32(prod + a.add);
        if (padding == 1) {
            clamp_border(v, a.size, idx[k], frac[k]);
        } else if (padding == 2) {
            const i64 dv = static_cast<i64>(v) - a.origin;
            const u32 d = static_cast<u32>(dv < 0 ? -dv : dv);
            const i64 t = (static_cast<i64>(d & 0xFFFFu) * a.span) >> 3;
            const i32 r = (d & 0x10000u) != 0 ? sat32(static_cast<i64>(a.high) - t) : sat32(a.low + t);
            clamp_border(r, a.size, idx[k], frac[k]);
        } else {
            idx[k] = v >> 16;
            frac[k] = static_cast<std::uint16_t>(v & 0xFFFF);
        }
    }
}

inline u32 r16(u32 a) {
    return std::min<u32>((a >> 16) + ((a & 0xFFFFu) >= 0x8000u ? 1u : 0u), 65535u);
}

} // namespace

extern "C" {

void gridsample_coords_u16(i32 *idx, std::uint16_t *frac, const std::uint16_t *codes, u32 n, u32 stride,
                           const kxn::gridsample_axis *axis, i32 padding) {
    coords<std::uint16_t, 32768, true>(idx, frac, codes, n, stride, *axis, padding);
}

void gridsample_coords_u8(i32 *idx, std::uint16_t *frac, const std::uint8_t *codes, u32 n, u32 stride,
                          const kxn::gridsample_axis *axis, i32 padding) {
    if (padding == 2)
        coords<std::uint8_t, 128, true>(idx, frac, codes, n, stride, *axis, padding);
    else
        coords<std::uint8_t, 128, false>(idx, frac, codes, n, stride, *axis, padding);
}

void gridsample_nearest_round(i32 *__restrict out, const i32 *__restrict idx, const std::uint16_t *__restrict frac,
                              u32 n) {
    for (u32 k = 0; k < n; ++k) {
        const bool up = frac[k] > 32768u || (frac[k] == 32768u && (idx[k] & 1) != 0);
        out[k] = up && idx[k] != INT32_MAX ? idx[k] + 1 : idx[k];
    }
}

void gridsample_blend_u16(std::uint16_t *__restrict out, const std::uint16_t *p00, const std::uint16_t *p10,
                          const std::uint16_t *p01, const std::uint16_t *p11, u32 n, std::uint16_t fx,
                          std::uint16_t fy) {
    const u32 wx1 = fx, wy1 = fy, wx0 = std::min<u32>(65536u - fx, 65535u), wy0 = std::min<u32>(65536u - fy, 65535u);
    for (u32 c = 0; c < n; ++c) {
        const u32 top = r16(p00[c] * wx0 + p10[c] * wx1), bottom = r16(p01[c] * wx0 + p11[c] * wx1);
        out[c] = static_cast<std::uint16_t>(r16(top * wy0 + bottom * wy1));
    }
}

void gridsample_blend_u8(std::uint8_t *__restrict out, const std::uint8_t *p00, const std::uint8_t *p10,
                         const std::uint8_t *p01, const std::uint8_t *p11, u32 n, std::uint16_t fx, std::uint16_t fy) {
    const u32 fh = fx >> 8u, gh = 256u - fh, wy1 = fy, wy0 = std::min<u32>(65536u - fy, 65535u);
    for (u32 c = 0; c < n; ++c) {
        const u32 top = p00[c] * gh + p10[c] * fh, bottom = p01[c] * gh + p11[c] * fh;
        out[c] = static_cast<std::uint8_t>(std::min<u32>((r16(top * wy0 + bottom * wy1) + 128u) >> 8, 255u));
    }
}

void gridsample_blend3_u16(std::uint16_t *__restrict out, const std::uint16_t *const *p, u32 n, std::uint16_t fx,
                           std::uint16_t fy, std::uint16_t fz) {
    const u32 w0[3] = {std::min<u32>(65536u - fx, 65535u), std::min<u32>(65536u - fy, 65535u),
                       std::min<u32>(65536u - fz, 65535u)};
    const u32 w1[3] = {fx, fy, fz};
    const std::uint16_t *__restrict q[8];
    for (int k = 0; k < 8; ++k)
        q[k] = p[k];
    for (u32 c = 0; c < n; ++c) {
        u32 a[4];
        for (int k = 0; k < 4; ++k)
            a[k] = r16(q[2 * k][c] * w0[0] + q[2 * k + 1][c] * w1[0]);
        const u32 b0 = r16(a[0] * w0[1] + a[1] * w1[1]), b1 = r16(a[2] * w0[1] + a[3] * w1[1]);
        out[c] = static_cast<std::uint16_t>(r16(b0 * w0[2] + b1 * w1[2]));
    }
}

void gridsample_coords_f32(i32 *__restrict idx, float *__restrict frac, const float *__restrict g, u32 n, u32 stride,
                           const kxn::gridsample_f32_axis *axis, i32 padding) {
    const kxn::gridsample_f32_axis &a = *axis;
    const float last = static_cast<float>(a.size - 1);
    for (u32 k = 0; k < n; ++k) {
        const u32 l = k / 2;
        float x = a.scale[l] * (g[std::uint64_t{k} * stride] + 1.0f) - a.shift;
        if (padding == 2) {
            const float m = a.lower[l], span = a.span[l];
            const float u = (x - m) * a.recip[l];
            const float kf = std::floor(u), f = u - kf;
            const bool odd = std::fmod(kf, 2.0f) != 0.0f;
            x = odd ? m + (span - f * span) : m + f * span;
        }
        float x0 = std::floor(x), fx = x - x0;
        if (padding == 1 || padding == 2) {
            if (x0 >= last) {
                x0 = last;
                fx = 0.0f;
            }
            if (x0 < 0.0f) {
                x0 = 0.0f;
                fx = 0.0f;
            }
        }
        const bool nan = x0 != x0;
        idx[k] = nan ? -2 : static_cast<i32>(std::min(std::max(x0, -2.0f), last + 2.0f));
        frac[k] = nan ? 0.0f : fx;
    }
}

void gridsample_nearest_f16(i32 *__restrict out, const i32 *__restrict idx, const float *__restrict frac, u32 n) {
    for (u32 k = 0; k < n; ++k) {
        const float f = static_cast<float>(Float16(frac[k]));
        const float g = static_cast<float>(Float16(1.0f - f));
        out[k] = f > g ? idx[k] + 1 : idx[k];
    }
}

void gridsample_blend_f16(Float16 *__restrict out, const Float16 *p00, const Float16 *p01, const Float16 *p10,
                          const Float16 *p11, u32 n, float fx, float fy) {
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    for (u32 c = 0; c < n; ++c) {
        const float s0 = static_cast<float>(p00[c]) * gx + static_cast<float>(p01[c]) * fx;
        const float s1 = static_cast<float>(p10[c]) * gx + static_cast<float>(p11[c]) * fx;
        out[c] = Float16(s0 * gy + s1 * fy);
    }
}

} // extern "C"
