// Scalar references of the fp16 binary kernels: conversions by exponent and mantissa arithmetic, one
// element at a time.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "f16bin/f16bin.h"

namespace kxn::f16bin::ref {

// Evaluates fp16 binary operations on raw 16-bit codes, one element at a time. The entry points,
// whether for block tables, flat arrays or a scalar operand, all end in element, which widens both
// codes to float, computes there and rounds back with float_to_half; minimum and maximum pick one
// of the input codes instead and round nothing. No state passes from one element to the next, but
// the narrowing relies on the default rounding mode being in force.
float half_to_float(std::uint16_t h) {
    const bool neg = (h & 0x8000u) != 0;
    const int e = (h >> 10) & 0x1F;
    const int m = h & 0x3FF;
    float v;
    if (e == 0x1F) {
        if (m == 0) {
            v = INFINITY;
        } else {
            const std::uint32_t bits = 0x7F800000u | (std::uint32_t(m) << 13);
            v = std::bit_cast<float>(bits);
        }
    } else if (e == 0) {
        v = std::ldexp(static_cast<float>(m), -24);
    } else {
        v = std::ldexp(static_cast<float>(m + 1024), e - 25);
    }
    return neg ? -v : v;
}

std::uint16_t float_to_half(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t mag = bits & 0x7FFFFFFFu;
    // The sign and payload of a NaN are dropped here, so an invalid result such as infinity minus
    // infinity has one code whatever the operands were.
    if (mag > 0x7F800000u) return 0x7E00u;
    if (mag == 0x7F800000u) return static_cast<std::uint16_t>(sign | 0x7C00u);
    // |f| = q * 2^-24 exactly as a double; round q to an integer, ties to even.
    const double q = std::ldexp(static_cast<double>(std::bit_cast<float>(mag)), 24);
    if (q < 2048.0) { // subnormal or smallest normals: the code is the rounded count of 2^-24 steps
        const double r = std::nearbyint(q); // the default mode rounds ties to even
        // r may reach 2048, and the code 0x0800 is still right: exponent field 2 with mantissa 0,
        // which is 2^-13.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(r));
    }
    int e = 0;
    const double fr = std::frexp(static_cast<double>(std::bit_cast<float>(mag)), &e); // [0.5, 1)
    // Eleven significant bits: significand s in [1024, 2048) scaled by 2^(e - 11).
    double s = std::nearbyint(std::ldexp(fr, 11));
    // Rounding can carry out of the eleven bits: 65520 gives 2047.5, rounds to 2048 and becomes
    // 1024 with e = 17, so the test below returns infinity, while 65519 stays at 2047 and gives
    // 0x7BFF.
    if (s == 2048.0) {
        s = 1024.0;
        ++e;
    }
    // frexp fractions start at 0.5, hence the - 1: 1.0 is 0.5 * 2^1, so biased is 15 and the code
    // 0x3C00.
    const int biased = e - 1 + 15;
    if (biased >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    return static_cast<std::uint16_t>(sign | (biased << 10) | (static_cast<int>(s) - 1024));
}

namespace {
bool is_nan(std::uint16_t h) {
    return (h & 0x7FFFu) > 0x7C00u;
}
// An order of the non-NaN codes: -0 below +0.
int order_key(std::uint16_t h) {
    // The extra - 1 puts -0 at key -1 and +0 at 0, so distinct codes never share a key and a tie
    // means identical operands.
    return (h & 0x8000u) ? -static_cast<int>(h & 0x7FFFu) - 1 : h;
}
std::uint16_t clamp0(std::uint16_t h) {
    // The sign bit is tested rather than the value, so -0 also becomes +0.
    return (is_nan(h) || (h & 0x8000u)) ? 0 : h;
}
} // namespace

std::uint16_t element(BinOp op, std::uint16_t a, std::uint16_t b) {
    // Float's 24 bits are enough that rounding a sum, difference or product to float and then to
    // half equals rounding once.
    const float x = half_to_float(a), y = half_to_float(b);
    switch (op) {
    case BinOp::add:
        return float_to_half(x + y);
    case BinOp::sub:
        return float_to_half(x - y);
    case BinOp::add_relu:
        return clamp0(float_to_half(x + y));
    case BinOp::sub_relu:
        return clamp0(float_to_half(x - y));
    case BinOp::mul:
        return float_to_half(x * y);
    case BinOp::min:
        // A NaN loses to a number; of two NaNs, b is returned with its payload intact.
        if (is_nan(a)) return b;
        if (is_nan(b)) return a;
        return order_key(a) <= order_key(b) ? a : b;
    case BinOp::max:
        if (is_nan(a)) return b;
        if (is_nan(b)) return a;
        return order_key(a) >= order_key(b) ? a : b;
    case BinOp::squarediff: {
        // The difference is already rounded to float before squaring, so the result is not one
        // rounding of the exact square.
        const float d = x - y;
        return float_to_half(d * d);
    }
    }
    return 0;
}

namespace {
void blocks(void *const *out, void *const *a, void *const *b, std::size_t n, BinOp op) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t *o = static_cast<std::uint16_t *>(out[i]);
        const std::uint16_t *x = static_cast<const std::uint16_t *>(a[i]);
        const std::uint16_t *y = static_cast<const std::uint16_t *>(b[i]);
        for (std::size_t k = 0; k < kBlockCodes; ++k)
            o[k] = element(op, x[k], y[k]);
    }
}
// The sign word is 0xBC00 (-1: add) or 0x3C00 (+1: subtract); its sign bit tells them apart.
BinOp sign_op(std::uint32_t sign, bool relu) {
    const bool sub = (sign & 0x8000u) == 0;
    return relu ? (sub ? BinOp::sub_relu : BinOp::add_relu) : (sub ? BinOp::sub : BinOp::add);
}
} // namespace

void addsub_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n, std::uint32_t sign) {
    blocks(out, a, b, n, sign_op(sign, false));
}
void addsub_relu_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n, std::uint32_t sign) {
    blocks(out, a, b, n, sign_op(sign, true));
}
void mul_fp16_crouton(void *const *out, void *const *a, void *const *b, int n) {
    // n is signed here: a negative count cast to size_t would become a huge block count.
    if (n > 0) blocks(out, a, b, static_cast<std::size_t>(n), BinOp::mul);
}
void squarediff_fp16_crouton(void *const *out, void *const *a, void *const *b, unsigned n) {
    blocks(out, a, b, n, BinOp::squarediff);
}
void add_fp16_flat(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        out[i] = element(BinOp::add, a[i], b[i]);
}
void mul_fp16_flat(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        out[i] = element(BinOp::mul, a[i], b[i]);
}
void binary_fp16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n, BinOp op) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = element(op, a[i], b[i]);
}
void binary_fp16_first_scalar(std::uint16_t *out, std::uint16_t s, const std::uint16_t *x, std::size_t n, BinOp op) {
    // s stays the left operand, which decides the sign of a subtraction: s - x[i].
    for (std::size_t i = 0; i < n; ++i)
        out[i] = element(op, s, x[i]);
}
void binary_fp16_second_scalar(std::uint16_t *out, const std::uint16_t *x, std::uint16_t s, std::size_t n, BinOp op) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = element(op, x[i], s);
}

} // namespace kxn::f16bin::ref
