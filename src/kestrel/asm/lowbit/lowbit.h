#ifndef KXN_ASM_LOWBIT_H
#define KXN_ASM_LOWBIT_H

// The 4-bit and 2-bit weight forms of the matrix unit, made from 8-bit weights that already hold values of
// the narrow range, and the casts that widen one low-bit code per byte into offset 8-bit codes. The scalar
// references (namespace ref) work byte by byte from the formats' definitions.
//
// A weight vector is 128 bytes: 32 output channels x 4 input channels (byte j belongs to output channel j / 4
// and input channel j % 4 of its four). A chunk of c input channels (1 to 32) holds ceil(c / 4) vectors.
//
// pack_weights_4bit_pairs: `chunks` chunks of c channels each, read one after another; each chunk's vectors
// in pairs (A, B) give packed byte j = (A[j] & 0x0F) | (B[j] << 4), where pair k has its B only while
// c - 8k > 4 (a missing B reads as zero); the packed vectors are followed by zero vectors up to 4, so every
// chunk writes 512 bytes.
// pack_weights_2bit: the same with groups of four (A, B, C, D) into (A & 3) | (B & 3) << 2 | (C & 3) << 4 |
// (D & 3) << 6, vector m of group k present while c - 16k > 4m, and 2 vectors (256 bytes) a chunk.
// pack_weights_4bit_groups: `vectors` vectors of (even[j] & 0x0F) | (odd[j] << 4); a null odd gives the low
// nibbles alone.
// cast_int4_to_int8: dst[k] = ((src[k] & 15) ^ 8) + 120, the sign-extended low nibble plus 128;
// cast_int2_to_int8: ((src[k] & 3) ^ 2) + 126. Both may run in place.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

inline constexpr std::uint32_t kLowBitVector = 128;
// Bytes a packed chunk of 32 input channels takes: 4 vectors of 4-bit pairs, 2 of 2-bit groups.
inline constexpr std::uint32_t kLowBitChunk4 = 4 * kLowBitVector, kLowBitChunk2 = 2 * kLowBitVector;

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "lowbit/lowbit_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "lowbit/lowbit_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn

#endif
