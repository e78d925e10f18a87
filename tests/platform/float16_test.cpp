// Float16 against hand-derived results. Expected values come from working the packing rules by hand, not
// from a hardware half unit, which rounds subnormal results and rounds products once.

#include "kxn/float16.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kxn::fp16::is_finite;
using kxn::fp16::is_nan;
using kxn::fp16::is_zero;

// Takes the word as a stored pattern, not as a number: H(0x3C00) is 1.0 and H(1) is 2^-24. Tables
// can therefore name NaN payloads and signed zeros that a float literal could not express.
Float16 H(std::uint16_t b) {
    return Float16::from_bits(b);
}
// Results are compared as bit patterns because float equality would call -0 and +0 equal and a NaN
// different from itself.
std::uint32_t fbits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
float fval(std::uint32_t b) {
    return std::bit_cast<float>(b);
}

// The width of four is a minimum: a half prints four digits, and a float pattern prints up to
// eight, which still fits the buffer with its prefix and terminator.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// Value of a finite half straight from its fields, independent of the conversion under test.
float exact_value(std::uint16_t h) {
    // Valid for finite patterns only: field 31 is not treated specially, so callers test is_finite
    // first.
    const int field = (h >> 10) & 0x1F;
    const int frac = h & 0x3FF;
    // Field 0 has no hidden bit and counts in units of 2^-24, so 0x0001 is 2^-24. Otherwise the
    // hidden bit 0x400 is added: 0x3C00 has field 15 and fraction 0, giving 1024 x 2^-10 = 1.
    const float mag = field == 0 ? std::ldexp(static_cast<float>(frac), -24)
                                 : std::ldexp(static_cast<float>(frac | 0x400), field - 25);
    // Negating the magnitude, zero included, turns 0x8000 into -0.0, which the bitwise comparison
    // in the round-trip test depends on.
    return (h & 0x8000) ? -mag : mag;
}

// Exponent e of the decomposition m x 2^(e-10).
int exponent_of(std::uint16_t h) {
    // Unlike exact_value, this relies on the decomposition from the header. It is used to choose
    // which sums to check, not to work out an expected result.
    return kxn::fp16::decompose(h).e;
}

// ---------------------------------------------------------------------------------------------------
// Conversions

TEST(Float16Convert, EveryHalfWidensExactlyAndNarrowsBack) {
    // The counter is wider than a half: a 16-bit one would wrap to 0 after 0xFFFF and the loop
    // would never end.
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
        const auto h = static_cast<std::uint16_t>(i);
        const float f = H(h);
        SCOPED_TRACE(hex(h));
        // NaNs cannot make the round trip: the 2046 half NaN patterns all narrow to one code. They
        // are checked here and skip the round-trip assertions below.
        if (is_nan(h)) {
            // Sign kept, quiet bit clear: narrowing gives the signalling-NaN code, positive.
            ASSERT_TRUE(std::isnan(f));
            ASSERT_EQ(fbits(f) >> 31, h >> 15u);
            ASSERT_EQ(fbits(f) & 0x400000u, 0u);
            ASSERT_EQ(Float16(f).bits, 0x7D00);
            ASSERT_EQ(kxn::fp16::from_float_bits_ref(fbits(f)), 0x7D00);
            continue;
        }
        // With NaNs already handled, the else branch sees just the two infinities, 0x7C00 and
        // 0xFC00.
        if (is_finite(h))
            ASSERT_EQ(fbits(f), fbits(exact_value(h)));
        else
            ASSERT_EQ(fbits(f), (h & 0x8000u) ? 0xFF800000u : 0x7F800000u);
        // Widening is exact, so narrowing has nothing to round or truncate, and even subnormals
        // and -0 must return bit for bit.
        ASSERT_EQ(Float16(f).bits, h);
        ASSERT_EQ(kxn::fp16::from_float_bits_ref(fbits(f)), h);
    }
}

// An input float pattern and the half pattern expected from it. The standard and the alternative
// conversion tables share this type, and the text ends up in the failure trace.
struct FromFloatCase {
    std::uint32_t f;
    std::uint16_t h;
    const char *why;
};

