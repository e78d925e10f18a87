// Bicubic resize of height and width, the generic reference: each output value the cubic-convolution
// interpolation of its 4 x 4 neighbourhood (parameter A from an operand), in float through the tensors'
// element interfaces, taps past the border repeating the edge.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "crouton_views.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "resize/resize_cubic.h"
#include "resize_axis.h"
#include "resize_row_bands.h"
#include "resizecubic.h"
#include "twin_op.h"

namespace {

// An integer operand: the value truncated toward zero (a NaN is 0, magnitudes past the int range saturate).
std::int32_t int_of(const Tensor &t) {
    const float v = kxn::ops::scalar_at_origin(t);
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0f, 2147483520.0f));
}

// p1 + t (c1 + t (c2 + t c3)) with the Keys coefficients of A, in Horner order with fused multiply-adds.
float cubic(float a, float t, float p0, float p1, float p2, float p3) {
    const float c1 = a * (p0 - p2);
    const float c2 = -2.0f * a * p0 - (a + 3.0f) * p1 + (2.0f * a + 3.0f) * p2 + a * p3;
    const float c3 = a * (p0 - p3) + (a + 2.0f) * (p1 - p2);
    return std::fma(t, std::fma(t, std::fma(t, c3, c2), c1), p1);
}

// Source coordinate of output o along an axis of n inputs.
float source(unsigned o, float scale, std::int32_t mode, unsigned n) {
    if (mode == 0) return static_cast<float>(o) * scale;
    if (mode == 2 && n == 1) return 0.0f;
    return std::fma(static_cast<float>(o) + 0.5f, scale, -0.5f);
}

struct Taps {
    long at[4];
    float t;
};
Taps taps(float c, unsigned n) {
    const float f = std::floor(c);
    // Coordinates come from the dims: finite, and far inside the long range.
    const long i0 = static_cast<long>(f);
    Taps r{};
    r.t = c - f;
    for (int i = 0; i < 4; ++i)
        r.at[i] = std::clamp<long>(i0 - 1 + i, 0, long(n) - 1);
    return r;
}

// The reference over values: the coefficient, align_corners and the coordinate mode.
int bicubic_reference(Tensor &out, const Tensor &in, float a, bool ac, std::int32_t mode) {
    NN_LOG(1, "%s:74:WARNING:Executing resize bicubic reference ....\n", "resizecubic");
    unsigned id[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(out, od);
    if (id[0] == 0 || id[1] == 0 || id[2] == 0 || od[1] == 0 || od[2] == 0) return 0;
    float sh = static_cast<float>(id[1]) / static_cast<float>(od[1]);
    float sw = static_cast<float>(id[2]) / static_cast<float>(od[2]);
    if (ac && od[1] > 1) sh = static_cast<float>(id[1] - 1) / static_cast<float>(od[1] - 1);
    if (ac && od[2] > 1) sw = static_cast<float>(id[2] - 1) / static_cast<float>(od[2] - 1);
    const unsigned batches = std::min(od[0], id[0]), depth = std::min(od[3], id[3]);
    kxn::ops::Coords c{};
    for (unsigned b = 0; b < batches; ++b)
        for (unsigned oy = 0; oy < od[1]; ++oy) {
            const Taps ty = taps(source(oy, sh, mode, id[1]), id[1]);
            for (unsigned ox = 0; ox < od[2]; ++ox) {
                const Taps tx = taps(source(ox, sw, mode, id[2]), id[2]);
                for (unsigned d = 0; d < depth; ++d) {
                    float h[4];
                    for (int i = 0; i < 4; ++i) {
                        auto f = [&](int j) { return kxn::ops::resize_read(in, c, b, ty.at[i], tx.at[j], d); };
                        h[i] = cubic(a, tx.t, f(0), f(1), f(2), f(3));
                    }
                    kxn::ops::resize_write(out, c, b, oy, ox, d, cubic(a, ty.t, h[0], h[1], h[2], h[3]));
                }
            }
        }
    return 0;
}

int resize_bicubic_impl(Tensor &out, const Tensor &in, const Tensor &coeff, const Tensor &align, const Tensor &mode) {
    return bicubic_reference(out, in, kxn::ops::scalar_at_origin(coeff), int_of(align) != 0, int_of(mode));
}

// --- the fixed-ratio 16-bit crouton forms ---

// v 2^shift rounded half away from zero, saturated to the signed 16-bit range.
std::int32_t q16(double v, int shift) {
    const double x = std::round(std::ldexp(v, shift));
    return static_cast<std::int32_t>(std::clamp(std::isnan(x) ? 0.0 : x, -32768.0, 32767.0));
}

} // namespace

