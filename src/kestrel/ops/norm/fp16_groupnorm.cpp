// fp16 group norm's collection of per-channel moments into group moments, current operator set.

#include <iterator>

#include "fp16_groupnorm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/shape_tensor.h"

namespace {

// Registers a single group-norm operator that forwards its operands to the shared grouped_moments
// template; the true argument there selects the branch that takes x itself as rstd when |x| <=
// 1e-9.
constexpr const char *kFile = "fp16_groupnorm";

using namespace Tdefs;
using Floats = ConcreteTensor<PlainFloat>;
using Group = TensorSclrDT<DType::Int32>;

// Five operands are plain Floats, so swapping two of them, such as r_m2 and r_mean, still
// compiles: keep this order equal to the ImplOp list and the signature string. With 8 channels and
// group 3, channels 0 to 5 are written and 6 and 7 are left alone.
int wf32_va_parallel_welford_reduce_grouped_moments_sf(Floats &out, const Floats &r_m2, const Floats &r_mean,
                                                       const Tensor &scale, const Floats &eps, const Floats &gamma,
                                                       const Group &group, const Floats &moments) {
    return kxn::fp16norm::grouped_moments<true>(kFile, out, r_m2, r_mean, scale, eps, gamma, group, moments);
}

constexpr kxn::OpImplDef kFp16GroupNormOps[] = {
    kxn::op_entry<kxn::ops::ImplOp<&wf32_va_parallel_welford_reduce_grouped_moments_sf, Floats, Floats, Floats, Tensor,
                                   Floats, Floats, Group, Floats>>(
        "v::va_parallel_welford_reduce_grouped_moments_sf",
        "va_parallel_welford_reduce_grouped_moments_sf@ff*3.t.ff*2.ni.ff"),
};
static_assert(std::size(kFp16GroupNormOps) == 1);

} // namespace

KXN_OP_FILE("norm/fp16_groupnorm", kFp16GroupNormOps)
