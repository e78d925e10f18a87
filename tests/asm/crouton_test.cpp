// The crouton conversions against their scalar references, bit for bit, on the best vector target and on
// the fallback: flat rows into blocks (every byte of a touched block, zeros outside the region, untouched
// blocks left alone) and blocks back into flat rows (only the region's elements written), over depths,
// widths and heights that end inside a block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crouton/crouton.h"
#include "kernel_test_util.h"

namespace {

KERNEL_TARGET_SUITE(CroutonKernels);

struct Shape {
    std::uint32_t h, w, d;
};
// Region shapes and, for each, one more block than needed along each axis of the grid.
const Shape kShapes[] = {{8, 8, 32},   {1, 1, 1},  {3, 5, 7},    {8, 8, 64},  {9, 9, 33},
                         {16, 12, 48}, {5, 3, 96}, {17, 2, 128}, {2, 17, 31}, {8, 4, 65}};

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
    kxn::crouton_conv_desc desc(const Shape &s) const { return {table.data(), db, wb * db, s.w, s.h, s.d}; }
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
            const kxn::crouton_conv_desc fd = fast.desc(s), rd = ref.desc(s);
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
    using Fn = void (*)(const kxn::crouton_conv_desc *, const void *);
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
        const kxn::crouton_conv_desc fd = fast.desc(f.shape), rd = ref.desc(f.shape);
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
    const kxn::crouton_conv_desc d = b.desc(s);
    convert_to_crouton_b(&d, 8, src.data());
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 8; ++c)
            for (unsigned k = 0; k < 32; ++k) {
                const std::uint8_t want = (r < 3 && c < 5 && k < 7) ? src[(r * 5 + c) * 7 + k] : 0;
                ASSERT_EQ(b.store[r * 256 + c * 32 + k], want) << r << "," << c << "," << k;
            }
    EXPECT_TRUE(std::equal(b.store.begin() + 2048, b.store.end(), before.begin() + 2048));
}

TEST_P(CroutonKernels, BlocksToFlatMatchesTheReferenceAndWritesOnlyTheRegion) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (unsigned es : {1u, 2u}) {
        for (const Shape &s : kShapes) {
            SCOPED_TRACE(testing::Message() << es << "-byte " << s.h << "x" << s.w << "x" << s.d);
            const Blocks b(s, es == 1 ? 8 : 4, rng);
            const kxn::crouton_conv_desc d = b.desc(s);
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
        const kxn::crouton_conv_desc d = b.desc(s);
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

} // namespace
