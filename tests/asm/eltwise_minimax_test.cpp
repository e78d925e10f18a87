// The multiply, signed add and minimum / maximum tile arithmetic: the loops against their references over random
// codes and parameters (odd lengths, extreme fields), and the stated single values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "eltwise/eltwise.h"
#include "eltwise/eltwise_minimax.h"
#include "kernel_test_util.h"

namespace {

namespace mm = kxn::minimax_model;
using u8 = std::uint8_t;
using u16 = std::uint16_t;

template <typename T> std::vector<T> random_codes(std::mt19937 &rng, std::size_t n) {
    std::vector<T> v(n);
    for (auto &x : v)
        x = static_cast<T>(rng());
    return v;
}
// Fields drawn wide, with their extremes more often than chance would give them.
std::int32_t field(std::mt19937 &rng, std::int32_t lo, std::int32_t hi) {
    switch (rng() % 6) {
    case 0:
        return lo;
    case 1:
        return hi;
    default:
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
    }
}

KERNEL_TARGET_SUITE(EltwiseTileArith);

TEST_P(EltwiseTileArith, LoopsMatchTheirReferences) {
    auto rng = kernel_test::seeded_rng();
    for (int iter = 0; iter < 300; ++iter) {
        const std::size_t n = 1 + rng() % 700;
        const auto a8 = random_codes<u8>(rng, n), b8 = random_codes<u8>(rng, n);
        const auto a16 = random_codes<u16>(rng, n), b16 = random_codes<u16>(rng, n);
        {
            const std::int32_t m = field(rng, -32768, 32767), c = field(rng, -32768, 65535),
                               o = field(rng, -32768, 32767);
            const std::uint32_t zp = rng() & 0xFFFF, s = static_cast<std::uint32_t>(field(rng, 0, 20));
            std::vector<u8> got(n + 1, 0xA5), want(n + 1, 0xA5);
            elementwise_mul_rounded_u8(got.data(), a8.data(), b8.data(), std::uint32_t(n), m, zp, c, o, s);
            kxn::ref::elementwise_mul_rounded_u8(want.data(), a8.data(), b8.data(), std::uint32_t(n), m, zp, c, o, s);
            ASSERT_EQ(got, want) << "mul rounded m " << m << " c " << c << " o " << o << " s " << s;
        }
        {
            const auto sa = random_codes<std::int16_t>(rng, n), sb = random_codes<std::int16_t>(rng, n);
            // Every multiplier word: a fraction of 2^31, unsigned.
            const auto m = static_cast<std::uint32_t>(field(rng, INT32_MIN, INT32_MAX));
            std::vector<std::int16_t> got(n), want(n);
            elementwise_mul_flat_i16(got.data(), sa.data(), sb.data(), std::uint32_t(n), m);
            kxn::ref::elementwise_mul_flat_i16(want.data(), sa.data(), sb.data(), std::uint32_t(n), m);
            ASSERT_EQ(got, want) << "mul i16 m " << m;
            const std::int32_t ma0 = field(rng, -32768, 32767), ma1 = field(rng, -32768, 32767),
                               mb0 = field(rng, -32768, 32767), mb1 = field(rng, -32768, 32767);
            const auto s = static_cast<std::uint32_t>(field(rng, 0, 40));
            elementwise_addsub_flat_i16(got.data(), sa.data(), sb.data(), std::uint32_t(n), ma0, ma1, mb0, mb1, s);
            kxn::ref::elementwise_addsub_flat_i16(want.data(), sa.data(), sb.data(), std::uint32_t(n), ma0, ma1, mb0,
                                                  mb1, s);
            ASSERT_EQ(got, want) << "add i16 m " << ma0 << " " << ma1 << " " << mb0 << " " << mb1 << " s " << s;
        }
        {
            // Shifts below 16 (each its own rounding) as often as the rest of the byte's range.
            const auto group = [&] {
                const std::int32_t shift = rng() % 2 != 0 ? field(rng, 0, 16) : field(rng, 0, 255);
                return kxn::MinimaxU8Group{field(rng, -128, 127), static_cast<std::uint32_t>(shift),
                                           field(rng, -32768, 32767), field(rng, -32768, 32767),
                                           field(rng, -32768, 32767)};
            };
            const kxn::MinimaxU8Params p{group(), group(), static_cast<std::uint32_t>(rng() % 2)};
            std::vector<u8> got(n + 1, 0x5A), want(n + 1, 0x5A);
            elementwise_minimax_u8(got.data(), a8.data(), b8.data(), std::uint32_t(n), &p);
            kxn::ref::elementwise_minimax_u8(want.data(), a8.data(), b8.data(), std::uint32_t(n), &p);
            ASSERT_EQ(got, want) << "minimax u8";
        }
        {
            // The masked add over runs longer than the kernel's staging buffer; multipliers within the flat
            // add's precondition (a ma + b mb below 2^32).
            const std::size_t len = n * 4;
            const auto a = random_codes<u16>(rng, len), b = random_codes<u16>(rng, len);
            const auto ma = static_cast<std::uint32_t>(field(rng, 0, 32767)),
                       mb = static_cast<std::uint32_t>(field(rng, 0, 32767)),
                       mask = static_cast<std::uint32_t>(field(rng, 0, 0xFFFF)),
                       s = static_cast<std::uint32_t>(field(rng, 0, 15));
            const std::int32_t o = field(rng, INT32_MIN / 2, INT32_MAX / 2);
            std::vector<u16> got(len), want(len);
            elementwise_add_masked_flat_u16(got.data(), a.data(), b.data(), std::uint32_t(len), ma, mb, s, o, mask);
            kxn::ref::elementwise_add_masked_flat_u16(want.data(), a.data(), b.data(), std::uint32_t(len), ma, mb, s, o,
                                                      mask);
            ASSERT_EQ(got, want) << "masked add mask " << mask << " ma " << ma << " mb " << mb;
        }
        if (iter % 10 == 0) {
            // bcd1: b's channel 0 of each position against every channel of groups of d blocks.
            struct alignas(128) Block {
                u8 codes[2048];
            };
            const std::uint32_t groups = 1 + rng() % 3, d = 1 + rng() % 3;
            std::vector<Block> a(groups * d), b(groups), got(groups * d), want(groups * d);
            for (auto *blocks : {&a, &b})
                for (Block &blk : *blocks)
                    for (u8 &x : blk.codes)
                        x = static_cast<u8>(rng());
            const auto table = [](std::vector<Block> &v) {
                std::vector<u8 *> t;
                for (Block &blk : v)
                    t.push_back(blk.codes);
                return t;
            };
            const auto ta = table(a), tb = table(b), tg = table(got), tw = table(want);
            const std::int32_t m = field(rng, -32768, 32767), c = field(rng, -32768, 65535),
                               o = field(rng, -32768, 32767);
            const std::uint32_t zp = rng() & 0xFFFF, s = static_cast<std::uint32_t>(field(rng, 0, 20));
            elementwise_mulbcd1_rounded_crouton_u8(tg.data(), ta.data(), tb.data(), groups, d, m, zp, c, o, s);
            kxn::ref::elementwise_mulbcd1_rounded_crouton_u8(tw.data(), ta.data(), tb.data(), groups, d, m, zp, c, o,
                                                             s);
            for (std::size_t k = 0; k < got.size(); ++k)
                ASSERT_TRUE(std::equal(got[k].codes, got[k].codes + 2048, want[k].codes))
                    << "bcd1 block " << k << " of " << groups << " x " << d;
        }
        {
            const kxn::MinimaxU16Params p{field(rng, INT32_MIN, INT32_MAX), field(rng, INT32_MIN, INT32_MAX),
                                          field(rng, INT32_MIN, INT32_MAX), field(rng, INT32_MIN, INT32_MAX),
                                          field(rng, -32768, 32767),        field(rng, -32768, 32767),
                                          field(rng, INT32_MIN, INT32_MAX)};
            std::vector<u16> got(n), want(n);
            elementwise_minimax_u16(got.data(), a16.data(), b16.data(), std::uint32_t(n), &p);
            kxn::ref::elementwise_minimax_u16(want.data(), a16.data(), b16.data(), std::uint32_t(n), &p);
            ASSERT_EQ(got, want) << "minimax u16";
        }
    }
}

// An exact half of 2^15 (D M = 3 x 2^14) rounds up in the block kernels' form and down in the tile form;
// with zero points 0, 255 x 255 wraps to -511 in the 16-bit lane.
TEST(EltwiseTileArithValues, RoundingFormsAndWrap) {
    // D = a b with both zero points 0: a = 3, b = 1, M = 2^14 gives D M = 3 x 2^14.
    EXPECT_EQ(mm::mul_rounded_u8(3, 1, 16384, 0, 0, 0, 0), 1);
    EXPECT_EQ(kxn::elt_model::mul_u8(3, 1, 16384, 0, 0, 0, 0), 2);
    // -511 x 2^14 / 2^15 = -255.5, plus 300 and the bias just below a half: 44 (the wrap shows).
    EXPECT_EQ(mm::mul_rounded_u8(255, 255, 16384, 0, 0, 300, 0), 44);
    EXPECT_EQ(mm::mul_rounded_u8(255, 255, 16384, 0, 0, 0, 0), 0);
}

// The signed 16-bit multiply's word is a fraction of 2^31 read unsigned: gains 0.5, 1, 1.5 and just below 2
// give a b times the gain, rounded to nearest (a half up) and saturated; from 2^31 on the word is never a
// negative gain.
TEST(EltwiseTileArithValues, SignedMultiplyGainsBelowAtAndAboveOne) {
    struct Case {
        std::int16_t a, b;
        std::uint32_t m;
        std::int16_t want;
    };
    const Case cases[] = {
        {100, 200, 0x40000000u, 10000},   {100, 200, 0x80000000u, 20000},   {100, 200, 0xC0000000u, 30000},
        {-100, 200, 0xC0000000u, -30000}, {7, 3, 0xC0000000u, 32},          {-7, 3, 0xC0000000u, -31},
        {100, 200, 0xFFFFFFFFu, 32767},   {-100, 200, 0xFFFFFFFFu, -32768}, {-32768, -32768, 0xFFFFFFFFu, 32767},
        {1, 1, 0xFFFFFFFFu, 2},
    };
    for (const Case &c : cases) {
        std::int16_t got = 0, want = 0;
        elementwise_mul_flat_i16(&got, &c.a, &c.b, 1, c.m);
        kxn::ref::elementwise_mul_flat_i16(&want, &c.a, &c.b, 1, c.m);
        EXPECT_EQ(got, c.want) << c.a << " x " << c.b << " x " << c.m << " / 2^31";
        EXPECT_EQ(want, c.want) << c.a << " x " << c.b << " x " << c.m << " / 2^31 (reference)";
    }
}

// The masked add complements b; the signed 16-bit add: the 32-bit saturation before the shift shows where the exact sum
// 2^31 would give one more; the shift floors; the odd index takes the odd multipliers; shifts above 31 act as 31.
TEST(EltwiseTileArithValues, AddStatedValues) {
    // (-32768)(-32768) twice is 2^31: saturated to 2^31 - 1, then >> 17 gives 16383 (exactly: 16384).
    EXPECT_EQ(mm::addsub_i16(-32768, -32768, -32768, -32768, 17), 16383);
    // -3 >> 1 floors to -2; -1 >> 40 (as 31) stays -1.
    EXPECT_EQ(mm::addsub_i16(-3, 0, 1, 0, 1), -2);
    EXPECT_EQ(mm::addsub_i16(-1, 0, 1, 0, 40), -1);
    EXPECT_EQ(mm::addsub_i16(1000, 1000, 100, 100, 0), 32767);
    EXPECT_EQ(mm::addsub_i16(1000, -1000, 100, 100, 0), 0);
    // Multipliers count their low 16 bits, signed: 0x1FFFF is -1.
    EXPECT_EQ(mm::addsub_i16(7, 0, 0x1FFFF, 0, 0), -7);
    const std::int16_t a[4] = {10, 10, -10, -10}, b[4] = {1, 1, 1, 1};
    std::int16_t out[4] = {};
    elementwise_addsub_flat_i16(out, a, b, 4, 1, 2, 3, -3, 0);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 4), (std::vector<std::int16_t>{13, 17, -7, -23}));
    // The masked unsigned add complements b first: 0 becomes 65535, and (65535 x 2) / 2 is 65535.
    std::uint16_t u = 0;
    const std::uint16_t zero = 0;
    elementwise_add_masked_flat_u16(&u, &zero, &zero, 1, 0, 2, 0, 0, 0xFFFF);
    EXPECT_EQ(u, 65535);
    elementwise_add_masked_flat_u16(&u, &zero, &zero, 1, 0, 2, 0, 0, 0);
    EXPECT_EQ(u, 0);
    const std::int16_t lowest[2] = {-32768, -32768};
    elementwise_addsub_flat_i16(out, lowest, lowest, 2, -32768, -32768, -32768, -32768, 17);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 2), (std::vector<std::int16_t>{16383, 16383}));
}

// Identity groups (m8 1, i = -offset, m16 32767, o = offset, s 0) give the plain maximum or minimum; an
// equal comparison in 16 bits takes b.
TEST(EltwiseTileArithValues, MinimaxStatedValues) {
    const kxn::MinimaxU8Group g{1, 0, -10, 32767, 10};
    kxn::MinimaxU8Params p{g, g, 0};
    for (int a : {0, 9, 10, 11, 100, 255})
        for (int b : {0, 10, 50, 254}) {
            p.select_min = 0;
            EXPECT_EQ(mm::minimax_u8(a, b, p), std::max(a, b)) << a << " " << b;
            p.select_min = 1;
            EXPECT_EQ(mm::minimax_u8(a, b, p), std::min(a, b)) << a << " " << b;
        }
    // C_a = C_b = 1, T = 0: a = b compares equal and takes b (whose requantization differs: O_b).
    const kxn::MinimaxU16Params q{1 << 15, 0, 1 << 15, 8 * 100, 1, 1, 0};
    EXPECT_EQ(mm::minimax_u16(40000, 40000, q), (7232 + 800 + 4) >> 3);
    EXPECT_EQ(mm::minimax_u16(40001, 40000, q), (7233 + 4) >> 3);
}

} // namespace
