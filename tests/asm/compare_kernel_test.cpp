// The tile comparison kernels against their scalar references, bit for bit on the best and the fallback
// targets, and the multipliers that put two scales on one grid.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "compare/compare.h"
#include "kernel_test_util.h"

namespace {

using kxn::compare::Rel;
// Equal inputs are what tell lt from le and gt from ge, so the tests below plant ties on purpose.
// A relation added to Rel has to be added here by hand to be covered.
constexpr Rel kRels[] = {Rel::eq, Rel::ne, Rel::lt, Rel::le, Rel::gt, Rel::ge};

KERNEL_TARGET_SUITE(CompareKernel);

// Multiplier and offset for the first input, then for the second, in the order the kernels take
// them.
struct Params {
    std::int32_t m1, o1, m2, o2;
};

// Equal scales (no rescaling), scales apart either way, and offsets beyond the code range.
std::vector<Params> params() {
    // The first scale is the larger, so m1 is the unit and m2 half of it; the next line gives the
    // mirrored pair.
    const auto half = kxn::compare::compare_multipliers(0.5f, 0.25f);
    const auto twice = kxn::compare::compare_multipliers(0.25f, 0.5f);
    // 0.29 / 0.37 is about 0.78, not a power of two, so rounding in the rescale comes into play.
    const auto odd = kxn::compare::compare_multipliers(0.37f, 0.29f);
    // 70000 lies above the largest 16-bit code, 65535, and -5 below the smallest. The last row
    // puts the multipliers at the ends of the int32 range, where both forms must still agree.
    return {{1, 1, 1, 1},
            {1, 120, 1, 130},
            {half.m1, 128, half.m2, 120},
            {twice.m1, 3, twice.m2, 250},
            {odd.m1, 70000, odd.m2, -5},
            {INT32_MIN, 0, INT32_MAX, 0}};
}

TEST_P(CompareKernel, EightBitMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    alignas(128) std::uint8_t a[2048], b[2048], fast[2048], ref[2048];
    for (int count : {16, 6, 2, 1, 0})
        for (const Params &p : params())
            for (Rel r : kRels) {
                for (int i = 0; i < 2048; ++i) {
                    // One generator runs through all the loops, so each combination gets new
                    // codes.
                    a[i] = std::uint8_t(rng());
                    // Many near and exact ties.
                    b[i] = i % 3 == 0 ? a[i] : std::uint8_t(a[i] + int(rng() % 5) - 2);
                    // Both outputs start from the same pattern, so a byte written by only one
                    // form, such as one past the count, shows up as a difference.
                    fast[i] = ref[i] = 0xAA;
                }
                kxn::compare::compare_tile_u8(r, fast, a, b, count, p.m1, p.o1, p.m2, p.o2);
                kxn::compare::ref::compare_tile_u8(r, ref, a, b, count, p.m1, p.o1, p.m2, p.o2);
                // All 2048 bytes are checked whatever the count; at count 0 this compares the
                // untouched buffers.
                for (int i = 0; i < 2048; ++i)
                    ASSERT_EQ(fast[i], ref[i]) << "byte " << i << " count " << count << " rel " << int(r) << " m1 "
                                               << p.m1 << " a " << int(a[i]) << " b " << int(b[i]);
            }
}

TEST_P(CompareKernel, SixteenBitMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    alignas(128) std::uint16_t a[1024], b[1024];
    alignas(128) std::uint8_t fast[2048], ref[2048];
    for (int count : {16, 6, 2})
        for (const Params &p : params())
            for (Rel r : kRels) {
                for (int i = 0; i < 1024; ++i) {
                    a[i] = std::uint16_t(rng());
                    // The step is -2 to 2 and wraps at the ends of the range: a code of 0 less 2
                    // becomes 65534, so near ties also include the farthest apart codes.
                    b[i] = i % 3 == 0 ? a[i] : std::uint16_t(a[i] + int(rng() % 5) - 2);
                }
                // The outputs need their own loop: they have 2048 bytes, the inputs 1024 codes.
                for (int i = 0; i < 2048; ++i)
                    fast[i] = ref[i] = 0xAA;
                kxn::compare::compare_tile_u16(r, fast, a, b, count, p.m1, p.o1, p.m2, p.o2);
                kxn::compare::ref::compare_tile_u16(r, ref, a, b, count, p.m1, p.o1, p.m2, p.o2);
                for (int i = 0; i < 2048; ++i)
                    ASSERT_EQ(fast[i], ref[i]) << "byte " << i << " count " << count << " rel " << int(r);
            }
}

// The 16-bit rows come out in 8-bit column order, and only the first half of each 256-byte output row.
TEST_P(CompareKernel, SixteenBitRowOrder) {
    alignas(128) std::uint16_t a[128], b[128];
    for (int i = 0; i < 128; ++i) {
        a[i] = std::uint16_t(i);
        b[i] = 37; // Less: true exactly for codes below 37
    }
    alignas(128) std::uint8_t out[256];
    for (auto &x : out)
        x = 0xAA;
    // A count of 2 takes 128 codes and covers one 256-byte output row.
    kxn::compare::compare_tile_u16(Rel::lt, out, a, b, 2, 1, 0, 1, 0);
    for (int p = 0; p < 128; ++p) {
        // Each block of 64 codes comes out evens first, then odds. Byte 18 holds code 36 and is
        // true, byte 19 holds 38 and is false; byte 49 holds 35 and byte 50 holds 37, so the ones
        // are bytes 0 to 18 and 32 to 49.
        const int code = p < 32   ? 2 * p
                         : p < 64 ? 2 * (p - 32) + 1
                         : p < 96 ? 64 + 2 * (p - 64)
                                  : 64 + 2 * (p - 96) + 1;
        EXPECT_EQ(out[p], code < 37 ? 1 : 0) << "byte " << p;
    }
    for (int p = 128; p < 256; ++p)
        EXPECT_EQ(out[p], 0xAA) << "byte " << p;
}

TEST_P(CompareKernel, Int32RowMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    alignas(128) std::int32_t a0[64], a1[64], b0[64], b1[64];
    // Neither output is prefilled, so the check relies on both forms writing all 128 bytes.
    alignas(128) std::uint8_t fast[128], ref[128];
    for (Rel r : kRels)
        for (int rep = 0; rep < 20; ++rep) {
            for (int i = 0; i < 64; ++i) {
                // Full-range values of both signs: a comparison done by a plain 32-bit subtraction
                // would overflow on many of these pairs.
                a0[i] = std::int32_t(rng());
                a1[i] = std::int32_t(rng() % 5) - 2;
                // Odd positions tie exactly, even ones are almost surely far apart; the second
                // pair of vectors stays within -2 to 2 for frequent ties.
                b0[i] = i % 2 ? a0[i] : std::int32_t(rng());
                b1[i] = std::int32_t(rng() % 5) - 2;
            }
            kxn::compare::compare_row_i32(r, fast, a0, a1, b0, b1);
            kxn::compare::ref::compare_row_i32(r, ref, a0, a1, b0, b1);
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ(fast[i], ref[i]) << "byte " << i << " rel " << int(r);
        }
}

TEST(CompareMultipliers, Cases) {
    using kxn::compare::compare_multipliers;
    using kxn::compare::kUnitMultiplier;
    struct Case {
        float s1, s2;
        std::int32_t m1, m2;
    };
    // Equal scales give 1 and 1, not two units. In the 0.1 case the ratio is divided in float
    // before widening, and the product is truncated; changing either step could shift the expected
    // integer.
    const Case cases[] = {
        {0.5f, 0.5f, 1, 1},
        {0.5f, 0.25f, kUnitMultiplier, kUnitMultiplier / 2},
        {1.0f, 0.1f, kUnitMultiplier, std::int32_t(double(0.1f / 1.0f) * kUnitMultiplier)},
        // A ratio above 1 whose multiplier still fits keeps the unit on the first input.
        {1.0f, 1.00001f, kUnitMultiplier, std::int32_t(double(1.00001f) * kUnitMultiplier)},
        // Beyond: the unit moves to the second input.
        {0.25f, 0.5f, kUnitMultiplier / 2, kUnitMultiplier},
    };
    for (const Case &c : cases) {
        const auto m = compare_multipliers(c.s1, c.s2);
        EXPECT_EQ(m.m1, c.m1) << c.s1 << " " << c.s2;
        EXPECT_EQ(m.m2, c.m2) << c.s1 << " " << c.s2;
    }
    // A = B = 380 for real 1.5 on both sides at scales 0.5 and 0.25.
    const auto m = compare_multipliers(0.5f, 0.25f);
    // Code 3 at scale 0.5 and code 6 at scale 0.25 are both 1.5, so they must land on the same
    // integer for eq to hold.
    EXPECT_EQ(kxn::compare::rescaled(kxn::compare::centred(3, 0), m.m1), 380);
    EXPECT_EQ(kxn::compare::rescaled(kxn::compare::centred(6, 0), m.m2), 380);
    // One code higher is 2.0. 380 x 4 / 3 is 506.67, so 507 also pins the rounding.
    EXPECT_EQ(kxn::compare::rescaled(kxn::compare::centred(4, 0), m.m1), 507);
}

} // namespace
