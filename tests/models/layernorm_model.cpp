/*
 * Models quantized layer and RMS normalization, and packs the intermediate statistics and
 * parameters into tensors. sums() reduces codes to a sum and a sum of squares; values8() and
 * values16() merge such slices into a mean term, a 16-bit multiplier and an exponent, which
 * normalize8() and normalize16() apply to a code together with gamma and beta. The older_
 * functions carry the mean and reciprocal deviation as floats instead, and the rms_ functions use
 * the mean square without subtracting a mean. No state is shared, so the only order is that of the
 * data: sums, values, application.
 */
#include "models/layernorm_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace fx::ln {

namespace {

using i128 = __int128;
constexpr std::uint64_t kU32 = 0xFFFFFFFFull;

i128 clampi(i128 v, i128 lo, i128 hi) {
    return std::min(std::max(v, lo), hi);
}
i128 s32(i128 v) {
    return clampi(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}
// Floor division by 2^k of an exact value.
i128 floor_shift(i128 v, int k) {
    // Integer division truncates toward zero, so a negative value has its magnitude rounded up
    // first: -5 with k = 1 gives -((5 + 1) / 2) = -3. k must stay below 127 for the divisor to be
    // positive.
    const i128 d = i128(1) << k;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}
// Truncation toward zero of a float into [lo, hi], NaN as 0.
std::int64_t trunc_in(double x, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(x)) return 0;
    const double t = std::trunc(x);
    // The bounds are tested before the cast, because converting an out-of-range double to an
    // integer is undefined.
    return t < double(lo) ? lo : t > double(hi) ? hi : static_cast<std::int64_t>(t);
}
// Approximates 1 / sqrt(v) for positive v: halving the bit pattern halves the exponent, and each
// Newton step refines the estimate. Zero gives a large finite number, not infinity, so callers
// that need 0 there set it themselves.
float bits_rsqrt(float v, int newton) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    u = 0x5f375a86u - (u >> 1);
    float y;
    std::memcpy(&y, &u, 4);
    const float half = 0.5f * v;
    while (newton-- > 0)
        y = y * (1.5f - (half * y) * y);
    return y;
}
// The biased exponent: 1.0 gives 127, so for normal f the value f lies below 2^(field - 126).
int exponent_field(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return int(u >> 23) & 0xFF;
}
// D / N^2 from the four 16-bit pieces of D, with 2^(16 i) / N^2 as float constants.
float variance_of(std::uint64_t d, std::int64_t n) {
    // Each 16-bit piece converts to float exactly, whereas converting d whole would round it
    // first. The pairing of the additions is part of the result, since float addition is not
    // associative.
    const float nf = float(n);
    const float c0 = 1.0f / (nf * nf);
    const float c1 = 65536.0f * c0, c2 = 65536.0f * c1, c3 = 65536.0f * c2;
    float piece[4];
    for (int i = 0; i < 4; ++i)
        piece[i] = float((d >> (16 * i)) & 0xFFFF);
    return (piece[0] * c0 + piece[1] * c1) + (piece[2] * c2 + piece[3] * c3);
}

} // namespace

Sums sums(const std::uint32_t *codes, std::size_t c) {
    Sums s;
    for (std::size_t i = 0; i < c; ++i) {
        s.s1 += codes[i];
        s.s2 += std::uint64_t(codes[i]) * codes[i];
    }
    return s;
}

// Slice sums and running totals saturate at 2^32 - 1; 66052 codes of 255 are enough to reach that
// with their squares.
Values values8(const std::vector<Sums> &slices, std::int64_t n, const Scales &k) {
    std::uint64_t S1 = 0, S2 = 0;
    for (const Sums &s : slices) {
        S1 = std::min(S1 + std::min(s.s1, kU32), kU32);
        S2 = std::min(S2 + std::min(s.s2, kU32), kU32);
    }
    // n * S2 - S1 * S1 is n^2 times the variance, formed in 128 bits so neither product overflows.
    const std::uint64_t d = static_cast<std::uint64_t>(i128(n) * S2 - i128(S1) * S1);
    // The variance is in squared code units, so eps is divided by the squared input scale to
    // match. q folds the gamma and output scales into the multiplier.
    const float e = float(k.eps) / (k.sx * k.sx), q = k.sg / k.sy;
    const float r = bits_rsqrt(variance_of(d, n) + e, 2) * q;
    Values v;
    // The exponent is picked so that r * 2^(16 - s) fits 16 bits: r = 3 has field 128, so s = 2
    // and mult = 49152. At r = 1, s is 0 and 65536 is clamped to 65535.
    v.s = r > 1.0f ? exponent_field(r) - 126 : 0;
    v.mult = static_cast<std::int32_t>(trunc_in(double(r * std::ldexp(1.0f, 16 - v.s)), 0, 65535));
    const float mean = float(S1) * (1.0f / float(n));
    const std::int64_t m64 = trunc_in(double(mean * 64.0f), 0, std::numeric_limits<std::int32_t>::max());
    // The negated mean in 1/64 code steps, modulo 2^16, repeated in both halves of the word. A
    // mean of 2.5 gives 160, then 65376, or 0xFF60FF60 in a.
    const std::uint32_t h = std::uint32_t(-m64) & 0xFFFF;
    v.a = static_cast<std::int32_t>(h * 65537u);
    return v;
}

