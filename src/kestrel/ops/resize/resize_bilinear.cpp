// The reference bilinear resize over generic tensors, in single precision through the tensors' element
// interfaces: align_corners and half_pixel_centers fix the coordinate mapping of each axis, and a batch whose
// input and output sizes differ is interpolated as a third axis (the trilinear form shares the body).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "resize_axis.h"

namespace {

constexpr const char *kFile = "resize_bilinear";
constexpr int kBothFlags = 255;

// A flag operand: its value truncated toward zero is not 0 (a NaN counts as set).
bool flag_of(const Tensor &t) {
    return std::trunc(kxn::ops::scalar_at_origin(t)) != 0.0f;
}

// The two neighbours of output index o on one axis and the fraction between them.
struct Taps {
    long i0, i1;
    float f;
};
Taps taps(unsigned o, float s, bool half_pixel, unsigned in_size) {
    const float x = half_pixel ? std::fma(static_cast<float>(o) + 0.5f, s, -0.5f) : static_cast<float>(o) * s;
    const float lo = std::max(std::floor(x), 0.0f);
    const float hi = std::min(std::ceil(x), static_cast<float>(in_size) - 1.0f);
    // The clamp to the last index only guards against rounding; x never reaches beyond it.
    const long i0 = std::min(static_cast<long>(lo), static_cast<long>(in_size) - 1);
    return {i0, std::max(static_cast<long>(hi), 0L), x - lo};
}

template <typename Ttype> int resize_bilinear_impl(Ttype &out, const Ttype &in, const Ttype &align, const Ttype &hpc) {
    unsigned id[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(out, od);
    float s[3];
    for (unsigned k = 0; k < 3; ++k)
        s[k] = static_cast<float>(id[k]) / static_cast<float>(od[k]);
    const bool align_corners = flag_of(align), half_pixel = flag_of(hpc);
    if (align_corners && half_pixel) {
        NN_LOG_ERROR("%s:105::ERROR:Only one of align corners or half pixel centers may be true simultaniously\n",
                     kFile);
        return kBothFlags;
    }
    if (align_corners)
        for (unsigned k = 0; k < 3; ++k)
            if (od[k] > 1) s[k] = static_cast<float>(id[k] - 1) / static_cast<float>(od[k] - 1);
    if (od[0] == 0) return 0;
    // The output's depth is not read, but nothing is written past it; an input without elements to sample
    // gives nothing to blend.
    const unsigned depth = std::min(id[3], od[3]);
    if (od[1] == 0 || od[2] == 0 || depth == 0) return 0;
    if (id[0] == 0 || id[1] == 0 || id[2] == 0) {
        NN_LOG_ERROR("%s:112::ERROR:resize of an empty input %ux%ux%u\n", kFile, id[0], id[1], id[2]);
        return kBothFlags;
    }
    const bool blend_batches = id[0] != od[0];
    kxn::ops::Coords c{};
    auto at = [&](long b, long h, long w, unsigned d) { return kxn::ops::resize_read(in, c, b, h, w, d); };
    for (unsigned ob = 0; ob < od[0]; ++ob) {
        const Taps tb = blend_batches ? taps(ob, s[0], half_pixel, id[0]) : Taps{long(ob), long(ob), 0.0f};
        for (unsigned oh = 0; oh < od[1]; ++oh) {
            const Taps th = taps(oh, s[1], half_pixel, id[1]);
            for (unsigned ow = 0; ow < od[2]; ++ow) {
                const Taps tw = taps(ow, s[2], half_pixel, id[2]);
                const float fh = th.f, fw = tw.f, gh = 1.0f - fh, gw = 1.0f - fw;
                for (unsigned d = 0; d < depth; ++d) {
                    float r;
                    if (!blend_batches) {
                        r = gw * (fh * at(tb.i0, th.i1, tw.i0, d));
                        r = std::fma(gh * at(tb.i0, th.i0, tw.i0, d), gw, r);
                        r = std::fma(gh * at(tb.i0, th.i0, tw.i1, d), fw, r);
                        r = std::fma(fh * at(tb.i0, th.i1, tw.i1, d), fw, r);
                    } else {
                        const float fb = tb.f, gb = 1.0f - fb;
                        r = ((gb * at(tb.i0, th.i0, tw.i1, d)) * gh) * fw;
                        r = std::fma((gb * at(tb.i0, th.i0, tw.i0, d)) * gh, gw, r);
                        r = std::fma((gb * at(tb.i0, th.i1, tw.i0, d)) * fh, gw, r);
                        r = std::fma((gb * at(tb.i0, th.i1, tw.i1, d)) * fh, fw, r);
                        r = std::fma((fb * at(tb.i1, th.i0, tw.i0, d)) * gh, gw, r);
                        r = std::fma((fb * at(tb.i1, th.i0, tw.i1, d)) * gh, fw, r);
                        r = std::fma((fb * at(tb.i1, th.i1, tw.i0, d)) * fh, gw, r);
                        r = std::fma((fb * at(tb.i1, th.i1, tw.i1, d)) * fh, fw, r);
                    }
                    kxn::ops::resize_write(out, c, ob, oh, ow, d, r);
                }
            }
        }
    }
    return 0;
}

// The trilinear op runs the same body under its own name.
template <typename Ttype> int resize_trilinear_impl(Ttype &out, const Ttype &in, const Ttype &align, const Ttype &hpc) {
    return resize_bilinear_impl<Ttype>(out, in, align, hpc);
}

using BilinearOp = kxn::ops::ImplOp<&resize_bilinear_impl<Tensor>, Tensor, Tensor, Tensor, Tensor>;
using TrilinearOp = kxn::ops::ImplOp<&resize_trilinear_impl<Tensor>, Tensor, Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kResizeBilinearOps[] = {
    kxn::op_entry<BilinearOp>("v::ResizeBilinear", "ResizeBilinear@t*4"),
    kxn::op_entry<TrilinearOp>("v::ResizeTrilinear", "ResizeTrilinear@t*4"),
};
static_assert(std::size(kResizeBilinearOps) == 2);

} // namespace

KXN_OP_FILE("resize/resize_bilinear", kResizeBilinearOps)
