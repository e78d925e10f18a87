// The layer-norm kernels against their scalar references, bit for bit: moments over masked depths and
// many blocks of the largest code, normalization values over sums from real statistics and from the
// extremes of the words, normalize over every code with parameters from the whole range of each word
// (shifts that saturate among them).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "layernorm/layernorm.h"

namespace {

KERNEL_TARGET_SUITE(LayerNormKernels);

template <typename E> struct Blocks {
    std::vector<std::vector<E>> data;
    std::vector<const E *> table;
    Blocks(std::uint32_t n, std::mt19937 &rng, bool max_code) {
        data.resize(n);
        std::uniform_int_distribution<std::uint32_t> u(0, std::numeric_limits<E>::max());
        for (auto &b : data) {
            b.resize(2048 / sizeof(E));
            for (auto &x : b)
                x = max_code ? std::numeric_limits<E>::max() : static_cast<E>(u(rng));
            table.push_back(b.data());
        }
    }
};

TEST_P(LayerNormKernels, MomentsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t blocks, depth;
        bool max_code;
    };
    const Case cases[] = {{1, 1, false},   {2, 33, false}, {3, 96, false},
                          {5, 150, false}, {4, 100, true}, {2, 64, true}};
    for (const Case &c : cases) {
        for (unsigned row = 0; row < 8; ++row) {
            Blocks<std::uint8_t> b8(c.blocks, rng, c.max_code);
            std::uint32_t s[8], q[8], rs[8], rq[8];
            layernorm_moments_u8_row(b8.table.data(), c.blocks, row, c.depth, s, q);
            kxn::ref::layernorm_moments_u8_row(b8.table.data(), c.blocks, row, c.depth, rs, rq);
            for (unsigned i = 0; i < 8; ++i) {
                EXPECT_EQ(s[i], rs[i]) << "u8 blocks " << c.blocks << " depth " << c.depth << " row " << row;
                EXPECT_EQ(q[i], rq[i]) << "u8 blocks " << c.blocks << " depth " << c.depth << " row " << row;
            }
            Blocks<std::uint16_t> b16(c.blocks, rng, c.max_code);
            std::uint32_t s16[4], r16[4];
            std::uint64_t q16[4], rq16[4];
            layernorm_moments_u16_row(b16.table.data(), c.blocks, row, c.depth, s16, q16);
            kxn::ref::layernorm_moments_u16_row(b16.table.data(), c.blocks, row, c.depth, r16, rq16);
            for (unsigned i = 0; i < 4; ++i) {
                EXPECT_EQ(s16[i], r16[i]) << "u16 blocks " << c.blocks << " depth " << c.depth << " row " << row;
                EXPECT_EQ(q16[i], rq16[i]) << "u16 blocks " << c.blocks << " depth " << c.depth << " row " << row;
            }
        }
    }
}

// Past 66051 channels of 255 the squares saturate, and the 16-bit sums past 65537 channels of 65535; the
// totals up to there are exact (one shared block stands in for every depth block). The deepest rows pass
// 2^32 in any 32-bit lane that is never emptied, where a wrapped lane would end below saturation.
TEST_P(LayerNormKernels, MomentsSaturateOnlyPastThirtyTwoBits) {
    std::vector<std::uint8_t> b8(2048, 255);
    std::vector<std::uint16_t> b16(1024, 65535);
    for (std::uint32_t depth : {66048u, 66051u, 66052u, 66080u, 65536u, 65537u, 65538u, 131072u, 524800u, 528640u}) {
        const std::uint32_t n = (depth + 31) / 32;
        std::vector<const std::uint8_t *> t8(n, b8.data());
        std::vector<const std::uint16_t *> t16(n, b16.data());
        std::uint32_t s[8], q[8], s16[4];
        std::uint64_t q16[4];
        layernorm_moments_u8_row(t8.data(), n, 0, depth, s, q);
        layernorm_moments_u16_row(t16.data(), n, 0, depth, s16, q16);
        const auto sat = [](std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(v); };
        EXPECT_EQ(s[0], 255ull * depth) << depth;
        EXPECT_EQ(q[7], sat(65025ull * depth)) << depth;
        EXPECT_EQ(s16[3], sat(65535ull * depth)) << depth;
        EXPECT_EQ(q16[1], 65535ull * 65535ull * depth) << depth;
        // Codes 0 as well: the fast form sums codes less 32768, whose lanes run negative.
        std::vector<std::uint16_t> z16(1024, 0);
        std::vector<const std::uint16_t *> tz(n, z16.data());
        layernorm_moments_u16_row(tz.data(), n, 0, depth, s16, q16);
        EXPECT_EQ(s16[0], 0u) << depth;
        EXPECT_EQ(q16[2], 0u) << depth;
    }
}

