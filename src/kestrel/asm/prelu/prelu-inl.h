// Per-target bodies of the fp16 and the per-channel 8-bit rectifier kernels; included only by the kernel
// dispatch, once per target. On the wide x86 targets the halves widen and narrow with the processor's
// conversions: a product of two halves is exact in float32, and its narrowing rounds to nearest even with
// subnormals kept, as the references do. The 8-bit blocks go a block row at a time in 16-bit lanes, each
// unscaled branch as a rounded 16-bit product corrected by the sign of its exact remainder; words beyond
// that form take 32-bit lanes with 64-bit products. Other targets run the element loops.

#if defined(KXN_ASM_PRELU_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_PRELU_INL_H_
#undef KXN_ASM_PRELU_INL_H_
#else
#define KXN_ASM_PRELU_INL_H_
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "dispatch/x86_lanes-inl.h"
#include "hwy/highway.h"
#include "prelu/prelu.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::prelu::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_PRELU_WIDE 1

// Eight halves widen to one full float vector of the AVX2 target.
using DU = hn::FixedTag<std::uint16_t, 8>;
using VU = hn::Vec<DU>;

HWY_INLINE VU product(DU du, VU x, VU a) {
    const hn::Rebind<float, DU> df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    const auto p = hn::Mul(hn::PromoteTo(df, hn::BitCast(dh, x)), hn::PromoteTo(df, hn::BitCast(dh, a)));
    const auto h = hn::BitCast(du, hn::DemoteTo(dh, p));
    return hn::IfThenElse(hn::Gt(hn::And(h, hn::Set(du, 0x7FFF)), hn::Set(du, 0x7C00)), hn::Set(du, 0x7E00), h);
}
// x multiplied by a where it is below zero (unless_positive: where it is not above zero), else kept.
template <bool UnlessPositive> HWY_INLINE VU select(DU du, VU x, VU a) {
    // Above zero: codes 0x0001..0x7C00; below: 0x8001..0xFC00 (NaN codes are neither).
    const auto lim = hn::Set(du, 0x7C00);
    if constexpr (UnlessPositive) {
        const auto pos = hn::Lt(hn::Sub(x, hn::Set(du, 0x0001)), lim);
        return hn::IfThenElse(pos, x, product(du, x, a));
    } else {
        const auto neg = hn::Lt(hn::Sub(x, hn::Set(du, 0x8001)), lim);
        return hn::IfThenElse(neg, product(du, x, a), x);
    }
}
// 1024 codes; the alpha of code i is alpha[i], or alpha[i mod 64] when First.
template <bool UnlessPositive, bool First>
HWY_INLINE void tile(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha) {
    const DU du;
    for (std::size_t i = 0; i < 1024; i += 8) {
        const VU a = hn::LoadU(du, alpha + (First ? i % 64 : i));
        hn::StoreU(select<UnlessPositive>(du, hn::LoadU(du, in + i), a), du, out + i);
    }
}
// The multiply-unless-positive forms in float lanes: a positive x widens and narrows back to itself, any
// other x takes the product, a NaN one the quiet NaN; af holds the float alphas of the 64 lanes of a vector.
using DF = hn::Rebind<float, DU>;
using VF = hn::Vec<DF>;
// Whether every alpha lies in (0, 1]. Then a x lies between x and zero, so that the larger of x and a x is x
// where x is above zero and a x elsewhere (signed zeros give a zero of x's sign either way): one maximum
// serves for the test and the select, where no x is a NaN.
HWY_INLINE bool unit_slopes(const VF (&af)[8]) {
    const DF df;
    bool unit = true;
    for (std::size_t k = 0; k < 8; ++k)
        unit = unit && hn::AllTrue(df, hn::And(hn::Gt(af[k], hn::Zero(df)), hn::Le(af[k], hn::Set(df, 1.0f))));
    return unit;
}
// Whether one of the 64 halves at in is a NaN: their magnitudes' maximum lies above infinity's code.
HWY_INLINE bool any_nan64(const std::uint16_t *in) {
    const hn::FixedTag<std::int16_t, 16> d;
    const auto *x = reinterpret_cast<const std::int16_t *>(in);
    const auto mag = hn::Set(d, 0x7FFF);
    const auto m0 = hn::Max(hn::And(hn::LoadU(d, x), mag), hn::And(hn::LoadU(d, x + 16), mag));
    const auto m1 = hn::Max(hn::And(hn::LoadU(d, x + 32), mag), hn::And(hn::LoadU(d, x + 48), mag));
    return !hn::AllFalse(d, hn::Gt(hn::Max(m0, m1), hn::Set(d, 0x7C00)));
}
HWY_INLINE void unless_positive_block(std::uint16_t *out, const std::uint16_t *in, const VF (&af)[8], bool unit) {
    const DU du;
    const DF df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    const VF zero = hn::Zero(df), qnan = hn::BitCast(df, hn::Set(hn::RebindToUnsigned<DF>(), 0x7FC00000u));
    for (std::size_t i = 0; i < 1024; i += 64) {
        if (unit && !any_nan64(in + i)) {
            for (std::size_t k = 0; k < 8; ++k) {
                const VF x = hn::PromoteTo(df, hn::BitCast(dh, hn::LoadU(du, in + i + 8 * k)));
                hn::StoreU(hn::BitCast(du, hn::DemoteTo(dh, hn::Max(hn::Mul(x, af[k]), x))), du, out + i + 8 * k);
            }
            continue;
        }
        for (std::size_t k = 0; k < 8; ++k) {
            const VF x = hn::PromoteTo(df, hn::BitCast(dh, hn::LoadU(du, in + i + 8 * k)));
            const VF p = hn::Mul(x, af[k]);
            const VF r = hn::IfThenElse(hn::Gt(x, zero), x, hn::IfThenElse(hn::IsNaN(p), qnan, p));
            hn::StoreU(hn::BitCast(du, hn::DemoteTo(dh, r)), du, out + i + 8 * k);
        }
    }
}
// The float alphas of the 64 lanes from their halves.
HWY_INLINE void widen_lanes(const std::uint16_t *lanes, VF (&af)[8]) {
    const DU du;
    const DF df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    for (std::size_t k = 0; k < 8; ++k)
        af[k] = hn::PromoteTo(df, hn::BitCast(dh, hn::LoadU(du, lanes + 8 * k)));
}
#endif

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
// The 8-bit per-channel blocks: a byte k of a block belongs to channel k mod 32, so that the 32 channels'
// alpha terms of a depth block sit in a few vectors for all its blocks, and both branches of every lane are
// computed and one selected by the sign of x - p4. This form runs the words whose shifts or products leave
// 32 bits, in 32-bit lanes with exact 64-bit products.
using D32 = hn::FixedTag<std::int32_t, 8>;
using V32 = hn::Vec<D32>;

