// The single-precision elementwise kernels: every kernel of the list against its reference, bit for bit,
// over seeded operands rich in the values where float operations part (NaNs of both kinds and signs,
// infinities, both zeros, denormals), on every count around the vector widths, misaligned and in place;
// and the references' stated values.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "eltwise/eltwise_f32.h"
#include "kernel_test_util.h"

namespace {

using kernel_test::forms_agree;
using kernel_test::seeded_rng;

float bits(std::uint32_t b) {
    return std::bit_cast<float>(b);
}
std::uint32_t bits_of(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

const float kSpecials[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           255.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           bits(0x7FC00000u), // quiet NaN
                           bits(0xFFC00001u), // quiet NaN, negative, with payload
                           bits(0x7F800001u), // signalling NaN
                           bits(0xFF812345u), // signalling NaN, negative
                           bits(0x00000001u), // smallest denormal
                           bits(0x807FFFFFu), // largest negative denormal
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           6.0f};

float draw(std::mt19937 &rng) {
    switch (rng() % 4) {
    case 0:
        return kSpecials[rng() % std::size(kSpecials)];
    case 1:
        return bits(static_cast<std::uint32_t>(rng()));
    default:
        return std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng);
    }
}

// a and b drawn alike, with equal pairs, opposite zeros and zero divisors more often than chance gives.
void operands(std::mt19937 &rng, std::vector<float> &a, std::vector<float> &b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = draw(rng);
        switch (rng() % 6) {
        case 0:
            b[i] = a[i];
            break;
        case 1:
            b[i] = a[i] == 0.0f ? -a[i] : 0.0f;
            break;
        default:
            b[i] = draw(rng);
        }
    }
}

// One call of any kernel of the list; a kernel's answer (the zero divisors) is kept in the output's last
// word, which both forms' outputs have past their guard words.
struct F32Call {
    std::uint32_t n;
    const float *a, *b;
    float s, lo, hi;
    std::uint32_t scalar_first;
    bool in_place; // the kernel reads a from the output itself (a copied there first)
};
void store_answer(void *out, std::size_t words, std::uint32_t v) {
    static_cast<std::uint32_t *>(out)[words - 1] = v;
}
constexpr std::size_t kGuardWords = 40;

template <class R>
void invoke(R (*f)(float *, const float *, const float *, std::uint32_t), void *out, const F32Call &c) {
    auto *o = static_cast<float *>(out);
    const float *a = c.a;
    if (c.in_place) {
        std::memcpy(o, c.a, c.n * sizeof(float));
        a = o;
    }
    if constexpr (std::is_void_v<R>)
        f(o, a, c.b, c.n);
    else
        store_answer(out, c.n + kGuardWords, f(o, a, c.b, c.n));
}
template <class R>
void invoke(R (*f)(float *, const float *, float, std::uint32_t, std::uint32_t), void *out, const F32Call &c) {
    auto *o = static_cast<float *>(out);
    if constexpr (std::is_void_v<R>)
        f(o, c.a, c.s, c.n, c.scalar_first);
    else
        store_answer(out, c.n + kGuardWords, f(o, c.a, c.s, c.n, c.scalar_first));
}
void invoke(void (*f)(float *, const float *, std::uint32_t), void *out, const F32Call &c) {
    f(static_cast<float *>(out), c.a, c.n);
}
void invoke(void (*f)(float *, const float *, std::uint32_t, float, float), void *out, const F32Call &c) {
    f(static_cast<float *>(out), c.a, c.n, c.lo, c.hi);
}
template <auto F> void erased(void *out, const F32Call &c) {
    invoke(F, out, c);
}

struct ListedF32 {
    const char *name;
    void (*fast)(void *, const F32Call &);
    void (*ref)(void *, const F32Call &);
};
const ListedF32 kF32Kernels[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, &erased<&kxn::name>, &erased<&kxn::ref::name>},
#include "eltwise/eltwise_f32_kernels.inc"
#undef KXN_KERNEL
};

// The clamp limits: both signs of a zero upper limit (against the other zero), infinite limits, limits
// among the data.
struct Limits {
    float lo, hi;
};
const Limits kLimits[] = {{0.0f, 6.0f},  {-1.0f, 0.0f},    {-1.0f, -0.0f},    {-0.0f, 1.0f},    {-INFINITY, INFINITY},
                          {-2.5f, 2.5f}, {1e-40f, 1e-39f}, {-INFINITY, 0.0f}, {0.0f, INFINITY}, {-3.0f, -2.0f}};

KERNEL_TARGET_SUITE(EltwiseF32List);

// Counts that end inside a vector, on its edge and past it for every width; operands misaligned by a few
// floats; the guard words past n keep their pattern in both forms.
TEST_P(EltwiseF32List, EveryKernelMatchesItsReferenceBitForBit) {
    std::mt19937 rng = seeded_rng();
    for (const ListedF32 &k : kF32Kernels) {
        for (std::uint32_t n : {1u,  2u,  3u,  4u,  5u,  7u,  8u,  9u,   15u,  16u,  17u,  31u,   32u,
                                33u, 47u, 48u, 49u, 63u, 64u, 65u, 100u, 255u, 256u, 257u, 1000u, 4099u}) {
            const std::size_t skew = rng() % 4;
            std::vector<float> a(n + skew), b(n + skew);
            operands(rng, a, b);
            const Limits lim = kLimits[rng() % std::size(kLimits)];
            F32Call c{n, a.data() + skew, b.data() + skew, draw(rng), lim.lo, lim.hi, std::uint32_t(rng() % 2), false};
            ASSERT_TRUE(forms_agree(k.fast, k.ref, c, n + kGuardWords))
                << k.name << " n " << n << " skew " << skew << " s 0x" << std::hex << bits_of(c.s) << " first "
                << c.scalar_first << " lo " << lim.lo << " hi " << lim.hi;
        }
    }
}

