// Scalar references of the tile kernels: every element placed by its index formula, one at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "vmem/tile.h"

namespace {

using u8 = unsigned char;
// Tile rows and crouton block rows share this 256-byte stride, so the code below uses it for both
// sides of a gather or scatter.
constexpr unsigned kRow = kxn::tileExt_priv::kTileRowBytes;

// Element S bytes wide, copied byte by byte.
template <unsigned S> void put(u8 *dst, std::size_t di, const u8 *src, std::size_t si) {
    // Both indices count elements, not bytes: with S = 4, element 3 occupies bytes 12 to 15. Going
    // byte by byte means neither pointer needs the alignment of the element type.
    for (unsigned b = 0; b < S; ++b)
        dst[di * S + b] = src[si * S + b];
}

template <unsigned S>
void extract(u8 *tile, const u8 *src, std::ptrdiff_t rp, std::ptrdiff_t cp, int rows, unsigned columns,
             bool interleaved) {
    // The low 16 bits are the count, so callers may pass columns with the order bit still in it.
    // The limit is what one row holds: 8, 4 or 2 columns by element size, and 4 in interleaved
    // order, which is used with 2-byte elements.
    const unsigned cols = std::min(columns & 0xFFFFu, interleaved ? 4u : 8u / S);
    // Whole rows, partial rows and lone columns share this loop, since each element finds its own
    // place. Tile elements of columns not asked for are left alone, and rows of zero or less write
    // nothing.
    for (int r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c)
            for (unsigned k = 0; k < 32; ++k)
                put<S>(tile + std::ptrdiff_t(r) * kRow, interleaved ? kxn::crouton_offset(2, 0, c, k) : 32 * c + k,
                       src + r * rp + std::ptrdiff_t(c) * cp, k);
}

template <unsigned S>
void scatter(u8 *dst, const u8 *tile, std::ptrdiff_t rp, std::ptrdiff_t cp, unsigned depth_rows, unsigned columns,
             bool interleaved) {
    // High half channels, low half rows, as in 0x00140008 for 20 channels of 8 rows. A depth of 0
    // needs no test of its own because the channel loop is then empty.
    const unsigned depth = std::min(depth_rows >> 16, 32u);
    const unsigned rows = depth_rows & 0xFFFFu;
    const unsigned cols = std::min(columns & 0xFFFFu, interleaved ? 4u : 8u / S);
    // The order flag affects the tile index alone; in dst, channel k is at element k of its run.
    // Channels from depth up to 31 are not written.
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c)
            for (unsigned k = 0; k < depth; ++k)
                put<S>(dst + std::ptrdiff_t(r) * rp + std::ptrdiff_t(c) * cp, k, tile + r * kRow,
                       interleaved ? kxn::crouton_offset(2, 0, c, k) : 32 * c + k);
}

template <unsigned S> void fill(u8 *tile, unsigned mask, int rows) {
    using namespace kxn::tileExt_priv;
    constexpr unsigned bw = 8 / S;
    // A negative row count means that one row is filled here and then copied down below, so n
    // becomes 1; a positive count fills that many rows, up to 8.
    const unsigned n = std::min(rows < 0 ? 1u : unsigned(rows), 8u);
    for (unsigned r = 0; r < n; ++r) {
        u8 *row = tile + r * kRow;
        // Starting k at 1 keeps channel 0 of each column intact while it serves as the source. The
        // index 32 c + k is the plain order, for 2-byte elements too.
        if (mask & TILE_REPL_DEPTH)
            for (unsigned c = 0; c < bw; ++c)
                for (unsigned k = 1; k < 32; ++k)
                    put<S>(row, 32 * c + k, row, 32 * c);
        // Column 0 is the source and is not rewritten, so the other columns receive it as the
        // depth step left it.
        if (mask & TILE_REPL_WIDTH)
            for (unsigned c = 1; c < bw; ++c)
                for (unsigned k = 0; k < 32; ++k)
                    put<S>(row, 32 * c + k, row, k);
    }
    // Copies the finished row 0 to rows 1 up to -rows - 1, at most row 7: rows = -3 writes rows 1
    // and 2.
    if (rows < 0)
        for (unsigned r = 1; r < std::min(unsigned(-rows), 8u); ++r)
            for (unsigned i = 0; i < kRow; ++i)
                tile[r * kRow + i] = tile[i];
}

// Tile element (column c, channel k) of each row comes from block column (offset + c) of the left or right
// block, channel (d mod 32) + k of this depth-block or the next.
template <unsigned S>
void gather(const u8 *left, const u8 *left_next, const u8 *right, const u8 *right_next, u8 *tile, unsigned rows,
            unsigned split, bool plain) {
    constexpr unsigned bw = 8 / S;
    // The channel shift sits in the low 5 bits and the column shift at bit 16, reduced to the
    // columns of one block: 0x00010004 gives dm = 4 and wc = 1.
    const unsigned dm = split & 31u;
    const unsigned wc = (split >> 16) & (bw - 1);
    // Only 2-byte tiles have two possible orders; for the other sizes plain makes no difference.
    const auto tile_at = [&](unsigned c, unsigned k) {
        return S == 2 && !plain ? kxn::crouton_offset(2, 0, c, k) : 32 * c + k;
    };
    // Blocks have no plain variant, so a plain 2-byte gather reads with one formula and writes
    // with the other.
    const auto block_at = [](unsigned c, unsigned k) { return S == 2 ? kxn::crouton_offset(2, 0, c, k) : 32 * c + k; };
    for (unsigned r = 0; r < std::min(rows, 8u); ++r)
        for (unsigned c = 0; c < bw; ++c) {
            const unsigned sc = wc + c;
            const unsigned bc = sc & (bw - 1);
            for (unsigned k = 0; k < 32; ++k) {
                // With dm = 4, channels 0 to 27 stay in this block at dm + k, and channels 28 to
                // 31 wrap to channels 0 to 3 of the next. With dm = 0 this is never true, so the
                // next blocks are not read.
                const bool next = dm + k >= 32;
                // The column picks left or right and the channel picks this block or the next, so
                // four sources are covered without separate paths for shifted and unshifted tiles.
                const u8 *blk = sc < bw ? (next ? left_next : left) : (next ? right_next : right);
                // A null source leaves the tile element as it was, rather than clearing it.
                if (blk != nullptr)
                    put<S>(tile + r * kRow, tile_at(c, k), blk + r * kRow, block_at(bc, (dm + k) & 31u));
            }
        }
}

} // namespace

