// The crouton conversions against their scalar references, bit for bit, on the best vector target and on
// the fallback: flat rows into blocks (every byte of a touched block, zeros outside the region, untouched
// blocks left alone) and blocks back into flat rows (only the region's elements written), over depths,
// widths and heights that end inside a block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "crouton/crouton.h"
#include "kernel_test_util.h"
#include "kxn/layout_crouton.h"

namespace {

KERNEL_TARGET_SUITE(CroutonKernels);

struct Shape {
    std::uint32_t h, w, d;
};
// Region shapes and, for each, one more block than needed along each axis of the grid.
const Shape kShapes[] = {{8, 8, 32}, {1, 1, 1},    {3, 5, 7},    {8, 8, 64},  {9, 9, 33}, {16, 12, 48},
                         {5, 3, 96}, {17, 2, 128}, {2, 17, 31},  {8, 4, 65},  {3, 11, 3}, {2, 16, 40},
                         {4, 9, 63}, {9, 13, 32},  {10, 20, 16}, {1, 24, 100}};

// A batch's blocks: a grid with a spare block row, column and depth block, filled with a pattern so that
// unwritten bytes show.
struct Blocks {
    std::uint32_t hb, wb, db;
    std::vector<std::uint8_t> store;
    std::vector<void *> table;
    Blocks(const Shape &s, unsigned bw, std::mt19937 &rng)
        : hb((s.h + 7) / 8 + 1), wb((s.w + bw - 1) / bw + 1), db((s.d + 31) / 32 + 1),
          store(std::size_t{hb} * wb * db * 2048) {
        for (auto &b : store)
            b = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < std::size_t{hb} * wb * db; ++i)
            table.push_back(store.data() + i * 2048);
    }
    kxn::crouton_desc desc(const Shape &s) const { return {table.data(), db, wb * db, s.w, s.h, s.d}; }
    // Moves the blocks (keeping their bytes) so that the first one starts `line_offset` bytes into a 64-byte
    // line; the store grows by a line of slack for that.
    void place(std::size_t line_offset) {
        const std::size_t n = table.size() * 2048;
        std::vector<std::uint8_t> bytes(store.begin(), store.begin() + n);
        store.assign(n + 128, 0xEE);
        const auto at = reinterpret_cast<std::uintptr_t>(store.data());
        lead = (line_offset + 64 - at % 64) % 64;
        std::copy(bytes.begin(), bytes.end(), store.begin() + static_cast<std::ptrdiff_t>(lead));
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = store.data() + lead + i * 2048;
    }
    std::size_t lead = 0; // bytes of store before the first block
};

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937 &rng) {
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

TEST_P(CroutonKernels, FlatToBlocksMatchesTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (unsigned es : {1u, 2u}) {
        for (const Shape &s : kShapes) {
            SCOPED_TRACE(testing::Message() << es << "-byte " << s.h << "x" << s.w << "x" << s.d);
            const unsigned bw = es == 1 ? 8 : 4;
            const std::vector<std::uint8_t> src = random_bytes(std::size_t{s.h} * s.w * s.d * es, rng);
            Blocks fast(s, bw, rng);
            Blocks ref = fast;
            ref.table.clear();
            for (std::size_t i = 0; i < fast.table.size(); ++i)
                ref.table.push_back(ref.store.data() + i * 2048);
            const kxn::crouton_desc fd = fast.desc(s), rd = ref.desc(s);
            if (es == 1) {
                convert_to_crouton_b(&fd, 8, src.data());
                kxn::ref::convert_to_crouton_b(&rd, 8, src.data());
            } else {
                convert_to_crouton_h_wrapper(&fd, src.data());
                kxn::ref::convert_to_crouton_h(&rd, src.data());
            }
            ASSERT_EQ(fast.store, ref.store);
        }
    }
}

TEST_P(CroutonKernels, EveryNamed16BitFormMatchesTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    using Fn = void (*)(const kxn::crouton_desc *, const void *);
    struct Form {
        const char *name;
        Fn fn;
        Shape shape;
    };
    const Form forms[] = {{"general", &convert_to_crouton_h, {9, 7, 48}},
                          {"small depth", &convert_to_crouton_h_dLE32, {9, 7, 20}},
                          {"multiple of 64", &convert_to_crouton_h_dEQ64m, {9, 7, 128}}};
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const std::vector<std::uint8_t> src = random_bytes(std::size_t{f.shape.h} * f.shape.w * f.shape.d * 2, rng);
        Blocks fast(f.shape, 4, rng);
        Blocks ref = fast;
        for (std::size_t i = 0; i < fast.table.size(); ++i)
            ref.table[i] = ref.store.data() + i * 2048;
        const kxn::crouton_desc fd = fast.desc(f.shape), rd = ref.desc(f.shape);
        f.fn(&fd, src.data());
        kxn::ref::convert_to_crouton_h(&rd, src.data());
        EXPECT_EQ(fast.store, ref.store);
    }
}

