#ifndef KXN_ASM_F16UNARY_ROOT_ELEM_H
#define KXN_ASM_F16UNARY_ROOT_ELEM_H

// Square root and reciprocal square root of one fp16 code, over a conversion policy C: zeros and
// subnormals scaled by 1024 (and the result by 32), the start value 0x5994 - (q >> 1) on the half's
// pattern, two Newton steps in float, then y2 (c x) or y2 c rounded to half. Where the construction has no
// meaning the IEEE results: sqrt(-0) = -0, rsqrt(+-0) = +-infinity, NaN for negative values and NaN,
// sqrt(+inf) = +inf and rsqrt(+inf) = +0.

#include <cstdint>

namespace kxn::f16unary::detail {

template <class C, bool Sqrt> inline std::uint16_t root_elem(std::uint16_t x) {
    const std::uint16_t a = x & 0x7FFFu;
    if (a > 0x7C00u) return static_cast<std::uint16_t>(x | 0x0200u);
    if (a == 0) return Sqrt ? x : static_cast<std::uint16_t>(0x7C00u | x);
    if (x & 0x8000u) return 0x7E00u;
    if (a == 0x7C00u) return Sqrt ? 0x7C00u : 0;
    const bool small = (x & 0x7C00u) == 0;
    const std::uint16_t q = small ? C::narrow(C::widen(x) * 1024.0f) : x;
    const float c = small ? 32.0f : 1.0f;
    const float y0 = C::widen(static_cast<std::uint16_t>(0x5994 - (std::int16_t(q) >> 1)));
    const float h = C::widen(q) * 0.5f;
    const float y1 = y0 * (1.5f - h * (y0 * y0));
    const float y2 = y1 * (1.5f - h * (y1 * y1));
    return C::narrow(Sqrt ? y2 * (c * C::widen(x)) : y2 * c);
}

} // namespace kxn::f16unary::detail

#endif
