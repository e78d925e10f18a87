// The 16-bit smooth activations' model: each step as the statement gives it, with floor division of exact
// doubles in place of shifts and saturation as explicit limits.

#include "models/act16_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fx::act16 {

namespace {

// Rounds towards minus infinity, as an arithmetic right shift does: fl(-1, 2) is -1, where integer
// division would give 0.
double fl(double num, double den) {
    return std::floor(num / den);
}
double lim(double v, double lo, double hi) {
    return std::min(hi, std::max(lo, v));
}
double s16(double v) {
    return lim(v, -32768, 32767);
}
double s32(double v) {
    return lim(v, -2147483648.0, 2147483647.0);
}
double u16(double v) {
    return lim(v, 0, 65535);
}

// The statement's table: c3, c2, c1, c0 by segment.
constexpr std::int32_t kTanh[16][4] = {
    {-1125, -36, -58, 32766},      {-742, -390, -117, 32746},     {-1192, -672, -250, 32702},
    {-1725, -1115, -475, 32613},   {-2424, -1760, -837, 32453},   {-3266, -2667, -1392, 32179},
    {-4178, -3894, -2214, 31735},  {-5006, -5465, -3385, 31044},  {-5405, -7354, -4987, 30007},
    {-4952, -9406, -7078, 28509},  {-3158, -11296, -9658, 26426}, {262, -12509, -12622, 23647},
    {4941, -12443, -15726, 20101}, {9594, -10586, -18595, 15800}, {12789, -6953, -20788, 10858},
    {13087, -2101, -21927, 5494},
};
// The second column is subtracted in gelu, so it holds c2 with its sign reversed; the others are
// added.
constexpr std::int32_t kErf[4][4] = {
    {-19971, 10826, 18990, 555}, {19199, 55737, 27537, 1}, {808, 3460, 2475, 4061}, {8, 44, 42, 4638}};

// The polynomial's argument from a magnitude d: min((d M) / 2^S, 65535), M taken as its low 16 bits.
double argument(double d, const std::vector<std::int32_t> &w) {
    const double M = static_cast<double>(static_cast<std::uint32_t>(w[0]) & 0xFFFFu);
    // Read as unsigned, a negative shift becomes huge. The cap at 64 keeps the conversion to int
    // in range and still gives 0, because the product stays far below 2^64.
    const double S = static_cast<double>(static_cast<std::uint32_t>(w[1]));
    return std::min(65535.0, fl(d * M, std::ldexp(1.0, static_cast<int>(std::min(S, 64.0)))));
}

// Divides by 2^s with halves rounded up: 5 with s = 1 gives 3, and -5 gives -2. s must not be
// negative.
double round_shift(double v, std::int64_t s) {
    if (s == 0) return v;
    return fl(v + std::ldexp(1.0, static_cast<int>(s - 1)), std::ldexp(1.0, static_cast<int>(s)));
}

// m = 16384 with L = 1 gives back x itself.
double word_product(double x, const Word &w) {
    // (x m) shifted right by 15 - L (left for L above 15).
    return fl(x * double(w.m) * std::ldexp(1.0, static_cast<int>(w.L)), 32768.0);
}

} // namespace

// Finds the largest shift up to 15 whose rounded multiplier fits 16 bits, so that f is about M /
// 2^S. For f = 3, shift 15 gives 98304, which is too large, and shift 14 gives 49152, which is
// taken. When even shift 0 does not fit, M saturates.
MulShift mul_shift(double f) {
    MulShift r;
    for (int s = 15; s >= 0; --s) {
        const double m = std::nearbyint(std::ldexp(f, s));
        if (m <= 65535.0) {
            r.M = static_cast<std::int32_t>(m);
            r.S = s;
            return r;
        }
    }
    r.M = 65535;
    return r;
}

// The sigmoid uses half the tanh scale because sigmoid(x) = (tanh(x / 2) + 1) / 2. The last word
// tells the evaluating functions which of the two to return.
std::vector<std::int32_t> tanh_words(float in_scale, std::int32_t in_offset, bool sigmoid) {
    const MulShift ms = mul_shift(double(in_scale) * (sigmoid ? 6144.0 : 12288.0));
    return {ms.M, ms.S, in_offset, sigmoid ? 1 : 0};
}

std::vector<std::int32_t> swish_words(float in_scale, std::int32_t in_offset, float out_scale, std::int32_t out_offset,
                                      std::int32_t A) {
    const MulShift ms = mul_shift(double(in_scale) * 6144.0);
    // The factor 8 gives three extra fraction bits, which swish rounds away at its end; the offset
    // word is multiplied by 8 to match.
    const double m = std::nearbyint(double(in_scale) / (65536.0 * double(out_scale)) * 8.0 * 2147483648.0);
    return {ms.M, ms.S, in_offset, static_cast<std::int32_t>(lim(m, 0, 2147483647.0)), A, 8 * out_offset};
}

