// The softmax constants and models, from the operators' description: products exact in 128 bits, shifts
// as floor divisions by powers of two.

#include "models/softmax_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fx::softmax {

namespace {

using i128 = __int128;

std::uint32_t bits_of(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float float_of(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
// floor(v x 2^e)
i128 times_pow2(i128 v, int e) {
    // Exact as long as the shifted value fits in 128 bits. Without the early return, a shift count
    // of 128 or more would be undefined. For |v| up to 2^120 the floor at such shifts is already
    // -1 or 0.
    if (e >= 0) return v * (i128(1) << e);
    if (e <= -120) return v < 0 ? -1 : 0;
    const i128 d = i128(1) << -e;
    i128 q = v / d;
    // C++ division truncates toward zero, so negative inexact quotients need one more step down:
    // -3 x 2^-1 gives q = -1 with a remainder, then -2.
    if (v % d != 0 && v < 0) --q;
    return q;
}
i128 clampi(i128 v, i128 lo, i128 hi) {
    return std::max(lo, std::min(hi, v));
}

// 2^(14 + a/65536) by the four quadratics.
i128 power_of_two(i128 a) {
    static const i128 c[4][3] = {
        {4300, 22652, 32769}, {5119, 21816, 32876}, {6087, 19857, 33371}, {7230, 16404, 34675}};
    // a must lie in 0..65535, so that g picks one of four rows.
    const int g = static_cast<int>(a / 16384);
    i128 y = c[g][0];
    y = clampi(times_pow2(y * a + c[g][1] * 32768, -16), -32768, 32767);
    // The clamp matters at the top: a = 65535 evaluates to 32768 and is held at 32767, while a = 0
    // gives exactly 16384.
    y = clampi(times_pow2(y * a + c[g][2] * 32768, -16), -32768, 32767);
    return y;
}

// (R, k) of the five Newton steps.
i128 reciprocal(std::uint32_t D, int &k) {
    // k is the position of D's top bit minus 16, and the result satisfies 1 / D ~ R / 2^(32 + k).
    // D = 65536 gives k = 0 and R = 65535. D = 0 leaves lz = 32, so k = -17, x0 and every step are
    // 0, and R stays 32768.
    int lz = 32;
    for (int b = 31; b >= 0; --b)
        if ((D >> b) & 1u) {
            lz = 31 - b;
            break;
        }
    k = 15 - lz;
    const i128 x0 = times_pow2(65536, k); // 2^(16 + k), 65536 >> -k below 0
    const i128 d = static_cast<std::int32_t>(D);
    i128 y = 32768;
    for (int i = 0; i < 5; ++i) {
        const i128 y16 = y & 0xFFFF;
        // The residual vanishes when y = 2^16 x0 / D. The floors keep y just below 65536 when D is
        // a power of two, so the 16-bit mask on return does not wrap it to 0.
        const i128 inner = x0 - times_pow2(d * y16, -16);
        const i128 step = times_pow2(times_pow2(inner * y16, -16), -k);
        y = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(y + step)));
    }
    return y & 0xFFFF;
}

} // namespace

