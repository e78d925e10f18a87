/*
 * Checks the quantized 8- and 16-bit divide and floor-divide kernels and the 32-bit integer divide
 * in three layers. Hand-computed results pin rounding, saturation, zero divisors and how far a
 * call writes. Larger grids and random operands then run through each fast kernel and its kxn::ref
 * counterpart, which must agree exactly, first by direct calls and then through a table built from
 * the kernel list. The last test ties the quantized divide references to floating-point division,
 * so agreement between the two forms also says something about the arithmetic. Helpers pack zero
 * points and scale factors into the words the kernels take.
 */
#include "divide/divide.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel_test_util.h"

namespace {

using kernel_test::forms_agree;
using kernel_test::seeded_rng;
using u8 = std::uint8_t;
using u16 = std::uint16_t;

// Packs a scale factor as m / 32768 * 2^e, with m in the low half and e as a 16-bit two's
// complement number in the high half. So 3.0 is 24576 / 32768 * 2^2, or word(24576, 2). The mask
// keeps a negative e inside its half; m is not masked and must stay below 65536, or it would
// change the exponent.
constexpr std::uint32_t word(std::uint32_t m, std::int32_t e) {
    return m | (static_cast<std::uint32_t>(e) & 0xFFFFu) << 16;
}
// The numerator's zero point goes in the high half and the divisor's in the low half. zb is not
// masked, so a value above 65535 would spill into za.
constexpr std::uint32_t zps(std::uint32_t za, std::uint32_t zb) {
    return zb | za << 16;
}
// A factor of exactly 1: 16384 / 32768 * 2^1. The mantissa stays in 16384..32767, which is why one
// is not written with exponent 0.
const std::uint32_t kOne = word(16384, 1);

TEST(DivideScaleWord, FromTheFactor) {
    struct Case {
        float f;
        std::uint32_t w;
    };
    // The last row is 1.99997, whose mantissa scales to 32767.5. It rounds to 32768, one past the
    // 15-bit range, so it is halved to 16384 and the exponent goes from 1 to 2.
    const Case cases[] = {
        {1.0f, kOne},
        {0.5f, word(16384, 0)},
        {0.75f, word(24576, 0)},
        {3.0f, word(24576, 2)},
        {std::ldexp(1.0f, -30), word(16384, -29)},
        {std::bit_cast<float>(0x3FFFFF00u), word(16384, 2)}, // the rounding carries into the exponent
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::divide_scale_word(c.f), c.w) << c.f << ": got 0x" << std::hex << kxn::divide_scale_word(c.f);
}

// One call on a single 128-byte vector; returns element i of the result.
template <class T, class F> T one_vector(F &&kernel, std::vector<T> a, std::vector<T> b, std::size_t i = 0) {
    constexpr std::size_t L = 128 / sizeof(T);
    // Short inputs are padded by repeating their last element, so a one-element list fills the
    // whole vector with that code. Each list needs at least one element, because back() on an
    // empty vector is undefined.
    a.resize(L, a.back());
    b.resize(L, b.back());
    std::vector<T> out(L);
    // The length argument is in bytes, so 128 means one vector whether T is 8 or 16 bits wide.
    kernel(out.data(), a.data(), b.data(), 128);
    return out[i];
}

KERNEL_TARGET_SUITE(DivideStated);

TEST_P(DivideStated, EightBit) {
    struct Case {
        const char *what;
        u8 a, b;
        std::uint32_t zp, zo;
        u8 out;
    };
    // The expected code is zo + (a - za) / (b - zb), rounded and clamped to 0..255. For the last
    // row that is (110 - 10) / (90 - 100) = -10, and 128 - 10 = 118. When b equals zb, the
    // numerator's sign alone picks the end of the range, with zero counted as positive, and zo
    // plays no part.
    const Case cases[] = {
        {"200 / 100", 200, 100, 0, 0, 2},
        {"7 / 2 rounds half up", 7, 2, 0, 0, 4},
        {"1 / 3", 1, 3, 0, 0, 0},
        {"zero divisor, numerator above", 60, 30, zps(50, 30), 7, 255},
        {"zero divisor, numerator equal", 50, 30, zps(50, 30), 7, 255},
        {"zero divisor, numerator below", 40, 30, zps(50, 30), 7, 0},
        {"sign folded into the numerator", 20, 90, zps(10, 100), 128, 127},
        {"ten steps below zo", 110, 90, zps(10, 100), 128, 118},
    };
    for (const Case &c : cases) {
        const u8 got = one_vector<u8>(
            [&](u8 *o, const u8 *x, const u8 *y, std::int32_t n) { vexa_divide_u8(o, x, y, n, c.zp, c.zo, kOne); },
            {c.a}, {c.b});
        EXPECT_EQ(got, c.out) << c.what;
    }
    // A zero divisor with a scale exponent below na - 18 gives zo (the shift underflows first); na of 100 is 8.
    const u8 at_limit = one_vector<u8>(
        [](u8 *o, const u8 *x, const u8 *y, std::int32_t n) { vexa_divide_u8(o, x, y, n, 0, 9, word(16384, -10)); },
        {100}, {0});
    // These two calls bracket the limit: 8 - 18 = -10 still saturates to 255, while one exponent
    // lower the result falls back to zo, which is 9.
    EXPECT_EQ(at_limit, 255);
    const u8 got = one_vector<u8>(
        [](u8 *o, const u8 *x, const u8 *y, std::int32_t n) { vexa_divide_u8(o, x, y, n, 0, 9, word(16384, -11)); },
        {100}, {0});
    EXPECT_EQ(got, 9);

    struct Floor {
        const char *what;
        u8 a, b;
        std::uint32_t zp, zo;
        u8 out;
    };
    // Flooring differs from the rounding divide only when a fraction is left: 7 / 2 is 3 here and
    // 4 above. Below zero it moves away from zero, so 7 / (8 - 10) = -3.5 becomes -4 and the code
    // is 10 - 4 = 6.
    const Floor floors[] = {
        {"7 / 2", 7, 2, 0, 0, 3},
        {"-3.5 floors to -4", 7, 8, zps(0, 10), 10, 6},
        {"6 / 3", 6, 3, 0, 0, 2},
        {"1 / 3", 1, 3, 0, 0, 0},
        {"-1 / 3 floors to -1", 0, 3, zps(1, 0), 50, 49},
        {"zero divisor", 9, 5, zps(0, 5), 0, 255},
    };
    for (const Floor &c : floors) {
        const u8 got = one_vector<u8>([&](u8 *o, const u8 *x, const u8 *y,
                                          std::int32_t n) { vexa_floor_divide_u8(o, x, y, n, c.zp, c.zo, kOne, kOne); },
                                      {c.a}, {c.b});
        EXPECT_EQ(got, c.out) << c.what;
    }
}

TEST_P(DivideStated, SixteenBit) {
    // Passes single codes and returns element 0. The inner lambda may capture by reference because
    // one_vector calls it before returning.
    auto div = [](u16 a, u16 b, std::uint32_t zp, std::uint32_t zo, std::uint32_t s) {
        return one_vector<u16>(
            [&](u16 *o, const u16 *x, const u16 *y, std::int32_t n) { vexa_divide_u16(o, x, y, n, zp, zo, s); }, {a},
            {b});
    };
    EXPECT_EQ(div(5, 8, zps(0, 10), 100, kOne), 97); // -2.5: magnitude rounded half up, then subtracted
    EXPECT_EQ(div(5, 12, zps(0, 10), 100, kOne), 103);
    // At a relative error of 5e-4 the quotient 20000 can be off by about 10, so the tolerance of
    // 20 leaves a factor of two.
    EXPECT_NEAR(div(60000, 3, 0, 0, kOne), 20000, 20); // the reciprocal is good to about 5e-4
    EXPECT_EQ(div(65535, 1, 0, 0, kOne), 65535);
    EXPECT_EQ(div(40000, 2, 0, 5, word(16384, -1)), 5005); // factor 1/4
    EXPECT_EQ(div(7, 10, zps(0, 10), 100, kOne), 65535);   // zero divisor, non-negative quotient
    EXPECT_EQ(div(7, 10, zps(8, 10), 100, kOne), 0);       // zero divisor, negative quotient
    // The factor is 2^-31, so even 65535 / 1 scales to far less than half a step and only the
    // output zero point remains.
    for (u16 b : {u16(1), u16(2), u16(999), u16(65535)})   // an extreme scale gives zo
        EXPECT_EQ(div(65535, b, 0, 1234, word(16384, -30)), 1234) << b;

    auto floor_div = [](u16 a, u16 b, std::uint32_t zp, std::uint32_t zo) {
        return one_vector<u16>([&](u16 *o, const u16 *x, const u16 *y,
                                   std::int32_t n) { vexa_floor_divide_u16(o, x, y, n, zp, zo, kOne, kOne); },
                               {a}, {b});
    };
    EXPECT_EQ(floor_div(7, 8, zps(0, 10), 100), 96); // -3.5: one step more than the truncated 97
    EXPECT_EQ(floor_div(6, 8, zps(0, 10), 100), 97); // -3 exactly: no extra step
    EXPECT_EQ(floor_div(7, 2, 0, 100), 103);
    EXPECT_EQ(floor_div(7, 12, zps(0, 10), 100), 103);
}

TEST_P(DivideStated, ThirtyTwoBit) {
    struct Case {
        std::int32_t a, b, q;
    };
    // Ties go away from zero in these rows (5 / -2 gives -3), a zero divisor gives 0, and
    // INT32_MIN / -1 saturates since 2^31 does not fit. The two rows at 2^24 - 1 pin a result one
    // below the exact quotient for both signs, where single precision has no fraction bits left.
    const Case cases[] = {
        {7, 2, 4},
        {-7, 2, -4},
        {6, 3, 2},
        {1, 3, 0},
        {16777215, 1, 16777214},
        {-16777215, 1, -16777216},
        {0, 5, 0},
        {5, 0, 0},
        {0, 0, 0},
        {INT32_MIN, 1, INT32_MIN},
        {INT32_MIN, -1, INT32_MAX},
        {-1, 2, -1},
        {5, -2, -3},
        {8388607, 8388607, 1},
    };
    for (const Case &c : cases) {
        // Starts at a value that no row expects, so a kernel that writes nothing fails.
        std::int32_t q = 99;
        vexa_divide_flat_i32(&q, &c.a, &c.b, 1);
        EXPECT_EQ(q, c.q) << c.a << " / " << c.b;
    }
}

// The nearest integer (a tie goes away from zero or, by the reciprocal's last bit, toward it), while the quotient keeps
// enough fraction bits in single precision (dividends below 2^20 here: near 2^23 a large quotient's last bit can round
// a fraction up to the tie); exactly n elements written.
TEST_P(DivideStated, ThirtyTwoBitRoundsToNearest) {
    std::mt19937 rng = seeded_rng();
    const std::size_t n = 777;
    // The extra element in q is a guard. 777 is 24 vectors of 32 elements plus 9, so the kernel
    // has to finish with a partial vector.
    std::vector<std::int32_t> a(n + 1), b(n + 1), q(n + 1, 0x5A5A5A5A);
    std::uniform_int_distribution<std::int32_t> big(-(1 << 20) + 1, (1 << 20) - 1);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = big(rng);
        // Two thirds of the divisors fall in -256..255, which gives large quotients and frequent
        // ties. The rest are shifted by a random 0..19 bits to spread their magnitudes.
        b[i] = i % 3 == 0 ? big(rng) >> (rng() % 20) : big(rng) >> 12;
        if (b[i] == 0) b[i] = 3;
    }
    vexa_divide_flat_i32(q.data(), a.data(), b.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t num = a[i], den = b[i];
        // round half away from zero of num / den in integers
        const std::int64_t sign = (num < 0) != (den < 0) ? -1 : 1;
        const std::int64_t an = std::llabs(num), ad = std::llabs(den);
        // Adding half the divisor before dividing, with everything doubled to stay in integers: -7
        // / 2 gives (14 + 2) / 4 = 4, then the sign makes it -4.
        const std::int64_t expect = sign * ((2 * an + ad) / (2 * ad));
        // A tie means that twice the quotient is an odd integer. 7 / 2 gives 14 / 2 = 7 and is a
        // tie, so 4 or 3 passes; 6 / 3 gives 12 / 3 = 4 and is not.
        if (2 * an % ad == 0 && 2 * an / ad % 2 == 1) {
            // An exact tie: the reciprocal's last bit decides between the two neighbours.
            ASSERT_TRUE(q[i] == expect || q[i] == expect - sign) << a[i] << " / " << b[i];
            continue;
        }
        ASSERT_EQ(q[i], expect) << a[i] << " / " << b[i];
    }
    EXPECT_EQ(q[n], 0x5A5A5A5A);
}