TEST_P(LayerNormKernels, ReshapedMomentsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    for (std::uint32_t w : {1u, 3u, 4u, 6u, 9u})
        for (std::uint32_t h : {1u, 3u, 8u})
            for (std::uint32_t c : {1u, 40u, 64u}) {
                const std::uint32_t wb = (w + 3) / 4, db = (c + 31) / 32 + 1; // one spare padded depth block
                Blocks<std::uint16_t> b(wb * db, rng, false);
                std::vector<void *> tab;
                for (auto *p : b.table)
                    tab.push_back(const_cast<std::uint16_t *>(p));
                const kxn::LayerNormMomentsRecord rec{tab.data(), db, wb * db, w, h, c};
                const std::size_t n = 32 * wb;
                std::vector<std::uint32_t> f(3 * n, 0xDEADBEEF), r(3 * n, 0xDEADBEEF);
                layernorm2d_reshaped_moments_h_crouton(f.data(), f.data() + n, f.data() + 2 * n, &rec);
                kxn::ref::layernorm2d_reshaped_moments_h_crouton(r.data(), r.data() + n, r.data() + 2 * n, &rec);
                EXPECT_EQ(f, r) << "w " << w << " h " << h << " c " << c;
            }
}

TEST_P(LayerNormKernels, NormalizationValuesMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    const std::uint32_t n = 300;
    for (std::uint64_t channels : {1ull, 33ull, 768ull, 65535ull, 65536ull, 70000ull, 3000000ull, 8589934597ull}) {
        std::vector<std::uint32_t> s1(n), s2(n);
        std::vector<std::uint64_t> s2w(n);
        std::uniform_int_distribution<std::uint32_t> mean(0, 255), spread(0, 40);
        for (std::uint32_t p = 0; p < n; ++p) {
            // Sums of `channels` codes near a mean, some of them constant, some past every bound.
            const std::uint64_t m = mean(rng), sp = p % 5 == 0 ? 0 : spread(rng);
            const std::uint64_t S1 = m * channels, S2 = (m * m + sp * sp) * channels;
            s1[p] = p % 37 == 0 ? 0xFFFFFFFFu : std::uint32_t(std::min<std::uint64_t>(S1, 0xFFFFFFFFu));
            s2[p] = p % 41 == 0 ? 0xFFFFFFFFu : std::uint32_t(std::min<std::uint64_t>(S2, 0xFFFFFFFFu));
            s2w[p] = p % 43 == 0 ? ~0ull : S2 * 257;
        }
        for (float eps : {1e-5f, 0.0f, 1e-30f}) {
            const auto k8 = kxn::layernorm_consts8(channels, eps, 0.05f, 0.02f, 0.01f);
            const auto k16 = kxn::layernorm_consts16(channels, eps, 0.0007f, 0.0003f, 0.0001f);
            std::vector<std::int32_t> f(3 * n), r(3 * n);
            layernorm_normvals_u8(f.data(), f.data() + n, f.data() + 2 * n, s1.data(), s2.data(), n, &k8);
            kxn::ref::layernorm_normvals_u8(r.data(), r.data() + n, r.data() + 2 * n, s1.data(), s2.data(), n, &k8);
            EXPECT_EQ(f, r) << "u8 channels " << channels << " eps " << eps;
            layernorm_normvals_u16(f.data(), f.data() + n, f.data() + 2 * n, s1.data(), s2w.data(), n, &k16);
            kxn::ref::layernorm_normvals_u16(r.data(), r.data() + n, r.data() + 2 * n, s1.data(), s2w.data(), n, &k16);
            EXPECT_EQ(f, r) << "u16 channels " << channels << " eps " << eps;
        }
    }
}

