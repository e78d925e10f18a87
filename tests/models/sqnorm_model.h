#ifndef TESTS_SUPPORT_SQNORM_MODEL_H
#define TESTS_SUPPORT_SQNORM_MODEL_H

// Scalar models of the L2 and local-response normalizations of quantized codes, written from their stated
// arithmetic and sharing nothing with the engine: element by element over (b, h, w, d) with integer and
// double helpers of their own, plus the L2 plan tensor that a graph carries, built from a shape and the
// normalized axes.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace fx::sqnorm {

using Dims4 = std::array<std::uint32_t, 4>;

inline std::size_t flat_index(const Dims4 &d, std::uint32_t b, std::uint32_t h, std::uint32_t w, std::uint32_t c) {
    return ((std::size_t(b) * d[1] + h) * d[2] + w) * d[3] + c;
}

// --- the L2 plan ---

// Twelve words: the five extents from depth down (runs of kept and normalized dims, the first kept), the
// axis mask, an unused word, the axes and their count.
inline std::vector<std::int32_t> l2_plan(const Dims4 &d, const std::vector<int> &axes) {
    std::set<int> norm(axes.begin(), axes.end());
    std::vector<std::uint64_t> runs; // products of the runs, depth first
    std::vector<bool> kinds;
    bool first = true;
    for (int k = 3; k >= 0; --k) {
        const bool n = norm.count(k) != 0;
        if (first && n) {
            runs.push_back(1); // the empty first kept run
            kinds.push_back(false);
        }
        if (first || kinds.back() != n) {
            runs.push_back(1);
            kinds.push_back(n);
        }
        first = false;
        runs.back() *= d[k];
    }
    runs.resize(5, 1);
    std::vector<std::int32_t> w(12, 0);
    for (int i = 0; i < 5; ++i)
        w[4 - i] = static_cast<std::int32_t>(runs[i]);
    for (const int a : norm)
        w[5] |= 1 << a;
    for (std::size_t i = 0; i < axes.size(); ++i)
        w[7 + i] = axes[i];
    w[11] = static_cast<std::int32_t>(axes.size());
    return w;
}

// --- L2 ---

enum class L2Form { flat8, flat16, crouton8, crouton16 };

struct L2Quant {
    std::int32_t ox, oo;
    float recip;
    float epsilon = 0.0f;
};

// To single precision, ties upward, by integers.
inline float ties_up(std::uint64_t t) {
    if (t == 0) return 0.0f;
    const int n = 64 - std::countl_zero(t);
    if (n <= 24) return static_cast<float>(t);
    std::uint64_t m = (t >> (n - 24)) + ((t >> (n - 25)) & 1u);
    return std::ldexp(static_cast<float>(m), n - 24);
}
inline float rsqrt_model(float s) {
    float y = std::bit_cast<float>(0x5F375A86u - (std::bit_cast<std::uint32_t>(s) >> 1));
    const float h = s * 0.5f;
    for (int i = 0; i < 2; ++i) {
        const float a = h * y;
        const float b = a * y;
        y = y * (1.5f - b);
    }
    return y;
}
// p to the nearest binary16 (ties to even, magnitudes from 65520 to infinity), then toward zero into int16.
inline std::int64_t half_then_trunc16(float p) {
    const double a = std::fabs(double(p));
    double r = 0;
    if (a >= 65520.0)
        r = INFINITY;
    else if (a >= std::ldexp(1.0, -14)) {
        const double ulp = std::ldexp(1.0, std::ilogb(a) - 10);
        r = std::nearbyint(a / ulp) * ulp;
    }
    const double v = std::trunc(std::copysign(r, double(p)));
    return static_cast<std::int64_t>(std::clamp(v, -32768.0, 32767.0));
}

