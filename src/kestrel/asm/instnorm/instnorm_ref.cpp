// Scalar references of the instance, group and batch normalization kernels: every code on its own at its
// crouton address, sums and products in 64 or 128 bits, the roundings written out (binary16 by its step,
// the requantization on the exact product).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "instnorm/instnorm.h"

namespace {

using i128 = __int128;

// Halfword of (row, column, channel) in a 16-bit block; byte in an 8-bit one.
std::size_t at16(unsigned r, unsigned c, unsigned j) {
    // Two neighbouring columns share a 64-halfword run, interleaved per channel: (1, 3, 5) is (4 +
    // 2) * 32 + 10 + 1 = 203.
    return (r * 4 + (c / 2) * 2) * 32 + j * 2 + c % 2;
}
std::size_t at8(unsigned r, unsigned c, unsigned j) {
    // Each column has its own 32-byte run: (1, 2, 5) is (8 + 2) * 32 + 5 = 325.
    return (r * 8 + c) * 32 + j;
}

// The seed comes from halving the exponent in the bit pattern, which needs a positive normal x.
// Each Newton step then refines y. The grouping of the products matches the kernels' newton;
// regrouping could change the last bits.
float rsqrt_steps(float x, int steps) {
    float y = std::bit_cast<float>(0x5f375a86u - (std::bit_cast<std::uint32_t>(x) >> 1));
    for (int i = 0; i < steps; ++i)
        y = y * (1.5f - ((0.5f * x) * y) * y);
    return y;
}
// Bits below the 33 that follow the leading one are dropped, then the value goes to 24 bits, halves up.
float single_sum(std::uint64_t s) {
    if (s == 0) return 0.0f;
    const int top = std::bit_width(s) - 1;
    // Halves go up, so the bit just below the 24 kept ones alone decides the rounding; the bits
    // cleared here lie lower still.
    if (top > 32) s &= ~((std::uint64_t(1) << (top - 32)) - 1);
    if (top <= 23) return static_cast<float>(s);
    const std::uint64_t unit = std::uint64_t(1) << (top - 23);
    // For s = 2^24 + 1, unit is 2 and rest is 1, so the result is 2^24 + 2. A plain cast would
    // round this tie to even and give 2^24.
    const std::uint64_t down = s & ~(unit - 1), rest = s - down;
    return static_cast<float>(rest >= unit / 2 ? down + unit : down);
}
// Cuts to 23 significant bits without rounding: 2^24 - 1 becomes 2^24 - 2. What is left fits a
// float exactly.
float extended_squares(std::uint64_t s) {
    if (std::bit_width(s) <= 23) return static_cast<float>(s);
    return static_cast<float>(s & ~((std::uint64_t(1) << (std::bit_width(s) - 23)) - 1));
}
// Nearest binary16 value (ties to even); past its range, infinity.
double to_half(float t) {
    const double v = t;
    if (std::isnan(v)) return v;
    // 65520 lies halfway between 65504, the largest finite binary16 value, and 65536; the tie goes
    // up, to infinity.
    if (std::abs(v) >= 65520.0) return v < 0 ? -INFINITY : INFINITY;
    if (v == 0) return v;
    // Holding the exponent at -14 or above gives subnormals their fixed step of 2^-24.
    const int e = std::max(std::ilogb(v), -14);
    const double step = std::ldexp(1.0, e - 10);
    // For 254.97 the step is 0.125 and the quotient 2039.76 goes to 2040, giving 255. The later
    // truncation thus yields 255, not 254. Ties to even rely on the default rounding mode.
    return std::nearbyint(v / step) * step;
}
// The range tests come before the cast, because converting a NaN or an out-of-range double to an
// integer is undefined. Negative infinity ends at 0, positive infinity at hi.
std::int64_t clamp_trunc(double v, std::int64_t hi) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= double(hi)) return hi;
    return static_cast<std::int64_t>(v);
}

