/*
 * Runs each decimation kernel and its kxn::ref counterpart on the same random input and requires
 * identical output storage, unused parts of blocks included. WideGrid supplies that storage as
 * 2048-byte blocks reached through a table of pointers, in two block shapes. The test crosses a
 * list of kernels, strides, starts and block shapes with several requantization words; the 16-bit
 * kernel takes no words and branches off to grids of its own.
 */
#include "decimate/decimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/requant.h"
#include "crouton_grid.h"
#include "kernel_test_util.h"

namespace {

using kernel_test::Grid;
using kxn::crouton_desc;

// Blocks of p rows x 64 / p columns x 32 channels, every byte random.
struct WideGrid {
    // rows, cols and depth count blocks, not elements. A block has 2048 bytes for any p that
    // divides 64: p 8 gives 8 x 8 x 32 and p 2 gives 2 x 32 x 32.
    unsigned rows, cols, depth, p;
    std::vector<unsigned char> bytes;
    std::vector<void *> tab;
    WideGrid(unsigned h, unsigned w, unsigned d, unsigned p_, std::mt19937 &rng) : p(p_) {
        // Rounds each extent up to whole blocks: 13 x 19 x 40 takes 2 x 3 x 2 blocks at p 8 and 7
        // x 1 x 2 at p 2.
        rows = (h + p - 1) / p, cols = (w + 64 / p - 1) / (64 / p), depth = (d + 31) / 32;
        bytes.resize(std::size_t(rows) * cols * depth * 2048);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng());
        for (std::size_t k = 0; k < bytes.size() / 2048; ++k)
            tab.push_back(bytes.data() + 2048 * k);
    }
    // The table must be rebuilt, since copied pointers would still lead into g's bytes and writes
    // through the copy would land there.
    WideGrid(const WideGrid &g) : rows(g.rows), cols(g.cols), depth(g.depth), p(g.p), bytes(g.bytes) {
        for (std::size_t k = 0; k < bytes.size() / 2048; ++k)
            tab.push_back(bytes.data() + 2048 * k);
    }
    // The descriptor borrows tab, so the grid must outlive it.
    crouton_desc desc(unsigned w, unsigned h, unsigned d) const { return {tab.data(), depth, cols * depth, w, h, d}; }
};

KERNEL_TARGET_SUITE(DecimateKernels);

