#ifndef KXN_ASM_SQNORM_LANES_H
#define KXN_ASM_SQNORM_LANES_H

// The per-code steps of the sqnorm kernels, shared by the fast loops and their references so that both
// round and saturate alike: branch-free, so that the loops around them vectorise.

#include <bit>
#include <cstdint>

namespace kxn::sqnorm {

// Toward zero into int32, saturating; NaN gives 0.
inline std::int32_t trunc_sat32(float x) {
    const float c = x >= 2147483520.0f ? 2147483520.0f : x <= -2147483648.0f ? -2147483648.0f : x;
    const std::int32_t t = static_cast<std::int32_t>(c == c ? c : 0.0f);
    return x >= 2147483648.0f ? INT32_MAX : t;
}
inline std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// p rounded to binary16 (nearest even), truncated toward zero and saturated to int16. The rounding is done
// on p's own bits, its significand cut to binary16's 11 bits: that is binary16's rounding wherever binary16
// is normal, and below 2^-14 (where binary16 would round more coarsely) both truncate to 0; everything from
// 32767.5 up saturates either way. NaN gives 0.
inline std::int32_t half_trunc16(float p) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(p);
    const std::uint32_t ax = b & 0x7FFFFFFFu;
    const std::uint32_t r = (ax + 0xFFFu + ((ax >> 13) & 1u)) & ~0x1FFFu;
    const float v = std::bit_cast<float>(r | (b & 0x80000000u));
    const float c = v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v;
    return ax > 0x7F800000u ? 0 : static_cast<std::int32_t>(c);
}
// The 8-bit codes of a truncated value t of int16 range: plus offset_out, to 0 .. 255 (an offset beyond
// +-65536 gives the same codes as one at that bound), in 32-bit lanes.
inline std::uint8_t u8_of(std::int32_t t, std::int32_t offset_out) {
    const std::int32_t o = offset_out < -65536 ? -65536 : offset_out > 65536 ? 65536 : offset_out;
    const std::int32_t v = t + o;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
// Codes (at most 16 bits) as floats through int32, which the vector units convert directly.
inline float code_f(std::uint32_t q) {
    return static_cast<float>(static_cast<std::int32_t>(q));
}
// The local-response codes of one element (factor f, code q; m = -offset_x as a float).
inline std::uint8_t lrn_code_u8(float f, std::uint32_t q, float m, std::int32_t offset_out) {
    const float v = f * code_f(q) + f * m;
    return static_cast<std::uint8_t>(clamp64(std::int64_t(trunc_sat32(v)) + offset_out, 0, 255));
}
inline std::uint16_t lrn_code_u16(float f, std::uint32_t q, float m, float offset_out) {
    float v = f * code_f(q) + f * m;
    v = v + offset_out;
    v = v > 0.0f ? v : 0.0f; // NaN goes to 0 too
    v = v < 65535.0f ? v : 65535.0f;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(v));
}
inline float neg_offset(std::int32_t offset_x) {
    return static_cast<float>(-static_cast<std::int64_t>(offset_x));
}
// The L2 codes of one element: p = (q - offset_x) g, the difference exact in 32 bits (offsets below
// -(2^31 - 2^16), outside any code range, count as that bound).
inline std::int32_t l2_offset(std::int32_t offset_x) {
    constexpr std::int32_t lo = -2147418112;
    return offset_x < lo ? lo : offset_x;
}
inline float l2_product(std::uint32_t q, std::int32_t offset_x, float g) {
    return static_cast<float>(static_cast<std::int32_t>(q) - offset_x) * g;
}
// |q - offset| of a code (at most 16 bits) for any offset, exact in 32 bits.
inline std::uint32_t abs_diff(std::uint32_t q, std::int32_t offset) {
    const auto uq = q, uo = static_cast<std::uint32_t>(offset);
    return static_cast<std::int32_t>(q) >= offset ? uq - uo : uo - uq;
}
inline std::uint8_t l2_code_u8_half(float p, std::int32_t offset_out) {
    return u8_of(half_trunc16(p), offset_out);
}
inline std::uint8_t l2_code_u8_trunc(float p, std::int32_t offset_out) {
    return static_cast<std::uint8_t>(clamp64(std::int64_t(trunc_sat32(p)) + offset_out, 0, 255));
}
inline std::uint16_t l2_code_u16(float p, std::int32_t offset_out) {
    return static_cast<std::uint16_t>(clamp64(std::int64_t(trunc_sat32(p)) + offset_out, 0, 65535));
}

} // namespace kxn::sqnorm

#endif
