// The half-precision clamp between two limits on crouton tensors: the limits are read as floats on every
// execution and rounded to half (to nearest even) before the clamp, maximum first, so that a lower limit
// above the upper one gives the upper everywhere. Grids that agree block for block take the block kernel;
// others go tile by tile through each tensor's own layout.

#include <cstdint>

#include "code_op.h"
#include "crouton_grid.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "prelu/prelu.h"
#include "prelu_ops.h"

namespace {

using namespace kxn::codeop;
constexpr const char *kFile = "fp16_relu";

// A limit as a half: element (0, 0, 0, 0) read as a float; false (logged) for a tensor without elements.
bool limit_half(const Tensor &t, std::uint16_t &h) {
    if (t.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:%d::ERROR:limit tensor has no element\n", kFile, __LINE__);
        return false;
    }
    h = float_to_fp16_rne(kxn::ops::scalar_at_origin(t)).bits;
    return true;
}

} // namespace

template <typename T> int relu_minmax_fp16(T &out, const T &in, const Tensor &lo, const Tensor &hi) {
    if (GetLogPriorityLevel() > 10) {
        nyradsp_log(11, "%s:25:reluxy execute... dims=(%zdx%zdx%zdx%zd)\n", kFile, std::size_t(in.dim(0)),
                    std::size_t(in.dim(1)), std::size_t(in.dim(2)), std::size_t(in.dim(3)));
        nyradsp_log(11, "%s:26:in=%p out=%p\n", kFile, static_cast<const void *>(&in), static_cast<const void *>(&out));
    }
    std::uint16_t lower = 0, upper = 0;
    if (!limit_half(lo, lower) || !limit_half(hi, upper)) return kBadShape;
    const std::uint32_t limits = std::uint32_t(upper) << 16 | lower;
    if (kxn::ops::same_placement(out, in) && out.blocktab_len() == in.blocktab_len()) {
        relu_minmax_fp16_block(out.blocktab_ptr(), in.blocktab_ptr(), in.blocktab_len(), limits);
        return 0;
    }
    // Grids that differ: the same clamp tile by tile.
    if (!covers(out, in)) {
        NN_LOG_ERROR("%s:%d::ERROR:output dims do not hold the input's\n", kFile, __LINE__);
        return kBadShape;
    }
    tile_walk(out, in, 8, 4, 0, 0, [limits](void *o, const void *i) {
        void *const ot[1] = {o};
        void *const it[1] = {const_cast<void *>(i)};
        relu_minmax_fp16_block(ot, it, 1, limits);
    });
    return 0;
}

template int relu_minmax_fp16(ConcreteTensor<Tdefs::F16Crouton> &, const ConcreteTensor<Tdefs::F16Crouton> &,
                              const Tensor &, const Tensor &);

namespace {

using namespace Tdefs;
template <typename T> using MinMaxOp = CodeOp<&relu_minmax_fp16<ConcreteTensor<T>>, 4>;

constexpr kxn::OpImplDef kFp16ReluOps[] = {
    kxn::op_entry<MinMaxOp<F16Crouton>>("v::ReluMinMax.fp16", "ReluMinMax.fp16@ce*2.t*2"),
    kxn::op_entry<MinMaxOp<F16Crouton_TCM>>("v::ReluMinMax.fp16.tcm", "ReluMinMax.fp16.tcm@Ce*2.t*2"),
};
static_assert(std::size(kFp16ReluOps) == 2);

} // namespace

KXN_OP_FILE("activation/fp16_relu", kFp16ReluOps)