// Every kernel against its reference, copying and requantizing, over odd extents and starts inside the
// block; the "wt" entries at 8 rows per block and at 2.
TEST_P(DecimateKernels, MatchReferences) {
    const kxn::RequantWords words[] = {{0, 0},
                                       kxn::make_requant_words(0.5f, 7, 1 / 0.4f, 100),
                                       kxn::make_requant_words(0.3f, 200, 1 / 0.7f, 3),
                                       kxn::make_requant_words(2.0f, 0, 1.0f / 3, 250)};
    auto rng = kernel_test::seeded_rng();
    enum K { k1x2, k2x2, k2x2s, khx2, k2x1, kgen, kh, k1x2wt, k2x2wt, k2x1wt };
    struct Case {
        K k;
        unsigned sh, sw, start, p;
    } cases[] = {{k1x2, 1, 2, 0, 8},  {k2x2, 2, 2, 0, 8},   {k2x2s, 2, 2, 0, 8},  {khx2, 3, 2, 0, 8},
                 {k2x1, 2, 1, 0, 8},  {kgen, 3, 3, 9, 8},   {kgen, 1, 1, 63, 8},  {kgen, 2, 2, 5, 8},
                 {kh, 2, 2, 0, 8},    {k1x2wt, 1, 2, 0, 8}, {k2x2wt, 2, 2, 0, 2}, {k2x1wt, 2, 1, 0, 2},
                 {k1x2wt, 1, 2, 0, 2}};
    for (const Case &c : cases)
        for (const kxn::RequantWords &w : words) {
            SCOPED_TRACE(std::to_string(int(c.k)) + " scale word " + std::to_string(w.scale));
            const unsigned r0 = c.start / 8, c0 = c.start % 8, ih = 13 + r0, iw = 19 + c0, d = 40;
            // Output extents come from 13 x 19 without the start, while the input grows by it so
            // that the last sample exists. Start 9 with stride 3 gives 5 x 7 outputs, the last
            // taken from row 1 + 4 * 3 = 13 of 14 and column 1 + 6 * 3 = 19 of 20.
            const unsigned oh = (13 + c.sh - 1) / c.sh, ow = (19 + c.sw - 1) / c.sw;
            // Rounding to 8 adds spare blocks at p 2: 13 output rows need 7 rows of blocks and get
            // 8, so a stray write there is caught.
            const WideGrid in(ih, iw, d, c.p, rng), out0((oh + 7) / 8 * 8, (ow + 7) / 8 * 8, d, c.p, rng);
            WideGrid got(out0), want(out0);
            const crouton_desc i = in.desc(iw, ih, d), g = got.desc(ow, oh, d), x = want.desc(ow, oh, d);
            const unsigned es = c.k == kh ? 2 : 1;
            if (es == 2) {
                const Grid hin(1, 26, 38, d, 2, rng), hout0(1, 13, 19, d, 2, rng);
                Grid hgot(hout0), hwant(hout0);
                const crouton_desc hi = hin.desc(0, 38, 26, d), hg = hgot.desc(0, 19, 13, d),
                                   hw = hwant.desc(0, 19, 13, d);
                kxn::decimate_h_stride2x2_00(&hg, &hi);
                kxn::ref::decimate_h_stride2x2_00(&hw, &hi);
                EXPECT_EQ(kernel_test::first_difference(hgot, hwant), hgot.bytes.size());
                continue;
            }
            switch (c.k) {
            case k1x2:
                kxn::decimate1x2_b_00(&g, &i, w.offset, w.scale), kxn::ref::decimate1x2_b_00(&x, &i, w.offset, w.scale);
                break;
            case k2x2:
                kxn::decimate2x2_b_00(&g, &i, w.offset, w.scale), kxn::ref::decimate2x2_b_00(&x, &i, w.offset, w.scale);
                break;
            case k2x2s:
                kxn::decimate2x2_b_withscaling_00(&g, &i, w.offset, w.scale);
                kxn::ref::decimate2x2_b_withscaling_00(&x, &i, w.offset, w.scale);
                break;
            case khx2:
                kxn::decimate_hx2_b_00(&g, &i, w.offset, w.scale, c.sh);
                kxn::ref::decimate_hx2_b_00(&x, &i, w.offset, w.scale, c.sh);
                break;
            case k2x1:
                kxn::decimate2x1_b_00(&g, &i, w.offset, w.scale), kxn::ref::decimate2x1_b_00(&x, &i, w.offset, w.scale);
                break;
            case kgen:
                kxn::decimate_general_b(&g, &i, w.offset, w.scale, c.sh, c.sw, c.start);
                kxn::ref::decimate_general_b(&x, &i, w.offset, w.scale, c.sh, c.sw, c.start);
                break;
            case k1x2wt:
                kxn::decimate1x2wt_b_00(&g, &i, w.offset, w.scale, c.p);
                kxn::ref::decimate1x2wt_b_00(&x, &i, w.offset, w.scale, c.p);
                break;
            case k2x2wt:
                kxn::decimate2x2wt_b_00(&g, &i, w.offset, w.scale, c.p);
                kxn::ref::decimate2x2wt_b_00(&x, &i, w.offset, w.scale, c.p);
                break;
            case k2x1wt:
                kxn::decimate2x1wt_b_00(&g, &i, w.offset, w.scale, c.p);
                kxn::ref::decimate2x1wt_b_00(&x, &i, w.offset, w.scale, c.p);
                break;
            // Handled before the switch, which the continue above skips.
            case kh:
                break;
            }
            EXPECT_TRUE(got.bytes == want.bytes);
            // Two calls that write nothing would also agree with each other, so the output must
            // differ from its random start.
            EXPECT_FALSE(got.bytes == out0.bytes);
        }
}

} // namespace
