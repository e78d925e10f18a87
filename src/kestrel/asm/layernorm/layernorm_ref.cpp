// Scalar references of the layer-norm kernels: each position and element on its own, in wide integers
// (128-bit where a product may exceed 64), the float steps in the order the normalization values take.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "layernorm/layernorm.h"

namespace {

using i128 = __int128;

std::uint32_t sat_u32(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}
// The comparison runs in 128 bits before the narrowing cast, so a wide product saturates instead
// of wrapping; both bounds are inclusive.
std::int64_t clamp64(i128 v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : static_cast<std::int64_t>(v);
}
std::int64_t sat32(i128 v) {
    return clamp64(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}
// Truncation toward zero into [lo, hi]; NaN gives 0.
std::int64_t trunc_to(double x, std::int64_t lo, std::int64_t hi) {
    // NaN has to be caught first: it fails both bound tests below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    if (x <= double(lo)) return lo;
    if (x >= double(hi)) return hi;
    return static_cast<std::int64_t>(std::trunc(x));
}
std::int64_t rafz_to(double x, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(x)) return 0;
    return trunc_to(x < 0 ? x - 0.5 : x + 0.5, lo, hi);
}
float pow2f(int e) {
    return std::ldexp(1.0f, e);
}
int biased_exponent(float f) {
    return static_cast<int>((std::bit_cast<std::uint32_t>(f) >> 23) & 0xFFu);
}
// The grouping (h * y) * y fixes how each refinement rounds, so regrouping can change the low bits
// of the result. A zero v gives a large finite value, not infinity, because h is 0 and each step
// only multiplies y by 1.5.
float rsqrt_steps(float v, int steps) {
    float y = std::bit_cast<float>(0x5f375a86u - (std::bit_cast<std::uint32_t>(v) >> 1));
    const float h = 0.5f * v;
    for (int i = 0; i < steps; ++i)
        y = y * (1.5f - (h * y) * y);
    return y;
}
// Approximates d / N^2 in single precision. Each 16-bit piece converts to float exactly, and its
// factor restores its weight: d = 65538 splits into d0 = 2 and d1 = 1, giving 2 k0 + k1. The
// pairwise order of the additions is part of the rounding.
float pieces_over_n2(std::uint64_t d, float k0, float k1, float k2, float k3) {
    const float d0 = float(d & 0xFFFF), d1 = float((d >> 16) & 0xFFFF), d2 = float((d >> 32) & 0xFFFF),
                d3 = float(d >> 48);
    return (d0 * k0 + d1 * k1) + (d2 * k2 + d3 * k3);
}
// Keeps the low 64 bits, so a negative difference turns into a large unsigned value.
std::uint64_t wrap64(i128 v) {
    return static_cast<std::uint64_t>(v);
}

} // namespace

