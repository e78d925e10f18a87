#include "shuffle/shuffle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crouton_grid.h"
#include "kernel_test_util.h"

namespace {

using kernel_test::Grid;

KERNEL_TARGET_SUITE(ShuffleKernels);

// Every byte of the output grid against the reference on every compiled target: odd extents, depths across
// and inside blocks.
TEST_P(ShuffleKernels, MatchReferences) {
    struct Case {
        const char *what;
        unsigned es, h, w, d, g; // g 0: even/odd deal, 1: even/odd shuffle
    } cases[] = {
        {"b 2", 1, 9, 13, 64, 2},
        {"b 3", 1, 5, 7, 99, 3},
        {"b 4", 1, 3, 9, 40, 4},
        {"h 2", 2, 9, 5, 66, 2},
        {"h 3", 2, 4, 3, 96, 3},
        {"deal", 2, 9, 5, 128, 0},
        {"shuffle", 2, 3, 6, 192, 1},
        {"deal below 64", 2, 2, 2, 48, 0},
        // Two groups over whole depth blocks, half B starting at a block's start or its middle; widths that
        // end inside a block row and, for 16 bits, on a column without its partner.
        {"b 2 whole", 1, 9, 13, 96, 2},
        {"b 2 whole 256", 1, 3, 17, 256, 2},
        {"h 2 whole", 2, 9, 5, 64, 2},
        {"h 2 whole odd half", 2, 5, 7, 96, 2},
        // Block positions whose rows are all valid and full, walked as one run of cells, beside partial ones.
        {"b 2 full positions", 1, 16, 24, 160, 2},
        {"b 2 full positions 128", 1, 8, 8, 128, 2},
        {"h 2 full positions", 2, 16, 8, 96, 2},
        {"h 2 full positions 128", 2, 12, 11, 128, 2},
    };
    auto rng = kernel_test::seeded_rng();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Grid in(1, c.h, c.w, c.d, c.es, rng), out0(1, c.h, c.w, c.d, c.es, rng);
        Grid got(out0), want(out0);
        const kxn::crouton_desc i = in.desc(0, c.w, c.h, c.d), g = got.desc(0, c.w, c.h, c.d),
                                w = want.desc(0, c.w, c.h, c.d);
        using K = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *);
        K fast = nullptr, ref = nullptr;
        if (c.es == 1 && c.g == 2) fast = kxn::chanshuffle2_crouton_b, ref = kxn::ref::chanshuffle2_crouton_b;
        if (c.es == 1 && c.g == 3) fast = kxn::chanshuffle3_crouton_b, ref = kxn::ref::chanshuffle3_crouton_b;
        if (c.es == 1 && c.g == 4) fast = kxn::chanshuffle4_crouton_b, ref = kxn::ref::chanshuffle4_crouton_b;
        if (c.es == 2 && c.g == 2) fast = kxn::chanshuffle2_crouton_h, ref = kxn::ref::chanshuffle2_crouton_h;
        if (c.es == 2 && c.g == 3) fast = kxn::chanshuffle3_crouton_h, ref = kxn::ref::chanshuffle3_crouton_h;
        if (c.g == 0) fast = kxn::evenodd_deal_h, ref = kxn::ref::evenodd_deal_h;
        if (c.g == 1) fast = kxn::evenodd_shuffle_h, ref = kxn::ref::evenodd_shuffle_h;
        fast(&g, &i);
        ref(&w, &i);
        EXPECT_EQ(kernel_test::first_difference(got, want), got.bytes.size());
        EXPECT_EQ(got.bytes != out0.bytes, c.d >= 64 || c.g >= 2);
    }
}

// The four-group block kernel: one block position per call and 128 output channels per c0, for group
// sizes that are and are not multiples of 32; the depth blocks past d stay as they were.
TEST_P(ShuffleKernels, FourGroupBlockMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    for (unsigned d : {128u, 40u, 256u, 12u, 200u}) {
        SCOPED_TRACE(d);
        const Grid in(1, 8, 4, d, 2, rng), out0(1, 8, 4, d, 2, rng);
        Grid got(out0), want(out0);
        for (unsigned c0 = 0; c0 < d; c0 += 128) {
            kxn::channel_shuffle_vexa_16b(in.tab.data(), got.tab.data(), c0, d / 4, d);
            kxn::ref::channel_shuffle_vexa_16b(in.tab.data(), want.tab.data(), c0, d / 4, d);
        }
        EXPECT_EQ(kernel_test::first_difference(got, want), got.bytes.size());
        // Channel 4 k + g of position (0, 0) is input channel g K + k.
        for (unsigned c = 0; c < d / 4 * 4; ++c) {
            const unsigned k = c / 4, g = c % 4, from = g * (d / 4) + k;
            EXPECT_EQ(got.bytes[got.at(0, 0, 0, c, 2)], in.bytes[in.at(0, 0, 0, from, 2)]) << c;
        }
    }
}

} // namespace
