// The nearest-neighbour slice bodies against their scalar references on every compiled target and against an
// index model of the descriptors, into outputs of whole tiles (so the columns a body writes past the slice
// inside its last tile show).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "models/resize_array_tiles.h"
#include "resize/resize.h"

namespace {

using kernel_test::seeded_rng;

constexpr std::int64_t kOne = std::int64_t{1} << 32;

using fx::resize::ArrayTiles;
using Grid = fx::resize::Codes; // an output's w is whole tiles

std::uint32_t &at(Grid &g, unsigned b, unsigned h, unsigned w, unsigned d) {
    return g.v[((std::size_t(b) * g.h + h) * g.w + w) * g.d + d];
}

using Slice = fx::resize::NearSlice;

// The index of output o on an axis: floor((start + bias + o step) / 2^32) in exact arithmetic, clamped to
// [0, n - 1].
unsigned model_index(std::int64_t start, std::int64_t bias, std::int64_t step, unsigned o, unsigned n) {
    const __int128 c = __int128(start) + bias + __int128(step) * o;
    const __int128 q = c >= 0 ? c / (__int128(1) << 32) : -((-c + (__int128(1) << 32) - 1) / (__int128(1) << 32));
    return q < 0 ? 0u : q >= __int128(n) ? n - 1 : unsigned(q);
}

// The window of columns the slice reads: min(W, floor(largest column coordinate) + 2).
unsigned window_of(const Grid &in, const Slice &s) {
    const __int128 last = __int128(s.w_start) + __int128(s.w_step) * (s.out_w - 1);
    const __int128 top = last > s.w_start ? last : __int128(s.w_start);
    const __int128 fl = top >= 0 ? top >> 32 : -((-top + (__int128(1) << 32) - 1) >> 32);
    const __int128 n = fl + 2;
    return n > __int128(in.w) ? in.w : n < 1 ? 1u : unsigned(n);
}

Grid model(const Grid &in, const Slice &s, unsigned bytes) {
    const unsigned bw = 8 / bytes, n = window_of(in, s);
    Grid out{s.out_b, s.out_h, (s.out_w + bw - 1) / bw * bw, in.d, {}};
    out.v.assign(std::size_t(out.b) * out.h * out.w * out.d, 0xDEAD);
    // The 8-bit body fills columns up to a multiple of 4 with the last one; the 16-bit body zeroes the odd
    // last column's pair partner.
    const unsigned filled = bytes == 1 ? (s.out_w + 3) / 4 * 4 : s.out_w + s.out_w % 2;
    for (unsigned ob = 0; ob < out.b; ++ob) {
        const unsigned ib = in.b == s.out_b ? ob : model_index(s.b_start, 128, s.b_step, ob, in.b);
        for (unsigned r = 0; r < s.out_h; ++r) {
            const unsigned ih = model_index(s.h_start, 0x10000, s.h_step, r, in.h);
            for (unsigned j = 0; j < filled; ++j) {
                const unsigned jj = j < s.out_w ? j : s.out_w - 1;
                const unsigned iw = model_index(s.w_start, 0x10000, s.w_step, jj, n);
                for (unsigned k = 0; k < in.d; ++k)
                    at(out, ob, r, j, k) = bytes == 2 && j >= s.out_w ? 0 : in.at(ib, ih, iw, k);
            }
        }
    }
    return out;
}

Grid run(void (*body)(const kxn::ResizeNearArgs *), const Grid &in, const Slice &s, unsigned bytes,
         unsigned *reads = nullptr) {
    const unsigned bw = 8 / bytes;
    Grid out{s.out_b, s.out_h, (s.out_w + bw - 1) / bw * bw, in.d, {}};
    out.v.assign(std::size_t(out.b) * out.h * out.w * out.d, 0xDEAD);
    const ArrayTiles io(in, out, bytes);
    const kxn::ResizeNearArgs a = fx::resize::near_args(io, in, s, window_of(in, s));
    body(&a);
    if (reads != nullptr) *reads = io.reads;
    // Tile columns past the repeated or zeroed ones carry what the body's storage held: no one's to check.
    const unsigned filled = bytes == 1 ? (s.out_w + 3) / 4 * 4 : s.out_w + s.out_w % 2;
    for (unsigned b = 0; b < out.b; ++b)
        for (unsigned h = 0; h < out.h; ++h)
            for (unsigned w = filled; w < out.w; ++w)
                for (unsigned k = 0; k < out.d; ++k)
                    at(out, b, h, w, k) = 0xDEAD;
    return out;
}

Grid random_grid(std::mt19937 &rng, unsigned b, unsigned h, unsigned w, unsigned d, std::uint32_t top) {
    Grid g{b, h, w, d, {}};
    g.v.resize(std::size_t(b) * h * w * d);
    for (auto &x : g.v)
        x = std::uniform_int_distribution<std::uint32_t>(0, top)(rng);
    return g;
}

struct Body {
    const char *name;
    unsigned bytes, max_cols;
    void (*fast)(const kxn::ResizeNearArgs *);
    void (*ref)(const kxn::ResizeNearArgs *);
};
const Body kBodies[] = {
    {"u8", 1, kxn::kResizeMaxInColsU8, kxn::resize_near_slice_u8, kxn::ref::resize_near_slice_u8},
    {"u16", 2, kxn::kResizeMaxInColsU16, kxn::resize_near_slice_u16, kxn::ref::resize_near_slice_u16},
};

KERNEL_TARGET_SUITE(ResizeNearBodies);

// Random descriptors over odd depths and widths up to the body's limit, steps above and below one index,
// starts before and inside the window, batches kept, repeated and resampled.
TEST_P(ResizeNearBodies, EqualTheirReferencesAndTheIndexModel) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    for (const Body &body : kBodies) {
        SCOPED_TRACE(body.name);
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(round);
            const unsigned depth = round % 2 == 0 ? 40 : 3;
            const auto w = unsigned(round == 0 ? body.max_cols : any(1, body.max_cols)), h = unsigned(any(1, 19));
            const Grid in = random_grid(rng, unsigned(any(1, 3)), h, w, depth, body.bytes == 1 ? 255 : 65535);
            const auto wo = unsigned(any(1, 32));
            const std::int64_t w_step = any(0, std::int64_t(w) * kOne / wo);
            const Slice s{unsigned(any(1, 4)),
                          unsigned(any(1, 8)),
                          wo,
                          any(0, kOne),
                          any(0, kOne),
                          any(-kOne, std::int64_t(h) * kOne),
                          any(kOne / 8, 3 * kOne),
                          any(-kOne / 2, kOne),
                          w_step};
            const Grid fast = run(body.fast, in, s, body.bytes), ref = run(body.ref, in, s, body.bytes);
            ASSERT_EQ(fast.v, ref.v);
            ASSERT_EQ(fast.v, model(in, s, body.bytes).v);
        }
    }
}

