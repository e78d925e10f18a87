// fp16 instance norm, current operator set: the tile's Welford partial moments, gamma's pair duplication,
// and the apply step from the merged moments (with its rectifier form).

#include <iterator>

#include "fp16_instance_norm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

namespace {

// Binds the three shared instance-norm templates to operator names, once for ordinary tensors and
// once for TCM ones, with the rectifier form for TCM only. A graph first takes partial moments of
// a tile, and the apply step later consumes merged moments together with gamma whose channels were
// duplicated. The wrappers add just the log name and the fixed parameter types.
constexpr const char *kFile = "fp16_instance_norm";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

// The weight table shares type P with the output, so a TCM tile needs its table in TCM too.
template <typename P, typename X> int compute_welford_partial_sums_sf(P &partial, const X &x, const P &weights) {
    return kxn::fp16norm::welford_partial_sums(kFile, partial, x, weights);
}
int preprocess_gamma(CT<PlainFloat16> &out, const CT<PlainFloat16> &in) {
    return kxn::fp16norm::preprocess_gamma(kFile, out, in);
}
// Relu is a compile-time choice, so each form needs its own table entry; beta shares type M with
// the merged moments.
template <bool Relu, typename X, typename M, typename G>
int instance_norm_from_welfords_sf_fp16(X &out, const X &x, const M &merged, const G &gamma, const M &beta) {
    return kxn::fp16norm::instance_norm_apply<Relu>(kFile, out, x, merged, gamma, beta);
}

template <typename P, typename X> using TileOp = kxn::ops::ImplOp<&compute_welford_partial_sums_sf<P, X>, P, X, P>;
template <bool Relu, typename X, typename M, typename G>
using ApplyOp = kxn::ops::ImplOp<&instance_norm_from_welfords_sf_fp16<Relu, X, M, G>, X, X, M, G, M>;

// Types and signature string must agree operand by operand, output first: ce*2.ff.fe.ff stands
// beside X, X, M, G, M.
constexpr kxn::OpImplDef kFp16InstanceNormOps[] = {
    kxn::op_entry<TileOp<CT<PlainFloat>, CT<F16Crouton>>>("v::InstanceNorm.fp16.compute_welford_partial_sums_sf",
                                                          "InstanceNorm.fp16.compute_welford_partial_sums_sf@ff.ce.ff"),
    kxn::op_entry<TileOp<CT<PlainFloat_TCM>, CT<F16Crouton_TCM>>>(
        "v::InstanceNorm.fp16.compute_welford_partial_sums_sf.tcm",
        "InstanceNorm.fp16.compute_welford_partial_sums_sf.tcm@Ff.Ce.Ff"),
    kxn::op_entry<kxn::ops::ImplOp<&preprocess_gamma, CT<PlainFloat16>, CT<PlainFloat16>>>(
        "v::preprocess_gamma.fp16", "preprocess_gamma.fp16@fe*2"),
    kxn::op_entry<ApplyOp<false, CT<F16Crouton>, CT<PlainFloat>, CT<PlainFloat16>>>(
        "v::InstanceNorm_sf.fp16", "InstanceNorm_sf.fp16@ce*2.ff.fe.ff"),
    kxn::op_entry<ApplyOp<false, CT<F16Crouton_TCM>, CT<PlainFloat_TCM>, CT<PlainFloat16_TCM>>>(
        "v::InstanceNorm_sf.fp16.tcm", "InstanceNorm_sf.fp16.tcm@Ce*2.Ff.Fe.Ff"),
    kxn::op_entry<ApplyOp<true, CT<F16Crouton_TCM>, CT<PlainFloat_TCM>, CT<PlainFloat16_TCM>>>(
        "v::InstanceNorm_sf.fp16.tcm.relu", "InstanceNorm_sf.fp16.tcm.relu@Ce*2.Ff.Fe.Ff"),
};
// Adding or dropping an entry must change this count too.
static_assert(std::size(kFp16InstanceNormOps) == 6);

} // namespace

KXN_OP_FILE("norm/fp16_instance_norm", kFp16InstanceNormOps)
