// The first-layer gathers against their scalar references over whole block tables on every target (full
// blocks streamed or stored, on and off cache lines), and against the window formula written here: the one-row forms,
// the two-row form's taps per group, code 0 past the input, zero channels after K, and the 4x4 stride-4 gather that
// serves depths 1 and 2 only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/block_stream.h"
#include "im2col/im2col.h"
#include "kernel_test_util.h"
#include "support/line_aligned.h"

namespace {

using kxn::crouton_desc;

// An output image of blocks, one depth block per position (or `depth_blocks`), every byte random; the blocks
// start `skew` bytes past a cache line.
struct Blocks {
    // Element size `es` is 1 or 2 bytes and `bw` is the positions across one block, 8 or 4, so a
    // block takes 2048 bytes either way: 8 x 8 x 32 x 1 or 8 x 4 x 32 x 2.
    unsigned rows, cols, depth_blocks, es, bw, skew;
    support::LineBytes bytes;
    // Raw pointers into `bytes`, one per block; `bytes` must not be resized once they are set.
    std::vector<void *> tab;
    // The contents depend only on the seed and the shape, so objects built with equal arguments
    // start byte for byte equal. The tests rely on that to compare a kernel with its reference and
    // with the state before the call.
    Blocks(unsigned h, unsigned w, unsigned es_, std::uint32_t seed, unsigned dblocks = 1, unsigned skew_ = 0)
        : rows((h + 7) / 8), cols((w + (es_ == 1 ? 7 : 3)) / (es_ == 1 ? 8 : 4)), depth_blocks(dblocks), es(es_),
          bw(es_ == 1 ? 8 : 4), skew(skew_) {
        std::mt19937 rng(seed);
        bytes.resize(std::size_t{rows} * cols * depth_blocks * 2048 + skew);
        for (auto &x : bytes)
            x = static_cast<unsigned char>(rng());
        for (std::size_t k = 0; k < (bytes.size() - skew) / 2048; ++k)
            tab.push_back(bytes.data() + skew + k * 2048);
    }
    // Takes the width first, unlike the constructor. The extent may be smaller than the blocks
    // hold: the row pitch of the table still comes from `cols`, which leaves whole positions
    // outside the extent to check for stray writes.
    crouton_desc desc(unsigned w, unsigned h) const {
        return {tab.data(), depth_blocks, cols * depth_blocks, w, h, 32};
    }
    // Reads the first depth block only, so `k` must stay below 32.
    unsigned at(unsigned r, unsigned c, unsigned k) const {
        const unsigned char *p = bytes.data() + skew + ((std::size_t{r / 8} * cols + c / bw) * depth_blocks) * 2048;
        if (es == 1) return p[(r % 8) * 256 + (c % 8) * 32 + k];
        std::uint16_t v;
        // Halfwords interleave two neighbouring columns: in a row of 128, columns 0 and 1 share
        // the first 64 and columns 2 and 3 the rest. Row 1, column 3, channel 5 is at 128 + 64 +
        // 10 + 1 = halfword 203.
        std::memcpy(&v, p + 2 * ((r % 8) * 128 + ((c % 4) / 2) * 64 + k * 2 + (c % 2)), 2);
        return v;
    }
};

// A dense row, column, channel input held as both bytes and halfwords with unrelated random
// values; the element size of the gather decides which one is read. `hw` takes its size from `b`,
// so `b` must be declared first.
struct Flat {
    unsigned h, w, d;
    std::vector<std::uint8_t> b;
    std::vector<std::uint16_t> hw;
    Flat(unsigned h_, unsigned w_, unsigned d_, std::mt19937 &rng)
        : h(h_), w(w_), d(d_), b(h_ * w_ * d_), hw(b.size()) {
        for (auto &v : b)
            v = static_cast<std::uint8_t>(rng());
        for (auto &v : hw)
            v = static_cast<std::uint16_t>(rng());
    }
    unsigned at(unsigned es, long y, long x, unsigned c) const {
        // The column needs its own test, since an `x` past the width would otherwise index into
        // the next row. Only the far edges are checked, so callers pass coordinates of zero or
        // more.
        if (y >= h || x >= w) return 0;
        const std::size_t i = (std::size_t(y) * w + x) * d + c;
        return es == 1 ? b[i] : hw[i];
    }
};

// One gather: the kernel's element size, fixed shape (or 0 for the general ones) and call.
struct Gather {
    const char *name;
    // With `fh` 0 the shape and strides come from the table in `cases_for`, and the call passes
    // them on where the kernel takes them.
    unsigned es, fh, fw, din, sh, sw; // din 0: any (the case's)
    bool two_row;
    void (*call)(bool ref, const crouton_desc *o, const Flat &in, unsigned fh, unsigned fw, unsigned sh, unsigned sw);
};

// These byte kernels take the row length w * d and then the height, while those under `H4` take
// the height and then the width in positions. Swapping the two compiles without complaint.
#define ROW4(fn, es_)                                                                                                  \
    [](bool ref, const crouton_desc *o, const Flat &in, unsigned, unsigned, unsigned, unsigned) {                      \
        if (ref)                                                                                                       \
            kxn::ref::fn(o, in.b.data(), in.w *in.d, in.h);                                                            \
        else                                                                                                           \
            fn(o, in.b.data(), in.w *in.d, in.h);                                                                      \
    }
#define H4(fn)                                                                                                         \
    [](bool ref, const crouton_desc *o, const Flat &in, unsigned, unsigned, unsigned, unsigned) {                      \
        if (ref)                                                                                                       \
            kxn::ref::fn(o, in.hw.data(), in.h, in.w);                                                                 \
        else                                                                                                           \
            fn(o, in.hw.data(), in.h, in.w);                                                                           \
    }

// The two-row entry is called with strides of 1 x 1, yet its expected positions step by two input
// rows and two columns; `expect_every_gather` has a formula of its own for it.
const Gather kGathers[] = {
    {"im2col_u8", 1, 0, 0, 0, 0, 0, false,
     [](bool ref, const crouton_desc *o, const Flat &in, unsigned fh, unsigned fw, unsigned sh, unsigned sw) {
         (ref ? kxn::ref::im2col_u8 : im2col_u8)(o, 8, in.h, in.b.data(), in.w, in.d, fh, fw, sh, sw);
     }},
    {"im2col_u8_och_gt_32", 1, 0, 0, 0, 0, 0, true,
     [](bool ref, const crouton_desc *o, const Flat &in, unsigned fh, unsigned fw, unsigned, unsigned) {
         (ref ? kxn::ref::im2col_u8_och_gt_32 : im2col_u8_och_gt_32)(o, 8, in.h, in.b.data(), in.w, in.d, fh, fw, 1, 1);
     }},
    {"im2col_b_3x3x3_stride2", 1, 3, 3, 3, 2, 2, false, ROW4(im2col_b_3x3x3_stride2, 1)},
    {"im2col_b_2x2x3_stride2", 1, 2, 2, 3, 2, 2, false, ROW4(im2col_b_2x2x3_stride2, 1)},
    {"im2col_b_3x3x3_stride1", 1, 3, 3, 3, 1, 1, false, ROW4(im2col_b_3x3x3_stride1, 1)},
    {"im2col_b_3x3x1_stride2", 1, 3, 3, 1, 2, 2, false, ROW4(im2col_b_3x3x1_stride2, 1)},
    {"im2col_b_4x4xn_stride4", 1, 4, 4, 0, 4, 4, false,
     [](bool ref, const crouton_desc *o, const Flat &in, unsigned, unsigned, unsigned, unsigned) {
         (ref ? kxn::ref::im2col_b_4x4xn_stride4 : im2col_b_4x4xn_stride4)(o, in.b.data(), in.w * in.d, in.h, in.d);
     }},
    {"im2col_u16", 2, 0, 0, 0, 0, 0, false,
     [](bool ref, const crouton_desc *o, const Flat &in, unsigned fh, unsigned fw, unsigned sh, unsigned sw) {
         (ref ? kxn::ref::im2col_u16 : im2col_u16)(o, in.hw.data(), in.h, in.w, in.d, fh, fw, sh, sw);
     }},
    {"im2col_h_3x3x3_stride2", 2, 3, 3, 3, 2, 2, false,
     [](bool ref, const crouton_desc *o, const Flat &in, unsigned, unsigned, unsigned, unsigned) {
         (ref ? kxn::ref::im2col_h_3x3x3_stride2 : im2col_h_3x3x3_stride2)(o, in.hw.data(), in.w * in.d, in.h);
     }},
    {"im2col_h_4x4x1_stride4", 2, 4, 4, 1, 4, 4, false, H4(im2col_h_4x4x1_stride4)},
    {"im2col_h_3x3x3_stride1", 2, 3, 3, 3, 1, 1, false, H4(im2col_h_3x3x3_stride1)},
    {"im2col_h_3x3x1_stride1", 2, 3, 3, 1, 1, 1, false, H4(im2col_h_3x3x1_stride1)},
    {"im2col_h_1x1x2_stride1", 2, 1, 1, 2, 1, 1, false, H4(im2col_h_1x1x2_stride1)},
    {"im2col_h_1x1x3_stride1", 2, 1, 1, 3, 1, 1, false, H4(im2col_h_1x1x3_stride1)},
    {"im2col_h_2x2x1_stride2", 2, 2, 2, 1, 2, 2, false, H4(im2col_h_2x2x1_stride2)},
};

struct Case {
    unsigned h, w, din, fh, fw, sh, sw;
};

// The output extent of a case, one position more in each direction than the input covers, so that the
// code-0 positions show.
void extent(const Case &c, bool two_row, unsigned &oh, unsigned &ow) {
    // Each output row takes two input rows, so an odd height leaves half a group past the end: 15
    // rows give 8 output rows, and the last one reads row 14 and the absent row 15.
    if (two_row) {
        oh = (c.h + 1) / 2;
        ow = c.w / 2 + 1;
    } else {
        // The filter must not exceed the input, as the subtraction is unsigned. For 15 rows, a
        // filter of 3 and stride 2 this gives 12 / 2 + 2 = 8 positions, the last of which starts
        // at row 14 and finds rows 15 and 16 missing.
        oh = (c.h - c.fh) / c.sh + 2;
        ow = (c.w - c.fw) / c.sw + 2;
    }
}

// A fixed shape runs on three input sizes, and on depths 1 and 2 where the gather leaves the depth
// open. The others get hand-picked shapes.
std::vector<Case> cases_for(const Gather &g) {
    std::vector<Case> out;
    if (g.fh != 0) {
        for (unsigned din : g.din != 0 ? std::vector<unsigned>{g.din} : std::vector<unsigned>{1, 2})
            for (unsigned hw :
                 {13u, 15u, 17u}) // 15: at stride 2, a full first block whose last row lies past the input
                out.push_back({hw, hw + 3, din, g.fh, g.fw, g.sh, g.sw});
        return out;
    }
    // The windows hold 147, 36 and 90 values, more than the 32 channels of one depth block.
    if (g.two_row) return {{15, 21, 3, 7, 7, 1, 1}, {12, 11, 1, 6, 6, 1, 1}, {9, 18, 2, 5, 9, 1, 1}};
    // The window sizes are 25, 27, 16 and 32 values: the first three leave channels that must be
    // zero, and the last fills all 32. The third case has unequal strides, so mixing up the two
    // directions shows.
    return {{13, 15, 1, 5, 5, 1, 1}, {14, 19, 3, 3, 3, 2, 2}, {10, 12, 2, 4, 2, 3, 1}, {9, 9, 32, 1, 1, 1, 1}};
}

void expect_every_gather(unsigned skew) {
    std::mt19937 rng(0x12C0);
    for (const Gather &g : kGathers)
        for (const Case &c : cases_for(g)) {
            SCOPED_TRACE(std::string(g.name) + " " + std::to_string(c.h) + "x" + std::to_string(c.w) + "x" +
                         std::to_string(c.din) + " filter " + std::to_string(c.fh) + "x" + std::to_string(c.fw));
            const Flat in(c.h, c.w, c.din, rng);
            unsigned oh = 0, ow = 0;
            extent(c, g.two_row, oh, ow);
            const std::uint32_t seed = rng();
            // Three equal images: one for the kernel, one for the reference and one kept as it
            // was. The extra 3 rows and 5 columns guarantee positions outside the extent in both
            // directions.
            Blocks fast(oh + 3, ow + 5, g.es, seed, 1, skew), ref(oh + 3, ow + 5, g.es, seed, 1, skew),
                before(oh + 3, ow + 5, g.es, seed, 1, skew);
            const crouton_desc fo = fast.desc(ow, oh), ro = ref.desc(ow, oh);
            g.call(false, &fo, in, c.fh, c.fw, c.sh, c.sw);
            g.call(true, &ro, in, c.fh, c.fw, c.sh, c.sw);
            // Compares every byte, including those before the first block and outside the extent.
            // A mistake shared by both versions would pass here, which is why the formula below is
            // checked as well.
            EXPECT_TRUE(fast.bytes == ref.bytes);
            const unsigned t = kxn::im2col::two_row_taps(c.din, c.fw);
            unsigned bad = 0, untouched = 0;
            for (unsigned y = 0; y < fast.rows * 8; ++y)
                for (unsigned x = 0; x < fast.cols * fast.bw; ++x)
                    for (unsigned k = 0; k < 32; ++k) {
                        // Positions outside the extent must keep their random bytes, even where
                        // they share a block with written ones.
                        if (y >= oh || x >= ow) {
                            untouched += fast.at(y, x, k) != before.at(y, x, k);
                            continue;
                        }
                        unsigned want = 0;
                        if (g.two_row) {
                            if (k < 2 * t * c.din) {
                                // The first t * d channels come from the upper input row and the
                                // next t * d from the lower. With t = 4 and depth 3, channel 17 is
                                // in the lower half, tap 1, input channel 2.
                                const unsigned half = k / (t * c.din), j = k % (t * c.din) / c.din;
                                want = in.at(g.es, 2L * y + half, 2L * x + j, k % c.din);
                            }
                        } else if (k < c.fh * c.fw * c.din) {
                            // Taps run along the filter row first, with the input channel
                            // innermost. For 3x3x3, channel 26 is tap 8, which is filter row 2,
                            // column 2, input channel 2.
                            const unsigned tap = k / c.din;
                            want = in.at(g.es, long(c.sh) * y + tap / c.fw, long(c.sw) * x + tap % c.fw, k % c.din);
                        }
                        // Mismatches are counted and asserted once, so a broken kernel gives one
                        // failure per case instead of one per element.
                        bad += fast.at(y, x, k) != want;
                    }
            EXPECT_EQ(bad, 0u);
            EXPECT_EQ(untouched, 0u);
        }
}

KERNEL_TARGET_SUITE(Im2colTargets);

TEST_P(Im2colTargets, EqualTheirReferencesAndTheWindowFormula) {
    for (const bool streamed : {true, false})
        for (const unsigned skew : {0u, 32u}) {
            // The scope object has to live across the call below, so it is named and declared
            // inside the loop body.
            const kxn::stream::StreamScope stream(streamed);
            SCOPED_TRACE(std::string(streamed ? "streamed" : "stored") + ", skew " + std::to_string(skew));
            expect_every_gather(skew);
        }
}

// 3x3x3 at stride 2 over 224 x 224: 111 x 111 positions with channels 27-31 zero.
TEST(Im2colKernels, FirstLayerOfAnRgbImage) {
    std::mt19937 rng(0x12C1);
    const Flat in(224, 224, 3, rng);
    // The image starts out random, so channels 27-31 read as zero only if the kernel writes them.
    Blocks out(111, 111, 1, 7);
    const crouton_desc o = out.desc(111, 111);
    im2col_b_3x3x3_stride2(&o, in.b.data(), 224 * 3, 224);
    unsigned bad = 0;
    for (unsigned y = 0; y < 111; ++y)
        for (unsigned x = 0; x < 111; ++x) {
            for (unsigned k = 27; k < 32; ++k)
                bad += out.at(y, x, k) != 0;
            // Channel 26 is the last tap of the window. At position 110 it reads row and column
            // 222, so no window here passes the input's edge.
            bad += out.at(y, x, 26) != in.at(1, 2 * y + 2, 2 * x + 2, 2);
        }
    EXPECT_EQ(bad, 0u);
}

// n = 3 is not a depth the 4x4 stride-4 gather serves: the output stays as it was.
TEST(Im2colKernels, FourByFourOfThreeChannelsWritesNothing) {
    std::mt19937 rng(0x12C2);
    // A 16 x 16 input gives exactly 4 x 4 complete windows, which leaves the depth as the only
    // reason not to write: 4 * 4 * 3 = 48 values exceed 32 channels.
    const Flat in(16, 16, 3, rng);
    Blocks out(4, 4, 1, 9), before(4, 4, 1, 9);
    const crouton_desc o = out.desc(4, 4);
    im2col_b_4x4xn_stride4(&o, in.b.data(), 16 * 3, 16, 3);
    EXPECT_TRUE(out.bytes == before.bytes);
}

// The flat depth-4 spread: channels 4-31 zero, the columns past the width of a row's last block zero.
TEST(Im2colKernels, DepthFourSpreadIntoBlocks) {
    std::mt19937 rng(0x12C3);
    // At 4 positions per block, width 6 takes two blocks and leaves columns 6 and 7 of the second
    // as padding; height 9 reaches one row into a second row of blocks.
    const unsigned H = 9, W = 6;
    std::vector<std::uint16_t> src(H * W * 4);
    for (auto &v : src)
        v = static_cast<std::uint16_t>(rng());
    const std::uint32_t seed = rng();
    Blocks fast(H, W, 2, seed), ref(H, W, 2, seed);
    const crouton_desc fo = fast.desc(W, H), ro = ref.desc(W, H);
    // The call passes no sizes besides the descriptor, so the source must be packed as H * W * 4.
    im2col_h_1x1x4_stride1(&fo, src.data());
    kxn::ref::im2col_h_1x1x4_stride1(&ro, src.data());
    EXPECT_TRUE(fast.bytes == ref.bytes);
    unsigned bad = 0;
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < 8; ++x)
            for (unsigned k = 0; k < 32; ++k)
                bad += fast.at(y, x, k) != (x < W && k < 4 ? src[(y * W + x) * 4 + k] : 0u);
    // Unlike the gathers in `kGathers`, this one must clear the padding columns. The bounds are
    // tested before `src` is indexed, since column 6 would otherwise read the next row, or past
    // the end on the last. Rows 9-15 are covered only by the byte comparison above.
    EXPECT_EQ(bad, 0u);
}

} // namespace
