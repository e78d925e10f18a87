// The layer-norm kernels as plain loops the compiler vectorises (the 8-bit moments and normalize step are
// also the bodies of their dispatched forms on targets without the wide lanes, see layernorm-inl.h):
// moments accumulate 32 channel lanes per column in 32-bit lanes (squares widened before they add), flushed
// into 64-bit totals before a lane could wrap; normalization values run the float steps over arrays of
// positions; normalize runs the 32 channels of a column against the column's parameters, the 8-bit product
// split so that it stays in 32 bits.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "layernorm/layernorm.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layernorm/layernorm.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::layernorm::HWY_NAMESPACE {

namespace {

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();

// c ? a : b by masks: branch-free, so that the lane loops around it vectorise.
inline std::int32_t pick(bool c, std::int32_t a, std::int32_t b) {
    const std::int32_t m = -static_cast<std::int32_t>(c);
    return (a & m) | (b & ~m);
}
inline std::uint32_t sat_u32(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}
inline std::int64_t sat32(std::int64_t v) {
    return std::clamp(v, kMin32, kMax32);
}
// Truncating conversions that saturate (NaN gives 0), as the vector unit converts.
inline std::int32_t trunc_clamp(float x, std::int64_t lo, std::int64_t hi) {
    if (!(x == x)) return 0;
    const float big = 4.0e18f;
    const std::int64_t t = x >= big ? hi : x <= -big ? lo : static_cast<std::int64_t>(x);
    return static_cast<std::int32_t>(std::clamp(t, lo, hi));
}
inline int exponent_of(float f) {
    return static_cast<int>((std::bit_cast<std::uint32_t>(f) >> 23) & 0xFFu);
}
inline float pow2(int e) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(e + 127) << 23);
}
inline float rsqrt_seed(float v) {
    return std::bit_cast<float>(0x5f375a86u - (std::bit_cast<std::uint32_t>(v) >> 1));
}
inline float over_n2(std::uint64_t d, float k0, float k1, float k2, float k3) {
    const float d0 = float(std::uint32_t(d & 0xFFFF)), d1 = float(std::uint32_t((d >> 16) & 0xFFFF)),
                d2 = float(std::uint32_t((d >> 32) & 0xFFFF)), d3 = float(std::uint32_t(d >> 48));
    return (d0 * k0 + d1 * k1) + (d2 * k2 + d3 * k3);
}

// One 32-element chunk of a row summed over depth blocks: lane j's codes and squares, each total exact in
// 64 bits. Lanes stay in 32 bits for up to kFlush blocks (8-bit squares of 255^2; 16-bit squares split into
// their high and low halves), then go into the 64-bit totals.
constexpr std::uint32_t kFlush = 65535;

template <typename E>
inline void chunk_sums(const E *const *blocks, std::uint64_t n, std::size_t at, const E *__restrict mask,
                       std::uint64_t (&ts)[32], std::uint64_t (&tq)[32]) {
    for (std::uint64_t k0 = 0; k0 < n; k0 += kFlush) {
        std::uint32_t s[32] = {}, qlo[32] = {}, qhi[32] = {};
        const std::uint64_t k1 = std::min<std::uint64_t>(n, k0 + kFlush);
        for (std::uint64_t k = k0; k < k1; ++k) {
            const E *__restrict p = blocks[k] + at;
            for (unsigned j = 0; j < 32; ++j) {
                const std::uint32_t x = mask != nullptr && k + 1 == n ? std::uint32_t(p[j] & mask[j]) : p[j];
                const std::uint32_t sq = x * x;
                s[j] += x;
                if constexpr (sizeof(E) == 1) {
                    qlo[j] += sq;
                } else {
                    qlo[j] += sq & 0xFFFFu;
                    qhi[j] += sq >> 16;
                }
            }
        }
        for (unsigned j = 0; j < 32; ++j) {
            ts[j] += s[j];
            tq[j] += std::uint64_t(qlo[j]) + (std::uint64_t(qhi[j]) << 16);
        }
    }
}

} // namespace

} // namespace kxn::layernorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kxn {

LayerNormConsts8 layernorm_consts8(std::uint64_t n, float epsilon, float s_x, float s_y, float s_g) {
    LayerNormConsts8 k{};
    const float fn = float(n);
    k.n = n;
    k.inv_n = 1.0f / fn;
    k.k0 = 1.0f / (fn * fn);
    k.k1 = 65536.0f * k.k0;
    k.k2 = 65536.0f * k.k1;
    k.k3 = 65536.0f * k.k2;
    k.e = epsilon / (s_x * s_x);
    k.q = s_g / s_y;
    return k;
}

