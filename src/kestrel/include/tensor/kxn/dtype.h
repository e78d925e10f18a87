#ifndef KXN_DTYPE_H
#define KXN_DTYPE_H

// Element types. The information word packs what code needs to know about an element without a switch:
// bits 0-7 the size in bytes, bits 8-15 the code, bits 16-23 the kind bits (1 quantized, 2 floating point,
// 4 signed). Interface objects start with this word, so it also travels inside restored graphs.

#include <cstdint>

#include "nyra/visibility.h"

// Scoped, because `Float16` is also the name of the half-precision value class.
enum class DType : int {
    UNKNOWN = 0,
    QUInt8 = 1,
    QUInt16 = 2,
    QInt16 = 3,
    Float32 = 4,
    Int32 = 5,
    QInt32 = 6,
    QInt8 = 7,
    Float16 = 8,
    Int64 = 9,
    Multi = 255,
};

namespace kxn {

inline constexpr unsigned DTYPE_KIND_QUANTIZED = 1;
inline constexpr unsigned DTYPE_KIND_FLOAT = 2;
inline constexpr unsigned DTYPE_KIND_SIGNED = 4;

namespace dtype_detail {
constexpr std::uint32_t info_word(unsigned size, unsigned code, unsigned kind) {
    return size | code << 8 | kind << 16;
}
// Codes 1..9, indexed by code - 1. Float16 is kind 2 only: its signed bit is not set, unlike Float32's.
inline constexpr std::uint32_t info_table[9] = {
    info_word(1, 1, DTYPE_KIND_QUANTIZED),
    info_word(2, 2, DTYPE_KIND_QUANTIZED),
    info_word(2, 3, DTYPE_KIND_QUANTIZED | DTYPE_KIND_SIGNED),
    info_word(4, 4, DTYPE_KIND_FLOAT | DTYPE_KIND_SIGNED),
    info_word(4, 5, DTYPE_KIND_SIGNED),
    info_word(4, 6, DTYPE_KIND_QUANTIZED | DTYPE_KIND_SIGNED),
    info_word(1, 7, DTYPE_KIND_QUANTIZED | DTYPE_KIND_SIGNED),
    info_word(2, 8, DTYPE_KIND_FLOAT),
    info_word(8, 9, DTYPE_KIND_SIGNED),
};
static_assert(sizeof(info_table) / sizeof(info_table[0]) == 9, "one word per code 1..9");
} // namespace dtype_detail

// The information word, usable in constant expressions (interface classes fix theirs at compile time).
// UNKNOWN, Multi and every code outside 1..9 give 0: a caller that needs a size must hold a real type.
constexpr std::uint32_t dtype_info_word(DType d) {
    const unsigned code = static_cast<unsigned>(d);
    return code - 1u < 9u ? dtype_detail::info_table[code - 1u] : 0u;
}

constexpr unsigned info_element_size(std::uint32_t info) {
    return info & 0xFFu;
}
constexpr DType info_dtype(std::uint32_t info) {
    return static_cast<DType>((info >> 8) & 0xFFu);
}
constexpr unsigned info_kind(std::uint32_t info) {
    return (info >> 16) & 0xFFu;
}
constexpr bool info_is_quantized(std::uint32_t info) {
    return (info_kind(info) & DTYPE_KIND_QUANTIZED) != 0;
}

constexpr unsigned dtype_element_size(DType d) {
    return info_element_size(dtype_info_word(d));
}

} // namespace kxn

// Exported for op packages.
NYRA_EXPORT const char *DType_name(DType d);
NYRA_EXPORT unsigned DType_info(DType d);

#endif
