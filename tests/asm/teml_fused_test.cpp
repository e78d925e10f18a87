// The fused activations of the 8-bit conversion (Relu, Prelu, HardSwish) through a kernel call, against the
// float activation of the exact sum: each code lies within one of round(z + f(t * multiplier)), clamped. The
// scalar and fast cores give the same codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "models/conv_kernel_call.h"
#include "models/conv_model.h"
#include "ops/conv_prep/conv_activations.h"
#include "support/rng.h"
#include "teml/teml.h"
#include "teml/teml_core.h"

namespace {

using namespace fx::conv;

constexpr const char *kEntry = "teml_v73_convbbb_stride1";
constexpr std::uint32_t kOh = 3, kOw = 9, kDout = 32;

// The fields of a word with a 12-bit mantissa M and an exponent field.
std::uint32_t fields(std::uint32_t M, std::uint32_t e) {
    return (M & 1u) << 31 | ((M >> 11) & 1u ? 0u : 0x10000u) | (e & 31u) << 10 | ((M >> 1) & 0x3FFu);
}
// The real multiplier of such a word: (M >> 1) 2^(e - 34).
double multiplier(std::uint32_t M, std::uint32_t e) {
    return std::ldexp(double(M >> 1), int(e) - 34);
}

struct Fused {
    KernelCallSpec spec;
    std::vector<std::uint32_t> w0, w1;
};

// Sets pass words (one or two blocks per group) into a call built from spec.
int run_fused(const Fused &f, std::uint32_t passes, Image &out, kxn::teml_core::core_form form) {
    KernelCall call(f.spec);
    for (std::uint32_t o = 0; o < kDout; ++o) {
        call.bias[(o / 32) * 64 * passes + o % 32] = static_cast<std::int32_t>(f.w0[o]);
        if (passes == 2) call.bias[(o / 32) * 128 + 64 + o % 32] = static_cast<std::int32_t>(f.w1[o]);
    }
    kxn::teml_core::use_core(form);
    const int status = call.run(kEntry);
    kxn::teml_core::use_core(kxn::teml_core::core_form::fast);
    out = call.result(kOh, kOw, kDout);
    return status;
}

// Every code within one of the float expectation; the scalar and fast cores equal.
template <typename F> void expect_fused(const Fused &f, std::uint32_t passes, F expected) {
    Image fast, scalar;
    ASSERT_EQ(run_fused(f, passes, fast, kxn::teml_core::core_form::fast), 0);
    ASSERT_EQ(run_fused(f, passes, scalar, kxn::teml_core::core_form::scalar), 0);
    EXPECT_TRUE(fast.v == scalar.v);
    int far = 0, spread = 0;
    std::vector<int> seen(256, 0);
    for (std::uint32_t y = 0; y < kOh; ++y)
        for (std::uint32_t x = 0; x < kOw; ++x)
            for (std::uint32_t o = 0; o < kDout; ++o) {
                const double t = double(exact_sum(f.spec.input, f.spec.filter, f.spec.requant.bias[o], y, x, o, false));
                const double want = std::clamp(std::floor(expected(o, t) + 0.5), 0.0, 255.0);
                const int got = fast.at(y, x, o);
                if (std::fabs(got - want) > 1 && far++ < 5)
                    ADD_FAILURE() << "(" << y << ", " << x << ", " << o << ") t " << t << ": " << got << ", want "
                                  << want;
                spread += seen[got]++ == 0;
            }
    EXPECT_EQ(far, 0);
    EXPECT_GT(spread, 20); // the codes cover the range, not one clamp
}

Fused draw(support::Rng &rng, std::uint32_t passes) {
    Fused f;
    f.spec = random_spec(rng, 3, 3, 32, kDout, kOh, kOw, Layout::wb);
    f.spec.control_words = passes == 1 ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{1, 8};
    f.w0.resize(kDout);
    f.w1.resize(kDout);
    return f;
}

TEST(TemlFused, Relu) {
    // Mantissas with and without their leading one (bit 16), side field z; clamp(z + t m, z, 255).
    support::Rng rng(3601, support::Rng::test_name_salt());
    Fused f = draw(rng, 1);
    const std::uint32_t z = rng.uniform<std::uint32_t>(0, 200);
    std::vector<double> m(kDout);
    for (std::uint32_t o = 0; o < kDout; ++o) {
        const std::uint32_t M = rng.uniform<std::uint32_t>(1024, 4095), e = 13;
        f.w0[o] = 0x440000u | z << 23 | fields(M, e);
        m[o] = multiplier(M, e);
    }
    expect_fused(f, 1, [&](std::uint32_t o, double t) { return std::max(double(z), z + t * m[o]); });
}

TEST(TemlFused, Prelu) {
    // The slope word below zero (bit 15: the slope is negative), the pass-1 word above.
    support::Rng rng(3602, support::Rng::test_name_salt());
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative);
        Fused f = draw(rng, 2);
        f.spec.control_words = {1, 4};
        const std::uint32_t z = rng.uniform<std::uint32_t>(40, 200);
        std::vector<double> below(kDout), above(kDout);
        for (std::uint32_t o = 0; o < kDout; ++o) {
            const std::uint32_t Ms = rng.uniform<std::uint32_t>(1024, 4095), M = rng.uniform<std::uint32_t>(2048, 4095);
            f.w0[o] = 0x420000u | z << 23 | (negative ? 1u << 15 : 0u) | fields(Ms, 12);
            f.w1[o] = 0x7FFC0000u | fields(M, 13);
            below[o] = (negative ? -1 : 1) * multiplier(Ms, 12);
            above[o] = multiplier(M, 13);
        }
        expect_fused(f, 2, [&](std::uint32_t o, double t) { return z + t * (t < 0 ? below[o] : above[o]); });
    }
}

