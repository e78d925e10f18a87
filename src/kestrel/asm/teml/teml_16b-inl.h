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
#include "teml/teml_16b.h"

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

// The codes of one column's sums s (the column's add applied): the narrow form (teml_16b.h) in 32-bit lanes,
// every value proven to fit them.
void narrow_codes(const std::uint32_t *s, bool pairs, const kxn::teml16::row_conversion *cv, std::uint16_t *codes) {
    alignas(64) std::int32_t sv[32];
    if (pairs) {
        // (H + (L >> 8)) >> 8 without leaving 32 bits: H's low byte joins L >> 8 before the shift.
        for (std::uint32_t j = 0; j < 16; ++j) {
            const auto h = static_cast<std::int32_t>(s[2 * j + 1]), l = static_cast<std::int32_t>(s[2 * j]);
            sv[j] = (h >> 8) + (((h & 255) + (l >> 8)) >> 8);
        }
    } else {
        for (std::uint32_t j = 0; j < 32; ++j)
            sv[j] = static_cast<std::int32_t>(s[j]) >> 8;
    }
    for (std::uint32_t j = 0; j < (pairs ? 16u : 32u); ++j) {
        const std::int32_t c = sv[j] < cv->lo[j] ? cv->lo[j] : (sv[j] > cv->hi[j] ? cv->hi[j] : sv[j]);
        const auto u = static_cast<std::uint32_t>(c - cv->lo[j]);
        const std::uint32_t q = (u >> cv->split[j]) * cv->mul[j] + cv->ch[j] +
                                (((u & cv->mask[j]) * cv->mul[j] + cv->cl[j]) >> cv->split[j]);
        const std::int32_t r = static_cast<std::int32_t>(q) >> cv->down[j];
        codes[j] = static_cast<std::uint16_t>(r < 0 ? 0 : (r > 65535 ? 65535 : r));
    }
}

// The same in 64-bit lanes, for any words.
void wide_codes(const std::uint32_t *s, bool pairs, const kxn::teml16::row_conversion *cv, std::uint16_t *codes) {
    alignas(64) std::int64_t acc[32];
    if (pairs) {
        for (std::uint32_t j = 0; j < 16; ++j)
            acc[j] = std::int64_t{static_cast<std::int32_t>(s[2 * j + 1])} +
                     (std::int64_t{static_cast<std::int32_t>(s[2 * j])} >> 8);
    } else {
        for (std::uint32_t j = 0; j < 32; ++j)
            acc[j] = static_cast<std::int32_t>(s[j]);
    }
    const std::uint32_t shift = cv->shift;
    for (std::uint32_t j = 0; j < (pairs ? 16u : 32u); ++j) {
        const std::int64_t t = (acc[j] >> 8) + cv->bias[j];
        const std::uint64_t p = (static_cast<std::uint64_t>(t * std::int64_t{cv->m[j]}) << cv->k[j]) + cv->round[j];
        const std::int64_t r = static_cast<std::int64_t>(p) >> shift;
        codes[j] = static_cast<std::uint16_t>(r < 0 ? 0 : (r > 65535 ? 65535 : r));
    }
}

// Plain loops: the target's attributes let the compiler take each one into vector lanes.
void convert_row16(std::uint16_t *const *cells, const std::uint32_t *sums, std::uint32_t width, std::uint32_t count,
                   bool pairs, const kxn::teml16::row_conversion *cv) {
    const auto codes_of = cv->narrow ? &narrow_codes : &wide_codes;
    alignas(64) std::uint16_t codes[32];
    for (std::uint32_t x = 0; x < width; ++x) {
        alignas(64) std::uint32_t s[32];
        for (std::uint32_t c = 0; c < 32; ++c)
            s[c] = sums[std::size_t{x} * 32 + c] + cv->add[c];
        codes_of(s, pairs, cv, codes);
        std::uint16_t *dst = cells[x];
        for (std::uint32_t j = 0; j < count; ++j)
            dst[2 * j] = codes[j];
    }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::teml_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