// Below 2^-14 two steps follow each other: round to 11 significant bits, then truncate to units of
// 2^-24. 0x33C00000 is 1.5 units, already fits 11 bits, and truncates to 1. 0x33FFFFFF is just
// under 2 units, rounds up to 2 in the first step, and so gives 0x0002. Swapping the steps would
// change that row.
TEST(Float16Convert, FromFloatTable) {
    static const FromFloatCase cases[] = {
        {0x3F800000, 0x3C00, "1.0"},
        {0xC0000000, 0xC000, "-2.0"},
        {0x00000000, 0x0000, "+0"},
        {0x80000000, 0x8000, "-0"},
        {0x477FE000, 0x7BFF, "65504"},
        {0x477FEFFF, 0x7BFF, "largest float below 65520"},
        {0x477FF000, 0x7C00, "65520 rounds up to infinity"},
        {0xC77FF000, 0xFC00, "-65520"},
        {0x7F7FFFFF, 0x7C00, "FLT_MAX"},
        {0x7F800000, 0x7C00, "+inf"},
        {0xFF800000, 0xFC00, "-inf"},
        {0x7FC00000, 0x7E00, "quiet NaN"},
        {0xFFC00000, 0x7E00, "negative quiet NaN loses its sign"},
        {0x7FFFFFFF, 0x7E00, "quiet NaN with payload"},
        {0x7F800001, 0x7D00, "signalling NaN"},
        {0xFFBFFFFF, 0x7D00, "negative signalling NaN"},
        {0x00000001, 0x0000, "smallest float subnormal"},
        {0x80000001, 0x8000, "its negative"},
        {0x007FFFFF, 0x0000, "largest float subnormal"},
        {0x807FFFFF, 0x8000, "its negative"},
        {0x00800000, 0x0000, "2^-126"},
        {0x33800000, 0x0001, "2^-24"},
        {0x33000000, 0x0000, "2^-25 truncates to zero"},
        {0xB3000000, 0x8000, "-2^-25 keeps its sign"},
        {0x33C00000, 0x0001, "1.5 x 2^-24: no rounding below 2^-14"},
        {0x33FFFFFF, 0x0002, "just below 2^-23: the 11-bit rounding carries before the truncation"},
        {0x35000000, 0x0008, "2^-21"},
        {0x387FE000, 0x03FF, "1023.5 x 2^-24 truncates (round to nearest would give 0x0400)"},
        {0xB87FE000, 0x83FF, "its negative"},
        {0x387FF000, 0x0400, "1023.75 x 2^-24: the 11-bit tie rounds up into the normal range"},
        {0x38800000, 0x0400, "2^-14"},
        {0x3F801000, 0x3C00, "1 + 2^-11: tie to even, down"},
        {0x3F803000, 0x3C02, "1 + 3 x 2^-11: tie to even, up"},
        {0x3F801001, 0x3C01, "just above the tie"},
        {0x3F800FFF, 0x3C00, "just below the tie"},
        {0x3FFFF000, 0x4000, "rounding carries into the exponent"},
    };
    // One row drives three entry points, the constructor, the named conversion and the reference
    // packing, so a disagreement between them shows up against the same expected value.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.why) + " float " + hex(c.f));
        EXPECT_EQ(Float16(fval(c.f)).bits, c.h);
        EXPECT_EQ(float_to_fp16_rne(fval(c.f)).bits, c.h);
        EXPECT_EQ(kxn::fp16::from_float_bits_ref(c.f), c.h);
    }
}

