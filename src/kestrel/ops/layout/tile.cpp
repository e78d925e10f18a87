// Depth tiled three times on flat 16-bit codes: every element written three times in a row, codes
// unchanged, by one pass of the tiling store.

#include <cstdint>
#include <iterator>

#include "crouton_flat.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "relayout/relayout.h"

namespace {

using kxn::layout_ops::count4;
using kxn::layout_ops::dims4;
using kxn::layout_ops::LT;
using kxn::ops::ImplOp;
namespace T = Tdefs;

constexpr const char *kFile = "tile";

// The output holds 3 N codes for the N of the input's current dims; an output with less storage would be
// written past its end, so it is refused.
int tile_16_by_depth_thrice(LT<T::QuantUint16> &out, const LT<T::QuantUint16> &in) {
    const std::uint64_t n = count4(dims4(in));
    if (out.total_storage_elements() < 3 * n || in.total_storage_elements() < n) {
        NN_LOG_ERROR("%s:40::ERROR:Tile_depth_thrice output of %zu elements cannot hold 3 x %zu\n", kFile,
                     std::size_t(out.total_storage_elements()), std::size_t(n));
        return kxn::ops::kUnsupported;
    }
    if (n == 0) return 0;
    kxn::tile_depth_thrice_u16(static_cast<std::uint16_t *>(out.storage),
                               static_cast<const std::uint16_t *>(in.storage), n);
    return 0;
}

using Tile3 = ImplOp<&tile_16_by_depth_thrice, LT<T::QuantUint16>, LT<T::QuantUint16>>;

constexpr kxn::OpImplDef kTileOps[] = {
    kxn::op_entry<Tile3>("v::Tile_depth_thrice", "Tile_depth_thrice@fH*2"),
    kxn::op_entry<Tile3>("v::Tile_depth_thrice", "Tile_depth_thrice@FH*2"),
};
static_assert(std::size(kTileOps) == 2, "the depth tiling file registers 2 implementations");

} // namespace

KXN_OP_FILE("layout/tile", kTileOps)
