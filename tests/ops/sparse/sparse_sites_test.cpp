// The point-cloud chain's site operators: keys, the point and output-site tables, the Bloom filter and the
// neighbour offsets, against models that place keys one by one and find neighbours by scanning the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kxn/op.h"
#include "models/sparse_table_model.h"
#include "support/log_capture.h"
#include "support/op_tester.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using Dims = std::vector<std::uint32_t>;
using Words = std::vector<std::int32_t>;

TensorArg words(std::string code, Dims dims, Words v) {
    return TensorArg(std::move(code), std::move(dims)).data(v);
}
// A rank-0 tensor has no dimensions but still carries one element, hence empty dims beside one
// word of data. Some operators here take their single values as {1, 1, 1, 1} instead, so the two
// forms are not interchangeable in the tests.
TensorArg scalar(std::int32_t v) {
    return TensorArg("ni", {}).data(Words{v});
}
// A (z, y, x) triple as the element (0, 0, 0, i) or (0, 0, i, 0) of a tensor.
TensorArg row3(std::int32_t z, std::int32_t y, std::int32_t x) {
    return words("fi", {1, 1, 1, 3}, {z, y, x});
}
// Same words as row3 but laid along the third dimension. Padding is passed this way, strides and
// dilations through row3.
TensorArg col3(std::int32_t z, std::int32_t y, std::int32_t x) {
    return words("fi", {1, 1, 3, 1}, {z, y, x});
}

// Keys written out for extents whose lengths are known: z above y above x.
struct Grid {
    std::uint32_t Z, Y, X;
    // Bit length of n: 4 and 7 give 3, 8 gives 4. It measures the extent itself and not the
    // largest coordinate, so an extent of 4 takes 3 bits although coordinates 0 to 3 would fit in
    // 2. n must stay below 2^31, or the shift would reach the full word width.
    unsigned len(std::uint32_t n) const {
        unsigned b = 0;
        while (n >> b)
            ++b;
        return b;
    }
    // For extents (4, 8, 16) y takes 4 bits and x takes 5, so (1, 2, 3) becomes 1 << 9 | 2 << 5 |
    // 3 = 512 + 64 + 3 = 579. Coordinates must be non-negative and below their extents, or the
    // fields overlap. The field lengths must total less than 32, which keeps keys non-negative and
    // apart from the absent mark -1.
    std::int32_t key(std::int32_t z, std::int32_t y, std::int32_t x) const {
        return std::int32_t((std::uint32_t(z) << (len(Y) + len(X))) | (std::uint32_t(y) << len(X)) | std::uint32_t(x));
    }
};

using fx::sparse::home;
using fx::sparse::placed;

// Squashes rows to keys, then feeds the expected keys to the reverse operator, so an error in one
// direction cannot cancel an error in the other.
TEST(SparseSites, SquashAndRestoreCoordinates) {
    const Grid g{4, 8, 16};
    EXPECT_EQ(g.key(1, 2, 3), 579);
    // Rows (b, z, y, x): a -1 anywhere but the batch gives no point; 37 rows cross a group of 32.
    Words coords, want;
    std::mt19937 rng(3);
    for (int i = 0; i < 37; ++i) {
        const std::int32_t z = rng() % 4, y = rng() % 8, x = rng() % 16;
        const bool gone = i % 7 == 3;
        // The batch is drawn at random but never enters the expected key. A missing point loses z
        // alone; its y and x stay valid, so the operator has to notice a single -1.
        coords.insert(coords.end(), {std::int32_t(rng() % 5), gone ? -1 : z, y, x});
        want.push_back(gone ? -1 : g.key(z, y, x));
    }
    // A last row with a known answer ties the operator to the number checked by hand above, and
    // brings the total to 38 rows.
    coords.insert(coords.end(), {0, 1, 2, 3});
    want.push_back(579);
    const std::uint32_t n = std::uint32_t(want.size());
    EXPECT_TRUE(OpTester("SquashCoords")
                    .param(words("fi", {1, 1, n, 4}, coords))
                    .param(scalar(0))
                    .param(TensorArg("s5", {1, 4, 8, 16, 32}))
                    .output(words("fi", {1, 1, 1, n}, want))
                    .run());
    // Back to rows (0, z, y, x), or four -1; only the first four words of each row are written.
    Words rows;
    // The batch comes back as 0 whatever it was, because the key does not hold it. The fifth word
    // is expected to stay 0 even in rows of -1.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t *c = &coords[4 * i];
        if (want[i] == -1)
            rows.insert(rows.end(), {-1, -1, -1, -1, 0});
        else
            rows.insert(rows.end(), {0, c[1], c[2], c[3], 0});
    }
    EXPECT_TRUE(OpTester("RestoreCoords")
                    .param(words("Fi", {1, 1, 1, n}, want))
                    .param(TensorArg("s5", {1, 4, 8, 16, 32}))
                    .output(words("fi", {1, 1, n, 5}, rows))
                    .run());
    support::LogCapture log;
    // Rows of three words lack a coordinate. The call must fail, and the output is still compared
    // with its zeros afterwards.
    EXPECT_TRUE(OpTester("SquashCoords")
                    .param(words("fi", {1, 1, 2, 3}, Words(6, 0)))
                    .param(scalar(0))
                    .param(TensorArg("s5", {1, 4, 8, 16, 32}))
                    .output(words("fi", {1, 1, 1, 2}, {0, 0}))
                    .expect_status(-1)
                    .compare_on_failure()
                    .run());
    EXPECT_TRUE(log.contains("sparse_conv:686::ERROR:Incorrect coordinate shape for SparseConv SquashCoords\n"))
        << log.all();
}