TEST_P(LayerNormKernels, NormalizeMatchesTheReference) {
    auto rng = kernel_test::seeded_rng();
    std::uniform_int_distribution<std::int32_t> any32(std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max());
    std::uniform_int_distribution<std::int32_t> u16(0, 65535), s8(0, 40), s16(-20, 160), g16(-32768, 32767);
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t cols = round % 2 ? 8 : 4;
        std::int32_t a[8], m[8], s[8], b[32];
        std::int16_t g[32];
        for (unsigned i = 0; i < 8; ++i) {
            a[i] = any32(rng);
            m[i] = u16(rng);
            s[i] = s8(rng);
        }
        for (unsigned j = 0; j < 32; ++j) {
            g[j] = static_cast<std::int16_t>(round % 3 ? g16(rng) % 300 : g16(rng));
            b[j] = round % 4 ? any32(rng) % 400 : any32(rng);
        }
        std::vector<std::uint8_t> in8(256), f8(256, 0xAA), r8(256, 0xAA);
        for (auto &x : in8)
            x = static_cast<std::uint8_t>(rng());
        layernorm_normalize_u8_row(f8.data(), in8.data(), cols, a, m, s, g, b);
        kxn::ref::layernorm_normalize_u8_row(r8.data(), in8.data(), cols, a, m, s, g, b);
        EXPECT_EQ(f8, r8) << "u8 round " << round;

        for (unsigned i = 0; i < 8; ++i) {
            a[i] = -std::abs(any32(rng) % 2147450880);
            s[i] = s16(rng);
        }
        std::vector<std::uint16_t> in16(128), f16(128, 0xAAAA), r16(128, 0xAAAA);
        for (auto &x : in16)
            x = static_cast<std::uint16_t>(rng());
        layernorm_normalize_u16_row(f16.data(), in16.data(), 4, a, m, s, g, b);
        kxn::ref::layernorm_normalize_u16_row(r16.data(), in16.data(), 4, a, m, s, g, b);
        EXPECT_EQ(f16, r16) << "u16 round " << round;
    }
}

