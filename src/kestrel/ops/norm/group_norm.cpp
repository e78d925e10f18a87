// The group-norm collection: per-channel partial sums turned into per-group totals written to every
// channel of the group, so that the instance-norm parameter step, given the group's element count,
// normalizes by group. The groups must lie inside both tensors' depths, and the input must hold the
// output's batches.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "impl_op.h"
#include "instnorm/instnorm.h"
#include "kxn/op_registration.h"
#include "layernorm_common.h"
#include "partial_sums.h"

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
using IScalar = TensorSclrDT<DType::Int32>;
constexpr const char *kFile = "group_norm";

template <typename S> int group_collect(S &out, const S &in, const IScalar &num_groups, const IScalar &group_size) {
    const std::uint64_t G = static_cast<std::uint32_t>(num_groups.value);
    const std::uint64_t Cg = static_cast<std::uint32_t>(group_size.value);
    const std::uint64_t B = out.dim(0), channels = G * Cg;
    NN_LOG(11, "%s:2308:GroupNorm_group_collect_internal, out dims: %zu,%zu,%zu,%zu\n", kFile, std::size_t(out.dim(0)),
           std::size_t(out.dim(1)), std::size_t(out.dim(2)), std::size_t(out.dim(3)));
    NN_LOG(11, "%s:2309:GroupNorm_group_collect_internal, num_groups: %u\n", kFile, unsigned(G));
    if (B == 0 || channels == 0) return 0;
    if (!kxn::instnorm::holds_rows(kFile, "output", out, B, 1, 4, channels) ||
        !kxn::instnorm::holds_rows(kFile, "input", in, B, 1, 4, channels))
        return kxn::layernorm::kRefused;
    auto *o = static_cast<std::uint32_t *>(out.storage);
    const auto *x = static_cast<const std::uint32_t *>(in.storage);
    for (std::uint64_t b = 0; b < B; ++b)
        ::group_collect_sums(o + kxn::instnorm::flat_at(out, b, 0, 0, 0), out.dim(3),
                             x + kxn::instnorm::flat_at(in, b, 0, 0, 0), in.dim(3), static_cast<std::uint32_t>(G),
                             static_cast<std::uint32_t>(Cg));
    return 0;
}

template <typename S> using CollectOp = kxn::ops::ImplOp<&group_collect<S>, S, S, IScalar, IScalar>;

constexpr kxn::OpImplDef kGroupNormOps[] = {
    kxn::op_entry<CollectOp<CT<Int32>>>("v::GroupNorm_group_collect", "GroupNorm_group_collect@fi*2.ni*2"),
    kxn::op_entry<CollectOp<CT<Int32_TCM>>>("v::GroupNorm_group_collect.tcm", "GroupNorm_group_collect.tcm@Fi*2.ni*2"),
};
static_assert(std::size(kGroupNormOps) == 2);

} // namespace

KXN_OP_FILE("norm/group_norm", kGroupNormOps)
