// Per-target bodies of the fixed-ratio cubic kernels; included only by their kernel dispatch, once per
// target. Per output row the four input rows' column passes are formed for every output column of a
// chunk, 32 channels at a time, then the row pass and the requantize: in 32-bit lanes where the operands
// keep every rounded value within 32 bits (see fits32), else exact in 64 bits before each rounding shift.

#if defined(KXN_ASM_RESIZE_CUBIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_CUBIC_INL_H_
#undef KXN_ASM_RESIZE_CUBIC_INL_H_
#else
#define KXN_ASM_RESIZE_CUBIC_INL_H_
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/crouton_desc.h"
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
    return blk + kxn::crouton_offset(2, r, c, 0);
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

// ---- the same in 32-bit lanes ----
//
// Where the operands keep every value the steps shift right, or round, within 32 bits, the passes run in
// 32-bit lanes: products and sums wrap as ring operations, so only those values need to fit (the rounded
// products x k + 1, the half-coefficients h1, h2, h3, the sum before its shift >> s, and the requantize's
// terms). fits32 shows they do from the range of the taps: codes less the zero point for the column passes,
// then the range the column passes can give for the row pass. A pass is sum_i W_i(t) p_i / 2^s with the
// weights W_0 = a (t - 2 t^2 + t^3), W_1 = 2^s - (a + 3) t^2 + (a + 2) t^3, W_2 = -a t + (2a + 3) t^2 -
// (a + 2) t^3, W_3 = a (t^2 - t^3) (a, a + 2, ... in Q(s)), give or take the roundings: at most 1/2 per
// rounded product carried through 2 t^i < 2 and one unit per truncated shift, under 32 units of the sum.
// h2's coefficients add up to 0 and the others take differences, so they depend on the taps' spread alone.

struct Range {
    i64 lo, hi;
};
constexpr i64 kLimit = (i64{1} << 31) - 1;
inline i64 mag(i64 v) {
    return v < 0 ? -v : v;
}
// The taps' spread and size in a pass over [lo, hi] fit, and the range of the pass's result.
inline bool pass_fits(const Coeffs &c, Range in, Range &out) {
    const i64 spread = in.hi - in.lo, size = std::max(mag(in.lo), mag(in.hi));
    const i64 one = i64{1} << c.s, a = c.a, a2 = c.a2, a3 = c.a3, ta = c.twice_a, ta3 = c.twice_a3;
    if (spread > kLimit || size > kLimit) return false;
    for (i64 k : {a, a2, a3, ta, ta3})
        if (mag(k) > kLimit) return false;
    const i64 products[] = {spread * mag(a), size * mag(ta), size * mag(a3), size * mag(ta3), spread * mag(a2)};
    for (i64 x : products)
        if (x >= kLimit) return false;
    const i64 pos = (ta < 0 ? -ta : 0) + (a3 < 0 ? -a3 : 0) + (ta3 > 0 ? ta3 : 0) + (a > 0 ? a : 0);
    const i64 neg = (ta > 0 ? ta : 0) + (a3 > 0 ? a3 : 0) + (ta3 < 0 ? -ta3 : 0) + (a < 0 ? -a : 0);
    const i64 h[] = {spread * mag(a) / 2 + 1, spread * std::max(pos, neg) / 2 + 2, spread * (mag(a) + mag(a2)) / 2 + 1};
    for (i64 x : h)
        if (x >= kLimit) return false;
    out = in;
    for (int k = 1; k < 8; ++k) {
        const double t = k / 8.0, t2 = t * t, t3 = t2 * t;
        const double w[4] = {double(a) * (t - 2 * t2 + t3), double(one) - double(a3) * t2 + double(a2) * t3,
                             -double(a) * t + double(ta3) * t2 - double(a2) * t3, double(a) * (t2 - t3)};
        double lo = 0, hi = 0;
        for (int i = 0; i < 4; ++i) {
            lo += w[i] * double(w[i] < 0 ? in.hi : in.lo);
            hi += w[i] * double(w[i] < 0 ? in.lo : in.hi);
        }
        // The sum before its shift, with room for the roundings.
        if (std::max(-lo, hi) + 64 >= double(kLimit)) return false;
        out.lo = std::min(out.lo, i64(std::floor((lo - 64) / double(one))) - 1);
        out.hi = std::max(out.hi, i64(std::floor((hi + 64) / double(one))) + 1);
    }
    return true;
}
inline bool fits32(const resize_cubic_params &p, const Coeffs &c) {
    if (p.s < 0 || p.s > 30 || p.lsh < 0 || p.lsh > 31) return false;
    Range cols{}, rows{};
    if (!pass_fits(c, {-i64{p.in_offset}, 65535 - i64{p.in_offset}}, cols) || !pass_fits(c, cols, rows)) return false;
    // The requantize splits v into v >> 16 and its low 16 bits: both products then fit.
    return std::max(mag(rows.lo), mag(rows.hi)) <= (i64{1} << 30);
}