namespace kxn::ref {

void layernorm_moments_u8_row(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                              std::uint32_t depth, std::uint32_t *sums, std::uint32_t *squares) {
    for (unsigned col = 0; col < 8; ++col) {
        std::uint64_t s = 0, q = 0;
        // The bound is formed in 64 bits so that n_blocks * 32 cannot wrap.
        for (std::uint64_t c = 0; c < std::uint64_t(n_blocks) * 32 && c < depth; ++c) {
            const std::uint64_t x = blocks[c / 32][(row * 8 + col) * 32 + c % 32];
            s += x;
            q += x * x;
        }
        // Saturation comes only after the exact 64-bit total. With every code at 255, the squares
        // first exceed 32 bits at 66052 channels.
        sums[col] = sat_u32(s);
        squares[col] = sat_u32(q);
    }
}

void layernorm_moments_u16_row(const std::uint16_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                               std::uint32_t depth, std::uint32_t *sums, std::uint64_t *squares) {
    for (unsigned col = 0; col < 4; ++col) {
        std::uint64_t s = 0, q = 0;
        for (std::uint64_t c = 0; c < std::uint64_t(n_blocks) * 32 && c < depth; ++c) {
            // Columns come in interleaved pairs of 64 halfwords: row 1, column 3, channel 5 is at
            // (4 + 2) * 32 + 10 + 1 = 203.
            const std::uint64_t x = blocks[c / 32][(row * 4 + (col / 2) * 2) * 32 + (c % 32) * 2 + col % 2];
            s += x;
            q += x * x;
        }
        sums[col] = sat_u32(s);
        squares[col] = q;
    }
}

// Writes 32 entries for each block column that w touches, so w = 5 fills 64. Columns past w in the
// last block are still computed from the block's contents, while rows at or past h are written as
// zeros.
void layernorm2d_reshaped_moments_h_crouton(std::uint32_t *sums, std::uint32_t *squares_lo, std::uint32_t *squares_hi,
                                            const kxn::LayerNormMomentsRecord *rec) {
    const unsigned rows = std::min(rec->h, 8u);
    for (std::uint32_t wb = 0; 4ull * wb < rec->w; ++wb) {
        const auto *const *blocks =
            reinterpret_cast<const std::uint16_t *const *>(rec->blocktab) + std::size_t(wb) * rec->depth_blocks;
        // Only blocks that hold valid channels are read (c = 40 needs two), but the table still
        // advances by the padded depth_blocks per block column.
        const std::uint32_t used = std::min<std::uint32_t>(rec->depth_blocks, (rec->c + 31) / 32);
        for (unsigned h = 0; h < 8; ++h) {
            std::uint32_t s[4] = {0, 0, 0, 0};
            std::uint64_t q[4] = {0, 0, 0, 0};
            if (h < rows) layernorm_moments_u16_row(blocks, used, h, rec->c, s, q);
            for (unsigned col = 0; col < 4; ++col) {
                // Block column 1, row 2, column 3 lands at 32 + 8 + 3 = 43.
                const std::size_t p = 32 * std::size_t(wb) + 4 * h + col;
                sums[p] = s[col];
                squares_lo[p] = static_cast<std::uint32_t>(q[col]);
                squares_hi[p] = static_cast<std::uint32_t>(q[col] >> 32);
            }
        }
    }
}

void layernorm_normvals_u8(std::int32_t *neg_mean, std::int32_t *mult, std::int32_t *shift, const std::uint32_t *s1,
                           const std::uint32_t *s2, std::uint32_t n, const kxn::LayerNormConsts8 *k) {
    for (std::uint32_t p = 0; p < n; ++p) {
        // N times the sum of squares minus the squared sum is N^2 times the variance. Codes 1 and
        // 3 give 2 * 10 - 16 = 4, and 4 / 2^2 = 1. The products are taken in 128 bits because they
        // may exceed 64.
        const std::uint64_t d = wrap64(i128(k->n) * s2[p] - i128(s1[p]) * s1[p]);
        const float v = pieces_over_n2(d, k->k0, k->k1, k->k2, k->k3) + k->e;
        const float r = rsqrt_steps(v, 2) * k->q;
        // Picks s so that r / 2^s lies in [0.5, 1) when r is above 1: r = 3 gives s = 2 and m = 3
        // * 2^14 = 49152. Smaller r keeps s = 0 and so a smaller m; r = 1 exactly would give 65536
        // and saturates to 65535.
        const int s = r > 1.0f ? biased_exponent(r) - 126 : 0;
        const std::int64_t m = trunc_to(double(r * pow2f(16 - s)), 0, 65535);
        const float mean = float(s1[p]) * k->inv_n;
        const std::int64_t m64 = std::max<std::int64_t>(0, trunc_to(double(mean * 64.0f), 0, 0x7FFFFFFF));
        // The negated mean, modulo 2^16, is stored in both halves of the word: a mean of 2.5 is
        // 160, which gives 0xFF60FF60. The 8-bit row step depends only on the low half.
        const std::uint32_t half = static_cast<std::uint32_t>(-m64) & 0xFFFFu;
        neg_mean[p] = static_cast<std::int32_t>(half | half << 16);
        mult[p] = static_cast<std::int32_t>(m);
        shift[p] = s;
    }
}

void layernorm_normvals_u16(std::int32_t *neg_mean, std::int32_t *mult, std::int32_t *shift, const std::uint32_t *s1,
                            const std::uint64_t *s2, std::uint32_t n, const kxn::LayerNormConsts16 *k) {
    for (std::uint32_t p = 0; p < n; ++p) {
        float mean;
        std::int64_t m;
        int s;
        if (k->wide) {
            const std::uint64_t d = wrap64(i128(k->n) * s2[p] - i128(s1[p]) * s1[p]);
            const double inv = 1.0 / double(k->n);
            mean = static_cast<float>(double(s1[p]) * inv);
            const float r = static_cast<float>(double(k->q) / std::sqrt(double(d) * (inv * inv) + double(k->e)));
            // This path neither limits the shift nor rounds the multiplier, whereas the narrow
            // path clamps s to -15..15 and rounds m.
            s = r > 1.0f ? biased_exponent(r) - 126 : 0;
            m = trunc_to(double(r) * std::ldexp(1.0, 16 - s), 0, 65535);
        } else {
            // A sum of at most 65535 squares of 16-bit codes stays below 2^48, so the mask drops
            // nothing from such a sum.
            const std::uint64_t s2_low = s2[p] & 0x0000FFFFFFFFFFFFull;
            const std::uint64_t d = wrap64(i128(k->n) * s2_low - i128(s1[p]) * s1[p]);
            float v = pieces_over_n2(d, k->k0, k->k1, k->k2, k->k3) + k->e;
            // The bit estimate relies on a normal float's exponent. Scaling v by 2^24 scales its
            // reciprocal root by 2^-12, which the factor 4096 undoes.
            const bool tiny = v < std::numeric_limits<float>::min();
            if (tiny) v = v * 16777216.0f;
            float y = rsqrt_steps(v, 3);
            if (tiny) y = y * 4096.0f;
            // A position whose codes are all equal gets a zero multiplier whatever epsilon is, so
            // with a finite q the normalize step returns just the clamped beta.
            if (d == 0) y = 0.0f;
            const float r = y * k->q;
            // Unlike the 8-bit chain, small r gets a negative shift that keeps the multiplier's
            // precision: r = 0.1875 gives s = -2 and m = 0.1875 * 2^18 = 49152.
            s = std::clamp(biased_exponent(r) - 126, -15, 15);
            m = rafz_to(double(r * pow2f(16 - s)), 0, 65535);
            // A float holds 24 significant bits, so the sum is converted in two 16-bit halves,
            // each exact.
            mean = float(s1[p] & 0xFFFFu) * k->inv_n + float(s1[p] >> 16) * k->inv_n_hi;
        }
        // The lower limit is -65535 * 32768, the term for a mean at the highest code.
        neg_mean[p] = static_cast<std::int32_t>(trunc_to(double(-32768.0f * mean), -2147450880, 0));
        mult[p] = static_cast<std::int32_t>(m);
        shift[p] = s;
    }
}

void layernorm_normalize_u8_row(std::uint8_t *out, const std::uint8_t *in, std::uint32_t cols,
                                const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                                const std::int16_t *g, const std::int32_t *b) {
    for (std::uint32_t col = 0; col < cols; ++col)
        for (unsigned j = 0; j < 32; ++j) {
            const i128 q = in[32 * col + j];
            // 64 q - m64 in 16 bits, wrapping.
            const i128 x16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(64 * q + neg_mean[col]));
            const i128 t0 = x16 * g[j];
            const int s = std::max(shift[col], 0);
            // Traced with code 3, mean 2.5, g = 100, multiplier 49152 and shift 2: x16 = 192 - 160
            // = 32, t0 = 3200, t1 = 12800, t2 = 9600 and t3 = 9632 >> 6 = 150, which is 0.5 * 3 *
            // 100. Shifts of 64 and up share one factor, since any nonzero t0 saturates there
            // anyway.
            const i128 t1 = sat32(s >= 64 ? (t0 == 0 ? 0 : t0 * (i128(1) << 64)) : t0 * (i128(1) << s));
            const i128 t2 = (t1 * (mult[col] & 0xFFFF)) >> 16;
            const i128 t3 = sat32(t2 + 32) >> 6;
            const i128 v = sat32(b[j] + t3);
            out[32 * col + j] = static_cast<std::uint8_t>(clamp64(v, 0, 255));
        }
}

