// Per-target bodies of the fp16 crouton bilinear kernels; included only by their kernel dispatch, once per
// target. The fixed-ratio kernels walk chunks of output columns, channel groups and output rows; each input
// row a chunk reads is widened once (32 channels at a time) and blended horizontally once, for the output
// rows on either side of it, then the two rows' blends are blended vertically. Every step gives the codes the
// project's Float16 operations give, in one of two ways. A scan of what the call reads picks the way: an
// infinite or NaN input sends the whole call through the exact steps, lane by lane on the codes; otherwise
// the steps run on float vectors of the widened values, each sum, difference and product rounded to fp16 at
// once, with selects for the rule's cases a float step does not share (operands too far apart, and the zero
// rule where the scan saw a zero), overflow checks only where some input exceeds 2^14, and one check for
// products below 2^-14 (skipped for the vertical 1/4 and 3/4 where neither blend holds a small lane). A pixel
// whose checks fire is computed again by the exact steps. Half-pixel x2 on bounded inputs also forms 1/4 and
// 3/4 of each row's blends once, for the two output rows that share the row, and neighbouring columns'
// differences once per row. The general row computes in float and converts once, by the hardware conversion
// except below 2^-14 and for NaN.

#if defined(KXN_ASM_RESIZE_FP16_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_FP16_INL_H_
#undef KXN_ASM_RESIZE_FP16_INL_H_
#else
#define KXN_ASM_RESIZE_FP16_INL_H_
#endif

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "kxn/float16.h"
#include "resize/resize_fp16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_fp16::HWY_NAMESPACE {

using u16 = std::uint16_t;
using u32 = std::uint32_t;

inline float ld(u16 h) {
    return std::bit_cast<float>(kxn::fp16::to_float_bits(h));
}
inline u16 st(float x) {
    return kxn::fp16::from_float_bits(std::bit_cast<u32>(x));
}
inline u32 last(std::int64_t i, u32 n) {
    return i < 0 ? 0u : i >= std::int64_t(n) ? n - 1 : u32(i);
}

inline u16 *px(const crouton_desc &d, u32 r, u32 c, u32 g) {
    auto *blk =
        static_cast<u16 *>(d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / 4} * d.depth_blocks + g]);
    return blk + kxn::crouton_offset(2, r, c, 0);
}

constexpr unsigned kLanes = 32;
constexpr u32 kChunk = 32;

// One pixel's 32 channels (every second halfword of its column pair) into lanes, and back.
inline void gather(u32 *HWY_RESTRICT d, const u16 *HWY_RESTRICT s) {
    for (unsigned k = 0; k < kLanes; ++k)
        d[k] = s[2 * k];
}
inline void scatter(u16 *HWY_RESTRICT d, const u32 *HWY_RESTRICT s) {
    for (unsigned k = 0; k < kLanes; ++k)
        d[2 * k] = static_cast<u16>(s[k]);
}

// The horizontal and vertical rules of one kernel: hblend(v(c), v(c + 1) or the pair it names, o) and
// the vertical one over two rows' blends.
enum class Kind : std::uint8_t { x4, x2, hpc_x2, x8 };

// Input index pair of output o along an axis of n, and the phase the blend uses.
struct Pair {
    u32 i0, i1, phase;
};
inline Pair pair_of(Kind k, u32 base, u32 o, u32 n) {
    switch (k) {
    case Kind::x4:
        return {last(std::int64_t{base} + o / 4, n), last(std::int64_t{base} + o / 4 + 1, n), o % 4};
    case Kind::x2:
        return {last(std::int64_t{base} + o / 2, n), last(std::int64_t{base} + o / 2 + 1, n), o % 2};
    case Kind::x8:
        return {last(std::int64_t{base} + o / 8, n), last(std::int64_t{base} + o / 8 + 1, n), o % 8};
    case Kind::hpc_x2: {
        const std::int64_t m = std::int64_t{base} + o / 2;
        return o % 2 == 0 ? Pair{last(m - 1, n), last(m, n), 0} : Pair{last(m, n), last(m + 1, n), 1};
    }
    }
    return {0, 0, 0};
}
// The project's Float16 sum and product on codes held in 32-bit lanes, without branches so that the array
// loops below vectorise. Both operands widen exactly to float. A sum of finite nonzero operands at most 11
// binades apart is exact in float (at most 23 significant bits), and the Float16 packing of an exact value
// is the float conversion's: nearest even in the normal range, 65520 and up infinite, and below 2^-14 the
// exact multiple of 2^-24 it already is. A product is exact in float too; its first rounding to the grid
// 2^(ea + eb - 10) of the operands' exponents is the float sum with 1.5 2^(ea + eb + 13), whose spacing is
// that grid, less the same; then a value below 2^-14 is truncated to the subnormal step and any other is
// rounded to nearest even as the conversion does. Zeros, infinities, NaNs and operands further apart take
// the Float16 rules by selects.
namespace lanes {
inline u32 msk(bool c) {
    return 0u - static_cast<u32>(c);
}
inline u32 sel(u32 m, u32 t, u32 f) {
    return (t & m) | (f & ~m);
}
inline float fl(u32 u) {
    return std::bit_cast<float>(u);
}
inline u32 ub(float f) {
    return std::bit_cast<u32>(f);
}
inline u32 narrow(float f) {
    return kxn::fp16::from_float_bits(ub(f));
}

inline u32 add(u32 a, u32 b) {
    const u32 fa = kxn::fp16::to_float_bits(static_cast<u16>(a)), fb = kxn::fp16::to_float_bits(static_cast<u16>(b));
    const std::int32_t ea = static_cast<std::int32_t>((fa >> 23) & 0xFFu);
    const std::int32_t eb = static_cast<std::int32_t>((fb >> 23) & 0xFFu);
    const u32 ma = a & 0x7FFFu, mb = b & 0x7FFFu;
    u32 r = narrow(fl(fa) + fl(fb));
    r = sel(msk(ea - eb > 11), a, r);
    r = sel(msk(eb - ea > 11), b, r);
    r = sel(msk(mb == 0), a, r);
    r = sel(msk(ma == 0), b, r);
    r = sel(msk(mb == 0x7C00u), b, r);
    r = sel(msk(ma == 0x7C00u), a, r);
    r = sel(msk(ma == 0x7C00u) & msk(mb == 0x7C00u) & msk(((a ^ b) & 0x8000u) != 0), 0x7E00u, r);
    r = sel(msk(mb > 0x7C00u), b, r);
    return sel(msk(ma > 0x7C00u), a, r);
}
inline u32 sub(u32 a, u32 b) {
    return add(a, b ^ 0x8000u);
}
inline u32 mul(u32 a, u32 b) {
    const u32 fa = kxn::fp16::to_float_bits(static_cast<u16>(a)), fb = kxn::fp16::to_float_bits(static_cast<u16>(b));
    const u32 s = (a ^ b) & 0x8000u;
    const u32 ma = a & 0x7FFFu, mb = b & 0x7FFFu;
    // ea + eb + 13 + 127 as a float exponent field: (fa's field - 127) + (fb's field - 127) + 140.
    const u32 grid = ((((fa >> 23) & 0xFFu) + ((fb >> 23) & 0xFFu) - 114u) << 23) | 0x400000u;
    const float once = (fl(fa) * fl(fb) + fl(grid)) - fl(grid);
    const u32 mag = ub(once) & 0x7FFFFFFFu;
    const u32 small = msk(mag < 0x38800000u);
    const u32 tiny = s | static_cast<u32>(static_cast<std::int32_t>(fl(mag & small) * 0x1p24f));
    u32 r = sel(small, tiny, narrow(once));
    const u32 zero = msk(ma == 0) | msk(mb == 0);
    r = sel(zero, s, r);
    r = sel(msk(ma >= 0x7C00u) | msk(mb >= 0x7C00u), sel(zero, 0x7E00u, s | 0x7C00u), r);
    r = sel(msk(mb > 0x7C00u), b, r);
    return sel(msk(ma > 0x7C00u), a, r);
}
} // namespace lanes

