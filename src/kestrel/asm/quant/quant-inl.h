// Per-target bodies of the operators' quantize and dequantize kernels; included only by the kernel
// dispatch, once per target. The 8-bit quantizer's fp16 step is done on the float bit patterns with integer
// operations, since the compiler does not vectorise the scalar rule's conversions.

#if defined(KXN_ASM_QUANT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_QUANT_INL_H_
#undef KXN_ASM_QUANT_INL_H_
#else
#define KXN_ASM_QUANT_INL_H_
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "quant/fp16_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::quant_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace kxn::fp16_lanes::HWY_NAMESPACE;

// Runs body on every full vector of n lanes from i = 0 and once more on a buffered partial one: nothing
// outside the arrays is read or written. load(i) gives the input vector at lane i from the source,
// load_tail(buf) the same from a zero-padded buffer of the rest; store(v, i) and store_tail(v, rest) write.
template <class In, class Out, class DIn, class DOut, class F>
HWY_INLINE void for_each_vector(DIn din, DOut dout, Out *HWY_RESTRICT dst, const In *HWY_RESTRICT src, std::size_t n,
                                F body) {
    const std::size_t N = hn::Lanes(din);
    std::size_t i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const auto a = hn::LoadU(din, src + i);
        const auto b = hn::LoadU(din, src + i + N);
        hn::StoreU(body(a), dout, dst + i);
        hn::StoreU(body(b), dout, dst + i + N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(body(hn::LoadU(din, src + i)), dout, dst + i);
    if (i < n) {
        const std::size_t rest = n - i;
        HWY_ALIGN In in[HWY_MAX_BYTES / sizeof(In)] = {};
        HWY_ALIGN Out out[HWY_MAX_BYTES / sizeof(Out)];
        std::memcpy(in, src + i, rest * sizeof(In));
        hn::Store(body(hn::Load(din, in)), dout, out);
        std::memcpy(dst + i, out, rest * sizeof(Out));
    }
}

// The 8-bit rule on products y. The significand is rounded to fp16's 11 bits on the signed pattern (the
// magnitude rounds as it would alone). fp16(y) below 32768 in magnitude is then rounded to 1/64 by adding
// 1.5 x 2^17, whose unit in the last place is 1/64, and to an integer with ties upward by (m + 32) >> 6; the
// offset rides along as 64 x offset. fp16 values below 2^-14 are not formed exactly: like every magnitude
// below 1/128 they vanish in that sum. From 32768 up (the patterns that round to it, infinities and NaN)
// the code saturates by the product's sign.
template <class DF> struct U8Rule {
    using DI = hn::RebindToSigned<DF>;
    hn::Vec<DF> round64;
    hn::Vec<DI> bias, sat_pos, sat_neg, abs_mask, below_big;

    U8Rule(DF df, std::int32_t offset) {
        const DI di;
        constexpr float kRound64 = 196608.0f;
        const std::int32_t off16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(offset & 0xFFFF));
        round64 = hn::Set(df, kRound64);
        bias = hn::Set(di, std::bit_cast<std::int32_t>(kRound64) - 32 - 64 * off16);
        sat_pos = hn::Set(di, 32767 + off16);
        sat_neg = hn::Set(di, -32768 + off16);
        abs_mask = hn::Set(di, 0x7FFFFFFF);
        below_big = hn::Set(di, 0x46FFEFFF); // the largest pattern that stays below 32768 in fp16
    }

    HWY_INLINE hn::Vec<DI> codes(DF df, hn::Vec<DF> y) const {
        const DI di;
        const auto b = hn::BitCast(di, y);
        const auto yh = hn::BitCast(df, round_to_11_bits(di, b));
        const auto q = hn::ShiftRight<6>(hn::Sub(hn::BitCast(di, hn::Add(yh, round64)), bias));
        const auto sat = hn::IfThenElse(hn::Lt(b, hn::Zero(di)), sat_neg, sat_pos);
        return hn::IfThenElse(hn::Gt(hn::And(b, abs_mask), below_big), sat, q);
    }
};

