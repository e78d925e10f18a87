// The fp16 unary kernels as branch-free element functions inlined into plain loops: every choice is a
// select on 32-bit lanes and every shift count is clamped into [0, 31], so that g++ vectorises the loops
// where it can. The kernels with Highway bodies (unary_f16-inl.h) keep theirs here, in loops, as the
// fallback target's body and for the tails.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "common/f16_convert.h"
#include "dispatch/dispatch.h"
#include "unary_f16/pow_elem.h"
#include "unary_f16/root_elem.h"
#include "unary_f16/trig_elem.h"
#include "unary_f16/unary_f16.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each further target, so the
// path must resolve from the include root.
#define HWY_TARGET_INCLUDE "unary_f16/unary_f16.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// The kernels are built once per dispatch target: the wide targets' per-lane shifts and selects let the
// element functions vectorise.

namespace kxn::f16unary {

// Functions between this macro and HWY_AFTER_NAMESPACE are compiled with the current target's
// instruction set, so kernels have to stay inside the pair.
HWY_BEFORE_NAMESPACE();
namespace HWY_NAMESPACE {

namespace {

using u32 = std::uint32_t;
using half::convert::narrow;
using half::convert::pick;
using half::convert::widen;

// The bound hi is inclusive. Clamping happens while k is still signed, since a negative count cast
// first would wrap to a huge one, and shifting by 32 or more is undefined.
inline u32 clamp_shift(int k, int hi) {
    return static_cast<u32>(k < 0 ? 0 : (k > hi ? hi : k));
}
// The code with the fraction bits below its exponent's integer bit cleared (e the exponent field).
inline u32 integer_part(u32 x, u32 e) {
    // For 2.5 (0x4100) e is 16, so k is 9 and the mask 0xFE00 leaves 0x4000, which is 2.0. From e
    // = 25 up k is 0 and the code passes whole, infinities and NaNs included.
    const u32 k = clamp_shift(25 - int(e), 16);
    return x & (((0xFFFFu << k) & 0xFFFFu) | 0xFC00u);
}

// Truncates toward zero, then adds one if a positive value lost fraction bits: 2.5 truncates to
// 2.0 and becomes 3.0. A NaN equals its own truncation, so it passes through unchanged.
inline std::uint16_t ceil_elem(std::uint16_t h) {
    const u32 x = h, s = x & 0x8000u, e = (x >> 10) & 0x1Fu;
    const u32 t = integer_part(x, e);
    const bool up = s == 0 && t != x;
    const u32 big = pick(up, narrow(widen(std::uint16_t(t)) + 1.0f), t) | s;
    // Below one in magnitude, negative inputs and -0 give -0, +0 stays +0, and other positives
    // give kOne.
    const u32 small = pick(s != 0, 0x8000u, pick(x == 0, 0u, kOne));
    return std::uint16_t(pick(e < 15, small, big));
}

// Mirrors ceil_elem: a negative value that lost fraction bits moves down by one, so -2.5 truncates
// to -2.0 and becomes -3.0.
inline std::uint16_t floor_elem(std::uint16_t h) {
    const u32 x = h, s = x & 0x8000u, e = (x >> 10) & 0x1Fu;
    const u32 t = integer_part(x, e);
    const bool down = s != 0 && t != x;
    const u32 big = pick(down, narrow(widen(std::uint16_t(t)) - 1.0f), t) | s;
    // -0 has to be singled out here, or it would become kMinusOne like the other negatives below
    // one in magnitude.
    const u32 small = pick(s != 0, pick(x == 0x8000u, 0x8000u, kMinusOne), 0u);
    return std::uint16_t(pick(e < 15, small, big));
}

// Rounds to nearest with ties to even, by moving the value half a unit and then truncating.
inline std::uint16_t round_elem(std::uint16_t h) {
    const u32 x = h, s = x & 0x8000u, a = x & 0x7FFFu, e = (x >> 10) & 0x1Fu;
    // The shift puts the units bit at bit 15 and the half bit at bit 14, so 0x4000 means an even
    // integer plus exactly one half. 2.5 matches and drops to 2.0; 3.5 gives 0xC000, has the half
    // added and reaches 4.0.
    const bool tie = ((x << clamp_shift(int(e) - 10, 15)) & 0xFFFFu) == 0x4000u;
    const float half = std::bit_cast<float>(pick(s != 0, 0xBF000000u, 0x3F000000u));
    const float xf = widen(h);
    const u32 y = narrow(std::bit_cast<float>(pick(tie, std::bit_cast<u32>(xf - half), std::bit_cast<u32>(xf + half))));
    const u32 mid = integer_part(y, (y >> 10) & 0x1Fu);
    // Magnitudes up to 0.5 (0x3800) become a signed zero. From e = 25 there are no fraction bits
    // left, so x is returned as it is, NaN and infinity included.
    return std::uint16_t(pick(a <= 0x3800u, s, pick(e >= 25, x, mid)));
}

// Both zeros and every NaN give +0; the infinities give kOne or kMinusOne like other signed
// values.
inline std::uint16_t sign_elem(std::uint16_t h) {
    const u32 x = h, a = x & 0x7FFFu;
    return std::uint16_t(pick(a == 0 || a > 0x7C00u, 0u, pick((x & 0x8000u) != 0, kMinusOne, kOne)));
}

// The reciprocal from the half's own fields: a subnormal is normalised by its leading zeros, which gives
// the same exponent and leading mantissa bits as its exact float.
inline std::uint16_t recip_elem(std::uint16_t h) {
    const u32 x = h, s = x & 0x8000u, a = x & 0x7FFFu, e = a >> 10, m = a & 0x3FFu;
    // The m | 1u keeps __builtin_clz defined when m is zero. For the smallest subnormal, m = 1,
    // lead is 10 and eh becomes -9.
    const u32 lead = static_cast<u32>(__builtin_clz(m | 1u)) - 21; // shifts m's leading one to bit 10
    const u32 sub_m = (m << lead) & 0x3FFu;
    const int eh = e == 0 ? 1 - int(lead) : int(e); // the half's exponent field, normalised
    const u32 t = (e == 0 ? sub_m : m) << 6;        // the float's 16 leading mantissa bits
    const int E = eh - 15 + 127;
    // The top two bits of t choose one of four cubic segments, but the polynomial below is
    // evaluated in the whole t, not in an offset within the segment.
    const u32 seg = t >> 14;
    const std::int32_t c3 = std::int16_t(kRecipSegments[seg][0]);
    const std::int32_t c2 = (kRecipSegments[seg][1] + 1) >> 1, c1 = (kRecipSegments[seg][2] + 1) >> 1,
                       c0 = (kRecipSegments[seg][3] + 1) >> 1;
    const auto sat = [](std::int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); };
    // Horner steps in fixed point, each product rounded by 0x8000 before the shift. Saturating p
    // to 16 bits keeps the next product in range: 32768 * 0xFFC0 + 0x8000 is still below 2^31.
    std::int32_t p = sat(((c3 * std::int32_t(t) + 0x8000) >> 16) + c2);
    p = sat(((p * std::int32_t(t) + 0x8000) >> 16) - c1);
    p = sat(((p * std::int32_t(t) + 0x8000) >> 16) + c0);
    const u32 pu = u32(p) & 0xFFFFu;
    const u32 z = static_cast<u32>(__builtin_clz(pu | 1u)) - 16;
    // Takes the ten bits below p's leading one; the lower bits are truncated, not rounded.
    const u32 mant = ((pu << z) >> 5) & 0x3FFu;
    // E = 127 with z = 1 gives field 15, the half exponent of [1, 2); each step up in E or z
    // lowers it by one.
    const int field = 143 - E - int(z);
    const u32 normal = (u32(field) << 10) | mant;
    // When field falls below 1 the implicit one is restored and shifted down into a subnormal:
    // field 0 with mant 0 gives 0x200. The value in normal is then meaningless and pick discards
    // it.
    const u32 tiny = (0x400u | mant) >> clamp_shift(1 - field, 31);
    const u32 r = pick(field >= 1, normal, tiny);
    const u32 nan = x | 0x0200u;
    // Magnitudes under kRecipFloor saturate to kMaxFinite with the operand's sign instead of
    // becoming infinite. The next line overrides this for infinity, which gives a signed zero, and
    // for NaN, which keeps its sign and payload with the quiet bit set.
    const u32 finite = pick(a < kRecipFloor, kMaxFinite | s, r | s);
    return std::uint16_t(pick(a > 0x7C00u, nan, pick(a == 0x7C00u, s, finite)));
}

// Sign, exponent field less its correction, and the mantissa in [0.5, 1) of a widened operand.
struct Parts {
    u32 sign;
    int exp;
    float m;
};
inline Parts split(float v) {
    const u32 p0 = std::bit_cast<u32>(v);
    // True for exponent fields 0 and 1. Such values are scaled by 2^23 and the 23 is taken off the
    // field again, so exp can be negative.
    const bool low = (p0 & 0x7F000000u) == 0;
    const u32 p = pick(low, std::bit_cast<u32>(v * 0x1p23f), p0);
    return {p & 0x80000000u, int((p >> 23) & 0xFFu) - (low ? 23 : 0),
            std::bit_cast<float>((p & 0x7FFFFFu) | (126u << 23))};
}

inline std::uint16_t floor_div_elem(std::uint16_t a, std::uint16_t b) {
    const Parts x = split(widen(a)), y = split(widen(b));
    // A linear first guess at 1/y.m, refined by three Newton steps that each roughly square the
    // relative error 1 - y.m * r.
    float r = std::bit_cast<float>(kNewtonBase) + std::bit_cast<float>(kNewtonSlope) * y.m;
    for (int i = 0; i < 3; ++i)
        r = r * (2.0f - y.m * r);
    const float qm = x.m * r;
    const u32 qb = std::bit_cast<u32>(qm);
    // The operands' biases cancel, leaving an unbiased exponent. For 7 / 2 the fields are 129 and
    // 128 and qm is about 1.75 with field 127, so e is 1 and the quotient 3.5.
    const int e = x.exp - y.exp + int((qb >> 23) & 0xFFu) - 127;
    const u32 M = qb & 0x7FFFFFu, s = x.sign ^ y.sign;
    const u32 sub = s | ((0x800000u | M) >> clamp_shift(-126 - e, 24));
    const u32 q = pick(e > 127, s | 0x7FFFFFFFu, pick(e < -126, sub, s | (u32(e + 127) << 23) | M));
    // The floor on the pattern.
    const int ef = int((q >> 23) & 0xFFu) - 127;
    const int k = 23 - ef;
    // Selects the bits below the units place: 3.5 has k = 22 and keeps 3.0. Overflow wrote
    // 0x7FFFFFFF, where k is -105; clearing its whole fraction leaves infinity.
    const u32 clear = k > 0 ? ((1u << clamp_shift(k, 31)) - 1u) : (k < -31 ? 0x7FFFFFu : 0u);
    const u32 kept = q & ~clear;
    const bool lowered = s != 0 && (q & clear) != 0;
    const u32 whole = pick(lowered, std::bit_cast<u32>(std::bit_cast<float>(kept) - 1.0f), kept);
    const u32 fraction = pick(s != 0, 0xBF800000u, 0u);
    // Quotients below one in magnitude floor to +0 or -1, except that an exact -0 is kept. The
    // whole value is unusable there, because clear reaches into the exponent bits.
    const u32 f = pick(q == 0x80000000u, q, pick(ef < 0, fraction, whole));
    return narrow(std::bit_cast<float>(f) * 1.0f);
}

// The construction where it applies; the IEEE power of the widened operands elsewhere.
inline std::uint16_t pow_elem(std::uint16_t x, std::uint16_t y) {
    const float xf = widen(x) * 1.0f, yf = widen(y) * 1.0f;
    const bool outside = (x & 0x8000u) != 0 || (x & 0x7C00u) == 0x7C00u || (y & 0x7C00u) == 0x7C00u;
    // A base of +0 gives +0 for every exponent, so this test precedes the std::pow path. -0 has
    // its sign bit set and does go to std::pow.
    if (x == 0) return 0;
    if (outside) return narrow(std::pow(xf, yf));
    const float t = yf * detail::log_reduced(xf);
    return narrow(std::bit_cast<float>(detail::exp_pattern(t)) * 1.0f);
}

// F is a template argument so that the call can be inlined. Running in place (out == in) works,
// since each element is read before it is written.
template <std::uint16_t (*F)(std::uint16_t)> void map(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = F(in[i]);
}

inline std::uint16_t abs_elem(std::uint16_t x) {
    return std::uint16_t(x & 0x7FFFu);
}
inline std::uint16_t neg_elem(std::uint16_t x) {
    return std::uint16_t(x ^ 0x8000u);
}

} // namespace

void abs_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    map<abs_elem>(out, in, n);
}
void neg_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    map<neg_elem>(out, in, n);
}
void sign_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    map<sign_elem>(out, in, n);
}
namespace loops {

void ceil_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    map<ceil_elem>(out, in, n);
}
void floor_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    map<floor_elem>(out, in, n);
}
void round_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    map<round_elem>(out, in, n);
}
void floor_div_fp16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = floor_div_elem(a[i], b[i]);
}

