// Half-precision sign: 1.0 above zero, -1.0 below, +0 for either zero and a NaN. Every row of every
// tile is computed; the tile writes keep to the tensor's rows.

#include <iterator>

#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16unary_ops;
constexpr const char *kFile = "fp16_elementwise_sign";

template <typename T> int element_wise_sign_fp16_tiling(CT<T> &out, const CT<T> &in) {
    return unary_by_tiles<&kxn::f16unary::sign_fp16, true>(out, in, kFile);
}
template <typename T> using Sign = kxn::ops::ImplOp<&element_wise_sign_fp16_tiling<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Sign<PlainFloat16>>("v::ElementWiseSign_fp16", "ElementWiseSign_fp16@fe*2"),
    kxn::op_entry<Sign<PlainFloat16_TCM>>("v::ElementWiseSign_fp16", "ElementWiseSign_fp16@Fe*2"),
    kxn::op_entry<Sign<F16Crouton>>("v::ElementWiseSign_fp16", "ElementWiseSign_fp16@ce*2"),
    kxn::op_entry<Sign<F16Crouton_TCM>>("v::ElementWiseSign_fp16", "ElementWiseSign_fp16@Ce*2"),
};
static_assert(std::size(kOps) == 4);

} // namespace

KXN_OP_FILE("unary/fp16_elementwise_sign", kOps)