// Output index i of the tested operator as Int32 words.
const std::int32_t *out_words(const Op &op, unsigned i) {
    // The pointer is borrowed from the operator's tensor and its element type is not checked, so
    // ask only for Int32 outputs and use it while the operator is alive, as the graph checks below
    // do.
    return static_cast<const std::int32_t *>(const_cast<Tensor *>(op.get_input_output(i, false))->raw_data());
}

// Whether a lookup bounded by P, as every consumer of a table does it, finds each key where it is.
::testing::AssertionResult found_within(const Words &table, const Words &keys, std::int32_t P) {
    // Walks the table as a reader would: start at the key's home slot, go on by a fixed step, and
    // give up at an empty slot or at the bound. It tests the table and P together, since a correct
    // table with too small a P still loses keys.
    const std::uint32_t S = std::uint32_t(table.size());
    for (std::int32_t k : keys) {
        if (k == -1) continue;
        std::uint32_t s = home(k, S);
        bool hit = table[s] == k;
        // The home slot is tested before the loop, so j counts steps away from it and may reach P
        // + 1: P = 1 allows two steps. j < S ends the walk once S - 1 steps are done.
        for (std::int64_t j = 1; !hit && table[s] != -1 && j - 1 <= P && j < S; ++j) {
            // The step is made odd so that it visits every slot when S is a power of two, as it is
            // in these tests. From home 5 in 8 slots the walk is 5, 2, 7, 4, 1, 6, 3, 0. It must
            // match the step used to place keys.
            s = (s + (home(k, S) | 1)) % S;
            hit = table[s] == k;
        }
        if (!hit) return ::testing::AssertionFailure() << "key " << k << " not found within P = " << P;
    }
    return ::testing::AssertionSuccess();
}

