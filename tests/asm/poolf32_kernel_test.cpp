// The flat float32 pooling rows against their scalar references, bit for bit on every compiled target: depths
// around whole vectors, windows clipped at both edges and lying wholly outside, strides above the window, and
// values where the maximum rule and the float sums are delicate (NaN of either sign, both zeros, infinities,
// the lowest float, subnormals). The hand-worked rows pin the rule itself.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "pool/pool.h"

namespace {

KERNEL_TARGET_SUITE(PoolF32Kernels);

constexpr float kLowest = -3.4028235e38f;

// The values' bits; with any_nan, every NaN as one (a sum's NaN takes the sign and payload of whichever operand
// the compiler put first, which the arithmetic does not fix).
std::vector<std::uint32_t> bits_of(const std::vector<float> &v, bool any_nan = false) {
    std::vector<std::uint32_t> b(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        b[i] = any_nan && std::isnan(v[i]) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(v[i]);
    return b;
}

struct Geometry {
    std::uint32_t rows, in_w, ww, sw, left, depth;
};

TEST_P(PoolF32Kernels, RowsEqualTheReferences) {
    std::mt19937 g = kernel_test::seeded_rng();
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              kLowest,
                              1e-40f,
                              -1e-40f,
                              3.0e38f};
    const Geometry cases[] = {
        {3, 9, 3, 2, 1, 64},
        {3, 9, 3, 2, 0, 13},
        {2, 7, 2, 3, 0, 8},
        {1, 5, 1, 1, 0, 1},
        {4, 6, 3, 4, 2, 33},
        {3, 4, 7, 1, 3, 17},
        {0, 5, 3, 1, 1, 16},
        {2, 3, 2, 5, 0, 70},
        {5, 11, 5, 2, 2, 100},
        {1, 2, 3, 1, 5, 7},
        {7, 7, 7, 1, 0, 32},
        {2, 8, 0, 1, 0, 9},
        {3, 10, 4, 3, 3, 4},
        {2, 12, 3, 2, 1, 257},
        // Rows wider than one tile of column maxima, tiles of two outputs, a window too wide for a tile.
        {2, 300, 3, 2, 0, 40},
        {3, 40, 5, 2, 0, 1000},
        {2, 6, 3, 1, 0, 3000},
    };
    for (const Geometry &c : cases)
        for (int mode = 0; mode < 3; ++mode) {
            // Output columns: enough for windows past the input's right edge (and wholly beyond it).
            const std::uint32_t out_w = (c.in_w + c.left) / std::max(c.sw, 1u) + 2;
            const std::uint64_t row_stride = std::uint64_t{c.in_w} * c.depth + (mode == 2 ? 5 : 0);
            // Exactly the bytes the rows span: a read past the last counted cell leaves the buffer.
            const std::size_t n = c.rows == 0 ? 0 : (c.rows - 1) * row_stride + std::uint64_t{c.in_w} * c.depth;
            std::vector<float> in(n);
            for (float &x : in)
                x = mode == 0 ? float(int(g() % 2001) - 1000) / 64
                    : g() % 3 ? specials[g() % std::size(specials)]
                              : float(int(g() % 5) - 2);
            SCOPED_TRACE(testing::Message()
                         << "rows " << c.rows << " in_w " << c.in_w << " window " << c.ww << " stride " << c.sw
                         << " left " << c.left << " depth " << c.depth << " mode " << mode);
            // One guard element after the row: nothing is written past out_w outputs.
            const std::size_t m = std::size_t{out_w} * c.depth + 1;
            std::vector<float> a(m, 7.5f), r(m, 7.5f);
            maxpool_f32_row(a.data(), in.data(), row_stride, c.rows, c.in_w, out_w, c.ww, c.sw, c.depth);
            kxn::ref::maxpool_f32_row(r.data(), in.data(), row_stride, c.rows, c.in_w, out_w, c.ww, c.sw, c.depth);
            EXPECT_EQ(bits_of(a), bits_of(r)) << "max";
            std::fill(a.begin(), a.end(), 7.5f);
            std::fill(r.begin(), r.end(), 7.5f);
            avgpool_f32_row(a.data(), in.data(), row_stride, c.rows, c.in_w, out_w, c.ww, c.sw, c.left, c.depth);
            kxn::ref::avgpool_f32_row(r.data(), in.data(), row_stride, c.rows, c.in_w, out_w, c.ww, c.sw, c.left,
                                      c.depth);
            EXPECT_EQ(bits_of(a, true), bits_of(r, true)) << "average";
        }
}

// One output of one window row over 9 channels (one vector and a partial one on every target): channel k's
// window values and its maximum and average by the rule, worked by hand.
TEST_P(PoolF32Kernels, HandWorkedWindows) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Channel {
        float v[3], max, avg;
    };
    const Channel ch[] = {
        {{-0.0f, 0.0f, -1.0f}, 0.0f, -1.0f / 3}, // +0 above -0, whichever comes first
        {{0.0f, -0.0f, -2.0f}, 0.0f, -2.0f / 3}, //
        {{-0.0f, -0.0f, -0.0f}, -0.0f, 0.0f},    // the sum starts from +0
        {{nan, nan, -nan}, kLowest, nan},        // NaN ignored by the maximum, kept by the sum
        {{nan, -5.0f, -7.0f}, -5.0f, nan},       //
        {{-inf, -inf, -inf}, kLowest, -inf},     // below the start
        {{1.0f, 3.0f, 2.0f}, 3.0f, 2.0f},        //
        {{1e38f, 3e38f, 3e38f}, 3e38f, inf},     // the sum overflows before the division
        {{-0.0f, nan, -0.0f}, -0.0f, nan},       //
    };
    constexpr std::uint32_t D = std::size(ch);
    std::vector<float> in(3 * D);
    for (std::uint32_t j = 0; j < 3; ++j)
        for (std::uint32_t k = 0; k < D; ++k)
            in[j * D + k] = ch[k].v[j];
    float mx[D], av[D];
    maxpool_f32_row(mx, in.data(), 3 * D, 1, 3, 1, 3, 1, D);
    avgpool_f32_row(av, in.data(), 3 * D, 1, 3, 1, 3, 1, 0, D);
    for (std::uint32_t k = 0; k < D; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(mx[k]), std::bit_cast<std::uint32_t>(ch[k].max)) << "max " << k;
        if (std::isnan(ch[k].avg))
            EXPECT_TRUE(std::isnan(av[k])) << "average " << k;
        else
            EXPECT_EQ(std::bit_cast<std::uint32_t>(av[k]), std::bit_cast<std::uint32_t>(ch[k].avg)) << "average " << k;
    }
    // Stride 4, the average's window one column left of the input (left 1): output 0 counts columns 0 and 1,
    // output 1's window (columns 3 .. 5) lies wholly past the input and counts none. The maximum's windows start
    // at columns 0 and 4: the second holds no cell.
    float two[2 * D], two_max[2 * D];
    avgpool_f32_row(two, in.data(), 3 * D, 1, 3, 2, 3, 4, 1, D);
    maxpool_f32_row(two_max, in.data(), 3 * D, 1, 3, 2, 3, 4, D);
    EXPECT_EQ(two[6], 2.0f); // (1 + 3) / 2
    EXPECT_EQ(std::bit_cast<std::uint32_t>(two[D + 6]), 0u);
    EXPECT_EQ(two_max[6], 3.0f);
    EXPECT_EQ(two_max[D + 6], kLowest);
}

} // namespace
