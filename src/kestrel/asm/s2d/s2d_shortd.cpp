// The short-depth space-to-depth kernels: each output pixel's channels are its four patch rows, each a
// contiguous run of 4 D_in elements of one input row, so a pixel is four exact-length copies and a zero
// fill, and nothing is read past the image's last element.

#include <algorithm>
#include <cstring>

#include "common/crouton_desc.h"
#include "s2d/s2d.h"

namespace {

using kxn::crouton_desc;
using kxn::crouton_pos::run_at;

// DIN: the input depth (0 to 4), fixed so that each patch row is a copy of known length.
template <unsigned ES, unsigned DIN, typename E> void shortd_rows(const E *in, const crouton_desc &o) {
    constexpr unsigned d_in = DIN;
    constexpr unsigned dblocks = d_in <= 2 ? 1 : 2, run = 4 * d_in;
    const unsigned cols = (o.width + 3) / 4 * 4;
    const std::size_t pitch = std::size_t{4} * o.width * d_in;
    for (unsigned r = 0; r < o.height; ++r)
        for (unsigned c = 0; c < cols; ++c) {
            E px[64] = {};
            if (c < o.width)
                for (unsigned dy = 0; dy < 4; ++dy)
                    std::copy_n(in + (std::size_t{4} * r + dy) * pitch + std::size_t{4} * c * d_in, run, px + dy * run);
            for (unsigned db = 0; db < dblocks; ++db) {
                E *dst = run_at<ES>(o, 0, r, c, db);
                if constexpr (ES == 1)
                    std::memcpy(dst, px + 32 * db, 32);
                else
                    for (unsigned l = 0; l < 32; ++l)
                        dst[2 * l] = px[32 * db + l];
            }
        }
}

template <unsigned ES, typename E> void shortd(const E *in, const crouton_desc &o, std::uint32_t block) {
    if (block != 4) return;
    switch (o.depth / 16) {
    case 0:
        return shortd_rows<ES, 0>(in, o);
    case 1:
        return shortd_rows<ES, 1>(in, o);
    case 2:
        return shortd_rows<ES, 2>(in, o);
    case 3:
        return shortd_rows<ES, 3>(in, o);
    case 4:
        return shortd_rows<ES, 4>(in, o);
    default:
        return;
    }
}

} // namespace

extern "C" {

void s2d_shortd_crtout_u8(const std::uint8_t *in, const crouton_desc *out, std::uint32_t, std::uint32_t block) {
    shortd<1>(in, *out, block);
}
void s2d_shortd_crtout_u16(const std::uint16_t *in, const crouton_desc *out, std::uint32_t, std::uint32_t block) {
    shortd<2>(in, *out, block);
}

} // extern "C"