LayerNormConsts16 layernorm_consts16(std::uint64_t n, float epsilon, float s_x, float s_y, float s_g) {
    const LayerNormConsts8 b = layernorm_consts8(n, epsilon, s_x, s_y, s_g);
    LayerNormConsts16 k{};
    k.n = n;
    k.inv_n = b.inv_n;
    k.inv_n_hi = 65536.0f / float(n);
    k.k0 = b.k0;
    k.k1 = b.k1;
    k.k2 = b.k2;
    k.k3 = b.k3;
    k.e = b.e;
    k.q = b.q;
    k.wide = n > 65535;
    return k;
}

} // namespace kxn

#endif // HWY_ONCE

HWY_BEFORE_NAMESPACE();
namespace kxn::layernorm::HWY_NAMESPACE {

namespace loops {

void layernorm_moments_u8_row(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                              std::uint32_t depth, std::uint32_t *sums, std::uint32_t *squares) {
    // Blocks that hold a channel below depth; the last one masked when depth ends inside it.
    const std::uint64_t n = std::min<std::uint64_t>(n_blocks, (std::uint64_t(depth) + 31) / 32);
    std::uint8_t mask[32];
    for (unsigned j = 0; j < 32; ++j)
        mask[j] = j < depth % 32 ? 0xFF : 0;
    const bool masked = n == (std::uint64_t(depth) + 31) / 32 && depth % 32 != 0;
    for (unsigned col = 0; col < 8; ++col) {
        std::uint64_t ts[32] = {}, tq[32] = {};
        chunk_sums(blocks, n, kxn::crouton_offset(1, row, col, 0), masked ? mask : nullptr, ts, tq);
        std::uint64_t a = 0, b = 0;
        for (unsigned j = 0; j < 32; ++j) {
            a += ts[j];
            b += tq[j];
        }
        sums[col] = sat_u32(a);
        squares[col] = sat_u32(b);
    }
}

void layernorm_normalize_u8_row(std::uint8_t *__restrict out, const std::uint8_t *__restrict in, std::uint32_t cols,
                                const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                                const std::int16_t *__restrict g, const std::int32_t *b) {
    // |t| <= 2^25 after the rounding shift: a beta clamped to +-2^26 gives the same clamp to 0..255 and
    // keeps the addition inside 32 bits.
    std::int32_t bc[32];
    for (unsigned j = 0; j < 32; ++j)
        bc[j] = std::clamp(b[j], -(1 << 26), 1 << 26);
    for (std::uint32_t col = 0; col < cols; ++col) {
        const std::int32_t nm = static_cast<std::int16_t>(neg_mean[col] & 0xFFFF);
        const std::int32_t m = mult[col] & 0xFFFF;
        const int s = std::clamp(shift[col], 0, 31);
        // |x16 g| <= 2^30: a value survives the shift when it lies within +-(2^31 - 1) >> s.
        const std::int32_t lim = static_cast<std::int32_t>(kMax32 >> s);
        const std::uint8_t *x = in + 32 * std::size_t(col);
        std::uint8_t *y = out + 32 * std::size_t(col);
        for (unsigned j = 0; j < 32; ++j) {
            const std::int32_t x16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(64 * x[j] + nm));
            const std::int32_t t0 = x16 * g[j];
            const std::int32_t t1 = pick(t0 > lim, std::int32_t(kMax32),
                                         pick(t0 < -lim - 1, std::int32_t(kMin32),
                                              static_cast<std::int32_t>(static_cast<std::uint32_t>(t0) << s)));
            // (t1 m) >> 16 exactly: the high half times m plus the low half's share.
            const std::int32_t hi = t1 >> 16;
            const std::uint32_t lo = static_cast<std::uint32_t>(t1) & 0xFFFFu;
            const std::int32_t t2 = hi * m + static_cast<std::int32_t>((lo * static_cast<std::uint32_t>(m)) >> 16);
            const std::int32_t t3 = pick(t2 > std::int32_t(kMax32 - 32), std::int32_t(kMax32), t2 + 32) >> 6;
            y[j] = static_cast<std::uint8_t>(std::min(std::max(bc[j] + t3, 0), 255));
        }
    }
}

void layernorm_moments_u16_row(const std::uint16_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                               std::uint32_t depth, std::uint32_t *sums, std::uint64_t *squares) {
    const std::uint64_t n = std::min<std::uint64_t>(n_blocks, (std::uint64_t(depth) + 31) / 32);
    const bool masked = n == (std::uint64_t(depth) + 31) / 32 && depth % 32 != 0;
    std::uint64_t a[4] = {}, b[4] = {};
    // Chunk c of a row: halfwords 32 c .. 32 c + 31, channels 16 (c % 2) + i / 2 of columns 2 (c / 2) + i % 2.
    for (unsigned c = 0; c < 4; ++c) {
        std::uint16_t mask[32];
        for (unsigned i = 0; i < 32; ++i)
            mask[i] = 16 * (c % 2) + i / 2 < depth % 32 ? 0xFFFF : 0;
        std::uint64_t ts[32] = {}, tq[32] = {};
        chunk_sums(blocks, n, kxn::crouton_offset(2, row, 0, 0) + 32 * c, masked ? mask : nullptr, ts, tq);
        for (unsigned i = 0; i < 32; ++i) {
            a[2 * (c / 2) + i % 2] += ts[i];
            b[2 * (c / 2) + i % 2] += tq[i];
        }
    }
    for (unsigned col = 0; col < 4; ++col) {
        sums[col] = sat_u32(a[col]);
        squares[col] = b[col];
    }
}

void layernorm_normalize_u16_row(std::uint16_t *__restrict out, const std::uint16_t *__restrict in, std::uint32_t cols,
                                 const std::int32_t *neg_mean, const std::int32_t *mult, const std::int32_t *shift,
                                 const std::int16_t *g, const std::int32_t *b) {
    for (std::uint32_t col = 0; col < cols; ++col) {
        const std::int64_t a = neg_mean[col];
        const std::int64_t m = mult[col] & 0xFFFF;
        // In 64 bits: 30 - shift leaves 32 bits for the shifts that the word can hold.
        const std::int64_t sh = 30 - std::int64_t{shift[col]};
        // A right shift past 62 leaves the sign; a left shift saturates (|P| < 2^62, so 2^40 bounds all
        // that survives the final 32-bit saturation).
        const int rs = static_cast<int>(std::clamp<std::int64_t>(sh, 0, 63)),
                  ls = static_cast<int>(std::clamp<std::int64_t>(-sh, 0, 40));
        const std::int64_t lim = std::int64_t(1) << 40;
        const std::size_t base = 64 * std::size_t(col / 2) + col % 2;
        // u and k fit 32 bits (|k| < 2^31): their product is one widening multiply.
        const auto product = [&](unsigned j) {
            const auto u = static_cast<std::int32_t>(sat32(32768 * std::int64_t(in[base + 2 * j]) + a));
            const auto k = static_cast<std::int32_t>(std::int64_t(g[j]) * m);
            return std::int64_t(u) * std::int64_t(k);
        };
        const auto store = [&](unsigned j, std::int64_t t) {
            t = sat32((t + 1) >> 1);
            out[base + 2 * j] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(t + b[j], 0, 65535));
        };
        if (ls == 0) {
            for (unsigned j = 0; j < 32; ++j)
                store(j, product(j) >> rs);
        } else {
            for (unsigned j = 0; j < 32; ++j) {
                const std::int64_t prod = product(j);
                store(j, prod > (lim >> ls) ? lim : prod < -(lim >> ls) ? -lim : prod * (std::int64_t(1) << ls));
            }
        }
    }
}

