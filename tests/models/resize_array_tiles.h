#ifndef TESTS_SUPPORT_RESIZE_ARRAY_TILES_H
#define TESTS_SUPPORT_RESIZE_ARRAY_TILES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "models/resize_model.h"
#include "resize/resize.h"

namespace fx::resize {

// A tile source and sink over row-major codes: a read fills the rows of the tile that lie inside the
// tensor (crouton block order; 16-bit columns interleaved in pairs) and leaves the rest of the buffer.
class ArrayTiles final : public kxn::ResizeTileIo {
public:
    ArrayTiles(const fx::resize::Codes &in, fx::resize::Codes &out, unsigned bytes)
        : in_(in), out_(out), bytes_(bytes) {}
    const std::uint8_t *read(unsigned rows, std::uint8_t *buf, unsigned b, int h, int w, int d) const override {
        ++reads;
        const unsigned bw = 8 / bytes_;
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < bw; ++c)
                for (unsigned k = 0; k < 32; ++k) {
                    const unsigned ih = unsigned(h) + r, iw = unsigned(w) + c, id = unsigned(d) + k;
                    if (ih >= in_.h || iw >= in_.w || id >= in_.d) continue;
                    put(buf + 256 * r, c, k, in_.at(b, ih, iw, id));
                }
        return buf;
    }
    void write(unsigned rows, const std::uint8_t *tile, unsigned b, int h, int w, int d) const override {
        const unsigned bw = 8 / bytes_;
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < bw; ++c)
                for (unsigned k = 0; k < 32; ++k) {
                    const unsigned oh = unsigned(h) + r, ow = unsigned(w) + c, od = unsigned(d) + k;
                    if (oh >= out_.h || ow >= out_.w || od >= out_.d) continue;
                    out_.v[((std::size_t(b) * out_.h + oh) * out_.w + ow) * out_.d + od] = get(tile + 256 * r, c, k);
                }
    }
    // Tile reads so far.
    mutable unsigned reads = 0;

private:
    void put(std::uint8_t *row, unsigned c, unsigned k, std::uint32_t v) const {
        if (bytes_ == 1) {
            row[32 * c + k] = std::uint8_t(v);
        } else {
            const auto x = std::uint16_t(v);
            std::memcpy(row + 2 * (64 * ((c >> 1) & 1) + 2 * k + (c & 1)), &x, 2);
        }
    }
    std::uint32_t get(const std::uint8_t *row, unsigned c, unsigned k) const {
        if (bytes_ == 1) return row[32 * c + k];
        std::uint16_t x;
        std::memcpy(&x, row + 2 * (64 * ((c >> 1) & 1) + 2 * k + (c & 1)), 2);
        return x;
    }
    const fx::resize::Codes &in_;
    fx::resize::Codes &out_;
    unsigned bytes_;
};

// One slice of a nearest-neighbour body: the output's extents and the batch, row and column coordinates (start
// and step, in 2^-32 units).
struct NearSlice {
    unsigned out_b, out_h, out_w;
    std::int64_t b_start, b_step, h_start, h_step, w_start, w_step;
};

// A nearest-neighbour body's arguments for slice s of in through io, reading a window of in_cols columns.
inline kxn::ResizeNearArgs near_args(const ArrayTiles &io, const fx::resize::Codes &in, const NearSlice &s,
                                     unsigned in_cols) {
    kxn::ResizeNearArgs a;
    a.in = &io;
    a.out = &io;
    a.in_b = in.b;
    a.in_h = in.h;
    a.in_w = in.w;
    a.depth = in.d;
    a.out_b = s.out_b;
    a.out_h = s.out_h;
    a.out_w = s.out_w;
    a.b_start = s.b_start;
    a.b_step = s.b_step;
    a.h_start = s.h_start;
    a.h_step = s.h_step;
    a.w_start = s.w_start;
    a.w_step = s.w_step;
    a.in_cols = in_cols;
    return a;
}

} // namespace fx::resize

#endif
