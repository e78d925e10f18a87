// Tile reads and writes of the flat and crouton layouts against the tile layout's definition, element by
// element through the tensors' own addressing: partial tiles at every edge, negative coordinates, pad
// offsets, both 2-byte orders, broadcast reads, probing and in-place tiles, the row count, and the guard
// bytes around every buffer.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "kxn/tile_access.h"
#include "support/rng.h"
#include "tile_test_util.h"

namespace {

using namespace tiles;
using namespace kxn::tileExt_priv;

// Where tile coordinates land in a tensor's storage: the extents a tile may touch (flat: the current dims;
// crouton: the padded dims, in padded coordinates), the offsets added to tile coordinates (the crouton pad
// offsets; depth takes none), and the element at extent coordinates.
struct Extents {
    std::array<unsigned, 4> ext;
    std::array<long, 4> off;
    const FlatTensor *flat = nullptr;
    const CroutonTensor *crt = nullptr;

    explicit Extents(const FlatTensor &f) : ext(f.dims()), off{0, 0, 0, 0}, flat(&f) {}
    explicit Extents(const CroutonTensor &c) : ext(c.padded()), crt(&c) {
        const auto p = c.pads();
        off = {long(p[0]), long(p[1]), long(p[2]), 0};
    }
    bool inside(long b, long h, long w, long d) const {
        return b >= 0 && b < long(ext[0]) && h >= 0 && h < long(ext[1]) && w >= 0 && w < long(ext[2]) && d >= 0 &&
               d < long(ext[3]);
    }
    void *at(long b, long h, long w, long d) const {
        return flat != nullptr ? flat->at(b, h, w, d) : crt->at_padded(b, h, w, d);
    }
    unsigned elem() const { return flat != nullptr ? flat->elem : crt->elem; }
    const Tensor &tensor() const { return flat != nullptr ? *flat->t : *crt->t; }
};

// What a fresh tile buffer holds in every element.
std::uint32_t sentinel(unsigned s, unsigned char byte = 0xA5) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < s; ++i)
        v = v << 8 | byte;
    return v;
}

unsigned rows_of(unsigned flags) {
    return (flags & 31u) == 0 ? 8u : flags & 31u;
}

std::string hex(std::uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

std::string where(unsigned flags, unsigned b, int h, int w, int d) {
    std::ostringstream s;
    s << "flags 0x" << std::hex << flags << std::dec << " at (" << b << ", " << h << ", " << w << ", " << d << ")";
    return s.str();
}

// Reads a tile into a buffer of sentinel bytes and compares every tile element: the tensor's element where
// the tile lies inside the extents, the sentinel elsewhere (and in rows beyond the row count).
::testing::AssertionResult read_matches(const Extents &x, unsigned flags, unsigned b, int h, int w, int d,
                                        const void **lent = nullptr) {
    const unsigned s = x.elem(), bw = 8 / s, rows = rows_of(flags);
    const bool plain = (flags & TILE_PLAIN_ORDER) != 0, bcast = (flags & TILE_BROADCAST) != 0;
    const auto cur =
        std::array<unsigned, 4>{x.tensor().dim(0), x.tensor().dim(1), x.tensor().dim(2), x.tensor().dim(3)};
    TileBuf buf;
    const void *p = x.tensor().read_tile(flags, buf.data(), b, h, w, d);
    if (lent != nullptr) *lent = p;
    if (!buf.intact()) return ::testing::AssertionFailure() << "tile guard bytes written, " << where(flags, b, h, w, d);
    const auto *tile = static_cast<const unsigned char *>(p);
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < bw; ++c)
            for (unsigned k = 0; k < 32; ++k) {
                if (r >= rows && p != buf.data()) continue; // a lent tile has only its own rows
                const std::uint32_t got = load(tile + tile_offset(s, plain, r, c, k), s);
                long lb = b, lh = long(h) + r, lw = long(w) + c, ld = long(d) + k;
                if (bcast) {
                    if (cur[0] == 1) lb = 0;
                    if (cur[1] == 1) lh = 0;
                    if (cur[2] == 1) lw = 0;
                    if (cur[3] == 1) ld = 0;
                }
                const long e[4] = {lb + x.off[0], lh + x.off[1], lw + x.off[2], ld + x.off[3]};
                std::uint32_t want = sentinel(s);
                if (r < rows && x.inside(e[0], e[1], e[2], e[3])) want = load(x.at(e[0], e[1], e[2], e[3]), s);
                if (got != want)
                    return ::testing::AssertionFailure()
                           << "tile element (" << r << ", " << c << ", " << k << ") is " << hex(got) << ", expected "
                           << hex(want) << ", " << where(flags, b, h, w, d);
            }
    return ::testing::AssertionSuccess();
}