Folded fold(float beta, float in_scale, float out_scale, bool wide) {
    const float v = beta * (in_scale * 1.442695f);
    const std::uint32_t b = bits_of(v);
    // The sign bit is dropped, so only the magnitude of the factor is folded.
    const int E = static_cast<int>((b >> 23) & 255), F = static_cast<int>(b & 0x7FFFFF);
    Folded f;
    const int top = wide ? 142 : 134, cap = wide ? 22 : 14, width = wide ? 16 : 8;
    // The mantissa's leading bits with the implicit one put back, so v ~ m x 2^-s. For v = 0.1 in
    // 8 bits, E = 123, m = 204 and s = 11: 204 / 2048 = 0.0996.
    int m = (F >> (23 - width + 1)) | (1 << (width - 1));
    int s = top - E;
    if (s < 0 || s > cap) {
        // For both widths s passes its cap exactly when E < 120, so shifting m right by 120 - E
        // keeps the value while s stays at the cap: E = 118 in 8 bits turns s = 16 into m >> 2
        // with s = 14. A factor too large for s >= 0 has sh < 0 and folds to 0.
        const int sh = 120 - E;
        m = (sh < 0 || sh >= width) ? 0 : m >> sh;
        s = cap;
    }
    f.m = static_cast<std::uint32_t>(m);
    f.s = static_cast<std::uint32_t>(s);
    const std::uint32_t ob = bits_of(out_scale);
    f.om = ((ob & 0x7FFFFF) >> 8) | 0x8000;
    // out_scale ~ om x 2^-os: 1/256 gives om = 32768 and os = 23.
    f.os = static_cast<std::uint32_t>(std::max(142 - static_cast<int>((ob >> 23) & 255), 0));
    return f;
}

std::vector<std::int32_t> fixed_params(const Folded &f) {
    return {static_cast<std::int32_t>(f.m), static_cast<std::int32_t>(f.s),
            static_cast<std::int32_t>(f.om | f.os << 16)};
}

std::vector<std::uint32_t> crouton_codes(const std::vector<std::uint32_t> &x, const Folded &f, bool wide,
                                         const std::vector<bool> &valid) {
    const std::size_t depth = x.size();
    const std::size_t padded = (depth + 31) / 32 * 32;
    // An empty mask means that every channel counts.
    const auto counts = [&](std::size_t c) { return valid.empty() || valid[c]; };
    std::uint32_t M = 0;
    for (std::size_t c = 0; c < depth; ++c)
        if (counts(c)) M = std::max(M, x[c]);
    std::vector<i128> e(padded, 0);
    std::uint32_t S = 0;
    const i128 m = wide ? (f.m & 0xFFFF) : (f.m & 0xFF);
    for (std::size_t c = 0; c < depth; ++c) {
        // A masked channel may exceed M, and M - x[c] would then wrap, so it has to be skipped
        // before the subtraction. Its e stays 0, and so does its output.
        if (!counts(c)) continue;
        const i128 prod = i128(M - x[c]) * m;
        i128 t, n, a;
        if (wide) {
            // t is the exponent in Q16. Since 2^-(n + f) = 2^(1 - f) / 2^(n + 1), the complement
            // of the fraction goes to power_of_two and n becomes a right shift. The result is Q15,
            // with the largest channel at 32767.
            t = std::min<i128>(times_pow2(prod, 16 - static_cast<int>(f.s)), 0xFFFFFFFFu);
            n = std::min<i128>(times_pow2(t, -16), 15);
            a = 65535 - (t & 0xFFFF);
        } else {
            const int s = static_cast<int>(std::min(f.s, 16u));
            t = prod;
            // The same split without a Q16 intermediate. With prod = 3072 and s = 11 the exponent
            // is 1.5: n = 1, a = 32767, power_of_two gives 23171, and e = 11585, about 2^-1.5 in
            // Q15.
            n = std::min<i128>(times_pow2(t, -s), 15);
            a = 65535 - (times_pow2(t, 16 - s) & 0xFFFF);
        }
        // n = 15 shifts out everything power_of_two can return, so capping n there loses nothing.
        e[c] = times_pow2(power_of_two(a), -static_cast<int>(n));
        S += static_cast<std::uint32_t>(e[c]);
    }
    std::vector<std::uint32_t> out(padded, 0);
    int k = 0;
    if (!wide) {
        i128 Sx = S, M16 = f.om & 0xFFFF, adj = 31 - i128(f.os);
        // For small output scales both factors of D are rescaled to keep more of its bits. The
        // depth limit keeps 16 S below 2^31 (4096 x 32767 x 16), and os >= 20 keeps M16 within 16
        // bits. The shift by os has then moved into M16, which is why adj becomes the constant 7.
        if (f.os > 19 && depth <= 4096) {
            Sx = i128(S) * 16;
            M16 = (times_pow2(f.om, -(static_cast<int>(f.os) - 16)) * 16) & 0xFFFF;
            adj = 7;
        }
        const auto D = static_cast<std::uint32_t>(times_pow2(Sx * M16, -16));
        const i128 R = reciprocal(D, k);
        const int sh = static_cast<int>(std::min<i128>(k + adj, 15));
        for (std::size_t c = 0; c < depth; ++c) {
            const i128 v = times_pow2(times_pow2(e[c] * R, -16), -sh);
            // v carries one bit below the output code, so this rounds halves up: v = 5 gives 3.
            out[c] = static_cast<std::uint32_t>(std::min<i128>(times_pow2(v + 1, -1), 255));
        }
    } else {
        const auto D = static_cast<std::uint32_t>(times_pow2(i128(S) * (f.om & 0xFFFF), -16));
        const i128 R = reciprocal(D, k);
        // The 16-bit form takes the whole product in one shift and floors it, with no rounding
        // bit.
        const int sh = k + 48 - static_cast<int>(f.os);
        for (std::size_t c = 0; c < depth; ++c)
            out[c] = static_cast<std::uint32_t>(std::min<i128>(times_pow2(e[c] * R, -sh), 65535));
    }
    return out;
}