namespace kxn::tileExt_priv::ref {

void tile_broadcast_fill(unsigned char *tile, unsigned mask, int rows, unsigned elem_bytes) {
    // Sizes other than 2 are treated as 1-byte; 4-byte tiles have their own entry point.
    if (elem_bytes == 2)
        fill<2>(tile, mask, rows);
    else
        fill<1>(tile, mask, rows);
}

void tile_broadcast_fill_32(unsigned char *tile, unsigned mask, int rows) {
    fill<4>(tile, mask, rows);
}

void tile_rows_to_interleaved_u16(unsigned char *tile, unsigned rows) {
    for (unsigned r = 0; r < std::min(rows, 8u); ++r) {
        // The row is rearranged in place, so it is read from a copy. Without one, storing channel
        // 1 of column 0 at element 2 would destroy channel 2 before it was read.
        u8 plain[kRow];
        std::memcpy(plain, tile + r * kRow, kRow);
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned k = 0; k < 32; ++k)
                put<2>(tile + r * kRow, kxn::crouton_offset(2, 0, c, k), plain, 32 * c + k);
    }
}

void tile_rows_to_plain_u16(unsigned char *tile, unsigned rows) {
    for (unsigned r = 0; r < std::min(rows, 8u); ++r) {
        // The inverse needs a copy as well: storing channel 1 of column 0 at element 1 would
        // overwrite channel 0 of column 1, which is read later.
        u8 il[kRow];
        std::memcpy(il, tile + r * kRow, kRow);
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned k = 0; k < 32; ++k)
                put<2>(tile + r * kRow, 32 * c + k, il, kxn::crouton_offset(2, 0, c, k));
    }
}

void gather_tile_rows_u8(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                         const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split) {
    gather<1>(left, left_next, right, right_next, tile, rows, split, false);
}

void gather_tile_rows_u16(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split,
                          bool plain_tile) {
    gather<2>(left, left_next, right, right_next, tile, rows, split, plain_tile);
}

void gather_tile_rows_u32(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split) {
    gather<4>(left, left_next, right, right_next, tile, rows, split, false);
}

void scatter_tile_rows_u16(unsigned char *left, unsigned char *right, const unsigned char *tile, unsigned rows,
                           unsigned col_offset, bool plain_tile) {
    for (unsigned r = 0; r < std::min(rows, 8u); ++r)
        for (unsigned c = 0; c < 4; ++c) {
            // Tile column c lands in block column sc: an offset of 2 sends tile columns 0 and 1 to
            // left columns 2 and 3, and tile columns 2 and 3 to right columns 0 and 1.
            const unsigned sc = (col_offset & 3u) + c;
            unsigned char *blk = sc < 4 ? left : right;
            // A null block skips its columns, so a tile lying partly outside the blocks given can
            // still be stored.
            if (blk == nullptr) continue;
            for (unsigned k = 0; k < 32; ++k)
                put<2>(blk + r * kRow, kxn::crouton_offset(2, 0, sc & 3u, k), tile + r * kRow,
                       plain_tile ? 32 * c + k : kxn::crouton_offset(2, 0, c, k));
        }
}

} // namespace kxn::tileExt_priv::ref

namespace kxn::ref {

void extract_tile_vmemu_u8(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                           unsigned columns) {
    extract<1>(static_cast<u8 *>(tile), static_cast<const u8 *>(src), row_pitch, col_pitch, rows, columns, false);
}

void extract_tile_vmemu_u16(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns) {
    // Bit 16 becomes the order flag; extract masks it off again before it uses the count.
    extract<2>(static_cast<u8 *>(tile), static_cast<const u8 *>(src), row_pitch, col_pitch, rows, columns,
               (columns & 0x10000u) != 0);
}

void extract_tile_vmemu_u32(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns) {
    extract<4>(static_cast<u8 *>(tile), static_cast<const u8 *>(src), row_pitch, col_pitch, rows, columns, false);
}

void scatter_tile_u8(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                     unsigned depth_rows, unsigned columns) {
    scatter<1>(static_cast<u8 *>(dst), static_cast<const u8 *>(tile), row_pitch, col_pitch, depth_rows, columns, false);
}

void scatter_tile_u16(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns) {
    // Here the flag describes the order of the source tile, and scatter strips the bit from the
    // count itself.
    scatter<2>(static_cast<u8 *>(dst), static_cast<const u8 *>(tile), row_pitch, col_pitch, depth_rows, columns,
               (columns & 0x10000u) != 0);
}

void scatter_tile_u32(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns) {
    scatter<4>(static_cast<u8 *>(dst), static_cast<const u8 *>(tile), row_pitch, col_pitch, depth_rows, columns, false);
}

} // namespace kxn::ref
