/*
 * Runs the space-to-batch kernels from a table of cases and checks each result up to three ways:
 * the whole output grid against the scalar reference, the moved elements against the index
 * formula, and for some kinds the first column past the width against its expected fill. A case
 * picks its kernel by Kind, which call() maps to the fast or the reference function. Both sides
 * start from copies of one random output grid, so bytes that neither writes compare equal. Cases
 * that must write nothing stop after the whole-grid checks.
 */
#include "s2b/s2b.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crouton_grid.h"
#include "kernel_test_util.h"

namespace {

using kernel_test::Grid;
using kxn::crouton_desc;

// The order matters: the test treats square4 through square24 as one contiguous range, so a kind
// inserted between them would be checked as a square.
enum class Kind { general_b, general_h, square4, square8, square16, square24, two_b, two_b_00, two_h, two_h_00 };

// Bytes per element. Kinds not named here fall through to 2, so a new 8-bit kind must be added or
// its grids and start offset come out in the 16-bit layout.
unsigned es_of(Kind k) {
    return k == Kind::general_b || k == Kind::two_b || k == Kind::two_b_00 ? 1 : 2;
}

// In a case that writes, the input must cover in_h >= out_h * bh and in_w >= out_w * bw, because
// the mapping check reads that far: out 5 x 7 with 2 x 2 blocks needs 10 x 14.
struct Case {
    const char *what;
    Kind kind;
    unsigned batches;             // input batches, one call each
    unsigned in_h, in_w, in_d;    // the input's valid extent from its origin
    unsigned out_h, out_w, out_d; // the output extent of each group
    // The square and 2x2 kernels are not passed these, yet the group count and the mapping check
    // use them, so such cases must repeat the kernel's own size.
    unsigned bh, bw;
    // Must be 0, 0 for the square and _00 kinds: their calls take no start, while the mapping
    // check still adds the origin.
    unsigned r0, c0; // origin of the input inside its first block
    bool writes = true;
    unsigned out_pad_h = 0, out_pad_w = 0; // the output tensor's storage past each group's extent
};

// Odd extents, several batches, origins crossing block boundaries, output heights above 8, depths that are
// not multiples of 32, and the guards.
const Case kCases[] = {
    {"general b 2x2, odd width", Kind::general_b, 2, 10, 14, 40, 5, 7, 40, 2, 2, 0, 0},
    {"general b 3x2 from (2, 3)", Kind::general_b, 1, 9, 10, 32, 3, 5, 32, 3, 2, 2, 3},
    {"general b 1x1 copies", Kind::general_b, 3, 5, 9, 64, 5, 9, 64, 1, 1, 0, 0},
    {"general b 2x5 from (7, 7), rows and columns cross blocks", Kind::general_b, 1, 12, 20, 33, 6, 4, 33, 2, 5, 7, 7},
    {"general b 4x4, height above 8", Kind::general_b, 1, 40, 8, 32, 10, 2, 32, 4, 4, 0, 0},
    {"general b bh 0 writes nothing", Kind::general_b, 1, 4, 4, 32, 2, 2, 32, 0, 2, 0, 0, false},
    {"general b bw 0 writes nothing", Kind::general_b, 1, 4, 4, 32, 2, 2, 32, 2, 0, 0, 0, false},
    {"general b height 0 writes nothing", Kind::general_b, 1, 4, 4, 32, 0, 2, 32, 2, 2, 0, 0, false},
    {"general b depth 0 writes nothing", Kind::general_b, 1, 4, 4, 32, 2, 2, 0, 2, 2, 0, 0, false},
    {"general h 3x5 from (1, 2)", Kind::general_h, 2, 9, 15, 32, 3, 3, 32, 3, 5, 1, 2},
    {"general h 2x2, odd width", Kind::general_h, 1, 6, 10, 70, 3, 5, 70, 2, 2, 0, 3},
    {"general h 12x12", Kind::general_h, 1, 24, 12, 32, 2, 1, 32, 12, 12, 0, 0},
    {"general h bh 0 writes nothing", Kind::general_h, 1, 4, 4, 32, 2, 2, 32, 0, 2, 0, 0, false},
    {"square 4, height 10, odd width, two batches", Kind::square4, 2, 40, 20, 40, 10, 5, 40, 4, 4, 0, 0},
    {"square 8, height 9", Kind::square8, 1, 72, 24, 32, 9, 3, 32, 8, 8, 0, 0},
    {"square 16, two depth blocks", Kind::square16, 1, 32, 48, 64, 2, 3, 64, 16, 16, 0, 0},
    {"square 24", Kind::square24, 1, 24, 48, 16, 1, 2, 16, 24, 24, 0, 0},
    {"square 4 depth 0 writes nothing", Kind::square4, 1, 8, 8, 32, 2, 2, 0, 4, 4, 0, 0, false},
    {"2x2 b aligned, odd width", Kind::two_b, 2, 10, 14, 40, 5, 7, 40, 2, 2, 0, 0},
    {"2x2 b from column 4", Kind::two_b, 1, 6, 12, 32, 3, 6, 32, 2, 2, 0, 4},
    {"2x2 b from (3, 5)", Kind::two_b, 1, 10, 18, 64, 5, 9, 64, 2, 2, 3, 5},
    {"2x2 b aligned body", Kind::two_b_00, 1, 18, 6, 32, 9, 3, 32, 2, 2, 0, 0},
    {"2x2 h aligned, odd width", Kind::two_h, 2, 10, 10, 40, 5, 5, 40, 2, 2, 0, 0},
    {"2x2 h from column 3", Kind::two_h, 1, 6, 12, 32, 3, 6, 32, 2, 2, 0, 3},
    {"2x2 h from (5, 3)", Kind::two_h, 1, 8, 10, 32, 4, 5, 32, 2, 2, 5, 3},
    {"2x2 h aligned body", Kind::two_h_00, 1, 4, 6, 96, 2, 3, 96, 2, 2, 0, 0},
    {"general b 2x3 from (1, 0), padded output", Kind::general_b, 1, 8, 21, 64, 4, 7, 64, 2, 3, 1, 0, true, 4, 9},
    {"general h 3x3 from (1, 1), padded output", Kind::general_h, 2, 15, 13, 48, 5, 4, 48, 3, 3, 1, 1, true, 8, 4},
    {"general h 1x7, wide rows", Kind::general_h, 1, 3, 70, 32, 3, 10, 32, 1, 7, 0, 0},
    {"general b 1x9 from column 6, each run its own block", Kind::general_b, 1, 3, 99, 32, 3, 11, 32, 1, 9, 0, 6},
    {"general h 2x6 from (3, 1), pairs three blocks apart", Kind::general_h, 1, 4, 42, 40, 2, 7, 40, 2, 6, 3, 1},
    {"square 8, padded output", Kind::square8, 1, 16, 40, 32, 2, 5, 32, 8, 8, 0, 0, true, 6, 3},
    {"2x2 h from column 3, padded output", Kind::two_h, 1, 10, 13, 64, 5, 6, 64, 2, 2, 0, 3, true, 3, 6},
    {"2x2 b from (6, 2), padded output", Kind::two_b, 1, 9, 15, 40, 4, 7, 40, 2, 2, 6, 2, true, 4, 8},
    // Rows whose pairs of all groups outgrow one plan: single entries only (odd bw), and twins of neighbouring
    // groups between singles (even bw from an odd column).
    {"general h 2x5, long rows", Kind::general_h, 1, 4, 150, 32, 2, 30, 32, 2, 5, 0, 0},
    {"general h 1x6 from column 1, long rows", Kind::general_h, 1, 2, 241, 40, 2, 40, 40, 1, 6, 0, 1},
    {"general h 3x3 from row 2, height above 8, odd width", Kind::general_h, 2, 30, 21, 40, 10, 7, 40, 3, 3, 2, 0},
};

// start, bh and bw are dropped for the kernels that do not take them. A kind without a branch here
// would call nothing on either side; the two grids would still match, and only the check of the
// writes flag would fail.
void call(bool ref, Kind k, const crouton_desc *o, const crouton_desc *i, std::uint32_t gs, std::uint32_t start,
          unsigned bh, unsigned bw) {
    switch (k) {
    case Kind::general_b:
        (ref ? kxn::ref::spaceTobatch_b : spaceTobatch_b)(o, i, 8, gs, start, bh, bw);
        break;
    case Kind::general_h:
        (ref ? kxn::ref::spacetobatch_h : spacetobatch_h)(o, i, gs, start, bh, bw);
        break;
    case Kind::square4:
        (ref ? kxn::ref::space4x4tobatch_h_00 : space4x4tobatch_h_00)(o, i, gs);
        break;
    case Kind::square8:
        (ref ? kxn::ref::space8x8tobatch_h_00 : space8x8tobatch_h_00)(o, i, gs);
        break;
    case Kind::square16:
        (ref ? kxn::ref::space16x16tobatch_h_00 : space16x16tobatch_h_00)(o, i, gs);
        break;
    case Kind::square24:
        (ref ? kxn::ref::space24x24tobatch_h_00 : space24x24tobatch_h_00)(o, i, gs);
        break;
    case Kind::two_b:
        (ref ? kxn::ref::space2x2tobatch_b : space2x2tobatch_b)(o, i, gs, start);
        break;
    case Kind::two_b_00:
        (ref ? kxn::ref::space2x2tobatch_b_00 : space2x2tobatch_b_00)(o, i, gs);
        break;
    case Kind::two_h:
        (ref ? kxn::ref::space2x2tobatch_h : space2x2tobatch_h)(o, i, gs, start);
        break;
    case Kind::two_h_00:
        (ref ? kxn::ref::space2x2tobatch_h_00 : space2x2tobatch_h_00)(o, i, gs);
        break;
    }
}

KERNEL_TARGET_SUITE(SpaceToBatchKernels);

// Every byte of the output grid against the reference, one call per input batch with both tables advanced;
// the valid elements against the mapping itself; the column past an odd (16-bit) or ragged (8-bit) width
// against what its kernel puts there.
TEST_P(SpaceToBatchKernels, MatchReferenceAndMapping) {
    auto rng = kernel_test::seeded_rng();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const unsigned es = es_of(c.kind);
        // With bh or bw 0 there are no groups, but one is still allocated so that the guard cases
        // have output bytes to find unchanged.
        const unsigned groups = c.bh * c.bw == 0 ? 1 : c.bh * c.bw;
        const Grid in(c.batches, c.in_h + c.r0, c.in_w + c.c0, c.in_d, es, rng);
        const Grid out0(groups * c.batches, c.out_h + c.out_pad_h, c.out_w + c.out_pad_w, c.out_d, es, rng);
        Grid got(out0), want(out0);
        // Position of the origin inside its first block, counted in elements along rows of 8
        // columns (8-bit) or 4 (16-bit): (3, 5) gives 29 for bytes, (5, 3) gives 23 for 16-bit.
        const std::uint32_t start = es == 1 ? c.r0 * 8 + c.c0 : c.r0 * 4 + c.c0;
        // Step from one group to the next. Output batches are ordered by group first, so
        // consecutive groups of one input batch lie c.batches output batches apart.
        const std::uint32_t gs = std::uint32_t(out0.batch_blocks() * c.batches);
        for (unsigned b = 0; b < c.batches; ++b) {
            const crouton_desc i = in.desc(b, c.in_w, c.in_h, c.in_d);
            const crouton_desc g = got.desc(b, c.out_w, c.out_h, c.out_d), w = want.desc(b, c.out_w, c.out_h, c.out_d);
            call(false, c.kind, &g, &i, gs, start, c.bh, c.bw);
            call(true, c.kind, &w, &i, gs, start, c.bh, c.bw);
        }
        const std::size_t diff = kernel_test::first_difference(got, want);
        EXPECT_EQ(diff, got.bytes.size()) << "first difference at byte " << diff;
        // Works in both directions: a guard case must leave the grid as it was, and any other case
        // must change it, which catches a kernel and a reference that both do nothing.
        EXPECT_EQ(got.bytes != out0.bytes, c.writes);
        if (!c.writes) continue;
        // Output batch g * B + b, element (r, x, d) is input batch b at (r0 + i + r bh, c0 + j + x bw, d).
        std::size_t wrong = 0;
        // Channels move in whole groups of 32, so the padding channels are checked too: depth 40
        // compares 64.
        const unsigned depth = (c.out_d + 31) / 32 * 32;
        for (unsigned b = 0; b < c.batches; ++b)
            for (unsigned gi = 0; gi < c.bh; ++gi)
                for (unsigned gj = 0; gj < c.bw; ++gj)
                    for (unsigned r = 0; r < c.out_h; ++r)
                        for (unsigned x = 0; x < c.out_w; ++x)
                            for (unsigned d = 0; d < depth; ++d)
                                for (unsigned e = 0; e < es; ++e) {
                                    // With 2 batches and 2 x 2 blocks, group (1, 1) of input batch
                                    // 1 is output batch 3 * 2 + 1 = 7.
                                    const unsigned ob = (gi * c.bw + gj) * c.batches + b;
                                    // For 2 x 5 blocks from (7, 7), group (1, 4) at r = 5, x = 3
                                    // reads input row 7 + 1 + 10 = 18 and column 7 + 4 + 15 = 26,
                                    // the last of each.
                                    wrong += got.bytes[got.at(ob, r, x, d, es) + e] !=
                                             in.bytes[in.at(b, c.r0 + gi + r * c.bh, c.c0 + gj + x * c.bw, d, es) + e];
                                }
        EXPECT_EQ(wrong, 0u);
        // The column after the last one, inside its vector.
        const unsigned x = c.out_w;
        const bool general = c.kind == Kind::general_b || c.kind == Kind::general_h;
        const bool square = c.kind >= Kind::square4 && c.kind <= Kind::square24;
        // The remainder test also keeps column x inside a block that is already stored, so no
        // output padding is needed. The 2x2 kinds are left to the reference comparison.
        if ((general || square) && (es == 1 ? x % 4 != 0 : x % 2 != 0))
            for (unsigned d = 0; d < depth; ++d)
                for (unsigned e = 0; e < es; ++e) {
                    // General kernels put zero there and square ones repeat the last valid column:
                    // at width 5, column 5 holds 0 or a copy of column 4. Only row 0 of the first
                    // output batch is sampled.
                    const unsigned char v = got.bytes[got.at(0, 0, x, d, es) + e];
                    EXPECT_EQ(v, general ? 0 : got.bytes[got.at(0, 0, x - 1, d, es) + e]) << "channel " << d;
                }
    }
}

} // namespace