// sat32(v 2^s) for 0 <= s <= 31: values past the limits of s's shift saturate, the others shift exactly.
HWY_INLINE V32 shift_left_sat(V32 v, int s, V32 hi, V32 lo) {
    const D32 d;
    const V32 up = hn::ShiftLeftSame(v, s);
    return hn::IfThenElse(hn::Gt(v, hi), hn::Set(d, INT32_MAX),
                          hn::IfThenElse(hn::Lt(v, lo), hn::Set(d, INT32_MIN), up));
}
// rq31(v, m) = sat32((v m + 2^30) >> 31) on the exact 64-bit products of the even and the odd lanes; Lowest
// where a multiplier may be -2^31.
template <bool Lowest> HWY_INLINE V32 rq31(V32 v, V32 m) {
    const D32 d;
    const hn::Repartition<std::int64_t, D32> d64;
    const hn::Repartition<std::uint64_t, D32> du64;
    const auto half = hn::Set(d64, std::int64_t(1) << 30);
    const auto pe = hn::BitCast(du64, hn::Add(hn::MulEven(v, m), half));
    const V32 vo = hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du64, v)));
    const V32 mo = hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du64, m)));
    const auto po = hn::BitCast(du64, hn::Add(hn::MulEven(vo, mo), half));
    // Bits 31..62 of each sum: the even lane's in its low half, the odd lane's in its high half.
    const V32 r = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<1>(po)), hn::BitCast(d, hn::ShiftRight<31>(pe)));
    if constexpr (!Lowest) return r;
    // The one product past 2^62 - 2^30: both operands -2^31.
    const V32 lowest = hn::Set(d, INT32_MIN);
    return hn::IfThenElse(hn::And(hn::Eq(v, lowest), hn::Eq(m, lowest)), hn::Set(d, INT32_MAX), r);
}

