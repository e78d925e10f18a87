#ifndef KXN_ASM_WPREP_H
#define KXN_ASM_WPREP_H

// The kernels that turn a model's flat convolution weights into the matrix unit's weight layouts, and their
// scalar references (namespace ref, written from the layouts' element formulas rather than the drivers'
// parameter records).
//
// Sources are flat [H][W][Din][Dout] (output channel fastest). Destinations are one of the layouts:
//   Weights_8         ((((o/32)(I/32) + i/32)H + h)W + t)·1024 + ((i%32)/4)·128 + (o%32)·4 + i%4
//   shuffledWeights_8 ((((i/32)(O/32) + o/32)H + h)W + t)·1024 + ((i%32)/4)·128 + (o%32)·4 + i%4
//   packedWeights_8   ((((o/32)H + h)W + t)(I/4) + i/4)·128 + (o%32)·4 + i%4
//   Weights_F16       (((((o/32)(I/32) + i/32)H + h)W + t)·1024 + ((i%32)/2)·64 + (o%32)·2 + i%2 (elements)
//   packedWeights_F16 ((((o/32)H + h)W + t)(I/2) + i/2)·64 + (o%32)·2 + i%2 (elements)
// with I the input depth rounded up to 32 (block layouts) or 4 (packed), O the output depth rounded up to
// 32, and t the stored tap: stored column t of a row holds filter column W − 1 − t. Folding (fold width 4,
// W > 4) stores a row's columns as chunks of 4 taken from the right, chunk k's H rows after chunk k − 1's;
// stride-2 phases store the (even, even), (even, odd), (odd, even), (odd, odd) row/column phase filters one
// after another, tap t of a phase reading column s − 2t (s the phase's largest column). Padding channels
// hold weight 0 (fp16 0.0).
//
// Weight conversion (8-bit): d = code − zero point as a signed 16-bit value, q = clamp(floor((m·d + 2^15) /
// 2^16), −128, 127) with m the output channel's Q16 multiplier; a null multiplier table keeps the codes
// (padding: the zero point). 16-bit weights: d = code − zero point, r = floor((m·d + 2^15) / 2^16) in 64 bits,
// v = clamp(r + 256 when bit 7 of r is set, −32768, 32767); weight o occupies byte channels 2o (low byte of v)
// and 2o + 1 (high byte), so that low + 256·high = r whenever nothing clamped. The 16-bit 1x1 converter
// without a scale table takes m = 65536 (the same bytes as a table of 65536s).
//
// weights_column_sums_s8 adds to sums[c] (c < 32) the signed bytes 4c .. 4c + 3 of every 128-byte row of
// `runs` runs of run_rows rows, run r starting r * run_stride bytes past rows, wrapping in 32 bits: the weight
// sums of one output group of 32 channels.
//
// weights_signed_trivial_and_shuffled_transpose_8x4x32_crt turns one 32 x 32 tile of transposed 1x1 weights,
// held as 8 rows of 128 bytes (row r at src + r src_stride, as a crouton holds 8 rows x 4 columns x 32
// channels whose positions are output channels in row order and whose channels are the inputs), into that
// tile's shuffled block: byte 32 w + i of row r, output 4 r + w and input i, goes as code - 128 (a signed
// byte) to byte 4 (4 r + w) + i % 4 of block row i / 4, and block row q is written at dst + q dst_stride.
//
// weights_word_transpose_32_rows turns 32 rows of `words` 4-byte words (row j at src + j src_stride) into
// `words` rows of 32 words: word g of row j goes to bytes 4 (32 g + j) .. 4 (32 g + j) + 3 of dst (the 8-bit
// matrix product's weight block, a column group of 4 depths per 128-byte row).
//
// Readings the host chose where the kernels' device forms are silent:
// - The 8 x 4 x 32 transposing kernel: where its rows keep each output channel and which block row each of
//   its 8 vectors is are the 32 x 128 kernel's conventions (output channels in source order, each one's input
//   codes in order, 4-byte units of inputs kept together) with vector q the block row the matrix unit reads
//   as inputs 4q..4q+3. Its device form's byte and halfword interleaves of row pairs would put bytes of
//   different output channels into one unit, which the block holds for one channel: the host moves whole
//   units. [WeightPrepTransposeTile.EveryWeightLandsWhereTheShuffledBlockKeepsIt,
//   .TheMatrixUnitReadsTheTilesAsTheirConvolution in tests/asm/wprep_kernel_test.cpp]
// - Every read stays inside the source: the column statistics read `columns` columns of each row (at most
//   128 or 64), and write 0 into both halves for the columns past it.
// - The 1x1 converters are given Din a multiple of 4 and Dout a multiple of 32 (shuffled: Din a multiple of
//   32); the transposing kernel whole 32 x 128 tiles. Their callers check this.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// The record a rearrangement driver fills for each call of its worker, field by field as the drivers are
// described: taps per row, zero point, Dout, source step between taps (elements), destination tap stride,
// Dout mod 32, rows, source offset of the first tap, destination bytes of a row, source step between rows,
// Din, Dout, destination stride of an input-channel group, padding groups, destination stride of an
// output-channel group, input-channel groups, first input-channel group, end of the full groups.
struct w2h_params {
    std::uint32_t taps;
    std::uint32_t zero_point;
    std::uint32_t dout;
    std::int32_t src_tap_step;
    std::uint32_t dst_tap_stride;
    std::uint32_t dout_mod;
    std::uint32_t rows;
    std::uint32_t src_offset;
    std::uint32_t dst_row_bytes;
    std::uint32_t src_row_step;
    std::uint32_t din;
    std::uint32_t dout2;
    std::uint32_t dst_in_group_stride;
    std::uint32_t pad_groups;
    std::uint32_t dst_out_group_stride;
    std::uint32_t in_groups;
    std::uint32_t first_in_group;
    std::uint32_t end_full_groups;
};

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "wprep/wprep_kernels.inc"
#undef KXN_KERNEL