// The branch-free conversion against the packing, over every exponent and sign with all 14 rounding-
// relevant low bits and several high-bit patterns, plus random patterns.
TEST(Float16Convert, ReductionsConversionOverflowsBeyondTheLargestFinite) {
    struct Row {
        float f;
        std::uint16_t bits;
    };
    // Anything above 65504 in magnitude becomes infinity here, while the standard conversion still
    // rounds down to 65504 until 65520 is reached. The small rows show that the low end is
    // unchanged: 1.0009765625 is 1 + 2^-10, one step above 1.0.
    const Row rows[] = {
        {65504.0f, 0x7BFF},        {65505.0f, 0x7C00},        {65512.0f, 0x7C00},
        {65519.0f, 0x7C00}, // the standard form: 65504
        {-65504.0f, 0xFBFF},       {-65512.0f, 0xFC00},       {1e30f, 0x7C00},
        {-INFINITY, 0xFC00},       {INFINITY, 0x7C00},        {1.0009765625f, 0x3C01},
        {-0.0f, 0x8000},           {1e-45f, 0x0000},          {0x1p-25f, 0x0000},
        {3.0f * 0x1p-24f, 0x0003}, {1.5f * 0x1p-24f, 0x0001}, // subnormals truncated
    };
    for (const Row &r : rows)
        EXPECT_EQ(float_to_fp16_inf_beyond_max(r.f).bits, r.bits) << r.f;
    // NaNs lose their sign: quiet 0x7E00, signalling 0x7D00.
    EXPECT_EQ(kxn::fp16::from_float_bits_inf_beyond_max(0xFFC00001u), 0x7E00);
    // Bit 0x400000 is the float's quiet bit. The pattern above has it set; this one has it clear
    // and takes the signalling code.
    EXPECT_EQ(kxn::fp16::from_float_bits_inf_beyond_max(0xFF800001u), 0x7D00);
    // Within the finite range it is the standard conversion, pattern for pattern.
    for (std::uint32_t x = 0; x <= 0x477FE000u; x += 0x1F3u)
        ASSERT_EQ(kxn::fp16::from_float_bits_inf_beyond_max(x) & 0x7FFF, kxn::fp16::from_float_bits(x) & 0x7FFF)
            << std::hex << x;
}

TEST(Float16Convert, BranchFreeFormMatchesPacking) {
    // These patterns occupy bits 14 to 22 and so never overlap the low 14 bits that are swept.
    // 0x7FC000 with bit 13 also set fills the ten kept fraction bits with ones, so rounding up
    // must carry into the exponent. 0x400000 sets the quiet bit when the exponent is 255.
    static const std::uint32_t highs[] = {0x000000, 0x7FC000, 0x400000, 0x2AC000, 0x7F0000};
    for (std::uint32_t se = 0; se < 512; ++se)
        for (std::uint32_t hi : highs)
            for (std::uint32_t lo = 0; lo < 0x4000; ++lo) {
                // The nine bits of se are sign and exponent together: 255 gives 0x7F800000, the
                // start of the infinity and NaN range, and 256 upward repeats the sweep with the
                // sign set. Bit 13 is the lowest bit a normal half keeps and decides ties; the 13
                // bits under it are dropped.
                const std::uint32_t x = se << 23 | hi | lo;
                const std::uint16_t want = kxn::fp16::from_float_bits_ref(x);
                const std::uint16_t got = kxn::fp16::from_float_bits(x);
                // FAIL returns from the test, so the first mismatch stops a sweep of about 42
                // million patterns instead of flooding the log.
                if (want != got) FAIL() << "float " << hex(x) << ": got " << hex(got) << " want " << hex(want);
            }
    support::Rng rng(20260101);
    // Random words vary bits 14 to 22 freely, which the sweep above holds to five patterns.
    for (int i = 0; i < (1 << 22); ++i) {
        const std::uint32_t x = rng();
        if (kxn::fp16::from_float_bits_ref(x) != kxn::fp16::from_float_bits(x)) FAIL() << "float " << hex(x);
    }
}