TEST(CroutonKernelChoice, TheWrapperPicksItsKernelByDepth) {
    EXPECT_EQ(kxn::crouton_h_kernel_for(32), kxn::crouton_h_kernel::small_depth);
    EXPECT_EQ(kxn::crouton_h_kernel_for(1), kxn::crouton_h_kernel::small_depth);
    EXPECT_EQ(kxn::crouton_h_kernel_for(64), kxn::crouton_h_kernel::depth_multiple_of_64);
    EXPECT_EQ(kxn::crouton_h_kernel_for(192), kxn::crouton_h_kernel::depth_multiple_of_64);
    EXPECT_EQ(kxn::crouton_h_kernel_for(48), kxn::crouton_h_kernel::general);
    EXPECT_EQ(kxn::crouton_h_kernel_for(96), kxn::crouton_h_kernel::general);
}

// Touched blocks: the region's elements, then zeros; the spare blocks keep their bytes.
TEST_P(CroutonKernels, FlatToBlocksZeroesTheRestOfTouchedBlocksOnly) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Shape s{3, 5, 7};
    const std::vector<std::uint8_t> src = random_bytes(3 * 5 * 7, rng);
    Blocks b(s, 8, rng);
    const std::vector<std::uint8_t> before = b.store;
    const kxn::crouton_desc d = b.desc(s);
    convert_to_crouton_b(&d, 8, src.data());
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 8; ++c)
            for (unsigned k = 0; k < 32; ++k) {
                const std::uint8_t want = (r < 3 && c < 5 && k < 7) ? src[(r * 5 + c) * 7 + k] : 0;
                ASSERT_EQ(b.store[r * 256 + c * 32 + k], want) << r << "," << c << "," << k;
            }
    EXPECT_TRUE(std::equal(b.store.begin() + 2048, b.store.end(), before.begin() + 2048));
}

