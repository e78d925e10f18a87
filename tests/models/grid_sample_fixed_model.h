#ifndef TESTS_SUPPORT_GRID_SAMPLE_FIXED_MODEL_H
#define TESTS_SUPPORT_GRID_SAMPLE_FIXED_MODEL_H

// Models of the 8- and 16-bit grid-sampling forms: the fixed-point steps (grid codes to 16.16 through the
// block, the padding, the 16-bit and 8-bit blends, the nearest rounding) in 64-bit integers, and the float
// convention on the dequantized grid; and random cases with the block the grid writer makes for them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "support/dims.h"
#include "support/grid_sample_writer.h"

namespace fx::grid::fixed {

using fx::Dims;

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
inline std::int64_t sat32(std::int64_t v) {
    return std::min<std::int64_t>(std::max<std::int64_t>(v, INT32_MIN), INT32_MAX);
}

struct Fix {
    std::int64_t i;
    std::uint32_t f;
};

// Integer part and fraction of a 16.16 value, with the border clamp when asked.
inline Fix split(std::int64_t r, unsigned n, bool clamp) {
    Fix p{floor_div(r, 65536), std::uint32_t(r - floor_div(r, 65536) * 65536)};
    if (clamp && (p.i < 0 || p.i >= std::int64_t(n) - 1)) {
        p.f = 0;
        p.i = std::clamp<std::int64_t>(p.i, 0, std::int64_t(n) - 1);
    }
    return p;
}

// The coordinate of grid code q on an axis of n pixels.
inline Fix fix_axis(unsigned q, unsigned bits, int padding, const fx::grid::AxisWords &w, unsigned n) {
    const std::int64_t s = std::int64_t(q) - (bits == 16 ? 32768 : 128);
    const std::int64_t v = bits == 16 || padding == fx::grid::kReflection
                               ? sat32(sat32(floor_div(2 * s * w.mul + 32768, 65536)) + w.add)
                               : sat32(s * w.mul + w.add);
    if (padding == fx::grid::kBorder) return split(v, n, true);
    if (padding != fx::grid::kReflection) return split(v, n, false);
    const std::int64_t d = std::abs(v - w.origin);
    const std::int64_t t = floor_div((d % 65536) * w.span, 8);
    return split(sat32((d / 65536) % 2 == 1 ? w.high - t : w.low + t), n, true);
}

inline std::uint32_t r16(std::uint64_t a) {
    return std::uint32_t(std::min<std::uint64_t>((a + 32768) / 65536, 65535));
}

struct Image {
    Dims dims; // (B, H, W, D)
    std::vector<std::uint32_t> codes;
    std::uint32_t zero;
    std::uint32_t at(unsigned b, std::int64_t y, std::int64_t x, unsigned d) const {
        if (x < 0 || y < 0 || x >= std::int64_t(dims[2]) || y >= std::int64_t(dims[1])) return zero;
        return codes[((std::size_t(b) * dims[1] + std::size_t(y)) * dims[2] + std::size_t(x)) * dims[3] + d];
    }
};

struct FixCase {
    unsigned bits;
    bool align_corners;
    int padding;
    Dims in, g;
};

struct FixSetup {
    FixCase c;
    Image img;
    std::vector<std::uint32_t> grid;
    float in_scale;
    std::int32_t in_offset;
    double gs, go;
    std::vector<std::int32_t> block;
    fx::grid::AxisWords ax, ay;
};

inline FixSetup setup(const FixCase &c, std::mt19937 &rng) {
    FixSetup s{c, {c.in, {}, 0}, {}, 0, 0, 0, 0, {}, {}, {}};
    const std::uint32_t top = c.bits == 16 ? 65535 : 255;
    s.in_scale = c.bits == 16 ? 0.001f : 0.05f;
    s.in_offset = c.bits == 16 ? 1000 : 7;
    s.img.zero = std::uint32_t(s.in_offset);
    s.gs = c.bits == 16 ? 1.25 / 32768 : 1.25 / 128;
    s.go = c.bits == 16 ? 32768 : 128;
    std::uniform_int_distribution<std::uint32_t> code(0, top);
    for (std::size_t i = 0; i < fx::count(c.in); ++i)
        s.img.codes.push_back(code(rng));
    for (std::size_t i = 0; i < fx::count(c.g); ++i)
        s.grid.push_back(code(rng));
    // The ends of the grid's range and its middle, on both axes.
    const std::uint32_t special[] = {0, top, top / 2 + 1, top / 2};
    for (std::size_t k = 0; k < std::size(special) && 2 * k + 1 < s.grid.size(); ++k)
        s.grid[2 * k] = s.grid[2 * k + 1] = special[k];
    const unsigned W = c.in[2], H = c.in[1];
    s.block = fx::grid::block_words(W, H, c.align_corners, c.padding, s.gs, s.go, c.bits);
    s.ax = fx::grid::axis_words(W, c.align_corners, c.padding, s.gs, s.go, c.bits);
    s.ay = fx::grid::axis_words(H, c.align_corners, c.padding, s.gs, s.go, c.bits);
    return s;
}

// The fixed-point model's codes, row-major over (B, Hg, Wg, D); bilinear or nearest.
inline std::vector<std::uint32_t> fix_model(const FixSetup &s, bool nearest) {
    const unsigned H = s.c.in[1], W = s.c.in[2], D = s.c.in[3];
    std::vector<std::uint32_t> out;
    for (unsigned b = 0; b < s.c.g[0]; ++b)
        for (unsigned p = 0; p < s.c.g[1] * s.c.g[2]; ++p) {
            const std::size_t gi = (std::size_t(b) * s.c.g[1] * s.c.g[2] + p) * 2;
            const Fix x = fix_axis(s.grid[gi], s.c.bits, s.c.padding, s.ax, W);
            const Fix y = fix_axis(s.grid[gi + 1], s.c.bits, s.c.padding, s.ay, H);
            for (unsigned d = 0; d < D; ++d) {
                if (nearest) {
                    const auto round = [](const Fix &v) {
                        return v.f > 32768 || (v.f == 32768 && v.i % 2 != 0) ? v.i + 1 : v.i;
                    };
                    out.push_back(s.img.at(b, round(y), round(x), d));
                    continue;
                }
                const std::uint64_t p00 = s.img.at(b, y.i, x.i, d), p10 = s.img.at(b, y.i, x.i + 1, d);
                const std::uint64_t p01 = s.img.at(b, y.i + 1, x.i, d), p11 = s.img.at(b, y.i + 1, x.i + 1, d);
                const std::uint64_t wy0 = std::min<std::uint64_t>(65536 - y.f, 65535);
                if (s.c.bits == 16) {
                    const std::uint64_t wx0 = std::min<std::uint64_t>(65536 - x.f, 65535);
                    const std::uint64_t top = r16(p00 * wx0 + p10 * x.f), bottom = r16(p01 * wx0 + p11 * x.f);
                    out.push_back(r16(top * wy0 + bottom * y.f));
                } else {
                    const std::uint64_t fh = x.f / 256;
                    const std::uint64_t top = p00 * (256 - fh) + p10 * fh, bottom = p01 * (256 - fh) + p11 * fh;
                    out.push_back(
                        std::uint32_t(std::min<std::uint64_t>((r16(top * wy0 + bottom * y.f) + 128) / 256, 255)));
                }
            }
        }
    return out;
}

// The float convention's coordinate, in pixels, of the normalized g on an axis of n pixels.
inline double float_coord(double g, unsigned n, bool ac, int padding) {
    double x = ac ? (g + 1) / 2 * (n - 1) : ((g + 1) * n - 1) / 2;
    if (padding == fx::grid::kReflection) {
        if (ac && n == 1) {
            x = 0;
        } else {
            const double low = ac ? 0 : -0.5, span = ac ? n - 1.0 : double(n);
            const double a = std::fabs(x - low), e = std::fmod(a, span);
            x = std::fmod(std::floor(a / span), 2.0) == 1.0 ? span - e + low : e + low;
        }
    }
    if (padding != fx::grid::kZeros) x = std::clamp(x, 0.0, n - 1.0);
    return x;
}

// The float convention on the dequantized grid, as codes of the input's quantization.
inline std::vector<double> float_model(const FixSetup &s) {
    const unsigned H = s.c.in[1], W = s.c.in[2], D = s.c.in[3];
    const auto coord = [&](double g, unsigned n) { return float_coord(g, n, s.c.align_corners, s.c.padding); };
    std::vector<double> out;
    for (unsigned b = 0; b < s.c.g[0]; ++b)
        for (unsigned p = 0; p < s.c.g[1] * s.c.g[2]; ++p) {
            const std::size_t gi = (std::size_t(b) * s.c.g[1] * s.c.g[2] + p) * 2;
            const double x = coord(s.gs * (s.grid[gi] - s.go), W), y = coord(s.gs * (s.grid[gi + 1] - s.go), H);
            const double x0 = std::floor(x), y0 = std::floor(y), fx = x - x0, fy = y - y0;
            for (unsigned d = 0; d < D; ++d) {
                const auto real = [&](double yy, double xx) {
                    return (double(s.img.at(b, std::int64_t(yy), std::int64_t(xx), d)) - s.in_offset);
                };
                const double v = real(y0, x0) * (1 - fx) * (1 - fy) + real(y0, x0 + 1) * fx * (1 - fy) +
                                 real(y0 + 1, x0) * (1 - fx) * fy + real(y0 + 1, x0 + 1) * fx * fy;
                out.push_back(std::clamp(v + s.in_offset, 0.0, s.c.bits == 16 ? 65535.0 : 255.0));
            }
        }
    return out;
}

// A 16-bit volume case: a (Di, Hi, Wi, C) volume of codes below 32768 with zero point 1000 sampled at a
// (Do, Ho, Wo, 3) grid of (x, y, z) codes, and the 18-word block the grid writer makes for it.
struct Volume {
    FixCase c; // in = (Di, Hi, Wi, C), g = (Do, Ho, Wo, 3)
    std::vector<std::uint32_t> vol, grid;
    std::vector<std::int32_t> block;
    fx::grid::AxisWords ax[3];
    double gs = 1.25 / 32768, go = 32768;
    std::uint32_t at(std::int64_t z, std::int64_t y, std::int64_t x, unsigned ch) const {
        if (x < 0 || y < 0 || z < 0 || x >= c.in[2] || y >= c.in[1] || z >= c.in[0]) return kVolumeZero;
        return vol[((std::size_t(z) * c.in[1] + std::size_t(y)) * c.in[2] + std::size_t(x)) * c.in[3] + ch];
    }
    static constexpr std::uint32_t kVolumeZero = 1000;
};

inline Volume volume(const FixCase &c, std::mt19937 &rng) {
    Volume v{c, {}, {}, {}, {}};
    std::uniform_int_distribution<std::uint32_t> code(0, 32767), gcode(0, 65535);
    for (std::size_t i = 0; i < fx::count(c.in); ++i)
        v.vol.push_back(code(rng));
    for (std::size_t i = 0; i < fx::count(c.g); ++i)
        v.grid.push_back(gcode(rng));
    v.block = fx::grid::block3_words(c.in[2], c.in[1], c.in[0], c.align_corners, c.padding, v.gs, v.go);
    for (unsigned a = 0; a < 3; ++a)
        v.ax[a] = fx::grid::axis_words(c.in[2 - a], c.align_corners, c.padding, v.gs, v.go, 16);
    return v;
}

// The fixed-point steps: three passes (x, y, z), each weighing by (min(65536 - f, 65535), f) and rounding.
inline std::vector<std::uint32_t> volume_model(const Volume &v) {
    std::vector<std::uint32_t> out;
    const auto pass = [](std::uint64_t lo, std::uint64_t hi, std::uint32_t f) {
        return std::uint64_t{r16(lo * std::min<std::uint64_t>(65536 - f, 65535) + hi * f)};
    };
    for (std::size_t gi = 0; gi < v.grid.size(); gi += 3) {
        Fix p[3];
        for (unsigned a = 0; a < 3; ++a)
            p[a] = fix_axis(v.grid[gi + a], 16, v.c.padding, v.ax[a], v.c.in[2 - a]);
        for (unsigned ch = 0; ch < v.c.in[3]; ++ch) {
            std::uint64_t zy[2][2];
            for (int dz = 0; dz < 2; ++dz)
                for (int dy = 0; dy < 2; ++dy)
                    zy[dz][dy] = pass(v.at(p[2].i + dz, p[1].i + dy, p[0].i, ch),
                                      v.at(p[2].i + dz, p[1].i + dy, p[0].i + 1, ch), p[0].f);
            out.push_back(
                std::uint32_t(pass(pass(zy[0][0], zy[0][1], p[1].f), pass(zy[1][0], zy[1][1], p[1].f), p[2].f)));
        }
    }
    return out;
}

// The trilinear convention on the dequantized grid, as codes: the eight corners weighed by the products of
// the exact fractions, outside corners reading the real value 0.
inline std::vector<double> volume_float_model(const Volume &v) {
    std::vector<double> out;
    const double zero = Volume::kVolumeZero;
    for (std::size_t gi = 0; gi < v.grid.size(); gi += 3) {
        double p[3], f[3];
        std::int64_t i[3];
        for (unsigned a = 0; a < 3; ++a) {
            p[a] = float_coord(v.gs * (v.grid[gi + a] - v.go), v.c.in[2 - a], v.c.align_corners, v.c.padding);
            i[a] = std::int64_t(std::floor(p[a]));
            f[a] = p[a] - std::floor(p[a]);
        }
        for (unsigned ch = 0; ch < v.c.in[3]; ++ch) {
            double sum = 0;
            for (unsigned corner = 0; corner < 8; ++corner) {
                const unsigned dx = corner & 1, dy = corner >> 1 & 1, dz = corner >> 2;
                const double w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
                sum += w * (double(v.at(i[2] + dz, i[1] + dy, i[0] + dx, ch)) - zero);
            }
            out.push_back(std::clamp(sum + zero, 0.0, 65535.0));
        }
    }
    return out;
}

} // namespace fx::grid::fixed

#endif