struct UnscaledLanes {
    int s2, s3;
    V32 p0, p1, p4, p5, hi2, lo2, hi3, lo3;
    V32 a[4]; // a - p6 of channels 8q .. 8q + 7
};
// General: the shifts may saturate and a multiplier may be -2^31; otherwise neither happens (|x - p4| < 2^8
// and |(x - p4)(a - p6)| < 2^16 shift within 32 bits for shifts up to 23 and 15).
template <bool General>
HWY_INLINE hn::Vec<hn::Rebind<std::uint8_t, D32>> unscaled8(const UnscaledLanes &u, V32 x, V32 a) {
    const D32 d;
    const V32 dx = hn::Sub(x, u.p4);
    const V32 dn = hn::Mul(dx, a);
    const V32 vp = General ? shift_left_sat(dx, u.s2, u.hi2, u.lo2) : hn::ShiftLeftSame(dx, u.s2);
    const V32 vn = General ? shift_left_sat(dn, u.s3, u.hi3, u.lo3) : hn::ShiftLeftSame(dn, u.s3);
    const auto neg = hn::Lt(dx, hn::Zero(d));
    const V32 v = rq31<General>(hn::IfThenElse(neg, vn, vp), hn::IfThenElse(neg, u.p1, u.p0));
    // The sum with p5 (at most 65535) cannot wrap once v is held within 2^30; the codes clamp far inside.
    const V32 w = hn::Add(hn::Min(hn::Max(v, hn::Set(d, -(1 << 30))), hn::Set(d, 1 << 30)), u.p5);
    const hn::Rebind<std::uint8_t, D32> d8;
    return hn::DemoteTo(d8, hn::Min(hn::Max(w, hn::Zero(d)), hn::Set(d, 255)));
}
template <bool General> HWY_INLINE void unscaled_block(const UnscaledLanes &u, std::uint8_t *o, const std::uint8_t *x) {
    const D32 d;
    const hn::Rebind<std::uint8_t, D32> d8;
    for (std::size_t i = 0; i < 2048; i += 32)
        for (std::size_t q = 0; q < 4; ++q) {
            const V32 xv = hn::PromoteTo(d, hn::LoadU(d8, x + i + 8 * q));
            hn::StoreU(unscaled8<General>(u, xv, u.a[q]), d8, o + i + 8 * q);
        }
}
#endif

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
#define KXN_PRELU_ROWS 1
// The per-channel 8-bit blocks a block row at a time: a row holds each of the 32 channels once, so that
// their constants sit in a few vectors of 16-bit lanes for every row of a depth block. Interleaving a row
// with zero widens it to two vectors, channels 0-7 and 16-23 in the first and 8-15 and 24-31 in the second;
// the one saturating pack that narrows them back puts the bytes in order again.
using D8R = hn::FixedTag<std::uint8_t, 32>;
using D16R = hn::FixedTag<std::int16_t, 16>;
using V16R = hn::Vec<D16R>;