void layernorm_normalize_u16_row(std::uint16_t *out, const std::uint16_t *in, std::uint32_t cols,
                                 const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                                 const std::int16_t *g, const std::int32_t *b) {
    for (std::uint32_t col = 0; col < cols; ++col)
        for (unsigned j = 0; j < 32; ++j) {
            const std::size_t at = 64 * (col / 2) + 2 * j + col % 2;
            const i128 u = sat32(i128(32768) * in[at] + neg_mean[col]);
            const i128 kk = i128(g[j]) * (mult[col] & 0xFFFF);
            const i128 prod = u * kk;
            // The mean term has 15 fraction bits and the multiplier 16; 30 of these 31 go here and
            // the last in the rounding below. Code 3, mean 2.5, g = 100, multiplier 49152 and
            // shift 2 give u = 16384, prod >> 28 = 300, then 301 >> 1 = 150.
            const std::int64_t sh = 30 - std::int64_t{shift[col]};
            // A shift past the product's width leaves its sign; a left shift (a shift above 30) saturates.
            i128 t = sh >= 0
                         ? (sh >= 100 ? (prod < 0 ? -1 : 0) : prod >> sh)
                         : clamp64(prod * (i128(1) << std::min<std::int64_t>(-sh, 64)),
                                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
            t = (t + 1) >> 1;
            t = sat32(t);
            out[at] = static_cast<std::uint16_t>(clamp64(sat32(b[j] + t), 0, 65535));
        }
}

// Row by row, each row's parameters gathered into the row reference's arrays.
template <typename E, typename Row> void normalize_rows(const kxn::LayerNormRows<E> &r, Row row) {
    for (std::uint32_t i = 0; i < r.groups; ++i) {
        const std::uint32_t cols = i + 1 == r.groups ? r.last_cols : r.cols;
        // The arrays hold one crouton row, so cols and last_cols must not exceed 8.
        std::int32_t a[8], m[8], s[8];
        for (std::uint32_t j = 0; j < cols; ++j) {
            const std::size_t p = i * r.group_step + j * r.col_step;
            a[j] = r.neg_mean[p];
            m[j] = r.mult[p];
            s[j] = r.shift[p];
        }
        // Every depth block of the group reuses the gathered column parameters; only gamma and
        // beta advance, by 32 channels a block.
        for (std::uint32_t k = 0; k < r.blocks; ++k)
            row(r.out[i * r.out_stride + k] + r.out_at, r.in[i * r.in_stride + k] + r.in_at, cols, a, m, s,
                r.g + 32 * std::size_t(k), r.b + 32 * std::size_t(k));
    }
}

void layernorm_normalize_u8_rows(const kxn::LayerNormRows8 *rows) {
    normalize_rows(*rows, layernorm_normalize_u8_row);
}
void layernorm_normalize_u16_rows(const kxn::LayerNormRows16 *rows) {
    normalize_rows(*rows, layernorm_normalize_u16_row);
}

} // namespace kxn::ref
