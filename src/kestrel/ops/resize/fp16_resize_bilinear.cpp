// Bilinear resize of fp16 crouton tensors from six scalar operands (the two coordinate flags, and per axis
// the scale and offset the graph derived from them): a single-pixel input is broadcast, the common
// power-of-two ratios run on fixed-ratio kernels in fp16 steps, and every other mapping on the general
// path, one output row at a time in float.
//
// The scales and offsets are graph operands: the general path clamps every source row and column to the
// input (the lower neighbours too), and a NaN or huge operand gives defined indices.

#include "fp16_resize_bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "argmax/argmax.h"
#include "crouton_views.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/typical_op.h"
#include "prep_spread.h"
#include "resize/resize_fixed.h"
#include "resize/resize_fp16.h"
#include "resize_row_bands.h"
#include "twin_op.h"

namespace kxn::fp16_resize {

Road choose(unsigned in_h, unsigned in_w, std::int32_t half_pixel, float sh, float oh, float sw, float ow) {
    (void)oh;
    if (in_h == 1 && in_w == 1) return Road::broadcast;
    const bool same = sh == sw;
    if (same && sh == 0.25f && half_pixel == 0 && ow == 0.0f) return Road::x4;
    if (same && sh == 0.5f && half_pixel == 0 && ow == 0.0f) return Road::x2;
    if (same && sh == 0.5f && half_pixel == 1) return Road::hpc_x2;
    if (same && sh == 0.125f && half_pixel == 0 && ow == 0.0f) return Road::x8;
    if (same && sh == 2.0f && half_pixel == 0) return Road::half;
    return Road::general;
}

} // namespace kxn::fp16_resize

namespace {

namespace fr = kxn::fp16_resize;
template <typename T> using CT = ConcreteTensor<T>;
constexpr const char *kFile = "fp16_resize_bilinear";

// A flag operand: the float truncated toward zero (a NaN is 0, magnitudes past the int range saturate).
std::int32_t flag_of(const Tensor &t) {
    const float v = kxn::ops::scalar_at_origin(t);
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0f, 2147483520.0f));
}
// A start row or column for the kernels: truncated toward zero, negative values and NaN 0.
std::uint32_t start_of(float v) {
    if (!(v > 0.0f)) return 0;
    return v >= 4294967040.0f ? 0xFFFFFF00u : static_cast<std::uint32_t>(v);
}
// v 2^32 rounded to nearest, halves away from zero; NaN 0, and magnitudes held to 2^62 so that the row and
// column walks stay inside 64 bits for any count the tensors can have.
std::int64_t fixed_of(float v) {
    if (std::isnan(v)) return 0;
    const double x = std::clamp(static_cast<double>(v) * 4294967296.0, -0x1p62, 0x1p62);
    return static_cast<std::int64_t>(std::round(x));
}

// One thread's time for a 32-channel output pixel of each kernel and of the general row, as
// measured on this host (for how many shares a call is worth).
constexpr std::size_t kHpcX2PixelNanos = 16, kGeneralPixelNanos = 12;
constexpr std::size_t kX2PixelNanos = 19, kX4PixelNanos = 17, kX8PixelNanos = 18, kHalfPixelNanos = 13;

// Half-pixel x2 over the environment's vector workers in bands of whole output column blocks. A band from
// output column C (a multiple of 4) reads from input column C / 2 - 1 of the call's start on, so each share
// blends every input row it reads once and adds only the columns at its edges, where bands of output rows
// would blend a quarter more input rows. Each band writes only its own blocks, and the kernel gives its
// columns the codes the whole call gives them.
void hpc_x2_bands(const kxn::crouton_desc &out, const kxn::crouton_desc &in, std::uint32_t row, std::uint32_t col,
                  kxn::OpGraph *graph) {
    const std::uint32_t blocks = (out.width + 3) / 4;
    const std::size_t block_nanos = kHpcX2PixelNanos * 4 * out.height * out.depth_blocks;
    kxn::ops::spread_work(graph, 0, blocks, block_nanos, [&](std::uint32_t b0, std::uint32_t b1) {
        kxn::crouton_desc o = out;
        const std::uint32_t c0 = 4 * b0;
        o.blocktab += std::size_t{b0} * out.depth_blocks;
        o.width = std::min(4 * b1, out.width) - c0;
        // The kernel starts output column 0 at input column base - 1 (base 0 for start 0, else start + 1):
        // the band's base is the call's plus C / 2. A base past the input reads its last column throughout,
        // as any larger one does, so the start is held to the kernel's range.
        const std::uint64_t base = (col == 0 ? 0 : std::uint64_t{col} + 1) + c0 / 2;
        const std::uint32_t start =
            c0 == 0 ? col : static_cast<std::uint32_t>(std::min<std::uint64_t>(base - 1, 0xFFFFFF00u));
        resizebilin_hf_hpc_x2(&o, &in, row, start);
    });
}

