// The partial-sum accumulation kernels against their scalar references, bit for bit on every compiled
// target, and the hand-worked lanes: the int-to-float step rounds to nearest even (2^24 + 1 becomes 2^24),
// ties of the code step go up, the clamps, and the vector's other columns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/float16.h"
#include "pool/pool.h"

namespace {

KERNEL_TARGET_SUITE(PoolSumKernels);

float base_of(int out_offset) {
    return static_cast<float>(double(out_offset) + 524288.0 + 0.5);
}

TEST_P(PoolSumKernels, EqualTheReferences) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const std::uint32_t n : {0u, 1u, 3u, 16u})
        for (const std::uint32_t lanes : {32u, 7u, 1u})
            for (const bool extreme : {false, true}) {
                std::vector<std::int32_t> p(std::size_t{n + 1} * 40);
                for (auto &x : p)
                    x = static_cast<std::int32_t>(extreme ? g() : g() % 20000);
                const auto bias = static_cast<std::int32_t>(extreme ? g() : -(g() % 20000));
                const float scale = extreme ? float(g()) / 1024 : float(g() % 1000) / 20000;
                const float base = base_of(int(g() % 300) - 20);
                std::uint8_t a8[128], r8[128];
                avgpool_accum_partials_u8(a8, p.data(), n, 40, lanes, bias, scale, base);
                kxn::ref::avgpool_accum_partials_u8(r8, p.data(), n, 40, lanes, bias, scale, base);
                EXPECT_EQ(std::vector<std::uint8_t>(a8, a8 + 128), std::vector<std::uint8_t>(r8, r8 + 128));
                for (const std::uint32_t col : {0u, 1u}) {
                    std::uint16_t a16[64], r16[64];
                    avgpool_accum_partials_u16(a16, p.data(), n, 40, lanes, bias, scale * 200, base_of(30000), col);
                    kxn::ref::avgpool_accum_partials_u16(r16, p.data(), n, 40, lanes, bias, scale * 200, base_of(30000),
                                                         col);
                    EXPECT_EQ(std::vector<std::uint16_t>(a16, a16 + 64), std::vector<std::uint16_t>(r16, r16 + 64));
                    std::vector<float> f(32);
                    for (auto &x : f)
                        x = float(int(g() % 20001) - 10000) / 3;
                    avgpool_accum_partials_f16(a16, f.data(), lanes, 1.0f / float(n + 1), col);
                    kxn::ref::avgpool_accum_partials_f16(r16, f.data(), lanes, 1.0f / float(n + 1), col);
                    EXPECT_EQ(std::vector<std::uint16_t>(a16, a16 + 64), std::vector<std::uint16_t>(r16, r16 + 64));
                }
            }
}

// A chunk whose rows hold only `lanes` sums, the last row ending where an inaccessible page begins: the
// kernels read no lane from `lanes` on (a read past the row would fault).
TEST_P(PoolSumKernels, ShortChunkReadsNothingPastItsLanes) {
    const kernel_test::PageEnd mem(1);
    ASSERT_TRUE(mem.ok());
    std::mt19937 g = kernel_test::seeded_rng();
    for (const std::uint32_t lanes : {1u, 7u, 9u, 31u}) {
        const std::uint32_t n = 3;
        auto *p = mem.last<std::int32_t>(std::size_t{n} * lanes);
        for (std::uint32_t i = 0; i < n * lanes; ++i)
            p[i] = static_cast<std::int32_t>(g() % 50000);
        std::uint8_t a8[128], r8[128];
        avgpool_accum_partials_u8(a8, p, n, lanes, lanes, -7, 0.01f, base_of(5));
        kxn::ref::avgpool_accum_partials_u8(r8, p, n, lanes, lanes, -7, 0.01f, base_of(5));
        EXPECT_EQ(std::vector<std::uint8_t>(a8, a8 + 128), std::vector<std::uint8_t>(r8, r8 + 128)) << lanes;
        std::uint16_t a16[64], r16[64];
        avgpool_accum_partials_u16(a16, p, n, lanes, lanes, -7, 1.5f, base_of(100), 1);
        kxn::ref::avgpool_accum_partials_u16(r16, p, n, lanes, lanes, -7, 1.5f, base_of(100), 1);
        EXPECT_EQ(std::vector<std::uint16_t>(a16, a16 + 64), std::vector<std::uint16_t>(r16, r16 + 64)) << lanes;
        // The fp16 chunk's float sums, `lanes` of them ending at the page.
        auto *f = mem.last<float>(lanes);
        for (std::uint32_t i = 0; i < lanes; ++i)
            f[i] = float(int(g() % 20001) - 10000) / 7;
        avgpool_accum_partials_f16(a16, f, lanes, 0.125f, 0);
        kxn::ref::avgpool_accum_partials_f16(r16, f, lanes, 0.125f, 0);
        EXPECT_EQ(std::vector<std::uint16_t>(a16, a16 + 64), std::vector<std::uint16_t>(r16, r16 + 64)) << lanes;
    }
}

