#ifndef KXN_ASM_TEML_H
#define KXN_ASM_TEML_H

// The matrix-unit integer convolution family: the 13-word parameter block `teml_params` and its fillers,
// the accumulator conversions, the quantized convolution's parameter blocks and the C-linkage kernel
// entries with their table.
//
// Host model. Every kernel computes what its arguments define, not the matrix unit's schedule:
//   out[y][x][o] = convert(bias_o + sum over r, c, i of in[y + r][x + c][i] * w[r][c][i][o])
// over the output's valid cells, the input in valid coordinates (anchored at the input's valid origin).
// Stored padding is data, never convolution padding: a cell past the valid region reads the stored cell
// inside the padded extent, code 0 beyond it. Sums are signed 32-bit and wrap. Geometry, weight form and
// flag word come from the host record that follows the 13 words; the setup routines fill it from their
// tensors, and a kernel called without one answers -1.
//
// The words keep one naming, after the stride-1 kernels' use (see teml_word): word 2/3 is the main window
// (the only one when rows are aligned), word 4/5 the upper window (rows in the block row above), 6/7 their
// weight ranges, 8-11 the extra ranges and windows of the stride-2 and wide-filter forms, 12 the flags.
//
// Readings the host chose where the text is silent, each with the test that pins it
// (tests/asm/teml_kernel_test.cpp unless named):
// - 8-bit outputs read P blocks per group, one per pass; the activation is told by each channel's pass-0 word
//   with P. P = 1 and control word 0: bits 17 and 18 clear, the plain pass (mxconvert_to_u8); bit 18 without
//   17, Relu: clamp(z + fused_value, z, 255) with z the word's side field. P = 2 and bit 17: Prelu, the sign
//   of acc + bias choosing the slope word (pass 0; bit 15 the slope's sign, applied to the magnitude's
//   conversion) or the pass-1 word, then z and the clamp to 0..255. P = 2, bits clear and the controls' words
//   (1, 8): hardswish_code. Anything else, P = 0 or P > 2, and channels of one call asking for different
//   conversions: -1.                                                               [TemlFused.Rows]
// - The fused words' mantissa honours bit 16 (no leading one); the plain pass keeps mxconvert_to_u8's
//   leading one whatever bit 16 says.                                              [TemlFused.Rows]
// - The earlier generation's saturating store is given the same conversion.      [TemlKernel.Generations]
// - Only 256-byte (64-word) bias blocks are read by the 8-bit-output members; another block depth in
//   the record is refused.                                                         [TemlRefusal.Rows]
// - The weights are read through the layout the record names (Xwb, Xpb, Xsb, or flat int8), mirrored
//   filter columns and the optional width fold of 4 included, whatever the 1x1deep flag bit says: that bit
//   selects a body, not an arithmetic.                                             [TemlKernel.Shapes]
// - Channelwise (flag bit 31): output group g reads input group g only, with a full 32 x 32 block per tap
//   from weight input group 0 (block-diagonal).                                    [TemlKernel.Channelwise]
// - Group mode (G > 2, or G = 2 with format bit 2) reads compacted weights: packed, ceil(G / 4) vectors per
//   tap, output channel o of a 32-channel block summing the G input channels ((o mod 32) div G) G + j of the
//   matching input block (its own under channelwise, else the single input block); other weights, several
//   input blocks without channelwise, or stride 2 give -1 (teml_group.h).          [TemlKernel.GroupMode]
// - Sparse weights are told by the record's flag word (above 0xFFFFFF): all sparse forms refuse, and the
//   dense ones refuse such a record. Bit 4 of a dense weight address is part of the address, so dense
//   weight data sits at least 32-byte aligned for the kernel choice to read it as the sparse mark.
//                                                                                  [TemlRefusal.Rows]
// - Edge flag bits 0-1 change nothing.                                            [TemlKernel.EdgeBits]
// - The input descriptor starts at the block that holds the valid origin; its extent counts from there: the
//   record's block rows, and its row's block columns and depth groups less the leads the record states.
//   A start past every column or group, or an input that does not fit from it, refuses.  [TemlRefusal.Rows]
// - The refusal log line is written once per parameter block (one operator, or one worker call).
//                                                                                  [TemlRefusal.LogsOnce]
// - bnb (4-bit weights, 8-bit activations; the dense 1x1 forms): a code counts 16 w, so 16 w (-128..112) is
//   expanded once per call into the 8-bit core's signed weight rows; under a weight-format word with bit 18
//   without bit 5 a code counts w, and then only the plain conversion is taken (an activation record refuses).
//   The weights are 14.111's 1x1 output-group pairing of the layout the record names: group 2p in the low
//   nibbles of pair run p, 2p + 1 in the high ones, a last odd group as low nibbles, the runs as long as the
//   layout's stored run of one group; in the shuffled layout the pairs of each input group follow each other,
//   as many runs an input group as the weight tensor's output depth gives (a zero run of the packer's mode bit
//   0 is stated in those dims). The 1x1deep entry, and the 1x1 and unaligned ones with flag bit 5, read
//   input-group-major runs: shuffled weights only. The upper half of a pair converts with its own P blocks
//   after the lower half's, which is the 8-bit order of 32-channel groups; its control words are the lower
//   half's with bit 0 (the scale set) set, and convert by the same rule.          [TemlKernel.FourBitOneByOne]
//   The w unit under bit 18 without bit 5 is the reading a device would pin with one weight 1, one activation 1
//   and the word scale_convert writes for 1.0 under that format word, giving 1 (as it does for 16 w with bit 18
//   clear).                                 [BnbUnit.OneWeightOneActivationGiveOneUnderEitherUnit, tests/ops/conv]
// - The general bnb order (teml_v73_convbnb_stride1 and _stride2, the dilated form, their sparse twins) is not
//   derived: those members refuse. The test that would pin it on a device: a 3x3 filter at strides 1 and 2 with
//   one non-zero weight per tap and output group, each a distinct power of two.  [TemlRefusal.EntriesNotComputed]
// - Dilated members (bbb of both generations here; hbh, hnh and hhh in teml_16b.h) compute
//   out[y][x][o] = convert(bias + sum in[y + r dil_h][x + c dil_w][i] w[r][fw - 1 - c][i][o]) over the stored
//   (column-reversed) weights, the dilation taken from the tap table: column entries (offset in depth groups,
//   ceil(x / 8); column bits XOR-accumulated, (-x) mod 8) and row entries (offset in block rows, 8 (y mod 8))
//   decoded to x = pw + dil_w k and y = ph + dil_h j. A table off one grid, of more than 128 entries, not one
//   entry per filter column and row, or whose taps reach outside the input refuses. Only flag bit 31 is read;
//   the conversions are those of the stride-1 siblings.                           [TemlKernel.DilatedTapTable]
// - Stride 2 (the 8-bit bbb members): the input is the 2x2 space-to-depth image, whose depth group 4k + 2dy + dx
//   holds input group k at source offset (dy, dx), read from its valid origin; filter tap (r, c) reads image
//   offset (r / 2, c / 2) in group 4k + 2 (r % 2) + c % 2 through the weights' phase order. Channelwise, group
//   mode and folded filters are refused at stride 2; the 1xN and Nx1 members refuse other shapes.
//                                                                                  [TemlKernel.StrideTwo]

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dispatch/kernel_list.h"

