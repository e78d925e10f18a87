#ifndef KXN_ASM_F16SMAX_H
#define KXN_ASM_F16SMAX_H

// Softmax and log-softmax over depth for IEEE half-precision codes: flat rows, and crouton positions whose
// channels lie in 32-channel chunks of 2048-byte blocks (8 rows x 4 columns, two columns interleaved
// channel by channel in each 128-byte half-row).
//
// Arithmetic, all of it float32 on exactly widened halves (products and sums one rounding each, no fused
// steps), halves narrowed with round to nearest even, subnormals kept, every NaN the quiet NaN 0x7E00:
// - A negative factor is its magnitude on the negated codes (the sign bit of every code flipped), so that
//   each exponent below is at most 0. m is the largest value over the position's valid channels (NaN codes
//   do not take part; -infinity when there are none).
// - The exponential 2^v (v <= 0): with E the biased exponent of v, r is v with E capped at 125 (the
//   exponent of 0.25, so |r| < 0.5), k = E - 125 when E is above 125 (0 to 6), and
//   p = 1 + r (c1 + r (c2 + r c3)) with c1, c2, c3 the floats 0x3F315EA3, 0x3E733465, 0x3D3F7E6E, then
//   squared k times. |v| of 32 or more (E above 131) gives 0 for a negative v, infinity for a positive
//   one, and a NaN stays NaN. The cubic is accurate to 1.4e-5 relatively on (-0.5, 0]; reduced to (-1, 0]
//   it would be 0.42 % off near -1, which the squarings multiply up to tens of half units.
// - Sums of exponentials are formed in 32 float lanes, element or channel c added to lane c mod 32 in
//   order (the chunks of a crouton position one after another), then the lanes added as a tree: lane j
//   takes lane j + 16, then j + 8, j + 4, j + 2, j + 1; the sum is lane 0.
// - Flat softmax (factor K = beta / 0.6931472f): each e = 2^((x - m) K) is stored as a half, then replaced
//   by half(e_half x (1.0f / S)).
// - Flat log-softmax (the same K): each output is half((x - m) |beta| - ln S), ln S from log_of_sum.
// - Crouton softmax (factor B = beta x 1.442695f, given by the caller): e as in the flat form stored as a
//   half, then half(e_half x y) with y = recip_of_sum(S), the inverse square root of S^2 from the bit
//   estimate 0x5F3759DF - (bits(S^2) >> 1) and one Newton step y (1.5 - ((0.5 S^2) y) y). Channels at or
//   past depth in a position's last chunk are written +0 (in the depth <= 4 form, channels depth to 31).
// Non-finite inputs follow from the arithmetic: -infinity beside finite codes gives 0 (log-softmax
// -infinity); a NaN or +infinity among the valid codes, or valid codes that are all -infinity, make every
// output of the row or position NaN.
// The references define these codes; the fast forms equal them bit for bit on every target.
//
// The kernels check nothing: the rows and blocks exist and the counts fit them (the operators check).

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/f16_convert.h"
#include "dispatch/kernel_list.h"

