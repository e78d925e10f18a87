// Per-target bodies of the operators' quantize and dequantize kernels; included only by the kernel
// dispatch, once per target. The 8-bit quantizer's fp16 step is done with float operations where the
// multiply-add is fused (codes_split), else on the float bit patterns with integer operations, since the
// compiler does not vectorise the scalar rule's conversions.

#if defined(KXN_ASM_QUANT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_QUANT_INL_H_
#undef KXN_ASM_QUANT_INL_H_
#else
#define KXN_ASM_QUANT_INL_H_
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "dispatch/x86_lanes-inl.h"
#include "hwy/highway.h"
#include "quant/quant_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::quant_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace kxn::quant_lanes::HWY_NAMESPACE;
using namespace kxn::x86_lanes::HWY_NAMESPACE;

// The 8-bit rule on products y. The significand is rounded to fp16's 11 bits on the signed pattern (the
// magnitude rounds as it would alone). fp16(y) below 32768 in magnitude is then rounded to 1/64 by adding
// 1.5 x 2^17, whose unit in the last place is 1/64, and to an integer with ties upward by (m + 32) >> 6; the
// offset rides along as 64 x offset. fp16 values below 2^-14 are not formed exactly: like every magnitude
// below 1/128 they vanish in that sum. From 32768 up (the patterns that round to it, infinities and NaN)
// the code saturates by the product's sign.
//
// Where the offset's low 16 bits are at least -32512, a saturated code clamps to 255 or 0 like every code
// beyond 32768 - 255 in magnitude, so the saturation needs no select: it is enough that the sum's bit
// pattern grows with fp16(y) and keeps its sign, which holds once magnitudes beyond 65536 (infinities and
// NaN among them) are clamped to 65536 before rounding.
//
// With a fused multiply-add the same codes take fewer steps (codes_split). The two roundings after the fp16
// one are one: fp16(y) rounded to 1/64 reaches k - 1/2 exactly when fp16(y) >= k - 65/128 (the tie there
// goes to the even k - 1/2), so the code is floor(fp16(y) + 65/128 + offset). That sum is exact in float
// wherever the floor lies in 0..255 (it is a multiple of 2^-16 below 256, or its fraction lies within 1/64
// of 65/128), so truncation gives the floor there, and beyond it stays on its side. fp16(y) itself is y
// rounded at the step u of y's fp16 binade: c = y x 8191 lies in the binade 2^13 above y's, whose step is u,
// and 8192y - c, exact in one multiply-add, is y rounded to a multiple of u, ties to even since the parity
// of c / u is that of the rounded value (just above a power of two, where 8191y falls a binade lower, the
// finer step still rounds y to the power). Results below fp16's normal range, which the engine truncates,
// vanish in the sum either way.
template <class DF> struct U8Rule {
    using DI = hn::RebindToSigned<DF>;
    using DU = hn::RebindToUnsigned<DF>;
    hn::Vec<DF> round64;
    hn::Vec<DI> bias, sat_pos, sat_neg, abs_mask, below_big, pos_limit;
    hn::Vec<DU> neg_limit;
    hn::Vec<DF> k8191, k8192, split_bias;
    bool select;

    U8Rule(DF df, std::int32_t offset) {
        const DI di;
        const DU du;
        constexpr float kRound64 = 196608.0f;
        const std::int32_t off16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(offset & 0xFFFF));
        select = off16 < -32512;
        round64 = hn::Set(df, kRound64);
        bias = hn::Set(di, std::bit_cast<std::int32_t>(kRound64) - 32 - 64 * off16);
        sat_pos = hn::Set(di, 32767 + off16);
        sat_neg = hn::Set(di, -32768 + off16);
        abs_mask = hn::Set(di, 0x7FFFFFFF);
        below_big = hn::Set(di, 0x46FFEFFF);  // the largest pattern that stays below 32768 in fp16
        pos_limit = hn::Set(di, 0x47800000);  // 65536
        neg_limit = hn::Set(du, 0xC7800000u); // -65536
        k8191 = hn::Set(df, 8191.0f);
        k8192 = hn::Set(df, 8192.0f);
        split_bias = hn::Set(df, static_cast<float>(off16) + 65.0f / 128.0f);
    }

    HWY_INLINE hn::Vec<DI> rounded(DF df, hn::Vec<DI> b) const {
        const DI di;
        const auto yh = hn::BitCast(df, round_to_11_bits(di, b));
        return hn::ShiftRight<6>(hn::Sub(hn::BitCast(di, hn::Add(yh, round64)), bias));
    }
    HWY_INLINE hn::Vec<DI> codes_clamped(DF df, hn::Vec<DF> y) const {
        const DI di;
        const DU du;
        auto b = hn::Min(hn::BitCast(di, y), pos_limit);
#if HWY_NATIVE_FMA
        // Negative magnitudes beyond the clamp's reach make the multiply-add overflow or give NaN, which
        // truncate to INT_MIN where the processor does so: code 0, as the rule's -32768 gives.
        if constexpr (!kTruncateBeyondGivesMin) b = hn::BitCast(di, hn::Min(hn::BitCast(du, b), neg_limit));
        return codes_split(df, hn::BitCast(df, b));
#else
        return rounded(df, hn::BitCast(di, hn::Min(hn::BitCast(du, b), neg_limit)));
#endif
    }