// The byte count covers whole vectors: 129 bytes write two vectors, nothing after them.
TEST_P(DivideStated, WholeVectors) {
    std::vector<u8> a(300, 9), b(300, 3), out(300, 0xEE);
    vexa_divide_u8(out.data(), a.data(), b.data(), 129, 0, 0, kOne);
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(out[i], i < 256 ? 3 : 0xEE) << i;
    std::vector<u16> a16(300, 9), b16(300, 3), out16(300, 0xEEEE);
    // 130 bytes are 65 codes, one more than a vector holds, so the second vector is written in
    // full.
    vexa_floor_divide_u16(out16.data(), a16.data(), b16.data(), 130, 0, 0, kOne, kOne); // 2 vectors of 64 codes
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(out16[i], i < 128 ? 3 : 0xEEEE) << i;
    // Zero and negative counts must write nothing. The factor here is 16, so a stray write would
    // leave 9 / 3 * 16 = 48 in place of the 3 from the first call.
    vexa_divide_u8(out.data(), a.data(), b.data(), 0, 0, 0, word(16384, 5));
    vexa_divide_u8(out.data(), a.data(), b.data(), -5, 0, 0, word(16384, 5));
    EXPECT_EQ(out[0], 3);
}

// --- fast forms against the references ---

KERNEL_TARGET_SUITE(DivideFast);