// Writes a tile of fresh values and compares every element the tensor's storage holds: the tile's element
// where the tile covers it, the previous value elsewhere.
template <typename T>
::testing::AssertionResult write_matches(T &tensor, support::Rng &rng, unsigned flags, unsigned b, int h, int w,
                                         int d) {
    const Extents x(tensor);
    const unsigned s = x.elem(), bw = 8 / s, rows = rows_of(flags);
    const bool plain = (flags & TILE_PLAIN_ORDER) != 0;
    std::vector<std::uint32_t> before;
    for (long e0 = 0; e0 < long(x.ext[0]); ++e0)
        for (long e1 = 0; e1 < long(x.ext[1]); ++e1)
            for (long e2 = 0; e2 < long(x.ext[2]); ++e2)
                for (long e3 = 0; e3 < long(x.ext[3]); ++e3)
                    before.push_back(load(x.at(e0, e1, e2, e3), s));
    TileBuf tile;
    for (unsigned i = 0; i < kTileBytes / s; ++i)
        store(tile.data() + i * s, s, value_for(rng, s));
    // A crouton tile covers one whole depth-block; a flat tile starts at its channel.
    const long d0 = (tensor.t->tile_support_bits() & TILE_BLOCKED) != 0 ? (long(d) >> 5) * 32 : long(d);
    tensor.t->write_tile(flags, tile.data(), b, h, w, d);
    if (!tile.intact()) return ::testing::AssertionFailure() << "tile guard bytes written";
    std::size_t i = 0;
    for (long e0 = 0; e0 < long(x.ext[0]); ++e0)
        for (long e1 = 0; e1 < long(x.ext[1]); ++e1)
            for (long e2 = 0; e2 < long(x.ext[2]); ++e2)
                for (long e3 = 0; e3 < long(x.ext[3]); ++e3, ++i) {
                    const long r = e1 - x.off[1] - h, c = e2 - x.off[2] - w, k = e3 - x.off[3] - d0;
                    std::uint32_t want = before[i];
                    if (e0 - x.off[0] == long(b) && r >= 0 && r < long(rows) && c >= 0 && c < long(bw) && k >= 0 &&
                        k < 32)
                        want = load(tile.data() + tile_offset(s, plain, unsigned(r), unsigned(c), unsigned(k)), s);
                    const std::uint32_t got = load(x.at(e0, e1, e2, e3), s);
                    if (got != want)
                        return ::testing::AssertionFailure()
                               << "element (" << e0 << ", " << e1 << ", " << e2 << ", " << e3 << ") is " << hex(got)
                               << ", expected " << hex(want) << ", " << where(flags, b, h, w, d);
                }
    return ::testing::AssertionSuccess();
}

