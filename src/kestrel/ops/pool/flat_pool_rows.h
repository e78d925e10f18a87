#ifndef KXN_OPS_POOL_FLAT_POOL_ROWS_H
#define KXN_OPS_POOL_FLAT_POOL_ROWS_H

// The output rows of a pool over flat channel-innermost float tensors, for the row kernels: each output row's
// window rows clipped to the input once, and the rows dealt to the environment's workers in runs (each row
// writes its own output bytes only, so any deal gives the same values).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kxn/op_graph.h"
#include "prep_spread.h"

namespace kxn::ops {

// One thread's time per window cell and channel of a row kernel, in picoseconds, as measured on this host (the
// 3 x 3 pools over 64 and 256 channels): what the deal weighs each output row by.
inline constexpr std::uint64_t kFlatPoolTapPicos = 30;

// row(b, y, r0, rows) for every output row y < out_h of every batch b < batches, where the window rows
// y sh - top .. y sh - top + wh - 1 that lie in [0, in_h) are r0 .. r0 + rows - 1 (rows 0 where none do).
// taps_per_row: the row's window cells times its channels.
template <typename Row>
void flat_pool_rows(OpGraph *graph, std::uint32_t batches, std::uint32_t out_h, std::uint32_t in_h, std::uint32_t wh,
                    std::uint32_t sh, std::uint32_t top, std::uint64_t taps_per_row, Row &&row) {
    const std::uint64_t units = std::uint64_t{batches} * out_h;
    if (units == 0) return;
    const auto run = [&](std::uint64_t u0, std::uint64_t u1) {
        for (std::uint64_t u = u0; u < u1; ++u) {
            const auto b = static_cast<std::uint32_t>(u / out_h), y = static_cast<std::uint32_t>(u % out_h);
            const std::uint64_t start = std::uint64_t{y} * sh, lo = std::max<std::uint64_t>(start, top);
            const std::uint64_t hi = std::min<std::uint64_t>(start + wh, std::uint64_t{in_h} + top);
            const bool any = hi > lo;
            row(b, y, any ? lo - top : 0, any ? static_cast<std::uint32_t>(hi - lo) : 0u);
        }
    };
    // More rows than a deal's 32-bit units: one thread, as the walk always was.
    if (units > UINT32_MAX) return run(0, units);
    const std::size_t row_nanos =
        static_cast<std::size_t>(std::max<std::uint64_t>(taps_per_row * kFlatPoolTapPicos / 1000, 1));
    spread_work(graph, 0, static_cast<std::uint32_t>(units), row_nanos,
                [&](std::uint32_t u0, std::uint32_t u1) { run(u0, u1); });
}

} // namespace kxn::ops

#endif
