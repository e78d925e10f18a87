// Scalar references of the fp16 unary kernels: the constructions step by step, one code at a time, with
// the fp16 binary family's exponent-arithmetic conversions and the reciprocal's operand taken from the
// exact float.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "common/f16_convert.h"
#include "unary_f16/pow_elem.h"
#include "unary_f16/root_elem.h"
#include "unary_f16/trig_elem.h"
#include "unary_f16/unary_f16.h"

namespace kxn::f16unary::ref {

namespace {

using half::ref::float_to_half;
using half::ref::half_to_float;

// Unbiased exponent of a half (16 for infinities and NaN).
int unbiased(std::uint16_t x) {
    // Zeros and subnormals have exponent field 0 and come out as -15, so the callers' test for a
    // negative exponent catches them along with all other magnitudes below 1.
    return ((x >> 10) & 0x1F) - 15;
}
// The code with its fraction bits cleared.
std::uint16_t truncated(std::uint16_t x) {
    // k counts the fraction bits that lie below the units place. For 2.5 (0x4100) the exponent is
    // 1, k is 9 and the mask 0xFE00 leaves 0x4000, which is 2.0.
    const int k = 10 - unbiased(x);
    // From exponent 10 up there are no fraction bits to clear; infinities and NaN also leave here,
    // before k could become a negative shift count.
    if (k <= 0) return x;
    const std::uint16_t mask = static_cast<std::uint16_t>(0xFFFFu << k);
    // For k above 10 the mask would reach into the exponent, so sign and exponent bits are always
    // kept.
    return static_cast<std::uint16_t>(x & (mask | 0xFC00u));
}

std::uint16_t ceil_one(std::uint16_t x) {
    const bool negative = (x & 0x8000) != 0;
    // Below 1 in magnitude the answer needs no arithmetic: negative values and -0 give -0, +0
    // stays, and any other positive value gives 1.0.
    if (unbiased(x) < 0) return negative ? 0x8000 : (x == 0 ? 0 : kOne);
    const std::uint16_t t = truncated(x);
    // Clearing bits rounds toward zero, which is already the ceiling of a negative value. Only a
    // positive value that lost bits needs the step up: 2.5 becomes 2.0, then 3.0.
    if (!negative && t != x) return float_to_half(half_to_float(t) * 1.0f + 1.0f);
    return t;
}

std::uint16_t floor_one(std::uint16_t x) {
    const bool negative = (x & 0x8000) != 0;
    if (unbiased(x) < 0) return negative ? (x == 0x8000 ? 0x8000 : kMinusOne) : 0;
    const std::uint16_t t = truncated(x);
    // The mirror of ceil_one: truncation has raised a negative value with a fraction, so -2.5
    // becomes -2.0, then -3.0.
    if (negative && t != x) return float_to_half(half_to_float(t) * 1.0f - 1.0f);
    return t;
}

std::uint16_t round_one(std::uint16_t x) {
    const std::uint16_t sign = x & 0x8000;
    // 0.5 itself (0x3800) is included because its tie goes to the even neighbour, zero; the sign
    // is kept.
    if ((x & 0x7FFF) <= 0x3800) return sign;
    const int E = unbiased(x);
    if (E >= 10) return x;
    // The shift puts the units bit at bit 15 and the half bit at bit 14, so 0x4000 means an even
    // integer plus exactly one half. 2.5 (0x4100, E = 1) shifts to 0x4000 and is such a tie; 3.5
    // (0x4300) gives 0xC000 and is not.
    const bool tie = ((unsigned(x) << (E + 5)) & 0xFFFFu) == 0x4000u;
    const float half = sign ? -0.5f : 0.5f;
    const float v = half_to_float(x) * 1.0f;
    // The half carries x's sign, so subtracting it moves an even tie toward zero (2.5 to 2.0),
    // while adding it moves away from zero before truncation (3.5 to 4.0).
    return truncated(float_to_half(tie ? v - half : v + half));
}

std::uint16_t sign_one(std::uint16_t x) {
    // Either zero and a NaN fail both comparisons below and fall through to +0.
    const float v = half_to_float(x);
    if (v > 0.0f) return kOne;
    if (v < 0.0f) return kMinusOne;
    return 0;
}

std::uint16_t recip_one(std::uint16_t x) {
    const std::uint16_t sign = x & 0x8000;
    const std::uint16_t mag = x & 0x7FFF;
    if (mag > 0x7C00) return static_cast<std::uint16_t>(x | 0x0200);
    if (mag == 0x7C00) return sign;
    // The bound keeps the exponent below that of infinity: 0x0100 is 2^-16 and would reach field
    // 31 in the construction, while 0x0101 reaches 30.
    if (mag < kRecipFloor) return static_cast<std::uint16_t>(kMaxFinite | sign);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(half_to_float(mag));
    const int E = int(bits >> 23);
    // A half has at most ten fraction bits, so the 16 kept here lose nothing; the top two of them
    // choose the segment.
    const std::int32_t t = std::int32_t((bits << 9) >> 16);
    const std::uint16_t *c = kRecipSegments[t >> 14];
    const auto step = [t](std::int32_t p, std::int32_t add) {
        // The clamp to 16 bits also keeps the next product p * t, with t below 65536, within
        // 32-bit range.
        std::int32_t v = ((p * t + 0x8000) >> 16) + add;
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        return v;
    };
    std::int32_t p = std::int16_t(c[0]);
    p = step(p, (c[1] + 1) >> 1);
    p = step(p, -((c[2] + 1) >> 1));
    p = step(p, (c[3] + 1) >> 1);
    // z normalises p so that its leading one sits at bit 15. For x = 1.0, E is 127, t is 0 and p
    // is 0x4001, so z is 1, the field 143 - 127 - 1 = 15 and the result 0x3C00.
    int z = 0;
    while (z < 16 && ((std::uint32_t(p) << z) & 0x8000u) == 0)
        ++z;
    const std::uint32_t mant = ((std::uint32_t(p) << z) & 0xFFFFu) >> 5 & 0x3FFu;
    const int field = 143 - E - z;
    // A field below 1 needs a subnormal code, so the implicit one is put back and shifted down:
    // for 32768 the field is 0 and 0x400 >> 1 gives 0x200, or 2^-15.
    std::uint32_t r;
    if (field >= 1)
        r = (std::uint32_t(field) << 10) | mant;
    else
        r = 1 - field > 31 ? 0 : (0x400u | mant) >> (1 - field);
    return static_cast<std::uint16_t>(r | sign);
}

// A nonzero finite value has magnitude m * 2^(exp - 126). A zero has no special mark: it comes out
// with m = 0.5 and exp = -23, and so passes through the division as a very small number.
struct Split {
    bool negative;
    int exp;
    float m;
};
Split split(float v) {
    int c = 0;
    if ((std::bit_cast<std::uint32_t>(v) & 0x7F000000u) == 0) {
        v *= 8388608.0f;
        c = 23;
    }
    const std::uint32_t p = std::bit_cast<std::uint32_t>(v);
    return {(p >> 31) != 0, int((p >> 23) & 0xFF) - c, std::bit_cast<float>((p & 0x7FFFFFu) | 0x3F000000u)};
}

std::uint16_t floor_div_one(std::uint16_t a, std::uint16_t b) {
    const Split x = split(half_to_float(a)), y = split(half_to_float(b));
    float r = std::bit_cast<float>(kNewtonBase) + std::bit_cast<float>(kNewtonSlope) * y.m;
    // Each step roughly squares the relative error, which starts at no more than about 1/17, so
    // three steps reach the limit of float precision.
    r = r * (2.0f - y.m * r);
    r = r * (2.0f - y.m * r);
    r = r * (2.0f - y.m * r);
    const float qm = x.m * r;
    const std::uint32_t qb = std::bit_cast<std::uint32_t>(qm);
    // The mantissa quotient can fall on either side of 1, so its own exponent is added in. For 7 /
    // 2 the fields are 129 and 128 and qm is about 1.75, giving e = 1 and a quotient near 3.5.
    const int e = x.exp - y.exp + int((qb >> 23) & 0xFF) - 127;
    const std::uint32_t M = qb & 0x7FFFFFu;
    const std::uint32_t s = (x.negative != y.negative) ? 0x80000000u : 0u;
    std::uint32_t q;
    if (e > 127)
        q = s | 0x7FFFFFFFu;
    else if (e < -126)
        q = s | ((0x800000u | M) >> (-126 - e < 24 ? -126 - e : 24));
    else
        q = s | (std::uint32_t(e + 127) << 23) | M;
    float f;
    // Negative zero has to be caught first, since the next branch would turn it into -1.0.
    if (q == 0x80000000u) {
        f = std::bit_cast<float>(q);
    } else if (int((q >> 23) & 0xFF) - 127 < 0) {
        f = s ? -1.0f : 0.0f;
    } else {
        // k is the number of mantissa bits below the units place. Where it is under -31 the whole
        // mantissa is dropped, which turns the saturated all-ones magnitude into an infinity
        // instead of a NaN.
        const int k = 23 - (int((q >> 23) & 0xFF) - 127);
        std::uint32_t cleared = q;
        if (k > 0)
            cleared = q & ~((1u << k) - 1u);
        else if (k < -31)
            cleared = q & 0xFF800000u;
        f = std::bit_cast<float>(cleared);
        // Clearing bits moved a negative quotient toward zero, so one that lost bits goes down by
        // one: -3.5 becomes -3.0, then -4.0.
        if (s && cleared != q) f = f - 1.0f;
    }
    return float_to_half(f * 1.0f);
}

std::uint16_t pow_one(std::uint16_t x, std::uint16_t y) {
    // This test must come before the std::pow branch and the logarithm; for example, 0 to the
    // power 0 is 0 here, where std::pow gives 1.
    if (x == 0) return 0;
    const float xf = half_to_float(x), yf = half_to_float(y);
    if ((x & 0x8000) || (x & 0x7C00) == 0x7C00 || (y & 0x7C00) == 0x7C00) return float_to_half(std::pow(xf, yf));
    const float t = yf * detail::log_reduced(xf);
    return float_to_half(std::bit_cast<float>(detail::exp_pattern(t)));
}

} // namespace

// Here and in the other loops that write half codes, element i is read before out[i] is written,
// so out may be the same array as an input. A count of zero writes nothing.
void abs_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(in[i] & 0x7FFF);
}
void neg_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(in[i] ^ 0x8000);
}
void ceil_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = ceil_one(in[i]);
}
void floor_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = floor_one(in[i]);
}
void round_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = round_one(in[i]);
}
void sign_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = sign_one(in[i]);
}
void recip_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = recip_one(in[i]);
}
void floor_div_fp16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = floor_div_one(a[i], b[i]);
}