// The same sum and product on the values themselves in float vectors, for the fixed-ratio kernels' usual
// case. Every value a lane holds is an fp16 value widened exactly, so a sum is exact in float (or its
// operands are more than 11 binades apart, where the rule keeps the larger as it stands, selected here
// too), and rounding the exact sum to fp16 is the Float16 packing: nearest even in the normal range, and
// below 2^-14 the exact multiple of 2^-24 it already is. A product by one of the kernels' weights k/8 is
// exact in float; its first rounding to the operands' exponent grid changes nothing for significands 1
// and 1.5 (no new tie can arise), and is taken as the exact kernel takes it for 1.25 and 1.75 (5/8, 7/8).
// What this cannot give -- a product below 2^-14 that the rule truncates, a result of 65520 or more, an
// infinite or NaN operand -- sets `bad`, and the caller computes those lanes again by the exact
// operations on their codes. The rounding to fp16 is the hardware conversion where the target has one,
// else the significand rounded to 11 bits in place (the same for every value reaching it unflagged).
namespace quick {
namespace hn = hwy::HWY_NAMESPACE;
using DF = hn::ScalableTag<float>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;
using DH = hn::Rebind<hwy::float16_t, DF>;
using D16 = hn::Rebind<u16, DF>;
using VF = hn::Vec<DF>;
using VU = hn::Vec<DU>;
using VI = hn::Vec<DI>;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
constexpr bool kConverts = true;
#else
constexpr bool kConverts = false;
#endif

HWY_INLINE VF rounded(VF v) {
    if constexpr (kConverts) {
        return hn::PromoteTo(DF(), hn::DemoteTo(DH(), v));
    } else {
        const DU du;
        const VU u = hn::BitCast(du, v);
        const VU r = hn::Add(hn::Add(u, hn::Set(du, 0xFFFu)), hn::And(hn::ShiftRight<13>(u), hn::Set(du, 1u)));
        return hn::BitCast(DF(), hn::And(r, hn::Set(du, 0xFFFFE000u)));
    }
}
HWY_INLINE VI magnitude(VF v) {
    return hn::BitCast(DI(), hn::And(hn::BitCast(DU(), v), hn::Set(DU(), 0x7FFFFFFFu)));
}
HWY_INLINE VU flag(hn::Mask<DI> m) {
    return hn::BitCast(DU(), hn::VecFromMask(DI(), m));
}
HWY_INLINE VU beyond(VF v) {
    return flag(hn::Gt(magnitude(v), hn::Set(DI(), 0x477FEFFF)));
}
// What a chain of steps has met: results of 65520 or more (`over`, kept only where inputs exceed 2^14) and,
// as the least of 2 |p| - 1 over the products p as unsigned words (a zero product wraps to the top), whether
// any product fell in (0, 2^-14): one minimum a product instead of two comparisons and a mask.
struct Checks {
    VU over, lo;
};
HWY_INLINE Checks none() {
    return {hn::Zero(DU()), hn::Set(DU(), 0xFFFFFFFFu)};
}
HWY_INLINE void note_product(VF p, Checks &bad) {
    const VU u = hn::BitCast(DU(), p);
    bad.lo = hn::Min(bad.lo, hn::Sub(hn::Add(u, u), hn::Set(DU(), 1u)));
}
// Zeros: the steps give a zero first operand's sum as the second operand, sign and all, so +0 + -0 is -0
// where the float sum is +0. With no zero among the inputs no -0 ever arises in the kernels' sums and
// products (a difference of equal values, a cancelling sum and a product of +0 by a weight are +0), and
// then that select (Z false) changes nothing, except in a difference of two blends (x8's vertical step,
// whose blends may both be +0), which keeps it.
// Rounded false: the exact sum is left for a conversion to fp16 that follows, which rounds it as rounded()
// does and keeps the selected operands, fp16 values already, as they are.
template <bool Checked, bool Z = true, bool Rounded = true> HWY_INLINE VF add(VF a, VF b, Checks &bad) {
    const DI di;
    const VF s = hn::Add(a, b);
    if constexpr (Checked) bad.over = hn::Or(bad.over, beyond(s));
    const VI exps = hn::Set(di, 0x7F800000);
    const VI d = hn::Sub(hn::And(hn::BitCast(di, a), exps), hn::And(hn::BitCast(di, b), exps));
    VF r = Rounded ? rounded(s) : s;
    r = hn::IfThenElse(hn::RebindMask(DF(), hn::Gt(d, hn::Set(di, 11 << 23))), a, r);
    r = hn::IfThenElse(hn::RebindMask(DF(), hn::Lt(d, hn::Set(di, -(11 << 23)))), b, r);
    if constexpr (!Z) return r;
    return hn::IfThenElse(hn::RebindMask(DF(), hn::Eq(magnitude(a), hn::Zero(di))), b, r);
}
template <bool Checked, bool Z = true> HWY_INLINE VF sub(VF a, VF b, Checks &bad) {
    return add<Checked, Z>(a, hn::Neg(b), bad);
}
// The weights' significands: a power of two (the product exact wherever it is not flagged), 1.5, or one
// that needs the first rounding (1.25, 1.75).
enum class Weight : std::uint8_t { pow2, plain, twice };
// Note false: the caller has shown the product cannot fall in (0, 2^-14).
template <bool Checked, Weight K, bool Note = true> HWY_INLINE VF mul(VF w, u32 w_field, VF x, Checks &bad) {
    const VF p = hn::Mul(w, x);
    if constexpr (Note) note_product(p, bad);
    if constexpr (Checked) bad.over = hn::Or(bad.over, beyond(p));
    if constexpr (K == Weight::twice) {
        const DU du;
        const VU fx = hn::And(hn::ShiftRight<23>(hn::BitCast(du, x)), hn::Set(du, 0xFFu));
        const VU g = hn::Or(hn::ShiftLeft<23>(hn::Add(fx, hn::Set(du, w_field - 114u))), hn::Set(du, 0x400000u));
        const VF grid = hn::BitCast(DF(), g);
        const VF once = rounded(hn::Sub(hn::Add(p, grid), grid));
        return hn::Or(once, hn::And(p, hn::BitCast(DF(), hn::Set(du, 0x80000000u))));
    } else if constexpr (K == Weight::plain) {
        return rounded(p);
    } else {
        return p;
    }
}
// 2 |p| - 1 for |p| = 2^-14 (the float bits 0x38800000).
constexpr u32 kTinyKey = 2u * 0x38800000u - 1u;
HWY_INLINE bool any(const Checks &bad) {
    return !hn::AllTrue(DU(), hn::Eq(bad.over, hn::Zero(DU()))) ||
           !hn::AllFalse(DU(), hn::Lt(bad.lo, hn::Set(DU(), kTinyKey)));
}
// A weight code's kind: significand bits below the half need the first rounding.
inline Weight kind_of(u32 w) {
    return (w & 0x3FFu) == 0 ? Weight::pow2 : (w & 0x1FFu) != 0 ? Weight::twice : Weight::plain;
}

// A value from its code and back, losslessly for every code the exact operations give from finite
// inputs (the NaN they make is 0x7E00, held as a quiet float NaN).
inline float value(u32 code) {
    const u32 f = kxn::fp16::to_float_bits(static_cast<u16>(code));
    return lanes::fl(f | (lanes::msk((code & 0x7FFFu) > 0x7C00u) & 0x400000u));
}
inline u32 code(float v) {
    return kxn::fp16::from_float_bits(lanes::ub(v));
}

// One pixel's 32 channels (every second halfword) widened to values, one column pair's two pixels, and
// back to codes.
inline void widen(float *HWY_RESTRICT d, const u16 *HWY_RESTRICT p) {
    for (unsigned k = 0; k < kLanes; ++k)
        d[k] = lanes::fl(kxn::fp16::to_float_bits(p[2 * k]));
}
inline void widen_pair(float *HWY_RESTRICT d0, float *HWY_RESTRICT d1, const u16 *HWY_RESTRICT p) {
    if constexpr (kConverts) {
        const DF df;
        const D16 d16;
        const size_t n = hn::Lanes(df);
        for (size_t k = 0; k < kLanes; k += n) {
            hn::Vec<D16> e, o;
            hn::LoadInterleaved2(d16, p + 2 * k, e, o);
            hn::StoreU(hn::PromoteTo(df, hn::BitCast(DH(), e)), df, d0 + k);
            hn::StoreU(hn::PromoteTo(df, hn::BitCast(DH(), o)), df, d1 + k);
        }
    } else {
        widen(d0, p);
        widen(d1, p + 1);
    }
}
inline void narrow(u16 *HWY_RESTRICT d, const float *HWY_RESTRICT v) {
    for (unsigned k = 0; k < kLanes; ++k)
        d[2 * k] = static_cast<u16>(code(v[k]));
}
inline void narrow_pair(u16 *HWY_RESTRICT d, const float *HWY_RESTRICT v0, const float *HWY_RESTRICT v1) {
    if constexpr (kConverts) {
        const DF df;
        const D16 d16;
        const size_t n = hn::Lanes(df);
        for (size_t k = 0; k < kLanes; k += n) {
            const auto e = hn::BitCast(d16, hn::DemoteTo(DH(), hn::LoadU(df, v0 + k)));
            const auto o = hn::BitCast(d16, hn::DemoteTo(DH(), hn::LoadU(df, v1 + k)));
            hn::StoreInterleaved2(e, o, d16, d + 2 * k);
        }
    } else {
        narrow(d, v0);
        narrow(d + 1, v1);
    }
}
} // namespace quick

