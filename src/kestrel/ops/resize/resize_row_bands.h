#ifndef KXN_OPS_RESIZE_RESIZE_ROW_BANDS_H
#define KXN_OPS_RESIZE_RESIZE_ROW_BANDS_H

// A resize kernel's output over the environment's vector workers in bands of whole output block rows (8
// rows of crouton blocks): each band writes only its own blocks, and its kernel is told the band's first
// output row so that it can start from the input row the whole call would read there.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "crouton/crouton.h"
#include "kxn/op_graph.h"
#include "prep_spread.h"

namespace kxn::ops {

// f(band, first output row) for runs of block rows of out, as many shares as pixel_nanos (one thread's
// time for an output pixel of 32 channels) make worth it; a null graph runs the whole view on the caller.
template <typename F>
void spread_block_rows(OpGraph *graph, const kxn::crouton_desc &out, std::size_t pixel_nanos, F &&f) {
    const std::uint32_t blocks = (out.height + 7) / 8;
    const std::size_t block_nanos = pixel_nanos * 8 * out.width * out.depth_blocks;
    spread_work(graph, 0, blocks, block_nanos, [&](std::uint32_t b0, std::uint32_t b1) {
        kxn::crouton_desc o = out;
        o.blocktab += std::size_t{b0} * out.row_blocks;
        o.height = std::min(8 * b1, out.height) - 8 * b0;
        f(o, 8 * b0);
    });
}

} // namespace kxn::ops

#endif
