// The space-to-depth kernels against their scalar references over whole block tables (every stored byte,
// written or not) on every target, with full blocks streamed or stored and blocks on and off cache lines, and
// against the meaning of the transform: phase groups of a single block, the delayed phase, the extents
// written for odd widths and heights, and depths past one block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/block_stream.h"
#include "kernel_test_util.h"
#include "models/conv_model.h"
#include "s2d/s2d.h"
#include "support/line_aligned.h"

namespace {

using kxn::crouton_desc;

// One image of blocks with its table: every byte drawn at random, so that written and untouched bytes show.
// The blocks start `skew` bytes past a cache line.
struct Grid {
    unsigned rows, cols, depth_blocks, es, bw, skew;
    support::LineBytes bytes;
    std::vector<void *> tab;
    Grid(unsigned h, unsigned w, unsigned d, unsigned es_, std::mt19937 &rng, unsigned skew_ = 0)
        : rows((h + 7) / 8), cols((w + (es_ == 1 ? 7 : 3)) / (es_ == 1 ? 8 : 4)), depth_blocks((d + 31) / 32), es(es_),
          bw(es_ == 1 ? 8 : 4), skew(skew_) {
        bytes.resize(std::size_t{rows} * cols * depth_blocks * 2048 + skew);
        for (auto &x : bytes)
            x = static_cast<unsigned char>(rng());
        relink();
    }
    Grid(const Grid &g)
        : rows(g.rows), cols(g.cols), depth_blocks(g.depth_blocks), es(g.es), bw(g.bw), skew(g.skew), bytes(g.bytes) {
        relink();
    }
    void relink() {
        tab.clear();
        for (std::size_t k = 0; k < (bytes.size() - skew) / 2048; ++k)
            tab.push_back(bytes.data() + skew + k * 2048);
    }
    crouton_desc desc(unsigned w, unsigned h, unsigned d) const {
        return {tab.data(), depth_blocks, cols * depth_blocks, w, h, d};
    }
    // Element (row, column, channel) in padded coordinates.
    unsigned at(unsigned r, unsigned c, unsigned k) const {
        const std::size_t b = (std::size_t{r / 8} * cols + c / bw) * depth_blocks + k / 32;
        const unsigned char *p = bytes.data() + skew + b * 2048;
        if (es == 1) return p[(r % 8) * 256 + (c % 8) * 32 + k % 32];
        std::uint16_t v;
        std::memcpy(&v, p + 2 * ((r % 8) * 128 + ((c % 4) / 2) * 64 + (k % 32) * 2 + (c % 2)), 2);
        return v;
    }
};

using Kernel = void (*)(const crouton_desc *, const crouton_desc *, std::uint32_t, std::uint32_t);
using Kernel3 = void (*)(const crouton_desc *, const crouton_desc *, std::uint32_t);

struct Form {
    const char *name;
    unsigned es, wh, ww, s;
    Kernel fast, ref;
    Kernel3 fast3, ref3; // the stride-4 forms
    int delayed;         // the phase the flag delays (-1: none)
};

void b2x1(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t e) {
    space2x1wtTodepth_b_stride2(o, i, s, e, 8);
}
void b2x1_ref(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t e) {
    kxn::ref::space2x1wtTodepth_b_stride2(o, i, s, e, 8);
}
void b1x2(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t e) {
    space1x2wtTodepth_b_stride2(o, i, s, e, 8);
}
void b1x2_ref(const crouton_desc *o, const crouton_desc *i, std::uint32_t s, std::uint32_t e) {
    kxn::ref::space1x2wtTodepth_b_stride2(o, i, s, e, 8);
}

const Form kForms[] = {
    {"space2x2todepth_b_stride2", 1, 2, 2, 2, space2x2todepth_b_stride2, kxn::ref::space2x2todepth_b_stride2, nullptr,
     nullptr, 1},
    {"space2x2todepth_b_stride2_wtile", 1, 2, 2, 2, space2x2todepth_b_stride2_wtile,
     kxn::ref::space2x2todepth_b_stride2_wtile, nullptr, nullptr, 0},
    {"space2x1wtTodepth_b_stride2", 1, 2, 1, 2, b2x1, b2x1_ref, nullptr, nullptr, -1},
    {"space1x2wtTodepth_b_stride2", 1, 1, 2, 2, b1x2, b1x2_ref, nullptr, nullptr, 1},
    {"space3x3todepth_b_stride4", 1, 3, 3, 4, nullptr, nullptr, space3x3todepth_b_stride4,
     kxn::ref::space3x3todepth_b_stride4, -1},
    {"space2x2todepth_h_stride2", 2, 2, 2, 2, space2x2todepth_h_stride2, kxn::ref::space2x2todepth_h_stride2, nullptr,
     nullptr, 1},
    {"space2x2todepth_h_stride2_wtile", 2, 2, 2, 2, space2x2todepth_h_stride2_wtile,
     kxn::ref::space2x2todepth_h_stride2_wtile, nullptr, nullptr, 0},
    {"space2x2todepth_h_stride2_align", 2, 2, 2, 2, space2x2todepth_h_stride2_align,
     kxn::ref::space2x2todepth_h_stride2_align, nullptr, nullptr, 1},
    {"space2x1todepth_h_stride2", 2, 2, 1, 2, space2x1todepth_h_stride2, kxn::ref::space2x1todepth_h_stride2, nullptr,
     nullptr, -1},
    {"space1x2todepth_h_stride2", 2, 1, 2, 2, space1x2todepth_h_stride2, kxn::ref::space1x2todepth_h_stride2, nullptr,
     nullptr, 1},
    {"space3x3todepth_h_stride4", 2, 3, 3, 4, nullptr, nullptr, space3x3todepth_h_stride4,
     kxn::ref::space3x3todepth_h_stride4, -1},
};

struct Moved {
    Grid out;
    unsigned rows, cols, channels; // the extent the meaning says is written
};

// Runs the form on a fresh output (its blocks `skew` bytes past a line) over `in`, with start (r0, c0) and shift.
Moved run(const Form &f, bool fast, const Grid &in, unsigned h, unsigned w, unsigned d, unsigned r0, unsigned c0,
          unsigned shift, std::mt19937 &rng, unsigned skew = 0) {
    const unsigned rows = f.s == 4 ? (h - 3) / 4 + 1 : (h + 1) / 2;
    const unsigned e = f.s == 2 && f.delayed >= 0 && shift != 0 ? 1 : 0;
    const unsigned cols = f.s == 4 ? (w - 3) / 4 + 1 : (w + e + 1) / 2;
    const unsigned channels = f.wh * f.ww * ((d + 31) / 32) * 32;
    std::mt19937 fill(rng());
    Moved r{Grid(rows, cols, channels, f.es, fill, skew), rows, cols, channels};
    const crouton_desc o = r.out.desc(cols, rows, channels), i = in.desc(w, h, d);
    const std::uint32_t start = f.es == 1 ? r0 * 8 + c0 : r0 * 4 + c0;
    if (f.s == 4)
        (fast ? f.fast3 : f.ref3)(&o, &i, start);
    else
        (fast ? f.fast : f.ref)(&o, &i, start, shift);
    return r;
}

struct Shape {
    unsigned h, w, d, r0, c0;
};

KERNEL_TARGET_SUITE(SpaceToDepthTargets);

// Shapes with full and partial output blocks, inputs from inside their first block; each output written with
// and without streaming stores, on a cache line and 32 bytes past one (stored in place).
TEST_P(SpaceToDepthTargets, EqualTheirReferencesOnEveryStoredByte) {
    const Shape shapes[] = {{8, 8, 32, 0, 0},   {9, 9, 3, 0, 0},   {7, 13, 40, 3, 5},
                            {16, 17, 64, 7, 1}, {11, 6, 96, 2, 3}, {40, 34, 64, 5, 3}};
    std::mt19937 rng(0x5D2);
    for (const bool streamed : {true, false})
        for (const unsigned skew : {0u, 32u}) {
            const kxn::stream::StreamScope stream(streamed);
            for (const Form &f : kForms)
                for (const Shape &s : shapes)
                    for (unsigned shift : {0u, 1u}) {
                        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" +
                                     std::to_string(s.d) + " shift " + std::to_string(shift) +
                                     (streamed ? " streamed" : " stored") + " skew " + std::to_string(skew));
                        const unsigned c0 = f.es == 2 ? s.c0 % 4 : s.c0;
                        const Grid in(s.r0 + s.h, c0 + s.w, s.d, f.es, rng);
                        const std::uint32_t seed = rng();
                        std::mt19937 a(seed), b(seed);
                        const Moved fast = run(f, true, in, s.h, s.w, s.d, s.r0, c0, shift, a, skew);
                        const Moved ref = run(f, false, in, s.h, s.w, s.d, s.r0, c0, shift, b, skew);
                        EXPECT_TRUE(fast.out.bytes == ref.out.bytes);
                    }
        }
}

