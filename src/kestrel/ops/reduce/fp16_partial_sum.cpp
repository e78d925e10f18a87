// Partial sums of an fp16 tile over its height and width, per batch and channel, into floats: the vector
// path for croutons whose valid region starts on a block boundary (rows in groups of 8, columns in groups of
// 4), the reference (row by row) for other croutons and for flat tiles.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "each_coord.h"
#include "fp16_reduce.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "reduce_f16/reduce_f16.h"
#include "reduce_views.h"

namespace kxn::ops::reduce {

namespace {

constexpr const char *kFile = "fp16_partial_sum";

// Where the partial sums of batch b start in `out` (its own dims), and how many channels a row has room for;
// false when the output has no row for every batch of the tile or no room for its channels.
struct SumRows {
    std::size_t stride, room;
};
bool sum_rows(const ConcreteTensor<Tdefs::PlainFloat> &out, unsigned batches, unsigned depth, SumRows &r) {
    r.stride = std::size_t(out.dim(1)) * out.dim(2) * out.dim(3);
    r.room = r.stride; // a row's elements up to the next batch's
    if (batches > out.dim(0) || depth > r.room) return false;
    return true;
}

template <typename T> int reference_sums(ConcreteTensor<Tdefs::PlainFloat> &out, const T &in) {
    if (GetLogPriorityLevel() > 0) nyradsp_log(1, "%s:24:WARNING:PartialSum_Tile uses reference codes\n", kFile);
    SumRows r{};
    if (!sum_rows(out, in.dim(0), in.dim(3), r)) return -1;
    auto *o = static_cast<float *>(out.raw_data());
    // Each channel of each batch (b, 0, 0, d) sums its plane from there, h outer.
    const unsigned channels[4] = {in.dim(0), 1, 1, in.dim(3)}, plane[4] = {1, in.dim(1), in.dim(2), 1};
    kxn::codeop::each_coord(channels, [&](const long *ch) {
        float sum = 0.0f;
        kxn::codeop::each_coord(
            plane, [&](const long *c) { sum += float(*static_cast<const Float16 *>(in.element_addr(4, c, nullptr))); },
            ch);
        o[std::size_t(ch[0]) * r.stride + std::size_t(ch[3])] = sum;
    });
    return 0;
}

} // namespace

template <typename T> int partial_sum_tile(ConcreteTensor<Tdefs::PlainFloat> &out, const T &in) {
    CroutonView iv{};
    std::uint32_t ibb = 0;
    if (!block_aligned_view(in, iv, ibb)) return reference_sums(out, in);
    SumRows r{};
    if (!sum_rows(out, in.dim(0), in.dim(3), r)) return -1;
    // Channels past the valid depth up to the chunk's end go where the row has room for them.
    vexa_f16_partial_sum_tile(static_cast<float *>(out.raw_data()), r.stride, r.room, &iv, in.dim(0), ibb);
    return 0;
}

template <typename T> int partial_sum_ref_tile(ConcreteTensor<Tdefs::PlainFloat> &out, const T &in) {
    return reference_sums(out, in);
}

// The instance the benchmarks run directly (fp16_reduce.h).
template int partial_sum_tile<ConcreteTensor<Tdefs::F16Crouton>>(ConcreteTensor<Tdefs::PlainFloat> &,
                                                                 const ConcreteTensor<Tdefs::F16Crouton> &);

} // namespace kxn::ops::reduce

namespace {

using namespace Tdefs;
namespace rd = kxn::ops::reduce;
template <typename T> using CT = ConcreteTensor<T>;
template <typename T> using TileOp = kxn::ops::ImplOp<&rd::partial_sum_tile<CT<T>>, CT<PlainFloat>, CT<T>>;
template <typename T> using RefTileOp = kxn::ops::ImplOp<&rd::partial_sum_ref_tile<CT<T>>, CT<PlainFloat>, CT<T>>;

constexpr kxn::OpImplDef kPartialSumOps[] = {
    kxn::op_entry<TileOp<F16Crouton>>("v::PartialSum_Tile", "PartialSum_Tile@ff.ce"),
    kxn::op_entry<TileOp<F16Crouton_TCM>>("v::PartialSum_Tile.tcm", "PartialSum_Tile.tcm@ff.Ce"),
    kxn::op_entry<RefTileOp<PlainFloat16>>("v::PartialSum_Tile", "PartialSum_Tile@ff.fe"),
    kxn::op_entry<RefTileOp<PlainFloat16_TCM>>("v::PartialSum_Tile.tcm", "PartialSum_Tile.tcm@ff.Fe"),
    kxn::op_entry<RefTileOp<PlainFloat16_TCM>>("v::PartialSum_Tile", "PartialSum_Tile@ff.Fe"),
};
static_assert(std::size(kPartialSumOps) == 5);

} // namespace

KXN_OP_FILE("reduce/fp16_partial_sum", kPartialSumOps)
