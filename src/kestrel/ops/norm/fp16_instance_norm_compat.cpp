// fp16 instance norm, older operator set: the same chain as the current set (its intermediate words are
// binary32 here too), and the weight-table operator that only the graph preparation runs.

#include <iterator>

#include "fp16_instance_norm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

namespace {

constexpr const char *kFile = "fp16_instance_norm_compat";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <typename P, typename X> int compute_welford_partial_sums(P &partial, const X &x, const P &weights) {
    return kxn::fp16norm::welford_partial_sums(kFile, partial, x, weights);
}
template <typename X, typename M, typename G>
int instance_norm_from_welfords_fp16(X &out, const X &x, const M &merged, const G &gamma, const M &beta) {
    return kxn::fp16norm::instance_norm_apply<false>(kFile, out, x, merged, gamma, beta);
}

template <typename P, typename X> using TileOp = kxn::ops::ImplOp<&compute_welford_partial_sums<P, X>, P, X, P>;
template <typename X, typename M, typename G>
using ApplyOp = kxn::ops::ImplOp<&instance_norm_from_welfords_fp16<X, M, G>, X, X, M, G, M>;

constexpr kxn::OpImplDef kFp16InstanceNormCompatOps[] = {
    // The weight table (row k = 1 / (k + 1)) is made by the graph preparation and reaches the tile operator
    // as a tensor: a serialized graph cannot name this.
    kxn::op_inert_entry("v::InstanceNorm.fp16.compute_welford_inv_weights",
                        "InstanceNorm.fp16.compute_welford_inv_weights@ff.t"),
    kxn::op_entry<TileOp<CT<PlainFloat>, CT<F16Crouton>>>("v::InstanceNorm.fp16.compute_welford_partial_sums",
                                                          "InstanceNorm.fp16.compute_welford_partial_sums@ff.ce.ff"),
    kxn::op_entry<TileOp<CT<PlainFloat_TCM>, CT<F16Crouton_TCM>>>(
        "v::InstanceNorm.fp16.compute_welford_partial_sums.tcm",
        "InstanceNorm.fp16.compute_welford_partial_sums.tcm@Ff.Ce.Ff"),
    kxn::op_entry<ApplyOp<CT<F16Crouton>, CT<PlainFloat>, CT<PlainFloat16>>>("v::InstanceNorm.fp16",
                                                                             "InstanceNorm.fp16@ce*2.ff.fe.ff"),
    kxn::op_entry<ApplyOp<CT<F16Crouton_TCM>, CT<PlainFloat_TCM>, CT<PlainFloat16_TCM>>>(
        "v::InstanceNorm.fp16.tcm", "InstanceNorm.fp16.tcm@Ce*2.Ff.Fe.Ff"),
};
static_assert(std::size(kFp16InstanceNormCompatOps) == 5);

} // namespace

KXN_OP_FILE("norm/fp16_instance_norm_compat", kFp16InstanceNormCompatOps)
