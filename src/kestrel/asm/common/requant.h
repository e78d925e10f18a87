#ifndef KXN_ASM_REQUANT_H
#define KXN_ASM_REQUANT_H

// Requantize kernels: buffers of unsigned 8- or 16-bit codes re-expressed in another quantization with
// integer arithmetic only, flat or by 2048-byte crouton blocks, in place or not.
//
// Two words carry the parameters. The scale word stands for mant / 32768 x 2^(lsh - rsh):
//   bits 0-15 mant (0x4000..0x7FFF), bits 16-23 rsh, bits 24-31 lsh (0..6 for valid words).
// The offset word holds out_offset << 16 | in_offset & 0xFFFF (the 8-bit kernels use the low input byte).
//
// Per code x (8-bit kernels in 16-bit intermediates, 16-bit kernels in 32-bit ones, each step saturated):
//   t = (x - in_offset) << lsh
//   p = (t * mant * 2 + 0x8000) >> 16
//   s = p + o         o = out_offset << rsh (8-bit: its low 16 bits, as signed; crouton u16: times k)
//   y = (s + 2^(rsh-1)) >> rsh, clamped to the code range
// Words outside the valid encoding (lsh above 6) get the same steps with every intermediate saturated to
// its width. Each fast form runs on the target the kernel dispatch chose; namespace ref holds the scalar
// references, which define the arithmetic bit for bit.

#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

struct RequantWords {
    std::uint32_t scale;
    std::uint32_t offset;
};

// The scale word of ratio r (input codes to output codes), rounded to a 14-bit fraction, half up.
std::uint32_t requant_scale_word(float r);
constexpr std::uint32_t requant_offset_word(std::int32_t out_offset, std::int32_t in_offset) {
    return (static_cast<std::uint32_t>(out_offset) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(in_offset) & 0xFFFFu);
}
// r = in_scale x out_scale_recip (one single-precision product), then both words.
RequantWords make_requant_words(float in_scale, std::int32_t in_offset, float out_scale_recip, std::int32_t out_offset);

// Callers leave the codes as they are when the offsets are equal and r lies strictly inside
// (0.995, 1.005) for 8-bit codes or (0.99995, 1.00005) for 16-bit codes; a NaN ratio is never inside.
bool requant_should_skip(float r, std::int32_t in_offset, std::int32_t out_offset, bool sixteen_bit);

// Whether the words stay inside the limits the kernels are exact for: lsh at most 6, and the output offset
// term o representable (below 2^15 in magnitude for 8-bit codes, below 2^31 for 16-bit codes, k = 1).
bool requant_words_exact(RequantWords w, bool sixteen_bit);

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "common/requant_kernels.inc"
namespace ref {
#include "common/requant_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

inline constexpr std::uint32_t kRequantBlockBytes = 2048;

namespace requant_detail {
// The decoded words, shared by the fast forms and the references.
struct Parms {
    std::int32_t mant;
    unsigned lsh, rsh;
    std::int32_t in_offset;  // 8-bit kernels: the low byte; 16-bit: the low halfword, unsigned
    std::int64_t out_offset; // bits 16-31 of the offset word, unsigned
};
constexpr Parms decode(std::uint32_t scale_word, std::uint32_t offset_word, bool sixteen_bit) {
    return Parms{static_cast<std::int32_t>(scale_word & 0xFFFFu), scale_word >> 24, (scale_word >> 16) & 0xFFu,
                 static_cast<std::int32_t>(offset_word & (sixteen_bit ? 0xFFFFu : 0xFFu)),
                 static_cast<std::int64_t>(offset_word >> 16)};
}
// The 8-bit kernels' o: out_offset << rsh, its low 16 bits taken as signed.
constexpr std::int16_t offset_term_u8(const Parms &p) {
    const std::uint32_t o = p.rsh >= 16 ? 0u : static_cast<std::uint32_t>(p.out_offset) << p.rsh;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(o & 0xFFFFu));
}
// The 16-bit kernels' o: out_offset x k << rsh, saturated to 32 bits.
constexpr std::int32_t offset_term_u16(const Parms &p, std::int64_t k) {
    const std::int64_t base = p.out_offset * k; // |base| < 2^48
    if (base == 0) return 0;
    const std::int32_t sat = base > 0 ? INT32_MAX : INT32_MIN;
    if (p.rsh >= 31) return sat;
    const std::int64_t mag = base < 0 ? -base : base;
    if (mag > (std::int64_t(1) << (31 - p.rsh))) return sat;
    const std::int64_t o = base * (std::int64_t(1) << p.rsh); // |o| <= 2^31
    return o > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(o);
}
} // namespace requant_detail

} // namespace kxn

#endif
