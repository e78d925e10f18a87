// The 16-bit fixed-point function kernels: the worked examples bit for bit, every one of the 65536 codes
// against a double-precision oracle within the error the arithmetic allows, and the scales that drive the
// shift counts to their limits (run under UBSan, these must stay defined).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixed_16/fixed_16.h"

namespace {

namespace f16 = kxn::fixed16;

std::vector<std::uint16_t> all_codes() {
    std::vector<std::uint16_t> v(65536);
    for (std::uint32_t i = 0; i < 65536; ++i)
        v[i] = static_cast<std::uint16_t>(i);
    return v;
}

struct Quant {
    float s_in;
    std::int32_t o_in;
    float r_out;
    std::int32_t o_out;
};
std::string label(const Quant &q) {
    return "s_in=" + std::to_string(q.s_in) + " o_in=" + std::to_string(q.o_in) + " r_out=" + std::to_string(q.r_out) +
           " o_out=" + std::to_string(q.o_out);
}
double clamp_code(double v) {
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

// ---- square root and reciprocal square root ----

enum class Root { sqrt, rsqrt };

std::vector<std::uint16_t> run_root(Root r, const Quant &q, const std::vector<std::uint16_t> &in) {
    const float g = r == Root::sqrt ? std::sqrt(q.s_in) : 1.0f / std::sqrt(q.s_in);
    const f16::RootScale s = f16::root_scale(q.r_out * g);
    std::vector<std::uint16_t> out(in.size());
    (r == Root::sqrt ? sqrt_kernel_16b : rsqrt_kernel_16b)(out.data(), in.data(), static_cast<std::uint32_t>(in.size()),
                                                           s.shift, s.mant, static_cast<std::uint32_t>(q.o_in),
                                                           q.o_out);
    return out;
}

TEST(Fixed16Roots, WorkedExamples) {
    const Quant q{1.0f / 256, 0, 1024.0f, 0};
    const std::vector<std::uint16_t> in = {1, 4, 256, 65535, 0};
    // The reciprocal root of a zero real is +infinity: the largest code.
    EXPECT_EQ(run_root(Root::rsqrt, q, in), (std::vector<std::uint16_t>{16384, 8192, 1024, 64, 65535}));
    EXPECT_EQ(run_root(Root::sqrt, q, in), (std::vector<std::uint16_t>{64, 128, 1024, 16384, 0}));
}

// The seed and one Newton step leave 2^-17 / sqrt(n) with a relative error below 1.42e-3 (its last bit is
// 2^-9 of its value); the factor is rounded to 15 bits; the result to a code.
TEST(Fixed16Roots, AllCodesWithinOracle) {
    const Quant cases[] = {
        {1.0f / 256, 0, 1024.0f, 0}, {0.01f, 1000, 300.0f, 17},       {0.37f, 32768, 3.3f, 100},  {2.0f, 0, 0.7f, 5},
        {1e-4f, 65535, 600.0f, 0},   {1.0f / 65536, 0, 200.0f, 1000}, {0.001f, 12, 0.05f, 40000}, {5.0f, 3, 12.0f, 0},
    };
    const auto in = all_codes();
    for (Root r : {Root::sqrt, Root::rsqrt})
        for (const Quant &q : cases) {
            const auto out = run_root(r, q, in);
            for (std::uint32_t c = 0; c < 65536; ++c) {
                const double x = static_cast<std::uint16_t>(c - q.o_in); // below the offset wraps
                double want;
                if (x == 0)
                    want = r == Root::sqrt ? q.o_out : 65535.0; // 1 / sqrt(0) = +infinity
                else if (r == Root::sqrt)
                    want = q.o_out + q.r_out * std::sqrt(double(q.s_in) * x);
                else
                    want = q.o_out + q.r_out / std::sqrt(double(q.s_in) * x);
                const double tol = 1.0 + std::abs(want - q.o_out) * 1.45e-3;
                ASSERT_LE(std::abs(out[c] - clamp_code(want)), tol)
                    << (r == Root::sqrt ? "sqrt " : "rsqrt ") << label(q) << " code " << c << " got " << out[c]
                    << " want " << want;
            }
        }
}

// Factors at the ends of the shift range: S clamps to 16 and to -8; the shifts stay defined.
TEST(Fixed16Roots, ExtremeFactorsClampTheShift) {
    const auto in = all_codes();
    struct Case {
        float f;
        std::int32_t shift, left;
    };
    const Case cases[] = {
        {65000.0f, 16, 16}, {std::nextafter(65535.0f, 0.0f), 16, 16},
        {65535.0f, 16, 17}, // rounds up to 2^16
        {1e30f, 16, 100},   {0x1p-9f, -8, 0},
        {1e-30f, -8, 0},    {std::numeric_limits<float>::infinity(), 16, 129},
    };
    for (const Case &c : cases) {
        const f16::RootScale s = f16::root_scale(c.f);
        EXPECT_EQ(s.shift, c.shift) << c.f;
        EXPECT_EQ(s.left, c.left) << c.f;
        std::vector<std::uint16_t> out(in.size());
        rsqrt_kernel_16b(out.data(), in.data(), 65536, s.shift, s.mant, 7, 3);
        sqrt_kernel_16b(out.data(), in.data(), 65536, s.shift, s.mant, 7, 3);
    }
    // Below 2^-8 the reciprocal square root gives the offset everywhere but at a zero input (+infinity, the
    // largest code); the square root multiplies by M 2^-23, here twice the factor: sqrt(65535) 1.5 2^-10 =
    // 0.375 comes out as 1.
    const f16::RootScale tiny = f16::root_scale(1.5f * 0x1p-10f);
    std::vector<std::uint16_t> out(in.size());
    rsqrt_kernel_16b(out.data(), in.data(), 65536, tiny.shift, tiny.mant, 0, 9);
    for (std::uint32_t c = 0; c < 65536; ++c)
        ASSERT_EQ(out[c], c == 0 ? 65535 : 9) << c;
    sqrt_kernel_16b(out.data(), in.data(), 65536, tiny.shift, tiny.mant, 0, 0);
    EXPECT_EQ(out[65535], 1);
}

TEST(Fixed16Roots, FloatFallback) {
    struct Case {
        std::uint16_t q;
        float s_in, r_out;
        std::int32_t o_in, o_out;
        int want;
    };
    const Case cases[] = {
        {0, 1.0f, 70000.0f, 0, 0, 65535},     // x = 0 with a positive factor: saturates
        {4, 1.0f, 70000.0f, 0, 0, 35000},     // 70000 / 2
        {65535, 1.0f, 1e6f, 0, 0, 3906},      // 1e6 / 256.0019
        {100, 0.25f, 1e5f, 99, 7, 65535},     // 2e5 + 7
        {110, 1.0f, 100000.0f, 10, 0, 10000}, // 1e5 / 10
    };
    for (const Case &c : cases) {
        std::uint16_t out = 1;
        rsqrt_fallback_kernel_f32(&out, &c.q, 1, c.s_in, static_cast<std::uint32_t>(c.o_in), c.r_out, c.o_out);
        EXPECT_NEAR(out, c.want, 1) << "q " << c.q;
    }
}

} // namespace

namespace {

// ---- exponential ----

std::vector<std::uint16_t> run_exp(const Quant &q, const std::vector<std::uint16_t> &in) {
    const f16::ExpParams p = f16::exp_q16_params(q.s_in, q.r_out);
    std::vector<std::uint16_t> out(in.size());
    exp_q16_kernel(out.data(), in.data(), static_cast<std::uint32_t>(in.size()), static_cast<std::uint32_t>(q.o_in),
                   static_cast<std::uint32_t>(q.o_out), p.mant_a, p.mant_b, p.shift_a, p.shift_b);
    return out;
}

TEST(Fixed16Exp, WorkedExamples) {
    const Quant q{1.0f / 1024, 32768, 256.0f, 0};
    EXPECT_EQ(run_exp(q, {32768, 33792, 31744, 33280, 37888, 38912, 22528}),
              (std::vector<std::uint16_t>{256, 695, 94, 422, 37992, 65535, 0}));
}

// The cubic is within 1.4 units of 2^14 (2^f - 1); a and the output factor are rounded to 15 bits, which
// moves the result by up to |a x| 2^-15 ln 2 relative; the added part is truncated.
TEST(Fixed16Exp, AllCodesWithinOracle) {
    const Quant cases[] = {
        {1.0f / 1024, 32768, 256.0f, 0}, {0.001f, 30000, 100.0f, 50},   {0.37f, 100, 0.3f, 7},
        {1.0f / 4096, 0, 3000.0f, 0},    {2e-4f, 65535, 7.0f, 1000},    {0.01f, 32768, 10000.0f, 0},
        {3e-5f, 40000, 60000.0f, 0},     {1.0f / 2048, 20000, 1.0f, 3},
    };
    const auto in = all_codes();
    for (const Quant &q : cases) {
        const auto out = run_exp(q, in);
        const double a = q.s_in / 0.6931471824645996;
        for (std::uint32_t c = 0; c < 65536; ++c) {
            const double x = double(std::int32_t(c) - (q.o_in & 0xFFFF));
            if (std::abs(x) * a >= 32768) continue; // outside the exponent arithmetic
            const double e = q.r_out * std::exp(double(q.s_in) * x);
            const double want = std::min(65535.0, (q.o_out & 0xFFFF) + std::floor(e));
            const double rel = 1.0 / 8192 + std::abs(x * a) * 0x1p-15 * 0.6931471805599453 + 0x1p-14;
            const double tol = 1.0 + e * rel;
            ASSERT_LE(std::abs(out[c] - want), tol)
                << label(q) << " code " << c << " got " << out[c] << " want " << want;
        }
    }
}

// Exponents beyond +-16 saturate or vanish; a scale below 2^-17 and products past the exponent range are
// outside what the arithmetic fixes, but every shift stays defined.
TEST(Fixed16Exp, ExtremeScalesStayDefined) {
    const auto in = all_codes();
    const Quant cases[] = {
        {1.0f, 32768, 1.0f, 0},    {100.0f, 32768, 1e9f, 5}, {1e-9f, 0, 1e-9f, 0},
        {1e-30f, 32768, 1e30f, 0}, {3e38f, 1, 3e38f, 70000}, {1e-3f, 0, 0.0f, 0},
    };
    for (const Quant &q : cases)
        run_exp(q, in);
    // s_in = 1: e^x of x = 12 (2^17.3 times r_out) saturates; x = -12 with r_out 1 gives the offset.
    const auto out = run_exp({1.0f, 100, 1.0f, 9}, {112, 88, 100});
    EXPECT_EQ(out, (std::vector<std::uint16_t>{65535, 9, 10}));
}

} // namespace

namespace {

// ---- natural logarithm ----

std::vector<std::uint16_t> run_log(const Quant &q, std::vector<std::uint16_t> in) {
    in.resize((in.size() + 63) / 64 * 64, 0);
    std::vector<std::uint16_t> out(in.size());
    log_q16_kernel(out.data(), in.data(), static_cast<std::uint32_t>(in.size() / 64), q.s_in,
                   static_cast<std::uint32_t>(q.o_in), q.r_out, q.o_out);
    return out;
}

TEST(Fixed16Log, WorkedExamples) {
    const Quant q{1.0f / 256, 0, 4096.0f, 32768};
    const auto out = run_log(q, {256, 696, 1, 2, 0});
    EXPECT_EQ(std::vector<std::uint16_t>(out.begin(), out.begin() + 5),
              (std::vector<std::uint16_t>{32768, 36865, 10055, 12894, 0}));
    EXPECT_EQ(f16::log_lambda(0, f16::log_q16_params(q.s_in, q.r_out)), -363408);
}

// The quartic is within 2.3 units of 2^15 ln; the input's product is truncated to t = x s_in 2^15 (an
// error of up to 2 / t in ln) and both factors are rounded to 15 bits.
TEST(Fixed16Log, AllCodesWithinOracle) {
    const Quant cases[] = {
        {1.0f / 256, 0, 4096.0f, 32768}, {0.01f, 1000, 3000.0f, 30000},     {0.37f, 32768, 5000.0f, 20000},
        {1e-3f, 12, 500.0f, 60000},      {1.0f / 65536, 0, 6000.0f, 65535}, {0.9f, 7, 100.0f, 1000},
        {3e-5f, 0, 20000.0f, 40000},     {0.2f, 40000, 1.0f / 3, 10},
    };
    const auto in = all_codes();
    for (const Quant &q : cases) {
        const auto out = run_log(q, in);
        for (std::uint32_t c = 0; c < 65536; ++c) {
            const double x = double(std::int32_t(c) - q.o_in);
            const double t = x * q.s_in * 32768.0;
            if (t < 1.0 || x * q.s_in >= 65536.0) continue; // below the smallest input, past the 32-bit value
            const double want =
                clamp_code(std::floor(q.o_out + std::log(double(q.s_in) * x) * q.r_out * 0.99999 + 0.5));
            const double tol = 1.0 + q.r_out * (3.5 / 32768 + 2.0 / t);
            ASSERT_LE(std::abs(out[c] - want), tol)
                << label(q) << " code " << c << " got " << out[c] << " want " << want;
        }
    }
}

TEST(Fixed16Log, ExtremeScalesStayDefined) {
    const auto in = all_codes();
    const Quant cases[] = {
        {1e30f, 0, 1e30f, 5}, {1e-30f, 100, 1e-30f, -70000}, {3e38f, 65535, 1e-38f, 70000},
        {1.0f, 0, 0.0f, 0},   {1e-9f, 0, 4e9f, 2147483647},
    };
    for (const Quant &q : cases)
        run_log(q, in);
}

} // namespace

namespace {

// ---- floor and round ----

enum class Integral { floor, round };

std::vector<std::uint16_t> run_integral(Integral k, const Quant &q, std::vector<std::uint16_t> in) {
    in.resize((in.size() + 63) / 64 * 64, 0);
    const f16::Split23 a = f16::split23(q.s_in), b = f16::split23(q.r_out);
    std::vector<std::uint16_t> out(in.size());
    (k == Integral::floor ? floor_q16_kernel : round_q16_kernel)(
        out.data(), in.data(), static_cast<std::uint32_t>(in.size() / 64), a.mant, a.exp, b.mant, b.exp,
        static_cast<std::uint32_t>(q.o_in) & 0xFFFFu, q.o_out);
    return out;
}

TEST(Fixed16Integral, WorkedExamples) {
    const Quant q{1.0f / 64, 32768, 64.0f, 32768};
    // Reals 1.5, -1.5, 2.5, -2.5, 0.5, -0.5, 2.75, and exact integers 3 and -4.
    const std::vector<std::uint16_t> in = {32864, 32672, 32928, 32608, 32800, 32736, 32944, 32960, 32512};
    auto f = run_integral(Integral::floor, q, in);
    auto r = run_integral(Integral::round, q, in);
    f.resize(in.size());
    r.resize(in.size());
    EXPECT_EQ(f, (std::vector<std::uint16_t>{32832, 32640, 32896, 32576, 32768, 32704, 32896, 32960, 32512}));
    EXPECT_EQ(r, (std::vector<std::uint16_t>{32896, 32640, 32896, 32640, 32768, 32768, 32960, 32960, 32512}));
    // Floors 1, 2 and -1 with an output scale reciprocal not a power of two: truncated toward minus
    // infinity (-1 gives 96, not 97).
    const Quant q3{1.0f, 10, 1.0f / 0.3f, 100};
    auto g = run_integral(Integral::floor, q3, {11, 12, 9});
    g.resize(3);
    EXPECT_EQ(g, (std::vector<std::uint16_t>{103, 106, 96}));
}

// Against floor or round-half-to-even in double, the product with r_out (23 bits) floored: a code may take the
// neighbouring answer only where its real value lies within the kernel's resolution (2^-k, and the scale's
// 23-bit mantissa) of a step of the function.
TEST(Fixed16Integral, AllCodesWithinOracle) {
    const Quant cases[] = {
        {1.0f / 64, 32768, 64.0f, 32768},
        {0.3f, 30000, 1.0f / 0.3f, 100},
        {0.01f, 32768, 1.0f, 1000},
        {7.5f, 100, 0.02f, 5},
        {1e-4f, 0, 20000.0f, 0},
        {1.0f / 3, 40000, 3.0f, 32768},
        {100.0f, 32768, 0.125f, 30000},
        {8192.0f, 32768, 1.0f / 8192, 32768}, // k = 0
        {3e-7f, 0, 1e6f, 0},
    };
    const auto in = all_codes();
    for (Integral kind : {Integral::floor, Integral::round})
        for (const Quant &q : cases) {
            const auto out = run_integral(kind, q, in);
            const f16::FloorRoundParams p = f16::floor_round_params(q.s_in, q.r_out);
            // The output factor as the kernel holds it (23 bits), so that the product is exact here.
            const double r_eff = std::ldexp(double(p.mant_out), p.exp_out - 23);
            // Power-of-two scales lose nothing: every code must then give the oracle's answer.
            const bool exact = p.mant_in == 0x400000u && p.mant_out == 0x400000u;
            const auto oracle = [&](double real) {
                const double v = kind == Integral::floor ? std::floor(real) : std::nearbyint(real);
                return clamp_code(q.o_out + std::floor(v * r_eff));
            };
            for (std::uint32_t c = 0; c < 65536; ++c) {
                const double real = double(q.s_in) * (std::int32_t(c) - q.o_in);
                const double d = exact ? 0.0 : std::ldexp(1.0, -p.k) + std::abs(real) * 0x1p-21;
                const double w0 = oracle(real), w1 = oracle(real - d), w2 = oracle(real + d);
                ASSERT_TRUE(out[c] == w0 || out[c] == w1 || out[c] == w2)
                    << (kind == Integral::floor ? "floor " : "round ") << label(q) << " code " << c << " real " << real
                    << " got " << out[c] << " want " << w0;
            }
        }
}

// Input scales of 2^14 and more (k negative), below 2^-26 (k of 32 and more), and output factors whose
// shifts leave 32 bits: the results are not fixed, every shift stays defined.
TEST(Fixed16Integral, ExtremeScalesStayDefined) {
    const auto in = all_codes();
    const Quant cases[] = {
        {16384.0f, 32768, 1.0f, 0}, {1e30f, 0, 1e-30f, 0},     {1e-9f, 32768, 1e9f, 0},
        {1e-38f, 1, 3e38f, 70000},  {3e38f, 65535, 3e38f, -5}, {1.0f, 0, 1e-38f, 0},
    };
    for (Integral kind : {Integral::floor, Integral::round})
        for (const Quant &q : cases)
            run_integral(kind, q, in);
}

} // namespace
