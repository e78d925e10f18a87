// The scaled conversion kernels on every target against their references: the four widening forms over every
// half code under scalars that include zeros, infinities, NaNs and factors whose products leave the float
// range; the narrowing forms over floats at and between the half codes (ties to even, subnormal results,
// the overflow threshold), NaN payloads, zeros of both signs and float subnormals; runs that end mid-vector,
// start unaligned or are shorter than a vector, with nothing written past them. The references' narrowing
// is checked against the exact nearest half, their widening against the exact value of each code.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "models/f16act_model.h"
#include "scale_f16/scale_f16.h"

namespace {

namespace k = kxn::f16scale;
namespace m = fx::f16model;
using Codes = std::vector<std::uint16_t>;
using Floats = std::vector<float>;

constexpr float kInf = std::numeric_limits<float>::infinity();
float bits(std::uint32_t b) {
    return std::bit_cast<float>(b);
}

Codes all_codes() {
    Codes v(65536);
    for (int i = 0; i < 65536; ++i)
        v[i] = static_cast<std::uint16_t>(i);
    return v;
}

// Scalars of the widening forms: ordinary, zeros, infinities, NaNs of either sign and payload, a subnormal
// and factors whose products overflow or underflow the float range.
const float kScalars[] = {0.75f,
                          -2.0f,
                          1.0f,
                          0.0f,
                          -0.0f,
                          kInf,
                          -kInf,
                          1.0e-30f,
                          3.0e34f,
                          bits(1),
                          bits(0x7FC00000),
                          bits(0xFFC00000),
                          bits(0x7F800123),
                          65504.0f,
                          -1.0e-3f};

// Floats at every finite half, at the midpoint to the next code and one float step either side of it,
// then the edges: NaN payloads, infinities, zeros, float subnormals, the overflow threshold; then random
// patterns.
Floats narrowing_inputs() {
    Floats v;
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const std::uint16_t c = static_cast<std::uint16_t>(h);
        if ((c & 0x7FFF) >= 0x7C00) continue;
        const float a = m::fv(c);
        v.push_back(a);
        if ((c & 0x7FFF) == 0x7BFF) continue;
        const float mid = a + (m::fv(static_cast<std::uint16_t>(c + 1)) - a) / 2;
        v.push_back(mid);
        v.push_back(std::nextafter(mid, 0.0f));
        v.push_back(std::nextafter(mid, std::copysign(kInf, mid)));
    }
    for (const std::uint32_t b :
         {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFBFFFFFu, 0x7FDEAD00u, 0x00000000u,
          0x80000000u, 0x00000001u, 0x807FFFFFu, 0x477FEFFFu, 0x477FF000u, 0xC77FF000u, 0x477FF001u, 0x7F7FFFFFu,
          0x33000000u, 0x33000001u, 0xB3000000u, 0x337FFFFFu, 0x38800000u, 0x387FFFFFu})
        v.push_back(bits(b));
    std::mt19937 g = kernel_test::seeded_rng();
    for (int i = 0; i < 20000; ++i)
        v.push_back(bits(g()));
    return v;
}

struct Widening {
    const char *name;
    // The form on out[0, n) from x[0, n) with the scalars a, b, c (as many as it takes).
    void (*fast)(float *, const std::uint16_t *, std::size_t, float, float, float);
    void (*ref)(float *, const std::uint16_t *, std::size_t, float, float, float);
};
const Widening kWidening[] = {
    {"x s",
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float, float) { k::widen_scale_f16(o, x, n, s); },
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float, float) {
         k::ref::widen_scale_f16(o, x, n, s);
     }},
    {"half(x + c) s",
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float c, float) {
         k::widen_add_half_scale_f16(o, x, n, c, s);
     },
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float c, float) {
         k::ref::widen_add_half_scale_f16(o, x, n, c, s);
     }},
    {"x s + c",
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float c, float) {
         k::widen_scale_add_f16(o, x, n, s, c);
     },
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float c, float) {
         k::ref::widen_scale_add_f16(o, x, n, s, c);
     }},
    {"(x s + c) m",
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float c, float mm) {
         k::widen_scale_add_scale_f16(o, x, n, s, c, mm);
     },
     [](float *o, const std::uint16_t *x, std::size_t n, float s, float c, float mm) {
         k::ref::widen_scale_add_scale_f16(o, x, n, s, c, mm);
     }},
};