// Every written element against the window formula, computed here from padded coordinates, with code 0 for
// the positions the valid input does not cover.
TEST(SpaceToDepthKernels, WriteTheWindowOfEveryPosition) {
    const Shape shapes[] = {{9, 9, 3, 0, 0}, {7, 10, 40, 5, 6}, {13, 15, 32, 1, 2}};
    std::mt19937 rng(0x5D3);
    for (const Form &f : kForms)
        for (const Shape &s : shapes)
            for (unsigned shift : {0u, 1u}) {
                SCOPED_TRACE(std::string(f.name) + " shift " + std::to_string(shift));
                const unsigned c0 = f.es == 2 ? s.c0 % 4 : s.c0;
                const Grid in(s.r0 + s.h, c0 + s.w, s.d, f.es, rng);
                const Moved r = run(f, true, in, s.h, s.w, s.d, s.r0, c0, shift, rng);
                const unsigned n = f.wh * f.ww;
                unsigned bad = 0;
                for (unsigned y = 0; y < r.rows; ++y)
                    for (unsigned x = 0; x < r.cols; ++x)
                        for (unsigned oc = 0; oc < r.channels; ++oc) {
                            const unsigned blk = oc / 32, k = blk / n, p = blk % n, dy = p / f.ww, dx = p % f.ww;
                            const bool late = shift != 0 && static_cast<int>(dx) == f.delayed;
                            const long X = long(f.s) * (late ? long(x) - 1 : long(x)) + dx;
                            const long Y = long(f.s) * y + dy;
                            const unsigned ch = 32 * k + oc % 32;
                            const bool inside = (!late || x > 0) && Y < long(s.h) && X < long(s.w);
                            const unsigned want = inside ? in.at(s.r0 + unsigned(Y), c0 + unsigned(X), ch) : 0;
                            bad += r.out.at(y, x, oc) != want;
                        }
                EXPECT_EQ(bad, 0u);
            }
}

