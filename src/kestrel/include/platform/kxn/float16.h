#ifndef KXN_FLOAT16_H
#define KXN_FLOAT16_H

// IEEE binary16 values with software arithmetic. The rounding is our own and deliberately not what a
// hardware half unit does: results in the subnormal range are truncated, not rounded, and the product is
// rounded twice. Hardware half conversions must therefore never be used to produce these values, except
// where the inputs are known to stay out of the ranges where the two differ (the kernels that do so say why
// and are tested bit for bit against this rule).
//
// Layout: bit 15 sign, bits 10-14 exponent (bias 15), bits 0-9 fraction. Arithmetic that makes a NaN
// makes 0x7E00; a signalling float NaN converts to 0x7D00.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nyra/visibility.h"

namespace kxn::fp16 {

constexpr bool is_nan(std::uint16_t h) {
    return (h & 0x7FFFu) > 0x7C00u;
}
constexpr bool is_inf(std::uint16_t h) {
    return (h & 0x7FFFu) == 0x7C00u;
}
constexpr bool is_finite(std::uint16_t h) {
    return (h & 0x7C00u) != 0x7C00u;
}
constexpr bool is_zero(std::uint16_t h) {
    return (h & 0x7FFFu) == 0;
}

// A finite nonzero value as m x 2^(e-10) with bit 10 the highest set bit of m.
struct Decomposed {
    std::uint32_t m;
    int e;
};

constexpr Decomposed decompose(std::uint16_t h) {
    const std::uint32_t field = (h >> 10) & 0x1Fu;
    const std::uint32_t frac = h & 0x3FFu;
    if (field != 0) return {frac | 0x400u, static_cast<int>(field) - 15};
    const int lz = std::countl_zero(frac); // 22..31
    return {frac << (lz - 21), 7 - lz};    // e from -15 down to -24
}

// The common packing of a result: sign (0 or 0x8000), a nonzero magnitude m, and the exponent u that bit
// 10 of m carries (value m x 2^(u-10), m not necessarily normalized).
constexpr std::uint16_t pack(std::uint16_t sign, std::uint32_t m, int u) {
    const int p = 31 - std::countl_zero(m);
    int E = u + p - 10;
    if (E > 15) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (E < -14) {
        // Subnormal or zero: the bits below 2^-24 are dropped, not rounded.
        const int shift = -14 - u;
        std::uint32_t frac;
        if (shift >= 0)
            frac = shift > 31 ? 0u : m >> shift;
        else
            frac = m << -shift; // fits: the value is below 2^-14
        return static_cast<std::uint16_t>(sign | frac);
    }
    if (p < 10) {
        m <<= 10 - p;
    } else if (p > 10) {
        const int k = p - 10;
        std::uint32_t kept = m >> k;
        const bool round = (m >> (k - 1)) & 1u;
        const bool sticky = (m & ((1u << (k - 1)) - 1u)) != 0;
        if (round && (sticky || (kept & 1u))) ++kept;
        m = kept;
        if (m == 2048u) {
            m >>= 1;
            if (++E > 15) return static_cast<std::uint16_t>(sign | 0x7C00u);
        }
    }
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(E + 15) << 10 | (m & 0x3FFu));
}

constexpr std::uint16_t add(std::uint16_t a, std::uint16_t b) {
    if (is_nan(a)) return a;
    if (is_nan(b)) return b;
    const bool inf_a = is_inf(a), inf_b = is_inf(b);
    if (inf_a && inf_b) return ((a ^ b) & 0x8000u) ? 0x7E00u : a;
    if (inf_a) return a;
    if (inf_b) return b;
    if (is_zero(a)) return b; // so (+0) + (-0) is -0
    if (is_zero(b)) return a;
    const Decomposed A = decompose(a), B = decompose(b);
    if (A.e - B.e > 11) return a;
    if (B.e - A.e > 11) return b;
    const int u = A.e < B.e ? A.e : B.e;
    std::int32_t ma = static_cast<std::int32_t>(A.m << (A.e - u));
    std::int32_t mb = static_cast<std::int32_t>(B.m << (B.e - u));
    if (a & 0x8000u) ma = -ma;
    if (b & 0x8000u) mb = -mb;
    const std::int32_t sum = ma + mb;
    if (sum == 0) return 0;
    return sum < 0 ? pack(0x8000u, static_cast<std::uint32_t>(-sum), u) : pack(0, static_cast<std::uint32_t>(sum), u);
}

