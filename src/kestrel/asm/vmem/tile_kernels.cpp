// The byte movers of tile access: channel runs between flat storage and tiles, tile rows between
// crouton blocks and tiles, and the replication of broadcast reads. Runs are fixed-size copies (32
// elements), and the 2-byte interleave is a fixed loop over a column pair, so that the compiler turns
// each into a few vector moves and unpacks.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "vmem/tile.h"
#include "vmem/vmem.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each enabled target, so the path has to
// be this file's own. Code between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is therefore
// compiled once per target, each time under a different HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "vmem/tile_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::tileExt_priv::HWY_NAMESPACE {

namespace {

using u8 = unsigned char;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// A row is 8 / S columns of 32 channels of S bytes, which gives 256 for each width: 8 x 32 x 1, 4
// x 32 x 2 and 2 x 32 x 4.
constexpr unsigned kRow = kxn::tileExt_priv::kTileRowBytes;

// The primary template has no definition, so an element size other than 1, 2 or 4 fails to compile
// in fill_plain.
template <unsigned S> struct UintOf;
template <> struct UintOf<1> { using type = u8; };
template <> struct UintOf<2> { using type = u16; };
template <> struct UintOf<4> { using type = u32; };

// Columns 2p and 2p + 1 of a plain row become pair p of an interleaved row, and back.
inline void interleave_pair(u16 *__restrict out, const u16 *__restrict even, const u16 *__restrict odd) {
    // Channel k of both columns lands side by side: even[5] goes to out[10] and odd[5] to out[11].
    // The output spans 64 elements and must not overlap the inputs, as __restrict promises.
    for (unsigned k = 0; k < 32; ++k) {
        out[2 * k] = even[k];
        out[2 * k + 1] = odd[k];
    }
}
inline void deinterleave_pair(u16 *__restrict even, u16 *__restrict odd, const u16 *__restrict in) {
    // Reads all 64 elements of the pair, even when the caller goes on to use only the even column.
    for (unsigned k = 0; k < 32; ++k) {
        even[k] = in[2 * k];
        odd[k] = in[2 * k + 1];
    }
}

// Copies n <= 128 bytes with fixed-size moves (overlapping at the end), so that short runs become a few
// vector moves instead of a string instruction or a call.
inline void copy_short(u8 *__restrict d, const u8 *__restrict s, unsigned n) {
    if (n >= 16) {
        // Whole 16-byte steps, then one more move that ends exactly at n. For n = 40 the loop
        // copies bytes 0 to 31 and the tail copies 24 to 39; for n = 32 the tail merely repeats 16
        // to 31. No byte past n is read or written.
        for (unsigned i = 0; i + 16 <= n; i += 16)
            std::memcpy(d + i, s + i, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        // Two 8-byte moves cover 8 to 15 bytes by overlapping in the middle: n = 11 copies bytes 0
        // to 7 and then 3 to 10. The shorter branches use the same scheme, and n = 0 falls through
        // all of them.
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(d, s, 2);
        std::memcpy(d + n - 2, s + n - 2, 2);
    } else if (n == 1) {
        d[0] = s[0];
    }
}

template <unsigned S>
void extract_runs(u8 *__restrict tile, const u8 *__restrict src, std::ptrdiff_t rp, std::ptrdiff_t cp, int rows,
                  unsigned cols) {
    constexpr unsigned run = 32 * S;
    constexpr unsigned bw = 8 / S;
    // The low 16 bits hold the count, clamped to the 8, 4 or 2 columns that fit in a row. The row
    // count is not clamped, so the tile must have room for rows x 256 bytes; zero or negative rows
    // copy nothing.
    cols = std::min(cols & 0xFFFFu, bw);
    for (int r = 0; r < rows; ++r) {
        u8 *t = tile + r * kRow;
        // Pitches are signed byte distances, not element counts, and the product is taken in
        // ptrdiff_t, so a negative pitch steps backwards.
        const u8 *s = src + r * rp;
        if (cols == bw) {
            // A whole row: all loads first, then one row of stores, so that no load waits behind a store.
            alignas(64) u8 row[kRow];
            for (unsigned c = 0; c < bw; ++c)
                std::memcpy(row + c * run, s + c * cp, run);
            std::memcpy(t, row, kRow);
            continue;
        }
        // A partial row writes just its own columns; the rest of the tile row keeps its former
        // bytes.
        for (unsigned c = 0; c < cols; ++c)
            std::memcpy(t + c * run, s + c * cp, run);
    }
}

void extract_runs_interleaved_u16(u8 *tile, const u8 *src, std::ptrdiff_t rp, std::ptrdiff_t cp, int rows,
                                  unsigned cols) {
    // The caller has already stripped the order bit, so this clamp sees a bare count.
    cols = std::min(cols, 4u);
    for (int r = 0; r < rows; ++r) {
        u16 *t = reinterpret_cast<u16 *>(tile + r * kRow);
        const u8 *s = src + r * rp;
        alignas(64) u16 even[32], odd[32];
        unsigned c = 0;
        // Columns are taken two at a time because a pair shares one 64-element stretch of the row.
        // With cols = 3, columns 0 and 1 go through this loop and column 2 is left for the branch
        // below.
        for (; c + 1 < cols; c += 2) {
            // The runs go through aligned locals, so src needs no 2-byte alignment and the
            // interleave works on arrays that cannot overlap the tile.
            std::memcpy(even, s + c * cp, 64);
            std::memcpy(odd, s + (c + 1) * cp, 64);
            interleave_pair(t + kxn::crouton_run_offset(2, 0, c), even, odd);
        }
        if (c < cols) {
            // A lone column: only its own (even) lanes are written.
            std::memcpy(even, s + c * cp, 64);
            // c is even here, so the run starts on an even lane and steps by 2: for c = 2 it fills
            // elements 64, 66, up to 126. The odd lanes between them keep what they held.
            for (unsigned k = 0; k < 32; ++k)
                t[kxn::crouton_offset(2, 0, c, 0) + 2 * k] = even[k];
        }
    }
}

template <unsigned S>
void scatter_runs(u8 *dst, const u8 *tile, std::ptrdiff_t rp, std::ptrdiff_t cp, unsigned depth_rows, unsigned cols) {
    constexpr unsigned run = 32 * S;
    // depth_rows packs the channel count in the high half and the row count in the low half:
    // 0x00140008 means 20 channels of 8 rows. Depth is capped at the 32 channels of a run, while
    // rows is used as given and must not exceed what the tile holds.
    const unsigned depth = std::min(depth_rows >> 16, 32u);
    const unsigned rows = depth_rows & 0xFFFFu;
    cols = std::min(cols & 0xFFFFu, 8u / S);
    if (depth == 0) return;
    for (unsigned r = 0; r < rows; ++r) {
        const u8 *t = tile + r * kRow;
        u8 *d = dst + std::ptrdiff_t(r) * rp;
        // The depth test sits outside the column loop so that full runs are copied with a
        // compile-time size.
        if (depth == 32) {
            for (unsigned c = 0; c < cols; ++c)
                std::memcpy(d + c * cp, t + c * run, run);
        } else {
            // At most 31 channels remain here, so the length is at most 31 x 4 = 124 bytes and
            // stays within the 128 that copy_short accepts. Destination channels from depth
            // upwards are not touched.
            for (unsigned c = 0; c < cols; ++c)
                copy_short(d + c * cp, t + c * run, depth * S);
        }
    }
}

void scatter_runs_interleaved_u16(u8 *dst, const u8 *tile, std::ptrdiff_t rp, std::ptrdiff_t cp, unsigned depth_rows,
                                  unsigned cols) {
    const unsigned depth = std::min(depth_rows >> 16, 32u);
    const unsigned rows = depth_rows & 0xFFFFu;
    cols = std::min(cols, 4u);
    if (depth == 0) return;
    for (unsigned r = 0; r < rows; ++r) {
        const u16 *t = reinterpret_cast<const u16 *>(tile + r * kRow);
        u8 *d = dst + std::ptrdiff_t(r) * rp;
        alignas(64) u16 even[32], odd[32];
        // Each pair read lies inside the row: the tile pointer sits at a pair and at most 4 columns follow.
        for (unsigned c = 0; c < cols; c += 2) {
            // Both columns are split out even if cols is odd, since they share the same 64
            // elements. The extra column stops in the local array; the c + 1 < cols tests below
            // keep it out of dst.
            deinterleave_pair(even, odd, t + kxn::crouton_run_offset(2, 0, c));
            if (depth == 32) {
                std::memcpy(d + c * cp, even, 64);
                if (c + 1 < cols) std::memcpy(d + (c + 1) * cp, odd, 64);
            } else {
                // depth counts channels, so it is doubled to bytes; the split has already made the
                // channels contiguous, and a prefix copy is enough.
                copy_short(d + c * cp, reinterpret_cast<const u8 *>(even), depth * 2);
                if (c + 1 < cols) copy_short(d + (c + 1) * cp, reinterpret_cast<const u8 *>(odd), depth * 2);
            }
        }
    }
}

// Replicates within a row by the mask and across rows by the sign of rows. A positive count fills
// each of that many rows on its own; a negative one fills row 0 and copies it to the others.
// TILE_REPL_HEIGHT is not tested here, so the caller has to express it through the sign. Elements
// are indexed at 32 c + k, so a 2-byte tile must be in plain order when it is filled.
template <unsigned S> void fill_plain(u8 *tile, unsigned mask, int rows) {
    using namespace kxn::tileExt_priv;
    using U = typename UintOf<S>::type;
    constexpr unsigned bw = 8 / S;
    const unsigned n = rows < 0 ? 1u : unsigned(rows);
    for (unsigned r = 0; r < n && r < 8; ++r) {
        U *row = reinterpret_cast<U *>(tile + r * kRow);
        // Each column spreads its own channel 0. With the width bit set as well, column 0 is then
        // copied over the others and the whole row ends up equal to row[0].
        if (mask & TILE_REPL_DEPTH) {
            for (unsigned c = 0; c < bw; ++c) {
                const U v = row[32 * c];
                for (unsigned k = 1; k < 32; ++k)
                    row[32 * c + k] = v;
            }
        }
        if (mask & TILE_REPL_WIDTH) {
            for (unsigned c = 1; c < bw; ++c)
                std::memcpy(row + 32 * c, row, 32 * S);
        }
    }
    if (rows < 0) {
        // rows = -5 copies row 0 to rows 1 to 4. The cap of 8 keeps the copies inside the
        // 2048-byte tile, and -1 copies nothing.
        const unsigned total = std::min(unsigned(-rows), 8u);
        for (unsigned r = 1; r < total; ++r)
            std::memcpy(tile + r * kRow, tile, kRow);
    }
}

// Builds a tile that may straddle up to four crouton blocks: left and right are neighbours in
// width, and the _next pair holds the following 32 channels of each. A null block is skipped, and
// the tile elements it would have supplied keep their old contents.
template <unsigned S>
void gather_rows(const u8 *left, const u8 *left_next, const u8 *right, const u8 *right_next, u8 *tile, unsigned rows,
                 unsigned split, bool plain) {
    constexpr unsigned bw = 8 / S;
    constexpr unsigned col_bytes = 32 * S;
    // split carries the channel shift in its low 5 bits and the column shift from bit 16. For
    // 1-byte elements 0x00030004 gives dm = 4 and wc = 3: tile columns 0 to 4 come from left
    // columns 3 to 7, and tile columns 5 to 7 from right columns 0 to 2.
    const unsigned dm = split & 31u;
    const unsigned wc = (split >> 16) & (bw - 1);
    const unsigned left_cols = bw - wc;
    rows = std::min(rows, 8u);

    // Without a channel split the tile's columns are byte ranges of the block rows; for 2-byte elements
    // only while the tile is interleaved and the columns keep their pairs.
    if (dm == 0 && (S != 2 || (!plain && (wc & 1u) == 0))) {
        // Each row is at most two byte ranges. For 2-byte elements with wc = 2, the last 128 bytes
        // of a left row go to the start of the tile row and the first 128 bytes of right follow
        // them. An odd wc cannot come this way, because it would move even lanes to odd ones.
        if (left != nullptr)
            vmemcpy_2d_short_general(std::int32_t(left_cols * col_bytes), std::int32_t(rows), tile, kRow,
                                     left + wc * col_bytes, kRow);
        if (wc != 0 && right != nullptr)
            vmemcpy_2d_short_general(std::int32_t(wc * col_bytes), std::int32_t(rows), tile + left_cols * col_bytes,
                                     kRow, right, kRow);
        return;
    }
    // With dm = 4, channels 4 to 31 of this block become tile channels 0 to 27, and channels 0 to
    // 3 of the next block become 28 to 31. dm can still be 0 here for 2-byte tiles that are plain
    // or oddly shifted; first is then 32 and the next block is not read.
    const unsigned first = 32 - dm; // channels from this depth-block
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < bw; ++c) {
            const unsigned sc = wc + c;
            const u8 *blk = sc < bw ? left : right;
            const u8 *nxt = sc < bw ? left_next : right_next;
            // bw is a power of two, so the mask wraps a column past the left block to the right
            // block's column numbering.
            const unsigned bc = sc & (bw - 1);
            if constexpr (S == 2) {
                u16 *t = reinterpret_cast<u16 *>(tile + r * kRow);
                if (blk != nullptr) {
                    const u16 *s = reinterpret_cast<const u16 *>(blk + r * kRow);
                    // Block rows are interleaved whatever the tile order, so the source steps by 2
                    // while the target steps by 1 or 2. For a plain tile with wc = 2, dm = 4, c =
                    // 1 and k = 0, block column 3 is read at element 64 + 1 + 8 = 73 and written
                    // to t[32].
                    for (unsigned k = 0; k < first; ++k)
                        t[plain ? 32 * c + k : kxn::crouton_offset(2, 0, c, 0) + 2 * k] =
                            s[kxn::crouton_offset(2, 0, bc, 0) + 2 * (dm + k)];
                }
                if (nxt != nullptr && dm != 0) {
                    const u16 *s = reinterpret_cast<const u16 *>(nxt + r * kRow);
                    for (unsigned k = first; k < 32; ++k)
                        t[plain ? 32 * c + k : kxn::crouton_offset(2, 0, c, 0) + 2 * k] =
                            s[kxn::crouton_offset(2, 0, bc, 0) + 2 * (k - first)];
                }
            } else {
                u8 *t = tile + r * kRow + c * col_bytes;
                // Channels of 1- and 4-byte elements are contiguous, so a split column is two byte
                // runs that together make 32 x S bytes.
                if (blk != nullptr) copy_short(t, blk + r * kRow + bc * col_bytes + dm * S, first * S);
                if (nxt != nullptr && dm != 0) copy_short(t + first * S, nxt + r * kRow + bc * col_bytes, dm * S);
            }
        }
    }
}

} // namespace