// The point table equals placing the keys one by one; P counts the rounds of a group of 32 side by side,
// the last included, so it exceeds every key's distance from home and every key is found within it.
TEST(SparseSites, PointTablePlacesKeysInLaneOrder) {
    std::mt19937 rng(4);
    // A key sharing key 0's home slot in 8 slots: the second lane steps once, in a second round, and a
    // third round sees nothing move.
    std::int32_t twin = 1;
    // The search starts at 1, so it cannot return key 0 itself, and it compares with slot 0, so it
    // relies on home(0, 8) being 0.
    while (home(twin, 8) != 0)
        ++twin;
    struct Case {
        const char *what;
        std::uint32_t S;
        Words keys;
        std::int32_t P; // -1: only bounded by the distances
    };
    std::vector<Case> cases = {
        {"one key", 8, {0}, 1},
        {"two keys on one home slot", 8, {0, twin}, 2},
        {"no keys", 8, {}, 0},
        {"only absent keys", 8, {-1, -1}, 1},
    };
    // 5 keys fit one group of 32, while 40 and 70 spill into a second and a third. The set keeps
    // the keys distinct.
    for (int n : {5, 40, 70}) {
        std::set<std::int32_t> keys;
        while (keys.size() < std::size_t(n))
            keys.insert(std::int32_t(rng() % 100000));
        Words k(keys.begin(), keys.end());
        // The set yields its keys in ascending order; shuffling varies the order of placement,
        // which decides who gets a contested slot. One key is then replaced by -1 to put an absent
        // lane among real ones.
        std::shuffle(k.begin(), k.end(), rng);
        k[1] = -1;
        cases.push_back({"random keys", 128, k, -1});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t longest = 0;
        const Words want = placed(c.keys, c.S, &longest);
        const std::uint32_t n = std::uint32_t(c.keys.size());
        Words keys = c.keys;
        // n and want come from c.keys, not from this padded copy, so the count stays 0 and the
        // table is expected empty. If the operator read the 7, it would show up as a stored key.
        if (keys.empty()) keys.push_back(7); // a count of 0 reads none of it
        OpTester t("HashFromCoords");
        // P gets no expected data because the random cases know only a lower bound for it; the
        // graph check below reads it instead.
        t.param(words("fi", {1, 1, 1, std::uint32_t(keys.size())}, keys))
            .param(scalar(std::int32_t(n)))
            .output(words("Fi", {1, 1, 1, c.S}, want))
            .output(TensorArg("fi", {1, 1, 1, 1}))
            .output(TensorArg("Fi", {1, 1, 1, 32}));
        t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
            const std::int32_t P = out_words(op, 1)[0];
            if (c.P >= 0 && P != c.P) return ::testing::AssertionFailure() << "P = " << P << ", want " << c.P;
            // With two keys on one home slot the longest distance is 1, so P must be at least 2.
            // An empty input is exempt, because its P is 0 and would miss the bound of 1.
            if (n > 0 && P < std::int32_t(longest) + 1)
                return ::testing::AssertionFailure() << "P = " << P << " below the longest distance " << longest;
            // Probing want is enough, since the first output is compared with it separately.
            return found_within(want, c.keys, P);
        });
        EXPECT_TRUE(t.run());
    }
}

// A table that cannot hold its keys, or a count past the keys given, fails instead of losing a key.
TEST(SparseSites, TablesWithoutRoomAreRefused) {
    Words nine(9);
    for (int i = 0; i < 9; ++i)
        nine[i] = i; // x = 0 to 8 in a 16-cube: nine distinct sites
    {
        // Each block has its own capture, so a line logged by one failure cannot satisfy the check
        // of the next.
        support::LogCapture log;
        EXPECT_TRUE(OpTester("HashFromCoords")
                        .param(words("fi", {1, 1, 1, 9}, nine))
                        .param(scalar(9))
                        .output(TensorArg("Fi", {1, 1, 1, 8}))
                        .output(TensorArg("fi", {1, 1, 1, 1}))
                        .output(TensorArg("Fi", {1, 1, 1, 32}))
                        .expect_status(-1)
                        .run());
        EXPECT_TRUE(log.mentions(":930::ERROR:")) << log.all();
    }
    {
        support::LogCapture log;
        // 16 slots leave ample room for nine keys, so the count of 10 is the one thing wrong here.
        EXPECT_TRUE(OpTester("HashFromCoords")
                        .param(words("fi", {1, 1, 1, 9}, nine))
                        .param(scalar(10))
                        .output(TensorArg("Fi", {1, 1, 1, 16}))
                        .output(TensorArg("fi", {1, 1, 1, 1}))
                        .output(TensorArg("Fi", {1, 1, 1, 32}))
                        .expect_status(-1)
                        .run());
        EXPECT_TRUE(log.mentions(":900::ERROR:")) << log.all();
    }
    {
        // Nine output sites of a 1x1x1 kernel into 8 slots.
        support::LogCapture log;
        // With stride 1 and no padding a 1x1x1 kernel maps each point to one site, so nine points
        // need nine slots.
        EXPECT_TRUE(OpTester("GenHashTable")
                        .param(words("Fi", {1, 1, 1, 9}, nine))
                        .param(TensorArg("s4", {1, 16, 16, 16}))
                        .param(TensorArg("s4", {1, 1, 1, 1}))
                        .param(row3(1, 1, 1))
                        .param(col3(0, 0, 0))
                        .param(row3(1, 1, 1))
                        .param(TensorArg("s4", {1, 16, 16, 16}))
                        .output(TensorArg("Fi", {1, 1, 1, 8}))
                        .output(TensorArg("fi", {1, 1, 1, 1}))
                        .output(TensorArg("Fi", {1, 1, 1, 1}))
                        .expect_status(-1)
                        .run());
        EXPECT_TRUE(log.mentions(":1060::ERROR:")) << log.all();
    }
}

