#ifndef KXN_OPS_INT_UNARY_FUNCTIONS_H
#define KXN_OPS_INT_UNARY_FUNCTIONS_H

// The single-precision functions of the unary math operators, one stateless functor each, and the tile
// kernels that carry a functor over one float tile (8 rows x 2 columns x 32 channels, float index
// r * 64 + c * 32 + k). Every path of an operator computes the same float for the same argument: the
// kernels call the functor itself. Signed zeros and NaNs matter, so nothing here may be built with
// fast-math.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kxn::unary {

// (destination tile, source tile, valid rows 1..8, valid columns << 16 | valid channels).
using unary_tile32_kernel = void (*)(float *, const float *, int, unsigned);

inline float with_bits_and(float x, std::uint32_t m) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & m);
}
inline float with_bits_or(float x, std::uint32_t m) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) | m);
}
inline float with_bits_xor(float x, std::uint32_t m) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ m);
}

} // namespace kxn::unary

template <typename T> struct exp_operation {
    static constexpr const char *name = "exp";
    T operator()(T x) const { return std::exp(x); }
};
template <typename T> struct abs_operation {
    static constexpr const char *name = "abs";
    T operator()(T x) const { return kxn::unary::with_bits_and(x, 0x7FFFFFFFu); }
};
template <typename T> struct neg_operation {
    static constexpr const char *name = "neg";
    T operator()(T x) const { return kxn::unary::with_bits_xor(x, 0x80000000u); }
};
template <typename T> struct logical_not_operation {
    static constexpr const char *name = "logical_not";
    T operator()(T x) const { return x == T(0) ? T(1) : T(0); }
};
template <typename T> struct sqrt_operation {
    static constexpr const char *name = "sqrt";
    T operator()(T x) const { return std::sqrt(x); }
};
template <typename T> struct ceil_operation {
    static constexpr const char *name = "ceil";
    T operator()(T x) const { return std::ceil(x); }
};
template <typename T> struct floor_operation {
    static constexpr const char *name = "floor";
    T operator()(T x) const { return std::floor(x); }
};
template <typename T> struct round_afz_operation {
    static constexpr const char *name = "round_afz";
    T operator()(T x) const { return std::round(x); }
};
// In the default rounding mode: halves to even.
template <typename T> struct round_te_operation {
    static constexpr const char *name = "round_te";
    T operator()(T x) const { return std::nearbyint(x); }
};
template <typename T> struct tanh_operation {
    static constexpr const char *name = "tanh";
    T operator()(T x) const { return std::tanh(x); }
};
// The exponential's argument is -|x|, never positive, so it cannot overflow.
template <typename T> struct sigmoid_operation {
    static constexpr const char *name = "sigmoid";
    T operator()(T x) const {
        const T e = std::exp(kxn::unary::with_bits_or(x, 0x80000000u));
        return x < T(0) ? e / (T(1) + e) : T(1) / (T(1) + e);
    }
};
template <typename T> struct recip_operation {
    static constexpr const char *name = "reciprocal";
    T operator()(T x) const { return T(1) / x; }
};
template <typename T> struct recip_sqrt_operation {
    static constexpr const char *name = "recip_sqrt";
    T operator()(T x) const { return T(1) / std::sqrt(x); }
};
// The product overflows before the division for huge x, and -inf * 0 is a NaN: both as the formula gives.
template <typename T> struct hardswish_operation {
    static constexpr const char *name = "hardswish";
    T operator()(T x) const {
        T t = x + T(3);
        t = t < T(0) ? T(0) : t;
        t = t > T(6) ? T(6) : t;
        const T p = x * t;
        return p / T(6);
    }
};
// Zero and negative arguments give -inf, never a NaN.
template <typename T> struct log_operation {
    static constexpr const char *name = "log";
    T operator()(T x) const { return x <= T(0) ? -std::numeric_limits<T>::infinity() : std::log(x); }
};
template <typename T> struct sin_operation {
    static constexpr const char *name = "sin";
    T operator()(T x) const { return std::sin(x); }
};
template <typename T> struct cos_operation {
    static constexpr const char *name = "cos";
    T operator()(T x) const { return std::cos(x); }
};

namespace kxn::unary {

// The valid elements of a tile, one by one: with 32 channels a row's columns are one run.
template <typename F> void scalar_tile_kernel(float *dst, const float *src, int rows, unsigned packed) {
    const F f{};
    const unsigned cols = packed >> 16, chans = packed & 0xFFFFu;
    for (int r = 0; r < rows; ++r) {
        const unsigned base = unsigned(r) * 64;
        if (chans == 32) {
            for (unsigned i = base; i < base + cols * 32; ++i)
                dst[i] = f(src[i]);
        } else {
            for (unsigned c = 0; c < cols; ++c)
                for (unsigned i = base + c * 32; i < base + c * 32 + chans; ++i)
                    dst[i] = f(src[i]);
        }
    }
}

// Whole 32-lane vectors of every valid row and column with one bit operation; lanes past the valid
// channels are computed too and never stored by the tile write.
template <bool Xor, std::uint32_t Mask> void bits_tile_kernel(float *dst, const float *src, int rows, unsigned packed) {
    const unsigned cols = packed >> 16;
    auto run = [](float *d, const float *s, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            const std::uint32_t b = std::bit_cast<std::uint32_t>(s[i]);
            d[i] = std::bit_cast<float>(Xor ? b ^ Mask : b & Mask);
        }
    };
    if (cols == 2) {
        run(dst, src, unsigned(rows) * 64);
    } else {
        for (int r = 0; r < rows; ++r)
            run(dst + r * 64, src + r * 64, 32);
    }
}

// The tile kernel of a functor: bit operations on whole vectors for abs and neg, the scalar loop otherwise.
template <typename F> constexpr unary_tile32_kernel tile_kernel_of() {
    if constexpr (std::is_same_v<F, abs_operation<float>>)
        return &bits_tile_kernel<false, 0x7FFFFFFFu>;
    else if constexpr (std::is_same_v<F, neg_operation<float>>)
        return &bits_tile_kernel<true, 0x80000000u>;
    else
        return &scalar_tile_kernel<F>;
}

} // namespace kxn::unary

#endif