int pick(support::Rng &rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

unsigned pick_flags(support::Rng &rng, unsigned s) {
    unsigned f = unsigned(pick(rng, 0, 8));
    if (s == 2 && pick(rng, 0, 1)) f |= TILE_PLAIN_ORDER;
    if (pick(rng, 0, 1)) f |= TILE_FORCE_COPY;
    return f;
}

// Flat shapes: odd everything, a depth below one run, one with a current size below the storage.
struct FlatShape {
    std::array<unsigned, 4> max;
    std::array<unsigned, 4> cur;
};
const FlatShape kFlatShapes[] = {
    {{2, 11, 13, 45}, {2, 11, 13, 45}},
    {{1, 5, 3, 7}, {1, 5, 3, 7}},
    {{1, 9, 10, 64}, {1, 9, 10, 64}},
    {{2, 7, 9, 40}, {1, 6, 5, 33}},
};

TEST(TileFlat, ReadsMatchTheElementsAroundEveryEdge) {
    support::Rng rng(1201);
    Graph g;
    for (const TileType &tt : kFlatTypes) {
        for (const FlatShape &fs : kFlatShapes) {
            SCOPED_TRACE(std::string(tt.name) + " dims " + std::to_string(fs.cur[1]) + "x" + std::to_string(fs.cur[2]) +
                         "x" + std::to_string(fs.cur[3]));
            FlatTensor f(g, tt, fs.max, &fs.cur);
            f.fill([&] { return value_for(rng, tt.elem); });
            const Extents x(f);
            const int bw = int(block_width(tt.elem));
            for (int i = 0; i < 300; ++i) {
                const unsigned b = unsigned(pick(rng, 0, int(fs.cur[0]) - 1));
                const int h = pick(rng, -9, int(fs.cur[1]) + 1), w = pick(rng, -bw - 1, int(fs.cur[2]) + 1),
                          d = pick(rng, -33, int(fs.cur[3]) + 1);
                ASSERT_TRUE(read_matches(x, pick_flags(rng, tt.elem), b, h, w, d));
            }
            ASSERT_TRUE(f.intact());
        }
    }
}

TEST(TileFlat, WritesStoreExactlyTheCoveredElements) {
    support::Rng rng(1202);
    Graph g;
    for (const TileType &tt : kFlatTypes) {
        for (const FlatShape &fs : kFlatShapes) {
            SCOPED_TRACE(tt.name);
            FlatTensor f(g, tt, fs.max, &fs.cur);
            f.fill([&] { return value_for(rng, tt.elem); });
            const int bw = int(block_width(tt.elem));
            for (int i = 0; i < 120; ++i) {
                const unsigned b = unsigned(pick(rng, 0, int(fs.cur[0]) - 1));
                const int h = pick(rng, -9, int(fs.cur[1]) + 1), w = pick(rng, -bw - 1, int(fs.cur[2]) + 1),
                          d = pick(rng, -33, int(fs.cur[3]) + 1);
                ASSERT_TRUE(write_matches(f, rng, pick_flags(rng, tt.elem), b, h, w, d));
                ASSERT_TRUE(f.intact());
            }
        }
    }
}

TEST(TileFlat, NegativeRowsKeepTheBufferAndProbesNeverLend) {
    Graph g;
    FlatTensor f(g, kFlatTypes[0], {1, 6, 8, 32});
    std::uint32_t v = 1;
    f.fill([&] { return v++ & 0x7F; });
    TileBuf buf(0x11);
    ASSERT_EQ(f.t->read_tile(8, buf.data(), 0, -3, 0, 0), buf.data());
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned c = 0; c < 8; ++c)
            for (unsigned k = 0; k < 32; ++k) {
                const unsigned char got = buf.data()[r * 256 + c * 32 + k];
                if (r < 3)
                    ASSERT_EQ(got, 0x11) << r;
                else
                    ASSERT_EQ(got, *static_cast<unsigned char *>(f.at(0, r - 3, c, k))) << r;
            }

    // A flat tensor never lends its storage: a probe answers the untouched buffer.
    TileBuf probe(0x22);
    EXPECT_EQ(f.t->read_tile(TILE_PROBE, probe.data(), 0, 0, 0, 0), probe.data());
    for (unsigned i = 0; i < kTileBytes; ++i)
        ASSERT_EQ(probe.data()[i], 0x22);
}

TEST(TileFlat, OddColumnSkipOfInterleavedTilesLandsInTheRightColumns) {
    // A 2-byte tile starting one column left of the tensor: tile columns 1 to 3 are tensor columns 0 to 2,
    // so the first kept element is not at a column pair of the interleaved tile.
    Graph g;
    support::Rng rng(7);
    FlatTensor f(g, kFlatTypes[1], {1, 8, 4, 32});
    f.fill([&] { return value_for(rng, 2); });
    const Extents x(f);
    for (int w : {-1, -3}) {
        EXPECT_TRUE(read_matches(x, 8, 0, 0, w, 0));
        EXPECT_TRUE(write_matches(f, rng, 8, 0, 0, w, 0));
    }
    EXPECT_TRUE(f.intact());
}