constexpr std::uint16_t mul(std::uint16_t a, std::uint16_t b) {
    const std::uint16_t s = (a ^ b) & 0x8000u;
    if (!is_finite(a) || !is_finite(b)) {
        if (is_nan(a)) return a;
        if (is_nan(b)) return b;
        if (!is_zero(a) && !is_zero(b)) return static_cast<std::uint16_t>(s | 0x7C00u);
        return 0x7E00u; // infinity times zero
    }
    if (is_zero(a) || is_zero(b)) return s;
    const Decomposed A = decompose(a), B = decompose(b);
    const std::uint32_t P = A.m * B.m; // 21 or 22 bits, exact
    // First rounding to the product's top 11 or 12 bits; the packing may round once more without knowing
    // what was dropped here.
    std::uint32_t m = P >> 10;
    if (((P >> 9) & 1u) && ((P & 0x1FFu) || (m & 1u))) ++m;
    return pack(s, m, A.e + B.e);
}

// Conversion from float exactly as the packing states it; the reference for the branch-free form below.
constexpr std::uint16_t from_float_bits_ref(std::uint32_t x) {
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t field = (x >> 23) & 0xFFu;
    const std::uint32_t frac = x & 0x7FFFFFu;
    if (field == 0) return sign; // zero or float subnormal
    if (field == 255) {
        if (frac == 0) return static_cast<std::uint16_t>(sign | 0x7C00u);
        return (x & 0x400000u) ? 0x7E00u : 0x7D00u;
    }
    const std::uint32_t S = frac | 0x800000u;
    std::uint32_t m = S >> 13;
    if (((S >> 12) & 1u) && ((S & 0xFFFu) || (m & 1u))) ++m;
    return pack(sign, m, static_cast<int>(field) - 127);
}

// All-ones when c holds, else zero. The selects below are masks rather than conditionals so that the
// compiler keeps every lane's arithmetic unconditional and the array loops vectorise.
constexpr std::uint32_t lane_mask(bool c) {
    return 0u - static_cast<std::uint32_t>(c);
}

// Branch-free conversion from float, same results as from_float_bits_ref for every pattern.
constexpr std::uint16_t from_float_bits(std::uint32_t x) {
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    const std::uint32_t ax = x & 0x7FFFFFFFu;
    // Round the significand to 11 bits in place; a carry moves into the exponent as it should.
    const std::uint32_t r = (ax + 0xFFFu + ((ax >> 13) & 1u)) & ~0x1FFFu;
    // Normal range, and everything from 65520 up saturated to the infinity pattern.
    const std::uint32_t biased = (r >> 13) - (112u << 10);
    const std::uint32_t normal = biased < 0x7C00u ? biased : 0x7C00u;
    // Below 2^-14 after rounding: the fraction is the rounded value times 2^24, truncated. The scaling is
    // exact, and float zeros and subnormals come out as 0. Other lanes feed 0 to the int conversion, so it
    // never leaves the int range.
    const std::uint32_t is_small = lane_mask(r < 0x38800000u);
    const float scaled = std::bit_cast<float>(r & is_small) * 0x1p24f;
    const std::uint32_t sub = static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled));
    const std::uint32_t h = sub | (normal & ~is_small) | sign;
    // A NaN loses sign and payload: 0x7E00 when quiet, 0x7D00 when signalling.
    const std::uint32_t nan = 0x7D00u + ((ax >> 14) & 0x100u);
    const std::uint32_t is_nan = lane_mask(ax > 0x7F800000u);
    return static_cast<std::uint16_t>((nan & is_nan) | (h & ~is_nan));
}

