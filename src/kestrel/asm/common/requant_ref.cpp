// Scalar references of the requantize kernels: the arithmetic of each step at its stated width, with
// 64-bit products and explicit saturation.

#include <algorithm>
#include <cstdint>

#include "common/requant.h"

namespace {

using kxn::requant_detail::Parms;

std::int64_t sat(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::clamp(v, lo, hi);
}

// (x - in_offset) << lsh, saturated to the intermediate width.
std::int64_t scaled_difference(std::int64_t x, const Parms &p, std::int64_t lo, std::int64_t hi) {
    // Both operands are unsigned codes of at most 16 bits, so d lies in -65535 .. 65535.
    const std::int64_t d = x - p.in_offset;
    // lsh is an 8-bit field and can reach 255, where the 64-bit shift would be undefined; capped,
    // the product stays below 2^56.
    const unsigned l = std::min(p.lsh, 40u); // |d| < 2^17: beyond 40 every nonzero d saturates anyway
    return sat(d * (std::int64_t(1) << l), lo, hi);
}

// s / 2^rsh rounded to nearest, ties upward: with rsh = 1, 3 gives 2 and -3 gives -1.
std::int64_t round_shift(std::int64_t s, unsigned rsh) {
    // Without this return the rounding term would shift by rsh - 1 with rsh at 0.
    if (rsh == 0) return s;
    if (rsh > 40) return 0; // |s| < 2^31: the rounded quotient is 0
    return (s + (std::int64_t(1) << (rsh - 1))) >> rsh;
}

std::uint8_t code_u8(std::uint8_t x, const Parms &p, std::int16_t o) {
    const std::int64_t t = scaled_difference(x, p, INT16_MIN, INT16_MAX);
    // With mant = 0x4000, t = 201 gives (201 * 32768 + 32768) >> 16 = 101, so 100.5 rounds up. The
    // clamp matters only for mant above 0x7FFF, where q can exceed t.
    const std::int64_t q = sat((t * p.mant * 2 + 0x8000) >> 16, INT16_MIN, INT16_MAX);
    const std::int64_t s = sat(q + o, INT16_MIN, INT16_MAX);
    // o already carries the factor 2^rsh, so product and offset are rounded once, together: q =
    // 101, out_offset = 10, rsh = 1 give s = 121 and the code 61.
    return static_cast<std::uint8_t>(sat(round_shift(s, p.rsh), 0, 255));
}

std::uint16_t code_u16(std::uint16_t x, const Parms &p, std::int32_t o) {
    const std::int64_t t = scaled_difference(x, p, INT32_MIN, INT32_MAX);
    // |t| <= 2^31 and mant < 2^16 keep the doubled product within 2^48.
    const std::int64_t q = sat((t * p.mant * 2 + 0x8000) >> 16, INT32_MIN, INT32_MAX);
    const std::int64_t s = sat(q + o, INT32_MIN, INT32_MAX);
    return static_cast<std::uint16_t>(sat(round_shift(s, p.rsh), 0, 65535));
}

void flat_u8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n, const Parms &p) {
    const std::int16_t o = kxn::requant_detail::offset_term_u8(p);
    // Each code is read before its own slot is written, so dst may equal src.
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = code_u8(src[i], p, o);
}

// o comes from the caller because it depends on k, which Parms does not hold.
void flat_u16(std::uint16_t *dst, const std::uint16_t *src, std::size_t n, const Parms &p, std::int32_t o) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = code_u16(src[i], p, o);
}

} // namespace

namespace kxn::ref {

void requantize_flat_u8(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t nbytes, std::uint32_t scale_word,
                        std::uint32_t offset_word) {
    flat_u8(dst, src, nbytes, requant_detail::decode(scale_word, offset_word, false));
}

void requantize_flat_u16(std::uint16_t *dst, const std::uint16_t *src, std::uint32_t nbytes, std::uint32_t scale_word,
                         std::uint32_t offset_word) {
    const Parms p = requant_detail::decode(scale_word, offset_word, true);
    // nbytes counts bytes, so an odd last byte is left untouched; k = 1 leaves the offset
    // unscaled.
    flat_u16(dst, src, nbytes / 2, p, requant_detail::offset_term_u16(p, 1));
}

void requantize_crouton_u8(std::uint8_t *const *dst_blocks, const std::uint8_t *const *src_blocks,
                           std::uint32_t nblocks, std::uint32_t scale_word, std::uint32_t offset_word) {
    const Parms p = requant_detail::decode(scale_word, offset_word, false);
    for (std::uint32_t b = 0; b < nblocks; ++b)
        flat_u8(dst_blocks[b], src_blocks[b], kRequantBlockBytes, p);
}

void requantize_crouton_u16(std::uint16_t *const *dst_blocks, const std::uint16_t *const *src_blocks,
                            std::uint32_t nblocks, std::uint32_t scale_word, std::uint32_t offset_word,
                            std::int32_t k) {
    const Parms p = requant_detail::decode(scale_word, offset_word, true);
    // k is the same for all blocks, so one o serves the whole call.
    const std::int32_t o = requant_detail::offset_term_u16(p, k);
    for (std::uint32_t b = 0; b < nblocks; ++b)
        flat_u16(dst_blocks[b], src_blocks[b], kRequantBlockBytes / 2, p, o);
}

} // namespace kxn::ref