// Columns of each parameter form the fast step tells apart, with the codes 0 and 255 against the largest
// |g| so that the products reach their bounds: statistics-like columns (mean term -64 mean, small
// multipliers), the largest multiplier whose product with max|x16| max|g| still fits 32 bits with the
// rounding term and the next one, multipliers of 2^15 and above after a shift, shifts that saturate, a
// zero multiplier, and mean terms for which 64 x + neg_mean wraps.
TEST_P(LayerNormKernels, NormalizeCoversEveryColumnForm) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::int32_t neg_mean, mult, shift;
        std::int16_t gmax;
    };
    const Case cases[] = {{-64 * 120, 443, 0, 127},     {-64 * 3, 9000, 0, 40},     {-8160, 1031, 0, 255},
                          {-8160, 1032, 0, 255},        {-8160, 515, 1, 255},       {-8160, 516, 1, 255},
                          {-64 * 200, 40000, 2, 255},   {-64 * 17, 65535, 7, 300},  {-64 * 128, 50000, 20, 255},
                          {-64 * 128, 32768, 31, 5},    {-64 * 90, 0, 3, 255},      {12000, 700, 0, 255},
                          {-64 * 128, 32767, 0, 32767}, {0x7FFF, 65535, 1, -32768}, {-8160, 516, 0, 255},
                          {-8160, 517, 0, 255},         {-8160, 258, 1, 255}};
    // Betas at the edges where a clamp of b to a narrower range would first change an output code.
    const std::int32_t edges[] = {-1025, -1024, -513, -258, -257, -256, 0, 255, 510, 511, 512, 767, 768, 1279, 1280};
    std::uniform_int_distribution<std::int32_t> bias(-300, 500);
    for (const Case &c : cases)
        for (const std::int32_t edge : edges) {
            std::int32_t a[8], m[8], s[8], b[32];
            std::int16_t g[32];
            for (unsigned i = 0; i < 8; ++i) {
                a[i] = c.neg_mean;
                m[i] = c.mult;
                s[i] = c.shift;
            }
            for (unsigned j = 0; j < 32; ++j) {
                g[j] = static_cast<std::int16_t>(std::int32_t(rng() % (2 * std::abs(std::int32_t{c.gmax}) + 1)) -
                                                 std::abs(std::int32_t{c.gmax}));
                b[j] = bias(rng);
            }
            g[5] = c.gmax;
            g[20] = static_cast<std::int16_t>(-c.gmax);
            b[5] = edge;
            b[20] = 255 - edge;
            std::vector<std::uint8_t> in8(256), f8(256, 0xAA), r8(256, 0xAA);
            for (auto &x : in8)
                x = static_cast<std::uint8_t>(rng());
            for (unsigned col = 0; col < 8; ++col) {
                in8[32 * col + 5] = col % 2 ? 255 : 0;
                in8[32 * col + 20] = col % 2 ? 0 : 255;
            }
            layernorm_normalize_u8_row(f8.data(), in8.data(), 8, a, m, s, g, b);
            kxn::ref::layernorm_normalize_u8_row(r8.data(), in8.data(), 8, a, m, s, g, b);
            EXPECT_EQ(f8, r8) << "neg_mean " << c.neg_mean << " mult " << c.mult << " shift " << c.shift << " |g| "
                              << c.gmax << " b " << edge;
        }
}

// The 16-bit step's columns around the bounds of its wide form, with the codes 0 and 65535 against the
// largest |g|: statistics-like columns (mean terms -32768 mean, shifts -15..0), products whose scaled
// bound just fits 30 bits and just does not, shifts whose right shift is 0, 61 and 62, mean terms 32767
// and 32768 (where 32768 x + neg_mean first saturates), rows of 2 and 3 columns, and a row with one column
// outside the bounds among fitting ones.
TEST_P(LayerNormKernels, NormalizeSixteenBitCoversTheBounds) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::int32_t neg_mean, mult, shift;
        std::int16_t gmax;
        std::uint32_t cols;
        bool one_outside;
    };
    const Case cases[] = {{-32768 * 30000, 50000, -15, 255, 4, false},
                          {-32768 * 100, 40000, -1, 255, 4, false},
                          {-32768 * 65000, 65535, 0, 300, 4, false},
                          {0, 32760, 0, 32767, 4, false},
                          {0, 32775, 0, 32767, 4, false},
                          {-5, 3, 30, 2, 4, false},
                          {-32768 * 7, 65535, -31, 32767, 4, false},
                          {-32768 * 7, 65535, -32, 32767, 4, false},
                          {32767, 40000, -10, 255, 4, false},
                          {32768, 40000, -10, 255, 4, false},
                          {-32768 * 30000, 50000, -15, 255, 2, false},
                          {-32768 * 30000, 50000, -15, 255, 3, false},
                          {-32768 * 30000, 50000, -15, 255, 4, true}};
    std::uniform_int_distribution<std::int32_t> bias(-3000, 70000);
    for (const Case &c : cases) {
        std::int32_t a[4], m[4], s[4], b[32];
        std::int16_t g[32];
        for (unsigned i = 0; i < 4; ++i) {
            a[i] = c.neg_mean;
            m[i] = c.mult;
            s[i] = c.shift;
        }
        if (c.one_outside) s[2] = 40;
        const std::int32_t gm = std::abs(std::int32_t{c.gmax});
        for (unsigned j = 0; j < 32; ++j) {
            g[j] = static_cast<std::int16_t>(std::int32_t(rng() % (2 * gm + 1)) - gm);
            b[j] = bias(rng);
        }
        g[3] = c.gmax;
        g[29] = static_cast<std::int16_t>(-c.gmax);
        std::vector<std::uint16_t> in16(128), f16(128, 0xAAAA), r16(128, 0xAAAA);
        for (auto &x : in16)
            x = static_cast<std::uint16_t>(rng());
        for (unsigned col = 0; col < 4; ++col) {
            const std::size_t base = 64 * (col / 2) + col % 2;
            in16[base + 2 * 3] = col % 2 ? 65535 : 0;
            in16[base + 2 * 29] = col % 2 ? 0 : 65535;
        }
        layernorm_normalize_u16_row(f16.data(), in16.data(), c.cols, a, m, s, g, b);
        kxn::ref::layernorm_normalize_u16_row(r16.data(), in16.data(), c.cols, a, m, s, g, b);
        EXPECT_EQ(f16, r16) << "neg_mean " << c.neg_mean << " mult " << c.mult << " shift " << c.shift << " |g| "
                            << c.gmax << " cols " << c.cols;
    }
}

