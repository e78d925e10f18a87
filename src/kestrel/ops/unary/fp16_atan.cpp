// Half-precision arctangent: arguments of 1 and above folded through the fixed-point reciprocal, a
// two-segment quadratic; every row of every tile is computed.

#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
constexpr const char *kFile = "fp16_atan";

template <typename T> int atan_fp16_opt(CT<T> &out, const CT<T> &in) {
    return unary_by_tiles<&kxn::f16unary::atan_fp16, true>(out, in, kFile);
}
template <typename T> using Op = kxn::ops::ImplOp<&atan_fp16_opt<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Op<PlainFloat16>>("v::Atan_fp16", "Atan_fp16@fe*2"),
    kxn::op_entry<Op<PlainFloat16_TCM>>("v::Atan_fp16.tcm", "Atan_fp16.tcm@Fe*2"),
    kxn::op_entry<Op<F16Crouton>>("v::Atan_fp16", "Atan_fp16@ce*2"),
    kxn::op_entry<Op<F16Crouton_TCM>>("v::Atan_fp16.tcm", "Atan_fp16.tcm@Ce*2"),
};
static_assert(std::size(kOps) == 4);

} // namespace

KXN_OP_FILE("unary/fp16_atan", kOps)
