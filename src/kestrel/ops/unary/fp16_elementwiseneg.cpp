// Half-precision negation: the vector form flips the sign bit (a NaN keeps its payload); the reference
// form negates the float, on flat tensors only. Output and input may lie in different memories.

#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
// Negates through a tiled vector kernel or a scalar reference, each behind a shared driver that
// checks the operands first. The vector wrapper keeps output and input types apart, which lets the
// table pair croutons across two memories; the reference is registered with one type for both.
constexpr const char *kFile = "fp16_elementwiseneg";

// Unary minus also turns +0 into -0, as flipping the sign bit does; 0 - x would give +0 there.
float neg_of(float x) {
    return -x;
}
template <typename O, typename I> int elementwise_neg_fp16_vexa(CT<O> &out, const CT<I> &in) {
    return unary_by_tiles<&kxn::f16unary::neg_fp16, false>(out, in, kFile);
}
template <typename O, typename I> int elementwise_neg_fp16_ref(CT<O> &out, const CT<I> &in) {
    return unary_reference<&neg_of>(out, in, kFile, "%s:23:WARNING:Executing elementwise negative reference code!\n");
}
template <typename O, typename I = O> using Vexa = kxn::ops::ImplOp<&elementwise_neg_fp16_vexa<O, I>, CT<O>, CT<I>>;
template <typename T> using Ref = kxn::ops::ImplOp<&elementwise_neg_fp16_ref<T, T>, CT<T>, CT<T>>;

// In the mixed entries the signature follows the same order as Vexa, output before input:
// Vexa<F16Crouton_TCM, F16Crouton> goes with Ce.ce.
constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Ref<PlainFloat16>>("v::ElementwiseNeg.fp16.ref", "ElementwiseNeg.fp16.ref@fe*2"),
    kxn::op_entry<Vexa<PlainFloat16>>("v::ElementwiseNeg.fp16", "ElementwiseNeg.fp16@fe*2"),
    kxn::op_entry<Vexa<PlainFloat16_TCM>>("v::ElementwiseNeg.fp16", "ElementwiseNeg.fp16@Fe*2"),
    kxn::op_entry<Vexa<F16Crouton>>("v::ElementwiseNeg.fp16", "ElementwiseNeg.fp16@ce*2"),
    kxn::op_entry<Vexa<F16Crouton_TCM, F16Crouton>>("v::ElementwiseNeg.fp16", "ElementwiseNeg.fp16@Ce.ce"),
    kxn::op_entry<Vexa<F16Crouton, F16Crouton_TCM>>("v::ElementwiseNeg.fp16", "ElementwiseNeg.fp16@ce.Ce"),
    kxn::op_entry<Vexa<F16Crouton_TCM>>("v::ElementwiseNeg.fp16.tcm", "ElementwiseNeg.fp16.tcm@Ce*2"),
};
static_assert(std::size(kOps) == 7);

} // namespace

KXN_OP_FILE("unary/fp16_elementwiseneg", kOps)