struct Parms {
    std::uint32_t zp, zo, s1, s2;
};

// Fixed rows put zero points and exponents at their extremes, then 40 random rows follow. The
// width only sets the largest zero point, 255 or 65535.
std::vector<Parms> parm_table(std::mt19937 &rng, bool sixteen) {
    const std::uint32_t maxc = sixteen ? 65535 : 255;
    std::vector<Parms> t = {
        {0, 0, kOne, kOne},
        {zps(maxc, maxc), maxc, word(32767, 20), word(16384, -20)},
        {zps(maxc / 2, maxc / 3), maxc / 2, word(16384, -30), kOne},
        {zps(1, 0), 0, word(32767, 40), word(32767, 40)},
        {0, maxc, word(20000, -40), word(20000, 3)},
    };
    for (int i = 0; i < 40; ++i) {
        auto factor = [&] {
            return kxn::divide_scale_word(std::ldexp(1.0f + std::uniform_real_distribution<float>(0, 1)(rng),
                                                     std::uniform_int_distribution<int>(-20, 20)(rng)));
        };
        // Every eighth row takes raw random bits as its first scale word, so the two forms must
        // also agree on words that divide_scale_word would not produce. The casts are needed
        // because the generator's result type may be wider than 32 bits and braces reject
        // narrowing.
        t.push_back({zps(rng() % (maxc + 1), rng() % (maxc + 1)), static_cast<std::uint32_t>(rng() % (maxc + 1)),
                     i % 8 == 0 ? static_cast<std::uint32_t>(rng()) : factor(), factor()});
    }
    return t;
}