TEST(Float16Convert, ArrayConversionsMatchScalar) {
    support::Rng rng(777);
    // Every half, at an odd start so that the vector body sees no aligned buffer.
    std::vector<Float16> halves(0x10001);
    // Slot 0 is only there to shift the data by one element; the pattern i sits at i + 1 in both
    // buffers.
    for (std::uint32_t i = 0; i < 0x10000; ++i)
        halves[i + 1] = H(static_cast<std::uint16_t>(i));
    std::vector<float> wide(0x10001);
    kxn::convert_fp16_to_float(wide.data() + 1, halves.data() + 1, 0x10000);
    for (std::uint32_t i = 0; i < 0x10000; ++i)
        ASSERT_EQ(fbits(wide[i + 1]), fbits(static_cast<float>(halves[i + 1]))) << hex(i);

    // The lengths lie on and beside multiples of 32, with 95 being 64 + 31, so whole blocks, short
    // tails and tails alone all occur. Length 0 must leave both guard elements untouched.
    for (std::size_t n : {0u, 1u, 5u, 31u, 32u, 33u, 64u, 95u, 1000u}) {
        SCOPED_TRACE("n " + std::to_string(n));
        std::vector<float> src(n + 1);
        for (auto &f : src)
            f = fval(rng());
        src[0] = 65520.0f; // sentinel outside the converted range
        // One guard element sits on each side of the n results, so a write before the start or
        // past the end changes 0xABCD and is caught.
        std::vector<Float16> dst(n + 2, H(0xABCD));
        kxn::convert_float_to_fp16(dst.data() + 1, src.data() + 1, n);
        EXPECT_EQ(dst[0].bits, 0xABCD);
        EXPECT_EQ(dst[n + 1].bits, 0xABCD);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(dst[i + 1].bits, kxn::fp16::from_float_bits_ref(fbits(src[i + 1])))
                << "index " << i << " float " << hex(fbits(src[i + 1]));

        // Widens what was just narrowed, so these inputs are limited to patterns that narrowing
        // can produce; the pass over all halves above covers the rest. The value -7 marks the
        // guard elements here.
        std::vector<float> back(n + 2, -7.0f);
        kxn::convert_fp16_to_float(back.data() + 1, dst.data() + 1, n);
        EXPECT_EQ(back[0], -7.0f);
        EXPECT_EQ(back[n + 1], -7.0f);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(fbits(back[i + 1]), fbits(static_cast<float>(dst[i + 1]))) << "index " << i;
    }
}

// ---------------------------------------------------------------------------------------------------
// Arithmetic

struct BinCase {
    // Operands and result are raw half patterns, compared exactly, so the sign of a zero and the
    // payload of a NaN are part of the expectation.
    std::uint16_t a, b, want;
    const char *why;
};

// The operator arrives as a plain function pointer, so callers must pass lambdas without captures.
// A failing row does not stop the others, and the operator text serves the message only.
void check_table(const char *op, Float16 (*fn)(Float16, Float16), const BinCase *cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(fn(H(c.a), H(c.b)).bits, c.want)
            << hex(c.a) << " " << op << " " << hex(c.b) << " (" << c.why << ") gave " << hex(fn(H(c.a), H(c.b)).bits);
    }
}

