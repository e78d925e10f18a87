// Per-target bodies of the requantizing narrows; included only by the kernel dispatch, once per target.
// The compiler cannot keep the rounding add in 32 bits without overflow nor find the saturating packs by
// itself, so these are written with Highway operations.

#if defined(KXN_ASM_NARROW_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_NARROW_INL_H_
#undef KXN_ASM_NARROW_INL_H_
#else
#define KXN_ASM_NARROW_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::narrow::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// (x + 2^(s-1)) >> s equals (x >> s) + bit s-1 of x, which never leaves 32 bits; for s = 0 the bit term is
// masked off.
template <class T>
void round_shift_narrow(T *HWY_RESTRICT dst, const std::int32_t *HWY_RESTRICT src, std::size_t n, unsigned shift) {
    const hn::ScalableTag<std::int32_t> d;
    const hn::Rebind<T, decltype(d)> dn;
    const std::size_t N = hn::Lanes(d);
    const int s = shift > 31 ? 31 : int(shift);
    const int s1 = s == 0 ? 0 : s - 1;
    const auto bit = hn::Set(d, s == 0 ? 0 : 1);
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const auto narrow = [&](hn::Vec<decltype(d)> x) {
        const auto r = hn::Add(hn::ShiftRightSame(x, s), hn::And(hn::ShiftRightSame(x, s1), bit));
        if constexpr (sizeof(T) == 2) {
            return hn::DemoteTo(dn, r);
        } else {
            // Through 16 bits: clamping twice is clamping once, and this Highway's direct 32-to-8-bit
            // unsigned demotion on AVX2 sends some inputs above 32767 to 0.
            return hn::DemoteTo(dn, hn::DemoteTo(d16, r));
        }
    };
    std::size_t i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const auto a = hn::LoadU(d, src + i);
        const auto b = hn::LoadU(d, src + i + N);
        hn::StoreU(narrow(a), dn, dst + i);
        hn::StoreU(narrow(b), dn, dst + i + N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(narrow(hn::LoadU(d, src + i)), dn, dst + i);
    if (i < n) {
        // The last partial vector goes through a buffer: nothing outside the arrays is read or written.
        const std::size_t rest = n - i;
        HWY_ALIGN std::int32_t in[HWY_MAX_BYTES / sizeof(std::int32_t)] = {};
        HWY_ALIGN T out[HWY_MAX_BYTES / sizeof(std::int32_t)];
        std::memcpy(in, src + i, rest * sizeof(std::int32_t));
        hn::Store(narrow(hn::Load(d, in)), dn, out);
        std::memcpy(dst + i, out, rest * sizeof(T));
    }
}

void round_shift_narrow_i16(std::int16_t *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    round_shift_narrow(dst, src, n, shift);
}
void round_shift_narrow_i8(std::int8_t *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    round_shift_narrow(dst, src, n, shift);
}
void round_shift_narrow_u8(std::uint8_t *dst, const std::int32_t *src, std::size_t n, unsigned shift) {
    round_shift_narrow(dst, src, n, shift);
}

} // namespace kxn::narrow::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
