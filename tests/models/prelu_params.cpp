/*
 * Prepares integer words for a leaky ramp whose negative side is multiplied by a quantized alpha,
 * and evaluates them on single codes. words8 serves two 8-bit routes: model8_unscaled multiplies
 * by the alpha code directly, while model8_scaled expects an alpha that model_prescale has already
 * brought to the scale of p[8]. words16 feeds model16. model_fastprelu stands apart, with both
 * slopes packed in one word. Word indices and their scales are shared by convention between
 * writers and models, so they must change together.
 */
#include "models/prelu_params.h"

#include <algorithm>
#include <cmath>

namespace fx::prelu {

namespace {

using i64 = std::int64_t;

i64 clampv(i64 v, i64 lo, i64 hi) {
    return std::min(std::max(v, lo), hi);
}
// Divides instead of shifting so that negative values round toward minus infinity: -5 by 1 gives
// -3.
i64 floor_shift(i64 v, unsigned s) {
    const i64 d = i64(1) << s;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}
// Callers pass operands within 32 bits, so the product and its rounding term fit in 64.
i64 q31(i64 v, i64 m) {
    return clampv(floor_shift(v * m + (i64(1) << 30), 31), INT32_MIN, INT32_MAX);
}
i64 lo16(i64 v) {
    const i64 x = ((v % 65536) + 65536) % 65536;
    return x >= 32768 ? x - 65536 : x;
}
// A ratio as a Q31 multiplier and a left shift: ratio = m 2^(s - 31), m below 2^31.
void q31_of(double ratio, std::int32_t &m, std::int32_t &s) {
    int e = 0;
    const double f = std::frexp(ratio, &e);
    // Ratios below one half keep shift 0 and a smaller multiplier, as the shift never goes
    // negative. A ratio of 1 gives s = 1 and m = 2^30; the min below catches a ratio that would
    // round up to 2^31.
    s = std::max(e, 0);
    m = static_cast<std::int32_t>(std::min(std::llround(std::ldexp(ratio, 31 - s)), (long long)INT32_MAX));
    (void)f;
}

} // namespace

std::vector<std::int32_t> words8(Quant in, Quant out, Quant alpha, double max_abs_alpha) {
    std::vector<std::int32_t> p(12, 0);
    const double ratio = double(in.scale) / out.scale;
    q31_of(ratio, p[0], p[2]);
    q31_of(ratio * alpha.scale, p[1], p[3]);
    p[4] = in.offset;
    p[5] = out.offset;
    p[6] = alpha.offset;
    // Scaled mode: out = p5 + (x - p4) p8 / 2^(8 + p10), with p8 and p5 2^p10 inside 16 bits.
    int p10 = 0;
    // Each test is for the next larger p10, hence the 9 where p[8] uses 8. Ratio 1, offset 0 and
    // largest alpha 1 stop at p10 = 6 with p[8] = 16384.
    while (p10 < 15 && ratio * std::ldexp(1.0, 9 + p10) < 32767 && (i64(out.offset) << (p10 + 1)) < 32768 &&
           max_abs_alpha * ratio * std::ldexp(1.0, 9 + p10) < 32767)
        ++p10;
    p[10] = p10;
    p[8] = static_cast<std::int32_t>(std::llround(ratio * std::ldexp(1.0, 8 + p10)));
    // Prescale: the alpha value a to a 2^(15 - p11) (p11 keeping it inside 16 bits), times p9, shifted right
    // by p7 + 15 - p2 - p11: a p9 2^(p2 - p7) = a ratio 2^(8 + p10).
    int p11 = 0;
    while (max_abs_alpha * std::ldexp(1.0, 15 - p11) >= 32767)
        ++p11;
    p[11] = p11;
    int p7 = 0;
    // Raises the multiplier to at least 16384 so it uses its bits fully; the 40 bounds the loop
    // for tiny ratios.
    while (ratio * std::ldexp(1.0, 8 + p10 + p7 - p[2]) < 16384 && p7 < 40)
        ++p7;
    p[7] = p7;
    p[9] = static_cast<std::int32_t>(std::llround(ratio * std::ldexp(1.0, 8 + p10 + p7 - p[2])));
    return p;
}

std::vector<std::int32_t> words16(Quant in, Quant out, Quant alpha) {
    std::vector<std::int32_t> P(9, 0);
    q31_of(double(in.scale) / out.scale, P[0], P[2]);
    // Eight times the negative ratio as a Q31 multiplier (below 1 for the scales used).
    P[1] = static_cast<std::int32_t>(std::llround(std::ldexp(8.0 * double(in.scale) * alpha.scale / out.scale, 31)));
    P[4] = in.offset;
    P[5] = out.offset;
    P[6] = alpha.offset;
    // Multiplied as unsigned so that a large product wraps instead of overflowing; model16 does
    // its sums modulo 2^32 too.
    P[7] = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.offset) * static_cast<std::uint32_t>(alpha.offset));
    P[8] = 8 * out.offset;
    return P;
}