#if HWY_NATIVE_FMA
    HWY_INLINE hn::Vec<DI> codes_split(DF df, hn::Vec<DF> y) const {
        const auto c = hn::Mul(y, k8191);
        return TruncateInRange(df, hn::Add(hn::MulSub(y, k8192, c), split_bias));
    }
#endif
    HWY_INLINE hn::Vec<DI> codes_selected(DF df, hn::Vec<DF> y) const {
        const DI di;
        const auto b = hn::BitCast(di, y);
        const auto sat = hn::IfThenElse(hn::Lt(b, hn::Zero(di)), sat_neg, sat_pos);
        return hn::IfThenElse(hn::Gt(hn::And(b, abs_mask), below_big), sat, rounded(df, b));
    }
};

// fp16 patterns to float, exact for every finite value. A NaN keeps its sign, which is all the rules read
// of it (the processor's conversion quiets it, ours clears the quiet bit).
template <class DF, class DI, class VH> HWY_INLINE hn::Vec<DF> f32_from_f16(DF df, DI di, VH h) {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    (void)di;
    return hn::PromoteTo(df, hn::BitCast(hn::Rebind<hwy::float16_t, DF>(), h));
#else
    const auto wide = hn::BitCast(di, hn::PromoteTo(hn::Rebind<std::uint32_t, DF>(), h));
    return hn::BitCast(df, f32_bits_from_f16(di, wide));
#endif
}

// Codes of n inputs, code(v) giving a vector's codes in 32-bit lanes (saturated to Out's range here), four
// vectors at a time into one store where the target allows it, the rest by for_each_vector.
template <class Out, class In, class DIn, class Code>
HWY_INLINE void store_codes(Out *HWY_RESTRICT dst, const In *HWY_RESTRICT src, std::size_t n, DIn din, Code code) {
    const hn::Rebind<float, DIn> df;
    std::size_t i = 0;
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    constexpr std::size_t N = HWY_TARGET == HWY_AVX2 ? 8 : 16;
    const auto four = [&](std::size_t at) {
        StoreCodes4(code(hn::LoadU(din, src + at)), code(hn::LoadU(din, src + at + N)),
                    code(hn::LoadU(din, src + at + 2 * N)), code(hn::LoadU(din, src + at + 3 * N)), dst + at);
    };
    // Two groups per iteration keep more loads in flight than the loop's overhead costs.
    for (; i + 8 * N <= n; i += 8 * N) {
        four(i);
        four(i + 4 * N);
    }
    if (i + 4 * N <= n) {
        four(i);
        i += 4 * N;
    }
#endif
    const hn::Rebind<Out, DIn> dn;
    for_each_vector(din, dn, dst + i, src + i, n - i, [&](hn::Vec<DIn> x) { return demote_sat<Out>(df, code(x)); });
}