void sf_to_u8(std::uint8_t *HWY_RESTRICT dst, float scale_recip, std::int32_t offset, const float *HWY_RESTRICT src,
              std::size_t n) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    const U8Rule<decltype(df)> rule(df, offset);
    const auto recip = hn::Set(df, scale_recip);
    for_each_vector(df, d8, dst, src, n, [&](hn::Vec<decltype(df)> x) {
        return demote_sat<std::uint8_t>(df, rule.codes(df, hn::Mul(x, recip)));
    });
}

void hf_to_u8(std::uint8_t *HWY_RESTRICT dst, float scale_recip, std::int32_t offset,
              const std::uint16_t *HWY_RESTRICT src, std::size_t n) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::uint16_t, decltype(df)> dh;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    const U8Rule<decltype(df)> rule(df, offset);
    const auto recip = hn::Set(df, scale_recip);
    for_each_vector(dh, d8, dst, src, n, [&](hn::Vec<decltype(dh)> h) {
        const auto x = hn::BitCast(df, f32_bits_from_f16(di, hn::BitCast(di, hn::PromoteTo(hn::Rebind<std::uint32_t, decltype(df)>(), h))));
        return demote_sat<std::uint8_t>(df, rule.codes(df, hn::Mul(x, recip)));
    });
}

// The exact rule in vector arithmetic: p = d x scale rounded to nearest even and its error e, exact by a
// fused multiply-subtract. Where e is half a unit of p with p's sign, the tie went toward zero and p + 2e is
// the neighbour away from it. Adding +0 makes d = 0 give +0 under a negative scale.
template <class DF> HWY_INLINE hn::Vec<DF> exact_product(DF df, hn::Vec<hn::RebindToSigned<DF>> d, hn::Vec<DF> s) {
    const hn::RebindToSigned<DF> di;
    const auto fd = hn::ConvertTo(df, d);
    const auto p = hn::Mul(fd, s);
    const auto e = hn::MulSub(fd, s, p);
    const auto half_unit = hn::Sub(hn::And(hn::BitCast(di, p), hn::Set(di, static_cast<std::int32_t>(0xFF800000u))),
                                   hn::Set(di, 24 << 23));
    const auto tie = hn::RebindMask(df, hn::Eq(hn::BitCast(di, e), half_unit));
    return hn::Add(hn::IfThenElse(tie, hn::Add(p, hn::Add(e, e)), p), hn::Zero(df));
}

// Unsigned 8-bit codes by the exact rule, lut being its table. The arithmetic form serves only where it
// gives the table's 256 entries bit for bit (it may not near the ends of the float range, for differences
// beyond 2^24, or where the multiply-subtract is not fused); otherwise the table is read code by code.
void u8_exact_f(float *HWY_RESTRICT dst, const std::uint8_t *HWY_RESTRICT src, std::size_t n, std::int32_t offset,
                float scale, const float *HWY_RESTRICT lut) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    const std::size_t N = hn::Lanes(df);
    const auto s = hn::Set(df, scale);
    const auto off = hn::Set(di, offset);
    // Wrapping differences: a wrapped one shows up as a mismatch below.
    const auto diff = [&](hn::Vec<decltype(di)> q) {
        return hn::BitCast(di, hn::Sub(hn::BitCast(hn::RebindToUnsigned<decltype(di)>(), q),
                                       hn::BitCast(hn::RebindToUnsigned<decltype(di)>(), off)));
    };
    bool same = true;
    for (std::size_t c = 0; c < 256; c += N) {
        const auto v = exact_product(df, diff(hn::Iota(di, static_cast<std::int32_t>(c))), s);
        same = same && hn::AllTrue(di, hn::Eq(hn::BitCast(di, v), hn::BitCast(di, hn::LoadU(df, lut + c))));
    }
    if (!same) {
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = lut[src[i]];
        return;
    }
    for_each_vector(d8, df, dst, src, n,
                    [&](hn::Vec<decltype(d8)> c) { return exact_product(df, diff(hn::PromoteTo(di, c)), s); });
}

} // namespace kxn::quant_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