// Unlike values8(), S2 keeps its full 64 bits here. Above 65535 elements the statistics use double
// precision, below that exact 16-bit pieces in single precision.
Values values16(const std::vector<Sums> &slices, std::int64_t n, const Scales &k) {
    std::uint64_t S1 = 0, S2 = 0;
    for (const Sums &s : slices) {
        S1 = std::min(S1 + std::min(s.s1, kU32), kU32);
        S2 += s.s2;
    }
    const float e = float(k.eps) / (k.sx * k.sx), q = k.sg / k.sy;
    Values v;
    float mean;
    if (n > 65535) {
        const double inv = 1.0 / double(n);
        const std::uint64_t d = static_cast<std::uint64_t>(i128(n) * S2 - i128(S1) * S1);
        mean = float(double(S1) * inv);
        const float r = float(double(q) / std::sqrt(double(d) * (inv * inv) + double(e)));
        v.s = r > 1.0f ? exponent_field(r) - 126 : 0;
        v.mult = static_cast<std::int32_t>(trunc_in(double(r) * std::ldexp(1.0, 16 - v.s), 0, 65535));
    } else {
        // At most 65535 squares of 16-bit codes sum to less than 2^48, so the mask drops nothing
        // from such a sum.
        const std::uint64_t d = static_cast<std::uint64_t>(i128(n) * (S2 & ((1ull << 48) - 1)) - i128(S1) * S1);
        float var_e = variance_of(d, n) + e;
        // A subnormal input is scaled by 2^24 before the bit estimate; the root halves that
        // exponent, so the result is scaled back by 2^12.
        const bool renorm = var_e < std::numeric_limits<float>::min();
        if (renorm) var_e = std::ldexp(var_e, 24);
        float y = bits_rsqrt(var_e, 3);
        if (renorm) y = std::ldexp(y, 12);
        // A constant slice gets multiplier 0, so normalize16() returns beta, clamped, for every
        // code.
        if (d == 0) y = 0.0f;
        const float r = y * q;
        // The exponent may go negative here, which keeps small factors precise: r = 0.1 gives s =
        // -3 and mult = round(52428.8) = 52429.
        v.s = std::clamp(exponent_field(r) - 126, -15, 15);
        const float scaled = r * std::ldexp(1.0f, 16 - v.s);
        v.mult = static_cast<std::int32_t>(std::clamp<double>(std::round(double(scaled)), 0, 65535));
        // S1 is split because a 32-bit sum may not convert to float exactly.
        mean = float(S1 % 65536) * (1.0f / float(n)) + float(S1 / 65536) * (65536.0f / float(n));
    }
    // The negated mean in 1/32768 code steps; the lower bound is -32768 * 65535, the largest
    // possible 16-bit mean.
    v.a = static_cast<std::int32_t>(trunc_in(double(-32768.0f * mean), -2147450880, 0));
    return v;
}

std::int32_t gamma8(std::int32_t code, std::int32_t zero) {
    return code - zero;
}

// A negative output zero point yields the largest int32, with which normalize8() returns 255 for
// every code. Otherwise 1.5 at scale 0.25 with zero point 10 gives 6 + 10 = 16.
std::int32_t beta8(double value, float out_scale, std::int32_t out_zero) {
    if (out_zero < 0) return 0x7FFFFFFF;
    const float t = float(value) * (1.0f / out_scale);
    // The addition is done unsigned, where wrapping is defined.
    return static_cast<std::int32_t>(std::uint32_t(std::int32_t(std::round(double(t)))) + std::uint32_t(out_zero));
}

std::int32_t beta16(std::int64_t code, float beta_scale, std::int32_t beta_zero, float out_scale,
                    std::int32_t out_zero) {
    if (out_zero < 0) return 0x7FFFFFFF;
    const double t = double(beta_scale) / double(out_scale) * double(code - beta_zero);
    return static_cast<std::int32_t>(trunc_in(std::round(t), INT32_MIN, INT32_MAX) + out_zero);
}

