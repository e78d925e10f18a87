// The tile methods of the rank-4 flat layouts (Flat_8, Flat_16, Flat_32) and of the crouton layouts whose
// blocks are tiles (Crouton_8, Crouton_16, Crouton_32).
//
// Flat tiles are clipped against the current dims and copied run by run; the pitches are those of the
// layout's own addressing (row-major over the current dims). Crouton tiles are taken from the blocks that
// hold them, in padded coordinates: an aligned tile is the rows of one block and is lent out in place;
// any other tile is assembled from up to two block-rows, two block-columns and two depth-blocks, and
// every part whose block lies outside the block table is skipped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kxn/layouts.h"
#include "kxn/tile_access.h"
#include "vmem/vmem.h"

namespace kxn::tileExt_priv {

namespace {

using u8 = unsigned char;

// Element (b, h, w, d) of a flat tensor lies at data + ((b H + h) W + w) D + d over the current dims.
template <typename L> void flat_pitches(const LayoutTensor<L> *t, std::ptrdiff_t pitches[3]) {
    const unsigned *dims = t->dims();
    pitches[2] = std::ptrdiff_t(dims[3]) * L::elem_bytes;
    pitches[1] = pitches[2] * dims[2];
    pitches[0] = pitches[1] * dims[1];
}

constexpr unsigned log2_of(unsigned v) {
    unsigned n = 0;
    while ((1u << n) < v)
        ++n;
    return n;
}

// Where a tile at padded (b', h', w') with depth d falls in the block grid of a crouton tensor.
template <typename L> struct BlockGrid {
    static constexpr unsigned bw = L::BW;

    explicit BlockGrid(const LayoutTensor<L> *t, unsigned b, int h, int w, int d) {
        const auto &s = *t->shape_ptr;
        table = t->storage;
        counts[0] = s.padded_dims[0];
        counts[1] = s.padded_dims[1] / L::BH;
        counts[2] = s.padded_dims[2] / bw;
        counts[3] = s.padded_dims[3] / 32;
        bp = long(b) + s.pad_offsets[0];
        const long hp = long(h) + s.pad_offsets[1];
        const long wp = long(w) + s.pad_offsets[2];
        // Arithmetic shifts and masks: a negative coordinate gives a negative block coordinate.
        hb = hp >> 3;
        hr = unsigned(hp & 7);
        wb = wp >> log2_of(bw);
        wc = unsigned(wp & long(bw - 1));
        db = long(d) >> 5;
        dm = unsigned(d & 31);
        h_nonneg = hp >= 0;
        w_nonneg = wp >= 0;
    }

    // The block at block coordinates (bp, h, w, d), or null when it is not in the table.
    u8 *block(long h, long w, long d) const {
        if (table == nullptr || bp < 0 || bp >= long(counts[0]) || h < 0 || h >= long(counts[1]) || w < 0 ||
            w >= long(counts[2]) || d < 0 || d >= long(counts[3]))
            return nullptr;
        const std::size_t i =
            ((std::size_t(bp) * counts[1] + std::size_t(h)) * counts[2] + std::size_t(w)) * counts[3] + std::size_t(d);
        return static_cast<u8 *>(table[i]);
    }
    static u8 *row_of(u8 *blk, unsigned row) { return blk != nullptr ? blk + row * kTileRowBytes : nullptr; }

    void *const *table;
    unsigned counts[4];
    long bp, hb, wb, db;
    unsigned hr, wc, dm;
    bool h_nonneg, w_nonneg;
};

// Replication of a crouton read over the rows read; 2-byte tiles are replicated in plain order and end
// in the order asked for.
template <unsigned S> void replicate(u8 *buf, unsigned mask, unsigned rows, bool plain) {
    const bool height = (mask & TILE_REPL_HEIGHT) != 0;
    const int n = height ? -int(rows) : int(rows);
    if constexpr (S == 4) {
        tile_broadcast_fill_32(buf, mask, n);
    } else if constexpr (S == 2) {
        if (!plain) tile_rows_to_plain_u16(buf, height ? 1u : rows);
        tile_broadcast_fill(buf, mask, n, 2);
        if (!plain) tile_rows_to_interleaved_u16(buf, rows);
    } else {
        tile_broadcast_fill(buf, mask, n, 1);
    }
}

template <unsigned S>
void gather(const u8 *l, const u8 *ln, const u8 *r, const u8 *rn, u8 *tile, unsigned rows, unsigned split, bool plain) {
    if constexpr (S == 1)
        gather_tile_rows_u8(l, ln, r, rn, tile, rows, split);
    else if constexpr (S == 2)
        gather_tile_rows_u16(l, ln, r, rn, tile, rows, split, plain);
    else
        gather_tile_rows_u32(l, ln, r, rn, tile, rows, split);
}

} // namespace

template <typename L>
unsigned char *tile_methods_r4flat<L>::tile_read(const LayoutTensor<L> *t, unsigned flags, unsigned char *buf,
                                                 unsigned b, int h, int w, int d) {
    std::ptrdiff_t pitches[3];
    flat_pitches(t, pitches);
    return flat_tile_load<L::elem_bytes>(static_cast<const u8 *>(t->storage), t->dims(), pitches, flags, buf, b, h, w,
                                         d);
}

template <typename L>
void tile_methods_r4flat<L>::tile_write(LayoutTensor<L> *t, unsigned flags, const unsigned char *tile, unsigned b,
                                        int h, int w, int d) {
    std::ptrdiff_t pitches[3];
    flat_pitches(t, pitches);
    flat_tile_store<L::elem_bytes>(static_cast<u8 *>(t->storage), t->dims(), pitches, flags, tile, b, h, w, d);
}

template <typename L>
unsigned char *tile_methods_r4crouton<L>::tile_read(const LayoutTensor<L> *t, unsigned flags, unsigned char *buf,
                                                    unsigned b, int h, int w, int d) {
    constexpr unsigned S = L::elem_bytes;
    static_assert(L::BH == 8, "tile rows are block rows");
    const unsigned rows = tile_rows(flags);
    if constexpr (S == 2) {
        // A plain-order tile can never be read in place.
        if ((flags & (TILE_PROBE | TILE_PLAIN_ORDER)) == (TILE_PROBE | TILE_PLAIN_ORDER)) return buf;
    }
    unsigned mask = 0;
    if (flags & TILE_BROADCAST) {
        mask = tile_broadcast_setup(t->dims(), rows, b, h, w, d);
        if (mask != 0) flags |= TILE_FORCE_COPY;
        // The one channel a depth broadcast repeats is the first valid one: the tile depth counts from the
        // storage's first channel, front depth padding included.
        if (t->dims()[3] == 1) d = int(t->shape_ptr->pad_offsets[3]);
    }
    const bool plain = S == 2 && (flags & TILE_PLAIN_ORDER) != 0;
    const BlockGrid<L> g(t, b, h, w, d);

    if (g.h_nonneg && g.w_nonneg && g.dm == 0 && g.wc == 0 && g.hr + rows <= 8) {
        if (u8 *blk = g.block(g.hb, g.wb, g.db)) {
            u8 *p = blk + g.hr * kTileRowBytes;
            if (!(flags & TILE_FORCE_COPY) && !plain) return p;
            // A probe copies nothing, and a copy is not what a probe can hand out.
            if (flags & TILE_PROBE) return buf;
            vmemcpy_h(buf, p, std::int32_t(rows * kTileRowBytes));
            if (plain) tile_rows_to_plain_u16(buf, rows);
            if (mask != 0) replicate<S>(buf, mask, rows, plain);
            return buf;
        }
    }
    if (flags & TILE_PROBE) return buf;

    const unsigned split = g.dm | g.wc << 16;
    const unsigned first_rows = std::min(8u - g.hr, rows);
    for (unsigned part = 0; part < 2; ++part) {
        const unsigned r0 = part == 0 ? 0u : first_rows;
        const unsigned n = part == 0 ? first_rows : rows - first_rows;
        if (n == 0) continue;
        const long hb = g.hb + part;
        const unsigned row = part == 0 ? g.hr : 0u;
        u8 *left = BlockGrid<L>::row_of(g.block(hb, g.wb, g.db), row);
        u8 *left_next = g.dm != 0 ? BlockGrid<L>::row_of(g.block(hb, g.wb, g.db + 1), row) : nullptr;
        u8 *right = g.wc != 0 ? BlockGrid<L>::row_of(g.block(hb, g.wb + 1, g.db), row) : nullptr;
        u8 *right_next = g.wc != 0 && g.dm != 0 ? BlockGrid<L>::row_of(g.block(hb, g.wb + 1, g.db + 1), row) : nullptr;
        if (left == nullptr && left_next == nullptr && right == nullptr && right_next == nullptr) continue;
        gather<S>(left, left_next, right, right_next, buf + r0 * kTileRowBytes, n, split, plain);
    }
    if (mask != 0) replicate<S>(buf, mask, rows, plain);
    return buf;
}

template <typename L>
void tile_methods_r4crouton<L>::tile_write(LayoutTensor<L> *t, unsigned flags, const unsigned char *tile, unsigned b,
                                           int h, int w, int d) {
    constexpr unsigned S = L::elem_bytes;
    constexpr unsigned bw = L::BW;
    constexpr unsigned col_bytes = 32 * S;
    const unsigned rows = tile_rows(flags);
    const bool plain = S == 2 && (flags & TILE_PLAIN_ORDER) != 0;
    // A tile always covers channels 0 to 31 of one depth-block.
    const BlockGrid<L> g(t, b, h, w, d);
    const unsigned first_rows = std::min(8u - g.hr, rows);
    for (unsigned part = 0; part < 2; ++part) {
        const unsigned r0 = part == 0 ? 0u : first_rows;
        const unsigned n = part == 0 ? first_rows : rows - first_rows;
        if (n == 0) continue;
        const long hb = g.hb + part;
        const unsigned row = part == 0 ? g.hr : 0u;
        u8 *left = BlockGrid<L>::row_of(g.block(hb, g.wb, g.db), row);
        u8 *right = g.wc != 0 ? BlockGrid<L>::row_of(g.block(hb, g.wb + 1, g.db), row) : nullptr;
        const u8 *src = tile + r0 * kTileRowBytes;
        if (S == 2 && (plain || (g.wc & 1u) != 0)) {
            // Columns move to other lanes of their pairs: element by element.
            scatter_tile_rows_u16(left, right, src, n, g.wc, plain);
            continue;
        }
        const unsigned left_cols = bw - g.wc;
        if (left != nullptr) {
            if (g.wc == 0)
                vmemcpy_h(left, src, std::int32_t(n * kTileRowBytes));
            else
                vmemcpy_2d_short_general(std::int32_t(left_cols * col_bytes), std::int32_t(n), left + g.wc * col_bytes,
                                         kTileRowBytes, src, kTileRowBytes);
        }
        if (right != nullptr)
            vmemcpy_2d_short_general(std::int32_t(g.wc * col_bytes), std::int32_t(n), right, kTileRowBytes,
                                     src + left_cols * col_bytes, kTileRowBytes);
    }
}

template struct tile_methods_r4flat<Ldefs::Flat_8>;
template struct tile_methods_r4flat<Ldefs::Flat_16>;
template struct tile_methods_r4flat<Ldefs::Flat_32>;
template struct tile_methods_r4crouton<Ldefs::Crouton_8>;
template struct tile_methods_r4crouton<Ldefs::Crouton_16>;
template struct tile_methods_r4crouton<Ldefs::Crouton_32>;

} // namespace kxn::tileExt_priv