std::int64_t requantize(std::int64_t acc_exact, std::uint32_t scale, std::int64_t hi) {
    const std::int64_t m = scale & 0x7FFF, r = (scale >> 16) & 0xFF, l = scale >> 24;
    // The caller's exact sum is reduced to its low 32 bits here, which reproduces the kernels'
    // wrapping accumulator.
    const auto acc = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc_exact));
    const auto t = static_cast<std::int32_t>(l >= 32 ? 0 : static_cast<std::uint32_t>(i128(acc) << l));
    // With acc = 101, m = 0x4000 and l = 0, the exact 50.5 becomes u = 51; r = 1 then gives (51 +
    // 1) >> 1 = 26. The two roundings are separate and cannot be merged.
    i128 u = (i128(t) * m * 2 + 32768) >> 16;
    u = std::clamp<i128>(u, INT32_MIN, INT32_MAX);
    const i128 v = r == 0 ? u : (u + (i128(1) << (r - 1))) >> std::min<std::int64_t>(r, 100);
    return static_cast<std::int64_t>(std::clamp<i128>(v, 0, hi));
}

template <typename E, unsigned BW>
void batchnorm(const kxn::BatchNormDesc *out, const kxn::BatchNormDesc *in, std::uint32_t scale,
               const std::int16_t *weights, const std::int32_t *biases, std::int64_t hi) {
    // Channels run to whole groups and columns to whole blocks, so padding is written too, while
    // rows stop at h. With d = 40 and w = 5 in 4-wide blocks, 64 channels and 8 columns are
    // computed.
    for (std::uint32_t c = 0; c < 32 * ((in->d + 31) / 32); ++c)
        for (std::uint32_t h = 0; h < in->h; ++h)
            for (std::uint32_t w = 0; w < BW * ((in->w + BW - 1) / BW); ++w) {
                const std::size_t k =
                    std::size_t(h / 8) * in->row_blocks + std::size_t(w / BW) * in->depth_groups + c / 32;
                // The output place uses the output's own strides, so the two block tables may be
                // laid out differently.
                const std::size_t ko =
                    std::size_t(h / 8) * out->row_blocks + std::size_t(w / BW) * out->depth_groups + c / 32;
                const std::size_t i = BW == 8 ? at8(h % 8, w % 8, c % 32) : at16(h % 8, w % 4, c % 32);
                const std::int64_t x = static_cast<const E *>(in->blocks[k])[i];
                // Past the valid depth neither table is read; zero weight and bias make those
                // codes 0.
                const std::int64_t wc = c < in->d ? weights[2 * c] : 0, bc = c < in->d ? biases[c] : 0;
                static_cast<E *>(out->blocks[ko])[i] = static_cast<E>(requantize(x * wc + bc, scale, hi));
            }
}

} // namespace

namespace kxn::ref {

void instnorm_sums_u8(const std::uint8_t *const *first, std::size_t row_stride, std::size_t col_stride, std::uint32_t h,
                      std::uint32_t w, std::uint64_t *s1, std::uint64_t *s2) {
    // The whole tile is walked again for each channel, so no lane state is shared. The totals
    // overwrite s1 and s2, and an empty tile gives zeros.
    for (unsigned j = 0; j < 32; ++j) {
        std::uint64_t a = 0, b = 0;
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c) {
                const std::uint64_t x = first[(r / 8) * row_stride + (c / 8) * col_stride][at8(r % 8, c % 8, j)];
                a += x;
                b += x * x;
            }
        s1[j] = a;
        s2[j] = b;
    }
}

void instnorm_sums_u16(const std::uint16_t *const *first, std::size_t row_stride, std::size_t col_stride,
                       std::uint32_t h, std::uint32_t w, std::uint64_t *s1, std::uint64_t *s2) {
    for (unsigned j = 0; j < 32; ++j) {
        std::uint64_t a = 0, b = 0;
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c) {
                // Blocks are 8 rows by 4 columns here: row 9, column 6 is in the block at
                // row_stride + col_stride, at (1, 2) inside it.
                const std::uint64_t x = first[(r / 8) * row_stride + (c / 4) * col_stride][at16(r % 8, c % 4, j)];
                a += x;
                b += x * x;
            }
        s1[j] = a;
        s2[j] = b;
    }
}

