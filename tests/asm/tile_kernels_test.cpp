/*
 * Sweeps the tile kernels over fixed grids of arguments, then draws random arguments for the
 * kernels named in two include lists. In the sweeps a shared generator fills sources and output,
 * the output is copied, kernel and reference each run on their own copy, and first_difference
 * gives an empty string on a match. Kernels of the lists have different signatures, so TileCall
 * carries the arguments for all of them, a tile_call overload picks out those its signature needs,
 * and tile_erased wraps the result in a single function type that one loop can call.
 */
#include "vmem/tile.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_test_util.h"

// Each tile kernel against its scalar reference, bit for bit, over the whole buffers it may touch: row and
// column counts past their limits, every channel split and column offset, missing blocks, odd pitches.

namespace {

using kernel_test::seeded_rng;
using u8 = unsigned char;
namespace tp = kxn::tileExt_priv;

constexpr std::size_t kTile = tp::kTileBytes;

// Keeps the low eight bits of one generator draw per byte. The generator is passed by reference
// and moves on, so adding or reordering calls changes the data that later cases get from the same
// seed.
std::vector<u8> random_bytes(std::mt19937 &rng, std::size_t n) {
    std::vector<u8> v(n);
    for (auto &b : v)
        b = static_cast<u8>(rng());
    return v;
}

// The first differing byte, or an empty string.
std::string first_difference(const std::vector<u8> &got, const std::vector<u8> &want) {
    // Bounded by got alone, so want must be at least as long. The tests ensure this by making want
    // a copy of got.
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            std::ostringstream os;
            // Without the casts the stream would print the bytes as characters instead of numbers.
            os << "byte " << i << ": got " << int(got[i]) << ", want " << int(want[i]);
            return os.str();
        }
    return {};
}

using Extract = void (*)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, int, unsigned);
using Scatter = void (*)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, unsigned, unsigned);

// The two u16 entries of the table below hold the same functions and differ only in the flag,
// which the tests turn into 0x10000 in the column argument.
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
// For 2-byte elements a run is 64 bytes, so these give pitches of 64, 67, 129 and 192: runs that
// touch, then gaps of 3, 65 and 128 bytes between them.
const Pitches kPitches[] = {{1, 0}, {1, 3}, {2, 1}, {3, 0}};

TEST(TileMovers, ExtractMatchesReference) {
    auto rng = seeded_rng();
    for (const Mover &m : kMovers)
        for (int rows : {0, 1, 3, 8})
            for (unsigned cols = 0; cols <= 9; ++cols)
                for (const Pitches &p : kPitches) {
                    const std::ptrdiff_t run = 32 * m.elem_bytes;
                    const std::ptrdiff_t cp = p.col_runs * run + p.skew;
                    // Room for nine columns and five bytes more, so rows never overlap. With
                    // 1-byte elements and a column pitch of 35 the row pitch is 320, and the ninth
                    // column of the eighth row ends at 7 + 7 * 320 + 8 * 35 + 32 = 2559, inside
                    // the 2624 bytes allocated.
                    const std::ptrdiff_t rp = 9 * cp + 5;
                    const auto src = random_bytes(rng, std::size_t(8 * rp + 64));
                    auto got = random_bytes(rng, kTile);
                    // Both start from the same random bytes: what neither function writes compares
                    // equal, and a stray write by one of them shows unless it happens to store the
                    // value already there.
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
                        // The flat buffer is the destination here, so the comparison also covers
                        // the gaps between column runs and the bytes in front of the offset of 7.
                        auto got = random_bytes(rng, std::size_t(8 * rp + 64));
                        auto want = got;
                        const unsigned columns = cols | (m.interleaved ? 0x10000u : 0u);
                        // The shift binds tighter than the or: depth 31 with 5 rows is passed as
                        // 0x1F0005.
                        m.scatter(got.data() + 7, tile.data(), rp, cp, depth << 16 | rows, columns);
                        m.scatter_ref(want.data() + 7, tile.data(), rp, cp, depth << 16 | rows, columns);
                        ASSERT_EQ(first_difference(got, want), "") << m.name << " rows " << rows << " depth " << depth
                                                                   << " cols " << cols << " col pitch " << cp;
                    }
}

KERNEL_TARGET_SUITE(TileBroadcast);

TEST_P(TileBroadcast, FillMatchesReference) {
    auto rng = seeded_rng();
    // Lambdas without captures convert to plain function pointers, so the fill that takes an
    // element size can sit in one table with the 32-bit fill, which already has the three-argument
    // form.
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
    // A combination of the three flags is never larger than all of them or-ed together, so
    // counting up to that value visits each combination.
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
                // The order changes work in place: the buffer is input and output at once, so got
                // and want must be identical before the calls.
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
    // Block i starts i * kTile bytes into mem. With present 5 (binary 0101) blocks 0 and 2 are
    // returned and 1 and 3 are null. The pointers last only as long as mem does.
    const u8 *at(unsigned i, unsigned present) const { return present & (1u << i) ? mem.data() + i * kTile : nullptr; }
};

