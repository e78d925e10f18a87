// 32-bit lanes taken through 64-bit lanes, for bodies whose products or sums outgrow 32 bits: the even and
// odd lanes sign-extended apart, unsigned 32 x 32-bit products of both, and the low halves joined back.
// Included by a family's -inl.h after hwy/highway.h; the family names the namespace wl = kxn::wide::HWY_NAMESPACE.

#if defined(KXN_ASM_COMMON_WIDE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_COMMON_WIDE_LANES_INL_H_
#undef KXN_ASM_COMMON_WIDE_LANES_INL_H_
#else
#define KXN_ASM_COMMON_WIDE_LANES_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::wide::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

template <class D> using D64 = hn::Repartition<std::int64_t, D>;
template <class D> using DU64 = hn::Repartition<std::uint64_t, D>;

template <class D> HWY_INLINE hn::Vec<D64<D>> even(D, hn::Vec<D> v) {
    return hn::ShiftRight<32>(hn::ShiftLeft<32>(hn::BitCast(D64<D>(), v)));
}
template <class D> HWY_INLINE hn::Vec<D64<D>> odd(D, hn::Vec<D> v) {
    return hn::ShiftRight<32>(hn::BitCast(D64<D>(), v));
}
template <class D> HWY_INLINE hn::Vec<D> join(D d, hn::Vec<D64<D>> even, hn::Vec<D64<D>> odd) {
    return hn::OddEven(hn::BitCast(d, hn::ShiftLeft<32>(odd)), hn::BitCast(d, even));
}
// x times m, both unsigned 32-bit lanes, as 64-bit products of the even lanes and of the odd ones.
template <class DU>
HWY_INLINE void products(DU du, hn::Vec<DU> x, hn::Vec<DU> m, hn::Vec<DU64<DU>> &pe, hn::Vec<DU64<DU>> &po) {
    pe = hn::MulEven(x, m);
    po = hn::MulEven(hn::BitCast(du, hn::ShiftRight<32>(hn::BitCast(DU64<DU>(), x))), m);
}

#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::wide::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
