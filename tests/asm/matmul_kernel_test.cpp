#include "matmul/matmul.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"

namespace {

using kernel_test::seeded_rng;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(MatmulRescalePair, KnownRatios) {
    struct Case {
        float r;
        std::uint32_t q, shift;
    };
    const Case cases[] = {
        {0.5f, 1073741824u, 0},  {1.5f, 1610612736u, 1}, {1.0f, 2147483647u, 0}, {2.0f, 1073741824u, 2},
        {0.75f, 1610612736u, 0}, {3.0f, 1610612736u, 2}, {0.0f, 0u, 0},          {-1.0f, 0u, 0},
    };
    for (const Case &c : cases) {
        const kxn::MatmulRescale p = kxn::matmul_rescale_pair(c.r);
        EXPECT_EQ(p.q_scale, c.q) << c.r;
        EXPECT_EQ(p.shift, c.shift) << c.r;
    }
    // Not a number: no multiplier.
    EXPECT_EQ(kxn::matmul_rescale_pair(std::numeric_limits<float>::quiet_NaN()).q_scale, 0u);
}

// The pair applied to words whose exact value is known: 3 x 0.5 = 1.5 rounds up, -3 x 0.5 = -1.5 rounds
// toward +infinity, the 32-bit shift loses the high bits, and the codes saturate at each form's ends.
TEST(MatmulRescaleReference, KnownWords) {
    const std::int32_t in[] = {3, -3, 7, 100000, -40000, kMax, kMin, 0x40000000};
    std::uint8_t u8[8];
    std::int16_t i16[8];
    std::uint16_t u16[8];
    kxn::ref::matmul_rescale_i32_to_u8(u8, in, 8, 1073741824, 0, 0);
    EXPECT_EQ(u8[0], 2);
    EXPECT_EQ(u8[1], 0);
    kxn::ref::matmul_rescale_i32_to_u8(u8, in, 8, 1073741824, 0, 128);
    EXPECT_EQ(u8[0], 130);
    EXPECT_EQ(u8[1], 127);
    kxn::ref::matmul_rescale_i32_to_i16(i16, in, 8, kMax, 0);
    EXPECT_EQ(i16[2], 7);
    EXPECT_EQ(i16[3], 32767);
    EXPECT_EQ(i16[4], -32768);
    kxn::ref::matmul_rescale_i32_to_u16(u16, in, 8, kMax, 0);
    EXPECT_EQ(u16[2], 32775);
    EXPECT_EQ(u16[4], 0);
    // 0x40000000 << 1 is -2^31 in 32 bits; times q = 2^30: -2^61 >> 31 = -2^30.
    kxn::ref::matmul_rescale_i32_to_i16(i16, in, 8, 1 << 30, 1);
    EXPECT_EQ(i16[7], -32768);
    kxn::ref::matmul_rescale_i32_to_u8(u8, in, 8, 1 << 30, 1, 0);
    EXPECT_EQ(u8[7], 0);
}

std::vector<std::int32_t> words(std::mt19937 &g, std::size_t n) {
    std::vector<std::int32_t> v(n);
    const std::int32_t edges[] = {0, 1, -1, kMax, kMin, 32767, -32768, 65536};
    for (std::size_t i = 0; i < n; ++i) {
        const auto bits = static_cast<std::int32_t>(g());
        // A quarter at the edges, the rest over the whole range or near zero.
        v[i] = g() % 4 == 0 ? edges[g() % 8] : (g() % 2 ? bits : bits >> (g() % 31));
    }
    return v;
}

// On every target: the 8-bit form is dispatched (whole vectors, then the words after them).
KERNEL_TARGET_SUITE(MatmulRescaleKernels);

TEST_P(MatmulRescaleKernels, FastFormsEqualTheReferences) {
    std::mt19937 g = seeded_rng();
    for (unsigned trial = 0; trial < 200; ++trial) {
        const std::size_t n = g() % 300;
        const std::vector<std::int32_t> in = words(g, n);
        // Pairs give q below 2^31; a graph's multiplier may be any word, -2^31 included.
        const auto q = g() % 8 == 0 ? kMin : static_cast<std::int32_t>(g() & 0x7FFFFFFFu);
        const std::uint32_t shift = g() % 40; // 32 and above lose every bit
        const auto offset = static_cast<std::int32_t>(g()) >> (g() % 32);
        std::vector<std::uint8_t> a8(n + 1, 0xA5), b8(n + 1, 0xA5);
        kxn::matmul_rescale_i32_to_u8(a8.data(), in.data(), n, q, shift, offset);
        kxn::ref::matmul_rescale_i32_to_u8(b8.data(), in.data(), n, q, shift, offset);
        ASSERT_EQ(a8, b8) << "u8, n " << n << " q " << q << " shift " << shift << " offset " << offset;
        std::vector<std::int16_t> a16(n + 1, 0x5A5A), b16(n + 1, 0x5A5A);
        kxn::matmul_rescale_i32_to_i16(a16.data(), in.data(), n, q, shift);
        kxn::ref::matmul_rescale_i32_to_i16(b16.data(), in.data(), n, q, shift);
        ASSERT_EQ(a16, b16) << "i16, n " << n << " q " << q << " shift " << shift;
        std::vector<std::uint16_t> c16(n + 1, 0x5A5A), d16(n + 1, 0x5A5A);
        kxn::matmul_rescale_i32_to_u16(c16.data(), in.data(), n, q, shift);
        kxn::ref::matmul_rescale_i32_to_u16(d16.data(), in.data(), n, q, shift);
        ASSERT_EQ(c16, d16) << "u16, n " << n << " q " << q << " shift " << shift;
        // Per channel: n words as rows of c channels, multipliers of either sign.
        const std::uint32_t c = 1 + g() % 40;
        const std::size_t rows = n / c;
        const std::vector<std::int32_t> qs = words(g, c);
        std::vector<std::uint8_t> e8(n + 1, 0xA5), f8(n + 1, 0xA5);
        kxn::matmul_rescale_i32_to_u8_per_channel(e8.data(), in.data(), rows, c, qs.data(), shift, offset);
        kxn::ref::matmul_rescale_i32_to_u8_per_channel(f8.data(), in.data(), rows, c, qs.data(), shift, offset);
        ASSERT_EQ(e8, f8) << "per channel, rows " << rows << " channels " << c << " shift " << shift;
    }
}

// Ratio 1/2 (q = 2^30, shift 0) gives y = floor((x + 1) / 2) exactly: words drawn so that the codes spread over
// the whole range and past both ends for offsets inside and just outside 16 bits (where the 8-bit form may
// narrow through 16-bit saturation), and words at the ends of the 32-bit range.
TEST_P(MatmulRescaleKernels, CodesOverTheWholeRangeAtEveryOffset) {
    std::mt19937 g = seeded_rng();
    const std::int32_t offsets[] = {0, 77, 255, -1, 300, -32512, -32513, 32767, 32768, -100000, 5000000};
    for (const std::int32_t offset : offsets)
        for (const std::size_t n : {std::size_t{7}, std::size_t{32}, std::size_t{67}, std::size_t{259}}) {
            std::vector<std::int32_t> in(n);
            std::vector<std::uint8_t> want(n + 1, 0xA5), got(n + 1, 0xA5);
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t code = static_cast<std::int64_t>(g() % 300) - 20;
                const std::int64_t x = i % 29 == 3 ? (i % 2 ? kMax : kMin) : 2 * (code - offset) + g() % 2;
                in[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, kMin, kMax));
                const std::int64_t y = (std::int64_t{in[i]} + 1 - (in[i] < -1 ? 1 : 0)) / 2;
                want[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(y + offset, 0, 255));
            }
            kxn::matmul_rescale_i32_to_u8(got.data(), in.data(), n, 1 << 30, 0, offset);
            ASSERT_EQ(got, want) << "offset " << offset << " n " << n;
        }
}

