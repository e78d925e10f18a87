// Scalar references of the layout movers, one byte at a time.

#include <cstring>

#include "common/crouton_desc.h"
#include "relayout/relayout.h"

namespace kxn::ref {

void broadcast_pixel_crouton_b(std::uint8_t *const *out_blocks, const std::uint8_t *const *in_blocks,
                               std::uint32_t dblocks) {
    for (std::uint32_t k = 0; k < dblocks; ++k)
        for (unsigned i = 0; i < 2048; ++i)
            out_blocks[k][i] = in_blocks[k][i % 32];
}

void tile_depth_thrice_u16(std::uint16_t *out, const std::uint16_t *in, std::uint64_t n) {
    // The buffers must not overlap: in place, writing out[1] would destroy in[1] before it is
    // read.
    for (std::uint64_t i = 0; i < 3 * n; ++i)
        out[i] = in[i / 3];
}

} // namespace kxn::ref

namespace {

using kxn::crouton_desc;

// Finds the block through the table, then the element within it. For ES = 2, y = 9, x = 5, c = 40
// the table index is row_blocks + depth_blocks + 1.
template <unsigned ES> unsigned char *elem(const crouton_desc &d, unsigned y, unsigned x, unsigned c) {
    const unsigned bw = ES == 1 ? 8 : 4;
    auto *b = static_cast<unsigned char *>(
        d.blocktab[std::uint64_t{y / 8} * d.row_blocks + std::uint64_t{x / bw} * d.depth_blocks + c / 32]);
    // crouton_offset counts elements, hence the scaling by ES to bytes.
    return b + std::size_t{kxn::crouton_offset(ES, y, x, c)} * ES;
}

// Element by element over the case's positions and the channels of the side it walks.
template <unsigned ES>
void rearrange(const crouton_desc &o, const crouton_desc &in, std::uint32_t kase, std::uint32_t in_row) {
    const unsigned bw = ES == 1 ? 8 : 4, g = 8 * bw;
    const bool by_input = kase == 1 || kase == 3;
    // An unknown case gives n = 0 and copies nothing.
    const unsigned n = kase == 1 ? in.height : kase == 2 ? o.height : kase == 3 ? in.width : kase == 4 ? o.width : 0;
    // Rounded up to whole runs of 32, so depth 40 copies 64 channels, padding included, as the
    // kernels do.
    const unsigned depth = ((by_input ? in.depth : o.depth) + 31) / 32 * 32;
    for (unsigned p = 0; p < n; ++p) {
        // Coordinates a case does not set stay 0, such as ix in case 1 and oy in case 4.
        unsigned oy = 0, ox = 0, iy = 0, ix = 0;
        if (kase == 1) oy = p / bw, ox = p % bw, iy = p;
        if (kase == 2) oy = p, iy = p / bw, ix = p % bw;
        // With 16-bit elements (bw = 4, g = 32), p = 45 goes to row 11 % 8 = 3 and column 1 * 4 +
        // 1 = 5.
        if (kase == 3) oy = (p / bw) % 8, ox = (p / g) * bw + p % bw, iy = in_row, ix = p;
        if (kase == 4) ox = p, iy = (p / bw) % 8, ix = (p / g) * bw + p % bw;
        for (unsigned c = 0; c < depth; ++c)
            std::memcpy(elem<ES>(o, oy, ox, c), elem<ES>(in, iy, ix, c), ES);
    }
}

} // namespace

namespace kxn::ref {

void rearrange_crouton_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t kase, std::uint32_t in_row) {
    rearrange<1>(*out, *in, kase, in_row);
}
void rearrange_crouton_h(const crouton_desc *out, const crouton_desc *in, std::uint32_t kase, std::uint32_t in_row) {
    rearrange<2>(*out, *in, kase, in_row);
}

} // namespace kxn::ref
