// Per-target bodies of the fp16 unary constructions that run on float arithmetic (the reciprocal, the power,
// exp and log, sine, cosine, arcsine, arctangent, square root and its reciprocal) and of the comparison and
// IsInf rows; included only by the kernel dispatch, once per target.
//
// On the wide x86 targets the constructions take eight codes at a time in 32-bit lanes, as integers for the
// bit steps and, through the processor's half conversions (exact widening; narrowing to nearest even with
// subnormals kept and overflow to infinity, a NaN made 0x7E00 as the element loops make it), as floats. Each
// lane takes the element function's steps in its order: the same float operations, never fused, and the same
// integer steps, 64-bit products split so that every partial product fits a lane exactly. Table lookups are
// lane permutes (the four-segment cubics) or gathers (the logarithm's exponent shares, the arcsine tables).
// Lanes a construction does not cover take its special results by selects; the power's operands outside its
// construction go to the element loop lane by lane. The rows compare sixteen codes at a time in 16-bit lanes.
// Targets without the conversions, and every tail shorter than a vector, run the element loops.

#if defined(KXN_ASM_F16UNARY_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16UNARY_INL_H_
#undef KXN_ASM_F16UNARY_INL_H_
#else
#define KXN_ASM_F16UNARY_INL_H_
#endif

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "common/f16_lanes-inl.h"
#include "dispatch/x86_lanes-inl.h"
#include "hwy/highway.h"
#include "unary_f16/pow_elem.h"
#include "unary_f16/trig_elem.h"
#include "unary_f16/unary_f16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::f16unary::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The element loops of the Highway kernels, built per target in unary_f16.cpp: the bodies of the targets
// without hardware half conversions, the tails of the others and the power's operands outside its
// construction.
namespace loops {
#define KXN_F16UNARY_LOOPS_HWY(ret, name, params) ret name params;
#define KXN_F16UNARY_LOOPS_LOOPS(ret, name, params)
#define KXN_KERNEL(ret, name, types, targets, body, params, args) KXN_F16UNARY_LOOPS_##targets(ret, name, params)
#include "unary_f16/unary_f16_kernels.inc"
#undef KXN_KERNEL
#undef KXN_F16UNARY_LOOPS_LOOPS
#undef KXN_F16UNARY_LOOPS_HWY
} // namespace loops

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
#define KXN_F16UNARY_WIDE 1

