#ifndef KXN_QUANTIZE_H
#define KXN_QUANTIZE_H

// The element arithmetic behind the interfaces: how a stored code relates to a real value for each element
// type. Quantized codes mean scale x (code - offset). Interface classes and the per-type method table call
// these; nothing here reads a stream.
//
// On this host a float-to-int conversion of a NaN or an out-of-range value is undefined (and x86 answers
// INT_MIN), so every rounding below handles NaN and saturation itself.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kxn/dtype.h"
#include "kxn/float16.h"

namespace kxn {

// Quantization parameters in the order interface records hold them. The reciprocal is always computed
// from the scale, never read.
struct QParms {
    std::int32_t offset;
    float scale;
    float scale_recip;
};
static_assert(sizeof(QParms) == 12 && alignof(QParms) == 4);

// Correctly rounded float division; a zero scale gives an infinite reciprocal.
inline float quant_reciprocal(float scale) {
    return 1.0f / scale;
}
inline QParms make_qparms(std::int32_t offset, float scale) {
    return {offset, scale, quant_reciprocal(scale)};
}

namespace quant_detail {
// Round a finite float within the range of I to the nearest integer, ties to even. Floats at or
// above 2^23 in magnitude are integers already, and (I)v truncates exactly below that.
template <typename I> constexpr I round_in_range(float v) {
    I t = static_cast<I>(v);
    const float frac = v - static_cast<float>(t); // exact
    if (frac > 0.5f || (frac == 0.5f && (t & 1)))
        ++t;
    else if (frac < -0.5f || (frac == -0.5f && (t & 1)))
        --t;
    return t;
}
} // namespace quant_detail

// Nearest integer, ties to even; NaN gives -1; values beyond the range saturate.
constexpr std::int32_t round_to_int32_sat(float v) {
    if (v != v) return -1;
    if (v >= 0x1p31f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -0x1p31f) return std::numeric_limits<std::int32_t>::min();
    return quant_detail::round_in_range<std::int32_t>(v);
}
constexpr std::int64_t round_to_int64_sat(float v) {
    if (v != v) return -1;
    if (v >= 0x1p63f) return std::numeric_limits<std::int64_t>::max();
    if (v <= -0x1p63f) return std::numeric_limits<std::int64_t>::min();
    return quant_detail::round_in_range<std::int64_t>(v);
}

// The code before the element type's clamp: one fused multiply-add, then rounding to a saturated int32.
inline std::int32_t quantize_unclamped(float x, const QParms &q) {
    return round_to_int32_sat(std::fma(x, q.scale_recip, static_cast<float>(q.offset)));
}

template <typename T>
inline constexpr bool is_quant_code_v =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t>;

// Quantize to a code of type T, clamped to T's range (so a NaN gives 0 for unsigned codes, -1 for signed).
template <typename T> inline T quantize(float x, const QParms &q) {
    static_assert(is_quant_code_v<T>, "quantized codes are 8, 16 or 32 bits");
    const std::int32_t v = quantize_unclamped(x, q);
    if constexpr (std::is_same_v<T, std::int32_t>) {
        return v;
    } else {
        constexpr std::int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
        return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
    }
}

// Real value of a code. For 8- and 16-bit codes the difference is taken in (32-bit, wrapping) integer
// arithmetic; for 32-bit codes both sides are converted to float first.
template <typename T> inline float dequantize(T code, const QParms &q) {
    static_assert(is_quant_code_v<T>, "quantized codes are 8, 16 or 32 bits");
    if constexpr (std::is_same_v<T, std::int32_t>) {
        return q.scale * (static_cast<float>(code) - static_cast<float>(q.offset));
    } else {
        const auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(code)) -
                                                    static_cast<std::uint32_t>(q.offset));
        return q.scale * static_cast<float>(diff);
    }
}

// Writing a float into an fp16 element: beyond +-65504 (2047 x 2^5) gives the infinity of that sign,
// even where rounding to nearest would give 65504; everything else, NaN included, converts as usual.
constexpr ::Float16 float_to_fp16_sat(float x) {
    if (x > 65504.0f) return ::Float16::from_bits(0x7C00u);
    if (x < -65504.0f) return ::Float16::from_bits(0xFC00u);
    return float_to_fp16_rne(x);
}

// Interface hash of quantization parameters: offset x 67169 XOR (scale bits << 1), unsigned 32-bit.
std::uint32_t qparms_hash(const QParms &q);
// Ordering of interfaces: by offset (signed), then by scale; equal scales (as floats) give 0, and a NaN
// scale never compares equal or less, so it gives 1.
int qparms_compare(const QParms &a, const QParms &b);
// Equal offsets and scales equal as floats (a NaN scale is never equal).
bool qparms_equal(const QParms &a, const QParms &b);

// Per element type: the code type and the float read and write of one element in memory (any
// alignment). Unquantized types ignore the parameters.
template <DType D> struct ElementCodec;

template <> struct ElementCodec<DType::UNKNOWN> {
    static float read(const QParms &, const void *) { return 0.0f; }
    static void write(const QParms &, void *, float) {}
};

namespace quant_detail {
template <typename T> inline T load(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> inline void store(void *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename T> struct QuantCodec {
    using code_type = T;
    static float read(const QParms &q, const void *p) { return dequantize(load<T>(p), q); }
    static void write(const QParms &q, void *p, float x) { store(p, quantize<T>(x, q)); }
};
} // namespace quant_detail

template <> struct ElementCodec<DType::QUInt8> : quant_detail::QuantCodec<std::uint8_t> {};
template <> struct ElementCodec<DType::QUInt16> : quant_detail::QuantCodec<std::uint16_t> {};
template <> struct ElementCodec<DType::QInt16> : quant_detail::QuantCodec<std::int16_t> {};
template <> struct ElementCodec<DType::QInt32> : quant_detail::QuantCodec<std::int32_t> {};
template <> struct ElementCodec<DType::QInt8> : quant_detail::QuantCodec<std::int8_t> {};

template <> struct ElementCodec<DType::Float32> {
    using code_type = float;
    static float read(const QParms &, const void *p) { return quant_detail::load<float>(p); }
    static void write(const QParms &, void *p, float x) { quant_detail::store(p, x); }
};

template <> struct ElementCodec<DType::Int32> {
    using code_type = int;
    static float read(const QParms &, const void *p) { return static_cast<float>(quant_detail::load<int>(p)); }
    static void write(const QParms &, void *p, float x) { quant_detail::store<int>(p, round_to_int32_sat(x)); }
};

template <> struct ElementCodec<DType::Float16> {
    using code_type = ::Float16;
    static float read(const QParms &, const void *p) {
        return static_cast<float>(::Float16::from_bits(quant_detail::load<std::uint16_t>(p)));
    }
    static void write(const QParms &, void *p, float x) { quant_detail::store(p, float_to_fp16_sat(x).bits); }
};

template <> struct ElementCodec<DType::Int64> {
    using code_type = long long;
    static float read(const QParms &, const void *p) { return static_cast<float>(quant_detail::load<long long>(p)); }
    static void write(const QParms &, void *p, float x) { quant_detail::store<long long>(p, round_to_int64_sat(x)); }
};

} // namespace kxn

#endif