// x2, x4, x8 and 1/2 over the environment's vector workers in bands of whole output block rows. Their
// kernels start at input column 0 but take a start row: a band from output row R (a multiple of 8) starts
// at input row start + R / k for an upscale by k, start + 2 R for the 1/2, and gives its rows the codes the
// whole call gives them (any start at or past the last input row reads the last one, as the call does). An
// upscale's band blends each input row it reads once and repeats only the one at its lower edge; the 1/2
// reads disjoint rows.
template <typename K>
void row_bands(const kxn::crouton_desc &out, std::uint32_t row, std::uint32_t up, std::uint32_t down,
               std::size_t pixel_nanos, kxn::OpGraph *graph, K &&kernel) {
    kxn::ops::spread_block_rows(graph, out, pixel_nanos, [&](const kxn::crouton_desc &o, std::uint32_t r0) {
        const std::uint64_t first = std::uint64_t{row} + std::uint64_t{r0} * down / up;
        kernel(o, static_cast<std::uint32_t>(std::min<std::uint64_t>(first, 0xFFFFFFFFu)));
    });
}

template <typename T>
int fp16_resize_bilinear(T &out, const T &in, const Tensor &align, const Tensor &half, const Tensor &hs,
                         const Tensor &ho, const Tensor &ws, const Tensor &wo, kxn::OpGraph *graph) {
    const std::int32_t ac = flag_of(align), hpc = flag_of(half);
    if (ac != 0 && hpc != 0) {
        NN_LOG_ERROR("%s:27::ERROR:Can not set both align_corners and half_pixels_centers for ResizeBilinear!\n",
                     kFile);
        return 7;
    }
    const float sh = kxn::ops::scalar_at_origin(hs), oh = kxn::ops::scalar_at_origin(ho);
    const float sw = kxn::ops::scalar_at_origin(ws), ow = kxn::ops::scalar_at_origin(wo);
    // The kernels address blocks from the table's origin and produce the input's depth in the output.
    bool fits = out.rank() == 4 && in.rank() == 4 && in.dim(3) <= out.dim(3);
    for (unsigned k = 0; k < 4 && fits; ++k)
        fits = out.shape_ptr->pad_offsets[k] == 0 && in.shape_ptr->pad_offsets[k] == 0;
    if (!fits) {
        NN_LOG_ERROR("%s:40::ERROR:fp16 resize of padded or mismatched crouton tensors\n", kFile);
        return 7;
    }
    const unsigned H = in.dim(1), W = in.dim(2), Ho = out.dim(1), Wo = out.dim(2);
    if (H == 0 || W == 0 || Ho == 0 || Wo == 0 || in.dim(3) == 0) return 0;
    kxn::ops::CroutonSliceViews v = kxn::ops::crouton_slice_views<2>(out, in, Wo, Ho);
    const fr::Road road = fr::choose(H, W, hpc, sh, oh, sw, ow);
    const unsigned batches = std::min(in.dim(0), out.dim(0));
    const std::int64_t Sh = fixed_of(sh), Sw = fixed_of(sw), Oh = fixed_of(oh), Ow = fixed_of(ow);
    const std::uint32_t groups = (in.dim(3) + 31) / 32;
    for (unsigned b = 0; b < batches; ++b, v.out.blocktab += v.out_batch, v.in.blocktab += v.in_batch) {
        switch (road) {
        case fr::Road::broadcast:
            resizebilin_h_1x1toNxM(&v.out, &v.in);
            break;
        case fr::Road::x4:
            row_bands(v.out, start_of(oh), 4, 1, kX4PixelNanos, graph,
                      [&](const kxn::crouton_desc &o, std::uint32_t r) { resizebilin_hf_x4(&o, &v.in, r); });
            break;
        case fr::Road::x2:
            row_bands(v.out, start_of(oh), 2, 1, kX2PixelNanos, graph,
                      [&](const kxn::crouton_desc &o, std::uint32_t r) { resizebilin_hf_x2(&o, &v.in, r); });
            break;
        case fr::Road::hpc_x2:
            hpc_x2_bands(v.out, v.in, start_of(oh), start_of(ow), graph);
            break;
        case fr::Road::x8:
            row_bands(v.out, start_of(oh), 8, 1, kX8PixelNanos, graph,
                      [&](const kxn::crouton_desc &o, std::uint32_t r) { resizebilin_hf_x8(&o, &v.in, r); });
            break;
        case fr::Road::half:
            row_bands(
                v.out, start_of(oh), 1, 2, kHalfPixelNanos, graph,
                [&](const kxn::crouton_desc &o, std::uint32_t r) { resizebilin_hf_xhalf(&o, &v.in, r, start_of(ow)); });
            break;
        case fr::Road::general:
            // Every output row on its own: runs of rows over the workers.
            kxn::ops::spread_work(
                graph, 0, Ho, kGeneralPixelNanos * Wo * groups, [&](std::uint32_t r0, std::uint32_t r1) {
                    for (std::uint32_t g = 0; g < groups; ++g)
                        for (unsigned r = r0; r < r1; ++r) {
                            const auto y = static_cast<std::int64_t>(static_cast<std::uint64_t>(Oh) + 0x400u +
                                                                     std::uint64_t{r} * static_cast<std::uint64_t>(Sh));
                            std::uint32_t y0 = 0, frac = 0;
                            if (y >= 0) {
                                const std::int64_t ip = y >> 32;
                                y0 = static_cast<std::uint32_t>(std::min<std::int64_t>(ip, H - 1));
                                frac = static_cast<std::uint32_t>(y);
                            }
                            const std::uint32_t y1 = std::min(y0 + 1, H - 1);
                            void *const *ot = v.out.blocktab + std::size_t{r / 8} * v.out.row_blocks + g;
                            const void *const *i0 = v.in.blocktab + std::size_t{y0 / 8} * v.in.row_blocks + g;
                            const void *const *i1 = v.in.blocktab + std::size_t{y1 / 8} * v.in.row_blocks + g;
                            resizeBL_highprecision_row(ot, i0, i1, v.out.depth_blocks, v.in.depth_blocks, Wo, W, y0, y1,
                                                       0x3F800000u | (frac >> 9), Ow + 0x400, Sw, r);
                        }
                });
            break;
        }
    }
    return 0;
}