// The 8-bit conversion split into block ranges, as a spread call makes it: the ranges, run in any order,
// give the whole conversion's bytes, and one range writes its own blocks and nothing else. Stored plainly
// and streamed past the caches, with the blocks on cache lines (streamed) and off them (stored plainly).
TEST_P(CroutonKernels, FlatToBlocksByRangesGivesTheWholeConversion) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct Way {
        bool stream;
        std::size_t line_offset;
    };
    for (const Way way : {Way{false, 0}, Way{true, 0}, Way{true, 32}})
        for (const Shape &s : kShapes) {
            SCOPED_TRACE(testing::Message() << s.h << "x" << s.w << "x" << s.d << (way.stream ? " streamed" : "")
                                            << " at " << way.line_offset << " into a line");
            const std::vector<std::uint8_t> src = random_bytes(std::size_t{s.h} * s.w * s.d, rng);
            Blocks parts(s, 8, rng);
            parts.place(way.line_offset);
            Blocks whole = parts;
            for (std::size_t i = 0; i < parts.table.size(); ++i)
                whole.table[i] = whole.store.data() + parts.lead + i * 2048;
            const kxn::crouton_desc pd = parts.desc(s), wd = whole.desc(s);
            kxn::ref::convert_to_crouton_b(&wd, 8, src.data());
            const std::uint64_t n = kxn::crouton_blocks_touched(pd, 8);
            ASSERT_EQ(n, std::uint64_t{(s.h + 7) / 8} * ((s.w + 7) / 8) * ((s.d + 31) / 32));
            // Cut points at random, an empty range among them, the last range running past the end.
            std::vector<std::uint64_t> cuts = {0, n + 3};
            for (unsigned k = 0; k < 3; ++k)
                cuts.push_back(rng() % (n + 1));
            std::sort(cuts.begin(), cuts.end());
            std::vector<std::size_t> order(cuts.size() - 1);
            for (std::size_t k = 0; k < order.size(); ++k)
                order[k] = k;
            std::shuffle(order.begin(), order.end(), rng);
            for (std::size_t k : order) {
                const std::vector<std::uint8_t> before = parts.store;
                kxn::convert_to_crouton_b_blocks(pd, src.data(), cuts[k], cuts[k + 1], way.stream);
                // Blocks of the range, in the walk's order, by their grid position.
                std::vector<bool> mine(parts.table.size(), false);
                for (std::uint64_t i = cuts[k]; i < std::min(cuts[k + 1], n); ++i) {
                    const std::uint64_t per_row = ((s.w + 7) / 8) * ((s.d + 31) / 32);
                    const std::uint64_t hb = i / per_row, wb = i % per_row / ((s.d + 31) / 32),
                                        db = i % ((s.d + 31) / 32);
                    mine[(hb * parts.wb + wb) * parts.db + db] = true;
                }
                for (std::size_t b = 0; b < mine.size(); ++b) {
                    if (mine[b]) continue;
                    const auto at = static_cast<std::ptrdiff_t>(parts.lead + b * 2048);
                    ASSERT_TRUE(
                        std::equal(parts.store.begin() + at, parts.store.begin() + at + 2048, before.begin() + at))
                        << "block " << b << " written by the range " << cuts[k] << ".." << cuts[k + 1];
                }
            }
            ASSERT_EQ(parts.store, whole.store);
        }
}

// The conversion of the region's rows only, split into block ranges as a spread call makes it: each row of a
// touched block that holds region rows gets the bytes of the whole conversion (the region's codes, zeros past its
// columns and channels), every row past the region's last and every block outside the ranges keeps its bytes.
TEST_P(CroutonKernels, FlatToBlocksOfTheRegionRowsLeavesTheRowsPastIt) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const bool stream : {false, true})
        for (const Shape &s : kShapes) {
            SCOPED_TRACE(testing::Message() << s.h << "x" << s.w << "x" << s.d << (stream ? " streamed" : ""));
            const std::vector<std::uint8_t> src = random_bytes(std::size_t{s.h} * s.w * s.d, rng);
            Blocks parts(s, 8, rng);
            Blocks whole = parts;
            for (std::size_t i = 0; i < parts.table.size(); ++i)
                whole.table[i] = whole.store.data() + i * 2048;
            const std::vector<std::uint8_t> before = parts.store;
            const kxn::crouton_desc pd = parts.desc(s), wd = whole.desc(s);
            kxn::ref::convert_to_crouton_b(&wd, 8, src.data());
            const std::uint64_t n = kxn::crouton_blocks_touched(pd, 8);
            const std::uint64_t cut = rng() % (n + 1);
            kxn::convert_to_crouton_b_region_rows(pd, src.data(), cut, n + 2, stream);
            kxn::convert_to_crouton_b_region_rows(pd, src.data(), 0, cut, stream);
            for (std::uint32_t hb = 0; hb < parts.hb; ++hb)
                for (std::uint32_t wb = 0; wb < parts.wb; ++wb)
                    for (std::uint32_t db = 0; db < parts.db; ++db) {
                        const bool touched = 8 * hb < s.h && 8 * wb < s.w && 32 * db < s.d;
                        const std::size_t blk = ((std::size_t{hb} * parts.wb + wb) * parts.db + db) * 2048;
                        for (std::uint32_t r = 0; r < 8; ++r) {
                            const bool region_row = touched && 8 * hb + r < s.h;
                            const auto at = static_cast<std::ptrdiff_t>(blk + 256 * r);
                            const std::vector<std::uint8_t> &want = region_row ? whole.store : before;
                            ASSERT_TRUE(
                                std::equal(parts.store.begin() + at, parts.store.begin() + at + 256, want.begin() + at))
                                << "block " << hb << "," << wb << "," << db << " row " << r
                                << (region_row ? " differs from the conversion" : " was written");
                        }
                    }
        }
}

