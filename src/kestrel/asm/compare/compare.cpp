// The tile comparison kernels: plain loops g++ vectorises at -O3. The widening, the centring and the
// comparison are exact in 32-bit lanes; the rescaling of differing scales needs the 64-bit product, kept
// out of the loops where the scales agree.

#include <cmath>
#include <cstdint>

#include "common/crouton_desc.h"
#include "compare/compare.h"
#include "dispatch/dispatch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "compare/compare.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

namespace kxn::compare {

#if HWY_ONCE

Multipliers compare_multipliers(float s1, float s2) {
    if (s1 == s2) return {1, 1};
    const auto clamp_trunc = [](double v) -> std::int32_t {
        if (std::isnan(v)) return 0;
        if (v >= 2147483647.0) return INT32_MAX;
        if (v <= -2147483648.0) return INT32_MIN;
        return static_cast<std::int32_t>(v);
    };
    const float r = s2 / s1;
    const double m2 = static_cast<double>(r) * double(kUnitMultiplier);
    if (m2 > 2147483647.0 && std::isfinite(s1) && std::isfinite(s2)) {
        const float q = s1 / s2;
        return {clamp_trunc(static_cast<double>(q) * double(kUnitMultiplier)), kUnitMultiplier};
    }
    return {kUnitMultiplier, clamp_trunc(m2)};
}
#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {

using u8 = std::uint8_t;

template <Rel R> inline u8 rel(std::int32_t a, std::int32_t b) {
    return apply(R, a, b) ? 1 : 0;
}

// n codes from a and b into out at the positions idx gives (identity for 8-bit codes).
template <Rel R, bool Scaled, typename T>
inline void codes(u8 *__restrict out, const T *__restrict a, const T *__restrict b, int n, std::int32_t m1,
                  std::int32_t o1, std::int32_t m2, std::int32_t o2) {
    for (int i = 0; i < n; ++i) {
        std::int32_t x = centred(a[i], o1), y = centred(b[i], o2);
        if constexpr (Scaled) {
            x = rescaled(x, m1);
            y = rescaled(y, m2);
        }
        out[i] = rel<R>(x, y);
    }
}

// With differing scales each input's compared value depends on its code alone: 256 of them per input,
// formed once per call, then looked up.
template <Rel R>
void codes_u8_by_value(u8 *__restrict out, const u8 *__restrict a, const u8 *__restrict b, int n, std::int32_t m1,
                       std::int32_t o1, std::int32_t m2, std::int32_t o2) {
    std::int32_t va[256], vb[256];
    for (int q = 0; q < 256; ++q) {
        va[q] = rescaled(centred(q, o1), m1);
        vb[q] = rescaled(centred(q, o2), m2);
    }
    for (int i = 0; i < n; ++i)
        out[i] = rel<R>(va[a[i]], vb[b[i]]);
}

template <Rel R, bool Scaled>
void tile_u8(u8 *out, const u8 *a, const u8 *b, int count, std::int32_t m1, std::int32_t o1, std::int32_t m2,
             std::int32_t o2) {
    if (count <= 0) return;
    if constexpr (Scaled) {
        // Below a few vectors the values outnumber the codes.
        if (count >= 4) return codes_u8_by_value<R>(out, a, b, count * 128, m1, o1, m2, o2);
    }
    codes<R, Scaled>(out, a, b, count * 128, m1, o1, m2, o2);
}

// One row of 128 codes: the even codes of each vector, then its odd ones.
template <Rel R, bool Scaled>
void tile_u16(u8 *out, const std::uint16_t *a, const std::uint16_t *b, int count, std::int32_t m1, std::int32_t o1,
              std::int32_t m2, std::int32_t o2) {
    for (int k = 0; k < count / 2; ++k) {
        alignas(64) std::uint16_t ta[128], tb[128];
        constexpr int kPitch16 = kxn::crouton_row_pitch(2), kPitch8 = kxn::crouton_row_pitch(1);
        const std::uint16_t *ra = a + kPitch16 * k, *rb = b + kPitch16 * k;
        for (int v = 0; v < 2; ++v) {
            // Column pair v's run: channel q of its first column at 2 q, of its second at 2 q + 1.
            const std::uint16_t *pa = ra + kxn::crouton_run_offset(2, 0, 2 * v),
                                *pb = rb + kxn::crouton_run_offset(2, 0, 2 * v);
            for (int q = 0; q < 32; ++q) {
                ta[64 * v + q] = pa[2 * q];
                ta[64 * v + 32 + q] = pa[2 * q + 1];
                tb[64 * v + q] = pb[2 * q];
                tb[64 * v + 32 + q] = pb[2 * q + 1];
            }
        }
        codes<R, Scaled>(out + kPitch8 * k, ta, tb, 128, m1, o1, m2, o2);
    }
}

template <Rel R>
void row_i32(u8 *__restrict out, const std::int32_t *__restrict a0, const std::int32_t *__restrict a1,
             const std::int32_t *__restrict b0, const std::int32_t *__restrict b1) {
    for (int j = 0; j < 64; ++j)
        out[j] = rel<R>(a0[j], b0[j]);
    for (int j = 0; j < 64; ++j)
        out[64 + j] = rel<R>(a1[j], b1[j]);
}

template <template <Rel> class F, typename... Args> void by_rel(Rel r, Args... args) {
    switch (r) {
    case Rel::eq:
        return F<Rel::eq>::run(args...);
    case Rel::ne:
        return F<Rel::ne>::run(args...);
    case Rel::lt:
        return F<Rel::lt>::run(args...);
    case Rel::le:
        return F<Rel::le>::run(args...);
    case Rel::gt:
        return F<Rel::gt>::run(args...);
    case Rel::ge:
        return F<Rel::ge>::run(args...);
    }
}

template <Rel R> struct U8 {
    static void run(u8 *o, const u8 *a, const u8 *b, int n, std::int32_t m1, std::int32_t o1, std::int32_t m2,
                    std::int32_t o2) {
        if (m1 == m2)
            tile_u8<R, false>(o, a, b, n, m1, o1, m2, o2);
        else
            tile_u8<R, true>(o, a, b, n, m1, o1, m2, o2);
    }
};
template <Rel R> struct U16 {
    static void run(u8 *o, const std::uint16_t *a, const std::uint16_t *b, int n, std::int32_t m1, std::int32_t o1,
                    std::int32_t m2, std::int32_t o2) {
        if (m1 == m2)
            tile_u16<R, false>(o, a, b, n, m1, o1, m2, o2);
        else
            tile_u16<R, true>(o, a, b, n, m1, o1, m2, o2);
    }
};
template <Rel R> struct I32 {
    static void run(u8 *o, const std::int32_t *a0, const std::int32_t *a1, const std::int32_t *b0,
                    const std::int32_t *b1) {
        row_i32<R>(o, a0, a1, b0, b1);
    }
};

} // namespace

void compare_tile_u8(Rel r, u8 *out, const u8 *a, const u8 *b, int count, std::int32_t m1, std::int32_t o1,
                     std::int32_t m2, std::int32_t o2) {
    by_rel<U8>(r, out, a, b, count, m1, o1, m2, o2);
}
void compare_tile_u16(Rel r, u8 *out, const std::uint16_t *a, const std::uint16_t *b, int count, std::int32_t m1,
                      std::int32_t o1, std::int32_t m2, std::int32_t o2) {
    by_rel<U16>(r, out, a, b, count, m1, o1, m2, o2);
}
void compare_row_i32(Rel r, u8 *out, const std::int32_t *a0, const std::int32_t *a1, const std::int32_t *b0,
                     const std::int32_t *b1) {
    by_rel<I32>(r, out, a0, a1, b0, b1);
}

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::compare
