// The elu, hard sigmoid, hard swish and softplus kernels of 16-bit codes: fast forms against their scalar
// references and against a model written apart (tests/models/codes16_model.h) over all 65536 codes for
// quantizations drawn over their range; each function against its true value in double precision; the
// float-bit exponential and the quartic against their meaning and the arithmetic as written; the stated
// points of the power of two; the hard swish words; the crouton kernel's vectors per block.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "act_16/act_16.h"
#include "kernel_test_util.h"
#include "models/codes16_model.h"

namespace {

namespace a = kxn::act16;

struct Quant {
    float s_in;
    std::int32_t z_in;
    float s_out;
    std::int32_t z_out;
};
// Fixed rows (zero points at the ends of the range, tiny and large ratios) and random ones over the range.
std::vector<Quant> quants(std::mt19937 &rng) {
    std::vector<Quant> q = {
        {1.0f / 4096, 32768, 1.0f / 4096, 32768},
        {0.01f, 0, 0.003f, 65535},
        {0.5f, 65535, 2.0f, 0},
        {1e-5f, 30000, 1e-3f, 100},
        {3e-3f, 40000, 1e-5f, 500},
        {100.0f, 12345, 0.02f, 9},
    };
    std::uniform_real_distribution<float> lg(-12.0f, 2.0f);
    for (int i = 0; i < 6; ++i)
        q.push_back({std::exp2(lg(rng)), std::int32_t(rng() % 65536), std::exp2(lg(rng)), std::int32_t(rng() % 65536)});
    return q;
}

std::vector<std::uint16_t> all_codes() {
    std::vector<std::uint16_t> v(65536);
    for (int i = 0; i < 65536; ++i)
        v[i] = std::uint16_t(i);
    return v;
}

std::string describe(const Quant &q) {
    return "s_in " + std::to_string(q.s_in) + " z_in " + std::to_string(q.z_in) + " s_out " + std::to_string(q.s_out) +
           " z_out " + std::to_string(q.z_out);
}

// Every code through the fast kernel, its reference and the model: all three agree.
template <typename P, typename M>
void all_agree(void (*fast)(std::uint16_t *, const std::uint16_t *, std::size_t, const P &),
               void (*ref)(std::uint16_t *, const std::uint16_t *, std::size_t, const P &), const P &p, M &&model,
               const std::string &what) {
    const std::vector<std::uint16_t> in = all_codes();
    std::vector<std::uint16_t> f(65536), r(65536);
    fast(f.data(), in.data(), in.size(), p);
    ref(r.data(), in.data(), in.size(), p);
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(f[i], r[i]) << what << " code " << i;
        ASSERT_EQ(r[i], model(std::uint16_t(i))) << what << " code " << i;
    }
}

KERNEL_TARGET_SUITE(Act16Codes);

TEST_P(Act16Codes, EveryCodeMatchesTheModel) {
    auto rng = kernel_test::seeded_rng();
    for (const Quant &q : quants(rng)) {
        const float ro = 1.0f / q.s_out;
        for (const float alpha : {1.0f, 0.25f, 0.0f, 3.5f}) {
            all_agree(
                &a::elu_u16, &a::ref::elu_u16, a::elu_params(q.s_in, q.z_in, ro, q.z_out, alpha),
                [&](std::uint16_t x) { return model16::elu(x, q.s_in, q.z_in, ro, q.z_out, alpha); },
                "elu " + describe(q) + " alpha " + std::to_string(alpha));
        }
        // Besides the usual slopes: a steep one whose steps saturate, with beta just below 32 (where the
        // kernel's double lanes must still clamp alike) and above it.
        for (const auto &[al, be] : {std::pair{1.0f / 6, 0.5f},
                                     {0.2f, 0.5f},
                                     {-1.0f, 0.3f},
                                     {5.0f, -0.25f},
                                     {3000.0f, 31.999f},
                                     {-3000.0f, 31.999f},
                                     {40.0f, 31.0f},
                                     {0.7f, 45.0f}}) {
            all_agree(
                &a::hardsigmoid_u16, &a::ref::hardsigmoid_u16, a::hardsigmoid_params(q.s_in, q.z_in, al, be),
                [&](std::uint16_t x) { return model16::hardsigmoid(x, q.s_in, q.z_in, al, be); },
                "hard sigmoid " + describe(q));
        }
        if (a::hardswish_fixed_covers(q.s_in * ro)) {
            const auto w = a::hardswish_words(q.s_in, ro);
            const auto p = a::hardswish_params(q.z_in, q.z_out, w.A, w.B);
            all_agree(
                &a::hardswish_u16, &a::ref::hardswish_u16, p,
                [&](std::uint16_t x) {
                    return std::uint16_t(model16::hardswish(x, q.s_in, q.z_in, ro, q.z_out, 0, 65535));
                },
                "hard swish " + describe(q));
            // Signed codes: the zero points as signed values.
            const std::int32_t zi = q.z_in - 32768, zo = q.z_out - 32768;
            const auto ps = a::hardswish_params(zi, zo, w.A, w.B);
            all_agree(
                &a::hardswish_s16, &a::ref::hardswish_s16, ps,
                [&](std::uint16_t x) {
                    return std::uint16_t(model16::hardswish(std::int16_t(x), q.s_in, zi, ro, zo, -32768, 32767) &
                                         0xFFFF);
                },
                "signed hard swish " + describe(q));
        }
        for (const auto &[beta, th] : {std::pair{1.0f, 20.0f}, {2.0f, 3.0f}, {0.5f, -1.0f}}) {
            // Keep beta x above -87, where the exponential holds.
            if (beta * q.s_in * 65536.0f > 80.0f) continue;
            all_agree(
                &a::softplus_u16, &a::ref::softplus_u16, a::softplus_params(q.s_in, q.z_in, ro, q.z_out, beta, th),
                [&](std::uint16_t x) { return model16::softplus(x, q.s_in, q.z_in, ro, q.z_out, beta, th); },
                "softplus " + describe(q));
        }
    }
}

