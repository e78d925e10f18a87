#ifndef KXN_ASM_RESIZE_H
#define KXN_ASM_RESIZE_H

// Bilinear slice resize in fixed point, for unsigned 8- and 16-bit codes: one output slice of at most 8 rows
// by 32 columns from an input window read by tiles (crouton block order, whatever the tensor's layout),
// blended vertically then horizontally, requantized in place when asked, and written back by tiles.
//
// Coordinates are signed 32.32 values: the high word is the integer part, the low word the fraction. For
// output row r the height coordinate is hstart + bias + r hstep, for output column j the width coordinate
// wstart + bias + j wstep (bias 0x888888 and 0xF000 for 8-bit codes, 0x10000 for both axes for 16-bit codes).
//
// 8-bit codes, per channel:
//   vertical    w = (F 240) >> 32 from the height fraction F; v = p(i0) (240 - w) + p(i0 + 1) w (16 bits)
//   horizontal  g = (G 0x8888) >> 32 from the width fraction G; s = sat16((a (0x8888 - g) + b g + 0x8000) >> 16);
//               code = sat8((s + 64) >> 7), a and b the vertical values of columns i0 and i0 + 1.
// 16-bit codes:
//   vertical    w = (F 32768) >> 32; v = p(i0) (32768 - w) + p(i0 + 1) w (32 bits)
//   horizontal  h = G >> 17; t = sat32(((b - a) h 2 + 0x8000) >> 16); s = (a + t + 1) >> 1;
//               code = sat16((s + 0x2000) >> 14).
// An integer part below 0 reads index 0 with fraction 0, one at or beyond the last index reads the last
// index with fraction 0; a fraction whose weight is 0 never reads the second neighbour.
//
// The blend steps are dispatched kernels; the two bodies drive them over the slice. Each has a scalar
// reference in the nested ref namespace, built on the references of the steps and of the requantize kernels.

#include <cstddef>
#include <cstdint>

#include "dispatch/kernel_list.h"

namespace kxn {

// The limits the bodies' working storage sets.
inline constexpr unsigned kResizeMaxRows = 8;
inline constexpr unsigned kResizeMaxCols = 32;
inline constexpr unsigned kResizeMaxInColsU8 = 128;
inline constexpr unsigned kResizeMaxInColsU16 = 96;
// Rows read per tile: a tile slot holds this many rows of 256 bytes.
inline constexpr unsigned kResizeTileRows = 4;
inline constexpr unsigned kResizeTileSlotBytes = kResizeTileRows * 256;

inline constexpr std::uint32_t kResizeHBiasU8 = 0x888888, kResizeWBiasU8 = 0xF000;
inline constexpr std::uint32_t kResizeBiasU16 = 0x10000;

// Where the bodies' tiles come from and go to: a tensor's tile read and tile write (rows 1 to 8, one block
// width of columns from column w, 32 channels from channel d). A read answers the tile's first row, which
// is buf or storage of the tensor's own; it writes no byte of buf past rows x 256.
class ResizeTileIo {
public:
    virtual const std::uint8_t *read(unsigned rows, std::uint8_t *buf, unsigned b, int h, int w, int d) const = 0;
    virtual void write(unsigned rows, const std::uint8_t *tile, unsigned b, int h, int w, int d) const = 0;
    // The output's own storage of the whole tile at row 0, column w, channel d of batch b, when it keeps one
    // (a block of 8 rows that a body may fill in place instead of writing a tile), else null.
    virtual std::uint8_t *lend(unsigned /*b*/, int /*w*/, int /*d*/) const { return nullptr; }

protected:
    ~ResizeTileIo() = default;
};

// One slice: the input's dims, the output's rows and columns, both axes' start and step, the input columns
// the slice reads (1 to the body's limit), and the requantize words.
struct ResizeSliceArgs {
    const ResizeTileIo *in = nullptr;
    const ResizeTileIo *out = nullptr;
    unsigned batches = 0, in_h = 0, in_w = 0, depth = 0;
    unsigned out_h = 0, out_w = 0; // at most kResizeMaxRows, kResizeMaxCols
    std::int64_t h_start = 0, h_step = 0, w_start = 0, w_step = 0;
    unsigned in_cols = 0; // at most kResizeMaxInColsU8 (U16), at most in_w
    bool requantize = false;
    std::uint32_t scale_word = 0, offset_word = 0;
    bool trace = false; // a progress line per output row (the caller has tested the log level once)
};

// Coordinate arithmetic in 64-bit two's complement: sums and products wrap, as the descriptors define them.
constexpr std::int64_t resize_coord_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t resize_coord_at(std::int64_t start, std::uint64_t o, std::int64_t step) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + o * static_cast<std::uint64_t>(step));
}