struct Point {
    std::int32_t z, y, x;
};

// The output sites of a strided, padded, dilated kernel: the model walks every output site and asks
// whether some tap reaches a point; the operator walks points and taps.
TEST(SparseSites, OutputSitesOfAConvolution) {
    struct Case {
        const char *what;
        Grid in, out;
        std::uint32_t k[3];
        std::int32_t stride[3], pad[3], dil[3];
        std::vector<Point> pts;
    };
    std::mt19937 rng(5);
    std::vector<Point> cloud;
    // Draws may repeat a point. The repeat gives the operator the same key twice but counts once
    // in the model, so repeated input must not yield a repeated site.
    for (int i = 0; i < 40; ++i)
        cloud.push_back({std::int32_t(rng() % 6), std::int32_t(rng() % 7), std::int32_t(rng() % 8)});
    // The first case keeps the coordinates but not the keys: y needs 3 bits for extent 7 and 4
    // bits for extent 8, so (1, 0, 0) goes from 1 << 7 = 128 to 1 << 8 = 256.
    const std::vector<Case> cases = {
        {"1x1x1 stride 1 re-encodes the keys", {6, 7, 8}, {8, 8, 8}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, cloud},
        {"stride 2: x = 3 reaches x = 1 through kx = 1 only",
         {1, 1, 4},
         {1, 1, 2},
         {1, 1, 2},
         {1, 1, 2},
         {0, 0, 0},
         {1, 1, 1},
         {{0, 0, 3}}},
        {"3x3x3 stride 2 padding 1", {6, 7, 8}, {3, 4, 4}, {3, 3, 3}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, cloud},
        {"2x3x1 dilation 2, stride (1, 2, 1)", {6, 7, 8}, {4, 4, 8}, {2, 3, 1}, {1, 2, 1}, {0, 1, 0}, {2, 2, 1}, cloud},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Words in_keys;
        std::set<std::tuple<int, int, int>> occupied;
        for (const Point &p : c.pts) {
            in_keys.push_back(c.in.key(p.z, p.y, p.x));
            occupied.insert({p.z, p.y, p.x});
        }
        // An absent key at the end must add no site.
        in_keys.push_back(-1);
        Words sites;
        for (std::int32_t oz = 0; oz < std::int32_t(c.out.Z); ++oz)
            for (std::int32_t oy = 0; oy < std::int32_t(c.out.Y); ++oy)
                for (std::int32_t ox = 0; ox < std::int32_t(c.out.X); ++ox) {
                    // A tap reads input = output * stride + tap * dilation - padding on each axis.
                    // With stride 2 and padding 1, output 1 and tap 2 read 2 + 2 - 1 = 3.
                    // Positions outside the input need no test of their own, as occupied never
                    // contains them.
                    bool hit = false;
                    for (std::uint32_t kz = 0; kz < c.k[0]; ++kz)
                        for (std::uint32_t ky = 0; ky < c.k[1]; ++ky)
                            for (std::uint32_t kx = 0; kx < c.k[2]; ++kx)
                                hit =
                                    hit || occupied.count({oz * c.stride[0] + std::int32_t(kz) * c.dil[0] - c.pad[0],
                                                           oy * c.stride[1] + std::int32_t(ky) * c.dil[1] - c.pad[1],
                                                           ox * c.stride[2] + std::int32_t(kx) * c.dil[2] - c.pad[2]});
                    if (hit) sites.push_back(c.out.key(oz, oy, ox));
                }
        // Room for every case: the first has at most 40 sites, one per point, and the largest of
        // the other output grids has 4 * 4 * 8 = 128 cells.
        const std::uint32_t S = 512;
        std::set<std::int32_t> want(sites.begin(), sites.end());
        OpTester t("GenHashTable");
        t.param(words("Fi", {1, 1, 1, std::uint32_t(in_keys.size())}, in_keys))
            .param(TensorArg("s4", {1, c.in.Z, c.in.Y, c.in.X}))
            .param(TensorArg("s4", {c.k[0], c.k[1], c.k[2], 1}))
            .param(row3(c.stride[0], c.stride[1], c.stride[2]))
            .param(col3(c.pad[0], c.pad[1], c.pad[2]))
            .param(row3(c.dil[0], c.dil[1], c.dil[2]))
            .param(TensorArg("s4", {1, c.out.Z, c.out.Y, c.out.X}))
            .output(TensorArg("Fi", {1, 1, 1, S}))
            .output(TensorArg("fi", {1, 1, 1, 1}))
            .output(TensorArg("Fi", {1, 1, 1, 1}));
        // Which slot a site gets depends on the order of insertion, and the model's order differs
        // from the operator's. So the contents are compared as a set, repeats are rejected, and
        // lookups run on the table the operator really built.
        t.check_graph([&](Graph &, const Op &op) -> ::testing::AssertionResult {
            const std::int32_t *table = out_words(op, 0);
            std::set<std::int32_t> got;
            for (std::uint32_t s = 0; s < S; ++s)
                if (table[s] != -1 && !got.insert(table[s]).second)
                    return ::testing::AssertionFailure() << "site " << table[s] << " stored twice";
            if (got != want) return ::testing::AssertionFailure() << got.size() << " sites, want " << want.size();
            return found_within(Words(table, table + S), sites, out_words(op, 1)[0]);
        });
        EXPECT_TRUE(t.run());
    }
    support::LogCapture log;
    // Everything but the stride of 0 along y is valid, and the logged line has to name that axis.
    EXPECT_TRUE(OpTester("GenHashTable")
                    .param(words("Fi", {1, 1, 1, 1}, {0}))
                    .param(TensorArg("s4", {1, 2, 2, 2}))
                    .param(TensorArg("s4", {1, 1, 1, 1}))
                    .param(row3(1, 0, 1))
                    .param(col3(0, 0, 0))
                    .param(row3(1, 1, 1))
                    .param(TensorArg("s4", {1, 2, 2, 2}))
                    .output(TensorArg("Fi", {1, 1, 1, 8}))
                    .output(TensorArg("fi", {1, 1, 1, 1}))
                    .output(TensorArg("Fi", {1, 1, 1, 1}))
                    .expect_status(-1)
                    .run());
    EXPECT_TRUE(log.mentions(":82::ERROR:SparseConv: stride 0 along axis 1")) << log.all();
}

