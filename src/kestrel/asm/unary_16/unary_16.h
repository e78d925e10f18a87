#ifndef KXN_ASM_UNARY16_H
#define KXN_ASM_UNARY16_H

// Unary kernels on unsigned 16-bit quantized codes: absolute value, ceiling, arcsine, arctangent, cosine
// and sine, each mapping n codes independently with factors the caller derives once from the two
// quantizations. The per-code arithmetic is the model below (64-bit integers, so nothing wraps by
// accident); the kernels and their scalar references run it.
//
// Notation as the elementwise kernels': sat_u16, sat16, sat32, round_shift. A factor F > 0 is split into
// a mantissa m (2^14 .. 2^15 - 1) and shifts L, R with F ~ m 2^(L - R - 15); a value v scales as
// round_shift(((v m) << L) >> R, 15). The left shift saturates at 2^31 - 1 (only factors far beyond the
// output range reach it), and right shifts of 63 or more give the sign.

#include <bit>
#include <cstdint>

#include "common/code_sat.h"
#include "dispatch/kernel_list.h"

namespace kxn::unary16 {

using kxn::code_sat::round_shift;
using kxn::code_sat::sat16;
using kxn::code_sat::sat32;
using kxn::code_sat::sat_u16;

struct Split {
    std::int64_t m = 16384;
    unsigned L = 0, R = 0;
};
// Bits + 256 rounds F's fraction to 14 bits; E its exponent field. The input form takes L = 1 for
// 112 <= E < 126 so that small steps keep a bit more precision.
inline Split factor_split(float f, bool input_form = false) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f) + 256u;
    const unsigned e = (bits >> 23) & 0xFFu;
    Split s;
    s.m = 16384 + ((bits >> 9) & 0x3FFFu);
    if (e > 126) {
        s.L = e - 126;
    } else if (e < 126) {
        if (input_form && e >= 112) {
            s.L = 1;
            s.R = 127 - e;
        } else {
            s.R = 126 - e;
        }
    }
    return s;
}

constexpr std::int64_t shr(std::int64_t v, unsigned s) {
    return v >> (s > 63 ? 63 : s);
}
constexpr std::int64_t shl_sat32(std::int64_t v, unsigned s) {
    // v is never negative here.
    if (v == 0) return 0;
    if (s >= 31 || v > (std::int64_t(INT32_MAX) >> s)) return INT32_MAX;
    return v << s;
}
// The scaled value of v >= 0 as an unsigned 16-bit result.
constexpr std::int64_t scale_out(std::int64_t v, const Split &s) {
    return sat_u16(round_shift(shr(shl_sat32(v * s.m, s.L), s.R), 15));
}

// --- absolute value ---
struct AbsParams {
    std::int64_t M, Bo, zi;
};
AbsParams abs_params(float in_scale, std::int32_t zi, float out_scale_recip, std::int32_t zo);
constexpr std::uint16_t abs_code(std::uint16_t x, const AbsParams &p) {
    const std::int64_t dist = (x - p.zi < 0 ? p.zi - x : x - p.zi) & 0xFFFF;
    const std::int64_t s = dist - 32768;
    const std::int64_t prod = sat32((2 * p.M * s + 32768) >> 16);
    return static_cast<std::uint16_t>(sat_u16(round_shift(sat32(prod + p.Bo), 3)));
}

