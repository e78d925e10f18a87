// Half-precision absolute value: the vector form clears the sign bit (a NaN keeps its payload); the reference form
// through the C library, on flat tensors only.

#include <cmath>
#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
// Binds two routes to the absolute value into one op table: the vector kernel driven by
// unary_by_tiles, and abs_of driven element by element by unary_reference. Either route returns
// kRefused before writing when an operand is not of rank 4 or the output is smaller than the input
// in some dimension.
constexpr const char *kFile = "fp16_abs";

float abs_of(float x) {
    return std::fabs(x);
}
template <typename O, typename I> int elementwise_abs_fp16_vexa(CT<O> &out, const CT<I> &in) {
    // With WholeTiles false the walk is held to min(h, 8) rows, so an input of height 3 is
    // computed 3 rows at a time.
    return unary_by_tiles<&kxn::f16unary::abs_fp16, false>(out, in, kFile);
}
template <typename T> int elementwise_abs_fp16_ref(CT<T> &out, const CT<T> &in) {
    // The text is itself the format string; its single %s receives kFile.
    return unary_reference<&abs_of>(out, in, kFile, "%s:21:WARNING:Executing elementwise abs reference code!\n");
}
template <typename O, typename I = O> using Vexa = kxn::ops::ImplOp<&elementwise_abs_fp16_vexa<O, I>, CT<O>, CT<I>>;
template <typename T> using Ref = kxn::ops::ImplOp<&elementwise_abs_fp16_ref<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Ref<PlainFloat16>>("v::ElementwiseAbs.fp16.ref", "ElementwiseAbs.fp16.ref@fe*2"),
    kxn::op_entry<Vexa<PlainFloat16>>("v::ElementwiseAbs.fp16", "ElementwiseAbs.fp16@fe*2"),
    kxn::op_entry<Vexa<PlainFloat16_TCM>>("v::ElementwiseAbs.fp16.tcm", "ElementwiseAbs.fp16.tcm@Fe*2"),
    kxn::op_entry<Vexa<F16Crouton>>("v::ElementwiseAbs.fp16", "ElementwiseAbs.fp16@ce*2"),
    kxn::op_entry<Vexa<F16Crouton_TCM>>("v::ElementwiseAbs.fp16.tcm", "ElementwiseAbs.fp16.tcm@Ce*2"),
};
static_assert(std::size(kOps) == 5);

} // namespace

KXN_OP_FILE("unary/fp16_abs", kOps)