// The edges that a walk over the slice gets wrong one way or another, each against the index model.
TEST_P(ResizeNearBodies, Edges) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        const char *what;
        unsigned b, h, w;
        Slice s;
    };
    const Case cases[] = {
        {"x2 upscale pairs rows", 1, 4, 8, {1, 8, 16, 0, 0, 0, kOne / 2, 0, kOne / 2}},
        // Plain integer column ratios: whole blocks copied as runs, what is left gathered.
        {"x1 from column 8 copies whole blocks", 1, 8, 40, {1, 8, 32, 0, 0, 0, kOne, 8 * kOne, kOne}},
        {"x4 repeats 4 rows and 4 columns", 1, 4, 16, {1, 8, 32, 0, 0, 0, kOne / 4, 2 * kOne, kOne / 4}},
        {"x8 fills blocks from one pixel", 1, 2, 8, {1, 8, 32, 0, 0, kOne, kOne / 8, 3 * kOne, kOne / 8}},
        {"x2 from column 1 is gathered", 1, 4, 24, {1, 8, 32, 0, 0, 0, kOne / 2, kOne, kOne / 2}},
        {"x2 from column 2: 8-bit gathered, 16-bit by pairs",
         1,
         4,
         24,
         {1, 8, 32, 0, 0, 0, kOne / 2, 2 * kOne, kOne / 2}},
        {"x2 Wo 14: whole blocks, then the rest", 1, 4, 8, {1, 7, 14, 0, 0, 0, kOne / 2, 0, kOne / 2}},
        {"x2 clamped at the window's end is gathered", 1, 4, 6, {1, 8, 16, 0, 0, 0, kOne / 2, 0, kOne / 2}},
        {"a start of -0.25 reads row 0", 1, 3, 4, {1, 3, 4, 0, 0, -kOne / 4, kOne, 0, kOne}},
        // 2 - 2^-24 plus the 2^-16 bias lies past 2.
        {"2 - 2^-24 reads index 2", 1, 4, 4, {1, 1, 1, 0, 0, 2 * kOne - 256, 0, 2 * kOne - 256, 0}},
        {"2 - 2^-26 reads index 2", 1, 4, 4, {1, 1, 1, 0, 0, 2 * kOne - 64, 0, 2 * kOne - 64, 0}},
        {"Ho 1 Wo 3 fills the tile's column 3", 1, 2, 5, {1, 1, 3, 0, 0, 0, kOne, 0, kOne}},
        {"odd Wo zeroes the pair partner", 1, 2, 5, {1, 2, 5, 0, 0, 0, kOne, 0, kOne}},
        {"rows past the input read the last", 1, 3, 4, {1, 8, 4, 0, 0, 2 * kOne, kOne, 0, kOne}},
        {"batch count kept maps each to itself", 3, 2, 4, {3, 2, 4, 0, 0, 0, kOne, 0, kOne}},
        {"plain batch descriptor reads batch 0", 2, 2, 4, {3, 2, 4, 0, 0, 0, kOne, 0, kOne}},
        {"batch step 0.5 gives 0, 0, 1, 1", 2, 2, 4, {4, 2, 4, 0, kOne / 2, 0, kOne, 0, kOne}},
        {"batch coordinate past the input reads the last", 2, 2, 4, {3, 1, 4, 0, 3 * kOne, 0, kOne, 0, kOne}},
    };
    for (const Body &body : kBodies)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(body.name) + " " + c.what);
            const Grid in = random_grid(rng, c.b, c.h, c.w, 40, body.bytes == 1 ? 255 : 65535);
            EXPECT_EQ(run(body.fast, in, c.s, body.bytes).v, model(in, c.s, body.bytes).v);
            EXPECT_EQ(run(body.ref, in, c.s, body.bytes).v, model(in, c.s, body.bytes).v);
        }
}

// Rows are fetched by tiles of up to 4 and reused: a x2 upscale of 4 rows into 8 reads each tile column once.
TEST_P(ResizeNearBodies, RowsAreReusedFromTheFetchedTiles) {
    std::mt19937 rng = seeded_rng();
    const Slice s{1, 8, 16, 0, 0, 0, kOne / 2, 0, kOne / 2};
    for (const Body &body : kBodies) {
        SCOPED_TRACE(body.name);
        const Grid in = random_grid(rng, 1, 4, 8, 64, 255);
        unsigned reads = 0;
        run(body.fast, in, s, body.bytes, &reads);
        EXPECT_EQ(reads, 2 * (8 / (8 / body.bytes))); // 2 channel groups, 8 columns in tiles of 8 / bytes
    }
}

} // namespace