std::vector<std::uint8_t> d2_table(float beta, float in_scale, float out_scale, std::int32_t out_offset) {
    std::vector<std::uint8_t> t(256);
    for (unsigned i = 0; i < 256; ++i) {
        const double p = 1.0 / (1.0 + std::exp(-double(beta) * double(in_scale) * i));
        const double q = std::clamp(std::nearbyint(p / out_scale + out_offset), 0.0, 255.0);
        // The index keeps bit 7, moves bits 0-5 up by one and puts bit 6 in bit 0: i = 1 lands at
        // 2, i = 64 at 1 and i = 65 at 3. The mapping is one to one, so all 256 entries are
        // written.
        t[(i & 0x80u) | (i & 0x3Fu) << 1 | ((i >> 6) & 1u)] = static_cast<std::uint8_t>(q);
    }
    return t;
}

std::vector<std::int32_t> small_d_params(float beta, float in_scale, float out_scale) {
    std::uint16_t half[32];
    const double k = std::fabs(double(beta) * in_scale);
    for (unsigned j = 0; j < 16; ++j) {
        // A difference d is split as 16 hi + lo, so two tables of 16 cover 0..255 by one product.
        // exp(0) would be 32768, which does not fit a signed halfword, hence the cap at 32767.
        half[j] = static_cast<std::uint16_t>(std::min(std::nearbyint(std::exp(-k * j) * 32768.0), 32767.0));
        half[16 + j] = static_cast<std::uint16_t>(std::min(std::nearbyint(std::exp(-k * 16 * j) * 32768.0), 32767.0));
    }
    std::vector<std::int32_t> w(17, 0);
    for (unsigned j = 0; j < 16; ++j)
        w[j] = static_cast<std::int32_t>(std::uint32_t(half[2 * j]) | std::uint32_t(half[2 * j + 1]) << 16);
    // 1 / (256 out_scale) in Q15: an output scale of 1/256 gives 32768, and scales of 1/512 or
    // less saturate at 65535.
    w[16] = static_cast<std::int32_t>(std::min(std::nearbyint(32768.0 / (256.0 * out_scale)), 65535.0));
    return w;
}