void extract_tile_vmemu_u8(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                           unsigned columns) {
    extract_runs<1>(static_cast<u8 *>(tile), static_cast<const u8 *>(src), row_pitch, col_pitch, rows, columns);
}

void extract_tile_vmemu_u16(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns) {
    // Bit 16 of columns selects the interleaved order and the low 16 bits stay the count: 0x10003
    // means three columns, interleaved.
    if (columns & 0x10000u)
        extract_runs_interleaved_u16(static_cast<u8 *>(tile), static_cast<const u8 *>(src), row_pitch, col_pitch, rows,
                                     columns & 0xFFFFu);
    else
        extract_runs<2>(static_cast<u8 *>(tile), static_cast<const u8 *>(src), row_pitch, col_pitch, rows, columns);
}

void extract_tile_vmemu_u32(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns) {
    extract_runs<4>(static_cast<u8 *>(tile), static_cast<const u8 *>(src), row_pitch, col_pitch, rows, columns);
}

void scatter_tile_u8(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                     unsigned depth_rows, unsigned columns) {
    scatter_runs<1>(static_cast<u8 *>(dst), static_cast<const u8 *>(tile), row_pitch, col_pitch, depth_rows, columns);
}

void scatter_tile_u16(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns) {
    // The same bit 16 as on extraction, here naming the order in which the tile is read; dst
    // receives contiguous channel runs either way.
    if (columns & 0x10000u)
        scatter_runs_interleaved_u16(static_cast<u8 *>(dst), static_cast<const u8 *>(tile), row_pitch, col_pitch,
                                     depth_rows, columns & 0xFFFFu);
    else
        scatter_runs<2>(static_cast<u8 *>(dst), static_cast<const u8 *>(tile), row_pitch, col_pitch, depth_rows,
                        columns);
}

