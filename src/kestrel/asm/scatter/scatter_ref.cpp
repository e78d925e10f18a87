// Scalar references of the scatter kernels, tuple by tuple from the window rule.

#include <cstdint>

#include "scatter/scatter.h"

namespace kxn::scatter::ref {

void scatternd_tuple_offsets_x32(const std::int32_t *idx, std::uint32_t lanes, std::uint32_t index_depth,
                                 std::uint32_t slice_rank, const scatternd_tables &t, std::int32_t *offsets) {
    for (std::uint32_t j = 0; j < lanes && j < 32; ++j) {
        std::int64_t off = 0;
        bool ok = true;
        for (std::uint32_t k = 0; k < index_depth && k < 4; ++k) {
            const std::int64_t a = 4 - std::int64_t{index_depth} - slice_rank + k;
            if (a < 0 || a > 3) {
                ok = false;
                break;
            }
            const std::int64_t v = idx[j * index_depth + k];
            if (v < t.window_lo[a] || v >= std::int64_t{t.window_lo[a]} + t.dims[a]) {
                ok = false;
                break;
            }
            off += (v - t.window_lo[a]) * t.pitches[a];
        }
        offsets[j] = ok ? static_cast<std::int32_t>(static_cast<std::uint32_t>(off)) : -1;
    }
}

void scatternd_slice_copy(unsigned char *out, std::size_t out_bytes, const std::int32_t *offsets, std::uint32_t lanes,
                          const unsigned char *updates, std::size_t slice_step, std::size_t slice_bytes,
                          std::size_t elem_bytes) {
    for (std::uint32_t j = 0; j < lanes; ++j) {
        if (offsets[j] == -1) continue;
        const std::uint64_t at = static_cast<std::uint64_t>(offsets[j]) * elem_bytes;
        if (at + slice_bytes > out_bytes) continue;
        for (std::size_t b = 0; b < slice_bytes; ++b)
            out[at + b] = updates[j * slice_step + b];
    }
}

void scatternd_halfword_scatter(std::uint16_t *out, std::size_t out_elems, const std::int32_t *offsets,
                                std::uint32_t lanes, const std::uint16_t *updates) {
    for (std::uint32_t j = 0; j < lanes; ++j)
        if (offsets[j] >= 0 && static_cast<std::size_t>(offsets[j]) < out_elems) out[offsets[j]] = updates[j];
}

} // namespace kxn::scatter::ref
