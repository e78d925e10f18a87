// The rectifier kernels against their scalar references, bit for bit on every compiled target: random codes
// and parameter words over their whole ranges (shifts beyond 31 among them), fp16 operands from a table of
// special codes (signed zeros, subnormals, infinities, NaN) and random ones. Where a 32-bit sum of the
// 16-bit per-channel kernel would wrap, the result is checked against the exact value of its formula.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "prelu/prelu.h"

namespace {

KERNEL_TARGET_SUITE(PreluKernels);

constexpr std::uint16_t kSpecial[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x83FF, 0x7BFF, 0xFBFF, 0x7C00,
                                      0xFC00, 0x7E00, 0x7C01, 0xFE01, 0x3C00, 0xBC00, 0x3555, 0xC500, 0x0400};

template <typename T> std::vector<T> random_codes(std::mt19937 &rng, std::size_t n) {
    std::uniform_int_distribution<unsigned> d(0, (1u << (8 * sizeof(T))) - 1);
    std::vector<T> v(n);
    for (auto &x : v)
        x = static_cast<T>(d(rng));
    return v;
}
std::vector<std::uint16_t> halves(std::mt19937 &rng, std::size_t n) {
    std::vector<std::uint16_t> v = random_codes<std::uint16_t>(rng, n);
    for (std::size_t i = 0; i < n; ++i)
        if (i % 3 == 0) v[i] = kSpecial[(i / 3) % std::size(kSpecial)];
    return v;
}
// Block tables over consecutive 2048-byte blocks of a buffer.
template <typename T> std::vector<void *> table(std::vector<T> &buf) {
    std::vector<void *> t;
    for (std::size_t i = 0; i < buf.size() * sizeof(T) / 2048; ++i)
        t.push_back(reinterpret_cast<unsigned char *>(buf.data()) + 2048 * i);
    return t;
}
template <typename T>::testing::AssertionResult same(const std::vector<T> &got, const std::vector<T> &want) {
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << unsigned(got[i]) << " where the reference gave " << unsigned(want[i]);
    return ::testing::AssertionSuccess();
}

TEST_P(PreluKernels, PerChannel16BitBlocks) {
    auto rng = kernel_test::seeded_rng();
    struct Row {
        std::uint32_t sh, depth, columns, in_dblocks, out_dblocks;
    };
    const Row rows[] = {{15, 64, 3, 2, 2}, {0, 40, 2, 2, 3}, {7, 32, 4, 1, 1}, {40, 20, 1, 1, 2}};
    for (const Row &r : rows) {
        const std::uint32_t dblocks = (r.depth + 31) / 32;
        std::vector<std::uint16_t> in = random_codes<std::uint16_t>(rng, 1024 * std::size_t(r.columns) * r.in_dblocks);
        std::vector<std::uint32_t> scales(32 * dblocks);
        for (auto &s : scales)
            s = static_cast<std::uint32_t>(rng());
        std::vector<std::uint16_t> got(1024 * std::size_t(r.columns) * r.out_dblocks, 0x5A5A), want = got;
        const auto zi = static_cast<std::uint32_t>(rng() & 0xFFFF);
        const auto zo = static_cast<std::int32_t>(rng() % 70000) - 2000;
        auto ti = table(in), tg = table(got), tw = table(want);
        prelu_h_111d(tg.data(), ti.data(), scales.data(), r.sh, r.depth, r.columns, zi, zo, r.in_dblocks,
                     r.out_dblocks);
        kxn::ref::prelu_h_111d(tw.data(), ti.data(), scales.data(), r.sh, r.depth, r.columns, zi, zo, r.in_dblocks,
                               r.out_dblocks);
        EXPECT_TRUE(same(got, want)) << "sh " << r.sh << " depth " << r.depth;
    }
}

// P = 65535 at sh = 0 doubles the difference from the zero point twice over: the exact result of every code
// well above it is past 65535, where a 32-bit sum would have wrapped to a negative value and given 0.
TEST_P(PreluKernels, PerChannel16BitSaturatesWhereA32BitSumWraps) {
    std::vector<std::uint16_t> in(1024), out(1024);
    for (unsigned i = 0; i < 1024; ++i)
        in[i] = static_cast<std::uint16_t>(40000 + i * 20);
    std::vector<std::uint32_t> scales(32, 0x7FFFu << 16 | 0xFFFFu);
    void *ti[1] = {in.data()}, *to[1] = {out.data()};
    prelu_h_111d(to, ti, scales.data(), 0, 32, 1, 100, 300, 1, 1);
    for (unsigned i = 0; i < 1024; ++i)
        ASSERT_EQ(out[i], 65535) << i;
    // The negative branch with a negative alpha (N > 0) rises above 65535 the same way.
    for (unsigned i = 0; i < 1024; ++i)
        in[i] = static_cast<std::uint16_t>(i % 2);
    prelu_h_111d(to, ti, scales.data(), 0, 32, 1, 65535, 65535, 1, 1);
    for (unsigned i = 0; i < 1024; ++i)
        ASSERT_EQ(out[i], 65535) << i;
}

kxn::PreluU8Words random_u8_words(std::mt19937 &rng) {
    kxn::PreluU8Words w{};
    for (auto &p : w.p)
        p = static_cast<std::int32_t>(rng());
    w.p[2] = static_cast<std::int32_t>(rng() % 40) - 4;
    w.p[3] = static_cast<std::int32_t>(rng() % 40) - 4;
    w.p[4] = static_cast<std::int32_t>(rng() % 256);
    w.p[5] = static_cast<std::int32_t>(rng() % 256);
    w.p[6] = static_cast<std::int32_t>(rng() % 256);
    w.p[8] = static_cast<std::int32_t>(rng() % 65536) - 32768;
    w.p[10] = static_cast<std::int32_t>(rng() % 20) - 2;
    return w;
}

TEST_P(PreluKernels, EightBitBlocksAndTiles) {
    auto rng = kernel_test::seeded_rng();
    for (int round = 0; round < 24; ++round) {
        kxn::PreluU8Words w = random_u8_words(rng);
        if (round % 3 == 0) w.p[2] = w.p[3] = 0;
        // Nine columns take the kernels' tabulated walk, three the direct one.
        const std::uint32_t dblocks = 2, columns = round % 2 == 0 ? 9 : 3;
        std::vector<std::uint8_t> in = random_codes<std::uint8_t>(rng, 2048 * dblocks * columns);
        std::vector<std::uint8_t> alpha = random_codes<std::uint8_t>(rng, 32 * dblocks);
        std::vector<std::uint16_t> salpha16 = random_codes<std::uint16_t>(rng, 32 * dblocks);
        const auto *salpha = reinterpret_cast<const std::int16_t *>(salpha16.data());
        const auto offsets = static_cast<std::uint32_t>(w.p[4] | w.p[6] << 8 | w.p[5] << 16);
        const auto shifts =
            static_cast<std::uint32_t>(std::min(std::max(w.p[2], 0), 31) << 16 | std::min(std::max(w.p[3], 0), 31));
        std::vector<std::uint8_t> got(in.size()), want(in.size());
        auto ti = table(in), tg = table(got), tw = table(want);
        vexa_prelu_u8(tg.data(), ti.data(), alpha.data(), columns, dblocks, offsets, w.p[1], w.p[0], shifts);
        kxn::ref::vexa_prelu_u8(tw.data(), ti.data(), alpha.data(), columns, dblocks, offsets, w.p[1], w.p[0], shifts);
        EXPECT_TRUE(same(got, want)) << "unscaled blocks, round " << round;
        const auto p10 = static_cast<std::uint32_t>(std::max(w.p[10], 0));
        vexa_prelu_u8_scaled(tg.data(), ti.data(), salpha, columns, dblocks, offsets, w.p[8], p10);
        kxn::ref::vexa_prelu_u8_scaled(tw.data(), ti.data(), salpha, columns, dblocks, offsets, w.p[8], p10);
        EXPECT_TRUE(same(got, want)) << "scaled blocks, round " << round;

        std::vector<std::uint8_t> atile = random_codes<std::uint8_t>(rng, 2048), tgot(2048), twant(2048);
        prelu_u8_tile(tgot.data(), in.data(), atile.data(), &w);
        kxn::ref::prelu_u8_tile(twant.data(), in.data(), atile.data(), &w);
        EXPECT_TRUE(same(tgot, twant)) << "unscaled tile, round " << round;
        // The 256 results of one alpha: the reference's codes, and the tile's for a tile of that alpha.
        const std::uint32_t a = rng();
        std::vector<std::uint8_t> cgot(256), cwant(256), codes(2048), lanes(2048, std::uint8_t(a));
        for (unsigned i = 0; i < 2048; ++i)
            codes[i] = static_cast<std::uint8_t>(i);
        prelu_u8_codes(cgot.data(), a, &w);
        kxn::ref::prelu_u8_codes(cwant.data(), a, &w);
        EXPECT_TRUE(same(cgot, cwant)) << "codes of one alpha, round " << round;
        kxn::ref::prelu_u8_tile(twant.data(), codes.data(), lanes.data(), &w);
        for (unsigned i = 0; i < 2048; ++i)
            ASSERT_EQ(cwant[i % 256], twant[i]) << "code " << i % 256 << ", round " << round;
        std::vector<std::uint16_t> lo = random_codes<std::uint16_t>(rng, 1024),
                                   hi = random_codes<std::uint16_t>(rng, 1024);
        prelu_u8_scaled_tile(tgot.data(), in.data(), reinterpret_cast<const std::int16_t *>(lo.data()),
                             reinterpret_cast<const std::int16_t *>(hi.data()), &w);
        kxn::ref::prelu_u8_scaled_tile(twant.data(), in.data(), reinterpret_cast<const std::int16_t *>(lo.data()),
                                       reinterpret_cast<const std::int16_t *>(hi.data()), &w);
        EXPECT_TRUE(same(tgot, twant)) << "scaled tile, round " << round;
    }
}

// The per-channel 8-bit blocks at the ends of their words: multipliers at the 32-bit limits (the one product
// past 2^62 among them), shifts of 0 and 31 and beyond, offsets at 0 and 255 and an output offset above a
// byte, scaled multipliers at the 16-bit limits, final shifts of 0, 15 and beyond. Every input code lies in
// each block, every alpha code and the prescaled extremes among the channels, and the block table runs
// backwards through its buffer, so that each block is found through the table.
TEST_P(PreluKernels, EightBitBlocksAtTheirWordLimits) {
    auto rng = kernel_test::seeded_rng();
    struct Row {
        std::int32_t p0, p1;
        std::uint32_t p2, p3, p4, p5, p6;
        std::int32_t p8;
        std::uint32_t p10;
    };
    const Row rows[] = {
        {INT32_MIN, INT32_MIN, 31, 31, 0, 0, 0, -32768, 0},
        {INT32_MAX, INT32_MIN, 0, 31, 255, 255, 255, 32767, 15},
        {INT32_MIN, INT32_MAX, 31, 0, 128, 65535, 0, -1, 40},
        {1 << 30, -(1 << 30), 7, 9, 1, 70, 254, 16384, 7},
        {0, 1, 65535, 65535, 255, 0, 128, 0, 1},
    };
    const std::uint32_t dblocks = 3, columns = 2, blocks = dblocks * columns;
    for (const Row &r : rows) {
        std::vector<std::uint8_t> in(2048 * blocks);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<std::uint8_t>(i % 2048 / 8 + i / 2048 * 37);
        std::vector<std::uint8_t> alpha = random_codes<std::uint8_t>(rng, 32 * dblocks);
        std::vector<std::int16_t> salpha(32 * dblocks);
        for (auto &a : salpha)
            a = static_cast<std::int16_t>(rng());
        alpha[0] = 0, alpha[1] = 255, alpha[33] = static_cast<std::uint8_t>(r.p6);
        salpha[0] = -32768, salpha[1] = 32767, salpha[35] = -1, salpha[70] = 0;
        std::vector<std::uint8_t> got(in.size(), 0xA5), want(in.size(), 0x5A);
        auto ti = table(in), tg = table(got), tw = table(want);
        std::reverse(ti.begin(), ti.end());
        std::reverse(tg.begin(), tg.end());
        std::reverse(tw.begin(), tw.end());
        const std::uint32_t offsets = r.p4 | r.p6 << 8 | r.p5 << 16, shifts = r.p2 << 16 | r.p3;
        vexa_prelu_u8(tg.data(), ti.data(), alpha.data(), columns, dblocks, offsets, r.p1, r.p0, shifts);
        kxn::ref::vexa_prelu_u8(tw.data(), ti.data(), alpha.data(), columns, dblocks, offsets, r.p1, r.p0, shifts);
        EXPECT_TRUE(same(got, want)) << "unscaled, p0 " << r.p0 << " p1 " << r.p1 << " p4 " << r.p4;
        vexa_prelu_u8_scaled(tg.data(), ti.data(), salpha.data(), columns, dblocks, offsets, r.p8, r.p10);
        kxn::ref::vexa_prelu_u8_scaled(tw.data(), ti.data(), salpha.data(), columns, dblocks, offsets, r.p8, r.p10);
        EXPECT_TRUE(same(got, want)) << "scaled, p8 " << r.p8 << " p10 " << r.p10 << " p4 " << r.p4;
    }
}

// The unscaled blocks over words that keep both branches within 32-bit shifts, where a block row goes in
// 16-bit lanes: every input code meets every alpha code (eight depth blocks of four columns), under
// multipliers whose products with some code land exactly on a rounding boundary or one below it, branch
// slopes at and just past the largest the 16-bit lanes hold (+-128), depth blocks of which only some
// channels have such slopes, output offsets at and past 32767, and random words of that range.
TEST_P(PreluKernels, EightBitUnscaledBlocksOnEveryCodePair) {
    auto rng = kernel_test::seeded_rng();
    struct Row {
        std::int32_t p0, p1;
        std::uint32_t p2, p3, p4, p5, p6;
    };
    std::vector<Row> rows = {
        {1 << 30, 1 << 30, 0, 0, 128, 128, 128},         // slope 1/2: u = 1 lands on 1/2 exactly
        {(1 << 30) - 1, (1 << 30) + 1, 0, 0, 128, 7, 3}, // just below and above those boundaries
        {1518500250, -1073741823, 1, 0, 131, 120, 100},  // about 1.41 and -(a - p6) / 2
        {INT32_MIN, 1 << 30, 7, 0, 0, 255, 0},           // slope -128 above: the lowest 16-bit m
        {2147418112, (1 << 30) - 1, 7, 0, 1, 0, 255},    // slope just below 128 above
        {INT32_MAX, 1 << 30, 7, 0, 128, 128, 128},       // slope just past 128 above: the 32-bit form
        {1 << 30, INT32_MAX, 0, 0, 128, 128, 128},       // below, m = 2^15 for a = 0: its depth block alone
        {-(1 << 30), 1 << 20, 3, 15, 0, 200, 77},        // no code below the offset
        {1 << 29, 1 << 25, 2, 15, 200, 32767, 200},      // the largest output offset of the 16-bit form
        {1 << 29, 1 << 25, 2, 15, 200, 32768, 200},      // and the first past it
        {-(1 << 29), -(1 << 25), 2, 14, 60, 65535, 9},
        {1 << 28, 1 << 28, 23, 15, 128, 0, 128}, // the largest shifts of the 16-bit form
    };
    for (int k = 0; k < 40; ++k)
        rows.push_back({static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng()),
                        static_cast<std::uint32_t>(rng() % 9), static_cast<std::uint32_t>(rng() % 16),
                        static_cast<std::uint32_t>(rng() % 256), static_cast<std::uint32_t>(rng() % 256),
                        static_cast<std::uint32_t>(rng() % 256)});
    const std::uint32_t dblocks = 8, columns = 4;
    std::vector<std::uint8_t> in(2048 * dblocks * columns);
    // Channel c of block j + k dblocks, row r, reads code (64 k + r + 37 c) mod 256.
    for (std::uint32_t k = 0; k < columns; ++k)
        for (std::uint32_t j = 0; j < dblocks; ++j)
            for (unsigned e = 0; e < 2048; ++e)
                in[2048 * (j + k * dblocks) + e] = static_cast<std::uint8_t>(64 * k + e / 32 + 37 * (e % 32));
    std::vector<std::uint8_t> alpha(256);
    for (unsigned c = 0; c < 256; ++c)
        alpha[c] = static_cast<std::uint8_t>(c * 173 + 11);
    for (const Row &r : rows) {
        std::vector<std::uint8_t> got(in.size(), 0xA5), want(in.size(), 0x5A);
        auto ti = table(in), tg = table(got), tw = table(want);
        const std::uint32_t offsets = r.p4 | r.p6 << 8 | r.p5 << 16, shifts = r.p2 << 16 | r.p3;
        vexa_prelu_u8(tg.data(), ti.data(), alpha.data(), columns, dblocks, offsets, r.p1, r.p0, shifts);
        kxn::ref::vexa_prelu_u8(tw.data(), ti.data(), alpha.data(), columns, dblocks, offsets, r.p1, r.p0, shifts);
        EXPECT_TRUE(same(got, want)) << "p0 " << r.p0 << " p1 " << r.p1 << " p2 " << r.p2 << " p3 " << r.p3 << " p4 "
                                     << r.p4 << " p5 " << r.p5 << " p6 " << r.p6;
    }
}