namespace wide {

using namespace half::HWY_NAMESPACE::lanes::codes;
using x86_lanes::HWY_NAMESPACE::TruncateInRange;
using MI = hn::Mask<DI>;

HWY_INLINE VI k(std::int32_t c) {
    return hn::Set(DI(), c);
}
HWY_INLINE VF kf(float c) {
    return hn::Set(DF(), c);
}
HWY_INLINE VF kbits(std::uint32_t pattern) {
    return hn::BitCast(DF(), hn::Set(DU(), pattern));
}
HWY_INLINE VI bits(VF f) {
    return hn::BitCast(DI(), f);
}
HWY_INLINE VI shl(VI v, VI count) {
    return hn::BitCast(DI(), hn::Shl(hn::BitCast(DU(), v), hn::BitCast(DU(), count)));
}
HWY_INLINE VI shr(VI v, VI count) {
    return hn::BitCast(DI(), hn::Shr(hn::BitCast(DU(), v), hn::BitCast(DU(), count)));
}
HWY_INLINE VI clamp(VI v, std::int32_t lo, std::int32_t hi) {
    return hn::Min(hn::Max(v, k(lo)), k(hi));
}
// (a t) >> 16 of a signed a and 0 <= t < 2^16 for products beyond 32 bits: a = ah 2^16 + al, al unsigned.
HWY_INLINE VI mul_shr16(VI a, VI t) {
    const VI ah = hn::ShiftRight<16>(a);
    const auto al = hn::BitCast(DU(), hn::And(a, k(0xFFFF)));
    return hn::Add(hn::Mul(ah, t), hn::BitCast(DI(), hn::ShiftRight<16>(hn::Mul(al, hn::BitCast(DU(), t)))));
}

// The codes of a float's halves, where no NaN reaches the result (NaN lanes get their own result after).
HWY_INLINE VI codes_of(VF f) {
    return hn::PromoteTo(DI(), hn::BitCast(D16(), hn::DemoteTo(DH(), f)));
}
// The float of a positive normal half code, from its bits.
HWY_INLINE VF normal_value(VI c) {
    return hn::BitCast(DF(), hn::Add(hn::ShiftLeft<13>(c), k(0x38000000)));
}

// A table of four (a segment's coefficient) or 32 entries, in 32-bit lanes; a four-entry table twice over so
// that a lane permute reaches it with the segment as index.
struct Quad {
    alignas(32) std::int32_t v[8];
};
constexpr Quad quad(const std::uint16_t (&rows)[4][4], unsigned column, bool half_weight, bool rounded,
                    bool as_signed) {
    Quad q{};
    for (unsigned s = 0; s < 8; ++s) {
        const std::uint16_t c = rows[s % 4][column];
        std::int32_t v = as_signed ? std::int32_t(std::int16_t(c)) : std::int32_t(c);
        if (half_weight) v = rounded ? (v + 1) >> 1 : v >> 1;
        q.v[s] = v;
    }
    return q;
}
HWY_INLINE VI lookup(const Quad &q, VI segment) {
    return hn::TableLookupLanes(hn::LoadU(DI(), q.v), hn::IndicesFromVec(DI(), segment));
}
// The values of 32 positive halves, each zero or normal.
struct Table32 {
    float v[32];
};
constexpr Table32 table32(const std::uint16_t (&codes)[32]) {
    Table32 t{};
    for (unsigned i = 0; i < 32; ++i)
        t.v[i] = codes[i] == 0 ? 0.0f : std::bit_cast<float>((std::uint32_t(codes[i]) << 13) + 0x38000000u);
    return t;
}

// The four-segment reciprocal: c3 signed, c2, c1, c0 at half weight, rounded.
inline constexpr Quad kRecipC3 = quad(kRecipSegments, 0, false, false, true),
                      kRecipC2 = quad(kRecipSegments, 1, true, true, false),
                      kRecipC1 = quad(kRecipSegments, 2, true, true, false),
                      kRecipC0 = quad(kRecipSegments, 3, true, true, false);

// The code with the fraction bits below its exponent's integer bit cleared (e its exponent field).
HWY_INLINE VI integer_part_lanes(VI x, VI e) {
    const VI keep = hn::And(shl(k(0xFFFF), clamp(hn::Sub(k(25), e), 0, 16)), k(0xFFFF));
    return hn::And(x, hn::Or(keep, k(0xFC00)));
}
HWY_INLINE VI exponent_field(VI x) {
    return hn::And(hn::ShiftRight<10>(x), k(0x1F));
}

// Ceiling and floor of half lanes as ceil_elem and floor_elem take them: below 1.0 in magnitude the sign's
// answer, else the integer part, one step up (down) where a positive (negative) value lost its fraction.
template <bool Ceil> HWY_INLINE VI ceil_floor_lanes(VI x, VF) {
    const VI s = hn::And(x, k(0x8000)), e = exponent_field(x);
    const VI t = integer_part_lanes(x, e);
    const MI negative = hn::Ne(s, k(0));
    const MI moved = Ceil ? hn::AndNot(negative, hn::Ne(t, x)) : hn::And(negative, hn::Ne(t, x));
    const VI stepped = codes_of(hn::Add(widen(t), kf(Ceil ? 1.0f : -1.0f)));
    const VI big = hn::Or(hn::IfThenElse(moved, stepped, t), s);
    const VI small = Ceil ? hn::IfThenElse(negative, k(0x8000), hn::IfThenElseZero(hn::Ne(x, k(0)), k(kOne)))
                          : hn::IfThenElseZero(negative, hn::IfThenElse(hn::Eq(x, k(0x8000)), k(0x8000), k(kMinusOne)));
    return hn::IfThenElse(hn::Lt(e, k(15)), small, big);
}

// Rounding to nearest, ties to even, as round_elem takes it.
HWY_INLINE VI round_lanes(VI x, VF xf) {
    const VI s = hn::And(x, k(0x8000)), a = hn::And(x, k(0x7FFF)), e = exponent_field(x);
    const MI tie = hn::Eq(hn::And(shl(x, clamp(hn::Sub(e, k(10)), 0, 15)), k(0xFFFF)), k(0x4000));
    const VF half = hn::IfThenElse(hn::RebindMask(DF(), hn::Ne(s, k(0))), kf(-0.5f), kf(0.5f));
    const VI y = codes_of(hn::IfThenElse(hn::RebindMask(DF(), tie), hn::Sub(xf, half), hn::Add(xf, half)));
    const VI mid = integer_part_lanes(y, exponent_field(y));
    return hn::IfThenElse(hn::Lt(a, k(0x3801)), s, hn::IfThenElse(hn::Gt(e, k(24)), x, mid));
}

// 1/x of half codes x (either sign, any code; xf their values) as recip_elem gives it. The 16 leading
// mantissa bits and the exponent come from the exact float of |x|, which normalises a subnormal as the
// element function does.
HWY_INLINE VI recip_lanes(VI x, VF xf) {
    const VI s = hn::And(x, k(0x8000)), a = hn::And(x, k(0x7FFF));
    const VI b = bits(hn::Abs(xf));
    const VI E = hn::ShiftRight<23>(b);
    const VI t = hn::And(hn::ShiftRight<7>(b), k(0xFFFF));
    const VI seg = hn::ShiftRight<14>(t);
    const auto step = [&](VI p, VI add) {
        return clamp(hn::Add(hn::ShiftRight<16>(hn::Add(hn::Mul(p, t), k(0x8000))), add), -32768, 32767);
    };
    VI p = step(lookup(kRecipC3, seg), lookup(kRecipC2, seg));
    p = step(p, hn::Neg(lookup(kRecipC1, seg)));
    p = step(p, lookup(kRecipC0, seg));
    const VI pu = hn::And(p, k(0xFFFF));
    const VI z = leading_zeros16(hn::Or(pu, k(1)));
    const VI mant = hn::And(hn::ShiftRight<5>(shl(pu, z)), k(0x3FF));
    const VI field = hn::Sub(hn::Sub(k(143), E), z);
    const VI normal = hn::Or(hn::ShiftLeft<10>(field), mant);
    const VI tiny = shr(hn::Or(mant, k(0x400)), clamp(hn::Sub(k(1), field), 0, 31));
    const VI r = hn::IfThenElse(hn::Gt(field, k(0)), normal, tiny);
    const VI finite = hn::Or(hn::IfThenElse(hn::Lt(a, k(kRecipFloor)), k(kMaxFinite), r), s);
    const VI v = hn::IfThenElse(hn::Eq(a, k(0x7C00)), s, hn::And(finite, k(0xFFFF)));
    return hn::IfThenElse(hn::Gt(a, k(0x7C00)), hn::Or(x, k(0x0200)), v);
}

// detail::exp_pattern of float lanes: z = (M log2e + 2^30) >> 31 in Q30 from split products, shifted by the
// exponent, saturating where the pattern would leave the float range.
HWY_INLINE VI exp_pattern_lanes(VF t) {
    const VI b = bits(t);
    const MI negative = hn::Lt(b, k(0));
    const VI E = hn::And(hn::ShiftRight<23>(b), k(0xFF));
    const VI M = hn::Or(hn::And(b, k(0x7FFFFF)), k(0x800000));
    // M 0x5C551D80 = 2^7 (M 0x5C55 2^9 + 59 M) with M = mh 2^15 + ml, so that
    // (M 0x5C551D80 + 2^30) >> 31 = mh 0x5C55 + ((ml 0x5C55 + ((59 M) >> 9) + 2^14) >> 15).
    constexpr std::int32_t kHigh = std::int32_t(detail::kLog2eQ30 >> 16);
    static_assert((detail::kLog2eQ30 & 0xFFFF) == 59 * 128);
    const VI mh = hn::ShiftRight<15>(M), ml = hn::And(M, k(0x7FFF));
    const VI lo = hn::Add(hn::Add(hn::Mul(ml, k(kHigh)), hn::ShiftRight<9>(hn::Mul(M, k(59)))), k(1 << 14));
    const VI z0 = hn::Add(hn::Mul(mh, k(kHigh)), hn::ShiftRight<15>(lo));
    // z0 < 2^24: shifted right it stays in range; shifted left by up to 16 it is tested against the limits
    // shifted right by the same count (both multiples of 2^16), and beyond 16 it has left the range.
    const VI shift = hn::Sub(k(126), E);
    const VI left = clamp(hn::Neg(shift), 0, 16), right = clamp(shift, 0, 31);
    const VI zr = shr(z0, right);
    const MI beyond = hn::Lt(shift, k(-16));
    const MI over = hn::AndNot(negative, hn::Or(beyond, hn::Not(hn::Lt(zr, shr(k(0x40000000), left)))));
    const MI under = hn::And(negative, hn::Or(beyond, hn::Not(hn::Lt(zr, shr(k(0x3F800000), left)))));
    const VI z = shl(zr, left);
    const VI pat = hn::IfThenElse(negative, hn::Sub(k(0x3F800000), z), hn::Add(k(0x3F800000), z));
    const VI u = hn::And(hn::ShiftRight<7>(pat), k(0xFFFF));
    const VI p1 = hn::Add(k(0x1CF480), hn::ShiftRight<7>(hn::Mul(u, k(1277))));
    const VI p2 = hn::Sub(mul_shr16(p1, u), k(0x26F0A0));
    const VI p3 = hn::Sub(mul_shr16(p2, u), k(626));
    const VI r = hn::Add(pat, p3);
    return hn::IfThenElse(over, k(0x7F800000), hn::IfThenZeroElse(under, r));
}

// detail::log_reduced of positive finite float lanes.
HWY_INLINE VF log_reduced_lanes(VF xf) {
    const VI b = bits(xf);
    const VI e = hn::And(hn::Sub(b, k(std::int32_t(detail::kTwoThirds))), k(std::int32_t(0xFF800000u)));
    const VF m = hn::BitCast(DF(), hn::Sub(b, e));
    const VF kk = hn::Mul(hn::ConvertTo(DF(), e), kf(0x1p-23f));
    const VF f = hn::Sub(m, kf(1.0f));
    const VF f2 = hn::Mul(f, f);
    const VF A = hn::Add(hn::Mul(kbits(detail::kLogCoeff[0]), f), kbits(detail::kLogCoeff[1]));
    const VF B = hn::Add(hn::Mul(kbits(detail::kLogCoeff[2]), f), kbits(detail::kLogCoeff[3]));
    const VF C = hn::Add(hn::Mul(A, f2), B);
    const VF ln_m = hn::Add(hn::Mul(C, f2), f);
    return hn::Add(hn::Mul(kk, kbits(detail::kLn2)), ln_m);
}

HWY_INLINE VI quiet(VI x) {
    return hn::Or(x, k(0x0200));
}
HWY_INLINE MI is_nan(VI a) {
    return hn::Gt(a, k(0x7C00));
}

HWY_INLINE VI exp_lanes(VI x, VF xf) {
    const VI r = narrow(hn::Add(hn::BitCast(DF(), exp_pattern_lanes(xf)), kf(0.0f)));
    return hn::IfThenElse(is_nan(hn::And(x, k(0x7FFF))), quiet(x), r);
}

HWY_INLINE VI log_lanes(VI x, VF xf) {
    const VI a = hn::And(x, k(0x7FFF));
    const MI scaled = hn::Eq(hn::And(x, k(0x7C00)), k(0));
    const VI q = hn::IfThenElse(scaled, codes_of(hn::Mul(xf, kf(1024.0f))), x);
    const VI e = hn::ShiftRight<10>(hn::And(q, k(0x7C00)));
    // The half (q & 0x83FF) | 0x3800 of a positive q: 0.5 plus q's mantissa over 2^11.
    const VF m = hn::BitCast(DF(), hn::Or(hn::ShiftLeft<13>(hn::And(q, k(0x3FF))), k(0x3F000000)));
    const VF u = hn::Sub(m, kf(1.0f));
    VF p = kbits(detail::kLogPoly[4]);
    for (int i = 3; i >= 0; --i)
        p = hn::Add(hn::Mul(p, u), kbits(detail::kLogPoly[i]));
    p = hn::Mul(p, u);
    const VF share = hn::GatherIndex(DF(), detail::kLogTable.t, e);
    const VF ten = hn::IfThenElseZero(hn::RebindMask(DF(), scaled), kbits(detail::kTenLn2));
    VI r = codes_of(hn::Sub(hn::Add(p, share), ten));
    r = hn::IfThenZeroElse(hn::Eq(x, k(0x3C00)), r);
    r = hn::IfThenElse(hn::Eq(a, k(0x7C00)), k(0x7C00), r);
    r = hn::IfThenElse(hn::Ne(hn::And(x, k(0x8000)), k(0)), k(0x7E00), r);
    r = hn::IfThenElse(hn::Eq(a, k(0)), k(0xFC00), r);
    return hn::IfThenElse(is_nan(a), quiet(x), r);
}

template <bool Sqrt> HWY_INLINE VI root_lanes(VI x, VF xf) {
    const VI a = hn::And(x, k(0x7FFF));
    const MI small = hn::Eq(hn::And(x, k(0x7C00)), k(0));
    const auto smallf = hn::RebindMask(DF(), small);
    const VF scaled = hn::Mul(xf, kf(1024.0f));
    const VI q = hn::IfThenElse(small, codes_of(scaled), x);
    const VF c = hn::IfThenElse(smallf, kf(32.0f), kf(1.0f));
    // q is a positive normal code wherever the result is the construction's, and so is the start value.
    const VF y0 = normal_value(hn::Sub(k(0x5994), hn::ShiftRight<1>(q)));
    const VF h = hn::Mul(hn::IfThenElse(smallf, round16(scaled), xf), kf(0.5f));
    const VF y1 = hn::Mul(y0, hn::Sub(kf(1.5f), hn::Mul(h, hn::Mul(y0, y0))));
    const VF y2 = hn::Mul(y1, hn::Sub(kf(1.5f), hn::Mul(h, hn::Mul(y1, y1))));
    VI r = codes_of(Sqrt ? hn::Mul(y2, hn::Mul(c, xf)) : hn::Mul(y2, c));
    r = hn::IfThenElse(hn::Eq(a, k(0x7C00)), k(Sqrt ? 0x7C00 : 0), r);
    r = hn::IfThenElse(hn::Ne(hn::And(x, k(0x8000)), k(0)), k(0x7E00), r);
    r = hn::IfThenElse(hn::Eq(a, k(0)), Sqrt ? x : hn::Or(x, k(0x7C00)), r);
    return hn::IfThenElse(is_nan(a), quiet(x), r);
}

// The sine and cosine segment cubics: c from the first column, then three steps with the given signs.
inline constexpr Quad kSin[4] = {
    quad(detail::kSinSegments, 0, false, false, true), quad(detail::kSinSegments, 1, true, false, false),
    quad(detail::kSinSegments, 2, true, false, false), quad(detail::kSinSegments, 3, true, false, false)};
inline constexpr Quad kCos[4] = {
    quad(detail::kCosSegments, 0, false, false, true), quad(detail::kCosSegments, 1, true, false, false),
    quad(detail::kCosSegments, 2, true, false, false), quad(detail::kCosSegments, 3, true, false, false)};

HWY_INLINE VI segment_cubic_lanes(VI t16, const Quad (&co)[4], int s1, int s2, int s3) {
    const VI seg = hn::ShiftRight<14>(t16);
    const int signs[3] = {s1, s2, s3};
    VI c = lookup(co[0], seg);
    for (int i = 0; i < 3; ++i) {
        const VI add = lookup(co[i + 1], seg);
        const VI v = hn::ShiftRight<16>(hn::Mul(c, t16));
        c = clamp(signs[i] > 0 ? hn::Add(v, add) : hn::Sub(v, add), -32768, 32767);
    }
    return c;
}

template <bool Cos> HWY_INLINE VI sin_cos_lanes(VI x, VF xf) {
    const VI a = hn::And(x, k(0x7FFF));
    const VF turns = hn::Mul(hn::Abs(xf), kbits(detail::kInvTwoPi));
    const VI v = codes_of(turns);
    // The whole turns by the floor's construction (v is not negative).
    const VI E = hn::Sub(hn::And(hn::ShiftRight<10>(v), k(0x1F)), k(15));
    const VI keep = hn::Or(hn::And(shl(k(0xFFFF), clamp(hn::Sub(k(10), E), 0, 31)), k(0xFFFF)), k(0xFC00));
    const VI n = hn::IfThenZeroElse(hn::Lt(E, k(0)), hn::IfThenElse(hn::Gt(E, k(9)), v, hn::And(v, keep)));
    const VF f = round16(hn::Sub(round16(turns), widen(n)));
    const VF pf = hn::Mul(f, kf(65536.0f));
    const VI rounded = TruncateInRange(DF(), hn::Add(pf, kf(0.5f)));
    const VI p = hn::Max(hn::IfThenElse(hn::RebindMask(DI(), hn::Ge(pf, kf(65535.0f))), k(65535), rounded), k(0));
    const VI pp = hn::And(p, k(0x7FFF));
    const MI upper = hn::Gt(p, k(0x7FFF)), second = hn::Gt(pp, k(0x3FFF));
    const VI t16 = hn::ShiftLeft<2>(hn::IfThenElse(second, hn::Sub(k(0x7FFF), pp), pp));
    const VF scale = kbits(detail::kTrigScale);
    VI mag;
    MI negative;
    if constexpr (Cos) {
        const VI c = segment_cubic_lanes(t16, kCos, -1, 1, 1);
        mag = codes_of(hn::Mul(hn::ConvertTo(DF(), c), scale));
        negative = hn::And(hn::Gt(p, k(0x3FFF)), hn::Lt(p, k(0xC000)));
    } else {
        const VI c = segment_cubic_lanes(t16, kSin, -1, 1, -1);
        mag = codes_of(hn::Mul(hn::ConvertTo(DF(), hn::ShiftLeft<1>(hn::Add(c, k(1)))), scale));
        negative = hn::Xor(hn::Ne(hn::And(x, k(0x8000)), k(0)), upper);
    }
    const VI r = hn::IfThenElse(negative, hn::Xor(mag, k(0x8000)), mag);
    return hn::IfThenElse(hn::Gt(a, k(0x7BFF)), k(0x7E00), r);
}

inline constexpr Table32 kAsinA = table32(detail::kAsinA), kAsinB = table32(detail::kAsinB);

HWY_INLINE VI asin_lanes(VI x, VF xf) {
    const VI s = hn::And(x, k(0x8000)), a = hn::And(x, k(0x7FFF));
    const VF y = round16(hn::Mul(kf(32.0f), hn::Abs(xf)));
    const VF whole = hn::IfThenElse(hn::Ge(y, kf(31.0f)), kf(31.0f), hn::ConvertTo(DF(), TruncateInRange(DF(), y)));
    // Clamped only for the infinities and NaN, whose lanes the result drops.
    const VI i = clamp(TruncateInRange(DF(), whole), 0, 31);
    const VF f = round16(hn::Sub(y, whole));
    const VF A = hn::GatherIndex(DF(), kAsinA.v, i), B = hn::GatherIndex(DF(), kAsinB.v, i);
    const VI r = hn::Or(codes_of(hn::Add(A, hn::Mul(f, B))), s);
    return hn::IfThenElse(hn::Gt(a, k(0x7BFF)), k(0x7E00), r);
}

HWY_INLINE VI atan_lanes(VI x, VF xf) {
    const VI s = hn::And(x, k(0x8000)), a = hn::And(x, k(0x7FFF));
    const MI folded = hn::Gt(hn::And(hn::ShiftRight<10>(a), k(0x1F)), k(14));
    const VF z = hn::IfThenElse(hn::RebindMask(DF(), folded), widen(recip_lanes(a, xf)), hn::Abs(xf));
    const auto low = hn::Le(z, kf(0.25f));
    const auto coeff = [&](unsigned i) {
        return hn::IfThenElse(low, half_constant(detail::kAtanLow[i]), half_constant(detail::kAtanHigh[i]));
    };
    const VF p = hn::Add(hn::Mul(hn::Add(hn::Mul(coeff(0), z), coeff(1)), z), coeff(2));
    const VI r = hn::Or(
        codes_of(hn::IfThenElse(hn::RebindMask(DF(), folded), hn::Sub(half_constant(detail::kHalfPi), p), p)), s);
    const VI v = hn::IfThenElse(hn::Eq(a, k(0x7C00)), hn::Or(k(detail::kHalfPi), s), r);
    return hn::IfThenElse(is_nan(a), quiet(x), v);
}

// Whole vectors of n codes through f(codes, values); returns how many were done.
template <class F> HWY_INLINE std::size_t each(std::uint16_t *out, const std::uint16_t *in, std::size_t n, F f) {
    // The codes once, widened both ways: as the integer lanes and, through the conversion, as values.
    const auto one = [&](std::size_t at) {
        const auto raw = hn::LoadU(D16(), in + at);
        return f(hn::PromoteTo(DI(), raw), hn::PromoteTo(DF(), hn::BitCast(DH(), raw)));
    };
    std::size_t i = 0;
    // Two vectors a step, whose long dependency chains the processor then runs side by side.
    for (; i + 2 * N <= n; i += 2 * N) {
        const VI r0 = one(i), r1 = one(i + N);
        store_codes(out + i, r0);
        store_codes(out + i + N, r1);
    }
    for (; i + N <= n; i += N)
        store_codes(out + i, one(i));
    return i;
}

// The power's whole vectors: the construction in every lane, then the element loop for the lanes whose
// operands it does not cover (read from copies, so that an output over an operand is safe).
HWY_INLINE std::size_t pow_vectors(std::uint16_t *out, const std::uint16_t *base, const std::uint16_t *exponent,
                                   std::size_t n) {
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto xr = hn::LoadU(D16(), base + i), yr = hn::LoadU(D16(), exponent + i);
        const VI x = hn::PromoteTo(DI(), xr), y = hn::PromoteTo(DI(), yr);
        const VF t = hn::Mul(hn::PromoteTo(DF(), hn::BitCast(DH(), yr)),
                             log_reduced_lanes(hn::PromoteTo(DF(), hn::BitCast(DH(), xr))));
        const VI r =
            hn::IfThenZeroElse(hn::Eq(x, k(0)), narrow(hn::Mul(hn::BitCast(DF(), exp_pattern_lanes(t)), kf(1.0f))));
        const MI outside =
            hn::Or(hn::Ne(hn::And(x, k(0x8000)), k(0)),
                   hn::Or(hn::Eq(hn::And(x, k(0x7C00)), k(0x7C00)), hn::Eq(hn::And(y, k(0x7C00)), k(0x7C00))));
        if (hn::AllFalse(DI(), outside)) {
            store_codes(out + i, r);
            continue;
        }
        alignas(32) std::int32_t lane_outside[N];
        std::uint16_t xs[N], ys[N];
        hn::Store(hn::VecFromMask(DI(), outside), DI(), lane_outside);
        store_codes(xs, x);
        store_codes(ys, y);
        store_codes(out + i, r);
        for (std::size_t j = 0; j < N; ++j)
            if (lane_outside[j] != 0) loops::pow_fp16(out + i + j, xs + j, ys + j, 1);
    }
    return i;
}

