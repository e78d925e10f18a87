/*
 * Runs fast layout kernels and their `ref` counterparts on the same random input and compares
 * whole output buffers. Outputs are filled with random data before the call and copied for the
 * reference, so a stray write shows up as a difference just as a wrong value does. A mistake
 * shared by both forms would pass that comparison, so each test also holds the result against
 * something independent: an index formula or the contents from before the call.
 */
#include "relayout/relayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crouton_grid.h"
#include "kernel_test_util.h"

namespace {

KERNEL_TARGET_SUITE(RelayoutKernels);

// Every byte of each output block is its pixel's byte; the reference agrees, and blocks past the count
// are left alone.
TEST_P(RelayoutKernels, PixelBroadcastFillsWholeBlocks) {
    auto rng = kernel_test::seeded_rng();
    for (std::uint32_t dblocks : {0u, 1u, 2u, 5u}) {
        SCOPED_TRACE(dblocks);
        // Six blocks are allocated and at most five are asked for, so at least one block in each
        // run must keep its old bytes.
        std::vector<std::uint8_t> in(6 * 2048), got(6 * 2048), want;
        for (auto &b : in)
            b = std::uint8_t(rng());
        for (auto &b : got)
            b = std::uint8_t(rng());
        want = got;
        std::vector<std::uint8_t *> ob, wb;
        std::vector<const std::uint8_t *> ib;
        for (unsigned k = 0; k < 6; ++k)
            ob.push_back(got.data() + 2048 * k), wb.push_back(want.data() + 2048 * k),
                ib.push_back(in.data() + 2048 * k);
        const std::vector<std::uint8_t> before = got;
        kxn::broadcast_pixel_crouton_b(ob.data(), ib.data(), dblocks);
        kxn::ref::broadcast_pixel_crouton_b(wb.data(), ib.data(), dblocks);
        EXPECT_EQ(got, want);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::size_t k = i / 2048;
            // The first 32 bytes of input block k repeat through output block k. With dblocks 2,
            // byte 2085 has k = 1 and 2085 % 32 = 5, so it must equal in[2053]; byte 4133 has k =
            // 2 and must be unchanged.
            const std::uint8_t expect = k < dblocks ? in[2048 * k + i % 32] : before[i];
            if (got[i] != expect) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
        }
    }
}

// Exactly 6 N bytes at any placement of both buffers, the bytes around them unchanged: N = 0, whole groups
// of 8 and 16 elements, one more or fewer, and odd counts.
TEST_P(RelayoutKernels, DepthTilingWritesSixBytesPerElement) {
    auto rng = kernel_test::seeded_rng();
    for (std::uint64_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 24u, 63u, 64u, 65u, 130u, 200u})
        for (unsigned out_at : {0u, 1u, 3u, 63u})
            for (unsigned in_at : {0u, 5u}) {
                SCOPED_TRACE(std::to_string(n) + " elements, out at " + std::to_string(out_at) + ", in at " +
                             std::to_string(in_at));
                std::vector<std::uint16_t> in(n + in_at);
                for (auto &v : in)
                    v = std::uint16_t(rng());
                // The out_at halfwords in front and the 40 behind are guards: they keep their
                // random values only if nothing outside the 3 n tiled halfwords is written.
                std::vector<std::uint16_t> got(3 * n + out_at + 40), want;
                for (auto &v : got)
                    v = std::uint16_t(rng());
                want = got;
                const std::vector<std::uint16_t> before = got;
                kxn::tile_depth_thrice_u16(got.data() + out_at, in.data() + in_at, n);
                kxn::ref::tile_depth_thrice_u16(want.data() + out_at, in.data() + in_at, n);
                EXPECT_EQ(got, want);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    const bool inside = i >= out_at && i < out_at + 3 * n;
                    // Each input element fills three neighbouring halfwords. With out_at 3, in_at
                    // 5 and n = 7, i = 10 lies 7 past the start and 7 / 3 = 2, so it must equal
                    // in[7]; from i = 24 on the old value is expected.
                    const std::uint16_t expect = inside ? in[in_at + (i - out_at) / 3] : before[i];
                    if (got[i] != expect) {
                        ADD_FAILURE() << "halfword " << i;
                        break;
                    }
                }
            }
}

// The four cases of the rearrangement against the reference over every byte of the output grid, and the
// kase the kernels do not know writing nothing.
TEST_P(RelayoutKernels, RearrangementMatchesReference) {
    // Input and output need not have equally many positions: the first row goes from 70 to 9 x 8 =
    // 72, the fourth from 8 x 24 = 192 to 190. Both kase 3 rows set in_row to the last row of
    // their input grid.
    struct Case {
        unsigned es, kase, in_h, in_w, out_h, out_w, d, in_row;
    } cases[] = {
        {1, 1, 70, 1, 9, 8, 40, 0},   {1, 2, 2, 8, 16, 1, 33, 0}, {1, 3, 4, 200, 8, 32, 64, 3},
        {1, 4, 8, 24, 1, 190, 5, 0},  {2, 1, 30, 1, 8, 4, 32, 0}, {2, 2, 4, 4, 13, 1, 70, 0},
        {2, 3, 8, 100, 8, 16, 32, 7}, {2, 4, 8, 12, 1, 96, 1, 0}, {1, 5, 8, 8, 8, 8, 32, 0},
    };
    auto rng = kernel_test::seeded_rng();
    for (const Case &c : cases) {
        SCOPED_TRACE("es " + std::to_string(c.es) + " kase " + std::to_string(c.kase));
        const kernel_test::Grid in(1, c.in_h, c.in_w, c.d, c.es, rng), out0(1, c.out_h, c.out_w, c.d, c.es, rng);
        kernel_test::Grid got(out0), want(out0);
        // For kase 3 the descriptor gives a height of 1 although the grid was built with in_h
        // rows; the wanted row travels separately as in_row.
        const kxn::crouton_desc i = in.desc(0, c.in_w, c.kase == 3 ? 1 : c.in_h, c.d);
        const kxn::crouton_desc g = got.desc(0, c.out_w, c.out_h, c.d), w = want.desc(0, c.out_w, c.out_h, c.d);
        if (c.es == 1) {
            kxn::rearrange_crouton_b(&g, &i, c.kase, c.in_row);
            kxn::ref::rearrange_crouton_b(&w, &i, c.kase, c.in_row);
        } else {
            kxn::rearrange_crouton_h(&g, &i, c.kase, c.in_row);
            kxn::ref::rearrange_crouton_h(&w, &i, c.kase, c.in_row);
        }
        EXPECT_EQ(kernel_test::first_difference(got, want), got.bytes.size());
        // Agreement alone would also hold if both forms did nothing, so the output must differ
        // from its starting bytes for kase 1 to 4 and equal them for kase 5.
        EXPECT_EQ(got.bytes != out0.bytes, c.kase <= 4);
    }
}

} // namespace