// The 16-bit step over every shift the shift word can hold, against the step's meaning in real values:
// y = clamp(b + sat32(round half up of P 2^(s - 31)), 0, 65535), P = sat32(32768 x + A) (g mult). Shifts
// below -33 leave no rounding term (|P| < 2^62), shifts above 30 scale up and saturate any P but 0, and
// the ends of the word are where 30 - s leaves 32 bits. Each row holds a column at the mean (P = 0), so
// beta alone shows there; rows whose four columns all fit the vector form run it with the edge shifts.
long double exact_u16(std::uint16_t x, std::int32_t a, std::int32_t mult, std::int32_t s, std::int16_t g,
                      std::int32_t b) {
    static_assert(std::numeric_limits<long double>::digits >= 64, "the model needs 64-bit mantissas");
    const long double u = std::clamp(32768.0L * x + a, -2147483648.0L, 2147483647.0L);
    const long double p = u * g * (mult & 0xFFFF); // |p| < 2^62: exact
    // Past +-200 the scaled product is 0 or beyond every bound alike; the sum with 1/2 below is exact
    // wherever it can change the result.
    const int e = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{s} - 31, -200, 200));
    const long double v = std::ldexp(p, e);
    const long double t = std::clamp(e >= 0 ? v : std::floor(v + 0.5L), -2147483648.0L, 2147483647.0L);
    return std::clamp(b + t, 0.0L, 65535.0L);
}

