// The 32-bit integer kernels: plain loops g++ vectorises at -O3, exact without Highway (the saturation is
// a sign test on the wrapped sum, or a clamp of the 64-bit product).

#include <cstdint>

#include "eltwise/eltwise.h"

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

extern "C" {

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

} // extern "C"