TEST(TemlFused, HardSwish) {
    // Words as the parameter operator forms them from an accumulator scale a and output scale s; the float
    // expectation is z + hardswish(t a) / s.
    support::Rng rng(3603, support::Rng::test_name_salt());
    Fused f = draw(rng, 2);
    const std::uint32_t z = rng.uniform<std::uint32_t>(30, 120);
    const double s = 0.05;
    std::vector<double> acc_scale(kDout);
    for (std::uint32_t o = 0; o < kDout; ++o) {
        const double a0 = s * rng.uniform<std::uint32_t>(300, 1200) * 1e-6;
        acc_scale[o] = a0;
        kxn::conv::ClampResult a = kxn::conv::clamp_adjust(a0, s * (255 - z), 16384);
        while (16 * a.a / s > 1.0) {
            a.a /= 2;
            ++a.d;
        }
        const double x = 16 * a.a / s;
        const auto m1 = kxn::conv::mantissa_split(x, 12, 7, 4096);
        const auto m2 = kxn::conv::mantissa_split(x * a.a * double(1.0f / 6), 24, 7, 4096);
        const auto m3 = kxn::conv::mantissa_split(x / 2, 12, 7, 4096);
        const auto M2 = static_cast<std::uint32_t>(m2.m);
        f.w0[o] = (static_cast<std::uint32_t>(m3.m) & 0xFFFu) << 19 |
                  (fields(M2, static_cast<std::uint32_t>(19 + a.d + m2.e)) & ~0u);
        f.w1[o] = 0x400000u | z << 23 | fields(static_cast<std::uint32_t>(m1.m), static_cast<std::uint32_t>(19 + a.d));
    }
    expect_fused(f, 2, [&](std::uint32_t o, double t) {
        const double y = t * acc_scale[o];
        return z + y * std::clamp(y + 3, 0.0, 6.0) / 6 / s;
    });
}

TEST(TemlFused, RecordsThatFitNoRule) {
    struct Row {
        const char *what;
        std::vector<std::uint32_t> controls;
        std::uint32_t set_bits;
    };
    const Row rows[] = {
        {"P = 3", {0, 0, 0}, 0},
        {"P = 2 without the HardSwish words", {0, 0}, 0},
        {"bit 17 with one pass", {0}, 1u << 17},
        {"bit 18 with two passes", {1, 8}, 1u << 18},
        {"a Relu word with a control word", {4}, 1u << 18},
    };
    support::Rng rng(3604, support::Rng::test_name_salt());
    for (const Row &r : rows)
        // The first channel alone, and every channel alike (a call that asks for one conversion, unknown).
        for (const std::uint32_t channels : {1u, kDout}) {
            SCOPED_TRACE(r.what + std::string(channels == 1 ? ", first channel" : ", every channel"));
            KernelCallSpec spec = random_spec(rng, 3, 3, 32, kDout, kOh, kOw, Layout::wb);
            spec.control_words = r.controls;
            KernelCall call(spec);
            for (std::uint32_t p = 0; p < r.controls.size(); ++p)
                for (std::uint32_t o = 0; o < channels; ++o)
                    call.bias[p * 64 + o] |= static_cast<std::int32_t>(r.set_bits);
            const Image before = call.result(kOh, kOw, kDout);
            EXPECT_EQ(call.run(kEntry), -1);
            EXPECT_TRUE(call.result(kOh, kOw, kDout).v == before.v);
        }
    // Channels of one call that ask for different conversions.
    KernelCallSpec spec = random_spec(rng, 3, 3, 32, kDout, kOh, kOw, Layout::wb);
    KernelCall call(spec);
    call.bias[7] |= 1 << 18;
    EXPECT_EQ(call.run(kEntry), -1);
}

} // namespace
