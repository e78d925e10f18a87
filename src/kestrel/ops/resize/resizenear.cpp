// The reference nearest-neighbour resize over generic tensors: align_corners and half_pixel_centers arrive
// as operands and the source index of every output index is computed in single precision, per axis (batch,
// height and width, each from the input's size to the output tensor's), element by element through the
// tensors' interfaces (a quantized output is requantized per element).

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

constexpr const char *kFile = "resizenear";
constexpr int kFailed = -1;

// A flag operand is set when its value does not compare equal to 0 (a NaN is set).
bool flag_of(const Tensor &t) {
    return !(kxn::ops::scalar_at_origin(t) == 0.0f);
}

float axis_scale(unsigned in, unsigned out, bool align_corners) {
    if (align_corners && out > 1)
        return static_cast<float>(static_cast<float>(in - 1) / (double{static_cast<float>(out)} - 1.0));
    return static_cast<float>(in) / static_cast<float>(out);
}

// The source of output index o over an input of n (at least 1) entries.
long source_index(unsigned o, float s, unsigned n, bool align_corners, bool half_pixel) {
    const long last = static_cast<long>(n) - 1;
    if (half_pixel) {
        // Never negative: s and o + 0.5 are.
        const auto i = static_cast<unsigned long>(std::floor(s * (static_cast<float>(o) + 0.5f)));
        return std::max(std::min(static_cast<long>(i), last), 0L);
    }
    const float x = s * static_cast<float>(o);
    return std::min(static_cast<long>(align_corners ? std::round(x) : std::floor(x)), last);
}

template <typename Ttype> int resizenear_shape(Ttype &out, const Ttype &in, const Ttype &align, const Ttype &hpc) {
    const bool align_corners = flag_of(align), half_pixel = flag_of(hpc);
    unsigned id[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(out, od);
    if (align_corners && half_pixel) {
        NN_LOG_ERROR("%s:60::ERROR:Only one of align corners or half pixel centers may be true simultaniously\n",
                     kFile);
        return kFailed;
    }
    float s[3];
    for (unsigned k = 0; k < 3; ++k)
        s[k] = axis_scale(id[k], od[k], align_corners);
    if (od[0] == 0) return 0;
    // The output's depth is not read, but nothing is written past it.
    const unsigned depth = std::min(id[3], od[3]);
    if (od[1] == 0 || od[2] == 0 || depth == 0) return 0;
    // An empty input has no element to take: the last index would lie before it.
    if (id[0] == 0 || id[1] == 0 || id[2] == 0) {
        NN_LOG_ERROR("%s:62::ERROR:resize of an empty input %ux%ux%u\n", kFile, id[0], id[1], id[2]);
        return kFailed;
    }
    kxn::ops::Coords c{};
    for (unsigned ob = 0; ob < od[0]; ++ob) {
        const long ib = source_index(ob, s[0], id[0], align_corners, half_pixel);
        for (unsigned oh = 0; oh < od[1]; ++oh) {
            const long ih = source_index(oh, s[1], id[1], align_corners, half_pixel);
            for (unsigned ow = 0; ow < od[2]; ++ow) {
                const long iw = source_index(ow, s[2], id[2], align_corners, half_pixel);
                for (unsigned d = 0; d < depth; ++d)
                    kxn::ops::resize_write(out, c, ob, oh, ow, d, kxn::ops::resize_read(in, c, ib, ih, iw, d));
            }
        }
    }
    return 0;
}

using NearestOp = kxn::ops::ImplOp<&resizenear_shape<Tensor>, Tensor, Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kResizeNearestOps[] = {
    kxn::op_entry<NearestOp>("v::ResizeNearestNeighbor", "ResizeNearestNeighbor@t*4"),
};
static_assert(std::size(kResizeNearestOps) == 1);

} // namespace

KXN_OP_FILE("resize/resizenear", kResizeNearestOps)
