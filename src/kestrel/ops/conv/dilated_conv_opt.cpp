// The quantized dilated convolution on the matrix unit (stride 1, valid): the parameter block with its tap
// table, the kernel choice by the flag word, the compile step that binds one kernel call for a batch of one,
// the per-image execute, and the scalar reference path past the tap table's capacity. Beside it the weight
// preparation its kernels read (signed weights with reversed columns), the dilated spread of a filter and the
// expansion of depthwise 16-bit weights into full ones.
//
// Rulings where the text leaves the behaviour open:
// - One threshold for compile and execute: the kernel path takes every filter whose columns and rows fit the
//   table's 128 entries; beyond it the reference path runs, for 8-bit weights with one 64-word block a group,
//   one plain pass and no channelwise input. Any other configuration past the threshold fails (status 7, one
//   error line, nothing written) instead of giving codes the kernels would not.
// - A dilation or flag word that is not a finite value of 0 .. 2^32 - 1 fails the same way; so does a dilation
//   of 0 along a filter extent above 1, and an input smaller than the output plus the dilated filter.
// - A kernel that refuses its call (the output then as it was) fails the node with status 7.
// - 16-bit signed weights are stored as every other producer of byte pairs stores them: the value t as a low
//   byte and a high byte whose signed sum low + 256 high is t (t = -2: 0xFE, 0x00), which the 16-bit-weight
//   kernels read; t + 256 past 32767 saturates, as there.
// - The weight operators refuse (status 7, one error line, nothing written) an output without room for what they
//   would write, an input or multiplier table shorter than its dims, and a dilation that is no count.

#include "dilated_conv.h"
#include "each_coord.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>

#include "common/crouton_desc.h"
#include "conv_exec.h"
#include "dwconv/dwconv.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/environment.h"
#include "kxn/executable.h"
#include "kxn/log.h"
#include "kxn/op_graph.h"
#include "kxn/op_registration.h"
#include "kxn/tensor_registry.h"
#include "kxn/typical_op_compiler.h"
#include "teml/teml.h"
#include "weight_op.h"
#include "wprep/wprep.h"