namespace {

// The quadratic of the small-depth reciprocal: (R, c) with H << c = 2^15 (1 + u), R about 2^15 / (1 + u).
i128 small_d_quadratic(std::uint32_t H, int &c) {
    static const i128 C2[4] = {11794, 6555, 3945, 2530}, C1[4] = {32086, 27318, 22353, 18222},
                      C0[4] = {32769, 32232, 31054, 29548};
    // H has to fit in 16 bits. H = 0 keeps c = 16 and takes the same path as u = 0, giving R =
    // 32767.
    c = 16;
    for (int b = 15; b >= 0; --b)
        if ((H >> b) & 1u) {
            c = 15 - b;
            break;
        }
    const i128 x = (i128(H) << c) % 65536; // 2^15 (1 + u)
    const i128 a = (x % 32768) * 2;        // u in Q16 (0 for H = 0)
    const int g = static_cast<int>(a / 16384);
    const i128 t = times_pow2(C2[g] * a - C1[g] * 32768, -16);
    const i128 y = times_pow2(C0[g] * 32768 + t * a, -16);
    return clampi(2 * y, -32768, 32767);
}

} // namespace

double small_d_reciprocal(std::uint32_t H) {
    int c = 0;
    const i128 R = small_d_quadratic(H, c);
    // H = 2^(15 - c) (1 + u) and R ~ 2^15 / (1 + u), so 1 / H ~ R x 2^(c - 30). H = 32768 gives
    // 32767 / 2^30.
    return std::ldexp(double(R), c - 30);
}

std::vector<std::uint32_t> small_d_codes_of(const std::vector<std::uint32_t> &e, std::uint32_t factor) {
    const std::size_t depth = e.size();
    // Depth must not exceed 16, the size of the lane array. Lanes past depth stay 0 and add
    // nothing, but the halvings still divide by the lane count, which h = log2(lanes) makes up for
    // in the final shift.
    const unsigned lanes = depth <= 4 ? 4 : 16;
    const int h = depth <= 4 ? 2 : 4;
    std::vector<i128> lane(lanes, 0);
    for (std::size_t c = 0; c < depth; ++c)
        lane[c] = e[c];
    // Halving adds: lane j with j + lanes / 2, then j + lanes / 4, ... down to j + 1.
    for (unsigned w = lanes / 2; w >= 1; w /= 2)
        for (unsigned j = 0; j < w; ++j)
            lane[j] = times_pow2(lane[j] + lane[j + w], -1);
    int c0 = 0;
    const i128 R = small_d_quadratic(static_cast<std::uint32_t>(lane[0]), c0);
    // Collects the scales of R, the halved sum and the factor. Four channels of 32767 with factor
    // 32768 give H = 32767, c0 = 1, R = 16384, v = 16384 and s = 23, hence code 64, a quarter of
    // 256. s is at least 8, so the rounding term below is a whole number.
    const int s = 22 + h - c0;
    std::vector<std::uint32_t> out(32, 0);
    for (std::size_t c = 0; c < depth; ++c) {
        const i128 v = times_pow2(i128(e[c]) * R + 16384, -15);
        out[c] = static_cast<std::uint32_t>(
            std::min<i128>(times_pow2(v * (factor & 0xFFFF) + times_pow2(1, s - 1), -s), 255));
    }
    return out;
}

std::vector<std::uint32_t> small_d_codes(const std::vector<std::uint32_t> &x, const std::vector<std::int32_t> &w) {
    const auto half = [&](unsigned j) {
        return static_cast<std::int16_t>((static_cast<std::uint32_t>(w[j / 2]) >> (16 * (j % 2))) & 0xFFFF);
    };
    std::uint32_t M = 0;
    for (auto c : x)
        M = std::max(M, c);
    std::vector<std::uint32_t> e(x.size());
    for (std::size_t c = 0; c < x.size(); ++c) {
        // d must stay below 256, or the index 16 + d / 16 leaves the high table and reads the
        // factor word.
        const unsigned d = M - x[c];
        // A rounded Q15 product of the two table entries. For d = 0 it is 32766, not 32767.
        e[c] = static_cast<std::uint32_t>(std::max<i128>(
            clampi(times_pow2(2 * i128(half(d % 16)) * half(16 + d / 16) + 32768, -16), -32768, 32767), 0));
    }
    return small_d_codes_of(e, static_cast<std::uint32_t>(w[16]) & 0xFFFF);
}