TEST_P(PreluKernels, SixteenBitTiles) {
    auto rng = kernel_test::seeded_rng();
    for (int round = 0; round < 24; ++round) {
        kxn::PreluU16Words w{};
        for (auto &p : w.P)
            p = static_cast<std::int32_t>(rng());
        w.P[2] = static_cast<std::int32_t>(rng() % 40) - 4;
        w.P[4] = static_cast<std::int32_t>(rng() % (round % 4 == 0 ? 0x20000 : 65536));
        w.P[5] = static_cast<std::int32_t>(rng() % 70000) - 2000;
        std::vector<std::uint16_t> in = random_codes<std::uint16_t>(rng, 1024);
        std::vector<std::uint16_t> alpha = random_codes<std::uint16_t>(rng, 1024), got(1024), want(1024);
        const bool scalar = round % 2 == 1;
        const std::uint32_t one = rng();
        prelu_u16_tile(got.data(), in.data(), scalar ? nullptr : alpha.data(), one, &w);
        kxn::ref::prelu_u16_tile(want.data(), in.data(), scalar ? nullptr : alpha.data(), one, &w);
        EXPECT_TRUE(same(got, want)) << "round " << round;
    }
}

TEST_P(PreluKernels, HalfPrecisionBlocksAndTiles) {
    auto rng = kernel_test::seeded_rng();
    const std::uint32_t n = 3;
    std::vector<std::uint16_t> in = halves(rng, 1024 * n), got(in.size()), want(in.size());
    auto ti = table(in), tg = table(got), tw = table(want);
    for (std::uint16_t lo : kSpecial)
        for (std::uint16_t hi : {std::uint16_t(0x3C00), std::uint16_t(0x8000), std::uint16_t(0x7E00), lo}) {
            relu_minmax_fp16_block(tg.data(), ti.data(), n, std::uint32_t(hi) << 16 | lo);
            kxn::ref::relu_minmax_fp16_block(tw.data(), ti.data(), n, std::uint32_t(hi) << 16 | lo);
            ASSERT_TRUE(same(got, want)) << std::hex << "limits " << lo << " " << hi;
        }
    for (std::uint16_t a : kSpecial) {
        prelu_crouton_scalar_fp16_block(tg.data(), ti.data(), n, a);
        kxn::ref::prelu_crouton_scalar_fp16_block(tw.data(), ti.data(), n, a);
        ASSERT_TRUE(same(got, want)) << std::hex << "alpha " << a;
    }
    std::vector<std::uint16_t> alpha = halves(rng, 1024);
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        std::vector<std::uint16_t> tgot(1024), twant(1024);
        prelu_fp16_tile(tgot.data(), in.data(), alpha.data(), mode);
        kxn::ref::prelu_fp16_tile(twant.data(), in.data(), alpha.data(), mode);
        EXPECT_TRUE(same(tgot, twant)) << "mode " << mode;
    }
}