// Special operands come before arithmetic: the first NaN returns unchanged, even a signalling one,
// and a zero returns the other operand, so +0 + -0 is -0 where IEEE 754 rounding to nearest gives
// +0. From 12 exponents apart the larger operand returns as it is: 1 - 1.5 x 2^-12 stays 1,
// although 0x3BFF is nearer. At 11 apart, rounding still happens: 65504 + 16 is 2047.5 units of
// 32, ties to 2048 and overflows.
TEST(Float16Arith, AdditionTable) {
    static const BinCase cases[] = {
        {0x3C00, 0x3C00, 0x4000, "1 + 1"},
        {0x3C00, 0xC000, 0xBC00, "1 - 2"},
        {0x7BFF, 0x7BFF, 0x7C00, "overflow"},
        {0xFBFF, 0xFBFF, 0xFC00, "negative overflow"},
        {0x7BFF, 0x4C00, 0x7C00, "65504 + 16: tie to even reaches 2048, then infinity"},
        {0x7BFE, 0x4C00, 0x7BFE, "65472 + 16: tie to even stays"},
        {0x7BFF, 0x4BFF, 0x7BFF, "exponents 12 apart"},
        {0x7C00, 0xFC00, 0x7E00, "inf - inf"},
        {0xFC00, 0x7C00, 0x7E00, "-inf + inf"},
        {0x7C00, 0x7C00, 0x7C00, "inf + inf"},
        {0xFC00, 0xFC00, 0xFC00, "-inf + -inf"},
        {0xFC00, 0x7BFF, 0xFC00, "-inf + finite"},
        {0x3C00, 0x7C00, 0x7C00, "finite + inf"},
        {0x8000, 0xFC00, 0xFC00, "-0 + -inf"},
        {0x7E01, 0x3C00, 0x7E01, "NaN first comes back unchanged"},
        {0x3C00, 0xFD23, 0xFD23, "NaN second, sign and payload kept"},
        {0x7D00, 0x7E00, 0x7D00, "two NaNs: the first"},
        {0xFE00, 0x7C00, 0xFE00, "NaN + inf"},
        {0x7C00, 0x7D55, 0x7D55, "inf + NaN"},
        {0x0000, 0xFFFF, 0xFFFF, "zero + NaN"},
        {0x0000, 0x8000, 0x8000, "+0 + -0 gives the second"},
        {0x8000, 0x0000, 0x0000, "-0 + +0 gives the second"},
        {0x8000, 0x8000, 0x8000, "-0 + -0"},
        {0x8000, 0x3C00, 0x3C00, "zero first"},
        {0x3C00, 0x8000, 0x3C00, "zero second"},
        {0x0000, 0x8001, 0x8001, "zero + subnormal"},
        {0x3C00, 0x0C00, 0x3C00, "exponents 12 apart: the larger operand"},
        {0x0C00, 0x3C00, 0x3C00, "the same, larger second"},
        {0x3C00, 0x8E00, 0x3C00, "1 - 1.5 x 2^-12: gap rule, round to nearest would give 0x3BFF"},
        {0x3C00, 0x1000, 0x3C00, "1 + 2^-11: tie to even"},
        {0x3C01, 0x1000, 0x3C02, "tie to even, up"},
        {0x1000, 0x3C01, 0x3C02, "the same, larger second"},
        {0x3C00, 0x1001, 0x3C01, "above the tie"},
        {0x3BFF, 0x1000, 0x3C00, "exact carry into the exponent"},
        {0x3BFF, 0x0C00, 0x3C00, "tie rounds to 2048 and renormalizes"},
        {0x3C00, 0xBC00, 0x0000, "1 - 1 is +0"},
        {0xBC00, 0x3C00, 0x0000, "-1 + 1 is +0"},
        {0x3C01, 0xBC00, 0x1400, "cancellation to 2^-10"},
        {0x0200, 0x0100, 0x0300, "subnormal sum"},
        {0x8200, 0x8100, 0x8300, "negative subnormal sum"},
        {0x0001, 0x8002, 0x8001, "subnormal difference"},
        {0x0200, 0x0200, 0x0400, "subnormals sum to 2^-14"},
        {0x03FF, 0x0001, 0x0400, "largest subnormal + smallest"},
        {0x0401, 0x8400, 0x0001, "normal - normal to the smallest subnormal"},
        {0x0400, 0x83FF, 0x0001, "2^-14 - largest subnormal"},
    };
    check_table(
        "+", [](Float16 a, Float16 b) { return a + b; }, cases, std::size(cases));
}

