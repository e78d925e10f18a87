#ifndef KXN_OPS_SLICE_PAD_PAD_MAPS_H
#define KXN_OPS_SLICE_PAD_PAD_MAPS_H

// Index maps of the edge and mirror padding operators and the walks that apply them: output index o of a
// dim with p positions before the n input ones takes input index src[o]. The crouton walk moves whole
// 32-channel columns through the padding kernels; the element walks reach every element through the
// tensors' addressing (codes copied unchanged, or converted by the caller's function).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "each_coord.h"
#include "kxn/tensor.h"

#include "padding/padding.h"

namespace kxn::ops::pad_maps {

using Map = std::vector<std::int32_t>;
using Maps = std::array<Map, 4>;

// Clamped into the input: the edge element repeated.
inline Map edge_map(std::uint32_t p, std::uint32_t n, std::uint32_t q) {
    Map m(std::size_t(p) + n + q);
    for (std::size_t o = 0; o < m.size(); ++o)
        m[o] = o < p ? 0 : o < std::size_t(p) + n ? std::int32_t(o - p) : std::int32_t(n - 1);
    return m;
}

// Mirrored at the edges: e = 0 repeats the edge element (symmetric), e = 1 does not (reflect). The
// caller has checked p, q <= n - e.
inline Map mirror_map(std::uint32_t p, std::uint32_t n, std::uint32_t q, unsigned e) {
    Map m(std::size_t(p) + n + q);
    const std::int64_t P = p, N = n, E = e;
    for (std::int64_t o = 0; o < std::int64_t(m.size()); ++o)
        m[std::size_t(o)] = std::int32_t(o < P ? P - 1 + E - o : o < P + N ? o - P : 2 * N + P - 1 - E - o);
    return m;
}

// Calls conv(output coords, input coords) for every output element, batch outermost, depth innermost.
template <typename F> void walk_elements(const Maps &m, F &&conv) {
    const std::size_t e[4] = {m[0].size(), m[1].size(), m[2].size(), m[3].size()};
    long i[4];
    kxn::codeop::each_coord(e, [&](const long *o) {
        for (unsigned k = 0; k < 4; ++k)
            i[k] = m[k][std::size_t(o[k])];
        conv(o, i);
    });
}

// Codes copied unchanged through each tensor's element addressing.
template <typename L> void copy_elements(L &out, const L &in, const Maps &m) {
    walk_elements(m, [&](const long *o, const long *i) {
        std::memcpy(out.element_addr0(4, o), in.element_addr0(4, i), L::element_size);
    });
}

// The crouton column walk covers a pair of tensors whose channels start at their blocks' first channel
// and whose batch and depth are not remapped.
template <typename L> bool column_walkable(const L &out, const L &in) {
    return out.shape_ptr->pad_offsets[3] == 0 && in.shape_ptr->pad_offsets[3] == 0 && out.dim(0) == in.dim(0) &&
           out.dim(3) == in.dim(3);
}

// Height and width of every batch element through the crouton kernels: output row h takes input row
// rows[h], column w input column cols[w], every channel block; batch b from batch b. Only output rows
// [r0, r1) and columns [c0, c1) are written (all of them by default). 16-bit: with zero_partner, the lanes
// of a pair's column outside the written columns are zeroed.
struct Window {
    std::uint32_t r0 = 0, r1 = ~0u, c0 = 0, c1 = ~0u;
};
template <typename L>
void crouton_columns(L &out, const L &in, const Map &rows, const Map &cols, bool zero_partner, Window w = {}) {
    const auto os = out.tile_strides(), is = in.tile_strides();
    const auto *op = out.shape_ptr->pad_offsets, *ip = in.shape_ptr->pad_offsets;
    w.r1 = std::min<std::uint32_t>(w.r1, std::uint32_t(rows.size()));
    w.c1 = std::min<std::uint32_t>(w.c1, std::uint32_t(cols.size()));
    if (w.r0 >= w.r1 || w.c0 >= w.c1) return;
    Map r(w.r1 - w.r0), c(w.c1 - w.c0);
    for (std::size_t k = 0; k < r.size(); ++k)
        r[k] = rows[w.r0 + k] + ip[1];
    for (std::size_t k = 0; k < c.size(); ++k)
        c[k] = cols[w.c0 + k] + ip[2];
    crouton_remap_desc d{};
    d.out_row_blocks = os[1];
    d.out_depth_blocks = os[2];
    d.in_row_blocks = is[1];
    d.in_depth_blocks = is[2];
    d.depth_blocks = (out.dim(3) + 31) / 32;
    d.out_row0 = op[1] + w.r0;
    d.rows = std::uint32_t(r.size());
    d.out_col0 = op[2] + w.c0;
    d.cols = std::uint32_t(c.size());
    d.row_src = r.data();
    d.col_src = c.data();
    d.zero_partner = zero_partner ? 1u : 0u;
    for (std::uint32_t b = 0; b < out.dim(0); ++b) {
        d.out_blocks = out.storage + std::size_t(b + op[0]) * os[0];
        d.in_blocks = in.storage + std::size_t(b + ip[0]) * is[0];
        if constexpr (L::element_size == 1)
            crouton_remap_b(&d);
        else
            crouton_remap_h(&d);
    }
}

} // namespace kxn::ops::pad_maps

#endif