void layernorm_normvals_u8(std::int32_t *neg_mean, std::int32_t *mult, std::int32_t *shift, const std::uint32_t *s1,
                           const std::uint32_t *s2, std::uint32_t n, const kxn::LayerNormConsts8 *k) {
    const kxn::LayerNormConsts8 c = *k;
    for (std::uint32_t p = 0; p < n; ++p) {
        // N s2 < 2^63 and s1^2 < 2^64: their difference wraps as the unsigned 64-bit subtraction does.
        const std::uint64_t d = c.n * std::uint64_t(s2[p]) - std::uint64_t(s1[p]) * s1[p];
        const float v = over_n2(d, c.k0, c.k1, c.k2, c.k3) + c.e;
        const float h = 0.5f * v;
        float y = rsqrt_seed(v);
        y = y * (1.5f - (h * y) * y);
        y = y * (1.5f - (h * y) * y);
        const float r = y * c.q;
        const int s = r > 1.0f ? exponent_of(r) - 126 : 0;
        const std::int32_t m = trunc_clamp(r * pow2(16 - s), 0, 65535);
        const float mean = float(s1[p]) * c.inv_n;
        const std::int32_t m64 = trunc_clamp(mean * 64.0f, 0, kMax32);
        const std::uint32_t half = static_cast<std::uint32_t>(-m64) & 0xFFFFu;
        neg_mean[p] = static_cast<std::int32_t>(half | half << 16);
        mult[p] = m;
        shift[p] = s;
    }
}

} // namespace loops

