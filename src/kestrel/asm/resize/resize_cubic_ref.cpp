// Scalar references of the fixed-ratio cubic kernels: every output element on its own, its 4 x 4 taps, the
// column passes of the four rows and the row pass as resize/resize_cubic.h states them, then requantized.

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "resize/resize_cubic.h"

namespace kxn::ref {

namespace {

using i64 = std::int64_t;

std::uint32_t clamped(i64 i, std::uint32_t n) {
    if (i < 0) return 0;
    // n must not be 0, since n - 1 would wrap to the largest index; cubic returns early on an
    // empty input, which keeps that case out.
    if (i > i64(n) - 1) return n - 1;
    return static_cast<std::uint32_t>(i);
}
std::uint16_t &element(const crouton_desc &d, std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
    auto *blk = static_cast<std::uint16_t *>(
        d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / 4} * d.depth_blocks + ch / 32]);
    return blk[kxn::crouton_offset(2, r, c, ch)];
}

// Floor and phase (eighths) of the coordinate of output o.
void coordinate(i64 origin, std::uint32_t o, unsigned r, bool hpc, i64 &floor, std::uint32_t &k) {
    // Counted in eighths, both divisions are exact for r = 2 and r = 4. Half-pixel with r = 2 and
    // o = 0 gives e = 4 / 2 - 4 = -2, a quarter pixel before the origin.
    const i64 e = hpc ? 8 * origin + (8 * i64{o} + 4) / r - 4 : 8 * origin + 8 * i64{o} / r;
    // Integer division truncates towards zero, so a negative e is rounded down by hand: e = -2
    // gives floor -1 and k = 6, which keeps k in 0 .. 7.
    floor = e >= 0 ? e / 8 : -((-e + 7) / 8);
    k = static_cast<std::uint32_t>(e - 8 * floor);
}

// h times n / 2^m as its powers of two, each truncated.
i64 scaled(i64 h, std::uint32_t n, std::uint32_t m) {
    i64 s = 0;
    // Truncating term by term differs from truncating the whole product: h = 3, n = 6, m = 3 gives
    // (3 >> 2) + (3 >> 1) = 1, while 18 >> 3 is 2.
    for (std::uint32_t b = 0; b < 32; ++b)
        if (n & (1u << b)) s += b >= m ? h * (i64{1} << (b - m)) : (h >> (m - b));
    return s;
}

i64 pass(const resize_cubic_params &p, std::uint32_t k, const i64 (&t)[4]) {
    // All three scaled terms are zero at this phase, so the shortcut returns what the full sum
    // would.
    if (k == 0) return t[1];
    const i64 one = i64{1} << p.s, a = p.a_q;
    auto r = [](i64 x, i64 c) { return (x * c + 1) >> 1; };
    const i64 h1 = r(t[0] - t[2], a);
    const i64 h2 = r(-t[0], 2 * a) + r(-t[1], a + 3 * one) + r(t[2], 2 * a + 3 * one) + r(t[3], a);
    const i64 h3 = r(t[0] - t[3], a) + r(t[1] - t[2], a + 2 * one);
    const i64 sum = t[1] * one + scaled(h1, 2 * k, 3) + scaled(h2, 2 * k * k, 6) + scaled(h3, 2 * k * k * k, 9);
    // The fraction is dropped here, so the row pass starts from whole numbers and swapping the two
    // passes could change the result.
    return sum >> p.s;
}

i64 sat32(i64 v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

void cubic(const crouton_desc &out, const crouton_desc &in, const resize_cubic_params &p, unsigned r, bool hpc) {
    if (in.height == 0 || in.width == 0) return;
    // Whole groups of 32 lanes are written: depth 33 fills 64 lanes.
    const std::uint32_t chans = (out.depth + 31) / 32 * 32;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (std::uint32_t ch = 0; ch < chans; ++ch) {
                i64 fy, fx;
                std::uint32_t ky, kx;
                coordinate(p.row_offset, y, r, hpc, fy, ky);
                coordinate(0, x, r, hpc, fx, kx);
                i64 rows[4];
                for (int i = 0; i < 4; ++i) {
                    i64 t[4];
                    for (int j = 0; j < 4; ++j)
                        t[j] = i64{element(in, clamped(fy - 1 + i, in.height), clamped(fx - 1 + j, in.width), ch)} -
                               p.in_offset;
                    rows[i] = pass(p, kx, t);
                }
                const i64 v = pass(p, ky, rows);
                // Halves round upwards: with m = 16384 (one half), v = 5 gives 3 and v = -5 gives
                // -2.
                i64 q = sat32((v * p.m * 2 + 0x8000) >> 16);
                if (p.lsh != 0) q = sat32(q * (i64{1} << p.lsh));
                q = sat32(q + p.out_offset);
                element(out, y, x, ch) = static_cast<std::uint16_t>(q < 0 ? 0 : q > 65535 ? 65535 : q);
            }
}

} // namespace

void resizecubic_h_x2(const crouton_desc *out, const crouton_desc *in, const resize_cubic_params *p) {
    cubic(*out, *in, *p, 2, false);
}
void resizecubic_h_x2_hpc(const crouton_desc *out, const crouton_desc *in, const resize_cubic_params *p) {
    cubic(*out, *in, *p, 2, true);
}
void resizecubic_h_x4(const crouton_desc *out, const crouton_desc *in, const resize_cubic_params *p) {
    cubic(*out, *in, *p, 4, false);
}
void resizecubic_h_x4_hpc(const crouton_desc *out, const crouton_desc *in, const resize_cubic_params *p) {
    cubic(*out, *in, *p, 4, true);
}

} // namespace kxn::ref
