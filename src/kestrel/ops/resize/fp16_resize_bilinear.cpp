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

#include "crouton_views.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "resize/resize_fixed.h"
#include "resize/resize_fp16.h"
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

template <typename T>
int fp16_resize_bilinear(T &out, const T &in, const Tensor &align, const Tensor &half, const Tensor &hs,
                         const Tensor &ho, const Tensor &ws, const Tensor &wo) {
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
            resizebilin_hf_x4(&v.out, &v.in, start_of(oh));
            break;
        case fr::Road::x2:
            resizebilin_hf_x2(&v.out, &v.in, start_of(oh));
            break;
        case fr::Road::hpc_x2:
            resizebilin_hf_hpc_x2(&v.out, &v.in, start_of(oh), start_of(ow));
            break;
        case fr::Road::x8:
            resizebilin_hf_x8(&v.out, &v.in, start_of(oh));
            break;
        case fr::Road::half:
            resizebilin_hf_xhalf(&v.out, &v.in, start_of(oh), start_of(ow));
            break;
        case fr::Road::general:
            for (std::uint32_t g = 0; g < groups; ++g)
                for (unsigned r = 0; r < Ho; ++r) {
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
            break;
        }
    }
    return 0;
}

template <typename T> struct Bilinear {
    static int run(T &out, const T &in, const Tensor &a, const Tensor &h, const Tensor &sh, const Tensor &oh,
                   const Tensor &sw, const Tensor &ow) {
        return fp16_resize_bilinear(out, in, a, h, sh, oh, sw, ow);
    }
};

using namespace Tdefs;
using BilinearOp =
    kxn::ops::TwinImplOp<Bilinear, CT<F16Crouton>, CT<F16Crouton_TCM>, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kFp16ResizeBilinearOps[] = {
    kxn::op_entry<BilinearOp>("v::ResizeBilinear.fp16", "ResizeBilinear.fp16@ce*2.t*6"),
    kxn::op_entry<BilinearOp>("v::ResizeBilinear.fp16.tcm", "ResizeBilinear.fp16.tcm@Ce*2.t*6"),
};
static_assert(std::size(kFp16ResizeBilinearOps) == 2);

} // namespace

KXN_OP_FILE("resize/fp16_resize_bilinear", kFp16ResizeBilinearOps)