// --- the general row ---

// Output column j's two input columns and its weight on the second.
struct Tap {
    u32 c0, c1;
    float fx;
};
inline Tap tap_of(u32 j, std::int64_t x_start, std::int64_t x_step, u32 in_width) {
    std::int64_t x = static_cast<std::int64_t>(static_cast<std::uint64_t>(x_start) +
                                               std::uint64_t{j} * static_cast<std::uint64_t>(x_step));
    x = x < 0 ? 0 : x;
    const u32 c0 = last(x >> 32, in_width);
    const float fx = std::bit_cast<float>(0x3F800000u | (static_cast<u32>(x) >> 9)) - 1.0f;
    return {c0, last(std::int64_t{c0} + 1, in_width), fx < 0.0f ? 0.0f : fx};
}

HWY_FLATTEN void highprecision_row_lanes(void *const *out_row, const void *const *in_row0, const void *const *in_row1,
                                         u32 out_groups, u32 in_groups, u32 count, u32 in_width, u32 row0, u32 row1,
                                         u32 fy_bits, std::int64_t x_start, std::int64_t x_step, u32 out_row_index) {
    if (count == 0 || in_width == 0) return;
    float fy = std::bit_cast<float>(fy_bits) - 1.0f;
    fy = fy < 0.0f ? 0.0f : fy;
    const float gy = 1.0f - fy;
    alignas(64) u32 p[4][kLanes], res[kLanes];
    for (u32 j = 0; j < count; ++j) {
        const auto [c0, c1, fx] = tap_of(j, x_start, x_step, in_width);
        auto at = [&](const void *const *row, u32 r, u32 c) {
            return static_cast<const u16 *>(row[std::size_t{c / 4} * in_groups]) + kxn::crouton_offset(2, r, c, 0);
        };
        gather(p[0], at(in_row0, row0, c0));
        gather(p[1], at(in_row0, row0, c1));
        gather(p[2], at(in_row1, row1, c0));
        gather(p[3], at(in_row1, row1, c1));
        for (unsigned k = 0; k < kLanes; ++k) {
            const float va = ld(u16(p[0][k])), vb = ld(u16(p[1][k])), vc = ld(u16(p[2][k])), ve = ld(u16(p[3][k]));
            const float top = va + fx * (vb - va), bottom = vc + fx * (ve - vc);
            res[k] = st(gy * top + fy * bottom);
        }
        scatter(static_cast<u16 *>(out_row[std::size_t{j / 4} * out_groups]) +
                    kxn::crouton_offset(2, out_row_index, j, 0),
                res);
    }
}

