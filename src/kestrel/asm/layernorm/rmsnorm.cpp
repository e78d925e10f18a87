// The float-parameter steps of the normalization chains as plain loops the compiler vectorises: the RMS
// norms' squares of offset-corrected codes (a row's lanes accumulated in 32 bits, flushed into 64-bit totals
// before a lane could wrap) and their apply step, and the older layer-norm set's normalize step. Each row
// runs its columns' 32 channel lanes against the column's parameters, block after block. Beside them the
// bit-estimate reciprocal square roots that the float normalization values take.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "layernorm/layernorm.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layernorm/rmsnorm.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::layernorm::HWY_NAMESPACE {

namespace {

// Blocks whose lanes stay in 32 bits: a lane adds at most 65535 (a 16-bit square's half, or below an 8-bit
// square) per block.
constexpr std::uint64_t kFlush = 65535;

// The lanes of `lanes` consecutive codes from `at` in each of n blocks: squares of |x - zero|, each total
// exact in 64 bits; in the last block lanes whose mask is 0 add nothing.
template <typename E, unsigned kLanes>
inline void square_lanes(const E *const *blocks, std::uint64_t n, std::size_t at, std::uint32_t zero,
                         const std::uint32_t *__restrict last_mask, std::uint64_t (&tot)[kLanes]) {
    for (std::uint64_t k0 = 0; k0 < n; k0 += kFlush) {
        std::uint32_t lo[kLanes] = {}, hi[kLanes] = {};
        const std::uint64_t k1 = std::min(n, k0 + kFlush);
        for (std::uint64_t k = k0; k < k1; ++k) {
            const E *__restrict p = blocks[k] + at;
            const bool masked = last_mask != nullptr && k + 1 == n;
            for (unsigned j = 0; j < kLanes; ++j) {
                const std::int32_t d = std::int32_t(p[j]) - std::int32_t(zero);
                const std::uint32_t a = static_cast<std::uint32_t>(d < 0 ? -d : d) & (masked ? last_mask[j] : ~0u);
                const std::uint32_t sq = a * a;
                lo[j] += sq & 0xFFFFu;
                hi[j] += sq >> 16;
            }
        }
        for (unsigned j = 0; j < kLanes; ++j)
            tot[j] += std::uint64_t(lo[j]) + (std::uint64_t(hi[j]) << 16);
    }
}

// A float rounded to half precision (nearest, ties to even) and widened back, for values of the normal
// half range and beyond: the 13 low mantissa bits rounded away. Values the 8-bit apply step then clamps
// to 0..255 agree with the standard conversion everywhere (subnormal halves and overflow truncate to 0 or
// clamp to 255 either way).
inline float to_half_precision(float t) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(t);
    const std::uint32_t r = (u + 0x0FFFu + ((u >> 13) & 1u)) & ~0x1FFFu;
    return std::bit_cast<float>(r);
}

template <typename E> constexpr float kTop = sizeof(E) == 1 ? 255.0f : 65535.0f;

// c ? a : b on the bits: the comparison always evaluated, no branch, so that the element loops vectorise
// (a select on the floats themselves stays a branch where a comparison may trap).
inline float fsel(bool c, float a, float b) {
    const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) | (std::bit_cast<std::uint32_t>(b) & ~m));
}

// min(top, max(0, v)) with NaN as 0, then truncated: the clamp first keeps the conversion defined.
template <typename E> inline E clamp_trunc(float v) {
    float c = fsel(v > 0.0f, v, 0.0f);
    c = fsel(c < kTop<E>, c, kTop<E>);
    return static_cast<E>(static_cast<std::int32_t>(c));
}

// Nearest integer with halves up, saturated to 0..top: t clamped to [-1, top] (NaN to -1), its truncation i
// and the exact fraction t - i, one up from i when that is at least a half. Below 0 every result is 0.
template <typename E> inline E round_half_up(float t) {
    float c = fsel(t > -1.0f, t, -1.0f);
    c = fsel(c < kTop<E>, c, kTop<E>);
    const auto i = static_cast<std::int32_t>(c);
    const std::int32_t v = i + static_cast<std::int32_t>((c - static_cast<float>(i)) >= 0.5f);
    return static_cast<E>(std::max(v, 0));
}

// 64 interleaved lanes of a column pair.
template <typename E, typename F>
inline void pair_lanes(E *__restrict y, const E *__restrict x, const float *__restrict m, const float *__restrict r,
                       const float *__restrict g, const float *__restrict b, F step) {
    for (unsigned i = 0; i < 64; ++i)
        y[i] = step(x[i], m[i], g[i] * r[i], b[i]);
}