// Reports only the first difference. The unary plus promotes 8-bit codes to int so that they print
// as numbers, not characters. got must be at least as long as want.
template <class T>::testing::AssertionResult same(const std::vector<T> &got, const std::vector<T> &want) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "element " << i << ": fast " << +got[i] << ", reference " << +want[i];
    return ::testing::AssertionSuccess();
}

TEST_P(DivideFast, EightBit) {
    std::mt19937 rng = seeded_rng();
    const std::size_t n = 1024;
    std::vector<u8> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // every pair of a small grid, then random codes
        a[i] = static_cast<u8>(i < 512 ? i % 32 * 8 : rng());
        // The i % 3 term moves divisors off the multiples of 16: at i = 34 the pair is a = 16, b =
        // 16 + 1 = 17.
        b[i] = static_cast<u8>(i < 512 ? i / 32 * 16 + i % 3 : rng());
    }
    for (const Parms &p : parm_table(rng, false)) {
        std::vector<u8> got(n), want(n);
        vexa_divide_u8(got.data(), a.data(), b.data(), n, p.zp, p.zo, p.s1);
        kxn::ref::vexa_divide_u8(want.data(), a.data(), b.data(), n, p.zp, p.zo, p.s1);
        EXPECT_TRUE(same(got, want)) << "divide zp 0x" << std::hex << p.zp << " zo " << p.zo << " scale " << p.s1;
        vexa_floor_divide_u8(got.data(), a.data(), b.data(), n, p.zp, p.zo, p.s1, p.s2);
        kxn::ref::vexa_floor_divide_u8(want.data(), a.data(), b.data(), n, p.zp, p.zo, p.s1, p.s2);
        EXPECT_TRUE(same(got, want)) << "floor zp 0x" << std::hex << p.zp << " zo " << p.zo << " scales " << p.s1
                                     << ", " << p.s2;
    }
}

