#ifndef KXN_ASM_WEXPAND_H
#define KXN_ASM_WEXPAND_H

// The vector kernels that expand compressed convolution weights into signed 8-bit weights of the matrix
// unit's layouts, 128-byte vectors at a time, with their scalar references (namespace kxn::ref).
//
// Block-quantized weights: a packed vector V holds two consecutive output vectors A (low nibbles) and B
// (high nibbles), each nibble a signed value -8..7; byte j of an output vector belongs to output channel j / 4
// of its 32-channel group, whose unsigned scale byte multiplies it, the product saturated to -128..127.
// - expand_bq_pkweights_s8: `blocks` blocks one after another; each takes the 32 scales at `scales` (then
//   moves them on by scale_stride) and expands ceil(block_size / 8) packed vectors into twice as many output
//   vectors, low nibbles first. Input and output run on continuously.
// - expand_bq_shflweights_s8: with G = out_channels / 32 and K = block_size / 32, block b's 512 packed bytes
//   at (k G + g) 512 expand to the 1024 bytes at (k G + g) 1024 with the scales of group g (32 bytes each, G
//   32 per block); a block is K G 512 bytes in and K G 1024 out.
//
// Vector-quantized weights: expand_vq_block_s8 turns the 384 code bytes of one 1024-byte block (planes A, B,
// C of 128 bytes) into its 512 weight pairs. With j' the next byte of j's 4-byte word, cyclically, the four
// code sets are
//   1: (A[j] & 3) | (B[j] & 0x3C)             2: (A[j] >> 2 & 3) | (B[j] >> 4 & 0x0C) | (B[j'] << 4 & 0x30)
//   3: (A[j] >> 4 & 3) | (C[j] & 0x3C)        4: (A[j] >> 6 & 3) | (C[j] >> 4 & 0x0C) | (C[j'] << 4 & 0x30)
// and output vector 2m holds the pairs of set m + 1's even-indexed codes in order, vector 2m + 1 those of its
// odd-indexed ones, each pair low byte first. The codebook is a row of 64 entries in the interleaved order of
// the vector unit's 16-bit table lookup (entry 2k is code k's pair, entry 2k + 1 code 32 + k's), which the
// lookup reads back in code order.
//
// Bit-plane streams: decompress_bitplane_weights writes `vectors` output vectors from groups of planes of
// `width` bits per code (2 to 7): a group of width / gcd(width, 8) planes gives 8 / gcd(width, 8) output
// vectors; code k of byte position j starts k width bits into the group's bits, read from the top of each
// plane; a code that runs past its plane takes its high bits from the top of the next plane and keeps the
// previous plane's leftover low bits as its low bits. Each code is written at the top of its byte. A partial
// last group writes the vectors that remain, reading only the planes they need.
// shift_lanes16_right4 shifts every little-endian 16-bit lane of `vectors` vectors right by 4, zero-filling.

#include <cstdint>

#include "dispatch/kernel_list.h"

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "wexpand/wexpand_kernels.inc"
}
namespace kxn::ref {
#include "wexpand/wexpand_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

namespace kxn {

// Planes and output vectors of one full group of a bit-plane stream of this width (2 to 7).
constexpr std::uint32_t bitplane_group_planes(std::uint32_t width) {
    return width % 2 != 0 ? width : width == 2 || width == 4 ? 1 : 3;
}
constexpr std::uint32_t bitplane_group_vectors(std::uint32_t width) {
    return width % 2 != 0 ? 8 : width == 4 ? 2 : 4;
}
// Plane bytes a stream of this width needs for `vectors` output vectors (the partial last group included).
constexpr std::uint64_t bitplane_stream_bytes(std::uint32_t width, std::uint64_t vectors) {
    const std::uint64_t k = bitplane_group_vectors(width), full = vectors / k, rest = vectors % k;
    const std::uint64_t partial = rest == 0 ? 0 : (rest * width + 7) / 8;
    return (full * bitplane_group_planes(width) + partial) * 128;
}

} // namespace kxn

#endif
