// Per-target bodies of the fixed-ratio cubic kernels; included only by their kernel dispatch, once per
// target. Per output row the four input rows' column passes are formed for every output column of a
// chunk, 32 channels at a time in 32-bit lanes, then the row pass and the requantize; every product is
// exact in 64 bits before its rounding shift.

#if defined(KXN_ASM_RESIZE_CUBIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_CUBIC_INL_H_
#undef KXN_ASM_RESIZE_CUBIC_INL_H_
#else
#define KXN_ASM_RESIZE_CUBIC_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"
#include "resize/resize_cubic.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_cubic::HWY_NAMESPACE {

using i32 = std::int32_t;
using i64 = std::int64_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

inline u16 *px(const crouton_desc &d, u32 r, u32 c, u32 g) {
    auto *blk =
        static_cast<u16 *>(d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / 4} * d.depth_blocks + g]);
    return blk + 128 * (r % 8) + 64 * ((c / 2) % 2) + (c & 1);
}
inline u32 clamp_to(i64 i, u32 n) {
    return i < 0 ? 0u : i >= i64(n) ? n - 1 : u32(i);
}

// Taps and phase (eighths) of output o: asymmetric at o / r, half-pixel at (o + 1/2) / r - 1/2, in eighths.
struct Taps {
    u32 at[4];
    u32 k;
};
inline Taps taps_of(i64 origin, u32 o, u32 r, bool hpc, u32 n) {
    const i64 e = 8 * origin + (hpc ? (8 * i64{o} + 4) / r - 4 : 8 * i64{o} / r);
    const i64 i = e >= 0 ? e / 8 : -((-e + 7) / 8);
    Taps t{};
    t.k = u32(e - 8 * i);
    for (int j = 0; j < 4; ++j)
        t.at[j] = clamp_to(i - 1 + j, n);
    return t;
}

struct Coeffs {
    i64 a, a2, a3, twice_a, twice_a3;
    i32 s;
};
inline i64 rnd(i64 x, i64 k) {
    return (x * k + 1) >> 1;
}
inline i64 term(i64 h, u32 n, u32 m) {
    i64 sum = 0;
    for (u32 b = 0; n >> b; ++b)
        if ((n >> b) & 1u) sum += b >= m ? h << (b - m) : h >> (m - b);
    return sum;
}
// The pass at phase k / 8 (k = 0 .. 7).
inline i64 pass(const Coeffs &c, u32 k, i64 p0, i64 p1, i64 p2, i64 p3) {
    if (k == 0) return p1;
    const i64 h1 = rnd(p0 - p2, c.a);
    const i64 h2 = rnd(-p0, c.twice_a) + rnd(-p1, c.a3) + rnd(p2, c.twice_a3) + rnd(p3, c.a);
    const i64 h3 = rnd(p0 - p3, c.a) + rnd(p1 - p2, c.a2);
    const i64 sum = (p1 << c.s) + term(h1, 2 * k, 3) + term(h2, 2 * k * k, 6) + term(h3, 2 * k * k * k, 9);
    return sum >> c.s;
}
inline i64 sat32(i64 v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}
inline u16 requant(const resize_cubic_params &p, i64 v) {
    i64 y = sat32((v * p.m * 2 + 0x8000) >> 16);
    if (p.lsh != 0) y = sat32(y * (i64{1} << p.lsh));
    y = sat32(y + p.out_offset);
    return static_cast<u16>(y < 0 ? 0 : y > 65535 ? 65535 : y);
}

constexpr u32 kChunk = 32;

void cubic(const crouton_desc &out, const crouton_desc &in, const resize_cubic_params &p, u32 r, bool hpc) {
    const u32 ho = out.height, wo = out.width, groups = (out.depth + 31) / 32;
    if (ho == 0 || wo == 0 || in.height == 0 || in.width == 0) return;
    const i64 one = i64{1} << p.s;
    const Coeffs c{p.a_q, p.a_q + 2 * one, p.a_q + 3 * one, 2 * i64{p.a_q}, 2 * i64{p.a_q} + 3 * one, p.s};
    Taps ct[kChunk];
    alignas(64) i64 rows[4][kChunk][32];
    for (u32 y = 0; y < ho; ++y) {
        const Taps rt = taps_of(p.row_offset, y, r, hpc, in.height);
        for (u32 j0 = 0; j0 < wo; j0 += kChunk) {
            const u32 nj = wo - j0 < kChunk ? wo - j0 : kChunk;
            for (u32 j = 0; j < nj; ++j)
                ct[j] = taps_of(0, j0 + j, r, hpc, in.width);
            for (u32 g = 0; g < groups; ++g) {
                for (int i = 0; i < 4; ++i)
                    for (u32 j = 0; j < nj; ++j) {
                        const u16 *HWY_RESTRICT a = px(in, rt.at[i], ct[j].at[0], g);
                        const u16 *HWY_RESTRICT b = px(in, rt.at[i], ct[j].at[1], g);
                        const u16 *HWY_RESTRICT d = px(in, rt.at[i], ct[j].at[2], g);
                        const u16 *HWY_RESTRICT e = px(in, rt.at[i], ct[j].at[3], g);
                        for (unsigned k = 0; k < 32; ++k)
                            rows[i][j][k] = pass(c, ct[j].k, i64{a[2 * k]} - p.in_offset, i64{b[2 * k]} - p.in_offset,
                                                 i64{d[2 * k]} - p.in_offset, i64{e[2 * k]} - p.in_offset);
                    }
                for (u32 j = 0; j < nj; ++j) {
                    u16 *HWY_RESTRICT o = px(out, y, j0 + j, g);
                    for (unsigned k = 0; k < 32; ++k)
                        o[2 * k] =
                            requant(p, pass(c, rt.k, rows[0][j][k], rows[1][j][k], rows[2][j][k], rows[3][j][k]));
                }
            }
        }
    }
}

void cubic_x2(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic(*o, *i, *p, 2, false);
}
void cubic_x2_hpc(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic(*o, *i, *p, 2, true);
}
void cubic_x4(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic(*o, *i, *p, 4, false);
}
void cubic_x4_hpc(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic(*o, *i, *p, 4, true);
}

} // namespace kxn::resize_cubic::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
