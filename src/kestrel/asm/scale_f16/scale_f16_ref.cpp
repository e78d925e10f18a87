// Scalar references of the scaled conversions: one element at a time, with the fp16 binary family's
// conversions.

#include <cstddef>
#include <cstdint>

#include "common/f16_convert.h"
#include "scale_f16/scale_f16.h"

namespace kxn::f16scale::ref {

using half::convert::narrow;
using half::convert::widen;

void widen_scale_f16(float *out, const std::uint16_t *x, std::size_t n, float s) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = widen(x[i]) * s;
}

// The sum passes through a half before the product, so a small c can vanish: 1.0 + 0.0001 rounds
// back to 1.0 and the output is s.
void widen_add_half_scale_f16(float *out, const std::uint16_t *x, std::size_t n, float c, float s) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = widen(narrow(widen(x[i]) + c)) * s;
}

void widen_scale_add_f16(float *out, const std::uint16_t *x, std::size_t n, float s, float c) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = widen(x[i]) * s + c;
}

// Multiplying s and c by m beforehand would round differently, so m stays a separate last step.
void widen_scale_add_scale_f16(float *out, const std::uint16_t *x, std::size_t n, float s, float c, float m) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (widen(x[i]) * s + c) * m;
}

// Rounding to half comes once, after the sum: 65504 * 1 + 16 is 65520, which becomes infinity. A
// NaN result gets one fixed code, so the fast form needs no test for NaN scalars.
void narrow_scale_add_f16(std::uint16_t *out, const float *x, std::size_t n, float s, float c) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = narrow(x[i] * s + c);
}

// Writes 2 n halves, the odd ones zero as the second column of each pair.
void narrow_scale_column_f16(std::uint16_t *out, const float *v, std::size_t n, float s) {
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = narrow(v[i] * s);
        out[2 * i + 1] = 0;
    }
}

void narrow_add_pair_f16(std::uint16_t *out, const float *x0, const float *x1, const float *v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = narrow(x0[i] + v[i]);
        // A null x1 means there is no second column, and v is not added to the zero fill.
        out[2 * i + 1] = x1 ? narrow(x1[i] + v[i]) : 0;
    }
}

} // namespace kxn::f16scale::ref
