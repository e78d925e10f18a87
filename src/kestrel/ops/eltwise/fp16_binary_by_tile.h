#ifndef KXN_OPS_ELTWISE_FP16_BINARY_BY_TILE_H
#define KXN_OPS_ELTWISE_FP16_BINARY_BY_TILE_H

// The half-precision binary operators' shared walk: out = f(a, b) over rank-4 fp16 tensors in flat or
// crouton layout, tile by tile (8 rows x 4 columns x 32 channels) through the tensors' tile access, which
// also broadcasts the size-1 dims of an input whose bit the broadcast word sets (bit 0 a, bit 1 b). An
// input that holds one value is not tiled: the value is applied to every element of the other input,
// keeping the operands' order. Crouton outputs take results in place where a tile is whole and aligned.
//
// Before writing, each execution checks what the walk relies on: the inputs broadcast to the result
// extent (every dim equal to it or 1, a size-1 dim below a larger extent only with the input's bit set)
// and the output holds that extent. A case that fails is logged and answers 255; nothing is written.
// The block-wise squared difference and the fast paths of add and multiply fall back here.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "crouton_origin.h"
#include "eltwise_f16/eltwise_f16.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "kxn/tile_access.h"

namespace kxn::fp16bin {

using f16bin::BinOp;
template <typename T> using CT = ConcreteTensor<T>;
using Int32T = CT<Tdefs::Int32>;

inline constexpr const char *kTileFile = "fp16_binary_by_tile";
inline constexpr unsigned kTileBytes = 2048;
inline constexpr unsigned kTileCodes = 1024;
inline constexpr unsigned kBroadcastFlag = 0x80;
inline constexpr unsigned kAddressOnlyFlag = 0x100;
inline constexpr unsigned kInPlaceBit = 0x20;
inline constexpr int kRefused = 255;

// The low 16 bits of the broadcast word's first element (0 for an empty tensor).
inline unsigned broadcast_word(const Int32T &param) {
    if (param.valid_storage_elements() == 0) return 0;
    const long zero[4] = {0, 0, 0, 0};
    return static_cast<unsigned>(*static_cast<const std::int32_t *>(param.element_addr0(4, zero))) & 0xFFFFu;
}

template <typename T> bool dims4(const T &t, unsigned (&d)[4]) {
    if (t.rank() != 4) return false;
    for (unsigned i = 0; i < 4; ++i)
        d[i] = t.dim(i);
    return true;
}

// The element at the origin of the valid region (crouton: the origin of its first valid block).
template <typename T> std::uint16_t single_value(const T &t) {
    const long zero[4] = {0, 0, 0, 0};
    return *static_cast<const std::uint16_t *>(t.element_addr0(4, zero));
}

// Rows of a tile for result height h (h >= 1): the flags' row field (0 means 8) and the codes computed.
struct TileRows {
    unsigned field;
    unsigned codes;
};
inline TileRows tile_rows(unsigned h) {
    return h >= 8 ? TileRows{0, kTileCodes} : TileRows{h, h * 128};
}

inline bool holds(const unsigned (&out)[4], const unsigned (&e)[4]) {
    for (unsigned i = 0; i < 4; ++i)
        if (out[i] < e[i]) return false;
    return true;
}

// Logs the refusal of an output that cannot hold the result extent.
inline bool output_holds(const unsigned (&o)[4], const unsigned (&e)[4]) {
    if (holds(o, e)) return true;
    nyradsp_log(0, "%s:90::ERROR:fp16 binary output %ux%ux%ux%u below the result %ux%ux%ux%u\n", kTileFile, o[0], o[1],
                o[2], o[3], e[0], e[1], e[2], e[3]);
    return false;
}

// Each dim of in equals the extent's or is 1; a 1 below a larger extent needs the input's broadcast bit.
inline bool broadcasts(const unsigned (&in)[4], const unsigned (&e)[4], bool bit) {
    for (unsigned i = 0; i < 4; ++i) {
        if (in[i] == e[i]) continue;
        if (in[i] != 1 || !bit) return false;
    }
    return true;
}

// Where a tile's results go: in place in a crouton output when the tile is whole and aligned, else buf.
template <typename Out>
std::uint16_t *destination(Out &out, bool in_place, unsigned rows, void *buf, unsigned n, int h, int w, int d) {
    if (!in_place) return static_cast<std::uint16_t *>(buf);
    return static_cast<std::uint16_t *>(out.read_tile(rows | kAddressOnlyFlag, buf, n, h, w, d));
}

// The loop for one single-valued input: f(s, x) when First, else f(x, s), over x's extent.
template <bool First, typename Out, typename In> int scalar_loop(BinOp op, Out &out, const In &x, std::uint16_t s) {
    unsigned e[4], o[4];
    if (!dims4(x, e) || !dims4(out, o)) return kRefused;
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    if (!output_holds(o, e)) return kRefused;
    const TileRows tr = tile_rows(e[1]);
    const bool in_place = (out.tile_support_bits() & kInPlaceBit) != 0;
    alignas(128) unsigned char xbuf[kTileBytes];
    alignas(128) unsigned char obuf[kTileBytes];
    const TileDepthWalk z = tile_depth_walk(out, x, e[3]);
    for (unsigned n = 0; n < e[0]; ++n)
        for (unsigned h = 0; h < e[1]; h += 8)
            for (unsigned w = 0; w < e[2]; w += 4)
                for (long dl = z.first; dl < z.end; dl += 32) {
                    const int d = int(dl);
                    const auto *xt =
                        static_cast<const std::uint16_t *>(x.read_tile(tr.field, xbuf, n, h, w, int(dl + z.shift)));
                    std::uint16_t *dst = destination(out, in_place, tr.field, obuf, n, h, w, d);
                    if constexpr (First)
                        f16bin::binary_fp16_first_scalar(dst, s, xt, tr.codes, op);
                    else
                        f16bin::binary_fp16_second_scalar(dst, xt, s, tr.codes, op);
                    if (dst == static_cast<void *>(obuf)) out.write_tile(tr.field, obuf, n, h, w, d);
                }
    return 0;
}

// An input broadcast over height and width reads the same tile at every (h, w) of a batch and depth: the
// tiles of the first kHeldTiles depth steps (k counts the walk's depth steps, d is the input's depth
// coordinate) are read once per batch and held. Positions outside the result extent are never kept, so
// what the tile holds there does not matter.
inline constexpr unsigned kHeldTiles = 8;
struct HeldTiles {
    alignas(128) unsigned char buf[kHeldTiles][kTileBytes];
    const std::uint16_t *tile[kHeldTiles];
    bool on = false;

