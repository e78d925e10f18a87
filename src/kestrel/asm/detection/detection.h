#ifndef KXN_ASM_DETECTION_H
#define KXN_ASM_DETECTION_H

// The kernels of the detection operators.
//
// vexa_prefix_sum_words(words, n): words[0 .. n) become their inclusive prefix sums, added as 32-bit words
// that wrap; nothing at or past n is written (n <= 0 writes nothing).
//
// counting_sort_bytes_desc(dst, items, n, shift): the n items, ordered by the byte (item >> shift) & 0xFF
// descending, equal bytes in input order (a stable counting sort over 257 counters), written to dst[0 .. n);
// dst and items do not overlap. shift is at most 24.
//
// decode_center_size_boxes_vexa(out, encodings, anchors, recip_scales, n): n boxes in center-size encoding
// (e0, e1, e2, e3) against anchors (a0, a1, a2, a3: centers, then sizes) become corners (c0 - h0, c1 - h1,
// c0 + h0, c1 + h1), with x_k = e_k * recip_scales[k], c = a + x * size and h = E(x) * size, E(x) an
// integer approximation of exp(x) / 2 on the float's bits (detection_exp_half). Exactly n * 16 bytes are
// written and only the n boxes' encodings and anchors are read; n <= 0 writes nothing.

#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn::detection_math {

// E(x) ~ exp(x) / 2 from the bits of x, all steps on 32-bit words: the fraction with its implicit one times
// log2(e) / 2 as a rounded Q31 product, shifted by min(126 - e, 31) (left for a negative amount; a shift of
// 32 or more gives 0), added to or taken from the bits of 1.0, a cubic correction of the top 16 fraction
// bits (its products formed wide, shifted arithmetically), and the exponent lowered by one.
constexpr float exp_half(float x) {
    const auto bits = __builtin_bit_cast(std::uint32_t, x);
    const std::uint32_t m = (bits & 0x7FFFFFu) | 0x800000u;
    const auto e = static_cast<std::int32_t>((bits >> 23) & 0xFFu);
    const bool negative = (bits >> 31) != 0;
    const auto p = static_cast<std::uint32_t>((static_cast<std::uint64_t>(m) * 0x5C551D80u + (1ull << 30)) >> 31);
    const std::int32_t k = 126 - e < 31 ? 126 - e : 31;
    const std::uint32_t y = k >= 0 ? p >> k : (-k >= 32 ? 0u : p << -k);
    const std::uint32_t b = negative ? 0x3F800000u - y : 0x3F800000u + y;
    const auto f = static_cast<std::int32_t>((b >> 7) & 0xFFFFu);
    const std::int32_t t1 = 0x1CF480 + ((f * 0x4FD) >> 7);
    const auto t2 = static_cast<std::int32_t>((static_cast<std::int64_t>(t1) * f) >> 16) - 0x26F0A0;
    const auto c = static_cast<std::int32_t>((static_cast<std::int64_t>(t2) * f) >> 16) - 0x272;
    return __builtin_bit_cast(float, b + static_cast<std::uint32_t>(c) - 0x800000u);
}

} // namespace kxn::detection_math

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "detection/detection_kernels.inc"
}
// One word and one item at a time.
namespace kxn::ref {
#include "detection/detection_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