std::uint32_t word(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

KERNEL_TARGET_SUITE(F16ScaleKernel);

// Every code under every scalar pair (the third scalar cycling), then runs from an unaligned start that end
// mid-vector or are shorter than one, each inside a guard.
TEST_P(F16ScaleKernel, WideningFormsEqualTheirReferencesOnEveryCode) {
    const Codes x = all_codes();
    constexpr std::size_t kN = std::size(kScalars);
    Floats fast(65536), ref(65536);
    for (const Widening &f : kWidening)
        for (std::size_t i = 0; i < kN; ++i)
            for (std::size_t j = 0; j < kN; ++j) {
                const float a = kScalars[i], b = kScalars[j], c = kScalars[(i + 2 * j) % kN];
                f.fast(fast.data(), x.data(), 65536, a, b, c);
                f.ref(ref.data(), x.data(), 65536, a, b, c);
                for (std::size_t e = 0; e < 65536; ++e)
                    ASSERT_EQ(word(fast[e]), word(ref[e])) << f.name << " code 0x" << std::hex << e << " scalars 0x"
                                                           << word(a) << " 0x" << word(b) << " 0x" << word(c);
            }
    for (const Widening &f : kWidening)
        for (const std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(9), std::size_t(31),
                                    std::size_t(33), std::size_t(100)}) {
            Floats got(n + 2, bits(0x5A5A5A5Au)), want = got;
            f.fast(got.data() + 1, x.data() + 0x3BF1, n, 0.75f, 0.25f, -2.0f);
            f.ref(want.data() + 1, x.data() + 0x3BF1, n, 0.75f, 0.25f, -2.0f);
            for (std::size_t e = 0; e < n + 2; ++e)
                ASSERT_EQ(word(got[e]), word(want[e])) << f.name << " n " << n << " word " << e;
        }
}

// The narrowing forms over the edge floats under scalar pairs that keep them, move them across the
// thresholds or make NaNs; the column forms over runs of 32 and shorter, from an unaligned start.
TEST_P(F16ScaleKernel, NarrowingFormsEqualTheirReferences) {
    const Floats x = narrowing_inputs();
    const std::size_t n = x.size();
    const float pairs[][2] = {{1.0f, -0.0f},
                              {1.0f, 0.0f},
                              {0.5f, 0.25f},
                              {-3.0f, 1.0e-5f},
                              {1.0e-8f, 0.0f},
                              {kInf, 0.0f},
                              {1.0f, -kInf},
                              {1.0f, bits(0x7FC00000)},
                              {bits(0xFFC00000), 1.0f},
                              {0.0f, -0.0f},
                              {65519.0f, 1.0f}};
    for (const auto &p : pairs) {
        Codes fast(n + 2, 0x5A5A), ref(n + 2, 0x5A5A);
        k::narrow_scale_add_f16(fast.data() + 1, x.data(), n, p[0], p[1]);
        k::ref::narrow_scale_add_f16(ref.data() + 1, x.data(), n, p[0], p[1]);
        for (std::size_t e = 0; e < n + 2; ++e)
            ASSERT_EQ(fast[e], ref[e]) << "x s + c at " << e << " of float 0x" << std::hex
                                       << (e && e <= n ? word(x[e - 1]) : 0u) << " s 0x" << word(p[0]);
    }
    for (const std::size_t run : {std::size_t(32), std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(13)})
        for (const float s : {1.0f, -0.0f, 3.0e-5f, kInf, bits(0x7FC00000)})
            for (std::size_t at = 1; at + run + 1 <= n; at += run) {
                Codes fast(2 * run + 2, 0x5A5A), ref = fast;
                k::narrow_scale_column_f16(fast.data() + 1, x.data() + at, run, s);
                k::ref::narrow_scale_column_f16(ref.data() + 1, x.data() + at, run, s);
                ASSERT_EQ(fast, ref) << "column at " << at << " run " << run;
                const float *partner = x.data() + (at + 7) % (n - run);
                for (const float *x1 : {partner, static_cast<const float *>(nullptr)}) {
                    Codes got(2 * run + 2, 0x5A5A), want = got;
                    k::narrow_add_pair_f16(got.data() + 1, x.data() + at, x1, x.data() + at - 1, run);
                    k::ref::narrow_add_pair_f16(want.data() + 1, x.data() + at, x1, x.data() + at - 1, run);
                    ASSERT_EQ(got, want) << "pair at " << at << " run " << run << (x1 ? "" : " alone");
                }
            }
}

// The references' rules against the exact arithmetic: a float narrows to the nearest half, ties to the even
// code, from 65520 to infinity, every NaN to 0x7E00; a code widens to its value, exactly.
TEST(F16ScaleReference, ConversionsAreTheExactOnes) {
    const Floats x = narrowing_inputs();
    Codes got(x.size());
    k::ref::narrow_scale_add_f16(got.data(), x.data(), x.size(), 1.0f, -0.0f);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(got[i], m::nearest(double(x[i]))) << "float 0x" << std::hex << word(x[i]);
    const Codes c = all_codes();
    Floats w(65536);
    k::ref::widen_scale_f16(w.data(), c.data(), 65536, 1.0f);
    for (std::size_t i = 0; i < 65536; ++i) {
        const std::uint16_t h = static_cast<std::uint16_t>(i);
        if (m::is_nan(h))
            EXPECT_TRUE(std::isnan(w[i]));
        else
            ASSERT_EQ(double(w[i]), m::value(h)) << "code 0x" << std::hex << i;
    }
}

} // namespace
