// fp16 layer norm over depth, older operator set: the same moments, gamma copy and normalize steps as the
// current set (its intermediate words are binary32 here too), the older one-shot moments by Welford over
// the chunks and a lane merge of equal halves, and the table operators that only the graph preparation runs.

#include <iterator>

#include "fp16_layernorm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

namespace {

constexpr const char *kFile = "fp16_layernorm_compat";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using kxn::fp16norm::Moments;

template <typename O, typename X, typename T>
int compute_welford_partial_sums_depth(O &out, const X &x, const T &weights, const T &lane_mean, const T &lane_m2) {
    return kxn::fp16norm::depth_moments<Moments::welford>(kFile, out, x, weights, lane_mean, lane_m2);
}
template <typename O, typename X, typename T, typename E>
int compute_depth_moments_full(O &out, const X &x, const T &weights, const T &m2_table, const E &eps) {
    return kxn::fp16norm::depth_moments<Moments::oneshot_older>(kFile, out, x, weights, m2_table, eps);
}
template <typename X, typename M, typename Be>
int layernorm_depth_normalize_full(X &out, const X &x, const M &gamma, const Be &beta, const M &moments) {
    return kxn::fp16norm::depth_normalize(kFile, out, x, gamma, beta, moments);
}
int layernorm_2d_fp16_preprocess_gamma(CT<Int32> &out, const CT<PlainFloat> &gamma) {
    return kxn::fp16norm::copy_gamma(kFile, out, gamma);
}

template <typename O, typename X, typename T>
using MomentsOp = kxn::ops::ImplOp<&compute_welford_partial_sums_depth<O, X, T>, O, X, T, T, T>;
template <typename O, typename X, typename T, typename E>
using OneShotOp = kxn::ops::ImplOp<&compute_depth_moments_full<O, X, T, E>, O, X, T, T, E>;
template <typename X, typename M, typename Be>
using NormalizeOp = kxn::ops::ImplOp<&layernorm_depth_normalize_full<X, M, Be>, X, X, M, Be, M>;

using Ce = CT<F16Crouton_TCM>;
using ce = CT<F16Crouton>;
using fi = CT<Int32>;
using Fi = CT<Int32_TCM>;
using ff = CT<PlainFloat>;
using Ff = CT<PlainFloat_TCM>;

constexpr kxn::OpImplDef kFp16LayerNormCompatOps[] = {
    kxn::op_entry<MomentsOp<fi, ce, ff>>("v::layernorm_2d_fp16_moments", "layernorm_2d_fp16_moments@fi.ce.ff*3"),
    kxn::op_entry<MomentsOp<Fi, Ce, Ff>>("v::layernorm_2d_fp16_moments.tcm",
                                         "layernorm_2d_fp16_moments.tcm@Fi.Ce.Ff*3"),
    kxn::op_entry<OneShotOp<fi, ce, ff, ff>>("v::layernorm_2d_fp16_oneshot_moments",
                                             "layernorm_2d_fp16_oneshot_moments@fi.ce.ff*3"),
    kxn::op_entry<OneShotOp<Fi, Ce, Ff, ff>>("v::layernorm_2d_fp16_oneshot_moments.tcm",
                                             "layernorm_2d_fp16_oneshot_moments.tcm@Fi.Ce.Ff*2.ff"),
    // The chunk weight, lane-merge and one-shot M2 tables are made by the graph preparation and reach the
    // moment operators as tensors: a serialized graph cannot name these.
    kxn::op_inert_entry("v::compute_m2_update_recips_oneshot", "compute_m2_update_recips_oneshot@ff.t"),
    kxn::op_inert_entry("v::compute_mean_update_recips", "compute_mean_update_recips@ff.s4"),
    kxn::op_inert_entry("v::compute_m2_update_recips", "compute_m2_update_recips@ff.s4"),
    kxn::op_entry<NormalizeOp<ce, fi, ff>>("v::layernorm_2d_fp16_normalize",
                                           "layernorm_2d_fp16_normalize@ce*2.fi.ff.fi"),
    kxn::op_entry<NormalizeOp<Ce, Fi, Ff>>("v::layernorm_2d_fp16_normalize.tcm",
                                           "layernorm_2d_fp16_normalize.tcm@Ce*2.Fi.Ff.Fi"),
    kxn::op_entry<kxn::ops::ImplOp<&layernorm_2d_fp16_preprocess_gamma, fi, ff>>(
        "v::layernorm_2d_fp16_preprocess_gamma", "layernorm_2d_fp16_preprocess_gamma@fi.ff"),
};
static_assert(std::size(kFp16LayerNormCompatOps) == 10);

} // namespace

KXN_OP_FILE("norm/fp16_layernorm_compat", kFp16LayerNormCompatOps)