// The rows agree with a + (-b), where negation flips just bit 15. Thus 0x0000 - 0x0000 is 0x0000 +
// 0x8000, and a zero first operand returns 0x8000. Equal nonzero operands still cancel to +0.
TEST(Float16Arith, SubtractionTable) {
    static const BinCase cases[] = {
        {0x3C00, 0x3C00, 0x0000, "1 - 1 is +0"},
        {0x0000, 0x0000, 0x8000, "0 - 0: zero first gives the negated second"},
        {0x8000, 0x0000, 0x8000, "-0 - 0"},
        {0x0000, 0x8000, 0x0000, "0 - -0"},
        {0x4000, 0x3C00, 0x3C00, "2 - 1"},
        {0x3C00, 0x4000, 0xBC00, "1 - 2"},
        {0x0401, 0x0400, 0x0001, "to the smallest subnormal"},
        {0x7C00, 0x7C00, 0x7E00, "inf - inf"},
        {0x7C00, 0xFC00, 0x7C00, "inf - -inf"},
        {0x7E00, 0x3C00, 0x7E00, "NaN first unchanged"},
        {0x3C00, 0x7E00, 0xFE00, "NaN second passes the addition with its sign flipped"},
    };
    check_table(
        "-", [](Float16 a, Float16 b) { return a - b; }, cases, std::size(cases));
}

TEST(Float16Arith, NegationFlipsTheSignOfEveryPattern) {
    // Zeros and NaNs are included, so negation must not canonicalize anything: 0x7E00 becomes
    // 0xFE00.
    for (std::uint32_t i = 0; i < 0x10000; ++i)
        ASSERT_EQ((-H(static_cast<std::uint16_t>(i))).bits, i ^ 0x8000u) << hex(i);
}

// A 22-bit significand product is rounded to 12 bits and then to 11. For 0x3C02 x 0x3FFF it is
// 1026 x 2047 = 2100222; dividing by 1024 gives 2050.998, rounded to 2051, and halving that gives
// the tie 1025.5, which goes to the even 1026, hence 0x4002. Rounding once would divide by 2048,
// get 1025.499 and keep 1025.
TEST(Float16Arith, MultiplicationTable) {
    static const BinCase cases[] = {
        {0x4000, 0x4200, 0x4600, "2 x 3"},
        {0xC000, 0x3800, 0xBC00, "-2 x 0.5"},
        {0x3C01, 0x3C01, 0x3C02, "(1 + 2^-10)^2, below the round bit"},
        {0x3C02, 0x3FFF, 0x4002, "double rounding: a single rounding would give 0x4001"},
        {0x5BFF, 0x5BFF, 0x7BFE, "255.875^2"},
        {0x7BFF, 0x4000, 0x7C00, "overflow"},
        {0x5C00, 0x5C00, 0x7C00, "256^2 overflows"},
        {0xDC00, 0x5C00, 0xFC00, "negative overflow"},
        {0x7C00, 0x0000, 0x7E00, "inf x 0"},
        {0x0000, 0xFC00, 0x7E00, "0 x -inf"},
        {0x8000, 0x7C00, 0x7E00, "-0 x inf"},
        {0xFC00, 0x3C00, 0xFC00, "-inf x 1"},
        {0xFC00, 0xFC00, 0x7C00, "-inf x -inf"},
        {0x7C00, 0xFC00, 0xFC00, "inf x -inf"},
        {0x7C00, 0x8001, 0xFC00, "inf x negative subnormal"},
        {0x7E05, 0x0000, 0x7E05, "NaN first, even times zero"},
        {0x0000, 0xFE05, 0xFE05, "NaN second, sign and payload kept"},
        {0x7C00, 0x7D00, 0x7D00, "inf x NaN"},
        {0x7D01, 0x7E02, 0x7D01, "two NaNs: the first"},
        {0x3C00, 0xFE00, 0xFE00, "1 x NaN"},
        {0x3C00, 0x8000, 0x8000, "1 x -0"},
        {0x8000, 0x8000, 0x0000, "-0 x -0"},
        {0x0000, 0xBC00, 0x8000, "0 x -1"},
        {0x0000, 0x0001, 0x0000, "0 x subnormal"},
        {0x0001, 0x3800, 0x0000, "2^-25 truncates to zero"},
        {0x8001, 0x3800, 0x8000, "negative, to -0"},
        {0x0003, 0x3800, 0x0001, "1.5 x 2^-24 truncates (round to nearest would give 0x0002)"},
        {0x0400, 0x3800, 0x0200, "normal to subnormal, exact"},
        {0x0403, 0x3800, 0x0201, "513.5 x 2^-24 truncates (round to nearest would give 0x0202)"},
        {0x0001, 0x0001, 0x0000, "subnormal squared"},
        {0x83FF, 0x03FF, 0x8000, "subnormals, negative"},
        {0x0001, 0x7800, 0x1800, "subnormal x 2^15 is normal"},
    };
    check_table(
        "x", [](Float16 a, Float16 b) { return a * b; }, cases, std::size(cases));
}

