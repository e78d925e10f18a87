// The table lookups as plain loops over a code-ordered copy of the table.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lut/lut.h"

namespace kxn {

namespace {

// Reordering costs 256 steps per call, after which a code indexes t directly. For example, code
// 200 is fetched from byte 128 + 16 + 1 = 145 of the hardware-ordered table.
struct Natural {
    std::uint8_t t[256];
    explicit Natural(const std::uint8_t *table) {
        for (unsigned c = 0; c < 256; ++c)
            t[c] = table[lut_byte_of(c)];
    }
};

// Eight entries are loaded before any is stored, and the second loop takes the last n % 8 bytes.
// __restrict means out must not overlap in or t.
inline void lookup(std::uint8_t *__restrict out, const std::uint8_t *__restrict in, const std::uint8_t *__restrict t,
                   std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint8_t a0 = t[in[i]], a1 = t[in[i + 1]], a2 = t[in[i + 2]], a3 = t[in[i + 3]];
        const std::uint8_t a4 = t[in[i + 4]], a5 = t[in[i + 5]], a6 = t[in[i + 6]], a7 = t[in[i + 7]];
        out[i] = a0;
        out[i + 1] = a1;
        out[i + 2] = a2;
        out[i + 3] = a3;
        out[i + 4] = a4;
        out[i + 5] = a5;
        out[i + 6] = a6;
        out[i + 7] = a7;
    }
    for (; i < n; ++i)
        out[i] = t[in[i]];
}

// Blocks are ordered by block row, then block column, then depth chunk; widening to size_t keeps
// the products from wrapping at 32 bits.
void *block(const lut_crouton_desc *d, std::uint32_t r, std::uint32_t j, std::uint32_t c) {
    return d->blocks[std::size_t(r) * d->blocks_per_row + std::size_t(j) * d->depth_chunks + c];
}

} // namespace

void vexa_table_lookup_flat_u8(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *table, std::uint32_t n) {
    const Natural nat(table);
    lookup(out, in, nat.t, n);
}

// Extents come from in_desc alone; out_desc supplies just its block table and strides. Only the
// low three bits of in_top_pad count, as a row shift within a block.
void vexa_table_lookup_crouton_u8(const lut_crouton_desc *out_desc, const lut_crouton_desc *in_desc,
                                  const std::uint8_t *table, std::uint32_t in_top_pad, std::uint32_t /*ignored*/) {
    const Natural nat(table);
    const std::uint32_t h = in_desc->height, pad = in_top_pad & 7u;
    // Width rounds up to 8 and depth to 32, so a block row is 256 bytes and padding elements are
    // looked up too.
    const std::uint32_t chunks = (in_desc->depth + 31) / 32, cols = (in_desc->width + 7) / 8;
    for (std::uint32_t R = 0; 8 * R < h; ++R) {
        // The last block row may be short: h = 20 gives 8, 8 and 4 rows.
        const std::uint32_t rows = std::min<std::uint32_t>(h - 8 * R, 8);
        for (std::uint32_t j = 0; j < cols; ++j)
            for (std::uint32_t c = 0; c < chunks; ++c) {
                auto *o = static_cast<std::uint8_t *>(block(out_desc, R, j, c));
                const auto *i0 = static_cast<const std::uint8_t *>(block(in_desc, R, j, c));
                if (pad == 0) {
                    // Whole rows of one input block: one run.
                    lookup(o, i0, nat.t, std::size_t(rows) * 256);
                    continue;
                }
                // With pad = 3 and 8 rows, output rows 0 to 4 come from input rows 3 to 7, and
                // rows 5 to 7 from the top of the next block.
                const std::uint32_t first = std::min(rows, 8 - pad);
                lookup(o, i0 + pad * 256, nat.t, std::size_t(first) * 256);
                // A short last block may end before the boundary (4 rows with pad = 3), and then
                // block row R + 1 is not fetched; otherwise the input table must hold it.
                if (first < rows) {
                    const auto *i1 = static_cast<const std::uint8_t *>(block(in_desc, R + 1, j, c));
                    lookup(o + first * 256, i1, nat.t, std::size_t(rows - first) * 256);
                }
            }
    }
}

} // namespace kxn
