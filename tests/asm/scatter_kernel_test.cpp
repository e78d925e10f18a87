/*
 * Feeds generated inputs to the scatter kernels and to their ks::ref counterparts and requires the
 * output buffers to match element for element. Each pair of buffers starts from the same fill
 * pattern, and most are longer than the extent handed to the kernel, so a write past the end by
 * one side alone fails the comparison. Real ratios pass through make_reduce_ratio or make_mult15
 * first, and both sides receive the same words; those words are the part checked against literal
 * values. Some buffers carry one stage's result into the next, so the order of calls inside a test
 * matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "kernel_test_util.h"
#include "scatter/scatter.h"

// The scatter kernels against their references, bit for bit: tuple offsets of every depth with windows
// and components on both sides of them, partial groups (only their tuples are read: the index buffer ends
// with them), slice copies that would pass the output and halfword scatters with -1 lanes.

namespace {

using kernel_test::seeded_rng;
namespace ks = kxn::scatter;

KERNEL_TARGET_SUITE(ScatterOffsetKernels);

// Runs two passes: random tables and tuples at each depth from 0 to 4, then fixed windows at the
// limits of int32. Both passes compare all 33 output entries, not just the lanes asked for.
TEST_P(ScatterOffsetKernels, TupleOffsetsEqualTheReference) {
    auto rng = seeded_rng();
    for (std::uint32_t depth = 0; depth <= 4; ++depth)
        for (const std::uint32_t lanes : {32u, 8u, 1u, 31u}) {
            // Depth and slice rank together never exceed the four dimensions of the tables: depth
            // 1 draws a rank from 0 to 3, depth 3 draws 0 or 1, and depth 4 leaves none.
            const std::uint32_t slice_rank = depth == 4 ? 0 : rng() % (5 - depth);
            ks::scatternd_tables t;
            for (unsigned k = 0; k < 4; ++k) {
                t.dims[k] = static_cast<std::int32_t>(1 + rng() % 6);
                // About two windows in three start at 0; the rest start anywhere from 0 to 19, so
                // components fall below, inside and above them.
                t.window_lo[k] = static_cast<std::int32_t>(rng() % 3 == 0 ? rng() % 20 : 0);
            }
            t.pitches[3] = 1;
            // Row-major pitches, built from the innermost dimension outwards because each one
            // needs its right neighbour: dims 2, 3, 4, 5 give pitches 60, 20, 5, 1.
            for (int k = 2; k >= 0; --k)
                t.pitches[k] = t.pitches[k + 1] * t.dims[k + 1];
            // Sized to exactly the tuples of the requested lanes. At depth 0 it is empty, so the
            // kernels get a pointer with no readable element behind it.
            std::vector<std::int32_t> idx(lanes * depth);
            for (auto &v : idx)
                v = static_cast<std::int32_t>(rng() % 30) - 3;
            // One entry more than a full group of 32. The 77s reveal any disagreement about
            // entries past the requested lanes, such as entries 8 to 32 when lanes is 8.
            std::vector<std::int32_t> fast(33, 77), ref(33, 77);
            ks::scatternd_tuple_offsets_x32(idx.data(), lanes, depth, slice_rank, t, fast.data());
            ks::ref::scatternd_tuple_offsets_x32(idx.data(), lanes, depth, slice_rank, t, ref.data());
            ASSERT_EQ(fast, ref) << depth << " " << lanes;
        }
    // Windows at the ends of the 32-bit range and an empty one, components at both extremes, a depth past
    // four: the bounds are exact, not wrapped.
    struct Extreme {
        std::int32_t lo, dim;
    };
    for (const Extreme w : {Extreme{INT32_MAX - 2, 6}, Extreme{INT32_MIN, 4}, Extreme{-5, 0}, Extreme{INT32_MAX, 1}})
        for (const std::uint32_t depth : {1u, 2u, 5u}) {
            ks::scatternd_tables t;
            // The pitches are 7, 1007, 2007 and 3007, unrelated to dims but different on each
            // axis, so a component multiplied by the wrong axis's pitch changes the offset. The
            // table has four entries even when depth is 5.
            for (unsigned k = 0; k < 4; ++k)
                t.dims[k] = w.dim, t.window_lo[k] = w.lo, t.pitches[k] = 1000 * static_cast<std::int32_t>(k) + 7;
            const std::int32_t pool[] = {INT32_MIN, INT32_MIN + 3, -1, 0, 1, INT32_MAX - 2, INT32_MAX - 1, INT32_MAX};
            std::vector<std::int32_t> idx(20 * depth);
            for (std::size_t i = 0; i < idx.size(); ++i)
                idx[i] = pool[(i * 5 + i / 3) % 8];
            std::vector<std::int32_t> fast(33, 77), ref(33, 77);
            ks::scatternd_tuple_offsets_x32(idx.data(), 20, depth, 0, t, fast.data());
            ks::ref::scatternd_tuple_offsets_x32(idx.data(), 20, depth, 0, t, ref.data());
            ASSERT_EQ(fast, ref) << w.lo << " " << w.dim << " " << depth;
        }
}

KERNEL_TARGET_SUITE(ScatterKernels);

// Covers byte slices at three element sizes, then single halfwords. Offsets may repeat or overlap,
// so the kernels must leave the same final contents as the reference when several updates hit one
// place.
TEST_P(ScatterKernels, CopiesAndScattersEqualTheReference) {
    auto rng = seeded_rng();
    for (const std::size_t es : {1u, 2u, 4u}) {
        // In units of es bytes the output holds 300 and a slice takes 7, so 293 is the last start
        // that fits. The offsets drawn below reach 304, and about one in five is -1.
        const std::size_t out_bytes = 300 * es, slice = 7 * es;
        std::vector<std::int32_t> off(40);
        for (auto &o : off)
            o = rng() % 5 == 0 ? -1 : static_cast<std::int32_t>(rng() % 305);
        std::vector<std::uint8_t> upd(40 * slice);
        for (auto &u : upd)
            u = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> fast(out_bytes + 16, 0xA5), ref(fast);
        ks::scatternd_slice_copy(fast.data(), out_bytes, off.data(), 40, upd.data(), slice, slice, es);
        ks::ref::scatternd_slice_copy(ref.data(), out_bytes, off.data(), 40, upd.data(), slice, slice, es);
        ASSERT_EQ(fast, ref);
    }
    std::vector<std::int32_t> off(64);
    // Offsets reach 69 while the kernels are told the output has 66 halfwords. The buffers hold
    // 70, so a halfword wrongly stored at 66 to 69 lands in the padding and shows up as a
    // mismatch.
    for (auto &o : off)
        o = rng() % 6 == 0 ? -1 : static_cast<std::int32_t>(rng() % 70);
    std::vector<std::uint16_t> upd(64), fast(66 + 4, 0xA5A5), ref(fast);
    for (auto &u : upd)
        u = static_cast<std::uint16_t>(rng());
    // The 6-lane call continues on the buffers the 64-lane call filled. It changes them only where
    // a later lane had overwritten a target of the first six.
    for (const std::uint32_t lanes : {64u, 6u}) {
        ks::scatternd_halfword_scatter(fast.data(), 66, off.data(), lanes, upd.data());
        ks::ref::scatternd_halfword_scatter(ref.data(), 66, off.data(), lanes, upd.data());
        ASSERT_EQ(fast, ref);
    }
}

// The Q31 ratio words, and the accumulate and reduce stages against their references (whose product is
// exact) over codes that reach both ends of the output range.
TEST_P(ScatterKernels, AccumulateAndReduceEqualTheReference) {
    // The words stand for mult / 2^31 * 2^shift. For 1.5 that is 0.75 * 2, and for 4.0 it is 0.5 *
    // 8. The ratio 1.0 is the special case: it keeps shift 0 and takes the largest positive word,
    // just under 1, instead of 0.5 * 2.
    struct Ratio {
        float r;
        std::uint32_t shift, mult;
    };
    for (const Ratio x : {Ratio{1.0f, 0, 0x7FFFFFFFu}, Ratio{0.5f, 0, 1u << 30}, Ratio{4.0f, 3, 1u << 30},
                          Ratio{1.5f, 1, 0x60000000u}}) {
        const ks::reduce_ratio r = ks::make_reduce_ratio(x.r);
        EXPECT_EQ(r.shift, x.shift) << x.r;
        EXPECT_EQ(r.mult, x.mult) << x.r;
    }
    auto rng = seeded_rng();
    // An odd count, so the run cannot end on a vector boundary and the tail handling is exercised
    // as well.
    const std::size_t n = 333;
    std::vector<std::int32_t> acc(n);
    std::vector<std::uint8_t> d8(n);
    std::vector<std::uint16_t> d16(n);
    for (std::size_t i = 0; i < n; ++i) {
        acc[i] = static_cast<std::int32_t>(rng() % 2000) - 1000;
        d8[i] = static_cast<std::uint8_t>(rng());
        d16[i] = static_cast<std::uint16_t>(rng());
    }
    // The last two ratios exceed 2^31. As the fraction mult / 2^31 stays below 1, they cannot be
    // expressed with a shift of 31 or less.
    for (const float ratio : {1.0f, 0.37f, 2.5f, 1000.0f, 7.0e8f, 3.0e9f, 5.0e10f}) {
        const ks::reduce_ratio r = ks::make_reduce_ratio(ratio);
        std::vector<std::uint8_t> f8(n + 4, 0xA5), r8(f8);
        ks::scatternd_add_reduce_u32_to_u8(f8.data(), d8.data(), acc.data(), n, r.shift, r.mult, 17, 40);
        ks::ref::scatternd_add_reduce_u32_to_u8(r8.data(), d8.data(), acc.data(), n, r.shift, r.mult, 17, 40);
        ASSERT_EQ(f8, r8) << ratio;
        std::vector<std::uint16_t> f16(n + 4, 0xA5A5), r16(f16);
        ks::scatternd_add_reduce_u32_to_u16(f16.data(), d16.data(), acc.data(), n, r.shift, r.mult, 300, 9);
        ks::ref::scatternd_add_reduce_u32_to_u16(r16.data(), d16.data(), acc.data(), n, r.shift, r.mult, 300, 9);
        ASSERT_EQ(f16, r16) << ratio;
    }
    std::vector<std::int32_t> off(32);
    for (auto &o : off)
        o = rng() % 5 == 0 ? -1 : static_cast<std::int32_t>(rng() % 200);
    std::vector<std::uint8_t> u8(32 * 130);
    std::vector<std::uint16_t> u16(32 * 130);
    for (std::size_t i = 0; i < u8.size(); ++i)
        u8[i] = static_cast<std::uint8_t>(rng()), u16[i] = static_cast<std::uint16_t>(rng());
    std::vector<std::int32_t> fa(300, 5), ra(fa);
    ks::scatternd_add_u8_to_u32(fa.data(), 290, off.data(), 32, u8.data(), 130, 7);
    ks::ref::scatternd_add_u8_to_u32(ra.data(), 290, off.data(), 32, u8.data(), 130, 7);
    ASSERT_EQ(fa, ra);
    // Adds onto the sums left by the 8-bit stage, so this stage starts from varied accumulators
    // instead of a constant fill.
    ks::scatternd_add_u16_to_u32(fa.data(), 290, off.data(), 32, u16.data(), 130, 30000);
    ks::ref::scatternd_add_u16_to_u32(ra.data(), 290, off.data(), 32, u16.data(), 130, 30000);
    ASSERT_EQ(fa, ra);
    // Equality alone would not notice both sides writing past element 290, so the ten spare
    // elements are checked against their initial value.
    for (std::size_t i = 290; i < 300; ++i)
        ASSERT_EQ(fa[i], 5);
}

// Inverse run copies with positive and negative pitches, and summed rows of 8-, 16-bit and fp16 codes
// with offsets and ratios on both sides of 1.
TEST_P(ScatterKernels, InverseRunsAndSumsEqualTheReference) {
    auto rng = seeded_rng();
    std::vector<std::uint8_t> src(64 * 10);
    for (auto &b : src)
        b = static_cast<std::uint8_t>(rng());
    for (const std::ptrdiff_t pitch : {std::ptrdiff_t{10}, std::ptrdiff_t{30}, std::ptrdiff_t{-20}}) {
        // A negative pitch walks backwards, so it needs a start near the end of the source: from
        // byte 600 the runs begin at 600, 580, 560 and so on. Starting at byte 0 would step in
        // front of the buffer.
        const unsigned char *from = pitch < 0 ? src.data() + 60 * 10 : src.data();
        std::vector<std::uint8_t> f(5 * 10 + 4, 0xA5), r(f);
        ks::scatter_run_copy(f.data(), from, 10, 5, pitch);
        ks::ref::scatter_run_copy(r.data(), from, 10, 5, pitch);
        ASSERT_EQ(f, r) << pitch;
    }
    const std::size_t elems = 130;
    std::vector<std::uint8_t> d8(elems), u8(9 * elems);
    std::vector<std::uint16_t> d16(elems), u16(9 * elems), h16(elems), hu(9 * elems);
    for (auto &x : d8)
        x = static_cast<std::uint8_t>(rng());
    for (auto &x : u8)
        x = static_cast<std::uint8_t>(rng());
    for (auto &x : d16)
        x = static_cast<std::uint16_t>(rng());
    for (auto &x : u16)
        x = static_cast<std::uint16_t>(rng());
    for (auto &x : h16)
        x = static_cast<std::uint16_t>(0x3000 + rng() % 0x1800);
    for (auto &x : hu)
        x = static_cast<std::uint16_t>((rng() % 2 ? 0x8000 : 0) | (0x2000 + rng() % 0x2000));
    // Row numbers into the nine update rows, of which the first k are used: none, row 3 alone, or
    // all five. Row 3 appears twice and must count twice; row 8 is the last one stored.
    const std::vector<std::int32_t> list = {3, 0, 8, 3, 5};
    for (const float ratio : {1.0f, 0.3f, 2.0f, 7.5f, 3.0e9f})
        for (const std::uint32_t k : {0u, 1u, 5u}) {
            const ks::reduce_ratio q = ks::make_reduce_ratio(ratio);
            std::vector<std::uint8_t> f8(elems + 4, 0xA5), r8(f8);
            ks::scatter_inverse_sum_u8(f8.data(), d8.data(), u8.data(), elems, list.data(), k, q.shift, q.mult, 7, 30);
            ks::ref::scatter_inverse_sum_u8(r8.data(), d8.data(), u8.data(), elems, list.data(), k, q.shift, q.mult, 7,
                                            30);
            ASSERT_EQ(f8, r8) << ratio << " " << k;
            std::vector<std::uint16_t> f16(elems + 4, 0xA5A5), r16(f16);
            ks::scatter_inverse_sum_u16(f16.data(), d16.data(), u16.data(), elems, list.data(), k, q.shift, q.mult, 900,
                                        4);
            ks::ref::scatter_inverse_sum_u16(r16.data(), d16.data(), u16.data(), elems, list.data(), k, q.shift, q.mult,
                                             900, 4);
            ASSERT_EQ(f16, r16) << ratio << " " << k;
            std::vector<std::uint16_t> fh(elems + 4, 0xA5A5), rh(fh);
            // Floating-point addition is not associative, so matching bit for bit means the kernel
            // has to round as the reference does, not merely add the same rows.
            ks::scatter_inverse_sum_f16(fh.data(), h16.data(), hu.data(), elems, list.data(), k);
            ks::ref::scatter_inverse_sum_f16(rh.data(), h16.data(), hu.data(), elems, list.data(), k);
            ASSERT_EQ(fh, rh) << k;
        }
}

// The width conversions over odd counts and codes at both ends of int32, against the exact Q31 product.
TEST_P(ScatterKernels, WidthConversionsEqualTheReference) {
    auto rng = seeded_rng();
    const std::size_t n = 131;
    std::vector<std::int32_t> x(n);
    std::vector<std::uint16_t> h(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The test for 17 comes first, so element 0 is INT32_MAX although 13 divides it too; 13,
        // 26 and so on get INT32_MIN. The others lie between -50000 and 149999.
        x[i] = i % 17 == 0 ? INT32_MAX : i % 13 == 0 ? INT32_MIN : static_cast<std::int32_t>(rng() % 200000) - 50000;
        h[i] = static_cast<std::uint16_t>(rng());
    }
    // INT32_MAX times 4.0e10 is about 8.6e19, beyond even a signed 64-bit integer, so the large
    // ratios push the extreme inputs far outside both output widths.
    for (const float m : {1.0f, 0.5f, 4.0f, 0.0123f, 300.0f, 7.0e8f, 1.5e9f, 4.0e10f}) {
        const ks::reduce_ratio r = ks::make_reduce_ratio(m);
        std::vector<std::uint16_t> f16(n + 3, 0xA5A5), r16(f16);
        ks::scatter_requant_32_to_16(f16.data(), x.data(), n, r.shift, r.mult, 12);
        ks::ref::scatter_requant_32_to_16(r16.data(), x.data(), n, r.shift, r.mult, 12);
        ASSERT_EQ(f16, r16) << m;
        std::vector<std::uint8_t> f8(n + 3, 0xA5), r8(f8);
        ks::scatter_requant_32_to_8(f8.data(), x.data(), n, r.shift, r.mult, 3);
        ks::ref::scatter_requant_32_to_8(r8.data(), x.data(), n, r.shift, r.mult, 3);
        ASSERT_EQ(f8, r8) << m;
    }
    std::vector<std::int32_t> w(n + 2, 7), rw(w);
    ks::scatter_widen_u16_to_u32(w.data(), h.data(), n);
    ks::ref::scatter_widen_u16_to_u32(rw.data(), h.data(), n);
    ASSERT_EQ(w, rw);
    std::vector<std::uint8_t> b(n);
    for (auto &v : b)
        v = static_cast<std::uint8_t>(rng());
    std::vector<std::uint16_t> wf(n + 2, 7), wr(wf);
    ks::scatter_widen_u8_to_u16(wf.data(), b.data(), n);
    ks::ref::scatter_widen_u8_to_u16(wr.data(), b.data(), n);
    ASSERT_EQ(wf, wr);
}

// The scatter-elements kernels: multipliers of the 15-bit form, and replace, maximum and add against
// their references over odd shapes on every axis, targets past the output included.
TEST_P(ScatterKernels, ScatterElementsEqualTheReference) {
    // The expected words stand for mant / 2^15 * 2^ls / 2^rs. For 1.0 that is 0.5 * 2, so unlike
    // the Q31 form it has no special case; for 1/65536 it is 0.5 / 2^15.
    struct M {
        float m;
        std::uint32_t mant, ls, rs;
    };
    for (const M x : {M{1.0f, 0x4000, 1, 0}, M{0.75f, 0x6000, 0, 0}, M{1.0f / 65536.0f, 0x4000, 0, 15}}) {
        const ks::mult15 r = ks::make_mult15(x.m);
        EXPECT_EQ(r.mant, x.mant) << x.m;
        EXPECT_EQ(r.ls, x.ls) << x.m;
        EXPECT_EQ(r.rs, x.rs) << x.m;
    }
    auto rng = seeded_rng();
    const std::uint32_t idims[4] = {2, 3, 5, 7};
    // The output shape is 2x4x5x7 cut short by 9 elements, giving 271. Targets in the last row of
    // the full shape can therefore be past the end even with an index valid for its axis.
    const std::size_t n = 2 * 3 * 5 * 7, out_elems = 2 * 4 * 5 * 7 - 9;
    for (std::uint32_t axis = 0; axis < 4; ++axis) {
        ks::scatterel_geom g;
        for (unsigned k = 0; k < 4; ++k)
            g.idx_dims[k] = idims[k];
        g.axis = axis;
        g.pitches[3] = 1, g.pitches[2] = 7, g.pitches[1] = 35, g.pitches[0] = 140;
        g.first = axis == 2 ? 3 : 0;
        std::vector<std::int32_t> idx(n);
        std::vector<std::uint16_t> u16(n);
        std::vector<std::int32_t> u32(n);
        for (std::size_t p = 0; p < n; ++p) {
            // Indices run from -1 to 7, which leaves the valid range on each axis, the longest
            // having 7 entries. Repeated targets are likely, so the order of replacement matters.
            idx[p] = static_cast<std::int32_t>(rng() % 9) - 1;
            u16[p] = static_cast<std::uint16_t>(rng());
            u32[p] = static_cast<std::int32_t>(rng());
        }
        // Shortened by the starting position, so that on axis 2 positions 3 to 209 are covered and
        // the walk still ends with the 210-element index shape.
        const std::size_t lanes = n - g.first;
        std::vector<std::uint16_t> f(out_elems + 4, 0x1111), r(f), fs(64, 0), rs(64, 0);
        ks::scatterel_replace_u16(f.data(), out_elems, idx.data(), u16.data(), lanes, g);
        ks::ref::scatterel_replace_u16(r.data(), out_elems, idx.data(), u16.data(), lanes, g);
        ASSERT_EQ(f, r) << axis;
        const ks::mult15 m = ks::make_mult15(0.37f);
        // Works on the output of the replace stage, so the maximum is taken against codes already
        // scattered there. The contents left in fs and rs are compared too.
        ks::scatterel_max_u16(f.data(), out_elems, idx.data(), u16.data(), lanes, g, m, 100, 9, fs.data());
        ks::ref::scatterel_max_u16(r.data(), out_elems, idx.data(), u16.data(), lanes, g, m, 100, 9, rs.data());
        ASSERT_EQ(f, r) << axis;
        ASSERT_EQ(fs, rs) << axis;
        std::vector<std::int32_t> fa(out_elems + 4, 3), ra(fa);
        ks::scatterel_add_s32(fa.data(), out_elems, idx.data(), u32.data(), lanes, g, 7);
        ks::ref::scatterel_add_s32(ra.data(), out_elems, idx.data(), u32.data(), lanes, g, 7);
        ASSERT_EQ(fa, ra) << axis;
        std::vector<std::uint16_t> q(n + 2, 5), qr(q);
        ks::scatterel_requant_u16(q.data(), u16.data(), n, m, 300, 17);
        ks::ref::scatterel_requant_u16(qr.data(), u16.data(), n, m, 300, 17);
        ASSERT_EQ(q, qr);
        // Offsets at the ends of the 32-bit range: a code minus its offset does not fit 32 bits, and the
        // requantized value is still the exact one; multipliers with large left shifts.
        for (const std::int32_t off : {INT32_MIN + 7, INT32_MAX - 7})
            for (const float ratio : {0.37f, 3.0e4f, 6.0e11f}) {
                const ks::mult15 mm = ks::make_mult15(ratio);
                // With off at INT32_MIN + 7, code 65535 minus off is 2147549176, above INT32_MAX.
                // The margin of 7 also keeps -off representable, which it would not be for
                // INT32_MIN itself. The ratio 6.0e11 lies between 2^39 and 2^40, so a fraction
                // below 1 needs a left shift of 40.
                ks::scatterel_max_u16(f.data(), out_elems, idx.data(), u16.data(), lanes, g, mm, off, -off / 2,
                                      fs.data());
                ks::ref::scatterel_max_u16(r.data(), out_elems, idx.data(), u16.data(), lanes, g, mm, off, -off / 2,
                                           rs.data());
                ASSERT_EQ(f, r) << axis << " " << off << " " << ratio;
                ks::scatterel_requant_u16(q.data(), u16.data(), n, mm, off, off / 3);
                ks::ref::scatterel_requant_u16(qr.data(), u16.data(), n, mm, off, off / 3);
                ASSERT_EQ(q, qr) << off << " " << ratio;
            }
    }
}

} // namespace