namespace kxn::conv {

bool dilation_word_at(const Tensor &t, long k, std::uint32_t &v) {
    // The element count is tested before the read, so a missing element answers false instead of
    // reading past the tensor. A negative k turns into a huge unsigned value in the cast and fails
    // the same test.
    if (t.total_storage_elements() <= static_cast<std::uint64_t>(k)) return false;
    ops::Coords c{};
    c[3] = k;
    const float f = ops::read_real(t, 4, c.data());
    // 2^32 is exactly representable as a float, so every value that passes fits the 32-bit cast
    // below. The sign is tested before truncation: -0.5 is refused although it would truncate to
    // 0, while 2.9 gives 2. On refusal v keeps its former value.
    if (!std::isfinite(f) || f < 0.0f || f >= 4294967296.0f) return false;
    v = static_cast<std::uint32_t>(std::trunc(f));
    return true;
}

namespace {

constexpr const char *kFile = "dilated_conv_opt";
// The one status for refused operands and refused kernel calls alike; the log line, where there is
// one, tells them apart.
constexpr int kFailed = kNotExecutable;
// Filters whose fw column entries and fh row entries fit the table take the kernel path.
constexpr std::uint32_t kKernelTaps = dil_conv_tap_entries;

using u32 = std::uint32_t;
using u64 = std::uint64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

// The three operand lists: quant has neither flag word nor controls, v68 adds the flag word, v73
// adds the flag word and the controls tensor. The form matters to the kernel choice alone; checks,
// parameter block and reference path are shared.
enum class Form { quant, v68, v73 };

// The kernel of the table for the form, the activations and the flag word.
const char *kernel_name(Form form, bool sixteen, u32 flags) {
    // Two flag bits take part in the choice. Outside v73 the 0x40 bit is ignored, and 0x10 counts
    // just for 16-bit data in the v68 form. In v73 with 16-bit data 0x40 is tested first, so flags
    // 0x50 select the hhh kernel and not the hnh one.
    const bool four = (flags & 0x10u) != 0, wide = (flags & 0x40u) != 0;
    if (form != Form::v73) {
        if (!sixteen) return "teml_convbbb_dilate_stride1";
        return form == Form::v68 && four ? "teml_convhnh_dilate_stride1" : "teml_convhbh_dilate_stride1";
    }
    if (!sixteen) return four ? "teml_v73_convbnb_dilate_stride1" : "teml_v73_convbbb_dilate_stride1";
    if (wide) return "teml_v73_convhhh_dilate_stride1";
    return four ? "teml_v73_convhnh_dilate_stride1" : "teml_v73_convhbh_dilate_stride1";
}

// What the operator was given, read and checked once.
struct Operands {
    // The defaults are what the quant form runs with: no flag bits and no controls. The dilations
    // are filled in by Dilated::check, so they are meaningful once it has returned null.
    u32 dil_h = 1, dil_w = 1, flags = 0;
    // Address of the controls tensor's storage, not a copy of its words; 0 stands for no controls,
    // and both call_kernel and reference_covers rely on that.
    std::uintptr_t controls = 0;
    std::size_t controls_bytes = 0;
};

// The tensor type of a concrete tensor class.
template <typename> struct tag_of;
template <typename T> struct tag_of<ConcreteTensor<T>> { using type = T; };

// Adapter with the plain function signature teml_spreader takes. The void pointer has to be the
// KestrelNNEnv that call_kernel stored next to it, since it is cast back unchecked.
void spread_over_env(void *env, std::uint32_t shares, void (*fn)(void *, std::uint32_t), void *arg) {
    static_cast<KestrelNNEnv *>(env)->run_shares(shares, fn, arg);
}

// One image through kernel k of the active table; spread over the workers of graph's environment when it has
// them. Answers the kernel's result (-1 when it refused or no such kernel exists).
int call_kernel(std::size_t k, const dil_conv_params &b, OpGraph *graph) {
    // The table is looked up at each call, while k was chosen earlier by name, so the index is
    // tested against this table's count before it is used.
    const KernelTable &t = active_kernel_table();
    if (k >= t.count) return -1;
    // Touches just the used head of the tap table, one 64-byte step at a time: two count words
    // plus two words per tap. A 3x3 filter needs 4 * (2 + 2 * 6) = 56 bytes, one prefetch; an 8x8
    // filter needs 136 bytes, three prefetches.
    for (std::size_t off = 0; off < sizeof(std::int32_t) * (2 + 2 * (b.taps[0] + b.taps[1])) && off < sizeof b.taps;
         off += 64)
        __builtin_prefetch(reinterpret_cast<const char *>(b.taps) + off);
    const auto *controls = reinterpret_cast<const std::int32_t *>(b.controls_addr);
    KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    // Sharing needs an environment with more than one share thread and the active table being
    // teml's own; with a different active table the call stays a single plain one. A null graph,
    // as execute passes, also leads to the plain call.
    if (env != nullptr && t.entries == teml_kernel_table() && env->share_threads() > 1) {
        const teml_spreader sp{&spread_over_env, env, env->share_threads()};
        return teml_call_spread(t.entries[k], &b.out, &b.in, b.weights_addr, b.bias_addr, &b.teml, controls, sp,
                                b.taps);
    }
    return teml_call(t.entries[k], &b.out, &b.in, b.weights_addr, b.bias_addr, &b.teml, controls, b.taps);
}

// Everything for one pairing of activation type O and weight type W. The order is fixed: check
// validates the operands and settles the dilations, fill then turns them into a parameter block
// without testing again. The reference path needs reference_covers to have answered null as well
// as check.
template <typename O, typename W> struct Dilated {
    using Out = CT<O>;
    using Wt = CT<W>;
    using Bias = CT<Int32_TCM>;
    static constexpr bool sixteen = std::is_same_v<O, QUint16Crouton_TCM>;
    // Columns in one crouton block. A block has 8 rows and 32 channels, so both widths give the
    // same size: 8 * 8 * 32 * 1 byte and 8 * 4 * 32 * 2 bytes are 2048 bytes each.
    static constexpr u32 block_w = sixteen ? 4 : 8;

    // The dilations and the input's extent; why they cannot be run, or null.
    static const char *check(const Out &out, const Out &in, const Wt &w, const Tensor &dil, Operands &o) {
        if (!dilation_word_at(dil, 0, o.dil_h) || !dilation_word_at(dil, 1, o.dil_w))
            return "a dilation that is no count";
        const u32 fh = w.dim(0), fw = w.dim(1);
        // This has to come before any use of fh - 1 or fw - 1, which are unsigned and would wrap
        // for an empty filter.
        if (fh == 0 || fw == 0) return "an empty filter";
        if ((o.dil_h == 0 && fh > 1) || (o.dil_w == 0 && fw > 1)) return "a dilation of 0";
        // With one tap along an axis the dilation multiplies 0 and has no effect, so whatever was
        // given, 0 included, is replaced by 1. This follows the zero test above, which lets 0
        // through for that case.
        if (fh == 1) o.dil_h = 1;
        if (fw == 1) o.dil_w = 1;
        if (out.dim(0) != in.dim(0)) return "an output of another batch than the input";
        // Blocks are addressed in whole groups of 32 channels, so the valid data has to begin on a
        // group boundary in depth. Padding in height and width may be partial; fill carries that
        // remainder.
        if (!block_start(in, block_w).whole_depth || !block_start(out, block_w).whole_depth)
            return "a depth padding of part of a 32-channel group";
        // The sums are 64-bit because the product of two 32-bit words can wrap. Output height 4
        // with 3 filter rows at dilation 2 needs 4 + 2 * 2 = 8 input rows, so an input of 8 just
        // fits. This bound also keeps the tap offsets in fill and the coordinates in reference
        // inside the input.
        if (u64{out.dim(1)} + u64{fh - 1} * o.dil_h > in.dim(1) || u64{out.dim(2)} + u64{fw - 1} * o.dil_w > in.dim(2))
            return "an input smaller than the output and the dilated filter";
        return nullptr;
    }

    // fill_dil_conv_params_quant: the block for image 0.
    static void fill(dil_conv_params &b, const Out &out, const Out &in, const Wt &w, const Bias &bias,
                     const Operands &o) {
        // Starts from a zeroed block so that fields not set below never carry values from an
        // earlier fill. The block keeps raw storage addresses and owns nothing, so the tensors'
        // storage has to stay in place as long as the block is used.
        b = dil_conv_params{};
        const u32 fh = w.dim(0), fw = w.dim(1), dw = w.dim(2);
        const unsigned *ip = in.shape_ptr->padded_dims, *op = out.shape_ptr->padded_dims;
        const u32 ph = in.shape_ptr->pad_offsets[1], pw = in.shape_ptr->pad_offsets[2];
        // The tables start at the block that holds each tensor's valid origin, so that the taps' offsets count
        // from it whatever the padding.
        const BlockStart is = block_start(in, block_w), os = block_start(out, block_w);
        conv_in_desc &id = b.in;
        // Strides come from the padded dims, since the padding occupies blocks too. An 8-bit input
        // padded to width 16 and depth 64 has 2 depth blocks and (16 / 8) * 2 = 4 blocks per block
        // row.
        id.in_depth_blocks = ip[3] / 32;
        id.in_row_blocks = (ip[2] / block_w) * id.in_depth_blocks;
        id.in_blocks = in.storage + is.entries;
        // The ends count from the start of the first addressed block, not from the first valid
        // element, so the padding left inside that block is added. With a left padding of 10 and
        // blocks of 8 columns, one block is skipped and the end is 2 + width.
        id.in_width_end = pw % block_w + in.dim(2);
        id.in_height_end = ph % 8 + in.dim(1);
        id.in_depth_round = in.dim(3);
        conv_out_desc &od = b.out;
        od.out_depth_blocks = op[3] / 32;
        od.out_row_blocks = (op[2] / block_w) * od.out_depth_blocks;
        od.out_blocks = out.storage + os.entries;
        od.out_width = out.dim(2);
        od.out_height = out.dim(1);
        od.out_depth = out.dim(3);

        // The tap table: columns from the last filter column down, then the rows.
        b.taps[0] = static_cast<std::int32_t>(fw);
        b.taps[1] = static_cast<std::int32_t>(fh);
        u32 before = 0;
        for (u32 e = 0; e < fw; ++e) {
            // x is the tap's column distance from the first block. It is written as a block count
            // rounded up minus c columns back, so x + c is a multiple of block_w. For 8-bit data,
            // no padding, 3 columns and dilation 2, x runs 4, 2, 0; c is 4, 6, 0 and the block
            // steps are 1, 1, 0.
            const u64 x = pw % block_w + u64{o.dil_w} * (fw - 1 - e);
            const u32 c = static_cast<u32>((block_w - x % block_w) % block_w);
            const u32 pos = kxn::crouton_byte_offset(sixteen ? 2 : 1, 0, c, 0);
            b.taps[2 + 2 * e] = static_cast<std::int32_t>((x + block_w - 1) / block_w * id.in_depth_blocks);
            // Each entry stores the change against the preceding position, not the position
            // itself. A running XOR from 0 gives the positions back, which makes the order of the
            // entries part of the format: reordering columns means recomputing these words.
            b.taps[3 + 2 * e] = static_cast<std::int32_t>(pos ^ before);
            before = pos;
        }
        for (u32 j = 0; j < fh; ++j) {
            // Rows run forward, unlike the columns, and split into whole block rows and a row
            // within the block. Dilation 3 at j = 3 without padding gives y = 9: one block row
            // down, row 1, stored as 8 for 8-bit data and as 1 for 16-bit data.
            const u64 y = ph % 8 + u64{o.dil_h} * j;
            b.taps[2 + 2 * fw + 2 * j] = static_cast<std::int32_t>(y / 8 * id.in_row_blocks);
            b.taps[3 + 2 * fw + 2 * j] = static_cast<std::int32_t>(sixteen ? y % 8 : y % 8 * 8);
        }

        const bool four = (o.flags & 0x10u) != 0;
        const u32 mode = sixteen ? 0x709 : 0x700;
        // The input counts as channelwise when it is deeper than the weights reach. For 16-bit
        // data with the 0x10 flag one unit of weight depth serves two input channels: depth 32
        // against dw = 16 is a full convolution there, but channelwise in the other cases.
        const u32 channelwise = in.dim(3) > (sixteen && four ? 2 * u64{dw} : dw) ? 0x80000000u : 0u;
        if (sixteen && four)
            set_teml_params_convw4b_dilatedConv(&b.teml, mode, fh, fw, dw, 0, channelwise);
        else
            set_teml_params_dilatedConv(&b.teml, mode, fh, fw, dw, 0, channelwise);

        static constexpr long kOrigin[4] = {0, 0, 0, 0};
        // The weights are taken from the element at the origin and not from the start of storage,
        // and the byte count recorded further down is measured from this same address. The two
        // have to change together.
        const void *first_weight = w.element_addr0(4, kOrigin);
        b.weights_addr = reinterpret_cast<std::uintptr_t>(first_weight);
        b.bias_addr = reinterpret_cast<std::uintptr_t>(bias.storage);
        b.controls_addr = o.controls;

        // The record repeats the shapes as logical sizes, where the descriptors above hold block
        // counts and ends that include padding. Both views have to describe the same tensors.
        teml_host_record &h = b.teml.host;
        h.in_height = field16(in.dim(1));
        h.in_width = field16(in.dim(2));
        h.in_depth = field16(in.dim(3));
        h.out_height = field16(out.dim(1));
        h.out_width = field16(out.dim(2));
        h.out_depth = field16(out.dim(3));
        set_record_starts(h, is, os);
        h.filter_height = field16(fh);
        h.filter_width = field16(fw);
        h.stride = 1;
        // The flags are masked to the two bits kernel_name looks at, so other bits of the word do
        // not reach the record: 0x35 is passed on as 0x10.
        h.weight_letter = weight_letter_of(o.flags & 0x50u, sixteen);
        h.weight_layout = weight_layout_of<W>();
        h.channelwise = channelwise != 0 ? 1 : 0;
        h.bias_depth = field16(bias.dim(3));
        h.weight_depth = field16(weight_stored_depth(w, h.weight_layout));
        // The output count comes from the padded shape, because the weights' memory is laid out by
        // padded channels; the logical count is already in out_depth.
        h.weight_outputs = field16(w.shape_ptr->padded_dims[3]);
        h.weight_shape_depth = field16(dw);
        h.format = static_cast<std::uint16_t>(mode);
        h.flags = o.flags & 0x50u;
        h.weight_bytes = field32(bytes_from(w, first_weight));
        h.bias_bytes = field32(bias.total_storage_bytes());
        h.controls_bytes = field32(o.controls_bytes);
        // The dilated words follow their own filler; the record is what the kernels compute from.
        h.tag = teml_host_tag;
    }

    // Blocks of one image of a crouton tensor.
    static u32 image_blocks(const Out &t) {
        // Counts padded blocks and leaves the batch out, which makes it the distance from one
        // image to the next. An 8-bit tensor padded to 16 x 16 x 64 has 2 * 2 * 2 = 8 blocks per
        // image.
        const unsigned *d = t.shape_ptr->padded_dims;
        return (d[1] / 8) * (d[2] / block_w) * (d[3] / 32);
    }

    // Whether the reference path computes what the kernels would: 8-bit weights, one 64-word block a group,
    // one plain pass, no channelwise input.
    static const char *reference_covers(const Out &in, const Wt &w, const Bias &bias, const Operands &o) {
        // Answers the first reason found, or null when the reference path may run. The quant form
        // passes the flag and controls tests through its zero defaults.
        if ((o.flags & 0x50u) != 0) return "4-bit or 16-bit weights";
        if (in.dim(3) > w.dim(2)) return "a channelwise input";
        if (bias.dim(3) != 64) return "bias blocks other than 64 words";
        // A group of 32 outputs takes 64 words, 256 bytes. With 40 outputs there are 2 groups and
        // 512 bytes are needed. This test has to stay ahead of the loop below, which reads those
        // words.
        const u32 groups = (w.dim(3) + 31) / 32;
        if (bias.total_storage_bytes() < u64{groups} * 256) return "fewer bias blocks than output groups";
        const auto *words = reinterpret_cast<const u32 *>(bias.storage);
        // Looks at the scale word of every output, the first 32 words of its group's block; either
        // of bits 17 and 18 being set rules the reference path out.
        for (u32 k = 0; k < w.dim(3); ++k)
            if ((words[64 * (k / 32) + k % 32] & (3u << 17)) != 0) return "a fused activation";
        if (o.controls != 0) {
            // The length is tested before the two words are read. A single pass with a zero
            // control word is accepted, the same as having no controls at all.
            if (o.controls_bytes < 8) return "controls shorter than their passes";
            const auto *ctl = reinterpret_cast<const std::int32_t *>(o.controls);
            if (ctl[0] != 1 || ctl[1] != 0) return "passes or a control word";
        }
        return nullptr;
    }

    // The reference path, element by element through the tensors' layouts.
    static void reference(Out &out, const Out &in, const Wt &w, const Bias &bias, const Operands &o) {
        const u32 fh = w.dim(0), fw = w.dim(1), D = in.dim(3);
        const auto *words = reinterpret_cast<const std::int32_t *>(bias.storage);
        using E = typename Out::element_type;
        for (long b = 0; b < long(out.dim(0)); ++b)
            for (long y = 0; y < long(out.dim(1)); ++y)
                for (long x = 0; x < long(out.dim(2)); ++x)
                    for (long d = 0; d < long(out.dim(3)); ++d) {
                        // The sum is kept unsigned so that it wraps modulo 2^32 with defined
                        // behaviour, and is read as signed once complete. A single product cannot
                        // overflow: 65535 * -128 is far inside 32 bits.
                        std::uint32_t acc = 0;
                        for (u32 i = 0; i < fh; ++i)
                            for (u32 j = 0; j < fw; ++j)
                                for (u32 c = 0; c < D; ++c) {
                                    const long ia[4] = {b, y + long(i * o.dil_h), x + long(j * o.dil_w), long(c)};
                                    // The weights are stored with their columns reversed, so input
                                    // tap j pairs with stored column fw - 1 - j. In a filter of 3
                                    // columns the leftmost input tap reads stored column 2, where
                                    // weights_dilatedconv put filter column 0.
                                    const long wa[4] = {long(i), long(fw - 1 - j), long(c), d};
                                    const auto a = *static_cast<const E *>(in.element_addr0(4, ia));
                                    const auto v = *static_cast<const std::int8_t *>(w.element_addr0(4, wa));
                                    acc += static_cast<std::uint32_t>(std::int32_t{a} * v);
                                }
                        // Each group's block holds 32 scale words followed by 32 bias words.
                        // Output channel 40 is group 1, position 8: scale in word 72, bias in word
                        // 104.
                        const long g = d / 32, r = d % 32;
                        const std::int32_t scale = words[64 * g + r], bias_w = words[64 * g + 32 + r];
                        const auto sum = static_cast<std::int32_t>(acc);
                        const std::int64_t code = sixteen ? mxconvert_to_u16(sum, bias_w, static_cast<u32>(scale))
                                                          : mxconvert_to_u8(sum, bias_w, static_cast<u32>(scale));
                        const long oa[4] = {b, y, x, d};
                        *static_cast<E *>(out.element_addr0(4, oa)) = static_cast<E>(code);
                    }
    }

    // conv_dilated_layer_quant_impl.
    static int execute(Out &out, const Out &in, const Wt &w, const Bias &bias, const Tensor &dil, Operands o, Form form,
                       const char *signature) {
        // The operands arrive by value because check writes the dilations into them. The compile
        // step runs the same check without logging, so this is where a refused operand gets its
        // error line.
        if (const char *why = check(out, in, w, dil, o)) {
            NN_LOG_ERROR("%s:940::ERROR:DilatedConvLayer: %s (%s)\n", kFile, why, signature);
            return kFailed;
        }
        // The rows and columns share one table, so their sum is what counts: with 128 entries, 1 x
        // 127 takes the kernel path and 2 x 127 does not. The compile step has the same condition,
        // and the two must stay equal.
        if (u64{w.dim(0)} + w.dim(1) > kKernelTaps) {
            NN_LOG(1, "%s:975:WARNING:DilatedConvLayer_valid using reference code (%s)\n", kFile, signature);
            if (const char *why = reference_covers(in, w, bias, o)) {
                NN_LOG_ERROR("%s:980::ERROR:DilatedConvLayer: the reference code does not cover %s (%s)\n", kFile, why,
                             signature);
                return kFailed;
            }
            if (out.dim(0) == 0) return 0;
            reference(out, in, w, bias, o);
            return 0;
        }
        dil_conv_params b;
        fill(b, out, in, w, bias, o);
        // The kernel and the tap table depend on shapes, dilations and flags, which are the same
        // for the whole batch, so both are prepared once ahead of the loop.
        const std::size_t k = kernel_index(kernel_name(form, sixteen, o.flags));
        const u32 in_blocks = image_blocks(in), out_blocks = image_blocks(out);
        for (u32 n = 0; n < out.dim(0); ++n) {
            // No graph is passed, so each image is one plain kernel call without sharing among
            // workers. The first refused call ends the loop with the failure status.
            if (call_kernel(k, b, nullptr) != 0) return kFailed;
            // Moving to the next image changes nothing but the two block table pointers. The tap
            // offsets count from those pointers and the padding is the same for each image, so the
            // rest of the block stays valid.
            b.in.in_blocks += in_blocks;
            b.out.out_blocks += out_blocks;
        }
        return 0;
    }
};

// The op's block with the kernel its compile step chose.
struct DilParams : dil_conv_params {
    // Starts at the kernel count, which is not an index of any kernel, until compile has chosen
    // one.
    std::size_t kernel = teml_kernel_count;

