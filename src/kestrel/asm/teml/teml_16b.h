#ifndef KXN_ASM_TEML_16B_H
#define KXN_ASM_TEML_16B_H

// The 16-bit activations of the matrix-unit integer family (hbh: 8-bit weights, hnh and hch: 4-bit and 2-bit
// weights, hhh: 16-bit weights, all with 16-bit outputs), their conversions and the host core behind their
// entries.
//
// Host model. The kernels compute out = convert(bias + sum a * w) over the output's valid cells, as the 8-bit
// members do (teml.h), on 16-bit crouton blocks (8 rows x 4 columns x 32 channels). Sums of u16 x s8
// products are signed 32-bit and wrap. A 16-bit weight is its stored byte pair, signed low byte plus 256 x
// signed high byte, in the weight columns 2o (low) and 2o + 1 (high); an hhh channel keeps the two sums L
// (low bytes) and H (high bytes) and converts acc = H + (L >> 8), which puts its unit at sum a * v / 256.
// Conversions:
// - one-word: mxconvert_to_u16 with a 64-word block (32 scale words, 32 biases) per output group;
// - scale pair (the 128-word blocks): mxconvert_pair_to_u16, one 22-bit mantissa from words A and B, the
//   bias being word 0 of its (bias, 0) pair; the hbh two-block form reads each pass's even channels from its
//   first 256-byte block and its odd channels from its second (parity order), and hhh reads one 256-byte
//   block per pass and 16-channel half (halves order), in stream order.
// - fused: Prelu (pass 0 word A bit 17) and HardSwish with two passes, from the 16-bit parameter words.
//
// Readings the host chose where the text is silent, each with the test that pins it
// (tests/asm/teml_16b_test.cpp unless named):
// - L / 256 of an hhh channel rounds down, not to nearest: a 1x1 hhh call of one input channel, a = 511,
//   v = 128, k = 16, fraction 0 gives 0 (half up would give 1).                   [Teml16bReadings.LowSumFloor]
// - Sums wrap, they do not saturate: 3x3x256 of a = 65535, w = 127 converts the sum modulo 2^32.
//                                                                                 [Teml16bReadings.SumsWrap]
// - A scale pair keeps its low fraction (A bits 0-9, A bit 31): with f = 1 + 2^-11 near 60000 the codes
//   differ from the one-word reading by about 29.                                 [Teml16bReadings.PairFraction]
// - An hhh call starts on the half that flag bit 6 names, toggles after every pass and moves to the next
//   output group after an upper pass; weight column groups and bias blocks are taken in stream order, so a
//   call starting on the upper half writes channels 16 on with the first weights.
//                                                                                 [Teml16bReadings.UpperHalfStart]
// - Flat QuantInt8 weights are read in their natural order [fh][fw][din][dout], columns unmirrored and
//   never folded.                                                                 [Teml16bKernel.Shapes]
// - The one-block forms (flag bit 7 clear in the kernels that test it): teml_v73_convhbh_stride1 converts
//   with one 64-word block per group when P = 1 and control word 1 is 0 and refuses anything else; its
//   aligned twin converts one block per group under control word 0 whatever the controls say. The general
//   kernel hands over to its aligned twin when flag bit 3 is clear.              [Teml16bKernel.OneBlockRules]
// - The earlier generation's saturating store is given mxconvert_to_u16 with the group's one-word scale
//   (64-word blocks only).                                                        [Teml16bKernel.OneBlockRules]
// - The two-block and hhh forms read 128-word blocks only. Plain: P = 1, every control word 0, A bits 17
//   and 18 clear. P = 2: A bit 17 is Prelu; A bits 17 and 18 clear is HardSwish, whose hbh controls must be
//   the 16-bit HardSwish record (0x401, 0x20D, 0x409, 0x208); hhh reads no control word. Anything else,
//   and channels of one call asking for different conversions, refuses.         [Teml16bFused.RecordsThatFitNoRule]
// - Prelu: t = (acc >> 8) + bias of pass 0; below 0 the pass-0 pair converts -t, signed by A bit 15, above
//   it the pass-1 pair converts t; the code is z + that, z the 16-bit side field (A and B bits 23-30),
//   clamped to 0..65535. HardSwish: see hardswish16_code.                        [Teml16bFused.Prelu, .HardSwish]
// - hnh and hch (every shape, both strides) read their packed weights as the blocked layout's run of 128-byte
//   vectors in chunks of 32 inputs: 4-bit input pairs (vectors 2k and 2k + 1 in the low and high nibble of
//   packed vector k, 512 bytes a chunk) or 2-bit groups (vectors 4k to 4k + 3 from the lowest bits up, 256
//   bytes a chunk), each code two's complement and counting its value, once per call into the fast core's
//   rows. A flat 2-bit tensor holds the packed layout's run order (output group, tap with mirrored columns,
//   input chunk), which the 2-bit packer writes from that layout: its dims must be the packed filter's, input
//   depth a multiple of 4 and whole output groups, else it refuses; flat 4-bit tensors refuse (the 4-bit packers
//   write the layouts themselves). A test that would pin the order on a device: one non-zero 2-bit weight per
//   tap and output group of a 3x3 hch call over flat weights. The dense 4-bit and 2-bit kernels always convert in the
//   two-block form (flag bit 7 is read by the 8-bit-weight ones only).
//                                              [Teml16bKernel.LowBitWeightsAtStrideTwo, .LowBitWeightsAtStrideOne]
// - The dilated kernels (hbh and hnh of both generations, v73 hhh) decode the tap table as the 8-bit ones do
//   (teml.h) with 16-bit blocks: column offsets ceil(x / 4), column bits 128 (c div 2) + 2 (c mod 2) for
//   c = (-x) mod 4, rows y mod 8. They read flag bit 31 alone: v73 hbh and hnh convert in the two-block form
//   whatever bit 7 says, hhh starts on the lower half.                          [Teml16bKernel.DilatedTapTable]
// - The wide-filter kernels accept filters wider than 4 only (the 5x5 kernel width 5); the NxN kernels hand
//   over to their named unaligned body when flag bit 3 is set.                    [Teml16bKernel.WideHandover]