// Sign, exponent field less its correction, and mantissa in [0.5, 1) of float lanes (floor_div_elem's split).
struct SplitLanes {
    VI sign, exp;
    VF m;
};
HWY_INLINE SplitLanes split_lanes(VF v) {
    const VI p0 = bits(v);
    const MI low = hn::Eq(hn::And(p0, k(0x7F000000)), k(0));
    const VI p = hn::IfThenElse(low, bits(hn::Mul(v, kf(0x1p23f))), p0);
    const VI exp = hn::Sub(hn::And(hn::ShiftRight<23>(p), k(0xFF)), hn::IfThenElseZero(low, k(23)));
    return {hn::And(p, k(std::int32_t(0x80000000u))), exp,
            hn::BitCast(DF(), hn::Or(hn::And(p, k(0x7FFFFF)), k(126 << 23)))};
}

// floor(a / b) of half lanes as floor_div_elem takes it.
HWY_INLINE VI floor_div_lanes(VF af, VF bf) {
    const SplitLanes x = split_lanes(af), y = split_lanes(bf);
    VF r = hn::Add(kbits(kNewtonBase), hn::Mul(kbits(kNewtonSlope), y.m));
    for (int i = 0; i < 3; ++i)
        r = hn::Mul(r, hn::Sub(kf(2.0f), hn::Mul(y.m, r)));
    const VI qb = bits(hn::Mul(x.m, r));
    const VI e = hn::Sub(hn::Add(hn::Sub(x.exp, y.exp), hn::And(hn::ShiftRight<23>(qb), k(0xFF))), k(127));
    const VI M = hn::And(qb, k(0x7FFFFF)), s = hn::Xor(x.sign, y.sign);
    const VI sub = hn::Or(s, shr(hn::Or(M, k(0x800000)), clamp(hn::Sub(k(-126), e), 0, 24)));
    const VI normal = hn::Or(hn::Or(s, hn::ShiftLeft<23>(hn::Add(e, k(127)))), M);
    const VI q =
        hn::IfThenElse(hn::Gt(e, k(127)), hn::Or(s, k(0x7FFFFFFF)), hn::IfThenElse(hn::Lt(e, k(-126)), sub, normal));
    // The floor on the pattern.
    const VI ef = hn::Sub(hn::And(hn::ShiftRight<23>(q), k(0xFF)), k(127));
    const VI kk = hn::Sub(k(23), ef);
    const VI below = hn::Sub(shl(k(1), clamp(kk, 0, 31)), k(1));
    const VI clear = hn::IfThenElse(hn::Gt(kk, k(0)), below, hn::IfThenElseZero(hn::Lt(kk, k(-31)), k(0x7FFFFF)));
    const VI kept = hn::AndNot(clear, q);
    const MI negative = hn::Ne(s, k(0));
    const MI lowered = hn::AndNot(hn::Eq(hn::And(q, clear), k(0)), negative);
    const VI whole = hn::IfThenElse(lowered, bits(hn::Sub(hn::BitCast(DF(), kept), kf(1.0f))), kept);
    const VI fraction = hn::IfThenElseZero(negative, k(std::int32_t(0xBF800000u)));
    const VI f =
        hn::IfThenElse(hn::Eq(q, k(std::int32_t(0x80000000u))), q, hn::IfThenElse(hn::Lt(ef, k(0)), fraction, whole));
    return narrow(hn::Mul(hn::BitCast(DF(), f), kf(1.0f)));
}

