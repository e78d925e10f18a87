#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crouton_grid.h"
#include "kernel_test_util.h"
#include "s2d/s2d.h"

namespace {

using kernel_test::Grid;
using kxn::crouton_desc;

struct Case {
    unsigned es, h_out, w_out, d_out, block;
    bool writes;
    unsigned pad_rows = 0, pad_cols = 0; // the output tensor's storage past the valid extent
};

// Both bodies, every input depth up to 4, the filler channels, ragged widths, heights over a block row,
// outputs stored with padding, and what is refused.
const Case kCases[] = {
    {1, 3, 5, 16, 4, true},  {1, 9, 8, 32, 4, true},          {1, 2, 7, 48, 4, true},
    {1, 4, 6, 64, 4, true},  {1, 2, 4, 80, 4, false},         {1, 2, 4, 16, 2, false},
    {1, 0, 4, 16, 4, false}, {1, 1, 1, 16, 4, true},          {1, 5, 11, 40, 4, true},
    {1, 3, 13, 8, 4, true},  {1, 10, 17, 48, 4, true, 9, 12}, {1, 2, 9, 64, 4, true, 3, 8},
    {2, 3, 5, 16, 4, true},  {2, 9, 3, 32, 4, true},          {2, 2, 7, 48, 4, true},
    {2, 4, 6, 64, 4, true},  {2, 2, 4, 80, 4, false},         {2, 2, 4, 32, 3, false},
    {2, 1, 1, 48, 4, true},  {2, 11, 9, 16, 4, true, 6, 4},   {2, 3, 15, 64, 4, true, 0, 5},
    {2, 2, 3, 8, 4, true},
};

KERNEL_TARGET_SUITE(ShortDepthSpaceToDepthKernels);

// One batch per call into a grid of two batches; the input of each batch is a buffer of exactly its
// elements, so that a read past its end shows under the address sanitizer.
TEST_P(ShortDepthSpaceToDepthKernels, MatchReferenceAndChannelOrder) {
    auto rng = kernel_test::seeded_rng();
    for (const Case &c : kCases) {
        SCOPED_TRACE("es " + std::to_string(c.es) + " " + std::to_string(c.h_out) + "x" + std::to_string(c.w_out) +
                     "x" + std::to_string(c.d_out) + " block " + std::to_string(c.block));
        const unsigned n = c.d_out / 16, dblocks = n <= 2 ? 1 : 2;
        const Grid out0(2, c.h_out + c.pad_rows, (c.w_out + 3) / 4 * 4 + c.pad_cols, 32 * dblocks, c.es, rng);
        Grid got(out0), want(out0);
        std::vector<std::vector<std::uint16_t>> images;
        for (unsigned b = 0; b < 2; ++b) {
            std::vector<std::uint16_t> img(std::size_t{16} * c.h_out * c.w_out * n);
            for (auto &v : img)
                v = std::uint16_t(c.es == 1 ? rng() & 0xff : rng() & 0xffff);
            SCOPED_TRACE("batch " + std::to_string(b));
            const crouton_desc g = got.desc(b, c.w_out, c.h_out, c.d_out), w = want.desc(b, c.w_out, c.h_out, c.d_out);
            if (c.es == 1) {
                const std::vector<std::uint8_t> bytes(img.begin(), img.end());
                s2d_shortd_crtout_u8(bytes.data(), &g, 8, c.block);
                kxn::ref::s2d_shortd_crtout_u8(bytes.data(), &w, 8, c.block);
            } else {
                s2d_shortd_crtout_u16(img.data(), &g, 8, c.block);
                kxn::ref::s2d_shortd_crtout_u16(img.data(), &w, 8, c.block);
            }
            images.push_back(img);
        }
        const std::size_t diff = kernel_test::first_difference(got, want);
        EXPECT_EQ(diff, got.bytes.size()) << "first difference at byte " << diff;
        EXPECT_EQ(got.bytes != out0.bytes, c.writes);
        if (!c.writes) continue;
        // Channel (dy 4 + dx) n + d of pixel (r, x) is input (4 r + dy, 4 x + dx, d); the rest of the depth
        // blocks and the columns up to the next multiple of 4 are zero.
        std::size_t wrong = 0;
        for (unsigned b = 0; b < 2; ++b)
            for (unsigned r = 0; r < c.h_out; ++r)
                for (unsigned x = 0; x < (c.w_out + 3) / 4 * 4; ++x)
                    for (unsigned k = 0; k < 32 * dblocks; ++k) {
                        unsigned v = 0;
                        if (x < c.w_out && k < 16 * n) {
                            const unsigned dy = k / (4 * n), dx = (k % (4 * n)) / n, d = k % n;
                            v = images[b][((std::size_t{4} * r + dy) * (4 * c.w_out) + 4 * x + dx) * n + d];
                        }
                        const std::size_t at = got.at(b, r, x, k, c.es);
                        const unsigned found = c.es == 1 ? got.bytes[at] : got.bytes[at] | got.bytes[at + 1] << 8;
                        wrong += found != v;
                    }
        EXPECT_EQ(wrong, 0u);
    }
}

} // namespace
