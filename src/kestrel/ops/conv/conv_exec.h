#ifndef KXN_OPS_CONV_CONV_EXEC_H
#define KXN_OPS_CONV_CONV_EXEC_H

// Matrix-unit convolution execution: the setup routine that turns the operator's tensors and the
// weight-format flag word into conv_params and its teml_params block, the per-batch worker and the work
// thunks. One kernel call computes one whole image; the kernels do all the arithmetic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "conv_kernel_choice.h"
#include "kxn/concrete_tensor.h"
#include "kxn/executable.h"
#include "kxn/log.h"
#include "teml/teml.h"

namespace kxn::conv {

inline constexpr std::uint32_t kFmt8 = 1792;  // 8-bit activations, row mask 56
inline constexpr std::uint32_t kFmt16 = 1801; // 16-bit activations

// The node's status when it cannot run as asked: operands that do not fit, or a kernel that refused its
// call (the output is then left as it was, which must not pass for a computed one).
inline constexpr int kNotExecutable = 7;

// The kernel entries the convolutions reach, resolved by name through the active table. Tests put a
// recording table in place; the engine's is the kernel family's own.
struct KernelTable {
    const teml_kernel_entry *entries = nullptr;
    std::size_t count = 0;
};
const KernelTable &active_kernel_table();
// Replaces the active table (null: the family's own) and answers the previous one.
const KernelTable *set_active_kernel_table(const KernelTable *t);
// The index of a kernel name in the family's table; teml_kernel_count when the name is not there.
std::size_t kernel_index(std::string_view name);

// The compiled form's run-list entry of kernel i: prefetches the parameter block and its block tables and
// calls the kernel with conv_params at data, spread as run_images spreads it; answers 0, or kNotExecutable
// when the kernel refused (or the family holds no kernel i).
Executable::ExecuteFn work_thunk(std::size_t i);
// Calls kernel i once per image of p (images from 0), advancing both block tables by their blocks per image;
// each image is spread over the workers of the environment that runs graph (null: the caller alone).
// Answers 0, or kNotExecutable at the first image whose call was refused (the images after it not called).
int run_images(std::size_t kernel, conv_params &p, unsigned images, OpGraph *graph);

// The parameter block of a compiling convolution operator (null for any other operator).
const conv_params *conv_parameter_block(const ::Op &op);

// (-v) mod m for a power of two m.
constexpr std::uint32_t neg_mod(std::uint32_t v, std::uint32_t m) {
    return (0u - v) & (m - 1);
}

// The weight-format flag word as the execute entries read it: element 0 as a float, truncated to an
// unsigned integer (NaN and values past the range: all ones; below 1: 0).
std::uint32_t flag_word_from_float(float v);
// The raw 32-bit word at element (0, 0, 0, 0) of the flag tensor, as compile reads it; false (and 0) when
// the tensor does not hold four bytes there.
bool raw_flag_word(const Tensor &t, std::uint32_t &word);
// The float reading of the execute entries; 0 for a tensor without elements.
std::uint32_t float_flag_word(const Tensor &t);

// What the weight tensor's type says about its layout.
template <typename W> constexpr teml_weight_layout weight_layout_of() {
    if constexpr (std::is_same_v<W, Tdefs::SWeights_TCM>)
        return teml_weight_layout::weights;
    else if constexpr (std::is_same_v<W, Tdefs::pkSWeights_TCM>)
        return teml_weight_layout::packed;
    else if constexpr (std::is_same_v<W, Tdefs::shflSWeights_TCM>)
        return teml_weight_layout::shuffled;
    else
        return teml_weight_layout::flat;
}

// The weight letter the flag word states: 4-bit, 2-bit, 16-bit (16-bit activations only) or 8-bit.
constexpr char weight_letter_of(std::uint32_t flags, bool sixteen) {
    if ((flags & 0x10u) != 0) return 'n';
    if ((flags & 0x1C000u) == 0x8000u) return 'c';
    if (sixteen && (flags & 0x40u) != 0) return 'h';
    return 'b';
}

// v narrowed to a 16-bit record field; values that do not fit read as the field's largest, which no tensor
// of this size can be, so the kernel refuses instead of computing with a wrapped dim.
constexpr std::uint16_t field16(std::uint64_t v) {
    return v > 0xFFFFu ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(v);
}
constexpr std::uint32_t field32(std::uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// Bytes of t's storage from p to its end (0 when p lies outside it). Flat and weight layouts only.
template <typename T> std::size_t bytes_from(const T &t, const void *p) {
    const auto *base = static_cast<const unsigned char *>(t.storage);
    const auto *at = static_cast<const unsigned char *>(p);
    const std::size_t total = t.total_storage_bytes();
    if (base == nullptr || at < base || at > base + total) return 0;
    return total - static_cast<std::size_t>(at - base);
}

// Where a crouton tensor's valid region begins in its block table: the whole blocks of stored padding before
// it (block rows of 8, block columns of block_w, depth groups of 32), the phases inside the block that holds
// its origin, and the table entries before that block (images of batch padding included). A descriptor starts there, so
// that no whole block of padding is read as input; a depth padding of part of a group has no descriptor (whole_depth
// false).
struct BlockStart {
    std::uint32_t rows = 0, cols = 0, groups = 0;
    std::uint32_t row_phase = 0, col_phase = 0;
    std::uint32_t rows_from_start = 0; // block rows of one image from the origin's block row on
    bool whole_depth = true;
    std::size_t entries = 0;
};
template <typename T> BlockStart block_start(const T &t, unsigned block_w) {
    const unsigned *d = t.shape_ptr->padded_dims;
    const std::uint8_t *pad = t.shape_ptr->pad_offsets;
    BlockStart s;
    s.rows = pad[1] / 8u;
    s.cols = pad[2] / block_w;
    s.groups = pad[3] / 32u;
    s.row_phase = pad[1] % 8u;
    s.col_phase = pad[2] % block_w;
    s.rows_from_start = d[1] / 8u > s.rows ? d[1] / 8u - s.rows : 0u;
    s.whole_depth = pad[3] % 32u == 0;
    const std::size_t depth_blocks = d[3] / 32u, row_blocks = depth_blocks * (d[2] / block_w);
    s.entries =
        (std::size_t{pad[0]} * (d[1] / 8u) + s.rows) * row_blocks + std::size_t{s.cols} * depth_blocks + s.groups;
    return s;
}

// The host record's view of where the descriptors start: the phases inside the first blocks, the block
// columns and depth groups the input's first entry lies past, and the block rows from there on.
inline void set_record_starts(teml_host_record &h, const BlockStart &in, const BlockStart &out) {
    h.in_row_phase = static_cast<std::uint8_t>(in.row_phase);
    h.in_col_phase = static_cast<std::uint8_t>(in.col_phase);
    h.out_row_phase = static_cast<std::uint8_t>(out.row_phase);
    h.out_col_phase = static_cast<std::uint8_t>(out.col_phase);
    h.in_lead_cols = static_cast<std::uint8_t>(in.cols);
    h.in_lead_groups = static_cast<std::uint8_t>(in.groups);
    h.in_block_rows = field16(in.rows_from_start);
    h.out_block_rows = field16(out.rows_from_start);
}

// The stored input depth of a weight tensor from its first valid element on, where the kernels start: a
// weight layout strides by the tensor's dims and offsets by its padding, so the input channels of padding
// before the valid ones are not the weights' (flat weights hold no padding).
template <typename T> std::uint32_t weight_stored_depth(const T &w, teml_weight_layout layout) {
    const unsigned pad = layout == teml_weight_layout::flat ? 0u : w.shape_ptr->pad_offsets[2];
    return w.shape_ptr->padded_dims[2] - pad;
}

// Whether the weight preparation of the 16-bit activations' wide filters folds their width into groups of 4
// taps in weights of this layout: the blocked and packed conversions do, and so does the 2-bit stream that is
// packed from the packed layout in its order; the shuffled conversion never folds, and flat signed weights
// are the model's own order.
constexpr bool folded_by_preparation(teml_weight_layout layout, char letter) {
    switch (layout) {
    case teml_weight_layout::weights:
    case teml_weight_layout::packed:
        return true;
    case teml_weight_layout::flat:
        return letter == 'c';
    default:
        return false;
    }
}

// One instance per operator class: 8- or 16-bit activations (O), the weight type (W), stride 1 or 2.
template <typename O, typename W, bool Stride2> struct ConvSetup {
    using Out = ConcreteTensor<O>;
    using Wt = ConcreteTensor<W>;
    using Bias = ConcreteTensor<Tdefs::Int32_TCM>;
    static constexpr bool sixteen = std::is_same_v<O, Tdefs::QUint16Crouton_TCM>;
    static constexpr unsigned block_w = sixteen ? 4 : 8;

    // Fills p; controls (null for the earlier generation) and its byte count go into the host record. False
    // (p not to be run) when a tensor's depth padding is not whole groups: no kernel reads from inside a group.
    static bool setup(conv_params &p, const Out &out, const Out &in, const Wt &w, const Bias &bias, std::uint32_t flags,
                      std::uintptr_t extra, std::size_t extra_bytes) {
        const BlockStart is = block_start(in, block_w), os = block_start(out, block_w);
        if (!is.whole_depth || !os.whole_depth) {
            NN_LOG(1, "%s:1290:conv: a depth padding of part of a 32-channel group (input %u, output %u)\n", "conv_opt",
                   unsigned{in.shape_ptr->pad_offsets[3]}, unsigned{out.shape_ptr->pad_offsets[3]});
            return false;
        }
        static constexpr long kOrigin[4] = {0, 0, 0, 0};
        const void *first_weight = w.element_addr0(4, kOrigin);
        p.weights_addr = reinterpret_cast<std::uintptr_t>(first_weight);
        p.bias_scale_addr = reinterpret_cast<std::uintptr_t>(bias.storage);

        const unsigned fh = w.dim(0), fw = w.dim(1);
        const std::uint32_t din = teml_filler_depth(w.dim(2), flags);
        const bool sparse = flags > 0xFFFFFFu;
        const std::uint32_t q = flags >> 24;

        const unsigned *ip = in.shape_ptr->padded_dims, *op = out.shape_ptr->padded_dims;
        const std::uint32_t ph = in.shape_ptr->pad_offsets[1], pw = in.shape_ptr->pad_offsets[2];
        const std::uint32_t ph8 = ph & 7u, pwb = pw & (block_w - 1);

        conv_in_desc &id = p.in;
        id.in_blocks = in.storage + is.entries;
        id.in_depth_blocks = ip[3] / 32;
        id.in_row_blocks = id.in_depth_blocks * (ip[2] / block_w);
        if constexpr (Stride2) {
            id.in_width_end = in.dim(2);
            id.in_height_end = in.dim(1);
            id.in_depth_round = in.dim(3);
        } else {
            id.in_width_end = in.dim(2) + pwb;
            id.in_height_end = in.max_dim(1) + ph8;
            id.in_depth_round = (in.max_dim(3) + 31u) & ~31u;
        }
        conv_out_desc &od = p.out;
        od.out_blocks = out.storage + os.entries;
        od.out_depth_blocks = op[3] / 32;
        od.out_row_blocks = od.out_depth_blocks * (op[2] / block_w);
        od.out_width = out.dim(2);
        od.out_height = out.dim(1);
        od.out_depth = out.dim(3);
        p.in_block_count = id.in_row_blocks * (ip[1] / 8);
        p.out_block_count = od.out_row_blocks * (op[1] / 8);

        const std::uint32_t fmt = sixteen ? kFmt16 : kFmt8;
        teml_params &t = p.teml;
        const bool four = (flags & 0x30u) == 0x10u, two = (flags & 0x1C000u) == 0x8000u;
        if constexpr (Stride2) {
            const std::uint32_t a5 = sixteen ? neg_mod((fw - 1) & 6u, 8) & 6u : neg_mod((fw - 1) >> 1, 8);
            if (four)
                set_teml_params_convw4b_stride2(&t, fmt, fh, fw, din, a5);
            else if (two)
                set_teml_params_convw2b_stride2(&t, fmt, fh, fw, din, a5);
            else
                set_teml_params_stride2(&t, fmt, fh, fw, din, a5);
        } else {
            const std::uint32_t rows_above = neg_mod(ph, 8);
            std::uint32_t edge = (ph8 != 0 ? 8u : 0u) | (pwb != 0 ? 4u : 0u);
            if (bias.dim(3) == 128 && sixteen && Wt::dtype == DType::QInt8) edge |= 0x80u;
            const std::uint32_t common = ((flags & 2u) << 30) | (flags & 0x1F00u);
            const std::uint32_t a3 =
                sixteen ? (2u - 2u * (fw + (pw & 3u))) & 6u : (1u - fw - pwb) & 7u; // output column start
            const std::uint32_t ew = neg_mod(pw, block_w);
            if (fh == 1 && fw == 1) {
                std::uint32_t word = common | ((flags & 8u) << 2) | edge;
                if ((flags & 0x20u) != 0 || (flags & 0x40000u) != 0)
                    word |= (flags & 0x60000u) == 0x60000u ? 0x20040u : 0x40u;
                if ((flags & 0x10u) != 0)
                    set_teml_params_convw4b1x1(&t, fmt, din, 0, ew, rows_above, word);
                else if (two)
                    set_teml_params_convw2b1x1(&t, fmt, din, ew, rows_above, word);
                else
                    set_teml_params_conv1x1(&t, fmt, din, a3, rows_above, word);
            } else {
                std::uint32_t edge01 = 0;
                if ((flags & 0x2004u) == 0 && in.interface_offset() == 0 && ew != 0) {
                    const std::uint32_t wround = (out.dim(2) + block_w - 1) & ~(block_w - 1);
                    const std::int64_t x = std::int64_t{in.dim(2)} - std::int64_t{ew | wround};
                    edge01 = (x > 0 && x < std::int64_t{fw}) ? 3u : 2u;
                }
                const std::uint32_t word = edge | edge01 | common;
                if (four)
                    set_teml_params_convw4b_stride1(&t, fmt, fh, fw, din, ew, rows_above, word);
                else if (two)
                    set_teml_params_convw2b_stride1(&t, fmt, fh, fw, din, a3, rows_above, word);
                else
                    set_teml_params_stride1(&t, fmt, fh, fw, din, a3, rows_above, word);
            }
            p.top_pad_phase = rows_above;
        }
        p.extra_addr = extra;

        fill_host(t, out, in, w, bias, flags, fmt, first_weight, extra_bytes, is, os);

        if (sparse) {
            for (unsigned k = 6; k <= 9; ++k) {
                const std::uint32_t r = t.w[k];
                if (r == 0) continue;
                const std::uint32_t bytes = r + 1u;
                const std::uint32_t v = q | (((bytes >> 3) * (1u + ((q + 1u) >> 4))) & ~127u);
                t.w[k] = v - 128u;
            }
            p.weights_addr |= 0x10u;
            NN_LOG(4,
                   Stride2 ? "%s:2127:Convolution with sparsity compressed weights\n"
                           : "%s:1307:Convolution with sparsity compressed weights\n",
                   "conv_opt");
        }
        return true;
    }

    // The host record: what every kernel needs to compute the convolution from its arguments alone.
    static void fill_host(teml_params &t, const Out &out, const Out &in, const Wt &w, const Bias &bias,
                          std::uint32_t flags, std::uint32_t fmt, const void *first_weight, std::size_t extra_bytes,
                          const BlockStart &is, const BlockStart &os) {
        teml_host_record &h = t.host;
        h = teml_host_record{};
        h.in_height = field16(in.dim(1));
        h.in_width = field16(in.dim(2));
        h.in_depth = field16(in.dim(3));
        h.out_height = field16(out.dim(1));
        h.out_width = field16(out.dim(2));
        h.out_depth = field16(out.dim(3));
        set_record_starts(h, is, os);
        h.filter_height = field16(w.dim(0));
        h.filter_width = field16(w.dim(1));
        h.stride = Stride2 ? 2 : 1;
        h.weight_letter = weight_letter_of(flags, sixteen);
        h.weight_layout = weight_layout_of<W>();
        h.fold_width =
            sixteen && !Stride2 && w.dim(1) > 4 && folded_by_preparation(h.weight_layout, h.weight_letter) ? 4 : 0;
        h.group_size = static_cast<std::uint8_t>((flags >> 8) & 31u);
        h.channelwise = (flags & 2u) != 0 ? 1 : 0;
        h.bias_depth = field16(bias.dim(3));
        // The weight tensor's stored extents: what its layout places the valid channels in.
        h.weight_depth = field16(weight_stored_depth(w, h.weight_layout));
        h.weight_outputs = field16(w.shape_ptr->padded_dims[3]);
        h.weight_shape_depth = field16(w.dim(2));
        h.format = static_cast<std::uint16_t>(fmt);
        h.flags = flags;
        h.weight_bytes = field32(bytes_from(w, first_weight));
        h.bias_bytes = field32(bias.total_storage_bytes());
        h.controls_bytes = field32(extra_bytes);
        (void)teml_host_seal(&t);
    }
};

} // namespace kxn::conv

#endif