// The channel of lane l of widened half h.
constexpr unsigned row_channel(unsigned h, unsigned l) {
    return (l < 8 ? l : l + 8) + 8 * h;
}
HWY_INLINE void widen_row(const std::uint8_t *x, V16R (&w)[2]) {
    const D8R d8;
    const D16R d16;
    const auto v = hn::LoadU(d8, x);
    w[0] = hn::BitCast(d16, hn::InterleaveLower(d8, v, hn::Zero(d8)));
    w[1] = hn::BitCast(d16, hn::InterleaveUpper(d8, v, hn::Zero(d8)));
}
HWY_INLINE void store_row(std::uint8_t *o, V16R lo, V16R hi) {
    hn::StoreU(x86_lanes::HWY_NAMESPACE::PackCodesByBlock(lo, hi), D8R(), o);
}

// An unscaled branch as one product: with u = |x - p4| and C the branch's multiplier taken exactly (p0 2^p2
// at and above the offset, (p6 - a) p1 2^p3 below it), both rq31 forms are v = floor((u C + 2^30) / 2^31)
// while their shifts stay within 32 bits. In 16-bit lanes, with m = ceil(C / 2^23) (|C| below 2^38):
// e = rq15(128 u, m) = floor(u m / 2^8 + 1/2) is v or v + 1, since 0 <= m / 2^8 - C / 2^31 < 1/256 and
// u <= 255. The remainder u C + 2^30 - e 2^31 then lies in [-2^31, 2^31) and is negative exactly where
// e = v + 1; its sign is the top bit of the upper half of its low 32 bits, u ch + floor(u cl / 2^16) + 2^14
// - e 2^15 modulo 2^16 with ch and cl the halves of C modulo 2^32, the lower half adding no carry.
struct ResidualBranch {
    V16R m, ch, cl;
};
struct ResidualWords {
    std::int16_t m, ch, cl;
};
// False where m leaves 16 bits.
inline bool residual_words(std::int64_t c, ResidualWords &w) {
    const std::int64_t m = -((-c) >> 23);
    if (m < INT16_MIN || m > INT16_MAX) return false;
    const auto low = static_cast<std::uint64_t>(c);
    w.m = static_cast<std::int16_t>(m);
    w.ch = static_cast<std::int16_t>(static_cast<std::uint16_t>(low >> 16));
    w.cl = static_cast<std::int16_t>(static_cast<std::uint16_t>(low));
    return true;
}
inline ResidualBranch residual_lanes(const ResidualWords (&w)[16]) {
    const D16R d;
    alignas(32) std::int16_t m[16], ch[16], cl[16];
    for (unsigned l = 0; l < 16; ++l)
        m[l] = w[l].m, ch[l] = w[l].ch, cl[l] = w[l].cl;
    return {hn::Load(d, m), hn::Load(d, ch), hn::Load(d, cl)};
}
// usat8-ready p5 + v of 16 codes (p5 at most 32767, so the saturating sum saturates only where the code does).
HWY_INLINE V16R unscaled16(V16R x, V16R p4, V16R p5, const ResidualBranch &below, const ResidualBranch &above) {
    const D16R d;
    const hn::RebindToUnsigned<D16R> du;
    const V16R dx = hn::Sub(x, p4);
    const auto neg = hn::Lt(dx, hn::Zero(d));
    const V16R u = hn::Abs(dx);
    const V16R m = hn::IfThenElse(neg, below.m, above.m);
    const V16R ch = hn::IfThenElse(neg, below.ch, above.ch);
    const V16R cl = hn::IfThenElse(neg, below.cl, above.cl);
    const V16R e = hn::MulFixedPoint15(hn::ShiftLeft<7>(u), m);
    const V16R upper =
        hn::Add(hn::Add(hn::Mul(u, ch), hn::BitCast(d, hn::MulHigh(hn::BitCast(du, u), hn::BitCast(du, cl)))),
                hn::Set(d, 0x4000));
    // Subtracting e 2^15 modulo 2^16 flips the top bit where e is odd.
    const V16R sign = hn::ShiftRight<15>(hn::Xor(upper, hn::ShiftLeft<15>(e)));
    return hn::SaturatedAdd(hn::Add(e, sign), p5);
}
HWY_INLINE void unscaled_rows(const ResidualBranch (&below)[2], const ResidualBranch &above, V16R p4, V16R p5,
                              std::uint8_t *o, const std::uint8_t *x) {
    for (std::size_t r = 0; r < 64; ++r) {
        V16R w[2];
        widen_row(x + 32 * r, w);
        store_row(o + 32 * r, unscaled16(w[0], p4, p5, below[0], above), unscaled16(w[1], p4, p5, below[1], above));
    }
}