// --- ceiling ---
struct CeilParams {
    std::int64_t m_in, m_out, zi, zo;
    int e_in, e_out;
    unsigned R;
    int F;
};
CeilParams ceil_params(float in_scale, std::int32_t zi, float out_scale_recip, std::int32_t zo);
// The truncated fractional product of p and m (both 32-bit), in two 16-bit halves of m.
constexpr std::int64_t frac_mul(std::int64_t p, std::int64_t m) {
    const std::int64_t lo = m & 0xFFFF, hi = m >> 16;
    const std::int64_t e = (p * lo) >> 16;
    return sat32((2 * (e + p * hi)) >> 16);
}
constexpr std::uint16_t ceil_code(std::uint16_t x, const CeilParams &p) {
    const std::int64_t d = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(p.zi));
    const std::int64_t t = frac_mul(sat32(d * 16384), p.m_in << 8);
    const std::int64_t u = round_shift(t, p.R);
    std::int64_t c;
    if (p.F <= 0) {
        // The value has no fraction bits left: it is its own ceiling.
        c = sat32(u * (std::int64_t(1) << (-p.F > 32 ? 32 : -p.F)));
    } else {
        const unsigned f = static_cast<unsigned>(p.F > 62 ? 62 : p.F);
        c = shr(u, f) + ((u & ((std::int64_t(1) << f) - 1)) != 0 ? 1 : 0);
        c = sat32(c);
    }
    const unsigned lsh = p.e_out > 0 ? static_cast<unsigned>(p.e_out) : 0u;
    const std::int64_t cs = lsh >= 32 ? (c > 0   ? INT32_MAX
                                         : c < 0 ? INT32_MIN
                                                 : 0)
                                      : sat32(c * (std::int64_t(1) << lsh));
    const std::int64_t w = shr(frac_mul(cs, p.m_out << 8), p.e_out < 0 ? static_cast<unsigned>(-p.e_out) : 0u);
    return static_cast<std::uint16_t>(sat_u16(sat32(w + p.zo)));
}

// --- piecewise polynomials on X / 65536 in four segments ---
struct Poly {
    std::int16_t c0[4];
    std::uint16_t c[4][4]; // step coefficients, by step then segment
    std::int8_t sign[4];   // +1 plus step, -1 minus step
    int steps;
};
constexpr std::int64_t poly(const Poly &p, std::uint32_t x) {
    const unsigned s = (x >> 14) & 3u;
    std::int64_t y = p.c0[s];
    for (int i = 0; i < p.steps; ++i)
        y = sat16((y * std::int64_t(x) + p.sign[i] * std::int64_t(p.c[i][s]) * 32768) >> 16);
    return y;
}
inline constexpr Poly kAsinPoly = {
    {0x02D9, 0x0417, 0x07FA, 0x1E31},
    {{0x000B, 0x020F, 0x0DFE, 0x75B9}, {0x3335, 0x33C6, 0x39EE, 0x8B06}, {0x0001, 0x000F, 0x0120, 0x1657}},
    {-1, +1, -1},
    3};
inline constexpr Poly kRecipPoly = {{0x48F7, 0x1B25, 0x0BAE, 0x05A2},
                                    {{0xEB5B, 0x99E7, 0x5F6C, 0x3C46},
                                     {0xFE5A, 0xE1CC, 0xB7D5, 0x9151},
                                     {0xFFF4, 0xFB44, 0xEDB6, 0xDAD9},
                                     {0x8001, 0x7FB4, 0x7E0A, 0x7A8E}},
                                    {-1, +1, -1, +1},
                                    4};
inline constexpr Poly kAtanPoly = {
    {std::int16_t(0xF8A1), std::int16_t(0xEE45), std::int16_t(0xEBCB), std::int16_t(0xEE2D)},
    {{0x812B, 0x8A8F, 0x8E94, 0x8706}, {0x012B, 0x0238, 0x02FE, 0x0001}},
    {+1, -1},
    2};
inline constexpr Poly kCosPoly = {
    {0x079E, 0x170E, 0x2269, 0x289A},
    {{0xA019, 0xB6D1, 0xD886, 0xF3E0}, {0x0018, 0x05F6, 0x16D6, 0x2B15}, {0x8001, 0x7F7A, 0x7CA0, 0x779B}},
    {-1, +1, +1},
    3};
