// Tiles of compact row-major storage: the rank-4 flat tensors and the tile-store windows. A tile is
// clipped against the region's dims; parts at negative coordinates or beyond the dims are skipped, so the
// buffer keeps what it held there (reads) and nothing outside the region is written (writes).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kxn/tile_access.h"
#include "vmem/vmem.h"

namespace kxn::tileExt_priv {

namespace {

using u8 = unsigned char;

// One axis of the clip: tile positions [skip, skip + keep) map to region positions [from, from + keep).
struct AxisClip {
    unsigned skip, keep;
    long from;
};

bool clip_axis(long start, long len, long extent, AxisClip &a) {
    long skip = 0;
    if (start < 0) {
        skip = -start;
        start = 0;
    }
    const long keep = std::min(len - skip, extent - start);
    if (keep <= 0) return false;
    a = {unsigned(skip), unsigned(keep), start};
    return true;
}

struct TileClip {
    AxisClip rows, cols, chans;
};

bool clip_tile(unsigned rows, unsigned bw, const unsigned *dims4, int h, int w, int d, TileClip &c) {
    return clip_axis(h, rows, dims4[1], c.rows) && clip_axis(w, bw, dims4[2], c.cols) &&
           clip_axis(d, 32, dims4[3], c.chans);
}

bool fits_int32(std::ptrdiff_t v) {
    return v >= 0 && v <= std::numeric_limits<std::int32_t>::max();
}

// Channel runs shorter than 32: the general short copies, or plain copies when a pitch does not fit them.
template <unsigned S>
void copy_partial_runs(u8 *dst, const u8 *src, std::ptrdiff_t rp, std::ptrdiff_t cp, const TileClip &c) {
    const unsigned width = c.chans.keep * S;
    if (fits_int32(rp) && fits_int32(cp)) {
        if (c.rows.keep == 1)
            vmemcpy_2d_short_general(std::int32_t(width), std::int32_t(c.cols.keep), dst, 32 * S, src,
                                     std::int32_t(cp));
        else
            vmemcpy_3d_short_general(dst, src, kTileRowBytes, std::int32_t(rp), 32 * S, std::int32_t(cp),
                                     std::int32_t(c.rows.keep), std::int32_t(c.cols.keep), std::int32_t(width));
        return;
    }
    for (unsigned r = 0; r < c.rows.keep; ++r)
        for (unsigned k = 0; k < c.cols.keep; ++k)
            std::memcpy(dst + r * kTileRowBytes + k * 32 * S, src + std::ptrdiff_t(r) * rp + std::ptrdiff_t(k) * cp,
                        width);
}

template <unsigned S> void replicate_plain(u8 *tile, unsigned mask, int rows) {
    if constexpr (S == 4)
        tile_broadcast_fill_32(tile, mask, rows);
    else
        tile_broadcast_fill(tile, mask, rows, S);
}

} // namespace

template <unsigned S>
unsigned char *flat_tile_load(const unsigned char *base, const unsigned *dims4, const std::ptrdiff_t *pitches,
                              unsigned flags, unsigned char *buf, unsigned b, int h, int w, int d) {
    constexpr unsigned bw = 8 / S;
    const unsigned rows = tile_rows(flags);
    // Flat storage is never lent out.
    if (flags & TILE_PROBE) return buf;
    unsigned mask = 0;
    if (flags & TILE_BROADCAST) mask = tile_broadcast_setup(dims4, rows, b, h, w, d);
    TileClip c;
    if (base == nullptr || b >= dims4[0] || !clip_tile(rows, bw, dims4, h, w, d, c)) return buf;

    const u8 *src = base + std::ptrdiff_t(b) * pitches[0] + c.rows.from * pitches[1] + c.cols.from * pitches[2] +
                    c.chans.from * std::ptrdiff_t(S);
    const std::ptrdiff_t rp = pitches[1], cp = pitches[2];
    u8 *dst = buf + c.rows.skip * kTileRowBytes + c.cols.skip * 32 * S + c.chans.skip * S;
    const bool want_interleaved = S == 2 && !(flags & TILE_PLAIN_ORDER);
    bool interleaved = false;

    if (c.chans.keep == 32) {
        // Whole runs. The 2-byte kernel interleaves on the way when the destination starts at a column pair
        // and no replication has to run on a plain tile first.
        if constexpr (S == 1) {
            extract_tile_vmemu_u8(dst, src, rp, cp, int(c.rows.keep), c.cols.keep);
        } else if constexpr (S == 2) {
            interleaved = want_interleaved && mask == 0 && (c.cols.skip & 1u) == 0;
            extract_tile_vmemu_u16(dst, src, rp, cp, int(c.rows.keep), c.cols.keep | (interleaved ? 0x10000u : 0u));
        } else {
            extract_tile_vmemu_u32(dst, src, rp, cp, int(c.rows.keep), c.cols.keep);
        }
    } else {
        copy_partial_runs<S>(dst, src, rp, cp, c);
    }

    const bool height = (mask & TILE_REPL_HEIGHT) != 0;
    if (mask != 0) {
        u8 *from = buf + (height ? 0u : c.rows.skip * kTileRowBytes);
        replicate_plain<S>(from, mask, height ? -int(rows) : int(c.rows.keep));
    }
    if (want_interleaved && !interleaved) {
        const unsigned first = height ? 0u : c.rows.skip;
        tile_rows_to_interleaved_u16(buf + first * kTileRowBytes, height ? rows : c.rows.keep);
    }
    return buf;
}

template <unsigned S>
void flat_tile_store(unsigned char *base, const unsigned *dims4, const std::ptrdiff_t *pitches, unsigned flags,
                     const unsigned char *tile, unsigned b, int h, int w, int d) {
    constexpr unsigned bw = 8 / S;
    const unsigned rows = tile_rows(flags);
    TileClip c;
    if (base == nullptr || b >= dims4[0] || !clip_tile(rows, bw, dims4, h, w, d, c)) return;

    u8 *dst = base + std::ptrdiff_t(b) * pitches[0] + c.rows.from * pitches[1] + c.cols.from * pitches[2] +
              c.chans.from * std::ptrdiff_t(S);
    const std::ptrdiff_t rp = pitches[1], cp = pitches[2];
    bool interleaved = S == 2 && !(flags & TILE_PLAIN_ORDER);
    alignas(128) u8 plain[kTileBytes];
    if (interleaved && ((c.cols.skip & 1u) != 0 || c.chans.skip != 0)) {
        // The first kept element is not at a column pair: de-interleave the kept rows and store them plain.
        const unsigned first = c.rows.skip * kTileRowBytes;
        std::memcpy(plain + first, tile + first, c.rows.keep * kTileRowBytes);
        tile_rows_to_plain_u16(plain + first, c.rows.keep);
        tile = plain;
        interleaved = false;
    }
    const u8 *src = tile + c.rows.skip * kTileRowBytes + c.cols.skip * 32 * S + c.chans.skip * S;
    const unsigned depth_rows = c.chans.keep << 16 | c.rows.keep;
    if constexpr (S == 1)
        scatter_tile_u8(dst, src, rp, cp, depth_rows, c.cols.keep);
    else if constexpr (S == 2)
        scatter_tile_u16(dst, src, rp, cp, depth_rows, c.cols.keep | (interleaved ? 0x10000u : 0u));
    else
        scatter_tile_u32(dst, src, rp, cp, depth_rows, c.cols.keep);
}

#define KXN_FLAT_TILE_INSTANCES(S)                                                                                     \
    template unsigned char *flat_tile_load<S>(const unsigned char *, const unsigned *, const std::ptrdiff_t *,         \
                                              unsigned, unsigned char *, unsigned, int, int, int);                     \
    template void flat_tile_store<S>(unsigned char *, const unsigned *, const std::ptrdiff_t *, unsigned,              \
                                     const unsigned char *, unsigned, int, int, int);
KXN_FLAT_TILE_INSTANCES(1)
KXN_FLAT_TILE_INSTANCES(2)
KXN_FLAT_TILE_INSTANCES(4)
#undef KXN_FLAT_TILE_INSTANCES

} // namespace kxn::tileExt_priv
