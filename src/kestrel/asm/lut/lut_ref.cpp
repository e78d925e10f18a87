// Scalar references of the table lookups: each entry found as the hardware's byte lookup finds it, in
// eight passes over 32-code segments, and each crouton row walked one element at a time.

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "lut/lut.h"

namespace kxn::ref {

namespace {

// Pass m = c / 32 reads the first half for m < 4, else the second; halfword c mod 64 of it; its low byte
// for m in {0, 1, 4, 5}, its high byte otherwise. The passes' results are ORed: one of them matches.
std::uint8_t entry(const std::uint8_t *table, unsigned c) {
    std::uint8_t y = 0;
    for (unsigned m = 0; m < 8; ++m) {
        if (c / 32 != m) continue;
        const unsigned half = m < 4 ? 0 : 128;
        const unsigned hw = c % 64;
        const bool high = m == 2 || m == 3 || m == 6 || m == 7;
        y |= table[half + 2 * hw + (high ? 1 : 0)];
    }
    return y;
}

const std::uint8_t *in_block(const lut_crouton_desc *d, unsigned r, unsigned j, unsigned c) {
    return static_cast<const std::uint8_t *>(d->blocks[r * d->blocks_per_row + j * d->depth_chunks + c]);
}

} // namespace

void vexa_table_lookup_flat_u8(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *table, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = entry(table, in[i]);
}

void vexa_table_lookup_crouton_u8(const lut_crouton_desc *out_desc, const lut_crouton_desc *in_desc,
                                  const std::uint8_t *table, std::uint32_t in_top_pad, std::uint32_t /*ignored*/) {
    const unsigned pad = in_top_pad % 8;
    for (unsigned y = 0; y < in_desc->height; ++y) {
        const unsigned src = y + pad;
        for (unsigned x = 0; x < (in_desc->width + 7) / 8 * 8; ++x)
            for (unsigned d = 0; d < (in_desc->depth + 31) / 32 * 32; ++d) {
                const std::uint8_t *ib = in_block(in_desc, src / 8, x / 8, d / 32);
                auto *ob = const_cast<std::uint8_t *>(in_block(out_desc, y / 8, x / 8, d / 32));
                ob[kxn::crouton_offset(1, y, x, d)] = entry(table, ib[kxn::crouton_offset(1, src, x, d)]);
            }
    }
}

void lut_natural_u8(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *natural, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = natural[in[i]];
}

void lut_natural_blocks_u8(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t nblocks,
                           const std::uint8_t *natural) {
    for (std::uint32_t b = 0; b < nblocks; ++b)
        for (unsigned i = 0; i < 2048; ++i)
            out[b][i] = natural[in[b][i]];
}

} // namespace kxn::ref
