#ifndef KXN_ASM_SQNORM_LANES_H
#define KXN_ASM_SQNORM_LANES_H

// The per-code steps of the sqnorm kernels, shared by the fast loops and their references so that both
// round and saturate alike: branch-free, so that the loops around them vectorise.

#include <bit>
#include <cstdint>

#include "kxn/float16.h"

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
// p rounded to binary16 (nearest even), truncated toward zero and saturated to int16.
inline std::int32_t half_trunc16(float p) {
    const std::uint16_t h = kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(p));
    const float v = std::bit_cast<float>(kxn::fp16::to_float_bits(h));
    const float c = v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v;
    return static_cast<std::int32_t>(c == c ? c : 0.0f);
}
// The local-response codes of one element (factor f, code q).
inline std::uint8_t lrn_code_u8(float f, std::uint32_t q, std::int32_t offset_x, std::int32_t offset_out) {
    const float v = f * static_cast<float>(q) + f * static_cast<float>(-static_cast<std::int64_t>(offset_x));
    return static_cast<std::uint8_t>(clamp64(std::int64_t(trunc_sat32(v)) + offset_out, 0, 255));
}
inline std::uint16_t lrn_code_u16(float f, std::uint32_t q, std::int32_t offset_x, std::int32_t offset_out) {
    float v = f * static_cast<float>(q) + f * static_cast<float>(-static_cast<std::int64_t>(offset_x));
    v = v + static_cast<float>(offset_out);
    v = v > 0.0f ? v : 0.0f; // NaN goes to 0 too
    v = v < 65535.0f ? v : 65535.0f;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(v));
}
// The L2 codes of one element: p = (q - offset_x) g.
inline float l2_product(std::uint32_t q, std::int32_t offset_x, float g) {
    return static_cast<float>(static_cast<std::int64_t>(q) - offset_x) * g;
}
inline std::uint8_t l2_code_u8_half(float p, std::int32_t offset_out) {
    return static_cast<std::uint8_t>(clamp64(std::int64_t(half_trunc16(p)) + offset_out, 0, 255));
}
inline std::uint8_t l2_code_u8_trunc(float p, std::int32_t offset_out) {
    return static_cast<std::uint8_t>(clamp64(std::int64_t(trunc_sat32(p)) + offset_out, 0, 255));
}
inline std::uint16_t l2_code_u16(float p, std::int32_t offset_out) {
    return static_cast<std::uint16_t>(clamp64(std::int64_t(trunc_sat32(p)) + offset_out, 0, 65535));
}

} // namespace kxn::sqnorm

#endif