// The element loops' widening, in which a signaling NaN stays signaling (the processor's conversion quiets
// it, and floor division carries NaN patterns through its steps): the processor's conversion, infinities
// and NaN then given their bits shifted under the float's all-ones exponent.
HWY_INLINE VF widen_bits(VI c, VF converted) {
    const VI em = hn::And(c, k(0x7FFF));
    const VI special = hn::Or(hn::Or(hn::ShiftLeft<13>(em), k(0x7F800000)), hn::ShiftLeft<16>(hn::And(c, k(0x8000))));
    return hn::IfThenElse(hn::RebindMask(DF(), hn::Gt(em, k(0x7BFF))), hn::BitCast(DF(), special), converted);
}

// Whole vectors of two operands' codes through f(values of a, values of b); returns how many were done.
template <class F>
HWY_INLINE std::size_t each2(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n, F f) {
    const auto value = [](const std::uint16_t *p) {
        const auto raw = hn::LoadU(D16(), p);
        return widen_bits(hn::PromoteTo(DI(), raw), hn::PromoteTo(DF(), hn::BitCast(DH(), raw)));
    };
    std::size_t i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const VI r0 = f(value(a + i), value(b + i)), r1 = f(value(a + i + N), value(b + i + N));
        store_codes(out + i, r0);
        store_codes(out + i + N, r1);
    }
    for (; i + N <= n; i += N)
        store_codes(out + i, f(value(a + i), value(b + i)));
    return i;
}