TEST_P(DivideFast, SixteenBit) {
    std::mt19937 rng = seeded_rng();
    const std::size_t n = 1024;
    std::vector<u16> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = static_cast<u16>(i < 512 ? (i % 32) * 2114 : rng());
        // In the last grid row 15 * 4369 is 65535, so adding 1 or 2 wraps in the cast to 0 or 1.
        // In the random half every fifth divisor is below 64, which keeps large quotients in the
        // mix.
        b[i] = static_cast<u16>(i < 512 ? (i / 32) * 4369 + i % 3 : i % 5 == 0 ? rng() % 64 : rng());
    }
    // With zero points of 0 this pair gives a numerator of 65535; with both at 65535 it gives a
    // divisor of -65535.
    a[600] = 65535;
    b[600] = 0; // magnitudes of 32768 and more normalize downward
    for (const Parms &p : parm_table(rng, true)) {
        std::vector<u16> got(n), want(n);
        // The kernels count bytes, hence 2 * n for n codes.
        vexa_divide_u16(got.data(), a.data(), b.data(), 2 * n, p.zp, p.zo, p.s1);
        kxn::ref::vexa_divide_u16(want.data(), a.data(), b.data(), 2 * n, p.zp, p.zo, p.s1);
        EXPECT_TRUE(same(got, want)) << "divide zp 0x" << std::hex << p.zp << " zo " << p.zo << " scale " << p.s1;
        vexa_floor_divide_u16(got.data(), a.data(), b.data(), 2 * n, p.zp, p.zo, p.s1, p.s2);
        kxn::ref::vexa_floor_divide_u16(want.data(), a.data(), b.data(), 2 * n, p.zp, p.zo, p.s1, p.s2);
        EXPECT_TRUE(same(got, want)) << "floor zp 0x" << std::hex << p.zp << " zo " << p.zo << " scales " << p.s1
                                     << ", " << p.s2;
    }
}

// --- every kernel of the family's list against its reference ---

// One call of any kernel of the list: the count, the operands, the words. The quantized kernels take a
// byte count and write every byte of the whole vectors it reaches; the 32-bit one takes and writes n
// elements.
struct DivideCall {
    std::int32_t n;
    const void *a, *b;
    Parms p;
};
// The invoke overloads are told apart by the kernel's pointer type. This one takes kernels with a
// single scale word and leaves s2 unused.
template <class T>
void invoke(void (*f)(T *, const T *, const T *, std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t), void *out,
            const DivideCall &c) {
    f(static_cast<T *>(out), static_cast<const T *>(c.a), static_cast<const T *>(c.b), c.n, c.p.zp, c.p.zo, c.p.s1);
}
template <class T>
void invoke(void (*f)(T *, const T *, const T *, std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t),
            void *out, const DivideCall &c) {
    f(static_cast<T *>(out), static_cast<const T *>(c.a), static_cast<const T *>(c.b), c.n, c.p.zp, c.p.zo, c.p.s1,
      c.p.s2);
}
// The 32-bit kernel has no zero points or scales, so c.p is ignored and n is passed as an element
// count.
void invoke(void (*f)(std::int32_t *, const std::int32_t *, const std::int32_t *, std::uint32_t), void *out,
            const DivideCall &c) {
    f(static_cast<std::int32_t *>(out), static_cast<const std::int32_t *>(c.a), static_cast<const std::int32_t *>(c.b),
      static_cast<std::uint32_t>(c.n));
}
// Gives each kernel the same signature, so kernels of different element types can share one table.
// F is a template argument, so the matching invoke is chosen at compile time.
template <auto F> void erased(void *out, const DivideCall &c) {
    invoke(F, out, c);
}

