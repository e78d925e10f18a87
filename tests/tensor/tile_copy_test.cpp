// Copies by tiles (flat to crouton to flat round trips of odd shapes, the in-place mode, its log line),
// the tile-store window and its tensor, and the two tensor utilities check_dims and tensor_copy_4d.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "kxn/shape_tensor.h"
#include "kxn/tile_access.h"
#include "support/rng.h"
#include "tensor_test_util.h"
#include "tile_test_util.h"

namespace {

using namespace tiles;
using namespace kxn::tileExt_priv;

// Turns a run-time element size into the template argument of raw_copy_by_tiles. Any size other
// than 1 or 2 takes the 4-byte copy, so callers must pass the element size shared by both tensors.
int copy_by_tiles(unsigned s, Tensor &dst, const Tensor &src, unsigned flags = 0) {
    switch (s) {
    case 1:
        return tileExt::raw_copy_by_tiles<1>(dst, src, flags);
    case 2:
        return tileExt::raw_copy_by_tiles<2>(dst, src, flags);
    default:
        return tileExt::raw_copy_by_tiles<4>(dst, src, flags);
    }
}

// Compares the current-dims region of two tensors of the same element size, element by element.
::testing::AssertionResult same_elements(const Tensor &a, const Tensor &b, unsigned s) {
    // The dims are compared first because the loops below run over a's dims alone; with unequal
    // dims they could ask b for elements it does not have.
    for (unsigned i = 0; i < 4; ++i)
        if (a.dim(i) != b.dim(i)) return ::testing::AssertionFailure() << "dim " << i << " differs";
    long c[4];
    for (c[0] = 0; c[0] < long(a.dim(0)); ++c[0])
        for (c[1] = 0; c[1] < long(a.dim(1)); ++c[1])
            for (c[2] = 0; c[2] < long(a.dim(2)); ++c[2])
                for (c[3] = 0; c[3] < long(a.dim(3)); ++c[3]) {
                    // Raw element bits are compared, not values, so float tensors must match bit
                    // for bit. Each tensor resolves the logical coordinates through its own layout
                    // and pad offsets, which lets a flat tensor be compared with a crouton.
                    const std::uint32_t va = load(a.element_addr(4, c, nullptr), s);
                    const std::uint32_t vb = load(b.element_addr(4, c, nullptr), s);
                    if (va != vb)
                        return ::testing::AssertionFailure() << "element (" << c[0] << ", " << c[1] << ", " << c[2]
                                                             << ", " << c[3] << "): " << va << " vs " << vb;
                }
    return ::testing::AssertionSuccess();
}

// A tile step covers 8 rows, 8 / s columns and 32 channels. Most of these shapes leave partial
// last steps: 17 rows split into 8 + 8 + 1, and 100 channels into 32 + 32 + 32 + 4. The shape {3,
// 8, 4, 32} fills whole tiles in rows and channels, and {1, 3, 1, 31} stays one channel short of a
// run.
const std::array<unsigned, 4> kOddShapes[] = {
    {1, 5, 3, 33}, {2, 13, 11, 45}, {1, 1, 1, 1}, {1, 9, 7, 70}, {3, 8, 4, 32}, {1, 17, 9, 100}, {1, 3, 1, 31},
};
// Offsets are in the order b, h, w, d. With 7 rows of padding, tensor row 0 sits in the last row
// of its block, so a tile read at h 0 with two or more rows crosses into the next block-row.
const std::array<unsigned, 4> kPads[] = {{0, 0, 0, 0}, {0, 3, 2, 0}, {0, 7, 1, 0}};

TEST(TileCopy, FlatToCroutonToFlatRoundTripsOddShapes) {
    support::Rng rng(1301);
    Graph g;
    for (unsigned i = 0; i < 3; ++i) {
        // The two type tables are used as pairs: entry i must have the same element size in both,
        // since s is taken from the flat type and used for either side of each copy.
        const TileType &ft = kFlatTypes[i], &ct = kCroutonTypes[i];
        const unsigned s = ft.elem;
        for (const auto &dims : kOddShapes) {
            for (const auto &pads : kPads) {
                SCOPED_TRACE(std::string(ct.name) + " " + std::to_string(dims[0]) + "x" + std::to_string(dims[1]) +
                             "x" + std::to_string(dims[2]) + "x" + std::to_string(dims[3]) + " pads h " +
                             std::to_string(pads[1]) + " w " + std::to_string(pads[2]));
                FlatTensor a(g, ft, dims);
                a.fill([&] { return value_for(rng, s); });
                CroutonTensor c(g, ct, dims, pads);
                // The comparison after this copy covers the current dims. What the copy leaves in
                // the padding of c is not checked.
                EXPECT_EQ(copy_by_tiles(s, *c.t, *a.t), 0);
                ASSERT_TRUE(same_elements(*a.t, *c.t, s));

                // Back, and on into a crouton with other pad offsets.
                FlatTensor b(g, ft, dims);
                EXPECT_EQ(copy_by_tiles(s, *b.t, *c.t), 0);
                ASSERT_TRUE(same_elements(*a.t, *b.t, s));
                // Offsets 1 and 3 are off the block grid for every element size here (block widths
                // 8, 4 and 2), so this destination cannot be filled in place, whatever the pads of
                // c are.
                CroutonTensor c2(g, ct, dims, {0, 1, 3, 0});
                EXPECT_EQ(copy_by_tiles(s, *c2.t, *c.t), 0);
                ASSERT_TRUE(same_elements(*a.t, *c2.t, s));
                // Into an unpadded crouton the source fills the blocks in place.
                CroutonTensor c3(g, ct, dims);
                EXPECT_EQ(copy_by_tiles(s, *c3.t, *c.t), 0);
                ASSERT_TRUE(same_elements(*a.t, *c3.t, s));
                // In the in-place mode the source writes straight into the blocks of c3. A tile
                // that ran over the end of the storage would show here and not in same_elements,
                // which looks at logical elements alone.
                EXPECT_TRUE(c3.intact());

                EXPECT_TRUE(a.intact());
                EXPECT_TRUE(b.intact());
                EXPECT_TRUE(c.intact());
                EXPECT_TRUE(c2.intact());
            }
            // Flat to flat goes through tiles in the default 2-byte order and back.
            FlatTensor a(g, ft, dims), b(g, ft, dims);
            a.fill([&] { return value_for(rng, s); });
            EXPECT_EQ(copy_by_tiles(s, *b.t, *a.t), 0);
            ASSERT_TRUE(same_elements(*a.t, *b.t, s));
            EXPECT_TRUE(b.intact());
        }
    }
}

TEST(TileCopy, CopyIntoADynamicFlatTensorFollowsItsCurrentDims) {
    Graph g;
    support::Rng rng(1302);
    // max sizes the storage and cur is what the tensor currently holds. All of h, w and d differ,
    // so a copy that used the storage dims for its bounds or strides would give other results.
    const std::array<unsigned, 4> max{1, 9, 10, 50}, cur{1, 7, 6, 35};
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(kFlatTypes[i].name);
        const unsigned s = kFlatTypes[i].elem;
        CroutonTensor c(g, kCroutonTypes[i], cur, {0, 2, 1, 0});
        c.fill_padded([&] { return value_for(rng, s); });
        FlatTensor f(g, kFlatTypes[i], max, &cur);
        EXPECT_EQ(copy_by_tiles(s, *f.t, *c.t), 0);
        EXPECT_TRUE(same_elements(*c.t, *f.t, s));
        // Packed at the start of the storage with the strides of the current dims.
        EXPECT_EQ(f.at(0, 1, 0, 0), f.buf->data() + std::size_t(6) * 35 * s);
        EXPECT_TRUE(f.intact());
    }
}

