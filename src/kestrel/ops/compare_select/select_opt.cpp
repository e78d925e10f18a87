// Select by stored codes: out takes the inA code where the 8-bit condition code is above 0 and the inB
// code elsewhere, unchanged (inA, inB and out must share one quantization). A value input of one element
// is repeated; every other operand has the condition's dims, which is checked, so that no walk reads or
// writes past a tensor.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "codesel/codesel.h"
#include "crouton_grid.h"
#include "impl_op.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"
#include "select16_walk.h"

namespace {

using kxn::ops::fill_block;
using kxn::ops::is_scalar;
using kxn::ops::kBlockBytes;
constexpr const char *kFile = "select_opt";
constexpr int kBadShape = 2;

bool same_dims(const Tensor &t, const Tensor &con) {
    for (unsigned i = 0; i < 4; ++i)
        if (t.dim(i) != con.dim(i)) return false;
    return true;
}

// Value inputs are scalars or of the condition's dims; the output is of the condition's dims.
bool operands_fit(const Tensor &out, const Tensor &con, const Tensor &a, const Tensor &b) {
    const bool fits = same_dims(out, con) && (is_scalar(a) || same_dims(a, con)) && (is_scalar(b) || same_dims(b, con));
    if (!fits)
        NN_LOG_ERROR("%s:%d::ERROR:operands do not have the condition's dims %ux%ux%ux%u\n", kFile, __LINE__,
                     con.dim(0), con.dim(1), con.dim(2), con.dim(3));
    return fits;
}

} // namespace

// By tiles over the condition's dims, so that the block kernel sees the tiles' crouton order; the tile
// operations clip to each tensor's extent. The depth steps over the output's depth blocks that hold valid
// channels, and each input is read at the same valid channels, shifted by its own padding difference.
template <typename T, typename TC> void select_tiles(T &out, const TC &con, const T &inA, const T &inB) {
    const bool sa = is_scalar(inA), sb = is_scalar(inB);
    alignas(128) unsigned char cbuf[kBlockBytes], abuf[kBlockBytes], bbuf[kBlockBytes], obuf[kBlockBytes];
    static constexpr long kOrigin[4] = {};
    if (sa) fill_block(abuf, *static_cast<const std::uint8_t *>(inA.element_addr0(4, kOrigin)));
    if (sb) fill_block(bbuf, *static_cast<const std::uint8_t *>(inB.element_addr0(4, kOrigin)));
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    const unsigned B = con.dim(0), H = con.dim(1), W = con.dim(2), D = con.dim(3);
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, con, D);
    const long shift_a = kxn::tile_depth_shift(out, inA), shift_b = kxn::tile_depth_shift(out, inB);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += 8)
            for (unsigned w = 0; w < W; w += 8)
                for (long d = z.first; d < z.end; d += 32) {
                    const int hh = int(h), ww = int(w), dd = int(d);
                    const auto *pc =
                        static_cast<const std::uint8_t *>(con.read_tile(0, cbuf, b, hh, ww, int(d + z.shift)));
                    const auto *pa =
                        sa ? abuf
                           : static_cast<const unsigned char *>(inA.read_tile(0, abuf, b, hh, ww, int(d + shift_a)));
                    const auto *pb =
                        sb ? bbuf
                           : static_cast<const unsigned char *>(inB.read_tile(0, bbuf, b, hh, ww, int(d + shift_b)));
                    if (pc == nullptr || pa == nullptr || pb == nullptr) continue;
                    auto *po = obuf;
                    if (in_place) {
                        po = static_cast<unsigned char *>(out.read_tile(0x100u, obuf, b, hh, ww, dd));
                        if (po == nullptr) po = obuf;
                    }
                    select_u8_kernel(po, pc, pa, pb, kBlockBytes);
                    if (po == obuf) out.write_tile(0, obuf, b, hh, ww, dd);
                }
}

// Flat 8-bit in main memory: by tiles.
template <typename T, typename TC> int select_opt_non_crt(T &out, const TC &con, const T &inA, const T &inB) {
    if (!operands_fit(out, con, inA, inB)) return kBadShape;
    select_tiles(out, con, inA, inB);
    return 0;
}

