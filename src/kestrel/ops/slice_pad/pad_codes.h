#ifndef KXN_OPS_INT_PAD_CODES_H
#define KXN_OPS_INT_PAD_CODES_H

// How the padding and slice-and-pad element loops store a real value and convert a copied element, per
// element kind: quantized codes are requantized from the input's parameters to the output's (rounded half
// to even, clamped; NaN giving the lowest unsigned code or -1 for 32-bit codes), plain 32-bit integers go
// through float, floats and fp16 values are copied.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "kxn/float16.h"

namespace kxn::pad_codes {

// How an instance stores a real value and converts a copied element.
enum class Kind { f32, f16, u8, u16, i32, int32 };

template <Kind K> struct Codes;
template <> struct Codes<Kind::f32> { using E = float; };
template <> struct Codes<Kind::f16> { using E = Float16; };
template <> struct Codes<Kind::u8> { using E = std::uint8_t; };
template <> struct Codes<Kind::u16> { using E = std::uint16_t; };
template <> struct Codes<Kind::i32> { using E = std::int32_t; };
template <> struct Codes<Kind::int32> { using E = std::int32_t; };

struct Quant {
    float in_scale, out_recip, out_offset;
    int in_offset;
};

// Rounded half to even and saturated to the signed 32-bit range.
inline std::int32_t saturate_i32(float x) {
    const float r = std::nearbyint(x);
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

template <Kind K> typename Codes<K>::E quantize(float x, const Quant &q) {
    using E = typename Codes<K>::E;
    if constexpr (K == Kind::f32) {
        return x;
    } else if constexpr (K == Kind::f16) {
        return Float16(x);
    } else if constexpr (K == Kind::int32) {
        return saturate_i32(x);
    } else {
        const float y = std::fmaf(x, q.out_recip, q.out_offset);
        if constexpr (K == Kind::i32) {
            if (y != y) return -1;
            return saturate_i32(y);
        } else {
            constexpr float hi = K == Kind::u8 ? 255.0f : 65535.0f;
            if (y != y) return 0;
            return static_cast<E>(std::clamp(std::nearbyint(y), 0.0f, hi));
        }
    }
}

template <Kind K> typename Codes<K>::E convert(typename Codes<K>::E v, const Quant &q) {
    if constexpr (K == Kind::f32 || K == Kind::f16) {
        return v;
    } else if constexpr (K == Kind::int32) {
        // Through float: magnitudes above 2^24 lose their low bits.
        return saturate_i32(static_cast<float>(v));
    } else if constexpr (K == Kind::i32) {
        return quantize<K>(q.in_scale * (static_cast<float>(v) - static_cast<float>(q.in_offset)), q);
    } else {
        return quantize<K>(q.in_scale * static_cast<float>(int(v) - q.in_offset), q);
    }
}

} // namespace kxn::pad_codes

#endif
