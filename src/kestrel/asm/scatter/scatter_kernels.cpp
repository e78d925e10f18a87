// The scatter kernels' fast forms: lane-wise loops over groups of 32 tuples that the compiler turns into
// vector compares and multiply-adds; the copies and scatters go lane by lane, bounded by the output.

#include <cstdint>
#include <cstring>

#include "scatter/scatter.h"

namespace kxn::scatter {

void scatternd_tuple_offsets_x32(const std::int32_t *idx, std::uint32_t lanes, std::uint32_t index_depth,
                                 std::uint32_t slice_rank, const scatternd_tables &t, std::int32_t *offsets) {
    constexpr std::uint32_t kLanes = 32;
    const std::uint32_t n = lanes < kLanes ? lanes : kLanes;
    std::int32_t comp[4][kLanes] = {};
    // De-interleave the components, one row per component.
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t k = 0; k < index_depth && k < 4; ++k)
            comp[k][j] = idx[j * index_depth + k];
    std::uint32_t off[kLanes] = {}, bad[kLanes] = {};
    const std::int32_t first = 4 - static_cast<std::int32_t>(index_depth) - static_cast<std::int32_t>(slice_rank);
    for (std::uint32_t k = 0; k < index_depth && k < 4; ++k) {
        const std::int32_t a = first + static_cast<std::int32_t>(k);
        if (a < 0 || a > 3) {
            for (std::uint32_t j = 0; j < n; ++j)
                bad[j] = 1;
            break;
        }
        const std::int64_t lo = t.window_lo[a], hi = std::int64_t{t.window_lo[a]} + t.dims[a];
        const std::uint32_t pitch = static_cast<std::uint32_t>(t.pitches[a]);
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::int64_t v = comp[k][j];
            const std::uint32_t in = v >= lo && v < hi ? 1u : 0u;
            bad[j] |= in ^ 1u;
            off[j] += static_cast<std::uint32_t>(v - lo) * pitch * in;
        }
    }
    for (std::uint32_t j = 0; j < n; ++j)
        offsets[j] = bad[j] != 0 ? -1 : static_cast<std::int32_t>(off[j]);
}

void scatternd_slice_copy(unsigned char *out, std::size_t out_bytes, const std::int32_t *offsets, std::uint32_t lanes,
                          const unsigned char *updates, std::size_t slice_step, std::size_t slice_bytes,
                          std::size_t elem_bytes) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        if (offsets[j] < 0) continue;
        const std::size_t at = static_cast<std::size_t>(offsets[j]) * elem_bytes;
        if (at > out_bytes || slice_bytes > out_bytes - at) continue;
        std::memcpy(out + at, updates + j * slice_step, slice_bytes);
    }
}

void scatternd_halfword_scatter(std::uint16_t *out, std::size_t out_elems, const std::int32_t *offsets,
                                std::uint32_t lanes, const std::uint16_t *updates) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        const std::uint32_t o = static_cast<std::uint32_t>(offsets[j]);
        if (o < out_elems) out[o] = updates[j];
    }
}

} // namespace kxn::scatter