// Every value of the special table against every other, as both operands and as the one value.
TEST_P(EltwiseF32List, SpecialPairsMatchTheirReference) {
    std::vector<float> a, b;
    for (float x : kSpecials)
        for (float y : kSpecials) {
            a.push_back(x);
            b.push_back(y);
        }
    const auto n = static_cast<std::uint32_t>(a.size());
    for (const ListedF32 &k : kF32Kernels)
        for (float s : kSpecials)
            for (const Limits &lim : kLimits)
                for (std::uint32_t first : {0u, 1u}) {
                    const F32Call c{n, a.data(), b.data(), s, lim.lo, lim.hi, first, false};
                    ASSERT_TRUE(forms_agree(k.fast, k.ref, c, n + kGuardWords))
                        << k.name << " s 0x" << std::hex << bits_of(s) << " lo " << lim.lo << " hi " << lim.hi;
                }
}

// The output may be the first operand itself.
TEST_P(EltwiseF32List, InPlaceOnTheFirstOperand) {
    std::mt19937 rng = seeded_rng();
    for (const ListedF32 &k : kF32Kernels) {
        if (std::string(k.name).find("1111") != std::string::npos) continue;
        for (std::uint32_t n : {5u, 64u, 333u}) {
            std::vector<float> a(n), b(n);
            operands(rng, a, b);
            const F32Call c{n, a.data(), b.data(), 1.0f, -1.0f, 1.0f, 0, true};
            ASSERT_TRUE(forms_agree(k.fast, k.ref, c, n + kGuardWords)) << k.name << " n " << n;
        }
    }
}

// The references' values, from the operations' meaning.
TEST(EltwiseF32Reference, StatedValues) {
    const float nan = bits(0x7FC00000u), inf = INFINITY;
    struct Case {
        const char *what;
        float got, want;
    };
    const Case cases[] = {
        {"minimum(nan, 1) keeps a", kxn::f32_model::minimum(nan, 1.0f), nan},
        {"minimum(1, nan) keeps a", kxn::f32_model::minimum(1.0f, nan), 1.0f},
        {"minimum(-0, +0) keeps a", kxn::f32_model::minimum(-0.0f, 0.0f), -0.0f},
        {"minimum(+0, -0) keeps a", kxn::f32_model::minimum(0.0f, -0.0f), 0.0f},
        {"maximum(+0, -0) keeps a", kxn::f32_model::maximum(0.0f, -0.0f), 0.0f},
        {"maximum(-0, +0) keeps a", kxn::f32_model::maximum(-0.0f, 0.0f), -0.0f},
        {"maximum(2, 3)", kxn::f32_model::maximum(2.0f, 3.0f), 3.0f},
        {"div by -0 gives 255", kxn::f32_model::div(7.0f, -0.0f), 255.0f},
        {"div by nan divides", kxn::f32_model::div(7.0f, nan), nan},
        {"div -3 / 2", kxn::f32_model::div(-3.0f, 2.0f), -1.5f},
        {"sqdiff(3, 5)", kxn::f32_model::sqdiff(3.0f, 5.0f), 4.0f},
        {"relu(-0) is +0", kxn::f32_model::relu(-0.0f), 0.0f},
        {"relu(nan) is +0", kxn::f32_model::relu(nan), 0.0f},
        {"relu(inf)", kxn::f32_model::relu(inf), inf},
        {"clamp(-1, 0, 6)", kxn::f32_model::clamp(-1.0f, 0.0f, 6.0f), 0.0f},
        {"clamp(3, 0, 6)", kxn::f32_model::clamp(3.0f, 0.0f, 6.0f), 3.0f},
        {"clamp(7, 0, 6)", kxn::f32_model::clamp(7.0f, 0.0f, 6.0f), 6.0f},
        {"clamp(nan, 0, 6) is hi", kxn::f32_model::clamp(nan, 0.0f, 6.0f), 6.0f},
        {"clamp(signalling nan, 0, 6) is hi", kxn::f32_model::clamp(bits(0xFF800001u), 0.0f, 6.0f), 6.0f},
        {"clamp(-0, -1, +0) is hi", kxn::f32_model::clamp(-0.0f, -1.0f, 0.0f), 0.0f},
        {"clamp(+0, -1, -0) is hi", kxn::f32_model::clamp(0.0f, -1.0f, -0.0f), -0.0f},
        {"relu_minmax(nan, -1, 1) is lower", kxn::f32_model::relu_minmax(nan, -1.0f, 1.0f), -1.0f},
        {"relu_minmax(9, -1, 1)", kxn::f32_model::relu_minmax(9.0f, -1.0f, 1.0f), 1.0f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bits_of(c.got), bits_of(c.want)) << c.what;
    float out[3];
    const float a[3] = {1.0f, 2.0f, 3.0f}, b[3] = {0.0f, -0.0f, 4.0f};
    EXPECT_EQ(kxn::elementwise_div_flat_f32(out, a, b, 3), 2u) << "both zeros are zero divisors";
    EXPECT_EQ(kxn::elementwise_div1111_flat_f32(out, a, -0.0f, 3, 0), 3u) << "a zero value divides every element";
    EXPECT_EQ(kxn::elementwise_div1111_flat_f32(out, b, 1.0f, 3, 1), 2u) << "the span as divisor";
    EXPECT_EQ(out[2], 0.25f);
}

} // namespace
