#ifndef KXN_ASM_TILE_H
#define KXN_ASM_TILE_H

// The tile kernels: the byte movers between flat storage, crouton blocks and the 2048-byte tile buffer
// of tile access (8 rows of 256 bytes; 1- and 4-byte elements at element index 32 c + k for column c and
// channel k, 2-byte elements interleaved at ((c >> 1) & 1) 64 + 2 k + (c & 1) or plain at 32 c + k), and
// the replication of broadcast reads. Each has a scalar reference in the nested ref namespace.

#include <cstddef>
#include <cstdint>

namespace kxn::tileExt_priv {

inline constexpr unsigned kTileBytes = 2048;
inline constexpr unsigned kTileRowBytes = 256;

// The flags word of read_tile and write_tile.
inline constexpr unsigned TILE_ROWS_MASK = 0x1fu;   // rows 1 to 8; 0 means 8
inline constexpr unsigned TILE_FORCE_COPY = 0x20u;  // read: fill the buffer, never lend the storage
inline constexpr unsigned TILE_PLAIN_ORDER = 0x40u; // 2-byte tiles in plain order
inline constexpr unsigned TILE_BROADCAST = 0x80u;   // read: replicate along axes whose current dim is 1
inline constexpr unsigned TILE_PROBE = 0x100u;      // read: only say where the tile could live in place

// Replication mask of a broadcast read.
inline constexpr unsigned TILE_REPL_DEPTH = 0x1u;
inline constexpr unsigned TILE_REPL_WIDTH = 0x2u;
inline constexpr unsigned TILE_REPL_HEIGHT = 0x40u;

// The row count of a tile's flags; more than 8 throws std::runtime_error("tile height").
unsigned tile_rows(unsigned flags);

// Broadcast set-up of a read: moves the coordinates of every axis whose current dim is 1 to 0 and
// answers the replication mask.
unsigned tile_broadcast_setup(const unsigned *dims4, unsigned rows, unsigned &b, int &h, int &w, int &d);

// Replication inside a plain-order tile: channel 0 over the channels (TILE_REPL_DEPTH), column 0 over
// the columns (TILE_REPL_WIDTH) in each of the first rows rows; a negative count -n does this for row 0
// and then copies row 0 over rows 1 to n - 1. tile_broadcast_fill takes 1- and 2-byte elements.
void tile_broadcast_fill(unsigned char *tile, unsigned mask, int rows, unsigned elem_bytes);
void tile_broadcast_fill_32(unsigned char *tile, unsigned mask, int rows);

// 2-byte tile rows between plain and interleaved order, in place.
void tile_rows_to_interleaved_u16(unsigned char *tile, unsigned rows);
void tile_rows_to_plain_u16(unsigned char *tile, unsigned rows);

// Assemble tile rows from the rows of up to four crouton blocks: this and the next depth-block of the
// left block-column, this and the next depth-block of the right block-column (pointers at the first block
// row to read; null for a block that is not there, whose part of the tile is left as it was). split is
// (d mod 32) | (column offset << 16): tile column c comes from block column offset + c (of the right
// block when that reaches BW), tile channel k from channel (d mod 32) + k (of the next depth-block when
// that reaches 32). The 2-byte form reads interleaved blocks and writes the tile in the order asked for.
void gather_tile_rows_u8(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                         const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split);
void gather_tile_rows_u16(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split,
                          bool plain_tile = false);
void gather_tile_rows_u32(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split);

// Write 2-byte tile rows into interleaved crouton blocks at a column offset within the block: tile column
// c goes to block column offset + c of the left block, or offset + c - 4 of the right one. A null block
// is skipped.
void scatter_tile_rows_u16(unsigned char *left, unsigned char *right, const unsigned char *tile, unsigned rows,
                           unsigned col_offset, bool plain_tile);

// Scalar references of the movers above, element by element, with the same contracts (the flag helpers
// need none).
namespace ref {
void tile_broadcast_fill(unsigned char *tile, unsigned mask, int rows, unsigned elem_bytes);
void tile_broadcast_fill_32(unsigned char *tile, unsigned mask, int rows);
void tile_rows_to_interleaved_u16(unsigned char *tile, unsigned rows);
void tile_rows_to_plain_u16(unsigned char *tile, unsigned rows);
void gather_tile_rows_u8(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                         const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split);
void gather_tile_rows_u16(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split,
                          bool plain_tile = false);
void gather_tile_rows_u32(const unsigned char *left, const unsigned char *left_next, const unsigned char *right,
                          const unsigned char *right_next, unsigned char *tile, unsigned rows, unsigned split);
void scatter_tile_rows_u16(unsigned char *left, unsigned char *right, const unsigned char *tile, unsigned rows,
                           unsigned col_offset, bool plain_tile);
} // namespace ref

} // namespace kxn::tileExt_priv

// The byte movers between flat storage and tiles. Host versions move exactly the bytes of the runs asked
// for: they never read outside a run, so they are safe at the very end of a buffer.
extern "C" {
// For r < rows, c < columns: one 32-element channel run from src + r row_pitch + c col_pitch to tile row
// r, column c. The 16-bit form interleaves the columns when bit 16 of columns is set (the tile pointer
// must then be at a column pair).
void extract_tile_vmemu_u8(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                           unsigned columns);
void extract_tile_vmemu_u16(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns);
void extract_tile_vmemu_u32(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns);
// For r < rows, c < columns, k < depth (depth_rows = depth << 16 | rows): tile element (r, c, k) to
// dst + r row_pitch + c col_pitch + k x element size; nothing else is written. The 16-bit form reads an
// interleaved tile when bit 16 of columns is set.
void scatter_tile_u8(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                     unsigned depth_rows, unsigned columns);
void scatter_tile_u16(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns);
void scatter_tile_u32(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns);
}

namespace kxn::ref {
void extract_tile_vmemu_u8(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                           unsigned columns);
void extract_tile_vmemu_u16(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns);
void extract_tile_vmemu_u32(void *tile, const void *src, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch, int rows,
                            unsigned columns);
void scatter_tile_u8(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                     unsigned depth_rows, unsigned columns);
void scatter_tile_u16(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns);
void scatter_tile_u32(void *dst, const void *tile, std::ptrdiff_t row_pitch, std::ptrdiff_t col_pitch,
                      unsigned depth_rows, unsigned columns);
} // namespace kxn::ref

#endif
