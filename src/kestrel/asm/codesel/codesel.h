#ifndef KXN_ASM_CODESEL_H
#define KXN_ASM_CODESEL_H

// Kernels that pick stored codes without requantizing them: the sign of a code against a zero point, the
// minimum or maximum of two code buffers, the clamp of signed 16-bit codes. Each writes exactly n codes,
// at any alignment; the pointers may be equal.

#include <cstdint>

extern "C" {

// out = pos where in > zero, neg where in < zero, zero_code where equal.
void sign_u8_kernel(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, std::uint8_t zero, std::uint8_t pos,
                    std::uint8_t neg, std::uint8_t zero_code);
void sign_u16_kernel(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::uint16_t zero,
                     std::uint16_t pos, std::uint16_t neg, std::uint16_t zero_code);

void min_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n);
void max_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n);

// out = max(min(in, hi), lo).
void clamp_i16_kernel(std::int16_t *out, const std::int16_t *in, std::uint32_t n, std::int16_t lo, std::int16_t hi);
}

#endif