std::uint32_t normalize8(std::uint32_t q, const Values &v, std::int32_t g, std::int32_t b) {
    i128 x16 = (i128(64) * q + (v.a & 0xFFFF)) & 0xFFFF;
    // Reads the 16-bit remainder as signed, so codes below the mean become negative.
    if (x16 >= 32768) x16 -= 65536;
    // A left shift that keeps every bit, then saturates to 32 bits.
    const i128 shifted = s32(x16 * g * (i128(1) << std::min(v.s, 60)));
    const i128 t = floor_shift(s32(floor_shift(shifted * (v.mult & 0xFFFF), 16) + 32), 6);
    return static_cast<std::uint32_t>(clampi(s32(b + t), 0, 255));
}

std::uint32_t normalize16(std::uint32_t x, const Values &v, std::int32_t g, std::int32_t b) {
    const i128 u = s32(i128(32768) * x + v.a);
    const i128 p = u * (i128(g) * (v.mult & 0xFFFF));
    // u carries 15 fraction bits and mult 16 - s, together 31 - s. Shifting by one less leaves a
    // half bit, and adding 1 before the last shift rounds halves up. The caps keep the shift
    // counts inside the 128-bit type.
    const int sh = 30 - v.s;
    const i128 t0 = sh >= 0 ? floor_shift(p, std::min(sh, 120)) : p * (i128(1) << std::min(-sh, 60));
    const i128 t = s32(floor_shift(t0 + 1, 1));
    return static_cast<std::uint32_t>(clampi(s32(b + t), 0, 65535));
}

// Row 0 holds the sums and row 1 the sums of squares, both saturated. positions may hold at most
// len entries; the rest stay zero.
fx::TensorArg moments8(const std::vector<Sums> &positions, std::uint32_t len, const std::string &code) {
    std::vector<std::uint32_t> w(2 * std::size_t(len), 0);
    for (std::size_t p = 0; p < positions.size(); ++p) {
        w[p] = std::uint32_t(std::min(positions[p].s1, kU32));
        w[len + p] = std::uint32_t(std::min(positions[p].s2, kU32));
    }
    return fx::TensorArg(code, {1, 1, 2, len}).data(w);
}

// The sum of squares is split into a low-word row and a high-word row, so it is not saturated as
// in moments8().
fx::TensorArg moments16(const std::vector<Sums> &positions, std::uint32_t len, const std::string &code) {
    std::vector<std::uint32_t> w(3 * std::size_t(len), 0);
    for (std::size_t p = 0; p < positions.size(); ++p) {
        w[p] = std::uint32_t(std::min(positions[p].s1, kU32));
        w[len + p] = std::uint32_t(positions[p].s2);
        w[2 * len + p] = std::uint32_t(positions[p].s2 >> 32);
    }
    return fx::TensorArg(code, {1, 1, 3, len}).data(w);
}

// Even channels go to row 0 and odd ones to row 1. Each block of 32 channels fills 64 halfwords
// per row, its 16 values repeated four times. With 40 channels G is 128, and channel 35 lands at G
// + 65, 81, 97 and 113.
fx::TensorArg prepared_gamma8(const std::vector<std::int32_t> &g, const std::string &code) {
    const std::uint32_t G = 64 * std::uint32_t((g.size() + 31) / 32);
    std::vector<std::int16_t> h(2 * std::size_t(G), 0);
    for (std::size_t c = 0; c < g.size(); ++c)
        for (unsigned r = 0; r < 4; ++r)
            h[(c & 1) * G + 64 * (c / 32) + (c % 32) / 2 + 16 * r] = static_cast<std::int16_t>(g[c]);
    return fx::TensorArg(code, {1, 1, 2, G}).data(h);
}

fx::TensorArg prepared_beta8(const std::vector<std::int32_t> &b, const std::string &code) {
    // Maps a channel's remainder modulo 4 to its row, with 1 and 2 swapped. Channel 5 goes to row
    // 2 at positions 1, 9, 17 and 25.
    static constexpr unsigned kStreamOf[4] = {0, 2, 1, 3};
    const std::uint32_t B = 32 * std::uint32_t((b.size() + 31) / 32);
    std::vector<std::int32_t> w(4 * std::size_t(B), 0);
    for (std::size_t c = 0; c < b.size(); ++c)
        for (unsigned r = 0; r < 4; ++r)
            w[kStreamOf[c % 4] * B + 32 * (c / 32) + (c % 32) / 4 + 8 * r] = b[c];
    return fx::TensorArg(code, {1, 1, 4, B}).data(w);
}

