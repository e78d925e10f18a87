// The tile reduction of the instance-norm chain: the 64-bit sums and squares of several partial-sums
// tensors added channel by channel (low words carrying into the high words), as a variadic operator over
// any number of inputs. Every input must hold the output's batches and channels.

#include <cstdint>
#include <iterator>

#include "kxn/op_registration.h"
#include "kxn/variadic_op.h"
#include "layernorm_common.h"
#include "partial_sums.h"

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using Rest = kxn::vector_view<Tensor const *const>;
constexpr const char *kFile = "partial_sum_reduce";

template <typename S> int partial_sum(S &out, const S &first, Rest rest) {
    const std::uint64_t B = out.dim(0), D = out.dim(3);
    if (B == 0 || D == 0) return 0;
    bool ok = kxn::instnorm::holds_rows(kFile, "output", out, B, 1, 4, D) &&
              kxn::instnorm::holds_rows(kFile, "input", first, B, 1, 4, D);
    for (Tensor const *t : rest)
        ok = ok && kxn::instnorm::holds_rows(kFile, "input", static_cast<const S &>(*t), B, 1, 4, D);
    if (!ok) return kxn::layernorm::kRefused;
    for (std::uint64_t b = 0; b < B; ++b)
        for (std::uint64_t d = 0; d < D; ++d) {
            kxn::instnorm::Sums s = kxn::instnorm::read_sums(first, b, 0, d);
            for (Tensor const *t : rest) {
                const kxn::instnorm::Sums r = kxn::instnorm::read_sums(static_cast<const S &>(*t), b, 0, d);
                s.s1 += r.s1;
                s.s2 += r.s2;
            }
            kxn::instnorm::write_sums(out, b, d, s);
        }
    return 0;
}

template <typename S> using ReduceOp = kxn::VariadicOp<&partial_sum<S>, S, S, S>;

constexpr kxn::OpImplDef kPartialSumOps[] = {
    kxn::op_entry<ReduceOp<CT<Int32>>>("v::InstanceNorm.SumAndSquares_TileReduce",
                                       "InstanceNorm.SumAndSquares_TileReduce@fi*3"),
    kxn::op_entry<ReduceOp<CT<Int32_TCM>>>("v::InstanceNorm.SumAndSquares_TileReduce.tcm",
                                           "InstanceNorm.SumAndSquares_TileReduce.tcm@Fi*3"),
};
static_assert(std::size(kPartialSumOps) == 2);

} // namespace

KXN_OP_FILE("norm/partial_sum_reduce", kPartialSumOps)