// When the exponents are at most 11 apart the float sum of two halves is exact, and the addition then
// rounds it once as the conversion from float does; the result is unchanged by the operand order.
TEST(Float16Arith, AdditionRoundsTheExactSumOnce) {
    support::Rng rng(4242);
    int checked = 0;
    for (int i = 0; i < (1 << 21); ++i) {
        const auto a = static_cast<std::uint16_t>(rng()), b = static_cast<std::uint16_t>(rng());
        // These operands follow rules of their own that float arithmetic does not share: +0 + -0
        // gives -0 here but +0 as a float sum.
        if (!is_finite(a) || !is_finite(b) || is_zero(a) || is_zero(b)) continue;
        // With a wider gap the addition returns the larger operand without rounding, so the float
        // sum is no guide. Up to 11 apart, two 11-bit significands span at most 23 bits with the
        // carry, which fits the float's 24.
        if (std::abs(exponent_of(a) - exponent_of(b)) > 11) continue;
        ++checked;
        const std::uint16_t want = float_to_fp16_rne(static_cast<float>(H(a)) + static_cast<float>(H(b))).bits;
        const std::uint16_t got = (H(a) + H(b)).bits;
        // Both operand orders are held to the same expected value, because the larger operand may
        // stand on either side.
        if (got != want || (H(b) + H(a)).bits != want)
            FAIL() << hex(a) << " + " << hex(b) << ": got " << hex(got) << " want " << hex(want);
    }
    // Guards against a filter that skips nearly everything, which would let the test pass without
    // having compared much.
    EXPECT_GT(checked, 1 << 18);
}

// Round a float to 12 significant bits, ties to even (the product's first rounding when it has 22 bits).
float round_to_12_bits(float f) {
    const std::uint32_t x = fbits(f);
    // Adds just under half of the dropped 12 bits, plus the lowest kept bit. On a tie the dropped
    // part is 0x800: with an even kept bit the sum is 0xFFF and nothing carries, with an odd one
    // it is 0x1000 and rounds up. A carry out of the fraction moves into the exponent, which is
    // the correct next power of two.
    return fval((x + 0x7FFu + ((x >> 12) & 1u)) & ~0xFFFu);
}

// The exact product of two halves fits a float. With a 21-bit significand product it is rounded once,
// as the conversion from float does (in the subnormal range too: round to 11 bits, then truncate). With
// 22 bits it is rounded first to 12 bits and then to 11, checked here for normal results.
TEST(Float16Arith, MultiplicationRoundsTwiceAgainstTheExactProduct) {
    support::Rng rng(99);
    int single = 0, twice = 0;
    for (int i = 0; i < (1 << 21); ++i) {
        // Clearing bit 14 keeps the exponent field of b at 15 or less, so b is finite and below 2
        // in magnitude. Few products then overflow, and many reach the subnormal range.
        const auto a = static_cast<std::uint16_t>(rng()), b = static_cast<std::uint16_t>(rng() & 0xBFFF);
        if (!is_finite(a) || !is_finite(b) || is_zero(a) || is_zero(b)) continue;
        const float exact = static_cast<float>(H(a)) * static_cast<float>(H(b));
        // The integer product of the significands picks the rounding rule: 1024 x 1024 = 2^20 has
        // 21 bits and is rounded once, while 2047 x 2047 = 4190209 has 22 and is rounded twice.
        const std::uint32_t P = kxn::fp16::decompose(a).m * kxn::fp16::decompose(b).m;
        std::uint16_t want;
        if (P < (1u << 21)) {
            want = float_to_fp16_rne(exact).bits;
            ++single;
        } else {
            const float once = round_to_12_bits(exact);
            // Subnormal results of the 22-bit case are left out. The test looks at the value after
            // the first rounding, so a product just under 2^-14 that rounds up to it is still
            // compared.
            if (std::fabs(once) < 0x1p-14f) continue;
            want = float_to_fp16_rne(once).bits;
            ++twice;
        }
        const std::uint16_t got = (H(a) * H(b)).bits;
        if (got != want) FAIL() << hex(a) << " x " << hex(b) << ": got " << hex(got) << " want " << hex(want);
    }
    // Each rounding path has its own minimum count, so neither can drop out unnoticed while the
    // other keeps the test busy.
    EXPECT_GT(single, 1 << 17);
    EXPECT_GT(twice, 1 << 17);
}