// The comparison and IsInf rows in 16-bit lanes, sixteen codes a vector: per lane 1 or 0, then the even and
// odd lanes of each column pair (channel k of column 2q at 2k, of column 2q + 1 at 2k + 1) taken apart into
// their columns' bytes.
using DW = hn::FixedTag<std::int16_t, 16>;
using VW = hn::Vec<DW>;

template <class F> HWY_INLINE void code_rows(std::uint8_t *out, unsigned rows, F ones) {
    const DW d;
    const hn::Rebind<std::uint8_t, DW> d8;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned q = 0; q < 2; ++q) {
            const std::size_t at = r * kxn::crouton_row_pitch(2) + kxn::crouton_run_offset(2, 0, 2 * q);
            const VW v0 = ones(at), v1 = ones(at + 16), v2 = ones(at + 32), v3 = ones(at + 48);
            std::uint8_t *even = out + r * kxn::crouton_row_pitch(1) + kxn::crouton_offset(1, 0, 2 * q, 0),
                         *odd = even + 32;
            hn::StoreU(hn::DemoteTo(d8, hn::ConcatEven(d, v1, v0)), d8, even);
            hn::StoreU(hn::DemoteTo(d8, hn::ConcatEven(d, v3, v2)), d8, even + 16);
            hn::StoreU(hn::DemoteTo(d8, hn::ConcatOdd(d, v1, v0)), d8, odd);
            hn::StoreU(hn::DemoteTo(d8, hn::ConcatOdd(d, v3, v2)), d8, odd + 16);
        }
}
HWY_INLINE VW load_row_codes(const std::uint16_t *p) {
    return hn::BitCast(DW(), hn::LoadU(hn::Rebind<std::uint16_t, DW>(), p));
}

