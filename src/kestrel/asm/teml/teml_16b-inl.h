// Per-target bodies of the 16-bit activations' fast piece. Included only by the integer family's kernel
// dispatch, once per target, after teml-inl.h, whose paired blocks it uses: a 16-bit code a enters as the
// signed a - 32768 and the caller adds 32768 x the column's weight sum, exact modulo 2^32, so one pairwise
// multiply-add takes each pair of inputs as for 8-bit codes.

#if defined(KXN_ASM_TEML_16B_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_TEML_16B_INL_H_
#undef KXN_ASM_TEML_16B_INL_H_
#else
#define KXN_ASM_TEML_16B_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::teml_fast::HWY_NAMESPACE {

void accumulate_pairs(std::uint32_t *acc, std::uint32_t width, const std::uint32_t *pairs, const std::int8_t *w,
                      std::uint32_t quads) {
#if HWY_TARGET == HWY_SCALAR
    // One lane: each product on its own, the running sum through the wrapping Add.
    const hn::Sisd<std::int32_t> d;
    for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint32_t o = 0; o < 32; ++o) {
            auto sum = hn::Set(d, static_cast<std::int32_t>(acc[x * 32 + o]));
            for (std::uint32_t q = 0; q < quads; ++q)
                for (std::uint32_t k = 0; k < 4; ++k) {
                    const std::uint32_t word = pairs[x * 16 + 2 * q + (k & 1)];
                    const auto a = static_cast<std::int16_t>(k < 2 ? word & 0xFFFFu : word >> 16);
                    sum = hn::Add(sum, hn::Set(d, std::int32_t{a} * w[q * 128 + o * 4 + k]));
                }
            acc[x * 32 + o] = static_cast<std::uint32_t>(hn::GetLane(sum));
        }
#else
    paired_row(acc, width, pairs, w, quads);
#endif
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::teml_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