// --- fused upscale by 4 and arg-max over channels ---

// The label map's words: (1, H, W, d) Int32, row r at r W d; null unless it holds H x W x d of them.
const std::int32_t *label_words(const Tensor &t, unsigned h, unsigned w, unsigned &depth) {
    if (t.rank() != 4 || t.dim(1) != h || t.dim(2) != w || t.dim(0) < 1 || t.dim(3) < 1) return nullptr;
    depth = t.dim(3);
    const std::uint64_t n = std::uint64_t{h} * w * depth;
    if (std::uint64_t(t.total_storage_bytes()) < 4 * n) return nullptr;
    return static_cast<const std::int32_t *>(const_cast<Tensor &>(t).raw_data());
}

// The indices of the largest channel of the scores upscaled by 4 from input row oh, with the label map's
// uniform regions written as their label. The map holds one word per group of 4 output rows (one input row
// from the start on) and 32 output columns (8 input columns, and the next one the blend reads), in a heap
// buffer. What the kernel cannot serve (more than 32 channels, an output wider than 4 x W, more row groups
// than input rows from the start, a label map or an output too small) answers 7 with a line.
template <typename S>
int fp16_argmax_resize(Tensor &out, const S &scores, const Tensor &labels, const Tensor &align, const Tensor &half,
                       const Tensor &hs, const Tensor &ho) {
    if (flag_of(align) != 0 || flag_of(half) != 0) {
        NN_LOG_ERROR("%s:342::ERROR:Can not set either align_corners or half_pixels_centers for ResizeBilinear!\n",
                     kFile);
        return 7;
    }
    const float sh = kxn::ops::scalar_at_origin(hs), oh = kxn::ops::scalar_at_origin(ho);
    const std::uint32_t s = start_of(oh);
    if (scores.rank() != 4 || out.rank() != 4) {
        NN_LOG_ERROR("%s:344::ERROR:fp16 argmax resize takes rank-4 scores and indices\n", kFile);
        return 7;
    }
    const unsigned H = scores.dim(1), W = scores.dim(2), D = scores.dim(3);
    const unsigned out_h = out.dim(1), out_w = out.dim(2);
    unsigned ld = 0;
    const std::int32_t *lab = label_words(labels, H, W, ld);
    auto *dst = static_cast<std::int32_t *>(out.raw_data());
    bool padded = false;
    for (unsigned k = 0; k < 4; ++k)
        padded = padded || scores.shape_ptr->pad_offsets[k] != 0;
    if (out_h == 0 || out_w == 0) return 0;
    if (lab == nullptr || dst == nullptr ||
        std::uint64_t(out.total_storage_bytes()) < 4 * std::uint64_t{out_h} * out_w || D == 0 || D > 32 || W == 0 ||
        out_w > 4 * std::uint64_t{W} || std::uint64_t{s} + (out_h + 3) / 4 > H || padded) {
        NN_LOG_ERROR("%s:345::ERROR:fp16 argmax resize of %ux%ux%u into %ux%u from row %u is not served\n", kFile, H, W,
                     D, out_h, out_w, s);
        return 7;
    }
    const kxn::ops::CroutonSliceViews v = kxn::ops::crouton_slice_views<2>(scores, scores, out_w, out_h);
    const double per_row = sh > 0.0f ? double(v.in.row_blocks) / double(sh) : 0.0;
    kxn::crouton_desc o{
        nullptr, v.in.depth_blocks, static_cast<std::uint32_t>(std::clamp(per_row, 0.0, 4294967295.0)), out_w, out_h,
        D};
    // Map rows for the row groups, 32-column chunks each: a label when both input rows hold it over input
    // columns 8 g to min(8 g + 8, W - 1), else -1.
    const std::uint32_t groups = (out_h + 3) / 4, chunks = (out_w + 31) / 32;
    std::vector<std::int32_t> map(std::size_t{groups} * chunks, -1);
    auto label = [&](unsigned r, unsigned c) { return lab[(std::size_t{r} * W + c) * ld]; };
    for (std::uint32_t q = 0; q < groups; ++q) {
        const unsigned r0 = s + q, r1 = std::min(r0 + 1, H - 1);
        for (std::uint32_t g = 0; g < chunks; ++g) {
            const unsigned c0 = 8 * g;
            if (c0 >= W) continue;
            const unsigned c1 = std::min(8 * g + 8, W - 1);
            const std::int32_t l = label(r0, c0);
            bool same = l != -1;
            for (unsigned c = c0; c <= c1 && same; ++c)
                same = label(r0, c) == l && label(r1, c) == l;
            if (same) map[std::size_t{q} * chunks + g] = l;
        }
    }
    argmax_resize_bilinear_depth_fp16_vexa(&o, dst, &v.in, map.data(), static_cast<std::int32_t>(s));
    return 0;
}

