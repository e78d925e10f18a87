// Eight halves at a time on the wide x86 targets, for the fp16 families' per-target bodies: widened to float
// lanes and narrowed back with the processor's half-precision conversions (every NaN result 0x7E00, as the
// element loops give it), in 16-bit lanes or as codes in 32-bit lanes, and the rectifier on narrowed codes. Included by
// a family's -inl.h inside its per-target namespace, where KXN_F16_LANES is then defined on the targets that have the
// conversions.

#if defined(KXN_ASM_F16_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_F16_LANES_INL_H_
#undef KXN_ASM_F16_LANES_INL_H_
#else
#define KXN_ASM_F16_LANES_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "common/f16_convert.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::half::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
namespace lanes {

using DF = hn::FixedTag<float, 8>;
using DH = hn::Rebind<hwy::float16_t, DF>;
using D16 = hn::Rebind<std::uint16_t, DF>;
using VF = hn::Vec<DF>;
using V16 = hn::Vec<D16>;
constexpr std::size_t N = 8;

HWY_INLINE VF widen(V16 c) {
    return hn::PromoteTo(DF(), hn::BitCast(DH(), c));
}
HWY_INLINE VF load_halves(const std::uint16_t *p) {
    return widen(hn::LoadU(D16(), p));
}
HWY_INLINE V16 narrow(VF f) {
    // Every NaN as the positive quiet float NaN, which the conversion makes 0x7E00. IsNaN, not f != f: the
    // wide targets compare ordered, which calls a NaN equal to itself.
    const VF q = hn::IfThenElse(hn::IsNaN(f), hn::BitCast(DF(), hn::Set(hn::RebindToUnsigned<DF>(), 0x7FC00000u)), f);
    return hn::BitCast(D16(), hn::DemoteTo(DH(), q));
}
// +0 for a NaN (narrowed to 0x7E00) or a code with the sign bit: the half maximum of a narrowed result and +0.
HWY_INLINE V16 relu_codes(V16 h) {
    const D16 d;
    const auto drop = hn::Or(hn::Eq(h, hn::Set(d, std::uint16_t(0x7E00))),
                             hn::Ne(hn::And(h, hn::Set(d, std::uint16_t(0x8000))), hn::Zero(d)));
    return hn::IfThenZeroElse(drop, h);
}

// The same codes in 32-bit integer lanes (0 .. 65535), for bodies that take bit steps on them beside the
// float steps.
namespace codes {
using lanes::D16;
using lanes::DF;
using lanes::DH;
using lanes::N;
using lanes::VF;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using VI = hn::Vec<DI>;

HWY_INLINE VI load_codes(const std::uint16_t *p) {
    return hn::PromoteTo(DI(), hn::LoadU(D16(), p));
}
HWY_INLINE void store_codes(std::uint16_t *p, VI c) {
    hn::StoreU(hn::DemoteTo(D16(), c), D16(), p);
}
HWY_INLINE VF widen(VI c) {
    return hn::PromoteTo(DF(), hn::BitCast(DH(), hn::DemoteTo(D16(), c)));
}
HWY_INLINE VI narrow(VF f) {
    const DI di;
    const VI h = hn::PromoteTo(di, hn::BitCast(D16(), hn::DemoteTo(DH(), f)));
    // IsNaN, not f != f: the wide targets compare ordered, which calls a NaN equal to itself.
    return hn::IfThenElse(hn::RebindMask(di, hn::IsNaN(f)), hn::Set(di, 0x7E00), h);
}
// The value a float takes as a half (a NaN stays a NaN).
HWY_INLINE VF round16(VF f) {
    return hn::PromoteTo(DF(), hn::DemoteTo(DH(), f));
}
HWY_INLINE VF half_constant(std::uint16_t h) {
    return hn::Set(DF(), convert::widen(h));
}
// Leading zeros in 16 bits of p in 1 .. 65535: from the exponent of its exact float.
HWY_INLINE VI leading_zeros16(VI p) {
    const DI di;
    const VI e = hn::ShiftRight<23>(hn::BitCast(di, hn::ConvertTo(DF(), p)));
    return hn::Sub(hn::Set(di, 15 + 127), e);
}

} // namespace codes
} // namespace lanes
#endif

} // namespace kxn::half::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