// Crouton tensors: dims, and pad offsets that move the valid region off the block grid.
struct CroutonShape {
    std::array<unsigned, 4> dims;
    std::array<unsigned, 4> pads;
};
const CroutonShape kCroutonShapes[] = {
    {{1, 13, 11, 45}, {0, 0, 0, 0}}, {{1, 13, 11, 45}, {0, 3, 2, 0}}, {{2, 6, 5, 40}, {1, 5, 3, 0}},
    {{1, 8, 8, 32}, {0, 0, 1, 0}},   {{1, 9, 6, 50}, {0, 2, 0, 4}},
};

TEST(TileCrouton, ReadsMatchThePaddedElementsAndSkipMissingBlocks) {
    support::Rng rng(1203);
    Graph g;
    for (const TileType &tt : kCroutonTypes) {
        for (const CroutonShape &cs : kCroutonShapes) {
            SCOPED_TRACE(tt.name);
            CroutonTensor c(g, tt, cs.dims, cs.pads);
            c.fill_padded([&] { return value_for(rng, tt.elem); });
            const Extents x(c);
            const auto P = c.padded();
            const int bw = int(block_width(tt.elem));
            for (int i = 0; i < 300; ++i) {
                const unsigned b = unsigned(pick(rng, 0, int(cs.dims[0]) - 1));
                // Coordinates from before the padded region to just past it, aligned ones among them.
                int h = pick(rng, -int(cs.pads[1]) - 9, int(P[1]) - int(cs.pads[1]));
                int w = pick(rng, -int(cs.pads[2]) - bw - 1, int(P[2]) - int(cs.pads[2]));
                int d = pick(rng, -33, int(P[3]));
                if (pick(rng, 0, 3) == 0) {
                    h = (h + int(cs.pads[1])) / 8 * 8 - int(cs.pads[1]);
                    w = (w + int(cs.pads[2])) / bw * bw - int(cs.pads[2]);
                    d = d / 32 * 32;
                }
                ASSERT_TRUE(read_matches(x, pick_flags(rng, tt.elem), b, h, w, d));
            }
            ASSERT_TRUE(c.intact());
        }
    }
}

TEST(TileCrouton, WritesStoreExactlyTheCoveredElements) {
    support::Rng rng(1204);
    Graph g;
    for (const TileType &tt : kCroutonTypes) {
        for (const CroutonShape &cs : kCroutonShapes) {
            SCOPED_TRACE(tt.name);
            CroutonTensor c(g, tt, cs.dims, cs.pads);
            c.fill_padded([&] { return value_for(rng, tt.elem); });
            const auto P = c.padded();
            const int bw = int(block_width(tt.elem));
            for (int i = 0; i < 80; ++i) {
                const unsigned b = unsigned(pick(rng, 0, int(cs.dims[0]) - 1));
                const int h = pick(rng, -int(cs.pads[1]) - 9, int(P[1]) - int(cs.pads[1]));
                const int w = pick(rng, -int(cs.pads[2]) - bw - 1, int(P[2]) - int(cs.pads[2]));
                const int d = pick(rng, -33, int(P[3]));
                ASSERT_TRUE(write_matches(c, rng, pick_flags(rng, tt.elem), b, h, w, d));
                ASSERT_TRUE(c.intact());
            }
        }
    }
}

