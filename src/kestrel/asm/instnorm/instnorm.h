#ifndef KXN_ASM_INSTNORM_H
#define KXN_ASM_INSTNORM_H

// Kernels of the quantized instance, group and batch normalizations on crouton tensors.
//
// Tile sums walk the blocks of one 32-channel group of one batch: block (row block i, column block j) is
// first[i * row_stride + j * col_stride]; rows at or past h and columns at or past w are left out. They
// give per channel lane the sum of the raw codes and of their squares, both exact in 64 bits whatever the
// tile's size (lanes are emptied into the 64-bit totals once per block).
//
// The parameter step turns a lane's 64-bit totals into the apply step's scale a and offset b by one of
// three methods (InstNormParams::method): the single-precision one (sums rounded to float, two Newton
// steps, a constant channel flagged), the exact-variance one (the numerator N S2 - S1^2 formed exactly in
// integers, three Newton steps with a rescaling below the normal range) and the double-precision one.
//
// The apply step maps one whole 2048-byte block through the 32 lanes' a and b: 8-bit blocks (8 rows x 8
// columns x 32 channels, channel j of each 32-byte run) round a x + b + 0.5 to binary16 and truncate;
// 16-bit blocks (two columns interleaved per channel, channel j at halfwords 2 j and 2 j + 1 of each
// 64-halfword run) truncate a x + b + 0.5 in single precision. Both saturate to the code range.
//
// The batch norm kernels compute code = requantize(x w[c] + bias[c]) over the blocks a descriptor names
// (see BatchNormDesc), with the scale word's mantissa m, right shift r and left shift l: acc in 32 bits
// (wrapping), t = acc << l (bits shifted out lost), u = sat32((2 t m + 2^15) >> 16), code =
// (u + 2^(r - 1)) >> r saturated to the code range. weights[2 c] (and 2 c + 1) hold w[c].

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

inline constexpr unsigned kInstNormSingle = 0, kInstNormExact = 1, kInstNormDouble = 2;

// The constants of one execution of the parameter step: the element count N (with 1/N, 1/N^2 and its
// 16-bit pieces' factors formed once in single precision), epsilon in squared code units, 1/s_out and the
// output offset.
struct InstNormParams {
    unsigned method;
    std::uint64_t n;
    float inv_n, inv_n2, k1, k2, k3, inv_n_hi, e, inv_s, s_out;
    std::int32_t z_out;
};
InstNormParams instnorm_params(unsigned method, std::uint64_t n, float eps, float s_in, float s_out,
                               std::int32_t z_out);

// One batch of a crouton tensor as the batch norm kernels walk it: the block-table entry of its first
// valid block, the 32-channel groups of one column block (padded depth / 32), the blocks of one row block,
// and the valid width, height and depth.
struct BatchNormDesc {
    void *const *blocks;
    std::uint32_t depth_groups;
    std::uint32_t row_blocks;
    std::uint32_t w, h, d;
};

// One code of the apply steps, for walks that meet codes outside whole blocks: t = a x + (b + 0.5) in
// single precision, rounded to binary16 (8-bit; bits below its mantissa rounded off in place, values it
// holds only as subnormals end below 1 either way) and truncated, saturated to the code range; NaN gives 0.
inline std::uint8_t instnorm_code_u8(float a, std::uint32_t x, float b_half) {
    const float t = a * static_cast<float>(x) + b_half;
    const std::uint32_t bits = __builtin_bit_cast(std::uint32_t, t);
    const std::uint32_t r = (bits + 0xFFFu + ((bits >> 13) & 1u)) & ~0x1FFFu;
    float f = __builtin_bit_cast(float, r);
    f = t >= 0.0f ? f : 0.0f;
    f = f < 255.0f ? f : 255.0f;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(f));
}
inline std::uint16_t instnorm_code_u16(float a, std::uint32_t x, float b_half) {
    const float t = a * static_cast<float>(x) + b_half;
    float f = t >= 0.0f ? t : 0.0f;
    f = f < 65535.0f ? f : 65535.0f;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(f));
}

// The scale word of a requantization factor M > 0: bits 0-14 the mantissa, 16-23 the right shift,
// 24-31 the left shift.
std::uint32_t batchnorm_scale_word(float m);

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "instnorm/instnorm_kernels.inc"
}
// Scalar references, lane by lane and code by code, in wide integers where a sum or product may pass 32 bits.
namespace kxn::ref {
#include "instnorm/instnorm_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
