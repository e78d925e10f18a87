// The reference comparisons (Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual): a scalar loop over
// real values with strict broadcasting (a dimension of size 1 against any), registered for tensors of any
// type, for flat float inputs and, for equality, for fp16 crouton inputs into an 8-bit crouton output.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "code_range.h"
#include "compare_ops.h"
#include "each_coord.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/interface.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace {

constexpr const char *kFile = "compare";
constexpr int kIncompatible = 2;

template <typename T> using CT = ConcreteTensor<T>;

template <typename InT> float read_input(const InT &t, const long *c, const kxn::InterfaceRef &ir) {
    if constexpr (std::is_same_v<InT, Tensor>) {
        return ir.entry->read_float(ir.obj, t.element_addr(4, c, nullptr));
    } else if constexpr (std::is_same_v<typename InT::element_type, Float16>) {
        return static_cast<float>(*t.element_ptr(4, c));
    } else {
        static_assert(std::is_same_v<typename InT::element_type, float>);
        return *t.element_ptr(4, c);
    }
}

} // namespace

template <typename OutT, typename InT, typename Op> int compare_impl(OutT &out, const InT &in1, const InT &in2) {
    unsigned a[4] = {}, b[4] = {}, o[4] = {};
    const bool rank_ok = kxn::ops::rank4_dims(in1, a) && kxn::ops::rank4_dims(in2, b);
    if (GetLogPriorityLevel() > 10) {
        const auto z = [](unsigned v) { return static_cast<std::ptrdiff_t>(v); };
        NN_LOG(11, "%s:61:%s execute... dims=%zdx%zdx%zdx%zd, %zdx%zdx%zdx%zd \n", kFile, Op::name, z(a[0]), z(a[1]),
               z(a[2]), z(a[3]), z(b[0]), z(b[1]), z(b[2]), z(b[3]));
        NN_LOG(11, "%s:63:ins=%p,%p out=%p\n", kFile, static_cast<const void *>(&in1), static_cast<const void *>(&in2),
               static_cast<const void *>(&out));
    }
    if (!rank_ok || out.rank() != 4) return kxn::ops::kUnsupported;
    long m1[4], m2[4];
    for (unsigned i = 0; i < 4; ++i) {
        if (a[i] == b[i]) {
            m1[i] = m2[i] = -1L;
            o[i] = a[i];
        } else if (a[i] == 1) {
            m1[i] = 0;
            m2[i] = -1L;
            o[i] = b[i];
        } else if (b[i] == 1) {
            m1[i] = -1L;
            m2[i] = 0;
            // An empty dimension against 1 has nothing to compare.
            o[i] = a[i];
        } else {
            NN_LOG_ERROR("%s:78::ERROR:incompatible on dim %d\n", kFile, static_cast<int>(i));
            return kIncompatible;
        }
    }
    constexpr bool any_type = std::is_same_v<OutT, Tensor>;
    if constexpr (any_type) out.set_dims(o);
    // The output is written at the broadcast dims: it must hold them.
    for (unsigned i = 0; i < 4; ++i)
        if (out.dim(i) < o[i]) return kxn::ops::kUnsupported;
    const Op op{};
    const kxn::InterfaceRef i1 = in1.interface(), i2 = in2.interface(), oi = out.interface();
    long c1[4], c2[4];
    kxn::codeop::each_coord(o, [&](const long *c) {
        for (unsigned k = 0; k < 4; ++k) {
            c1[k] = c[k] & m1[k];
            c2[k] = c[k] & m2[k];
        }
        const float v = op(read_input(in1, c1, i1), read_input(in2, c2, i2)) ? 1.0f : 0.0f;
        if constexpr (any_type) {
            oi.entry->write_float(oi.obj, out.element_addr(4, c, nullptr), v);
        } else {
            *out.element_ptr(4, c) = static_cast<std::uint8_t>(
                kxn::ops::real_to_code(v, out.interface_scale_recip(), out.interface_offset(), 255));
        }
    });
    return 0;
}

namespace {

using namespace Tdefs;

template <template <typename> class F>
using AnyOp = kxn::ops::ImplOp<&compare_impl<Tensor, Tensor, F<float>>, Tensor, Tensor, Tensor>;
template <template <typename> class F>
using FloatOp =
    kxn::ops::ImplOp<&compare_impl<Tensor, CT<PlainFloat>, F<float>>, Tensor, CT<PlainFloat>, CT<PlainFloat>>;
template <typename O, typename I>
using HalfEqualOp = kxn::ops::ImplOp<&compare_impl<CT<O>, CT<I>, equal_to_operation<float>>, CT<O>, CT<I>, CT<I>>;

constexpr kxn::OpImplDef kCompareOps[] = {
    kxn::op_entry<AnyOp<equal_to_operation>>("v::Equal", "Equal@t*3"),
    kxn::op_entry<AnyOp<not_equal_to_operation>>("v::NotEqual", "NotEqual@t*3"),
    kxn::op_entry<AnyOp<less_operation>>("v::Less", "Less@t*3"),
    kxn::op_entry<AnyOp<less_equal_operation>>("v::LessEqual", "LessEqual@t*3"),
    kxn::op_entry<AnyOp<greater_operation>>("v::Greater", "Greater@t*3"),
    kxn::op_entry<AnyOp<greater_equal_operation>>("v::GreaterEqual", "GreaterEqual@t*3"),
    kxn::op_entry<FloatOp<equal_to_operation>>("v::Equal", "Equal@t.ff*2"),
    kxn::op_entry<FloatOp<not_equal_to_operation>>("v::NotEqual", "NotEqual@t.ff*2"),
    kxn::op_entry<FloatOp<less_operation>>("v::Less", "Less@t.ff*2"),
    kxn::op_entry<FloatOp<less_equal_operation>>("v::LessEqual", "LessEqual@t.ff*2"),
    kxn::op_entry<FloatOp<greater_operation>>("v::Greater", "Greater@t.ff*2"),
    kxn::op_entry<FloatOp<greater_equal_operation>>("v::GreaterEqual", "GreaterEqual@t.ff*2"),
    kxn::op_entry<HalfEqualOp<QUint8Crouton, F16Crouton>>("v::Equal", "Equal@cB.ce*2"),
    kxn::op_entry<HalfEqualOp<QUint8Crouton_TCM, F16Crouton_TCM>>("v::Equal", "Equal@CB.Ce*2"),
};
static_assert(std::size(kCompareOps) == 14);

} // namespace

KXN_OP_FILE("compare_select/compare", kCompareOps)