namespace wprep_fast {
// The 128-byte rows of `groups` neighbouring output groups of the 1x1 converter: group b's row q (q < quads) at
// dst + b group_stride + (q / 8) block_stride + 128 (q % 8) from source rows 4q..4q+3 (src + 32 b + 4 q dout,
// 32 codes each), for a zero point up to 255 and multipliers within 0..2^16 given as their low 16 bits (`low`)
// and whether they are 2^16 (`unit`, 0xFFFF or 0), one per channel (32 b + j for channel j of group b).
// column_sums_s8 is weights_column_sums_s8; column_minmax_u8 is weights_column_minmax_u8 for 128 columns and
// at least one row, and column_minmax_u8_pair the same for the two blocks of 256 columns at once (out[0, 256)
// the first 128 columns', out[256, 512) the next 128's). channel_scales_u8 writes the 8-bit weight scale of
// channels k < the count it returns (whole vectors of the n; none on the scalar target) from their column
// minimum mn[k] and maximum mx[k] and a zero point z within 0..255: with m = max((z - mn) 127, (mx - z) 128),
// 1 for m <= 16256, else the float m / 16256 (rounded once) with 2^11 added to its bits and their low 12 cleared.
// divide_f32 writes q[k] = num[k] / den[k] (k < n), each the correctly rounded quotient (the scale and bias
// words' per-channel divisions).
// relu_words writes the Relu parameter words of channels k < the count it returns (whole vectors; none on the
// scalar target): with a = scales[k] and t its doublings (for a positive finite a the least t with
// floor(L / (a 2^t) + 1/2) <= 16384, at most max_doublings; else 0), x = 16 a 2^t / s split with limit 2^12
// and tolerance 7 into (m, e), words[k] = side | (m & 1) << 31 | (m bit 11 clear ? 0x10000 : 0) |
// ((exponent_base - t + e) & 31) << 10 | (m >> 1 & 0x3FF), exponent_base being the exponent field before the
// doublings and the split's exponent enter it; rare[k] = -1 where 0 < x < 2^-19 (that split is the
// caller's: the word is then not the rule's), else 0.
// scale_products writes o[k] = (p(a[k]) p(b[k])) s (k < n), each product rounded as a float, with p(x) = x for
// an x whose bits read as a positive 32-bit integer and 1 otherwise, and p = 1 for a null table.
// scale_words writes o[k] = 0x400000 | ((x >> 23) + 25) mod 32 << 10 | (x >> 13) & 0x3FF with x = bits(s[k]) +
// 0x1000: the one-word scales.
// round_words rounds x = a[k] + b[k] (a[k] for a null b), added as floats, half away from zero to an integer r
// and writes o[k] = r >> shift (arithmetic) for shift >= 0, r << -shift in 32 bits (0 from 32 on) otherwise,
// where -2^31 < x < 2^31; it writes 0 for every other x (NaN included) and returns how many there were, which
// the caller converts by its own rule.
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "wprep/wprep_fast_kernels.inc"
#undef KXN_KERNEL_PART
} // namespace wprep_fast

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "wprep/wprep_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// Bytes a rearrangement writes: the padded tensor of the layout (fp16: twice its elements).
enum class WeightLayout { block, shuffled, packed };
std::size_t weights_u8_bytes(WeightLayout l, std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t dout);
std::size_t weights_f16_elements(bool packed, std::uint32_t h, std::uint32_t w, std::uint32_t din, std::uint32_t dout);

// Byte of channel pair (i, o) at stored tap `tap` (of `taps` per channel-group region) in an 8-bit layout whose
// depths are padded to I and O.
std::size_t weights_u8_offset(WeightLayout l, std::uint32_t taps, std::uint32_t I, std::uint32_t O, std::size_t tap,
                              std::uint32_t i, std::uint32_t o);

// One 8-bit weight and one 16-bit weight by the conversion rules above.
std::int8_t convert_weight_u8(std::uint8_t code, std::uint32_t zero_point, std::int32_t multiplier);
std::int16_t convert_weight_u16(std::uint16_t code, std::uint32_t zero_point, std::int32_t multiplier);

} // namespace kxn

#endif