inline constexpr Poly kSinPoly = {
    {std::int16_t(0xEBB3), std::int16_t(0xEECB), std::int16_t(0xF479), std::int16_t(0xFC31)},
    {{0x0022, 0x0506, 0x163E, 0x3932}, {0x648A, 0x65E2, 0x6EAE, 0x8935}, {0x0001, 0x0021, 0x01A5, 0x0864}},
    {-1, +1, -1},
    3};

// asin in Q15 of |x| 65536 from 52428 + 64 i up: the middle of each interval, the first 64 truncated.
inline constexpr std::uint16_t kAsinTable[205] = {
    30411, 30465, 30518, 30572, 30626, 30680, 30734, 30788, 30842, 30896, 30951, 31006, 31060, 31115, 31170, 31226,
    31281, 31336, 31392, 31448, 31503, 31559, 31616, 31672, 31728, 31785, 31841, 31898, 31955, 32012, 32070, 32127,
    32185, 32242, 32300, 32358, 32416, 32475, 32533, 32592, 32651, 32710, 32769, 32828, 32888, 32947, 33007, 33067,
    33127, 33188, 33248, 33309, 33370, 33431, 33492, 33553, 33615, 33677, 33739, 33801, 33864, 33926, 33989, 34052,
    34116, 34179, 34243, 34307, 34371, 34435, 34500, 34564, 34629, 34695, 34760, 34826, 34892, 34958, 35024, 35091,
    35158, 35225, 35292, 35360, 35428, 35496, 35564, 35633, 35702, 35771, 35841, 35911, 35981, 36051, 36122, 36193,
    36264, 36336, 36408, 36480, 36553, 36626, 36699, 36773, 36847, 36921, 36996, 37071, 37146, 37222, 37298, 37374,
    37451, 37529, 37606, 37685, 37763, 37842, 37922, 38001, 38082, 38162, 38244, 38325, 38408, 38490, 38573, 38657,
    38741, 38826, 38911, 38997, 39084, 39171, 39258, 39346, 39435, 39525, 39615, 39705, 39797, 39889, 39982, 40075,
    40169, 40264, 40360, 40457, 40554, 40653, 40752, 40852, 40953, 41055, 41157, 41261, 41366, 41472, 41579, 41687,
    41797, 41907, 42019, 42132, 42247, 42363, 42480, 42599, 42719, 42841, 42965, 43091, 43218, 43348, 43479, 43613,
    43748, 43887, 44027, 44171, 44317, 44466, 44619, 44775, 44934, 45098, 45265, 45438, 45615, 45798, 45987, 46182,
    46385, 46597, 46817, 47049, 47294, 47553, 47832, 48133, 48463, 48835, 49269, 49813, 50662};

inline constexpr std::int64_t kHalfPiQ15 = 51472;
inline constexpr std::int64_t kQuarterPiQ15 = 25736;

