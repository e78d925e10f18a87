// Half-precision natural logarithm: a flat tensor as one array of its values; a crouton pair laid out
// alike block by block over all 16 vectors of every block, any other pair through the tile walk (with a
// debug line).

#include <cstdint>
#include <iterator>

#include "crouton_origin.h"
#include "fp16_unary_ops.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using kxn::fp16unary_ops::CT;
using kxn::fp16unary_ops::kRefused;
// Computes the logarithm by the cheapest route the layout allows, with one kernel behind all of
// them. Flat tensors go through in a single call; crouton pairs go block by block when their
// layouts match and through the tile walk when they do not. Shapes are checked before any write.
constexpr const char *kFile = "fp16_log";

template <typename T> int fp16_log_flat(CT<T> &out, const CT<T> &in) {
    unsigned e[4];
    if (in.rank() != 4 || out.rank() != 4) {
        nyradsp_log(0, "%s:31::ERROR:fp16 unary operands of rank %u and %u, not 4\n", kFile, out.rank(), in.rank());
        return kRefused;
    }
    for (unsigned i = 0; i < 4; ++i)
        e[i] = in.dim(i);
    // Widening the first factor makes the whole product size_t, so it cannot wrap at 32 bits.
    const std::size_t n = std::size_t(e[0]) * e[1] * e[2] * e[3];
    // Capacity is compared by element count, not per dimension: an output of 1x1x4x16 takes an
    // input of 1x1x8x8, its 64 values stored in the input's linear order.
    if (out.total_storage_elements() < n) {
        nyradsp_log(0, "%s:44::ERROR:fp16 log output of %u elements below the input's %zu\n", kFile,
                    out.total_storage_elements(), n);
        return kRefused;
    }
    kxn::f16unary::log_fp16(static_cast<std::uint16_t *>(out.raw_data()),
                            static_cast<const std::uint16_t *>(const_cast<CT<T> &>(in).raw_data()), n);
    return 0;
}

template <typename T> int fp16_log_crouton(CT<T> &out, const CT<T> &in) {
    unsigned e[4];
    // This fills e and admits an output larger than the input; the equality tests below sort such
    // pairs out of the block route.
    if (!kxn::fp16unary_ops::extent(out, in, kFile, e)) return kRefused;
    const unsigned blocks = in.blocktab_len();
    // Block i of one tensor may stand for block i of the other only if block count, origin
    // position, dims and padded dims all agree; otherwise values would land at other coordinates.
    bool alike = out.blocktab_len() == blocks &&
                 kxn::ops::crouton16_origin_position(out) == kxn::ops::crouton16_origin_position(in);
    for (unsigned i = 0; alike && i < 4; ++i)
        alike = out.dim(i) == e[i] && out.shape_ptr->padded_dims[i] == in.shape_ptr->padded_dims[i];
    if (alike) {
        void *const *to = out.blocktab_ptr();
        void *const *ti = in.blocktab_ptr();
        // 1024 codes are the 16 vectors of 64 in a block, so padding elements are computed and
        // written along with the valid ones.
        for (unsigned i = 0; i < blocks; ++i)
            kxn::f16unary::log_fp16(static_cast<std::uint16_t *>(to[i]), static_cast<const std::uint16_t *>(ti[i]),
                                    1024);
        return 0;
    }
    if (GetLogPriorityLevel() > 10) nyradsp_log(11, "%s:332:crouton mismatch! fall back to tile impl\n", kFile);
    // The false argument asks for whole tiles, the opposite of what unary_by_tiles passes for
    // WholeTiles = false.
    kxn::ops::unary16_walk(out, in, e, false, 0, &kxn::fp16unary_ops::plain_kernel<&kxn::f16unary::log_fp16>,
                           kxn::fp16unary_ops::NoParams{});
    return 0;
}

template <typename T> using Flat = kxn::ops::ImplOp<&fp16_log_flat<T>, CT<T>, CT<T>>;
template <typename T> using Crouton = kxn::ops::ImplOp<&fp16_log_crouton<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<Crouton<F16Crouton>>("v::fp16_log", "fp16_log@ce*2"),
    kxn::op_entry<Crouton<F16Crouton_TCM>>("v::fp16_log", "fp16_log@Ce*2"),
    kxn::op_entry<Flat<PlainFloat16>>("v::fp16_log", "fp16_log@fe*2"),
    kxn::op_entry<Flat<PlainFloat16_TCM>>("v::fp16_log", "fp16_log@Fe*2"),
};
static_assert(std::size(kOps) == 4);

} // namespace

KXN_OP_FILE("unary/fp16_log", kOps)
