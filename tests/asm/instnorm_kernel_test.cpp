// The instance, group and batch normalization kernels against their scalar references, bit for bit: tile
// sums over odd tiles and over tiles large enough that 32-bit lanes would wrap (checked against the exact
// closed form too), the parameter step's three methods over sums from real statistics, the apply steps over
// halfway values and the code range's ends, the batch norm kernels over scale words of every shift form
// (the 16-bit one's sign-flipped product against the plain one), and the diagonal weights.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "instnorm/instnorm.h"
#include "kernel_test_util.h"

namespace {

KERNEL_TARGET_SUITE(InstNormKernels);

// A block table of rb x cb blocks (row stride cb) of random or constant codes.
template <typename E> struct Grid {
    std::vector<std::vector<E>> data;
    std::vector<E *> table;
    Grid(std::uint32_t blocks, std::mt19937 &rng, std::int64_t fill = -1) {
        data.resize(blocks);
        std::uniform_int_distribution<std::uint32_t> u(0, std::numeric_limits<E>::max());
        for (auto &b : data) {
            b.resize(2048 / sizeof(E));
            for (auto &x : b)
                x = fill < 0 ? static_cast<E>(u(rng)) : static_cast<E>(fill);
            table.push_back(b.data());
        }
    }
};

TEST_P(InstNormKernels, TileSumsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t h, w;
    };
    for (const Case c : {Case{1, 1}, Case{3, 5}, Case{8, 8}, Case{9, 13}, Case{17, 4}, Case{0, 5}, Case{20, 7}}) {
        const std::uint32_t rb = (c.h + 7) / 8 + 1, cb8 = (c.w + 7) / 8 + 1, cb16 = (c.w + 3) / 4 + 1;
        // Column stride 2: a second channel group between the blocks of one group.
        Grid<std::uint8_t> g8(rb * cb8 * 2, rng);
        Grid<std::uint16_t> g16(rb * cb16 * 2, rng);
        std::uint64_t a1[32], a2[32], r1[32], r2[32];
        instnorm_sums_u8(g8.table.data(), 2 * cb8, 2, c.h, c.w, a1, a2);
        kxn::ref::instnorm_sums_u8(g8.table.data(), 2 * cb8, 2, c.h, c.w, r1, r2);
        for (unsigned j = 0; j < 32; ++j) {
            EXPECT_EQ(a1[j], r1[j]) << "u8 " << c.h << "x" << c.w << " lane " << j;
            EXPECT_EQ(a2[j], r2[j]) << "u8 " << c.h << "x" << c.w << " lane " << j;
        }
        instnorm_sums_u16(g16.table.data(), 2 * cb16, 2, c.h, c.w, a1, a2);
        kxn::ref::instnorm_sums_u16(g16.table.data(), 2 * cb16, 2, c.h, c.w, r1, r2);
        for (unsigned j = 0; j < 32; ++j) {
            EXPECT_EQ(a1[j], r1[j]) << "u16 " << c.h << "x" << c.w << " lane " << j;
            EXPECT_EQ(a2[j], r2[j]) << "u16 " << c.h << "x" << c.w << " lane " << j;
        }
    }
}

// Tiles of the largest codes past 66051 (8-bit squares) and 32767 / 65537 positions (16-bit sums): every
// total is the exact product, where a 32-bit lane would have wrapped.
TEST_P(InstNormKernels, TileSumsStayExactPastThirtyTwoBits) {
    std::vector<std::uint8_t> b8(2048, 255);
    std::vector<std::uint16_t> b16(1024, 65535);
    struct Case {
        std::uint32_t h, w;
    };
    for (const Case c : {Case{260, 256}, Case{256, 129}, Case{300, 300}}) {
        const std::uint64_t n = std::uint64_t(c.h) * c.w;
        const std::uint32_t rb = (c.h + 7) / 8, cb8 = (c.w + 7) / 8, cb16 = (c.w + 3) / 4;
        std::vector<const std::uint8_t *> t8(std::size_t(rb) * cb8, b8.data());
        std::vector<const std::uint16_t *> t16(std::size_t(rb) * cb16, b16.data());
        std::uint64_t s1[32], s2[32];
        instnorm_sums_u8(t8.data(), cb8, 1, c.h, c.w, s1, s2);
        EXPECT_EQ(s1[31], 255 * n) << n;
        EXPECT_EQ(s2[0], 65025 * n) << n;
        instnorm_sums_u16(t16.data(), cb16, 1, c.h, c.w, s1, s2);
        EXPECT_EQ(s1[7], 65535 * n) << n;
        EXPECT_EQ(s2[30], 65535ull * 65535ull * n) << n;
    }
}

