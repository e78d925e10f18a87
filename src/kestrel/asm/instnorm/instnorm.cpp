// The instance, group and batch normalization kernels as plain loops the compiler vectorises: tile sums
// accumulate a block's 32 channel lanes in 32-bit lanes (64-bit for 16-bit squares) and empty them into
// the 64-bit totals once per block, so that no lane can wrap; the apply and batch norm steps run the
// 32 or 64 lanes of a block row against the lanes' parameters held in arrays.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "instnorm/instnorm.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "instnorm/instnorm.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Shared by every target's loops and built with the first: plain helpers, inlined where used.
#ifndef KXN_INSTNORM_INSTNORM_CPP_SHARED_
#define KXN_INSTNORM_INSTNORM_CPP_SHARED_

namespace {

inline float rsqrt_seed(float v) {
    return std::bit_cast<float>(0x5f375a86u - (std::bit_cast<std::uint32_t>(v) >> 1));
}
inline float newton(float y, float x) {
    return y * (1.5f - ((0.5f * x) * y) * y);
}
// A 64-bit sum as the single-precision method takes it: its leading one and the next 32 bits, then rounded
// to 24 significant bits, halfway cases up.
inline float sum_to_float(std::uint64_t s) {
    if (s == 0) return 0.0f;
    int e = 0;
    const int p = 63 - std::countl_zero(s);
    if (p > 32) {
        s >>= p - 32;
        e = p - 32;
    }
    const int q = 64 - std::countl_zero(s);
    if (q > 24) {
        const int sh = q - 24;
        s = (s + (std::uint64_t(1) << (sh - 1))) >> sh;
        e += sh;
    }
    return std::ldexp(static_cast<float>(s), e);
}
// The sum of squares in the vector unit's extended single precision: its leading one and the next 22 bits.
inline float squares_to_float(std::uint64_t s) {
    const int q = 64 - std::countl_zero(s);
    if (q <= 23) return static_cast<float>(s);
    return std::ldexp(static_cast<float>(s >> (q - 23)), q - 23);
}

// The scale word's requantization in 32-bit lanes, exactly: with t = th 2^16 + tl (tl the low 16 bits),
// (2 t m + 2^15) >> 16 is 2 th m + ((2 tl m + 2^15) >> 16), and neither term nor their sum leaves 32 bits
// (|u| < 2^31, so the 32-bit saturation never acts). The rounding shift takes the bit below the result
// instead of adding 2^(r - 1), which could carry past 32 bits; past 31 bits nothing is left.
struct Requant {
    std::int32_t m;
    unsigned l, r;
    bool drop; // a left shift past 31 bits leaves nothing
};
inline Requant decode(std::uint32_t scale) {
    const unsigned l = (scale >> 24) & 0xFFu;
    return {std::int32_t(scale & 0x7FFFu), l & 31u, (scale >> 16) & 0xFFu, l >= 32};
}
inline std::int32_t requantize(std::uint32_t acc, const Requant &q, std::int32_t hi) {
    const auto t = static_cast<std::int32_t>(q.drop ? 0u : acc << q.l);
    const std::int32_t th = t >> 16;
    const std::uint32_t tl = static_cast<std::uint32_t>(t) & 0xFFFFu;
    const std::int32_t u = 2 * th * q.m + static_cast<std::int32_t>((2u * tl * std::uint32_t(q.m) + 32768u) >> 16);
    const std::int32_t v = q.r == 0 ? u : q.r >= 32 ? 0 : (u >> q.r) + ((u >> (q.r - 1)) & 1);
    return std::min(std::max(v, 0), hi);
}

// The 32 lanes of channel group g of a batch norm: weights and biases of the channels below d, 0 past it.
inline void group_params(std::uint32_t g, std::uint32_t d, const std::int16_t *weights, const std::int32_t *biases,
                         std::int32_t (&w)[32], std::int32_t (&b)[32]) {
    for (unsigned j = 0; j < 32; ++j) {
        const std::uint64_t c = 32ull * g + j;
        w[j] = c < d ? weights[2 * c] : 0;
        b[j] = c < d ? biases[c] : 0;
    }
}

template <typename E> E *block_of(const kxn::BatchNormDesc *t, std::uint32_t rb, std::uint32_t cb, std::uint32_t g) {
    return static_cast<E *>(t->blocks[std::size_t(rb) * t->row_blocks + std::size_t(cb) * t->depth_groups + g]);
}

} // namespace