namespace kxn {

// ---------------------------------------------------------------------------------------------------
// The parameter block.

enum teml_word : unsigned {
    teml_out_start = 0,
    teml_out_range = 1,
    teml_win_start = 2,
    teml_win_range = 3,
    teml_upper_start = 4,
    teml_upper_range = 5,
    teml_weight_range = 6,
    teml_upper_weight_range = 7,
    teml_third_weight_range = 8,
    teml_fourth_weight_range = 9,
    teml_third_start = 10,
    teml_fourth_start = 11,
    teml_flags = 12,
};
inline constexpr unsigned teml_word_count = 13;

// Flag word bits the kernels test.
inline constexpr std::uint32_t teml_flag_skip_last_col = 1u << 0;
inline constexpr std::uint32_t teml_flag_skip_first_col = 1u << 1;
inline constexpr std::uint32_t teml_flag_delay_store = 1u << 2;
inline constexpr std::uint32_t teml_flag_straddle = 1u << 3;
inline constexpr std::uint32_t teml_flag_deep = 1u << 5;
inline constexpr std::uint32_t teml_flag_half = 1u << 6;
inline constexpr std::uint32_t teml_flag_two_block = 1u << 7;
inline constexpr std::uint32_t teml_flag_channelwise = 1u << 31;

// How the weight tensor stores its elements.
enum class teml_weight_layout : std::uint8_t {
    none = 0,
    flat = 1,     // flat [fh][fw][din][dout] signed bytes (QuantInt8 TCM)
    weights = 2,  // Xwb: 1024-byte 32 x 32 blocks, output group outermost
    packed = 3,   // Xpb: 128-byte groups of 4 input x 32 output channels, whole input run per tap
    shuffled = 4, // Xsb: Xwb's blocks with the input group outermost
};

// The host record after the 13 words: plain integers that every caller states from its tensors.
struct teml_host_record {
    std::uint32_t tag; // teml_host_tag once a setup routine has filled the record
    // Valid dims of input and output (one image).
    std::uint16_t in_height, in_width, in_depth;
    std::uint16_t out_height, out_width, out_depth;
    // Position of the valid origin inside its block: top padding mod 8, left padding mod the block width.
    std::uint8_t in_row_phase, in_col_phase, out_row_phase, out_col_phase;
    std::uint16_t filter_height, filter_width;
    std::uint8_t stride;
    char weight_letter; // 'b' 8-bit, 'n' 4-bit, 'c' 2-bit, 'h' 16-bit
    teml_weight_layout weight_layout;
    std::uint8_t fold_width;  // 0, or 4: filter widths above 4 stored as extra rows of 4 taps
    std::uint8_t group_size;  // G, bits 8-12 of the flag word
    std::uint8_t channelwise; // 1 when flag bit 1 (kernel flag bit 31) is set
    // Whole blocks of stored padding that the input descriptor's first entry lies past inside its block row:
    // block columns and depth groups (the block rows above it are left out of in_block_rows).
    std::uint8_t in_lead_cols, in_lead_groups;
    std::uint16_t bias_depth;     // D (words per block)
    std::uint16_t weight_depth;   // the weight tensor's stored input depth (dim 2)
    std::uint16_t weight_outputs; // its stored output depth (dim 3)
    std::uint16_t in_block_rows;  // the input's padded height in blocks, from the descriptor's first entry on
    std::uint16_t out_block_rows; // the output's, likewise
    std::uint16_t format;         // the fillers' format word (1792 for 8-bit activations)
    std::uint32_t flags;          // F, the weight-format flag word
    std::uint32_t weight_bytes, bias_bytes, controls_bytes; // sizes of the three tensors' data
    std::uint16_t weight_shape_depth; // the input depth of the weight shape's dims, which the fillers take
    // Set by a kernel when it has logged a refusal for this block: one line per operator.
    mutable std::uint16_t refusal_logged;
};
inline constexpr std::uint32_t teml_host_tag = 0x4C4D4554u;
static_assert(sizeof(teml_host_record) <= 64, "the host record holds at most 64 bytes");

struct teml_params {
    std::uint32_t w[teml_word_count];
    teml_host_record host;
};

// Marks the record filled once the words it can decode (word 6 + 1 against the record's taps, the depth
// group dq, the rows above a6, G) agree with it; answers false and leaves the record unmarked otherwise, so
// that every kernel refuses the block. The same in every build: a block whose words say another convolution
// than its record is never computed.
bool teml_host_seal(teml_params *p);
// The check itself: whether the decodable words of the 8-bit stride-1 classes agree with the record (true
// for the classes it does not decode). The depth is the weight shape's, as the fillers take it.
bool teml_host_agrees(const teml_params *p);

// The input depth the fillers take for a weight shape of input depth din under the weight-format flag word:
// sparse weights (a word above 0xFFFFFF, code q in its top byte) count din * 128 / (q + 17).
inline std::uint32_t teml_filler_depth(std::uint32_t din, std::uint32_t flags) {
    if (flags <= 0xFFFFFFu) return din;
    return static_cast<std::uint32_t>((std::uint64_t{din} * 128u) / ((flags >> 24) + 17u));
}

// The fillers. Words a filler does not name keep their value.
void set_teml_params_stride1(teml_params *p, std::uint32_t fmt, std::uint32_t fh, std::uint32_t fw, std::uint32_t din,
                             std::uint32_t a5, std::uint32_t a6, std::uint32_t a7);
void set_teml_params_convw4b_stride1(teml_params *p, std::uint32_t fmt, std::uint32_t fh, std::uint32_t fw,
                                     std::uint32_t din, std::uint32_t a5, std::uint32_t a6, std::uint32_t a7);
void set_teml_params_convw2b_stride1(teml_params *p, std::uint32_t fmt, std::uint32_t fh, std::uint32_t fw,
                                     std::uint32_t din, std::uint32_t a5, std::uint32_t a6, std::uint32_t a7);
void set_teml_params_conv1x1(teml_params *p, std::uint32_t fmt, std::uint32_t din, std::uint32_t a3, std::uint32_t a4,
                             std::uint32_t a5);
void set_teml_params_convw4b1x1(teml_params *p, std::uint32_t fmt, std::uint32_t din, std::uint32_t a3,
                                std::uint32_t a4, std::uint32_t a5, std::uint32_t a6);
void set_teml_params_convw2b1x1(teml_params *p, std::uint32_t fmt, std::uint32_t din, std::uint32_t a3,
                                std::uint32_t a4, std::uint32_t a5);
void set_teml_params_stride2(teml_params *p, std::uint32_t fmt, std::uint32_t fh, std::uint32_t fw, std::uint32_t din,
                             std::uint32_t a5);
void set_teml_params_convw4b_stride2(teml_params *p, std::uint32_t fmt, std::uint32_t fh, std::uint32_t fw,
                                     std::uint32_t din, std::uint32_t a5);
void set_teml_params_convw2b_stride2(teml_params *p, std::uint32_t fmt, std::uint32_t fh, std::uint32_t fw,
                                     std::uint32_t din, std::uint32_t a5);
void set_teml_params_dilatedConv(teml_params *p, std::uint32_t fmt, std::uint32_t a2, std::uint32_t a3,
                                 std::uint32_t din, std::uint32_t a5, std::uint32_t a6);
void set_teml_params_convw4b_dilatedConv(teml_params *p, std::uint32_t fmt, std::uint32_t a2, std::uint32_t a3,
                                         std::uint32_t a4, std::uint32_t a5, std::uint32_t a6);

// The matrix unit's 16-bit scale code of a float scale; may halve *bias (see the log lines at level 11).
std::int16_t compute_scale(float scale, std::int32_t *bias);
// Index permutation of the 16-bit weight rearrangement: stores q = n / d and r = n mod d, returns q.
std::uint32_t weight_index(std::uint32_t *q, std::uint32_t *r, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                           std::uint32_t d);

// ---------------------------------------------------------------------------------------------------
// Accumulator conversion: 64-bit signed arithmetic, arithmetic right shifts.

// Shifts and products keep their low 64 bits (the wraps of the 64-bit registers), so they go through
// unsigned arithmetic.
inline std::int64_t teml_shl64(std::int64_t v, unsigned k) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << k);
}
inline std::int64_t teml_mul64(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

inline std::int64_t mxconvert_to_u8(std::int32_t acc, std::int32_t bias, std::uint32_t word) {
    const std::int64_t v = teml_shl64(static_cast<std::int64_t>(acc) + bias, (word >> 10) & 31);
    std::int64_t p = teml_mul64(v >> 20, 1024 | (word & 0x3FF));
    if (word & (1u << 22)) p += 8192;
    const std::int64_t r = p >> 14;
    return r < 0 ? 0 : (r > 255 ? 255 : r);
}

// The fused activations' conversion of t = acc + bias by one parameter word, before any clamp: the 8-bit
// conversion's arithmetic with the word's own mantissa (bit 16 marks one without its leading one).
inline std::int64_t fused_value(std::int64_t t, std::uint32_t word) {
    const std::int64_t v = teml_shl64(t, (word >> 10) & 31);
    std::int64_t p = teml_mul64(v >> 20, ((word >> 16) & 1 ? 0 : 1024) | (word & 0x3FF));
    if (word & (1u << 22)) p += 8192;
    return p >> 14;
}
inline std::int64_t fused_value(std::int32_t acc, std::int32_t bias, std::uint32_t word) {
    return fused_value(static_cast<std::int64_t>(acc) + bias, word);
}

// The 8-bit codes of the fused Relu and Prelu from the pass words (w0, w1) and the pass-0 bias: z is w0's side
// field; Relu clamps z + the value to z..255; Prelu converts a negative t's magnitude by the slope word w0
// (bit 15: the slope is negative, so the magnitude's value is added) and a non-negative t by w1.
inline std::uint8_t relu_code(std::int32_t acc, std::int32_t bias, std::uint32_t w0) {
    const std::int64_t z = (w0 >> 23) & 0xFF, r = z + fused_value(acc, bias, w0);
    return static_cast<std::uint8_t>(r < z ? z : (r > 255 ? 255 : r));
}
inline std::uint8_t prelu_code(std::int32_t acc, std::int32_t bias, std::uint32_t w0, std::uint32_t w1) {
    const std::int64_t t = std::int64_t{acc} + bias;
    std::int64_t r = 0;
    if (t < 0) {
        const std::int64_t m = fused_value(-t, w0);
        r = ((w0 >> 15) & 1) ? m : -m;
    } else {
        r = fused_value(t, w1);
    }
    r += (w0 >> 23) & 0xFF;
    return static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// HardSwish from its three mantissas: w0 holds the half-slope mantissa (bits 19-30) and the square term's
// (its exponent field e0), w1 the linear mantissa with the output zero point (exponent field e1). With
// d = e1 - 19 and E = e0 - e1 (both read as signed 5-bit differences), lin = t M1 2^(d-16),
// quad = t^2 M2 2^(E + 2d - 28), half = t M3 2^(d-16): the code is z + lin above the cubic's upper knee
// (quad + half >= lin, t > 0), z below its lower one (quad + half >= 0, t < 0), z + quad + half between,
// rounded half up and clamped to 0..255, all of it exact.
//
// Computed as quad + half = t 2^s V with s = d - 16, V = M3 + t M2 2^c and c = E + d - 12: the knees are
// V >= M1 (t > 0) and V <= 0 (t < 0). V 2^k for k = max(0, -c) is an integer W below 2^62 in magnitude, and
// the value between the knees is t W 2^(s - k), taken in 128 bits.
struct hardswish_fields {
    std::int64_t lin, square, half, zero; // M1, M2, M3, z
    int shift, ratio;                     // s, c
};
inline hardswish_fields hardswish_fields_of(std::uint32_t w0, std::uint32_t w1) {
    const auto mantissa = [](std::uint32_t w) {
        return std::int64_t{((w >> 16) & 1) ? 0 : 2048} | std::int64_t{w & 0x3FF} << 1 | w >> 31;
    };
    const auto signed5 = [](int v) { return ((v % 32) + 48) % 32 - 16; };
    const int d = signed5(int((w1 >> 10) & 31) - 19), E = signed5(int((w0 >> 10) & 31) - int((w1 >> 10) & 31));
    return {mantissa(w1), mantissa(w0), std::int64_t{(w0 >> 19) & 0xFFF}, std::int64_t{(w1 >> 23) & 0xFF},
            d - 16,       E + d - 12};
}
inline std::int64_t hardswish_code(std::int32_t acc, std::int32_t bias, std::uint32_t w0, std::uint32_t w1) {
    const hardswish_fields f = hardswish_fields_of(w0, w1);
    const std::int64_t t = std::int64_t{acc} + bias;
    const int k = f.ratio < 0 ? -f.ratio : 0;
    const std::int64_t W =
        f.ratio < 0 ? (f.half << k) + t * f.square : f.half + (t * f.square) * (std::int64_t{1} << f.ratio);
    __int128 r = 0; // the value times 2^n, n below
    int n = 0;
    if (t > 0 && W >= f.lin << k) {
        r = __int128{t} * f.lin;
        n = -f.shift;
    } else if (!(t < 0 && W <= 0)) {
        r = __int128{t} * W;
        n = k - f.shift;
    }
    const __int128 code = n == 0 ? f.zero : f.zero + ((r + (__int128{1} << (n - 1))) >> n);
    return code < 0 ? 0 : (code > 255 ? 255 : static_cast<std::int64_t>(code));
}

inline std::int64_t mxconvert_to_u16(std::int64_t acc, std::int32_t bias, std::uint32_t word) {
    const std::int64_t v = teml_shl64((acc >> 8) + bias, (word >> 10) & 31);
    std::int64_t p = teml_mul64(v, 1024 | (word & 0x3FF));
    if (word & (1u << 22)) p = static_cast<std::int64_t>(static_cast<std::uint64_t>(p) + (std::uint64_t{1} << 25));
    const std::int64_t r = p >> 26;
    return r < 0 ? 0 : (r > 65535 ? 65535 : r);
}

// ---------------------------------------------------------------------------------------------------
// The quantized convolution's blocks. Addresses are pointer-width; block-table entries are block
// addresses, one pointer each, in crouton order (depth group fastest, then block column, then block row).

// Input descriptor (the kernels read its first five words). Both descriptors point at the block that holds
// the tensor's valid origin, so that stored padding of whole blocks (rows, columns or depth) is never read as
// input; the phases inside that block are the host record's.
struct conv_in_desc {
    void *const *in_blocks;        // the entry of this image's block that holds the valid origin
    std::uint32_t in_depth_blocks; // padded depth / 32
    std::uint32_t in_row_blocks;   // table entries per block row
    std::uint32_t in_width_end;    // columns to stream: left padding mod block width + valid width
    std::uint32_t in_height_end;   // rows to stream: top padding mod 8 + valid height
    std::uint32_t in_depth_round;  // valid depth rounded up to 32
};

// Output descriptor.
struct conv_out_desc {
    void *const *out_blocks;
    std::uint32_t out_depth_blocks;
    std::uint32_t out_row_blocks;
    std::uint32_t out_width, out_height, out_depth; // valid dims
};

// Parameter block of the quantized convolution classes (the fp16 convolution's block of the same name
// lives in namespace kxn::fp16).
struct conv_params {
    std::uintptr_t weights_addr; // first valid weight element; bit 4 marks sparse weights
    std::uintptr_t bias_scale_addr;
    conv_in_desc in;
    conv_out_desc out;
    std::uint32_t in_block_count;  // input blocks per image
    std::uint32_t out_block_count; // output blocks per image
    teml_params teml;
    std::uintptr_t extra_addr; // the controls of the v73 classes, 0 otherwise
    std::uint32_t top_pad_phase;
};

// Parameter block of the low-precision 1x1 convolution (its input descriptor's words 3 and 4 hold the
// valid width and the maximum height).
struct lpconv_params {
    std::uintptr_t weights_addr;
    std::uintptr_t bias_scale_addr;
    conv_in_desc in;
    conv_out_desc out;
    std::uint32_t in_block_count;
    std::uint32_t out_block_count;
    teml_params teml;
    std::uintptr_t extra_addr;
    std::uintptr_t aux_in_addr; // first valid element of the auxiliary 16-bit input
};

// ---------------------------------------------------------------------------------------------------
// Kernel entries. C linkage with the arguments of their form; each answers 0 when it computed the image
// and -1 when it refused (nothing written, one log line at level 1 per parameter block).

// Earlier generation: no controls.
using teml_kernel5 = int (*)(const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                             std::uintptr_t bias, const teml_params *params);
// v73 generation and the stubs: controls {P, then one word per pass}.
using teml_kernel6 = int (*)(const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                             std::uintptr_t bias, const teml_params *params, const std::int32_t *controls);
// Earlier-generation dilated forms: the tap table.
using teml_kernel6t = int (*)(const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                              std::uintptr_t bias, const teml_params *params, const std::int32_t *taps);
// v73 dilated forms: the tap table, then the controls.
using teml_kernel7t = int (*)(const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                              std::uintptr_t bias, const teml_params *params, const std::int32_t *taps,
                              const std::int32_t *controls);
// Low-precision 1x1 forms: the controls, then the base address of the input blocks.
using teml_kernel7l = int (*)(const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
                              std::uintptr_t bias, const teml_params *params, const std::int32_t *controls,
                              std::uintptr_t base);

enum class teml_sig : std::uint8_t { k5, k6, k6t, k7t, k7l };

// What an entry computes on this host.
enum class teml_body : std::uint8_t {
    refuse,      // answers -1: stubs, sparse forms, and the members a later change computes
    general,     // 8-bit stride-1 convolution of any filter
    one,         // 8-bit 1x1 (also its unaligned and deep forms)
    depthwise,   // the depthwise 1x1: block-diagonal, channelwise required
    stride2,     // 8-bit stride 2 over the 2x2 space-to-depth image, any filter
    stride2_row, // the same for a filter of one row (1xN)
    stride2_col, // the same for a filter of one column (Nx1)
    hbh,         // 16-bit activations, 8-bit weights (teml_16b.h; the shape and stride from the name)
    hhh,         // 16-bit activations, 16-bit weights
    bnb,         // 8-bit activations, 4-bit weights in 64-channel pairs (the 1x1 forms)
};

// The parameter lists of the five forms (the entries' definitions use them too).
#define TEML_ARGS_BASE                                                                                                 \
    const kxn::conv_out_desc *out, const kxn::conv_in_desc *in, std::uintptr_t weights, std::uintptr_t bias,           \
        const kxn::teml_params *params
#define TEML_ARGS_K5 (TEML_ARGS_BASE)
#define TEML_ARGS_K6 (TEML_ARGS_BASE, const std::int32_t *controls)
#define TEML_ARGS_K6T (TEML_ARGS_BASE, const std::int32_t *taps)
#define TEML_ARGS_K7T (TEML_ARGS_BASE, const std::int32_t *taps, const std::int32_t *controls)
#define TEML_ARGS_K7L (TEML_ARGS_BASE, const std::int32_t *controls, std::uintptr_t base)
#define TEML_ENTRY(sig, name, body) int name TEML_ARGS_##sig;
extern "C" {
#include "teml/teml_kernels.inc"
}
#undef TEML_ENTRY

// The table of every entry by name (the list teml_kernels.inc, in its order). The entries do not share one
// signature, so the table keeps each one's form beside an untyped pointer; teml_call casts it back.
struct teml_kernel_entry {
    const char *name;
    teml_sig sig;
    teml_body body;
    void (*fn)();
};
inline constexpr std::size_t teml_kernel_count = 150; // 127 of the family, 18 wide-filter entries, 5 bodies
const teml_kernel_entry *teml_kernel_table();
// The entry of that name, or null.
const teml_kernel_entry *teml_find_kernel(std::string_view name);
// Calls an entry with the arguments its form takes (the others are not passed).
int teml_call(const teml_kernel_entry &e, const conv_out_desc *out, const conv_in_desc *in, std::uintptr_t weights,
              std::uintptr_t bias, const teml_params *params, const std::int32_t *controls,
              const std::int32_t *taps = nullptr, std::uintptr_t base = 0);
// One share of an entry's call, for spreading one image over threads: the image's output blocks (block
// rows x 32-channel groups, in that order) are dealt into `shares` runs of consecutive blocks of about equal
// cost, and this call computes run `share` only, with the codes the whole call gives. Every share checks the whole
// call, so all of them refuse or none does. The shares of one image may run at the same time.
int teml_call_share(const teml_kernel_entry &e, const conv_out_desc *out, const conv_in_desc *in,
                    std::uintptr_t weights, std::uintptr_t bias, const teml_params *params,
                    const std::int32_t *controls, std::uint32_t share, std::uint32_t shares,
                    const std::int32_t *taps = nullptr);

// How a call may spread its image over threads: run(ctx, shares, fn, arg) calls fn(arg, k) once for every
// k < shares, on any threads, and returns when every call has returned; threads is how many of them may
// run at once. fn neither throws nor waits.
struct teml_spreader {
    void (*run)(void *ctx, std::uint32_t shares, void (*fn)(void *arg, std::uint32_t share), void *arg);
    void *ctx;
    std::uint32_t threads;
};
// An entry's call with the image's output blocks spread through sp: the call is checked once, then dealt
// into shares of whole output blocks as teml_call_share deals them, with the codes of the whole call. A
// spreader of one thread runs the call as teml_call does.
int teml_call_spread(const teml_kernel_entry &e, const conv_out_desc *out, const conv_in_desc *in,
                     std::uintptr_t weights, std::uintptr_t bias, const teml_params *params,
                     const std::int32_t *controls, const teml_spreader &sp, const std::int32_t *taps = nullptr);

} // namespace kxn

// The vector row matmul: for each of nb blocks of 32 output columns, out = init + the row a (unsigned, K =
// 128 kfull + 4 ktail bytes, read from its first byte for every block) times the block's K / 4 groups of
// 128 signed weight bytes (column c's four depth bytes at 4c..4c+3), in wrapping 32-bit sums; the weight
// blocks follow each other. Reads stay inside the row, its K bytes; nb = 0 touches nothing. It does so for
// rows rows, row r at a + r a_stride into out + r out_stride (in words), against the same weights.
#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "teml/teml_vector_kernels.inc"
}
namespace kxn::ref {
#include "teml/teml_vector_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
