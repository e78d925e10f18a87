#ifndef KXN_ASM_F16NORM_H
#define KXN_ASM_F16NORM_H

// Normalizations of IEEE half-precision codes: RMS norm over the depth of crouton positions, batch norm of
// crouton blocks by per-channel scale and bias, and the pieces of L2 and L1 normalization (sums of squares or
// magnitudes into float lanes, scaling by one factor or a factor per lane), over flat runs or over one crouton
// position's depth chunks in place.
//
// Arithmetic: halves widen exactly to float32; every step is one float32 operation with round to nearest
// even, in the order written (no fused steps); a product of two halves is exact. Results narrow to half
// with round to nearest even, subnormals kept, overflow to infinity, every NaN the quiet NaN 0x7E00.
// - RMS norm of a position (one column of a crouton row over its chunks): lane j of 32 takes, chunk after
//   chunk, s_j = s_j + (x x) inv for the valid channels 32 q + j < depth (the channels past depth add
//   nothing); ms = the adjacent tree of the lanes (lane j takes lane j + 1 for even j, then lanes four
//   apart take the pairs' sums, ..., the 16-lane halves last: what a butterfly over partners 1, 2, 4, 8
//   and 16 leaves in every lane); rstd = rsqrt_two_step(ms + eps); every channel of every chunk, the
//   padding channels of the last chunk included, becomes half((x g) rstd) with g the gamma code of its
//   channel and column.
// - Block scaling: y = x w per element, w the weight code of its channel and column.
// - Batch norm: y = (x s) + b per element, s the scale code of its channel and column, b the bias of its
//   channel; the rectifier form then takes +0 for a NaN or any result with the sign bit (-0 included),
//   the half maximum of y and +0 (-0 orders below +0 and a NaN operand yields the other one).
// - Short-depth layer norm of a position (2^k channels): level 1 merges channels 2 i and 2 i + 1 as
//   d = x_hi - x_lo, mean = x_lo + d 0.5, M2 = d (x_hi - mean); level l = 2 .. k merges neighbouring groups
//   as d = mean_hi - mean_lo, mean = mean_lo + d 0.5, M2 = (M2_lo + M2_hi) + (d d) 2^(l - 2); then
//   rstd = rsqrt_rescaled(M2 inv + eps) and y = half((x - mean) (gamma rstd) + beta) per channel.
// - rsqrt_rescaled(x): +0 up to the smallest normal first rescaled by 2^24 (+0 becomes 2^-126), three steps
//   y (1.5 - (h y) y) from the bit estimate (signed: a negative x takes the iteration as it is), the
//   rescaled values' result times 2^12.
// - rsqrt_two_step(x), the normalizations' one copy (asm/common's): y0 = the float of bits
//   0x5F375A86 - (bits(x) >> 1), h = 0.5 x,
//   y1 = y0 (1.5 - (h y0) y0), y2 = y1 (1.5 - (h y1) y1).
// - recip_newton(s): s below the smallest normal scaled by 2^23, s = m 2^e with m in [0.5, 1),
//   y0 = 48/17 - (32/17) m, three Newton steps y = y + y (1 - m y), the exponent and the scaling undone by ldexp
//   (overflow to infinity, underflow to subnormals); 0 gives infinity, infinity 0, NaN NaN.
// The references define these codes; the fast forms equal them bit for bit on every target.
//
// The kernels check nothing: the rows, blocks and tables exist (the operators check).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/exp_poly.h"
#include "common/f16_convert.h"
#include "dispatch/kernel_list.h"

