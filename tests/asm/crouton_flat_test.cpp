/*
 * Checks that the kernels copying a region of crouton blocks into flat rows give the same bytes as
 * their scalar references, and that the references follow the block layouts. Blocks supplies
 * random source data and a descriptor for a region, Out catches writes around the destination, and
 * one geometry table drives both the byte and the halfword comparisons. Two further tests run
 * outside the target suite: one fills blocks through the layouts' in_block rule and checks the
 * flat result element by element, the other passes block heights that must leave the output
 * untouched.
 */
#include "crouton_flat/crouton_flat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/layout_crouton.h"

namespace {

using kernel_test::seeded_rng;

// A crouton batch of padded dims (H, W, D) whose blocks are separate allocations in shuffled order, so that
// only the table leads to them.
struct Blocks {
    unsigned bh, bw, H, W, D;
    // Owns the blocks; table only borrows them, so a descriptor is usable no longer than this
    // object lives.
    std::vector<std::unique_ptr<unsigned char[]>> storage;
    std::vector<void *> table;

    // h and w must be whole multiples of the block's sides and d of 32, because the block count
    // comes from truncating divisions.
    Blocks(unsigned block_h, unsigned block_w, unsigned h, unsigned w, unsigned d, std::mt19937 &rng)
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
    // Moves the table pointer to the block holding the start (ph, pw, pd), while the strides stay
    // those of the whole batch. With 8x8 blocks a 24x24x64 batch has db = 2 and rb = 6, so start
    // (8, 8, 32) is entry 6 + 2 + 1 = 9. The start has to be block-aligned, as the divisions drop
    // any remainder.
    kxn::CroutonDesc desc(unsigned ph, unsigned pw, unsigned pd, unsigned h, unsigned w, unsigned d) const {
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

// Start plus extent must stay within the padded H, W and D, or the descriptor would lead past the
// table.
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
};

// Output with guard bytes around it: a write outside the rows shows up there.
struct Out {
    std::vector<unsigned char> bytes;
    static constexpr std::size_t kGuard = 64;
    // The rows start out as 0xA5 too, so pitch gaps hold the same pattern as the guards; with n =
    // 0 just the 128 guard bytes remain.
    Out(std::size_t n) : bytes(n + 2 * kGuard, 0xA5) {}
    unsigned char *data() { return bytes.data() + kGuard; }
};

KERNEL_TARGET_SUITE(CroutonToFlat);

TEST_P(CroutonToFlat, BytesFastMatchesReference) {
    std::mt19937 rng = seeded_rng();
    for (unsigned bh : {8u, 2u}) {
        for (const Geometry &g : kGeometries) {
            // A block holds 64 pixels of 32 channels, so bh 8 gives 8 columns and bh 2 gives 32.
            const unsigned bw = 64 / bh;
            // Rounds up to whole blocks of the current shape: a width of 24 becomes 32 when bw is
            // 32.
            const unsigned H = (g.H + bh - 1) / bh * bh, W = (g.W + bw - 1) / bw * bw;
            // Column 8 is no block boundary when bw is 32, so the geometry starting there runs
            // only with bh 8.
            if ((g.ph % bh) != 0 || (g.pw % bw) != 0) continue;
            Blocks b(bh, bw, H, W, g.D, rng);
            const kxn::CroutonDesc desc = b.desc(g.ph, g.pw, g.pd, g.h, g.w, g.d);
            const std::size_t pitch = std::size_t(g.w) * g.d + g.extra_pitch;
            const std::size_t n = pitch * g.h;
            Out fast(n), ref(n);
            kxn::convert_from_crouton_b(fast.data(), desc, bh, pitch);
            kxn::ref::convert_from_crouton_b(ref.data(), desc, bh, pitch);
            EXPECT_EQ(fast.bytes, ref.bytes) << "bh " << bh << " region " << g.h << "x" << g.w << "x" << g.d;
        }
    }
}

TEST_P(CroutonToFlat, HalvesFastMatchesReference) {
    std::mt19937 rng = seeded_rng();
    for (const Geometry &g : kGeometries) {
        const unsigned W = (g.W + 3) / 4 * 4;
        Blocks b(8, 4, g.H, W, g.D, rng);
        // 16-bit blocks are half as wide, so start column 8 becomes 4, which is still the second
        // block column.
        const kxn::CroutonDesc desc = b.desc(g.ph, g.pw / 8 * 4, g.pd, g.h, g.w, g.d);
        const std::size_t pitch = std::size_t(g.w) * g.d + g.extra_pitch;
        // pitch counts elements while Out is sized in bytes, hence the factor 2.
        const std::size_t n = pitch * g.h * 2;
        Out fast(n), ref(n);
        kxn::convert_from_crouton_h(fast.data(), desc, pitch);
        kxn::ref::convert_from_crouton_h(ref.data(), desc, pitch);
        EXPECT_EQ(fast.bytes, ref.bytes) << "region " << g.h << "x" << g.w << "x" << g.d;
    }
}

// The reference against the layouts' own in-block rule: every element lands where the flat order puts it.
TEST(CroutonToFlatReference, FollowsTheLayoutsInBlockOrder) {
    // The region ends inside a block in all three directions, for both the 8-wide and the 4-wide
    // layout.
    const unsigned H = 16, W = 16, D = 64, h = 11, w = 13, d = 40;
    std::vector<std::uint16_t> code(std::size_t(H) * W * D);
    // Scrambles the index so that neighbouring elements tend to differ; the 8-bit half keeps just
    // the low byte.
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    auto value = [&](unsigned y, unsigned x, unsigned c) { return code[(std::size_t(y) * W + x) * D + c]; };

    // 8-bit.
    std::vector<std::vector<unsigned char>> b8((H / 8) * (W / 8) * (D / 32), std::vector<unsigned char>(2048));
    std::vector<void *> t8;
    for (auto &blk : b8)
        t8.push_back(blk.data());
    // Fills the padded extents, not just the region, so a wrong stride picks up some other
    // element's value instead of a zero.
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x)
            for (unsigned c = 0; c < D; ++c)
                b8[((y / 8) * (W / 8) + x / 8) * (D / 32) + c / 32][Ldefs::Crouton_8::in_block(y, x, c)] =
                    static_cast<unsigned char>(value(y, x, c));
    std::vector<unsigned char> o8(std::size_t(h) * w * d);
    kxn::ref::convert_from_crouton_b(o8.data(), {t8.data(), D / 32, (W / 8) * (D / 32), w, h, d}, 8, w * d);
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
    // Four-wide blocks double the row stride: (16 / 4) * 2 = 8 table entries, against 4 for the
    // bytes.
    kxn::ref::convert_from_crouton_h(o16.data(), {t16.data(), D / 32, (W / 4) * (D / 32), w, h, d}, w * d);

    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned c = 0; c < d; ++c) {
                // Both calls used a pitch of w * d, so the output is packed: element (1, 2, 3) is
                // at (13 + 2) * 40 + 3 = 603.
                const std::size_t at = (std::size_t(y) * w + x) * d + c;
                ASSERT_EQ(o8[at], static_cast<unsigned char>(value(y, x, c))) << y << "," << x << "," << c;
                ASSERT_EQ(o16[at], value(y, x, c)) << y << "," << x << "," << c;
            }
}

// None of these heights splits 64 pixels into whole columns: 0 has no quotient, 3 leaves a
// remainder and 64 / 128 is 0. Both forms share one output buffer.
TEST(CroutonToFlatReference, UnsupportedBlockHeightWritesNothing) {
    std::vector<unsigned char> blk(2048, 7);
    void *table[1] = {blk.data()};
    std::vector<unsigned char> out(256, 0);
    for (unsigned bh : {0u, 3u, 128u}) {
        kxn::convert_from_crouton_b(out.data(), {table, 1, 1, 8, 1, 32}, bh, 256);
        kxn::ref::convert_from_crouton_b(out.data(), {table, 1, 1, 8, 1, 32}, bh, 256);
    }
    // The block holds sevens and out starts at zero, so a single copied byte would fail this.
    EXPECT_EQ(out, std::vector<unsigned char>(256, 0));
}

} // namespace
