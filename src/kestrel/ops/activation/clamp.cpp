// Clamp: every element limited to [lo, hi] given by two scalar tensors, in single precision, through the
// element interfaces (any tensor type) or directly on flat float buffers, by one kernel run where input and
// output have one shape.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "clamp.h"
#include "each_coord.h"
#include "eltwise/eltwise_f32.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kFile = "clamp";

// The scalar at (0, 0, 0, 0), or the first float of a flat float buffer; false when there is none.
template <typename T> bool scalar_of(const T &t, float &v) {
    unsigned d[4];
    if (!kxn::ops::rank4_dims(t, d) || d[0] == 0 || d[1] == 0 || d[2] == 0 || d[3] == 0) return false;
    const long c[4] = {0, 0, 0, 0};
    if constexpr (std::is_same_v<T, Tensor>) {
        const kxn::InterfaceRef ir = t.interface();
        v = ir.entry->read_float(ir.obj, t.element_addr(4, c, nullptr));
    } else {
        v = *t.element_ptr(4, c);
    }
    return true;
}

template <typename T> bool same_dims(const T &a, const T &b) {
    for (unsigned i = 0; i < 4; ++i)
        if (a.dim(i) != b.dim(i)) return false;
    return true;
}

} // namespace

template <typename T, typename Op> int clamp_impl(T &out, const T &in, const T &lo_t, const T &hi_t) {
    unsigned d[4] = {};
    const bool rank_ok = kxn::ops::rank4_dims(in, d) && out.rank() == 4;
    if (GetLogPriorityLevel() > 10) {
        const auto z = [](unsigned v) { return static_cast<std::ptrdiff_t>(v); };
        NN_LOG(11, "%s:47:%s execute... dims=%zdx%zdx%zdx%zd \n", kFile, Op::name, z(d[0]), z(d[1]), z(d[2]), z(d[3]));
        NN_LOG(11, "%s:48:ins=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    }
    float lo = 0.0f, hi = 0.0f;
    if (!rank_ok || !scalar_of(lo_t, lo) || !scalar_of(hi_t, hi)) return kxn::ops::kUnsupported;
    if (!(hi > lo)) {
        NN_LOG_ERROR("%s:53::ERROR:clamp: lo %f not < hi %f\n", kFile, static_cast<double>(lo),
                     static_cast<double>(hi));
        return -1;
    }
    constexpr bool any_type = std::is_same_v<T, Tensor>;
    if constexpr (any_type) out.set_dims(in);
    // The output is written at the input's coordinates: it must hold them.
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < d[i]) return kxn::ops::kUnsupported;
    if constexpr (!any_type && std::is_same_v<Op, clamp_operation<float>>) {
        // One shape: one run of the kernel over the elements, which the walk would visit in this order.
        const std::uint64_t n = kxn::ops::saturated_product({d[0], d[1], d[2], d[3]});
        if (same_dims(out, in) && n <= in.total_storage_elements() && n <= out.total_storage_elements()) {
            kxn::clamp_flat_f32(static_cast<float *>(out.storage), static_cast<const float *>(in.storage),
                                static_cast<std::uint32_t>(n), lo, hi);
            return 0;
        }
    }
    const Op op{};
    [[maybe_unused]] const kxn::InterfaceRef ii = in.interface(), oi = out.interface();
    kxn::codeop::each_coord(d, [&](const long *c) {
        if constexpr (any_type) {
            const float x = ii.entry->read_float(ii.obj, in.element_addr(4, c, nullptr));
            oi.entry->write_float(oi.obj, out.element_addr(4, c, nullptr), op(x, lo, hi));
        } else {
            *out.element_ptr(4, c) = op(*in.element_ptr(4, c), lo, hi);
        }
    });
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

constexpr kxn::OpImplDef kClampOps[] = {
    kxn::op_entry<kxn::ops::GenericOnClassOp<&clamp_impl<Tensor, clamp_operation<float>>,
                                             &clamp_impl<CT<PlainFloat>, clamp_operation<float>>, CT<PlainFloat>, 4,
                                             Tensor, Tensor, Tensor>>("v::Clamp", "Clamp@t*4"),
    kxn::op_entry<kxn::ops::ImplOp<&clamp_impl<CT<PlainFloat>, clamp_operation<float>>, CT<PlainFloat>, CT<PlainFloat>,
                                   CT<PlainFloat>, CT<PlainFloat>>>("v::Clamp", "Clamp@ff*4"),
};
static_assert(std::size(kClampOps) == 2);

} // namespace

KXN_OP_FILE("activation/clamp", kClampOps)

template int clamp_impl<ConcreteTensor<Tdefs::PlainFloat>, clamp_operation<float>>(
    ConcreteTensor<Tdefs::PlainFloat> &, const ConcreteTensor<Tdefs::PlainFloat> &,
    const ConcreteTensor<Tdefs::PlainFloat> &, const ConcreteTensor<Tdefs::PlainFloat> &);
