// fp16 layer norm's merge of depth pieces into mean and rstd per position, older operator set: rstd by the two-step
// iteration, without the rescale.

#include <iterator>

#include "fp16_layernorm_common.h"
#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"

namespace {

constexpr char kFile[] = "fp16_layernorm_va_reduce_compat";

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;

template <typename M> using ReduceOp = kxn::fp16norm::DepthOps<kFile>::ReduceOp<false, M>;

constexpr kxn::OpImplDef kFp16LayerNormReduceOps[] = {
    kxn::op_entry<ReduceOp<CT<Int32>>>("v::layernorm_2d_fp16_va_reduce", "layernorm_2d_fp16_va_reduce@fi.t.ff.fi*4"),
    kxn::op_entry<ReduceOp<CT<Int32_TCM>>>("v::layernorm_2d_fp16_va_reduce.tcm",
                                           "layernorm_2d_fp16_va_reduce.tcm@Fi.t.ff.Fi*4"),
    // The factor tables are made by the graph preparation and reach the merge as tensors: a serialized
    // graph cannot name these.
    kxn::op_inert_entry("v::layernorm_2d_fp16_va_mean_recips", "layernorm_2d_fp16_va_mean_recips@fi.s4*2"),
    kxn::op_inert_entry("v::layernorm_2d_fp16_va_m2_recips", "layernorm_2d_fp16_va_m2_recips@fi.s4*2"),
};
static_assert(std::size(kFp16LayerNormReduceOps) == 4);

} // namespace

KXN_OP_FILE("norm/fp16_layernorm_va_reduce_compat", kFp16LayerNormReduceOps)