// The filter's bits from the hash formulas as written; a table without keys leaves it as it was.
TEST(SparseSites, BloomFilterSetsTwoBitsPerKey) {
    const std::uint32_t E = 16; // 256 filter bits in words 8 to 15, hashes shifted by 24
    const Words table = {5, -1, 579, 123456, -1, 77, 0, -1};
    Words want(E, 0);
    // Bit 200 goes to word 8 + 200 / 32 = 14, at position 200 % 32 = 8. OR keeps bits that several
    // keys share, and the unsigned 1 makes position 31 well defined.
    const auto set = [&](std::uint32_t bit) { want[E / 2 + bit / 32] |= std::int32_t(1u << (bit % 32)); };
    for (std::int32_t k : table) {
        if (k == -1) continue;
        // Bit 0 of the first word records that the table holds a key at all; the neighbour
        // operators are tested below with it cleared.
        want[0] |= 1;
        // The multiplications must wrap modulo 2^32, which signed arithmetic does not guarantee.
        // The shift by 24 then leaves 0 to 255, exactly the filter's range. Key 0 hashes to 0 both
        // times and sets a single bit.
        const std::uint32_t u = std::uint32_t(k);
        set((u * 0x9E3779B1u) >> 24);
        std::uint32_t m = u * 0xCC9E2D51u;
        m = (m << 15) | (m >> 17);
        set((m * 0x1B873593u) >> 24);
    }
    EXPECT_TRUE(
        OpTester("GenBloom").param(words("Fi", {1, 1, 1, 8}, table)).output(words("Fi", {1, 1, 2, 8}, want)).run());
    EXPECT_TRUE(OpTester("GenBloom")
                    .param(words("Fi", {1, 1, 1, 4}, {-1, -1, -1, -1}))
                    .output(words("Fi", {1, 1, 2, 8}, Words(E, 0)))
                    .run());
}