struct Lanes32 {
    i32 a, a2, a3, twice_a, twice_a3, s;
};
inline i32 rnd32(i32 x, i32 k) {
    return static_cast<i32>(static_cast<u32>(x) * static_cast<u32>(k) + 1u) >> 1;
}
// T(h, n / 2^m) over the set bits of a constant n.
template <u32 N, u32 M, u32 B> HWY_INLINE u32 term_bit(i32 h) {
    if constexpr (((N >> B) & 1u) == 0)
        return 0u;
    else if constexpr (B >= M)
        return static_cast<u32>(h) << (B - M);
    else
        return static_cast<u32>(h >> (M - B));
}
template <u32 N, u32 M, u32... B> HWY_INLINE u32 term32(i32 h, std::integer_sequence<u32, B...>) {
    return (0u + ... + term_bit<N, M, B>(h));
}
// One pass at phase K / 8 over n lanes.
template <u32 K>
HWY_INLINE void pass32(i32 *HWY_RESTRICT out, const i32 *HWY_RESTRICT p0, const i32 *HWY_RESTRICT p1,
                       const i32 *HWY_RESTRICT p2, const i32 *HWY_RESTRICT p3, u32 n, const Lanes32 &c) {
    if constexpr (K == 0) {
        for (u32 i = 0; i < n; ++i)
            out[i] = p1[i];
    } else {
        using Bits = std::make_integer_sequence<u32, 10>;
        for (u32 i = 0; i < n; ++i) {
            const i32 d02 = static_cast<i32>(static_cast<u32>(p0[i]) - static_cast<u32>(p2[i]));
            const i32 d03 = static_cast<i32>(static_cast<u32>(p0[i]) - static_cast<u32>(p3[i]));
            const i32 d12 = static_cast<i32>(static_cast<u32>(p1[i]) - static_cast<u32>(p2[i]));
            const i32 h1 = rnd32(d02, c.a);
            const i32 h2 =
                static_cast<i32>(static_cast<u32>(rnd32(-p0[i], c.twice_a)) + static_cast<u32>(rnd32(-p1[i], c.a3)) +
                                 static_cast<u32>(rnd32(p2[i], c.twice_a3)) + static_cast<u32>(rnd32(p3[i], c.a)));
            const i32 h3 = static_cast<i32>(static_cast<u32>(rnd32(d03, c.a)) + static_cast<u32>(rnd32(d12, c.a2)));
            const u32 sum = (static_cast<u32>(p1[i]) << c.s) + term32<2 * K, 3>(h1, Bits{}) +
                            term32<2 * K * K, 6>(h2, Bits{}) + term32<2 * K * K * K, 9>(h3, Bits{});
            out[i] = static_cast<i32>(sum) >> c.s;
        }
    }
}
inline void pass32_at(u32 k, i32 *HWY_RESTRICT out, const i32 *HWY_RESTRICT p0, const i32 *HWY_RESTRICT p1,
                      const i32 *HWY_RESTRICT p2, const i32 *HWY_RESTRICT p3, u32 n, const Lanes32 &c) {
    switch (k) {
    case 0:
        return pass32<0>(out, p0, p1, p2, p3, n, c);
    case 1:
        return pass32<1>(out, p0, p1, p2, p3, n, c);
    case 2:
        return pass32<2>(out, p0, p1, p2, p3, n, c);
    case 3:
        return pass32<3>(out, p0, p1, p2, p3, n, c);
    case 4:
        return pass32<4>(out, p0, p1, p2, p3, n, c);
    case 5:
        return pass32<5>(out, p0, p1, p2, p3, n, c);
    case 6:
        return pass32<6>(out, p0, p1, p2, p3, n, c);
    default:
        return pass32<7>(out, p0, p1, p2, p3, n, c);
    }
}