// The unsigned row product against the plain sum over the row's k codes: depths that are and are not
// multiples of 4 (the tail group's bytes beyond k come from beyond the row and must not count), several
// blocks, weights and zero points over their whole range; one row and several (the wide targets take four
// at a time, then two, then one), rows spaced k + 5 codes apart and their outputs 4 words more than
// their blocks.
// On every compiled target: the wide ones take 16-bit pair products.
KERNEL_TARGET_SUITE(MatmulUnsignedRow);

TEST_P(MatmulUnsignedRow, FastFormEqualsTheReferenceAndTheSum) {
    std::mt19937 g = seeded_rng();
    const std::uint32_t depths[] = {0, 1, 3, 4, 6, 127, 128, 129, 131, 255, 256, 257, 259, 300};
    for (std::uint32_t k : depths) {
        for (const auto &[nb, rows] : {std::pair{1u, 1u}, std::pair{3u, 1u}, std::pair{1u, 2u}, std::pair{3u, 3u},
                                       std::pair{2u, 5u}, std::pair{1u, 7u}}) {
            const std::uint32_t groups = (k + 3) / 4;
            const std::size_t stride = k + 5, out_stride = std::size_t{32} * nb + 4;
            // The rows' bytes beyond k hold codes that would change the sums if read.
            std::vector<std::uint8_t> a((rows - 1) * stride + k + 8);
            for (auto &v : a)
                v = static_cast<std::uint8_t>(g());
            std::vector<std::uint8_t> w(std::size_t{nb} * groups * 128);
            for (auto &v : w)
                v = static_cast<std::uint8_t>(g());
            std::vector<std::int32_t> ws(32 * nb);
            for (auto &v : ws)
                v = static_cast<std::int32_t>(g());
            const auto w_off = static_cast<std::int32_t>(g() % 256), c0 = static_cast<std::int32_t>(g());
            std::vector<std::int32_t> fast(out_stride * rows, 0x5A5A5A5A), ref(fast);
            kxn::matmul_qu8xqu8_32_row(fast.data(), a.data(), w.data(), ws.data(), nb, k, w_off, c0, rows, stride,
                                       out_stride);
            kxn::ref::matmul_qu8xqu8_32_row(ref.data(), a.data(), w.data(), ws.data(), nb, k, w_off, c0, rows, stride,
                                            out_stride);
            ASSERT_EQ(fast, ref) << "k " << k << " blocks " << nb << " rows " << rows;
            for (std::uint32_t r = 0; r < rows; ++r) {
                // Column 5 of the last block, summed here depth by depth, and the words past the blocks.
                const std::uint32_t blk = nb - 1, j = 5;
                std::int64_t s = std::int64_t{ws[32 * blk + j]} + c0;
                for (std::uint32_t d = 0; d < k; ++d)
                    s += std::int64_t{a[r * stride + d]} *
                         (w[(std::size_t{blk} * groups + d / 4) * 128 + 4 * j + d % 4] - w_off);
                EXPECT_EQ(ref[r * out_stride + 32 * blk + j], static_cast<std::int32_t>(static_cast<std::uint32_t>(s)))
                    << "k " << k << " row " << r;
                EXPECT_EQ(fast[r * out_stride + 32 * nb], 0x5A5A5A5A) << "k " << k << " row " << r;
            }
        }
    }
}

} // namespace
