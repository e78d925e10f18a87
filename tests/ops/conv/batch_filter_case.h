#ifndef TESTS_OPS_CONV_BATCH_FILTER_CASE_H
#define TESTS_OPS_CONV_BATCH_FILTER_CASE_H

// What the batch filter's suites share: random operands, and models of the operators written from their
// definitions. The reference model takes every real value in single precision, the taps by fused
// multiply-adds in increasing order from 0, then s x (b + acc), stored by the output's element rule. The
// integer model computes in 64 bits and reduces to 32 only where the layer's accumulator and its shifted sum
// wrap; the scale word's model takes the mantissa and exponent from frexp.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/op_tester.h"
#include "volume_case.h"

namespace bfcase {

using fx::TensorArg;
using volcase::count;
using volcase::Dims;
using volcase::index_of;

// Random element codes: floats in [-2, 2], 8-bit and 16-bit codes anywhere.
inline void fill_codes(TensorArg &t, std::mt19937 &rng) {
    if (t.facts().element_bytes == 2) {
        std::vector<std::uint16_t> v(count(t.dims()));
        for (auto &x : v)
            x = static_cast<std::uint16_t>(rng());
        t.data(v);
    } else {
        volcase::fill_random(t, rng);
    }
}

inline TensorArg random_floats(const Dims &d, std::mt19937 &rng, float lo, float hi) {
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(count(d));
    for (auto &x : v)
        x = u(rng);
    return TensorArg("ff", d).data(v);
}

inline std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// floor(n / d) for d > 0.
inline std::int64_t floor_div(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    if (n % d != 0 && n < 0) --q;
    return q;
}

// The signed 32-bit word that holds v modulo 2^32.
inline std::int64_t mod32(std::int64_t v) {
    std::int64_t m = v % 4294967296LL;
    if (m < 0) m += 4294967296LL;
    return m >= 2147483648LL ? m - 4294967296LL : m;
}

// Stores real v into element i of a float, 8-bit or 16-bit output by its element rule.
inline void store_real(TensorArg &t, std::size_t i, float v) {
    if (!t.facts().quantized) {
        t.set<float>(i, v);
        return;
    }
    const float q = std::fma(v, 1.0f / t.scale(), static_cast<float>(t.offset()));
    const std::int64_t max = t.facts().element_bytes == 1 ? 255 : 65535;
    const std::int64_t c = std::isnan(q) ? 0 : clamp64(static_cast<std::int64_t>(std::nearbyint(double(q))), 0, max);
    if (max == 255)
        t.set<std::uint8_t>(i, static_cast<std::uint8_t>(c));
    else
        t.set<std::uint16_t>(i, static_cast<std::uint16_t>(c));
}

inline void reference_model(const TensorArg &in, const TensorArg &filter, const TensorArg &bias, const TensorArg &scale,
                            TensorArg &out) {
    const Dims &od = out.dims(), &id = in.dims(), &fd = filter.dims();
    for (long d = 0; d < long(od[3]); ++d) {
        const float b = static_cast<float>(bias.real(std::size_t(d))),
                    s = static_cast<float>(scale.real(std::size_t(d)));
        for (long a = 0; a < long(od[0]); ++a)
            for (long h = 0; h < long(od[1]); ++h)
                for (long w = 0; w < long(od[2]); ++w) {
                    float acc = 0.0f;
                    for (long k = 0; k < long(fd[0]); ++k)
                        acc = std::fma(static_cast<float>(in.real(index_of(id, {a + k, h, w, d}))),
                                       static_cast<float>(filter.real(index_of(fd, {k, 0, 0, d}))), acc);
                    store_real(out, index_of(od, {a, h, w, d}), s * (b + acc));
                }
    }
}

// Code of a crouton operand: 8-bit zero-extended, 16-bit with its top bit flipped.
inline std::int64_t x_prime(const TensorArg &t, std::size_t i) {
    return t.facts().element_bytes == 1 ? std::int64_t{t.get<std::uint8_t>(i)}
                                        : std::int64_t{t.get<std::uint16_t>(i)} - 32768;
}

// One output code of the vector layer from its sum, scale word and final shift.
inline std::int64_t requantized(std::int64_t sum, std::int32_t scale_word, long r, std::int64_t max) {
    const std::int64_t acc = mod32(sum);
    const std::int64_t sh = static_cast<std::uint32_t>(scale_word) & 0xFFFF;
    const std::int64_t m = static_cast<std::int16_t>(static_cast<std::uint32_t>(scale_word) >> 16);
    const std::int64_t acc1 = sh >= 32 ? 0 : mod32(acc * (std::int64_t{1} << sh));
    const std::int64_t acc2 = clamp64(floor_div(acc1 * m, 32768), INT32_MIN, INT32_MAX);
    const std::int64_t half = r > 0 ? std::int64_t{1} << (r - 1) : 0;
    return clamp64(floor_div(acc2 + half, std::int64_t{1} << r), 0, max);
}

// taps [F, 1, 1, 2D'] (tap of channel d at 2d), words [1, 1, 2, D'] (bias word d, scale word D' + d).
inline void vector_model(const TensorArg &in, const TensorArg &taps, const TensorArg &words, long r, TensorArg &out) {
    const Dims &od = out.dims(), &id = in.dims(), &td = taps.dims();
    const std::size_t dw = words.dims()[3];
    const std::int64_t max = out.facts().element_bytes == 1 ? 255 : 65535;
    for (long a = 0; a < long(od[0]); ++a)
        for (long h = 0; h < long(od[1]); ++h)
            for (long w = 0; w < long(od[2]); ++w)
                for (long d = 0; d < long(od[3]); ++d) {
                    std::int64_t sum = words.get<std::int32_t>(std::size_t(d));
                    for (long k = 0; k < long(td[0]); ++k)
                        sum += x_prime(in, index_of(id, {a + k, h, w, d})) *
                               taps.get<std::int16_t>(index_of(td, {k, 0, 0, 2 * d}));
                    const std::int64_t v = requantized(sum, words.get<std::int32_t>(dw + std::size_t(d)), r, max);
                    const std::size_t o = index_of(od, {a, h, w, d});
                    if (max == 255)
                        out.set<std::uint8_t>(o, static_cast<std::uint8_t>(v));
                    else
                        out.set<std::uint16_t>(o, static_cast<std::uint16_t>(v));
                }
}

// Prepared taps as the weight preparation makes them (each value twice), mostly small, some extreme.
inline TensorArg random_taps(long f, long d, std::mt19937 &rng) {
    std::vector<std::int16_t> v(std::size_t(f * 2 * d));
    for (std::size_t i = 0; i < v.size(); i += 2) {
        const std::uint32_t u = rng();
        const int t = u % 16 == 0 ? ((u & 16) ? 32767 : -32768) : static_cast<int>(u % 601) - 300;
        v[i] = v[i + 1] = static_cast<std::int16_t>(t);
    }
    return TensorArg("fh", {std::uint32_t(f), 1, 1, std::uint32_t(2 * d)}).quant(1.0f, 0).data(v);
}

// Bias and scale words; with any_words the scale words take any mantissa half and shift field, otherwise
// the preparation's form (bit 30 set, a small shift).
inline TensorArg random_words(long d, std::mt19937 &rng, bool any_words) {
    std::vector<std::int32_t> v(std::size_t(2 * d));
    for (long c = 0; c < d; ++c) {
        v[std::size_t(c)] = static_cast<std::int32_t>(rng() % 2000001) - 1000000;
        std::uint32_t m = 0x4000u | (rng() & 0x3FFFu), s = rng() % 4;
        if (any_words) {
            m = rng() & 0xFFFFu;
            s = rng() % 4 == 0 ? rng() & 0xFFFFu : rng() % 40;
        }
        v[std::size_t(d + c)] = static_cast<std::int32_t>(m << 16 | s);
    }
    return TensorArg("fs", {1, 1, 2, std::uint32_t(d)}).quant(1.0f, 0).data(v);
}

inline void weight_prepare_model(const TensorArg &filter, TensorArg &out) {
    const Dims &od = out.dims(), &fd = filter.dims();
    if (od[3] <= 1) return;
    for (long a = 0; a < long(od[0]); ++a)
        for (long j = 0; j < long(od[3] / 2); ++j) {
            const std::int64_t v =
                j < long(fd[3]) ? std::int64_t{filter.get<std::uint8_t>(index_of(fd, {a, 0, 0, j}))} - filter.offset()
                                : 0;
            out.set<std::int16_t>(index_of(od, {a, 0, 0, 2 * j}), static_cast<std::int16_t>(v));
            out.set<std::int16_t>(index_of(od, {a, 0, 0, 2 * j + 1}), static_cast<std::int16_t>(v));
        }
}

inline long truncated(double v) {
    return static_cast<long>(std::trunc(static_cast<float>(v)));
}

// The scale word of f with extra shift x6 from frexp: f = m 2^ex with m in [0.5, 1), mantissa round(m 2^15)
// half up (2^15 moving to 2^14 with ex + 1), shift ex + x6.
inline std::int32_t scale_word_model(float f, long x6) {
    int ex = 0;
    const double m = std::frexp(static_cast<double>(f), &ex);
    std::int64_t mant = static_cast<std::int64_t>(std::floor(std::ldexp(m, 15) + 0.5));
    if (mant == 32768) {
        mant = 16384;
        ++ex;
    }
    EXPECT_GE(ex + x6, 0) << "a case whose scale has no word";
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(mant) << 16 | static_cast<std::uint32_t>(ex + x6));
}