float flat_exp(float scale_beta, std::uint32_t d, bool wide, bool short_depth) {
    // The short-depth branch divides in double and rounds once to float; the other divides in
    // float, so K can differ in its last bit. Its sign is ignored below.
    const float K =
        short_depth ? static_cast<float>(double(scale_beta) / 0.6931471805599453) : scale_beta / float_of(0xBF317218u);
    const std::uint32_t b = bits_of(K);
    const int E = static_cast<int>((b >> 23) & 255);
    const i128 F = b & 0x7FFFFF;
    if (!wide) {
        // S is the mantissa rounded to 23 bits. The exponent -|K| d splits into its floor n and a
        // Q15 fraction f >= 0, with the lowest bit of f cleared. For K = 1 and d = 3, n = -3, f =
        // 0 and the result is 0.125.
        const i128 S = times_pow2(F + (i128(1) << 23) + 1, -1);
        const int s = std::clamp(E - 134, -17, 31);
        const i128 P = -S * d;
        const i128 n = clampi(times_pow2(P, s - 15), -32768, 32767);
        const i128 f = times_pow2(P, s) & 0x7FFE;
        const auto r = [](i128 a, i128 c) { return clampi(times_pow2(2 * a * c + 32768, -16), -32768, 32767); };
        // A cubic for 2^f - 1 in Q15, which goes straight into the float's fraction bits while n +
        // 127 becomes its exponent field.
        const i128 p3 = r(f, r(f, r(f, 2344) + 7797) + 22627);
        const i128 field = clampi(n + 127, 0, 255);
        return float_of(static_cast<std::uint32_t>(field << 23 | (2 * p3) << 7));
    }
    const i128 P = times_pow2(-((i128(1) << 30) + F * 128) * d, -16);
    if (E > 116) {
        // Stops results whose exponent is below -127, which would make n + 127 negative in the
        // final assembly. For K = 1, E = 127 and T = -2080769, one below -127 x 2^14. At huge K, T
        // = -1 lets only d = 0 through, which gives 1.
        const i128 T = E - 117 > 31 ? -1 : times_pow2(-2130706433, -(E - 117));
        if (P <= T) return 0.0f;
    }
    const i128 lim = (i128(1) << 31) - 1;
    const i128 n = times_pow2(P, std::min(E - 141, 31));
    const i128 f = times_pow2(P, std::min(E - 110, 31)) & lim;
    const auto q = [&](i128 a, i128 c) { return clampi(times_pow2(a * c + (i128(1) << 30), -31), -lim - 1, lim); };
    const auto sat = [&](i128 v) { return clampi(v, -lim - 1, lim); };
    const i128 p = q(f, sat(q(f, sat(q(f, 0x0928786F) + 0x1E74B4C8)) + 0x5862D2C9));
    return float_of(static_cast<std::uint32_t>((n + 127) * (i128(1) << 23) + times_pow2(p, -8)));
}

std::vector<double> exact(const std::vector<double> &x, double beta) {
    double mx = -INFINITY;
    for (double v : x)
        mx = std::max(mx, v);
    std::vector<double> e(x.size());
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // With beta positive, subtracting the maximum keeps every exponent at or below 0, so
        // nothing overflows and the sum is at least 1.
        e[i] = std::exp(beta * (x[i] - mx));
        sum += e[i];
    }
    for (double &v : e)
        v /= sum;
    return e;
}

// ---- log-softmax ----

std::vector<double> exact_log(const std::vector<double> &x, double beta) {
    double mx = -INFINITY;
    for (double v : x)
        mx = std::max(mx, v);
    double sum = 0;
    for (double v : x)
        sum += std::exp(beta * (v - mx));
    std::vector<double> y(x.size());
    // The linear term is used directly instead of the log of a softmax value, so a channel at -800
    // stays finite although its exponential underflows to 0.
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = beta * (x[i] - mx) - std::log(sum);
    return y;
}

