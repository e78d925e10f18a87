/*
 * Checks the depth-to-space and batch-to-space kernels by giving each one and its kxn::ref
 * counterpart the same random input and comparing their outputs byte for byte. In the first test a
 * table of cases picks the element size, the input shape and the pair of calls. Both outputs start
 * as copies of the same random bytes, so a write in the wrong place shows up just like a wrong
 * value. The second test treats the kernels that fill flat rows in the same way, with spare bytes
 * behind the output.
 */
#include "d2s/d2s.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crouton_grid.h"
#include "kernel_test_util.h"

namespace {

using kxn::crouton_desc;

using kernel_test::Grid;

// Order matters: the test takes every kind up to b2s_general_h as batch-to-space, so a new
// batch-to-space kind must stand before it or its input gets a single batch.
enum class Kind {
    b2s_any,
    b2s_2x2_b,
    b2s_2x2_h,
    b2s_nx3,
    b2s_general_h,
    crd_b,
    crd_short,
    crd_h,
    dcr_h,
    short_u8,
    short_h
};

// In the table, in_b is bh * bw for batch-to-space, and in_d is bh * bw * out_d for the others:
// 3x3 blocks with out_d 3 need 27 input channels. Output extents are the input's times the block,
// or less where a case crops.
struct Case {
    // Besides naming the case in failures, the text sets an expectation: a case whose name
    // contains "writes nothing" must leave the output unchanged, and any other must change it.
    const char *what;
    Kind kind;
    unsigned in_b, in_h, in_w, in_d; // input valid extent (in_b: batches the kernel's planes reach)
    unsigned out_h, out_w, out_d;    // output extent to produce
    // Only the kernels that take a block size receive these; short_u8 gets bh alone, so its blocks
    // are square, and b2s_nx3 gets bh with the width fixed at 3.
    int bh, bw;
    unsigned start; // r0 * 8 + c0 of the input
};

// Element size in bytes, passed to the grids. A 16-bit kind left out of this list would run on
// grids of 1-byte elements.
unsigned es_of(Kind k) {
    return k == Kind::b2s_2x2_h || k == Kind::b2s_general_h || k == Kind::crd_h || k == Kind::dcr_h ||
                   k == Kind::short_h
               ? 2
               : 1;
}

// Shapes over every kernel: odd extents, several depth blocks, short depths, cropped outputs, start offsets.
const Case kCases[] = {
    {"any 2x2", Kind::b2s_any, 4, 5, 3, 64, 10, 6, 64, 2, 2, 0},
    {"any 1x5: rows end in zero columns", Kind::b2s_any, 5, 3, 3, 32, 3, 15, 32, 1, 5, 0},
    {"any 3x1 with start (2, 3)", Kind::b2s_any, 3, 4, 4, 40, 12, 4, 40, 3, 1, 2 * 8 + 3},
    {"any 1x8", Kind::b2s_any, 8, 2, 3, 32, 2, 24, 32, 1, 8, 0},
    {"any 2x4 cropped", Kind::b2s_any, 8, 3, 3, 32, 5, 10, 32, 2, 4, 0},
    {"2x2 b", Kind::b2s_2x2_b, 4, 7, 9, 96, 14, 18, 96, 2, 2, 0},
    {"2x2 h", Kind::b2s_2x2_h, 4, 7, 5, 40, 14, 10, 40, 2, 2, 0},
    {"Nx3 b, bh 2", Kind::b2s_nx3, 6, 3, 5, 32, 6, 15, 32, 2, 3, 0},
    {"Nx3 b, bh 1", Kind::b2s_nx3, 3, 9, 4, 64, 9, 12, 64, 1, 3, 0},
    {"general h 3x5 with start (1, 2)", Kind::b2s_general_h, 15, 3, 3, 32, 9, 15, 32, 3, 5, 1 * 8 + 2},
    {"CRD b out_d 32", Kind::crd_b, 1, 5, 7, 128, 10, 14, 32, 2, 2, 0},
    {"CRD b out_d 64 cropped", Kind::crd_b, 1, 3, 3, 256, 5, 5, 64, 2, 2, 0},
    {"CRD b whole blocks, two depth blocks", Kind::crd_b, 1, 8, 8, 256, 16, 16, 64, 2, 2, 0},
    {"CRD b cropped inside a block column and row", Kind::crd_b, 1, 9, 12, 128, 17, 23, 32, 2, 2, 0},
    {"CRD short out_d 8", Kind::crd_short, 1, 5, 9, 32, 10, 18, 8, 2, 2, 0},
    {"CRD short out_d 16", Kind::crd_short, 1, 4, 3, 64, 8, 6, 16, 2, 2, 0},
    {"CRD short out_d 12 writes nothing", Kind::crd_short, 1, 2, 2, 48, 4, 4, 12, 2, 2, 0},
    {"CRD h out_d 32", Kind::crd_h, 1, 5, 5, 128, 10, 10, 32, 2, 2, 0},
    {"DCR h out_d 16", Kind::dcr_h, 1, 3, 5, 64, 6, 10, 16, 2, 2, 0},
    {"DCR h out_d 64", Kind::dcr_h, 1, 3, 3, 256, 6, 6, 64, 2, 2, 0},
    {"DCR h out_d 8 writes nothing", Kind::dcr_h, 1, 3, 3, 32, 6, 6, 8, 2, 2, 0},
    {"short u8 2x2 out_d 3", Kind::short_u8, 1, 5, 7, 12, 10, 14, 3, 2, 2, 0},
    {"short u8 2x2 out_d 8", Kind::short_u8, 1, 3, 4, 32, 6, 8, 8, 2, 2, 0},
    {"short u8 3x3 out_d 3", Kind::short_u8, 1, 3, 5, 27, 9, 15, 3, 3, 3, 0},
    {"short u8 4x4 out_d 2", Kind::short_u8, 1, 2, 3, 32, 8, 12, 2, 4, 4, 0},
    {"short u8 block 5 writes nothing", Kind::short_u8, 1, 2, 2, 25, 10, 10, 1, 5, 5, 0},
    {"short h 2x2 out_d 5", Kind::short_h, 1, 5, 3, 20, 10, 6, 5, 2, 2, 0},
};

// On every compiled target, for the kernels written in Highway.
KERNEL_TARGET_SUITE(SpaceKernelsOnTargets);

TEST_P(SpaceKernelsOnTargets, MatchReferencesOverWholeBlocks) {
    auto rng = kernel_test::seeded_rng();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const unsigned es = es_of(c.kind);
        const bool b2s = c.kind <= Kind::b2s_general_h;
        // Batch-to-space reaches in_b planes of one input batch each; the others one batch of more depth.
        const Grid in(b2s ? c.in_b : 1, c.in_h + c.start / 8, c.in_w + c.start % 8, c.in_d, es, rng);
        const Grid out0(1, c.out_h, c.out_w, c.out_d, es, rng);
        Grid got(out0), want(out0);
        // The start offset enlarges the grid but not the extents given here: start 19 is row 2,
        // column 3, so a 4x4 input sits in a 6x7 grid and reading from the offset stays inside it.
        const crouton_desc i = in.desc(0, c.in_w, c.in_h, c.in_d);
        const crouton_desc g = got.desc(0, c.out_w, c.out_h, c.out_d), w = want.desc(0, c.out_w, c.out_h, c.out_d);
        const std::uint32_t ps = std::uint32_t(in.batch_blocks());
        switch (c.kind) {
        case Kind::b2s_any:
            batch2space_b(&g, &i, 8, ps, c.bh, c.bw, c.start);
            kxn::ref::batch2space_b(&w, &i, 8, ps, c.bh, c.bw, c.start);
            break;
        case Kind::b2s_2x2_b:
            batch2space2x2_b(&g, &i, ps);
            kxn::ref::batch2space2x2_b(&w, &i, ps);
            break;
        case Kind::b2s_2x2_h:
            batch2space2x2_h(&g, &i, ps);
            kxn::ref::batch2space2x2_h(&w, &i, ps);
            break;
        case Kind::b2s_nx3:
            batch2spaceNx3_b(&g, &i, ps, c.bh);
            kxn::ref::batch2spaceNx3_b(&w, &i, ps, c.bh);
            break;
        case Kind::b2s_general_h:
            batch2space_general_h(&g, &i, ps, c.bh, c.bw, c.start);
            kxn::ref::batch2space_general_h(&w, &i, ps, c.bh, c.bw, c.start);
            break;
        case Kind::crd_b:
            depth2space2x2_crd_b(&g, &i);
            kxn::ref::depth2space2x2_crd_b(&w, &i);
            break;
        case Kind::crd_short:
            d2s2x2_crd_b_short_d_crt_out(&g, &i);
            kxn::ref::d2s2x2_crd_b_short_d_crt_out(&w, &i);
            break;
        case Kind::crd_h:
            depth2space2x2_crd_h(&g, &i);
            kxn::ref::depth2space2x2_crd_h(&w, &i);
            break;
        case Kind::dcr_h:
            depth2space2x2_dcr_h(&g, &i);
            kxn::ref::depth2space2x2_dcr_h(&w, &i);
            break;
        case Kind::short_u8:
            d2s_shortd_crouton_u8(&g, &i, 8, c.bh);
            kxn::ref::d2s_shortd_crouton_u8(&w, &i, 8, c.bh);
            break;
        case Kind::short_h:
            d2s_shortd_crouton_h(&g, &i);
            kxn::ref::d2s_shortd_crouton_h(&w, &i);
            break;
        }
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        // Equal buffers leave diff at the full size, which is why the size is the expected value;
        // anything smaller is the offset of the first wrong byte.
        std::size_t diff = 0;
        while (diff < got.bytes.size() && got.bytes[diff] == want.bytes[diff])
            ++diff;
        EXPECT_EQ(diff, got.bytes.size()) << "first difference at byte " << diff;
        // Nothing-writing cases leave the output as it was; the others change it.
        const bool none = std::string(c.what).find("writes nothing") != std::string::npos;
        EXPECT_EQ(got.bytes == out0.bytes, none);
    }
}