// One output (the Int32 indices) and eight inputs: the fp16 scores, the Int32 label map and six scalars.
template <typename Out, typename Scores, typename Labels>
class ArgmaxResizeOp final : public kxn::TypicalOpIoBase<1, 8> {
public:
    explicit ArgmaxResizeOp(kxn::Deserz &d) : kxn::TypicalOpIoBase<1, 8>(d) {}
    int execute(kxn::OpGraph * /*graph*/, kxn::OsS /*context*/) const override { return run(); }
    int prepare(kxn::OpIoPtrs const & /*io*/, bool /*flag*/) override { return 0; }
    unsigned get_op_flags() const override { return 4; }
    const char *get_description() const override { return ""; }

private:
    int run() const {
        Tensor *out = outputs[0].get();
        const auto *scores = kxn::tensor_cast<const Scores>(inputs[0]);
        const auto *labels = kxn::tensor_cast<const Labels>(inputs[1]);
        if (kxn::tensor_cast<Out>(out) == nullptr || scores == nullptr || labels == nullptr) return 7;
        for (unsigned k = 2; k < 8; ++k)
            if (inputs[k] == nullptr) return 7;
        return fp16_argmax_resize(*out, *scores, *labels, *inputs[2], *inputs[3], *inputs[4], *inputs[5]);
    }
};

template <typename T> struct Bilinear {
    static int run(T &out, const T &in, const Tensor &a, const Tensor &h, const Tensor &sh, const Tensor &oh,
                   const Tensor &sw, const Tensor &ow, kxn::OpGraph *graph) {
        return fp16_resize_bilinear(out, in, a, h, sh, oh, sw, ow, graph);
    }
};

using namespace Tdefs;
using BilinearOp =
    kxn::ops::TwinImplOp<Bilinear, CT<F16Crouton>, CT<F16Crouton_TCM>, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>;

using ArgmaxTcmOp = ArgmaxResizeOp<CT<Int32_TCM>, CT<F16Crouton_TCM>, CT<Int32_TCM>>;
using ArgmaxMainOp = ArgmaxResizeOp<CT<Int32>, CT<F16Crouton>, CT<Int32>>;

constexpr kxn::OpImplDef kFp16ResizeBilinearOps[] = {
    kxn::op_entry<BilinearOp>("v::ResizeBilinear.fp16", "ResizeBilinear.fp16@ce*2.t*6"),
    kxn::op_entry<BilinearOp>("v::ResizeBilinear.fp16.tcm", "ResizeBilinear.fp16.tcm@Ce*2.t*6"),
    kxn::op_entry<ArgmaxTcmOp>("v::ArgmaxResize.f16.depth.tcm", "ArgmaxResize.f16.depth.tcm@Fi.Ce.Fi.t*6"),
    kxn::op_entry<ArgmaxMainOp>("v::ArgmaxResize.f16.depth", "ArgmaxResize.f16.depth@fi.ce.fi.t*6"),
};
static_assert(std::size(kFp16ResizeBilinearOps) == 4);

} // namespace

KXN_OP_FILE("resize/fp16_resize_bilinear", kFp16ResizeBilinearOps)