TEST_P(LayerNormKernels, NormalizeSixteenBitTakesEveryShiftAsItsMeaning) {
    auto rng = kernel_test::seeded_rng();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min(),
                           kMax = std::numeric_limits<std::int32_t>::max();
    struct Row {
        std::int32_t shift[4];
        std::int32_t mult;
        std::int16_t gmax;
    };
    const Row rows[] = {
        {{kMin, kMin + 29, kMin + 30, kMin + 31}, 65535, 32767},
        {{-1000000, -100, -35, -34}, 65535, 32767},
        {{-33, -32, -31, -30}, 65535, 32767},
        {{-16, -15, -1, 0}, 40000, 255},
        {{1, 15, 16, 29}, 40000, 255},
        {{30, 31, 32, 33}, 3, 2},
        {{45, 61, 62, 63}, 1, 1},
        {{64, 93, 94, 95}, 65535, 32767},
        {{96, 1000, kMax - 1, kMax}, 1, 1},
        // Four columns inside the vector form's bounds: right shifts of 0 and 61 among statistics-like ones.
        {{30, -31, -15, 15}, 3, 2},
        {{-31, -31, 30, 30}, 65535, 300},
        // One shift outside among fitting ones sends the group to the scalar form.
        {{-15, 0, kMin, 15}, 40000, 255},
        {{-15, 0, kMax, 15}, 40000, 255},
    };
    std::uniform_int_distribution<std::int32_t> bias(-3000, 70000), code(0, 65535);
    for (const Row &r : rows) {
        std::int32_t a[4], m[4], b[32];
        std::int16_t g[32];
        for (unsigned c = 0; c < 4; ++c) {
            a[c] = -32768 * code(rng);
            m[c] = r.mult;
        }
        const std::int32_t gm = r.gmax;
        for (unsigned j = 0; j < 32; ++j) {
            g[j] = static_cast<std::int16_t>(std::int32_t(rng() % (2 * gm + 1)) - gm);
            b[j] = bias(rng);
        }
        g[0] = static_cast<std::int16_t>(gm);
        g[1] = static_cast<std::int16_t>(-gm);
        std::vector<std::uint16_t> in(128), fast(128, 0xAAAA), ref(128, 0xAAAA);
        for (auto &x : in)
            x = static_cast<std::uint16_t>(code(rng));
        for (unsigned c = 0; c < 4; ++c) {
            const std::size_t base = 64 * (c / 2) + c % 2;
            in[base] = c % 2 ? 65535 : 0;
            in[base + 2] = c % 2 ? 0 : 65535;
            in[base + 2 * 7] = static_cast<std::uint16_t>(-a[c] / 32768); // at the mean: P = 0
        }
        layernorm_normalize_u16_row(fast.data(), in.data(), 4, a, m, r.shift, g, b);
        kxn::ref::layernorm_normalize_u16_row(ref.data(), in.data(), 4, a, m, r.shift, g, b);
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned j = 0; j < 32; ++j) {
                const std::size_t at = 64 * (c / 2) + 2 * j + c % 2;
                const long double want = exact_u16(in[at], a[c], m[c], r.shift[c], g[j], b[j]);
                EXPECT_EQ(fast[at], want) << "kernel: shift " << r.shift[c] << " column " << c << " channel " << j;
                EXPECT_EQ(ref[at], want) << "reference: shift " << r.shift[c] << " column " << c << " channel " << j;
            }
    }
}

} // namespace

