// The sqnorm kernels as plain loops the compiler vectorises: squares in 32-bit lanes (their low 32 bits are
// the exact square whenever it fits), sums of squares in 64-bit lanes of |q - offset| widened first, window
// sums as 2 radius + 1 shifted adds of one zero-padded chunk of squares per output lane, and the factor,
// gain and code steps lane by lane through the shared functions of sqnorm.h and sqnorm_lanes.h.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "dispatch/dispatch.h"
#include "sqnorm/sqnorm.h"
#include "sqnorm/sqnorm_lanes.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sqnorm/sqnorm.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::sqnorm::HWY_NAMESPACE {

// The loops below are inlined into each target's build of the exported kernels.
#define KXN_SQ_INLINE inline __attribute__((always_inline))

namespace {

using namespace kxn::sqnorm;

template <typename E>
KXN_SQ_INLINE void squares(std::uint32_t *__restrict sq, const E *__restrict q, std::uint32_t n, std::int32_t offset) {
    const auto o = static_cast<std::uint32_t>(offset);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t d = std::uint32_t(q[i]) - o;
        sq[i] = d * d;
    }
}

// acc[j] += (p[128 v + j] - o)^2 over `vectors` vectors of 128 codes.
KXN_SQ_INLINE void square_rows(std::uint32_t *__restrict acc, const std::uint8_t *__restrict p, std::uint32_t vectors,
                               std::int32_t o) {
    for (std::uint32_t v = 0; v < vectors; ++v)
        for (std::uint32_t j = 0; j < 128; ++j) {
            const std::int32_t d = static_cast<std::int32_t>(p[128 * v + j]) - o;
            acc[j] += static_cast<std::uint32_t>(d * d);
        }
}

// Whole vectors lane by lane (each lane's codes of a vector summed first), then the tail. 8-bit codes with an
// offset inside their range square below 2^16, so a lane adds up to 2^14 vectors in 32 bits before it is
// flushed into its 64-bit total.
template <typename E>
KXN_SQ_INLINE void lane_sums(std::uint64_t *__restrict lanes, const E *__restrict q, std::uint32_t n,
                             std::int32_t offset) {
    constexpr std::uint32_t per = 4 / sizeof(E), vec = per * kLanes;
    std::uint32_t i = 0;
    if constexpr (sizeof(E) == 1)
        if (offset >= 0 && offset <= 255) {
            // Per code position of the vector, folded into the lanes (four positions each) at every flush.
            constexpr std::uint32_t kFlush = 1u << 14;
            const auto o = static_cast<std::int32_t>(offset);
            while (i + vec <= n) {
                std::uint32_t acc[vec] = {};
                const std::uint32_t vectors = std::min(kFlush, (n - i) / vec);
                square_rows(acc, q + i, vectors, o);
                i += vectors * vec;
                for (std::uint32_t l = 0; l < kLanes; ++l)
                    lanes[l] += std::uint64_t(acc[per * l]) + acc[per * l + 1] + acc[per * l + 2] + acc[per * l + 3];
            }
        }
    for (; i + vec <= n; i += vec)
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            std::uint64_t s = 0;
            for (std::uint32_t k = 0; k < per; ++k) {
                const std::uint64_t a = abs_diff(q[i + per * l + k], offset);
                s += a * a;
            }
            lanes[l] += s;
        }
    for (std::uint32_t j = 0; i + j < n; ++j) {
        const std::uint64_t a = abs_diff(q[i + j], offset);
        lanes[j / per] += a * a;
    }
}

template <typename E>
KXN_SQ_INLINE void accumulate(std::uint64_t *__restrict t, const E *__restrict q, std::uint32_t n,
                              std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t a = abs_diff(q[i], offset);
        t[i] += a * a;
    }
}

constexpr std::uint32_t kChunk = 256, kReach = 31;

KXN_SQ_INLINE void window_chunk(std::uint64_t *__restrict acc, const std::uint32_t *__restrict buf, std::uint32_t len,
                                std::uint32_t r) {
    for (std::uint32_t i = 0; i < len; ++i)
        acc[i] = 0;
    for (std::uint32_t j = kReach - r; j <= kReach + r; ++j)
        for (std::uint32_t i = 0; i < len; ++i)
            acc[i] += buf[i + j];
}

KXN_SQ_INLINE void factors(float *__restrict f, const float *__restrict s, std::uint32_t n,
                           const kxn::LrnFactorConsts k) {
    for (std::uint32_t i = 0; i < n; ++i)
        f[i] = lrn_power(s[i], k.c, k.neg_beta, k.k);
}

} // namespace

void lrn_squares_u8(std::uint32_t *sq, const std::uint8_t *q, std::uint32_t n, std::int32_t offset) {
    squares(sq, q, n, offset);
}
void lrn_squares_u16(std::uint32_t *sq, const std::uint16_t *q, std::uint32_t n, std::int32_t offset) {
    squares(sq, q, n, offset);
}

