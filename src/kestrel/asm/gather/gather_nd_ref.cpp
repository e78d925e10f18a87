// Scalar reference of the gather-nd copy: each set's position and coordinates formed afresh from its
// number, the offset in 128-bit arithmetic, the slice byte by byte.

#include <cstdint>

#include "common/crouton_desc.h"
#include "gather/gather.h"

namespace kxn::gather::ref {

// Produces gather-nd results through three functions that share no state: the set copy, the 32-bit
// offsets of a group, and the crouton column copy. The set copy starts at set first and stops at
// the first set whose slice leaves the input, returning that set's number and storing its
// coordinates in coords. A return equal to the set count means that no set was refused.
std::uint64_t gather_nd_copy_sets(const unsigned char *in, unsigned char *out, const void *idx, const gather_nd_plan &p,
                                  std::uint64_t first, std::int32_t *coords) {
    const std::uint64_t count = p.set_count();
    if (p.depth < 1 || p.depth > 4) return count;
    const __int128 t = static_cast<__int128>(p.in_dims[0]) * p.in_dims[1] * p.in_dims[2] * p.in_dims[3];
    for (std::uint64_t i = first; i < count; ++i) {
        // With sets (2, 3, 4), set 17 lies at position (1, 1, 1).
        const std::int64_t pos[3] = {static_cast<std::int64_t>(i / p.sets[2] / p.sets[1]),
                                     static_cast<std::int64_t>(i / p.sets[2] % p.sets[1]),
                                     static_cast<std::int64_t>(i % p.sets[2])};
        std::int32_t c[4];
        for (unsigned e = 0; e < 4; ++e) {
            const std::int32_t s = p.src[e];
            // For s below 3 this wraps to a meaningless value, which the branches below then leave
            // unread.
            const std::uint64_t at = i * p.depth + static_cast<std::uint64_t>(s - 3);
            if (s < 0)
                c[e] = 0;
            else if (s < 3)
                c[e] = static_cast<std::int32_t>(pos[s]);
            else if (p.index_bytes == 1)
                c[e] = static_cast<const std::uint8_t *>(idx)[at];
            else
                c[e] = static_cast<const std::int32_t *>(idx)[at];
        }
        // Only the linear offset is checked, not each coordinate: in dims (1, 2, 3, 4),
        // coordinates (0, 1, -1, 0) give element 8 and are accepted.
        const __int128 l =
            ((static_cast<__int128>(c[0]) * p.in_dims[1] + c[1]) * p.in_dims[2] + c[2]) * p.in_dims[3] + c[3];
        // Sets before i are already written when this returns.
        if (l < 0 || l + p.slice_elems > t) {
            for (unsigned e = 0; e < 4; ++e)
                coords[e] = c[e];
            return i;
        }
        const std::uint64_t sb = p.slice_elems * p.elem_bytes;
        for (std::uint64_t b = 0; b < sb; ++b)
            out[i * sb + b] = in[static_cast<std::uint64_t>(l) * p.elem_bytes + b];
    }
    return count;
}

// Offsets in exact arithmetic, then the low 32 bits of each product and the saturation applied to them.
void gather_nd_idxT_offsets(const gather_nd_group &g, std::uint32_t *offsets) {
    for (std::uint32_t i = 0; i < g.lanes && i < 64; ++i) {
        std::uint64_t sum =
            g.base + static_cast<std::uint64_t>((std::uint64_t{g.first} + i) * g.lane_stride % (1ull << 32));
        if (sum > UINT32_MAX) sum = UINT32_MAX;
        for (std::uint32_t k = 0; k < g.depth && k < 4; ++k) {
            const std::int64_t c = g.rows[k * g.row_pitch + i];
            // Component -1 with stride 12 becomes 4294967284: added to 5 it gives 4294967289,
            // added to 20 it saturates.
            const std::uint64_t low =
                static_cast<std::uint64_t>(c * static_cast<std::int64_t>(g.stride[k])) % (1ull << 32);
            sum += low;
            // Every term is non-negative, so a saturated sum stays saturated.
            if (sum > UINT32_MAX) sum = UINT32_MAX;
        }
        offsets[i] = static_cast<std::uint32_t>(sum);
    }
}

// Each value of each column through the block's element placement (h mod 8) x 64 + (w mod 2) x 32 + d.
void gather_crouton_columns(unsigned char *out, const crouton_columns &c, const std::int32_t *records,
                            std::uint64_t count) {
    std::uint64_t at = 0;
    for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint64_t b = static_cast<std::uint64_t>(records[4 * r]),
                            h = static_cast<std::uint64_t>(records[4 * r + 1]),
                            w = static_cast<std::uint64_t>(records[4 * r + 2]);
        for (std::uint32_t d = 0; d < c.depth; ++d) {
            // With w_blocks 4 and d_blocks 2, record (0, 10, 3) at d = 40 falls in block (1 x 4 +
            // 1) x 2 + 1 = 11.
            const std::uint64_t block = ((b * c.h_blocks + h / 8) * c.w_blocks + w / 2) * c.d_blocks + d / 32;
            const auto *src =
                static_cast<const unsigned char *>(c.blocks[block]) +
                kxn::crouton_byte_offset(4, static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w), d);
            // The output position runs on across columns, so column r starts at byte r x depth x
            // 4.
            for (unsigned k = 0; k < 4; ++k)
                out[at++] = src[k];
        }
    }
}

} // namespace kxn::gather::ref