// Rows hold a, mult and s. With splat each position's value is repeated over 32 consecutive words.
fx::TensorArg values_tensor(const std::vector<Values> &v, bool splat, const std::string &code) {
    const std::uint32_t per = splat ? 32 : 1;
    const std::uint32_t L = per * std::uint32_t(v.size());
    std::vector<std::int32_t> w(3 * std::size_t(L), 0);
    for (std::size_t p = 0; p < v.size(); ++p)
        for (std::uint32_t i = 0; i < per; ++i) {
            w[per * p + i] = v[p].a;
            w[L + per * p + i] = v[p].mult;
            w[2 * L + per * p + i] = v[p].s;
        }
    return fx::TensorArg(code, {1, 1, 3, L}).data(w);
}

// Reciprocal root of the mean square s / n plus eps in code units. The sum is taken in 16-bit
// pieces that convert exactly; when wide is false only the low 32 bits of s count.
float rms_reciprocal(std::uint64_t s, std::int64_t n, float eps, float sx, bool wide) {
    const float fn = float(n);
    float piece[4], k[4];
    for (int i = 0; i < 4; ++i) {
        piece[i] = float((s >> (16 * i)) & 0xFFFF);
        k[i] = float(std::ldexp(1.0, 16 * i)) / fn;
    }
    const float mean_square = wide ? (piece[0] * k[0] + piece[1] * k[1]) + (piece[2] * k[2] + piece[3] * k[3])
                                   : piece[0] * k[0] + piece[1] * k[1];
    float v = mean_square + eps / (sx * sx);
    const bool renorm = v < std::numeric_limits<float>::min();
    if (renorm) v = std::ldexp(v, 24);
    float y = bits_rsqrt(v, 3);
    return renorm ? std::ldexp(y, 12) : y;
}

float rms_gamma(float g, float scale) {
    return g / scale;
}
// The output zero point is already added here, so the apply steps add b and nothing more.
float rms_beta(float b, float scale, std::int32_t zero) {
    return b / scale + float(zero);
}

// Truncates without a rounding term, so 4.9 gives 4; negative results and NaN give 0.
std::uint32_t rms_apply16(std::uint32_t x, std::int32_t zero, float g, float r, float b) {
    const float t = float(std::int32_t(x) - zero) * (g * r) + b;
    return static_cast<std::uint32_t>(trunc_in(double(t), 0, 65535));
}

double to_half(double v) {
    if (std::isnan(v) || v == 0) return v;
    const double a = std::abs(v);
    // The quantum of the binade (subnormal halves share 2^-24).
    const int e = std::max(std::ilogb(a), -14);
    // Halves have 10 fraction bits, so q is the spacing at this magnitude. 2049 has spacing 2 and
    // the tie 1024.5 goes to 1024, giving 2048 in the default rounding mode; 65520 rounds to 65536
    // and becomes infinity.
    const double q = std::ldexp(1.0, e - 10);
    const double r = std::nearbyint(a / q) * q;
    return std::copysign(r > 65504.0 ? INFINITY : r, v);
}

std::uint32_t rms_apply8(std::uint32_t x, std::int32_t zero, float g, float r, float b) {
    const float t = float(std::int32_t(x) - (zero & 0xFF)) * (g * r) + b;
    const double i = std::clamp(std::trunc(to_half(double(t))), -32768.0, 32767.0);
    return static_cast<std::uint32_t>(trunc_in(i, 0, 255));
}

// Low words in row 0 and high words in row 1 keep the sum whole, where rms_moments8() saturates it
// into one row.
fx::TensorArg rms_moments16(const std::vector<std::uint64_t> &at, std::uint32_t len, const std::string &code) {
    std::vector<std::uint32_t> w(2 * std::size_t(len), 0);
    for (std::size_t p = 0; p < at.size(); ++p) {
        w[p] = std::uint32_t(at[p]);
        w[len + p] = std::uint32_t(at[p] >> 32);
    }
    return fx::TensorArg(code, {1, 1, 2, len}).data(w);
}

fx::TensorArg rms_moments8(const std::vector<std::uint64_t> &at, std::uint32_t len, const std::string &code) {
    std::vector<std::uint32_t> w(len, 0);
    for (std::size_t p = 0; p < at.size(); ++p)
        w[p] = std::uint32_t(std::min(at[p], kU32));
    return fx::TensorArg(code, {1, 1, 1, len}).data(w);
}

