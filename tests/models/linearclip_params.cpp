/*
 * Turns two quantizations and a pair of real limits into a block of integer words, and evaluates
 * such a block one code at a time in double precision. params chooses a shift, multiplier and
 * offset for each width pair so that they approximate zo + r (x - zi), r being the input scale
 * over the output scale. model unpacks words 1 to 5 again, so a change to a word's packing or
 * scaling in one function has to be mirrored in the other. requant_model works from a scale word
 * and an offset word alone.
 */
#include "models/linearclip_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/requant.h"

namespace fx::clip {

namespace {

std::uint32_t lohi(std::uint32_t lo, std::uint32_t hi) {
    return (lo & 0xFFFFu) | (hi & 0xFFFFu) << 16;
}

// The output codes of the limits.
void bounds(const Spec &s, std::uint32_t top, std::uint32_t &lo, std::uint32_t &hi) {
    // Rounds the limit to an output code before clamping, so a finite limit beyond the
    // representable range becomes 0 or top; an infinite one takes the default.
    const auto code = [&](float v, std::uint32_t dflt) -> std::uint32_t {
        if (std::isinf(v)) return dflt;
        const double c = std::nearbyint(double(v) / s.out.scale) + s.out.offset;
        return static_cast<std::uint32_t>(std::clamp(c, 0.0, double(top)));
    };
    lo = s.lower < 0 && std::isinf(s.lower) ? 0 : code(s.lower, 0);
    hi = s.upper > 0 && std::isinf(s.upper) ? top : code(s.upper, top);
}

double floordiv(double v, int s) {
    return std::floor(v / std::ldexp(1.0, s));
}
double clampd(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}
// Rounds halves upward, also for negative values: 5 by 1 gives 3, -5 by 1 gives -2.
double rshift(double v, int s) {
    return s == 0 ? v : floordiv(v + std::ldexp(1.0, s - 1), s);
}
double s16(std::uint32_t w) {
    return static_cast<double>(static_cast<std::int16_t>(w & 0xFFFFu));
}

} // namespace

std::vector<std::int32_t> params(const Spec &s) {
    std::vector<std::int32_t> w(13, 0);
    const double r = double(s.in.scale) / double(s.out.scale);
    const double zi = s.in.offset, zo = s.out.offset;
    std::uint32_t L = 0, U = 0;
    switch (s.widths) {
    case Widths::u8_u8: {
        // ((a0 + k x) m / 2^15 + o) / 2^s with a0 = -k zi: t stays within 16 bits for the largest shift.
        const int k = 64;
        // Takes the largest shift at which both the scaled output and the multiplier fit a signed
        // 16-bit word. With r = 1 and zero offsets, 6 would need a multiplier of 32768, so 5 is
        // taken with m = 16384; x = 10 then gives 640, 320 and, after the shift, 10.
        int sh = 15;
        while (sh > 0 && (std::ldexp(std::fabs(r) * 255 + std::fabs(zo) + 2, sh) > 32000 ||
                          std::fabs(r) * std::ldexp(1.0, 15 + sh) / k > 32767))
            --sh;
        const double m = std::clamp(std::nearbyint(r * std::ldexp(1.0, 15 + sh) / k), -32768.0, 32767.0);
        bounds(s, 255, L, U);
        w[1] = static_cast<std::int32_t>(m) & 0xFFFF;
        w[2] = static_cast<std::int32_t>(-k * zi) & 0xFFFF;
        w[3] = (static_cast<std::int32_t>(std::nearbyint(std::ldexp(zo, sh))) & 0xFFFF) | (k & 0xFF) << 16;
        w[4] = sh;
        w[5] = static_cast<std::int32_t>(lohi(L, U));
        break;
    }
    case Widths::u16_u16: {
        // (M x / 2^15 + B) / 8.
        const double M = std::nearbyint(r * 262144.0);
        bounds(s, 65535, L, U);
        w[1] = static_cast<std::int32_t>(M);
        // Three fraction bits are kept, in the offset as in M (2^18 is 8 times 2^15), and the
        // final division by 8 rounds them off.
        w[2] = static_cast<std::int32_t>(std::nearbyint(8 * (zo - r * zi)));
        w[5] = static_cast<std::int32_t>(lohi(L, U));
        break;
    }
    case Widths::u8_u16: {
        // (k m x + C) / 2^(s + 1), m unsigned; C a signed word, so large offsets take smaller shifts.
        const int k = r < 0 ? -127 : 127;
        // The multiplier is unsigned, so the sign of the ratio travels in k. For r = 257 and zero
        // offsets the shift is 13 and m 33155, which takes x = 255 to 65535.
        int sh = 15;
        while (sh > 0 && (std::fabs(r) * std::ldexp(1.0, sh + 1) / 127 > 65535 ||
                          std::ldexp(std::fabs(zo - r * zi), sh + 1) > 2147483647.0))
            --sh;
        const double m = std::clamp(std::nearbyint(std::fabs(r) * std::ldexp(1.0, sh + 1) / 127), 0.0, 65535.0);
        bounds(s, 65535, L, U);
        w[1] = static_cast<std::int32_t>(m);
        w[2] = static_cast<std::int32_t>(std::clamp(std::ldexp(zo - r * zi, sh + 1), -2147483648.0, 2147483647.0));
        w[3] = (k & 0xFF) << 16;
        w[4] = sh;
        w[5] = static_cast<std::int32_t>(lohi(L, U));
        break;
    }
    case Widths::u16_u8: {
        // ((32767 - x) m / 2^15 + o) / 2^s, m = -r 2^(15 + s).
        const double base = zo + r * (32767 - zi);
        // base is the output at x = 32767. Measuring from there maps codes 0 to 65535 onto 32767
        // to -32768, which is exactly the signed 16-bit range, and the reversed direction is why m
        // carries a minus sign.
        int sh = 15;
        while (sh > 0 && (std::ldexp(std::fabs(r) * 65535 + std::fabs(base) + 2, sh) > 32000 ||
                          std::fabs(r) * std::ldexp(1.0, 15 + sh) > 32767))
            --sh;
        bounds(s, 255, L, U);
        w[1] = static_cast<std::int32_t>(std::nearbyint(-r * std::ldexp(1.0, 15 + sh))) & 0xFFFF;
        w[2] = static_cast<std::int32_t>(std::nearbyint(std::ldexp(base, sh))) & 0xFFFF;
        w[4] = sh;
        w[5] = static_cast<std::int32_t>((L & 0xFF) | (U & 0xFF) << 16);
        break;
    }
    }
    const float ratio = static_cast<float>(r);
    // Copies the float's bits into the word; an assignment would convert the value to an integer
    // instead.
    std::memcpy(&w[6], &ratio, 4);
    const kxn::RequantWords rq = kxn::make_requant_words(s.in.scale, s.in.offset, 1.0f / s.out.scale, s.out.offset);
    w[10] = static_cast<std::int32_t>(rq.scale);
    w[11] = static_cast<std::int32_t>(rq.offset);
    w[12] = 1;
    return w;
}

std::uint32_t model(Widths widths, const std::vector<std::int32_t> &wv, std::uint32_t x, bool even) {
    // at() throws on a block that is too short rather than reading past its end.
    const auto w = [&](int i) { return static_cast<std::uint32_t>(wv.at(i)); };
    const int sh = std::clamp(static_cast<std::int32_t>(w(4)), 0, 15);
    double v = 0, lo = 0, hi = 0;
    switch (widths) {
    case Widths::u8_u8: {
        const double k = static_cast<std::int8_t>((w(3) >> 16) & 0xFF);
        // Wraps the sum to a signed 16-bit value, as adding in a 16-bit lane would; the later
        // steps saturate instead.
        double a = std::fmod(s16(w(2)) + k * x, 65536.0);
        if (a < 0) a += 65536;
        if (a >= 32768) a -= 65536;
        // Doubling, adding 2^15 and dropping 16 bits is a rounded division by 2^15. The clamp
        // matters for -32768 times -32768, whose result 32768 has no signed 16-bit form.
        const double t = clampd(floordiv(2 * a * s16(w(1)) + 32768, 16), -32768, 32767);
        const double u = clampd(t + s16(w(3)), -32768, 32767);
        v = clampd(rshift(u, sh), 0, 255);
        lo = w(5) & 0xFF;
        hi = std::min<std::uint32_t>(w(5) >> 16, 255);
        break;
    }
    case Widths::u16_u16: {
        const double M = static_cast<std::int32_t>(w(1));
        // Even positions round this product and odd ones truncate it, so neighbours with equal
        // codes can differ in the fraction bits.
        const double t =
            clampd(floordiv(2 * M * (double(x) - 32768) + (even ? 32768 : 0), 16), -2147483648.0, 2147483647.0);
        // The product used x - 32768, which makes it smaller by exactly M; adding M here restores
        // it. With r = 1 and x = 100: -261344 + 262144 = 800, and 804 / 8 floors to 100.
        const double C = static_cast<std::int32_t>(w(1) + w(2));
        const double u = clampd(t + C, -2147483648.0, 2147483647.0);
        v = clampd(floordiv(u + 4, 3), 0, 65535);
        lo = w(5) & 0xFFFF;
        hi = w(5) >> 16;
        break;
    }
    case Widths::u8_u16: {
        const double k = static_cast<std::int8_t>((w(3) >> 16) & 0xFF);
        // Halves the sum first with a floor; the rounding shift by sh then completes the division
        // by 2^(sh + 1).
        const double q = floordiv(double(x) * k * double(w(1) & 0xFFFF) + static_cast<std::int32_t>(w(2)), 1);
        v = clampd(rshift(q, sh), 0, 65535);
        lo = w(5) & 0xFFFF;
        hi = w(5) >> 16;
        break;
    }
    case Widths::u16_u8: {
        const double t = clampd(floordiv(2 * (32767 - double(x)) * s16(w(1)) + 32768, 16), -32768, 32767);
        const double u = clampd(t + s16(w(2)), -32768, 32767);
        v = clampd(rshift(u, sh), 0, 255);
        lo = w(5) & 0xFF;
        hi = (w(5) >> 16) & 0xFF;
        break;
    }
    }
    // The upper bound is applied last, so it wins if the bounds cross.
    return static_cast<std::uint32_t>(std::min(std::max(v, lo), hi));
}

// The scale word holds a signed multiplier in its low half, then a right shift and a left shift of
// one byte each. The output offset is raised by the right shift before it is added, so the final
// rounding shift brings it back to its own size. M = 16384 with left shift 7, right shift 6 and
// zero offsets maps 10 to 1280, 640 and 10.
std::uint32_t requant_model(bool wide, std::uint32_t sw, std::uint32_t ow, std::int64_t g, std::uint32_t x) {
    const double M = static_cast<std::int16_t>(sw & 0xFFFF);
    const int rs = (sw >> 16) & 0xFF, ls = sw >> 24;
    const double zi = wide ? (ow & 0xFFFF) : (ow & 0xFF);
    const double zo = wide ? double(ow >> 16) : double(static_cast<std::int16_t>(ow >> 16));
    const double lim = wide ? 2147483648.0 : 32768.0;
    const double d = (double(x) - zi) * std::ldexp(1.0, ls);
    const double t = clampd(floordiv(2 * d * M + 32768, 16), -lim, lim - 1);
    const double u = clampd(t + zo * double(g) * std::ldexp(1.0, rs), -lim, lim - 1);
    return static_cast<std::uint32_t>(clampd(rshift(u, rs), 0, wide ? 65535 : 255));
}

} // namespace fx::clip