// A tensor that forwards to another and records its tile calls.
class SpyTensor : public FakeTensor {
public:
    // One recorded tile call with its arguments. result is the pointer a read returned, which
    // tells a lent block from the caller's buffer; for writes it is null.
    struct Call {
        bool write;
        unsigned flags;
        const void *buf;
        unsigned b;
        int h, w, d;
        const void *result;
    };
    // Keeps a reference, so the wrapped tensor must outlive the spy.
    explicit SpyTensor(Tensor &inner) : inner_(inner) {}
    unsigned rank() const override { return inner_.rank(); }
    unsigned dim(unsigned i) const override { return inner_.dim(i); }
    std::span<const unsigned> get_dims() const override { return inner_.get_dims(); }
    // Ignored, so the dims reported stay those of the inner tensor.
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus::Full; }
    void *read_tile(unsigned flags, void *buf, unsigned b, int h, int w, int d) const override {
        // The call is forwarded before it is recorded: the result is needed for the record, and a
        // call that throws leaves none.
        void *r = inner_.read_tile(flags, buf, b, h, w, d);
        calls.push_back({false, flags, buf, b, h, w, d, r});
        return r;
    }
    void write_tile(unsigned flags, const void *tile, unsigned b, int h, int w, int d) override {
        inner_.write_tile(flags, tile, b, h, w, d);
        calls.push_back({true, flags, tile, b, h, w, d, nullptr});
    }
    // Passed through so that code asking for the tile layout gets the same answer from the spy as
    // from the inner tensor.
    unsigned tile_support_bits() const override { return inner_.tile_support_bits(); }

    // Calls in the order they were made. It is mutable because read_tile is const yet has to
    // record; tests clear it between copies.
    mutable std::vector<Call> calls;