// The general row with the target's conversions: the input columns a row reads are widened once into a
// small cache (both input rows, slot c mod 64), each output pixel's float steps run on whole vectors, and
// the conversion to fp16 is the hardware one except for lanes where it is not from_float_bits' (below
// 2^-14, which from_float_bits truncates, and NaN, which it turns into 0x7E00 or 0x7D00).
HWY_FLATTEN void highprecision_row(void *const *out_row, const void *const *in_row0, const void *const *in_row1,
                                   u32 out_groups, u32 in_groups, u32 count, u32 in_width, u32 row0, u32 row1,
                                   u32 fy_bits, std::int64_t x_start, std::int64_t x_step, u32 out_row_index) {
    if constexpr (!quick::kConverts) {
        return highprecision_row_lanes(out_row, in_row0, in_row1, out_groups, in_groups, count, in_width, row0, row1,
                                       fy_bits, x_start, x_step, out_row_index);
    } else {
        namespace hn = quick::hn;
        if (count == 0 || in_width == 0) return;
        float fy = std::bit_cast<float>(fy_bits) - 1.0f;
        fy = fy < 0.0f ? 0.0f : fy;
        const float gy = 1.0f - fy;
        const quick::DF df;
        const quick::DI di;
        const quick::D16 d16;
        const size_t n = hn::Lanes(df);
        constexpr u32 kSlots = 64;
        alignas(64) float cache[kSlots][2][kLanes];
        u32 tag[kSlots];
        for (u32 &t : tag)
            t = ~0u;
        auto at = [&](const void *const *row, u32 r, u32 c) {
            return static_cast<const u16 *>(row[std::size_t{c / 4} * in_groups]) + kxn::crouton_offset(2, r, c, 0);
        };
        // Both rows of input column c as values; a whole column pair at once where both are in the view.
        auto column = [&](u32 c) -> const float(*)[kLanes] {
            const u32 s = c % kSlots;
            if (tag[s] == c) return cache[s];
            const u32 e = c & ~1u;
            if (e + 1 < in_width && tag[(e + 1) % kSlots] != e + 1 && tag[e % kSlots] != e) {
                const u32 se = e % kSlots, so = (e + 1) % kSlots;
                quick::widen_pair(cache[se][0], cache[so][0], at(in_row0, row0, e));
                quick::widen_pair(cache[se][1], cache[so][1], at(in_row1, row1, e));
                tag[se] = e;
                tag[so] = e + 1;
            } else {
                quick::widen(cache[s][0], at(in_row0, row0, c));
                quick::widen(cache[s][1], at(in_row1, row1, c));
                tag[s] = c;
            }
            return cache[s];
        };
        const quick::VF vfy = hn::Set(df, fy), vgy = hn::Set(df, gy);
        // One output pixel's 32 channels as codes.
        auto pixel = [&](u32 j, u16 *HWY_RESTRICT codes) {
            const auto [c0, c1, fx] = tap_of(j, x_start, x_step, in_width);
            const quick::VF vfx = hn::Set(df, fx);
            const float(*p0)[kLanes] = column(c0);
            const float(*p1)[kLanes] = column(c1);
            for (size_t k = 0; k < kLanes; k += n) {
                const quick::VF va = hn::LoadU(df, p0[0] + k), vb = hn::LoadU(df, p1[0] + k);
                const quick::VF vc = hn::LoadU(df, p0[1] + k), ve = hn::LoadU(df, p1[1] + k);
                const quick::VF top = hn::Add(va, hn::Mul(vfx, hn::Sub(vb, va)));
                const quick::VF bottom = hn::Add(vc, hn::Mul(vfx, hn::Sub(ve, vc)));
                const quick::VF v = hn::Add(hn::Mul(vgy, top), hn::Mul(vfy, bottom));
                const quick::VI m = quick::magnitude(v);
                const auto odd = hn::Or(hn::And(hn::Gt(m, hn::Zero(di)), hn::Lt(m, hn::Set(di, 0x38800000))),
                                        hn::Gt(m, hn::Set(di, 0x7F800000)));
                if (hn::AllFalse(di, odd)) {
                    hn::StoreU(hn::BitCast(d16, hn::DemoteTo(quick::DH(), v)), d16, codes + k);
                } else {
                    alignas(64) float tmp[kLanes];
                    hn::StoreU(v, df, tmp);
                    for (size_t i = 0; i < n; ++i)
                        codes[k + i] = quick::code(tmp[i]);
                }
            }
        };
        auto out_at = [&](u32 j) {
            return static_cast<u16 *>(out_row[std::size_t{j / 4} * out_groups]) +
                   kxn::crouton_offset(2, out_row_index, j, 0);
        };
        alignas(64) u16 even[kLanes], odd[kLanes];
        for (u32 j = 0; j < count; j += 2) {
            pixel(j, even);
            u16 *HWY_RESTRICT d = out_at(j);
            if (j + 1 < count) {
                pixel(j + 1, odd);
                for (size_t k = 0; k < kLanes; k += n)
                    hn::StoreInterleaved2(hn::LoadU(d16, even + k), hn::LoadU(d16, odd + k), d16, d + 2 * k);
            } else {
                for (unsigned k = 0; k < kLanes; ++k)
                    d[2 * k] = even[k];
            }
        }
    }
}

// The exact weights k / 8 (k = 1 .. 7) as fp16.
inline constexpr u16 kEighths[8] = {0, 0x3000, 0x3400, 0x3600, 0x3800, 0x3900, 0x3A00, 0x3B00};
inline constexpr u16 kQuarter = 0x3400, kHalf = 0x3800, kThreeQuarters = 0x3A00;

// The horizontal weight of a column phase, 0 where the column is its left pixel as it stands.
inline u32 hweight(Kind k, u32 phase) {
    switch (k) {
    case Kind::x4:
        return phase == 0 ? 0u : kEighths[2 * phase];
    case Kind::x2:
        return phase == 0 ? 0u : kHalf;
    case Kind::x8:
        return kEighths[phase];
    case Kind::hpc_x2:
        return phase == 0 ? kThreeQuarters : kQuarter;
    }
    return 0;
}
// h = a + w (b - a) over the lanes, or a where w is 0.
inline void hblend(u32 *HWY_RESTRICT h, const u32 *HWY_RESTRICT a, const u32 *HWY_RESTRICT b, u32 w) {
    if (w == 0) {
        for (unsigned k = 0; k < kLanes; ++k)
            h[k] = a[k];
        return;
    }
    for (unsigned k = 0; k < kLanes; ++k)
        h[k] = lanes::add(a[k], lanes::mul(w, lanes::sub(b[k], a[k])));
}
// wa a + wb b, (a + b) / 2, and a + t (b - a) / 8 as t additions of the step, over n lanes.
inline void mix(u32 *HWY_RESTRICT v, const u32 *HWY_RESTRICT a, const u32 *HWY_RESTRICT b, u32 n, u32 wa, u32 wb) {
    for (u32 i = 0; i < n; ++i)
        v[i] = lanes::add(lanes::mul(wa, a[i]), lanes::mul(wb, b[i]));
}
inline void mean(u32 *HWY_RESTRICT v, const u32 *HWY_RESTRICT a, const u32 *HWY_RESTRICT b, u32 n) {
    for (u32 i = 0; i < n; ++i)
        v[i] = lanes::mul(kHalf, lanes::add(a[i], b[i]));
}
inline void eighths(u32 *HWY_RESTRICT v, const u32 *HWY_RESTRICT a, const u32 *HWY_RESTRICT b, u32 n, u32 t) {
    alignas(64) u32 step[kChunk * kLanes];
    for (u32 i = 0; i < n; ++i) {
        step[i] = lanes::mul(kEighths[1], lanes::sub(b[i], a[i]));
        v[i] = a[i];
    }
    for (u32 k = 0; k < t; ++k)
        for (u32 i = 0; i < n; ++i)
            v[i] = lanes::add(v[i], step[i]);
}
// The vertical rule of a row phase over n lanes of the two rows' blends.
inline void vblend(Kind k, u32 phase, u32 *HWY_RESTRICT v, const u32 *HWY_RESTRICT a, const u32 *HWY_RESTRICT b,
                   u32 n) {
    if (phase == 0 && k != Kind::hpc_x2) {
        for (u32 i = 0; i < n; ++i)
            v[i] = a[i];
        return;
    }
    switch (k) {
    case Kind::x4:
        if (phase == 2) return mean(v, a, b, n);
        return phase == 1 ? mix(v, a, b, n, kThreeQuarters, kQuarter) : mix(v, a, b, n, kQuarter, kThreeQuarters);
    case Kind::x2:
        return mean(v, a, b, n);
    case Kind::hpc_x2:
        return phase == 0 ? mix(v, a, b, n, kQuarter, kThreeQuarters) : mix(v, a, b, n, kThreeQuarters, kQuarter);
    case Kind::x8:
        return eighths(v, a, b, n, phase);
    }
}

// The horizontal blends of input rows for a chunk of columns of one channel group, kept for the two rows the
// last output row read: consecutive output rows share their input rows, and each is blended once.
struct RowBlends {
    struct Slot {
        u32 row = ~0u;
        alignas(64) u32 lanes[kChunk * kLanes];
    };
    Slot slot[2];
    const u32 *get(const crouton_desc &in, Kind kind, const Pair *cp, u32 nj, u32 g, u32 row, const u32 *keep) {
        for (Slot &s : slot)
            if (s.row == row) return s.lanes;
        Slot &s = slot[0].lanes == keep ? slot[1] : slot[0];
        alignas(64) u32 a[kLanes], b[kLanes];
        for (u32 j = 0; j < nj; ++j) {
            gather(a, px(in, row, cp[j].i0, g));
            gather(b, px(in, row, cp[j].i1, g));
            hblend(s.lanes + kLanes * j, a, b, hweight(kind, cp[j].phase));
        }
        s.row = row;
        return s.lanes;
    }
};