// The requantize of requant() for |v| <= 2^30: (v 2M + 2^15) >> 16 = (v >> 16) 2M + ((low 16 bits) M + 2^14)
// >> 15 without saturation, the left shift saturated by comparison, and y + out_offset clamped to the codes
// as the clamp of y to [-out_offset, 65535 - out_offset] (held within 32 bits) plus out_offset.
struct Requant32 {
    i32 m, lsh, above, below, lo, hi, add;
};
inline Requant32 requant32_of(const resize_cubic_params &p) {
    Requant32 q{p.m, p.lsh, INT32_MAX >> p.lsh, INT32_MIN >> p.lsh, 0, 0, p.out_offset};
    const i64 lo = -i64{p.out_offset}, hi = 65535 - i64{p.out_offset};
    if (lo > INT32_MAX) {
        q.lo = q.hi = q.add = 0;
    } else {
        q.lo = i32(std::max<i64>(lo, INT32_MIN));
        q.hi = i32(std::min<i64>(hi, INT32_MAX));
    }
    return q;
}
HWY_INLINE void requant32(u16 *HWY_RESTRICT out, const i32 *HWY_RESTRICT v, const Requant32 &q) {
    for (u32 k = 0; k < 32; ++k) {
        const i32 hi = v[k] >> 16, lo = v[k] & 0xFFFF;
        i32 y = hi * (2 * q.m) + ((lo * q.m + 0x4000) >> 15);
        y = y > q.above ? INT32_MAX : y < q.below ? INT32_MIN : static_cast<i32>(static_cast<u32>(y) << q.lsh);
        y = y < q.lo ? q.lo : y > q.hi ? q.hi : y;
        out[2 * k] = static_cast<u16>(static_cast<u32>(y) + static_cast<u32>(q.add));
    }
}

HWY_FLATTEN void cubic32(const crouton_desc &out, const crouton_desc &in, const resize_cubic_params &p, u32 r, bool hpc,
                         const Coeffs &c64) {
    const u32 ho = out.height, wo = out.width, groups = (out.depth + 31) / 32;
    if (ho == 0 || wo == 0 || in.height == 0 || in.width == 0) return;
    const Lanes32 c{i32(c64.a), i32(c64.a2), i32(c64.a3), i32(c64.twice_a), i32(c64.twice_a3), c64.s};
    const Requant32 q = requant32_of(p);
    Taps ct[kChunk];
    alignas(64) i32 taps[4][32], rows[4][kChunk * 32], res[kChunk * 32];
    for (u32 y = 0; y < ho; ++y) {
        const Taps rt = taps_of(p.row_offset, y, r, hpc, in.height);
        for (u32 j0 = 0; j0 < wo; j0 += kChunk) {
            const u32 nj = wo - j0 < kChunk ? wo - j0 : kChunk;
            for (u32 j = 0; j < nj; ++j)
                ct[j] = taps_of(0, j0 + j, r, hpc, in.width);
            for (u32 g = 0; g < groups; ++g) {
                for (int i = 0; i < 4; ++i)
                    for (u32 j = 0; j < nj; ++j) {
                        for (int t = 0; t < 4; ++t) {
                            const u16 *HWY_RESTRICT src = px(in, rt.at[i], ct[j].at[t], g);
                            for (unsigned k = 0; k < 32; ++k)
                                taps[t][k] = i32(src[2 * k]) - p.in_offset;
                        }
                        pass32_at(ct[j].k, rows[i] + 32 * j, taps[0], taps[1], taps[2], taps[3], 32, c);
                    }
                pass32_at(rt.k, res, rows[0], rows[1], rows[2], rows[3], 32 * nj, c);
                for (u32 j = 0; j < nj; ++j)
                    requant32(px(out, y, j0 + j, g), res + 32 * j, q);
            }
        }
    }
}

inline void cubic_any(const crouton_desc &out, const crouton_desc &in, const resize_cubic_params &p, u32 r, bool hpc) {
    if (p.s >= 0 && p.s <= 30) {
        const i64 one = i64{1} << p.s;
        const Coeffs c{p.a_q, p.a_q + 2 * one, p.a_q + 3 * one, 2 * i64{p.a_q}, 2 * i64{p.a_q} + 3 * one, p.s};
        if (fits32(p, c)) return cubic32(out, in, p, r, hpc, c);
    }
    cubic(out, in, p, r, hpc);
}

void cubic_x2(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic_any(*o, *i, *p, 2, false);
}
void cubic_x2_hpc(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic_any(*o, *i, *p, 2, true);
}
void cubic_x4(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic_any(*o, *i, *p, 4, false);
}
void cubic_x4_hpc(const crouton_desc *o, const crouton_desc *i, const resize_cubic_params *p) {
    cubic_any(*o, *i, *p, 4, true);
}

} // namespace kxn::resize_cubic::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
