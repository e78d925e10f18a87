// The convolution input rearrangements and their weight operators: the stride-2 space-to-depth
// (ConvLayer_SpaceToDepth_stride2), the first-layer im2col (ConvLayer.opt.inconv_im2col) with
// ConvLayer.opt.weights_for_im2col, and the 3x3 stride-4 space-to-depth with its weights. The operators walk
// the batch and run one kernel call per image, its output block rows spread over the environment's workers
// (rearrange_rows.h); the weight operators are plain loops.
//
// Every operand is checked before the first kernel runs: the kernels write whole positions from the first
// block of the output's valid origin and read the input from its valid origin, so an output whose origin is
// not on a block, or whose blocks cannot hold what the kernel writes, is refused (7) with nothing written.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/block_stream.h"
#include "dyn_dims.h"
#include "element_access.h"
#include "im2col/im2col.h"
#include "im2colcast/im2colcast.h"
#include "kxn/concrete_tensor.h"
#include "kxn/dyn_validation.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "prep_spread.h"
#include "rearrange_rows.h"
#include "s2d/s2d.h"
#include "weight_op.h"

namespace kxn::conv {

using kxn::ops::spread_units;

namespace {

constexpr const char *kFile = "conv_rearrange";
constexpr const char *kTplFile = "conv_tpl";
constexpr int kRefused = kWeightOperandsRefused;
constexpr unsigned kFlags = 4;

using u32 = std::uint32_t;
using u64 = std::uint64_t;
template <typename T> using CT = ConcreteTensor<T>;
using namespace Tdefs;

u32 ceil32(u32 v) {
    return (v + 31) / 32 * 32;
}

// A real scalar operand's element 0 (0 for a tensor without elements).
float scalar_of(const Tensor &t) {
    return t.total_storage_elements() == 0 ? 0.0f : ops::scalar_at_origin(t);
}

// The image-0 descriptor of a crouton tensor from the block that holds its valid origin, with the extent
// given; false when the origin is not where the kernels can start (batch or depth padding, or, for an
// output, a row or column inside the block).
template <typename T> struct Croutons {
    static constexpr unsigned bw = CT<T>::element_size == 1 ? 8 : 4;

    static bool origin_start(const CT<T> &t, bool on_block, crouton_desc &d, u32 &start) {
        const unsigned *P = t.shape_ptr->padded_dims;
        const std::uint8_t *pad = t.shape_ptr->pad_offsets;
        if (pad[0] != 0 || pad[3] != 0 || P[3] % 32 != 0 || P[1] % 8 != 0 || P[2] % bw != 0) return false;
        if (on_block && (pad[1] % 8 != 0 || pad[2] % bw != 0)) return false;
        const u32 depth_blocks = P[3] / 32, row_blocks = depth_blocks * (P[2] / bw);
        d.blocktab = t.storage + std::size_t{pad[1] / 8u} * row_blocks + std::size_t{pad[2] / bw} * depth_blocks;
        d.depth_blocks = depth_blocks;
        d.row_blocks = row_blocks;
        start = bw == 8 ? (pad[1] % 8u) * 8 + pad[2] % 8u : (pad[1] % 8u) * 4 + pad[2] % 4u;
        return true;
    }
    // Positions (rows x cols) of channels that the output can hold from its valid origin, for every image of
    // the batch.
    static bool holds(const CT<T> &t, u64 images, u64 rows, u64 cols, u64 channels) {
        const unsigned *P = t.shape_ptr->padded_dims;
        const std::uint8_t *pad = t.shape_ptr->pad_offsets;
        return images <= P[0] && pad[1] + rows <= P[1] && pad[2] + cols <= P[2] && channels <= P[3];
    }
    static std::size_t image_blocks(const CT<T> &t) {
        const unsigned *P = t.shape_ptr->padded_dims;
        return std::size_t{P[1] / 8} * (P[2] / bw) * (P[3] / 32);
    }
};

std::array<unsigned, 4> dims_of(const Tensor &t) {
    return {t.dim(0), t.dim(1), t.dim(2), t.dim(3)};
}

// --- stride-2 space-to-depth ---

// One call per image, after every operand has been checked against what it writes and reads.
template <typename T> int run_s2d(CT<T> &out, const CT<T> &in, S2dKernel k, u32 e, const char *line, OpGraph *graph) {
    using C = Croutons<T>;
    const auto id = dims_of(in);
    const u32 phases = k == S2dKernel::k2x2 || k == S2dKernel::wtile ? 4 : 2;
    const std::array<unsigned, 4> expect{id[0], s2d::stride2_rows(id[1]), s2d::stride2_cols(id[2], e),
                                         ceil32(id[3]) * phases};
    if (GetLogPriorityLevel() > 10) {
        const auto od = dims_of(out);
        NN_LOG(11, line, kTplFile, std::size_t{id[0]}, std::size_t{id[1]}, std::size_t{id[2]}, std::size_t{id[3]},
               std::size_t{expect[0]}, std::size_t{expect[1]}, std::size_t{expect[2]}, std::size_t{expect[3]},
               std::size_t{od[0]}, std::size_t{od[1]}, std::size_t{od[2]}, std::size_t{od[3]},
               std::size_t{out.max_dim(0)}, std::size_t{out.max_dim(1)}, std::size_t{out.max_dim(2)},
               std::size_t{out.max_dim(3)});
    }
    crouton_desc o{}, i{};
    u32 out_start = 0, in_start = 0;
    // Columns are written in whole 32-byte runs up to the expected width; the 2x1 form reads no delayed column.
    if (!C::origin_start(out, true, o, out_start) || !C::origin_start(in, false, i, in_start) ||
        !C::holds(out, expect[0], expect[1], expect[2], expect[3])) {
        NN_LOG_ERROR("%s:60::ERROR:space-to-depth: output %ux%ux%ux%u cannot take %ux%ux%ux%u from its origin\n", kFile,
                     out.max_dim(0), out.max_dim(1), out.max_dim(2), out.max_dim(3), expect[0], expect[1], expect[2],
                     expect[3]);
        return kRefused;
    }
    i.width = id[2];
    i.height = id[1];
    i.depth = id[3];
    o.width = expect[2];
    o.height = expect[1];
    o.depth = expect[3];
    S2dRows call{k, CT<T>::element_size != 1, o, i, in_start, e};
    const std::size_t ostep = C::image_blocks(out), istep = C::image_blocks(in);
    for (unsigned b = 0; b < id[0]; ++b) {
        run_spread(graph, call);
        call.out.blocktab += ostep;
        call.in.blocktab += istep;
    }
    return 0;
}

constexpr const char *kS2dLine = "%s:42:>>> conv_stride2_s2d <<< in_dims=%zdx%zdx%zdx%zd out_dims=%zdx%zdx%zdx%zd "
                                 "(%zdx%zdx%zdx%zd) out_max=%zdx%zdx%zdx%zd\n";
constexpr const char *kWtileLine = "%s:157:>>> conv_stride2_s2d_wtile <<< in_dims=%zdx%zdx%zdx%zd "
                                   "out_dims=%zdx%zdx%zdx%zd (%zdx%zdx%zdx%zd) out_max=%zdx%zdx%zdx%zd\n";

template <typename T>
int conv_stride2_s2d(CT<T> &out, const CT<T> &in, const Tensor &strides, OpGraph *graph, OsS /*slice*/) {
    const u32 sh = strides.rank() >= 3 ? strides.dim(1) : 1, sw = strides.rank() >= 3 ? strides.dim(2) : 1;
    const S2dKernel k = sh > 1 && sw > 1 ? S2dKernel::k2x2 : sh == 1 ? S2dKernel::k1x2 : S2dKernel::k2x1;
    const u32 e = k != S2dKernel::k2x1 && sw != 1 ? (sw & 1u) : 0u;
    return run_s2d(out, in, k, e, kS2dLine, graph);
}

template <typename T>
int conv_stride2_s2d_wtile(CT<T> &out, const CT<T> &in, const Tensor &strides, const Tensor &sw, OpGraph *graph,
                           OsS slice) {
    if (scalar_of(sw) == 0.0f) return conv_stride2_s2d(out, in, strides, graph, slice);
    return run_s2d(out, in, S2dKernel::wtile, 0, kWtileLine, graph);
}

template <typename T> int validate_s2d(CT<T> &out, const CT<T> &in, const Tensor &, const Tensor &, OpGraph *, OsS) {
    const auto id = dims_of(in);
    return set_dynamic_dims(out, {id[0], (id[1] + 1) / 2, (id[2] + 1) / 2, (4 * id[3] + 124) & ~127u});
}

template <typename T>
int dyn_s2d(CT<T> &out, const CT<T> &in, const Tensor &strides, const Tensor &sw, OpGraph *g, OsS s) {
    return dyn_validation_general<&conv_stride2_s2d_wtile<T>, &validate_s2d<T>>::wrapper_impl(out, in, strides, sw, g,
                                                                                              s);
}

// --- first-layer im2col ---

struct Im2colShape {
    u32 fh, fw, din, sh, sw, t; // t: taps per row group of the two-row form (K > 32)
    u64 K;                      // fh fw din, wide: the filter shape is the graph's
};

Im2colShape im2col_shape(const Tensor &in, const Tensor &filter, const Tensor &strides) {
    Im2colShape s{};
    s.fh = filter.rank() >= 3 ? filter.dim(1) : 0;
    s.fw = filter.rank() >= 3 ? filter.dim(2) : 0;
    // The kernels walk the input by its own depth, which the filter shape's depth names.
    s.din = in.dim(3);
    s.sh = strides.rank() >= 3 ? strides.dim(1) : 1;
    s.sw = strides.rank() >= 3 ? strides.dim(2) : 1;
    s.K = u64{s.fh} * s.fw * s.din;
    s.t = im2col::two_row_taps(s.din, s.fw);
    return s;
}

// The output shape the operator's regime gives: one row per window for K <= 32, else the two-row form.
std::array<unsigned, 4> im2col_dims(const Tensor &in, const Im2colShape &s, unsigned depth) {
    const long h = in.dim(1), w = in.dim(2);
    if (s.K <= 32) {
        auto span = [](long x, long f, long st) {
            return x < f || st == 0 ? 0u : static_cast<unsigned>((x - f) / st + 1);
        };
        return {in.dim(0), span(h, s.fh, s.sh), span(w, s.fw, s.sw), depth};
    }
    const long cols = (long{s.fw} + 3 - s.t) / 2 + (w - long{s.fw}) / 2;
    return {in.dim(0), static_cast<unsigned>((h + 1) / 2), static_cast<unsigned>(std::max(0L, cols)), 2 * s.din * s.t};
}

// The gather for a filter shape: a fixed kernel where one serves it, else the general one-row or two-row form.
template <bool Eight, bool Cast = false> Im2colKernel im2col_kernel(const Im2colShape &s) {
    const bool s2 = s.sh == 2 && s.sw == 2, s1 = s.sh == 1 && s.sw == 1;
    const bool f3x3 = s.fh == 3 && s.fw == 3, four_by_four = s.fh == 4 && s.fw == 4 && s.sh == 4 && s.sw == 4;
    if constexpr (Cast) {
        if (f3x3 && s.din == 3 && s2) return Im2colKernel::f32_3x3x3s2;
        if (f3x3 && s.din == 3 && s1) return Im2colKernel::f32_3x3x3s1;
        if (f3x3 && s.din == 1 && s1) return Im2colKernel::f32_3x3x1s1;
        return Im2colKernel::f32_rows;
    } else if constexpr (Eight) {
        if (f3x3 && s.din == 3 && s2) return Im2colKernel::b3x3x3s2;
        if (s.fh == 2 && s.fw == 2 && s.din == 3 && s2) return Im2colKernel::b2x2x3s2;
        if (four_by_four) return Im2colKernel::b4x4xns4;
        if (f3x3 && s.din == 3 && s1) return Im2colKernel::b3x3x3s1;
        if (f3x3 && s.din == 1 && s2) return Im2colKernel::b3x3x1s2;
        return s.K <= 32 ? Im2colKernel::u8_one_row : Im2colKernel::u8_two_row;
    } else {
        if (f3x3 && s.din == 3 && s2) return Im2colKernel::h3x3x3s2;
        if (four_by_four && s.din == 1) return Im2colKernel::h4x4x1s4;
        if (f3x3 && s.din == 3 && s1) return Im2colKernel::h3x3x3s1;
        if (f3x3 && s.din == 1 && s1) return Im2colKernel::h3x3x1s1;
        if (s.fh == 2 && s.fw == 2 && s.din == 1 && s2) return Im2colKernel::h2x2x1s2;
        return Im2colKernel::u16_one_row;
    }
}

template <typename O, typename I>
int inconv_im2col(CT<O> &out, const CT<I> &in, const Tensor &filter, const Tensor &strides, OpGraph *graph,
                  OsS /*slice*/) {
    using C = Croutons<O>;
    constexpr bool eight = CT<O>::element_size == 1;
    // The fp16 forms (from fp16 or fp32 images) fold a patch deeper than 32 into two filter rows of t taps.
    constexpr bool half = std::is_same_v<typename CT<O>::element_type, Float16>;
    constexpr bool cast = std::is_same_v<typename CT<I>::element_type, float>;
    using E = typename CT<I>::element_type;
    const Im2colShape s = im2col_shape(in, filter, strides);
    const auto id = dims_of(in), od = dims_of(out);
    const bool four_by_four = s.fh == 4 && s.fw == 4 && s.sh == 4 && s.sw == 4;
    // The 4x4 stride-4 gather serves depths 1 and 2 only, and no two-row form computes stride 4: another depth
    // would leave the output as it was and answer success. The 16-bit kernels have no two-row form.
    if (s.din == 0 || s.fh == 0 || s.fw == 0 || (four_by_four && s.din > 2) || (!eight && !half && s.K > 32) ||
        (half && s.K > 32 && s.t == 0)) {
        NN_LOG_ERROR("%s:330::ERROR:inconv_im2col: no kernel gathers a %ux%ux%u filter at strides %ux%u\n", kFile, s.fh,
                     s.fw, s.din, s.sh, s.sw);
        return kRefused;
    }
    crouton_desc o{};
    u32 start = 0;
    const std::size_t image = std::size_t{id[1]} * id[2] * id[3];
    if (!C::origin_start(out, true, o, start) || !C::holds(out, id[0], od[1], od[2], 32) ||
        in.total_storage_elements() < image * id[0]) {
        NN_LOG_ERROR("%s:336::ERROR:inconv_im2col: output %ux%ux%ux%u cannot take %u images of %ux%u\n", kFile,
                     out.max_dim(0), out.max_dim(1), out.max_dim(2), out.max_dim(3), id[0], od[1], od[2]);
        return kRefused;
    }
    o.width = od[2];
    o.height = od[1];
    o.depth = od[3];
    Im2colRows call{im2col_kernel<eight, cast>(s), o, origin_of(in), id[1], id[2], s.din, s.fh, s.fw, s.sh, s.sw};
    if (half && s.K > 32) {
        // R = 2 rows of K = t taps per position, through the general gather of any window.
        call.kernel = cast ? Im2colKernel::f32_rows : Im2colKernel::u16_one_row;
        call.fh = 2;
        call.fw = s.t;
    }
    const std::size_t ostep = C::image_blocks(out);
    for (unsigned b = 0; b < id[0]; ++b) {
        run_spread(graph, call);
        call.in = static_cast<const E *>(call.in) + image;
        call.out.blocktab += ostep;
    }
    return 0;
}

template <typename O, typename I>
int validate_im2col(CT<O> &out, const CT<I> &in, const Tensor &filter, const Tensor &strides, OpGraph *, OsS) {
    return set_dynamic_dims(out, im2col_dims(in, im2col_shape(in, filter, strides), out.max_dim(3)));
}

template <typename O, typename I>
int dyn_im2col(CT<O> &out, const CT<I> &in, const Tensor &filter, const Tensor &strides, OpGraph *g, OsS s) {
    return dyn_validation_general<&inconv_im2col<O, I>, &validate_im2col<O, I>>::wrapper_impl(out, in, filter, strides,
                                                                                              g, s);
}

// --- weights_for_im2col ---

// Input [fh, fw, din, dout] into the output [H', W', K', dout], padding z the output's offset. K <= 32: row
// (y fw + x) din + c holds tap (y, x, c). Two-row form: output row r, column group g, slot j < t: depth
// j din + c holds tap (2r, 2g + j), depth (t + j) din + c tap (2r + 1, 2g + j); group g > 0 keeps only its
// last two slots (the columns the groups before it have not covered).
template <typename T> int im2col_weights(CT<T> &out, const CT<T> &in, OpGraph * /*graph*/, OsS /*slice*/) {
    using E = typename CT<T>::element_type;
    const auto wd = dims_of(in), od = dims_of(out);
    const u32 fh = wd[0], fw = wd[1], din = wd[2], dout = wd[3];
    const u64 K = u64{fh} * fw * din, Kp = od[2];
    const u64 total = u64{od[0]} * od[1] * Kp * od[3];
    if (od[3] != dout || total > out.total_storage_elements() || K * dout > in.total_storage_elements() ||
        (K <= 32 && Kp < K)) {
        NN_LOG_ERROR("%s:360::ERROR:weights_for_im2col: %ux%ux%ux%u weights into %ux%ux%ux%u\n", kFile, fh, fw, din,
                     dout, od[0], od[1], od[2], od[3]);
        return kRefused;
    }
    const E z = static_cast<E>(out.interface_offset());
    const E *src = origin_of(in);
    E *dst = origin_of(out);
    std::fill(dst, dst + total, z);
    auto tap = [&](u32 y, u32 x, u32 c) { return src + ((std::size_t{y} * fw + x) * din + c) * dout; };
    auto row = [&](u64 r, u64 g, u64 k) { return dst + ((r * od[1] + g) * Kp + k) * dout; };
    if (K <= 32) {
        for (u32 y = 0; y < fh; ++y)
            for (u32 x = 0; x < fw; ++x)
                for (u32 c = 0; c < din; ++c)
                    std::copy_n(tap(y, x, c), dout, row(0, 0, (std::size_t{y} * fw + x) * din + c));
        return 0;
    }
    const u32 t = im2col::two_row_taps(din, fw);
    for (u64 r = 0; r < od[0]; ++r)
        for (u64 g = 0; g < od[1]; ++g)
            for (u32 j = 0; j < t; ++j) {
                const u64 x = 2 * g + j;
                if (x >= fw || (g > 0 && j + 2 < t)) continue;
                for (u32 half = 0; half < 2; ++half) {
                    const u64 y = 2 * r + half;
                    const u64 k0 = (u64{half} * t + j) * din;
                    if (y >= fh || k0 + din > Kp) continue;
                    for (u32 c = 0; c < din; ++c)
                        std::copy_n(tap(static_cast<u32>(y), static_cast<u32>(x), c), dout, row(r, g, k0 + c));
                }
            }
    return 0;
}

// --- 3x3 stride-4 space-to-depth ---

template <typename T> int conv3x3s4_s2d(CT<T> &out, const CT<T> &in, OpGraph *graph, OsS /*slice*/) {
    using C = Croutons<T>;
    const auto id = dims_of(in), od = dims_of(out);
    crouton_desc o{}, i{};
    u32 out_start = 0, in_start = 0;
    if (!C::origin_start(out, true, o, out_start) || !C::origin_start(in, false, i, in_start) ||
        !C::holds(out, id[0], od[1], od[2], 9 * u64{ceil32(id[3])})) {
        NN_LOG_ERROR("%s:380::ERROR:conv3x3s4_s2d: output %ux%ux%ux%u cannot take %u channels of %u images\n", kFile,
                     out.max_dim(0), out.max_dim(1), out.max_dim(2), out.max_dim(3), 9 * ceil32(id[3]), id[0]);
        return kRefused;
    }
    i.width = id[2];
    i.height = id[1];
    i.depth = id[3];
    o.width = od[2];
    o.height = od[1];
    o.depth = 9 * ceil32(id[3]);
    S2dRows call{S2dKernel::k3x3s4, CT<T>::element_size != 1, o, i, in_start, 0};
    const std::size_t ostep = C::image_blocks(out), istep = C::image_blocks(in);
    for (unsigned b = 0; b < id[0]; ++b) {
        run_spread(graph, call);
        call.out.blocktab += ostep;
        call.in.blocktab += istep;
    }
    return 0;
}

// Output row (c / 32) 32 fh fw + (y fw + x) 32 + c % 32 holds input (y, x, c) for c < ceil32(din), the
// input's zero point (0 for fp16) past din: the channel order of the 3x3 stride-4 space-to-depth.
template <typename T> int conv3x3s4_rearrange_weights(CT<T> &out, const CT<T> &in, OpGraph * /*graph*/, OsS /*slice*/) {
    using E = typename CT<T>::element_type;
    const auto wd = dims_of(in), od = dims_of(out);
    const u32 fh = wd[0], fw = wd[1], din = wd[2], dout = wd[3];
    const u64 rows = u64{ceil32(din)} * fh * fw;
    if (od[3] != dout || rows * dout > out.total_storage_elements() ||
        u64{fh} * fw * din * dout > in.total_storage_elements()) {
        NN_LOG_ERROR("%s:400::ERROR:conv3x3s4_weights: %ux%ux%ux%u weights into %ux%ux%ux%u\n", kFile, fh, fw, din,
                     dout, od[0], od[1], od[2], od[3]);
        return kRefused;
    }
    E pad{};
    if constexpr (std::is_integral_v<E>) pad = static_cast<E>(in.interface_offset());
    const E *src = origin_of(in);
    E *dst = origin_of(out);
    for (u32 c = 0; c < ceil32(din); ++c)
        for (u32 y = 0; y < fh; ++y)
            for (u32 x = 0; x < fw; ++x) {
                E *to = dst + ((std::size_t{c / 32} * 32 * fh * fw) + (std::size_t{y} * fw + x) * 32 + c % 32) * dout;
                if (c < din)
                    std::copy_n(src + ((std::size_t{y} * fw + x) * din + c) * dout, dout, to);
                else
                    std::fill_n(to, dout, pad);
            }
    return 0;
}

template <typename T> using S2d = WeightPrepOp<&conv_stride2_s2d<T>, kFlags, CT<T>, CT<T>, Tensor>;
template <typename T> using S2dWtile = WeightPrepOp<&conv_stride2_s2d_wtile<T>, kFlags, CT<T>, CT<T>, Tensor, Tensor>;
template <typename T> using S2dDyn = WeightPrepOp<&dyn_s2d<T>, kFlags, CT<T>, CT<T>, Tensor, Tensor>;
template <typename O, typename I>
using Im2col = WeightPrepOp<&inconv_im2col<O, I>, kFlags, CT<O>, CT<I>, Tensor, Tensor>;
template <typename O, typename I>
using Im2colDyn = WeightPrepOp<&dyn_im2col<O, I>, kFlags, CT<O>, CT<I>, Tensor, Tensor>;
template <typename T> using Im2colWeights = WeightPrepOp<&im2col_weights<T>, kFlags, CT<T>, CT<T>>;
template <typename T> using S2d3x3 = WeightPrepOp<&conv3x3s4_s2d<T>, kFlags, CT<T>, CT<T>>;
template <typename T> using S2d3x3Weights = WeightPrepOp<&conv3x3s4_rearrange_weights<T>, kFlags, CT<T>, CT<T>>;

constexpr const char *kS2dName = "v::ConvLayer_SpaceToDepth_stride2.tcm";
constexpr const char *kIm2col = "v::ConvLayer.opt.inconv_im2col";
constexpr const char *kIm2colTcm = "v::ConvLayer.opt.inconv_im2col.tcm";
constexpr const char *kIm2colTcmOut = "v::ConvLayer.opt.inconv_im2col.tcmout";
constexpr const char *kS4 = "v::ConvLayer.opt.conv3x3s4_s2d";
constexpr const char *kS4Tcm = "v::ConvLayer.opt.conv3x3s4_s2d.tcm";
constexpr const char *kS4Weights = "v::ConvLayer.opt.conv3x3s4_weights";

constexpr kxn::OpImplDef kRearrangeOps[] = {
    kxn::op_entry<S2d<QUint8Crouton_TCM>>(kS2dName, "ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4"),
    kxn::op_entry<S2dWtile<QUint8Crouton_TCM>>(kS2dName, "ConvLayer_SpaceToDepth_stride2.tcm@CB*2.s4.t"),
    kxn::op_entry<S2d<QUint16Crouton_TCM>>(kS2dName, "ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4"),
    kxn::op_entry<S2dWtile<QUint16Crouton_TCM>>(kS2dName, "ConvLayer_SpaceToDepth_stride2.tcm@CH*2.s4.t"),
    kxn::op_entry<S2dDyn<QUint8Crouton_TCM>>("v::ConvLayer_SpaceToDepth_stride2.tcm_dyn",
                                             "ConvLayer_SpaceToDepth_stride2.tcm_dyn@CB*2.s4.t"),
    kxn::op_entry<Im2col<QUint8Crouton, QuantUint8>>(kIm2col, "ConvLayer.opt.inconv_im2col@cB.fB.s4.t"),
    kxn::op_entry<Im2col<QUint8Crouton_TCM, QuantUint8_TCM>>(kIm2col, "ConvLayer.opt.inconv_im2col@CB.FB.s4.t"),
    kxn::op_entry<Im2col<QUint16Crouton, QuantUint16>>(kIm2col, "ConvLayer.opt.inconv_im2col@cH.fH.s4.t"),
    kxn::op_entry<Im2col<QUint8Crouton_TCM, QuantUint8_TCM>>(kIm2colTcm, "ConvLayer.opt.inconv_im2col.tcm@CB.FB.s4.t"),
    kxn::op_entry<Im2col<QUint16Crouton_TCM, QuantUint16_TCM>>(kIm2colTcm,
                                                               "ConvLayer.opt.inconv_im2col.tcm@CH.FH.s4.t"),
    kxn::op_entry<Im2col<QUint8Crouton_TCM, QuantUint8>>(kIm2colTcmOut,
                                                         "ConvLayer.opt.inconv_im2col.tcmout@CB.fB.s4.t"),
    kxn::op_entry<Im2col<QUint16Crouton_TCM, QuantUint16>>(kIm2colTcmOut,
                                                           "ConvLayer.opt.inconv_im2col.tcmout@CH.fH.s4.t"),
    kxn::op_entry<Im2colDyn<QUint8Crouton_TCM, QuantUint8_TCM>>("v::ConvLayer.opt.inconv_im2col.tcm_dyn",
                                                                "ConvLayer.opt.inconv_im2col.tcm_dyn@CB.FB.s4.t"),
    kxn::op_entry<Im2colWeights<QuantUint8>>("v::ConvLayer.opt.weights_for_im2col",
                                             "ConvLayer.opt.weights_for_im2col@fB*2"),
    kxn::op_entry<Im2colWeights<QuantUint16>>("v::ConvLayer.opt.weights_for_im2col",
                                              "ConvLayer.opt.weights_for_im2col@fH*2"),
    kxn::op_entry<S2d3x3<QUint8Crouton>>(kS4, "ConvLayer.opt.conv3x3s4_s2d@cB*2"),
    kxn::op_entry<S2d3x3<QUint16Crouton>>(kS4, "ConvLayer.opt.conv3x3s4_s2d@cH*2"),
    kxn::op_entry<S2d3x3<F16Crouton>>(kS4, "ConvLayer.opt.conv3x3s4_s2d@ce*2"),
    kxn::op_entry<S2d3x3<QUint8Crouton_TCM>>(kS4Tcm, "ConvLayer.opt.conv3x3s4_s2d.tcm@CB*2"),
    kxn::op_entry<S2d3x3<QUint16Crouton_TCM>>(kS4Tcm, "ConvLayer.opt.conv3x3s4_s2d.tcm@CH*2"),
    kxn::op_entry<S2d3x3<F16Crouton_TCM>>(kS4Tcm, "ConvLayer.opt.conv3x3s4_s2d.tcm@Ce*2"),
    kxn::op_entry<S2d3x3Weights<QuantUint8>>(kS4Weights, "ConvLayer.opt.conv3x3s4_weights@fB*2"),
    kxn::op_entry<S2d3x3Weights<PlainFloat16>>(kS4Weights, "ConvLayer.opt.conv3x3s4_weights@fe*2"),
    // The fp16 input convolution's rearrangements: the stride-2 space-to-depth of an fp16 crouton, the im2col
    // from fp16 and (cast on the way) fp32 images, and the im2col weights of an fp16 filter.
    kxn::op_entry<S2d<F16Crouton_TCM>>(kS2dName, "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4"),
    kxn::op_entry<S2d<F16Crouton_TCM>>("v::ConvLayer_SpaceToDepth_stride2", "ConvLayer_SpaceToDepth_stride2@Ce*2.s4"),
    kxn::op_entry<S2dWtile<F16Crouton_TCM>>(kS2dName, "ConvLayer_SpaceToDepth_stride2.tcm@Ce*2.s4.t"),
    kxn::op_entry<Im2col<F16Crouton_TCM, PlainFloat16_TCM>>(kIm2colTcm, "ConvLayer.opt.inconv_im2col.tcm@Ce.Fe.s4.t"),
    kxn::op_entry<Im2col<F16Crouton, PlainFloat16>>(kIm2col, "ConvLayer.opt.inconv_im2col@ce.fe.s4.t"),
    kxn::op_entry<Im2col<F16Crouton_TCM, PlainFloat_TCM>>("v::ConvLayer.opt.inconv_im2col_cast.tcm",
                                                          "ConvLayer.opt.inconv_im2col_cast.tcm@Ce.Ff.s4.t"),
    kxn::op_entry<Im2col<F16Crouton, PlainFloat>>("v::ConvLayer.opt.inconv_im2col_cast",
                                                  "ConvLayer.opt.inconv_im2col_cast@ce.ff.s4.t"),
    kxn::op_entry<Im2colWeights<PlainFloat16>>("v::ConvLayer.opt.weights_for_im2col",
                                               "ConvLayer.opt.weights_for_im2col@fe*2"),
};
static_assert(std::size(kRearrangeOps) == 5 + 8 + 2 + 6 + 2 + 8,
              "space-to-depth, im2col, its weights, the 3x3 stride-4 space-to-depth and its weights; the fp16 forms");

} // namespace

// --- runs of units ---

namespace {

// Output block rows [first, end) of an image whose output rows each take `step` input rows: at most the run's
// rows of output from block row first, and the input from row 8 step first on (input blocks are 8 rows high,
// so the valid origin keeps its place in the first block). An input that ends before the run has no rows
// left for it.
struct RowRun {
    u32 out_rows;
    u32 skip;      // input rows before the run (0 where none are left)
    u32 rows_left; // input rows from there on
    u32 span;      // input rows the run's output rows step over, at most rows_left
};
RowRun row_run(u32 rows, u32 in_h, u32 step, u32 first, u32 end) {
    const u64 skip = u64{step} * 8 * first, span = u64{step} * 8 * (end - first);
    RowRun r{std::min(8 * (end - first), rows - 8 * first), 0, 0, 0};
    if (skip < in_h) {
        r.skip = static_cast<u32>(skip);
        r.rows_left = in_h - r.skip;
        r.span = static_cast<u32>(std::min<u64>(r.rows_left, span));
    }
    return r;
}

} // namespace

u32 S2dRows::out_rows() const {
    return kernel == S2dKernel::k3x3s4 ? out.height : s2d::stride2_rows(in.height);
}

namespace {
// The block columns an output row of the call spans, and the blocks of each it writes.
std::pair<u32, u32> row_blocks_of(const S2dRows &c) {
    const u32 bw = c.sixteen ? 4 : 8, phases = c.kernel == S2dKernel::k3x3s4                                ? 9
                                               : c.kernel == S2dKernel::k1x2 || c.kernel == S2dKernel::k2x1 ? 2
                                                                                                            : 4;
    const u32 cols = c.kernel == S2dKernel::k3x3s4
                         ? c.out.width
                         : s2d::stride2_cols(c.in.width, c.kernel != S2dKernel::k2x1 && c.shift != 0);
    return {(cols + bw - 1) / bw, phases * ((c.in.depth + 31) / 32)};
}
} // namespace

std::size_t S2dRows::unit_bytes() const {
    const auto [cols, blocks] = row_blocks_of(*this);
    return std::size_t{cols} * blocks * stream::kBlockRowBytes;
}

std::pair<u32, u32> S2dRows::first_read(u32 j, u32 runs) const {
    const u32 rows = units(), reach = kernel == S2dKernel::k1x2 ? 0 : 1;
    if (kernel == S2dKernel::k3x3s4 || j >= runs || rows <= reach) return {0, 0};
    // Run j's part of the output's rows, scaled by runs: [h j, h (j + 1)); the block row it starts in.
    const u64 h = rows - reach, start = h * j, end = start + h, b = start / (u64{8} * runs);
    const u64 b_end = std::min<u64>(8 * b + 8, h);
    if (2 * (std::min(end, b_end * runs) - start) < (b_end - 8 * b) * runs) return {0, 0};
    return {static_cast<u32>(8 * b), static_cast<u32>(std::min<u64>(b_end + reach, rows))};
}

void S2dRows::warm(u32 first, u32 end) const {
    end = std::min(end, units());
    if (first >= end) return;
    const auto [cols, blocks] = row_blocks_of(*this);
    s2d::warm_rows(out, cols, blocks, first, end);
}

void S2dRows::run(u32 first, u32 end) const {
    end = std::min(end, units());
    if (first >= end) return;
    const stream::StreamScope stream(first > 0 || end < units());
    using s2d::kernel;
    kernel k = sixteen ? kernel::space2x2todepth_h_stride2 : kernel::space2x2todepth_b_stride2;
    switch (this->kernel) {
    case S2dKernel::k2x2:
        break;
    case S2dKernel::k1x2:
        k = sixteen ? kernel::space1x2todepth_h_stride2 : kernel::space1x2wtTodepth_b_stride2;
        break;
    case S2dKernel::k2x1:
        k = sixteen ? kernel::space2x1todepth_h_stride2 : kernel::space2x1wtTodepth_b_stride2;
        break;
    case S2dKernel::wtile:
        k = sixteen ? kernel::space2x2todepth_h_stride2_wtile : kernel::space2x2todepth_b_stride2_wtile;
        break;
    case S2dKernel::k3x3s4:
        k = sixteen ? kernel::space3x3todepth_h_stride4 : kernel::space3x3todepth_b_stride4;
        break;
    }
    s2d::write_rows(k, &out, &in, start, shift, first, end);
}

std::size_t Im2colRows::unit_bytes() const {
    const u32 bw = sixteen() ? 4 : 8;
    return std::size_t{(out.width + bw - 1) / bw} * 2048;
}

void Im2colRows::run(u32 first, u32 end) const {
    end = std::min(end, units());
    if (first >= end) return;
    const stream::StreamScope stream(first > 0 || end < units());
    const RowRun r = row_run(out.height, in_h, row_step(), first, end);
    crouton_desc o = out;
    o.blocktab += std::size_t{first} * out.row_blocks;
    o.height = r.out_rows;
    const std::size_t skip = std::size_t{r.skip} * in_w * din;
    // A window may be taller than its stride and read past the run's span: the input keeps its own end.
    const u32 h = r.rows_left, row = in_w * din;
    const auto *b = static_cast<const std::uint8_t *>(in) + skip;
    const auto *hw = static_cast<const std::uint16_t *>(in) + skip;
    const auto *f = static_cast<const float *>(in) + skip;
    switch (kernel) {
    case Im2colKernel::b3x3x3s2:
        return im2col_b_3x3x3_stride2(&o, b, row, h);
    case Im2colKernel::b2x2x3s2:
        return im2col_b_2x2x3_stride2(&o, b, row, h);
    case Im2colKernel::b4x4xns4:
        return im2col_b_4x4xn_stride4(&o, b, row, h, din);
    case Im2colKernel::b3x3x3s1:
        return im2col_b_3x3x3_stride1(&o, b, row, h);
    case Im2colKernel::b3x3x1s2:
        return im2col_b_3x3x1_stride2(&o, b, row, h);
    case Im2colKernel::u8_one_row:
        return im2col_u8(&o, 8, h, b, in_w, din, fh, fw, sh, sw);
    case Im2colKernel::u8_two_row:
        return im2col_u8_och_gt_32(&o, 8, h, b, in_w, din, fh, fw, 1, 1);
    case Im2colKernel::h3x3x3s2:
        return im2col_h_3x3x3_stride2(&o, hw, row, h);
    case Im2colKernel::h4x4x1s4:
        return im2col_h_4x4x1_stride4(&o, hw, h, in_w);
    case Im2colKernel::h3x3x3s1:
        return im2col_h_3x3x3_stride1(&o, hw, h, in_w);
    case Im2colKernel::h3x3x1s1:
        return im2col_h_3x3x1_stride1(&o, hw, h, in_w);
    case Im2colKernel::h2x2x1s2:
        return im2col_h_2x2x1_stride2(&o, hw, h, in_w);
    case Im2colKernel::u16_one_row:
        return im2col_u16(&o, hw, h, in_w, din, fh, fw, sh, sw);
    case Im2colKernel::f32_3x3x3s2:
        return im2col_cast_3x3x3_stride2(&o, f, row, h);
    case Im2colKernel::f32_3x3x3s1:
        return im2col_cast_3x3x3_stride1(&o, f, row, h);
    case Im2colKernel::f32_3x3x1s1:
        return im2col_cast_3x3x1_stride1(&o, f, row, h);
    case Im2colKernel::f32_rows:
        return im2col_cast_f32(&o, f, h, in_w, din, fh, fw, sh, sw);
    }
}

namespace {
// A stride-2 image spread over the workers is streamed past the caches, and the convolution after it would
// read it back from memory: each share then reads into its core the rows its worker's run of the convolution
// gathers first (first_read), its own rows and those of the shares done by then, none waited for.
void spread_warmed(OpGraph *graph, const S2dRows &call) {
    constexpr u32 kMaxRuns = 64;
    KestrelNNEnv *env = graph != nullptr ? graph->run_env : nullptr;
    const u32 units = call.units(), runs = env != nullptr ? env->share_threads() : 1;
    const bool warm = call.kernel != S2dKernel::k3x3s4 && runs <= kMaxRuns && stream::streaming_allowed();
    std::array<std::atomic<bool>, kMaxRuns> done{};
    ops::spread_indexed_shares(graph, 0, units, call.unit_bytes() * units / ops::kPrepShareBytes,
                               [&](u32 k, u32 shares, u32 a, u32 b) {
                                   call.run(a, b);
                                   if (!warm || shares == 1) return;
                                   done[k].store(true, std::memory_order_release);
                                   const auto [ra, rb] = call.first_read(k, runs);
                                   call.warm(std::max(ra, a), std::min(rb, b));
                                   for (u32 q = 0; q < shares; ++q) {
                                       const u32 qa = std::max(ra, ops::share_start(units, shares, q));
                                       const u32 qb = std::min(rb, ops::share_start(units, shares, q + 1));
                                       if (q != k && qa < qb && done[q].load(std::memory_order_acquire))
                                           call.warm(qa, qb);
                                   }
                               });
}
} // namespace

template <class Rows> void run_spread(OpGraph *graph, const Rows &call) {
    if constexpr (std::is_same_v<Rows, S2dRows>)
        spread_warmed(graph, call);
    else
        spread_units(graph, 0, call.units(), call.unit_bytes(), [&call](u32 a, u32 b) { call.run(a, b); });
}
template void run_spread(OpGraph *, const S2dRows &);
template void run_spread(OpGraph *, const Im2colRows &);

} // namespace kxn::conv

KXN_OP_FILE("conv_prep/conv_rearrange", kxn::conv::kRearrangeOps)