KERNEL_TARGET_SUITE(TileBlocks);

TEST_P(TileBlocks, GatherMatchesReference) {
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
                        // Two 16-bit halves: dm 33 with wc 8 gives 0x80021.
                        const unsigned split = dm | wc << 16;
                        // Bits 0 to 3 of present stand for l, ln, r and rn in that order, so
                        // present 3 passes l and ln and leaves r and rn null.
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

TEST_P(TileBlocks, ScatterRowsMatchesReference) {
    auto rng = seeded_rng();
    for (bool plain : {false, true})
        for (unsigned present = 0; present < 4; ++present)
            for (unsigned offset = 0; offset < 6; ++offset)
                for (unsigned rows : {0u, 1u, 7u, 8u, 12u}) {
                    const auto tile = random_bytes(rng, kTile);
                    auto got = random_bytes(rng, 2 * kTile);
                    auto want = got;
                    // The missing blocks are destinations here. The buffer is a parameter because
                    // kernel and reference need pointers into their own copies. A block passed as
                    // null stays part of the comparison, so its bytes are checked as well.
                    const auto blocks = [&](std::vector<u8> &m, unsigned i) {
                        return present & (1u << i) ? m.data() + i * kTile : nullptr;
                    };
                    tp::scatter_tile_rows_u16(blocks(got, 0), blocks(got, 1), tile.data(), rows, offset, plain);
                    tp::ref::scatter_tile_rows_u16(blocks(want, 0), blocks(want, 1), tile.data(), rows, offset, plain);
                    ASSERT_EQ(first_difference(got, want), "") << (plain ? "plain" : "interleaved") << " blocks "
                                                               << present << " offset " << offset << " rows " << rows;
                }
}

// --- every kernel of the family's lists against its reference, on every target ---

// One call of any mover of the lists. The output region starts as `before` (its tile, its blocks or its
// flat rows), the sources are `src`: four blocks for a gather (those missing by `present` passed as null),
// a tile for a scatter, flat rows for an extract.
constexpr std::size_t kRegion = 32 * 1024;
// An overload ignores the fields its signature has no use for, so one drawn call fits any kernel.
// src and before are not owned and must outlive the call.
struct TileCall {
    const u8 *src, *before;
    int rows;
    unsigned mask, elem_bytes, split, present, col_offset, columns, depth;
    bool plain;
    std::ptrdiff_t row_pitch, col_pitch;
};
const u8 *block_of(const TileCall &c, unsigned i) {
    return c.present & (1u << i) ? c.src + i * kTile : nullptr;
}
u8 *block_of(u8 *out, const TileCall &c, unsigned i) {
    return c.present & (1u << i) ? out + i * kTile : nullptr;
}
// The exact function pointer type selects the overload. A listed kernel whose signature matches
// none of them fails to compile when tile_erased is instantiated for it.
void tile_call(void (*f)(u8 *, unsigned, int, unsigned), u8 *out, const TileCall &c) {
    f(out, c.mask, c.rows, c.elem_bytes);
}
void tile_call(void (*f)(u8 *, unsigned, int), u8 *out, const TileCall &c) {
    f(out, c.mask, c.rows);
}
void tile_call(void (*f)(u8 *, unsigned), u8 *out, const TileCall &c) {
    f(out, static_cast<unsigned>(c.rows));
}
void tile_call(void (*f)(const u8 *, const u8 *, const u8 *, const u8 *, u8 *, unsigned, unsigned), u8 *out,
               const TileCall &c) {
    f(block_of(c, 0), block_of(c, 1), block_of(c, 2), block_of(c, 3), out, static_cast<unsigned>(c.rows), c.split);
}
void tile_call(void (*f)(const u8 *, const u8 *, const u8 *, const u8 *, u8 *, unsigned, unsigned, bool), u8 *out,
               const TileCall &c) {
    f(block_of(c, 0), block_of(c, 1), block_of(c, 2), block_of(c, 3), out, static_cast<unsigned>(c.rows), c.split,
      c.plain);
}
// Only bits 0 and 1 of present count here; the upper two matter to the gathers alone.
void tile_call(void (*f)(u8 *, u8 *, const u8 *, unsigned, unsigned, bool), u8 *out, const TileCall &c) {
    f(block_of(out, c, 0), block_of(out, c, 1), c.src, static_cast<unsigned>(c.rows), c.col_offset, c.plain);
}
void tile_call(void (*f)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, int, unsigned), u8 *out,
               const TileCall &c) {
    // The offset of 7 goes to the flat side, which is the source here and the output in the
    // scatter form below. The two overloads are told apart only by their fifth parameter, int
    // against unsigned.
    f(out, c.src + 7, c.row_pitch, c.col_pitch, c.rows, c.columns);
}
void tile_call(void (*f)(void *, const void *, std::ptrdiff_t, std::ptrdiff_t, unsigned, unsigned), u8 *out,
               const TileCall &c) {
    // The row count must not be negative: its sign bits would overwrite the depth in the upper
    // half.
    f(out + 7, c.src, c.row_pitch, c.col_pitch, c.depth << 16 | static_cast<unsigned>(c.rows), c.columns);
}
// Restoring the region first gives both forms the same start and removes what an earlier call
// wrote. out must have kRegion writable bytes.
template <auto F> void tile_erased(void *out, const TileCall &c) {
    std::memcpy(out, c.before, kRegion);
    tile_call(F, static_cast<u8 *>(out), c);
}