namespace kxn::resize_cubic {

CubicKernel choose(float step_a, float step_b, std::int32_t half_pixel) {
    if (step_a == 0.5f && step_b == 0.5f) return half_pixel != 0 ? CubicKernel::x2_hpc : CubicKernel::x2;
    if (step_a == 0.25f && step_b == 0.25f) return half_pixel != 0 ? CubicKernel::x4_hpc : CubicKernel::x4;
    return CubicKernel::none;
}

kxn::resize_cubic_params params(float a, float ratio, std::int32_t in_offset, std::int32_t out_offset,
                                std::int32_t row_offset) {
    kxn::resize_cubic_params p{};
    int e = 0;
    if (std::fabs(a) > 1.0f && std::isfinite(a)) {
        std::frexp(std::fabs(a), &e); // |a| = f 2^e with 1/2 <= f < 1: the exponent of |a| is e - 1
        p.s = 11 - (e - 1);
    } else {
        p.s = 12;
    }
    p.s = std::clamp(p.s, 0, 30);
    p.a_q = q16(a, p.s);
    if (!(ratio > 1.0f)) {
        p.m = q16(ratio, 15);
        p.lsh = 0;
    } else {
        std::frexp(ratio, &e);
        const int ex = e - 1;
        p.m = q16(ratio, 14 - ex);
        p.lsh = std::clamp(ex + 1, 0, 31);
    }
    p.in_offset = in_offset;
    p.out_offset = out_offset;
    p.row_offset = row_offset;
    return p;
}

} // namespace kxn::resize_cubic

namespace {

// One thread's time for a 32-channel output pixel of the cubic kernels, as measured on this host (for how
// many shares a call is worth).
constexpr std::size_t kCubicPixelNanos = 200;

// The kernel's output over the environment's vector workers in bands of whole output block rows. Every
// output row takes its four input rows afresh, so bands repeat nothing: a band from output row R (a
// multiple of 8, so R / r is whole) starts at input row row_offset + R / r and gives its rows the whole
// call's codes (an offset held to the 32-bit range sits past any input and clamps as the whole call does).
template <typename K>
void cubic_bands(const kxn::crouton_desc &out, const kxn::resize_cubic_params &p, std::uint32_t r, kxn::OpGraph *graph,
                 K &&kernel) {
    kxn::ops::spread_block_rows(graph, out, kCubicPixelNanos, [&](const kxn::crouton_desc &o, std::uint32_t r0) {
        kxn::resize_cubic_params band = p;
        band.row_offset = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t{p.row_offset} + r0 / r, std::numeric_limits<std::int32_t>::max()));
        kernel(&o, &band);
    });
}