// The scaled element in 16-bit lanes: t = 128 (x - p4) lies within +-32640, so the rounding Q15 product never
// meets the one pair (-32768, -32768) that would overflow, and rsh(w, n) = rq15(w, 2^(15 - n)) for n >= 1.
template <bool Round> HWY_INLINE V16R scaled16(V16R x, V16R p4, V16R s, V16R p8, V16R addend, V16R unit) {
    const D16R d;
    const V16R t = hn::ShiftLeft<7>(hn::Sub(x, p4));
    const V16R w = hn::SaturatedAdd(hn::MulFixedPoint15(t, hn::IfThenElse(hn::Lt(t, hn::Zero(d)), s, p8)), addend);
    return Round ? hn::MulFixedPoint15(w, unit) : w;
}
template <bool Round>
HWY_INLINE void scaled_rows(const V16R (&s)[2], V16R p4, V16R p8, V16R addend, V16R unit, std::uint8_t *o,
                            const std::uint8_t *x) {
    for (std::size_t r = 0; r < 64; ++r) {
        V16R w[2];
        widen_row(x + 32 * r, w);
        store_row(o + 32 * r, scaled16<Round>(w[0], p4, s[0], p8, addend, unit),
                  scaled16<Round>(w[1], p4, s[1], p8, addend, unit));
    }
}
#endif

inline void vexa_prelu_u8_body(void *const *out, void *const *in, const std::uint8_t *alpha, std::uint32_t columns,
                               std::uint32_t dblocks, std::uint32_t offsets, std::int32_t p1, std::int32_t p0,
                               std::uint32_t shifts) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    const D32 d;
    const hn::Rebind<std::uint8_t, D32> d8;
    UnscaledLanes u;
    u.s2 = static_cast<int>(std::min<std::uint32_t>(shifts >> 16, 31u));
    u.s3 = static_cast<int>(std::min<std::uint32_t>(shifts & 0xFFFFu, 31u));
    u.p0 = hn::Set(d, p0);
    u.p1 = hn::Set(d, p1);
    u.p4 = hn::Set(d, static_cast<std::int32_t>(offsets & 0xFFu));
    u.p5 = hn::Set(d, static_cast<std::int32_t>(offsets >> 16));
    u.hi2 = hn::Set(d, INT32_MAX >> u.s2);
    u.lo2 = hn::Set(d, INT32_MIN >> u.s2);
    u.hi3 = hn::Set(d, INT32_MAX >> u.s3);
    u.lo3 = hn::Set(d, INT32_MIN >> u.s3);
    const auto p6 = static_cast<std::int32_t>((offsets >> 8) & 0xFFu);
    const bool general = u.s2 > 23 || u.s3 > 15 || p0 == INT32_MIN || p1 == INT32_MIN;