#endif // KXN_INSTNORM_INSTNORM_CPP_SHARED_

#if HWY_ONCE

namespace kxn {

InstNormParams instnorm_params(unsigned method, std::uint64_t n, float eps, float s_in, float s_out,
                               std::int32_t z_out) {
    InstNormParams p{};
    const float fn = static_cast<float>(n);
    p.method = method;
    p.n = n;
    p.inv_n = 1.0f / fn;
    p.inv_n2 = 1.0f / (fn * fn);
    p.k1 = 65536.0f * p.inv_n2;
    p.k2 = 65536.0f * p.k1;
    p.k3 = 65536.0f * p.k2;
    p.inv_n_hi = 65536.0f / fn;
    p.e = eps / (s_in * s_in);
    p.inv_s = 1.0f / s_out;
    p.s_out = s_out;
    p.z_out = z_out;
    return p;
}

std::uint32_t batchnorm_scale_word(float m) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(m) + 0x100u;
    const int e = static_cast<int>((bits >> 23) & 0xFFu);
    const std::uint32_t mant = ((bits >> 9) & 0x3FFFu) | 0x4000u;
    int l = 0, r = 0;
    if (e > 125) {
        l = e - 126;
    } else {
        l = std::min(3, std::max(e - 95, 0));
        r = 126 - e + l;
    }
    return mant | (std::uint32_t(r & 0xFF) << 16) | (std::uint32_t(l & 0xFF) << 24);
}

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::instnorm::HWY_NAMESPACE {

void instnorm_sums_u8(const std::uint8_t *const *first, std::size_t row_stride, std::size_t col_stride, std::uint32_t h,
                      std::uint32_t w, std::uint64_t *s1, std::uint64_t *s2) {
    std::uint64_t t1[32] = {}, t2[32] = {};
    for (std::uint32_t r0 = 0; r0 < h; r0 += 8) {
        const std::uint32_t rows = std::min(8u, h - r0);
        for (std::uint32_t c0 = 0; c0 < w; c0 += 8) {
            const std::uint32_t cols = std::min(8u, w - c0);
            const std::uint8_t *blk = first[std::size_t(r0 / 8) * row_stride + std::size_t(c0 / 8) * col_stride];
            // At most 64 codes of 255 per lane: the squares stay below 2^32.
            std::uint32_t s[32] = {}, q[32] = {};
            for (std::uint32_t r = 0; r < rows; ++r)
                for (std::uint32_t c = 0; c < cols; ++c) {
                    const std::uint8_t *p = blk + (r * 8 + c) * 32;
                    for (unsigned j = 0; j < 32; ++j) {
                        const std::uint32_t x = p[j];
                        s[j] += x;
                        q[j] += x * x;
                    }
                }
            for (unsigned j = 0; j < 32; ++j) {
                t1[j] += s[j];
                t2[j] += q[j];
            }
        }
    }
    std::memcpy(s1, t1, sizeof t1);
    std::memcpy(s2, t2, sizeof t2);
}

void instnorm_sums_u16(const std::uint16_t *const *first, std::size_t row_stride, std::size_t col_stride,
                       std::uint32_t h, std::uint32_t w, std::uint64_t *s1, std::uint64_t *s2) {
    std::uint64_t t1[32] = {}, t2[32] = {};
    for (std::uint32_t r0 = 0; r0 < h; r0 += 8) {
        const std::uint32_t rows = std::min(8u, h - r0);
        for (std::uint32_t c0 = 0; c0 < w; c0 += 4) {
            const std::uint32_t cols = std::min(4u, w - c0);
            const std::uint16_t *blk = first[std::size_t(r0 / 8) * row_stride + std::size_t(c0 / 4) * col_stride];
            // At most 32 codes per lane: sums below 2^32; a square reaches 2^32, so they add in 64 bits.
            std::uint32_t s[32] = {};
            std::uint64_t q[32] = {};
            for (std::uint32_t r = 0; r < rows; ++r)
                for (std::uint32_t c = 0; c < cols; ++c) {
                    const std::uint16_t *p = blk + kxn::crouton_offset(2, r, c, 0);
                    for (unsigned j = 0; j < 32; ++j) {
                        const std::uint32_t x = p[2 * j];
                        s[j] += x;
                        q[j] += std::uint64_t(x * x);
                    }
                }
            for (unsigned j = 0; j < 32; ++j) {
                t1[j] += s[j];
                t2[j] += q[j];
            }
        }
    }
    std::memcpy(s1, t1, sizeof t1);
    std::memcpy(s2, t2, sizeof t2);
}

void instnorm_param_lanes(float *a, float *b, const std::uint64_t *s1, const std::uint64_t *s2, const float *gamma,
                          const float *beta, std::uint32_t n, const kxn::InstNormParams *p) {
    const kxn::InstNormParams k = *p;
    const float z = static_cast<float>(k.z_out);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (k.method == kxn::kInstNormSingle) {
            const float f1 = sum_to_float(s1[i]), f2 = squares_to_float(s2[i]);
            const float mean = f1 * k.inv_n;
            float t = f2 - f1 * mean;
            t = t > 0.0f ? t : 0.0f;
            const bool constant = t == 0.0f;
            const float x = t * k.inv_n + k.e;
            const float y = newton(newton(rsqrt_seed(x), x), x);
            const float ai = constant ? 0.0f : y * (gamma[i] * k.inv_s);
            a[i] = ai;
            b[i] = (beta[i] * k.inv_s - (constant ? 0.0f : ai * mean)) + z;
        } else if (k.method == kxn::kInstNormExact) {
            const std::uint64_t num = k.n * s2[i] - s1[i] * s1[i];
            const float v = float(std::uint32_t(num & 0xFFFF)) * k.inv_n2 +
                            float(std::uint32_t((num >> 16) & 0xFFFF)) * k.k1 +
                            float(std::uint32_t((num >> 32) & 0xFFFF)) * k.k2 + float(std::uint32_t(num >> 48)) * k.k3;
            const float mean = float(std::uint32_t(s1[i] & 0xFFFF)) * k.inv_n +
                               float(std::uint32_t((s1[i] >> 16) & 0xFFFF)) * k.inv_n_hi;
            float x = v + k.e;
            const bool tiny = x < std::numeric_limits<float>::min();
            x = tiny ? x * 16777216.0f : x;
            float y = newton(newton(newton(rsqrt_seed(x), x), x), x);
            y = tiny ? y * 4096.0f : y;
            const float rstd = num == 0 ? 0.0f : y;
            const float ai = (gamma[i] * k.inv_s) * rstd;
            a[i] = ai;
            b[i] = (beta[i] * k.inv_s - ai * mean) + z;
        } else {
            const double inv_n = 1.0 / double(static_cast<float>(k.n)), inv_s = 1.0 / double(k.s_out);
            const double mean = double(s1[i]) * inv_n;
            const double var = double(s2[i]) * inv_n - mean * mean;
            const double g = double(gamma[i]) / std::sqrt(var + double(k.e));
            a[i] = static_cast<float>(g * inv_s);
            b[i] = static_cast<float>((double(beta[i]) - g * mean) * inv_s + double(k.z_out));
        }
    }
}

