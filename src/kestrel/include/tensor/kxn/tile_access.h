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
#include "vmem/tile.h"

namespace kxn::tileExt_priv {

// Tile support bits.
inline constexpr unsigned TILE_SUPPORTED = 0x10u;
inline constexpr unsigned TILE_BLOCKED = 0x20u;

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

namespace kxn {

// The channel a tensor's tile depth coordinate 0 stands at, counted back from its first valid channel: a
// crouton tile counts depth from its storage's first channel (the front depth padding included; its rows
// and columns count from the valid region), every other tensor from its first valid channel. The typed
// form settles it at compile time; a plain Tensor asks its tile bits and, for a crouton, its shape.
long tile_depth_origin(const ::Tensor &t);
template <typename X>
requires requires {
    X::is_chunked;
}
long tile_depth_origin(const X &t) {
    if constexpr (X::is_chunked)
        return long(t.shape_ptr->pad_offsets[3]);
    else
        return 0;
}

// The depth coordinates of a tile walk over `depth` valid channels: the output's depth blocks that hold
// one of them, from `first` below `end` by 32, and an input read at the same valid channels, at the
// output's coordinate plus `shift`. A walk from 0 below the depth on both tensors would take the wrong
// channels of a tensor with front depth padding and miss its last ones.
struct TileDepthWalk {
    long first, end, shift;
};
inline TileDepthWalk tile_depth_walk(long out_origin, long in_origin, unsigned depth) {
    return {out_origin / 32 * 32, out_origin + long(depth), in_origin - out_origin};
}
// What a second input adds to the output's depth coordinate to read the same valid channels.
template <typename O, typename I> long tile_depth_shift(const O &out, const I &in) {
    return tile_depth_origin(in) - tile_depth_origin(out);
}
template <typename O, typename I> TileDepthWalk tile_depth_walk(const O &out, const I &in, unsigned depth) {
    return tile_depth_walk(tile_depth_origin(out), tile_depth_origin(in), depth);
}

} // namespace kxn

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

// Copies src into dst tile by tile over dst's current dims; flags reach the reads only. Both tensors are
// walked on the same valid channels, whatever their front depth paddings. When dst is a crouton whose
// tiles can be filled in place, src writes straight into dst's blocks. Both tensors must
// support tiles of B-byte elements. Returns 0.
template <unsigned B> int raw_copy_by_tiles(Tensor &dst, const Tensor &src, unsigned flags);

extern template int raw_copy_by_tiles<1>(Tensor &, const Tensor &, unsigned);
extern template int raw_copy_by_tiles<2>(Tensor &, const Tensor &, unsigned);
extern template int raw_copy_by_tiles<4>(Tensor &, const Tensor &, unsigned);

} // namespace tileExt

namespace kxn {

// 0 when rank and every dim agree; 31 when the ranks differ, 2 when a dim differs (with a log line).
int check_dims(const Tensor &lhs, const Tensor &rhs);

// src's elements in logical order (as rank 4) land in dst in the same logical order, so dst may have other
// dims and another layout with the same element count. Between tensors of one element type and
// quantization the codes are copied unchanged (whole runs, rows or blocks where the layouts allow); any
// other pair is converted element by element through both interfaces. A destination of another element
// count, or of rank above 4, is refused with std::length_error before anything is written.
void tensor_copy_4d(Tensor &dst, const Tensor &src);
// The same for the first n elements of each, without the count check: n must not exceed either's count.
void tensor_copy_4d_first(Tensor &dst, const Tensor &src, std::uint64_t n);
// Whether src's codes stand for the same values in dst: one element type, and for quantized types the same
// offset and scale.
bool same_element_codes(const Tensor &dst, const Tensor &src);

} // namespace kxn

#endif