void scatter_tile_u32(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns) {
    scatter_runs<4>(static_cast<u8 *>(dst), static_cast<const u8 *>(tile), row_pitch, col_pitch, depth_rows, columns);
}

} // namespace kxn::tileExt_priv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn::tileExt_priv {

unsigned tile_rows(unsigned flags) {
    const unsigned rows = flags & TILE_ROWS_MASK;
    // The 5-bit field can also hold 9 to 31, which would run past the 8 rows of a tile. Bits above
    // it are ignored: flags 0x43 gives 3 rows.
    if (rows > 8) throw std::runtime_error("tile height");
    return rows == 0 ? 8u : rows;
}

unsigned tile_broadcast_setup(const unsigned *dims4, unsigned rows, unsigned &b, int &h, int &w, int &d) {
    unsigned mask = 0;
    // The dims are in the order b, h, w, d. On an axis of size 1 the sole valid index is 0, so
    // whatever coordinate was asked for is redirected there before the read.
    if (dims4[0] == 1) b = 0;
    if (dims4[1] == 1) h = 0;
    if (dims4[2] == 1) w = 0;
    if (dims4[3] == 1) d = 0;
    if (dims4[3] == 1) mask |= TILE_REPL_DEPTH;
    if (dims4[2] == 1) mask |= TILE_REPL_WIDTH;
    // A one-row tile has no further rows to replicate into, so the height bit is left out. Dims
    // {1, 1, 1, 64} with 8 rows give mask 0x42, with d unchanged.
    if (dims4[1] == 1 && rows > 1) mask |= TILE_REPL_HEIGHT;
    return mask;
}

} // namespace kxn::tileExt_priv