#include <cmath>
#include <cstdint>

#include "dispatch/kernel_list.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

namespace kxn {

// The 22-bit mantissa of a scale pair: the leading one unless B bit 16, B bits 0-9, A bits 0-9, A bit 31.
inline std::int64_t pair_mantissa(std::uint32_t a, std::uint32_t b) {
    return std::int64_t{((b >> 16) & 1u) != 0 ? 0 : 1} << 21 | std::int64_t{b & 0x3FFu} << 11 |
           std::int64_t{a & 0x3FFu} << 1 | std::int64_t{a >> 31};
}

// ((t << k) * M + [A bit 22] 2^36) >> 37 in 64-bit registers (their wraps kept), before any clamp.
inline std::int64_t pair_value(std::int64_t t, std::uint32_t a, std::uint32_t b) {
    std::int64_t p = teml_mul64(teml_shl64(t, (a >> 10) & 31u), pair_mantissa(a, b));
    if ((a & (1u << 22)) != 0) p = static_cast<std::int64_t>(static_cast<std::uint64_t>(p) + (std::uint64_t{1} << 36));
    return p >> 37;
}

inline std::int64_t clamp_u16(std::int64_t v) {
    return v < 0 ? 0 : (v > 65535 ? 65535 : v);
}

// The scale-pair conversion of one channel; equals mxconvert_to_u16 with the word (B bits 0-9, A bits 10-14
// and 22) when A bits 0-9, A bit 31 and B bit 16 are clear.
inline std::int64_t mxconvert_pair_to_u16(std::int64_t acc, std::int32_t bias, std::uint32_t a, std::uint32_t b) {
    return clamp_u16(pair_value((acc >> 8) + bias, a, b));
}

// The 16-bit zero point of a pair's side fields (A bits 23-30 low, B bits 23-30 high).
inline std::int64_t pair_zero(std::uint32_t a, std::uint32_t b) {
    return std::int64_t{(a >> 23) & 0xFFu} | std::int64_t{(b >> 23) & 0xFFu} << 8;
}

// Prelu of t = (acc >> 8) + bias: (a0, b0) the slope pair with the zero point, (a1, b1) the pair above 0.
inline std::int64_t prelu16_code(std::int64_t acc, std::int32_t bias, std::uint32_t a0, std::uint32_t b0,
                                 std::uint32_t a1, std::uint32_t b1) {
    const std::int64_t t = (acc >> 8) + bias;
    std::int64_t r;
    if (t < 0) {
        const std::int64_t m = pair_value(-t, a0, b0);
        r = ((a0 >> 15) & 1u) != 0 ? m : -m;
    } else {
        r = pair_value(t, a1, b1);
    }
    return clamp_u16(pair_zero(a0, b0) + r);
}

// HardSwish of t = (acc >> 8) + bias from the two pairs: (a0, b0) holds the square term's 22-bit mantissa M1
// (its exponent field e0) and the half-slope mantissa M2 (A bits 19-30 low, B bits 23-30 high), (a1, b1) the
// linear mantissa M3 with the zero point (exponent field e1). With d = e1 - 7 and E = e0 - e1 (signed 5-bit
// differences): lin = t M3 2^(d-30), half = t M2 2^(d-28), quad = t^2 M1 2^(E+2d-54); the code is z + lin
// above the upper knee (quad + half >= lin, t > 0), z below the lower one (quad + half >= 0, t < 0),
// z + quad + half between, rounded half up and clamped to 0..65535.
inline std::int64_t hardswish16_code(std::int64_t acc, std::int32_t bias, std::uint32_t a0, std::uint32_t b0,
                                     std::uint32_t a1, std::uint32_t b1) {
    auto signed5 = [](std::int64_t v) { return static_cast<int>(((v % 32) + 48) % 32) - 16; };
    const int e0 = static_cast<int>((a0 >> 10) & 31u), e1 = static_cast<int>((a1 >> 10) & 31u);
    const int d = signed5(e1 - 7), E = signed5(e0 - e1);
    const double t = double((acc >> 8) + bias);
    const double m2 = double(((a0 >> 19) & 0xFFFu) | ((b0 >> 23) & 0xFFu) << 12);
    const double lin = t * double(pair_mantissa(a1, b1)) * std::ldexp(1.0, d - 30);
    const double half = t * m2 * std::ldexp(1.0, d - 28);
    const double quad = t * t * double(pair_mantissa(a0, b0)) * std::ldexp(1.0, E + 2 * d - 54);
    double r = quad + half;
    if (t > 0 && r >= lin) r = lin;
    if (t < 0 && r >= 0) r = 0;
    const double code = std::floor(double(pair_zero(a1, b1)) + r + 0.5);
    return code < 0 ? 0 : (code > 65535 ? 65535 : static_cast<std::int64_t>(code));
}

} // namespace kxn

