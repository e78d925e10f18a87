// The crouton add and multiply kernels of the 8-bit elementwise operators: the depth-vector add, the
// same-shape multiply and the depth-only multiply, fast forms against their references bit for bit on every
// target, and both against the element model with the rows each kernel leaves alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "eltwise/eltwise.h"
#include "kernel_test_util.h"

namespace {

using kernel_test::seeded_rng;
using u8 = std::uint8_t;
using i32 = std::int32_t;
namespace m = kxn::elt_model;
constexpr std::size_t kBlock = kxn::kEltBlockBytes;

// n aligned blocks of random codes behind a table that lists them in reverse memory order.
struct Blocks {
    Blocks(std::size_t n, std::mt19937 &rng) : mem(static_cast<u8 *>(std::aligned_alloc(128, n * kBlock))), n(n) {
        for (std::size_t i = 0; i < n * kBlock; ++i)
            mem[i] = static_cast<u8>(rng());
        for (std::size_t k = 0; k < n; ++k)
            table.push_back(mem + (n - 1 - k) * kBlock);
    }
    ~Blocks() { std::free(mem); }
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    std::vector<u8> image() const { return std::vector<u8>(mem, mem + n * kBlock); }
    void copy_from(const Blocks &o) { std::memcpy(mem, o.mem, n * kBlock); }
    u8 *mem;
    std::size_t n;
    std::vector<u8 *> table;
};

// Every byte of every output block: the model where written says so, the old content elsewhere.
::testing::AssertionResult matches_model(const Blocks &out, const std::vector<u8> &before,
                                         const std::function<bool(std::size_t k, std::size_t j)> &written,
                                         const std::function<u8(std::size_t k, std::size_t j)> &model) {
    for (std::size_t k = 0; k < out.n; ++k)
        for (std::size_t j = 0; j < kBlock; ++j) {
            const std::size_t at = static_cast<std::size_t>(out.table[k] - out.mem) + j;
            const u8 want = written(k, j) ? model(k, j) : before[at];
            if (out.mem[at] != want)
                return ::testing::AssertionFailure()
                       << "block " << k << " byte " << j << ": " << int(out.mem[at]) << ", expected " << int(want)
                       << (written(k, j) ? "" : " (not written)");
        }
    return ::testing::AssertionSuccess();
}

std::uint16_t lo_pair(i32 ma, i32 mb) {
    return static_cast<std::uint16_t>((ma & 0x7F) | (mb & 0x7F) << 8);
}
std::uint16_t hi_pair(i32 ma, i32 mb) {
    return static_cast<std::uint16_t>(((ma >> 7) & 0xFF) | ((mb >> 7) & 0xFF) << 8);
}

KERNEL_TARGET_SUITE(EltwiseCroutonKernels);

// The vectors of each block by valid height and width, and the depth vector's chunk per block.
TEST_P(EltwiseCroutonKernels, DepthVectorAddRowsAndChunks) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        std::uint32_t h, w;
        std::int32_t chunks;
        std::size_t blocks;
    };
    const Case cases[] = {
        {1, 3, 1, 3},  // first vector of rows 0-3
        {1, 6, 1, 3},  // both vectors of rows 0-1
        {5, 2, 2, 6},  // first vector of rows 0-5
        {3, 8, 3, 6},  // both vectors of rows 0-2
        {7, 4, 4, 8},  // first vector of rows 0-7
        {12, 9, 2, 4}, // all 16
        {0, 0, 1, 2},  // first vector of rows 0-3
        {8, 5, 3, 7},  // a last group cut short: blocks 6 only of chunk 0
    };
    for (const Case &c : cases) {
        const i32 ma = static_cast<i32>(rng() % 16384) - 8192, mb = static_cast<i32>(rng() % 8192);
        const unsigned shift = rng() % 8;
        const i32 offset = static_cast<i32>(rng() % 4000) - 2000;
        Blocks a(c.blocks, rng), got(c.blocks, rng), want(c.blocks, rng);
        std::vector<u8> b(std::size_t(32 * c.chunks));
        for (u8 &x : b)
            x = static_cast<u8>(rng());
        want.copy_from(got);
        const std::vector<u8> before = got.image();
        const std::uint16_t lo = lo_pair(ma, mb), hi = hi_pair(ma, mb);
        elementwise_addflat111d_crouton_u8(got.table.data(), a.table.data(), b.data(), std::uint32_t(c.blocks),
                                           c.chunks, offset, shift, lo, hi, c.h, c.w);
        kxn::ref::elementwise_addflat111d_crouton_u8(want.table.data(), a.table.data(), b.data(),
                                                     std::uint32_t(c.blocks), c.chunks, offset, shift, lo, hi, c.h,
                                                     c.w);
        ASSERT_EQ(got.image(), want.image()) << "h " << c.h << " w " << c.w;
        const std::uint32_t r = c.h > 8 ? 8 : c.h;
        const std::size_t rows = c.w > 4 ? std::max<std::uint32_t>(r, 2) : std::max<std::uint32_t>((r + 1) / 2 * 2, 4);
        const std::size_t width = c.w > 4 ? 256 : 128;
        EXPECT_TRUE(matches_model(
            got, before, [&](std::size_t, std::size_t j) { return j / 256 < rows && j % 256 < width; },
            [&](std::size_t k, std::size_t j) {
                return m::add_u8(a.table[k][j], b[32 * (k % std::size_t(c.chunks)) + j % 32], ma, mb, shift, offset);
            }))
            << "h " << c.h << " w " << c.w << " chunks " << c.chunks;
    }
}