#ifdef KXN_PRELU_ROWS
    // The 16-bit form where the shifts stay within 32 bits, the output offset within 16 bits and the branch
    // above the offset has its m; a depth block whose channels do not all have theirs takes the 32-bit form.
    const D16R d16;
    ResidualWords above{};
    const bool rows = u.s2 <= 23 && u.s3 <= 15 && (offsets >> 16) <= 32767u &&
                      residual_words(std::int64_t(p0) * (std::int64_t(1) << u.s2), above);
    const ResidualBranch above_lanes{hn::Set(d16, above.m), hn::Set(d16, above.ch), hn::Set(d16, above.cl)};
    const V16R p4r = hn::Set(d16, static_cast<std::int16_t>(offsets & 0xFFu));
    const V16R p5r = hn::Set(d16, static_cast<std::int16_t>(std::min<std::uint32_t>(offsets >> 16, 32767u)));
    const std::int64_t k1 = std::int64_t(p1) * (std::int64_t(1) << u.s3);
#endif
    for (std::uint32_t j = 0; j < dblocks; ++j) {
        const std::uint8_t *aj = alpha + 32 * std::size_t(j);
#ifdef KXN_PRELU_ROWS
        if (rows) {
            ResidualWords w[2][16];
            bool fits = true;
            for (unsigned h = 0; h < 2; ++h)
                for (unsigned l = 0; l < 16; ++l)
                    fits = residual_words((p6 - std::int64_t(aj[row_channel(h, l)])) * k1, w[h][l]) && fits;
            if (fits) {
                const ResidualBranch below[2] = {residual_lanes(w[0]), residual_lanes(w[1])};
                for (std::uint32_t k = 0; k < columns; ++k) {
                    const std::size_t b = j + std::size_t(k) * dblocks;
                    unscaled_rows(below, above_lanes, p4r, p5r, static_cast<std::uint8_t *>(out[b]),
                                  static_cast<const std::uint8_t *>(in[b]));
                }
                continue;
            }
        }
#endif
        for (std::size_t q = 0; q < 4; ++q)
            u.a[q] = hn::Sub(hn::PromoteTo(d, hn::LoadU(d8, aj + 8 * q)), hn::Set(d, p6));
        for (std::uint32_t k = 0; k < columns; ++k) {
            const std::size_t b = j + std::size_t(k) * dblocks;
            auto *o = static_cast<std::uint8_t *>(out[b]);
            const auto *x = static_cast<const std::uint8_t *>(in[b]);
            if (general)
                unscaled_block<true>(u, o, x);
            else
                unscaled_block<false>(u, o, x);
        }
    }
#else
    prelu_loops::vexa_prelu_u8(out, in, alpha, columns, dblocks, offsets, p1, p0, shifts);
#endif
}

inline void vexa_prelu_u8_scaled_body(void *const *out, void *const *in, const std::int16_t *alpha,
                                      std::uint32_t columns, std::uint32_t dblocks, std::uint32_t offsets,
                                      std::int32_t p8, std::uint32_t p10) {
#ifdef KXN_PRELU_ROWS
    const D16R d;
    const int n = static_cast<int>(std::min<std::uint32_t>(p10, 15u));
    const V16R p4 = hn::Set(d, static_cast<std::int16_t>(offsets & 0xFFu));
    const V16R m8 = hn::Set(d, static_cast<std::int16_t>(p8 & 0xFFFF));
    const V16R addend = hn::Set(d, static_cast<std::int16_t>((offsets >> 16) << n & 0xFFFFu));
    const V16R unit = hn::Set(d, static_cast<std::int16_t>(n == 0 ? 0 : 1 << (15 - n)));
    for (std::uint32_t j = 0; j < dblocks; ++j) {
        alignas(32) std::int16_t lanes[2][16];
        for (unsigned h = 0; h < 2; ++h)
            for (unsigned l = 0; l < 16; ++l)
                lanes[h][l] = alpha[32 * std::size_t(j) + row_channel(h, l)];
        const V16R s[2] = {hn::Load(d, lanes[0]), hn::Load(d, lanes[1])};
        for (std::uint32_t k = 0; k < columns; ++k) {
            const std::size_t b = j + std::size_t(k) * dblocks;
            auto *o = static_cast<std::uint8_t *>(out[b]);
            const auto *x = static_cast<const std::uint8_t *>(in[b]);
            if (n == 0)
                scaled_rows<false>(s, p4, m8, addend, unit, o, x);
            else
                scaled_rows<true>(s, p4, m8, addend, unit, o, x);
        }
    }
#else
    prelu_loops::vexa_prelu_u8_scaled(out, in, alpha, columns, dblocks, offsets, p8, p10);
#endif
}

