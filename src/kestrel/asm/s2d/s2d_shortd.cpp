// The short-depth space-to-depth kernels: each output pixel's channels are its four patch rows, each a
// contiguous run of 4 D_in elements of one input row, so a pixel is four exact-length copies and a zero
// fill, and nothing is read past the image's last element.

#include <algorithm>
#include <cstring>

#include "d2s/d2s_walk.h"
#include "s2d/s2d.h"

namespace {

using kxn::crouton_desc;
using kxn::d2s_walk::run_at;

template <unsigned ES, typename E> void shortd(const E *in, const crouton_desc &o, std::uint32_t block) {
    if (block != 4) return;
    const unsigned d_in = o.depth / 16;
    if (d_in > 4) return;
    const unsigned dblocks = d_in <= 2 ? 1 : 2, run = 4 * d_in, cols = (o.width + 3) / 4 * 4;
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

} // namespace

extern "C" {

void s2d_shortd_crtout_u8(const std::uint8_t *in, const crouton_desc *out, std::uint32_t, std::uint32_t block) {
    shortd<1>(in, *out, block);
}
void s2d_shortd_crtout_u16(const std::uint16_t *in, const crouton_desc *out, std::uint32_t, std::uint32_t block) {
    shortd<2>(in, *out, block);
}

} // extern "C"
