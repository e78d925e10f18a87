// Welford merges of the fp16 normalizations' partial moments, current operator set: binary32 moment
// tensors merged piece after piece, handed on as mean and M2 or turned into mean x gamma and rstd.

#include <iterator>

#include "fp16_welford.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"

namespace {

// The merge code is shared with another operator set, so this name in the log tells which set
// refused.
constexpr const char *kFile = "fp16_va_wf32_depth_accumulate";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::fp16norm::Rest;

// The M2 factors come before the mean factors. Both have type M, so swapping them would still
// compile and give wrong moments. Each table holds 32 factors per tensor in rest: three further
// partials need 96 elements in each.
template <typename M, typename G>
int reduce_sf(M &out, const M &r_m2, const M &r_mean, const Tensor &scale, const CT<PlainFloat> &eps, const G &gamma,
              const M &first, Rest rest) {
    return kxn::fp16norm::welford_moments(kFile, out, r_m2, r_mean, scale, eps, gamma, first, rest);
}
// With an empty rest no factors are needed, and the first partial's mean and M2 are copied to the
// output unchanged.
template <typename M> int reduce_no_moments_sf(M &out, const M &r_m2, const M &r_mean, const M &first, Rest rest) {
    return kxn::fp16norm::welford_no_moments(kFile, out, r_m2, r_mean, first, rest);
}

// Gamma is bound to the moment tensors' own type here. The merge casts every tensor in rest to M,
// so later partials must have the first one's type.
template <typename M> using MomentsOp = kxn::VariadicOp<&reduce_sf<M, M>, M, M, M, M, Tensor, CT<PlainFloat>, M, M>;
template <typename M> using NoMomentsOp = kxn::VariadicOp<&reduce_no_moments_sf<M>, M, M, M, M, M>;

constexpr kxn::OpImplDef kWelfordSfOps[] = {
    kxn::op_entry<MomentsOp<CT<PlainFloat>>>("v::va_wf32_parallel_welford_sf",
                                             "va_wf32_parallel_welford_sf@ff*3.t.ff*4"),
    kxn::op_entry<MomentsOp<CT<PlainFloat_TCM>>>("v::va_wf32_parallel_welford_sf.tcm",
                                                 "va_wf32_parallel_welford_sf.tcm@Ff*3.t.ff.Ff*3"),
    kxn::op_entry<NoMomentsOp<CT<PlainFloat>>>("v::va_wf32_parallel_welford_no_moments_sf",
                                               "va_wf32_parallel_welford_no_moments_sf@ff*5"),
    kxn::op_entry<NoMomentsOp<CT<PlainFloat_TCM>>>("v::va_wf32_parallel_welford_no_moments_sf.tcm",
                                                   "va_wf32_parallel_welford_no_moments_sf.tcm@Ff*5"),
};
static_assert(std::size(kWelfordSfOps) == 4);

} // namespace

KXN_OP_FILE("norm/fp16_va_wf32_depth_accumulate", kWelfordSfOps)