std::vector<std::uint32_t> log_reference_codes(const std::vector<float> &x, float beta, float out_scale,
                                               std::int32_t offset, std::uint32_t top) {
    std::vector<std::uint32_t> q(x.size());
    // The maximum starts from x[0], so an empty row has to leave first.
    if (x.empty()) return q;
    float mx = x[0];
    for (float v : x)
        mx = std::fmax(mx, v);
    float sum = 0;
    for (float v : x)
        sum += std::exp(beta * (v - mx));
    const float L = std::log(sum);
    const float recip = 1.0f / out_scale;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The fused operations round once each, and the scale is applied as a multiplication by
        // recip; a separate multiply and add, or a division, could change a code at a rounding
        // boundary.
        const float y = std::fma(beta, x[i] - mx, -L);
        const float c = std::nearbyint(std::fma(y, recip, static_cast<float>(offset)));
        q[i] = static_cast<std::uint32_t>(std::clamp(c, 0.0f, static_cast<float>(top)));
    }
    return q;
}

namespace {

// v as mantissa / 2^shift with `bits` bits and the shift capped: what the folding keeps of v.
double kept(float v, int bits, int cap) {
    int e = 0;
    const double f = std::frexp(double(std::fabs(v)), &e); // v = f 2^e, f in [0.5, 1)
    const double m = std::floor(std::ldexp(f, bits));      // the leading bits, v ~ m 2^(e - bits)
    int shift = bits - e;
    double mm = m;
    if (shift < 0) return 0.0; // a factor that would need a left shift
    if (shift > cap) {
        // Past the cap, low mantissa bits are dropped instead. With 8 bits and cap 15, 0.001 has m
        // = 131 and shift 17, so it becomes 32 / 2^15 = 0.000977.
        mm = std::floor(std::ldexp(m, cap - shift));
        shift = cap;
    }
    return std::ldexp(mm, -shift);
}

} // namespace

LogFactors log_factors(float beta, float in_scale, float out_scale, std::int32_t offset, bool wide) {
    // These shift caps are not the ones fold uses (14 and 22), so the two foldings can keep
    // different values of the same factor.
    const int bits = wide ? 16 : 8, cap = wide ? 31 : 15;
    const float bs = beta * in_scale;
    LogFactors f;
    f.exponent = kept(bs * 1.442695f, bits, cap);
    f.linear = kept(bs, bits, cap);
    const float r = 1.0f / out_scale;
    int e = 0;
    const double fr = std::frexp(double(r), &e);
    // 16 bits of 1 / out_scale; the 16-bit form keeps no bit below 2^-16 of it.
    double m = std::floor(std::ldexp(fr, 16));
    // For out_scale = 4, fr = 0.5 and e = -1, so m goes from 32768 to 16384 and recip is 16384 /
    // 2^16 = 0.25.
    if (wide && e < 0) m = std::floor(std::ldexp(m, e));
    f.recip = std::ldexp(m, (wide && e < 0 ? 0 : e) - 16);
    // The low 16 bits are read as unsigned in the wide form and as signed otherwise: -5 becomes
    // 65531 or stays -5.
    f.offset = wide ? static_cast<std::int32_t>(offset & 0xFFFF) : static_cast<std::int16_t>(offset & 0xFFFF);
    return f;
}

std::vector<double> log_folded(const std::vector<std::uint32_t> &x, const LogFactors &f) {
    std::uint32_t M = 0;
    for (auto c : x)
        M = std::max(M, c);
    double sum = 0;
    for (auto c : x)
        sum += std::exp2(-f.exponent * double(M - c));
    std::vector<double> y(x.size());
    // The sum uses the exponent factor and this term the linear one. They are rounded separately,
    // so their ratio is not exactly log2 e. The largest channel adds 1 to the sum, so its log is
    // never negative.
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = f.offset - (f.linear * double(M - x[i]) + std::log(sum)) * f.recip;
    return y;
}

} // namespace fx::softmax