private:
    Tensor &inner_;
};

TEST(TileCopy, SourceFillsAnAlignedCroutonInPlace) {
    // (1, 5, 3, 33) into a crouton of the same dims: two tile steps (d 0 and d 32) of 5 rows, each read
    // by the source straight into the destination's block, with nothing written through write_tile.
    Graph g;
    support::Rng rng(1303);
    FlatTensor a(g, kFlatTypes[0], {1, 5, 3, 33});
    a.fill([&] { return value_for(rng, 1); });
    CroutonTensor c(g, kCroutonTypes[0], {1, 5, 3, 33});
    SpyTensor src(*a.t), dst(*c.t);
    EXPECT_EQ(tileExt::raw_copy_by_tiles<1>(dst, src, 0), 0);
    ASSERT_EQ(src.calls.size(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_FALSE(src.calls[i].write);
        // The 5 is the row count, as the tensor has fewer than 8 rows. TILE_FORCE_COPY makes the
        // source fill the buffer it is given; a source that lent its own storage instead would
        // leave the destination block unfilled.
        EXPECT_EQ(src.calls[i].flags, 5u | TILE_FORCE_COPY);
        EXPECT_EQ(src.calls[i].d, int(32 * i));
        // The 5 rows and 3 columns fit in one block, so block i is simply depth-block i: channels
        // 0 to 31 in block 0 and channel 32 in block 1.
        EXPECT_EQ(src.calls[i].buf, c.block(i));
    }
    // The mode probe, then one probe per step; no writes.
    ASSERT_EQ(dst.calls.size(), 3u);
    // The first probe carries no row count, which means 8 rows: it asks whether a whole tile at
    // the origin can be lent. The later probes carry the rows of their own step.
    EXPECT_EQ(dst.calls[0].flags, TILE_PROBE);
    for (const auto &call : dst.calls)
        EXPECT_FALSE(call.write);
    EXPECT_EQ(dst.calls[1].flags, 5u | TILE_PROBE);
    EXPECT_TRUE(same_elements(*a.t, *c.t, 1));

    // Caller flags reach the reads only.
    src.calls.clear();
    // Both lists are emptied so that calls[0] below is the first read of the second copy, not of
    // the first.
    dst.calls.clear();
    EXPECT_EQ(tileExt::raw_copy_by_tiles<1>(dst, src, TILE_BROADCAST), 0);
    EXPECT_EQ(src.calls[0].flags, 5u | TILE_FORCE_COPY | TILE_BROADCAST);
}

TEST(TileCopy, MisalignedDestinationGetsWrittenTiles) {
    Graph g;
    support::Rng rng(1304);
    FlatTensor a(g, kFlatTypes[1], {1, 10, 5, 40});
    a.fill([&] { return value_for(rng, 2); });
    // The 3 rows of padding put tile rows 0 to 7 on padded rows 3 to 10, across two block-rows, so
    // the probe at the origin answers the buffer and the copy falls back to writes.
    CroutonTensor c(g, kCroutonTypes[1], {1, 10, 5, 40}, {0, 3, 0, 0});
    SpyTensor src(*a.t), dst(*c.t);
    EXPECT_EQ(tileExt::raw_copy_by_tiles<2>(dst, src, 0), 0);
    // One probe (the tile at the origin is not in place), then per step a read into the staging buffer
    // and a write with the row count alone: h 0 and 8, w 0 and 4, d 0 and 32.
    ASSERT_EQ(dst.calls.size(), 1u + 8u);
    ASSERT_EQ(src.calls.size(), 8u);
    // The buffer handed to the probe is the one used for staging, which is how the test learns its
    // address; the reads below must all reuse it.
    const void *staging = dst.calls[0].buf;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(staging) % 128, 0u);
    for (unsigned i = 0; i < 8; ++i) {
        // The 10 rows split into a step of 8 at h 0 and one of 2 at h 8. Unlike the in-place mode,
        // the reads do not carry TILE_FORCE_COPY.
        const unsigned rows = src.calls[i].h == 0 ? 8u : 2u;
        EXPECT_EQ(src.calls[i].flags, rows);
        EXPECT_EQ(src.calls[i].buf, staging);
        // The index is shifted by one because call 0 on the destination is the probe; write i then
        // belongs to read i.
        EXPECT_TRUE(dst.calls[1 + i].write);
        EXPECT_EQ(dst.calls[1 + i].flags, rows);
    }
    EXPECT_TRUE(same_elements(*a.t, *c.t, 2));
    EXPECT_TRUE(c.intact());
}

