// The 16-bit smooth activation kernels: the shared tanh polynomial at its stated points and against tanh;
// every kernel, fast and reference, against a model of its arithmetic written from its statement over all
// 65536 codes; the functions against their real meaning; the crouton kernels' rows; the gelu scale words.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "act_16/act_16.h"
#include "kernel_test_util.h"
#include "models/act16_model.h"

namespace {

namespace a = kxn::act16;
namespace m = fx::act16;

std::vector<std::uint16_t> all_codes() {
    std::vector<std::uint16_t> v(65536);
    for (int i = 0; i < 65536; ++i)
        v[i] = std::uint16_t(i);
    return v;
}

a::TanhParams tanh_params(const std::vector<std::int32_t> &w) {
    return {static_cast<std::uint32_t>(w[0]) & 0xFFFFu, static_cast<std::uint32_t>(w[1]),
            static_cast<std::uint32_t>(w[2]), w[3] != 0};
}
a::SwishParams swish_params(const std::vector<std::int32_t> &w) {
    return {static_cast<std::uint32_t>(w[0]) & 0xFFFFu,
            static_cast<std::uint32_t>(w[1]),
            static_cast<std::uint32_t>(w[2]),
            w[3],
            w[4],
            w[5]};
}

struct Quant {
    float in_scale;
    std::int32_t zi;
    float out_scale;
    std::int32_t zo;
};
// Steps from fine to coarse, zero points across the range.
const Quant kQuants[] = {
    {1.0f / 4096, 32768, 1.0f / 8192, 32768},
    {8.0f / 65535, 0, 8.0f / 65535, 0},
    {0.001f, 60000, 0.0007f, 1000},
    {0.05f, 12345, 0.02f, 40000},
    {3e-5f, 65535, 5e-5f, 20000},
    {0.3f, 30000, 1.0f, 300},
    // Scale words the vector lanes do not take (gelu's left shift, a right shift past 31), left to the model.
    {4.0f, 100, 2.0f, 5},
    {1e-14f, 30000, 1e-14f, 30000},
};

TEST(TanhPoly, StatedPointsAndAccuracy) {
    struct Point {
        std::uint32_t u;
        std::int32_t q15;
    };
    for (const Point p : {Point{0, 0}, Point{20000, 30334}, Point{65535, 32766}})
        EXPECT_EQ(a::tanh_poly_q15(p.u), p.q15) << p.u;
    static_assert(a::tanh_poly_q15(20000) == 30334);
    // Within 2 units of 2^-15 of tanh over the whole argument range, and never decreasing.
    std::int32_t prev = -1;
    for (std::uint32_t u = 0; u < 65536; ++u) {
        const double want = 32768.0 * std::tanh(double(u) / 65536.0 * 16.0 / 3.0);
        const std::int32_t got = a::tanh_poly_q15(u);
        ASSERT_LT(std::fabs(got - want), 2.0) << u;
        ASSERT_GE(got, prev - 1) << u;
        prev = got;
    }
}

TEST(TanhPoly, CoefficientVectorHoldsTheSegmentTable) {
    // Segment s: c3 at 2s, c1 at 2s + 1, c2 at 32 + 2s, c0 at 33 + 2s (rows 0, 7 and 15 of the table).
    struct Row {
        int s;
        std::int16_t c3, c2, c1, c0;
    };
    for (const Row r :
         {Row{0, -1125, -36, -58, 32766}, Row{7, -5006, -5465, -3385, 31044}, Row{15, 13087, -2101, -21927, 5494}}) {
        EXPECT_EQ(a::tanh_poly_coeffs[2 * r.s], r.c3);
        EXPECT_EQ(a::tanh_poly_coeffs[32 + 2 * r.s], r.c2);
        EXPECT_EQ(a::tanh_poly_coeffs[2 * r.s + 1], r.c1);
        EXPECT_EQ(a::tanh_poly_coeffs[33 + 2 * r.s], r.c0);
    }
    for (std::uint32_t u = 0; u < 65536; u += 7)
        ASSERT_EQ(a::tanh_poly_q15(u), m::tanh_poly(u)) << u;
}

KERNEL_TARGET_SUITE(Act16Kernel);

// Fast and reference forms against the model on every code.
TEST_P(Act16Kernel, EveryCodeMatchesTheModel) {
    const std::vector<std::uint16_t> in = all_codes();
    std::vector<std::uint16_t> fast(65536), ref(65536);
    auto check = [&](const char *what, const Quant &q, auto model) {
        for (int i = 0; i < 65536; ++i) {
            const auto want = static_cast<std::uint16_t>(model(std::uint16_t(i)));
            ASSERT_EQ(fast[i], want) << what << " fast, code " << i << " in scale " << q.in_scale << " zi " << q.zi;
            ASSERT_EQ(ref[i], want) << what << " reference, code " << i << " in scale " << q.in_scale;
        }
    };
    // The same codes as 64 crouton blocks of 8 rows, through the block kernels.
    void *fast_blocks[64], *ref_blocks[64];
    const void *in_blocks[64];
    for (int k = 0; k < 64; ++k) {
        fast_blocks[k] = fast.data() + 1024 * k;
        ref_blocks[k] = ref.data() + 1024 * k;
        in_blocks[k] = in.data() + 1024 * k;
    }
    for (const Quant &q : kQuants) {
        for (const bool sig : {false, true}) {
            const auto w = m::tanh_words(q.in_scale, q.zi, sig);
            const a::TanhParams p = tanh_params(w);
            a::tanh_sigmoid_u16(fast.data(), in.data(), 65536, p);
            a::ref::tanh_sigmoid_u16(ref.data(), in.data(), 65536, p);
            check(sig ? "sigmoid u16" : "tanh u16", q, [&](std::uint16_t x) { return m::tanh_unsigned(x, w); });
            a::tanh_sigmoid_s16(fast.data(), in.data(), 65536, p);
            a::ref::tanh_sigmoid_s16(ref.data(), in.data(), 65536, p);
            check(sig ? "sigmoid s16" : "tanh s16", q,
                  [&](std::uint16_t x) { return std::uint16_t(m::tanh_signed(std::int16_t(x), w)); });
        }
        for (const std::int32_t A : {0, 12345, -70000}) {
            const auto w = m::swish_words(q.in_scale, q.zi, q.out_scale, q.zo, A);
            a::swish_u16(fast.data(), in.data(), 65536, swish_params(w));
            a::ref::swish_u16(ref.data(), in.data(), 65536, swish_params(w));
            check("swish", q, [&](std::uint16_t x) { return m::swish(x, w); });
            a::swish_u16_crouton(fast_blocks, in_blocks, a::tanh_poly_coeffs, 64, 8, w[2], w[0], w[1], w[4], w[3],
                                 w[5]);
            a::ref::swish_u16_crouton(ref_blocks, in_blocks, a::tanh_poly_coeffs, 64, 8, w[2], w[0], w[1], w[4], w[3],
                                      w[5]);
            check("swish crouton", q, [&](std::uint16_t x) { return m::swish(x, w); });
        }
        const a::GeluWords gw = a::gelu_words(q.in_scale, 1.0f / q.out_scale);
        const a::GeluParams gp = a::gelu_params(gw.a, gw.b, q.zi, q.zo);
        a::gelu_u16(fast.data(), in.data(), 65536, gp);
        a::ref::gelu_u16(ref.data(), in.data(), 65536, gp);
        check("gelu", q, [&](std::uint16_t x) { return m::gelu(x, q.in_scale, q.zi, 1.0f / q.out_scale, q.zo); });
        a::gelu_u16_crouton(fast_blocks, in_blocks, 64, 8, gw.a, gw.b, q.zi, q.zo);
        a::ref::gelu_u16_crouton(ref_blocks, in_blocks, 64, 8, gw.a, gw.b, q.zi, q.zo);
        check("gelu crouton", q,
              [&](std::uint16_t x) { return m::gelu(x, q.in_scale, q.zi, 1.0f / q.out_scale, q.zo); });
    }
}

// Parameter words whose shift leaves nothing of the product (the graph's words are trusted, a shift of 32 or
// more is taken as such): every magnitude gives the polynomial's argument 0.
TEST_P(Act16Kernel, ShiftsPastTheProductGiveArgumentZero) {
    const std::vector<std::uint16_t> in = all_codes();
    std::vector<std::uint16_t> fast(65536), ref(65536);
    for (const std::int32_t S : {31, 32, 40, 255}) {
        const std::vector<std::int32_t> tw = {65535, S, 30000, 0};
        a::tanh_sigmoid_u16(fast.data(), in.data(), 65536, tanh_params(tw));
        a::ref::tanh_sigmoid_u16(ref.data(), in.data(), 65536, tanh_params(tw));
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ(fast[i], m::tanh_unsigned(std::uint16_t(i), tw)) << S << " " << i;
            ASSERT_EQ(ref[i], fast[i]) << S << " " << i;
        }
        a::tanh_sigmoid_s16(fast.data(), in.data(), 65536, tanh_params(tw));
        const std::vector<std::int32_t> sw = {65535, S, 30000, 1 << 20, 0, 8000};
        a::swish_u16(ref.data(), in.data(), 65536, swish_params(sw));
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ(std::int16_t(fast[i]), m::tanh_signed(std::int16_t(i), tw)) << S << " " << i;
            ASSERT_EQ(ref[i], m::swish(std::uint16_t(i), sw)) << S << " " << i;
        }
    }
}