// The fp16 chunk on sums whose products Float16 narrows differently from the processor (below 2^-14, where
// it truncates; NaN, which it makes 0x7E00 or 0x7D00) and on the ones where they agree, mixed in one vector
// and alone, and reciprocals of 0 (a count of 0) and of huge counts.
TEST_P(PoolSumKernels, Fp16ChunkNarrowsAsFloat16) {
    std::mt19937 g = kernel_test::seeded_rng();
    const float specials[] = {0.0f,
                              -0.0f,
                              1e-5f,
                              -3e-6f,
                              6.1e-5f,
                              1e-8f,
                              65504.0f,
                              65519.0f,
                              65520.0f,
                              -1e9f,
                              1e-40f,
                              __builtin_inff(),
                              -__builtin_inff(),
                              __builtin_nanf(""),
                              -__builtin_nanf("")};
    for (int round = 0; round < 40; ++round)
        for (const float recip : {1.0f, 0.5f, 1.0f / 49, 0.0f, 1e-7f}) {
            std::vector<float> f(32);
            const bool mixed = round % 2 == 0;
            for (auto &x : f)
                x = mixed || g() % 4 == 0 ? specials[g() % std::size(specials)] : float(int(g() % 2001) - 1000) / 3;
            for (const std::uint32_t lanes : {32u, 13u, 0u})
                for (const std::uint32_t col : {0u, 1u}) {
                    std::uint16_t a16[64], r16[64];
                    avgpool_accum_partials_f16(a16, f.data(), lanes, recip, col);
                    kxn::ref::avgpool_accum_partials_f16(r16, f.data(), lanes, recip, col);
                    ASSERT_EQ(std::vector<std::uint16_t>(a16, a16 + 64), std::vector<std::uint16_t>(r16, r16 + 64))
                        << "recip " << recip << " lanes " << lanes << " column " << col;
                }
        }
}

TEST_P(PoolSumKernels, PinnedLanes) {
    struct Case {
        const char *what;
        std::int32_t sum, bias;
        float scale;
        int out_offset;
        int want;
    };
    const Case cases[] = {
        {"a copy", 77, 0, 1.0f, 0, 77},
        {"k + 0.5 rounds up", 5, 0, 0.5f, 0, 3},
        {"negative: 0", -40, 0, 1.0f, 3, 0},
        {"above the top: 255", 300, 0, 1.0f, 0, 255},
        {"the zero point removed", 1000, -800, 0.25f, 10, 60},
        // 2^24 + 1 converts to 2^24 (nearest even), not 2^24 + 2: 2^23 - 8388600 = 8, not 9.
        {"the tie at 2^24 + 1", 16777217, 0, 0.5f, -8388600, 8},
        {"2^24 + 3 rounds to 2^24 + 4", 16777219, 0, 0.5f, -8388600, 10},
    };
    for (const Case &c : cases) {
        std::vector<std::int32_t> p(32, c.sum);
        std::uint8_t v[128];
        avgpool_accum_partials_u8(v, p.data(), 1, 32, 32, c.bias, c.scale, base_of(c.out_offset));
        EXPECT_EQ(int(v[0]), c.want) << c.what;
        EXPECT_EQ(int(v[32 * 3 + 31]), c.want) << c.what << ": every column";
    }
    // 16-bit: the other column of the pair takes 0; fp16 count 4 and 10.0 give 2.5.
    std::vector<std::int32_t> p(32, 65535 + 9);
    std::uint16_t h[64];
    avgpool_accum_partials_u16(h, p.data(), 1, 32, 32, 0, 1.0f, base_of(0), 1);
    EXPECT_EQ(h[1], 65535);
    EXPECT_EQ(h[0], 0);
    std::vector<float> f(32, 10.0f);
    avgpool_accum_partials_f16(h, f.data(), 32, 1.0f / 4, 0);
    EXPECT_EQ(h[0], Float16(2.5f).bits);
    EXPECT_EQ(h[1], 0);
}

} // namespace

namespace {

// The channel maximum of one block position against its reference: depths 1, 33 and 64 (the last block's
// lanes from d mod 32 not counted), every vector k, and nothing of the output block but vector k written.
TEST_P(PoolSumKernels, ChannelMaximumEqualsTheReference) {
    std::mt19937 g = kernel_test::seeded_rng();
    for (const std::uint32_t d : {1u, 33u, 64u, 70u})
        for (std::uint32_t k = 0; k < 16; ++k) {
            const std::uint32_t blocks = (d + 31) / 32;
            std::vector<std::vector<std::uint8_t>> in(blocks, std::vector<std::uint8_t>(2048));
            for (auto &b : in)
                for (auto &x : b)
                    x = static_cast<std::uint8_t>(g());
            // Lanes the kernel must not count hold the largest code.
            if (d % 32 != 0)
                for (std::uint32_t i = 0; i < 128; ++i)
                    if (i % 32 >= d % 32) in.back()[128 * k + i] = 255;
            std::vector<void *> ie;
            for (auto &b : in)
                ie.push_back(b.data());
            std::vector<std::uint8_t> got(2048, 0x5A), want(2048, 0x5A);
            void *go[1] = {got.data()}, *wo[1] = {want.data()};
            maxpool_ub_channels_vexa(go, ie.data(), d, k);
            kxn::ref::maxpool_ub_channels_vexa(wo, ie.data(), d, k);
            ASSERT_EQ(got, want) << "d " << d << " k " << k;
            for (std::uint32_t i = 0; i < 2048; ++i)
                if (i / 128 != k) {
                    ASSERT_EQ(got[i], 0x5A) << "outside vector " << k << " at " << i;
                }
            for (std::uint32_t col = 0; col < 4; ++col) {
                unsigned m = 0;
                for (std::uint32_t c = 0; c < d; ++c)
                    m = std::max<unsigned>(m, in[c / 32][128 * k + 32 * col + c % 32]);
                ASSERT_EQ(got[128 * k + 32 * col + 17], m) << "d " << d << " column " << col;
            }
        }
}

} // namespace
