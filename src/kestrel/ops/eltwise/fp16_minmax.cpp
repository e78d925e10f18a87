// Half-precision Min and Max: the tile walk with the halves compared as they are (a NaN operand gives
// the other, -0 below +0).

#include "fp16_binary_by_tile.h"
#include "kxn/op_registration.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16bin;

template <typename O, typename A, typename B>
using MinTile = TileOp<&elementwise_minmax_by_tiles_fp16<CT<O>, CT<A>, CT<B>, true>, O, A, B>;
template <typename O, typename A, typename B>
using MaxTile = TileOp<&elementwise_minmax_by_tiles_fp16<CT<O>, CT<A>, CT<B>, false>, O, A, B>;

constexpr kxn::OpImplDef kFp16MinMaxOps[] = {
    KXN_FP16_TILE_ROWS("v::Min.fp16", "Min.fp16", MinTile),
    KXN_FP16_TILE_ROWS("v::Max.fp16", "Max.fp16", MaxTile),
};

} // namespace

KXN_OP_FILE("eltwise/fp16_minmax", kFp16MinMaxOps)
