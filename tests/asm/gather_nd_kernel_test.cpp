/*
 * Builds random plans, index values and data, gives the same inputs to a kernel in kg and to its
 * namesake in kg::ref, and compares the whole output buffers, filler past the end included. The
 * tests share no state: each one starts its own generator, and the sequence of draws fixes its
 * data, so an added or moved rng() call changes every later case. Shapes are drawn first because
 * the index and output sizes follow from them. The copy kernel is called repeatedly until its sets
 * run out, while the others run once per case, with the pack fed by the gathered units.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "gather/gather.h"
#include "kernel_test_util.h"

// The gather-nd kernels against their scalar references, bit for bit: copy loops of every depth and
// component width with sets that leave the input at varied places, the 64-lane offsets of full and partial
// groups with negative and huge components, and crouton columns of whole and partial depth blocks. Output
// buffers end in a guard that must survive.

namespace {

using kernel_test::seeded_rng;
using u8 = unsigned char;
namespace kg = kxn::gather;

constexpr std::size_t kGuard = 64;

KERNEL_TARGET_SUITE(GatherNdKernels);

TEST_P(GatherNdKernels, CopySetsEqualTheReference) {
    auto rng = seeded_rng();
    for (unsigned trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        kg::gather_nd_plan p;
        for (unsigned i = 0; i < 4; ++i)
            p.in_dims[i] = 1 + rng() % 5;
        for (unsigned i = 0; i < 3; ++i)
            p.sets[i] = 1 + rng() % 4;
        p.depth = 1 + rng() % 4;
        p.index_bytes = rng() % 2 == 0 ? 1 : 4;
        p.elem_bytes = 1u << (rng() % 3);
        // Draws run from -1 to depth + 2, so some entries lie outside [0, depth). The cast comes
        // before the subtraction so that a draw of 0 becomes a signed -1 rather than a wrapped
        // unsigned value.
        for (unsigned e = 0; e < 4; ++e)
            p.src[e] = static_cast<std::int32_t>(rng() % (4 + p.depth)) - 1;
        // The slice is the product of the last s input dims: in_dims {3, 2, 4, 5} with s = 2 gives
        // 4 * 5 = 20 elements, and s = 0 leaves single elements.
        const unsigned s = rng() % 4;
        p.slice_elems = 1;
        for (unsigned e = 4 - s; e < 4; ++e)
            p.slice_elems *= p.in_dims[e];
        const std::uint64_t sets = p.set_count();
        const std::uint64_t t = std::uint64_t{p.in_dims[0]} * p.in_dims[1] * p.in_dims[2] * p.in_dims[3];
        std::vector<u8> in(t * p.elem_bytes);
        for (auto &b : in)
            b = static_cast<u8>(rng());
        std::vector<std::int32_t> wide(sets * p.depth);
        std::vector<std::uint8_t> narrow(sets * p.depth);
        for (std::size_t i = 0; i < wide.size(); ++i) {
            // Mostly inside, sometimes past the dims, negative or large enough to wrap 32-bit offsets.
            const unsigned pick = rng() % 16;
            // Dims are at most 5, so a drawn 5 is already outside. 0x40000001 times a stride of 4
            // is 0x100000004, which 32-bit arithmetic would cut to 4, an offset that looks valid.
            // Bytes can't hold either special value, so the narrow list uses 255 instead.
            wide[i] = pick == 0 ? -1 : pick == 1 ? 0x40000001 : static_cast<std::int32_t>(rng() % 6);
            narrow[i] = static_cast<std::uint8_t>(pick == 0 ? 255 : rng() % 6);
        }
        const void *idx = p.index_bytes == 1 ? static_cast<const void *>(narrow.data()) : wide.data();
        const std::size_t out_bytes = sets * p.slice_elems * p.elem_bytes;
        std::vector<u8> fast(out_bytes + kGuard, 0xA5), ref(out_bytes + kGuard, 0xA5);
        // Compared only after a stop short of the last set, since a completed run has no failing
        // set to describe.
        std::int32_t cf[4] = {}, cr[4] = {};
        std::uint64_t first = 0, stop_f = 0, stop_r = 0;
        // Resume after each failing set as the legacy form does.
        while (first < sets) {
            stop_f = kg::gather_nd_copy_sets(in.data(), fast.data(), idx, p, first, cf);
            stop_r = kg::ref::gather_nd_copy_sets(in.data(), ref.data(), idx, p, first, cr);
            ASSERT_EQ(stop_f, stop_r);
            if (stop_f < sets) {
                for (unsigned e = 0; e < 4; ++e)
                    ASSERT_EQ(cf[e], cr[e]) << e;
            }
            // Skips the failing set. With 8 sets and a stop at 3 the next call starts at 4; a
            // return of 8 makes first 9 and ends the loop.
            first = stop_f + 1;
        }
        ASSERT_EQ(fast, ref);
    }
}

TEST_P(GatherNdKernels, GroupOffsetsEqualTheReference) {
    auto rng = seeded_rng();
    for (const std::uint32_t lanes : {64u, 6u, 33u, 1u})
        for (unsigned trial = 0; trial < 20; ++trial) {
            kg::gather_nd_group g;
            // Four component rows, enough for the largest depth, 70 apart so that a kernel
            // assuming a pitch of 64 lanes would read the wrong values.
            std::vector<std::int32_t> rows(4 * 70);
            for (auto &v : rows) {
                const unsigned pick = rng() % 8;
                v = pick == 0   ? -1
                    : pick == 1 ? static_cast<std::int32_t>(rng())
                                : static_cast<std::int32_t>(rng() % 100);
            }
            g.rows = rows.data();
            g.row_pitch = 70;
            g.lanes = lanes;
            g.depth = 1 + rng() % 4;
            g.first = rng() % 100;
            // Base and strides near the 32-bit limit make both versions wrap alike: 0xFFFFFF00
            // plus 256 is 0, and a component of 0x10000 times a stride of 0x10000 is 0 too.
            g.base = trial % 5 == 0 ? 0xFFFFFF00u : rng() % 1000;
            g.lane_stride = rng() % 3 == 0 ? 0 : rng() % 5000;
            for (auto &s : g.stride)
                s = trial % 7 == 0 ? 0x10000u : rng() % 4000;
            std::vector<std::uint32_t> fast(65, 0xDEADBEEF), ref(65, 0xDEADBEEF);
            kg::gather_nd_idxT_offsets(g, fast.data());
            kg::ref::gather_nd_idxT_offsets(g, ref.data());
            ASSERT_EQ(fast, ref) << lanes << " lanes, trial " << trial;
            // The comparison above would still pass if both versions wrote one lane too many, so
            // the first word after the lanes is checked by value.
            EXPECT_EQ(fast[lanes], 0xDEADBEEF);
        }
}

TEST_P(GatherNdKernels, CroutonColumnsEqualTheReference) {
    auto rng = seeded_rng();
    for (const std::uint32_t depth : {32u, 64u, 40u, 5u, 95u}) {
        SCOPED_TRACE(depth);
        kg::crouton_columns c;
        c.h_blocks = 2;
        c.w_blocks = 3;
        // Rounds up to whole blocks of 32: depth 40 takes 2 blocks, the second holding 8 channels,
        // and depth 95 takes 3.
        c.d_blocks = (depth + 31) / 32;
        c.depth = depth;
        const std::size_t nblocks = std::size_t{2} * c.h_blocks * c.w_blocks * c.d_blocks;
        // Owns the block memory that the pointer table refers to. It must not be resized once the
        // pointers are taken.
        std::vector<std::vector<u8>> storage(nblocks, std::vector<u8>(2048));
        std::vector<void *> blocks;
        for (auto &b : storage) {
            for (auto &x : b)
                x = static_cast<u8>(rng());
            blocks.push_back(b.data());
        }
        c.blocks = blocks.data();
        std::vector<std::int32_t> records;
        // The ranges fit the block counts: 16 over 2 h_blocks is 8, 6 over 3 w_blocks is 2, and 8
        // x 2 x 32 elements of 4 bytes fill the 2048 of a block. The fourth value is far outside
        // any of these ranges, so using it as a coordinate would show.
        for (unsigned r = 0; r < 9; ++r)
            records.insert(records.end(), {static_cast<std::int32_t>(rng() % 2), static_cast<std::int32_t>(rng() % 16),
                                           static_cast<std::int32_t>(rng() % 6), 0x7fffffff});
        const std::size_t out_bytes = std::size_t{9} * depth * 4;
        std::vector<u8> fast(out_bytes + kGuard, 0xA5), ref(out_bytes + kGuard, 0xA5);
        kg::gather_crouton_columns(fast.data(), c, records.data(), 9);
        kg::ref::gather_crouton_columns(ref.data(), c, records.data(), 9);
        ASSERT_EQ(fast, ref);
        for (std::size_t i = out_bytes; i < fast.size(); ++i)
            ASSERT_EQ(fast[i], 0xA5);
    }
}

} // namespace

namespace {

// Gather-elements units over every axis, odd counts (65: one step of 64 and one lane), 8- and 16-bit data
// and indices on both sides of the valid range; an input wider than the output in every dim, and a count
// that stops inside a row; the pack's low bytes.
KERNEL_TARGET_SUITE(GatherElementsKernels);

TEST_P(GatherElementsKernels, UnitsAndPackEqualTheReference) {
    auto rng = seeded_rng();
    for (const std::uint32_t depth : {65u, 1u, 64u, 130u, 7u})
        for (unsigned axis = 0; axis < 4; ++axis)
            for (const std::uint32_t es : {1u, 2u})
                for (const bool wider : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << depth << " " << axis << " " << es << " " << wider);
                    kg::gather_elements_geom ge;
                    const std::uint32_t od[4] = {2, 1, 3, depth};
                    // The gathered axis is always 2 longer than the output; the other dims grow by
                    // 1 only in the wider case. Depth 65 on axis 3 gives {2, 1, 3, 67}, or {3, 2,
                    // 4, 67} when wider.
                    for (unsigned k = 0; k < 4; ++k)
                        ge.out_dims[k] = od[k], ge.in_dims[k] = od[k] + (k == axis ? 2 : wider ? 1 : 0);
                    ge.axis = axis;
                    ge.in_elem_bytes = es;
                    const std::uint64_t in_n =
                        std::uint64_t{ge.in_dims[0]} * ge.in_dims[1] * ge.in_dims[2] * ge.in_dims[3];
                    ge.in_bytes = in_n * es;
                    std::vector<u8> in(ge.in_bytes);
                    for (auto &b : in)
                        b = static_cast<u8>(rng());
                    // For depth 65 the wider case drops 32 of 390 units, leaving 358: five full
                    // rows and 33 units of the sixth.
                    const std::uint64_t n = std::uint64_t{od[0]} * od[1] * od[2] * od[3] - (wider ? depth / 2 : 0);
                    std::vector<std::int32_t> idx(n);
                    const std::int32_t dim = static_cast<std::int32_t>(ge.in_dims[axis]);
                    // Spans -2 * dim to 2 * dim - 1, so a dim of 3 draws from -6 to 5.
                    for (auto &i : idx)
                        i = static_cast<std::int32_t>(rng() % (4 * dim)) - 2 * dim;
                    // Units are 16 bits wide for both element sizes, and the 8 extra ones reveal a
                    // write past n.
                    std::vector<std::uint16_t> fast(n + 8, 0xA5A5), ref(n + 8, 0xA5A5);
                    kg::gather_elements_units(fast.data(), in.data(), idx.data(), ge, n);
                    kg::ref::gather_elements_units(ref.data(), in.data(), idx.data(), ge, n);
                    ASSERT_EQ(fast, ref);
                    std::vector<u8> pf(n + 8, 0xA5), pr(n + 8, 0xA5);
                    kg::gather_elements_pack_low(pf.data(), fast.data(), n);
                    kg::ref::gather_elements_pack_low(pr.data(), fast.data(), n);
                    ASSERT_EQ(pf, pr);
                }
}

} // namespace
