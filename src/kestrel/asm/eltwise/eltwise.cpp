// The 32-bit integer kernels: plain loops g++ vectorises at -O3, exact without Highway (the saturation is
// a sign test on the wrapped sum, or a clamp of the 64-bit product).

#include <cstdint>

#include "dispatch/dispatch.h"
#include "eltwise/eltwise.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "eltwise/eltwise.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::eltwise::HWY_NAMESPACE {

namespace {

using i32 = std::int32_t;

inline i32 wrap_add(i32 a, i32 b) {
    return static_cast<i32>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline i32 wrap_sub(i32 a, i32 b) {
    return static_cast<i32>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline i32 clamp32(std::int64_t v) {
    return static_cast<i32>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

} // namespace

void elementwise_add_flat_i32(i32 *__restrict out, const i32 *__restrict a, const i32 *__restrict b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const i32 x = a[i], y = b[i], s = wrap_add(x, y);
        // Overflow when both operands have one sign and the sum the other; the limit has the operands' sign.
        out[i] = ((x ^ s) & (y ^ s)) < 0 ? (x >> 31) ^ INT32_MAX : s;
    }
}

void elementwise_sub_flat_i32(i32 *__restrict out, const i32 *__restrict a, const i32 *__restrict b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const i32 x = a[i], y = b[i], s = wrap_sub(x, y);
        out[i] = ((x ^ y) & (x ^ s)) < 0 ? (x >> 31) ^ INT32_MAX : s;
    }
}

void elementwise_mul_flat_i32(i32 *__restrict out, const i32 *__restrict a, const i32 *__restrict b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = clamp32(std::int64_t(a[i]) * b[i]);
}

void elementwise_mul_flat_i32_with_scaling(i32 *__restrict out, const i32 *__restrict a, const i32 *__restrict b,
                                           std::uint32_t n, std::uint32_t shift) {
    if (shift > 62) {
        // |a b| <= 2^62: every quotient truncates to 0.
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = 0;
        return;
    }
    const std::int64_t bias = (std::int64_t(1) << shift) - 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t p = std::int64_t(a[i]) * b[i];
        // A negative product is biased up by 2^shift - 1 so that the floor shift truncates toward zero.
        out[i] = clamp32((p + ((p >> 63) & bias)) >> shift);
    }
}

namespace {

// One pixel of the masking multiply: its four codes against its channel 3, in 64-bit lanes (the 16-bit
// product scaled by m15 needs 47 bits).
template <unsigned Bits, typename T>
inline void masking_pixel(T *__restrict out, const T *__restrict in, std::int64_t in_offset, std::int64_t out_term,
                          std::int64_t m15, std::uint32_t shift) {
    constexpr std::int64_t hi = Bits == 8 ? 32767 : INT32_MAX, lo = -hi - 1, max_code = (1 << Bits) - 1;
    const std::int64_t half = shift == 0 ? 0 : std::int64_t(1) << (shift - 1);
    const std::int64_t km = (std::int64_t(in[3]) - in_offset) >> 1;
    for (unsigned c = 0; c < 4; ++c) {
        const std::int64_t x = ((std::int64_t(in[c]) - in_offset) >> 1) * km;
        std::int64_t y = (2 * x * m15 + 32768) >> 16;
        y = y < lo ? lo : y > hi ? hi : y;
        std::int64_t z = y + out_term;
        z = z < lo ? lo : z > hi ? hi : z;
        const std::int64_t r = (z + half) >> shift;
        out[c] = static_cast<T>(r < 0 ? 0 : r > max_code ? max_code : r);
    }
}

template <unsigned Bits, typename T>
void masking_mul_flat(T *__restrict out, const T *__restrict in, std::uint32_t n, std::int32_t in_offset,
                      std::int32_t out_offset, std::int32_t m15, std::uint32_t shift) {
    const std::uint32_t s = shift > 31 ? 31 : shift;
    const std::int64_t out_term = std::int64_t(out_offset) * (std::int64_t(1) << s);
    for (std::uint32_t i = 0; i + 4 <= n; i += 4)
        masking_pixel<Bits>(out + i, in + i, in_offset, out_term, m15, s);
}

} // namespace

void masking_mul_flat_u8(std::uint8_t *out, const std::uint8_t *in, std::uint32_t n, std::int32_t in_offset,
                         std::int32_t out_offset, std::int32_t m15, std::uint32_t shift) {
    masking_mul_flat<8>(out, in, n, in_offset, out_offset, m15, shift);
}

void masking_mul_flat_u16(std::uint16_t *out, const std::uint16_t *in, std::uint32_t n, std::int32_t in_offset,
                          std::int32_t out_offset, std::int32_t m15, std::uint32_t shift) {
    masking_mul_flat<16>(out, in, n, in_offset, out_offset, m15, shift);
}

// In double precision the truncated quotient of two 32-bit integers is exact (the rounding error stays
// below the distance 1/|b| to the next integer), and the division vectorises where the integer one does not.
void divide_flat_i32_trunc(i32 *__restrict out, const i32 *__restrict a, const i32 *__restrict b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const double d = b[i] == 0 ? 1.0 : double(b[i]);
        const auto q = static_cast<std::int64_t>(double(a[i]) / d);
        // -2^31 / -1 leaves the range and wraps, as the two's complement negation does.
        out[i] = b[i] == 0 ? 0 : static_cast<i32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(q)));
    }
}

void shift_right_flat_i32(i32 *__restrict out, const i32 *__restrict a, std::uint32_t n, std::uint32_t shift) {
    const unsigned s = shift & 31;
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = a[i] >> s;
}

} // namespace kxn::eltwise::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