inline void prelu_crouton_scalar_fp16_block_body(void *const *out, void *const *in, std::uint32_t n,
                                                 std::uint32_t alpha16) {
#ifdef KXN_PRELU_WIDE
    alignas(64) std::uint16_t lanes[64];
    for (auto &l : lanes)
        l = static_cast<std::uint16_t>(alpha16 & 0xFFFFu);
    VF af[8];
    widen_lanes(lanes, af);
    const bool unit = unit_slopes(af);
    for (std::uint32_t b = 0; b < n; ++b)
        unless_positive_block(static_cast<std::uint16_t *>(out[b]), static_cast<const std::uint16_t *>(in[b]), af,
                              unit);
#else
    prelu_loops::prelu_crouton_scalar_fp16_block(out, in, n, alpha16);
#endif
}

inline void prelu_crouton_d_body(const prelu_crouton_desc *out, const prelu_crouton_desc *in,
                                 const std::uint16_t *alpha) {
#ifdef KXN_PRELU_WIDE
    const std::uint32_t rows = (in->h + 7) / 8, cols = (in->w + 3) / 4, dblocks = (in->d + 31) / 32;
    // Blocks in the order they lie in memory (a pixel group's depth blocks next to each other), each with its
    // depth block's alphas: channel c's alpha in both interleaved lanes of its pair, widened from 32 halves.
    const DU du;
    const DF df;
    const hn::Rebind<hwy::float16_t, DU> dh;
    const hn::FixedTag<std::uint16_t, 4> d4;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t k = 0; k < cols; ++k)
            for (std::uint32_t j = 0; j < dblocks; ++j) {
                VF af[8];
                for (std::size_t q = 0; q < 8; ++q) {
                    const auto four = hn::LoadU(d4, alpha + 32 * std::size_t(j) + 4 * q);
                    const auto pairs =
                        hn::InterleaveLower(du, hn::ZeroExtendVector(du, four), hn::ZeroExtendVector(du, four));
                    af[q] = hn::PromoteTo(df, hn::BitCast(dh, pairs));
                }
                const std::size_t bi = std::size_t(r) * (cols * in->dblocks + in->row_skip) + k * in->dblocks + j;
                const std::size_t bo = std::size_t(r) * (cols * out->dblocks + out->row_skip) + k * out->dblocks + j;
                unless_positive_block(static_cast<std::uint16_t *>(out->blocks[bo]),
                                      static_cast<const std::uint16_t *>(in->blocks[bi]), af, unit_slopes(af));
            }
#else
    prelu_loops::prelu_crouton_d(out, in, alpha);
#endif
}

inline void prelu_fp16_tile_body(std::uint16_t *out, const std::uint16_t *in, const std::uint16_t *alpha,
                                 std::uint32_t mode) {
#ifdef KXN_PRELU_WIDE
    const bool first = (mode & kPreluFirstVector) != 0;
    if ((mode & kPreluUnlessPositive) != 0) {
        if (first)
            tile<true, true>(out, in, alpha);
        else
            tile<true, false>(out, in, alpha);
    } else {
        if (first)
            tile<false, true>(out, in, alpha);
        else
            tile<false, false>(out, in, alpha);
    }
#else
    prelu_loops::prelu_fp16_tile(out, in, alpha, mode);
#endif
}

#undef KXN_PRELU_WIDE
#undef KXN_PRELU_ROWS

} // namespace kxn::prelu::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