std::uint8_t model8_unscaled(const std::vector<std::int32_t> &p, i64 x, i64 a) {
    const i64 d = x - p[4];
    const auto sh = [](std::int32_t s) { return i64(1) << clampv(s, 0, 31); };
    // The left shift saturates to 32 bits before the Q31 multiply. Below the input zero point the
    // alpha code, less its own offset, joins the product and the second multiplier and shift
    // apply.
    const i64 v = d >= 0 ? q31(clampv(d * sh(p[2]), INT32_MIN, INT32_MAX), p[0])
                         : q31(clampv(d * (a - p[6]) * sh(p[3]), INT32_MIN, INT32_MAX), p[1]);
    return static_cast<std::uint8_t>(clampv(v + p[5], 0, 255));
}

std::uint8_t model8_scaled(const std::vector<std::int32_t> &p, i64 x, i64 s) {
    const unsigned n = static_cast<unsigned>(clampv(p[10], 0, 15));
    // The factor 128 leaves p[8] / 2^8 after the shift by 15, that is the ratio times 2^p10. s
    // must carry the same scale, since both sides share the offset and the closing shift.
    const i64 t = (x - p[4]) * 128;
    const i64 v = clampv(floor_shift(t * (x < p[4] ? s : lo16(p[8])) + 16384, 15), -32768, 32767);
    const i64 w = clampv(v + lo16(i64(p[5]) << n), -32768, 32767);
    const i64 r = n == 0 ? w : floor_shift(w + (i64(1) << (n - 1)), n);
    return static_cast<std::uint8_t>(clampv(r, 0, 255));
}

std::int16_t model_prescale(const std::vector<std::int32_t> &p, float alpha_scale, std::int32_t alpha_offset,
                            i64 code) {
    const float r = alpha_scale * float(code - alpha_offset) * std::ldexp(1.0f, -p[11]) * 32768.0f;
    // Adding a signed half and truncating rounds halves away from zero.
    const double t = std::trunc(double(r < 0 ? r - 0.5f : r + 0.5f));
    const i64 rounded = static_cast<i64>(std::clamp(t, -32768.0, 32767.0));
    // The 32-bit product as the word it leaves.
    const auto q = static_cast<std::int32_t>(static_cast<std::uint32_t>(rounded) * static_cast<std::uint32_t>(p[9]));
    const i64 mag = q < 0 ? -i64(q) : i64(q);
    // With ratio 1, largest alpha 1 and p10 = 6, an alpha of 0.25 becomes 4096, times 16384 is
    // 2^26, and the shift of 14 gives 4096 = 0.25 * 2^14.
    const i64 sh = i64(p[7]) + 15 - p[2] - p[11];
    i64 m = sh >= 32 ? 0 : sh >= 0 ? mag >> sh : mag == 0 ? 0 : -sh >= 32 ? 32767 : std::min<i64>(mag << -sh, 32767);
    m = std::min<i64>(m, 32767);
    // Results that are not positive come out as the complement of the magnitude: 0 gives -1, and
    // the cap of 32767 gives -32768, still inside 16 bits.
    return static_cast<std::int16_t>(q > 0 ? m : -m - 1);
}

std::uint16_t model16(const std::vector<std::int32_t> &P, i64 x, i64 a) {
    const i64 p4 = static_cast<std::uint32_t>(P[4]);
    if (x >= p4) {
        const i64 s = i64(1) << clampv(P[2], 0, 31);
        const i64 v = q31(clampv((x - p4) * s, INT32_MIN, INT32_MAX), P[0]);
        return static_cast<std::uint16_t>(clampv(clampv(v + P[5], INT32_MIN, INT32_MAX), 0, 65535));
    }
    // Expands (x - p4)(a - P[6]) modulo 2^32, using the stored product of the offsets. For x = 90,
    // a = 30 and offsets 100 and 20: 2700 - 4800 + 2000 = -100.
    const std::uint32_t tw =
        static_cast<std::uint32_t>(x * a) -
        (static_cast<std::uint32_t>(x * static_cast<std::uint32_t>(P[6])) + static_cast<std::uint32_t>(a * p4)) +
        static_cast<std::uint32_t>(P[7]);
    const i64 t = static_cast<std::int32_t>(tw);
    // P[1] and P[8] both carry a factor of 8, which the rounded shift by 3 removes.
    const i64 u = clampv(q31(t, P[1]) + P[8], INT32_MIN, INT32_MAX);
    return static_cast<std::uint16_t>(clampv(floor_shift(u + 4, 3), 0, 65535));
}

std::uint16_t model_fastprelu(std::uint32_t word, unsigned sh, i64 zi, i64 zo, i64 x) {
    const i64 P = word & 0xFFFF, N = lo16(word >> 16);
    // At most one of the two max terms is nonzero. N multiplies the distance below zi, so a
    // positive slope there needs a negative N: -4096 with sh = 14 is slope 0.25, and x = zi - 8
    // lands 2 below zo.
    const i64 acc = N * std::max<i64>(zi - x, 0) + P * std::max<i64>(x - zi, 0) + zo * (i64(1) << sh);
    const i64 r = sh == 0 ? acc : floor_shift(acc + (i64(1) << (sh - 1)), sh);
    return static_cast<std::uint16_t>(clampv(r, 0, 65535));
}

} // namespace fx::prelu
