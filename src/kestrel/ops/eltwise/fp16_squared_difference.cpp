// Half-precision SquaredDifference: the block-wise path over three crouton tensors of one block layout
// and the broadcasting tile walk it falls back to.

#include <cstdint>

#include "eltwise_f16/eltwise_f16.h"
#include "fp16_binary_by_tile.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"

namespace kxn::fp16bin {

// Each operand comes as a table of blocks, and one kernel call covers all of them. The param
// operand is not used by the block kernel; it is only passed on to the tile walk.
template <typename T>
int fp16_squarediff_no_broadcast(CT<T> &out, const CT<T> &a, const CT<T> &b, const Int32T &param) {
    // The block kernel pairs blocks by table index, so a mismatch goes to the tile walk, whose
    // return code becomes the result.
    if (!same_blocks(out, a, b)) {
        // The warning is logged only at priority 1 or higher; the fallback itself does not depend
        // on it.
        if (GetLogPriorityLevel() > 0)
            nyradsp_log(1, "%s:266:WARNING:fp16_no_broadcast falling back to tile impl!\n", kTileFile);
        return elementwise_squarediff_by_tiles_fp16(out, a, b, param);
    }
    // The count is taken from out alone and used for all three tables, which is why same_blocks
    // has to pass first.
    f16bin::squarediff_fp16_crouton(table(out), table(a), table(b), block_count(out));
    return 0;
}

} // namespace kxn::fp16bin

namespace {
using namespace Tdefs;
using namespace kxn::fp16bin;

// One T serves all three operands, so mixed combinations have no block form.
template <typename T> using Block = kxn::ops::ImplOp<&fp16_squarediff_no_broadcast<T>, CT<T>, CT<T>, CT<T>, Int32T>;
template <typename O, typename A, typename B>
using SqTile = TileOp<&elementwise_squarediff_by_tiles_fp16<CT<O>, CT<A>, CT<B>>, O, A, B>;

constexpr kxn::OpImplDef kFp16SquaredDifferenceOps[] = {
    kxn::op_entry<Block<F16Crouton>>("v::SquaredDifference.fp16", "SquaredDifference.fp16_no_bc@ce*3.fi"),
    kxn::op_entry<Block<F16Crouton_TCM>>("v::SquaredDifference.fp16", "SquaredDifference.fp16_no_bc@Ce*3.fi"),
    KXN_FP16_TILE_ROWS("v::SquaredDifference.fp16", "SquaredDifference.fp16", SqTile),
};

} // namespace

KXN_OP_FILE("eltwise/fp16_squared_difference", kFp16SquaredDifferenceOps)
