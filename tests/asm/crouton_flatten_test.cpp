// The crouton-to-flat kernels beside their scalar references: every path of the 8-bit conversion, the
// 32-bit conversion and the one-pixel flatten, over odd shapes with guard bytes after every row, blocks in
// shuffled order, and the choice of path by the device's tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "crouton/crouton.h"
#include "kernel_test_util.h"
#include "kxn/layout_crouton.h"

namespace {

// One batch of blocks of bw columns, padded to whole blocks (plus a spare depth block, so that a kernel
// that steps one entry per block column instead of depth_blocks reads the wrong block), in shuffled order.
struct Batch {
    std::uint32_t hb, wb, db;
    std::vector<std::unique_ptr<std::uint8_t[]>> store;
    std::vector<void *> table;
    Batch(std::uint32_t h, std::uint32_t w, std::uint32_t d, unsigned bw, std::mt19937 &rng)
        : hb((h + 7) / 8), wb((w + bw - 1) / bw), db((d + 31) / 32 + 1) {
        const std::uint32_t n = hb * wb * db;
        std::vector<std::uint32_t> order(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            store.emplace_back(new std::uint8_t[2048]);
            for (unsigned k = 0; k < 2048; ++k)
                store.back()[k] = static_cast<std::uint8_t>(rng());
            order[i] = i;
        }
        std::shuffle(order.begin(), order.end(), rng);
        for (std::uint32_t i : order)
            table.push_back(store[i].get());
    }
    kxn::crouton_desc desc(std::uint32_t h, std::uint32_t w, std::uint32_t d) const {
        return {table.data(), db, wb * db, w, h, d};
    }
};

// A destination of rows pitch elements apart, at a chosen offset from a 128-byte boundary, the bytes outside
// the rows' w x d elements (the gap after each row, and a guard after the last) set to a pattern.
struct Dest {
    static constexpr std::size_t kGuard = 256;
    std::uint8_t *base;
    std::size_t offset, bytes;
    Dest(std::size_t n_bytes, std::size_t misalign) : offset(misalign), bytes(n_bytes) {
        base = static_cast<std::uint8_t *>(std::aligned_alloc(128, (n_bytes + misalign + kGuard + 127) / 128 * 128));
        std::memset(base, 0xA5, n_bytes + misalign + kGuard);
    }
    ~Dest() { std::free(base); }
    Dest(const Dest &) = delete;
    Dest &operator=(const Dest &) = delete;
    std::uint8_t *data() const { return base + offset; }
    std::vector<std::uint8_t> all() const { return {base, base + offset + bytes + kGuard}; }
};

struct Case8 {
    const char *what;
    std::uint32_t h, w, d;
    std::uint32_t extra; // pitch beyond w x d bytes
    std::size_t misalign;
    kxn::crouton_b_path path;
};

KERNEL_TARGET_SUITE(CroutonToFlatKernels);

TEST_P(CroutonToFlatKernels, EveryEightBitPathMatchesTheReferenceAndWritesOnlyItsRows) {
    using P = kxn::crouton_b_path;
    const Case8 cases[] = {
        {"small depth, rows 0-1 paired and row 2 alone", 3, 5, 3, 16, 0, P::small_depth},
        {"depth 16", 9, 9, 16, 5, 3, P::small_depth},
        {"depth 17-31", 5, 11, 27, 1, 0, P::depth_17_to_32},
        {"depth 32, aligned", 3, 12, 32, 0, 0, P::depth_17_to_32},
        {"depth 32, unaligned", 3, 12, 32, 0, 1, P::depth_17_to_32},
        {"depth 48", 2, 7, 48, 9, 0, P::depth_33_to_64},
        {"depth 64", 9, 6, 64, 0, 2, P::depth_33_to_64},
        {"depth 256, aligned destination and pitch", 3, 8, 256, 0, 0, P::aligned},
        {"depth 256, width 6", 3, 6, 256, 0, 0, P::general},
        {"depth 256, pitch off 128", 2, 8, 256, 64, 0, P::general},
        {"depth 128, unaligned destination", 2, 12, 128, 0, 1, P::general},
        {"depth 100", 10, 9, 100, 3, 0, P::general},
        {"depth 384, aligned, two block columns", 9, 12, 384, 0, 0, P::aligned},
    };
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Case8 &c : cases) {
        SCOPED_TRACE(c.what);
        const Batch b(c.h, c.w, c.d, 8, rng);
        const kxn::crouton_desc desc = b.desc(c.h, c.w, c.d);
        const std::uint32_t pitch = c.w * c.d + c.extra;
        Dest fast(std::size_t{pitch} * c.h, c.misalign), ref(std::size_t{pitch} * c.h, c.misalign),
            wrapped(std::size_t{pitch} * c.h, c.misalign);
        convert_from_crouton_b(fast.data(), &desc, 8, static_cast<std::int32_t>(pitch));
        EXPECT_EQ(kxn::last_crouton_b_path(), c.path);
        convert_from_crouton_b_wrapper(wrapped.data(), &desc, 8, static_cast<std::int32_t>(pitch));
        kxn::ref::convert_from_crouton_b(ref.data(), &desc, 8, static_cast<std::int32_t>(pitch));
        const std::vector<std::uint8_t> want = ref.all();
        ASSERT_EQ(fast.all(), want);
        ASSERT_EQ(wrapped.all(), want);
        // The reference leaves the gaps alone too: every byte outside the rows still holds the pattern.
        for (std::uint32_t r = 0; r < c.h; ++r)
            for (std::uint32_t g = c.w * c.d; g < pitch; ++g)
                ASSERT_EQ(want[c.misalign + std::size_t{r} * pitch + g], 0xA5) << "gap of row " << r;
        for (std::size_t g = 0; g < Dest::kGuard; ++g)
            ASSERT_EQ(want[c.misalign + std::size_t{pitch} * c.h + g], 0xA5);
    }
}