// Flat rows: whole blocks of rows and columns, dense rows of out_w * out_d elements, and the bytes after
// the output (a guard filled at random) untouched.
TEST(SpaceKernels, FlatOutputsMatchReferencesAndStopAtTheirRows) {
    // This is a plain TEST, so it runs once rather than for each target. crd and es choose one of
    // four kernel pairs, and b is the side of a square block.
    struct Flat {
        bool crd;
        unsigned es;
        unsigned in_h, in_w, out_d;
        int b;
    } flats[] = {{true, 1, 3, 5, 1, 2},   {true, 1, 4, 9, 8, 2},   {true, 2, 3, 5, 2, 2},  {true, 2, 2, 33, 7, 2},
                 {false, 1, 3, 5, 8, 2},  {false, 1, 3, 7, 3, 3},  {false, 1, 2, 3, 4, 4}, {false, 2, 3, 5, 5, 2},
                 {false, 2, 2, 16, 1, 4}, {false, 2, 2, 33, 1, 2}, {false, 1, 2, 2, 1, 5}};
    auto rng = kernel_test::seeded_rng();
    for (const Flat &f : flats) {
        SCOPED_TRACE(std::to_string(f.crd) + " es " + std::to_string(f.es) + " w " + std::to_string(f.in_w) + " d " +
                     std::to_string(f.out_d) + " b " + std::to_string(f.b));
        const unsigned in_d = unsigned(f.b * f.b) * f.out_d;
        const Grid in(1, f.in_h, f.in_w, in_d, f.es, rng);
        const crouton_desc i = in.desc(0, f.in_w, f.in_h, in_d);
        // One row and one column more than the input can fill: a 3x5 input with b 2 fills 6x10 of
        // the 7x11 asked for.
        const unsigned oh = f.in_h * unsigned(f.b) + 1, ow = f.in_w * unsigned(f.b) + 1; // a ragged edge
        // Sized in bytes, hence the factor es, while the kernels get their extents in elements.
        // The first shape has 7 * 11 * 1 * 1 = 77 bytes of output, followed by 300 guard bytes.
        std::vector<unsigned char> got(std::size_t(oh) * ow * f.out_d * f.es + 300);
        for (auto &x : got)
            x = static_cast<unsigned char>(rng());
        const std::vector<unsigned char> before = got;
        std::vector<unsigned char> want = got;
        if (f.es == 1 && f.crd) {
            d2s_crd_shortd_flatout_u8(got.data(), &i, 8, oh, ow, f.out_d, f.b);
            kxn::ref::d2s_crd_shortd_flatout_u8(want.data(), &i, 8, oh, ow, f.out_d, f.b);
        } else if (f.es == 1) {
            d2s_shortd_flatout_u8(got.data(), &i, 8, oh, ow, f.out_d, f.b);
            kxn::ref::d2s_shortd_flatout_u8(want.data(), &i, 8, oh, ow, f.out_d, f.b);
        } else if (f.crd) {
            d2s_crd_shortd_flatout_u16(reinterpret_cast<std::uint16_t *>(got.data()), &i, 8, oh, ow, f.out_d, f.b);
            kxn::ref::d2s_crd_shortd_flatout_u16(reinterpret_cast<std::uint16_t *>(want.data()), &i, 8, oh, ow, f.out_d,
                                                 f.b);
        } else {
            d2s_shortd_flatout_u16(reinterpret_cast<std::uint16_t *>(got.data()), &i, 8, oh, ow, f.out_d, f.b);
            kxn::ref::d2s_shortd_flatout_u16(reinterpret_cast<std::uint16_t *>(want.data()), &i, 8, oh, ow, f.out_d,
                                             f.b);
        }
        // Covers the whole buffer, guard included, but would also pass if the reference strayed in
        // the same way; the checks against before rule that out for the guard and the last row.
        EXPECT_TRUE(got == want);
        const std::size_t end = std::size_t(oh) * ow * f.out_d * f.es;
        EXPECT_TRUE(std::equal(got.begin() + std::ptrdiff_t(end), got.end(), before.begin() + std::ptrdiff_t(end)));
        // The last row (beyond whole blocks) and each row's last column are not written.
        const std::size_t row = std::size_t(ow) * f.out_d * f.es;
        // For the first shape a row is 11 bytes and end is 77, so bytes 66 to 76 must still hold
        // their random fill.
        EXPECT_TRUE(std::equal(got.begin() + std::ptrdiff_t(end - row), got.begin() + std::ptrdiff_t(end),
                               before.begin() + std::ptrdiff_t(end - row)));
    }
}

} // namespace
