#ifndef KXN_TILE_ACCESS_H
#define KXN_TILE_ACCESS_H

// Tile access: rank-4 tensor data moved in bricks of one crouton block (up to 8 rows x BW columns x 32
// channels of one batch index, BW = 8, 4, 2 for 1-, 2-, 4-byte elements), whatever the tensor's layout.
// A producer reads a tile from one tensor and a consumer writes it into another, so that one loop
// converts between flat and crouton layouts, fills a window of a larger buffer or broadcasts along axes
// of size 1. The tensors carry it through Tensor::read_tile, write_tile and tile_support_bits.
//
// A tile lives in a 2048-byte buffer, 256 bytes per row. Within a row the order is the crouton in-block
// order: 1- and 4-byte elements at element index 32 c + k (column c, channel k); 2-byte elements by
// default in the interleaved order ((c >> 1) & 1) 64 + 2 k + (c & 1), or at 32 c + k with the plain-order
// flag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kxn/interface.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"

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

// Tile support bits.
inline constexpr unsigned TILE_SUPPORTED = 0x10u;
inline constexpr unsigned TILE_BLOCKED = 0x20u;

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

// Tiles of a compact (b, h, w, d) region with dims dims4, element (b, h, w, d) at
// base + b pitches[0] + h pitches[1] + w pitches[2] + d S: the flat tensors and the tile-store windows.
// Both clip against dims4; the load answers buf, which keeps its content where the tile lies outside.
template <unsigned S>
unsigned char *flat_tile_load(const unsigned char *base, const unsigned *dims4, const std::ptrdiff_t *pitches,
                              unsigned flags, unsigned char *buf, unsigned b, int h, int w, int d);
template <unsigned S>
void flat_tile_store(unsigned char *base, const unsigned *dims4, const std::ptrdiff_t *pitches, unsigned flags,
                     const unsigned char *tile, unsigned b, int h, int w, int d);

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

namespace tileExt {

// The fields every tile-store window has, whatever its element size: a rank-4 window onto a compact
// (b, h, w, d) buffer.
struct TileStoreWindowFields {
    void *base = nullptr;            // the target tensor's raw_data()
    unsigned char *origin = nullptr; // base plus the window's offset
    unsigned elem_bytes = 0;
    unsigned full_dims[4] = {};
    unsigned dims[4] = {};
    unsigned offsets[4] = {};
    std::size_t strides[4] = {}; // bytes per step of b, h, w, d

    // base = T.raw_data(), window dims from E, offsets from O, full dims from S, strides compact over the
    // full dims. The window is kept inside the full dims.
    static void setup(TileStoreWindowFields &win, Tensor &T, const Tensor &E, const TensorShape<4u> &O,
                      const TensorShape<4u> &S, unsigned elem_bytes);
    void *element_addr(const long *coords) const;
};

template <unsigned B, unsigned R> struct TileStoreWindow;

template <unsigned B> struct TileStoreWindow<B, 4> : TileStoreWindowFields {
    static_assert(B == 1 || B == 2 || B == 4, "tiles of 1-, 2- or 4-byte elements");
    // Stores a tile at window coordinates (b, h, w, d), clipped to the window.
    void write_tile(unsigned flags, const void *tile, unsigned b, int h, int w, int d) const;
};

// A tensor that stands for a window of another tensor's buffer, so that tile-producing code can fill a
// part of a larger tensor. Its creator sets up the window and the interface of the tensor it stands for.
template <DType D> class TileStoreWindowTensor : public FakeTensor {
public:
    static constexpr unsigned elem_bytes = D == DType::QUInt8 ? 1u : D == DType::QUInt16 ? 2u : 4u;
    static_assert(D == DType::QUInt8 || D == DType::QUInt16 || D == DType::Float32, "QUInt8, QUInt16 or Float32");

    TileStoreWindowTensor() { window.elem_bytes = elem_bytes; }

    kxn::InterfaceRef interface() const override { return intfc; }
    unsigned rank() const override { return 4; }
    unsigned dim(unsigned i) const override { return window.dims[i]; }
    std::span<const unsigned> get_dims() const override { return {window.dims, 4}; }
    void *element_addr(unsigned rank, const long *coords, kxn::InterfaceRef *ir) const override;
    DTypeScaleOffset get_dtype_intfc() const override;
    int set_dims(const unsigned *) override { return 0; }
    int set_dims(const Tensor &other) override;
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus::Full; }
    // A window has no readable storage: the buffer comes back untouched.
    void *read_tile(unsigned, void *buf, unsigned, int, int, int) const override { return buf; }
    void write_tile(unsigned flags, const void *tile, unsigned b, int h, int w, int d) override {
        window.write_tile(flags, tile, b, h, w, d);
    }
    unsigned tile_support_bits() const override { return kxn::tileExt_priv::TILE_SUPPORTED | elem_bytes; }

    TileStoreWindow<elem_bytes, 4> window;
    kxn::InterfaceRef intfc;
};

extern template struct TileStoreWindow<1, 4>;
extern template struct TileStoreWindow<2, 4>;
extern template struct TileStoreWindow<4, 4>;
extern template class TileStoreWindowTensor<DType::QUInt8>;
extern template class TileStoreWindowTensor<DType::QUInt16>;
extern template class TileStoreWindowTensor<DType::Float32>;

// Copies src into dst tile by tile over dst's current dims; flags reach the reads only. When dst is a
// crouton whose tiles can be filled in place, src writes straight into dst's blocks. Both tensors must
// support tiles of B-byte elements. Returns 0.
template <unsigned B> int raw_copy_by_tiles(Tensor &dst, const Tensor &src, unsigned flags);

extern template int raw_copy_by_tiles<1>(Tensor &, const Tensor &, unsigned);
extern template int raw_copy_by_tiles<2>(Tensor &, const Tensor &, unsigned);
extern template int raw_copy_by_tiles<4>(Tensor &, const Tensor &, unsigned);

} // namespace tileExt

namespace kxn {

// 0 when rank and every dim agree; 31 when the ranks differ, 2 when a dim differs (with a log line).
int check_dims(const Tensor &lhs, const Tensor &rhs);

// Element by element, converted through both interfaces: src's elements in logical order (as rank 4)
// land in dst in the same logical order, so dst may have other dims with the same element count. A
// destination of another element count, or of rank above 4, is refused with std::length_error before
// anything is written.
void tensor_copy_4d(Tensor &dst, const Tensor &src);

} // namespace kxn

#endif
