// The float-parameter steps of the normalization chains as plain loops the compiler vectorises: the RMS
// norms' squares of offset-corrected codes (a row's lanes accumulated in 32 bits, flushed into 64-bit totals
// before a lane could wrap) and their apply step, and the older layer-norm set's normalize step. Each row
// runs its columns' 32 channel lanes against the column's parameters, block after block.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "layernorm/layernorm.h"

// clang 16 emits no resolver for a cloned function that its own file does not call: it builds the baseline.
#if defined(__clang__)
#define KXN_RMS_CLONES
#else
#define KXN_RMS_CLONES __attribute__((target_clones("avx2", "default")))
#endif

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

// min(top, max(0, v)) with NaN as 0, then truncated: the clamp first keeps the conversion defined.
template <typename E> inline E clamp_trunc(float v) {
    const float c = v > 0.0f ? (v < kTop<E> ? v : kTop<E>) : 0.0f;
    return static_cast<E>(static_cast<std::int32_t>(c));
}

// Nearest integer with halves up, saturated to 0..top: floor and the exact fraction (|t| < 2^23 where it
// matters; larger values are integers and clamp).
template <typename E> inline E round_half_up(float t) {
    const float c = t > -1.0f ? (t < kTop<E> ? t : kTop<E>) : -1.0f;
    const float f = std::floor(c);
    const float v = f + ((c - f) >= 0.5f ? 1.0f : 0.0f);
    return static_cast<E>(static_cast<std::int32_t>(v > 0.0f ? v : 0.0f));
}

// Column c's channel j in a row.
template <typename E> inline std::size_t lane_of(unsigned c, unsigned j) {
    if constexpr (sizeof(E) == 1)
        return 32 * std::size_t(c) + j;
    else
        return 64 * std::size_t(c / 2) + 2 * j + c % 2;
}

// The per-element step F(x, mean, gr, b) over a row's columns and blocks.
template <typename E, typename F> inline void float_rows(const kxn::FloatNormRows<E> &r, F step) {
    for (std::uint32_t k = 0; k < r.blocks; ++k) {
        const E *__restrict in = r.in[k] + r.in_at;
        E *__restrict out = r.out[k] + r.out_at;
        const float *__restrict g = r.g + 32 * std::size_t(k);
        const float *__restrict b = r.b + 32 * std::size_t(k);
        for (std::uint32_t c = 0; c < r.cols; ++c) {
            const float m = r.mean[c], rc = r.r[c];
            float gr[32];
            for (unsigned j = 0; j < 32; ++j)
                gr[j] = g[j] * rc;
            if constexpr (sizeof(E) == 1) {
                const E *__restrict x = in + 32 * std::size_t(c);
                E *__restrict y = out + 32 * std::size_t(c);
                for (unsigned j = 0; j < 32; ++j)
                    y[j] = step(x[j], m, gr[j], b[j]);
            } else {
                for (unsigned j = 0; j < 32; ++j) {
                    const std::size_t i = lane_of<E>(c, j);
                    out[i] = step(in[i], m, gr[j], b[j]);
                }
            }
        }
    }
}

} // namespace

extern "C" {

KXN_RMS_CLONES void rmsnorm_sumsq_u8_row(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                                         std::uint32_t depth, std::uint32_t zero, std::uint64_t *sums) {
    const std::uint64_t need = (std::uint64_t(depth) + 31) / 32, n = std::min<std::uint64_t>(n_blocks, need);
    std::uint32_t mask[256];
    for (unsigned i = 0; i < 256; ++i)
        mask[i] = i % 32 < depth % 32 ? ~0u : 0u;
    std::uint64_t tot[256] = {};
    square_lanes<std::uint8_t, 256>(blocks, n, 256 * std::size_t(row), zero,
                                    n == need && depth % 32 != 0 ? mask : nullptr, tot);
    for (unsigned c = 0; c < 8; ++c) {
        std::uint64_t s = 0;
        for (unsigned j = 0; j < 32; ++j)
            s += tot[32 * c + j];
        sums[c] = s;
    }
}

KXN_RMS_CLONES void rmsnorm_sumsq_u16_row(const std::uint16_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                                          std::uint32_t depth, std::uint32_t zero, std::uint64_t *sums) {
    const std::uint64_t need = (std::uint64_t(depth) + 31) / 32, n = std::min<std::uint64_t>(n_blocks, need);
    // Halfword i of a row: channel (i % 64) / 2 of column 2 (i / 64) + i % 2.
    std::uint32_t mask[128];
    for (unsigned i = 0; i < 128; ++i)
        mask[i] = (i % 64) / 2 < depth % 32 ? ~0u : 0u;
    std::uint64_t tot[128] = {};
    square_lanes<std::uint16_t, 128>(blocks, n, 128 * std::size_t(row), zero,
                                     n == need && depth % 32 != 0 ? mask : nullptr, tot);
    std::uint64_t s[4] = {};
    for (unsigned i = 0; i < 128; ++i)
        s[2 * (i / 64) + i % 2] += tot[i];
    for (unsigned c = 0; c < 4; ++c)
        sums[c] = s[c];
}

KXN_RMS_CLONES void rmsnorm_apply_u8_rows(const kxn::FloatNormRows8 *rows) {
    float_rows(*rows, [](std::uint8_t x, float z, float gr, float b) {
        return clamp_trunc<std::uint8_t>(to_half_precision((static_cast<float>(x) - z) * gr + b));
    });
}

KXN_RMS_CLONES void rmsnorm_apply_u16_rows(const kxn::FloatNormRows16 *rows) {
    float_rows(*rows, [](std::uint16_t x, float z, float gr, float b) {
        return clamp_trunc<std::uint16_t>((static_cast<float>(x) - z) * gr + b);
    });
}

KXN_RMS_CLONES void layernorm_float_normalize_u8_rows(const kxn::FloatNormRows8 *rows) {
    float_rows(*rows, [](std::uint8_t x, float mean, float gr, float b) {
        return round_half_up<std::uint8_t>((static_cast<float>(x) - mean) * gr + b);
    });
}

KXN_RMS_CLONES void layernorm_float_normalize_u16_rows(const kxn::FloatNormRows16 *rows) {
    float_rows(*rows, [](std::uint16_t x, float mean, float gr, float b) {
        return round_half_up<std::uint16_t>((static_cast<float>(x) - mean) * gr + b);
    });
}

} // extern "C"
