// The fp16 coordinate step of the grid-sampling kernels, kept as a plain loop the compiler vectorises (the
// other kernels are gridsample-inl.h's), built once per dispatch target and chosen by the processor: one
// loop per padding mode, with no branch in its body.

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
using u32 = std::uint32_t;
using u64 = std::uint64_t;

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

void gridsample_coords_f32(i32 *idx, float *frac, const float *g, u32 n, u32 stride,
                           const kxn::gridsample_f32_axis *axis, i32 padding) {
    if (padding == 1)
        coords_f32_loop<1>(idx, frac, g, n, stride, *axis);
    else if (padding == 2)
        coords_f32_loop<2>(idx, frac, g, n, stride, *axis);
    else
        coords_f32_loop<0>(idx, frac, g, n, stride, *axis);
}

} // namespace kxn::gridsample::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
