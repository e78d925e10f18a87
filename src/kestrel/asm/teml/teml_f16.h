#ifndef KXN_ASM_TEML_F16_H
#define KXN_ASM_TEML_F16_H

// The matrix-unit fp16 convolution family: the fp16 convolution's parameter block kxn::fp16::conv_params
// and the C-linkage kernel entries with their table (teml_f16_kernels.inc).
//
// Host model. Each entry computes what its arguments define, as the integer family does (teml.h): over the
// output's valid cells, anchored at the input's valid origin,
//   out[y][x][o] = Float16(sum), sum = bias_o, then for filter row r, filter column c, input channel i in that
//   order: sum = fma(in[y + dy(r)][x + dx(c)][i], w[r][c][i][o], sum)
// in single precision, every fp16 value widened exactly, the store narrowing through the engine's Float16
// conversion. Stored padding is data, code 0 beyond the padded extent. Geometry, weight form and flags come
// from the integer family's host record after the 13 words of teml_params; a kernel called without one answers
// -1. Input channels past the input's valid depth (and past the weights' stored depth) add nothing. The fast
// core runs lanes across output channels with the same chains and gives the scalar core's bits on every target
// (targets without a fused vector multiply-add take std::fma).
//
// Readings the host chose where the text is silent, each with the test that pins it
// (tests/asm/teml_f16_test.cpp unless named):
// - Weights are read through the layout the record names (Xwe blocked, Xpe packed), mirrored filter columns,
//   the fold of 4 for filters wider than 4 at stride 1, and the stride-2 phase filters.    [TemlF16Kernel.Shapes]
// - The store is the standard conversion to the nearest even fp16: sums from 65504 up to (not including)
//   65520 store 65504 (0x7BFF), from 65520 up infinity, the same below -65504. The dilated operator's
//   reference path stores through the same conversion (teml_f16_store_bits), so that both paths give one
//   code.                  [TemlF16Kernel.NegativeZeroAndOverflowNarrowAsStated;
//                           tests/ops/conv/fp16_dilated_conv_op_test.cpp Fp16DilatedConv.KernelAndReferenceAgree]
// - Earlier generation: the compact bias, the fp16 value in each word's high half; a word whose low half is
//   not 0 (the 0x0380 of the 4/3 case) fits no rule and the call refuses. Flag bit 4 clamps at zero:
//   negative and -0 results +0, a NaN 0.                         [TemlF16Kernel.Shapes, TemlF16Refusal.Rows]
// - v73: P split-form blocks per output group (group g's pass i block at (g P + i) 256 bytes), pass i of
//   channel c holding bias word Bh_i << 16 | L_i and scale word Sh_i << 16 | Sl_i (fp16 halves). The control
//   words are not read, nor flag bit 4; the conversion is told by the words' low halves, P and the pass's
//   place. The sum y starts at pass 0's Bh_0 (as the plain convolution's starts at its bias); every pass runs
//   in single precision, and only the store rounds (to the nearest even fp16).
//   Pass 0, to a value v:   L 0x0000: v = max0(fma(Sl, y, Sh))   (P = 1 with the scale word 0x00003C00: v = y)
//                           L 0x0200: v = max0(Sl y) + Sh
//                           L 0x0100: v = fma(Sl, neg(y), Sh)
//                           L 0x0050: v = min1(max0(fma(Sl, y, Sh)))
//   Later passes:           L 0, Sl = 0, Bh = 0:        v = (v < Sh ? v : Sh)          (an upper clamp)
//                           L 0, Sl != 0, Bh = Bh_0:    v = v (Sl y)                   (a product)
//                           L 0x0200, Sl != 0, Bh = Bh_0: v = (y > 0 ? Sl y : v)      (the positive side)
//   with max0(x) = (x > 0 ? x : +0) (NaN and -0 give +0), neg(y) = (y > 0 ? +0 : y), min1(x) = (x < 1 ? x : 1).
//   A later pass that reads the sum does not read its Sh. Every other record refuses (other low halves, among
//   them the five- and six-pass Tanh, Gelu, Sigmoid and Swish words, whose low halves keep only bits 9-12 of
//   their coefficients and which give Sigmoid and Swish the same words; more than 4 passes). The words of
//   each generator so read: Nop y, Relu max(y, 0), BatchNormRelu max(m y + n, 0) (m = 1, n = +0 writes Nop's
//   words, and reads as Nop), Prelu y or alpha y, ReluMinMax min(max(y, a), b) (y started at the generator's
//   fp16 bias - a), HardSwish y min(max(y + 3, 0), 6) / 6 (with fp16 1/6), HardSigmoid min(max(a y + b, 0), 1);
//   NaN as the IEEE maximum and minimum take it (max(NaN, a) = a).
//                        [TemlF16Conversion.GeneratorsGiveTheirFunctions, TemlF16Refusal.Rows;
//                         tests/ops/conv/fp16_conv_activation_e2e_test.cpp Fp16ConvActivationChain.*]
// - The dilated operator's reference path reads the bias words by these same rules
//   (teml_f16_read_conversion): it refuses what the kernels refuse, and clamps in the v73 form by the bias
//   words, not by its flag bit 0 (which the earlier generation passes on as flag bit 4).
//                           [tests/ops/conv/fp16_dilated_conv_op_test.cpp Fp16DilatedConv.KernelAndReferenceAgree]
// - Group mode (stride 1, G > 1 from the convolution flags' bits 8-12, which the record carries): packed
//   weights of ceil(G / 2) vectors a tap, two input channels a vector, output channel o holding the G input
//   channels of its group as the integer family reads them (teml_group.h).          [TemlF16Kernel.Groups;
//                     tests/ops/conv/fp16_conv_e2e_test.cpp Fp16ConvChain.GroupedConvolutionsEqualTheDoubleModel]
// - Channelwise (flag bit 31): output group g reads input group g only, the weights' 32 input channels.
//                                                                                  [TemlF16Kernel.Shapes]
// - Stride 2: the input is the space-to-depth image of the convolved one: 2x2 cells (filter height and
//   width above 1) in groups 4k + 2 dy + dx, one row (1xN) in groups 2k + dx, one column (Nx1) in groups
//   2k + dy. For an odd filter width above 1 the odd column phase is delayed by one column (as the
//   space-to-depth operator shifts it for that filter), so tap (r, c) reads image offset (r / 2, (c + 1) / 2);
//   otherwise (r / 2, c / 2).                                                           [TemlF16Kernel.Shapes]
// - Dilated: the tap table in the fp16 filler's encoding: fw column entries (for filter column fw - 1 - e:
//   word 0 = (x div 4) times the input depth groups, word 1 = 128 (c div 2) + 2 (c mod 2) with
//   c = (M - x) mod 4, M = (-S / 2) mod 4 with S read back from teml word 0 as the filler's mode 0x70F
//   writes it, ((32 S) AND 0x780) OR (S AND 3)), then fh row entries
//   (word 0 = (y div 8) times the entries per block row, word 1 = y mod 8), x and y counted from the block
//   origin; the offsets must grow from the input's valid origin. A table whose offsets the descriptors do
//   not reach, or that does not start at the valid origin, refuses.
//                                          [TemlF16Kernel.Shapes, TemlF16Refusal.DilatedTablesTheDescriptorsDoNotReach]
// - teml_v73_add: per output group g its weight stream starts (128 + word 6 + 1) g bytes on; the output cell
//   (y, x) sums, from Bh_0, input group 0's cell with the run of word 6 + 1 bytes at the group's start and input
//   group 1's cell with the run of as many bytes 128 bytes on, both anchored at the valid origins. A run is
//   read as the packed pair vectors of a 1x1 (128 bytes per two input channels, output lane o at halfwords
//   2o and 2o + 1), so the second block's channel i meets the weights the first block's channel i + 2 does;
//   channels past the run or the valid depth add nothing. Runs above 2048 bytes, or a stream past the weights,
//   refuse.                                                                           [TemlF16Add.WalksItsStream]
// - The refusal log line is written once per parameter block.                     [TemlF16Refusal.Rows]

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "teml/teml.h"