// One output column of the 8-bit horizontal step: the vertical values of window columns i0 and i1, weighted
// ga and g (g = (G 0x8888) >> 32 from the width fraction G, ga = 0x8888 - g). A slice's columns are the same
// for each of its rows, so the body works them out once.
struct ResizeColumnU8 {
    std::uint16_t i0, i1, g, ga;
};
// The column of width coordinate x over n window columns (n at most kResizeMaxInColsU8), by the clamping rule
// above.
constexpr ResizeColumnU8 resize_column_u8(std::int64_t x, unsigned n) {
    const std::int64_t ip = x >> 32;
    if (ip < 0) return {0, 0, 0, 0x8888};
    if (ip >= std::int64_t(n) - 1) return {std::uint16_t(n - 1), std::uint16_t(n - 1), 0, 0x8888};
    const auto f = static_cast<std::uint32_t>(x);
    const auto g = static_cast<std::uint16_t>((std::uint64_t{f} * 0x8888u) >> 32);
    return {std::uint16_t(ip), std::uint16_t(f != 0 ? ip + 1 : ip), g, std::uint16_t(0x8888u - g)};
}

// The input columns a slice reads: min(W, integer part of the largest column coordinate + 2), at least 1.
// The largest is the last column's for a step of 0 or more, the first's for a negative step.
inline std::int64_t resize_columns_needed(std::int64_t w_start, std::int64_t w_step, unsigned out_w, unsigned in_w) {
    const std::int64_t last = out_w == 0 ? w_start : resize_coord_at(w_start, out_w - 1, w_step);
    std::int64_t n = ((last > w_start ? last : w_start) >> 32) + 2;
    if (n > std::int64_t(in_w)) n = in_w;
    return n < 1 ? 1 : n;
}

// Nearest-neighbour slices: codes copied unchanged (requantized in place when asked) from one input window
// read by tiles. Height and width coordinates carry a bias of 2^-16, the batch coordinate 2^-25; each index is
// the integer part of its biased coordinate clamped to the input (columns to the window of in_cols).
inline constexpr std::uint32_t kResizeNearBias = 0x10000, kResizeNearBatchBias = 128;

struct ResizeNearArgs {
    const ResizeTileIo *in = nullptr;
    const ResizeTileIo *out = nullptr;
    unsigned in_b = 0, in_h = 0, in_w = 0, depth = 0;
    unsigned out_b = 0, out_h = 0, out_w = 0; // out_h, out_w at most kResizeMaxRows, kResizeMaxCols
    std::int64_t b_start = 0, b_step = 0, h_start = 0, h_step = 0, w_start = 0, w_step = 0;
    unsigned in_cols = 0; // 1 to the body's limit, at most in_w
    bool requantize = false;
    std::uint32_t scale_word = 0, offset_word = 0;
    bool trace = false;
};

// The clamped index of a biased coordinate over n entries (n at least 1).
constexpr unsigned resize_near_index(std::int64_t c, unsigned n) {
    const std::int64_t ip = c >> 32;
    return ip < 0 ? 0u : ip >= std::int64_t(n) ? n - 1 : unsigned(ip);
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "resize/resize_kernels.inc"
namespace ref {
#include "resize/resize_kernels.inc"
} // namespace ref
#undef KXN_KERNEL

} // namespace kxn

#endif
