// The grid-sampling kernels kept as plain loops the compiler vectorises (the coordinate steps and the fp16
// forms; the integer blends are gridsample-inl.h's), built once per dispatch target and chosen by the
// processor. The coordinate step is one loop per padding mode and grid stride, with no branch in its body:
// its products are formed in 64-bit lanes and shifted as unsigned values after a bias (the processor's lanes
// have no 64-bit arithmetic shift), then clamped to 32 bits.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "gridsample/gridsample.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gridsample/gridsample.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::gridsample::HWY_NAMESPACE {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

inline i64 sat32(i64 v) {
    return v < INT32_MIN ? i64{INT32_MIN} : v > INT32_MAX ? i64{INT32_MAX} : v;
}

// floor(v / 2^S) for |v| < 2^B without an arithmetic shift of 64-bit lanes.
template <unsigned S, unsigned B> inline i64 floor_shift(i64 v) {
    static_assert(B > S && B < 63);
    return static_cast<i64>((static_cast<u64>(v) + (u64{1} << B)) >> S) - static_cast<i64>(u64{1} << (B - S));
}

// The integer part and fraction of r with the border clamp.
inline void clamp_border(i32 r, i32 size, i32 &i, u16 &f) {
    const i32 k = r >> 16;
    const bool edge = k < 0 || k >= size - 1;
    f = edge ? u16{0} : static_cast<u16>(r & 0xFFFF);
    i = std::max(0, std::min(k, size - 1));
}

// Padding 0 stands for every mode without a clamp. Stride 0: the stride given at run time.
template <typename Code, int Mid, bool Q15, int Pad, u32 Stride>
void coords_loop(i32 *__restrict idx, u16 *__restrict frac, const Code *__restrict codes, u32 n, u32 stride,
                 const kxn::gridsample_axis &a) {
    const u32 step = Stride != 0 ? Stride : stride;
    const i64 mul = a.mul, add = a.add, origin = a.origin, low = a.low, span = a.span, high = a.high;
    const i32 size = a.size;
    for (u32 k = 0; k < n; ++k) {
        const i32 s = static_cast<i32>(codes[u64{k} * step]) - Mid;
        // |2 s mul| < 2^48; |s mul| < 2^39.
        const i64 prod = Q15 ? sat32(floor_shift<16, 49>(2 * i64{s} * mul + 32768)) : i64{s} * mul;
        const i32 v = static_cast<i32>(sat32(prod + add));
        if constexpr (Pad == 1) {
            clamp_border(v, size, idx[k], frac[k]);
        } else if constexpr (Pad == 2) {
            const i64 dv = i64{v} - origin;
            const u32 d = static_cast<u32>(dv < 0 ? -dv : dv);
            // |e span| < 2^47.
            const i64 t = floor_shift<3, 48>(i64{d & 0xFFFFu} * span);
            const i32 r = static_cast<i32>((d & 0x10000u) != 0 ? sat32(high - t) : sat32(low + t));
            clamp_border(r, size, idx[k], frac[k]);
        } else {
            idx[k] = v >> 16;
            frac[k] = static_cast<u16>(v & 0xFFFF);
        }
    }
}

template <typename Code, int Mid, bool Q15, int Pad>
void coords_by_stride(i32 *idx, u16 *frac, const Code *codes, u32 n, u32 stride, const kxn::gridsample_axis &a) {
    switch (stride) {
    case 1:
        return coords_loop<Code, Mid, Q15, Pad, 1>(idx, frac, codes, n, stride, a);
    case 2:
        return coords_loop<Code, Mid, Q15, Pad, 2>(idx, frac, codes, n, stride, a);
    case 3:
        return coords_loop<Code, Mid, Q15, Pad, 3>(idx, frac, codes, n, stride, a);
    default:
        return coords_loop<Code, Mid, Q15, Pad, 0>(idx, frac, codes, n, stride, a);
    }
}

template <typename Code, int Mid, bool Q15>
void coords(i32 *idx, u16 *frac, const Code *codes, u32 n, u32 stride, const kxn::gridsample_axis &a, i32 padding) {
    if (padding == 1)
        coords_by_stride<Code, Mid, Q15, 1>(idx, frac, codes, n, stride, a);
    else if (padding == 2)
        coords_by_stride<Code, Mid, Q15, 2>(idx, frac, codes, n, stride, a);
    else
        coords_by_stride<Code, Mid, Q15, 0>(idx, frac, codes, n, stride, a);
}

// fp16 coordinates, one loop per padding mode (0 for every mode without a clamp).
template <int Pad>
void coords_f32_loop(i32 *__restrict idx, float *__restrict frac, const float *__restrict g, u32 n, u32 stride,
                     const kxn::gridsample_f32_axis &a) {
    const float last = static_cast<float>(a.size - 1), top = last + 2.0f, shift = a.shift;
    const float *__restrict scale = a.scale, *__restrict lower = a.lower, *__restrict span = a.span,
                            *__restrict recip = a.recip;
    for (u32 k = 0; k < n; ++k) {
        const u32 l = k / 2;
        float x = scale[l] * (g[u64{k} * stride] + 1.0f) - shift;
        if constexpr (Pad == 2) {
            const float m = lower[l], sp = span[l];
            const float u = (x - m) * recip[l];
            const float kf = std::floor(u), f = u - kf;
            // kf is a whole number (or not finite): odd when it leaves 1 (or NaN) after its even part.
            const bool odd = kf - 2.0f * std::floor(kf * 0.5f) != 0.0f;
            x = odd ? m + (sp - f * sp) : m + f * sp;
        }
        float x0 = std::floor(x), fx = x - x0;
        if constexpr (Pad != 0) {
            const bool hi = x0 >= last;
            x0 = hi ? last : x0;
            fx = hi ? 0.0f : fx;
            const bool lo = x0 < 0.0f;
            x0 = lo ? 0.0f : x0;
            fx = lo ? 0.0f : fx;
        }
        // A NaN fails the first test and is held at -2 with the others below it.
        const bool nan = x0 != x0;
        const float held = !(x0 >= -2.0f) ? -2.0f : x0 > top ? top : x0;
        idx[k] = static_cast<i32>(held);
        frac[k] = nan ? 0.0f : fx;
    }
}

} // namespace

void gridsample_coords_u16(i32 *idx, u16 *frac, const u16 *codes, u32 n, u32 stride, const kxn::gridsample_axis *axis,
                           i32 padding) {
    coords<u16, 32768, true>(idx, frac, codes, n, stride, *axis, padding);
}

void gridsample_coords_u8(i32 *idx, u16 *frac, const std::uint8_t *codes, u32 n, u32 stride,
                          const kxn::gridsample_axis *axis, i32 padding) {
    if (padding == 2)
        coords<std::uint8_t, 128, true>(idx, frac, codes, n, stride, *axis, padding);
    else
        coords<std::uint8_t, 128, false>(idx, frac, codes, n, stride, *axis, padding);
}

void gridsample_coords_f32(i32 *idx, float *frac, const float *g, u32 n, u32 stride,
                           const kxn::gridsample_f32_axis *axis, i32 padding) {
    if (padding == 1)
        coords_f32_loop<1>(idx, frac, g, n, stride, *axis);
    else if (padding == 2)
        coords_f32_loop<2>(idx, frac, g, n, stride, *axis);
    else
        coords_f32_loop<0>(idx, frac, g, n, stride, *axis);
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

} // namespace kxn::gridsample::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