// compare_rel of code lanes, as 1 or 0.
template <CompareRel R> HWY_INLINE VW relation_lanes(VW a, VW b) {
    const DW d;
    const VW am = hn::And(a, hn::Set(d, 0x7FFF)), bm = hn::And(b, hn::Set(d, 0x7FFF));
    const auto nan_a = hn::Gt(am, hn::Set(d, 0x7C00)), nan_b = hn::Gt(bm, hn::Set(d, 0x7C00));
    const auto eq = hn::AndNot(nan_a, hn::Eq(a, b));
    // Order keys: the negative codes' magnitudes negated (-0 and +0 both 0, which only equal zeros share).
    const VW ka = hn::IfThenElse(hn::Lt(a, hn::Zero(d)), hn::Neg(am), a);
    const VW kb = hn::IfThenElse(hn::Lt(b, hn::Zero(d)), hn::Neg(bm), b);
    const auto ordered = hn::Not(hn::Or(hn::Or(nan_a, nan_b), hn::Eq(hn::Or(am, bm), hn::Zero(d))));
    hn::Mask<DW> m;
    if constexpr (R == CompareRel::eq) m = eq;
    if constexpr (R == CompareRel::ne) m = hn::Not(eq);
    if constexpr (R == CompareRel::lt) m = hn::And(ordered, hn::Lt(ka, kb));
    if constexpr (R == CompareRel::le) m = hn::Or(eq, hn::And(ordered, hn::Lt(ka, kb)));
    if constexpr (R == CompareRel::gt) m = hn::And(ordered, hn::Gt(ka, kb));
    if constexpr (R == CompareRel::ge) m = hn::Or(eq, hn::And(ordered, hn::Gt(ka, kb)));
    return hn::IfThenElseZero(m, hn::Set(d, 1));
}

} // namespace wide
#endif