namespace {

// Rows of many blocks in one call against the row reference, row by row: tables whose groups lie apart
// (strides past the depth blocks used), rows at offsets inside the blocks, a short last group, parameters
// at group and column steps, more groups than one planning turn, and gammas whose largest |g| differs
// from block to block (the fast forms are picked by the largest over the call). Every byte of every block
// is compared, so a row written in the wrong place shows.
template <typename E> struct RowsFixture {
    struct Layout {
        std::uint32_t groups, blocks, cols, last_cols;
        std::size_t in_stride, out_stride;
        std::uint32_t in_at, out_at;
        std::size_t group_step, col_step;
    };
    static void run(const Layout &l, std::mt19937 &rng, bool statistics) {
        const std::size_t elems = 2048 / sizeof(E);
        const std::size_t n_in = l.groups * l.in_stride, n_out = l.groups * l.out_stride;
        std::vector<E> in(n_in * elems), fast(n_out * elems, E(0xAA)), ref(n_out * elems, E(0xAA));
        for (auto &x : in)
            x = static_cast<E>(rng());
        std::vector<const E *> itab;
        std::vector<E *> ftab, rtab;
        for (std::size_t i = 0; i < n_in; ++i)
            itab.push_back(in.data() + i * elems);
        for (std::size_t i = 0; i < n_out; ++i) {
            ftab.push_back(fast.data() + i * elems);
            rtab.push_back(ref.data() + i * elems);
        }
        const std::size_t n_params = l.groups * l.group_step + 8 * l.col_step;
        std::vector<std::int32_t> a(n_params), m(n_params), s(n_params);
        std::uniform_int_distribution<std::int32_t> any32(std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max());
        for (std::size_t p = 0; p < n_params; ++p) {
            const bool real = statistics || p % 3 != 0;
            if (sizeof(E) == 1) {
                a[p] = real ? -64 * std::int32_t(rng() % 256) : any32(rng);
                m[p] = real ? std::int32_t(200 + rng() % 3000) : std::int32_t(rng() % 65536);
                s[p] = real ? 0 : std::int32_t(rng() % 40);
            } else {
                a[p] = real ? -32768 * std::int32_t(rng() % 65536) : -std::abs(any32(rng) % 2147450880);
                m[p] = std::int32_t(32768 + rng() % 32768);
                s[p] = real ? std::int32_t(rng() % 31) - 15 : std::int32_t(rng() % 180) - 20;
            }
        }
        std::vector<std::int16_t> g(32 * l.blocks);
        std::vector<std::int32_t> b(32 * l.blocks);
        const std::int32_t spans[] = {40, 255, 3000, 32767};
        for (std::size_t c = 0; c < g.size(); ++c) {
            const std::int32_t span = spans[(c / 32) % 4];
            g[c] = static_cast<std::int16_t>(std::int32_t(rng() % (2 * span + 1)) - span);
            b[c] = sizeof(E) == 1 ? std::int32_t(rng() % 800) - 300 : std::int32_t(rng() % 73000) - 3000;
        }
        const kxn::LayerNormRows<E> fr{ftab.data(), l.out_stride, l.out_at,   itab.data(), l.in_stride, l.in_at,
                                       l.groups,    l.blocks,     l.cols,     l.last_cols, a.data(),    m.data(),
                                       s.data(),    l.group_step, l.col_step, g.data(),    b.data()};
        kxn::LayerNormRows<E> rr = fr;
        rr.out = rtab.data();
        if constexpr (sizeof(E) == 1) {
            layernorm_normalize_u8_rows(&fr);
            kxn::ref::layernorm_normalize_u8_rows(&rr);
        } else {
            layernorm_normalize_u16_rows(&fr);
            kxn::ref::layernorm_normalize_u16_rows(&rr);
        }
        EXPECT_EQ(fast, ref) << sizeof(E) * 8 << "-bit groups " << l.groups << " blocks " << l.blocks << " cols "
                             << l.cols << "/" << l.last_cols << " statistics " << statistics;
    }
};

} // namespace

TEST_P(LayerNormKernels, NormalizeRowsMatchTheRowReference) {
    auto rng = kernel_test::seeded_rng();
    using R8 = RowsFixture<std::uint8_t>;
    using R16 = RowsFixture<std::uint16_t>;
    const R8::Layout l8[] = {{1, 1, 8, 8, 1, 1, 0, 0, 8, 1},          {3, 5, 8, 4, 5, 7, 256, 0, 8, 1},
                             {11, 2, 8, 8, 2, 3, 1792, 512, 256, 32}, {2, 3, 4, 4, 3, 4, 128, 1152, 64, 1},
                             {9, 24, 8, 8, 24, 24, 0, 0, 8, 1},       {17, 1, 8, 4, 1, 2, 768, 256, 8, 1}};
    const R16::Layout l16[] = {{1, 1, 4, 4, 1, 1, 0, 0, 4, 1},       {3, 5, 4, 2, 5, 7, 128, 0, 32, 1},
                               {11, 2, 4, 4, 2, 3, 896, 256, 32, 1}, {2, 3, 4, 3, 3, 4, 512, 128, 4, 1},
                               {9, 24, 4, 4, 24, 24, 0, 0, 4, 1},    {17, 1, 2, 2, 1, 2, 384, 640, 8, 2}};
    for (const bool statistics : {true, false}) {
        for (const auto &l : l8)
            R8::run(l, rng, statistics);
        for (const auto &l : l16)
            R16::run(l, rng, statistics);
    }
}
