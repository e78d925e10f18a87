// The table lookups: the fast forms against their references on every compiled target (flat lengths
// around the vector steps with the bytes after the end intact, crouton batches at every top padding,
// heights and depths), and the table order as stated.

#include "lut/lut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kernel_test_util.h"

namespace {

using kernel_test::seeded_rng;

KERNEL_TARGET_SUITE(LutKernels);

TEST(LutOrder, StatedPlacements) {
    // Code c at byte (c & 0x80) | (c & 0x3F) << 1 | (c >> 6) & 1; a table whose byte k holds k.
    const unsigned codes[] = {0, 1, 63, 64, 65, 127, 128, 192, 255};
    const unsigned bytes[] = {0, 2, 126, 1, 3, 127, 128, 129, 255};
    std::uint8_t table[256];
    for (unsigned k = 0; k < 256; ++k)
        table[k] = static_cast<std::uint8_t>(k);
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        const auto x = static_cast<std::uint8_t>(codes[i]);
        std::uint8_t y = 0;
        kxn::ref::vexa_table_lookup_flat_u8(&y, &x, table, 1);
        EXPECT_EQ(y, bytes[i]) << "code " << codes[i];
    }
}

TEST_P(LutKernels, FlatWritesExactlyN) {
    auto rng = seeded_rng();
    std::uint8_t table[256];
    for (auto &t : table)
        t = static_cast<std::uint8_t>(rng());
    for (std::uint32_t n : {1u, 2u, 7u, 8u, 9u, 127u, 128u, 129u, 200u, 4096u}) {
        std::vector<std::uint8_t> in(n);
        for (auto &x : in)
            x = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> a(n + 32, 0x5A), b(n + 32, 0x5A);
        kxn::vexa_table_lookup_flat_u8(a.data(), in.data(), table, n);
        kxn::ref::vexa_table_lookup_flat_u8(b.data(), in.data(), table, n);
        EXPECT_EQ(a, b) << "n " << n;
        for (std::size_t i = n; i < a.size(); ++i)
            ASSERT_EQ(a[i], 0x5A) << "wrote past " << n;
    }
}

// The code-ordered forms, flat and by whole blocks.
TEST_P(LutKernels, NaturalFormsMatchTheReference) {
    auto rng = seeded_rng();
    std::uint8_t nat[256];
    for (auto &t : nat)
        t = static_cast<std::uint8_t>(rng());
    for (std::size_t n : {1u, 31u, 32u, 33u, 64u, 65u, 300u, 2048u}) {
        std::vector<std::uint8_t> in(n), a(n + 16, 3), b(n + 16, 3);
        for (auto &x : in)
            x = static_cast<std::uint8_t>(rng());
        kxn::lut_natural_u8(a.data(), in.data(), nat, n);
        kxn::ref::lut_natural_u8(b.data(), in.data(), nat, n);
        EXPECT_EQ(a, b) << "n " << n;
    }
    std::vector<std::vector<std::uint8_t>> ib(3, std::vector<std::uint8_t>(2048)),
        ob(3, std::vector<std::uint8_t>(2048)), rb = ob;
    std::vector<const std::uint8_t *> it;
    std::vector<std::uint8_t *> ot, rt;
    for (int k = 0; k < 3; ++k) {
        for (auto &x : ib[k])
            x = static_cast<std::uint8_t>(rng());
        it.push_back(ib[k].data());
        ot.push_back(ob[k].data());
        rt.push_back(rb[k].data());
    }
    kxn::lut_natural_blocks_u8(ot.data(), it.data(), 3, nat);
    kxn::ref::lut_natural_blocks_u8(rt.data(), it.data(), 3, nat);
    EXPECT_EQ(ob, rb);
}

// One batch of blocks: row blocks enough for the padding plus the height, two column blocks, the chunks
// of the depth. Valid elements must agree; the fast form may write other values into padding rows.
TEST_P(LutKernels, CroutonMatchesTheReference) {
    auto rng = seeded_rng();
    std::uint8_t table[256];
    for (auto &t : table)
        t = static_cast<std::uint8_t>(rng());
    for (std::uint32_t pad = 0; pad < 8; ++pad)
        for (std::uint32_t h : {1u, 3u, 5u, 8u, 9u, 16u})
            for (std::uint32_t d : {1u, 2u, 3u, 4u, 33u, 64u}) {
                const std::uint32_t chunks = (d + 31) / 32, cols = 2, width = 13;
                const std::uint32_t in_rows = (pad + h + 7) / 8, out_rows = (h + 7) / 8;
                std::vector<std::vector<std::uint8_t>> ib(in_rows * cols * chunks, std::vector<std::uint8_t>(2048));
                for (auto &b : ib)
                    for (auto &x : b)
                        x = static_cast<std::uint8_t>(rng());
                std::vector<void *> it, ot, rt;
                for (auto &b : ib)
                    it.push_back(b.data());
                std::vector<std::vector<std::uint8_t>> ob(out_rows * cols * chunks, std::vector<std::uint8_t>(2048, 0));
                auto rb = ob;
                for (std::size_t k = 0; k < ob.size(); ++k) {
                    ot.push_back(ob[k].data());
                    rt.push_back(rb[k].data());
                }
                const kxn::lut_crouton_desc id{it.data(), chunks, cols * chunks, width, h, d};
                const kxn::lut_crouton_desc od{ot.data(), chunks, cols * chunks, width, h, d};
                const kxn::lut_crouton_desc rd{rt.data(), chunks, cols * chunks, width, h, d};
                kxn::vexa_table_lookup_crouton_u8(&od, &id, table, pad, 8);
                kxn::ref::vexa_table_lookup_crouton_u8(&rd, &id, table, pad, 8);
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < width; ++x)
                        for (std::uint32_t c = 0; c < d; ++c) {
                            const std::size_t blk = (y / 8) * cols * chunks + (x / 8) * chunks + c / 32;
                            const std::size_t at = (y % 8) * 256 + (x % 8) * 32 + c % 32;
                            ASSERT_EQ(ob[blk][at], rb[blk][at])
                                << "pad " << pad << " h " << h << " d " << d << " at " << y << "," << x << "," << c;
                        }
            }
}

} // namespace