TEST_P(CroutonKernels, BlocksToFlatMatchesTheReferenceAndWritesOnlyTheRegion) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (unsigned es : {1u, 2u}) {
        for (const Shape &s : kShapes) {
            SCOPED_TRACE(testing::Message() << es << "-byte " << s.h << "x" << s.w << "x" << s.d);
            const Blocks b(s, es == 1 ? 8 : 4, rng);
            const kxn::crouton_desc d = b.desc(s);
            // Rows a few elements apart more than they need, so that the gap shows writes outside the region.
            const std::uint32_t pitch = s.w * s.d + 3;
            const std::vector<std::uint8_t> init = random_bytes(std::size_t{s.h} * pitch * es, rng);
            std::vector<std::uint8_t> fast = init, ref = init;
            if (es == 1) {
                convert_from_crouton_b(fast.data(), &d, 8, static_cast<std::int32_t>(pitch));
                kxn::ref::convert_from_crouton_b(ref.data(), &d, 8, static_cast<std::int32_t>(pitch));
            } else {
                convert_from_crouton_h(fast.data(), &d, static_cast<std::int32_t>(pitch));
                kxn::ref::convert_from_crouton_h(ref.data(), &d, static_cast<std::int32_t>(pitch));
            }
            ASSERT_EQ(fast, ref);
            for (std::uint32_t h = 0; h < s.h; ++h)
                for (std::uint32_t g = s.w * s.d * es; g < pitch * es; ++g)
                    ASSERT_EQ(fast[h * pitch * es + g], init[h * pitch * es + g]) << "row gap " << h;
        }
    }
}

// Out of blocks and back in gives the flat data again.
TEST_P(CroutonKernels, RoundTripRestoresTheFlatData) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (unsigned es : {1u, 2u}) {
        const Shape s{9, 9, 33};
        const std::vector<std::uint8_t> src = random_bytes(std::size_t{s.h} * s.w * s.d * es, rng);
        Blocks b(s, es == 1 ? 8 : 4, rng);
        const kxn::crouton_desc d = b.desc(s);
        std::vector<std::uint8_t> back(src.size());
        if (es == 1) {
            convert_to_crouton_b(&d, 8, src.data());
            convert_from_crouton_b(back.data(), &d, 8, static_cast<std::int32_t>(s.w * s.d));
        } else {
            convert_to_crouton_h(&d, src.data());
            convert_from_crouton_h(back.data(), &d, static_cast<std::int32_t>(s.w * s.d));
        }
        EXPECT_EQ(back, src) << es;
    }
}

// A crouton batch of padded dims (H, W, D) whose blocks are separate allocations in shuffled order, so that
// only the table leads to them.
struct ShuffledBlocks {
    unsigned bh, bw, H, W, D;
    std::vector<std::unique_ptr<unsigned char[]>> storage;
    std::vector<void *> table;