TEST_P(InstNormKernels, ParametersMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    constexpr std::uint32_t kLanes = 256;
    for (std::uint64_t n : {1ull, 9ull, 1000ull, 65535ull, 65536ull, 3000000ull})
        for (unsigned method : {kxn::kInstNormSingle, kxn::kInstNormExact, kxn::kInstNormDouble}) {
            if (method == kxn::kInstNormExact && n > 65535) continue;
            std::vector<std::uint64_t> s1(kLanes), s2(kLanes), low(kLanes);
            std::vector<float> g(kLanes), bt(kLanes), a(kLanes), b(kLanes), ra(kLanes), rb(kLanes);
            std::uniform_real_distribution<double> mean(0, 65535), sd(0, 3000);
            for (std::uint32_t i = 0; i < kLanes; ++i) {
                // Real statistics of n codes; every fifth lane constant.
                const double m = i % 7 == 0 ? 0 : mean(rng), s = i % 5 == 0 ? 0 : sd(rng);
                s1[i] = std::uint64_t(std::llround(m)) * n;
                s2[i] = std::uint64_t(std::llround((m * m + s * s))) * n;
                if (i % 5 == 0) s2[i] = std::uint64_t(std::llround(m)) * std::uint64_t(std::llround(m)) * n;
                low[i] = std::min<std::uint64_t>(s1[i] & 0xFFFFFFFFu, 0xFFFFFFFFu);
                g[i] = float(std::uniform_real_distribution<double>(-2, 2)(rng));
                bt[i] = float(std::uniform_real_distribution<double>(-2, 2)(rng));
            }
            for (float eps : {1e-5f, 0.0f, 1e-38f}) {
                const auto k = kxn::instnorm_params(method, n, eps, 0.01f, 0.02f, 17);
                const std::uint64_t *first = method == kxn::kInstNormExact ? low.data() : s1.data();
                instnorm_param_lanes(a.data(), b.data(), first, s2.data(), g.data(), bt.data(), kLanes, &k);
                kxn::ref::instnorm_param_lanes(ra.data(), rb.data(), first, s2.data(), g.data(), bt.data(), kLanes, &k);
                for (std::uint32_t i = 0; i < kLanes; ++i) {
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(ra[i]))
                        << "method " << method << " n " << n << " eps " << eps << " lane " << i;
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(b[i]), std::bit_cast<std::uint32_t>(rb[i]))
                        << "method " << method << " n " << n << " eps " << eps << " lane " << i;
                }
            }
        }
}

// Parameters that put a x + b on halves, on values just below a half-precision step's carry, below 0 and
// past the range, and NaN.
TEST_P(InstNormKernels, ApplyMatchesTheReference) {
    auto rng = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> ua(-3, 3), ub(-200, 500);
    for (int round = 0; round < 20; ++round) {
        float a[32], b[32];
        for (unsigned j = 0; j < 32; ++j) {
            a[j] = j % 4 == 0 ? 0.0f : j % 4 == 1 ? 0.5f : ua(rng);
            b[j] = j % 4 == 0 ? float(j) + 0.5f : j % 4 == 1 ? 0.25f : ub(rng);
        }
        if (round == 0) a[3] = std::numeric_limits<float>::quiet_NaN();
        if (round == 1) b[5] = std::numeric_limits<float>::infinity();
        Grid<std::uint8_t> x8(1, rng), y8(1, rng), r8(1, rng);
        instnorm_apply_u8_block(y8.table[0], x8.table[0], a, b);
        kxn::ref::instnorm_apply_u8_block(r8.table[0], x8.table[0], a, b);
        EXPECT_EQ(y8.data[0], r8.data[0]) << "u8 round " << round;
        for (unsigned j = 0; j < 32; ++j)
            b[j] *= 100.0f;
        Grid<std::uint16_t> x16(1, rng), y16(1, rng), r16(1, rng);
        instnorm_apply_u16_block(y16.table[0], x16.table[0], a, b);
        kxn::ref::instnorm_apply_u16_block(r16.table[0], x16.table[0], a, b);
        EXPECT_EQ(y16.data[0], r16.data[0]) << "u16 round " << round;
    }
}