void instnorm_apply_u8_block(std::uint8_t *out, const std::uint8_t *in, const float *a, const float *b) {
    float bh[32];
    for (unsigned j = 0; j < 32; ++j)
        bh[j] = b[j] + 0.5f;
    for (unsigned v = 0; v < 64; ++v)
        for (unsigned j = 0; j < 32; ++j)
            out[32 * v + j] = kxn::instnorm_code_u8(a[j], in[32 * v + j], bh[j]);
}

void instnorm_apply_u16_block(std::uint16_t *out, const std::uint16_t *in, const float *a, const float *b) {
    float a2[64], b2[64];
    for (unsigned j = 0; j < 64; ++j) {
        a2[j] = a[j / 2];
        b2[j] = b[j / 2] + 0.5f;
    }
    for (unsigned v = 0; v < 16; ++v)
        for (unsigned j = 0; j < 64; ++j)
            out[64 * v + j] = kxn::instnorm_code_u16(a2[j], in[64 * v + j], b2[j]);
}

void batchnorm_h_w1x1x1xd(const kxn::BatchNormDesc *out, const kxn::BatchNormDesc *in, std::uint32_t scale,
                          const std::int16_t *weights, const std::int32_t *biases) {
    const Requant q = decode(scale);
    const std::uint32_t groups = (in->d + 31) / 32;
    for (std::uint32_t g = 0; g < groups; ++g) {
        std::int32_t w[32], b[32];
        group_params(g, in->d, weights, biases, w, b);
        // Codes less 32768 in signed lanes, with 32768 w folded into the bias: the same sums modulo 2^32.
        std::int32_t w2[64];
        std::uint32_t b2[64];
        for (unsigned j = 0; j < 64; ++j) {
            w2[j] = w[j / 2];
            b2[j] = static_cast<std::uint32_t>(b[j / 2]) + 32768u * static_cast<std::uint32_t>(w[j / 2]);
        }
        for (std::uint32_t rb = 0; 8 * rb < in->h; ++rb) {
            const std::uint32_t rows = std::min(8u, in->h - 8 * rb);
            for (std::uint32_t cb = 0; 4 * cb < in->w; ++cb) {
                const auto *x = block_of<const std::uint16_t>(in, rb, cb, g);
                auto *y = block_of<std::uint16_t>(out, rb, cb, g);
                for (std::uint32_t i = 0; i < rows * 128; ++i) {
                    const unsigned j = i % 64;
                    const std::int32_t xs = std::int32_t(x[i]) - 32768;
                    const std::uint32_t acc = static_cast<std::uint32_t>(xs * w2[j]) + b2[j];
                    y[i] = static_cast<std::uint16_t>(requantize(acc, q, 65535));
                }
            }
        }
    }
}

