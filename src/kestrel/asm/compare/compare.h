#ifndef KXN_ASM_COMPARE_H
#define KXN_ASM_COMPARE_H

// Tile comparison kernels: two tiles of quantized codes (or 32-bit integers) compared code by code into a
// tile of 8-bit truth codes, 1 for true and 0 for false.
//
// Per code pair (a, b) of 8- or 16-bit inputs with offsets o1, o2 and multipliers M1, M2:
//   X1 = 127 (a - o1), X2 = 127 (b - o2)                   (32-bit, wrapping)
//   A = X1, B = X2                                          when M1 == M2
//   A = sat32(floor(X1 M1 / 2^31)), B likewise with M2      otherwise
//   out = rel(A, B)                                         signed 32-bit comparison
// 32-bit integer inputs compare the values themselves.
//
// Layouts (128-byte vectors): the 8-bit kernel maps vector k of each input to output vector k, byte for
// byte. The 16-bit kernel maps vectors 2k and 2k + 1 (one tile row, 128 codes) to the 128 bytes at
// out + 256 k, byte p from code 2p (p < 32), 2(p - 32) + 1 (< 64), 64 + 2(p - 64) (< 96) and 64 + 2(p - 96)
// + 1: the paired columns of a 16-bit row in the column order of an 8-bit row. The 32-bit row kernel
// compares two 64-word rows (two columns each) of each input into 128 bytes: the first row's columns, then
// the second's.

#include <cstdint>

#include "dispatch/kernel_list.h"

#include "dispatch/kernel_list.h"

namespace kxn::compare {

enum class Rel : std::uint8_t { eq, ne, lt, le, gt, ge };

inline constexpr std::int32_t kPrecision = 127;
// The multiplier that stands for 1.0 once the scales differ (not 2^31).
inline constexpr std::int32_t kUnitMultiplier = 2147451392;

struct Multipliers {
    std::int32_t m1, m2;
};
// The multipliers for input scales s1 and s2: (1, 1) for equal scales, else the unit on the first input and
// s2 / s1 in units of the unit on the second. A ratio whose multiplier leaves the 32-bit range puts the
// unit on the second input and s1 / s2 on the first instead, so that both still stand for real values.
Multipliers compare_multipliers(float s1, float s2);

constexpr bool apply(Rel r, std::int32_t a, std::int32_t b) {
    switch (r) {
    case Rel::eq:
        return a == b;
    case Rel::ne:
        return a != b;
    case Rel::lt:
        return a < b;
    case Rel::le:
        return a <= b;
    case Rel::gt:
        return a > b;
    case Rel::ge:
        return a >= b;
    }
    return false;
}

// The compared value of one code.
constexpr std::int32_t centred(std::int32_t code, std::int32_t offset) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(code) - static_cast<std::uint32_t>(offset)) *
                                     static_cast<std::uint32_t>(kPrecision));
}
constexpr std::int32_t rescaled(std::int32_t x, std::int32_t m) {
    const std::int64_t p = (std::int64_t(x) * m) >> 31;
    return static_cast<std::int32_t>(p > INT32_MAX ? INT32_MAX : p < INT32_MIN ? INT32_MIN : p);
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "compare/compare_kernels.inc"
#undef KXN_KERNEL

// Scalar references with the same contracts.
namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "compare/compare_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::compare

#endif
