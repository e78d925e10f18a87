// Scalar references of the fp16 binary kernels: conversions by exponent and mantissa arithmetic, one
// element at a time.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eltwise_f16/eltwise_f16.h"

namespace kxn::f16bin::ref {

using half::ref::float_to_half;
using half::ref::half_to_float;

namespace {
// With the sign masked off, 0x7C00 is infinity and the codes above it have a full exponent and a
// nonzero mantissa, so NaNs of both signs are caught.
bool is_nan(std::uint16_t h) {
    return (h & 0x7FFFu) > 0x7C00u;
}
// An order of the non-NaN codes: -0 below +0.
int order_key(std::uint16_t h) {
    // Negative codes grow with magnitude, so they are negated; the extra -1 keeps -0 (key -1)
    // apart from +0 (key 0). For -1.0, 0xBC00 gives -15361, and -inf gives -31745, the lowest key
    // of a non-NaN code.
    return (h & 0x8000u) ? -static_cast<int>(h & 0x7FFFu) - 1 : h;
}
std::uint16_t clamp0(std::uint16_t h) {
    // The sign test also catches -0, and +inf (0x7C00) passes through unchanged.
    return (is_nan(h) || (h & 0x8000u)) ? 0 : h;
}
} // namespace

// The arithmetic cases use the widened x and y, while minimum and maximum work on the codes a and
// b, so the chosen operand is returned with its bits unchanged.
std::uint16_t element(BinOp op, std::uint16_t a, std::uint16_t b) {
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
        // NaNs must be sorted out before order_key, which has no meaning for them. When both
        // operands are NaN this first test answers b, payload included.
        if (is_nan(a)) return b;
        if (is_nan(b)) return a;
        // Different codes have different keys, so a tie means identical codes and either operand
        // would do. For +0 and -0 the keys are 0 and -1, and the minimum is -0.
        return order_key(a) <= order_key(b) ? a : b;
    case BinOp::max:
        if (is_nan(a)) return b;
        if (is_nan(b)) return a;
        return order_key(a) >= order_key(b) ? a : b;
    case BinOp::squarediff: {
        const float d = x - y;
        return float_to_half(d * d);
    }
    }
    // Reached for an op value outside the enumerators; the answer is then the code of +0.
    return 0;
}

namespace {
// The operation stays a run-time value and element switches on it for each code. Both inputs are
// read before o[k] is stored, so an output block may be the same block as an input.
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
    // For 0x3C00 the masked bit is 0, so sub is true; relu then picks the clamped form of the same
    // operation.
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
    // A zero or negative count does nothing; cast unchecked, a negative one would become a huge
    // block count.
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
    // s goes in as operand a, which fixes the direction of a subtraction and, when both operands
    // are NaN, makes minimum and maximum return x[i].
    for (std::size_t i = 0; i < n; ++i)
        out[i] = element(op, s, x[i]);
}
void binary_fp16_second_scalar(std::uint16_t *out, const std::uint16_t *x, std::uint16_t s, std::size_t n, BinOp op) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = element(op, x[i], s);
}

} // namespace kxn::f16bin::ref
