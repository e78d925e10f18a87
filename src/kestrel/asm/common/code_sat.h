#ifndef KXN_ASM_COMMON_CODE_SAT_H
#define KXN_ASM_COMMON_CODE_SAT_H

// The saturations and the rounding shift of the integer code models, written in 64 bits so that nothing wraps
// by accident: the families that state their per-code arithmetic as such a model share these.

#include <cstdint>

namespace kxn::code_sat {

constexpr std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
constexpr std::int64_t sat_u8(std::int64_t v) {
    return clamp64(v, 0, 255);
}
constexpr std::int64_t sat_u16(std::int64_t v) {
    return clamp64(v, 0, 65535);
}
constexpr std::int64_t sat16(std::int64_t v) {
    return clamp64(v, -32768, 32767);
}
constexpr std::int64_t sat32(std::int64_t v) {
    return clamp64(v, INT32_MIN, INT32_MAX);
}
// v / 2^s rounded half up; >> on negative values is the arithmetic shift (C++20), so these are floors.
constexpr std::int64_t round_shift(std::int64_t v, unsigned s) {
    return s == 0 ? v : (v + (std::int64_t(1) << (s - 1))) >> s;
}

} // namespace kxn::code_sat

#endif