// The transform's examples: one 8x8 block's phase groups with the shift clear and set, the extents of odd
// widths and heights, and a depth of 40 fanning out into twice the window's blocks.
TEST(SpaceToDepthKernels, ExamplesOfTheTransform) {
    std::mt19937 rng(0x5D4);
    const Form &b2x2 = kForms[0];
    const Grid in(8, 8, 32, 1, rng);
    {
        const Moved r = run(b2x2, true, in, 8, 8, 32, 0, 0, 0, rng);
        for (unsigned x = 0; x < 4; ++x)
            for (unsigned c = 0; c < 32; ++c) {
                EXPECT_EQ(r.out.at(0, x, c), in.at(0, 2 * x, c));          // group 0, row 0
                EXPECT_EQ(r.out.at(3, x, 96 + c), in.at(7, 2 * x + 1, c)); // group 3, row 3
            }
    }
    {
        const Moved r = run(b2x2, true, in, 8, 8, 32, 0, 0, 1, rng);
        EXPECT_EQ(r.cols, 5u);
        for (unsigned c = 0; c < 32; ++c) {
            EXPECT_EQ(r.out.at(0, 0, 32 + c), 0u); // the delayed phase's column 0
            EXPECT_EQ(r.out.at(2, 3, 32 + c), in.at(4, 5, c));
            EXPECT_EQ(r.out.at(2, 3, c), in.at(4, 6, c));
        }
    }
    // 9 columns at strides (2, 2): width 5 and 4 ceil32(3) = 128 channels.
    const Grid nine(9, 9, 3, 1, rng);
    const Moved r9 = run(b2x2, true, nine, 9, 9, 3, 0, 0, 0, rng);
    EXPECT_EQ(r9.cols, 5u);
    EXPECT_EQ(r9.rows, 5u);
    EXPECT_EQ(r9.channels, 128u);
    EXPECT_EQ(r9.out.at(4, 4, 0), nine.at(8, 8, 0));
    EXPECT_EQ(r9.out.at(4, 4, 32 + 1), 0u); // column 9 is past the input
    // 7 rows through the 16-bit 2x1 kernel: 4 rows, the last one's odd phase past the input.
    const Grid seven(7, 8, 32, 2, rng);
    const Moved r7 = run(kForms[8], true, seven, 7, 8, 32, 0, 0, 1, rng);
    EXPECT_EQ(r7.rows, 4u);
    EXPECT_EQ(r7.cols, 4u);
    EXPECT_EQ(r7.out.at(3, 1, 5), seven.at(6, 2, 5));
    EXPECT_EQ(r7.out.at(3, 1, 32 + 5), 0u);
    // Depth 40: two input blocks into eight output blocks; block 4 + p holds channels 32..39 of phase p.
    const Grid forty(4, 4, 40, 1, rng);
    const Moved r40 = run(b2x2, true, forty, 4, 4, 40, 0, 0, 0, rng);
    EXPECT_EQ(r40.channels, 256u);
    EXPECT_EQ(r40.out.at(1, 1, 32 * 7 + 7), forty.at(3, 3, 39));
    EXPECT_EQ(r40.out.at(1, 1, 32 * 7 + 8), forty.at(3, 3, 40)); // stored padding channels move with their block
}

