// Scalar references of the softmax kernels: each position or row on its own, element by element through
// the block index rules, the fixed-point steps in 64-bit arithmetic as the family header states them.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/crouton_desc.h"
#include "common/lut_order.h"
#include "softmax/softmax.h"

namespace kxn::ref {

namespace {

using i64 = std::int64_t;

i64 clamp64(i64 v, i64 lo, i64 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// v x 2^sh on the exact value (floor for sh < 0).
i64 scaled(i64 v, int sh) {
    // A left shift stops at 31. The products passed in by exp_b and exp_h stay within about 2^31,
    // so the result stays within 2^62 and fits 64 bits even for a huge exponent of k.
    if (sh >= 0) return v * (i64(1) << std::min(sh, 31));
    // A right shift of 63 or more is answered directly, as the floor: -1 for negative values and 0
    // otherwise.
    return sh <= -63 ? (v < 0 ? -1 : 0) : v >> -sh;
}

unsigned biased_exponent(float k) {
    return (std::bit_cast<std::uint32_t>(k) >> 23) & 0xFFu;
}
std::uint32_t fraction(float k) {
    return std::bit_cast<std::uint32_t>(k) & 0x7FFFFFu;
}

// Gives 2^(-|k| delta) as a float built from its bits; the sign of k is never read. With k = 1 and
// delta = 1, S = 2^22 and s = -7, so V = -32768, n = -1, f = 0 and the field is 126, which is 0.5.
// A delta of 0 gives exactly 1.0.
float exp_b(float k, unsigned delta) {
    const i64 S = (i64(fraction(k)) + (i64(1) << 23) + 1) / 2;
    const int s = static_cast<int>(clamp64(i64(biased_exponent(k)) - 134, -17, 31));
    const i64 P = -S * delta;
    // V is the exponent with 15 fraction bits. n below is its floor, so the fraction taken from V
    // is non-negative even though the exponent is negative.
    const i64 V = scaled(P, s);
    const i64 n = clamp64(scaled(P, s - 15), -32768, 32767);
    const i64 f = V & 0x7FFE; // two's complement low bits
    const auto r = [](i64 a, i64 b) { return clamp64((2 * a * b + 32768) >> 16, -32768, 32767); };
    // Cubic for 2^f - 1 with 15 fraction bits. The coefficients add up to 32768, so f near 1
    // approaches 1 and the clamp at 32767 keeps 2 x p3 shifted by 7 below bit 23, clear of the
    // exponent field.
    const i64 p3 = r(f, r(f, r(f, 2344) + 7797) + 22627);
    // Once n falls to -127 or lower the field is 0 but the fraction bits stay, so very small
    // results come out as subnormals, not as a flushed 0.
    const i64 field = clamp64(clamp64(n + 127, -32768, 32767), 0, 255);
    return std::bit_cast<float>(static_cast<std::uint32_t>(field << 23 | (2 * p3) << 7));
}

// The 16-bit counterpart of exp_b, with 31 fraction bits. The sign of k is ignored here too, and a
// delta of 0 returns exactly 1.0, which the row loops rely on for a non-zero sum.
float exp_h(float k, unsigned delta) {
    const int E = static_cast<int>(biased_exponent(k));
    const i64 sig = (i64(1) << 30) + i64(fraction(k)) * 128;
    const i64 P = (-sig * i64(delta)) >> 16;
    if (E > 116) {
        // The constant is -(127 x 2^24 + 1), brought to the scale of P. At or below it the
        // exponent is under -127, and n + 127 further down would turn negative and spill into the
        // sign bit, so 0 is returned first. From E = 149 on, any non-zero distance gives 0.
        const i64 T = E - 117 > 31 ? -1 : (i64(-2130706433) >> (E - 117));
        if (P <= T) return 0.0f;
    }
    const i64 n = scaled(P, E - 141);
    const i64 f = scaled(P, E - 110) & 0x7FFFFFFF;
    const auto q = [](i64 a, i64 b) { return clamp64((a * b + (i64(1) << 30)) >> 31, INT32_MIN, INT32_MAX); };
    const auto sat = [](i64 v) { return clamp64(v, INT32_MIN, INT32_MAX); };
    // The three coefficients add up to 2^31, and q saturates at INT32_MAX, so p >> 8 is at most
    // 0x7FFFFF and can't carry into the exponent.
    const i64 p = q(f, sat(q(f, sat(q(f, 0x0928786F) + 0x1E74B4C8)) + 0x5862D2C9));
    return std::bit_cast<float>(static_cast<std::uint32_t>((n + 127) * (i64(1) << 23) + (p >> 8)));
}

// The divisor is a negative float near -ln 2, so a positive scale gives a negative k. That is
// harmless because exp_b and exp_h read only the exponent and fraction bits.
float general_k(float scale_beta) {
    return scale_beta / std::bit_cast<float>(0xBF317218u);
}
// Divides in double and rounds once to float, so the magnitude may differ from general_k in the
// last bit. Each row form has to keep its own version to reproduce its results.
float short_k(float scale_beta) {
    return static_cast<float>(double(scale_beta) / 0.6931471805599453);
}

// Softmax of one row of any depth: maximum, exponentials of the distances to it, lane sum, then
// scaling by the reciprocal. A depth of 0 or less writes nothing.
template <typename E, typename X> void general_row(float *out, const E *in, float k, std::int32_t depth, X exp_of) {
    if (depth <= 0) return;
    unsigned m = 0;
    for (std::int32_t c = 0; c < depth; ++c)
        m = std::max<unsigned>(m, in[c]);
    // Channel c adds into lane c mod 32, and the lanes are then folded 16, 8, 4, 2, 1. Float
    // addition rounds by order, so a plain running sum could change the last bits of the output.
    float lane[32] = {};
    for (std::int32_t c = 0; c < depth; ++c) {
        out[c] = exp_of(k, m - in[c]);
        lane[c % 32] += out[c];
    }
    for (int w = 16; w >= 1; w /= 2)
        for (int j = 0; j < w; ++j)
            lane[j] += lane[j + w];
    // The largest code has distance 0 and exponential 1.0, and no term is negative, so lane[0] is
    // at least 1 and the division is never by zero.
    const float recip = 1.0f / lane[0];
    for (std::int32_t c = 0; c < depth; ++c)
        out[c] = out[c] * recip;
}

// Softmax of consecutive rows of `depth` elements each. The sum runs in channel order, not through
// the 32 lanes of general_row. A depth outside 1 to 32 leaves the output unwritten.
template <typename E, typename X>
void short_rows(float *out, const E *in, float k, std::int32_t depth, std::int32_t rows, X exp_of) {
    if (depth <= 0 || depth > 32) return;
    for (std::int32_t r = 0; r < rows; ++r) {
        const E *x = in + std::int64_t(r) * depth;
        float *y = out + std::int64_t(r) * depth;
        unsigned m = 0;
        for (std::int32_t c = 0; c < depth; ++c)
            m = std::max<unsigned>(m, x[c]);
        float sum = 0.0f;
        for (std::int32_t c = 0; c < depth; ++c) {
            y[c] = exp_of(k, m - x[c]);
            sum += y[c];
        }
        const float recip = 1.0f / sum;
        for (std::int32_t c = 0; c < depth; ++c)
            y[c] = y[c] * recip;
    }
}

// 2^(14 + a / 65536) by the segment table.
i64 pow2_segment(i64 a) {
    static constexpr i64 C[4][3] = {
        {0x10CC, 0x587C, 0x8001}, {0x13FF, 0x5538, 0x806C}, {0x17C7, 0x4D91, 0x825B}, {0x1C3E, 0x4014, 0x8773}};
    // The argument must lie in 0..65535: its top two bits pick the quarter and so the row of C. An
    // input of 0 gives 16384, and 65535 evaluates to 32768, which the last clamp brings down to
    // 32767.
    const i64 *c = C[a >> 14];
    i64 y = c[0];
    y = clamp64((y * a + c[1] * 32768) >> 16, -32768, 32767);
    y = clamp64((y * a + c[2] * 32768) >> 16, -32768, 32767);
    return y;
}

// The Newton reciprocal: (R, k).
std::uint32_t newton(std::uint32_t D, int &k) {
    // For D = 0 the count stops at 32, so k = -17, x0 = 0 and every step is 0. R then stays at
    // 32768, and callers need no special case for an empty sum.
    int lz = 0;
    while (lz < 32 && ((D >> (31 - lz)) & 1u) == 0)
        ++lz;
    // Bit 16 + k is the leading one of D, and x0 is that power of two, so y heads for 2^(32 + k) /
    // D, between 32768 and 65536.
    k = 15 - lz;
    const i64 x0 = k >= 0 ? (i64(1) << (16 + k)) : (i64(65536) >> -k);
    const i64 d = static_cast<std::int32_t>(D);
    i64 y = 32768;
    // Five steps with floors approach from below. For D = 65536, k is 0 and y runs 32768, 49152,
    // 61440, 65280, 65535, 65535, so it stops just short of 65536, which the 16-bit mask would
    // turn into 0.
    for (int i = 0; i < 5; ++i) {
        const i64 y16 = y & 0xFFFF;
        const i64 q = ((x0 - ((d * y16) >> 16)) * y16) >> 16;
        const i64 step = k >= 0 ? (q >> k) : q * (i64(1) << -k);
        y = static_cast<std::int32_t>(static_cast<std::uint32_t>(y + step));
    }
    return static_cast<std::uint32_t>(y & 0xFFFF);
}

// A negative sh means a left shift, limited to left_cap. Right shifts of 64 or more return 0
// because C++ does not define them for a 64-bit value.
i64 rshift_or_left(i64 v, int sh, int left_cap) {
    if (sh >= 0) return sh >= 64 ? 0 : v >> sh;
    return v << std::min(-sh, left_cap);
}

// One 8-bit position: channel c's code at at(c), over the channels c below depth for which valid(c) holds
// (the others give e = 0).
template <typename At, typename Valid>
void position_b(At at, Valid valid, std::uint32_t m, std::uint32_t s, std::uint32_t om, std::uint32_t os,
                std::uint32_t depth, std::uint32_t chunks) {
    m &= 0xFF;
    s = std::min(s, 16u);
    i64 M = 0;
    for (std::uint32_t c = 0; c < depth; ++c)
        if (valid(c)) M = std::max<i64>(M, *at(c));
    // Room for 4128 channels, so callers have to keep min(depth, chunks x 32) within that.
    i64 e[32 * 4096 / 32 + 32];
    std::uint32_t S = 0;
    std::uint32_t used = std::min(depth, chunks * 32);
    for (std::uint32_t c = 0; c < used; ++c) {
        if (!valid(c)) {
            e[c] = 0;
            continue;
        }
        // t / 2^s is the distance in powers of two: n is its whole part and a holds the complement
        // of its fraction. With m = 128 and s = 7, a distance of 1 gives t = 128, n = 1, a = 65535
        // and e = 32767 >> 1 = 16383, half of the maximum's 32767. At n = 15 every e is 0.
        const i64 t = (M - *at(c)) * i64(m);
        const i64 n = std::min<i64>(t >> s, 15);
        const i64 a = 65535 - ((t * (i64(1) << (16 - s))) % 65536);
        e[c] = pow2_segment(a) >> n;
        S += static_cast<std::uint32_t>(e[c]);
    }
    i64 Sx = S, M16 = om & 0xFFFF, adj = 31 - i64(std::min(os, 255u));
    // Here the multiplier takes part of the shift early and the sum gains four bits. The overall
    // scale is unchanged: at os = 20, D is about 16 times larger, so k grows by 4 while adj drops
    // from 11 to 7.
    if (os > 19 && depth <= 4096) {
        Sx = i64(S) * 16;
        M16 = ((os - 16 >= 32 ? 0 : i64(om >> (os - 16))) * 16) & 0xFFFF;
        adj = 7;
    }
    const auto D = static_cast<std::uint32_t>((Sx * M16) >> 16);
    int k = 0;
    const i64 R = newton(D, k);
    // e x R >> 16 is below 2^15, so a shift of 15 already gives 0 and the cap changes no result. A
    // negative sh shifts left instead.
    const int sh = static_cast<int>(std::min<i64>(k + adj, 15));
    for (std::uint32_t c = 0; c < chunks * 32; ++c) {
        // Channels from depth up to the end of the last chunk are written as 0. Channels that fail
        // valid() also end at 0, since their e is 0 and (0 + 1) >> 1 is 0.
        if (c >= used) {
            *at(c) = 0;
            continue;
        }
        const i64 v = rshift_or_left((e[c] * R) >> 16, sh, 40);
        *at(c) = static_cast<std::uint8_t>(std::min<i64>((v + 1) >> 1, 255));
    }
}

// One 16-bit position: channel c's code at in_at(c), its output at out_at(c), over the channels below depth
// for which valid(c) holds (the others give e = 0); the exponentials wait in the output.
template <typename InAt, typename OutAt, typename Valid>
void position_h(InAt in_at, OutAt out_at, Valid valid, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                std::uint32_t os, std::uint32_t depth) {
    // Counts chunks, not channels as the variable of the same name in position_b does. The loops
    // below therefore also write the padding channels of the last chunk, as 0.
    const std::uint32_t used = (depth + 31) / 32;
    i64 M = 0;
    for (std::uint32_t c = 0; c < depth; ++c)
        if (valid(c)) M = std::max<i64>(M, *in_at(c));
    std::uint32_t S = 0;
    // M is complete before the first write, and each code is read before its own slot is
    // overwritten, so the output may be the same storage as the input.
    for (std::uint32_t c = 0; c < used * 32; ++c) {
        i64 e = 0;
        if (c < depth && valid(c)) {
            const i64 prod = (M - *in_at(c)) * i64(m);
            // Brings the distance to 16 fraction bits for any s. With m = 32768 and s = 15, a
            // distance of 1 gives 65536, hence a shift by 1 and e = 16383. The cap at 0xFFFFFFFF
            // does no harm, as a whole part of 15 or more already gives 0.
            const i64 t =
                s >= 16 ? prod >> std::min<std::uint32_t>(s - 16, 31) : std::min<i64>(prod << (16 - s), 0xFFFFFFFF);
            e = pow2_segment(65535 - t % 65536) >> std::min<i64>(t >> 16, 15);
        }
        *out_at(c) = static_cast<std::uint16_t>(e);
        S += static_cast<std::uint32_t>(e);
    }
    const auto D = static_cast<std::uint32_t>((i64(S) * (om & 0xFFFF)) >> 16);
    int k = 0;
    const i64 R = newton(D, k);
    const int sh = k + 48 - static_cast<int>(std::min(os, 255u));
    // Reads back the exponentials stored above, so nothing may touch the output between the two
    // loops. The result is truncated, unlike the rounding in position_b, and limited to 65535.
    for (std::uint32_t c = 0; c < used * 32; ++c)
        *out_at(c) = static_cast<std::uint16_t>(std::min<i64>(rshift_or_left(*out_at(c) * R, sh, 40), 65535));
}

} // namespace

void softmax_approx(float *out, const std::uint8_t *in, float scale_beta, std::int32_t depth) {
    general_row(out, in, general_k(scale_beta), depth, exp_b);
}
void softmax_h_approx(float *out, const std::uint16_t *in, float scale_beta, std::int32_t depth) {
    general_row(out, in, general_k(scale_beta), depth, exp_h);
}
// Not interchangeable bit for bit with softmax_approx on the same row: both k and the order of the
// sum differ.
void softmax_approx_shortd(float *out, const std::uint8_t *in, float scale_beta, std::int32_t depth,
                           std::int32_t rows) {
    short_rows(out, in, short_k(scale_beta), depth, rows, exp_b);
}
void softmax_h_approx_shortd(float *out, const std::uint16_t *in, float scale_beta, std::int32_t depth,
                             std::int32_t rows) {
    short_rows(out, in, short_k(scale_beta), depth, rows, exp_h);
}

// Each neighbouring pair is a softmax of its own. With an odd count the last element is not
// written.
void softmax_h_d2_approx(float *out, const std::uint16_t *in, float scale_beta, std::int32_t count) {
    const float k = general_k(scale_beta);
    for (std::int32_t i = 0; i + 1 < count; i += 2) {
        // One of the two distances is 0, so e0 + e1 is at least 1.
        const unsigned m = std::max(in[i], in[i + 1]);
        const float e0 = exp_h(k, m - in[i]), e1 = exp_h(k, m - in[i + 1]);
        const float recip = 1.0f / (e0 + e1);
        out[i] = e0 * recip;
        out[i + 1] = e1 * recip;
    }
}

void softmax_b_d2_approx(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *table, std::int32_t count) {
    for (std::int32_t i = 0; i + 1 < count; i += 2) {
        const int x0 = in[i], x1 = in[i + 1];
        const int t = table[kxn::lut_byte_of(static_cast<unsigned>(std::abs(x0 - x1)))];
        // The two outputs of a pair add up to 255. With t = 200, x0 > x1 gives 200 and 55. Equal
        // codes take the second branch, so the second element receives t.
        out[i] = static_cast<std::uint8_t>(x0 > x1 ? t : 255 - t);
        out[i + 1] = static_cast<std::uint8_t>(x0 > x1 ? 255 - t : t);
    }
}

void softmax_b_approx_crouton(void *const *out_pos, void *const *in_pos, std::uint32_t m, std::uint32_t s,
                              std::uint32_t om, std::uint32_t os, std::uint32_t depth, std::uint32_t row_sel,
                              std::uint16_t *scratch) {
    softmax_b_approx_crouton_cols(out_pos, in_pos, m, s, om, os, depth, row_sel, 0, 8, scratch);
}

void softmax_b_approx_crouton_cols(void *const *out_pos, void *const *in_pos, std::uint32_t m, std::uint32_t s,
                                   std::uint32_t om, std::uint32_t os, std::uint32_t depth, std::uint32_t row_sel,
                                   std::uint32_t col0, std::uint32_t col1, std::uint16_t * /*scratch*/) {
    if (depth == 0) return;
    // row_sel advances by two per row and wraps after eight rows: 6 and 7 both select row 3.
    const std::uint32_t chunks = (depth + 31) / 32, row = (row_sel / 2) % 8;
    for (std::uint32_t col = col0; col < std::min(col1, 8u); ++col) {
        std::uint8_t codes[4096 + 32];
        const std::uint32_t n = std::min(chunks * 32, 4096u + 32);
        // The codes of one column are gathered into a local buffer, turned into outputs there and
        // scattered back, so a column is read completely before any of it is written.
        for (std::uint32_t c = 0; c < n; ++c)
            codes[c] = static_cast<const std::uint8_t *>(in_pos[c / 32])[kxn::crouton_offset(1, row, col, c)];
        if (chunks * 32 > n) return; // deeper than this model holds
        position_b([&](std::uint32_t c) { return &codes[c]; }, [](std::uint32_t) { return true; }, m, s, om, os, depth,
                   chunks);
        for (std::uint32_t c = 0; c < n; ++c)
            static_cast<std::uint8_t *>(out_pos[c / 32])[kxn::crouton_offset(1, row, col, c)] = codes[c];
    }
}

void softmax_b_approx_crouton_dLE32(void *out_block, const void *in_block, std::uint32_t m, std::uint32_t s,
                                    std::uint32_t om, std::uint32_t os, std::uint32_t depth, std::uint32_t rows2,
                                    std::uint16_t *scratch) {
    void *const op[1] = {out_block};
    void *const ip[1] = {const_cast<void *>(in_block)};
    // rows2 counts rows in twos, so 5 handles two rows, with at most eight in the block. Passing 2
    // * r undoes the halving of row_sel in the callee.
    for (std::uint32_t r = 0; r < std::min(rows2 / 2, 8u); ++r)
        softmax_b_approx_crouton(op, ip, m, s, om, os, std::min(depth, 32u), 2 * r, scratch);
}

void softmax_h_approx_crouton_vexa(void *const *out_pos, void *const *in_pos, std::uint32_t m, std::uint32_t s,
                                   std::uint32_t om, std::uint32_t os, std::uint32_t depth, std::uint32_t width,
                                   std::uint32_t first256, std::uint32_t end256, std::uint32_t chunks) {
    // Each group of four columns owns `chunks` consecutive block pointers, of which only the first
    // `used` are read or written. If chunks is smaller than used, nothing is written.
    const std::uint32_t used = (depth + 31) / 32;
    if (depth == 0 || chunks < used) return;
    m &= 0xFFFF;
    const auto index = [](unsigned row, unsigned col, unsigned ch) { return kxn::crouton_offset(2, row, col, ch); };
    // Width is rounded up to whole groups: a width of 5 runs two groups, and all four columns of
    // the second one are computed. The row bounds are in steps of 256, so first256 = 512 starts at
    // row 2.
    for (std::uint32_t j = 0; j < (width + 3) / 4; ++j)
        for (std::uint32_t row = first256 / 256; row < std::min(end256 / 256, 8u); ++row)
            for (unsigned col = 0; col < 4; ++col) {
                const auto in_at = [&](std::uint32_t c) {
                    return static_cast<const std::uint16_t *>(in_pos[j * chunks + c / 32]) + index(row, col, c % 32);
                };
                const auto out_at = [&](std::uint32_t c) {
                    return static_cast<std::uint16_t *>(out_pos[j * chunks + c / 32]) + index(row, col, c % 32);
                };
                position_h(
                    in_at, out_at, [](std::uint32_t) { return true; }, m, s, om, os, depth);
            }
}

namespace {

// The small-depth reciprocal, step by step: (R, c) of a halved sum.
i64 small_d_quadratic(i64 H, int &c) {
    static constexpr i64 C2[4] = {0x2E12, 0x199B, 0x0F69, 0x09E2}, C1[4] = {0x7D56, 0x6AB6, 0x5751, 0x472E},
                         C0[4] = {0x8001, 0x7DE8, 0x794E, 0x736C};
    c = 0;
    // Shifts H until bit 15 is set and reports the count in c, which the caller takes off its
    // final shift. H = 0 stops at 16.
    while (c < 16 && ((H << c) & 0x8000) == 0)
        ++c;
    // Doubling x drops the leading one; the top two bits of the rest choose the quarter. The
    // result is close to 2^30 / x: x = 0x8000 gives 32767 after the clamp and x = 0xFFFF gives
    // 16384.
    const i64 x = (H << c) & 0xFFFF;
    const i64 a = (x * 2) & 0xFFFF, g = a >> 14;
    const i64 t = (C2[g] * a - C1[g] * 32768) >> 16;
    const i64 y = (C0[g] * 32768 + t * a) >> 16;
    return clamp64(2 * y, -32768, 32767);
}

} // namespace

void softmax_b_small_d_crouton(void *out_block, const void *in_block, const std::int16_t *tables, std::uint32_t factor,
                               std::uint32_t depth) {
    depth = std::min(depth, 16u);
    // The sum below is a tree of halving additions over 4 or 16 lanes, so it yields the total
    // divided by the lane count. h is the log2 of that count and restores the scale in s.
    const unsigned lanes = depth <= 4 ? 4 : 16;
    const int h = depth <= 4 ? 2 : 4;
    for (unsigned pos = 0; pos < 64; ++pos) {
        const auto *x = static_cast<const std::uint8_t *>(in_block) + pos * 32;
        auto *y = static_cast<std::uint8_t *>(out_block) + pos * 32;
        int M = 0;
        for (unsigned c = 0; c < depth; ++c)
            M = std::max<int>(M, x[c]);
        i64 e[16] = {};
        for (unsigned c = 0; c < depth; ++c) {
            const unsigned d = static_cast<unsigned>(M - x[c]);
            // The exponential is the product of two table entries, one for the low four bits of
            // the distance and one for the high four. A distance of 37 uses tables[5] and
            // tables[18].
            const i64 v = clamp64((2 * i64(tables[d % 16]) * tables[16 + d / 16] + 32768) >> 16, -32768, 32767);
            e[c] = std::max<i64>(v, 0);
        }
        i64 lane[16];
        for (unsigned j = 0; j < 16; ++j)
            lane[j] = e[j];
        for (unsigned w = lanes / 2; w >= 1; w /= 2)
            for (unsigned j = 0; j < w; ++j)
                lane[j] = (lane[j] + lane[j + w]) >> 1;
        int c0 = 0;
        const i64 R = small_d_quadratic(lane[0], c0);
        // c0 is at most 16, so s is at least 8 and the rounding term 1 << (s - 1) is always a
        // valid shift.
        const int s = 22 + h - c0;
        for (unsigned c = 0; c < 32; ++c) {
            if (c >= depth) {
                y[c] = 0;
                continue;
            }
            const i64 v = (e[c] * R + (i64(1) << 14)) >> 15;
            y[c] = static_cast<std::uint8_t>(std::min<i64>((v * i64(factor & 0xFFFF) + (i64(1) << (s - 1))) >> s, 255));
        }
    }
}

// ---- masked crouton forms ----

namespace {

// Whether chunk c (below chunks) is named by a pair of either list of row `row`.
bool listed(const void *const *list_pos, std::uint32_t list_chunks, std::uint32_t row, std::uint32_t c) {
    for (unsigned v = 0; v < 2; ++v)
        for (std::uint32_t i = 0; i < 32 * list_chunks; ++i) {
            const auto *p =
                static_cast<const std::uint16_t *>(list_pos[i / 32]) + kxn::crouton_offset(2, row, 2 * v, i);
            // A pair whose first value exceeds its second ends this list, and the search goes on
            // with the other one. Pairs are inclusive, so (3, 3) names chunk 3 alone.
            if (p[0] > p[1]) break;
            if (p[0] <= c && c <= p[1]) return true;
        }
    return false;
}

} // namespace

// ---- log-softmax rows ----

namespace {

// The row's maximum and its exponentials' sum (8-bit: e = y >> n; 16-bit: e = (y 2^16) >> n).
template <typename E> std::uint64_t log_row_sum(const E *in, std::int32_t depth, i64 M, i64 mA, i64 sA, bool wide) {
    // The sum needs 64 bits: in the wide form a channel at the maximum adds 32767 x 65536 =
    // 2147418112, and three of those already exceed 32 bits.
    std::uint64_t S = 0;
    for (std::int32_t c = 0; c < depth; ++c) {
        const i64 t = (M - in[c]) * mA;
        // The caps are the shifts at which the exponential has become 0: 32767 >> 15 in the narrow
        // form and 2147418112 >> 31 in the wide one.
        const i64 n = std::min<i64>(t >> sA, wide ? 31 : 15);
        const i64 f = (sA >= 16 ? t >> (sA - 16) : t * (i64(1) << (16 - sA))) & 0xFFFF;
        const i64 y = pow2_segment(65535 - f);
        S += static_cast<std::uint64_t>(wide ? (y * 65536) >> n : y >> n);
    }
    return S;
}
template <typename E> i64 log_row_max(const E *in, std::int32_t depth) {
    i64 M = 0;
    for (std::int32_t c = 0; c < depth; ++c)
        M = std::max<i64>(M, in[c]);
    return M;
}

} // namespace

void masked_softmax_b_approx_crouton(void *const *out_pos, void *const *in_pos, void *const *mask_pos,
                                     void *const *list_pos, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                                     std::uint32_t os, std::uint32_t depth, std::uint32_t row_sel,
                                     std::uint16_t * /*scratch*/, std::uint32_t list_chunks) {
    if (depth == 0 || depth > kMaskedMaxDepth) return;
    const std::uint32_t chunks = (depth + 31) / 32, row = (row_sel / 2) % 8;
    // The lists depend on the row but not on the column, so they are searched once per chunk and
    // the answer serves all eight columns.
    std::vector<bool> visit(chunks);
    for (std::uint32_t c = 0; c < chunks; ++c)
        visit[c] = listed(list_pos, list_chunks, row, c);
    for (unsigned col = 0; col < 8; ++col) {
        const auto byte = [&](void *const *pos, std::uint32_t c) {
            return static_cast<std::uint8_t *>(pos[c / 32]) + kxn::crouton_offset(1, row, col, c);
        };
        std::vector<std::uint8_t> codes(chunks * 32);
        for (std::uint32_t c = 0; c < chunks * 32; ++c)
            codes[c] = *byte(in_pos, c);
        // A channel counts only if its chunk is listed and its mask byte is non-zero. The others
        // affect neither maximum nor sum and come out 0; a column without any counted channel
        // becomes all 0.
        position_b([&](std::uint32_t c) { return &codes[c]; },
                   [&](std::uint32_t c) { return visit[c / 32] && *byte(mask_pos, c) != 0; }, m, s, om, os, depth,
                   chunks);
        for (std::uint32_t c = 0; c < chunks * 32; ++c)
            *byte(out_pos, c) = codes[c];
    }
}

void masked_softmax_h_approx_crouton(void *const *out_pos, void *const *in_pos, void *const *mask_pos,
                                     void *const *list_pos, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                                     std::uint32_t os, std::uint32_t depth, std::uint32_t width, std::uint32_t first256,
                                     std::uint32_t end256, std::uint32_t chunks, std::uint32_t list_chunks) {
    const std::uint32_t used = (depth + 31) / 32;
    if (depth == 0 || depth > kMaskedMaxDepth || chunks < used) return;
    m &= 0xFFFF;
    for (std::uint32_t j = 0; j < (width + 3) / 4; ++j)
        for (std::uint32_t row = first256 / 256; row < std::min(end256 / 256, 8u); ++row) {
            std::vector<bool> visit(used);
            // Each group of four columns has its own `list_chunks` list blocks, so the visited
            // chunks are worked out again for every group and row.
            for (std::uint32_t c = 0; c < used; ++c)
                visit[c] = listed(list_pos + j * list_chunks, list_chunks, row, c);
            for (unsigned col = 0; col < 4; ++col) {
                const auto at = [&](void *const *pos, std::uint32_t c) {
                    return static_cast<std::uint16_t *>(pos[j * chunks + c / 32]) + kxn::crouton_offset(2, row, col, c);
                };
                position_h(
                    [&](std::uint32_t c) { return at(in_pos, c); }, [&](std::uint32_t c) { return at(out_pos, c); },
                    [&](std::uint32_t c) { return visit[c / 32] && *at(mask_pos, c) != 0; }, m, s, om, os, depth);
            }
        }
}

void logsoftmax_approx(std::uint8_t *out, const std::uint8_t *in, std::int32_t depth, std::uint32_t mA,
                       std::uint32_t sA, std::uint32_t mB, std::uint32_t sB, std::uint32_t mR, std::int32_t shR,
                       std::int32_t offset) {
    if (depth <= 0) return;
    const i64 M = log_row_max(in, depth);
    const std::uint64_t S = log_row_sum(in, depth, M, mA & 0xFF, std::min(sA, 15u), false);
    const i64 L = static_cast<std::int32_t>(kxn::logsoftmax_log_term(S, 15, 0.0f, std::min(sB, 15u)));
    // Shifting by four less keeps V in sixteenths of an output step until the final rounding. With
    // offset 200 and V = 40, which is 2.5 steps, W = 3200 - 40 = 3160 and (3160 + 8) >> 4 = 198.
    const int sh = shR - 4;
    for (std::int32_t c = 0; c < depth; ++c) {
        const i64 P = (((M - in[c]) * i64(mB & 0xFF) + L) * i64(mR & 0xFFFF)) >> 16;
        // A positive sh rounds to nearest. Otherwise P is shifted left after both P and the shift
        // are limited to 2^20 and 20, which keeps the product within 2^40; the following clamp to
        // 16 bits hides the limit on P.
        i64 V = 0;
        if (sh > 0)
            V = sh >= 63 ? 0 : (P + (i64(1) << (sh - 1))) >> sh;
        else
            V = clamp64(P, -(i64(1) << 20), i64(1) << 20) * (i64(1) << std::min(-sh, 20));
        V = clamp64(V, -32768, 32767);
        const i64 W = clamp64(clamp64(16 * i64(offset), -32768, 32767) - V, -32768, 32767);
        out[c] = static_cast<std::uint8_t>(clamp64((W + 8) >> 4, 0, 255));
    }
}

void logsoftmax_h_approx(std::uint16_t *out, const std::uint16_t *in, std::int32_t depth, std::uint32_t mA,
                         std::uint32_t sA, std::uint32_t mB, std::uint32_t sB, std::uint32_t mR, std::int32_t shR,
                         std::int32_t offset) {
    if (depth <= 0) return;
    const i64 M = log_row_max(in, depth);
    const std::uint64_t S = log_row_sum(in, depth, M, mA & 0xFFFF, std::min(sA, 31u), true);
    const i64 L = kxn::logsoftmax_log_term(S, 31, 0.6931472f / 65536.0f, std::min(sB, 31u));
    // A negative shR is treated as 0 here, whereas the 8-bit form turns it into a left shift.
    const int sh = static_cast<int>(clamp64(shR, 0, 62));
    for (std::int32_t c = 0; c < depth; ++c) {
        const i64 G = (M - in[c]) * i64(mB & 0xFFFF) + L;
        // Half of the divisor is added before the shift, so q >> sh rounds to nearest; with sh = 0
        // there is nothing to round.
        const i64 q = G * i64(mR & 0xFFFF) + (sh > 0 ? i64(1) << (sh - 1) : 0);
        out[c] = static_cast<std::uint16_t>(clamp64(offset - (q >> sh), 0, 65535));
    }
}

} // namespace kxn::ref

namespace kxn::ref {

// Row by row, element by element: the maximum, the exponentials stored and summed in channel order, then each
// multiplied by the reciprocal of the sum.
void softmax_f32_rows(float *out, const float *in, float beta, std::size_t depth, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r) {
        const float *x = in + r * depth;
        float *y = out + r * depth;
        float m = -INFINITY;
        // The comparison is false for a NaN, so the maximum passes over it. Its own exponential is
        // still NaN, which reaches the sum and makes the whole row NaN, while other rows are
        // unaffected.
        for (std::size_t c = 0; c < depth; ++c)
            m = m < x[c] ? x[c] : m;
        float sum = 0.0f;
        for (std::size_t c = 0; c < depth; ++c) {
            y[c] = std::exp((x[c] - m) * beta);
            sum += y[c];
        }
        const float recip = 1.0f / sum;
        for (std::size_t c = 0; c < depth; ++c)
            y[c] *= recip;
    }
}

} // namespace kxn::ref
