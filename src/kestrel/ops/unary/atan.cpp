// Arctangent on unsigned 16-bit codes: a polynomial of the magnitude below 1, and pi/2 minus the
// arctangent of a polynomial reciprocal from 1 up, with the sign of the input restored.

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "unary16_walk.h"
#include "unary_16/unary_16.h"

template <typename T> int atan_opt(T &out, const T &in) {
    unsigned dims[4];
    for (unsigned i = 0; i < 4; ++i)
        dims[i] = in.dim(i);
    const kxn::unary16::TrigParams p = kxn::unary16::trig_params(in.interface_scale(), in.interface_offset(),
                                                                 out.interface_scale_recip(), out.interface_offset());
    kxn::ops::unary16_walk(out, in, dims, false, 8, &kxn::unary16::atan_u16, p);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using AtanOp = kxn::ops::ImplOp<&atan_opt<CT<T>>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kAtanOps[] = {
    kxn::op_entry<AtanOp<QuantUint16>>("v::Atan_16", "Atan_16@fH*2"),
    kxn::op_entry<AtanOp<QuantUint16_TCM>>("v::Atan_16", "Atan_16@FH*2"),
    kxn::op_entry<AtanOp<QUint16Crouton>>("v::Atan_16", "Atan_16@cH*2"),
    kxn::op_entry<AtanOp<QUint16Crouton_TCM>>("v::Atan_16", "Atan_16@CH*2"),
};
static_assert(std::size(kAtanOps) == 4);

} // namespace

KXN_OP_FILE("unary/atan", kAtanOps)