#ifdef KXN_F16UNARY_WIDE
#define KXN_F16UNARY_BODY(name, lanes)                                                                                 \
    inline void name##_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {                              \
        const std::size_t i = wide::each(out, in, n, [](wide::VI x, wide::VF xf) { return lanes(x, xf); });            \
        if (i < n) loops::name(out + i, in + i, n - i);                                                                \
    }
#else
#define KXN_F16UNARY_BODY(name, lanes)                                                                                 \
    inline void name##_body(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {                              \
        loops::name(out, in, n);                                                                                       \
    }
#endif
KXN_F16UNARY_BODY(ceil_fp16, wide::ceil_floor_lanes<true>)
KXN_F16UNARY_BODY(floor_fp16, wide::ceil_floor_lanes<false>)
KXN_F16UNARY_BODY(round_fp16, wide::round_lanes)
KXN_F16UNARY_BODY(recip_fp16, wide::recip_lanes)
KXN_F16UNARY_BODY(exp_fp16, wide::exp_lanes)
KXN_F16UNARY_BODY(log_fp16, wide::log_lanes)
KXN_F16UNARY_BODY(sin_fp16, wide::sin_cos_lanes<false>)
KXN_F16UNARY_BODY(cos_fp16, wide::sin_cos_lanes<true>)
KXN_F16UNARY_BODY(asin_fp16, wide::asin_lanes)
KXN_F16UNARY_BODY(atan_fp16, wide::atan_lanes)
KXN_F16UNARY_BODY(sqrt_fp16, wide::root_lanes<true>)
KXN_F16UNARY_BODY(rsqrt_fp16, wide::root_lanes<false>)
#undef KXN_F16UNARY_BODY