// --- arcsine and arctangent ---
struct TrigParams {
    Split in, out;
    std::int64_t zi, zo;
};
TrigParams trig_params(float in_scale, std::int32_t zi, float out_scale_recip, std::int32_t zo);
// |x - zi| as a Q15 real magnitude, before the 16-bit truncation.
constexpr std::int64_t magnitude_q15(std::uint16_t x, const TrigParams &p) {
    const std::int64_t dist = x - p.zi < 0 ? p.zi - x : x - p.zi;
    return shr(sat32((dist * (std::int64_t(1) << (p.in.L > 32 ? 32 : p.in.L)) * p.in.m * 2) >> 16), p.in.R);
}
constexpr std::uint16_t signed_result(std::uint16_t x, std::int64_t q, const TrigParams &p) {
    return static_cast<std::uint16_t>(x < p.zi ? sat_u16(p.zo - q) : sat_u16(p.zo + q));
}
constexpr std::uint16_t asin_code(std::uint16_t x, const TrigParams &p) {
    const std::int64_t full = magnitude_q15(x, p);
    const std::int64_t a = full & 0xFFFF;
    const std::int64_t s = (a << 1) & 0xFFFF;
    std::int64_t v;
    if (full >= 32768) {
        // A magnitude of 1 or more (outside the arcsine's domain) takes the last table entry rather than
        // wrapping around to small angles.
        v = kAsinTable[204];
    } else if (s < 52428) {
        const std::uint32_t X = static_cast<std::uint32_t>((5 * s) >> 2);
        v = sat16(poly(kAsinPoly, X) + 1) * 4;
    } else {
        v = kAsinTable[(s - 52428) >> 6];
    }
    return signed_result(x, scale_out(v, p.out), p);
}
constexpr std::uint16_t atan_code(std::uint16_t x, const TrigParams &p) {
    const std::int64_t a = magnitude_q15(x, p) & 0xFFFFFFFF;
    const bool large = a >= 32768;
    std::int64_t z;
    if (!large) {
        z = a;
    } else {
        const int cl = std::countl_zero(static_cast<std::uint32_t>(a));
        const int k = 16 - cl;
        const std::uint32_t f16 = cl >= 31 ? 0u : (static_cast<std::uint32_t>(a) << (cl + 1)) >> 16;
        z = (poly(kRecipPoly, f16) >> k) + (16384 >> k);
    }
    std::int64_t t;
    if (z == 32768) {
        t = kQuarterPiQ15;
    } else {
        const std::uint32_t X = static_cast<std::uint32_t>((z << 1) & 0xFFFF);
        t = sat16(poly(kAtanPoly, X) + 150) * 2;
    }
    if (large) t = sat_u16(kHalfPiQ15 - t);
    return signed_result(x, scale_out(t, p.out), p);
}

// --- cosine and sine ---
struct CosSinParams {
    std::uint64_t K;
    Split out;
    std::uint32_t zi, zo; // low 16 bits, in the unsigned order
    std::uint16_t flip;   // 0x8000 for signed codes, which are worked in the unsigned order
    bool sine;
};
CosSinParams cos_sin_params(bool sine, float in_scale, std::int32_t zi, float out_scale, std::int32_t zo,
                            bool signed_codes);
constexpr std::uint16_t cos_sin_code(std::uint16_t code, const CosSinParams &p) {
    const std::uint32_t x = static_cast<std::uint16_t>(code ^ p.flip);
    const std::uint64_t dist = x < p.zi ? p.zi - x : x - p.zi;
    const std::uint32_t turn = static_cast<std::uint32_t>((p.K * dist) >> 16) & 0xFFFFu;
    const std::uint32_t h = turn & 0x7FFFu;
    const bool second_half = turn > 0x7FFFu, second_quarter = h > 0x3FFFu;
    const std::uint32_t q = second_quarter ? 0x7FFFu - h : h;
    const std::uint32_t X = q << 2;
    std::int64_t y;
    bool negate;
    if (p.sine) {
        y = sat16(poly(kSinPoly, X) + 1) * 2;
        negate = second_half != (x < p.zi);
    } else {
        y = poly(kCosPoly, X);
        negate = second_half != second_quarter;
    }
    const std::int64_t mag = scale_out(y & 0xFFFF, p.out);
    const std::int64_t r = negate ? sat_u16(std::int64_t(p.zo) - mag) : sat_u16(std::int64_t(p.zo) + mag);
    return static_cast<std::uint16_t>(r ^ p.flip);
}

#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "unary_16/unary_16_kernels.inc"
#undef KXN_KERNEL

// Every code once, in order: the input that fills a table.
const std::uint16_t *all_codes_u16();
// The calling thread's table of 65536 codes (made on its first use, released when the thread ends).
std::uint16_t *table_buffer_u16();

namespace ref {
#define KXN_KERNEL KXN_KERNEL_DECLARE
#include "unary_16/unary_16_kernels.inc"
#undef KXN_KERNEL
} // namespace ref

} // namespace kxn::unary16

#endif
