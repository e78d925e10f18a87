#ifndef KXN_ASM_TILE_H
#define KXN_ASM_TILE_H

// The tile kernels: the byte movers between flat storage, crouton blocks and the 2048-byte tile buffer
// of tile access (8 rows of 256 bytes; 1- and 4-byte elements at element index 32 c + k for column c and
// channel k, 2-byte elements interleaved at ((c >> 1) & 1) 64 + 2 k + (c & 1) or plain at 32 c + k), and
// the replication of broadcast reads. Each has a scalar reference in the nested ref namespace.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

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

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "vmem/tile_kernels.inc"
#undef KXN_KERNEL

// Scalar references of the movers above, element by element, with the same contracts (the flag helpers
// need none).
namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "vmem/tile_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::tileExt_priv

// The byte movers between flat storage and tiles. Host versions move exactly the bytes of the runs asked
// for: they never read outside a run, so they are safe at the very end of a buffer.
extern "C" {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "vmem/tile_vmemu_kernels.inc"
#undef KXN_KERNEL
}

namespace kxn::ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "vmem/tile_vmemu_kernels.inc"
#undef KXN_KERNEL
} // namespace kxn::ref

#endif
