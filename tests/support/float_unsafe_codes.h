#ifndef TESTS_SUPPORT_FLOAT_UNSAFE_CODES_H
#define TESTS_SUPPORT_FLOAT_UNSAFE_CODES_H

// Codes that a copy through a single-precision real would change, for the suites of copies that must keep
// every code: 32-bit integers beyond 2^24 (and the extremes around them), and fp16 NaNs whose payload or
// quiet bit a conversion could alter.

#include <cstdint>
#include <limits>
#include <vector>

namespace support {

inline std::vector<std::int32_t> float_unsafe_int32() {
    return {16777215,
            16777216,
            16777217,
            16777219,
            -16777217,
            123456789,
            999999999,
            std::numeric_limits<std::int32_t>::max(),
            std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::min() + 1,
            0,
            -1,
            (1 << 30) | 1,
            33554435,
            2147483583,
            -123456789};
}

inline std::vector<std::uint16_t> float_unsafe_fp16() {
    return {0x7C01, 0xFE01, 0x7D55, 0x8000, 0x7BFF, 0xFC00, 0x0001, 0x3C00};
}

} // namespace support

#endif