TEST(TileCrouton, AlignedTilesAreLentInPlace) {
    Graph g;
    support::Rng rng(11);
    CroutonTensor c(g, kCroutonTypes[0], {1, 16, 24, 96});
    c.fill_padded([&] { return value_for(rng, 1); });
    const Extents x(c);
    // Block (h 1, w 2, d 2) of a 2 x 3 x 3 grid.
    unsigned char *block = static_cast<unsigned char *>(c.block((1 * 3 + 2) * 3 + 2));
    const void *lent = nullptr;
    ASSERT_TRUE(read_matches(x, 8, 0, 8, 16, 64, &lent));
    EXPECT_EQ(lent, block);
    ASSERT_TRUE(read_matches(x, 8 | TILE_FORCE_COPY, 0, 8, 16, 64, &lent));
    EXPECT_NE(lent, block);
    // Rows 3 to 7 of the block, in place, and a probe of them.
    ASSERT_TRUE(read_matches(x, 5, 0, 11, 16, 64, &lent));
    EXPECT_EQ(lent, block + 3 * 256);
    TileBuf buf(0x33);
    EXPECT_EQ(c.t->read_tile(5 | TILE_PROBE, buf.data(), 0, 11, 16, 64), block + 3 * 256);
    // Not aligned (rows run into the next block-row, a column offset, a channel offset): a probe answers
    // the buffer, untouched.
    for (const std::array<int, 4> &at :
         {std::array<int, 4>{6, 11, 16, 64}, std::array<int, 4>{8, 8, 17, 64}, std::array<int, 4>{8, 8, 16, 65}}) {
        EXPECT_EQ(c.t->read_tile(unsigned(at[0]) | TILE_PROBE, buf.data(), 0, at[1], at[2], at[3]), buf.data());
    }
    // A probe that may not lend storage has nothing to hand out.
    EXPECT_EQ(c.t->read_tile(TILE_PROBE | TILE_FORCE_COPY, buf.data(), 0, 8, 16, 64), buf.data());
    for (unsigned i = 0; i < kTileBytes; ++i)
        ASSERT_EQ(buf.data()[i], 0x33);

    // A plain-order 2-byte tile is never in place.
    CroutonTensor c16(g, kCroutonTypes[1], {1, 8, 4, 32});
    EXPECT_EQ(c16.t->read_tile(TILE_PROBE, buf.data(), 0, 0, 0, 0), c16.block(0));
    EXPECT_EQ(c16.t->read_tile(TILE_PROBE | TILE_PLAIN_ORDER, buf.data(), 0, 0, 0, 0), buf.data());
    EXPECT_TRUE(read_matches(Extents(c16), TILE_PLAIN_ORDER, 0, 0, 0, 0));
}

TEST(TileCrouton, ColumnsPastTheLastBlockColumnKeepTheBuffer) {
    // A read at w' = 5 takes columns 5 to 7 of one block and 0 to 4 of the next; without a next
    // block-column, tile columns 3 to 7 keep what the buffer held.
    Graph g;
    support::Rng rng(13);
    CroutonTensor c(g, kCroutonTypes[0], {1, 8, 8, 32});
    c.fill_padded([&] { return value_for(rng, 1); });
    TileBuf buf(0x44);
    ASSERT_EQ(c.t->read_tile(8, buf.data(), 0, 0, 5, 0), buf.data());
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned col = 0; col < 8; ++col)
            for (unsigned k = 0; k < 32; ++k) {
                const unsigned char got = buf.data()[r * 256 + col * 32 + k];
                if (col < 3)
                    ASSERT_EQ(got, *static_cast<unsigned char *>(c.at(0, r, 5 + col, k)));
                else
                    ASSERT_EQ(got, 0x44);
            }
}

TEST(TileCrouton, ChannelsPastTheLastDepthBlockKeepTheBuffer) {
    // A read at d = 5 of a tensor with one depth-block: channels 27 to 31 of the tile would come from a
    // next depth-block that does not exist. They keep the buffer's bytes, and no block-table entry beyond
    // the tensor's own is looked at.
    Graph g;
    support::Rng rng(17);
    for (const TileType &tt : kCroutonTypes) {
        SCOPED_TRACE(tt.name);
        CroutonTensor c(g, tt, {1, 8, block_width(tt.elem), 32});
        c.fill_padded([&] { return value_for(rng, tt.elem); });
        TileBuf buf(0x55);
        ASSERT_EQ(c.t->read_tile(8, buf.data(), 0, 0, 0, 5), buf.data());
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned col = 0; col < block_width(tt.elem); ++col)
                for (unsigned k = 0; k < 32; ++k) {
                    const std::uint32_t got = load(buf.data() + tile_offset(tt.elem, false, r, col, k), tt.elem);
                    const std::uint32_t want = k < 27 ? load(c.at(0, r, col, 5 + k), tt.elem) : sentinel(tt.elem, 0x55);
                    ASSERT_EQ(got, want) << r << " " << col << " " << k;
                }
    }
}