void instnorm_param_lanes(float *a, float *b, const std::uint64_t *s1, const std::uint64_t *s2, const float *gamma,
                          const float *beta, std::uint32_t n, const kxn::InstNormParams *p) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const float q = gamma[i] * p->inv_s, c = beta[i] * p->inv_s, z = float(p->z_out);
        if (p->method == kInstNormSingle) {
            const float f1 = single_sum(s1[i]), mean = f1 * p->inv_n;
            // Rounding can push the difference below zero for a nearly constant channel; the clamp
            // sends it down the same path as an exact zero.
            const float t = std::max(extended_squares(s2[i]) - f1 * mean, 0.0f);
            // A constant channel gets scale 0, so every input maps to beta / s_out plus the output
            // offset.
            if (t == 0.0f) {
                a[i] = 0.0f;
                b[i] = c + z;
                continue;
            }
            a[i] = rsqrt_steps(t * p->inv_n + p->e, 2) * q;
            b[i] = (c - a[i] * mean) + z;
        } else if (p->method == kInstNormExact) {
            const i128 num = i128(p->n) * s2[i] - i128(s1[i]) * s1[i];
            // The kernel forms this numerator in wrapping 64-bit arithmetic, so only the low 64
            // bits are used from here on.
            const auto wrapped = static_cast<std::uint64_t>(num);
            float v = 0.0f;
            const float k[4] = {p->inv_n2, p->k1, p->k2, p->k3};
            // Each 16-bit piece converts to float exactly, and each factor is 65536 times the one
            // before: 0x20003 adds 3 * inv_n2, then 2 * k1. The order from the low piece up
            // matters for the float rounding.
            for (unsigned piece = 0; piece < 4; ++piece)
                v += float((wrapped >> (16 * piece)) & 0xFFFF) * k[piece];
            // Only the low 32 bits of the sum enter the mean, so it holds for sums below 2^32.
            const float mean = float(s1[i] % 65536) * p->inv_n + float((s1[i] / 65536) % 65536) * p->inv_n_hi;
            const float x = v + p->e;
            float rstd = 0.0f;
            // Below the normal range the seed would not work, so x is scaled by 2^24 and the root
            // by 2^12, since 1/sqrt(2^24 x) = 2^-12 / sqrt(x). A zero numerator keeps rstd at 0.
            if (wrapped != 0)
                rstd = x < std::numeric_limits<float>::min() ? rsqrt_steps(x * 16777216.0f, 3) * 4096.0f
                                                             : rsqrt_steps(x, 3);
            a[i] = q * rstd;
            b[i] = (c - a[i] * mean) + z;
        } else {
            // The count passes through float first, as in the kernel, which matters for counts a
            // float cannot hold exactly.
            const double inv_n = 1.0 / double(float(p->n)), inv_s = 1.0 / double(p->s_out);
            const double mean = double(s1[i]) * inv_n;
            const double g = double(gamma[i]) / std::sqrt(double(s2[i]) * inv_n - mean * mean + double(p->e));
            a[i] = float(g * inv_s);
            b[i] = float((double(beta[i]) - g * mean) * inv_s + double(p->z_out));
        }
    }
}

void instnorm_apply_u8_block(std::uint8_t *out, const std::uint8_t *in, const float *a, const float *b) {
    for (unsigned i = 0; i < 2048; ++i) {
        // The half is added to b before the product joins; another grouping could round
        // differently.
        const float t = a[i % 32] * float(in[i]) + (b[i % 32] + 0.5f);
        out[i] = static_cast<std::uint8_t>(clamp_trunc(to_half(t), 255));
    }
}