TEST(InstNormScaleWord, ShiftsFollowTheFactorsExponent) {
    struct Row {
        float m;
        std::uint32_t l, r;
    };
    for (const Row row : {Row{2.0f, 2, 0}, Row{std::ldexp(1.0f, -20), 3, 22}, Row{0.75f, 0, 0}, Row{0.3f, 3, 4},
                          Row{std::ldexp(1.0f, -40), 0, 39}}) {
        const std::uint32_t w = kxn::batchnorm_scale_word(row.m);
        EXPECT_EQ(w >> 24, row.l) << row.m;
        EXPECT_EQ((w >> 16) & 0xFF, row.r) << row.m;
        // The word's value is M to the mantissa's 15 bits.
        const double v = double(w & 0x7FFF) * std::ldexp(1.0, int(row.l) - int(row.r) - 15);
        EXPECT_NEAR(v / row.m, 1.0, 1.0 / 16384) << row.m;
    }
}

TEST_P(InstNormKernels, BatchNormMatchesTheReference) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t h, w, d;
        float m;
    };
    const Case cases[] = {{3, 5, 40, 2.0f},   {8, 8, 32, std::ldexp(1.0f, -20)},
                          {9, 3, 1, 0.37f},   {5, 6, 70, 1e-3f},
                          {1, 1, 64, 300.0f}, {12, 9, 33, 0.0009f}};
    for (const Case &c : cases) {
        const std::uint32_t groups = (c.d + 31) / 32 + 1; // a spare padded group
        const std::uint32_t scale = kxn::batchnorm_scale_word(c.m);
        std::vector<std::int16_t> w(2 * 32 * groups);
        std::vector<std::int32_t> b(32 * groups);
        std::uniform_int_distribution<int> uw(-32768, 32767), ub(-2000000000, 2000000000);
        for (std::size_t i = 0; i < b.size(); ++i) {
            w[2 * i] = w[2 * i + 1] = static_cast<std::int16_t>(uw(rng));
            b[i] = i % 3 == 0 ? ub(rng) : ub(rng) / 40000;
        }
        const auto run = [&](auto tag, std::uint32_t bw) {
            using E = decltype(tag);
            const std::uint32_t rb = (c.h + 7) / 8, cb = (c.w + bw - 1) / bw, n = rb * cb * groups;
            Grid<E> x(n, rng), y(n, rng, 7), r(n, rng, 7);
            std::vector<void *> tx(x.table.begin(), x.table.end()), ty(y.table.begin(), y.table.end()),
                tr(r.table.begin(), r.table.end());
            const kxn::BatchNormDesc dx{tx.data(), groups, cb * groups, c.w, c.h, c.d},
                dy{ty.data(), groups, cb * groups, c.w, c.h, c.d}, dr{tr.data(), groups, cb * groups, c.w, c.h, c.d};
            if constexpr (sizeof(E) == 1) {
                batchnorm_b_w1x1x1xd(&dy, &dx, 8, scale, w.data(), b.data());
                kxn::ref::batchnorm_b_w1x1x1xd(&dr, &dx, 8, scale, w.data(), b.data());
            } else {
                batchnorm_h_w1x1x1xd(&dy, &dx, scale, w.data(), b.data());
                kxn::ref::batchnorm_h_w1x1x1xd(&dr, &dx, scale, w.data(), b.data());
            }
            for (std::uint32_t k = 0; k < n; ++k)
                EXPECT_EQ(y.data[k], r.data[k]) << sizeof(E) << "-byte block " << k << " m " << c.m << " d " << c.d;
        };
        run(std::uint8_t{}, 8);
        run(std::uint16_t{}, 4);
    }
}

