#include "tile/tile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_util.h"

// Each tile kernel against its scalar reference, bit for bit, over the whole buffers it may touch: row and
// column counts past their limits, every channel split and column offset, missing blocks, odd pitches.

namespace {

using kernel_test::seeded_rng;
using u8 = unsigned char;
namespace tp = kxn::tileExt_priv;

constexpr std::size_t kTile = tp::kTileBytes;

std::vector<u8> random_bytes(std::mt19937 &rng, std::size_t n) {
    std::vector<u8> v(n);
    for (auto &b : v)
        b = static_cast<u8>(rng());
    return v;
}

// The first differing byte, or an empty string.
std::string first_difference(const std::vector<u8> &got, const std::vector<u8> &want) {
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            std::ostringstream os;
            os << "byte " << i << ": got " << int(got[i]) << ", want " << int(want[i]);
            return os.str();
        }
    return {};
}

using Extract = void (*)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, int, unsigned);
using Scatter = void (*)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, unsigned, unsigned);

struct Mover {
    const char *name;
    unsigned elem_bytes;
    bool interleaved; // bit 16 of the column count
    Extract extract, extract_ref;
    Scatter scatter, scatter_ref;
};

const Mover kMovers[] = {
    {"u8", 1, false, extract_tile_vmemu_u8, kxn::ref::extract_tile_vmemu_u8, scatter_tile_u8,
     kxn::ref::scatter_tile_u8},
    {"u16", 2, false, extract_tile_vmemu_u16, kxn::ref::extract_tile_vmemu_u16, scatter_tile_u16,
     kxn::ref::scatter_tile_u16},
    {"u16 interleaved", 2, true, extract_tile_vmemu_u16, kxn::ref::extract_tile_vmemu_u16, scatter_tile_u16,
     kxn::ref::scatter_tile_u16},
    {"u32", 4, false, extract_tile_vmemu_u32, kxn::ref::extract_tile_vmemu_u32, scatter_tile_u32,
     kxn::ref::scatter_tile_u32},
};

// Column pitch in units of a channel run, plus a byte skew that breaks alignment.
struct Pitches {
    unsigned col_runs;
    unsigned skew;
};
const Pitches kPitches[] = {{1, 0}, {1, 3}, {2, 1}, {3, 0}};

TEST(TileMovers, ExtractMatchesReference) {
    auto rng = seeded_rng();
    for (const Mover &m : kMovers)
        for (int rows : {0, 1, 3, 8})
            for (unsigned cols = 0; cols <= 9; ++cols)
                for (const Pitches &p : kPitches) {
                    const std::ptrdiff_t run = 32 * m.elem_bytes;
                    const std::ptrdiff_t cp = p.col_runs * run + p.skew;
                    const std::ptrdiff_t rp = 9 * cp + 5;
                    const auto src = random_bytes(rng, std::size_t(8 * rp + 64));
                    auto got = random_bytes(rng, kTile);
                    auto want = got;
                    const unsigned columns = cols | (m.interleaved ? 0x10000u : 0u);
                    m.extract(got.data(), src.data() + 7, rp, cp, rows, columns);
                    m.extract_ref(want.data(), src.data() + 7, rp, cp, rows, columns);
                    ASSERT_EQ(first_difference(got, want), "")
                        << m.name << " rows " << rows << " cols " << cols << " col pitch " << cp;
                }
}

TEST(TileMovers, ScatterMatchesReference) {
    auto rng = seeded_rng();
    for (const Mover &m : kMovers)
        for (unsigned rows : {0u, 1u, 5u, 8u})
            for (unsigned depth : {0u, 1u, 7u, 16u, 31u, 32u, 40u})
                for (unsigned cols = 0; cols <= 9; ++cols)
                    for (const Pitches &p : kPitches) {
                        const std::ptrdiff_t cp = p.col_runs * 32 * m.elem_bytes + p.skew;
                        const std::ptrdiff_t rp = 9 * cp + 5;
                        const auto tile = random_bytes(rng, kTile);
                        auto got = random_bytes(rng, std::size_t(8 * rp + 64));
                        auto want = got;
                        const unsigned columns = cols | (m.interleaved ? 0x10000u : 0u);
                        m.scatter(got.data() + 7, tile.data(), rp, cp, depth << 16 | rows, columns);
                        m.scatter_ref(want.data() + 7, tile.data(), rp, cp, depth << 16 | rows, columns);
                        ASSERT_EQ(first_difference(got, want), "") << m.name << " rows " << rows << " depth " << depth
                                                                   << " cols " << cols << " col pitch " << cp;
                    }
}