// Chunks of output columns, channel groups, output rows: each row's two input rows blended through
// `rows` (which keeps the last two), then emit(r, phase, top, bottom, first column, columns, group).
template <class Rows, class Emit>
HWY_INLINE void walk(const crouton_desc &out, const crouton_desc &in, Kind kind, u32 row_base, u32 col_base, Rows &rows,
                     Emit emit) {
    const u32 ho = out.height, wo = out.width, groups = (out.depth + 31) / 32;
    Pair cp[kChunk];
    for (u32 j0 = 0; j0 < wo; j0 += kChunk) {
        const u32 nj = wo - j0 < kChunk ? wo - j0 : kChunk;
        for (u32 j = 0; j < nj; ++j)
            cp[j] = pair_of(kind, col_base, j0 + j, in.width);
        for (u32 g = 0; g < groups; ++g) {
            rows.slot[0].row = rows.slot[1].row = ~0u;
            for (u32 r = 0; r < ho; ++r) {
                const Pair rp = pair_of(kind, row_base, r, in.height);
                const auto *top = rows.get(in, kind, cp, nj, g, rp.i0, nullptr);
                const auto *bottom = rows.get(in, kind, cp, nj, g, rp.i1, top);
                emit(r, rp.phase, top, bottom, j0, nj, g);
            }
        }
    }
}

HWY_FLATTEN void fixed(const crouton_desc &out, const crouton_desc &in, Kind kind, u32 row_base, u32 col_base) {
    if (out.height == 0 || out.width == 0 || in.height == 0 || in.width == 0) return;
    alignas(64) u32 res[kChunk * kLanes];
    RowBlends rows;
    walk(out, in, kind, row_base, col_base, rows,
         [&](u32 r, u32 phase, const u32 *top, const u32 *bottom, u32 j0, u32 nj, u32 g) {
             vblend(kind, phase, res, top, bottom, nj * kLanes);
             for (u32 j = 0; j < nj; ++j)
                 scatter(px(out, r, j0 + j, g), res + kLanes * j);
         });
}

// --- the same kernels on float lanes (see quick above), pixel by pixel falling back on the codes ---

// What the kernel reads (the input rows and columns its first and last outputs take, and every one between;
// the output's channel groups): any
// infinite or NaN code (the exact operations throughout), any magnitude above 2^14 (the float lanes, every
// result checked for overflow), or neither. With every input at most 2^14 in magnitude no sum, difference
// or product of the kernels' steps comes near 65520, rounding errors included, so only the products below
// 2^-14 need checking.
enum class Range : std::uint8_t { special, large, bounded };
struct Inputs {
    Range range;
    bool zeros; // some input code is +0 or -0
};
inline Inputs classify(const crouton_desc &out, const crouton_desc &in, Kind kind, u32 row_base, u32 col_base) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::ScalableTag<u16> d;
    const size_t n = hn::Lanes(d);
    const u32 groups = (out.depth + 31) / 32;
    const u32 r0 = pair_of(kind, row_base, 0, in.height).i0, r1 = pair_of(kind, row_base, out.height - 1, in.height).i1;
    const u32 c0 = pair_of(kind, col_base, 0, in.width).i0, c1 = pair_of(kind, col_base, out.width - 1, in.width).i1;
    // The largest and least magnitude codes, whole column pairs 64 halfwords at a time; an odd first or even
    // last column is read with its pair, the other column's halfwords masked off (to 0 for the largest, to
    // 0x7FFF for the least).
    const auto mag = hn::Set(d, u16{0x7FFF});
    alignas(64) u16 keep[2][2 * kLanes], fill[2][2 * kLanes];
    for (unsigned k = 0; k < 2 * kLanes; ++k)
        for (unsigned odd = 0; odd < 2; ++odd) {
            keep[odd][k] = k % 2 == odd ? u16{0x7FFF} : u16{0};
            fill[odd][k] = k % 2 == odd ? u16{0} : u16{0x7FFF};
        }
    auto hi = hn::Zero(d), lo = hn::Set(d, u16{0xFFFF});
    auto scan = [&](const u16 *HWY_RESTRICT s, const u16 *HWY_RESTRICT keep_of, const u16 *HWY_RESTRICT fill_of) {
        for (size_t k = 0; k < 2 * kLanes; k += n) {
            const auto m = hn::And(hn::LoadU(d, s + k), keep_of == nullptr ? mag : hn::LoadU(d, keep_of + k));
            hi = hn::Max(hi, m);
            lo = hn::Min(lo, fill_of == nullptr ? m : hn::Or(m, hn::LoadU(d, fill_of + k)));
        }
    };
    for (u32 r = r0; r <= r1; ++r)
        for (u32 g = 0; g < groups; ++g) {
            u32 c = c0;
            if (c % 2 == 1) scan(px(in, r, c - 1, g), keep[1], fill[1]), ++c;
            for (; c + 1 <= c1; c += 2)
                scan(px(in, r, c, g), nullptr, nullptr);
            if (c == c1) scan(px(in, r, c, g), keep[0], fill[0]);
        }
    const u32 top = hn::GetLane(hn::MaxOfLanes(d, hi)), least = hn::GetLane(hn::MinOfLanes(d, lo));
    const Range range = top >= 0x7C00u ? Range::special : top > 0x7400u ? Range::large : Range::bounded;
    return {range, least == 0};
}

// One pixel's lanes between values and codes.
inline void codes_of(u32 *HWY_RESTRICT c, const float *HWY_RESTRICT v) {
    for (unsigned k = 0; k < kLanes; ++k)
        c[k] = quick::code(v[k]);
}
inline void values_of(float *HWY_RESTRICT v, const u32 *HWY_RESTRICT c) {
    for (unsigned k = 0; k < kLanes; ++k)
        v[k] = quick::value(c[k]);
}