namespace kxn::f16norm {

inline constexpr std::uint32_t kRsqrtSeed = 0x5F375A86u;
inline constexpr unsigned kLanes = 32;
// Halfwords of a crouton block, of one of its rows, and of one column pair of a row.
inline constexpr std::size_t kBlockCodes = 1024;
inline constexpr std::size_t kRowCodes = 128;
inline constexpr std::size_t kPairCodes = 64;

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "norm_f16/norm_f16_kernels.inc"
#undef KXN_KERNEL

// The element loops, compiled once for the baseline: the bodies of the targets without hardware half
// conversions, and the tails of the others.
namespace loops {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "norm_f16/norm_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace loops

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "norm_f16/norm_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

using half::LoopConvert;
using half::RefConvert;

// --- the steps, shared by every form and by the operators ---

inline float rsqrt_two_step(float x) {
    return approx::rsqrt_two_steps(x);
}

inline float rsqrt_rescaled(float x) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(x);
    const bool small = b < 0x00800000u;
    if (small) {
        const unsigned L = b == 0 ? 0u : 32u - static_cast<unsigned>(__builtin_clz(b));
        x = std::bit_cast<float>(((1u + L) << 23) | ((b << (24 - L)) & 0x007FFFFFu));
    }
    float y = std::bit_cast<float>(static_cast<std::int32_t>(kRsqrtSeed) - (std::bit_cast<std::int32_t>(x) >> 1));
    const float h = 0.5f * x;
    for (int i = 0; i < 3; ++i)
        y = y * (1.5f - (h * y) * y);
    return small ? y * 4096.0f : y;
}

inline float recip_newton(float s) {
    if (s != s) return s;
    if (s == 0.0f) return std::copysign(std::numeric_limits<float>::infinity(), s);
    if (std::isinf(s)) return std::copysign(0.0f, s);
    int scaled = 0;
    if (std::fabs(s) < std::numeric_limits<float>::min()) {
        s = s * 0x1p23f;
        scaled = 23;
    }
    const std::uint32_t b = std::bit_cast<std::uint32_t>(s);
    const int e = static_cast<int>((b >> 23) & 0xFFu) - 126;
    const float m = std::bit_cast<float>((b & 0x807FFFFFu) | (126u << 23));
    const float mag = std::fabs(m);
    float y = static_cast<float>(48.0 / 17.0) - static_cast<float>(32.0 / 17.0) * mag;
    // Each step as y + y (1 - m y), the same step: m y lies near 1, so 1 - m y is exact and the correction
    // is small beside y, which keeps the result within a unit of 1 / m where y (2 - m y) rounds twice.
    for (int i = 0; i < 3; ++i)
        y = y + y * (1.0f - mag * y);
    return std::copysign(std::ldexp(y, scaled - e), s);
}

// The 32 lanes added as the adjacent tree, and the rectifier of batch norm on a narrowed code.
using half::adjacent_tree;
using half::relu_code;

// u^(-beta) for local response normalization, without a math library: the polynomial natural logarithm of
// u (reduced to [2/3, 4/3) by the exponent), times -beta, and the exponential by integer bit arithmetic with
// a polynomial correction of the fraction bits (the one copy of each, asm/common's). Within 1e-4 relatively for |beta
// ln u| up to 20 and beta up to 1 (the logarithm's error grows with beta: 1.2e-4 at 2.5).
inline float lrn_power(float u, float beta) {
    return approx::lrn_half_power(u, beta);
}

// --- the scalar forms of the kernels, over a conversion policy ---

template <class C> void sumsq(float *sums, const std::uint16_t *x, std::size_t n) {
    for (std::size_t e = 0; e < n; ++e) {
        const float v = C::widen(x[e]);
        sums[e] = sums[e] + v * v;
    }
}

template <class C> void abssum(float *sums, const std::uint16_t *x, std::size_t n) {
    for (std::size_t e = 0; e < n; ++e)
        sums[e] = sums[e] + C::widen(static_cast<std::uint16_t>(x[e] & 0x7FFFu));
}

template <class C> void scale(std::uint16_t *out, const std::uint16_t *x, float f, std::size_t n) {
    for (std::size_t e = 0; e < n; ++e)
        out[e] = C::narrow(C::widen(x[e]) * f);
}

template <class C> void scale_lanes(std::uint16_t *out, const std::uint16_t *x, const float *f, std::size_t n) {
    for (std::size_t e = 0; e < n; ++e)
        out[e] = C::narrow(C::widen(x[e]) * f[e]);
}

template <class C>
void batchnorm_block(void *out_block, const void *in_block, const std::uint16_t *scale_codes, const float *bias,
                     std::uint32_t rows, std::uint32_t relu) {
    auto *o = static_cast<std::uint16_t *>(out_block);
    const auto *in = static_cast<const std::uint16_t *>(in_block);
    for (std::uint32_t r = 0; r < rows && r < 8; ++r)
        for (std::size_t e = 0; e < kRowCodes; ++e) {
            const std::size_t k = e % kPairCodes;
            const float y = C::widen(in[r * kRowCodes + e]) * C::widen(scale_codes[k]) + bias[k / 2];
            const std::uint16_t h = C::narrow(y);
            o[r * kRowCodes + e] = relu != 0 ? relu_code(h) : h;
        }
}

template <class C>
void scale_block(void *out_block, const void *in_block, const std::uint16_t *weights, std::uint32_t rows) {
    auto *o = static_cast<std::uint16_t *>(out_block);
    const auto *in = static_cast<const std::uint16_t *>(in_block);
    for (std::uint32_t r = 0; r < rows && r < 8; ++r)
        for (std::size_t e = 0; e < kRowCodes; ++e)
            o[r * kRowCodes + e] = C::narrow(C::widen(in[r * kRowCodes + e]) * C::widen(weights[e % kPairCodes]));
}

template <class C>
void rmsnorm_row(void *const *out_pos, void *const *in_pos, const std::uint16_t *gamma, float inv, float eps,
                 std::uint32_t depth, std::uint32_t row) {
    const std::uint32_t chunks = (depth + 31) / 32;
    auto *const *out = reinterpret_cast<std::uint16_t *const *>(out_pos);
    const auto *const *in = reinterpret_cast<const std::uint16_t *const *>(in_pos);
    for (unsigned col = 0; col < 4; ++col) {
        const std::size_t at = row * kRowCodes + (col / 2) * kPairCodes + col % 2;
        float lanes[kLanes] = {};
        for (std::uint32_t q = 0; q < chunks; ++q)
            for (unsigned j = 0; j < kLanes && std::uint64_t(q) * 32 + j < depth; ++j) {
                const float x = C::widen(in[q][at + 2 * j]);
                lanes[j] = lanes[j] + (x * x) * inv;
            }
        const float rstd = rsqrt_two_step(adjacent_tree(lanes) + eps);
        for (std::uint32_t q = 0; q < chunks; ++q)
            for (unsigned j = 0; j < kLanes; ++j) {
                const float x = C::widen(in[q][at + 2 * j]);
                const float g = C::widen(gamma[std::size_t(q) * kPairCodes + 2 * j + col % 2]);
                out[q][at + 2 * j] = C::narrow((x * g) * rstd);
            }
    }
}

template <class C>
void ln_short(std::uint16_t *const *out_pos, const std::uint16_t *const *in_pos, std::uint32_t n, std::uint32_t k,
              const float *gamma, const float *beta, float inv, float eps) {
    const unsigned D = 1u << k;
    for (std::uint32_t p = 0; p < n; ++p) {
        float v[16], mean[8], m2[8];
        for (unsigned c = 0; c < D; ++c)
            v[c] = C::widen(in_pos[p][2 * c]);
        for (unsigned i = 0; i < D / 2; ++i) {
            const float d = v[2 * i + 1] - v[2 * i];
            mean[i] = v[2 * i] + d * 0.5f;
            m2[i] = d * (v[2 * i + 1] - mean[i]);
        }
        for (unsigned level = 2, groups = D / 4; level <= k; ++level, groups /= 2) {
            const float factor = static_cast<float>(1u << (level - 2));
            for (unsigned i = 0; i < groups; ++i) {
                const float d = mean[2 * i + 1] - mean[2 * i];
                const float mi = mean[2 * i] + d * 0.5f;
                m2[i] = (m2[2 * i] + m2[2 * i + 1]) + (d * d) * factor;
                mean[i] = mi;
            }
        }
        const float rstd = rsqrt_rescaled(m2[0] * inv + eps);
        for (unsigned c = 0; c < D; ++c)
            out_pos[p][2 * c] = C::narrow((v[c] - mean[0]) * (gamma[c] * rstd) + beta[c]);
    }
}

// --- one crouton position over its depth chunks ---

// Lanes i0 .. i1 - 1 of a position's chunks into the sums: sums[i mod 32] when fold is nonzero, sums[i]
// otherwise; squares, or magnitudes when Abs.
template <class C, bool Abs>
void crouton_sums(float *sums, const std::uint16_t *const *chunks, std::uint32_t i0, std::uint32_t i1,
                  std::uint32_t fold) {
    for (std::uint32_t i = i0; i < i1; ++i) {
        const std::uint16_t code = chunks[i / 32][2 * (i % 32)];
        float &s = sums[fold != 0 ? i % 32 : i];
        if constexpr (Abs) {
            s = s + C::widen(static_cast<std::uint16_t>(code & 0x7FFFu));
        } else {
            const float v = C::widen(code);
            s = s + v * v;
        }
    }
}

// Valid channels d0 .. d1 - 1 of a position: lane d + lo of chunks scaled into lane d + out_lo of out_chunks.
template <class C>
void crouton_scale(std::uint16_t *const *out_chunks, std::uint32_t out_lo, const std::uint16_t *const *chunks,
                   std::uint32_t lo, std::uint32_t d0, std::uint32_t d1, const float *factors,
                   std::uint32_t per_channel) {
    for (std::uint32_t d = d0; d < d1; ++d) {
        const std::uint32_t i = d + lo, o = d + out_lo;
        const float f = factors[per_channel != 0 ? i : 0];
        out_chunks[o / 32][2 * (o % 32)] = C::narrow(C::widen(chunks[i / 32][2 * (i % 32)]) * f);
    }
}

} // namespace kxn::f16norm

#endif
