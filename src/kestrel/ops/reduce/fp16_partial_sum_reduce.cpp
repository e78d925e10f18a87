// The element-by-element sum of partial-sum tensors (b, 1, 1, d) of floats: the first input, then each
// further one in list order, each addressed with its own dims.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "kxn/concrete_tensor.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"
#include "kxn/vector_view.h"

namespace kxn::ops::reduce {

using FloatT = ConcreteTensor<Tdefs::PlainFloat>;

// Row b of a partial-sum tensor, when it has one with room for d floats.
inline const float *sum_row(const FloatT &t, unsigned b, unsigned d) {
    const std::size_t stride = std::size_t(t.dim(1)) * t.dim(2) * t.dim(3);
    if (b >= t.dim(0) || d > stride) return nullptr;
    return static_cast<const float *>(const_cast<FloatT &>(t).raw_data()) + b * stride;
}

inline int partial_sum_reduce_impl(FloatT &out, const FloatT &first, vector_view<Tensor const *const> rest) {
    const unsigned B = out.dim(0), D = out.dim(3);
    const std::size_t stride = std::size_t(out.dim(1)) * out.dim(2) * D;
    auto *o = static_cast<float *>(out.raw_data());
    // Every input must hold the output's rows: check them all before anything is written.
    for (unsigned b = 0; b < B; ++b) {
        if (sum_row(first, b, D) == nullptr) return -1;
        for (Tensor const *t : rest)
            if (sum_row(*static_cast<const FloatT *>(t), b, D) == nullptr) return -1;
    }
    for (unsigned b = 0; b < B; ++b) {
        const float *f = sum_row(first, b, D);
        float *row = o + b * stride;
        for (unsigned d = 0; d < D; ++d)
            row[d] = f[d];
        for (Tensor const *t : rest) {
            const float *x = sum_row(*static_cast<const FloatT *>(t), b, D);
            for (unsigned d = 0; d < D; ++d)
                row[d] += x[d];
        }
    }
    return 0;
}

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
using ReduceOp = kxn::VariadicOp<&rd::partial_sum_reduce_impl, rd::FloatT, rd::FloatT, rd::FloatT>;

constexpr kxn::OpImplDef kPartialSumReduceOps[] = {
    kxn::op_entry<ReduceOp>("v::PartialSum_TileReduce", "PartialSum_TileReduce@ff*3"),
};
static_assert(std::size(kPartialSumReduceOps) == 1);

} // namespace

KXN_OP_FILE("reduce/fp16_partial_sum_reduce", kPartialSumReduceOps)
