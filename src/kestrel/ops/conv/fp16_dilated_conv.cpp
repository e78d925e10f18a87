// The fp16 dilated convolution on the matrix unit (stride 1, valid): an fp16 crouton in TCM convolved with
// weights whose filter columns are stored reversed, dilated along height and width. The parameter block
// (dil_conv_params) carries the fp16 tap table; a single-image output with at most 64 filter rows and columns
// compiles to one kernel call, execute calls the kernel per image up to the table's 128 entries, and beyond
// them a scalar reference path sums in the kernels' order. Beside it the weight packing its kernels read.
//
// Rulings where the text leaves the behaviour open, or where following it would read or write out of bounds:
// - A dilation or flag value that is not a finite value of 0 .. 2^32 - 1, a dilation of 0 along a filter extent
//   above 1, an input smaller than the output plus the dilated filter, an output of another batch than the input
//   or deeper than the weights: status 7, one error line, nothing written.
// - A kernel that refuses its call (the output then as it was) fails the node with status 7.
// - The reference path sums the input channels the kernels sum: without the channelwise bit the first
//   min(input depth, Dw) channels; with it (input depth above 32, Dw at most 32) output channel o reads input
//   group o / 32 only, as far as that group holds valid channels. It reads the bias words, clamps and stores
//   as the kernels do (teml_f16.h): bias words that fit no rule of the kernels (a compact word with a low
//   half, a v73 scale other than 1.0, another activation, more than one pass, words past the bias tensor) fail
//   it with status 7 and one error line; the v73 form clamps by its bias words, not by flag bit 0; sums from
//   65504 up to 65520 store 65504, from 65520 on infinity.
// - The weight packing refuses (status 7, one error line, nothing written) an output or input whose storage
//   does not hold the padded layout or the filter.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/crouton_desc.h"
#include "conv_exec.h"
#include "dilated_conv.h"
#include "fp16_conv.h"
#include "kxn/concrete_tensor.h"
#include "kxn/executable.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/quantize.h"
#include "kxn/tensor_registry.h"
#include "kxn/typical_op_compiler.h"
#include "teml/dil_conv_params.h"
#include "teml/teml_f16.h"
#include "weight_op.h"
#include "wprep/wprep.h"