void batchnorm_b_w1x1x1xd(const kxn::BatchNormDesc *out, const kxn::BatchNormDesc *in, std::uint32_t block_h,
                          std::uint32_t scale, const std::int16_t *weights, const std::int32_t *biases) {
    // Blocks of 8-bit croutons hold 8 rows: the argument states it, and no other height exists.
    (void)block_h;
    const Requant q = decode(scale);
    const std::uint32_t groups = (in->d + 31) / 32;
    for (std::uint32_t g = 0; g < groups; ++g) {
        std::int32_t w[32], b[32];
        group_params(g, in->d, weights, biases, w, b);
        for (std::uint32_t rb = 0; 8 * rb < in->h; ++rb) {
            const std::uint32_t rows = std::min(8u, in->h - 8 * rb);
            for (std::uint32_t cb = 0; 8 * cb < in->w; ++cb) {
                const auto *x = block_of<const std::uint8_t>(in, rb, cb, g);
                auto *y = block_of<std::uint8_t>(out, rb, cb, g);
                for (std::uint32_t i = 0; i < rows * 256; ++i) {
                    const unsigned j = i % 32;
                    const std::uint32_t acc =
                        static_cast<std::uint32_t>(std::int32_t(x[i]) * w[j]) + static_cast<std::uint32_t>(b[j]);
                    y[i] = static_cast<std::uint8_t>(requantize(acc, q, 255));
                }
            }
        }
    }
}

