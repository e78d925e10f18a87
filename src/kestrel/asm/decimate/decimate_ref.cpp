// Scalar references of the decimation kernels: one element at a time, addressed by its own (row, column,
// channel), with the fixed-point steps at 16 bits written out.

#include <algorithm>

#include "common/crouton_desc.h"
#include "decimate/decimate.h"

namespace {

using kxn::crouton_desc;

// Byte address of one element. The block table is indexed by block row, block column and depth
// block, then the offset inside the block is added; p must be nonzero and, for bytes, at most 64.
template <unsigned ES> unsigned char *elem(const crouton_desc &d, unsigned y, unsigned x, unsigned c, unsigned p) {
    const unsigned bw = ES == 1 ? 64 / p : 4;
    auto *b = static_cast<unsigned char *>(
        d.blocktab[std::uint64_t{y / p} * d.row_blocks + std::uint64_t{x / bw} * d.depth_blocks + c / 32]);
    // For bytes with p = 8, element (9, 10, 33) lies in block row 1, block column 1, depth block
    // 1, at offset 1 * 256 + 2 * 32 + 1 = 321.
    const unsigned i = ES == 1 ? (y % p) * (2048 / p) + (x % bw) * 32 + c % 32 : kxn::crouton_offset(2, y, x, c);
    return b + std::size_t{i} * ES;
}

long sat16(long v) {
    return std::clamp(v, -32768L, 32767L);
}

// The four steps; floor_last truncates the last division toward minus infinity.
unsigned char code(unsigned char q, std::uint32_t offw, std::uint32_t scalew, bool floor_last) {
    // Worked through below with q = 200, in_off = 128, lsh = 4, m = 0x4000, rsh = 4 and out_off =
    // 128.
    const long lsh = scalew >> 24, rsh = (scalew >> 16) & 0xff, m = scalew & 0xffff;
    const long in_off = offw & 0xff, out_off = (offw >> 16) & 0xffff;
    long x = long(q) - in_off;
    // Saturating at each doubling equals one saturated shift, since a value at either limit stays
    // there. Nonzero x reaches a limit within 16 doublings, so stopping at 20 changes nothing.
    // Here 72 becomes 1152.
    for (long k = 0; k < lsh && k < 20; ++k)
        x = sat16(2 * x);
    // Adding 0x8000 before the shift rounds x * m / 2^15 to nearest: 1152 becomes 576.
    x = sat16((x * m * 2 + 0x8000) >> 16);
    // out_offset << rsh taken as a 16-bit value.
    const long o = rsh >= 16 ? 0 : long(std::int16_t(std::uint16_t((out_off << rsh) & 0xffff)));
    // The offset is 128 << 4 = 2048, so the sum is 2624.
    x = sat16(x + o);
    long r = x;
    if (rsh > 0) {
        // Capping the shift keeps it defined for large rsh; a 16-bit x already ends as 0 by then.
        const long div = 1L << std::min(rsh, 20L);
        // 2624 / 16 is 164 both ways, but 2632 / 16 = 164.5 gives 164 when floored and 165 when
        // rounded. Division in C++ truncates toward zero, so negative values are negated and
        // divided rounding up to reach the floor.
        r = floor_last ? (x >= 0 ? x / div : -((-x + div - 1) / div))
                       : (x + div / 2 >= 0 ? (x + div / 2) / div : -((-(x + div / 2) + div - 1) / div));
    }
    return static_cast<unsigned char>(std::clamp(r, 0L, 255L));
}

// Loops over the output's size alone; the input's height and width are not consulted, so its table
// must cover the last strided position. A zero scalew copies the code and makes floor_last
// irrelevant.
void dec(const crouton_desc &o, const crouton_desc &in, std::uint32_t offw, std::uint32_t scalew, unsigned sh,
         unsigned sw, unsigned r0, unsigned c0, unsigned p, bool floor_last) {
    for (unsigned i = 0; i < o.height; ++i)
        for (unsigned j = 0; j < o.width; ++j)
            for (unsigned c = 0; c < (o.depth + 31) / 32 * 32; ++c) {
                const unsigned char q = *elem<1>(in, r0 + i * sh, c0 + j * sw, c, p);
                *elem<1>(o, i, j, c, p) = scalew == 0 ? q : code(q, offw, scalew, floor_last);
            }
}

} // namespace

namespace kxn::ref {

void decimate1x2_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew) {
    dec(*out, *in, offw, scalew, 1, 2, 0, 0, 8, false);
}
void decimate2x2_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew) {
    // The flooring form matches decimate2x2_b_withscaling_00, where the fast kernel continues for
    // nonzero scalew.
    dec(*out, *in, offw, scalew, 2, 2, 0, 0, 8, true);
}
void decimate2x2_b_withscaling_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw,
                                  std::uint32_t scalew) {
    dec(*out, *in, offw, scalew, 2, 2, 0, 0, 8, true);
}
void decimate_hx2_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                       std::uint32_t sh) {
    dec(*out, *in, offw, scalew, sh, 2, 0, 0, 8, false);
}
void decimate2x1_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew) {
    dec(*out, *in, offw, scalew, 2, 1, 0, 0, 8, false);
}
void decimate_general_b(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t sh, std::uint32_t sw, std::uint32_t start) {
    // Each start coordinate is masked to 0..7, so higher bits are dropped: 21 gives row 2, column
    // 5.
    dec(*out, *in, offw, scalew, sh, sw, (start >> 3) & 7, start & 7, 8, false);
}
// Copies both bytes of each element with no requantizing. With an odd width, the unused high
// column of the last pair is not touched.
void decimate_h_stride2x2_00(const crouton_desc *out, const crouton_desc *in) {
    for (unsigned i = 0; i < out->height; ++i)
        for (unsigned j = 0; j < out->width; ++j)
            for (unsigned c = 0; c < (out->depth + 31) / 32 * 32; ++c)
                std::copy_n(elem<2>(*in, 2 * i, 2 * j, c, 8), 2, elem<2>(*out, i, j, c, 8));
}
// rows_per_block shapes input and output blocks alike: 4 rows means 16 columns.
void decimate1x2wt_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t rows_per_block) {
    dec(*out, *in, offw, scalew, 1, 2, 0, 0, rows_per_block, false);
}
void decimate2x2wt_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t rows_per_block) {
    // Rounds the last step, unlike the 2x2 entry without a block shape, which floors it.
    dec(*out, *in, offw, scalew, 2, 2, 0, 0, rows_per_block, false);
}
void decimate2x1wt_b_00(const crouton_desc *out, const crouton_desc *in, std::uint32_t offw, std::uint32_t scalew,
                        std::uint32_t rows_per_block) {
    dec(*out, *in, offw, scalew, 2, 1, 0, 0, rows_per_block, false);
}

} // namespace kxn::ref