void layernorm2d_reshaped_moments_h_crouton(std::uint32_t *sums, std::uint32_t *squares_lo, std::uint32_t *squares_hi,
                                            const kxn::LayerNormMomentsRecord *rec) {
    const unsigned rows = std::min(rec->h, 8u);
    const std::uint32_t used = std::min<std::uint32_t>(rec->depth_blocks, (rec->c + 31) / 32);
    for (std::uint32_t wb = 0; 4ull * wb < rec->w; ++wb) {
        const auto *const *blocks =
            reinterpret_cast<const std::uint16_t *const *>(rec->blocktab) + std::size_t(wb) * rec->depth_blocks;
        std::uint32_t *s = sums + 32 * std::size_t(wb), *lo = squares_lo + 32 * std::size_t(wb),
                      *hi = squares_hi + 32 * std::size_t(wb);
        std::memset(s, 0, 128);
        std::memset(lo, 0, 128);
        std::memset(hi, 0, 128);
        for (unsigned h = 0; h < rows; ++h) {
            std::uint64_t q[4];
            layernorm_moments_u16_row(blocks, used, h, rec->c, s + 4 * h, q);
            for (unsigned col = 0; col < 4; ++col) {
                lo[4 * h + col] = static_cast<std::uint32_t>(q[col]);
                hi[4 * h + col] = static_cast<std::uint32_t>(q[col] >> 32);
            }
        }
    }
}

void layernorm_normvals_u16(std::int32_t *neg_mean, std::int32_t *mult, std::int32_t *shift, const std::uint32_t *s1,
                            const std::uint64_t *s2, std::uint32_t n, const kxn::LayerNormConsts16 *k) {
    const kxn::LayerNormConsts16 c = *k;
    if (c.wide) {
        const double inv = 1.0 / double(c.n), e = c.e, q = c.q;
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint64_t d = c.n * s2[p] - std::uint64_t(s1[p]) * s1[p];
            const float mean = static_cast<float>(double(s1[p]) * inv);
            const float r = static_cast<float>(q / std::sqrt(double(d) * (inv * inv) + e));
            const int s = r > 1.0f ? exponent_of(r) - 126 : 0;
            const double scaled = double(r) * std::ldexp(1.0, 16 - s);
            mult[p] = scaled == scaled ? static_cast<std::int32_t>(std::clamp(scaled, 0.0, 65535.0)) : 0;
            shift[p] = s;
            neg_mean[p] = trunc_clamp(-32768.0f * mean, -2147450880, 0);
        }
        return;
    }
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint64_t d = c.n * (s2[p] & 0x0000FFFFFFFFFFFFull) - std::uint64_t(s1[p]) * s1[p];
        float v = over_n2(d, c.k0, c.k1, c.k2, c.k3) + c.e;
        const bool tiny = v < std::numeric_limits<float>::min();
        v = tiny ? v * 16777216.0f : v;
        const float h = 0.5f * v;
        float y = rsqrt_seed(v);
        y = y * (1.5f - (h * y) * y);
        y = y * (1.5f - (h * y) * y);
        y = y * (1.5f - (h * y) * y);
        y = tiny ? y * 4096.0f : y;
        y = d == 0 ? 0.0f : y;
        const float r = y * c.q;
        const int s = std::clamp(exponent_of(r) - 126, -15, 15);
        const float scaled = r * pow2(16 - s);
        mult[p] = trunc_clamp(scaled < 0.0f ? scaled - 0.5f : scaled + 0.5f, 0, 65535);
        shift[p] = s;
        const float mean = float(s1[p] & 0xFFFFu) * c.inv_n + float(s1[p] >> 16) * c.inv_n_hi;
        neg_mean[p] = trunc_clamp(-32768.0f * mean, -2147450880, 0);
    }
}

} // namespace kxn::layernorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