#endif // HWY_ONCE

// The per-target region is opened again after the HWY_ONCE block, whose helpers are compiled a
// single time. The same namespace is re-entered, so the templates of the unnamed namespace above
// are in reach.
HWY_BEFORE_NAMESPACE();
namespace kxn::tileExt_priv::HWY_NAMESPACE {

void tile_broadcast_fill(unsigned char *tile, unsigned mask, int rows, unsigned elem_bytes) {
    // Any size other than 2 is handled as 1-byte; 4-byte tiles have to go through
    // tile_broadcast_fill_32.
    if (elem_bytes == 2)
        fill_plain<2>(tile, mask, rows);
    else
        fill_plain<1>(tile, mask, rows);
}

void tile_broadcast_fill_32(unsigned char *tile, unsigned mask, int rows) {
    fill_plain<4>(tile, mask, rows);
}

// tile_rows_to_interleaved_u16 and tile_rows_to_plain_u16 are dispatched per target (tile-inl.h).

void gather_tile_rows_u8(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                         const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split) {
    // The plain flag has no effect for 1-byte elements, as gather_rows consults it for S == 2
    // alone; the same holds for the 4-byte variant.
    gather_rows<1>(left, left_next, right, right_next, tile, rows, split, false);
}

void gather_tile_rows_u16(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split,
                          bool plain_tile) {
    gather_rows<2>(left, left_next, right, right_next, tile, rows, split, plain_tile);
}

void gather_tile_rows_u32(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split) {
    gather_rows<4>(left, left_next, right, right_next, tile, rows, split, false);
}

void scatter_tile_rows_u16(unsigned char *left, unsigned char *right, const unsigned char *tile, unsigned rows,
                           unsigned col_offset, bool plain_tile) {
    // Width shift of the tile within the left block. There is no channel shift on this path, so
    // whole 32-channel columns are stored.
    col_offset &= 3u;
    rows = std::min(rows, 8u);
    for (unsigned r = 0; r < rows; ++r) {
        const u16 *t = reinterpret_cast<const u16 *>(tile + r * kRow);
        for (unsigned c = 0; c < 4; ++c) {
            const unsigned sc = col_offset + c;
            // With col_offset = 3, tile column 0 goes to left column 3 and tile columns 1 to 3 go
            // to right columns 0 to 2. A null block drops its columns without affecting the other
            // block.
            unsigned char *blk = sc < 4 ? left : right;
            if (blk == nullptr) continue;
            u16 *b = reinterpret_cast<u16 *>(blk + r * kRow);
            const unsigned bc = sc & 3u;
            if (plain_tile) {
                // plain_tile changes how the tile is read, not how the block is written: block
                // channels stay two elements apart in both branches.
                for (unsigned k = 0; k < 32; ++k)
                    b[kxn::crouton_offset(2, 0, bc, 0) + 2 * k] = t[32 * c + k];
            } else {
                for (unsigned k = 0; k < 32; ++k)
                    b[kxn::crouton_offset(2, 0, bc, 0) + 2 * k] = t[kxn::crouton_offset(2, 0, c, 0) + 2 * k];
            }
        }
    }
}

} // namespace kxn::tileExt_priv::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
