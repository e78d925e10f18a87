// Abs and its dynamic-shape form on unsigned 16-bit codes: |x - zi| rescaled into the output's
// quantization, with three fraction bits carried to the last rounding.

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "unary16_walk.h"
#include "unary_16/unary_16.h"

template <typename T> int abs_16_impl(T &out, const T &in) {
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = in.dim(i);
    const kxn::unary16::AbsParams p = kxn::unary16::abs_params(in.interface_scale(), in.interface_offset(),
                                                               out.interface_scale_recip(), out.interface_offset());
    kxn::ops::unary16_walk(out, in, dims, false, 0, &kxn::unary16::abs_u16, p);
    return 0;
}

// The output takes the input's valid dims and the state they give; Abs runs for states 0, 1 and 4.
template <typename T> int abs_16_dyn_impl(T &out, const T &in) {
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = in.dim(i);
    out.set_valid_dims(dims);
    const unsigned r = static_cast<unsigned>(out.get_dynamic_state()) & 0xFFu;
    if (r == 5) return 103;
    if (r != 0 && r != 1 && r != 4) return 0;
    return abs_16_impl<T>(out, in);
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using AbsOp = kxn::ops::ImplOp<&abs_16_impl<CT<T>>, CT<T>, CT<T>>;
template <typename T> using AbsDynOp = kxn::ops::ImplOp<&abs_16_dyn_impl<CT<T>>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kAbsOps[] = {
    kxn::op_entry<AbsOp<QuantUint16>>("v::Abs", "Abs@fH*2"),
    kxn::op_entry<AbsOp<QuantUint16_TCM>>("v::Abs", "Abs@FH*2"),
    kxn::op_entry<AbsOp<QUint16Crouton>>("v::Abs", "Abs@cH*2"),
    kxn::op_entry<AbsOp<QUint16Crouton_TCM>>("v::Abs", "Abs@CH*2"),
    kxn::op_entry<AbsDynOp<QuantUint16>>("v::Abs_dyn", "Abs_dyn@fH*2"),
    kxn::op_entry<AbsDynOp<QuantUint16_TCM>>("v::Abs_dyn", "Abs_dyn@FH*2"),
    kxn::op_entry<AbsDynOp<QUint16Crouton>>("v::Abs_dyn", "Abs_dyn@cH*2"),
    kxn::op_entry<AbsDynOp<QUint16Crouton_TCM>>("v::Abs_dyn", "Abs_dyn@CH*2"),
};
static_assert(std::size(kAbsOps) == 8);

} // namespace

KXN_OP_FILE("unary/abs", kAbsOps)
