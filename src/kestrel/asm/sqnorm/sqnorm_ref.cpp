// Scalar references of the sqnorm kernels: each element on its own, squares and sums in 64-bit integers,
// windows by their bounds, and the float steps through the same shared functions as the fast loops.

#include <algorithm>
#include <cstdint>

#include "common/f16_convert.h"
#include "sqnorm/sqnorm.h"
#include "sqnorm/sqnorm_lanes.h"

namespace {

using namespace kxn::sqnorm;

// For any int32 offset the difference stays within 2^31 + 65535, so its square, near 2^62 at most,
// fits int64.
template <typename E> std::uint64_t square(E q, std::int32_t offset) {
    const std::int64_t d = std::int64_t(q) - std::int64_t(offset);
    return static_cast<std::uint64_t>(d * d);
}

} // namespace

namespace kxn::ref {

// The cast keeps the square modulo 2^32, as the fast loop's 32-bit product does: code 0 with
// offset 65536 squares to 2^32 and stores 0.
void lrn_squares_u8(std::uint32_t *sq, const std::uint8_t *q, std::uint32_t n, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        sq[i] = static_cast<std::uint32_t>(square(q[i], offset));
}
void lrn_squares_u16(std::uint32_t *sq, const std::uint16_t *q, std::uint32_t n, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        sq[i] = static_cast<std::uint32_t>(square(q[i], offset));
}

// Positions are signed 64-bit so that d - r can go below zero before it is clipped.
void lrn_window_sums(float *s, const std::uint32_t *sq, std::uint32_t depth, std::int32_t radius) {
    const std::int64_t r = std::clamp<std::int32_t>(radius, 0, 31);
    for (std::int64_t d = 0; d < depth; ++d) {
        std::uint64_t t = 0;
        // With depth 5 and radius 2, output 0 sums squares 0 to 2 and output 4 sums 2 to 4.
        for (std::int64_t e = std::max<std::int64_t>(0, d - r); e <= std::min<std::int64_t>(depth - 1, d + r); ++e)
            t += sq[e];
        // Rounding happens once, on the exact total, and ties go up: 2^24 + 1 becomes 2^24 + 2,
        // where a plain cast under the default rounding gives 2^24.
        s[d] = sum_to_f32_ties_up(t);
    }
}

void lrn_factors(float *f, const float *s, std::uint32_t n, const kxn::LrnFactorConsts *k) {
    for (std::uint32_t i = 0; i < n; ++i)
        f[i] = lrn_power(s[i], k->c, k->neg_beta, k->k);
}

// Truncation comes before the offset: f 0.5, code 1, offset_x 4 and offset_out 10 give -1.5, then
// -1, then 9.
void lrn_apply_u8(std::uint8_t *out, const std::uint8_t *q, const float *f, std::uint32_t n, std::int32_t offset_x,
                  std::int32_t offset_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = lrn_code_u8(f[i], q[i], neg_offset(offset_x), offset_out);
}
// Here the offset is added in float and truncation comes last, so the same inputs give 8.5 and
// then 8.
void lrn_apply_u16(std::uint16_t *out, const std::uint16_t *q, const float *f, std::uint32_t n, std::int32_t offset_x,
                   std::int32_t offset_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = lrn_code_u16(f[i], q[i], neg_offset(offset_x), static_cast<float>(offset_out));
}

// Four neighbouring codes share a lane and the pattern repeats every 128, so code 133 goes to lane
// 1. Sums add to what lanes holds, so the caller zeroes it first. The index restarts at each call,
// so a run split over calls keeps its lanes only if the earlier pieces are multiples of 128 codes.
void l2_lane_sums_u8(std::uint64_t *lanes, const std::uint8_t *q, std::uint32_t n, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        lanes[(i % 128) / 4] += square(q[i], offset);
}
// Two codes share a lane and the pattern repeats every 64: code 70 goes to lane 3.
void l2_lane_sums_u16(std::uint64_t *lanes, const std::uint16_t *q, std::uint32_t n, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        lanes[(i % 64) / 2] += square(q[i], offset);
}
// Each position keeps its own running total across calls, so totals must be zeroed before the
// first.
void l2_accumulate_u8(std::uint64_t *totals, const std::uint8_t *q, std::uint32_t n, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        totals[i] += square(q[i], offset);
}
void l2_accumulate_u16(std::uint64_t *totals, const std::uint16_t *q, std::uint32_t n, std::int32_t offset) {
    for (std::uint32_t i = 0; i < n; ++i)
        totals[i] += square(q[i], offset);
}

// The floor is applied to the rounded sum before the root, so an all-zero group with a positive
// epsilon gets a finite gain; a total of 25 above epsilon gives about 0.2 recip_out.
void l2_gains(float *g, const std::uint64_t *totals, std::uint32_t n, float epsilon, float recip_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        g[i] = rsqrt_two_steps(std::max(sum_to_f32_ties_up(totals[i]), epsilon)) * recip_out;
}

// Rounding to binary16 first can lift a product over an integer: 2.9999 becomes 3 and adds 3 to
// offset_out, where l2_apply_u8_trunc adds 2.
void l2_apply_u8_half(std::uint8_t *out, const std::uint8_t *q, std::uint32_t n, std::int32_t offset_x, float g,
                      std::int32_t offset_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u8_half(l2_product(q[i], l2_offset(offset_x), g), offset_out);
}
void l2_apply_u8_half_lanes(std::uint8_t *out, const std::uint8_t *q, std::uint32_t n, std::int32_t offset_x,
                            const float *g, std::int32_t offset_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u8_half(l2_product(q[i], l2_offset(offset_x), g[i]), offset_out);
}
void l2_apply_u8_trunc(std::uint8_t *out, const std::uint8_t *q, std::uint32_t n, std::int32_t offset_x, float g,
                       std::int32_t offset_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u8_trunc(l2_product(q[i], l2_offset(offset_x), g), offset_out);
}
// The offset is added in 64 bits, so even a saturated product cannot wrap before the clamp to 0 ..
// 65535.
void l2_apply_u16(std::uint16_t *out, const std::uint16_t *q, std::uint32_t n, std::int32_t offset_x, float g,
                  std::int32_t offset_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u16(l2_product(q[i], l2_offset(offset_x), g), offset_out);
}
void l2_apply_u16_lanes(std::uint16_t *out, const std::uint16_t *q, std::uint32_t n, std::int32_t offset_x,
                        const float *g, std::int32_t offset_out) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = l2_code_u16(l2_product(q[i], l2_offset(offset_x), g[i]), offset_out);
}