    void start(bool broadcast_bit, const unsigned (&in)[4], const unsigned (&e)[4]) {
        on = broadcast_bit && in[1] == 1 && in[2] == 1 && (e[1] > 8 || e[2] > 4);
    }
    template <typename In>
    const std::uint16_t *read(const In &in, unsigned flags, unsigned char *buf_one, unsigned n, unsigned h, unsigned w,
                              int d, unsigned k) {
        if (!on || k >= kHeldTiles) return static_cast<const std::uint16_t *>(in.read_tile(flags, buf_one, n, h, w, d));
        if (h == 0 && w == 0) tile[k] = static_cast<const std::uint16_t *>(in.read_tile(flags, buf[k], n, 0, 0, d));
        return tile[k];
    }
};

// The tile implementation of every member of the family.
template <typename Out, typename InA, typename InB>
int binary_by_tiles(BinOp op, Out &out, const InA &a, const InB &b, const Int32T &param) {
    unsigned da[4], db[4], o[4];
    if (!dims4(a, da) || !dims4(b, db) || !dims4(out, o)) return kRefused;
    const auto single = [](const unsigned(&d)[4]) { return d[0] == 1 && d[1] == 1 && d[2] == 1 && d[3] == 1; };
    if (single(da)) return scalar_loop<true>(op, out, b, single_value(a));
    if (single(db)) return scalar_loop<false>(op, out, a, single_value(b));
    const unsigned word = broadcast_word(param);
    unsigned e[4];
    for (unsigned i = 0; i < 4; ++i)
        e[i] = std::max(da[i], db[i]);
    if (e[0] == 0 || e[1] == 0 || e[2] == 0 || e[3] == 0) return 0;
    if (!broadcasts(da, e, (word & 1u) != 0) || !broadcasts(db, e, (word & 2u) != 0)) {
        nyradsp_log(0, "%s:150::ERROR:fp16 binary inputs %ux%ux%ux%u and %ux%ux%ux%u do not broadcast by word %u\n",
                    kTileFile, da[0], da[1], da[2], da[3], db[0], db[1], db[2], db[3], word);
        return kRefused;
    }
    if (!output_holds(o, e)) return kRefused;
    const TileRows tr = tile_rows(e[1]);
    const unsigned fa = tr.field | ((word & 1u) ? kBroadcastFlag : 0u);
    const unsigned fb = tr.field | ((word & 2u) ? kBroadcastFlag : 0u);
    const bool in_place = (out.tile_support_bits() & kInPlaceBit) != 0;
    alignas(128) unsigned char abuf[kTileBytes];
    alignas(128) unsigned char bbuf[kTileBytes];
    alignas(128) unsigned char obuf[kTileBytes];
    // At most one input is broadcast over the whole plane in practice; the other is read tile by tile.
    HeldTiles held;
    held.start((word & 2u) != 0, db, e);
    const bool hold_b = held.on;
    if (!hold_b) held.start((word & 1u) != 0, da, e);
    // Each input read at the output's valid channels, shifted by its own padding difference.
    const TileDepthWalk z = tile_depth_walk(out, a, e[3]);
    const long shift_b = tile_depth_shift(out, b);
    for (unsigned n = 0; n < e[0]; ++n)
        for (unsigned h = 0; h < e[1]; h += 8)
            for (unsigned w = 0; w < e[2]; w += 4)
                for (long dl = z.first; dl < z.end; dl += 32) {
                    const int d = int(dl), ad = int(dl + z.shift), bd = int(dl + shift_b);
                    const unsigned k = unsigned((dl - z.first) / 32);
                    const auto *at = hold_b ? static_cast<const std::uint16_t *>(a.read_tile(fa, abuf, n, h, w, ad))
                                            : held.read(a, fa, abuf, n, h, w, ad, k);
                    const auto *bt = hold_b ? held.read(b, fb, bbuf, n, h, w, bd, k)
                                            : static_cast<const std::uint16_t *>(b.read_tile(fb, bbuf, n, h, w, bd));
                    std::uint16_t *dst = destination(out, in_place, tr.field, obuf, n, h, w, d);
                    f16bin::binary_fp16(dst, at, bt, tr.codes, op);
                    if (dst == static_cast<void *>(obuf)) out.write_tile(tr.field, obuf, n, h, w, d);
                }
    return 0;
}

// The members of the family by name.
template <typename Out, typename InA, typename InB, bool Add>
int elementwise_addsub_by_tiles_fp16(Out &out, const InA &a, const InB &b, const Int32T &param) {
    return binary_by_tiles(Add ? BinOp::add : BinOp::sub, out, a, b, param);
}
template <typename Out, typename InA, typename InB, bool Add>
int elementwise_addsub_relu_by_tiles_fp16(Out &out, const InA &a, const InB &b, const Int32T &param) {
    return binary_by_tiles(Add ? BinOp::add_relu : BinOp::sub_relu, out, a, b, param);
}
template <typename Out, typename InA, typename InB>
int elementwise_mul_by_tiles_fp16(Out &out, const InA &a, const InB &b, const Int32T &param) {
    return binary_by_tiles(BinOp::mul, out, a, b, param);
}
template <typename Out, typename InA, typename InB, bool Min>
int elementwise_minmax_by_tiles_fp16(Out &out, const InA &a, const InB &b, const Int32T &param) {
    return binary_by_tiles(Min ? BinOp::min : BinOp::max, out, a, b, param);
}
template <typename Out, typename InA, typename InB>
int elementwise_squarediff_by_tiles_fp16(Out &out, const InA &a, const InB &b, const Int32T &param) {
    return binary_by_tiles(BinOp::squarediff, out, a, b, param);
}

// Crouton geometry of the block paths: blocks over the padded dims, and the in-block position of the
// valid region's origin (the batch pad does not enter).
template <typename T> unsigned block_count(const T &t) {
    return t.blocktab_len();
}
template <typename T> unsigned origin_position(const T &t) {
    return kxn::ops::crouton16_origin_position(t);
}
// The block paths' condition: equal block counts and equal origin positions of the three tensors.
template <typename O, typename A, typename B> bool same_blocks(const O &out, const A &a, const B &b) {
    const unsigned n = block_count(out);
    const unsigned p = origin_position(out);
    return block_count(b) == n && origin_position(a) == p && origin_position(b) == p && block_count(a) == n;
}
template <typename T> void *const *table(const T &t) {
    return t.blocktab_ptr();
}

} // namespace kxn::fp16bin