// The reductions' conversion from float: as from_float_bits, except that every magnitude beyond 65504 (the
// largest finite value) gives the infinity of its sign, where from_float_bits still rounds values below
// 65520 down to 65504.
constexpr std::uint16_t from_float_bits_inf_beyond_max(std::uint32_t x) {
    const std::uint32_t ax = x & 0x7FFFFFFFu;
    const std::uint32_t beyond = lane_mask(ax > 0x477FE000u && ax <= 0x7F800000u);
    const std::uint32_t inf = ((x >> 16) & 0x8000u) | 0x7C00u;
    return static_cast<std::uint16_t>((inf & beyond) | (from_float_bits(x) & ~beyond));
}

// Conversion to float, exact for every finite value. A NaN keeps its sign and its fraction in the low
// bits of the float's fraction; the float's quiet bit stays clear, so converting back gives 0x7D00.
constexpr std::uint32_t to_float_bits(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t em = h & 0x7FFFu;
    const std::uint32_t normal = (em << 13) + (112u << 23);
    // Subnormal: fraction x 2^-24, exact in float.
    const std::uint32_t sub =
        std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<std::int32_t>(em)) * 0x1p-24f);
    const std::uint32_t special = 0x7F800000u | (em & 0x3FFu);
    const std::uint32_t is_sub = lane_mask(em < 0x400u);
    const std::uint32_t is_special = lane_mask(em >= 0x7C00u);
    std::uint32_t r = (sub & is_sub) | (normal & ~is_sub);
    r = (special & is_special) | (r & ~is_special);
    return sign | r;
}

} // namespace kxn::fp16

class Float16 {
public:
    std::uint16_t bits;

    Float16() = default;
    // Converts the value; use from_bits for a bit pattern.
    constexpr Float16(float f) : bits(kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(f))) {}
    static constexpr Float16 from_bits(std::uint16_t b) {
        Float16 h{};
        h.bits = b;
        return h;
    }
    constexpr operator float() const { return std::bit_cast<float>(kxn::fp16::to_float_bits(bits)); }

    // The alternative form reads exponent field 31 as an ordinary exponent (65536 to 131008) and has no
    // infinity or NaN; magnitudes beyond it and NaN saturate to 0x7FFF / 0xFFFF.
    NYRA_EXPORT static Float16 from_float_alt(float x);
    NYRA_EXPORT float to_float_alt() const;
};
static_assert(sizeof(Float16) == 2 && alignof(Float16) == 2 && std::is_trivially_copyable_v<Float16> &&
              std::is_trivially_default_constructible_v<Float16>);

// The standard conversion from float, rounding to nearest even (results below 2^-14 are truncated).
constexpr Float16 float_to_fp16_rne(float f) {
    return Float16(f);
}

// The conversion the reductions state: beyond +-65504 an infinity, otherwise float_to_fp16_rne.
constexpr Float16 float_to_fp16_inf_beyond_max(float f) {
    return Float16::from_bits(kxn::fp16::from_float_bits_inf_beyond_max(std::bit_cast<std::uint32_t>(f)));
}

// Exported for op packages. Inline callers in the engine can use kxn::fp16::add / mul on the bits.
NYRA_EXPORT Float16 operator-(Float16 a);
NYRA_EXPORT Float16 operator+(Float16 a, Float16 b);
NYRA_EXPORT Float16 operator-(Float16 a, Float16 b);
NYRA_EXPORT Float16 operator*(Float16 a, Float16 b);

namespace kxn {

// Array conversions with the same results as the scalar ones; the loops vectorise.
void convert_float_to_fp16(Float16 *__restrict dst, const float *__restrict src, std::size_t n);
void convert_fp16_to_float(float *__restrict dst, const Float16 *__restrict src, std::size_t n);

} // namespace kxn

#endif
