#ifndef KXN_OPS_SHARED_TABLEGEN_H
#define KXN_OPS_SHARED_TABLEGEN_H

// The 256-entry lookup table of an 8-bit code function: for each input code i the code of f(x), x the real
// value i stands for, in the order the 8-bit table-lookup operators apply it (u8_lookup_table).

#include <cmath>
#include <cstdint>
#include <functional>

#include "code_range.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/interface.h"
#include "kxn/tensor.h"

namespace kxn {

// Where the code of input i sits in the table: the lookup reads bytes in pairs of halves.
constexpr unsigned u8_lookup_index(unsigned i) {
    return ((i >> 6) & 1u) | (i & 0x80u) | ((i << 1) & 0x7Eu);
}

// A code from a real value: out's offset plus y times out's reciprocal scale in one rounding, to nearest
// with ties to even, clamped to 0..255; NaN gives 0, infinities the ends.
inline std::uint8_t tablegen_code(float y, float scale_recip, std::int32_t offset) {
    const float v = std::fmaf(y, scale_recip, static_cast<float>(offset));
    if (std::isnan(v)) return 0;
    const float r = std::nearbyint(v);
    if (r <= 0.0f) return 0;
    constexpr std::uint8_t top = ops::max_code<std::uint8_t>();
    if (r >= static_cast<float>(top)) return top;
    return static_cast<std::uint8_t>(r);
}

// Writes the table into the first 256 bytes of out's data. The caller ensures out holds them. An empty
// function throws std::bad_function_call.
template <typename OutT>
void tablegen_u8(OutT &out, const Tensor &scale, const Tensor &offset, const std::function<float(float)> &f) {
    const float s = ops::scalar_at_origin(scale);
    const float o = ops::scalar_at_origin(offset);
    const float recip = out.interface_scale_recip();
    const std::int32_t zo = out.interface_offset();
    auto *table = static_cast<std::uint8_t *>(out.storage);
    for (unsigned i = 0; i < 256; ++i) {
        const float x = s * (static_cast<float>(i) - o);
        table[u8_lookup_index(i)] = tablegen_code(f(x), recip, zo);
    }
}

} // namespace kxn

#endif