void pow_fp16(std::uint16_t *out, const std::uint16_t *base, const std::uint16_t *exponent, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = pow_one(base[i], exponent[i]);
}

void exp_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::exp_elem<half::RefConvert>(in[i]);
}
void log_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::log_elem<half::RefConvert>(in[i]);
}

void sin_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::sin_cos_elem<half::RefConvert, false>(in[i]);
}
void cos_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::sin_cos_elem<half::RefConvert, true>(in[i]);
}
void asin_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::asin_elem<half::RefConvert>(in[i]);
}
void atan_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    // The reciprocal is passed in as a template argument, so a change to recip_one can also change
    // the arctangent.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::atan_elem<half::RefConvert, &recip_one>(in[i]);
}

void sqrt_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::root_elem<half::RefConvert, true>(in[i]);
}
void rsqrt_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::root_elem<half::RefConvert, false>(in[i]);
}

// The references compare values as floats (NaN compares false) and patterns for equality.
void compare_fp16_rows(std::uint8_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned rows,
                       CompareRel rel) {
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned k = 0; k < 32; ++k) {
                // Inputs and output are addressed separately, with element sizes 2 and 1, so the
                // result for (r, c, k) lands at the same logical position in the byte layout. Each
                // row covers 4 * 32 = 128 elements.
                const std::uint16_t x = a[r * kxn::crouton_row_pitch(2) + kxn::crouton_offset(2, 0, c, k)];
                const std::uint16_t y = b[r * kxn::crouton_row_pitch(2) + kxn::crouton_offset(2, 0, c, k)];
                const float fx = half_to_float(x), fy = half_to_float(y);
                // Testing x alone is enough, because eq also requires y to have the same pattern.
                const bool nan = fx != fx;
                const bool eq = x == y && !nan;
                bool v = false;
                switch (rel) {
                case CompareRel::eq:
                    v = eq;
                    break;
                case CompareRel::ne:
                    v = !eq;
                    break;
                case CompareRel::lt:
                    v = fx < fy;
                    break;
                case CompareRel::le:
                    // For +0 against -0 the patterns differ and neither float is less, so le and
                    // ge are both false and ne is true.
                    v = eq || fx < fy;
                    break;
                case CompareRel::gt:
                    v = fx > fy;
                    break;
                case CompareRel::ge:
                    v = eq || fx > fy;
                    break;
                }
                out[r * kxn::crouton_row_pitch(1) + kxn::crouton_offset(1, 0, c, k)] = v ? 1 : 0;
            }
}
// The result is a half, 1.0 or +0, not a byte flag. The self-comparison detects a NaN, so a NaN
// counts as unequal even to its own pattern.
void not_equal_fp16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (a[i] == b[i] && !(half_to_float(a[i]) != half_to_float(a[i]))) ? 0 : kOne;
}

void isinf_fp16_rows(std::uint8_t *out, const std::uint16_t *in, unsigned rows, bool positive, bool negative) {
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned k = 0; k < 32; ++k) {
                const float v = half_to_float(in[r * kxn::crouton_row_pitch(2) + kxn::crouton_offset(2, 0, c, k)]);
                // Each flag enables one sign of infinity; with both off every output is 0, and a
                // NaN matches neither.
                const bool hit = (positive && v == INFINITY) || (negative && v == -INFINITY);
                out[r * kxn::crouton_row_pitch(1) + kxn::crouton_offset(1, 0, c, k)] = hit ? 1 : 0;
            }
}

} // namespace kxn::f16unary::ref