// Codes of the products x * scale_recip of n values that to_float turns into float vectors.
template <class In, class DIn, class Load>
HWY_INLINE void u8_codes(std::uint8_t *HWY_RESTRICT dst, const In *HWY_RESTRICT src, std::size_t n, float scale_recip,
                         std::int32_t offset, DIn din, Load to_float) {
    const hn::ScalableTag<float> df;
    const U8Rule<decltype(df)> rule(df, offset);
    const auto recip = hn::Set(df, scale_recip);
    if (rule.select) {
        store_codes(dst, src, n, din,
                    [&](hn::Vec<DIn> x) { return rule.codes_selected(df, hn::Mul(to_float(x), recip)); });
    } else {
        store_codes(dst, src, n, din,
                    [&](hn::Vec<DIn> x) { return rule.codes_clamped(df, hn::Mul(to_float(x), recip)); });
    }
}

void sf_to_u8(std::uint8_t *HWY_RESTRICT dst, float scale_recip, std::int32_t offset, const float *HWY_RESTRICT src,
              std::size_t n) {
    const hn::ScalableTag<float> df;
    u8_codes(dst, src, n, scale_recip, offset, df, [](hn::Vec<decltype(df)> x) { return x; });
}

void hf_to_u8(std::uint8_t *HWY_RESTRICT dst, float scale_recip, std::int32_t offset,
              const std::uint16_t *HWY_RESTRICT src, std::size_t n) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::uint16_t, decltype(df)> dh;
    u8_codes(dst, src, n, scale_recip, offset, dh, [&](hn::Vec<decltype(dh)> h) { return f32_from_f16(df, di, h); });
}

// v = x * scale_recip, v + 0.5 with the sign of v, truncated; plus offset, saturated to 0..65535; NaN counts
// as 0. Beyond [-offset - 2, 65537 - offset] every v saturates the same way, so v is clamped to those bounds
// (rounded outward, and within the int32 range) first: the truncation stays in range and the sum with the
// offset cannot wrap.
void sf_to_u16(std::uint16_t *HWY_RESTRICT dst, float scale_recip, std::int32_t offset, const float *HWY_RESTRICT src,
               std::size_t n) {
    const hn::ScalableTag<float> df;
    const auto recip = hn::Set(df, scale_recip);
    const auto half = hn::Set(df, 0.5f), sign = hn::Set(df, -0.0f);
    const double lo = std::max(-double(offset) - 2.0, -2147483648.0), hi = std::min(65537.0 - offset, 2147483520.0);
    const float lo_f = static_cast<float>(lo), hi_f = static_cast<float>(hi);
    const auto vlo = hn::Set(df, double(lo_f) > lo ? std::nextafter(lo_f, -INFINITY) : lo_f);
    const auto vhi = hn::Set(df, double(hi_f) < hi ? std::nextafter(hi_f, INFINITY) : hi_f);
    const auto off = hn::Set(hn::RebindToSigned<decltype(df)>(), offset);
    store_codes(dst, src, n, df, [&](hn::Vec<decltype(df)> x) {
        auto v = hn::Mul(x, recip);
        v = hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(v, v), v), vlo), vhi);
        const auto r = hn::Add(v, hn::Or(half, hn::And(v, sign)));
        return hn::Add(TruncateInRange(df, r), off);
    });
}

// x * scale_recip + (offset + 0.5), truncated, saturated to 0..65535; NaN gives 0. Clamping to [-1, 65536]
// first changes no code and keeps the truncation in range.
void hf_to_u16(std::uint16_t *HWY_RESTRICT dst, float scale_recip, std::int32_t offset,
               const std::uint16_t *HWY_RESTRICT src, std::size_t n) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::uint16_t, decltype(df)> dh;
    const auto recip = hn::Set(df, scale_recip);
    const auto bias = hn::Set(df, static_cast<float>(offset) + 0.5f);
    const auto vlo = hn::Set(df, -1.0f), vhi = hn::Set(df, 65536.0f);
    store_codes(dst, src, n, dh, [&](hn::Vec<decltype(dh)> h) {
        const auto v = hn::Add(hn::Mul(f32_from_f16(df, di, h), recip), bias);
        return TruncateInRange(df, hn::Min(hn::Max(hn::IfThenElseZero(hn::Eq(v, v), v), vlo), vhi));
    });
}