// The per-element step F(x, mean, g r, b) over a row's columns and blocks. 16-bit rows interleave two columns
// per 64 halfwords: a whole pair runs as one loop over them, its columns' parameters interleaved alike once
// per call and the channels' once per block.
template <typename E, typename F> inline void float_rows(const kxn::FloatNormRows<E> &r, F step) {
    if constexpr (sizeof(E) == 1) {
        for (std::uint32_t k = 0; k < r.blocks; ++k) {
            const float *__restrict g = r.g + 32 * std::size_t(k);
            const float *__restrict b = r.b + 32 * std::size_t(k);
            for (std::uint32_t c = 0; c < r.cols; ++c) {
                const float m = r.mean[c], rc = r.r[c];
                const E *__restrict x = r.in[k] + r.in_at + 32 * std::size_t(c);
                E *__restrict y = r.out[k] + r.out_at + 32 * std::size_t(c);
                for (unsigned j = 0; j < 32; ++j)
                    y[j] = step(x[j], m, g[j] * rc, b[j]);
            }
        }
    } else {
        const std::uint32_t pairs = r.cols / 2;
        float m2[2][64], r2[2][64];
        for (std::uint32_t p = 0; p < pairs; ++p)
            for (unsigned i = 0; i < 64; ++i) {
                m2[p][i] = r.mean[2 * p + i % 2];
                r2[p][i] = r.r[2 * p + i % 2];
            }
        for (std::uint32_t k = 0; k < r.blocks; ++k) {
            const float *__restrict g = r.g + 32 * std::size_t(k);
            const float *__restrict b = r.b + 32 * std::size_t(k);
            float g2[64], b2[64];
            for (unsigned i = 0; i < 64; ++i) {
                g2[i] = g[i / 2];
                b2[i] = b[i / 2];
            }
            const E *__restrict in = r.in[k] + r.in_at;
            E *__restrict out = r.out[k] + r.out_at;
            for (std::uint32_t p = 0; p < pairs; ++p)
                pair_lanes(out + 64 * p, in + 64 * p, m2[p], r2[p], g2, b2, step);
            if (r.cols % 2 != 0) {
                // A last column alone: its halfwords are the even ones of its pair.
                const std::uint32_t c = r.cols - 1;
                const float m = r.mean[c], rc = r.r[c];
                for (unsigned j = 0; j < 32; ++j)
                    out[32 * c + 2 * j] = step(in[32 * c + 2 * j], m, g[j] * rc, b[j]);
            }
        }
    }
}

} // namespace

} // namespace kxn::layernorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn {

float rsqrt_bits(float v, int steps) {
    const float h = 0.5f * v;
    float y = std::bit_cast<float>(0x5f375a86u - (std::bit_cast<std::uint32_t>(v) >> 1));
    for (int i = 0; i < steps; ++i)
        y = y * (1.5f - (h * y) * y);
    return y;
}

float rsqrt_bits_renormalized(float v) {
    const bool tiny = v < std::numeric_limits<float>::min();
    const float y = rsqrt_bits(tiny ? v * 16777216.0f : v, 3);
    return tiny ? y * 4096.0f : y;
}

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::layernorm::HWY_NAMESPACE {

void rmsnorm_sumsq_u8_row(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                          std::uint32_t depth, std::uint32_t zero, std::uint64_t *sums) {
    const std::uint64_t need = (std::uint64_t(depth) + 31) / 32, n = std::min<std::uint64_t>(n_blocks, need);
    std::uint32_t mask[256];
    for (unsigned i = 0; i < 256; ++i)
        mask[i] = i % 32 < depth % 32 ? ~0u : 0u;
    std::uint64_t tot[256] = {};
    square_lanes<std::uint8_t, 256>(blocks, n, kxn::crouton_offset(1, row, 0, 0), zero,
                                    n == need && depth % 32 != 0 ? mask : nullptr, tot);
    for (unsigned c = 0; c < 8; ++c) {
        std::uint64_t s = 0;
        for (unsigned j = 0; j < 32; ++j)
            s += tot[32 * c + j];
        sums[c] = s;
    }
}

void rmsnorm_sumsq_u16_row(const std::uint16_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                           std::uint32_t depth, std::uint32_t zero, std::uint64_t *sums) {
    const std::uint64_t need = (std::uint64_t(depth) + 31) / 32, n = std::min<std::uint64_t>(n_blocks, need);
    // Halfword i of a row: channel (i % 64) / 2 of column 2 (i / 64) + i % 2.
    std::uint32_t mask[128];
    for (unsigned i = 0; i < 128; ++i)
        mask[i] = (i % 64) / 2 < depth % 32 ? ~0u : 0u;
    std::uint64_t tot[128] = {};
    square_lanes<std::uint16_t, 128>(blocks, n, kxn::crouton_offset(2, row, 0, 0), zero,
                                     n == need && depth % 32 != 0 ? mask : nullptr, tot);
    std::uint64_t s[4] = {};
    for (unsigned i = 0; i < 128; ++i)
        s[2 * (i / 64) + i % 2] += tot[i];
    for (unsigned c = 0; c < 4; ++c)
        sums[c] = s[c];
}

void rmsnorm_apply_u8_rows(const kxn::FloatNormRows8 *rows) {
    float_rows(*rows, [](std::uint8_t x, float z, float gr, float b) {
        return clamp_trunc<std::uint8_t>(to_half_precision((static_cast<float>(x) - z) * gr + b));
    });
}

void rmsnorm_apply_u16_rows(const kxn::FloatNormRows16 *rows) {
    float_rows(*rows, [](std::uint16_t x, float z, float gr, float b) {
        return clamp_trunc<std::uint16_t>((static_cast<float>(x) - z) * gr + b);
    });
}

void layernorm_float_normalize_u8_rows(const kxn::FloatNormRows8 *rows) {
    float_rows(*rows, [](std::uint8_t x, float mean, float gr, float b) {
        return round_half_up<std::uint8_t>((static_cast<float>(x) - mean) * gr + b);
    });
}

void layernorm_float_normalize_u16_rows(const kxn::FloatNormRows16 *rows) {
    float_rows(*rows, [](std::uint16_t x, float mean, float gr, float b) {
        return round_half_up<std::uint16_t>((static_cast<float>(x) - mean) * gr + b);
    });
}

} // namespace kxn::layernorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
