// Bicubic resize of height and width, the generic reference: each output value the cubic-convolution
// interpolation of its 4 x 4 neighbourhood (parameter A from an operand), in float through the tensors'
// element interfaces, taps past the border repeating the edge.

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

int resize_bicubic_impl(Tensor &out, const Tensor &in, const Tensor &coeff, const Tensor &align, const Tensor &mode_t) {
    NN_LOG(1, "%s:74:WARNING:Executing resize bicubic reference ....\n", "resizecubic");
    unsigned id[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(out, od);
    const float a = kxn::ops::scalar_at_origin(coeff);
    const bool ac = int_of(align) != 0;
    const std::int32_t mode = int_of(mode_t);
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

using CubicOp = kxn::ops::ImplOp<&resize_bicubic_impl, Tensor, Tensor, Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kResizeCubicOps[] = {
    kxn::op_entry<CubicOp>("v::ResizeCubic", "ResizeCubic@t*5"),
};
static_assert(std::size(kResizeCubicOps) == 1);

} // namespace

KXN_OP_FILE("resize/resizecubic", kResizeCubicOps)