// The crouton kernels compute two vectors per row up to the height, never fewer than three, in every block;
// what lies past them stays as it was.
TEST_P(Act16Kernel, CroutonKernelsComputeTheRowsOfTheHeight) {
    auto rng = kernel_test::seeded_rng();
    const Quant q = kQuants[3];
    const auto sw = m::swish_words(q.in_scale, q.zi, q.out_scale, q.zo, 0);
    const a::GeluWords gw = a::gelu_words(q.in_scale, 1.0f / q.out_scale);
    struct Case {
        std::uint32_t h, vectors;
    };
    for (const Case c : {Case{1, 3}, Case{2, 4}, Case{5, 10}, Case{8, 16}, Case{13, 16}})
        for (const bool gelu : {false, true})
            for (const bool fast : {true, false}) {
                constexpr std::uint32_t kBlocks = 3;
                std::vector<std::uint16_t> in(kBlocks * 1024), out(kBlocks * 1024, 0xA5A5);
                for (auto &x : in)
                    x = std::uint16_t(rng());
                void *ot[kBlocks];
                const void *it[kBlocks];
                // Blocks in another order than storage, to show each table entry is followed.
                for (std::uint32_t k = 0; k < kBlocks; ++k) {
                    ot[k] = out.data() + 1024 * ((k + 1) % kBlocks);
                    it[k] = in.data() + 1024 * ((k + 1) % kBlocks);
                }
                if (gelu)
                    (fast ? a::gelu_u16_crouton : a::ref::gelu_u16_crouton)(ot, it, kBlocks, c.h, gw.a, gw.b, q.zi,
                                                                            q.zo);
                else
                    (fast ? a::swish_u16_crouton : a::ref::swish_u16_crouton)(ot, it, a::tanh_poly_coeffs, kBlocks, c.h,
                                                                              sw[2], sw[0], sw[1], sw[4], sw[3], sw[5]);
                for (std::uint32_t i = 0; i < kBlocks * 1024; ++i) {
                    const std::uint32_t at = i % 1024;
                    const std::uint16_t want =
                        at >= 64 * c.vectors ? 0xA5A5
                        : gelu               ? std::uint16_t(m::gelu(in[i], q.in_scale, q.zi, 1.0f / q.out_scale, q.zo))
                                             : std::uint16_t(m::swish(in[i], sw));
                    ASSERT_EQ(out[i], want) << (gelu ? "gelu" : "swish") << " h " << c.h << " element " << i;
                }
            }
}