void weights_bn2conv_16(std::uint16_t *out, const std::uint16_t *in, std::uint32_t b, std::uint32_t h, std::uint32_t w,
                        std::uint32_t d, std::uint16_t offset) {
    const std::uint64_t planes = std::uint64_t(b) * h;
    for (std::uint64_t p = 0; p < planes; ++p)
        for (std::uint32_t k = 0; k < d; ++k) {
            std::uint16_t *row = out + (p * d + k) * w;
            std::fill_n(row, w, offset);
            if (k < w) row[k] = in[p * d + k];
        }
}

// A group's sums in 64-bit lanes over its channels (each channel's words joined as the reference joins them),
// then the four totals stored across the group: two loops the compiler vectorises whatever the group's
// alignment, the totals of a group complete before its first store, so that in place holds.
void group_collect_sums(std::uint32_t *out, std::size_t out_stride, const std::uint32_t *in, std::size_t in_stride,
                        std::uint32_t groups, std::uint32_t group_size) {
    const std::uint32_t *lo1 = in, *hi1 = in + in_stride, *lo2 = in + 2 * in_stride, *hi2 = in + 3 * in_stride;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * group_size, end = first + group_size;
        std::uint64_t s1 = 0, s2 = 0;
        for (std::size_t c = first; c < end; ++c) {
            s1 += std::uint64_t(lo1[c]) | std::uint64_t(hi1[c]) << 32;
            s2 += std::uint64_t(lo2[c]) | std::uint64_t(hi2[c]) << 32;
        }
        const auto w0 = static_cast<std::uint32_t>(s1), w1 = static_cast<std::uint32_t>(s1 >> 32),
                   w2 = static_cast<std::uint32_t>(s2), w3 = static_cast<std::uint32_t>(s2 >> 32);
        std::fill(out + first, out + end, w0);
        std::fill(out + out_stride + first, out + out_stride + end, w1);
        std::fill(out + 2 * out_stride + first, out + 2 * out_stride + end, w2);
        std::fill(out + 3 * out_stride + first, out + 3 * out_stride + end, w3);
    }
}

// One set (lanes 1): each row's contiguous codes reduced in 32-bit lanes (a row of at most 2^16 codes cannot
// wrap them: 255^2 2^16 < 2^32), emptied into the 64-bit totals per row. Several sets: the lanes accumulate
// in 64-bit lanes row after row, a set per lane.
void norm_set_sums_u8(std::uint64_t *s1, std::uint64_t *s2, const std::uint8_t *x, std::size_t row_stride,
                      std::uint32_t rows, std::size_t col_stride, std::uint32_t cols, std::uint32_t lanes) {
    if (lanes == 1 && col_stride == 1) {
        std::uint64_t a = 0, b = 0;
        for (std::uint32_t i = 0; i < rows; ++i) {
            const std::uint8_t *row = x + i * row_stride;
            for (std::uint32_t j0 = 0; j0 < cols; j0 += 65536) {
                const std::uint32_t len = std::min<std::uint32_t>(65536, cols - j0);
                std::uint32_t ra = 0, rb = 0;
                for (std::uint32_t j = 0; j < len; ++j) {
                    const std::uint32_t v = row[j0 + j];
                    ra += v;
                    rb += v * v;
                }
                a += ra;
                b += rb;
            }
        }
        s1[0] = a;
        s2[0] = b;
        return;
    }
    std::fill_n(s1, lanes, std::uint64_t(0));
    std::fill_n(s2, lanes, std::uint64_t(0));
    for (std::uint32_t i = 0; i < rows; ++i)
        for (std::uint32_t j = 0; j < cols; ++j) {
            const std::uint8_t *v = x + i * row_stride + j * col_stride;
            for (std::uint32_t l = 0; l < lanes; ++l) {
                const std::uint64_t c = v[l];
                s1[l] += c;
                s2[l] += c * c;
            }
        }
}

} // namespace kxn::instnorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
