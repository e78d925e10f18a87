// Half-precision sine and cosine: a 16-bit phase of the turn count and a four-segment fixed-point cubic,
// tile by tile.

#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
// One template serves both functions: its Cos argument picks the kernel at compile time,
// unary_by_tiles checks the operands and walks the tiles, and the table registers each function
// for four tensor types.
constexpr const char *kFile = "fp16_cos_sin";

template <typename T, int Cos> int sin_cos_fp16_vexa(CT<T> &out, const CT<T> &in) {
    // Cos = 0 selects sin_fp16 and any other value cos_fp16; the choice is a template argument, so
    // no branch runs per tile.
    return unary_by_tiles < Cos ? &kxn::f16unary::cos_fp16 : &kxn::f16unary::sin_fp16, false > (out, in, kFile);
}
template <typename T, int Cos> using Op = kxn::ops::ImplOp<&sin_cos_fp16_vexa<T, Cos>, CT<T>, CT<T>>;

// The second argument must agree with the name: 0 on the Sin_fp16 entries, 1 on the Cos_fp16 ones.
constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Op<PlainFloat16, 0>>("v::Sin_fp16", "Sin_fp16@fe*2"),
    kxn::op_entry<Op<PlainFloat16_TCM, 0>>("v::Sin_fp16", "Sin_fp16@Fe*2"),
    kxn::op_entry<Op<F16Crouton, 0>>("v::Sin_fp16", "Sin_fp16@ce*2"),
    kxn::op_entry<Op<F16Crouton_TCM, 0>>("v::Sin_fp16", "Sin_fp16@Ce*2"),
    kxn::op_entry<Op<PlainFloat16, 1>>("v::Cos_fp16", "Cos_fp16@fe*2"),
    kxn::op_entry<Op<PlainFloat16_TCM, 1>>("v::Cos_fp16", "Cos_fp16@Fe*2"),
    kxn::op_entry<Op<F16Crouton, 1>>("v::Cos_fp16", "Cos_fp16@ce*2"),
    kxn::op_entry<Op<F16Crouton_TCM, 1>>("v::Cos_fp16", "Cos_fp16@Ce*2"),
};
static_assert(std::size(kOps) == 8);

} // namespace

KXN_OP_FILE("unary/fp16_cos_sin", kOps)