// ---------------------------------------------------------------------------------------------------
// Alternative form

TEST(Float16Alt, FromFloatTable) {
    // Exponent field 31 holds ordinary numbers here, in steps of 64 from 65536 (0x7C00) to 2047 x
    // 64 = 131008 (0x7FFF). 65568 is 1024.5 steps and ties down to 1024, 65632 is 1025.5 and ties
    // up to 1026. Larger values and infinities saturate with their sign, while a NaN of either
    // sign becomes 0x7FFF.
    static const FromFloatCase cases[] = {
        {0x3F800000, 0x3C00, "1.0: the standard conversion"},
        {0x80000000, 0x8000, "-0"},
        {0x477FE000, 0x7BFF, "65504"},
        {0x477FEFFF, 0x7BFF, "largest float below 65520"},
        {0x477FF000, 0x7C00, "65520 reads as 65536"},
        {0xC77FF000, 0xFC00, "-65520"},
        {0x47801000, 0x7C00, "65568: tie to even, down to 1024 x 64"},
        {0x47802000, 0x7C01, "65600"},
        {0x47803000, 0x7C02, "65632: tie to even, up"},
        {0x47FFE000, 0x7FFF, "131008"},
        {0xC7FFE000, 0xFFFF, "-131008"},
        {0x47FFE080, 0x7FFF, "just above 131008 saturates"},
        {0x48435000, 0x7FFF, "200000"},
        {0x7F800000, 0x7FFF, "+inf"},
        {0xFF800000, 0xFFFF, "-inf"},
        {0x7FC00000, 0x7FFF, "NaN"},
        {0xFFC00000, 0x7FFF, "negative NaN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.why) + " float " + hex(c.f));
        EXPECT_EQ(Float16::from_float_alt(fval(c.f)).bits, c.h);
    }
}

TEST(Float16Alt, ToFloatTable) {
    // Patterns with field 31 read as numbers: 0x7E00, a NaN in the standard form, is 1536 x 64 =
    // 98304. The lower rows match the standard widening. Expected floats are bit patterns so that
    // -0 is told apart from +0.
    static const struct {
        std::uint16_t h;
        std::uint32_t f;
    } cases[] = {
        {0x7C00, 0x47800000}, // 65536
        {0xFFFF, 0xC7FFE000}, // -131008
        {0x7E00, 0x47C00000}, // 98304
        {0xFC01, 0xC7802000}, // -65600
        {0x7BFF, 0x477FE000}, // 65504
        {0x3C00, 0x3F800000}, // 1.0
        {0x8000, 0x80000000}, // -0.0
        {0x0001, 0x33800000}, // 2^-24
    };
    for (const auto &c : cases)
        EXPECT_EQ(fbits(H(c.h).to_float_alt()), c.f) << hex(c.h);
}

// The form has no NaN or infinity, so every pattern survives the trip.
TEST(Float16Alt, EveryPatternRoundTrips) {
    // This includes the 2046 patterns that are NaNs in the standard form and are lost there.
    // 0x7FFF returns because 131008 is exactly representable, not because of saturation.
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
        const auto h = static_cast<std::uint16_t>(i);
        ASSERT_EQ(Float16::from_float_alt(H(h).to_float_alt()).bits, h) << hex(h);
    }
}

} // namespace
