// The region accumulation kernels: one pass over a record's channel groups, the four pixel vectors of a
// group combined lane by lane into its accumulators. Plain loops for the compiler to vectorise: 64-bit
// intermediates only where the saturating steps need them.

#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "kxn/float16.h"
#include "region/region.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further enabled target, so it must keep
// naming this very source.
#define HWY_TARGET_INCLUDE "region/region.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::region::HWY_NAMESPACE {

namespace {

inline std::int32_t sat32(std::int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// Requantizes each group's 32 accumulators into codes. Stride is the gap between channels in Code
// units: with 2, channel 3 lands in o[6] and o[7] is left as it was.
template <typename Code, unsigned Stride>
void store(Code *const *out, const std::int32_t *acc, std::uint32_t mult, std::uint32_t shift, std::int32_t out_offset,
           std::uint32_t groups) {
    constexpr std::int64_t top = sizeof(Code) == 1 ? 255 : 65535;
    // Widened before the shift, since doubling a mult of 2^31 or more in 32 bits would lose its
    // top bit.
    const __int128 m = static_cast<__int128>(mult) << (1 + shift);
    for (std::uint32_t g = 0; g < groups; ++g) {
        Code *o = out[g];
        const std::int32_t *a = acc + 32 * g;
        for (unsigned j = 0; j < 32; ++j) {
            // Adding 2^31 before the arithmetic shift rounds halves upward. With mult = 2^30 and
            // shift = 0, m is 2^31, so an accumulator of 101 (50.5) gives 51 and -101 gives -50.
            const __int128 p = (a[j] * m + (__int128{1} << 31)) >> 32;
            const std::int64_t r = p > INT32_MAX ? INT32_MAX : p < INT32_MIN ? INT32_MIN : static_cast<std::int64_t>(p);
            const std::int64_t v = sat32(r + out_offset);
            o[Stride * j] = static_cast<Code>(v < 0 ? 0 : v > top ? top : v);
        }
    }
}

} // namespace

void roi_align_accum_u8(std::int32_t *acc, const std::uint8_t *const *px, std::uint32_t packed_weights,
                        std::int32_t offset_term, std::uint32_t groups) {
    // The first pixel's weight is the lowest byte: 0x40302010 gives w1 = 0x10 and w4 = 0x40.
    const std::uint32_t w1 = packed_weights & 0xFF, w2 = (packed_weights >> 8) & 0xFF,
                        w3 = (packed_weights >> 16) & 0xFF, w4 = packed_weights >> 24;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint8_t *p0 = px[4 * g], *p1 = px[4 * g + 1], *p2 = px[4 * g + 2], *p3 = px[4 * g + 3];
        std::int32_t *a = acc + 32 * g;
        for (unsigned j = 0; j < 32; ++j) {
            const std::uint32_t dot = w1 * p0[j] + w2 * p1[j] + w3 * p2[j] + w4 * p3[j];
            // Added as unsigned because this sum may wrap, and signed overflow would be undefined.
            // An accumulator of INT32_MAX plus a dot of 1 becomes INT32_MIN, and only the
            // subtraction below saturates.
            const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(a[j]) + dot);
            a[j] = sat32(std::int64_t{t} - offset_term);
        }
    }
}

void roi_align_accum_u16(std::int32_t *acc, const std::uint16_t *const *px, const std::uint32_t *weights,
                         std::int32_t offset_term, std::uint32_t groups) {
    // 64-bit weights keep the products and their sum exact; unlike the 8-bit kernel, nothing wraps
    // before the one saturation.
    const std::int64_t w1 = weights[0], w2 = weights[1], w3 = weights[2], w4 = weights[3];
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint16_t *p0 = px[4 * g], *p1 = px[4 * g + 1], *p2 = px[4 * g + 2], *p3 = px[4 * g + 3];
        std::int32_t *a = acc + 32 * g;
        for (unsigned j = 0; j < 32; ++j) {
            const std::int64_t term = w1 * p0[2 * j] + w2 * p1[2 * j] + w3 * p2[2 * j] + w4 * p3[2 * j] - offset_term;
            a[j] = sat32(a[j] + term);
        }
    }
}

void roi_align_store_u8(std::uint8_t *const *out, const std::int32_t *acc, std::uint32_t mult, std::uint32_t shift,
                        std::int32_t out_offset, std::uint32_t groups) {
    store<std::uint8_t, 1>(out, acc, mult, shift, out_offset, groups);
}

void roi_align_store_u16(std::uint16_t *const *out, const std::int32_t *acc, std::uint32_t mult, std::uint32_t shift,
                         std::int32_t out_offset, std::uint32_t groups) {
    store<std::uint16_t, 2>(out, acc, mult, shift, out_offset, groups);
}

// Takes a single set of four pixels and a count of n channels, not groups of 32.
void roi_align_accum_f16(float *acc, const std::uint16_t *const *px, const float *weights, std::uint32_t stride,
                         std::uint32_t n) {
    const float w1 = weights[0], w2 = weights[1], w3 = weights[2], w4 = weights[3];
    const std::uint16_t *p0 = px[0], *p1 = px[1], *p2 = px[2], *p3 = px[3];
    const auto f = [](std::uint16_t h) { return float(Float16::from_bits(h)); };
    for (std::uint32_t j = 0; j < n; ++j) {
        // Widened first so that j * stride cannot wrap in 32 bits.
        const std::size_t i = std::size_t{j} * stride;
        // The parentheses fix the rounding order, and the four products are summed before they
        // meet the accumulator; regrouping them can change the low bits of the result.
        acc[j] += ((f(p0[i]) * w1 + f(p1[i]) * w2) + f(p2[i]) * w3) + f(p3[i]) * w4;
    }
}

} // namespace kxn::region::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