// Neighbour offsets: each row's key, then for every tap the slot holding the neighbour's key (found by
// scanning the table) or -1; the split form writes one tap's column.
TEST(SparseSites, NeighbourOffsetsNameTheSlotsOfEveryTap) {
    std::mt19937 rng(6);
    const Grid in{5, 6, 7};
    std::set<std::tuple<int, int, int>> occ;
    while (occ.size() < 50)
        occ.insert({int(rng() % 5), int(rng() % 6), int(rng() % 7)});
    Words keys;
    for (const auto &[z, y, x] : occ)
        keys.push_back(in.key(z, y, x));
    // 50 keys in 64 slots crowd the table, so collisions and lookups away from the home slot are
    // likely.
    const std::uint32_t S = 64;
    const Words table = placed(keys, S);
    std::uint32_t longest = 0;
    placed(keys, S, &longest);
    const Words all_bits(8, -1); // every filter bit set: the filter never blocks
    struct Case {
        const char *what;
        Grid out;
        Words sites;
        std::uint32_t k;
        std::int32_t stride, pad, subm;
        Words filter;
    };
    // Ten sites are filled and six stay absent. For i = 5 the site is (2, 1, 1), with key 2 << 5 |
    // 1 << 3 | 1 = 73.
    Words strided_sites(16, -1);
    for (int i = 0; i < 10; ++i)
        strided_sites[std::size_t(i)] = Grid{3, 3, 4}.key(i % 3, (i / 3) % 3, i % 4);
    const std::vector<Case> cases = {
        {"submanifold 3x3x3 over the point table", in, table, 3, 1, 0, 1, all_bits},
        {"submanifold, padding ignored", in, table, 3, 1, 2, 1, all_bits},
        {"ordinary 3x3x3, stride 2, padding 1", {3, 3, 4}, strided_sites, 3, 2, 1, 0, all_bits},
        {"a filter with no key blocks every tap", in, table, 3, 1, 0, 1, Words(8, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A row holds the site's key and then one word per tap. 27 taps use words 1 to 27, and
        // words 28 to 31 must stay -1.
        const std::uint32_t R = std::uint32_t(c.sites.size()), L = 32, taps = c.k * c.k * c.k;
        // A submanifold kernel is centred on its site, so k = 3 shifts by -1 even in the case that
        // passes padding 2. An ordinary one shifts by the padding.
        const std::int32_t shift = c.subm ? -std::int32_t(c.k / 2) : -c.pad;
        const bool blocked = (c.filter[0] & 1) == 0;
        Words want(std::size_t(R) * L, -1);
        std::vector<Words> columns(taps, Words(R, -1));
        for (std::uint32_t r = 0; r < R; ++r) {
            want[r * L] = c.sites[r];
            if (c.sites[r] == -1) continue;
            // Same bit lengths as Grid::len, worked out separately. __builtin_clz is undefined for
            // 0, so no extent may be 0.
            const std::uint32_t bz = 32 - std::uint32_t(__builtin_clz(c.out.Z)), by = 32 - __builtin_clz(c.out.Y),
                                bx = 32 - __builtin_clz(c.out.X);
            const std::int32_t k = c.sites[r];
            // Undoes the key with the output grid's lengths. With 3 bits per axis, key 171 gives x
            // = 171 & 7 = 3, y = 21 & 7 = 5 and z = 2.
            const std::int32_t ox = k & ((1 << bx) - 1), oy = (k >> bx) & ((1 << by) - 1),
                               oz = (k >> (bx + by)) & ((1 << bz) - 1);
            for (std::uint32_t t = 0; t < taps; ++t) {
                // Taps are numbered with x fastest: for k = 3, tap 14 is (1, 1, 2). Tap 13 is (1,
                // 1, 1), which a submanifold shift of -1 turns into the site itself.
                const std::int32_t iz = oz * c.stride + shift + std::int32_t(t / (c.k * c.k)),
                                   iy = oy * c.stride + shift + std::int32_t(t / c.k % c.k),
                                   ix = ox * c.stride + shift + std::int32_t(t % c.k);
                std::int32_t slot = -1;
                // The occupancy test comes first so that in.key never sees a coordinate outside
                // the grid, whose bits would spill into another field. Occupied points are all in
                // the table, so the search always ends on a real slot.
                if (!blocked && occ.count({iz, iy, ix}))
                    slot = std::int32_t(std::find(table.begin(), table.end(), in.key(iz, iy, ix)) - table.begin());
                want[r * L + 1 + t] = slot;
                columns[t][r] = slot;
            }
        }
        // Both operators take these eleven parameters in this order; the split form appends its
        // tap after them. longest + 1 is the smallest P that the point table test accepts for this
        // table.
        const auto inputs = [&](OpTester &t) -> OpTester & {
            return t.param(TensorArg("s4", {1, in.Z, in.Y, in.X}))
                .param(words("fi", {1, 1, 1, R}, c.sites))
                .param(words("fi", {1, 1, 1, 8}, c.filter))
                .param(words("Fi", {1, 1, 1, S}, table))
                .param(words("fi", {1, 1, 1, 1}, {std::int32_t(longest) + 1}))
                .param(TensorArg("s4", {c.k, c.k, c.k, 1}))
                .param(row3(c.stride, c.stride, c.stride))
                .param(col3(c.pad, c.pad, c.pad))
                .param(row3(1, 1, 1))
                .param(TensorArg("s4", {1, c.out.Z, c.out.Y, c.out.X}))
                .param(words("fi", {1, 1, 1, 1}, {c.subm}));
        };
        OpTester whole("GenConvOffsets");
        inputs(whole).output(words("Fi", {1, 1, R, L}, want)).output(TensorArg("Fi", {1, 1, 1, 1}));
        EXPECT_TRUE(whole.run());
        // First, centre and last tap. The split form takes the tap as separate z, y and x numbers,
        // decoded just as in the model.
        for (std::uint32_t t : {0u, 13u, taps - 1}) {
            SCOPED_TRACE(t);
            OpTester split("GenConvOffsetsSplit");
            inputs(split)
                .param(scalar(std::int32_t(t / (c.k * c.k))))
                .param(scalar(std::int32_t(t / c.k % c.k)))
                .param(scalar(std::int32_t(t % c.k)))
                .output(words("Fi", {1, 1, R, 1}, columns[t]))
                .output(TensorArg("fi", {1, 1, 1, 1}));
            EXPECT_TRUE(split.run());
        }
    }
    // Taps that do not fit a row's words are refused, not written into the next rows.
    support::LogCapture log;
    // A 5x5x5 kernel has 125 taps, so with the key a row would need 126 words where the output
    // offers 32.
    OpTester big("GenConvOffsets");
    big.param(TensorArg("s4", {1, in.Z, in.Y, in.X}))
        .param(words("fi", {1, 1, 1, S}, table))
        .param(words("fi", {1, 1, 1, 8}, all_bits))
        .param(words("Fi", {1, 1, 1, S}, table))
        .param(words("fi", {1, 1, 1, 1}, {8}))
        .param(TensorArg("s4", {5, 5, 5, 1}))
        .param(row3(1, 1, 1))
        .param(col3(0, 0, 0))
        .param(row3(1, 1, 1))
        .param(TensorArg("s4", {1, in.Z, in.Y, in.X}))
        .param(words("fi", {1, 1, 1, 1}, {1}))
        .output(TensorArg("Fi", {1, 1, S, 32}))
        .output(TensorArg("Fi", {1, 1, 1, 1}))
        .expect_status(-1);
    EXPECT_TRUE(big.run());
    EXPECT_TRUE(log.mentions(":1210::ERROR:")) << log.all();
}

} // namespace
