#ifndef KXN_ASM_COMMON_TANH_POLY_H
#define KXN_ASM_COMMON_TANH_POLY_H

// The fixed-point tanh of the smooth activations: tanh(|x|) in Q15 from u = |x| 3/16 65536 (|x| up to 16/3)
// through 16 cubic segments. The change of variable v = (65535 - u)^2 / 65536 crowds the segments where
// tanh bends, so that the last one (small |x|) is short and the first one (the flat tail) long. The 16-bit
// tanh, sigmoid and swish and the fp16 tanh, sigmoid, gelu and swish all evaluate this one polynomial.

#include <cstdint>

namespace kxn::approx {

// Segment s: c3 at 2s, c1 at 2s + 1, c2 at 32 + 2s, c0 at 33 + 2s, so that a halfword lookup by segment
// returns each coefficient from one vector.
inline constexpr std::int16_t tanh_poly_coeffs[64] = {
    // (c3, c1) of segments 0 .. 15
    -1125, -58, -742, -117, -1192, -250, -1725, -475, -2424, -837, -3266, -1392, -4178, -2214, -5006, -3385, -5405,
    -4987, -4952, -7078, -3158, -9658, 262, -12622, 4941, -15726, 9594, -18595, 12789, -20788, 13087, -21927,
    // (c2, c0) of segments 0 .. 15
    -36, 32766, -390, 32746, -672, 32702, -1115, 32613, -1760, 32453, -2667, 32179, -3894, 31735, -5465, 31044, -7354,
    30007, -9406, 28509, -11296, 26426, -12509, 23647, -12443, 20101, -10586, 15800, -6953, 10858, -2101, 5494};

// tanh(|x|) in Q15 (0 .. 32766) for u in 0 .. 65535, from a coefficient vector laid out as
// tanh_poly_coeffs. Every product is rounded to Q15 half up and every sum saturated to 16 bits, as the
// vector unit's rounding multiply-add does; 32-bit lanes hold each step exactly.
constexpr std::int32_t tanh_poly_q15(std::uint32_t u, const std::int16_t *coeffs) {
    const std::int32_t w = 65535 - static_cast<std::int32_t>(u & 0xFFFFu);
    const std::int32_t v =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(w)) >> 16);
    const std::int32_t s = v >> 12, t = v & 4095;
    const std::int32_t c3 = coeffs[2 * s], c1 = coeffs[2 * s + 1];
    const std::int32_t c2 = coeffs[32 + 2 * s], c0 = coeffs[33 + 2 * s];
    auto step = [](std::int32_t a, std::int32_t x, std::int32_t c) {
        const std::int32_t y = ((2 * a * x + 32768) >> 16) + c;
        return y < -32768 ? -32768 : y > 32767 ? 32767 : y;
    };
    std::int32_t a = c3;
    a = step(a, t, c2);
    a = step(a, t, c1);
    a = step(a, 2 * t, c0);
    return a;
}
constexpr std::int32_t tanh_poly_q15(std::uint32_t u) {
    return tanh_poly_q15(u, tanh_poly_coeffs);
}

} // namespace kxn::approx

#endif