// The 2x2 kernel against the test model of the transform (an independent NHWC construction).
TEST(SpaceToDepthKernels, TwoByTwoIsTheModelsSpaceToDepth) {
    std::mt19937 rng(0x5D5);
    const unsigned h = 11, w = 13, d = 40;
    fx::conv::Image img(h, w, d);
    for (auto &v : img.v)
        v = static_cast<std::uint8_t>(rng());
    Grid in(3 + h, 6 + w, d, 1, rng);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned c = 0; c < d; ++c) {
                const std::size_t b = (std::size_t{(3 + y) / 8} * in.cols + (6 + x) / 8) * in.depth_blocks + c / 32;
                in.bytes[b * 2048 + ((3 + y) % 8) * 256 + ((6 + x) % 8) * 32 + c % 32] = img.at(y, x, c);
            }
    const Moved r = run(kForms[0], true, in, h, w, d, 3, 6, 0, rng);
    const fx::conv::Image want = fx::conv::space_to_depth2(img);
    ASSERT_EQ(want.h, r.rows);
    ASSERT_EQ(want.w, r.cols);
    unsigned bad = 0;
    for (unsigned y = 0; y < want.h; ++y)
        for (unsigned x = 0; x < want.w; ++x)
            for (unsigned k = 0; k < 2; ++k)
                for (unsigned p = 0; p < 4; ++p)
                    for (unsigned c = 0; c < 32; ++c) {
                        if (32 * k + c >= d) continue; // the model zeroes channels the grid stores at random
                        const unsigned oc = 32 * (4 * k + p) + c;
                        bad += r.out.at(y, x, oc) != want.at(y, x, oc);
                    }
    EXPECT_EQ(bad, 0u);
}

} // namespace