TEST(TileCrouton, PlainOrderWriteReadsBackInterleaved) {
    Graph g;
    CroutonTensor c(g, kCroutonTypes[1], {1, 8, 4, 32});
    TileBuf tile;
    auto *t16 = reinterpret_cast<std::uint16_t *>(tile.data());
    for (unsigned i = 0; i < 1024; ++i)
        t16[i] = std::uint16_t(i);
    c.t->write_tile(TILE_PLAIN_ORDER, tile.data(), 0, 0, 0, 0);
    TileBuf back;
    ASSERT_EQ(c.t->read_tile(TILE_FORCE_COPY, back.data(), 0, 0, 0, 0), back.data());
    const auto *b16 = reinterpret_cast<const std::uint16_t *>(back.data());
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned col = 0; col < 4; ++col)
            for (unsigned k = 0; k < 32; ++k)
                ASSERT_EQ(b16[r * 128 + ((col >> 1) & 1) * 64 + 2 * k + (col & 1)], r * 128 + 32 * col + k);
}

// Broadcast reads: each axis of current dim 1 is read at 0 and replicated through the tile.
TEST(TileBroadcast, AxesOfSizeOneAreReplicated) {
    support::Rng rng(1205);
    const std::array<unsigned, 4> shapes[] = {{1, 1, 1, 1},  {1, 1, 5, 40}, {1, 6, 1, 40}, {1, 6, 5, 1},
                                              {2, 1, 1, 33}, {1, 1, 1, 7},  {1, 9, 1, 1}};
    Graph g;
    for (const auto &dims : shapes) {
        for (const TileType &tt : kFlatTypes) {
            SCOPED_TRACE(tt.name);
            FlatTensor f(g, tt, dims);
            f.fill([&] { return value_for(rng, tt.elem); });
            const Extents x(f);
            for (int i = 0; i < 40; ++i) {
                const unsigned b = unsigned(pick(rng, 0, int(dims[0]) - 1));
                const int h = pick(rng, -2, int(dims[1]) + 3), w = pick(rng, -2, int(dims[2]) + 3),
                          d = pick(rng, -2, int(dims[3]) + 3);
                ASSERT_TRUE(read_matches(x, pick_flags(rng, tt.elem) | TILE_BROADCAST, b, h, w, d));
            }
        }
        for (const TileType &tt : kCroutonTypes) {
            SCOPED_TRACE(tt.name);
            CroutonTensor c(g, tt, dims, {0, 1, 1, 0});
            c.fill_padded([&] { return value_for(rng, tt.elem); });
            const Extents x(c);
            for (int i = 0; i < 40; ++i) {
                const unsigned b = unsigned(pick(rng, 0, int(dims[0]) - 1));
                const int h = pick(rng, -2, int(dims[1]) + 3), w = pick(rng, -2, int(dims[2]) + 3),
                          d = pick(rng, 0, int(dims[3]) + 3);
                ASSERT_TRUE(read_matches(x, pick_flags(rng, tt.elem) | TILE_BROADCAST, b, h, w, d));
            }
        }
    }
}