struct ListedDivide {
    const char *name;
    std::size_t element;
    bool quantized;
    void (*fast)(void *, const DivideCall &);
    void (*ref)(void *, const DivideCall &);
};
// Each entry of the included list expands to one row holding the fast kernel and the reference of
// the same name. A kernel added to the list is therefore tested with no edit here, but its
// signature must fit one of the invoke overloads or this does not compile.
const ListedDivide kDivides[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, sizeof(KXN_KERNEL_OUT types), !std::is_same_v<KXN_KERNEL_OUT types, std::int32_t>, &erased<&::name>,       \
     &erased<&kxn::ref::name>},
#include "divide/divide_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(DivideList);

// Counts that end inside a vector, on its edge and past it, random operands and words; the bytes past what
// a kernel may write keep their guard pattern in both forms.
TEST_P(DivideList, EveryKernelMatchesItsReference) {
    std::mt19937 rng = seeded_rng();
    constexpr std::size_t kGuardBytes = 256;
    for (const ListedDivide &k : kDivides) {
        const std::vector<Parms> parms = parm_table(rng, k.element == 2);
        for (std::int32_t count : {1, 2, 3, 17, 63, 64, 65, 127, 128, 129, 200, 255, 256, 257, 1000, 4099}) {
            const std::int32_t n = k.quantized ? count * std::int32_t(k.element) : count;
            // Quantized kernels work on whole vectors, so the operands must cover every byte
            // touched and not just n. Three 16-bit codes are 6 bytes but still reach a full
            // 128-byte vector.
            const std::size_t bytes = k.quantized ? std::size_t(kxn::divide_bytes_touched(n)) : std::size_t(n) * 4;
            // Operands and results in 4-byte words, the widest element of the list.
            std::vector<std::uint32_t> a((bytes + 3) / 4), b(a.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                a[i] = static_cast<std::uint32_t>(rng());
                b[i] = static_cast<std::uint32_t>(rng());
            }
            // One random row per count keeps the run short; the DivideFast tests go through the
            // whole table.
            const Parms &p = parms[rng() % parms.size()];
            const DivideCall c{n, a.data(), b.data(), p};
            // The output size includes the guard area, 64 words past the last byte that may be
            // written, so a write beyond the end shows up as well. c only points at a and b, which
            // have to outlive this call.
            ASSERT_TRUE(forms_agree(k.fast, k.ref, c, (bytes + kGuardBytes) / 4))
                << k.name << " n " << n << " zp 0x" << std::hex << p.zp << " zo " << p.zo << " scales 0x" << p.s1
                << ", 0x" << p.s2;
        }
    }
}

// The quantized divides follow the real quotient to within a step where nothing saturates.
TEST(DivideReference, FollowsTheRealQuotient) {
    std::mt19937 rng = seeded_rng();
    for (int iter = 0; iter < 3000; ++iter) {
        const bool sixteen = iter % 2 != 0;
        const int maxc = sixteen ? 65535 : 255;
        const int za = rng() % (maxc + 1), zb = rng() % (maxc + 1), zo = maxc / 2;
        const int a = rng() % (maxc + 1), b = rng() % (maxc + 1);
        if (b == zb) continue;
        const float factor = std::ldexp(1.0f, std::uniform_int_distribution<int>(-3, 3)(rng));
        const double real = double(a - za) / double(b - zb) * factor;
        // With zo at mid-range this drops quotients that could clamp. For 8 bits zo is 127 and
        // |real| is at most 125, so the codes stay within 2..252.
        if (std::fabs(real) > maxc / 2 - 2) continue;
        int got;
        const std::uint32_t w = kxn::divide_scale_word(factor);
        if (sixteen) {
            std::vector<u16> x(64, u16(a)), y(64, u16(b)), o(64);
            kxn::ref::vexa_divide_u16(o.data(), x.data(), y.data(), 128, zps(za, zb), zo, w);
            got = o[0];
        } else {
            std::vector<u8> x(128, u8(a)), y(128, u8(b)), o(128);
            kxn::ref::vexa_divide_u8(o.data(), x.data(), y.data(), 128, zps(za, zb), zo, w);
            got = o[0];
        }
        // One step allows for rounding, and the relative term for the limited precision of the
        // division: at a quotient of 20000 the tolerance is 1 + 40 = 41.
        EXPECT_NEAR(got, std::round(real) + zo, 1.0 + std::fabs(real) * 2e-3)
            << (sixteen ? "u16 " : "u8 ") << a << "-" << za << " / " << b << "-" << zb << " x " << factor;
    }
}

} // namespace