// Results against the functions' meaning (the real result of the quantized input, rounded to the output).
TEST(Act16Accuracy, FunctionsAgainstTheirMeaning) {
    const Quant q{1.0f / 4096, 32768, 1.0f / 8192, 32768};
    int worst_tanh = 0, worst_sig = 0, worst_swish = 0, worst_gelu = 0;
    const auto tw = m::tanh_words(q.in_scale, q.zi, false), sgw = m::tanh_words(q.in_scale, q.zi, true);
    const auto sw = m::swish_words(q.in_scale, q.zi, q.out_scale, q.zo, 0);
    const a::GeluWords gw = a::gelu_words(q.in_scale, 1.0f / q.out_scale);
    const a::GeluParams gp = a::gelu_params(gw.a, gw.b, q.zi, q.zo);
    for (int c = 0; c < 65536; ++c) {
        const double x = double(q.in_scale) * (c - q.zi);
        const auto code = [](double v, double scale, double zero) {
            return std::min(65535.0, std::max(0.0, std::nearbyint(v / scale + zero)));
        };
        const std::uint16_t x16 = std::uint16_t(c);
        worst_tanh = std::max(worst_tanh, int(std::fabs(a::tanh_sigmoid_u16_code(x16, tanh_params(tw)) -
                                                        code(std::tanh(x), 1.0 / 32768, 32768))));
        worst_sig = std::max(worst_sig, int(std::fabs(a::tanh_sigmoid_u16_code(x16, tanh_params(sgw)) -
                                                      code(1 / (1 + std::exp(-x)), 1.0 / 65536, 0))));
        const double sig = 1 / (1 + std::exp(-x));
        worst_swish = std::max(
            worst_swish, int(std::fabs(a::swish_u16_code(x16, swish_params(sw)) - code(x * sig, q.out_scale, q.zo))));
        const double phi = 0.5 * std::erfc(-x / std::sqrt(2.0));
        worst_gelu = std::max(worst_gelu, int(std::fabs(a::gelu_u16_code(x16, gp) - code(x * phi, q.out_scale, q.zo))));
    }
    // The polynomial's 2 units and the sign's ones' complement; the sigmoid's even codes; swish and gelu
    // within their gate's error times |x| (8 here) in output steps.
    EXPECT_LE(worst_tanh, 3);
    EXPECT_LE(worst_sig, 5);
    EXPECT_LE(worst_swish, 40);
    EXPECT_LE(worst_gelu, 40);
}