// The aligned path on its own, and the general path on a narrower image of the same blocks, give the same
// bytes where both write.
TEST_P(CroutonToFlatKernels, TheAlignedPathAndTheGeneralPathAgree) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Batch b(5, 8, 256, 8, rng);
    const kxn::crouton_desc wide = b.desc(5, 8, 256), narrow = b.desc(5, 6, 256);
    Dest a(5 * 2048, 0), g(5 * 2048, 0), r(5 * 2048, 0);
    convert_from_crouton_b_align(a.data(), &wide, 8, 2048);
    kxn::ref::convert_from_crouton_b_align(r.data(), &wide, 8, 2048);
    ASSERT_EQ(a.all(), r.all()) << "the aligned path against its reference, guard included";
    convert_from_crouton_b(g.data(), &narrow, 8, 2048);
    EXPECT_EQ(kxn::last_crouton_b_path(), kxn::crouton_b_path::general);
    for (unsigned r = 0; r < 5; ++r)
        ASSERT_TRUE(std::equal(a.data() + r * 2048, a.data() + r * 2048 + 6 * 256, g.data() + r * 2048)) << r;
}

TEST_P(CroutonToFlatKernels, ThirtyTwoBitBlocksMatchTheReference) {
    struct Case {
        std::uint32_t h, w, d, extra;
    };
    const Case cases[] = {{3, 3, 40, 5}, {1, 1, 1, 0}, {9, 5, 32, 0}, {8, 2, 64, 1}, {17, 7, 97, 3}, {2, 4, 31, 2}};
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << "x" << c.d);
        const Batch b(c.h, c.w, c.d, 2, rng);
        const kxn::crouton_desc desc = b.desc(c.h, c.w, c.d);
        const std::uint32_t pitch = c.w * c.d + c.extra;
        Dest fast(std::size_t{pitch} * c.h * 4, 4), ref(std::size_t{pitch} * c.h * 4, 4);
        convert_from_crouton_w(fast.data(), &desc, static_cast<std::int32_t>(pitch));
        kxn::ref::convert_from_crouton_w(ref.data(), &desc, static_cast<std::int32_t>(pitch));
        ASSERT_EQ(fast.all(), ref.all());
    }
}