// sq is caller-provided scratch for n floats, overwritten here.
void lrn_across_hf(std::uint16_t *out, const std::uint16_t *x, float *sq, std::uint32_t n, std::uint32_t r,
                   const kxn::LrnHalfConsts *k) {
    using kxn::half::ref::float_to_half;
    using kxn::half::ref::half_to_float;
    // All squares are needed before the next loop, since a window also reaches channels after c.
    for (std::uint32_t c = 0; c < n; ++c) {
        const float v = half_to_float(x[c]);
        sq[c] = v * v;
    }
    for (std::uint32_t c = 0; c < n; ++c) {
        float s = sq[c];
        // The order is centre, then downward, then upward, and changing it can change the float
        // result: c 1, r 2, n 5 adds squares 1, 0, 2, 3. The test i <= c keeps c - i from
        // wrapping, and the 64-bit sum below does the same for c + i.
        for (std::uint32_t i = 1; i <= r && i <= c; ++i)
            s = s + sq[c - i];
        for (std::uint32_t i = 1; i <= r && std::uint64_t(c) + i < n; ++i)
            s = s + sq[c + i];
        out[c] = float_to_half(half_to_float(x[c]) * lrn_half_power(k->bias + k->alpha * s, k->beta));
    }
}

// Squares are added in row order from zero, and out is overwritten, not accumulated into; no rows
// give 0.
void lrn_row_squares_hf(float *out, const std::uint16_t *const *rows, std::uint32_t n_rows, std::uint32_t n) {
    for (std::uint32_t e = 0; e < n; ++e) {
        float s = 0.0f;
        for (std::uint32_t i = 0; i < n_rows; ++i) {
            const float v = kxn::half::ref::half_to_float(rows[i][e]);
            s = s + v * v;
        }
        out[e] = s;
    }
}

// Each element sums the same index of every cols array, in order. No edge is clipped here, so the
// caller passes only the arrays inside the window.
void lrn_cols_apply_hf(std::uint16_t *out, const std::uint16_t *x, const float *const *cols, std::uint32_t n_cols,
                       std::uint32_t n, const kxn::LrnHalfConsts *k) {
    using kxn::half::ref::float_to_half;
    using kxn::half::ref::half_to_float;
    for (std::uint32_t e = 0; e < n; ++e) {
        float s = 0.0f;
        for (std::uint32_t i = 0; i < n_cols; ++i)
            s = s + cols[i][e];
        out[e] = float_to_half(half_to_float(x[e]) * lrn_half_power(k->bias + k->alpha * s, k->beta));
    }
}

} // namespace kxn::ref