TEST(TileBroadcast, SingleElementFillsTheWholeTile) {
    Graph g;
    for (const TileType &tt : {kFlatTypes[0], kFlatTypes[1], kFlatTypes[2], kCroutonTypes[1]}) {
        SCOPED_TRACE(tt.name);
        std::unique_ptr<FlatTensor> f;
        std::unique_ptr<CroutonTensor> c;
        const Tensor *t;
        if (tt.crouton) {
            c = std::make_unique<CroutonTensor>(g, tt, std::array<unsigned, 4>{1, 1, 1, 1});
            store(c->at(0, 0, 0, 0), tt.elem, 0x5A6B7C8Du);
            t = c->t.get();
        } else {
            f = std::make_unique<FlatTensor>(g, tt, std::array<unsigned, 4>{1, 1, 1, 1});
            store(f->at(0, 0, 0, 0), tt.elem, 0x5A6B7C8Du);
            t = f->t.get();
        }
        const std::uint32_t v = load(t->element_addr(4, std::array<long, 4>{0, 0, 0, 0}.data(), nullptr), tt.elem);
        TileBuf buf;
        ASSERT_EQ(t->read_tile(TILE_BROADCAST, buf.data(), 0, 3, 5, 7), buf.data());
        for (unsigned i = 0; i < kTileBytes / tt.elem; ++i)
            ASSERT_EQ(load(buf.data() + i * tt.elem, tt.elem), v) << i;
    }
}

// The row count of the flags, for every class with tiles.
TEST(TileFlags, RowCountZeroMeansEightAndAboveEightThrows) {
    Graph g;
    support::Rng rng(19);
    std::vector<std::unique_ptr<FlatTensor>> flats;
    std::vector<std::unique_ptr<CroutonTensor>> croutons;
    std::vector<Tensor *> all;
    for (const TileType &tt : kFlatTypes) {
        flats.push_back(std::make_unique<FlatTensor>(g, tt, std::array<unsigned, 4>{1, 8, 8, 32}));
        flats.back()->fill([&] { return value_for(rng, tt.elem); });
        all.push_back(flats.back()->t.get());
        EXPECT_TRUE(read_matches(Extents(*flats.back()), 0, 0, 0, 0, 0));
    }
    for (const TileType &tt : kCroutonTypes) {
        croutons.push_back(std::make_unique<CroutonTensor>(g, tt, std::array<unsigned, 4>{1, 8, 8, 32}));
        croutons.back()->fill_padded([&] { return value_for(rng, tt.elem); });
        all.push_back(croutons.back()->t.get());
        EXPECT_TRUE(read_matches(Extents(*croutons.back()), 0 | TILE_FORCE_COPY, 0, 0, 3, 0));
    }
    tileExt::TileStoreWindowTensor<DType::QUInt8> window;
    all.push_back(&window);
    TileBuf buf;
    for (Tensor *t : all) {
        SCOPED_TRACE(t->true_name());
        for (unsigned flags : {9u, 0x1Fu, 0x1Fu | TILE_PROBE}) {
            try {
                t->write_tile(flags, buf.data(), 0, 0, 0, 0);
                ADD_FAILURE() << "write with rows " << (flags & 31) << " did not throw";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "tile height");
            }
            if (t == &window) continue; // a window's read answers the buffer whatever the flags
            try {
                t->read_tile(flags, buf.data(), 0, 0, 0, 0);
                ADD_FAILURE() << "read with rows " << (flags & 31) << " did not throw";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "tile height");
            }
        }
    }
    EXPECT_TRUE(buf.intact());
}

TEST(TileFlags, LayoutsWithoutTilesUseTheUnsupportedHandlers) {
    Graph g;
    for (const char *name : {"QUint8Crouton4x1", "QUint8Crouton2x2", "Int64"}) {
        SCOPED_TRACE(name);
        const auto &desc = type_desc(name);
        auto t = desc.make(nullptr, output_def({1, 8, 8, 32}, desc.dtype), g);
        EXPECT_EQ(t->tile_support_bits(), 0u);
        TileBuf buf;
        testing::internal::CaptureStderr();
        EXPECT_THROW(t->read_tile(8, buf.data(), 0, 0, 0, 0), std::runtime_error);
        EXPECT_THROW(t->write_tile(8, buf.data(), 0, 0, 0, 0), std::runtime_error);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("unsupported: read tile on tensor type: "), std::string::npos) << err;
        EXPECT_NE(err.find("unsupported: write tile on tensor type: "), std::string::npos) << err;
    }
}

} // namespace