// The erf cubic stays in 0 .. 2049 for every argument, so that 4096 Phi stays in 0 .. 4097 and the product
// with a 16-bit magnitude inside 32 bits, as the vector kernels take it; its last segments give 2047 or 2048
// for erf(t) = 1.
TEST(GeluErf, RangeOverEveryArgument) {
    std::int64_t lo = 1 << 20, hi = -(1 << 20);
    for (std::int64_t u = 0; u < 65536; ++u) {
        const std::int64_t e = a::gelu_erf_2048(u);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
        ASSERT_LE(std::fabs(double(e) - 2048 * std::erf(double(u) / 16384)), 4.5) << u;
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2049);
}

TEST(GeluWords, EncodesTheFactorInMantissaAndShifts) {
    struct Case {
        float v;
        std::uint32_t L, R;
    };
    const Case cases[] = {
        {1.0f, 1, 0},      {3.5f, 2, 0},   {0.75f, 0, 0},    {0.3f, 1, 2},
        {1.0f / 64, 1, 6}, {2e-5f, 0, 15}, {1000.0f, 10, 0}, {std::nextafter(0.5f, 0.0f), 0, 0}, // rounds up to 0.5
    };
    for (const Case &c : cases) {
        const a::ScaleWord w = a::decode_scale_word(a::gelu_scale_word(std::bit_cast<std::uint32_t>(c.v)));
        EXPECT_EQ(w.L, c.L) << c.v;
        EXPECT_EQ(w.R, c.R) << c.v;
        EXPECT_GE(w.m, 0x4000u) << c.v;
        EXPECT_LT(w.m, 0x8000u) << c.v;
        const double back = std::ldexp(double(w.m), int(w.L) - int(w.R) - 15);
        EXPECT_NEAR(back / c.v, 1.0, 1.0 / 16384) << c.v;
    }
    // Word B: the input scale over the constant, in double, times 32768.
    const a::GeluWords gw = a::gelu_words(0.01f, 1.0f);
    EXPECT_EQ(gw.b, a::gelu_scale_word(std::bit_cast<std::uint32_t>(float(double(0.01f) / 1.41421356237 * 32768.0))));
}

} // namespace
