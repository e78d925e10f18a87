// Lane helpers shared by the quant family's per-target bodies (the operators' quantizers and the float
// copies' fused ones): the f32 <-> fp16 steps on 32-bit lanes of bit patterns, the saturating narrow and the
// array loop. Included by those bodies, once per target.

#if defined(KXN_ASM_QUANT_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_QUANT_LANES_INL_H_
#undef KXN_ASM_QUANT_LANES_INL_H_
#else
#define KXN_ASM_QUANT_LANES_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::quant_lanes::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Float bits with the significand rounded to fp16's 11 bits, ties to even, in place: a carry moves into the
// exponent. The value stays a float bit pattern; the sign bit, if set, stays (NaN patterns may wrap).
template <class DI> HWY_INLINE hn::Vec<DI> round_to_11_bits(DI di, hn::Vec<DI> x) {
    const auto odd = hn::And(hn::ShiftRight<13>(x), hn::Set(di, 1));
    return hn::And(hn::Add(hn::Add(x, hn::Set(di, 0xFFF)), odd), hn::Set(di, ~0x1FFF));
}

// fp16 bits (in the low half of each lane) of float bits x, as the engine's scalar conversion gives them:
// nearest even; from 65520 up the infinity of the sign; results below 2^-14 truncated to the subnormal step
// (float zeros and subnormals to a signed zero); a NaN to 0x7E00 when quiet and 0x7D00 when signalling.
template <class DI> HWY_INLINE hn::Vec<DI> f16_from_f32_bits(DI di, hn::Vec<DI> x) {
    const hn::Rebind<float, DI> df;
    const auto sign = hn::And(hn::ShiftRight<16>(x), hn::Set(di, 0x8000));
    const auto ax = hn::And(x, hn::Set(di, 0x7FFFFFFF));
    const auto r = round_to_11_bits(di, ax);
    // r >> 13 is below 2^18, so the rebiased value compares correctly as a signed number once values below
    // the bias (the small ones, replaced next) are out of the way.
    const auto normal = hn::Min(hn::Sub(hn::ShiftRight<13>(r), hn::Set(di, 112 << 10)), hn::Set(di, 0x7C00));
    // Below 2^-14: the rounded value scaled by 2^24 and truncated (exact; other lanes convert 0).
    const auto small = hn::Lt(r, hn::Set(di, 0x38800000));
    const auto scaled = hn::Mul(hn::BitCast(df, hn::IfThenElseZero(small, r)), hn::Set(df, 0x1p24f));
    const auto h = hn::Or(hn::IfThenElse(small, hn::ConvertTo(di, scaled), normal), sign);
    const auto nan = hn::Add(hn::Set(di, 0x7D00), hn::And(hn::ShiftRight<14>(ax), hn::Set(di, 0x100)));
    return hn::IfThenElse(hn::Gt(ax, hn::Set(di, 0x7F800000)), nan, h);
}

// Float bits of fp16 bits h (low half of each lane), exact for every finite value; a NaN keeps its sign and
// fraction with the float's quiet bit clear, as the scalar conversion does.
template <class DI> HWY_INLINE hn::Vec<DI> f32_bits_from_f16(DI di, hn::Vec<DI> h) {
    const hn::Rebind<float, DI> df;
    const auto sign = hn::ShiftLeft<16>(hn::And(h, hn::Set(di, 0x8000)));
    const auto em = hn::And(h, hn::Set(di, 0x7FFF));
    const auto normal = hn::Add(hn::ShiftLeft<13>(em), hn::Set(di, 112 << 23));
    const auto sub = hn::BitCast(di, hn::Mul(hn::ConvertTo(df, em), hn::Set(df, 0x1p-24f)));
    const auto special = hn::Or(hn::Set(di, 0x7F800000), hn::And(em, hn::Set(di, 0x3FF)));
    auto r = hn::IfThenElse(hn::Lt(em, hn::Set(di, 0x400)), sub, normal);
    r = hn::IfThenElse(hn::Gt(em, hn::Set(di, 0x7BFF)), special, r);
    return hn::Or(r, sign);
}

// Saturating narrow of int32 lanes to T (8 or 16 bits, either sign); 8-bit results go through 16 bits, as
// the narrows do, which keeps clear of the direct 32-to-8-bit unsigned demotion.
template <class T, class DF, class VI> HWY_INLINE auto demote_sat(DF, VI v) {
    const hn::Rebind<T, DF> dn;
    if constexpr (sizeof(T) == 2) {
        return hn::DemoteTo(dn, v);
    } else {
        return hn::DemoteTo(dn, hn::DemoteTo(hn::Rebind<std::int16_t, DF>(), v));
    }
}

// dst[i..] = body(src[i..]) vector by vector, two at a time, the last partial vector through zero-padded
// buffers: nothing outside the arrays is read or written.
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

} // namespace kxn::quant_lanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