inline void pow_fp16_body(std::uint16_t *out, const std::uint16_t *base, const std::uint16_t *exponent, std::size_t n) {
    std::size_t i = 0;
#ifdef KXN_F16UNARY_WIDE
    i = wide::pow_vectors(out, base, exponent, n);
#endif
    if (i < n) loops::pow_fp16(out + i, base + i, exponent + i, n - i);
}

inline void floor_div_fp16_body(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n) {
    std::size_t i = 0;
#ifdef KXN_F16UNARY_WIDE
    i = wide::each2(out, a, b, n, [](wide::VF x, wide::VF y) { return wide::floor_div_lanes(x, y); });
#endif
    if (i < n) loops::floor_div_fp16(out + i, a + i, b + i, n - i);
}

inline void compare_fp16_rows_body(std::uint8_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned rows,
                                   CompareRel rel) {
#ifdef KXN_F16UNARY_WIDE
    with_relation(rel, [&](auto r) {
        wide::code_rows(out, rows, [&](std::size_t at) {
            return wide::relation_lanes<decltype(r)::value>(wide::load_row_codes(a + at), wide::load_row_codes(b + at));
        });
    });
#else
    loops::compare_fp16_rows(out, a, b, rows, rel);
#endif
}

inline void isinf_fp16_rows_body(std::uint8_t *out, const std::uint16_t *in, unsigned rows, bool positive,
                                 bool negative) {
#ifdef KXN_F16UNARY_WIDE
    const wide::DW d;
    const auto use_pos = hn::FirstN(d, positive ? 16 : 0), use_neg = hn::FirstN(d, negative ? 16 : 0);
    wide::code_rows(out, rows, [&](std::size_t at) {
        const wide::VW x = wide::load_row_codes(in + at);
        const auto hit = hn::Or(hn::And(use_pos, hn::Eq(x, hn::Set(d, 0x7C00))),
                                hn::And(use_neg, hn::Eq(x, hn::Set(d, std::int16_t(0xFC00)))));
        return hn::IfThenElseZero(hit, hn::Set(d, 1));
    });
#else
    loops::isinf_fp16_rows(out, in, rows, positive, negative);
#endif
}

#undef KXN_F16UNARY_WIDE

} // namespace kxn::f16unary::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