namespace kxn::teml16 {

// Computes one image of a 16-bit-activation entry, or refuses: -1 with nothing written and the block's one
// log line.
int run(const teml_core::call &c);

// Whether the fast core widens weight rows (on by default): those of filters other than 1x1 once per call, and
// a 1x1 share's own where its place is large enough. Off, every sum reads the native rows, as a share does
// that finds a unit's rows still being made: tests take that path on purpose, benches measure what widening
// gains. Never switched while kernels run on other threads.
void widen_rows(bool on);

// The plain conversion of one unit's channels j < count: t = (acc >> 8) + bias[j], code = clamp(((t m[j])
// << k[j] + round[j]) >> shift, 0, 65535) in 64-bit registers, which is mxconvert_to_u16 (m = 1024 + f,
// shift 26, round 2^25) and the pair conversion (m the 22-bit mantissa, shift 37, round 2^36) alike: the
// product t m is exact, and shifting it wraps as shifting t first and multiplying would.
//
// The narrow form (narrow set, every channel proven by narrow_row_conversion) gives the same codes in 32-bit
// lanes: s = acc >> 8 clamped to [lo, hi], u = s - lo, q = ((u >> split) mul + ch + (((u & mask) mul + cl)
// >> split)) and code = clamp(q >> down, 0, 65535), the sums wrapping in unsigned 32-bit lanes.
struct row_conversion {
    std::uint32_t add[32]; // added to each column's sum first (wrapping)
    std::int32_t bias[32];
    std::uint32_t m[32], k[32];
    std::uint64_t round[32];
    std::uint32_t shift;
    bool narrow;
    std::int32_t lo[32], hi[32];
    std::uint32_t mul[32], ch[32], cl[32], split[32], mask[32], down[32];
};

// Channel j of a plain conversion from its words: one_word, the scale word a (mxconvert_to_u16), else the
// pair (a, b); bias the channel's bias word.
void row_channel(row_conversion &cv, std::uint32_t j, bool one_word, std::uint32_t a, std::uint32_t b,
                 std::int32_t bias);
// Sets the narrow form where every channel j < count (an hhh unit when pairs) is proven to fit it; other
// channels get words that give code 0.
void narrow_row_conversion(row_conversion &cv, std::uint32_t count, bool pairs);

// The fast core's dispatched pieces. accumulate16, for one filter tap over one output row:
//   acc[32 x + o] += sum over q < quads, k < 4 of a_x[4 q + k] * v(q, o, k)   (wrapping)
// for x < width, with a_x pixel x's codes given as signed 16-bit pairs at pairs[stride x ..]: per group q of 4
// inputs, the words a0 | a2 << 16 and a1 | a3 << 16; and v(q, o, k) the tap's native weight rows (32 columns x
// 4 inputs, 128 bytes each) of 8 quads an input group, each group group_stride bytes after the one before:
// v(q, o, k) = w[(q / 8) group_stride + 128 (q % 8) + 4 o + k]. With fresh, the sums start at 0 instead (acc is
// only written).
// accumulate16_wide: the same sums from the tap's widened weights, 128 per group q of every input group in a
// row: the pairs (v(q, o, 0), v(q, o, 2)) at w[128 q + 2 o] and (v(q, o, 1), v(q, o, 3)) at w[128 q + 64 + 2 o].
// widen_weights16: the widened form of `quads` native rows from src, and each column's weights added to
// column_sums[o] (wrapping). weight_sums16: those column sums alone.
// convert_row16: cells[x][2 j] = the plain conversion of column x's acc of channel j for x < width, j < count,
// acc being S[32 x + j], or (pairs, an hhh unit) H + (L >> 8) of S[32 x + 2 j + 1] and S[32 x + 2 j], where
// S[32 x + c] = sums[32 x + c] + add[c] (wrapping).
// pair_cells16: pairs[stride x ..] = the signed pairs of cells[x]'s codes (channel i at cells[x][2 i]) for
// x < count, as accumulate16 reads them.
#define KXN_KERNEL KXN_KERNEL_DECLARE
#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "teml/teml_16b_kernels.inc"
#undef KXN_KERNEL_PART
#undef KXN_KERNEL

} // namespace kxn::teml16

#endif
