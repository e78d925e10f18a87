// The realignment kernels against their scalar references, bit for bit over every destination block, and
// the region's elements against the source read at the shifted coordinates: every 8-bit start unit and
// every 16-bit start column and row, over regions that end inside a block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crouton/crouton.h"
#include "kernel_test_util.h"

namespace {

KERNEL_TARGET_SUITE(CroutonAlign);

struct Region {
    std::uint32_t h, w, d;
};
// The extents mix full blocks with partial ones: in blocks of 8 x 8 x 32, {9, 13, 40} fills one
// block and spills one row, five columns and eight depth elements into the next.
const Region kRegions[] = {{8, 8, 32}, {3, 5, 7}, {9, 13, 40}, {16, 3, 64}, {1, 1, 1}, {12, 17, 33}};

// A grid of blocks (rows x cols x depth blocks) with random contents.
struct Grid {
    std::uint32_t hb, wb, db;
    std::vector<std::uint8_t> store;
    std::vector<void *> table;
    // h, w and d count blocks here, not elements. With random false the store is filled with 0xA5,
    // so two such grids start out identical. The table points into this object's store, so a
    // copied Grid would still lead to the original's bytes.
    Grid(std::uint32_t h, std::uint32_t w, std::uint32_t d, std::mt19937 &rng, bool random)
        : hb(h), wb(w), db(d), store(std::size_t{h} * w * d * 2048) {
        for (auto &b : store)
            b = random ? std::uint8_t(rng()) : 0xA5;
        for (std::size_t i = 0; i < std::size_t{h} * w * d; ++i)
            table.push_back(store.data() + i * 2048);
    }
    kxn::crouton_desc desc(std::uint32_t w, std::uint32_t h, std::uint32_t d) const {
        return {table.data(), db, wb * db, w, h, d};
    }
};

unsigned at_b(unsigned r, unsigned c, unsigned k) {
    return r * 256 + c * 32 + k;
}
// Byte offset of a two-byte element. Columns lie in interleaved pairs: row 0, column 3, depth 5 is
// element 64 + 10 + 1 = 75, so byte 150.
unsigned at_h(unsigned r, unsigned c, unsigned k) {
    return 2 * (r * 128 + (c / 2) * 64 + k * 2 + c % 2);
}

// BW is the block's width in columns and ES the element's size in bytes; at must return byte
// offsets for that same layout.
template <unsigned BW, unsigned ES, typename Call>
void check(const Region &rg, unsigned r0, unsigned c0, std::mt19937 &rng, Call call,
           unsigned (*at)(unsigned, unsigned, unsigned)) {
    const std::uint32_t dhb = (rg.h + 7) / 8, dwb = (rg.w + BW - 1) / BW, db = (rg.d + 31) / 32;
    // The source has to cover the start as well as the region: 13 columns from column 7 at BW 8
    // touch three blocks, the destination only two. Depth is not shifted, so db serves both.
    Grid src((rg.h + r0 + 7) / 8, (rg.w + c0 + BW - 1) / BW, db, rng, true);
    Grid fast(dhb, dwb, db, rng, false), ref(dhb, dwb, db, rng, false);
    // The extents are zero here; the region's size reaches the kernels through the destination
    // descriptor alone.
    const auto sd = src.desc(0, 0, 0);
    const auto fd = fast.desc(rg.w, rg.h, rg.d), rd = ref.desc(rg.w, rg.h, rg.d);
    call(&fd, &rd, &sd);
    // Whole blocks are compared, so bytes beyond the region must match the reference too.
    ASSERT_EQ(fast.store, ref.store) << "region " << rg.h << "x" << rg.w << "x" << rg.d << " start " << r0 << "," << c0;
    for (unsigned h = 0; h < rg.h; ++h)
        for (unsigned w = 0; w < rg.w; ++w)
            for (unsigned d = 0; d < rg.d; ++d) {
                const unsigned sh = h + r0, sw = w + c0;
                const auto *sb =
                    static_cast<const std::uint8_t *>(src.table[(sh / 8 * src.wb + sw / BW) * src.db + d / 32]);
                const auto *ob = static_cast<const std::uint8_t *>(fast.table[(h / 8 * dwb + w / BW) * db + d / 32]);
                ASSERT_EQ(0, std::memcmp(ob + at(h % 8, w % BW, d % 32), sb + at(sh % 8, sw % BW, d % 32), ES))
                    << "element " << h << "," << w << "," << d << " start " << r0 << "," << c0;
            }
}

TEST_P(CroutonAlign, EveryEightBitStartUnitMatchesTheReference) {
    auto rng = kernel_test::seeded_rng();
    for (const Region &rg : kRegions)
        for (unsigned unit = 0; unit < 64; ++unit)
            check<8, 1>(
                rg, unit / 8, unit % 8, rng,
                [&](auto *fd, auto *rd, auto *sd) {
                    // unit packs the start as row * 8 + column: 13 is row 1, column 5.
                    align_crouton_b(fd, sd, unit);
                    kxn::ref::align_crouton_b(rd, sd, unit);
                },
                at_b);
}

TEST_P(CroutonAlign, EverySixteenBitStartColumnAndRowMatchesTheReference) {
    auto rng = kernel_test::seeded_rng();
    for (const Region &rg : kRegions)
        for (unsigned r0 = 0; r0 < 8; ++r0)
            for (unsigned c0 = 0; c0 < 4; ++c0)
                check<4, 2>(
                    rg, r0, c0, rng,
                    [&](auto *fd, auto *rd, auto *sd) {
                        // The column goes first here, the reverse of the order check takes.
                        align_crouton_h(fd, sd, c0, r0);
                        kxn::ref::align_crouton_h(rd, sd, c0, r0);
                    },
                    at_h);
}

} // namespace