struct ListedTile {
    const char *name;
    unsigned elem_bytes;
    void (*fast)(void *, const TileCall &);
    void (*ref)(void *, const TileCall &);
};
// The macro is defined twice because the lists' kernels live in different namespaces. A kernel
// added to either list is tested without an edit here, provided a tile_call overload fits it.
const ListedTile kTiles[] = {
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, sizeof(KXN_KERNEL_OUT types), &tile_erased<&tp::name>, &tile_erased<&tp::ref::name>},
#include "vmem/tile_kernels.inc"
#undef KXN_KERNEL
#define KXN_KERNEL(ret, name, types, targets, body, params, args)                                                      \
    {#name, sizeof(KXN_KERNEL_OUT types), &tile_erased<&::name>, &tile_erased<&kxn::ref::name>},
#include "vmem/tile_vmemu_kernels.inc"
#undef KXN_KERNEL
};

KERNEL_TARGET_SUITE(TileList);

// Row counts inside, at and past a tile's eight rows (negative ones for the fills; the strided movers up to
// eight), column counts to nine
// with and without the interleave bit, every channel split and column offset, missing blocks, pitches that
// break alignment; random bytes in every source and in the whole output region, so that what a kernel
// leaves alone is checked too.
TEST_P(TileList, EveryKernelMatchesItsReference) {
    auto rng = seeded_rng();
    // One source region serves all calls, read as blocks, a tile or flat rows depending on the
    // overload; only the output's starting bytes are redrawn for each iteration.
    const auto src = random_bytes(rng, kRegion);
    const int row_counts[] = {-10, -8, -3, -1, 0, 1, 2, 5, 7, 8, 9, 12};
    for (const ListedTile &k : kTiles)
        for (int iter = 0; iter < 300; ++iter) {
            const auto before = random_bytes(rng, kRegion);
            TileCall c{};
            c.src = src.data();
            c.before = before.data();
            c.rows = row_counts[rng() % std::size(row_counts)];
            const bool fill = std::string_view(k.name).find("broadcast") != std::string_view::npos;
            // Outside the fills most overloads cast the count to unsigned, where -3 would turn
            // into a huge number; it becomes 3 instead.
            if (!fill && c.rows < 0) c.rows = -c.rows;
            // The strided movers fill or empty one tile: at most its eight rows.
            const bool mover = std::string_view(k.name).find("vmemu") != std::string_view::npos ||
                               std::string_view(k.name).starts_with("scatter_tile_u");
            // The cap also keeps flat rows inside the region. With 4-byte elements the column
            // pitch reaches 3 * 128 + 3 = 387 and the row pitch 3488, so eight rows end before
            // 27911 of 32768 bytes, while a twelfth would start at 38368. scatter_tile_rows_u16
            // lacks the tested prefix and keeps counts of 9 and 12.
            if (mover && c.rows > 8) c.rows = 8;
            // The added one makes the mask with all three flags set reachable by the modulo.
            c.mask = rng() % ((tp::TILE_REPL_DEPTH | tp::TILE_REPL_WIDTH | tp::TILE_REPL_HEIGHT) + 1);
            // The fill with an element size argument works on a byte pointer, so its size cannot
            // be read from the pointer type; 1 or 2 is drawn instead. Only that overload passes
            // this field on.
            c.elem_bytes = k.elem_bytes == 1 ? 1 + rng() % 2 : k.elem_bytes;
            c.split = (rng() % 40) | (rng() % 9) << 16;
            c.present = rng() % 16;
            c.col_offset = rng() % 6;
            c.plain = rng() % 2 != 0;
            // Reaches 40, so depths beyond the 32 elements of a run occur too.
            c.depth = rng() % 41;
            const unsigned run = 32 * k.elem_bytes;
            c.col_pitch = (1 + rng() % 3) * run + rng() % 4;
            c.row_pitch = 9 * c.col_pitch + 5;
            // The interleave bit is drawn only for 2-byte elements; nine interleaved columns are
            // passed as 0x10009.
            c.columns = rng() % 10 | (k.elem_bytes == 2 && rng() % 2 != 0 ? 0x10000u : 0u);
            ASSERT_TRUE(kernel_test::forms_agree(k.fast, k.ref, c, kRegion / 4 + 64))
                << k.name << " rows " << c.rows << " mask " << c.mask << " elements " << c.elem_bytes << " split "
                << (c.split & 0xFFFF) << "/" << (c.split >> 16) << " blocks " << c.present << " column offset "
                << c.col_offset << (c.plain ? " plain" : "") << " depth " << c.depth << " pitches " << c.row_pitch
                << "/" << c.col_pitch << " columns 0x" << std::hex << c.columns;
        }
}

} // namespace