// The per-channel fp16 kernel over a grid of 2 x 3 blocks by 2 depth blocks inside a wider tensor (row skip),
// with a depth that ends inside its second block.
TEST_P(PreluKernels, HalfPrecisionPerChannelGrid) {
    auto rng = kernel_test::seeded_rng();
    const std::uint32_t W4 = 4, rows = 2, dblocks = 2, h = 9, w = 10, d = 40;
    const std::size_t blocks = std::size_t(rows) * W4 * dblocks;
    std::vector<std::uint16_t> in = halves(rng, 1024 * blocks), got(in.size(), 0x1234), want(in.size(), 0x1234);
    std::vector<std::uint16_t> alpha = halves(rng, 64);
    auto ti = table(in), tg = table(got), tw = table(want);
    const std::uint32_t skip = (W4 - (w + 3) / 4) * dblocks;
    const prelu_crouton_desc di{ti.data(), dblocks, skip, w, h, d};
    const prelu_crouton_desc dg{tg.data(), dblocks, skip, w, h, d};
    const prelu_crouton_desc dw{tw.data(), dblocks, skip, w, h, d};
    prelu_crouton_d(&dg, &di, alpha.data());
    kxn::ref::prelu_crouton_d(&dw, &di, alpha.data());
    EXPECT_TRUE(same(got, want));
    // The fourth block column lies outside ceil(w / 4) = 3 and stays as it was.
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t j = 0; j < dblocks; ++j)
            EXPECT_EQ(got[1024 * ((r * W4 + 3) * dblocks + j)], 0x1234);
}