    // dil_conv_compiled_entry: the one image's kernel call.
    static int entry(void const *data, OpGraph *graph, OsS /*context*/) {
        // The pointer is the DilParams that compile returned beside this function, so the cast has
        // to name that same type. The operands are not checked again here.
        const auto &p = *static_cast<const DilParams *>(data);
        return call_kernel(p.kernel, p, graph) == 0 ? 0 : kFailed;
    }

    template <auto Impl, typename Out, typename Wt, typename Bias, typename... Rest>
    static Executable::ExecType compile(DilParams &p, Out &out, const Out &in, const Wt &w, const Bias &bias,
                                        const Tensor &dil, const Rest &...rest) {
        using O = typename tag_of<Out>::type;
        using W = typename tag_of<Wt>::type;
        using D = Dilated<O, W>;
        // The number of trailing operands decides the form: none is quant, one is the flag word,
        // two are the flag word and the controls. The sizes are known at compile time, so branches
        // for missing operands are not instantiated.
        Operands o;
        Form form = Form::quant;
        if constexpr (sizeof...(Rest) >= 1) {
            const Tensor &flags = std::get<0>(std::tie(rest...));
            // A null pair binds no kernel call and logs nothing; the v68 and v73 implementations
            // test the same word and write the error line themselves.
            if (!dilation_word_at(flags, 0, o.flags)) return {nullptr, nullptr};
            form = Form::v68;
        }
        if constexpr (sizeof...(Rest) == 2) {
            const auto &controls = std::get<1>(std::tie(rest...));
            // The address is captured here and the words are read when the kernel runs, so the
            // storage must not move in between. Dilations and flags, by contrast, are read now,
            // and later changes to them have no effect on the bound call.
            o.controls = reinterpret_cast<std::uintptr_t>(controls.storage);
            o.controls_bytes = controls.total_storage_bytes();
            form = Form::v73;
        }
        // The bound entry makes exactly one kernel call and never advances to another image, hence
        // the batch of one. Larger or empty batches and filters beyond the table are left to
        // execute.
        if (out.dim(0) != 1 || u64{w.dim(0)} + w.dim(1) > kKernelTaps) return {nullptr, nullptr};
        // Besides validating, this call stores the dilations in o, so fill must not come before
        // it.
        if (D::check(out, in, w, dil, o) != nullptr) return {nullptr, nullptr};
        D::fill(p, out, in, w, bias, o);
        p.kernel = kernel_index(kernel_name(form, D::sixteen, o.flags));
        return {&DilParams::entry, &p};
    }
};

template <typename O, typename W, const char *Sig>
int conv_dilated_layer_quant(CT<O> &out, const CT<O> &in, const CT<W> &w, const CT<Int32_TCM> &bias,
                             const Tensor &dil) {
    // Default operands mean no flag bits and no controls, so the kernel choice falls to the plain
    // 8-bit or 16-bit one.
    return Dilated<O, W>::execute(out, in, w, bias, dil, Operands{}, Form::quant, Sig);
}

template <typename O, typename W, const char *Sig>
int conv_dilated_layer_quant_v68(CT<O> &out, const CT<O> &in, const CT<W> &w, const CT<Int32_TCM> &bias,
                                 const Tensor &dil, const Tensor &flags) {
    Operands o;
    // The flag word is read ahead of execute because it selects the kernel and the weight format;
    // a value that is no count ends the operator before anything else is looked at.
    if (!dilation_word_at(flags, 0, o.flags)) {
        NN_LOG_ERROR("%s:940::ERROR:DilatedConvLayer: a flag word that is no count (%s)\n", kFile, Sig);
        return kFailed;
    }
    return Dilated<O, W>::execute(out, in, w, bias, dil, o, Form::v68, Sig);
}

template <typename O, typename W, const char *Sig>
int conv_dilated_layer_quant_v73(CT<O> &out, const CT<O> &in, const CT<W> &w, const CT<Int32_TCM> &bias,
                                 const Tensor &dil, const Tensor &flags, const CT<Int32> &controls) {
    Operands o;
    if (!dilation_word_at(flags, 0, o.flags)) {
        NN_LOG_ERROR("%s:940::ERROR:DilatedConvLayer: a flag word that is no count (%s)\n", kFile, Sig);
        return kFailed;
    }
    // Only the address and size are taken. The reference path reads the first two words, after
    // testing the size, while the kernel path hands the address on.
    o.controls = reinterpret_cast<std::uintptr_t>(controls.storage);
    o.controls_bytes = controls.total_storage_bytes();
    return Dilated<O, W>::execute(out, in, w, bias, dil, o, Form::v73, Sig);
}

// --- weight preparation ---

template <typename Out, typename In>
int weights_dilatedconv(CT<Out> &out, const CT<In> &in, const CT<QuantInt32> &mult, OpGraph *, OsS) {
    using E = typename CT<In>::element_type;
    constexpr bool sixteen = std::is_same_v<E, std::uint16_t>;
    constexpr bool packed = std::is_same_v<Out, pkSWeights>;
    const u32 fh = in.dim(0), fw = in.dim(1), din = in.dim(2), dout = in.dim(3);
    // A 16-bit weight is stored as two byte columns, so 64 outputs become 128 columns and the byte
    // count below doubles with them.
    const u32 cols = sixteen ? 2 * dout : dout;
    const WeightLayout l = packed ? WeightLayout::packed : WeightLayout::block;
    const std::size_t bytes = weights_u8_bytes(l, fh, fw, din, cols);
    const u64 n = u64{fh} * fw * din * dout;
    auto *dst = reinterpret_cast<std::uint8_t *>(origin_of(out));
    const E *src = origin_of(in);
    // All three tensors are measured before the first write: the output for the rounded layout,
    // the input for its plain element count, the multipliers for one 32-bit word per output. A 3 x
    // 3 x 32 x 64 filter of 16-bit weights needs 36864 input bytes.
    if (bytes > bytes_from(out, dst) || n * sizeof(E) > bytes_from(in, src) ||
        u64{dout} * 4 > bytes_from(mult, mult.storage)) {
        NN_LOG_ERROR("%s:1010::ERROR:DilatedConvLayer.convert_weights_to_signed: %llu bytes into %llu, %u channels\n",
                     kFile, static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(bytes_from(out, dst)), dout);
        return kFailed;
    }
    const auto *m = static_cast<const std::int32_t *>(mult.storage);
    const u32 z = static_cast<u32>(in.interface_offset());
    // Just the 8-bit block layout has a ready routine. The packed layout and the 16-bit weights go
    // through the loop below, which has to follow the same conventions: reversed columns and
    // weights less their zero offset.
    if (!sixteen && !packed) {
        w2h_rearrange_weights_u8(reinterpret_cast<const std::uint8_t *>(src), dst, fh, fw, din, dout, z, 0, m, 0);
        return 0;
    }
    // Depths are rounded up below, and the loop writes real channels alone; clearing first gives
    // the filler positions a weight of 0.
    std::fill_n(dst, bytes, std::uint8_t{0});
    // The packed layout rounds the input depth to 4, the block layout to 32, and outputs go to 32
    // in both. Depth 5 becomes 8 or 32; 40 outputs become 64 for 8-bit weights, and 96 for 16-bit
    // ones, whose 80 byte columns are rounded.
    const u32 I = packed ? (din + 3) / 4 * 4 : (din + 31) / 32 * 32, O = (cols + 31) / 32 * 32, taps = fh * fw;
    std::vector<std::int16_t> row(dout);
    for (u32 h = 0; h < fh; ++h)
        for (u32 w = 0; w < fw; ++w)
            for (u32 i = 0; i < din; ++i) {
                const E *q = src + ((std::size_t{h} * fw + w) * din + i) * dout;
                // (q - z) m and + 2^15 in 32-bit wrapping arithmetic, then an arithmetic shift by 16.
                for (u32 o = 0; o < dout; ++o) {
                    // The multiplier has 16 fraction bits, so 65536 means 1. With q - z = 1 and m
                    // = 98304 (1.5) the result is (98304 + 32768) >> 16 = 2, and for q - z = -1 it
                    // is -1: halves round upward. Unsigned multiplication keeps the wrap defined.
                    const std::uint32_t v = static_cast<std::uint32_t>(std::int32_t(q[o]) - std::int32_t(z)) *
                                            static_cast<std::uint32_t>(m[o]);
                    std::int32_t t = static_cast<std::int32_t>(v + 32768u) >> 16;
                    if constexpr (sixteen) {
                        t = static_cast<std::int16_t>(t);
                        // The low byte is read as signed, so with bit 7 set it counts 256 too
                        // little and the high byte has to make up for it. For t = 200 the stored
                        // value is 456, bytes 0xC8 and 0x01: -56 + 256 = 200.
                        if ((t & 0x80) != 0) t = std::min(t + 256, 32767);
                        row[o] = static_cast<std::int16_t>(t);
                    } else {
                        // An 8-bit weight has to fit a signed byte, so a scaled value such as 200
                        // is held at 127 and does not wrap to a negative weight.
                        row[o] = static_cast<std::int16_t>(std::clamp(t, -128, 127));
                    }
                }
                // Columns are mirrored within each row while rows keep their order: with 3
                // columns, filter column 0 goes to tap h * 3 + 2. The tap table's descending
                // columns and the reference path's index both depend on this.
                const std::size_t tap = std::size_t{h} * fw + (fw - 1 - w);
                for (u32 o = 0; o < dout; ++o) {
                    if constexpr (sixteen) {
                        // Going through an unsigned value makes the shift below bring in zeros.
                        // The low byte goes to the even column 2o and the high byte to the odd one
                        // after it.
                        const auto v = static_cast<std::uint16_t>(row[o]);
                        dst[weights_u8_offset(l, taps, I, O, tap, i, 2 * o)] = static_cast<std::uint8_t>(v & 0xFF);
                        dst[weights_u8_offset(l, taps, I, O, tap, i, 2 * o + 1)] = static_cast<std::uint8_t>(v >> 8);
                    } else {
                        dst[weights_u8_offset(l, taps, I, O, tap, i, o)] = static_cast<std::uint8_t>(row[o]);
                    }
                }
            }
    return 0;
}

int gen_dilated_weights_impl(Tensor &out, const Tensor &filter, const Tensor &dilation, OpGraph *, OsS) {
    u32 dh = 0, dw = 0;
    const bool counts = dilation_word_at(dilation, 0, dh) && dilation_word_at(dilation, 1, dw) && dh <= 0x7FFFFFFFu &&
                        dw <= 0x7FFFFFFFu;
    // Dimensions past the rank read as 1, so the sizes can be taken before the rank test. A filter
    // of a rank other than 4 is then refused below.
    const auto d = [](const Tensor &t, unsigned k) -> u64 { return k < t.rank() ? t.dim(k) : 1; };
    const u64 H = d(filter, 0), W = d(filter, 1), C = d(filter, 2), O = d(filter, 3);
    // The last tap along an axis has to land inside the output: 3 rows at dilation 2 reach row 4
    // and need 5 rows. Size 0 is tested first because H - 1 would wrap. The output may be larger
    // than needed; the surplus stays zero.
    const bool fits = counts && out.rank() == 4 && filter.rank() == 4 && (H == 0 || (H - 1) * dh < out.dim(0)) &&
                      (W == 0 || (W - 1) * dw < out.dim(1)) && C <= out.dim(2) && O <= out.dim(3);
    if (!fits) {
        NN_LOG_ERROR("%s:1060::ERROR:gen_dilated_weights: a filter of %llu x %llu at dilation (%u, %u) does not fit "
                     "its output\n",
                     kFile, static_cast<unsigned long long>(H), static_cast<unsigned long long>(W), dh, dw);
        return kFailed;
    }
    // The whole output is set to zero before the taps are placed, since the gaps between taps are
    // never visited afterwards. The order matters: clearing second would erase the filter.
    kxn::codeop::each_coord(std::array<long, 4>{long(out.dim(0)), long(out.dim(1)), long(out.dim(2)), long(out.dim(3))},
                            [&](const long *c) { ops::write_real(out, 4, c, 0.0f); });
    ops::Coords o{};
    kxn::codeop::each_coord(std::array<long, 4>{long(H), long(W), long(C), long(O)}, [&](const long *f) {
        // Rows and columns are spread by the dilation and channels stay put: at dilation (2, 3)
        // filter element (2, 1, c, o) lands at (4, 3, c, o). Values pass as reals, so the codes
        // are not copied directly.
        o = {f[0] * long(dh), f[1] * long(dw), f[2], f[3]};
        ops::write_real(out, 4, o.data(), ops::read_real(filter, 4, f));
    });
    return 0;
}

int weights_dw2full(Tensor &out, const Tensor &in, OpGraph *, OsS) {
    u64 d[4];
    for (unsigned k = 0; k < 4; ++k)
        d[k] = k < out.rank() ? out.dim(k) : 1;
    const bool sixteen =
        dtype_element_size(out.get_dtype_intfc().dtype) == 2 && dtype_element_size(in.get_dtype_intfc().dtype) == 2;
    // The input need leaves out d[2], because depthwise weights hold one value per row, column and
    // output, not one for each input channel. For an output of 3 x 3 x 32 x 32 that is 18432 bytes
    // to write from 576 bytes of input.
    const u64 need_out = d[0] * d[1] * d[2] * d[3] * 2, need_in = d[0] * d[1] * d[3] * 2;
    if (!sixteen || need_out > out.total_storage_bytes() || need_in > in.total_storage_bytes() || d[3] > 0xFFFFFFFFu) {
        NN_LOG_ERROR("%s:1090::ERROR:Weights_DW2Full: %llu bytes from %u, %llu into %u\n", kFile,
                     static_cast<unsigned long long>(need_in), in.total_storage_bytes(),
                     static_cast<unsigned long long>(need_out), out.total_storage_bytes());
        return kFailed;
    }
    // The input's offset, the code that stands for real 0, is given to the expansion as its fill
    // value.
    const int fill = in.get_dtype_intfc().offset;
    weights_dw2full_16(static_cast<std::uint16_t *>(out.raw_data()),
                       static_cast<const std::uint16_t *>(const_cast<Tensor &>(in).raw_data()), u32(d[0]), u32(d[1]),
                       u32(d[2]), u32(d[3]), static_cast<std::uint16_t>(fill));
    return 0;
}

template <typename Out, typename In>
using DilWeights = WeightPrepOp<&weights_dilatedconv<Out, In>, 4, CT<Out>, CT<In>, CT<QuantInt32>>;
using GenDilated = WeightPrepOp<&gen_dilated_weights_impl, 4, Tensor, Tensor, Tensor>;
using DW2Full = WeightPrepOp<&weights_dw2full, 4, Tensor, Tensor>;
constexpr const char *kSigned = "v::DilatedConvLayer.opt.convert_weights_to_signed";
constexpr const char *kSignedPacked = "v::DilatedConvLayer.opt.convert_weights_to_signed.packed";
constexpr auto kXwb = &register_tensor_type_hook<SWeights>;
constexpr auto kXpb = &register_tensor_type_hook<pkSWeights>;

// The signatures are named arrays because a string literal cannot be a template argument. Each
// array serves both as the Sig of an implementation and as the registered signature, so log lines
// show the registered text. They run in threes for the quant, v68 and v73 forms.
constexpr char kSig0[] = "DilatedConvLayer_s1.opt@CB*2.Xwb.Fi.t";
constexpr char kSig1[] = "DilatedConvLayer_s1.opt@CB*2.Xpb.Fi.t";
constexpr char kSig2[] = "DilatedConvLayer_s1.opt@CH*2.Xwb.Fi.t";
constexpr char kSig3[] = "DilatedConvLayer_s1.opt@CB*2.Xwb.Fi.t*2";
constexpr char kSig4[] = "DilatedConvLayer_s1.opt@CB*2.Xpb.Fi.t*2";
constexpr char kSig5[] = "DilatedConvLayer_s1.opt@CH*2.Xwb.Fi.t*2";
constexpr char kSig6[] = "DilatedConvLayer_s1.opt@CB*2.Xwb.Fi.t*2.fi";
constexpr char kSig7[] = "DilatedConvLayer_s1.opt@CB*2.Xpb.Fi.t*2.fi";
constexpr char kSig8[] = "DilatedConvLayer_s1.opt@CH*2.Xwb.Fi.t*2.fi";

// The op's flag word is 8.
template <auto Impl> using DilOp = TypicalOpWithCompiler<Impl, DilParams, 8>;
using B8 = QUint8Crouton_TCM;
using H16 = QUint16Crouton_TCM;
using Op0 = DilOp<&conv_dilated_layer_quant<B8, SWeights_TCM, kSig0>>;
using Op1 = DilOp<&conv_dilated_layer_quant<B8, pkSWeights_TCM, kSig1>>;
using Op2 = DilOp<&conv_dilated_layer_quant<H16, SWeights_TCM, kSig2>>;
using Op3 = DilOp<&conv_dilated_layer_quant_v68<B8, SWeights_TCM, kSig3>>;
using Op4 = DilOp<&conv_dilated_layer_quant_v68<B8, pkSWeights_TCM, kSig4>>;
using Op5 = DilOp<&conv_dilated_layer_quant_v68<H16, SWeights_TCM, kSig5>>;
using Op6 = DilOp<&conv_dilated_layer_quant_v73<B8, SWeights_TCM, kSig6>>;
using Op7 = DilOp<&conv_dilated_layer_quant_v73<B8, pkSWeights_TCM, kSig7>>;
using Op8 = DilOp<&conv_dilated_layer_quant_v73<H16, SWeights_TCM, kSig8>>;

constexpr const char *kName = "v::DilatedConvLayer_s1.opt";
constexpr kxn::OpImplDef kDilatedOps[] = {
    kxn::op_entry<Op0>(kName, kSig0),
    kxn::op_entry<Op1>(kName, kSig1),
    kxn::op_entry<Op2>(kName, kSig2),
    kxn::op_entry<Op3>(kName, kSig3),
    kxn::op_entry<Op4>(kName, kSig4),
    kxn::op_entry<Op5>(kName, kSig5),
    kxn::op_entry<Op6>(kName, kSig6),
    kxn::op_entry<Op7>(kName, kSig7),
    kxn::op_entry<Op8>(kName, kSig8),
    kxn::op_entry<DilWeights<SWeights, QuantUint8>>(kSigned, "DilatedConvLayer.opt.convert_weights_to_signed@xwb.fB.fs",
                                                    kXwb),
    kxn::op_entry<DilWeights<pkSWeights, QuantUint8>>(
        kSignedPacked, "DilatedConvLayer.opt.convert_weights_to_signed.packed@xpb.fB.fs", kXpb),
    kxn::op_entry<DilWeights<SWeights, QuantUint16>>(kSigned,
                                                     "DilatedConvLayer.opt.convert_weights_to_signed@xwb.fH.fs", kXwb),
    kxn::op_entry<DilWeights<pkSWeights, QuantUint16>>(
        kSignedPacked, "DilatedConvLayer.opt.convert_weights_to_signed.packed@xpb.fH.fs", kXpb),
    kxn::op_entry<GenDilated>("v::gen_dilated_weights", "gen_dilated_weights@t*3"),
    kxn::op_entry<DW2Full>("v::Weights_DW2Full", "Weights_DW2Full@t*2"),
};
static_assert(std::size(kDilatedOps) == 15, "three forms for three type pairs, six weight preparations");

// Tries the listed operator types in order by dynamic_cast and keeps the first match; the pointer
// is to the block the operator itself holds, not to a copy. Where compile bound no call because of
// the batch, the flag word or the filter size, that block was not filled by it.
template <typename... Ops> const dil_conv_params *block_of(const ::Op &op) {
    const dil_conv_params *found = nullptr;
    ((found = found != nullptr                            ? found
              : dynamic_cast<const Ops *>(&op) != nullptr ? &dynamic_cast<const Ops *>(&op)->compiled_params()
                                                          : nullptr),
     ...);
    return found;
}

} // namespace

const dil_conv_params *dil_conv_parameter_block(const ::Op &op) {
    // This list is kept by hand: a compiled operator type added to the table above but not here
    // would give null.
    return block_of<Op0, Op1, Op2, Op3, Op4, Op5, Op6, Op7, Op8>(op);
}

} // namespace kxn::conv

KXN_OP_FILE("conv/dilated_conv_opt", kxn::conv::kDilatedOps)