template <typename T>
int bicubic_special(T &out, const T &in, const Tensor &coeff, std::int32_t ac, std::int32_t hpc, const Tensor &step_a,
                    const Tensor &row_offset, const Tensor &step_b, bool seven, kxn::OpGraph *graph) {
    if (seven && ac != 0 && hpc != 0) {
        NN_LOG_ERROR("%s:1242::ERROR:Can not set both align_corners and half_pixels_centers for ResizeCubic!\n",
                     "resizecubic");
        return 7;
    }
    const float a = kxn::ops::scalar_at_origin(coeff);
    const kxn::resize_cubic::CubicKernel k =
        kxn::resize_cubic::choose(kxn::ops::scalar_at_origin(step_a), kxn::ops::scalar_at_origin(step_b), hpc);
    bool fits = out.rank() == 4 && in.rank() == 4 && in.dim(3) <= out.dim(3);
    for (unsigned d = 0; d < 4 && fits; ++d)
        fits = out.shape_ptr->pad_offsets[d] == 0 && in.shape_ptr->pad_offsets[d] == 0;
    // A ratio without a kernel, or tensors the kernels cannot address, take the reference on the same
    // operands, so no output is left as it was.
    if (k == kxn::resize_cubic::CubicKernel::none || !fits)
        return bicubic_reference(out, in, a, ac != 0, hpc != 0 ? 1 : 0);
    const float ratio = in.interface_scale() * out.interface_scale_recip();
    const kxn::resize_cubic_params p =
        kxn::resize_cubic::params(a, ratio, in.interface_offset(), out.interface_offset(), int_of(row_offset));
    if (in.dim(1) == 0 || in.dim(2) == 0 || out.dim(1) == 0 || out.dim(2) == 0) return 0;
    kxn::ops::CroutonSliceViews v = kxn::ops::crouton_slice_views<2>(out, in, out.dim(2), out.dim(1));
    const unsigned batches = std::min(in.dim(0), out.dim(0));
    for (unsigned b = 0; b < batches; ++b, v.out.blocktab += v.out_batch, v.in.blocktab += v.in_batch) {
        const kxn::crouton_desc &i = v.in;
        switch (k) {
        case kxn::resize_cubic::CubicKernel::x2:
            cubic_bands(v.out, p, 2, graph, [&](auto *o, auto *q) { resizecubic_h_x2(o, &i, q); });
            break;
        case kxn::resize_cubic::CubicKernel::x2_hpc:
            cubic_bands(v.out, p, 2, graph, [&](auto *o, auto *q) { resizecubic_h_x2_hpc(o, &i, q); });
            break;
        case kxn::resize_cubic::CubicKernel::x4:
            cubic_bands(v.out, p, 4, graph, [&](auto *o, auto *q) { resizecubic_h_x4(o, &i, q); });
            break;
        case kxn::resize_cubic::CubicKernel::x4_hpc:
            cubic_bands(v.out, p, 4, graph, [&](auto *o, auto *q) { resizecubic_h_x4_hpc(o, &i, q); });
            break;
        case kxn::resize_cubic::CubicKernel::none:
            break;
        }
    }
    return 0;
}

template <typename T> struct Special7 {
    static int run(T &out, const T &in, const Tensor &coeff, const Tensor &ac, const Tensor &hpc, const Tensor &sa,
                   const Tensor &row, const Tensor &sb, const Tensor &, kxn::OpGraph *graph) {
        return bicubic_special(out, in, coeff, int_of(ac), int_of(hpc), sa, row, sb, true, graph);
    }
};
template <typename T> struct Special5 {
    static int run(T &out, const T &in, const Tensor &coeff, const Tensor &sa, const Tensor &row, const Tensor &sb,
                   const Tensor &, kxn::OpGraph *graph) {
        return bicubic_special(out, in, coeff, 0, 0, sa, row, sb, false, graph);
    }
};

using namespace Tdefs;
template <typename Tt> using CT = ConcreteTensor<Tt>;
using Special7Op = kxn::ops::TwinImplOp<Special7, CT<QUint16Crouton>, CT<QUint16Crouton_TCM>, Tensor, Tensor, Tensor,
                                        Tensor, Tensor, Tensor, Tensor>;
using Special5Op =
    kxn::ops::TwinImplOp<Special5, CT<QUint16Crouton>, CT<QUint16Crouton_TCM>, Tensor, Tensor, Tensor, Tensor, Tensor>;
using CubicOp = kxn::ops::ImplOp<&resize_bicubic_impl, Tensor, Tensor, Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kResizeCubicOps[] = {
    kxn::op_entry<CubicOp>("v::ResizeCubic", "ResizeCubic@t*5"),
    kxn::op_entry<Special7Op>("v::ResizeCubic_special", "ResizeCubic_special@cH*2.t*7"),
    kxn::op_entry<Special7Op>("v::ResizeCubic_special.tcm", "ResizeCubic_special.tcm@CH*2.t*7"),
    kxn::op_entry<Special5Op>("v::ResizeCubic_special", "ResizeCubic_special@cH*2.t*5"),
    kxn::op_entry<Special5Op>("v::ResizeCubic_special.tcm", "ResizeCubic_special.tcm@CH*2.t*5"),
};
static_assert(std::size(kResizeCubicOps) == 5);

} // namespace

KXN_OP_FILE("resize/resizecubic", kResizeCubicOps)
