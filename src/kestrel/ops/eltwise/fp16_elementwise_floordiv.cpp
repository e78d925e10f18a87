// Half-precision floor division, floor(a / b), over two tensors of one shape and layout (no
// broadcasting): the tile walk of the binary family with tiles of min(h, 8) rows, each quotient formed
// by the fp16 floor-division kernel.

#include <cstdint>
#include <iterator>

#include "fp16_binary_by_tile.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tile_access.h"
#include "unary_f16/unary_f16.h"

namespace {
using namespace Tdefs;
using namespace kxn::fp16bin;
// Checks rank, matching operand shapes and output size before the first write, so a refused call
// leaves the output untouched. The walk then reads one tile from each operand, runs the kernel on
// the pair and stores the result either directly in the output or through a stack buffer. One
// template serves the flat and crouton tensor types, and the table at the end registers an
// instance for each.
constexpr const char *kFile = "fp16_elementwise_floordiv";

template <typename T> int elementwise_floor_div_fp16_vexa(CT<T> &out, const CT<T> &a, const CT<T> &b) {
    unsigned e[4], db[4], o[4];
    if (!dims4(a, e) || !dims4(b, db) || !dims4(out, o)) {
        nyradsp_log(0, "%s:27::ERROR:floor division operands must be of rank 4\n", kFile);
        return kRefused;
    }
    if (e[0] != db[0] || e[1] != db[1] || e[2] != db[2] || e[3] != db[3]) {
        nyradsp_log(0, "%s:31::ERROR:floor division divisor %ux%ux%ux%u differs from the dividend %ux%ux%ux%u\n", kFile,
                    db[0], db[1], db[2], db[3], e[0], e[1], e[2], e[3]);
        return kRefused;
    }
    // Empty operands succeed here, ahead of the output size check, so the output's shape does not
    // matter for them.
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    if (!holds(o, e)) {
        nyradsp_log(0, "%s:37::ERROR:floor division output %ux%ux%ux%u below the operands %ux%ux%ux%u\n", kFile, o[0],
                    o[1], o[2], o[3], e[0], e[1], e[2], e[3]);
        return kRefused;
    }
    const TileRows tr = tile_rows(e[1]);
    const bool in_place = (out.tile_support_bits() & kInPlaceBit) != 0;
    alignas(128) unsigned char abuf[kTileBytes];
    alignas(128) unsigned char bbuf[kTileBytes];
    alignas(128) unsigned char obuf[kTileBytes];
    // The depth walk runs in the output's coordinates; z.shift converts a depth to the dividend's,
    // and the divisor needs its own shift.
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, a, e[3]);
    const long shift_b = kxn::tile_depth_shift(out, b);
    // A field of 0 stands for a full 8 rows; used directly as the step, it would keep h from
    // advancing.
    const unsigned step = tr.field == 0 ? 8 : tr.field;
    // Tiles span 4 columns and 32 channels, so a width of 10 is visited at w = 0, 4 and 8, the
    // last tile reaching past the extent.
    for (unsigned n = 0; n < e[0]; ++n)
        for (unsigned h = 0; h < e[1]; h += step)
            for (unsigned w = 0; w < e[2]; w += 4)
                for (long dl = z.first; dl < z.end; dl += 32) {
                    const int d = int(dl);
                    const auto *at =
                        static_cast<const std::uint16_t *>(a.read_tile(tr.field, abuf, n, h, w, int(dl + z.shift)));
                    const auto *bt =
                        static_cast<const std::uint16_t *>(b.read_tile(tr.field, bbuf, n, h, w, int(dl + shift_b)));
                    std::uint16_t *dst = destination(out, in_place, tr.field, obuf, n, h, w, d);
                    kxn::f16unary::floor_div_fp16(dst, at, bt, tr.codes);
                    // Only a result left in obuf needs writing back; any other dst already
                    // received the kernel's output.
                    if (dst == static_cast<void *>(obuf)) out.write_tile(tr.field, obuf, n, h, w, d);
                }
    return 0;
}

// All three operands share one tensor type, so mixed layouts or memories have no instance here.
template <typename T> using FloorDiv = kxn::ops::ImplOp<&elementwise_floor_div_fp16_vexa<T>, CT<T>, CT<T>, CT<T>>;

constexpr kxn::OpImplDef kOps[] = {
    kxn::op_entry<FloorDiv<PlainFloat16>>("v::ElementwiseFloorDiv.fp16", "ElementwiseFloorDiv.fp16@fe*3"),
    kxn::op_entry<FloorDiv<PlainFloat16_TCM>>("v::ElementwiseFloorDiv.fp16.tcm", "ElementwiseFloorDiv.fp16.tcm@Fe*3"),
    kxn::op_entry<FloorDiv<F16Crouton>>("v::ElementwiseFloorDiv.fp16", "ElementwiseFloorDiv.fp16@ce*3"),
    kxn::op_entry<FloorDiv<F16Crouton_TCM>>("v::ElementwiseFloorDiv.fp16.tcm", "ElementwiseFloorDiv.fp16.tcm@Ce*3"),
};
static_assert(std::size(kOps) == 4);

} // namespace

KXN_OP_FILE("eltwise/fp16_elementwise_floordiv", kOps)
