#ifndef KXN_ASM_F16UNARY_H
#define KXN_ASM_F16UNARY_H

// Element functions of IEEE half-precision codes that are bit constructions rather than float arithmetic
// rounded once: absolute value, negation, ceiling, floor, rounding to nearest even, sign, the vector
// reciprocal and the floor of a quotient.
//
// - abs and neg touch only the sign bit (a NaN keeps its payload).
// - ceil, floor and round clear the fraction bits of the code under a mask of its exponent; the +1, -1
//   and +-0.5 steps are float operations on widened halves, exact where they are taken.
// - sign is 1.0 above zero, -1.0 below, +0 for either zero and for a NaN.
// - recip: below 0x0101 in magnitude (zeros included) the largest finite half with the input's sign;
//   otherwise a cubic in 16-bit fixed point of the 16 leading mantissa bits t of |x| as a float, in one of
//   four segments of t, p = ((c3 t + c2) t - c1) t + c0 with each product's upper 16 bits rounded and c2,
//   c1, c0 taken at half weight, rounded (p ~ 2^14 / (1 + t / 2^16)), then the exponent 143 - E - clz16(p) and the ten
//   bits after p's leading one, truncated. Within one unit in the last place of 1/x for 0x0101 <= |x| <=
//   16384. Beyond what that construction covers the host answers: an exponent at or below 0 (|x| above
//   16384) gives the subnormal of the same truncated significand, an infinity the zero of its sign and
//   a NaN itself made quiet.
// - floor_div: both operands widened to float; each split into sign, exponent field and a mantissa in
//   [0.5, 1) (an exponent field of 0 or 1 is first scaled by 2^23 and corrected), the divisor's mantissa
//   inverted by three Newton steps from 48/17 - 32/17 m, the quotient's pattern assembled (infinity and
//   NaN patterns carried as ordinary exponents, an exponent above 127 saturating to the all-ones
//   magnitude, below -126 shifted into the subnormal range) and floored on its bits, then narrowed to
//   half with round to nearest even. Its documented outcomes hold: 0/0 = inf/inf = 1.0, and a quotient
//   that is exactly an integer may floor to the one below.
// - pow: for a positive finite base and a finite exponent, ln x by a reduction about 2/3 and a
//   polynomial in float, t = y ln x, and e^t on the bits of a float (pow_elem.h), rounded to half; a base
//   of +0 gives +0 whatever the exponent. The construction covers nothing else, and there the host gives
//   the IEEE power of the widened operands rounded to half (a negative base, -0, infinities, NaN, and
//   infinite or NaN exponents); results beyond the half range are infinities.
// - exp: the same exponential construction on the widened half, saturating: +infinity above the half
//   range (and for +infinity), +0 far below it (and for -infinity), a NaN made quiet.
// - log: subnormals scaled by 1024 (less 10 ln 2 after), the exponent field's share (e - 14) ln 2 from a
//   table, the mantissa's from a degree-5 polynomial in float, +0 exactly at 1.0; the IEEE results where
//   the construction does not apply: -infinity for either zero, NaN for negative values, +infinity for
//   +infinity, a NaN made quiet.
// - sin, cos, asin, atan: the fixed-point and table constructions of trig_elem.h.
// - sqrt, rsqrt: a start value on the half's pattern and two Newton steps in float (root_elem.h).
//
// The fast forms are branch-free loops, or for the constructions over float arithmetic Highway bodies that
// carry eight codes at a time in 32-bit lanes (tables read by gathers and lane permutes); the references
// follow the steps one code at a time with the fp16 binary family's exponent-arithmetic conversions. They
// agree bit for bit on every target.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dispatch/kernel_list.h"

namespace kxn::f16unary {

inline constexpr std::uint16_t kOne = 0x3C00;
inline constexpr std::uint16_t kMinusOne = 0xBC00;
inline constexpr std::uint16_t kMaxFinite = 0x7BFF;
// Magnitudes below this get the largest finite half from the vector reciprocal.
inline constexpr std::uint16_t kRecipFloor = 0x0101;

// The reciprocal's cubic segments by t >> 14: c3 (signed Q14), c2, c1, c0 (unsigned Q15).
inline constexpr std::uint16_t kRecipSegments[4][4] = {
    {0xD6A3, 0x7A14, 0x7FC2, 0x8001},
    {0xEE73, 0x5909, 0x77AB, 0x7F4E},
    {0xF6D4, 0x4061, 0x6B71, 0x7D42},
    {0xFAE6, 0x2E49, 0x5DF6, 0x79E5},
};

// The floor division's Newton start 48/17 - 32/17 m as single-precision patterns.
inline constexpr std::uint32_t kNewtonBase = 0x4034B4B5u;
inline constexpr std::uint32_t kNewtonSlope = 0xBFF0F0F1u;

// The relations of the comparisons: equality is of bit patterns that are not NaN (+0 and -0 differ),
// not-equal its complement (two equal NaNs differ); less and greater compare values (false with a NaN);
// less-equal and greater-equal are "equal, or less / greater".
enum class CompareRel : unsigned { eq, ne, lt, le, gt, ge };
inline constexpr bool half_is_nan(std::uint16_t x) {
    return (x & 0x7FFFu) > 0x7C00u;
}
// The order key of a non-NaN half: increasing with its value, -0 and +0 apart.
inline constexpr std::int32_t half_order(std::uint16_t x) {
    return (x & 0x8000u) ? -std::int32_t(x & 0x7FFFu) : std::int32_t(x);
}
inline constexpr bool half_less(std::uint16_t a, std::uint16_t b) {
    // IEEE: -0 equals +0, so neither is less.
    if (half_is_nan(a) || half_is_nan(b)) return false;
    if (((a | b) & 0x7FFFu) == 0) return false;
    return half_order(a) < half_order(b);
}
inline constexpr bool compare_rel(CompareRel r, std::uint16_t a, std::uint16_t b) {
    const bool eq = a == b && !half_is_nan(a);
    switch (r) {
    case CompareRel::eq:
        return eq;
    case CompareRel::ne:
        return !eq;
    case CompareRel::lt:
        return half_less(a, b);
    case CompareRel::le:
        return eq || half_less(a, b);
    case CompareRel::gt:
        return half_less(b, a);
    case CompareRel::ge:
        return eq || half_less(b, a);
    }
    return false;
}

// f(std::integral_constant<CompareRel, R>()) for the relation r, so that a loop over a relation is built
// once per relation.
template <class F> inline void with_relation(CompareRel r, F f) {
    switch (r) {
    case CompareRel::eq:
        return f(std::integral_constant<CompareRel, CompareRel::eq>());
    case CompareRel::ne:
        return f(std::integral_constant<CompareRel, CompareRel::ne>());
    case CompareRel::lt:
        return f(std::integral_constant<CompareRel, CompareRel::lt>());
    case CompareRel::le:
        return f(std::integral_constant<CompareRel, CompareRel::le>());
    case CompareRel::gt:
        return f(std::integral_constant<CompareRel, CompareRel::gt>());
    case CompareRel::ge:
        return f(std::integral_constant<CompareRel, CompareRel::ge>());
    }
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "unary_f16/unary_f16_kernels.inc"
#undef KXN_KERNEL

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "unary_f16/unary_f16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::f16unary

#endif
