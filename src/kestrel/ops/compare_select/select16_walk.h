#ifndef KXN_OPS_COMPARE_SELECT_SELECT16_WALK_H
#define KXN_OPS_COMPARE_SELECT_SELECT16_WALK_H

// The one selection of 16-bit values by an 8-bit crouton condition, shared by the quantized and the
// half-precision selects: out = condition > 0 ? a : b, bit for bit. The callers check the operands first
// (a and b single values or of the condition's dims, the output of the condition's dims).

#include <cstdint>

#include "codesel/codesel.h"
#include "common/crouton_desc.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"

namespace kxn::ops {

inline constexpr unsigned kBlockBytes = 2048;

inline bool is_scalar(const Tensor &t) {
    return t.dim(0) == 1 && t.dim(1) == 1 && t.dim(2) == 1 && t.dim(3) == 1;
}

// A block of one value repeated, standing for a scalar value input.
template <typename E> void fill_block(unsigned char (&buf)[kBlockBytes], E v) {
    E *p = reinterpret_cast<E *>(buf);
    for (unsigned i = 0; i < kBlockBytes / sizeof(E); ++i)
        p[i] = v;
}

// 16-bit codes (quantized or half-precision) under an 8-bit crouton condition, by tiles: each condition tile (8
// columns) drives the 16-bit tiles of its columns w..w+3 and, when the condition reaches them, w+4..w+7; the first
// min(height, 8) rows of each. The depth steps over the output's depth blocks that hold valid channels, and every input
// is read at the same valid channels, so tensors placed differently (front depth padding included) pair the same
// elements.
template <typename T, typename TC> void select16_tiles(T &out, const TC &con, const T &inA, const T &inB) {
    static_assert(sizeof(typename T::element_type) == 2 && sizeof(typename TC::element_type) == 1);
    const bool sa = is_scalar(inA), sb = is_scalar(inB);
    alignas(128) unsigned char cbuf[kBlockBytes], abuf[kBlockBytes], bbuf[kBlockBytes], obuf[kBlockBytes];
    static constexpr long kOrigin[4] = {};
    if (sa) fill_block(abuf, *static_cast<const std::uint16_t *>(inA.element_addr0(4, kOrigin)));
    if (sb) fill_block(bbuf, *static_cast<const std::uint16_t *>(inB.element_addr0(4, kOrigin)));
    const unsigned B = con.dim(0), H = con.dim(1), W = con.dim(2), D = con.dim(3);
    if (H == 0) return;
    const unsigned R = H < 8 ? H : 8, flags = H < 8 ? H : 0;
    const bool in_place = (out.tile_support_bits() & 0x20u) != 0;
    const kxn::TileDepthWalk z = kxn::tile_depth_walk(out, con, D);
    const long shift_a = kxn::tile_depth_shift(out, inA), shift_b = kxn::tile_depth_shift(out, inB);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h = 0; h < H; h += 8)
            for (unsigned w = 0; w < W; w += 8)
                for (long d = z.first; d < z.end; d += 32) {
                    const int hh = int(h), dd = int(d);
                    const auto *cb =
                        static_cast<const std::uint8_t *>(con.read_tile(flags, cbuf, b, hh, int(w), int(d + z.shift)));
                    if (cb == nullptr) continue;
                    for (unsigned half = 0; half < 2; ++half) {
                        const unsigned x = w + 4 * half;
                        if (half == 1 && x >= W) break;
                        const int xx = int(x);
                        const auto *ab = sa ? reinterpret_cast<const std::uint16_t *>(abuf)
                                            : static_cast<const std::uint16_t *>(
                                                  inA.read_tile(flags, abuf, b, hh, xx, int(d + shift_a)));
                        const auto *bb = sb ? reinterpret_cast<const std::uint16_t *>(bbuf)
                                            : static_cast<const std::uint16_t *>(
                                                  inB.read_tile(flags, bbuf, b, hh, xx, int(d + shift_b)));
                        if (ab == nullptr || bb == nullptr) continue;
                        void *po = obuf;
                        if (in_place) {
                            po = out.read_tile(flags | 0x100u, obuf, b, hh, xx, dd);
                            if (po == nullptr) po = obuf;
                        }
                        auto *ob = static_cast<std::uint16_t *>(po);
                        for (unsigned r = 0; r < R; ++r)
                            select_u16_row_kernel(
                                ob + kxn::crouton_offset(2, r, 0, 0), cb + kxn::crouton_offset(1, r, 4 * half, 0),
                                ab + kxn::crouton_offset(2, r, 0, 0), bb + kxn::crouton_offset(2, r, 0, 0));
                        if (po == obuf) out.write_tile(flags, obuf, b, hh, xx, dd);
                    }
                }
}

} // namespace kxn::ops

#endif
