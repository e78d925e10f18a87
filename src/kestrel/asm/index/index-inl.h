// Per-target bodies of the non-zero position scans; included only by the kernel dispatch, once per target.
// A whole vector of elements is compared with the zero point at once and its lanes' predicate bits taken
// out as one word; each set bit, lowest first, is the next position, so that a run of zeros costs one
// compare per vector and a non-zero one step. The elements after the last whole vector take the lane loop.

#if defined(KXN_ASM_INDEX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_INDEX_INL_H_
#undef KXN_ASM_INDEX_INL_H_
#else
#define KXN_ASM_INDEX_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "index/index.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::index::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Positions of the elements whose bits under mask differ from zero, at most max_out of them, ascending.
template <typename C>
HWY_INLINE std::size_t masked_positions(std::uint32_t *HWY_RESTRICT lin, std::size_t max_out, const C *HWY_RESTRICT in,
                                        std::size_t n, C zero, C mask) {
    const hn::ScalableTag<C> d;
    static_assert(hn::MaxLanes(d) <= 64, "one word of predicate bits per vector");
    const std::size_t lanes = hn::Lanes(d);
    const auto vz = hn::Set(d, zero), vm = hn::Set(d, mask);
    std::size_t found = 0, base = 0;
    for (; base + lanes <= n && found < max_out; base += lanes) {
        const auto nz = hn::Ne(hn::And(hn::LoadU(d, in + base), vm), vz);
        std::uint8_t packed[8] = {};
        hn::StoreMaskBits(d, nz, packed);
        std::uint64_t bits;
        std::memcpy(&bits, packed, 8);
        for (; bits != 0 && found < max_out; bits &= bits - 1)
            lin[found++] = static_cast<std::uint32_t>(base + static_cast<std::size_t>(__builtin_ctzll(bits)));
    }
    for (; base < n && found < max_out; ++base)
        if ((in[base] & mask) != zero) lin[found++] = static_cast<std::uint32_t>(base);
    return found;
}

inline std::size_t nonzero_positions_u8_body(std::uint32_t *lin, std::size_t max_out, const std::uint8_t *in,
                                             std::size_t n, std::uint8_t zero) {
    return masked_positions<std::uint8_t>(lin, max_out, in, n, zero, 0xFF);
}
inline std::size_t nonzero_positions_u16_body(std::uint32_t *lin, std::size_t max_out, const std::uint16_t *in,
                                              std::size_t n, std::uint16_t zero) {
    return masked_positions<std::uint16_t>(lin, max_out, in, n, zero, 0xFFFF);
}
// fp16: -0 is zero, every NaN is not.
inline std::size_t nonzero_positions_f16_body(std::uint32_t *lin, std::size_t max_out, const std::uint16_t *in,
                                              std::size_t n) {
    return masked_positions<std::uint16_t>(lin, max_out, in, n, 0, 0x7FFF);
}

} // namespace kxn::index::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