// The second character of code selects the element type, so code needs at least two. For f or F
// the floats are stored as they are, otherwise their bit patterns go into 32-bit words. Empty dims
// mean one flat row.
fx::TensorArg float_words(const std::vector<float> &v, const std::string &code, std::vector<std::uint32_t> dims) {
    if (dims.empty()) dims = {1, 1, 1, std::uint32_t(v.size())};
    if (code[1] == 'f' || code[1] == 'F') return fx::TensorArg(code, dims).data(v);
    std::vector<std::uint32_t> w(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        std::memcpy(&w[i], &v[i], 4);
    return fx::TensorArg(code, dims).data(w);
}

namespace {
// The slices' sums as the older set adds them: S1 saturating; S2 saturating (8-bit) or wrapping (16-bit).
std::pair<std::uint64_t, std::uint64_t> added(const std::vector<Sums> &slices, bool wide) {
    std::uint64_t S1 = 0, S2 = 0;
    for (const Sums &s : slices) {
        S1 = std::min(S1 + std::min(s.s1, kU32), kU32);
        S2 = wide ? S2 + s.s2 : std::min(S2 + std::min(s.s2, kU32), kU32);
    }
    return {S1, S2};
}
// The value of the leading 24 bits of v.
float top24(std::uint64_t v) {
    int bits = 0;
    while ((v >> bits) != 0)
        ++bits;
    // Lower bits are dropped, not rounded: 16777219 becomes 16777218, where a plain float
    // conversion would give 16777220.
    const int drop = std::max(0, bits - 24);
    return float(double((v >> drop) << drop));
}
} // namespace

FloatValues older_values8(const std::vector<Sums> &slices, std::int64_t n, float eps, float sx) {
    const auto [S1, S2] = added(slices, false);
    const float inv = 1.0f / float(n), a = top24(S1), b = top24(S2);
    FloatValues v;
    v.mean = a * inv;
    // Rounding in the product can push the difference below zero, so it is clamped before the
    // root.
    const float var = std::max(0.0f, b - v.mean * a) * inv;
    const float x = var + eps / (sx * sx);
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    u = 0x5f375a86u - (u >> 1);
    float y;
    std::memcpy(&y, &u, 4);
    // The same Newton step as in bits_rsqrt(), but multiplied out, which rounds differently.
    for (int i = 0; i < 2; ++i)
        y = 1.5f * y - (0.5f * x) * (y * y * y);
    v.r = y;
    return v;
}

FloatValues older_values16_ref(const std::vector<Sums> &slices, std::int64_t n, float eps, float sx) {
    const auto [S1, S2] = added(slices, true);
    const double mean = double(S1) / double(n), var = double(S2) / double(n) - mean * mean;
    FloatValues v;
    v.mean = float(mean);
    // The test looks at the variance before eps is added, so a variance of 0 gives r = 0 whatever
    // eps is.
    v.r = var > 0 ? float(1.0 / std::sqrt(var + double(eps) / (double(sx) * double(sx)))) : 0.0f;
    return v;
}

FloatValues older_values16_vexa(const std::vector<Sums> &slices, std::int64_t n, float eps, float sx) {
    const auto [S1, S2] = added(slices, true);
    const std::uint64_t d = static_cast<std::uint64_t>(i128(n) * (S2 & ((1ull << 48) - 1)) - i128(S1) * S1);
    FloatValues v;
    // d is an exact integer, so a constant slice is recognized without rounding error.
    v.r = d == 0 ? 0.0f : bits_rsqrt(variance_of(d, n) + eps / (sx * sx), 2);
    v.mean = float(S1 % 65536) * (1.0f / float(n)) + float(S1 / 65536) * (65536.0f / float(n));
    return v;
}

// Adding 0.5 and flooring rounds halves up, so 2.5 gives 3; the result is then clamped to 0..top,
// with NaN giving 0.
std::uint32_t older_normalize(std::uint32_t x, const FloatValues &v, float g, float b, std::uint32_t top) {
    const float t = (float(x) - v.mean) * (g * v.r) + b;
    return static_cast<std::uint32_t>(trunc_in(std::floor(double(t) + 0.5), 0, top));
}

// Row 0 holds the means and row 1 the reciprocals, each repeated 32 times when splat is set.
fx::TensorArg older_values_tensor(const std::vector<FloatValues> &v, bool splat, const std::string &code) {
    const std::uint32_t per = splat ? 32 : 1, L = per * std::uint32_t(v.size());
    std::vector<float> w(2 * std::size_t(L), 0.0f);
    for (std::size_t p = 0; p < v.size(); ++p)
        for (std::uint32_t i = 0; i < per; ++i) {
            w[per * p + i] = v[p].mean;
            w[L + per * p + i] = v[p].r;
        }
    return float_words(w, code, {1, 1, 2, L});
}

} // namespace fx::ln
