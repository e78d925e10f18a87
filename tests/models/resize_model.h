#ifndef TESTS_SUPPORT_RESIZE_MODEL_H
#define TESTS_SUPPORT_RESIZE_MODEL_H

// Models of the bilinear slice resize written from its definition, element by element: the fixed-point
// slice (vertical weight in 240ths or 32768ths, horizontal weight in 0x8888ths or a 15-bit fraction, the
// requantize steps of the scale and offset words) and the real-valued resize it approximates, with the
// neighbour differences that its weights' rounding scales. They share no
// code with the engine: no tiles, no row pairs, no block buffers.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fx::resize {

// Codes of a (b, h, w, d) tensor in row-major order.
struct Codes {
    std::uint32_t b = 0, h = 0, w = 0, d = 0;
    std::vector<std::uint32_t> v;
    std::uint32_t at(std::uint32_t ib, std::uint32_t ih, std::uint32_t iw, std::uint32_t id) const {
        return v[((std::size_t(ib) * h + ih) * w + iw) * d + id];
    }
};

struct Axis {
    std::uint32_t count;
    std::int64_t step, start;
};

inline std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// One code through the requantize words: (c - zi) 2^l, then round(x M / 2^15), plus zo 2^r, then the rounding
// shift by r, each step saturated to the lane (16 bits for 8-bit codes, 32 for 16-bit codes).
inline std::uint32_t requantize(std::uint32_t c, std::uint32_t scale_word, std::uint32_t offset_word, bool sixteen) {
    const std::int64_t m = scale_word & 0xFFFF, r = (scale_word >> 16) & 0xFF, l = scale_word >> 24;
    const std::int64_t zi = offset_word & (sixteen ? 0xFFFFu : 0xFFu), zo = offset_word >> 16;
    const std::int64_t lo = sixteen ? INT32_MIN : INT16_MIN, hi = sixteen ? INT32_MAX : INT16_MAX;
    const std::int64_t x = clamp64((std::int64_t(c) - zi) * (std::int64_t{1} << l), lo, hi);
    const std::int64_t y = clamp64((x * m * 2 + 0x8000) >> 16, lo, hi);
    const std::int64_t z = clamp64(y + zo * (std::int64_t{1} << r), lo, hi);
    const std::int64_t q = r == 0 ? z : (z + (std::int64_t{1} << (r - 1))) >> r;
    return static_cast<std::uint32_t>(clamp64(q, 0, sixteen ? 65535 : 255));
}

// The resize's requantize words for ratio r: the mantissa of r rounded at bit 8 (14 bits under a leading
// one at bit 14), a left shift for ratios of 1 and above, a right shift (with a left shift of up to 6
// that keeps precision) below; the offset word out << 16 | in. skip when the offsets are equal and r lies
// strictly inside (0.995, 1.005).
struct Words {
    bool requant;
    std::uint32_t scale, offset;
};
inline Words requant_words(float r, std::int32_t in_offset, std::int32_t out_offset) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(r) + 0x100;
    const std::int32_t e = std::int32_t((b >> 23) & 0xFF);
    const std::uint32_t m = (b >> 9) & 0x3FFF;
    std::int32_t L = 0, R = 0;
    if (e > 126) {
        L = e - 126;
    } else if (e < 126) {
        L = std::min(6, std::max(e - 119, 0));
        R = L + 126 - e;
    }
    const bool skip = in_offset == out_offset && r > 0.995f && r < 1.005f;
    return {!skip, m | 0x4000u | std::uint32_t(R) << 16 | std::uint32_t(L) << 24,
            std::uint32_t(out_offset) << 16 | (std::uint32_t(in_offset) & 0xFFFF)};
}