// Slopes in (0, 1], as trained rectifiers mostly have them, over inputs whose runs of 64 halves hold no NaN
// but for a few that do: the per-channel kernel against its reference with slopes taking the interval's
// ends (1 and the smallest subnormal), the inputs every special code but NaN; the one-alpha kernel too, and
// with one alpha just outside the interval.
TEST_P(PreluKernels, HalfPrecisionUnitSlopes) {
    auto rng = kernel_test::seeded_rng();
    const std::uint32_t w = 8, h = 16, d = 64, dblocks = 2, blocks = 2 * 2 * dblocks;
    std::vector<std::uint16_t> in = random_codes<std::uint16_t>(rng, 1024 * blocks), got(in.size()), want(in.size());
    const auto is_nan = [](std::uint16_t x) { return (x & 0x7FFF) > 0x7C00; };
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i % 5 == 0) in[i] = kSpecial[(i / 5) % std::size(kSpecial)];
        if (is_nan(in[i])) in[i] ^= 0x7C00; // a finite code of the same sign
    }
    // A NaN in a few runs of 64: their first, their last and their middle element.
    for (std::size_t at : {std::size_t(64 * 3), std::size_t(64 * 20 - 1), std::size_t(64 * 41 + 30)})
        in[at] = at % 2 == 0 ? 0x7E00 : 0xFC01;
    std::vector<std::uint16_t> alpha(64);
    std::uniform_int_distribution<unsigned> unit(0x0001, 0x3BFF);
    for (auto &a : alpha)
        a = static_cast<std::uint16_t>(unit(rng));
    alpha[0] = 0x3C00;
    alpha[7] = 0x0001;
    auto ti = table(in), tg = table(got), tw = table(want);
    const prelu_crouton_desc di{ti.data(), dblocks, 0, w, h, d};
    const prelu_crouton_desc dg{tg.data(), dblocks, 0, w, h, d};
    const prelu_crouton_desc dw{tw.data(), dblocks, 0, w, h, d};
    prelu_crouton_d(&dg, &di, alpha.data());
    kxn::ref::prelu_crouton_d(&dw, &di, alpha.data());
    EXPECT_TRUE(same(got, want));
    for (std::uint16_t a : {0x3C00, 0x0001, 0x3555, 0x3C01, 0x0000, 0x8000, 0xB800, 0x7C00}) {
        prelu_crouton_scalar_fp16_block(tg.data(), ti.data(), blocks, a);
        kxn::ref::prelu_crouton_scalar_fp16_block(tw.data(), ti.data(), blocks, a);
        EXPECT_TRUE(same(got, want)) << std::hex << "alpha " << a;
    }
}

} // namespace