// The largest distance in output codes of a kernel's codes from the rounded true function over all codes.
template <typename F, typename K> double worst_distance(K &&kernel, F &&truth, const Quant &q, double rel) {
    double w = 0;
    for (int x = 0; x < 65536; ++x) {
        const double real = truth(double(q.s_in) * (x - q.z_in));
        const double want = std::clamp(std::nearbyint(real / q.s_out + q.z_out), 0.0, 65535.0);
        const double got = kernel(std::uint16_t(x));
        // rel: the words' relative precision times the distance from the zero point.
        const double allowed = rel * std::fabs(want - q.z_out);
        w = std::max(w, std::fabs(got - want) - allowed);
    }
    return w;
}

TEST(Act16CodesModel, FunctionsAreCloseToTheirMeaning) {
    const Quant rows[] = {
        {1.0f / 4096, 32768, 1.0f / 8192, 32768},
        {1.0f / 1000, 40000, 1.0f / 3000, 20000},
        {0.01f, 50000, 0.01f, 1000},
    };
    for (const Quant &q : rows) {
        SCOPED_TRACE(describe(q));
        const float ro = 1.0f / q.s_out;
        // The positive side drops its fraction before the left shift of its word: up to 2^(L - R) codes,
        // at most twice the ratio of the scales.
        const double elu_codes = 1 + 2 * std::max(1.0, double(q.s_in) / q.s_out);
        for (const double alpha : {1.0, 0.5}) {
            const auto p = a::elu_params(q.s_in, q.z_in, ro, q.z_out, float(alpha));
            EXPECT_LE(worst_distance([&](std::uint16_t x) { return a::elu_u16_code(x, p); },
                                     [&](double x) { return x >= 0 ? x : alpha * std::expm1(x); }, q, 2e-4),
                      elu_codes)
                << "elu alpha " << alpha;
        }
        {
            const Quant hq{q.s_in, q.z_in, 1.0f / 65536, 0};
            const auto p = a::hardsigmoid_params(q.s_in, q.z_in, 1.0f / 6, 0.5f);
            EXPECT_LE(worst_distance([&](std::uint16_t x) { return a::hardsigmoid_u16_code(x, p); },
                                     [](double x) { return std::clamp(x / 6 + 0.5, 0.0, 1.0); }, hq, 1e-5),
                      1.0);
        }
        {
            const auto w = a::hardswish_words(q.s_in, ro);
            const auto p = a::hardswish_params(q.z_in, q.z_out, w.A, w.B);
            EXPECT_LE(worst_distance([&](std::uint16_t x) { return a::hardswish_u16_code(x, p); },
                                     [](double x) { return x * std::clamp(x + 3, 0.0, 6.0) / 6; }, q, 2e-4),
                      2.0);
        }
        {
            // The quartic's 0.0124 in output codes, plus one for the rounding.
            const auto p = a::softplus_params(q.s_in, q.z_in, ro, q.z_out, 1.0f, 20.0f);
            const double allowed = 0.0125 * ro + 1;
            EXPECT_LE(worst_distance([&](std::uint16_t x) { return a::softplus_u16_code(x, p); },
                                     [](double x) { return x > 5 ? x : std::log1p(std::exp(x)); }, q, 2e-4),
                      allowed);
        }
    }
}

// The power of two of the elu at its stated points, and within 2 units of 2^(f / 65536) in Q14 everywhere.
TEST(Act16CodesModel, EluPowerOfTwo) {
    const std::pair<std::int64_t, std::int64_t> rows[] = {{0, 16384}, {32768, 23171}, {65535, 32767}};
    for (const auto &[f, E] : rows)
        EXPECT_EQ(a::elu_pow2_q14(f), E) << f;
    for (std::int64_t f = 0; f < 65536; ++f)
        ASSERT_LE(std::fabs(double(a::elu_pow2_q14(f)) - 16384 * std::exp2(f / 65536.0)), 2.0) << f;
}