// The fixed-point slice: every batch, out rows x cols, all channels, then the requantize pass when asked.
inline Codes fixed_slice(const Codes &in, const Axis &ah, const Axis &aw, bool sixteen, bool requant = false,
                         std::uint32_t scale_word = 0, std::uint32_t offset_word = 0) {
    Codes o{in.b, ah.count, aw.count, in.d, {}};
    o.v.resize(std::size_t(o.b) * o.h * o.w * o.d);
    const std::int64_t hb = sixteen ? 0x10000 : 0x888888, wb = sixteen ? 0x10000 : 0xF000;
    const std::int64_t vs = sixteen ? 32768 : 240;
    const std::int64_t last = aw.start + std::int64_t(aw.count == 0 ? 0 : aw.count - 1) * aw.step;
    const std::int64_t n = clamp64(std::min<std::int64_t>(in.w, (std::max(last, aw.start) >> 32) + 2), 1, in.w);
    std::size_t k = 0;
    for (std::uint32_t b = 0; b < o.b; ++b)
        for (std::uint32_t r = 0; r < o.h; ++r) {
            const std::int64_t c = ah.start + hb + std::int64_t(r) * ah.step, ip = c >> 32;
            const std::int64_t i0 = clamp64(ip, 0, in.h - 1);
            const std::int64_t f = (ip < 0 || ip >= std::int64_t(in.h) - 1) ? 0 : (c & 0xFFFFFFFF);
            const std::int64_t wv = (f * vs) >> 32;
            auto vert = [&](std::int64_t col, std::uint32_t d) {
                std::int64_t v = std::int64_t(in.at(b, std::uint32_t(i0), std::uint32_t(col), d)) * (vs - wv);
                if (wv != 0) v += std::int64_t(in.at(b, std::uint32_t(i0 + 1), std::uint32_t(col), d)) * wv;
                return v;
            };
            for (std::uint32_t j = 0; j < o.w; ++j) {
                const std::int64_t x = aw.start + wb + std::int64_t(j) * aw.step, jp = x >> 32;
                const std::int64_t j0 = clamp64(jp, 0, n - 1);
                const std::int64_t gf = (jp < 0 || jp >= n - 1) ? 0 : (x & 0xFFFFFFFF);
                for (std::uint32_t d = 0; d < o.d; ++d, ++k) {
                    const std::int64_t a = vert(j0, d), bb = gf != 0 ? vert(j0 + 1, d) : a;
                    std::int64_t code;
                    if (!sixteen) {
                        const std::int64_t g = (gf * 0x8888) >> 32;
                        const std::int64_t s =
                            clamp64((a * (0x8888 - g) + bb * g + 0x8000) >> 16, INT16_MIN, INT16_MAX);
                        code = clamp64((s + 64) >> 7, 0, 255);
                    } else {
                        const std::int64_t h = gf >> 17;
                        const std::int64_t t = clamp64(((bb - a) * h * 2 + 0x8000) >> 16, INT32_MIN, INT32_MAX);
                        const std::int64_t s = (a + t + 1) >> 1;
                        code = clamp64((s + 0x2000) >> 14, 0, 65535);
                    }
                    o.v[k] = requant ? requantize(std::uint32_t(code), scale_word, offset_word, sixteen)
                                     : std::uint32_t(code);
                }
            }
        }
    return o;
}

// One output element of the real-valued slice, in input codes: the bilinear value between the exact
// neighbours of its coordinates, the larger difference between the two rows it blends (over its two
// columns) and the difference between the two columns' row blends.
struct Sample {
    double value, rows_apart, columns_apart;
};

// The real-valued slice: bilinear between the exact neighbours of each coordinate (start + o step) / 2^32,
// clamped to the input, in output element order.
inline std::vector<Sample> real_samples(const Codes &in, const Axis &ah, const Axis &aw) {
    std::vector<Sample> o;
    o.reserve(std::size_t(in.b) * ah.count * aw.count * in.d);
    auto neighbours = [](std::int64_t c, std::uint32_t size, std::int64_t &i0, std::int64_t &i1, double &f) {
        const double x = std::max(0.0, std::ldexp(double(c), -32));
        i0 = std::min<std::int64_t>(std::int64_t(std::floor(x)), size - 1);
        i1 = std::min<std::int64_t>(i0 + 1, size - 1);
        f = i0 == size - 1 ? 0.0 : x - double(i0);
    };
    for (std::uint32_t b = 0; b < in.b; ++b)
        for (std::uint32_t r = 0; r < ah.count; ++r) {
            std::int64_t h0, h1;
            double fh;
            neighbours(ah.start + std::int64_t(r) * ah.step, in.h, h0, h1, fh);
            for (std::uint32_t j = 0; j < aw.count; ++j) {
                std::int64_t w0, w1;
                double fw;
                neighbours(aw.start + std::int64_t(j) * aw.step, in.w, w0, w1, fw);
                for (std::uint32_t d = 0; d < in.d; ++d) {
                    auto code = [&](std::int64_t h, std::int64_t w) {
                        return double(in.at(b, std::uint32_t(h), std::uint32_t(w), d));
                    };
                    const double left = code(h0, w0) * (1 - fh) + code(h1, w0) * fh;
                    const double right = code(h0, w1) * (1 - fh) + code(h1, w1) * fh;
                    o.push_back(
                        {left * (1 - fw) + right * fw,
                         std::max(std::fabs(code(h1, w0) - code(h0, w0)), std::fabs(code(h1, w1) - code(h0, w1))),
                         std::fabs(right - left)});
                }
            }
        }
    return o;
}