// The reference against the layout's own in-block rule, d = 40, w = 3: pixel 2 comes from block column 1
// at column 0 of its rows.
TEST(CroutonToFlatReference, ThirtyTwoBitElementsLandInFlatOrder) {
    const unsigned h = 3, w = 3, d = 40, W = 4, D = 64;
    std::vector<std::vector<std::uint32_t>> blocks((W / 2) * (D / 32), std::vector<std::uint32_t>(512));
    std::vector<void *> table;
    for (auto &blk : blocks)
        table.push_back(blk.data());
    auto value = [](unsigned y, unsigned x, unsigned c) { return (y << 20) | (x << 10) | c; };
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < W; ++x)
            for (unsigned c = 0; c < D; ++c)
                blocks[(x / 2) * (D / 32) + c / 32][Ldefs::Crouton_32::in_block(y, x, c)] = value(y, x, c);
    std::vector<std::uint32_t> out(h * w * d);
    const kxn::crouton_desc desc{table.data(), D / 32, (W / 2) * (D / 32), w, h, d};
    kxn::ref::convert_from_crouton_w(out.data(), &desc, w * d);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned c = 0; c < d; ++c)
                ASSERT_EQ(out[(y * w + x) * d + c], value(y, x, c)) << y << "," << x << "," << c;
    // Pixel 2 of row 1: block column 1 (table entries 2 and 3), word 64 of the row at column 0.
    EXPECT_EQ(out[(1 * w + 2) * d + 0], blocks[2][1 * 64 + 0]);
    EXPECT_EQ(out[(1 * w + 2) * d + 33], blocks[3][1 * 64 + 1]);
}

// Pixels of height and width 1: each batch's depth blocks follow one another in the table; the pixels come
// out packed, depth bytes apart, and nothing after them is written.
TEST_P(CroutonToFlatKernels, OnePixelFlattenPacksEveryBatch) {
    struct Case {
        std::uint32_t d, n;
    };
    const Case cases[] = {{40, 2}, {70, 3}, {33, 4}, {1, 5}, {32, 1}, {128, 2}, {200, 3}, {16, 0}};
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << " n " << c.n);
        const std::uint32_t per = (c.d + 31) / 32;
        std::vector<std::vector<std::uint8_t>> blocks(std::size_t{per} * c.n + 1, std::vector<std::uint8_t>(2048));
        std::vector<void *> table;
        for (auto &blk : blocks) {
            for (auto &x : blk)
                x = static_cast<std::uint8_t>(rng());
            table.push_back(blk.data());
        }
        Dest fast(std::size_t{c.d} * c.n, 1), ref(std::size_t{c.d} * c.n, 1);
        flatten_crouton_b_1x1(fast.data(), table.data(), c.d, c.n);
        kxn::ref::flatten_crouton_b_1x1(ref.data(), table.data(), c.d, c.n);
        ASSERT_EQ(fast.all(), ref.all());
        // Channel k of pixel i is byte k mod 32 of entry i x per + k / 32 (row 0, column 0 of its block).
        for (std::uint32_t i = 0; i < c.n; ++i)
            for (std::uint32_t k = 0; k < c.d; ++k)
                ASSERT_EQ(ref.data()[i * c.d + k], blocks[i * per + k / 32][k % 32]) << i << "," << k;
        for (std::size_t g = 0; g < Dest::kGuard; ++g)
            ASSERT_EQ(ref.data()[std::size_t{c.d} * c.n + g], 0xA5);
    }
}

KERNEL_TARGET_SUITE(CroutonToFlatHalves);

// The 16-bit conversion's choice of path follows its table; the values are those of the reference on each.
TEST_P(CroutonToFlatHalves, ThePathFollowsDepthAndAlignment) {
    using P = kxn::crouton_h_path;
    struct Case {
        std::uint32_t h, w, d, extra;
        std::size_t misalign;
        P path;
    };
    const Case cases[] = {{3, 5, 4, 0, 0, P::small_depth},  {3, 32, 4, 0, 0, P::small_depth},
                          {2, 7, 32, 3, 0, P::small_depth}, {3, 6, 64, 0, 0, P::depth_64_aligned},
                          {3, 6, 64, 0, 2, P::general},     {3, 6, 64, 1, 0, P::general},
                          {2, 5, 100, 0, 0, P::general},    {2, 3, 128, 0, 0, P::general}};
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << "x" << c.d << " +" << c.misalign);
        const Batch b(c.h, c.w, c.d, 4, rng);
        const kxn::crouton_desc desc = b.desc(c.h, c.w, c.d);
        const std::uint32_t pitch = c.w * c.d + c.extra;
        Dest fast(std::size_t{pitch} * c.h * 2, c.misalign), ref(std::size_t{pitch} * c.h * 2, c.misalign);
        convert_from_crouton_h(fast.data(), &desc, static_cast<std::int32_t>(pitch));
        EXPECT_EQ(kxn::last_crouton_h_path(), c.path);
        kxn::ref::convert_from_crouton_h(ref.data(), &desc, static_cast<std::int32_t>(pitch));
        ASSERT_EQ(fast.all(), ref.all());
    }
}

} // namespace