TEST(TileBroadcast, FillMatchesReference) {
    auto rng = seeded_rng();
    struct Fill {
        const char *name;
        void (*fast)(u8 *, unsigned, int);
        void (*ref)(u8 *, unsigned, int);
    };
    const Fill fills[] = {
        {"1-byte", [](u8 *t, unsigned m, int r) { tp::tile_broadcast_fill(t, m, r, 1); },
         [](u8 *t, unsigned m, int r) { tp::ref::tile_broadcast_fill(t, m, r, 1); }},
        {"2-byte", [](u8 *t, unsigned m, int r) { tp::tile_broadcast_fill(t, m, r, 2); },
         [](u8 *t, unsigned m, int r) { tp::ref::tile_broadcast_fill(t, m, r, 2); }},
        {"4-byte", tp::tile_broadcast_fill_32, tp::ref::tile_broadcast_fill_32},
    };
    for (const Fill &f : fills)
        for (unsigned mask = 0; mask <= (tp::TILE_REPL_DEPTH | tp::TILE_REPL_WIDTH | tp::TILE_REPL_HEIGHT); ++mask)
            for (int rows = -10; rows <= 10; ++rows) {
                auto got = random_bytes(rng, kTile);
                auto want = got;
                f.fast(got.data(), mask, rows);
                f.ref(want.data(), mask, rows);
                ASSERT_EQ(first_difference(got, want), "") << f.name << " mask " << mask << " rows " << rows;
            }
}

// The order changes are dispatched: checked on every target.
KERNEL_TARGET_SUITE(TileOrder);

TEST_P(TileOrder, InterleaveAndPlainMatchReference) {
    auto rng = seeded_rng();
    for (bool to_interleaved : {true, false})
        for (unsigned rows = 0; rows <= 10; ++rows) {
            auto got = random_bytes(rng, kTile);
            auto want = got;
            if (to_interleaved) {
                tp::tile_rows_to_interleaved_u16(got.data(), rows);
                tp::ref::tile_rows_to_interleaved_u16(want.data(), rows);
            } else {
                tp::tile_rows_to_plain_u16(got.data(), rows);
                tp::ref::tile_rows_to_plain_u16(want.data(), rows);
            }
            ASSERT_EQ(first_difference(got, want), "")
                << (to_interleaved ? "to interleaved" : "to plain") << " rows " << rows;
        }
}

// The four source blocks of a gather, any of which may be missing.
struct Blocks {
    std::vector<u8> mem;
    const u8 *at(unsigned i, unsigned present) const { return present & (1u << i) ? mem.data() + i * kTile : nullptr; }
};

TEST(TileBlocks, GatherMatchesReference) {
    auto rng = seeded_rng();
    struct Gather {
        const char *name;
        unsigned elem_bytes;
        bool plain;
    };
    const Gather gathers[] = {{"u8", 1, false}, {"u16", 2, false}, {"u16 plain", 2, true}, {"u32", 4, false}};
    for (const Gather &g : gathers)
        for (unsigned present = 0; present < 16; ++present)
            for (unsigned dm : {0u, 1u, 2u, 15u, 16u, 31u, 33u})
                for (unsigned wc = 0; wc < 9; ++wc)
                    for (unsigned rows : {0u, 1u, 6u, 8u, 9u}) {
                        const Blocks b{random_bytes(rng, 4 * kTile)};
                        auto got = random_bytes(rng, kTile);
                        auto want = got;
                        const unsigned split = dm | wc << 16;
                        const u8 *l = b.at(0, present), *ln = b.at(1, present), *r = b.at(2, present),
                                 *rn = b.at(3, present);
                        if (g.elem_bytes == 1) {
                            tp::gather_tile_rows_u8(l, ln, r, rn, got.data(), rows, split);
                            tp::ref::gather_tile_rows_u8(l, ln, r, rn, want.data(), rows, split);
                        } else if (g.elem_bytes == 2) {
                            tp::gather_tile_rows_u16(l, ln, r, rn, got.data(), rows, split, g.plain);
                            tp::ref::gather_tile_rows_u16(l, ln, r, rn, want.data(), rows, split, g.plain);
                        } else {
                            tp::gather_tile_rows_u32(l, ln, r, rn, got.data(), rows, split);
                            tp::ref::gather_tile_rows_u32(l, ln, r, rn, want.data(), rows, split);
                        }
                        ASSERT_EQ(first_difference(got, want), "")
                            << g.name << " blocks " << present << " split " << dm << "/" << wc << " rows " << rows;
                    }
}

TEST(TileBlocks, ScatterRowsMatchesReference) {
    auto rng = seeded_rng();
    for (bool plain : {false, true})
        for (unsigned present = 0; present < 4; ++present)
            for (unsigned offset = 0; offset < 6; ++offset)
                for (unsigned rows : {0u, 1u, 7u, 8u, 12u}) {
                    const auto tile = random_bytes(rng, kTile);
                    auto got = random_bytes(rng, 2 * kTile);
                    auto want = got;
                    const auto blocks = [&](std::vector<u8> &m, unsigned i) {
                        return present & (1u << i) ? m.data() + i * kTile : nullptr;
                    };
                    tp::scatter_tile_rows_u16(blocks(got, 0), blocks(got, 1), tile.data(), rows, offset, plain);
                    tp::ref::scatter_tile_rows_u16(blocks(want, 0), blocks(want, 1), tile.data(), rows, offset, plain);
                    ASSERT_EQ(first_difference(got, want), "") << (plain ? "plain" : "interleaved") << " blocks "
                                                               << present << " offset " << offset << " rows " << rows;
                }
}

} // namespace