inline void bias_scale_model(const TensorArg &filter, const TensorArg &bias, const TensorArg &scale, double x3,
                             double x4, double x5, double x6, double x7, TensorArg &words) {
    const float q = static_cast<float>(x5) / static_cast<float>(x3);
    const std::int64_t t = static_cast<std::int64_t>(std::trunc(q >= 0.0f ? q + 0.5f : q - 0.5f));
    const std::int64_t in_zero = truncated(x4), flipped = truncated(x7) != 0;
    const long extra = truncated(x6);
    const Dims &fd = filter.dims();
    const std::size_t d_n = words.dims()[3];
    for (std::size_t c = 0; c < d_n; ++c) {
        const float y =
            std::fma(static_cast<float>(bias.real(c)), 1.0f / words.scale(), static_cast<float>(words.offset()));
        const std::int64_t qb = static_cast<std::int64_t>(std::nearbyint(double(y)));
        std::int64_t sumw = 0;
        for (long k = 0; k < long(fd[0]); ++k)
            sumw += std::int64_t{filter.get<std::uint8_t>(index_of(fd, {k, 0, 0, long(c)}))} - filter.offset();
        const std::int64_t b = qb - in_zero * sumw + (flipped ? 32768 * sumw : 0) + t;
        words.set<std::int32_t>(c, static_cast<std::int32_t>(mod32(b)));
        const float f = static_cast<float>(x3) * static_cast<float>(scale.real(c));
        words.set<std::int32_t>(d_n + c, scale_word_model(f, extra));
    }
}

// Runs t expecting a refusal: the execution fails, the output keeps the sentinel, and the log holds two lines
// (the operator's, which contains `text`, and the graph's).
inline ::testing::AssertionResult refused_once(fx::OpTester &t, const std::string &text) {
    bool checked = false;
    volcase::sentinel_output(t, &checked);
    t.reference({});
    support::LogCapture log(0);
    ::testing::AssertionResult r = t.expect_status(volcase::kFailed).compare_on_failure().run();
    if (!r) return r;
    if (!checked) return ::testing::AssertionFailure() << "the output was not looked at";
    if (log.lines().size() != 2) return ::testing::AssertionFailure() << "log lines:\n" << log.all();
    if (log.lines()[0].find(text) == std::string::npos && log.lines()[1].find(text) == std::string::npos)
        return ::testing::AssertionFailure() << "no line with " << text << " in\n" << log.all();
    return ::testing::AssertionSuccess();
}

} // namespace bfcase

#endif