// Evaluates a cubic in the squared distance from the top of the range; u must be at most 65535,
// which keeps s within 0 to 15. u = 65535 gives v = 0 and so 32766, the first row's c0. u = 0
// gives v = 65534, s = 15, t = 4094 and a result of 0.
std::int32_t tanh_poly(std::uint32_t u) {
    const double w = 65535.0 - double(u);
    const double v = fl(w * w, 65536.0);
    const int s = static_cast<int>(fl(v, 4096.0));
    const double t = v - 4096.0 * s;
    auto R = [](double p) { return fl(2 * p + 32768, 65536.0); };
    double a = kTanh[s][0];
    a = s16(R(a * t) + kTanh[s][1]);
    a = s16(R(a * t) + kTanh[s][2]);
    a = s16(R(a * 2 * t) + kTanh[s][3]);
    return static_cast<std::int32_t>(a);
}

std::int32_t tanh_signed(std::int32_t q, const std::vector<std::int32_t> &w) {
    const double p = tanh_poly(static_cast<std::uint32_t>(argument(std::fabs(double(q)), w)));
    const double y = q >= 0 ? p : -p;
    return static_cast<std::int32_t>(w[3] != 0 ? fl(y + 32768, 2) : y);
}

std::uint32_t tanh_unsigned(std::uint32_t q, const std::vector<std::int32_t> &w) {
    const double z = double(w[2]);
    const double p = tanh_poly(static_cast<std::uint32_t>(argument(std::fabs(double(q) - z), w)));
    // Below the offset the result is -p - 1, so the two sides mirror each other without
    // overlapping: with p = 0 the output is 32768 at the offset side and 32767 below it.
    const double y = double(q) >= z ? p : -p - 1;
    return static_cast<std::uint32_t>(w[3] != 0 ? 2 * fl(y + 32768, 2) : y + 32768);
}

std::uint32_t swish(std::uint32_t q, const std::vector<std::int32_t> &w) {
    const double z = double(w[2]);
    const double p = tanh_poly(static_cast<std::uint32_t>(argument(std::fabs(double(q) - z), w)));
    const double y = double(q) >= z ? p : -p - 1;
    const double g = 2 * fl(y + 32768, 2);
    // The product with x - z and A, whole.
    const double acc = g * (double(q) - z) + w[4];
    // The multiplier is split into 16-bit halves because the full product could pass the 53 bits a
    // double holds exactly. The low half is floored before it is added, which is part of the
    // result.
    const double m_hi = fl(double(w[3]), 65536.0), m_lo = double(w[3]) - 65536.0 * m_hi;
    const double r = s32(fl((acc * m_hi + fl(acc * m_lo, 65536.0)) * 2 + 32768, 65536.0));
    const double t = s32(r + w[5]);
    return static_cast<std::uint32_t>(u16(fl(t + 4, 8)));
}

Word gelu_word(float v) {
    // Adds half of the nine mantissa bits dropped below; a carry runs on into the exponent by
    // itself.
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v) + 256u;
    const std::int64_t e = (b >> 23) & 255u;
    Word w{static_cast<std::int64_t>(((b >> 9) & 0x3FFFu) | 0x4000u), 0, 0};
    if (e >= 127)
        w.L = e - 126;
    else if (e >= 112 && e <= 125)
        w = {w.m, 1, 127 - e};
    else if (e < 112)
        w.R = 126 - e;
    return w;
}

std::uint32_t gelu(std::uint32_t q, float in_scale, std::int32_t in_offset, float out_scale_recip,
                   std::int32_t out_offset) {
    const Word A = gelu_word(in_scale * out_scale_recip);
    const Word B = gelu_word(static_cast<float>(double(in_scale) / 1.41421356237 * 32768.0));
    const bool neg = double(q) < double(in_offset);
    const double d = std::fabs(double(q) - double(in_offset));
    // The extra shift by one makes 16384 stand for 1 in d * in_scale / sqrt(2), so each table
    // segment is one wide and u saturates just below 4.
    const double u = u16(round_shift(word_product(d, B), B.R + 1));
    const int k = static_cast<int>(fl(u, 16384.0));
    double y = kErf[k][0];
    y = s16(fl(y * u - kErf[k][1] * 32768.0, 65536.0));
    y = s16(fl(y * u + kErf[k][2] * 32768.0, 65536.0));
    y = s16(fl(y * u + kErf[k][3] * 32768.0, 65536.0));
    // 277 is what the polynomial yields at u = 0 (555 halved and floored), so e is 0 there and P
    // is 2048, one half of 4096.
    const double e = s16(y - 277);
    // Below the offset the weight is the complement, 2048 - e, held at 0 or above, and the product
    // is subtracted from the output offset.
    const double P = neg ? std::max(0.0, 2048 - e) : 2048 + e;
    const double wv = u16(fl(d * P + 2048, 4096.0));
    const double g = u16(round_shift(word_product(wv, A), A.R));
    return static_cast<std::uint32_t>(u16(neg ? out_offset - g : out_offset + g));
}

} // namespace fx::act16