// Given: dif holds b - a as the steps give it (found once for the column pair and shared by every output
// between the two columns), else the difference is taken here.
template <bool C, bool Z, quick::Weight K, bool Given>
inline bool hblend_quick(float *HWY_RESTRICT h, const float *HWY_RESTRICT a, const float *HWY_RESTRICT b,
                         const float *HWY_RESTRICT dif, u32 w) {
    namespace hn = quick::hn;
    const quick::DF df;
    const quick::VF wv = hn::Set(df, quick::value(w));
    const u32 field = (lanes::ub(quick::value(w)) >> 23) & 0xFFu;
    quick::Checks bad = quick::none();
    for (size_t k = 0; k < kLanes; k += hn::Lanes(df)) {
        const quick::VF va = hn::LoadU(df, a + k);
        const quick::VF d = Given ? hn::LoadU(df, dif + k) : quick::sub<C, Z>(hn::LoadU(df, b + k), va, bad);
        const quick::VF p = quick::mul<C, K>(wv, field, d, bad);
        hn::StoreU(quick::add<C, Z>(va, p, bad), df, h + k);
    }
    return quick::any(bad);
}
template <bool C, bool Z, quick::Weight K>
inline bool hblend_quick(float *HWY_RESTRICT h, const float *HWY_RESTRICT a, const float *HWY_RESTRICT b,
                         const float *HWY_RESTRICT dif, u32 w) {
    return dif != nullptr ? hblend_quick<C, Z, K, true>(h, a, b, dif, w)
                          : hblend_quick<C, Z, K, false>(h, a, b, dif, w);
}
// b - a over one pixel's lanes; whether a lane needs the exact steps.
template <bool C, bool Z>
inline bool difference_quick(float *HWY_RESTRICT d, const float *HWY_RESTRICT a, const float *HWY_RESTRICT b) {
    namespace hn = quick::hn;
    const quick::DF df;
    quick::Checks bad = quick::none();
    for (size_t k = 0; k < kLanes; k += hn::Lanes(df))
        hn::StoreU(quick::sub<C, Z>(hn::LoadU(df, b + k), hn::LoadU(df, a + k), bad), df, d + k);
    return quick::any(bad);
}
// One pixel's horizontal blend, a copy where the weight is 0; dif as for hblend_quick, or null.
template <bool C, bool Z>
inline void hblend_pixel(float *HWY_RESTRICT h, const float *HWY_RESTRICT a, const float *HWY_RESTRICT b,
                         const float *HWY_RESTRICT dif, u32 w) {
    if (w == 0) {
        for (unsigned k = 0; k < kLanes; ++k)
            h[k] = a[k];
        return;
    }
    bool bad = false;
    switch (quick::kind_of(w)) {
    case quick::Weight::pow2:
        bad = hblend_quick<C, Z, quick::Weight::pow2>(h, a, b, dif, w);
        break;
    case quick::Weight::plain:
        bad = hblend_quick<C, Z, quick::Weight::plain>(h, a, b, dif, w);
        break;
    case quick::Weight::twice:
        bad = hblend_quick<C, Z, quick::Weight::twice>(h, a, b, dif, w);
        break;
    }
    if (!bad) return;
    alignas(64) u32 ca[kLanes], cb[kLanes], ch[kLanes];
    codes_of(ca, a);
    codes_of(cb, b);
    hblend(ch, ca, cb, w);
    values_of(h, ch);
}

// The vertical rule of a row phase over one pixel's lanes; whether a lane needs the exact operations. Where
// `fine` the mixes' products need no check (both blends are 0 or at least 2^-12 in magnitude, so neither
// product by 1/4 or 3/4 is below 2^-14 unless it is 0).
template <bool C, bool Z>
inline bool vblend_quick(Kind k, u32 phase, float *HWY_RESTRICT v, const float *HWY_RESTRICT a,
                         const float *HWY_RESTRICT b, bool fine) {
    namespace hn = quick::hn;
    const quick::DF df;
    const size_t n = hn::Lanes(df);
    quick::Checks bad = quick::none();
    const quick::VF quarter = hn::Set(df, 0.25f), three = hn::Set(df, 0.75f), half = hn::Set(df, 0.5f);
    const quick::VF eighth = hn::Set(df, 0.125f);
    // 1/4 a + 3/4 b or 3/4 a + 1/4 b (the only mixes): 1/4 is a power of two, 3/4 needs no first rounding;
    // the field argument is unused.
    auto mixes = [&]<bool Note>(bool quarter_first) {
        constexpr auto pow2 = quick::Weight::pow2, plain = quick::Weight::plain;
        for (size_t i = 0; i < kLanes; i += n) {
            const quick::VF va = hn::LoadU(df, a + i), vb = hn::LoadU(df, b + i);
            const quick::VF x = quarter_first ? quick::mul<C, pow2, Note>(quarter, 0, va, bad)
                                              : quick::mul<C, plain, Note>(three, 0, va, bad);
            const quick::VF y = quarter_first ? quick::mul<C, plain, Note>(three, 0, vb, bad)
                                              : quick::mul<C, pow2, Note>(quarter, 0, vb, bad);
            hn::StoreU(quick::add<C, Z>(x, y, bad), df, v + i);
        }
    };
    auto mix = [&](bool quarter_first) {
        if (fine)
            mixes.template operator()<false>(quarter_first);
        else
            mixes.template operator()<true>(quarter_first);
    };
    switch (k) {
    case Kind::x4:
        if (phase == 2) break;
        mix(phase != 1);
        return quick::any(bad);
    case Kind::x2:
        break;
    case Kind::hpc_x2:
        mix(phase == 0);
        return quick::any(bad);
    case Kind::x8:
        for (size_t i = 0; i < kLanes; i += n) {
            const quick::VF va = hn::LoadU(df, a + i);
            const quick::VF step =
                quick::mul<C, quick::Weight::pow2>(eighth, 0, quick::sub<C>(hn::LoadU(df, b + i), va, bad), bad);
            quick::VF acc = va;
            for (u32 t = 0; t < phase; ++t)
                acc = quick::add<C, Z>(acc, step, bad);
            hn::StoreU(acc, df, v + i);
        }
        return quick::any(bad);
    }
    // The mean (a + b) / 2.
    for (size_t i = 0; i < kLanes; i += n)
        hn::StoreU(quick::mul<C, quick::Weight::pow2>(
                       half, 0, quick::add<C, Z>(hn::LoadU(df, a + i), hn::LoadU(df, b + i), bad), bad),
                   df, v + i);
    return quick::any(bad);
}
// x8's rows from the third of an input row pair on: the row above's values (fp16 values, from the float
// lanes or the exact steps) plus the step the float lanes made unflagged, the one operation the steps add
// for this row; whether a lane needs the exact operations.
template <bool C, bool Z>
inline bool x8_next(float *HWY_RESTRICT v, const float *HWY_RESTRICT above, const float *HWY_RESTRICT step) {
    namespace hn = quick::hn;
    const quick::DF df;
    quick::Checks bad = quick::none();
    for (size_t i = 0; i < kLanes; i += hn::Lanes(df))
        hn::StoreU(quick::add<C, Z>(hn::LoadU(df, above + i), hn::LoadU(df, step + i), bad), df, v + i);
    return quick::any(bad);
}
// x8's step (b - a) 1/8 of a pixel's lanes on their own, for the rows below to add; whether a lane's step needs the
// exact operations (then no row adds it).
template <bool C, bool Z>
inline bool x8_step(float *HWY_RESTRICT step, const float *HWY_RESTRICT a, const float *HWY_RESTRICT b) {
    namespace hn = quick::hn;
    const quick::DF df;
    quick::Checks bad = quick::none();
    const quick::VF eighth = hn::Set(df, 0.125f);
    for (size_t i = 0; i < kLanes; i += hn::Lanes(df))
        hn::StoreU(quick::mul<C, quick::Weight::pow2>(
                       eighth, 0, quick::sub<C>(hn::LoadU(df, b + i), hn::LoadU(df, a + i), bad), bad),
                   df, step + i);
    return quick::any(bad);
}

template <bool C, bool Z>
inline void vblend_pixel(Kind k, u32 phase, float *HWY_RESTRICT v, const float *HWY_RESTRICT a,
                         const float *HWY_RESTRICT b, bool fine) {
    if (phase == 0 && k != Kind::hpc_x2) {
        for (unsigned i = 0; i < kLanes; ++i)
            v[i] = a[i];
        return;
    }
    if (!vblend_quick<C, Z>(k, phase, v, a, b, fine)) return;
    alignas(64) u32 ca[kLanes], cb[kLanes], cv[kLanes];
    codes_of(ca, a);
    codes_of(cb, b);
    vblend(k, phase, cv, ca, cb, kLanes);
    values_of(v, cv);
}