// The engine's fp16 conversion. On x86 the processor's conversion gives it for every pattern but NaN, whose
// lanes keep the processor's sign and exponent and take the fraction from the low bits.
void hf_to_f32(float *HWY_RESTRICT dst, const std::uint16_t *HWY_RESTRICT src, std::size_t n) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::uint16_t, decltype(df)> dh;
    for_each_vector(dh, df, dst, src, n, [&](hn::Vec<decltype(dh)> h) {
        const auto wide = hn::BitCast(di, hn::PromoteTo(hn::Rebind<std::uint32_t, decltype(df)>(), h));
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
        const auto hw = f32_from_f16(df, di, h);
        const auto nan = hn::Or(hn::And(hn::BitCast(di, hw), hn::Set(di, static_cast<std::int32_t>(0xFF800000u))),
                                hn::And(wide, hn::Set(di, 0x3FF)));
        return hn::IfThenElse(hn::IsNaN(hw), hn::BitCast(df, nan), hw);
#else
        return hn::BitCast(df, f32_bits_from_f16(di, wide));
#endif
    });
}

// The tiled quantizer's conversion of float bit patterns (quant_detail::x16_from_bits) in vector lanes. The
// 32 x 32-bit product goes through 64-bit lanes, even and odd lanes apart; of (s x M + 2^30) >> 31 only the low
// 32 bits are kept, which hold all of it. Signed outputs are formed biased by -32768 and narrowed with
// signed saturation: the same as clamping to 0..65535 and flipping bit 15.
template <class Out>
HWY_INLINE void x16_codes(Out *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n, const TileQuant16 &p) {
    const hn::ScalableTag<std::int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::Repartition<std::int64_t, decltype(di)> d64;
    const hn::Repartition<std::uint64_t, decltype(di)> du64;
    const hn::Rebind<float, decltype(di)> df;
    const auto limit = hn::Set(du, p.r);
    const auto e_r = hn::Set(di, p.e_r), m = hn::Set(di, p.m), max_shift = hn::Set(di, 31);
    const auto bias = hn::Set(di, p.c * 64 + 32 - (std::is_signed_v<Out> ? 32768 * 64 : 0));
    const auto half = hn::Set(d64, std::int64_t(1) << 30);
    store_codes(dst, src, n, df, [&](hn::Vec<decltype(df)> x) {
        const auto xb = hn::BitCast(di, x);
        const auto a = hn::BitCast(di, hn::Min(hn::BitCast(du, hn::And(xb, hn::Set(di, 0x7FFFFFFF))), limit));
        const auto e = hn::ShiftRight<23>(a);
        const auto neg = hn::ShiftRight<31>(xb);
        auto s = hn::Or(hn::ShiftLeft<7>(hn::And(a, hn::Set(di, 0x7FFFFF))), hn::Set(di, 0x40000000));
        s = hn::Shr(hn::Sub(hn::Xor(s, neg), neg), hn::Min(hn::Sub(e_r, e), max_shift));
        s = hn::IfThenZeroElse(hn::Eq(e, hn::Zero(di)), s);
        const auto odd = hn::BitCast(di, hn::ShiftRight<32>(hn::BitCast(du64, s)));
        const auto te = hn::ShiftRight<31>(hn::BitCast(du64, hn::Add(hn::MulEven(s, m), half)));
        const auto to = hn::ShiftLeft<1>(hn::BitCast(du64, hn::Add(hn::MulEven(odd, m), half)));
        return hn::ShiftRight<6>(hn::Add(hn::OddEven(hn::BitCast(di, to), hn::BitCast(di, te)), bias));
    });
}

void f_to_x16_bits(std::uint16_t *HWY_RESTRICT dst, const float *HWY_RESTRICT src, std::size_t n,
                   const TileQuant16 &p) {
#if HWY_TARGET == HWY_SCALAR
    // One lane has no odd half to pair with.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = quant_detail::x16_from_bits(std::bit_cast<std::uint32_t>(src[i]), p);
#else
    if (p.mask != 0)
        x16_codes(reinterpret_cast<std::int16_t *>(dst), src, n, p);
    else
        x16_codes(dst, src, n, p);
#endif
}