void lrn_window_sums(float *s, const std::uint32_t *sq, std::uint32_t depth, std::int32_t radius) {
    const auto r = static_cast<std::uint32_t>(std::clamp<std::int32_t>(radius, 0, kReach));
    std::uint32_t buf[kReach + kChunk + kReach];
    std::uint64_t acc[kChunk];
    for (std::uint32_t c0 = 0; c0 < depth; c0 += kChunk) {
        const std::uint32_t len = std::min(kChunk, depth - c0);
        // Squares c0 - kReach .. c0 + len + kReach, zero outside the depth.
        const std::uint32_t lo = c0 >= kReach ? c0 - kReach : 0;
        const std::uint32_t hi = std::min(depth, c0 + len + kReach);
        std::fill(std::begin(buf), std::end(buf), 0u);
        std::memcpy(buf + (lo + kReach - c0), sq + lo, (hi - lo) * sizeof(std::uint32_t));
        window_chunk(acc, buf, len, r);
        // Totals below 2^24 are exact as floats (the common case), converted lane by lane.
        std::uint64_t most = 0;
        for (std::uint32_t i = 0; i < len; ++i)
            most = std::max(most, acc[i]);
        if (most < (1u << 24)) {
            for (std::uint32_t i = 0; i < len; ++i)
                s[c0 + i] = static_cast<float>(static_cast<std::int32_t>(acc[i]));
        } else {
            for (std::uint32_t i = 0; i < len; ++i)
                s[c0 + i] = sum_to_f32_ties_up(acc[i]);
        }
    }
}

void lrn_factors(float *f, const float *s, std::uint32_t n, const kxn::LrnFactorConsts *k) {
    factors(f, s, n, *k);
}

void lrn_apply_u8(std::uint8_t *__restrict out, const std::uint8_t *__restrict q, const float *__restrict f,
                  std::uint32_t n, std::int32_t offset_x, std::int32_t offset_out) {
    const float m = neg_offset(offset_x);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = lrn_code_u8(f[i], q[i], m, offset_out);
}
void lrn_apply_u16(std::uint16_t *__restrict out, const std::uint16_t *__restrict q, const float *__restrict f,
                   std::uint32_t n, std::int32_t offset_x, std::int32_t offset_out) {
    const float m = neg_offset(offset_x);
    const float o = static_cast<float>(offset_out);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = lrn_code_u16(f[i], q[i], m, o);
}

void l2_lane_sums_u8(std::uint64_t *lanes, const std::uint8_t *q, std::uint32_t n, std::int32_t offset) {
    lane_sums(lanes, q, n, offset);
}
void l2_lane_sums_u16(std::uint64_t *lanes, const std::uint16_t *q, std::uint32_t n, std::int32_t offset) {
    lane_sums(lanes, q, n, offset);
}
void l2_accumulate_u8(std::uint64_t *totals, const std::uint8_t *q, std::uint32_t n, std::int32_t offset) {
    accumulate(totals, q, n, offset);
}
void l2_accumulate_u16(std::uint64_t *totals, const std::uint16_t *q, std::uint32_t n, std::int32_t offset) {
    accumulate(totals, q, n, offset);
}

void l2_gains(float *g, const std::uint64_t *totals, std::uint32_t n, float epsilon, float recip_out) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const float s = sum_to_f32_ties_up(totals[i]);
        g[i] = rsqrt_two_steps(s < epsilon ? epsilon : s) * recip_out;
    }
}

void l2_apply_u8_half(std::uint8_t *__restrict out, const std::uint8_t *__restrict q, std::uint32_t n,
                      std::int32_t offset_x, float g, std::int32_t offset_out) {
    const std::int32_t ox = l2_offset(offset_x);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u8_half(l2_product(q[i], ox, g), offset_out);
}
void l2_apply_u8_half_lanes(std::uint8_t *__restrict out, const std::uint8_t *__restrict q, std::uint32_t n,
                            std::int32_t offset_x, const float *__restrict g, std::int32_t offset_out) {
    const std::int32_t ox = l2_offset(offset_x);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u8_half(l2_product(q[i], ox, g[i]), offset_out);
}
void l2_apply_u8_trunc(std::uint8_t *__restrict out, const std::uint8_t *__restrict q, std::uint32_t n,
                       std::int32_t offset_x, float g, std::int32_t offset_out) {
    const std::int32_t ox = l2_offset(offset_x);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u8_trunc(l2_product(q[i], ox, g), offset_out);
}
void l2_apply_u16(std::uint16_t *__restrict out, const std::uint16_t *__restrict q, std::uint32_t n,
                  std::int32_t offset_x, float g, std::int32_t offset_out) {
    const std::int32_t ox = l2_offset(offset_x);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u16(l2_product(q[i], ox, g), offset_out);
}
void l2_apply_u16_lanes(std::uint16_t *__restrict out, const std::uint16_t *__restrict q, std::uint32_t n,
                        std::int32_t offset_x, const float *__restrict g, std::int32_t offset_out) {
    const std::int32_t ox = l2_offset(offset_x);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u16(l2_product(q[i], ox, g[i]), offset_out);
}

} // namespace kxn::sqnorm::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