// Whether some lane of a blend is in (0, 2^-12) in magnitude, where a product by 1/4 or 3/4 could fall
// below 2^-14.
inline bool small_somewhere(const float *HWY_RESTRICT h) {
    namespace hn = quick::hn;
    const quick::DF df;
    const quick::DU du;
    auto lo = hn::Set(du, 0xFFFFFFFFu);
    for (size_t k = 0; k < kLanes; k += hn::Lanes(df)) {
        const auto u = hn::BitCast(du, hn::LoadU(df, h + k));
        lo = hn::Min(lo, hn::Sub(hn::Add(u, u), hn::Set(du, 1u)));
    }
    return !hn::AllFalse(du, hn::Lt(lo, hn::Set(du, 2u * 0x39800000u - 1u)));
}

// RowBlends on values: the input row's columns that the chunk reads are widened once, then blended; each
// blend notes whether it is small_somewhere.
template <bool C, bool Z> struct RowValues {
    struct Slot {
        u32 row = ~0u;
        alignas(64) float lanes[kChunk * kLanes];
        // Half-pixel x2 on bounded inputs: 1/4 and 3/4 of each blend clear of small values, as the steps give
        // them; each is taken by the two output rows the input row lies between.
        alignas(64) float quarter[kChunk * kLanes], three[kChunk * kLanes];
        bool small[kChunk];
    };
    static constexpr bool shares_products(Kind kind) { return !C && kind == Kind::hpc_x2; }
    Slot slot[2];
    alignas(64) float cols[(kChunk + 4) * kLanes], difs[(kChunk + 4) * kLanes], spare[kLanes];
    bool fine[kChunk + 4];
    const float *get(const crouton_desc &in, Kind kind, const Pair *cp, u32 nj, u32 g, u32 row, const float *keep) {
        for (Slot &s : slot)
            if (s.row == row) return s.lanes;
        Slot &s = slot[0].lanes == keep ? slot[1] : slot[0];
        const u32 lo = cp[0].i0, hi = cp[nj - 1].i1;
        u32 c = lo;
        // A lone column at either end (a band of the output starting or ending inside a column pair) is
        // widened with its pair's other column, which lies in the same block, into a spare slot.
        if (c % 2 == 1) quick::widen_pair(spare, cols, px(in, row, c - 1, g)), ++c;
        for (; c + 1 <= hi; c += 2)
            quick::widen_pair(cols + kLanes * (c - lo), cols + kLanes * (c + 1 - lo), px(in, row, c, g));
        if (c == hi) quick::widen_pair(cols + kLanes * (c - lo), spare, px(in, row, c, g));
        // Neighbouring columns' differences once each (a flagged one is left to the exact steps).
        for (u32 i = lo; i < hi; ++i)
            fine[i - lo] = !difference_quick<C, Z>(difs + kLanes * (i - lo), cols + kLanes * (i - lo),
                                                   cols + kLanes * (i + 1 - lo));
        for (u32 j = 0; j < nj; ++j) {
            const u32 i0 = cp[j].i0 - lo, i1 = cp[j].i1 - lo;
            const bool shared = i1 == i0 + 1 && fine[i0];
            const float *a = cols + kLanes * i0, *b = cols + kLanes * i1, *dif = shared ? difs + kLanes * i0 : nullptr;
            const u32 w = hweight(kind, cp[j].phase);
            if (shares_products(kind) && blend_shared(s, j, a, b, dif, w)) continue;
            hblend_pixel<C, Z>(s.lanes + kLanes * j, a, b, dif, w);
            s.small[j] = small_somewhere(s.lanes + kLanes * j);
            if (shares_products(kind) && !s.small[j]) products(s, j);
        }
        s.row = row;
        return s.lanes;
    }
    const bool *small_of(const float *lanes) const { return slot_of(lanes).small; }
    const Slot &slot_of(const float *lanes) const { return slot[0].lanes == lanes ? slot[0] : slot[1]; }
    // Half-pixel x2 on bounded inputs: the blend, whether it is small_somewhere, and its 1/4 and 3/4 in one
    // pass over the lanes (the products are used only where it is not small); false where a lane needs the
    // exact steps, left to hblend_pixel.
    template <quick::Weight K, bool Given>
    static bool blend_shared(Slot &s, u32 j, const float *HWY_RESTRICT a, const float *HWY_RESTRICT b,
                             const float *HWY_RESTRICT dif, u32 w) {
        namespace hn = quick::hn;
        const quick::DF df;
        const quick::DU du;
        const quick::VF wv = hn::Set(df, quick::value(w));
        const u32 field = (lanes::ub(quick::value(w)) >> 23) & 0xFFu;
        const quick::VF quarter = hn::Set(df, 0.25f), three = hn::Set(df, 0.75f);
        quick::Checks bad = quick::none(), unused = quick::none();
        auto key = hn::Set(du, 0xFFFFFFFFu);
        for (size_t k = 0; k < kLanes; k += hn::Lanes(df)) {
            const quick::VF va = hn::LoadU(df, a + k);
            const quick::VF d = Given ? hn::LoadU(df, dif + k) : quick::sub<false, Z>(hn::LoadU(df, b + k), va, bad);
            const quick::VF h = quick::add<false, Z>(va, quick::mul<false, K>(wv, field, d, bad), bad);
            const size_t at = kLanes * j + k;
            hn::StoreU(h, df, s.lanes + at);
            const quick::VU u = hn::BitCast(du, h);
            key = hn::Min(key, hn::Sub(hn::Add(u, u), hn::Set(du, 1u)));
            hn::StoreU(quick::mul<false, quick::Weight::pow2, false>(quarter, 0, h, unused), df, s.quarter + at);
            hn::StoreU(quick::mul<false, quick::Weight::plain, false>(three, 0, h, unused), df, s.three + at);
        }
        if (quick::any(bad)) return false;
        s.small[j] = !hn::AllFalse(du, hn::Lt(key, hn::Set(du, 2u * 0x39800000u - 1u)));
        return true;
    }
    static bool blend_shared(Slot &s, u32 j, const float *a, const float *b, const float *dif, u32 w) {
        if (quick::kind_of(w) == quick::Weight::pow2)
            return dif != nullptr ? blend_shared<quick::Weight::pow2, true>(s, j, a, b, dif, w)
                                  : blend_shared<quick::Weight::pow2, false>(s, j, a, b, dif, w);
        return dif != nullptr ? blend_shared<quick::Weight::plain, true>(s, j, a, b, dif, w)
                              : blend_shared<quick::Weight::plain, false>(s, j, a, b, dif, w);
    }
    // No product is checked: the blend is clear of small values and every input at most 2^14.
    static void products(Slot &s, u32 j) {
        namespace hn = quick::hn;
        const quick::DF df;
        quick::Checks unused = quick::none();
        const quick::VF quarter = hn::Set(df, 0.25f), three = hn::Set(df, 0.75f);
        for (size_t k = kLanes * j; k < kLanes * (j + 1); k += hn::Lanes(df)) {
            const quick::VF h = hn::LoadU(df, s.lanes + k);
            hn::StoreU(quick::mul<false, quick::Weight::pow2, false>(quarter, 0, h, unused), df, s.quarter + k);
            hn::StoreU(quick::mul<false, quick::Weight::plain, false>(three, 0, h, unused), df, s.three + k);
        }
    }
};