    ShuffledBlocks(unsigned block_h, unsigned block_w, unsigned h, unsigned w, unsigned d, std::mt19937 &rng)
        : bh(block_h), bw(block_w), H(h), W(w), D(d) {
        const unsigned n = (H / bh) * (W / bw) * (D / 32);
        for (unsigned i = 0; i < n; ++i) {
            storage.emplace_back(new unsigned char[2048]);
            for (unsigned k = 0; k < 2048; ++k)
                storage.back()[k] = static_cast<unsigned char>(rng());
        }
        table.resize(n);
        std::vector<unsigned> order(n);
        for (unsigned i = 0; i < n; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (unsigned i = 0; i < n; ++i)
            table[i] = storage[order[i]].get();
    }
    kxn::crouton_desc desc(unsigned ph, unsigned pw, unsigned pd, unsigned h, unsigned w, unsigned d) const {
        const std::uint32_t db = D / 32, rb = (W / bw) * db;
        return {table.data() + (ph / bh) * rb + (pw / bw) * db + pd / 32, db, rb, w, h, d};
    }
};

struct Geometry {
    unsigned H, W, D;     // padded
    unsigned ph, pw, pd;  // block-aligned start of the region
    unsigned h, w, d;     // region
    unsigned extra_pitch; // destination row pitch beyond w * d elements
};

const Geometry kGeometries[] = {
    {8, 8, 32, 0, 0, 0, 8, 8, 32, 0},     // one block
    {16, 16, 64, 0, 0, 0, 16, 16, 64, 0}, // several blocks each way
    {16, 16, 32, 0, 0, 0, 13, 11, 32, 0}, // partial rows and columns, one depth block
    {8, 16, 96, 0, 0, 0, 5, 9, 70, 3},    // partial depth block, padded destination rows
    {24, 24, 64, 8, 8, 32, 9, 7, 21, 0},  // region starting in a later block
    {8, 8, 32, 0, 0, 0, 1, 1, 1, 0},      // a single element
    {8, 16, 32, 0, 0, 0, 3, 10, 5, 0},    // runs far shorter than a block: none may spill past its row
    {8, 16, 32, 0, 0, 0, 2, 9, 5, 7},     // the same with gaps between the rows
    {8, 8, 32, 0, 0, 0, 0, 8, 32, 0},     // no rows
    {16, 32, 64, 0, 0, 0, 9, 17, 33, 1},  // a one-channel last run spilling into the next block column
};

// Output with guard bytes around it: a write outside the rows shows up there.
struct Out {
    std::vector<unsigned char> bytes;
    static constexpr std::size_t kGuard = 64;
    explicit Out(std::size_t n) : bytes(n + 2 * kGuard, 0xA5) {}
    unsigned char *data() { return bytes.data() + kGuard; }
};

// Shuffled blocks, regions starting in a later block, guards around the destination; the 8-bit form also
// with the wide crouton's block height.
TEST_P(CroutonKernels, BlocksToFlatBytesMatchesTheReferenceOverGeometries) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (unsigned bh : {8u, 2u}) {
        for (const Geometry &g : kGeometries) {
            const unsigned bw = 64 / bh;
            const unsigned H = (g.H + bh - 1) / bh * bh, W = (g.W + bw - 1) / bw * bw;
            if ((g.ph % bh) != 0 || (g.pw % bw) != 0) continue;
            ShuffledBlocks b(bh, bw, H, W, g.D, rng);
            const kxn::crouton_desc desc = b.desc(g.ph, g.pw, g.pd, g.h, g.w, g.d);
            const std::size_t pitch = std::size_t(g.w) * g.d + g.extra_pitch;
            const std::size_t n = pitch * g.h;
            Out fast(n), ref(n);
            convert_from_crouton_b(fast.data(), &desc, static_cast<int>(bh), static_cast<std::int32_t>(pitch));
            kxn::ref::convert_from_crouton_b(ref.data(), &desc, static_cast<int>(bh), static_cast<std::int32_t>(pitch));
            EXPECT_EQ(fast.bytes, ref.bytes) << "bh " << bh << " region " << g.h << "x" << g.w << "x" << g.d;
        }
    }
}

// The row-order form for whole 32-channel runs, stored plainly or past the caches, into destinations whose
// rows start on a 16-byte boundary, off it, or alternately (an odd pitch): the bytes of the reference, and
// nothing outside the rows.
TEST_P(CroutonKernels, BlocksToFlatByRunsMatchesTheReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Geometry geometries[] = {
        {8, 8, 32, 0, 0, 0, 8, 8, 32, 0},       // one block
        {16, 16, 64, 0, 0, 0, 16, 16, 64, 0},   // several blocks each way
        {16, 16, 32, 0, 0, 0, 13, 11, 32, 0},   // partial rows and columns
        {8, 16, 96, 0, 0, 0, 5, 9, 64, 3},      // fewer channels than stored, odd pitch
        {24, 24, 64, 8, 8, 32, 9, 7, 32, 0},    // region starting in a later block
        {16, 16, 256, 0, 0, 0, 14, 14, 256, 0}, // the 1x1 graph's output
        {8, 8, 32, 0, 0, 0, 0, 8, 32, 0},       // no rows
    };
    for (const Geometry &g : geometries)
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}})
            for (const bool stream : {false, true}) {
                SCOPED_TRACE(testing::Message() << g.h << "x" << g.w << "x" << g.d << " pitch +" << g.extra_pitch
                                                << " offset " << offset << " stream " << stream);
                ShuffledBlocks b(8, 8, g.H, g.W, g.D, rng);
                const kxn::crouton_desc desc = b.desc(g.ph, g.pw, g.pd, g.h, g.w, g.d);
                const std::size_t pitch = std::size_t(g.w) * g.d + g.extra_pitch;
                Out fast(pitch * g.h + offset), ref(pitch * g.h + offset);
                kxn::convert_from_crouton_b_runs(fast.data() + offset, desc, static_cast<std::int64_t>(pitch), stream);
                kxn::ref::convert_from_crouton_b(ref.data() + offset, &desc, 8, static_cast<std::int32_t>(pitch));
                EXPECT_EQ(fast.bytes, ref.bytes);
            }
}