// The real-valued slice of the real values scale (code - offset), rounded to the output's codes.
inline Codes real_slice(const Codes &in, const Axis &ah, const Axis &aw, double in_scale, double in_offset,
                        double out_scale, double out_offset, std::uint32_t top) {
    Codes o{in.b, ah.count, aw.count, in.d, {}};
    for (const Sample &s : real_samples(in, ah, aw))
        o.v.push_back(static_cast<std::uint32_t>(
            std::clamp(std::nearbyint(in_scale * (s.value - in_offset) / out_scale + out_offset), 0.0, double(top))));
    return o;
}

// The fixed-ratio kernels' arithmetic from the coordinate convention: along each axis output o sits at the
// source coordinate e(o) = 8 origin + first + per_output o in eighths of an input index (first and
// per_output fixed by the ratio and phase), blended from its two neighbours, each clamped to the input, with
// weights in eighths, and rounded half up once; with twice, each row's pair is rounded first and the two
// rows' results again (16-bit x2). px(r, c) reads input row r, column c.
struct FixedTerms {
    std::int64_t first, per_output;
    bool twice = false;
};
struct EighthPos {
    std::int64_t lo, hi, wlo, whi;
};
inline EighthPos eighth_position(std::int64_t e, std::uint32_t n) {
    const std::int64_t i = e >= 0 ? e / 8 : -((-e + 7) / 8), f = e - 8 * i;
    return {clamp64(i, 0, std::int64_t(n) - 1), clamp64(i + 1, 0, std::int64_t(n) - 1), 8 - f, f};
}
template <class Px>
std::uint32_t fixed_ratio_value(const FixedTerms &t, std::int64_t row_origin, std::int64_t col_origin, std::uint32_t r,
                                std::uint32_t c, std::uint32_t in_h, std::uint32_t in_w, Px px) {
    const EighthPos y = eighth_position(8 * row_origin + t.first + t.per_output * r, in_h);
    const EighthPos x = eighth_position(8 * col_origin + t.first + t.per_output * c, in_w);
    const std::int64_t a = px(y.lo, x.lo), b = px(y.lo, x.hi), cc = px(y.hi, x.lo), d = px(y.hi, x.hi);
    if (t.twice) {
        const std::int64_t top = (x.wlo * a + x.whi * b + 4) / 8, bottom = (x.wlo * cc + x.whi * d + 4) / 8;
        return static_cast<std::uint32_t>((y.wlo * top + y.whi * bottom + 4) / 8);
    }
    return static_cast<std::uint32_t>((y.wlo * (x.wlo * a + x.whi * b) + y.whi * (x.wlo * cc + x.whi * d) + 32) / 64);
}

// The 8-bit trilinear slice: output batch ob from planes b0 and b1 of the fixed-point slice, blended as the
// batch axis's weight w (out of 240) asks, then the requantize words where they ask for it.
inline Codes trilinear_slice(const Codes &in, const Axis &ab, const Axis &ah, const Axis &aw,
                             const fx::resize::Words &q) {
    const Codes planes = fixed_slice(in, ah, aw, false);
    Codes o{ab.count, ah.count, aw.count, in.d, {}};
    const std::size_t plane = std::size_t(ah.count) * aw.count * in.d;
    for (std::uint32_t ob = 0; ob < ab.count; ++ob) {
        const std::int64_t at = ab.start + std::int64_t(ob) * ab.step, c = at + 128;
        std::int64_t b0 = c < 0 ? 0 : c >> 32;
        bool blend = c >= 0 && (std::uint32_t(c) >> 8) != 0;
        if (b0 + 1 >= in.b) b0 = in.b - 1, blend = false;
        const std::uint64_t w = (std::uint64_t(std::uint32_t(std::uint32_t(at) + 0x888888u)) * 240) >> 32;
        for (std::size_t k = 0; k < plane; ++k) {
            std::uint32_t v = planes.v[std::size_t(b0) * plane + k];
            if (blend) {
                const std::uint64_t t = v * (240 - w) + planes.v[std::size_t(b0 + 1) * plane + k] * w;
                const std::int64_t u = std::min<std::int64_t>((t * 0x8888 + 0x8000) >> 16, 32767);
                v = std::uint32_t(std::min<std::int64_t>((u + 64) >> 7, 255));
            }
            o.v.push_back(q.requant ? requantize(v, q.scale, q.offset, false) : v);
        }
    }
    return o;
}

// Tap i (0..3, the taps at -1, 0, 1 and 2 around the sample) of the cubic convolution kernel with parameter a, at
// fraction t of the way from tap 1 to tap 2.
inline double keys_weight(int i, double a, double t) {
    const double t2 = t * t, t3 = t2 * t;
    switch (i) {
    case 0:
        return a * t3 - 2 * a * t2 + a * t;
    case 1:
        return (a + 2) * t3 - (a + 3) * t2 + 1;
    case 2:
        return -(a + 2) * t3 + (2 * a + 3) * t2 - a * t;
    default:
        return -a * t3 + a * t2;
    }
}

} // namespace fx::resize

#endif
