// The float-parameter normalization kernels against their scalar references, bit for bit: squares of
// offset-corrected codes over masked depths, zero points at both ends of the range and more blocks of the
// largest distance than a 32-bit lane holds; the apply and older normalize steps over every column count,
// several blocks, results near the rounding and truncation points and past both ends of the code range.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "layernorm/layernorm.h"

namespace {

KERNEL_TARGET_SUITE(RmsNormKernels);

template <typename E> std::vector<std::vector<E>> random_blocks(std::uint32_t n, std::mt19937 &rng) {
    std::vector<std::vector<E>> b(n, std::vector<E>(2048 / sizeof(E)));
    std::uniform_int_distribution<std::uint32_t> u(0, std::numeric_limits<E>::max());
    for (auto &blk : b)
        for (auto &x : blk)
            x = static_cast<E>(u(rng));
    return b;
}
template <typename E> std::vector<const E *> table_of(const std::vector<std::vector<E>> &b) {
    std::vector<const E *> t;
    for (const auto &blk : b)
        t.push_back(blk.data());
    return t;
}

TEST_P(RmsNormKernels, SquaresMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        std::uint32_t blocks, depth;
    };
    const Case cases[] = {{1, 1}, {2, 33}, {3, 96}, {5, 150}, {4, 100}, {2, 64}};
    for (const Case &c : cases)
        for (std::uint32_t zero : {0u, 1u, 128u, 255u, 40000u, 65535u})
            for (unsigned row = 0; row < 8; row += 3) {
                const auto b8 = random_blocks<std::uint8_t>(c.blocks, rng);
                const auto t8 = table_of(b8);
                std::uint64_t f[8], r[8];
                rmsnorm_sumsq_u8_row(t8.data(), c.blocks, row, c.depth, zero & 0xFF, f);
                kxn::ref::rmsnorm_sumsq_u8_row(t8.data(), c.blocks, row, c.depth, zero & 0xFF, r);
                for (unsigned i = 0; i < 8; ++i)
                    EXPECT_EQ(f[i], r[i]) << "u8 blocks " << c.blocks << " depth " << c.depth << " zero " << zero;
                const auto b16 = random_blocks<std::uint16_t>(c.blocks, rng);
                const auto t16 = table_of(b16);
                rmsnorm_sumsq_u16_row(t16.data(), c.blocks, row, c.depth, zero, f);
                kxn::ref::rmsnorm_sumsq_u16_row(t16.data(), c.blocks, row, c.depth, zero, r);
                for (unsigned i = 0; i < 4; ++i)
                    EXPECT_EQ(f[i], r[i]) << "u16 blocks " << c.blocks << " depth " << c.depth << " zero " << zero;
            }
}

// Codes 65535 against zero point 0 (and 0 against 65535): each square is 2^32 - 2^17 + 1, so one add would
// wrap a 32-bit lane; 8-bit squares of 255 pass 2^32 after 66052 blocks. The totals are exact.
TEST_P(RmsNormKernels, SquaresStayExactPastThirtyTwoBits) {
    std::vector<std::uint16_t> top16(1024, 65535), low16(1024, 0);
    std::vector<std::uint8_t> top8(2048, 255);
    for (std::uint32_t depth : {32u, 64u, 2097152u, 2097184u + 5u}) {
        const std::uint32_t n = (depth + 31) / 32;
        std::vector<const std::uint16_t *> t(n, top16.data()), l(n, low16.data());
        std::uint64_t s[4];
        rmsnorm_sumsq_u16_row(t.data(), n, 2, depth, 0, s);
        for (unsigned c = 0; c < 4; ++c)
            EXPECT_EQ(s[c], std::uint64_t(depth) * 65535ull * 65535ull) << depth;
        rmsnorm_sumsq_u16_row(l.data(), n, 7, depth, 65535, s);
        for (unsigned c = 0; c < 4; ++c)
            EXPECT_EQ(s[c], std::uint64_t(depth) * 65535ull * 65535ull) << depth;
        std::vector<const std::uint8_t *> t8(n, top8.data());
        std::uint64_t s8[8];
        rmsnorm_sumsq_u8_row(t8.data(), n, 5, depth, 0, s8);
        for (unsigned c = 0; c < 8; ++c)
            EXPECT_EQ(s8[c], std::uint64_t(depth) * 65025ull) << depth;
    }
}

