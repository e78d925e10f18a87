// fp16 layer norm over depth, older operator set: the same moments, gamma copy and normalize steps as the
// current set (its intermediate words are binary32 here too), the older one-shot moments by Welford over
// the chunks and a lane merge of equal halves, and the table operators that only the graph preparation runs.

#include <iterator>

#include "fp16_layernorm_common.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"

namespace {

constexpr char kFile[] = "fp16_layernorm_compat";

using kxn::fp16norm::Moments;

using Ops = kxn::fp16norm::DepthOps<kFile>;
template <Moments F, typename O, typename X, typename T, typename E = T>
using MomentsOp = Ops::MomentsOp<F, O, X, T, E>;
template <typename X, typename M, typename Be> using NormalizeOp = Ops::NormalizeOp<X, M, Be>;
using namespace kxn::fp16norm::tensors;

constexpr kxn::OpImplDef kFp16LayerNormCompatOps[] = {
    kxn::op_entry<MomentsOp<Moments::welford, fi, ce, ff>>("v::layernorm_2d_fp16_moments",
                                                           "layernorm_2d_fp16_moments@fi.ce.ff*3"),
    kxn::op_entry<MomentsOp<Moments::welford, Fi, Ce, Ff>>("v::layernorm_2d_fp16_moments.tcm",
                                                           "layernorm_2d_fp16_moments.tcm@Fi.Ce.Ff*3"),
    kxn::op_entry<MomentsOp<Moments::oneshot_older, fi, ce, ff, ff>>("v::layernorm_2d_fp16_oneshot_moments",
                                                                     "layernorm_2d_fp16_oneshot_moments@fi.ce.ff*3"),
    kxn::op_entry<MomentsOp<Moments::oneshot_older, Fi, Ce, Ff, ff>>(
        "v::layernorm_2d_fp16_oneshot_moments.tcm", "layernorm_2d_fp16_oneshot_moments.tcm@Fi.Ce.Ff*2.ff"),
    // The chunk weight, lane-merge and one-shot M2 tables are made by the graph preparation and reach the
    // moment operators as tensors: a serialized graph cannot name these.
    kxn::op_inert_entry("v::compute_m2_update_recips_oneshot", "compute_m2_update_recips_oneshot@ff.t"),
    kxn::op_inert_entry("v::compute_mean_update_recips", "compute_mean_update_recips@ff.s4"),
    kxn::op_inert_entry("v::compute_m2_update_recips", "compute_m2_update_recips@ff.s4"),
    kxn::op_entry<NormalizeOp<ce, fi, ff>>("v::layernorm_2d_fp16_normalize",
                                           "layernorm_2d_fp16_normalize@ce*2.fi.ff.fi"),
    kxn::op_entry<NormalizeOp<Ce, Fi, Ff>>("v::layernorm_2d_fp16_normalize.tcm",
                                           "layernorm_2d_fp16_normalize.tcm@Ce*2.Fi.Ff.Fi"),
    kxn::op_entry<Ops::GammaOp>("v::layernorm_2d_fp16_preprocess_gamma", "layernorm_2d_fp16_preprocess_gamma@fi.ff"),
};
static_assert(std::size(kFp16LayerNormCompatOps) == 10);

} // namespace

KXN_OP_FILE("norm/fp16_layernorm_compat", kFp16LayerNormCompatOps)
