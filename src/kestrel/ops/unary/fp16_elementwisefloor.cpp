// Half-precision floor: the vector form clears the fraction bits and steps negative values down by one; the reference
// form through the C library, on flat tensors only.

#include <cmath>
#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
// Offers floor as a tiled vector kernel and as a scalar reference, both registered in one table.
// Each wrapper hands its operands to a shared driver, which checks rank and extent before the
// first write and returns kRefused or 0.
constexpr const char *kFile = "fp16_elementwisefloor";

// Rounds toward minus infinity, not toward zero: -1.5 gives -2, where dropping the fraction alone
// would give -1.
float floor_of(float x) {
    return std::floor(x);
}
template <typename O, typename I> int elementwise_floor_fp16_vexa(CT<O> &out, const CT<I> &in) {
    return unary_by_tiles<&kxn::f16unary::floor_fp16, false>(out, in, kFile);
}
template <typename T> int elementwise_floor_fp16_ref(CT<T> &out, const CT<T> &in) {
    // unary_reference logs this warning before it checks the shapes, so a refused call can
    // announce itself too.
    return unary_reference<&floor_of>(out, in, kFile, "%s:21:WARNING:Executing elementwise floor reference code!\n");
}
template <typename O, typename I = O> using Vexa = kxn::ops::ImplOp<&elementwise_floor_fp16_vexa<O, I>, CT<O>, CT<I>>;
template <typename T> using Ref = kxn::ops::ImplOp<&elementwise_floor_fp16_ref<T>, CT<T>, CT<T>>;

// The reference has its own op name, so it does not share a name with the vector form on the same
// flat type.
constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Ref<PlainFloat16>>("v::ElementwiseFloor.fp16.ref", "ElementwiseFloor.fp16.ref@fe*2"),
    kxn::op_entry<Vexa<PlainFloat16>>("v::ElementwiseFloor.fp16", "ElementwiseFloor.fp16@fe*2"),
    kxn::op_entry<Vexa<PlainFloat16_TCM>>("v::ElementwiseFloor.fp16.tcm", "ElementwiseFloor.fp16.tcm@Fe*2"),
    kxn::op_entry<Vexa<F16Crouton>>("v::ElementwiseFloor.fp16", "ElementwiseFloor.fp16@ce*2"),
    kxn::op_entry<Vexa<F16Crouton_TCM>>("v::ElementwiseFloor.fp16.tcm", "ElementwiseFloor.fp16.tcm@Ce*2"),
};
static_assert(std::size(kOps) == 5);

} // namespace

KXN_OP_FILE("unary/fp16_elementwisefloor", kOps)