// Rows of `blocks` blocks with parameters that put many results next to a rounding or truncation point
// (integer and half-integer targets, plus and minus one ulp), past the code range, and plain random ones.
template <typename E> struct RowsCase {
    static constexpr unsigned kCols = sizeof(E) == 1 ? 8 : 4;
    std::vector<std::vector<E>> in, fast, ref;
    std::vector<E *> fo, ro;
    std::vector<const E *> it;
    std::vector<float> g, b;
    float mean[8], r[8];

    RowsCase(std::uint32_t blocks, std::mt19937 &rng, int round) {
        in = random_blocks<E>(blocks, rng);
        fast.assign(blocks, std::vector<E>(2048 / sizeof(E), 0xA5));
        ref = fast;
        for (std::uint32_t k = 0; k < blocks; ++k) {
            fo.push_back(fast[k].data());
            ro.push_back(ref[k].data());
            it.push_back(in[k].data());
        }
        const float top = float(std::numeric_limits<E>::max());
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (unsigned c = 0; c < kCols; ++c) {
            mean[c] = round % 3 == 0 ? std::floor(u(rng) * top) : u(rng) * top;
            r[c] = round % 2 ? 1.0f / (1.0f + 64.0f * u(rng)) : 0.5f;
        }
        for (std::uint32_t j = 0; j < 32 * blocks; ++j) {
            g.push_back(round % 4 == 0 ? 2.0f : (u(rng) - 0.5f) * 8.0f);
            const float centre = round % 5 == 0 ? top + 2.0f : u(rng) * top;
            // b on a half or a whole, nudged by an ulp or not.
            const float base = std::floor(centre) + (j % 2 ? 0.5f : 0.0f);
            const int nudge = int(j % 3) - 1;
            b.push_back(nudge == 0 ? base : std::nextafter(base, nudge > 0 ? 1e9f : -1e9f));
        }
    }
    kxn::FloatNormRows<E> rows(bool fast_side, std::uint32_t at, std::uint32_t cols) const {
        return {fast_side ? fo.data() : ro.data(),
                at,
                it.data(),
                at,
                static_cast<std::uint32_t>(in.size()),
                cols,
                mean,
                r,
                g.data(),
                b.data()};
    }
};

TEST_P(RmsNormKernels, FloatRowsMatchTheReference) {
    auto rng = kernel_test::seeded_rng();
    for (int round = 0; round < 60; ++round) {
        const std::uint32_t blocks = 1 + round % 3;
        for (std::uint32_t cols = 1; cols <= 8; ++cols) {
            RowsCase<std::uint8_t> c8(blocks, rng, round);
            const std::uint32_t at8 = 256 * (round % 8);
            auto f8 = c8.rows(true, at8, cols), r8 = c8.rows(false, at8, cols);
            rmsnorm_apply_u8_rows(&f8);
            kxn::ref::rmsnorm_apply_u8_rows(&r8);
            EXPECT_EQ(c8.fast, c8.ref) << "apply u8 round " << round << " cols " << cols;
            layernorm_float_normalize_u8_rows(&f8);
            kxn::ref::layernorm_float_normalize_u8_rows(&r8);
            EXPECT_EQ(c8.fast, c8.ref) << "normalize u8 round " << round << " cols " << cols;
            if (cols > 4) continue;
            RowsCase<std::uint16_t> c16(blocks, rng, round);
            const std::uint32_t at16 = 128 * (round % 8);
            auto f16 = c16.rows(true, at16, cols), r16 = c16.rows(false, at16, cols);
            rmsnorm_apply_u16_rows(&f16);
            kxn::ref::rmsnorm_apply_u16_rows(&r16);
            EXPECT_EQ(c16.fast, c16.ref) << "apply u16 round " << round << " cols " << cols;
            layernorm_float_normalize_u16_rows(&f16);
            kxn::ref::layernorm_float_normalize_u16_rows(&r16);
            EXPECT_EQ(c16.fast, c16.ref) << "normalize u16 round " << round << " cols " << cols;
        }
    }
}

} // namespace