// The exact rule in vector arithmetic, one fused multiply-add: d x scale + d x nudge rounded once to
// nearest even. The product has a granule of 2^(E-23) for the scale's exponent E, so every rounding midpoint
// it does not hit is at least that far away; nudge, of the scale's sign and below 2^(E-24) / 2^k for
// differences below 2^k, moves a tie away from zero and nothing else across a midpoint, and keeps d = 0 at
// zero.
template <class DF>
HWY_INLINE hn::Vec<DF> exact_product(DF df, hn::Vec<hn::RebindToSigned<DF>> d, hn::Vec<DF> s, hn::Vec<DF> nudge) {
    const auto fd = hn::ConvertTo(df, d);
    return hn::MulAdd(fd, s, hn::Mul(fd, nudge));
}

// The arithmetic form of the exact 8-bit rule for one offset and scale: the code's difference (wrapping: a
// wrapped one shows up as a mismatch against the table) times the scale, with the nudge of exact_product.
struct ExactU8Form {
    hn::ScalableTag<float> df;
    hn::RebindToSigned<hn::ScalableTag<float>> di;
    hn::Vec<hn::ScalableTag<float>> s, nudge;
    hn::Vec<hn::RebindToSigned<hn::ScalableTag<float>>> off;

    ExactU8Form(std::int32_t offset, float scale)
        : s(hn::Set(df, scale)), nudge(hn::Zero(df)), off(hn::Set(di, offset)) {
        const std::int64_t max_d =
            std::max<std::int64_t>(std::abs(std::int64_t(offset)), std::abs(255 - std::int64_t(offset)));
        const int k = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(max_d)));
        const int e = static_cast<int>((std::bit_cast<std::uint32_t>(scale) >> 23) & 0xFF) - 127;
        // Outside a normal scale's range the comparison with the table finds the mismatches.
        nudge = hn::Set(df, std::ldexp(std::copysign(1.0f, scale), e - 25 - k));
    }
    hn::Vec<hn::ScalableTag<float>> operator()(hn::Vec<hn::RebindToSigned<hn::ScalableTag<float>>> q) const {
        const hn::RebindToUnsigned<decltype(di)> du;
        return exact_product(df, hn::BitCast(di, hn::Sub(hn::BitCast(du, q), hn::BitCast(du, off))), s, nudge);
    }
};

// Whether the arithmetic form gives the table's 256 entries bit for bit (it does not for d = 0 under a
// negative scale, which gives -0, and may not near the ends of the float range, for differences beyond
// 2^24, or where the multiply-add is not fused).
bool u8_exact_f_agrees(std::int32_t offset, float scale, const float *HWY_RESTRICT lut) {
    const ExactU8Form form(offset, scale);
    const std::size_t N = hn::Lanes(form.df);
    bool same = true;
    for (std::size_t c = 0; c < 256; c += N) {
        const auto v = form(hn::Iota(form.di, static_cast<std::int32_t>(c)));
        same = same &&
               hn::AllTrue(form.di, hn::Eq(hn::BitCast(form.di, v), hn::BitCast(form.di, hn::LoadU(form.df, lut + c))));
    }
    return same;
}

// The arithmetic form alone, for parameters it agrees with the table for.
void u8_exact_f_agreed(float *HWY_RESTRICT dst, const std::uint8_t *HWY_RESTRICT src, std::size_t n,
                       std::int32_t offset, float scale) {
    const ExactU8Form form(offset, scale);
    const hn::Rebind<std::uint8_t, decltype(form.df)> d8;
    for_each_vector(d8, form.df, dst, src, n, [&](hn::Vec<decltype(d8)> c) { return form(hn::PromoteTo(form.di, c)); });
}

// The arithmetic form over runs of 32 codes, run j (src + 32 j) to dst + j * dst_step: a crouton block row's
// columns straight to their flat places.
void u8_exact_f_agreed_runs(float *HWY_RESTRICT dst, std::size_t dst_step, const std::uint8_t *HWY_RESTRICT src,
                            std::size_t runs, std::int32_t offset, float scale) {
    const ExactU8Form form(offset, scale);
    const hn::Rebind<std::uint8_t, decltype(form.df)> d8;
    const std::size_t N = hn::Lanes(form.df);
    for (std::size_t j = 0; j < runs; ++j) {
        float *o = dst + j * dst_step;
        const std::uint8_t *c = src + 32 * j;
        for (std::size_t i = 0; i < 32; i += N)
            hn::StoreU(form(hn::PromoteTo(form.di, hn::LoadU(d8, c + i))), form.df, o + i);
    }
}