TEST_P(CroutonKernels, BlocksToFlatHalvesMatchesTheReferenceOverGeometries) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Geometry &g : kGeometries) {
        const unsigned W = (g.W + 3) / 4 * 4;
        ShuffledBlocks b(8, 4, g.H, W, g.D, rng);
        const kxn::crouton_desc desc = b.desc(g.ph, g.pw / 8 * 4, g.pd, g.h, g.w, g.d);
        const std::size_t pitch = std::size_t(g.w) * g.d + g.extra_pitch;
        const std::size_t n = pitch * g.h * 2;
        Out fast(n), ref(n);
        convert_from_crouton_h(fast.data(), &desc, static_cast<std::int32_t>(pitch));
        kxn::ref::convert_from_crouton_h(ref.data(), &desc, static_cast<std::int32_t>(pitch));
        EXPECT_EQ(fast.bytes, ref.bytes) << "region " << g.h << "x" << g.w << "x" << g.d;
    }
}

// The reference against the layouts' own in-block rule: every element lands where the flat order puts it.
TEST(CroutonReference, BlocksToFlatFollowsTheLayoutsInBlockOrder) {
    const unsigned H = 16, W = 16, D = 64, h = 11, w = 13, d = 40;
    std::vector<std::uint16_t> code(std::size_t(H) * W * D);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    auto value = [&](unsigned y, unsigned x, unsigned c) { return code[(std::size_t(y) * W + x) * D + c]; };

    // 8-bit.
    std::vector<std::vector<unsigned char>> b8((H / 8) * (W / 8) * (D / 32), std::vector<unsigned char>(2048));
    std::vector<void *> t8;
    for (auto &blk : b8)
        t8.push_back(blk.data());
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x)
            for (unsigned c = 0; c < D; ++c)
                b8[((y / 8) * (W / 8) + x / 8) * (D / 32) + c / 32][Ldefs::Crouton_8::in_block(y, x, c)] =
                    static_cast<unsigned char>(value(y, x, c));
    std::vector<unsigned char> o8(std::size_t(h) * w * d);
    const kxn::crouton_desc d8{t8.data(), D / 32, (W / 8) * (D / 32), w, h, d};
    kxn::ref::convert_from_crouton_b(o8.data(), &d8, 8, w * d);
    // 16-bit.
    std::vector<std::vector<std::uint16_t>> b16((H / 8) * (W / 4) * (D / 32), std::vector<std::uint16_t>(1024));
    std::vector<void *> t16;
    for (auto &blk : b16)
        t16.push_back(blk.data());
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x)
            for (unsigned c = 0; c < D; ++c)
                b16[((y / 8) * (W / 4) + x / 4) * (D / 32) + c / 32][Ldefs::Crouton_16::in_block(y, x, c)] =
                    value(y, x, c);
    std::vector<std::uint16_t> o16(std::size_t(h) * w * d);
    const kxn::crouton_desc d16{t16.data(), D / 32, (W / 4) * (D / 32), w, h, d};
    kxn::ref::convert_from_crouton_h(o16.data(), &d16, w * d);

    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned c = 0; c < d; ++c) {
                const std::size_t at = (std::size_t(y) * w + x) * d + c;
                ASSERT_EQ(o8[at], static_cast<unsigned char>(value(y, x, c))) << y << "," << x << "," << c;
                ASSERT_EQ(o16[at], value(y, x, c)) << y << "," << x << "," << c;
            }
}

} // namespace
