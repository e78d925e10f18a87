// Scalar references of the short-depth space-to-depth kernels: one output element at a time, its source
// found from its channel number.

#include "common/crouton_desc.h"
#include "s2d/s2d.h"

namespace {

using kxn::crouton_desc;

// Block rows hold 8 image rows, and a block spans 8 columns for bytes but 4 for 16-bit elements,
// with 32 channels each. A 16-bit element at y 9, x 5, c 40 thus lies in table entry row_blocks +
// depth_blocks + 1.
template <typename E> E &elem(const crouton_desc &d, unsigned y, unsigned x, unsigned c) {
    constexpr unsigned bw = sizeof(E) == 1 ? 8 : 4;
    auto *b = static_cast<E *>(
        d.blocktab[std::uint64_t{y / 8} * d.row_blocks + std::uint64_t{x / bw} * d.depth_blocks + c / 32]);
    return b[kxn::crouton_offset(sizeof(E), y, x, c)];
}

template <typename E> void shortd(const E *in, const crouton_desc &o, std::uint32_t block) {
    if (block != 4 || o.depth / 16 > 4) return;
    // The channels round up to whole blocks of 32: n = 3 fills 48 and zeroes 16 more.
    const unsigned n = o.depth / 16, chans = n <= 2 ? 32 : 64;
    for (unsigned r = 0; r < o.height; ++r)
        for (unsigned c = 0; c < (o.width + 3) / 4 * 4; ++c)
            for (unsigned k = 0; k < chans; ++k) {
                E v = 0;
                // Also keeps n = 0 from reaching the divisions below.
                if (c < o.width && k < 16 * n) {
                    // With n = 3, channel 29 is input pixel 9 of the patch, so dy 2, dx 1, and d
                    // 2.
                    const unsigned dy = k / n / 4, dx = k / n % 4, d = k % n;
                    v = in[((std::size_t{4} * r + dy) * (4 * o.width) + 4 * c + dx) * n + d];
                }
                elem<E>(o, r, c, k) = v;
            }
}

} // namespace

namespace kxn::ref {

void s2d_shortd_crtout_u8(const std::uint8_t *in, const crouton_desc *out, std::uint32_t, std::uint32_t block) {
    shortd(in, *out, block);
}
void s2d_shortd_crtout_u16(const std::uint16_t *in, const crouton_desc *out, std::uint32_t, std::uint32_t block) {
    shortd(in, *out, block);
}

} // namespace kxn::ref
