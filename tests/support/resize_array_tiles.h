/*
 * Lets a resize that works on tiles run against plain arrays. Both directions walk the same row,
 * column and depth positions, and put() and get() share one layout, so a code keeps its place
 * through a read and a write. Each tile row takes 256 bytes: 8 columns of 32 one-byte codes, or 4
 * columns of 32 two-byte codes.
 */
#ifndef TESTS_SUPPORT_RESIZE_ARRAY_TILES_H
#define TESTS_SUPPORT_RESIZE_ARRAY_TILES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resize/resize.h"
#include "support/resize_model.h"

namespace fx::resize {

// A tile source and sink over row-major codes: a read fills the rows of the tile that lie inside the
// tensor (crouton block order; 16-bit columns interleaved in pairs) and leaves the rest of the buffer.
class ArrayTiles final : public kxn::ResizeTileIo {
public:
    // Both arrays are held by reference and must outlive this object.
    ArrayTiles(const fx::resize::Codes &in, fx::resize::Codes &out, unsigned bytes)
        : in_(in), out_(out), bytes_(bytes) {}
    const std::uint8_t *read(unsigned rows, std::uint8_t *buf, unsigned b, int h, int w, int d) const override {
        ++reads;
        const unsigned bw = 8 / bytes_;
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < bw; ++c)
                for (unsigned k = 0; k < 32; ++k) {
                    // A negative origin wraps to a huge unsigned value and fails the bounds test,
                    // while adding the offset wraps back: h = -1 with r = 1 gives row 0. The batch
                    // index is not checked.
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
                    // Positions past the output's edge are dropped, so edge tiles may be written
                    // whole.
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
            // Columns 0 and 1 alternate in the first 64 codes, columns 2 and 3 in the next 64. For
            // c = 3, k = 5 the code index is 64 + 10 + 1 = 75, at byte 150.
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

} // namespace fx::resize

#endif