namespace kxn::conv {

namespace {

constexpr const char *kFile = "fp16_dilated_conv";
constexpr int kFailed = kNotExecutable;
constexpr unsigned kOpFlags = 8;
constexpr unsigned kWeightFlags = 4;
constexpr std::uint32_t kMode = 0x70F;
// Filter rows plus columns: the compile step binds a kernel call up to kCompileTaps, execute calls the
// kernel up to the tap table's capacity, the reference path runs beyond it.
constexpr std::uint32_t kCompileTaps = 64;
constexpr std::uint32_t kKernelTaps = dil_conv_tap_entries;

using u32 = std::uint32_t;
using u64 = std::uint64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;
using Act = F16Act;
using Wt = CT<WeightsF16_TCM>;
using Bias = CT<Int32_TCM>;
using Controls = CT<Int32>;

// What the operator was given, read and checked once.
struct Given {
    u32 dil_h = 1, dil_w = 1, flags = 0;
    const Controls *controls = nullptr;
};

// The dilations and the flag word; why they cannot be run, or null.
const char *read_given(const Tensor &dil, const Tensor &flags, Given &g) {
    if (!dilation_word_at(flags, 0, g.flags)) return "a flag word that is no count";
    if (!dilation_word_at(dil, 0, g.dil_h) || !dilation_word_at(dil, 1, g.dil_w)) return "a dilation that is no count";
    return nullptr;
}

// The shapes; why they cannot be run, or null. A filter extent of 1 takes any dilation (it has one tap).
const char *check(const Act &out, const Act &in, const Wt &w, Given &g) {
    const u32 fh = w.dim(0), fw = w.dim(1);
    if (fh == 0 || fw == 0) return "an empty filter";
    if ((g.dil_h == 0 && fh > 1) || (g.dil_w == 0 && fw > 1)) return "a dilation of 0";
    if (fh == 1) g.dil_h = 1;
    if (fw == 1) g.dil_w = 1;
    if (out.dim(0) != in.dim(0)) return "an output of another batch than the input";
    if (out.dim(3) > w.dim(3)) return "an output deeper than the weights";
    if (u64{out.dim(1)} + u64{fh - 1} * g.dil_h > in.dim(1) || u64{out.dim(2)} + u64{fw - 1} * g.dil_w > in.dim(2))
        return "an input smaller than the output and the dilated filter";
    return nullptr;
}

bool channelwise(const Act &in, const Wt &w) {
    return in.dim(3) > 32 && w.dim(2) <= 32;
}

void log_call(int line, const Act &out, const Act &in, const Wt &w, const Given &g, const char *signature) {
    const auto z = [](u32 v) { return static_cast<std::ptrdiff_t>(v); };
    if (line == 226)
        NN_LOG(11,
               "%s:226:DilatedConvLayer execute... outdims=%zdx%zdx%zdx%zd dims=%zdx%zdx%zdx%zd "
               "weights=%zdx%zdx%zdx%zd dilation=%zdx%zd, (%s)\n",
               kFile, z(out.dim(0)), z(out.dim(1)), z(out.dim(2)), z(out.dim(3)), z(in.dim(0)), z(in.dim(1)),
               z(in.dim(2)), z(in.dim(3)), z(w.dim(0)), z(w.dim(1)), z(w.dim(2)), z(w.dim(3)), z(g.dil_h), z(g.dil_w),
               signature);
    else
        NN_LOG(11,
               "%s:354:DilatedConvLayer execute... outdims=%zdx%zdx%zdx%zd dims=%zdx%zdx%zdx%zd "
               "weights=%zdx%zdx%zdx%zd dilation=%zdx%zd, (%s)\n",
               kFile, z(out.dim(0)), z(out.dim(1)), z(out.dim(2)), z(out.dim(3)), z(in.dim(0)), z(in.dim(1)),
               z(in.dim(2)), z(in.dim(3)), z(w.dim(0)), z(w.dim(1)), z(w.dim(2)), z(w.dim(3)), z(g.dil_h), z(g.dil_w),
               signature);
}

// fill_dil_conv_params: the block for image 0, the tables from their first entries.
void fill_dil_conv_params(dil_conv_params &b, const Act &out, const Act &in, const Wt &w, const Bias &bias,
                          const Given &g, const char *signature) {
    log_call(226, out, in, w, g, signature);
    b = dil_conv_params{};
    const u32 fh = w.dim(0), fw = w.dim(1), dw = w.dim(2);
    const u32 ph = in.shape_ptr->pad_offsets[1], pw = in.shape_ptr->pad_offsets[2];
    fill_fp16_descriptors(b.in, b.out, out, in, false);
    const u32 dg = b.in.in_depth_blocks, row_entries = b.in.in_row_blocks;

    // Columns from the last filter column down, each an absolute place: the block column (x div 4) and the
    // byte offset of the cell that lines up with the largest phase M.
    b.taps[0] = static_cast<std::int32_t>(fw);
    b.taps[1] = static_cast<std::int32_t>(fh);
    const auto x_of = [&](u32 k) { return u64{pw % 4} + u64{g.dil_w} * k; };
    u32 M = 0;
    for (u32 k = 0; k < fw; ++k)
        M = std::max(M, static_cast<u32>(x_of(k) % 4));
    for (u32 e = 0; e < fw; ++e) {
        const u64 x = x_of(fw - 1 - e);
        const u32 c = static_cast<u32>((M + 4 - x % 4) % 4);
        b.taps[2 + 2 * e] = static_cast<std::int32_t>(x / 4 * dg);
        b.taps[3 + 2 * e] = static_cast<std::int32_t>(kxn::crouton_byte_offset(2, 0, c, 0));
    }
    for (u32 j = 0; j < fh; ++j) {
        const u64 y = u64{ph % 8} + u64{g.dil_h} * j;
        b.taps[2 + 2 * fw + 2 * j] = static_cast<std::int32_t>(y / 8 * row_entries);
        b.taps[3 + 2 * fw + 2 * j] = static_cast<std::int32_t>(y % 8);
    }

    const u32 S = (8 - 2 * M) % 8;
    const u32 F = ((g.flags & 1u) != 0 ? 0x10u : 0u) | (channelwise(in, w) ? 0x80000000u : 0u);
    set_teml_params_dilatedConv(&b.teml, kMode, fh, fw, dw, S, F);

    b.weights_addr = reinterpret_cast<std::uintptr_t>(origin_of(const_cast<Wt &>(w)));
    b.bias_addr = reinterpret_cast<std::uintptr_t>(bias.storage);
    b.controls_addr = g.controls != nullptr ? reinterpret_cast<std::uintptr_t>(g.controls->storage) : 0;
    fill_fp16_host_record(b.teml, out, in, w, false, 0, bias, g.controls,
                          {b.weights_addr, b.bias_addr, b.controls_addr}, 1, 0);
}

const char *kernel_name(bool v73) {
    return v73 ? "teml_v73_convf16_dilate_stride1" : "teml_convf16_dilate_stride1";
}

// Table entries of one image of a crouton tensor.
u32 image_entries(const Act &t) {
    const unsigned *d = t.shape_ptr->padded_dims;
    return (d[1] / 8) * (d[2] / 4) * (d[3] / 32);
}

void prefetch_entries(void *const *table, u32 entries) {
    const std::size_t bytes = std::size_t{entries} * sizeof(void *);
    for (std::size_t b = 0; b < bytes; b += 64)
        __builtin_prefetch(reinterpret_cast<const char *>(table) + b);
}

// dil_conv_compiled_entry's call: one image through the form's kernel of the active table.
int call(const dil_conv_params &b, OpGraph *graph) {
    const teml_f16_entry *e = fp16_kernel_entry(kernel_name(b.controls_addr != 0));
    if (e == nullptr) return -1;
    return call_fp16_kernel(*e, &b.out, &b.in, b.weights_addr, b.bias_addr, &b.teml,
                            reinterpret_cast<const std::int32_t *>(b.controls_addr), b.taps, graph);
}

// The reference path, element by element through the tensors' layouts: one single-precision fused chain
// per output from the bias over filter row, filter column and input channel. The bias words, the conversion
// passes and the store are read and made as the kernels make them, so that a filter decides only the path, never the
// codes.
int reference(Act &out, const Act &in, const Wt &w, const Bias &bias, const Given &g, const char *signature) {
    NN_LOG(1, "%s:357:WARNING:DilatedConvLayer using reference code (%s)\n", kFile, signature);
    const u32 fh = w.dim(0), fw = w.dim(1), D = in.dim(3), Dw = w.dim(2), Dout = out.dim(3);
    std::vector<teml_f16_conversion> conv(Dout);
    const Controls *ctl = g.controls;
    const char *why = teml_f16_read_conversion(
        ctl != nullptr, reinterpret_cast<const std::uint32_t *>(bias.storage), bias.total_storage_bytes(),
        ctl != nullptr ? reinterpret_cast<const std::int32_t *>(ctl->storage) : nullptr,
        ctl != nullptr ? ctl->total_storage_bytes() : 0, (g.flags & 1u) != 0, Dout, conv.data());
    if (why != nullptr) {
        NN_LOG_ERROR("%s:358::ERROR:DilatedConvLayer: %s (%s)\n", kFile, why, signature);
        return kFailed;
    }
    if (out.dim(0) == 0) return 0;
    const bool cw = channelwise(in, w);
    for (long b = 0; b < long(out.dim(0)); ++b)
        for (long y = 0; y < long(out.dim(1)); ++y)
            for (long x = 0; x < long(out.dim(2)); ++x)
                for (u32 od = 0; od < Dout; ++od) {
                    float acc = conv[od].start;
                    const u32 base = cw ? 32 * (od / 32) : 0;
                    const u32 channels = cw ? std::min(Dw, D - std::min(D, base)) : std::min(D, Dw);
                    for (u32 i = 0; i < fh; ++i)
                        for (u32 j = 0; j < fw; ++j)
                            for (u32 c = 0; c < channels; ++c) {
                                const long ia[4] = {b, y + long(i * g.dil_h), x + long(j * g.dil_w), long(base + c)};
                                const long wa[4] = {long(i), long(fw - 1 - j), long(c), long(od)};
                                acc = std::fma(static_cast<float>(*in.element_ptr(4, ia)),
                                               static_cast<float>(*w.element_ptr(4, wa)), acc);
                            }
                    const long oa[4] = {b, y, x, long(od)};
                    *out.element_ptr(4, oa) = Float16::from_bits(teml_f16_convert(conv[od], acc));
                }
    return 0;
}

// conv_dilated_layer_fp16_impl: the earlier generation without controls, v73 with them.
int dilated_impl(Act &out, const Act &in, const Wt &w, const Bias &bias, const Tensor &dil, const Tensor &flags,
                 const Controls *controls, const char *signature) {
    Given g;
    g.controls = controls;
    const char *why = read_given(dil, flags, g);
    if (why == nullptr) why = check(out, in, w, g);
    if (why != nullptr) {
        NN_LOG_ERROR("%s:350::ERROR:DilatedConvLayer: %s (%s)\n", kFile, why, signature);
        return kFailed;
    }
    log_call(354, out, in, w, g, signature);
    if (u64{w.dim(0)} + w.dim(1) > kKernelTaps) return reference(out, in, w, bias, g, signature);
    dil_conv_params b;
    fill_dil_conv_params(b, out, in, w, bias, g, signature);
    if (out.dim(0) == 0) return 0;
    const u32 in_entries = image_entries(in), out_entries = image_entries(out);
    for (u32 n = 0; n < out.dim(0); ++n) {
        prefetch_entries(b.in.in_blocks, in_entries);
        prefetch_entries(b.out.out_blocks, out_entries);
        if (call(b, nullptr) != 0) return kFailed;
        b.in.in_blocks += in_entries;
        b.out.out_blocks += out_entries;
    }
    return 0;
}

int conv_dilated_layer_fp16(Act &out, const Act &in, const Wt &w, const Bias &bias, const Tensor &dil,
                            const Tensor &flags) {
    return dilated_impl(out, in, w, bias, dil, flags, nullptr, __PRETTY_FUNCTION__);
}

int conv_dilated_layer_fp16_v73(Act &out, const Act &in, const Wt &w, const Bias &bias, const Tensor &dil,
                                const Tensor &flags, const Controls &controls) {
    return dilated_impl(out, in, w, bias, dil, flags, &controls, __PRETTY_FUNCTION__);
}

// The op's block, filled by the compile step.
struct DilParams : dil_conv_params {
    // dil_conv_compiled_entry.
    static int entry(void const *data, OpGraph *graph, OsS /*context*/) {
        const auto &p = *static_cast<const DilParams *>(data);
        for (std::size_t off = 0; off < 128; off += 64)
            __builtin_prefetch(reinterpret_cast<const char *>(&p) + off);
        return call(p, graph) == 0 ? 0 : kFailed;
    }

