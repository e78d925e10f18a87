#ifndef KXN_OPS_RESIZE_RESIZE_TILES_H
#define KXN_OPS_RESIZE_RESIZE_TILES_H

// The resize bodies' tiles from and to tensors: reads through the input's tile read (into a slot of 4 rows
// of 256 bytes, which a read of up to 4 rows never writes past, or the input's own storage), writes through
// the output's tile write, and the output's own blocks lent where its tile read finds them in place.

#include <cstdint>

#include "kxn/tensor.h"
#include "resize/resize.h"
#include "vmem/tile.h"

namespace kxn::ops {

class TensorResizeTiles final : public kxn::ResizeTileIo {
public:
    TensorResizeTiles(const Tensor &in, Tensor &out) : in_(in), out_(out) {}
    const std::uint8_t *read(unsigned rows, std::uint8_t *buf, unsigned b, int h, int w, int d) const override {
        return static_cast<const std::uint8_t *>(in_.read_tile(rows, buf, b, h, w, d));
    }
    void write(unsigned rows, const std::uint8_t *tile, unsigned b, int h, int w, int d) const override {
        out_.write_tile(rows, tile, b, h, w, d);
    }
    // A probe of the output's tile read: its block, or the probe's buffer when the tile is not kept whole.
    std::uint8_t *lend(unsigned b, int w, int d) const override {
        std::uint8_t probe = 0;
        void *p = out_.read_tile(8 | kxn::tileExt_priv::TILE_PROBE, &probe, b, 0, w, d);
        return p == &probe ? nullptr : static_cast<std::uint8_t *>(p);
    }

private:
    const Tensor &in_;
    Tensor &out_;
};

} // namespace kxn::ops

#endif
