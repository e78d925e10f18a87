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

// Truth codes of 8-bit codes against zero points: a code equal to its zero point is false.
// out = 1 where in == zero, else false_code.
void logical_not_u8_kernel(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, std::uint8_t zero,
                           std::uint8_t false_code);
// n_vec vectors of 128 codes each; out = 1 or 0. Only the low 8 bits of *za and *zb count.
void logical_and_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n_vec,
                           const std::int32_t *za, const std::int32_t *zb);
void logical_xor_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n_vec,
                           const std::int32_t *za, const std::int32_t *zb);
void logical_or_u8_kernel(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::uint32_t n_vec,
                          const std::int32_t *za, const std::int32_t *zb);

// out = a where con > 0, else b, codes copied unchanged.
void select_u8_kernel(std::uint8_t *out, const std::uint8_t *con, const std::uint8_t *a, const std::uint8_t *b,
                      std::uint32_t n);
// One row of a 16-bit crouton block (128 halfwords) chosen by 128 condition bytes of an 8-bit crouton row
// (4 columns x 32 channels): the condition of column c, channel k drives halfword ((c >> 1) & 1) * 64 +
// 2k + (c & 1).
void select_u16_row_kernel(std::uint16_t *out, const std::uint8_t *con, const std::uint16_t *a, const std::uint16_t *b);
}

#endif