    // conv_compile: a single image whose filter rows and columns fit kCompileTaps; otherwise (or for
    // operands that execute refuses) the default entry.
    template <auto Impl, typename... Rest>
    static Executable::ExecType compile(DilParams &p, Act &out, const Act &in, const Wt &w, const Bias &bias,
                                        const Tensor &dil, const Tensor &flags, const Rest &...controls) {
        if (out.dim(0) != 1 || u64{w.dim(0)} + w.dim(1) > kCompileTaps) return {nullptr, nullptr};
        Given g;
        if constexpr (sizeof...(Rest) == 1) g.controls = &std::get<0>(std::tie(controls...));
        if (read_given(dil, flags, g) != nullptr || check(out, in, w, g) != nullptr) return {nullptr, nullptr};
        fill_dil_conv_params(p, out, in, w, bias, g, __PRETTY_FUNCTION__);
        NN_LOG(11, "%s:463:>>>>>>>>>>>>>>>>>>> HEY HEY compiler for %s\n", kFile, __PRETTY_FUNCTION__);
        return {&DilParams::entry, &p};
    }
};

// dilated_weights_prepare_chunks: (fh, fw, Din, Dout) into the blocked layout with the columns reversed and
// +0 in the channels up to the next multiples of 32. The third input is not read.
int dilated_weights_prepare_chunks(CT<WeightsF16> &out, const CT<PlainFloat16> &in, const Tensor & /*third*/, OpGraph *,
                                   OsS) {
    const u32 fh = in.dim(0), fw = in.dim(1), din = in.dim(2), dout = in.dim(3);
    const u64 filter = u64{fh} * fw * din * dout;
    if (filter == 0) return 0;
    const u64 bytes = 2 * u64{weights_f16_elements(false, fh, fw, din, dout)};
    auto *dst = reinterpret_cast<std::uint16_t *>(origin_of(out));
    const auto *src = reinterpret_cast<const std::uint16_t *>(origin_of(const_cast<CT<PlainFloat16> &>(in)));
    if (bytes > bytes_from(out, dst) || 2 * filter > bytes_from(in, src)) {
        NN_LOG_ERROR("%s:120::ERROR:dilated_weights_prepare_chunks: %ux%ux%ux%u filter needs %llu bytes, output "
                     "holds %llu\n",
                     kFile, fh, fw, din, dout, static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(bytes_from(out, dst)));
        return kFailed;
    }
    w2h_rearrange_weights_f16(src, dst, fh, fw, din, dout, 0, 0);
    return 0;
}

using PackDilated =
    WeightPrepOp<&dilated_weights_prepare_chunks, kWeightFlags, CT<WeightsF16>, CT<PlainFloat16>, Tensor>;
template <auto Impl> using DilOp = TypicalOpWithCompiler<Impl, DilParams, kOpFlags>;
using Earlier = DilOp<&conv_dilated_layer_fp16>;
using V73 = DilOp<&conv_dilated_layer_fp16_v73>;

// The weight packer registers the tensor library's factory for "xwe", as the other fp16 packers do.
constexpr auto kXwe = &register_tensor_type_hook<WeightsF16>;
constexpr const char *kName = "v::DilatedConvLayer_s1.fp16";

constexpr kxn::OpImplDef kFp16DilatedOps[] = {
    kxn::op_entry<PackDilated>("v::pack_fp16_dilated_weights", "pack_fp16_dilated_weights@xwe.fe.t", kXwe),
    kxn::op_entry<Earlier>(kName, "DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2"),
    kxn::op_entry<V73>(kName, "DilatedConvLayer_s1.fp16@Ce*2.Xwe.Fi.t*2.fi"),
};
static_assert(std::size(kFp16DilatedOps) == 3, "the weight packer and the two generations");

} // namespace

const dil_conv_params *fp16_dil_conv_parameter_block(const ::Op &op) {
    if (const auto *o = dynamic_cast<const Earlier *>(&op)) return &o->compiled_params();
    if (const auto *o = dynamic_cast<const V73 *>(&op)) return &o->compiled_params();
    return nullptr;
}

} // namespace kxn::conv

KXN_OP_FILE("conv/fp16_dilated_conv", kxn::conv::kFp16DilatedOps)