TEST(TileCopy, LogsTheSourceAtLevelEleven) {
    Graph g;
    FlatTensor a(g, kFlatTypes[0], {1, 5, 3, 33});
    CroutonTensor c(g, kCroutonTypes[0], {1, 5, 3, 33});
    // typeid on a reference to a polymorphic object gives the dynamic type, so the expected line
    // names the concrete class behind Tensor. The name is built at run time because its spelling
    // depends on the toolchain.
    const Tensor &flat = *a.t;
    const std::string line =
        std::string("tile_extract:1876:raw_copy_by_tiles << [1, 5, 3, 33] ") + typeid(flat).name() + "\n";
    {
        // One level below the threshold the line must be absent. The enclosing scope ends this
        // capture before the one at level 11 starts.
        tt::LogCapture log(10);
        tileExt::raw_copy_by_tiles<1>(*c.t, *a.t, 0);
        EXPECT_FALSE(log.contains(line));
    }
    tt::LogCapture log(11);
    tileExt::raw_copy_by_tiles<1>(*c.t, *a.t, 0);
    EXPECT_TRUE(log.contains(line)) << log.all();
}

TEST(TileCopy, RankOtherThanFourIsRefused) {
    Graph g;
    // A rank 3 shape takes the first three entries; the fourth only fills the array. It is tried
    // as source and then as destination, since either side alone must cause the refusal.
    TensorShape<3> s3(nullptr, output_def({1, 2, 3, 0}, DType::UNKNOWN), g);
    FlatTensor f(g, kFlatTypes[0], {1, 2, 3, 4});
    EXPECT_THROW(tileExt::raw_copy_by_tiles<1>(*f.t, s3, 0), std::runtime_error);
    EXPECT_THROW(tileExt::raw_copy_by_tiles<1>(s3, *f.t, 0), std::runtime_error);
}

// --- tile-store window ---

TensorShape<4> shape4(Graph &g, const std::array<unsigned, 4> &d) {
    // A shape without storage, used as a carrier of four numbers. Window offsets travel this way
    // too, so an entry may be 0.
    return TensorShape<4>(nullptr, output_def(d, DType::UNKNOWN), g);
}