// Unsigned 8-bit codes by the exact rule, lut being its table: the arithmetic form where it agrees with
// the table, otherwise the table code by code.
void u8_exact_f(float *HWY_RESTRICT dst, const std::uint8_t *HWY_RESTRICT src, std::size_t n, std::int32_t offset,
                float scale, const float *HWY_RESTRICT lut) {
    if (u8_exact_f_agrees(offset, scale, lut)) return u8_exact_f_agreed(dst, src, n, offset, scale);
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = lut[src[i]];
}

// Signed 16-bit codes to unsigned 8-bit codes by quant_detail::u8_from_i16, in 32-bit lanes: the rounded
// Q15 product and the offset, each saturated to 16 bits, the rounding shift, the narrowing saturation.
void i16_to_u8(std::uint8_t *HWY_RESTRICT dst, const std::int16_t *HWY_RESTRICT src, std::size_t n, std::int16_t m,
               unsigned s, std::int32_t out_offset) {
    const hn::ScalableTag<std::int32_t> di;
    const hn::Rebind<std::int16_t, decltype(di)> d16;
    const hn::Rebind<std::uint8_t, decltype(di)> d8;
    const auto vm = hn::Set(di, m), half = hn::Set(di, 0x4000);
    const auto lo = hn::Set(di, -32768), hi = hn::Set(di, 32767);
    const auto vo = hn::Set(di, static_cast<std::int16_t>(static_cast<std::uint32_t>(out_offset) << s));
    const auto round = hn::Set(di, s == 0 ? 0 : std::int32_t(1) << (s - 1));
    const int shift = static_cast<int>(s);
    for_each_vector(d16, d8, dst, src, n, [&](hn::Vec<decltype(d16)> x) {
        const auto p = hn::Min(hn::Max(hn::ShiftRight<15>(hn::Add(hn::Mul(hn::PromoteTo(di, x), vm), half)), lo), hi);
        const auto t = hn::Min(hn::Max(hn::Add(p, vo), lo), hi);
        return hn::DemoteTo(d8, hn::ShiftRightSame(hn::Add(t, round), shift));
    });
}

// 16-bit codes to fp16: float(q - offset) x scale narrowed as the engine's conversion does.
void u16_to_hf(std::uint16_t *HWY_RESTRICT dst, const std::uint16_t *HWY_RESTRICT src, std::size_t n,
               std::int32_t offset, float scale) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::uint16_t, decltype(df)> dh;
    const auto s = hn::Set(df, scale);
    const auto off = hn::Set(di, offset);
    const auto diff = [&](hn::Vec<decltype(dh)> q) {
        return hn::Sub(hn::BitCast(di, hn::PromoteTo(hn::Rebind<std::uint32_t, decltype(df)>(), q)), off);
    };
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    // With a finite scale of at least 2^-14 in magnitude, no product is a NaN, a float subnormal or below
    // fp16's normal range but zero: the only places where the processor's conversion differs from ours.
    if (std::fabs(scale) >= 0x1p-14f && std::fabs(scale) < INFINITY) {
        const hn::Rebind<hwy::float16_t, decltype(df)> d16;
        for_each_vector(dh, dh, dst, src, n, [&](hn::Vec<decltype(dh)> q) {
            return hn::BitCast(dh, hn::DemoteTo(d16, hn::Mul(hn::ConvertTo(df, diff(q)), s)));
        });
        return;
    }
#endif
    for_each_vector(dh, dh, dst, src, n, [&](hn::Vec<decltype(dh)> q) {
        const auto h = f16_from_f32_bits(di, hn::BitCast(di, hn::Mul(hn::ConvertTo(df, diff(q)), s)));
        return hn::DemoteTo(dh, h); // the patterns are in range: no saturation happens
    });
}

} // namespace kxn::quant_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