TEST_P(EltwiseCroutonKernels, SameShapeMultiply) {
    std::mt19937 rng = seeded_rng();
    std::vector<std::tuple<i32, std::uint32_t, i32, i32, unsigned>> cases = {
        {-32768, 0x0000, 0, 0, 0}, // the one multiplier outside the fast product
        {32767, 0xFFFF, 0x7FFF, -32768, 7},
        {16384, 0x8040, 0x2000, 128, 3},
    };
    for (int i = 0; i < 20; ++i)
        cases.emplace_back(static_cast<i32>(rng() % 65536) - 32768, rng() & 0xFFFF, static_cast<i32>(rng()),
                           static_cast<i32>(rng() % 65536) - 32768, rng() % 8);
    const std::size_t n = 4;
    Blocks a(n, rng), b(n, rng), got(n, rng), want(n, rng);
    for (const auto &[mm, zp, k, offset, shift] : cases) {
        want.copy_from(got);
        const std::vector<u8> before = got.image();
        elementwise_mul_crouton_u8(got.table.data(), a.table.data(), b.table.data(), n, mm, zp, k, offset, shift);
        kxn::ref::elementwise_mul_crouton_u8(want.table.data(), a.table.data(), b.table.data(), n, mm, zp, k, offset,
                                             shift);
        ASSERT_EQ(got.image(), want.image()) << "m " << mm << " zp " << zp;
        EXPECT_TRUE(matches_model(
            got, before, [](std::size_t, std::size_t) { return true; },
            [&](std::size_t q, std::size_t j) {
                return m::mul_u8(a.table[q][j], b.table[q][j], mm, zp, k, offset, shift);
            }));
    }
}

// Depth-only block d serves blocks d, d + c, d + 2c, ...; v vectors of each, the rest untouched.
TEST_P(EltwiseCroutonKernels, DepthOnlyMultiply) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        std::int32_t chunks;
        std::uint32_t groups;
        std::int32_t v;
    };
    const Case cases[] = {{2, 3, 16}, {1, 4, 2}, {3, 2, 5}, {2, 2, 0}, {4, 1, 40}, {1, 2, -3}};
    for (const Case &c : cases) {
        const std::size_t n = std::size_t(c.chunks) * c.groups;
        const i32 mm = static_cast<i32>(rng() % 65536) - 32768, k = static_cast<i32>(rng());
        const std::uint32_t zp = rng() & 0xFFFF;
        const i32 offset = static_cast<i32>(rng() % 2000) - 1000;
        const unsigned shift = rng() % 8;
        Blocks a(n, rng), b(std::size_t(c.chunks), rng), got(n, rng), want(n, rng);
        want.copy_from(got);
        const std::vector<u8> before = got.image();
        elementwise_mul111d_crouton_u8(got.table.data(), a.table.data(), b.table.data(), c.groups, mm, zp, k, offset,
                                       shift, c.chunks, c.v);
        kxn::ref::elementwise_mul111d_crouton_u8(want.table.data(), a.table.data(), b.table.data(), c.groups, mm, zp, k,
                                                 offset, shift, c.chunks, c.v);
        ASSERT_EQ(got.image(), want.image()) << "chunks " << c.chunks << " v " << c.v;
        const std::size_t bytes = std::size_t(c.v < 0 ? 0 : c.v > 16 ? 16 : c.v) * 128;
        EXPECT_TRUE(matches_model(
            got, before, [&](std::size_t, std::size_t j) { return j < bytes; },
            [&](std::size_t q, std::size_t j) {
                return m::mul_u8(a.table[q][j], b.table[q % std::size_t(c.chunks)][j % 32], mm, zp, k, offset, shift);
            }))
            << "chunks " << c.chunks << " v " << c.v;
    }
}

} // namespace
