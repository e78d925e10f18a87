// Ceil on unsigned 16-bit codes: the real value in fixed point with its fraction bits, rounded up, then
// rescaled into the output's quantization.

#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "unary16_walk.h"
#include "unary_16/unary_16.h"

// Rounds 16-bit quantized values up to whole numbers: one kernel is registered for four tensor
// layouts, with its parameters computed once per call and applied by a shared walk. For example,
// input scale 0.5 and offset 10 make code 13 the real value 1.5, which rounds up to 2 and becomes
// code 8 at output scale 0.25 and offset 0.
template <typename T> int ceil_impl(T &out, const T &in) {
    unsigned dims[4];
    // The same call fills dims, so they are usable only after it succeeds.
    if (!kxn::ops::rank4_dims(in, dims)) return kxn::ops::kUnsupported;
    const kxn::unary16::CeilParams p = kxn::unary16::ceil_params(in.interface_scale(), in.interface_offset(),
                                                                 out.interface_scale_recip(), out.interface_offset());
    kxn::ops::unary16_walk(out, in, dims, true, 0, &kxn::unary16::ceil_u16, p);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using CeilOp = kxn::ops::ImplOp<&ceil_impl<CT<T>>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kCeilOps[] = {
    kxn::op_entry<CeilOp<QuantUint16>>("v::Ceil", "Ceil@fH*2"),
    kxn::op_entry<CeilOp<QuantUint16_TCM>>("v::Ceil", "Ceil@FH*2"),
    kxn::op_entry<CeilOp<QUint16Crouton>>("v::Ceil", "Ceil@cH*2"),
    kxn::op_entry<CeilOp<QUint16Crouton_TCM>>("v::Ceil", "Ceil@CH*2"),
};
static_assert(std::size(kCeilOps) == 4);

} // namespace

KXN_OP_FILE("unary/ceiling", kCeilOps)