void instnorm_apply_u16_block(std::uint16_t *out, const std::uint16_t *in, const float *a, const float *b) {
    for (unsigned i = 0; i < 1024; ++i) {
        // Halfwords 2 j and 2 j + 1 belong to channel j: i = 203 gives 11 / 2 = 5.
        const unsigned j = (i % 64) / 2;
        const float t = a[j] * float(in[i]) + (b[j] + 0.5f);
        out[i] = static_cast<std::uint16_t>(clamp_trunc(t, 65535));
    }
}

void batchnorm_h_w1x1x1xd(const kxn::BatchNormDesc *out, const kxn::BatchNormDesc *in, std::uint32_t scale,
                          const std::int16_t *weights, const std::int32_t *biases) {
    batchnorm<std::uint16_t, 4>(out, in, scale, weights, biases, 65535);
}

void batchnorm_b_w1x1x1xd(const kxn::BatchNormDesc *out, const kxn::BatchNormDesc *in, std::uint32_t /*block_h*/,
                          std::uint32_t scale, const std::int16_t *weights, const std::int32_t *biases) {
    batchnorm<std::uint8_t, 8>(out, in, scale, weights, biases, 255);
}

// Each plane's d values become the diagonal of a d by w matrix filled with offset. With d = 3 and
// w = 2 the third row has no diagonal place, so its value is dropped.
void weights_bn2conv_16(std::uint16_t *out, const std::uint16_t *in, std::uint32_t b, std::uint32_t h, std::uint32_t w,
                        std::uint32_t d, std::uint16_t offset) {
    for (std::uint64_t p = 0; p < std::uint64_t(b) * h; ++p)
        for (std::uint32_t k = 0; k < d; ++k)
            for (std::uint32_t c = 0; c < w; ++c)
                out[(p * d + k) * w + c] = c == k ? in[p * d + k] : offset;
}

void group_collect_sums(std::uint32_t *out, std::size_t out_stride, const std::uint32_t *in, std::size_t in_stride,
                        std::uint32_t groups, std::uint32_t group_size) {
    const auto word = [&](std::size_t row, std::size_t c) { return std::uint64_t(in[row * in_stride + c]); };
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * group_size, end = first + group_size;
        // Each channel's low word with its carry into the high word, then the high word.
        std::uint64_t s1 = 0, s2 = 0;
        for (std::size_t c = first; c < end; ++c) {
            // Joining the words first lets low-word carries reach the high word: lows of
            // 0xFFFFFFFF and 1 give low 0, high 1.
            s1 += word(0, c) | word(1, c) << 32;
            s2 += word(2, c) | word(3, c) << 32;
        }
        // Storing starts only after the group is fully summed, so out may be in when the strides
        // agree.
        for (std::size_t c = first; c < end; ++c) {
            out[c] = static_cast<std::uint32_t>(s1);
            out[out_stride + c] = static_cast<std::uint32_t>(s1 >> 32);
            out[2 * out_stride + c] = static_cast<std::uint32_t>(s2);
            out[3 * out_stride + c] = static_cast<std::uint32_t>(s2 >> 32);
        }
    }
}

void norm_set_sums_u8(std::uint64_t *s1, std::uint64_t *s2, const std::uint8_t *x, std::size_t row_stride,
                      std::uint32_t rows, std::size_t col_stride, std::uint32_t cols, std::uint32_t lanes) {
    // Lane l is the byte l past each (row, column) start; its totals replace s1[l] and s2[l]
    // rather than add to them.
    for (std::uint32_t l = 0; l < lanes; ++l) {
        std::uint64_t a = 0, b = 0;
        for (std::uint32_t i = 0; i < rows; ++i)
            for (std::uint32_t j = 0; j < cols; ++j) {
                const std::uint64_t v = x[i * row_stride + j * col_stride + l];
                a += v;
                b += v * v;
            }
        s1[l] = a;
        s2[l] = b;
    }
}

} // namespace kxn::ref
