#ifndef KXN_ASM_LAYERNORM_H
#define KXN_ASM_LAYERNORM_H

// Kernels of the quantized layer-norm chains: per-position moments of crouton rows, the per-position
// fixed-point normalization values, and the per-element normalize step.
//
// Moments read one block row `row` of n_blocks consecutive 32-channel blocks of one block column (blocks[k]
// holds channels 32 k .. 32 k + 31); channels at or beyond `depth` in the last block are left out. They
// write, per column of the row, the sum of the codes and the sum of their squares: 8-bit rows give eight
// columns, each total min(exact, 2^32 - 1); 16-bit rows give four columns, the sums min(exact, 2^32 - 1)
// and the squares exact in 64 bits.
//
// Normalization values turn n positions' sums (s1, and s2 of the squares) into the normalize step's
// parameters by the constants of LayerNormConsts8 or LayerNormConsts16: the mean term, the 16-bit
// multiplier and the shift of each position (see the reference for the arithmetic, which is that of the
// vector unit in IEEE single precision, or double on the 16-bit wide-count path). Every float-to-integer
// conversion truncates and saturates to its target (NaN gives 0).
//
// Normalize applies per-column parameters (neg_mean, mult, shift) and per-channel prepared gamma g and
// beta b of one 32-channel block to `cols` columns of a crouton row: 8-bit rows hold column c's channel j at
// byte 32 c + j; 16-bit rows hold two columns per 128-byte vector, column c's channel j at halfword
// 64 (c / 2) + 2 j + c % 2. The 8-bit step takes the mean term as −m64 with 6 fraction bits and shifts left
// saturating to 32 bits; the 16-bit one takes −mean with 15 fraction bits and a signed shift.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// The 8-bit normalization values' constants (single precision unless stated): N whole, 1/N, the pieces'
// factors 2^(16 i) / N^2, epsilon in squared code units, and the gamma scale over the output scale.
struct LayerNormConsts8 {
    std::uint64_t n;
    float inv_n, k0, k1, k2, k3, e, q;
};
// The same for the 16-bit chain, with the mean's factors 1/N and 65536/N; wide selects the double-precision
// path (N above 65535), which takes e and q as doubles.
struct LayerNormConsts16 {
    std::uint64_t n;
    float inv_n, inv_n_hi, k0, k1, k2, k3, e, q;
    bool wide;
};

// Reciprocal square roots of the normalization values from the bit estimate 0x5F375A86 minus half the bits of
// v: `steps` refinements y <- y (1.5 - (0.5 v y) y); and the RMS norms' form, which scales a v below the
// smallest normal float by 2^24 first (and the result by 2^12 after) and refines three times.
float rsqrt_bits(float v, int steps);
float rsqrt_bits_renormalized(float v);

LayerNormConsts8 layernorm_consts8(std::uint64_t n, float epsilon, float s_x, float s_y, float s_g);
LayerNormConsts16 layernorm_consts16(std::uint64_t n, float epsilon, float s_x, float s_y, float s_g);

// A normalize call over many rows: `groups` column groups of `cols` columns (the last group `last_cols`)
// over `blocks` depth blocks. Group i's depth block k is in[i * in_stride + k] (out alike), its row at
// element offset in_at (out_at) of each block, laid out as the row kernels' rows; column j of group i takes
// its parameters at index i * group_step + j * col_step of neg_mean, mult and shift, and depth block k its
// prepared gamma and beta at g[32 k ..] and b[32 k ..].
template <typename E> struct LayerNormRows {
    E *const *out;
    std::size_t out_stride;
    std::uint32_t out_at;
    const E *const *in;
    std::size_t in_stride;
    std::uint32_t in_at;
    std::uint32_t groups, blocks, cols, last_cols;
    const std::int32_t *neg_mean, *mult, *shift;
    std::size_t group_step, col_step;
    const std::int16_t *g;
    const std::int32_t *b;
};
using LayerNormRows8 = LayerNormRows<std::uint8_t>;
using LayerNormRows16 = LayerNormRows<std::uint16_t>;

// The reshaped 16-bit moments kernel's record: block table, 32-channel blocks of the padded depth, blocks
// of one block row, and the valid width, height and depth.
struct LayerNormMomentsRecord {
    void *const *blocktab;
    std::uint32_t depth_blocks;
    std::uint32_t row_blocks;
    std::uint32_t w, h, c;
};

// A row of one block column over `blocks` consecutive depth blocks for the float-parameter steps (the RMS
// norms' apply and the older layer-norm set's normalize): depth block k of the row at in[k] + in_at and
// out[k] + out_at, laid out as the row kernels' rows (8-bit: column c's channel j at 32 c + j; 16-bit:
// 64 (c / 2) + 2 j + c % 2). Column c (below cols) takes mean[c] and r[c]; channel j of block k g[32 k + j]
// and b[32 k + j]. The RMS steps pass the input zero point as every column's mean.
template <typename E> struct FloatNormRows {
    E *const *out;
    std::uint32_t out_at;
    const E *const *in;
    std::uint32_t in_at;
    std::uint32_t blocks, cols;
    const float *mean, *r;
    const float *g, *b;
};
using FloatNormRows8 = FloatNormRows<std::uint8_t>;
using FloatNormRows16 = FloatNormRows<std::uint16_t>;

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "layernorm/layernorm_kernels.inc"
}
// Scalar references, position by position and element by element in wide integers.
namespace kxn::ref {
#include "layernorm/layernorm_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