// The half-pixel x2 vertical step from both rows' shared products: 1/4 top + 3/4 bottom (phase 0) or
// 3/4 top + 1/4 bottom, the top's product the first operand as in the mix.
template <bool Z>
inline void shared_mix(float *HWY_RESTRICT v, const float *HWY_RESTRICT x, const float *HWY_RESTRICT y) {
    namespace hn = quick::hn;
    const quick::DF df;
    quick::Checks unused = quick::none();
    for (size_t k = 0; k < kLanes; k += hn::Lanes(df))
        hn::StoreU(quick::add<false, Z>(hn::LoadU(df, x + k), hn::LoadU(df, y + k), unused), df, v + k);
}

// shared_mix for a column pair's two pixels, stored straight as their interleaved codes (the sums are fp16
// values already, so the conversion gives their codes exactly).
template <bool Z>
inline void shared_mix_pair(u16 *HWY_RESTRICT d, const float *HWY_RESTRICT x0, const float *HWY_RESTRICT y0,
                            const float *HWY_RESTRICT x1, const float *HWY_RESTRICT y1) {
    namespace hn = quick::hn;
    const quick::DF df;
    const quick::D16 d16;
    quick::Checks unused = quick::none();
    for (size_t k = 0; k < kLanes; k += hn::Lanes(df)) {
        const quick::VF v0 = quick::add<false, Z, false>(hn::LoadU(df, x0 + k), hn::LoadU(df, y0 + k), unused);
        const quick::VF v1 = quick::add<false, Z, false>(hn::LoadU(df, x1 + k), hn::LoadU(df, y1 + k), unused);
        hn::StoreInterleaved2(hn::BitCast(d16, hn::DemoteTo(quick::DH(), v0)),
                              hn::BitCast(d16, hn::DemoteTo(quick::DH(), v1)), d16, d + 2 * k);
    }
}

template <bool C, bool Z>
HWY_FLATTEN void fixed_values(const crouton_desc &out, const crouton_desc &in, Kind kind, u32 row_base, u32 col_base) {
    alignas(64) float res[2][kLanes];
    RowValues<C, Z> rows;
    // x8: each pixel's values of the row above and its step, where that row took the float lanes unflagged
    // (ok), for the next row of the same input row pair to add the step once instead of phase times. walk
    // gives a chunk's and group's rows in order, the rows of phase 1 to 7 right after the one above them.
    struct Above {
        alignas(64) float acc[kChunk * kLanes], step[kChunk * kLanes];
        bool ok[kChunk];
    };
    Above above;
    walk(out, in, kind, row_base, col_base, rows,
         [&](u32 r, u32 phase, const float *top, const float *bottom, u32 j0, u32 nj, u32 g) {
             const bool *st = rows.small_of(top), *sb = rows.small_of(bottom);
             const auto &ts = rows.slot_of(top), &bs = rows.slot_of(bottom);
             const float *x = phase == 0 ? ts.quarter : ts.three, *y = phase == 0 ? bs.three : bs.quarter;
             auto pixel = [&](float *HWY_RESTRICT v, u32 j) {
                 const bool fine = !(st[j] || sb[j]);
                 if (kind == Kind::x8 && phase != 0) {
                     float *acc = above.acc + kLanes * j, *step = above.step + kLanes * j;
                     const bool from_above = phase >= 2 && above.ok[j] && !x8_next<C, Z>(v, acc, step);
                     if (!from_above) {
                         vblend_pixel<C, Z>(kind, phase, v, top + kLanes * j, bottom + kLanes * j, fine);
                         above.ok[j] = !x8_step<C, Z>(step, top + kLanes * j, bottom + kLanes * j);
                     }
                     for (unsigned i = 0; i < kLanes; ++i)
                         acc[i] = v[i];
                 } else if (RowValues<C, Z>::shares_products(kind) && fine)
                     shared_mix<Z>(v, x + kLanes * j, y + kLanes * j);
                 else
                     vblend_pixel<C, Z>(kind, phase, v, top + kLanes * j, bottom + kLanes * j, fine);
             };
             // Column pairs share their halfwords: both are stored interleaved in one pass.
             u32 j = 0;
             for (; j + 1 < nj; j += 2) {
                 if constexpr (quick::kConverts && RowValues<C, Z>::shares_products(Kind::hpc_x2))
                     if (kind == Kind::hpc_x2 && !(st[j] || sb[j] || st[j + 1] || sb[j + 1])) {
                         shared_mix_pair<Z>(px(out, r, j0 + j, g), x + kLanes * j, y + kLanes * j, x + kLanes * (j + 1),
                                            y + kLanes * (j + 1));
                         continue;
                     }
                 pixel(res[0], j);
                 pixel(res[1], j + 1);
                 quick::narrow_pair(px(out, r, j0 + j, g), res[0], res[1]);
             }
             if (j < nj) {
                 pixel(res[0], j);
                 quick::narrow(px(out, r, j0 + j, g), res[0]);
             }
         });
}

// The float lanes where the input is finite, else the exact operations throughout (same codes).
inline void fixed_any(const crouton_desc &out, const crouton_desc &in, Kind kind, u32 row_base, u32 col_base) {
    if (out.height == 0 || out.width == 0 || in.height == 0 || in.width == 0) return;
    const Inputs seen = classify(out, in, kind, row_base, col_base);
    // x8's vertical steps take differences of blends that may both be +0: it keeps the zero rule.
    const bool z = seen.zeros || kind == Kind::x8;
    switch (seen.range) {
    case Range::bounded:
        return z ? fixed_values<false, true>(out, in, kind, row_base, col_base)
                 : fixed_values<false, false>(out, in, kind, row_base, col_base);
    case Range::large:
        return z ? fixed_values<true, true>(out, in, kind, row_base, col_base)
                 : fixed_values<true, false>(out, in, kind, row_base, col_base);
    case Range::special:
        return fixed(out, in, kind, row_base, col_base);
    }
}

inline u32 hpc_base(u32 start) {
    return start == 0 ? 0 : start + 1;
}

void hf_x4(const crouton_desc *o, const crouton_desc *i, u32 start_row) {
    fixed_any(*o, *i, Kind::x4, start_row, 0);
}
void hf_x2(const crouton_desc *o, const crouton_desc *i, u32 start_row) {
    fixed_any(*o, *i, Kind::x2, start_row, 0);
}
void hf_hpc_x2(const crouton_desc *o, const crouton_desc *i, u32 start_row, u32 start_col) {
    fixed_any(*o, *i, Kind::hpc_x2, hpc_base(start_row), hpc_base(start_col));
}
void hf_x8(const crouton_desc *o, const crouton_desc *i, u32 start_row) {
    fixed_any(*o, *i, Kind::x8, start_row, 0);
}
void hf_xhalf(const crouton_desc *o, const crouton_desc *i, u32 start_row, u32 start_col) {
    const u32 ho = o->height, wo = o->width, groups = (o->depth + 31) / 32;
    if (i->height == 0 || i->width == 0) return;
    for (u32 r = 0; r < ho; ++r) {
        const u32 ir = last(std::int64_t{start_row} + 2 * std::int64_t{r}, i->height);
        for (u32 j = 0; j < wo; ++j) {
            const u32 ic = last(std::int64_t{start_col} + 2 * std::int64_t{j}, i->width);
            for (u32 g = 0; g < groups; ++g) {
                const u16 *HWY_RESTRICT s = px(*i, ir, ic, g);
                u16 *HWY_RESTRICT d = px(*o, r, j, g);
                for (unsigned k = 0; k < 32; ++k)
                    d[2 * k] = s[2 * k];
            }
        }
    }
}

} // namespace kxn::resize_fp16::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