// Both ends of the range are included.
int pick_int(support::Rng &rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A window tensor over target, the extent of another tensor at offset.
template <DType D>
std::unique_ptr<Tensor> window_tensor(Tensor &target, const Tensor &extent, const TensorShape<4> &offset,
                                      const TensorShape<4> &full) {
    auto w = std::make_unique<tileExt::TileStoreWindowTensor<D>>();
    // Setup takes the element size from D, so D must match the element size of the target. The
    // window keeps addresses into the target's storage, so the target has to outlive the returned
    // tensor.
    tileExt::TileStoreWindowFields::setup(w->window, target, extent, offset, full, w->elem_bytes);
    // Setup fills the window fields alone; the interface has to be copied separately for the
    // window to answer as the target does.
    w->intfc = target.interface();
    return w;
}

TEST(TileWindow, SetupDescribesTheWindowInsideTheFullBuffer) {
    Graph g;
    FlatTensor target(g, kFlatTypes[1], {2, 9, 10, 40});
    const TensorShape<4> extent = shape4(g, {1, 5, 6, 20}), offset = shape4(g, {1, 2, 3, 10}),
                         full = shape4(g, {2, 9, 10, 40});
    tileExt::TileStoreWindow<2, 4> win;
    tileExt::TileStoreWindow<2, 4>::setup(win, *target.t, extent, offset, full, 2);
    EXPECT_EQ(win.base, target.buf->data());
    EXPECT_EQ(win.elem_bytes, 2u);
    EXPECT_EQ(std::vector<unsigned>(win.dims, win.dims + 4), (std::vector<unsigned>{1, 5, 6, 20}));
    EXPECT_EQ(std::vector<unsigned>(win.offsets, win.offsets + 4), (std::vector<unsigned>{1, 2, 3, 10}));
    EXPECT_EQ(std::vector<unsigned>(win.full_dims, win.full_dims + 4), (std::vector<unsigned>{2, 9, 10, 40}));
    // Strides are in bytes and come from the full dims, not the window's: 7200, 800, 80 and 2.
    EXPECT_EQ(std::vector<std::size_t>(win.strides, win.strides + 4),
              (std::vector<std::size_t>{9 * 10 * 40 * 2, 10 * 40 * 2, 40 * 2, 2}));
    // The origin is 1 * 7200 + 2 * 800 + 3 * 80 + 10 * 2 = 9060 bytes past the base.
    EXPECT_EQ(win.origin, target.at(1, 2, 3, 10));
    // The last element of the window: (0, 4, 5, 19) plus the offset (1, 2, 3, 10) is (1, 6, 8, 29)
    // in the target.
    const long c[4] = {0, 4, 5, 19};
    EXPECT_EQ(win.element_addr(c), target.at(1, 6, 8, 29));

    // A window reaching past the full dims is cut back to them.
    const TensorShape<4> big = shape4(g, {4, 9, 9, 40});
    tileExt::TileStoreWindow<2, 4>::setup(win, *target.t, big, offset, full, 2);
    // Each extent becomes the smaller of the request and what remains after the offset: 2 - 1 = 1,
    // 9 - 2 = 7, 10 - 3 = 7 and 40 - 10 = 30.
    EXPECT_EQ(std::vector<unsigned>(win.dims, win.dims + 4), (std::vector<unsigned>{1, 7, 7, 30}));
}

TEST(TileWindow, WritesLandInsideTheWindowOnly) {
    support::Rng rng(1305);
    Graph g;
    for (const TileType &tt : kFlatTypes) {
        SCOPED_TRACE(tt.name);
        const unsigned s = tt.elem;
        const int bw = int(block_width(s));
        // F is the full size, O the offset and E the extent. The window is batch 1, rows 3 to 8 of
        // 11, columns 2 to 8 of 12 and channels 5 to 37 of 45, so it has neighbours on both sides
        // of h, w and d that a stray write would change.
        const std::array<unsigned, 4> F{2, 11, 12, 45}, O{1, 3, 2, 5}, E{1, 6, 7, 33};
        FlatTensor target(g, tt, F);
        target.fill([&] { return value_for(rng, s); });
        const TensorShape<4> extent = shape4(g, E), offset = shape4(g, O), full = shape4(g, F);
        // The element size is a template argument, so there is one window per size. The loop below
        // sets up all three over the same target, but only the one matching s is written through.
        tileExt::TileStoreWindow<1, 4> win1;
        tileExt::TileStoreWindow<2, 4> win2;
        tileExt::TileStoreWindow<4, 4> win4;
        for (tileExt::TileStoreWindowFields *win : {static_cast<tileExt::TileStoreWindowFields *>(&win1),
                                                    static_cast<tileExt::TileStoreWindowFields *>(&win2),
                                                    static_cast<tileExt::TileStoreWindowFields *>(&win4)})
            tileExt::TileStoreWindowFields::setup(*win, *target.t, extent, offset, full, s);
        for (int i = 0; i < 60; ++i) {
            // Positions are relative to the window and reach fully outside it: a tile at h -9
            // covers rows -9 to -2 at most and must change nothing.
            const int h = pick_int(rng, -9, int(E[1]) + 1), w = pick_int(rng, -bw - 1, int(E[2]) + 1),
                      d = pick_int(rng, 0, int(E[3]) + 1);
            const unsigned rows = unsigned(pick_int(rng, 1, 8));
            // The plain order flag is tried for 2-byte elements alone, the size for which the tile
            // order differs.
            const bool plain = s == 2 && pick_int(rng, 0, 1) == 1;
            // A snapshot of the whole target, taken in the same loop order as the check below so
            // that n indexes it.
            std::vector<std::uint32_t> before;
            for (long b = 0; b < long(F[0]); ++b)
                for (long y = 0; y < long(F[1]); ++y)
                    for (long x = 0; x < long(F[2]); ++x)
                        for (long z = 0; z < long(F[3]); ++z)
                            before.push_back(load(target.at(b, y, x, z), s));
            TileBuf tile;
            for (unsigned k = 0; k < kTileBytes / s; ++k)
                store(tile.data() + k * s, s, value_for(rng, s));
            const unsigned flags = rows | (plain ? TILE_PLAIN_ORDER : 0u);
            // Batch 0 is the window's own first batch, which is batch 1 of the target.
            if (s == 1) win1.write_tile(flags, tile.data(), 0, h, w, d);
            if (s == 2) win2.write_tile(flags, tile.data(), 0, h, w, d);
            if (s == 4) win4.write_tile(flags, tile.data(), 0, h, w, d);
            std::size_t n = 0;
            for (long b = 0; b < long(F[0]); ++b)
                for (long y = 0; y < long(F[1]); ++y)
                    for (long x = 0; x < long(F[2]); ++x)
                        for (long z = 0; z < long(F[3]); ++z, ++n) {
                            // Target coordinates become window coordinates, then tile coordinates.
                            // With h = -2, target row 4 is window row 1 and tile row 3.
                            const long wy = y - O[1], wx = x - O[2], wz = z - O[3];
                            const long r = wy - h, c = wx - w, k = wz - d;
                            // Being covered by the tile is not enough: a tile hanging over the
                            // window's edge still lies on target elements, and those must keep
                            // their old value.
                            const bool in_window = b == long(O[0]) && wy >= 0 && wy < long(E[1]) && wx >= 0 &&
                                                   wx < long(E[2]) && wz >= 0 && wz < long(E[3]);
                            std::uint32_t want = before[n];
                            if (in_window && r >= 0 && r < long(rows) && c >= 0 && c < bw && k >= 0 && k < 32)
                                want =
                                    load(tile.data() + tile_offset(s, plain, unsigned(r), unsigned(c), unsigned(k)), s);
                            ASSERT_EQ(load(target.at(b, y, x, z), s), want)
                                << "(" << b << ", " << y << ", " << x << ", " << z << ") tile at " << h << ", " << w
                                << ", " << d;
                        }
        }
        EXPECT_TRUE(target.intact());
    }
}

TEST(TileWindow, WindowTensorStandsForTheTargetAndTakesACopy) {
    Graph g;
    support::Rng rng(1306);
    const std::array<unsigned, 4> F{1, 12, 14, 70}, O{0, 3, 5, 6}, E{1, 7, 6, 40};

    // An 8-bit quantized target: the window answers its interface and quantization.
    const auto &qdesc = type_desc("QuantUint8");
    auto qt = qdesc.make(nullptr, output_def(F, DType::QUInt8, 17, 0.25f), g);
    Guarded qbuf(std::size_t(F[0]) * F[1] * F[2] * F[3]);
    // The tensor is pointed at the guarded buffer, with one byte for each of the 12 * 14 * 70
    // elements.
    qt->set_raw_data_despite_danger(qbuf.data());
    const TensorShape<4> extent = shape4(g, E), offset = shape4(g, O), full = shape4(g, F);
    tileExt::TileStoreWindowTensor<DType::QUInt8> wq;
    tileExt::TileStoreWindowFields::setup(wq.window, *qt, extent, offset, full, 1);
    wq.intfc = qt->interface();
    EXPECT_EQ(wq.rank(), 4u);
    EXPECT_EQ(wq.dim(2), 6u);
    EXPECT_EQ(wq.get_dims().size(), 4u);
    EXPECT_EQ(wq.tile_support_bits(), 0x11u);
    const DTypeScaleOffset dso = wq.get_dtype_intfc();
    EXPECT_EQ(dso.dtype, DType::QUInt8);
    EXPECT_EQ(dso.scale, 0.25f);
    EXPECT_EQ(dso.offset, 17);
    kxn::InterfaceRef ir;
    const long c[4] = {0, 1, 2, 3};
    // The same element in target coordinates: c plus the offset (0, 3, 5, 6).
    const long tc[4] = {0, 4, 7, 9};
    EXPECT_EQ(wq.element_addr(4, c, &ir), qt->element_addr(4, tc, nullptr));
    EXPECT_EQ(ir.entry, qt->interface().entry);
    EXPECT_EQ(ir.obj, qt->interface().obj);
    // Neither form of set_dims resizes the window. Both report success, and dim 1 is still 7
    // afterwards although the target has 12 rows.
    EXPECT_EQ(wq.set_dims(static_cast<const unsigned *>(nullptr)), 0);
    EXPECT_EQ(wq.set_dims(*qt), 0);
    EXPECT_EQ(wq.dim(1), 7u);
    EXPECT_EQ(wq.get_dynamic_state(), DynamicStatus::Full);
    TileBuf buf(0x66);
    // A window hands back the buffer unfilled, even with TILE_FORCE_COPY, so it serves as the
    // destination of a copy and not as its source.
    EXPECT_EQ(wq.read_tile(TILE_FORCE_COPY, buf.data(), 0, 0, 0, 0), buf.data());
    for (unsigned i = 0; i < kTileBytes; ++i)
        ASSERT_EQ(buf.data()[i], 0x66);
    // Default-constructed windows are enough here, as the support bits depend on the type and not
    // on setup.
    EXPECT_EQ(tileExt::TileStoreWindowTensor<DType::QUInt16>().tile_support_bits(), 0x12u);
    EXPECT_EQ(tileExt::TileStoreWindowTensor<DType::Float32>().tile_support_bits(), 0x14u);

    // Copying a crouton by tiles into the window fills exactly the window of the target.
    for (unsigned i = 0; i < 3; ++i) {
        const TileType &ct = kCroutonTypes[i], &ft = kFlatTypes[i];
        SCOPED_TRACE(ct.name);
        const unsigned s = ct.elem;
        // The source has the window's dims because it also serves as the extent argument below.
        // Its pad offsets keep its tiles off the block grid.
        CroutonTensor src(g, ct, E, {0, 1, 3, 0});
        src.fill_padded([&] { return value_for(rng, s); });
        FlatTensor target(g, ft, F);
        target.fill([&] { return value_for(rng, s); });
        std::vector<std::uint32_t> before;
        // There is no batch loop, as the target has a single batch and the window starts at it.
        for (long y = 0; y < long(F[1]); ++y)
            for (long x = 0; x < long(F[2]); ++x)
                for (long z = 0; z < long(F[3]); ++z)
                    before.push_back(load(target.at(0, y, x, z), s));
        std::unique_ptr<Tensor> w;
        if (s == 1) w = window_tensor<DType::QUInt8>(*target.t, *src.t, offset, full);
        if (s == 2) w = window_tensor<DType::QUInt16>(*target.t, *src.t, offset, full);
        if (s == 4) w = window_tensor<DType::Float32>(*target.t, *src.t, offset, full);
        EXPECT_EQ(copy_by_tiles(s, *w, *src.t), 0);
        std::size_t n = 0;
        for (long y = 0; y < long(F[1]); ++y)
            for (long x = 0; x < long(F[2]); ++x)
                for (long z = 0; z < long(F[3]); ++z, ++n) {
                    const long wy = y - O[1], wx = x - O[2], wz = z - O[3];
                    const bool in =
                        wy >= 0 && wy < long(E[1]) && wx >= 0 && wx < long(E[2]) && wz >= 0 && wz < long(E[3]);
                    // Inside the window the source element is expected at window coordinates; for
                    // example, target (0, 3, 5, 6) takes source (0, 0, 0, 0).
                    const std::uint32_t want = in ? load(src.at(0, wy, wx, wz), s) : before[n];
                    ASSERT_EQ(load(target.at(0, y, x, z), s), want) << y << " " << x << " " << z;
                }
        EXPECT_TRUE(target.intact());
    }
}

// --- tensor utilities ---

TEST(TensorUtility, CheckDimsReportsTheFirstDifference) {
    Graph g;
    // b has another element type but equal dims, and still compares equal; c differs from a in dim
    // 2 alone.
    FlatTensor a(g, kFlatTypes[0], {1, 2, 3, 4}), b(g, kFlatTypes[2], {1, 2, 3, 4}), c(g, kFlatTypes[0], {1, 2, 5, 4});
    TensorShape<3> s3(nullptr, output_def({1, 2, 3, 0}, DType::UNKNOWN), g);
    // The capture opens before the first check, so the empty log below shows that equal dims
    // report nothing.
    tt::LogCapture log;
    EXPECT_EQ(kxn::check_dims(*a.t, *b.t), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(kxn::check_dims(s3, *a.t), 31);
    EXPECT_TRUE(log.contains("tensor_utility:19::ERROR:rank don't match lhs=3 rhs=4\n")) << log.all();
    EXPECT_EQ(kxn::check_dims(*a.t, *c.t), 2);
    EXPECT_TRUE(log.contains("tensor_utility:25::ERROR:dim=2 lhs[dim]=3 rhs[dim=5]\n")) << log.all();
}

TEST(TensorUtility, CopyReshapesInLogicalOrderThroughBothInterfaces) {
    Graph g;
    const auto &qdesc = type_desc("QuantUint8");
    auto src = qdesc.make(nullptr, output_def({1, 2, 3, 4}, DType::QUInt8, 3, 0.5f), g);
    Guarded sbuf(24);
    src->set_raw_data_despite_danger(sbuf.data());
    for (unsigned i = 0; i < 24; ++i)
        sbuf.data()[i] = static_cast<unsigned char>(10 + i);
    // The destination also has 24 elements, but h and w of the source are folded into one axis: 2
    // * 3 = 6.
    FlatTensor dst(g, {"PlainFloat", false, 4}, {1, 6, 1, 4});
    kxn::tensor_copy_4d(*dst.t, *src);
    for (unsigned i = 0; i < 24; ++i) {
        float v;
        std::memcpy(&v, dst.buf->data() + 4 * i, 4);
        // Bytes 10 to 33 become 3.5 to 15. These are all multiples of 0.5, which a float holds
        // exactly, so exact comparison works.
        EXPECT_EQ(v, 0.5f * (float(10 + i) - 3)) << i;
    }
    // Source element (0, 1, 2, 3) lands at (0, 5, 0, 3).
    float v;
    // Both coordinates have linear index 23: 1 * 12 + 2 * 4 + 3 in the source and 5 * 4 + 3 in the
    // destination. The value is 0.5 * (33 - 3) = 15.
    std::memcpy(&v, dst.at(0, 5, 0, 3), 4);
    EXPECT_EQ(v, 0.5f * (float(sbuf.data()[12 + 8 + 3]) - 3));

    // And back: floats quantized with the destination's scale and offset.
    auto back = qdesc.make(nullptr, output_def({1, 2, 3, 4}, DType::QUInt8, 3, 0.5f), g);
    Guarded bbuf(24);
    back->set_raw_data_despite_danger(bbuf.data());
    kxn::tensor_copy_4d(*back, *dst.t);
    // The round trip is exact since each float is a whole number of quantization steps: 15 / 0.5 +
    // 3 gives 33 again.
    EXPECT_EQ(std::memcmp(bbuf.data(), sbuf.data(), 24), 0);
    EXPECT_TRUE(dst.intact());
    EXPECT_TRUE(bbuf.intact());
}

TEST(TensorUtility, CopyRefusesADestinationOfAnotherSize) {
    Graph g;
    FlatTensor src(g, kFlatTypes[2], {1, 2, 3, 4});
    // A nonzero fill, so that any element copied before the refusal would stand out against the
    // zeros expected in the destination.
    src.fill([] { return 7u; });
    for (const std::array<unsigned, 4> &dims :
         {std::array<unsigned, 4>{1, 2, 3, 3}, std::array<unsigned, 4>{1, 2, 3, 5}}) {
        // The source has 24 elements; these destinations have 18 and 30, so both too small and too
        // large are refused.
        FlatTensor dst(g, kFlatTypes[2], dims);
        tt::LogCapture log;
        EXPECT_THROW(kxn::tensor_copy_4d(*dst.t, *src.t), std::length_error);
        // The size check has to come before the first store: the whole destination must still be
        // zero after the throw.
        for (std::size_t i = 0; i < dst.buf->size(); ++i)
            ASSERT_EQ(dst.buf->data()[i], 0);
        EXPECT_FALSE(log.lines().empty());
        EXPECT_TRUE(dst.intact());
    }
}

} // namespace