#include "impl_op.h"
#include "kxn/op_registration.h"

// The sixteen tile signatures of one operator name: four layout instances (out, a, b), each in main
// memory, TCM and two mixed placements. Tile<O, A, B> is the operator class over the tile function.
#define KXN_FP16_TILE_ROWS(name, prefix, Tile)                                                                         \
    kxn::op_entry<Tile<F16Crouton, F16Crouton, F16Crouton>>(name, prefix "@ce*3.fi"),                                  \
        kxn::op_entry<Tile<F16Crouton_TCM, F16Crouton, F16Crouton_TCM>>(name, prefix "@Ce.ce.Ce.fi"),                  \
        kxn::op_entry<Tile<F16Crouton_TCM, F16Crouton_TCM, F16Crouton>>(name, prefix "@Ce*2.ce.fi"),                   \
        kxn::op_entry<Tile<F16Crouton_TCM, F16Crouton_TCM, F16Crouton_TCM>>(name, prefix "@Ce*3.fi"),                  \
        kxn::op_entry<Tile<F16Crouton, F16Crouton, PlainFloat16>>(name, prefix "@ce*2.fe.fi"),                         \
        kxn::op_entry<Tile<F16Crouton_TCM, F16Crouton, PlainFloat16>>(name, prefix "@Ce.ce.fe.fi"),                    \
        kxn::op_entry<Tile<F16Crouton_TCM, F16Crouton_TCM, PlainFloat16>>(name, prefix "@Ce*2.fe.fi"),                 \
        kxn::op_entry<Tile<F16Crouton_TCM, F16Crouton_TCM, PlainFloat16_TCM>>(name, prefix "@Ce*2.Fe.fi"),             \
        kxn::op_entry<Tile<F16Crouton, PlainFloat16, F16Crouton>>(name, prefix "@ce.fe.ce.fi"),                        \
        kxn::op_entry<Tile<F16Crouton_TCM, PlainFloat16, F16Crouton>>(name, prefix "@Ce.fe.ce.fi"),                    \
        kxn::op_entry<Tile<F16Crouton_TCM, PlainFloat16, F16Crouton_TCM>>(name, prefix "@Ce.fe.Ce.fi"),                \
        kxn::op_entry<Tile<F16Crouton_TCM, PlainFloat16_TCM, F16Crouton_TCM>>(name, prefix "@Ce.Fe.Ce.fi"),            \
        kxn::op_entry<Tile<PlainFloat16, PlainFloat16, PlainFloat16>>(name, prefix "@fe*3.fi"),                        \
        kxn::op_entry<Tile<PlainFloat16_TCM, PlainFloat16, PlainFloat16_TCM>>(name, prefix "@Fe.fe.Fe.fi"),            \
        kxn::op_entry<Tile<PlainFloat16_TCM, PlainFloat16_TCM, PlainFloat16>>(name, prefix "@Fe*2.fe.fi"),             \
        kxn::op_entry<Tile<PlainFloat16_TCM, PlainFloat16_TCM, PlainFloat16_TCM>>(name, prefix "@Fe*3.fi")

namespace kxn::fp16bin {
// The operator class of a tile function over tensor types (O, A, B).
template <auto Fn, typename O, typename A, typename B> using TileOp = kxn::ops::ImplOp<Fn, CT<O>, CT<A>, CT<B>, Int32T>;
} // namespace kxn::fp16bin
#endif
