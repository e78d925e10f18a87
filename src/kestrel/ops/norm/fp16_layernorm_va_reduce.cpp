// fp16 layer norm's merge of depth pieces into mean and rstd per position, current operator set: the merged M2 from +0
// up to the smallest normal is rescaled before its reciprocal root, so that a subnormal variance keeps its precision.

#include <iterator>

#include "fp16_layernorm_common.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"

namespace {

constexpr char kFile[] = "fp16_layernorm_va_reduce";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <typename M> using ReduceOp = kxn::fp16norm::DepthOps<kFile>::ReduceOp<true, M>;

constexpr kxn::OpImplDef kFp16LayerNormReduceOps[] = {
    kxn::op_entry<ReduceOp<CT<Int32>>>("v::layernorm_2d_fp16_va_reduce_sf",
                                       "layernorm_2d_fp16_va_reduce_sf@fi.t.ff.fi*4"),
    kxn::op_entry<ReduceOp<CT<Int32_TCM>>>("v::layernorm_2d_fp16_va_reduce_sf.tcm",
                                           "layernorm_2d_fp16_va_reduce_sf.tcm@Fi.t.ff.Fi*4"),
    kxn::op_entry<ReduceOp<CT<PlainFloat>>>("v::layernorm_2d_fp16_va_reduce_sf",
                                            "layernorm_2d_fp16_va_reduce_sf@ff.t.ff*5"),
    kxn::op_entry<ReduceOp<CT<PlainFloat_TCM>>>("v::layernorm_2d_fp16_va_reduce_sf.tcm",
                                                "layernorm_2d_fp16_va_reduce_sf.tcm@Ff.t.ff.Ff*4"),
    // The factor tables are made by the graph preparation and reach the merge as tensors: a serialized
    // graph cannot name these.
    kxn::op_inert_entry("v::layernorm_2d_fp16_va_mean_recips_sf", "layernorm_2d_fp16_va_mean_recips_sf@fi.s4*2"),
    kxn::op_inert_entry("v::layernorm_2d_fp16_va_m2_recips_sf", "layernorm_2d_fp16_va_m2_recips_sf@fi.s4*2"),
};
static_assert(std::size(kFp16LayerNormReduceOps) == 6);

} // namespace

KXN_OP_FILE("norm/fp16_layernorm_va_reduce", kFp16LayerNormReduceOps)
