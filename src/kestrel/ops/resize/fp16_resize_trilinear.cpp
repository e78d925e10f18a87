// Trilinear resize of fp16 crouton tensors over height, width and channels, element by element in float:
// height and width follow the half-pixel mapping with the scales given as operands, the channel axis a
// half-pixel mapping with the align-corners ratio of the two depths. The batch is not resized.
//
// The scales are graph operands and the depths the tensors': a single output channel reads source channel
// 0 (its ratio would divide by zero), and NaN, infinite or huge coordinates give the first or last index.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "resize_axis.h"
#include "twin_op.h"

namespace {

template <typename T> using CT = ConcreteTensor<T>;

// One axis of output index o: the lower index, the upper one and the fraction.
struct Tap {
    long i0, i1;
    float f;
};
Tap tap(unsigned o, float scale, unsigned n) {
    float v = std::fmax((static_cast<float>(o) + 0.5f) * scale - 0.5f, 0.0f); // fmax drops a NaN
    if (!(v < 8388608.0f)) v = static_cast<float>(n - 1);
    const float fl = std::floor(v);
    const long i0 = std::min(static_cast<long>(fl), static_cast<long>(n) - 1);
    return {i0, std::min(i0 + 1, static_cast<long>(n) - 1), v - fl};
}

template <typename T>
int fp16_resize_trilinear(T &out, const T &in, const Tensor &, const Tensor &, const Tensor &hs, const Tensor &,
                          const Tensor &ws, const Tensor &, const Tensor &, const Tensor &) {
    const float sh = kxn::ops::scalar_at_origin(hs), sw = kxn::ops::scalar_at_origin(ws);
    unsigned id[4], od[4];
    kxn::ops::resize_dims4(in, id);
    kxn::ops::resize_dims4(out, od);
    const float rd = od[3] > 1 ? static_cast<float>((double(id[3]) - 1) / (double(od[3]) - 1)) : 0.0f;
    if (od[0] == 0 || id[1] == 0 || id[2] == 0 || id[3] == 0) return 0;
    const unsigned batches = std::min(od[0], id[0]);
    kxn::ops::Coords c{};
    for (unsigned b = 0; b < batches; ++b)
        for (unsigned y = 0; y < od[1]; ++y) {
            const Tap ty = tap(y, sh, id[1]);
            for (unsigned x = 0; x < od[2]; ++x) {
                const Tap tx = tap(x, sw, id[2]);
                for (unsigned d = 0; d < od[3]; ++d) {
                    const Tap td = tap(d, rd, id[3]);
                    auto v = [&](long h, long w, long ch) { return kxn::ops::resize_read(in, c, b, h, w, ch); };
                    const float fy = ty.f, fx = tx.f, fd = td.f, gy = 1.0f - fy, gx = 1.0f - fx, gd = 1.0f - fd;
                    float s = fd * (gx * (gy * v(ty.i0, tx.i0, td.i1)));
                    s += gd * (gx * (gy * v(ty.i0, tx.i0, td.i0)));
                    s += gd * (fx * (gy * v(ty.i0, tx.i1, td.i0)));
                    s += fd * (fx * (gy * v(ty.i0, tx.i1, td.i1)));
                    s += gd * (gx * (fy * v(ty.i1, tx.i0, td.i0)));
                    s += fd * (gx * (fy * v(ty.i1, tx.i0, td.i1)));
                    s += gd * (fx * (fy * v(ty.i1, tx.i1, td.i0)));
                    s += fd * (fx * (fy * v(ty.i1, tx.i1, td.i1)));
                    kxn::ops::resize_write(out, c, b, y, x, d, s);
                }
            }
        }
    return 0;
}

template <typename T> struct Trilinear {
    static int run(T &out, const T &in, const Tensor &a, const Tensor &b, const Tensor &c, const Tensor &d,
                   const Tensor &e, const Tensor &f, const Tensor &g, const Tensor &h) {
        return fp16_resize_trilinear(out, in, a, b, c, d, e, f, g, h);
    }
};

using namespace Tdefs;
using TrilinearOp = kxn::ops::TwinImplOp<Trilinear, CT<F16Crouton>, CT<F16Crouton_TCM>, Tensor, Tensor, Tensor, Tensor,
                                         Tensor, Tensor, Tensor, Tensor>;

constexpr kxn::OpImplDef kFp16ResizeTrilinearOps[] = {
    kxn::op_entry<TrilinearOp>("v::ResizeTrilinear.fp16", "ResizeTrilinear.fp16@ce*2.t*8"),
    kxn::op_entry<TrilinearOp>("v::ResizeTrilinear.fp16.tcm", "ResizeTrilinear.fp16.tcm@Ce*2.t*8"),
};
static_assert(std::size(kFp16ResizeTrilinearOps) == 2);

} // namespace

KXN_OP_FILE("resize/fp16_resize_trilinear", kFp16ResizeTrilinearOps)