namespace kxn::fp16 {

// The fp16 convolution's parameter block: 34 words in their order, addresses pointer-width. The kernels
// take the output descriptor (out), the input descriptor (in) and the parameter block (teml, with the
// host record after its 13 words).
struct conv_params {
    std::uint32_t reserved0, reserved1; // words 0, 1: 0
    std::uintptr_t weights;             // word 2: the weight element at the weights' pad origin
    std::uintptr_t bias;                // word 3: the bias words
    conv_in_desc in;                    // words 4-9
    conv_out_desc out;                  // words 10-15
    std::uint32_t in_block_count;       // word 16: input table entries per image
    std::uint32_t out_block_count;      // word 17: output table entries per image
    teml_params teml;                   // words 18-30, then the host record
    std::uint32_t word31;               // not written
    std::uintptr_t controls;            // word 32: the v73 forms' controls table, else 0
    std::uint32_t required_h_before;    // word 33: (8 - top pad mod 8) mod 8
};

// The format word the fp16 convolutions pass to the fillers (fp16 activations and weights).
inline constexpr std::uint32_t kFormat = 1805;

} // namespace kxn::fp16

namespace kxn {

// What an fp16 entry computes on this host.
enum class teml_f16_body : std::uint8_t {
    refuse,      // answers -1
    one,         // 1x1 at stride 1
    narrow,      // stride 1, filter width up to 4 (unfolded weights)
    five,        // stride 1, filter width 5 (weights folded by 4)
    wide,        // stride 1, filter width above 4 (weights folded by 4)
    stride2,     // stride 2 over the space-to-depth image, filter height and width above 1
    stride2_row, // the same, filter height 1
    stride2_col, // the same, filter width 1
    dilated,     // stride 1 with the taps of the tap table
    add,         // the two-group add
};

#define TEMLF16_ENTRY(sig, name, body) int name TEML_ARGS_##sig;
extern "C" {
#include "teml/teml_f16_kernels.inc"
}
#undef TEMLF16_ENTRY

struct teml_f16_entry {
    const char *name;
    teml_sig sig;
    teml_f16_body body;
    void (*fn)();
};
inline constexpr std::size_t teml_f16_kernel_count = 21; // 20 convolution entries and the two-group add
const teml_f16_entry *teml_f16_kernel_table();
// The entry of that name, or null.
const teml_f16_entry *teml_f16_find_kernel(std::string_view name);
// Calls an entry with the arguments its form takes.
int teml_f16_call(const teml_f16_entry &e, const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                  std::uintptr_t bias, const teml_params *params, const std::int32_t *controls,
                  const std::int32_t *taps = nullptr);

// The same call with the image's output block rows spread through sp (teml.h), with the codes of the whole
// call; a spreader of one thread runs it as teml_f16_call does.
int teml_f16_call_spread(const teml_f16_entry &e, const conv_out_desc *out, const conv_in_desc *in,
                         std::uintptr_t weights, std::uintptr_t bias, const teml_params *params,
                         const std::int32_t *controls, const std::int32_t *taps, const teml_spreader &sp);

// One conversion pass after the first (teml_f16.h's reading).
enum class teml_f16_later : std::uint8_t { clamp, product, positive };
struct teml_f16_pass {
    teml_f16_later kind;
    float scale, high;
};
enum class teml_f16_first : std::uint8_t { store, affine_relu, relu_offset, negative, unit };
inline constexpr unsigned teml_f16_max_passes = 4;

// One output channel's conversion: the sum's start, then either the store alone (clamped at zero where relu
// is set: the one-pass Relu, the earlier generation's flag bit 4) or the passes.
struct teml_f16_conversion {
    float start = 0.0f;
    std::uint8_t relu = 0;
    teml_f16_first first = teml_f16_first::store;
    std::uint8_t later = 0; // passes after the first
    float scale = 1.0f, offset = 0.0f;
    teml_f16_pass pass[teml_f16_max_passes - 1] = {};
};

// The conversion of out_depth output channels as the entries read it from their bias words (bias_bytes of
// them) and, in the v73 generation, the controls (controls_bytes); clamp is the earlier generation's flag bit
// 4. Null, or why the words fit no rule.
const char *teml_f16_read_conversion(bool v73, const std::uint32_t *words, std::uint64_t bias_bytes,
                                     const std::int32_t *controls, std::uint64_t controls_bytes, bool clamp,
                                     std::uint32_t out_depth, teml_f16_conversion *conv);
// The value a sum converts to before the store (the sum itself for a store-alone conversion).
float teml_f16_passes(const teml_f16_conversion &cv, float sum);
// The stored code of a sum: clamped at zero where asked (NaN and -0 give +0), then the standard conversion.
std::uint16_t teml_f16_store_bits(float sum, bool relu);
// The stored code of a sum under a channel's conversion.
inline std::uint16_t teml_f16_convert(const teml_f16_conversion &cv, float sum) {
    return teml_f16_store_bits(teml_f16_passes(cv, sum), cv.relu != 0);
}

// Which core the entries run: the fast core by default; the scalar core is the reference it must equal bit
// for bit. Tests and benchmarks switch, never while kernels run on other threads.
enum class teml_f16_core : std::uint8_t { fast, scalar };
void teml_f16_use_core(teml_f16_core c);

} // namespace kxn

#endif