namespace kxn::f16smax {

inline constexpr float kLn2 = 0.6931472f;  // the flat forms' divisor
inline constexpr float kLog2e = 1.442695f; // the crouton form's factor
inline constexpr std::uint32_t kC1 = 0x3F315EA3u, kC2 = 0x3E733465u, kC3 = 0x3D3F7E6Eu;
inline constexpr std::uint32_t kRsqrtSeed = 0x5F3759DFu;
inline constexpr std::uint16_t kQuietNaN = 0x7E00;
inline constexpr std::uint16_t kNegInfCode = 0xFC00;
inline constexpr unsigned kSumLanes = 32;
// The reduction's cap (the biased exponent of 0.25) and the largest exponent it takes (k = 6).
inline constexpr std::uint32_t kCapExponent = 125, kTopExponent = 131;

// Halfwords of a crouton block, of one of its rows, and of one column pair of a row.
inline constexpr std::size_t kBlockCodes = 1024;
inline constexpr std::size_t kRowCodes = 128;
inline constexpr std::size_t kPairCodes = 64;

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "softmax_f16/softmax_f16_kernels.inc"
#undef KXN_KERNEL

// The element loops, compiled once for the baseline: the bodies of the targets without hardware half
// conversions.
namespace loops {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "softmax_f16/softmax_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace loops

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "softmax_f16/softmax_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

// The element loops' and the references' conversions, the binary family's.
using half::LoopConvert;
using half::RefConvert;

// --- the steps, shared by every form ---

inline float from_bits(std::uint32_t b) {
    return std::bit_cast<float>(b);
}

// 2^v by the reduction, cubic and squarings above.
inline float exp2_reduced(float v) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t e = (b >> 23) & 0xFFu;
    if (e > kTopExponent) {
        if (v != v) return v;
        return (b >> 31) != 0 ? 0.0f : std::numeric_limits<float>::infinity();
    }
    const std::uint32_t k = e > kCapExponent ? e - kCapExponent : 0;
    const float r = from_bits((b & 0x807FFFFFu) | ((e > kCapExponent ? kCapExponent : e) << 23));
    float p = 1.0f + r * (from_bits(kC1) + r * (from_bits(kC2) + r * from_bits(kC3)));
    for (std::uint32_t i = 0; i < k; ++i)
        p = p * p;
    return p;
}

// The 32 lanes of a sum, added as the tree above.
inline float lane_tree(float (&lanes)[kSumLanes]) {
    for (unsigned s = kSumLanes / 2; s >= 1; s /= 2)
        for (unsigned j = 0; j < s; ++j)
            lanes[j] = lanes[j] + lanes[j + s];
    return lanes[0];
}

// ln S in single precision: S = 2^n M with M in [sqrt(1/2), sqrt(2)), ln M = 2 atanh(t) with
// t = (M - 1) / (M + 1) by its odd series to t^9, and n ln 2 added. S is a sum of exponentials of which
// one is 1: at least 1, unless infinite or NaN (given back as they are).
inline float log_of_sum(float s) {
    if (s != s || s == std::numeric_limits<float>::infinity()) return s;
    if (!(s > 0.0f)) return -std::numeric_limits<float>::infinity();
    const std::uint32_t b = std::bit_cast<std::uint32_t>(s);
    int n = static_cast<int>((b >> 23) & 0xFFu) - 127;
    float m = from_bits((b & 0x7FFFFFu) | 0x3F800000u);
    if (m > 1.41421356f) {
        m = m * 0.5f;
        n = n + 1;
    }
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = t * (2.0f + t2 * (0.666666667f + t2 * (0.4f + t2 * (0.285714286f + t2 * 0.222222222f))));
    return static_cast<float>(n) * kLn2 + series;
}

// 1 / S as the inverse square root of S^2: the bit estimate and one Newton step.
inline float recip_of_sum(float s) {
    const float s2 = s * s;
    const float y = from_bits(kRsqrtSeed - (std::bit_cast<std::uint32_t>(s2) >> 1));
    const float h = 0.5f * s2;
    const float t = (h * y) * y;
    return y * (1.5f - t);
}

// The sign flip of the codes and the magnitude of a factor.
inline std::uint16_t flip_of(float factor) {
    return std::signbit(factor) ? std::uint16_t(0x8000) : std::uint16_t(0);
}

// --- the scalar forms of the kernels, over a conversion policy ---

template <class C> void softmax_row(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
    const float K0 = beta / kLn2;
    const std::uint16_t flip = flip_of(K0);
    const float K = flip ? -K0 : K0;
    float m = -std::numeric_limits<float>::infinity();
    for (std::uint32_t c = 0; c < depth; ++c) {
        const float x = C::widen(static_cast<std::uint16_t>(in[c] ^ flip));
        if (x > m) m = x;
    }
    float lanes[kSumLanes] = {};
    for (std::uint32_t c = 0; c < depth; ++c) {
        const float x = C::widen(static_cast<std::uint16_t>(in[c] ^ flip));
        const float e = exp2_reduced((x - m) * K);
        out[c] = C::narrow(e);
        lanes[c % kSumLanes] = lanes[c % kSumLanes] + e;
    }
    const float recip = 1.0f / lane_tree(lanes);
    for (std::uint32_t c = 0; c < depth; ++c)
        out[c] = C::narrow(C::widen(out[c]) * recip);
}

template <class C> void logsoftmax_row(std::uint16_t *out, const std::uint16_t *in, float beta, std::uint32_t depth) {
    const float K0 = beta / kLn2;
    const std::uint16_t flip = flip_of(K0);
    const float K = flip ? -K0 : K0;
    const float b = flip ? -beta : beta;
    float m = -std::numeric_limits<float>::infinity();
    for (std::uint32_t c = 0; c < depth; ++c) {
        const float x = C::widen(static_cast<std::uint16_t>(in[c] ^ flip));
        if (x > m) m = x;
    }
    float lanes[kSumLanes] = {};
    for (std::uint32_t c = 0; c < depth; ++c) {
        const float x = C::widen(static_cast<std::uint16_t>(in[c] ^ flip));
        lanes[c % kSumLanes] = lanes[c % kSumLanes] + exp2_reduced((x - m) * K);
    }
    const float ln_s = log_of_sum(lane_tree(lanes));
    for (std::uint32_t c = 0; c < depth; ++c) {
        const float x = C::widen(static_cast<std::uint16_t>(in[c] ^ flip));
        out[c] = C::narrow((x - m) * b - ln_s);
    }
}

// One crouton position: column col of row r over `chunks` blocks, the first `depth` channels valid.
template <class C>
void crouton_position(std::uint16_t *const *out, const std::uint16_t *const *in, std::uint32_t chunks, unsigned r,
                      unsigned col, float B0, std::uint32_t depth) {
    const std::uint16_t flip = flip_of(B0);
    const float B = flip ? -B0 : B0;
    const std::size_t at = r * kRowCodes + (col / 2) * kPairCodes + col % 2;
    const auto valid = [depth](std::uint32_t k, unsigned ch) { return std::uint64_t(k) * 32 + ch < depth; };
    float m = -std::numeric_limits<float>::infinity();
    for (std::uint32_t k = 0; k < chunks; ++k)
        for (unsigned ch = 0; ch < 32 && valid(k, ch); ++ch) {
            const float x = C::widen(static_cast<std::uint16_t>(in[k][at + 2 * ch] ^ flip));
            if (x > m) m = x;
        }
    float lanes[kSumLanes] = {};
    for (std::uint32_t k = 0; k < chunks; ++k)
        for (unsigned ch = 0; ch < 32; ++ch) {
            if (!valid(k, ch)) {
                out[k][at + 2 * ch] = 0;
                continue;
            }
            const float x = C::widen(static_cast<std::uint16_t>(in[k][at + 2 * ch] ^ flip));
            const float e = exp2_reduced((x - m) * B);
            out[k][at + 2 * ch] = C::narrow(e);
            lanes[ch] = lanes[ch] + e;
        }
    const float y = recip_of_sum(lane_tree(lanes));
    for (std::uint32_t k = 0; k < chunks; ++k)
        for (unsigned ch = 0; ch < 32 && valid(k, ch); ++ch)
            out[k][at + 2 * ch] = C::narrow(C::widen(out[k][at + 2 * ch]) * y);
}

template <class C>
void crouton_row(void *const *out_pos, void *const *in_pos, float B, std::uint32_t depth, std::uint32_t row_sel) {
    const std::uint32_t chunks = (depth + 31) / 32;
    for (unsigned col = 0; col < 4; ++col)
        crouton_position<C>(reinterpret_cast<std::uint16_t *const *>(out_pos),
                            reinterpret_cast<const std::uint16_t *const *>(in_pos), chunks, row_sel / 2, col, B, depth);
}

template <class C>
void crouton_d4(void *out_block, const void *in_block, float B, std::uint32_t depth, std::uint32_t rows) {
    std::uint16_t *const o = static_cast<std::uint16_t *>(out_block);
    const std::uint16_t *const i = static_cast<const std::uint16_t *>(in_block);
    for (unsigned r = 0; r < rows && r < 8; ++r)
        for (unsigned col = 0; col < 4; ++col) {
            crouton_position<C>(&o, &i, 1, r, col, B, depth);
        }
}

} // namespace kxn::f16smax

#endif