// Codes of out (row-major, (b, h, w, d)) from codes q normalized over `axes`, in the form's arithmetic.
inline std::vector<std::uint32_t> l2_model(const std::vector<std::uint32_t> &q, const Dims4 &d,
                                           const std::vector<int> &axes, const L2Quant &k, L2Form form) {
    const std::set<int> norm(axes.begin(), axes.end());
    const auto plan = l2_plan(d, axes);
    const bool lanes = (form == L2Form::flat8 || form == L2Form::flat16) && plan[4] == 1;
    const bool u8 = form == L2Form::flat8 || form == L2Form::crouton8;
    const std::uint32_t T3 = static_cast<std::uint32_t>(plan[3]);
    // Group key: the kept coordinates; lane: the position in the row of the innermost normalized run.
    std::map<std::array<std::uint32_t, 4>, std::array<std::uint64_t, 32>> totals;
    const auto key = [&](std::array<std::uint32_t, 4> c) {
        for (int a : norm)
            c[a] = 0;
        return c;
    };
    const auto row_pos = [&](std::size_t i) { return std::uint32_t(i % T3); };
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w)
                for (std::uint32_t c = 0; c < d[3]; ++c) {
                    const std::size_t i = flat_index(d, b, h, w, c);
                    const std::int64_t v = std::int64_t(q[i]) - k.ox;
                    const unsigned lane = lanes ? (row_pos(i) % (u8 ? 128 : 64)) / (u8 ? 4 : 2) : 0;
                    totals[key({b, h, w, c})][lane] += std::uint64_t(v * v);
                }
    std::map<std::array<std::uint32_t, 4>, float> gain;
    for (const auto &[g, t] : totals) {
        float s = 0;
        if (lanes) {
            std::array<float, 32> v{};
            for (int i = 0; i < 32; ++i)
                v[i] = ties_up(t[i]);
            for (int step = 1; step < 32; step *= 2) {
                std::array<float, 32> r{};
                for (int i = 0; i < 32; ++i)
                    r[i] = v[i] + v[(i + step) % 32];
                v = r;
            }
            s = v[0];
        } else {
            std::uint64_t all = 0;
            for (auto x : t)
                all += x;
            if (form == L2Form::crouton8) {
                all = std::min<std::uint64_t>(all, 0xFFFFFFFFu);
                const int n = 64 - std::countl_zero(all | 1);
                if (n > 23) all = all >> (n - 23) << (n - 23);
                s = std::max(static_cast<float>(all), k.epsilon);
            } else {
                s = ties_up(all);
            }
        }
        gain[g] = rsqrt_model(s) * k.recip;
    }
    std::vector<std::uint32_t> out(q.size());
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w)
                for (std::uint32_t c = 0; c < d[3]; ++c) {
                    const std::size_t i = flat_index(d, b, h, w, c);
                    const float p = float(std::int64_t(q[i]) - k.ox) * gain[key({b, h, w, c})];
                    std::int64_t t = 0;
                    if (form == L2Form::flat8)
                        t = half_then_trunc16(p);
                    else
                        t = std::isnan(p)
                                ? 0
                                : static_cast<std::int64_t>(std::clamp(double(p), -2147483648.0, 2147483647.0));
                    out[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(t + k.oo, 0, u8 ? 255 : 65535));
                }
    return out;
}

// The meaning in double precision: offset_out + (q - offset_x) recip_out / ||group||, rounded, clamped.
inline std::vector<double> l2_exact(const std::vector<std::uint32_t> &q, const Dims4 &d, const std::vector<int> &axes,
                                    const L2Quant &k, double top) {
    const std::set<int> norm(axes.begin(), axes.end());
    std::map<std::array<std::uint32_t, 4>, double> totals;
    const auto key = [&](std::array<std::uint32_t, 4> c) {
        for (int a : norm)
            c[a] = 0;
        return c;
    };
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w)
                for (std::uint32_t c = 0; c < d[3]; ++c) {
                    const double v = double(q[flat_index(d, b, h, w, c)]) - k.ox;
                    totals[key({b, h, w, c})] += v * v;
                }
    std::vector<double> out(q.size());
    for (std::uint32_t b = 0; b < d[0]; ++b)
        for (std::uint32_t h = 0; h < d[1]; ++h)
            for (std::uint32_t w = 0; w < d[2]; ++w)
                for (std::uint32_t c = 0; c < d[3]; ++c) {
                    const std::size_t i = flat_index(d, b, h, w, c);
                    const double n = std::sqrt(std::max(totals[key({b, h, w, c})], double(k.epsilon)));
                    const double v = double(q[i]) - k.ox;
                    out[i] = std::clamp(n == 0 ? k.oo : k.oo + v * k.recip / n, 0.0, top);
                }
    return out;
}

// --- local response normalization across channels ---

struct LrnParams {
    std::int32_t radius;
    float alpha, bias, beta;
};

// Window sums of one position: the exact totals of (q - offset)^2 within the radius across depth.
inline std::vector<std::uint64_t> lrn_totals(const std::vector<std::uint32_t> &q, const Dims4 &d, std::int32_t ox,
                                             std::int32_t r) {
    std::vector<std::uint64_t> t(q.size());
    for (std::size_t p = 0; p < q.size() / std::max<std::uint32_t>(d[3], 1); ++p)
        for (std::int64_t c = 0; c < d[3]; ++c)
            for (std::int64_t e = c - r; e <= c + r; ++e)
                if (e >= 0 && e < d[3]) {
                    const std::int64_t v = std::int64_t(q[p * d[3] + e]) - ox;
                    t[p * d[3] + c] += std::uint64_t(v * v);
                }
    return t;
}

// The meaning of the chain in double precision: offset_out + (q - offset_x) F, F = (s_x / s_out)
// (alpha s_x^2 (S + bias / (s_x^2 alpha)))^(-beta), unrounded.
inline std::vector<double> lrn_exact(const std::vector<std::uint32_t> &q, const Dims4 &d, const LrnParams &p, double sx,
                                     std::int32_t ox, double so, std::int32_t oo) {
    const auto t = lrn_totals(q, d, ox, p.radius);
    std::vector<double> out(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        const double real_sum = double(t[i]) * sx * sx;
        const double f = std::pow(double(p.bias) + double(p.alpha) * real_sum, -double(p.beta));
        out[i] = oo + (double(q[i]) - ox) * sx * f / so;
    }
    return out;
}

} // namespace fx::sqnorm

#endif