void recip_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    map<recip_elem>(out, in, n);
}
void pow_fp16(std::uint16_t *out, const std::uint16_t *base, const std::uint16_t *exponent, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = pow_elem(base[i], exponent[i]);
}

void exp_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::exp_elem<half::LoopConvert>(in[i]);
}
void log_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::log_elem<half::LoopConvert>(in[i]);
}

void sin_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::sin_cos_elem<half::LoopConvert, false>(in[i]);
}
void cos_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::sin_cos_elem<half::LoopConvert, true>(in[i]);
}
void asin_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::asin_elem<half::LoopConvert>(in[i]);
}
void atan_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    // Passing recip_elem in gives atan_elem the same reciprocal that recip_fp16 computes,
    // saturation included.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::atan_elem<half::LoopConvert, &recip_elem>(in[i]);
}

void sqrt_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::root_elem<half::LoopConvert, true>(in[i]);
}
void rsqrt_fp16(std::uint16_t *out, const std::uint16_t *in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = detail::root_elem<half::LoopConvert, false>(in[i]);
}

} // namespace loops

// Writes fp16 values, kOne or +0, whereas compare_fp16_rows writes bytes of 1 or 0.
void not_equal_fp16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = compare_rel(CompareRel::ne, a[i], b[i]) ? kOne : 0;
}