// Crouton 8-bit: block i of every table, whole blocks (padding included), when every table is placed as
// the condition's (block i then holds the same elements in each); by tiles otherwise. Flat 8-bit (the TCM
// forms): every code of the condition's current dims, in place of a single 2048-byte block.
template <typename T, typename TC> int select_opt(T &out, const TC &con, const T &inA, const T &inB) {
    if (!operands_fit(out, con, inA, inB)) return kBadShape;
    const bool sa = is_scalar(inA), sb = is_scalar(inB);
    if constexpr (T::is_indirect) {
        static_assert(TC::is_indirect);
        if (!kxn::ops::same_placement(out, con) || (!sa && !kxn::ops::same_placement(inA, con)) ||
            (!sb && !kxn::ops::same_placement(inB, con))) {
            select_tiles(out, con, inA, inB);
            return 0;
        }
        const unsigned n = con.blocktab_len();
        if (out.blocktab_len() < n || (!sa && inA.blocktab_len() < n) || (!sb && inB.blocktab_len() < n)) {
            NN_LOG_ERROR("%s:%d::ERROR:condition has %u blocks, out %u, inA %u, inB %u\n", kFile, __LINE__, n,
                         out.blocktab_len(), inA.blocktab_len(), inB.blocktab_len());
            return kBadShape;
        }
        alignas(128) unsigned char abuf[kBlockBytes], bbuf[kBlockBytes];
        static constexpr long kOrigin[4] = {};
        if (sa) fill_block(abuf, *static_cast<const std::uint8_t *>(inA.element_addr0(4, kOrigin)));
        if (sb) fill_block(bbuf, *static_cast<const std::uint8_t *>(inB.element_addr0(4, kOrigin)));
        for (unsigned i = 0; i < n; ++i)
            select_u8_kernel(static_cast<std::uint8_t *>(*out.blocktab_at(i)),
                             static_cast<const std::uint8_t *>(*con.blocktab_at(i)),
                             sa ? abuf : static_cast<const std::uint8_t *>(*inA.blocktab_at(i)),
                             sb ? bbuf : static_cast<const std::uint8_t *>(*inB.blocktab_at(i)), kBlockBytes);
    } else {
        static_assert(!TC::is_indirect);
        // Equal dims give equal positions; the current dims never exceed the storage.
        const std::uint64_t n = std::uint64_t(con.dim(0)) * con.dim(1) * con.dim(2) * con.dim(3);
        const auto *ca = static_cast<const std::uint8_t *>(con.storage);
        const auto *pa = static_cast<const std::uint8_t *>(inA.storage);
        const auto *pb = static_cast<const std::uint8_t *>(inB.storage);
        auto *po = static_cast<std::uint8_t *>(out.storage);
        alignas(128) unsigned char abuf[kBlockBytes], bbuf[kBlockBytes];
        if (sa) fill_block(abuf, *pa);
        if (sb) fill_block(bbuf, *pb);
        for (std::uint64_t k = 0; k < n; k += kBlockBytes) {
            const auto m = static_cast<std::uint32_t>(n - k < kBlockBytes ? n - k : kBlockBytes);
            select_u8_kernel(po + k, ca + k, sa ? abuf : pa + k, sb ? bbuf : pb + k, m);
        }
    }
    return 0;
}

// 16-bit values under an 8-bit crouton condition, by tiles (select16_walk.h).
template <typename T, typename TC> int elementwise_select_16_vexa(T &out, const TC &con, const T &inA, const T &inB) {
    if (!operands_fit(out, con, inA, inB)) return kBadShape;
    kxn::ops::select16_tiles(out, con, inA, inB);
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
template <auto Impl, typename V, typename C> using SelOp = kxn::ops::ImplOp<Impl, CT<V>, CT<C>, CT<V>, CT<V>>;
template <typename V, typename C> using Tiled = SelOp<&select_opt_non_crt<CT<V>, CT<C>>, V, C>;
template <typename V, typename C> using Blocks = SelOp<&select_opt<CT<V>, CT<C>>, V, C>;
template <typename V, typename C> using Wide = SelOp<&elementwise_select_16_vexa<CT<V>, CT<C>>, V, C>;

constexpr kxn::OpImplDef kSelectOptOps[] = {
    kxn::op_entry<Tiled<QuantUint8, QuantUint8>>("v::Select.exe", "Select.exe@fB*4"),
    kxn::op_entry<Blocks<QUint8Crouton, QUint8Crouton>>("v::Select.exe", "Select.exe@cB*4"),
    kxn::op_entry<Blocks<QUint8Crouton, QUint8Crouton_TCM>>("v::Select.exe", "Select.exe@cB.CB.cB*2"),
    kxn::op_entry<Blocks<QUint8Crouton_TCM, QUint8Crouton>>("v::Select.exe.tcm", "Select.exe.tcm@CB.cB.CB*2"),
    kxn::op_entry<Blocks<QUint8Crouton_TCM, QUint8Crouton_TCM>>("v::Select.exe.tcm", "Select.exe.tcm@CB*4"),
    kxn::op_entry<Blocks<QuantUint8_TCM, QuantUint8>>("v::Select.exe.tcm", "Select.exe.tcm@FB.fB.FB*2"),
    kxn::op_entry<Blocks<QuantUint8_TCM, QuantUint8_TCM>>("v::Select.exe.tcm", "Select.exe.tcm@FB*4"),
    kxn::op_entry<Wide<QUint16Crouton, QUint8Crouton>>("v::Select.exe", "Select.exe@cH.cB.cH*2"),
    kxn::op_entry<Wide<QUint16Crouton_TCM, QUint8Crouton_TCM>>("v::Select.exe.tcm", "Select.exe.tcm@CH.CB.CH*2"),
};

} // namespace

KXN_OP_FILE("compare_select/select_opt", kSelectOptOps)