// e^t within 1.2e-4 of the true value, bit for bit the arithmetic as written in 64 bits, over floats spread
// across the range; outside it 0 or infinity, never a wrapped construction.
TEST(Act16CodesModel, FastExponential) {
    auto rng = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> t_of(-87.0f, 88.0f);
    std::vector<float> ts = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -2.0f, 5.0f, -87.0f, 88.0f, 0.5f, -0.5f};
    for (int i = 0; i < 200000; ++i)
        ts.push_back(t_of(rng));
    for (const float t : ts) {
        const float e = a::fast_exp_f32(t);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(e), std::bit_cast<std::uint32_t>(model16::exp_bits(t))) << t;
        ASSERT_LE(std::fabs(double(e) / std::exp(double(t)) - 1), 1.2e-4) << t;
    }
    // Float bit patterns spread over every exponent below 2^7 in magnitude, either sign: the written
    // arithmetic where it gives a normal float, else 0 (t < 0) or infinity.
    for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << 32); bits += 4099) {
        const auto b = static_cast<std::uint32_t>(bits);
        if (((b >> 23) & 0xFFu) >= 134) continue;
        const float t = std::bit_cast<float>(b);
        const std::uint32_t want = std::bit_cast<std::uint32_t>(model16::exp_bits(t));
        const bool normal = (want & 0x7F800000u) != 0 && (want & 0x7F800000u) != 0x7F800000u && (want >> 31) == 0;
        const float e = a::fast_exp_f32(t);
        if (normal)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(e), want) << t;
        else
            ASSERT_EQ(e, t < 0 ? 0.0f : std::numeric_limits<float>::infinity()) << t;
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The written construction gives -9.5e37 at -90 and a value near 1 at -1e30: here both are 0.
    const std::pair<float, float> outside[] = {{-87.5f, 0.0f}, {-90.0f, 0.0f}, {-1e30f, 0.0f}, {-inf, 0.0f},
                                               {88.8f, inf},   {100.0f, inf},  {1e30f, inf},   {inf, inf}};
    for (const auto &[t, want] : outside)
        EXPECT_EQ(a::fast_exp_f32(t), want) << t;
    EXPECT_TRUE(std::isnan(a::fast_exp_f32(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Act16CodesModel, SoftplusQuartic) {
    EXPECT_NEAR(a::softplus_poly(0.0f), 0.7031, 1e-4);
    for (float t = -2.0f; t <= 5.0f; t += 1.0f / 1024) {
        ASSERT_LE(std::fabs(double(a::softplus_poly(t)) - std::log1p(std::exp(double(t)))), 0.0124) << t;
        ASSERT_EQ(a::softplus_poly(t), model16::quartic(t)) << t;
    }
}

// The words of hard swish: value mantissa 2^(L - R - 15) within the mantissa's precision, shifts capped.
TEST(Act16CodesModel, HardSwishWords) {
    struct Row {
        float v;
        std::uint32_t Lmax, Rmax;
        std::uint32_t word;
    };
    const Row rows[] = {
        {1.0f, 6, 15, 16384u | 1u << 24},     // L = 1, R = 0
        {0.5f, 6, 15, 16384u},                // L = R = 0
        {0.25f, 6, 15, 16384u | 1u << 16},    // R = 1
        {63.0f, 6, 15, 32256u | 6u << 24},    // L = 6
        {1e-9f, 6, 15, 1u | 15u << 16},       // R capped at 15: the mantissa takes what is left
        {0.99999f, 6, 15, 16384u | 1u << 24}, // rounds up to the next exponent rather than to 2^15
        {1e-9f, 14, 31, 0x44B8u | 29u << 16}, // R 29 (1e-9 = 17592 2^-44)
    };
    for (const Row &r : rows)
        EXPECT_EQ(a::hardswish_word(r.v, r.Lmax, r.Rmax), r.word) << r.v;
}

// The crouton kernel computes the first vectors of each block (the rest keep what they held) and the
// flat kernel exactly n codes.
TEST(Act16CodesModel, HardSwishKernelsWriteWhatTheyCover) {
    const auto w = a::hardswish_words(1.0f / 1024, 512.0f);
    const auto p = a::hardswish_params(30000, 20000, w.A, w.B);
    std::vector<std::uint16_t> in(3 * 1024), out(3 * 1024, 0xBEEF);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::uint16_t(i * 37);
    void *ob[3] = {&out[0], &out[1024], &out[2048]};
    const void *ib[3] = {&in[0], &in[1024], &in[2048]};
    for (const std::uint32_t vectors : {3u, 4u, 16u}) {
        std::fill(out.begin(), out.end(), 0xBEEF);
        a::vexa_hardswish_crouton_u16(ob, ib, 3, 30000, 20000, w.A, w.B, vectors);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const bool covered = i % 1024 < vectors * 64;
            ASSERT_EQ(out[i], covered ? a::hardswish_u16_code(in[i], p) : 0xBEEF) << vectors << " " << i;
        }
    }
    for (const std::size_t n : {std::size_t(1), std::size_t(65), std::size_t(70)}) {
        std::fill(out.begin(), out.end(), 0xBEEF);
        a::vexa_hardswish_flat_u16(in.data(), out.data(), n, 30000, 20000, w.A, w.B);
        for (std::size_t i = 0; i < 200; ++i)
            ASSERT_EQ(out[i], i < n ? a::hardswish_u16_code(in[i], p) : 0xBEEF) << n << " " << i;
    }
}

} // namespace
