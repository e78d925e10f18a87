// Argmax and Argmin by reference: every element read and every index written through the tensors' value
// interfaces, so that any tensor type serves; the float form reads its flat float array directly. The
// first index of the extreme wins, and a NaN never replaces the running best.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "each_coord.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::ops::argminmax {

namespace {

constexpr const char *kFile = "argminmax";

// Truncation toward zero; NaN gives -1 and values past the int32 range saturate.
std::int32_t truncate_axis(float v) {
    if (v != v) return -1;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

ssize_t z(const Tensor &t, unsigned i) {
    return i < t.rank() ? static_cast<ssize_t>(t.dim(i)) : 1;
}

bool has_elements(const Tensor &t) {
    for (unsigned k = 0; k < t.rank(); ++k)
        if (t.dim(k) == 0) return false;
    return true;
}

template <typename In> unsigned rank_of(const In &in) {
    if constexpr (std::is_same_v<In, Tensor>)
        return in.rank();
    else
        return 4;
}

template <typename In> float element(const In &in, const long *c) {
    if constexpr (std::is_same_v<In, Tensor>) {
        return read_real(in, 4, c);
    } else {
        const auto *p = static_cast<const float *>(const_cast<In &>(in).raw_data());
        const std::size_t i =
            ((std::size_t(c[0]) * in.dim(1) + std::size_t(c[1])) * in.dim(2) + std::size_t(c[2])) * in.dim(3) +
            std::size_t(c[3]);
        return p[i];
    }
}

} // namespace

template <typename In, bool MAX> int argminmax_impl(Tensor &out, const In &in, const Tensor &axis) {
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:75:%s execute... dims=%zdx%zdx%zdx%zd \n", kFile, MAX ? "Argmax" : "Argmin", z(in, 0),
                    z(in, 1), z(in, 2), z(in, 3));
        nyradsp_log(11, "%s:77:ins=%p axis=%p out=%p\n", kFile, static_cast<const void *>(&in),
                    static_cast<const void *>(&axis), static_cast<const void *>(&out));
    }
    const unsigned R = rank_of(in);
    std::int64_t a = has_elements(axis) ? truncate_axis(scalar_at_origin(axis)) : -1 - std::int64_t{R};
    if (a < 0) a += R;
    if (a < 0 || a >= R) {
        nyradsp_log(0, "%s:82::ERROR:Argmax axis is out of range\n", kFile);
        return -1;
    }
    // The walk addresses four coordinates and reads each line's first element before its extent: tensors of
    // higher rank and empty lines are refused, and so is an output of another shape than the keep-dims one,
    // which the walk would address past its end.
    if (R > 4 || in.dim(static_cast<unsigned>(a)) == 0 || out.rank() != R) return -1;
    unsigned keep[4] = {1, 1, 1, 1};
    for (unsigned k = 0; k < R; ++k) {
        keep[k] = k == a ? 1u : in.dim(k);
        if (out.dim(k) != keep[k]) return -1;
    }
    out.set_dims(keep);
    unsigned ext[4] = {1, 1, 1, 1};
    for (unsigned k = 0; k < R; ++k)
        ext[k] = in.dim(k);
    const unsigned ax = static_cast<unsigned>(a);
    const unsigned n = ext[ax];
    ext[ax] = 1;
    kxn::codeop::each_coord(ext, [&](const long *c) {
        Coords e{};
        std::copy_n(c, e.size(), e.begin());

        float best = element(in, e.data());
        unsigned at = 0;
        for (unsigned i = 1; i < n; ++i) {
            e[ax] = i;
            const float v = element(in, e.data());
            if (MAX ? v > best : v < best) {
                best = v;
                at = i;
            }
        }
        write_real(out, 4, c, static_cast<float>(at));
    });
    return 0;
}

} // namespace kxn::ops::argminmax

namespace {

namespace am = kxn::ops::argminmax;
using FloatIn = ConcreteTensor<Tdefs::PlainFloat>;
template <typename In, bool MAX> using RefOp = kxn::ops::ImplOp<&am::argminmax_impl<In, MAX>, Tensor, In, Tensor>;

constexpr kxn::OpImplDef kArgminmaxOps[] = {
    kxn::op_entry<RefOp<Tensor, true>>("v::Argmax", "Argmax@t*3"),
    kxn::op_entry<RefOp<FloatIn, true>>("v::Argmax", "Argmax@t.ff.t"),
    kxn::op_entry<RefOp<Tensor, false>>("v::Argmin", "Argmin@t*3"),
    kxn::op_entry<RefOp<FloatIn, false>>("v::Argmin", "Argmin@t.ff.t"),
};
static_assert(std::size(kArgminmaxOps) == 4);

} // namespace

KXN_OP_FILE("argmax/argminmax", kArgminmaxOps)