namespace loops {

namespace {
template <CompareRel R> void rows_of(std::uint8_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned rows) {
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned p = 0; p < 128; ++p) {
            // Each row has 128 elements, read as four groups of 32 placed by crouton_offset: p =
            // 70 is group 2, element 6. Results are stored contiguously in p order within their
            // own row pitch.
            const unsigned c = p >> 5, k = p & 31u, i = r * kxn::crouton_row_pitch(2) + kxn::crouton_offset(2, 0, c, k);
            out[r * kxn::crouton_row_pitch(1) + p] = compare_rel(R, a[i], b[i]) ? 1 : 0;
        }
}
} // namespace

void compare_fp16_rows(std::uint8_t *out, const std::uint16_t *a, const std::uint16_t *b, unsigned rows,
                       CompareRel rel) {
    // with_relation hands the lambda an object whose type carries the relation as a constant, so
    // the choice is made once, outside the loops.
    with_relation(rel, [&](auto r) { rows_of<decltype(r)::value>(out, a, b, rows); });
}
void isinf_fp16_rows(std::uint8_t *out, const std::uint16_t *in, unsigned rows, bool positive, bool negative) {
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned p = 0; p < 128; ++p) {
            const unsigned c = p >> 5, k = p & 31u;
            const std::uint16_t x = in[r * kxn::crouton_row_pitch(2) + kxn::crouton_offset(2, 0, c, k)];
            // Exact pattern matches, so a NaN never counts; with both flags false every output is
            // 0.
            out[r * kxn::crouton_row_pitch(1) + p] = ((positive && x == 0x7C00u) || (negative && x == 0xFC00u)) ? 1 : 0;
        }
}

} // namespace loops

} // namespace HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

} // namespace kxn::f16unary