// Group totals over groups of 1 to 37 channels that start anywhere in a row, on words whose low halves
// carry: against the reference, and against totals formed apart (the low words' sum plus 2^32 times the
// high words' sum, modulo 2^64); the channels past the groups, and the stride's gap, keep their words, and
// the call may run in place.
TEST_P(InstNormKernels, GroupTotalsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t groups, size, stride;
    };
    for (const Case c : {Case{0, 5, 8}, Case{3, 0, 8}, Case{1, 1, 1}, Case{5, 1, 7}, Case{1, 37, 40}, Case{4, 32, 128},
                         Case{3, 33, 100}, Case{7, 9, 64}, Case{2, 3, 6}}) {
        const std::size_t words = 4 * std::size_t(c.stride);
        std::vector<std::uint32_t> in(words), start(words);
        for (auto &w : in)
            w = rng() % 4 == 0 ? 0xFFFFFFFFu - rng() % 16 : static_cast<std::uint32_t>(rng());
        for (auto &w : start)
            w = static_cast<std::uint32_t>(rng());
        std::vector<std::uint32_t> got = start, want = start;
        group_collect_sums(got.data(), c.stride, in.data(), c.stride, c.groups, c.size);
        kxn::ref::group_collect_sums(want.data(), c.stride, in.data(), c.stride, c.groups, c.size);
        ASSERT_EQ(got, want) << c.groups << " groups of " << c.size;
        for (std::uint32_t ch = 0; ch < c.stride; ++ch) {
            const std::uint32_t g = c.size == 0 ? c.groups : ch / c.size;
            for (unsigned k = 0; k < 4; ++k) {
                std::uint32_t expect = start[k * c.stride + ch];
                if (g < c.groups) {
                    // Row k's word of the group total: rows 0 and 1 make S1, rows 2 and 3 make S2.
                    const unsigned lo = k & 2u;
                    std::uint64_t low = 0, high = 0;
                    for (std::uint32_t m = g * c.size; m < (g + 1) * c.size; ++m) {
                        low += in[lo * c.stride + m];
                        high += in[(lo + 1) * c.stride + m];
                    }
                    const std::uint64_t total = low + (high << 32);
                    expect = static_cast<std::uint32_t>(k % 2 == 0 ? total : total >> 32);
                }
                ASSERT_EQ(got[k * c.stride + ch], expect)
                    << "row " << k << " channel " << ch << ", " << c.groups << " groups of " << c.size;
            }
        }
        std::vector<std::uint32_t> same = in;
        group_collect_sums(same.data(), c.stride, same.data(), c.stride, c.groups, c.size);
        for (std::uint32_t ch = 0; ch < c.groups * c.size; ++ch)
            for (unsigned k = 0; k < 4; ++k)
                ASSERT_EQ(same[k * c.stride + ch], got[k * c.stride + ch]) << "in place, channel " << ch;
    }
}

// The normalized sets' moments: one set over contiguous rows (the row reduction) and many sets side by side
// (a lane per set), over odd shapes, against the reference; and one set whose rows of 255s pass 2^32 in
// their squares, against the closed form.
TEST_P(InstNormKernels, SetMomentsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t rows, cols, lanes, gap;
    };
    for (const Case c : {Case{1, 1, 1, 0}, Case{3, 17, 1, 5}, Case{2, 100, 1, 0}, Case{4, 3, 7, 2}, Case{5, 9, 32, 0},
                         Case{2, 4, 33, 3}, Case{1, 1, 256, 0}, Case{3, 2, 1, 0}, Case{0, 4, 3, 0}}) {
        // [rows][cols][stride] with the sets' lanes first in each stride (stride = lanes, or lanes + gap).
        const std::size_t col_stride = c.lanes == 1 && c.gap == 0 ? 1 : c.lanes + c.gap;
        const std::size_t row_stride = std::size_t(c.cols) * col_stride + c.gap;
        std::vector<std::uint8_t> x(std::max<std::size_t>(1, c.rows * row_stride + c.lanes));
        for (auto &v : x)
            v = static_cast<std::uint8_t>(rng());
        std::vector<std::uint64_t> a1(c.lanes, 7), a2(c.lanes, 7), r1(c.lanes), r2(c.lanes);
        norm_set_sums_u8(a1.data(), a2.data(), x.data(), row_stride, c.rows, col_stride, c.cols, c.lanes);
        kxn::ref::norm_set_sums_u8(r1.data(), r2.data(), x.data(), row_stride, c.rows, col_stride, c.cols, c.lanes);
        EXPECT_EQ(a1, r1) << c.rows << "x" << c.cols << " lanes " << c.lanes;
        EXPECT_EQ(a2, r2) << c.rows << "x" << c.cols << " lanes " << c.lanes;
    }
    const std::uint32_t rows = 2, cols = 70000;
    const std::vector<std::uint8_t> full(std::size_t(rows) * cols, 255);
    std::uint64_t s1 = 0, s2 = 0;
    norm_set_sums_u8(&s1, &s2, full.data(), cols, rows, 1, cols, 1);
    EXPECT_EQ(s1, std::uint64_t(rows) * cols * 255);
    EXPECT_EQ(s2, std::uint64_t(rows) * cols * 255 * 255);
}

TEST(InstNormDiagonal, RowsHoldTheirCodeOnTheDiagonal) {
    const std::vector<std::uint16_t> in = {10, 20, 30};
    std::vector<std::uint16_t> out(9, 0xDEAD), ref(9, 0xBEEF);
    weights_bn2conv_16(out.data(), in.data(), 1, 1, 3, 3, 128);
    kxn::ref::weights_bn2conv_16(ref.data(), in.data(), 1, 1, 3, 3, 128);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{10, 128, 128, 128, 20, 128, 128, 128, 30}));
    EXPECT_EQ(out, ref);
}

} // namespace
