// The fixed-ratio cubic kernels against their scalar references on every compiled target, at every phase
// and with output heights that are not a multiple of any row group; within a few codes of the float
// cubic convolution at the same coordinates; and the named cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "models/resize_model.h"
#include "ops/resize/resizecubic.h"
#include "resize/resize_cubic.h"
#include "support/crouton_blocks.h"

namespace {

using fx::CroutonBlocks;
using kernel_test::seeded_rng;
using Fn = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *, const kxn::resize_cubic_params *);

// The fixed-point kernel and its scalar reference share one signature, so a single call helper can
// run either. The ratio r bounds the output extents and divides output positions, while hpc
// selects the half-pixel formula in the float check. A wrong flag here would shift the expected
// coordinates, not the kernel's.
struct Kernel {
    const char *name;
    Fn fast, ref;
    unsigned r;
    bool hpc;
};
const Kernel kKernels[] = {
    {"x2", resizecubic_h_x2, kxn::ref::resizecubic_h_x2, 2, false},
    {"x2_hpc", resizecubic_h_x2_hpc, kxn::ref::resizecubic_h_x2_hpc, 2, true},
    {"x4", resizecubic_h_x4, kxn::ref::resizecubic_h_x4, 4, false},
    {"x4_hpc", resizecubic_h_x4_hpc, kxn::ref::resizecubic_h_x4_hpc, 4, true},
};

KERNEL_TARGET_SUITE(ResizeCubicKernels);

TEST_P(ResizeCubicKernels, EqualTheirReferencesAndTheFloatConvolution) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        // Odd rounds use 40 channels, which spill into a second 32-deep block; even rounds other
        // than 0 use 3, which leave one block mostly empty.
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            std::uint32_t h = any(1, 10), w = any(1, 10), d = round % 2 ? 40 : 3;
            // Up to three output rows and columns beyond r times the input make the last samples
            // lie past the input's edge, where the neighbours must clamp.
            std::uint32_t ho = any(1, k.r * h + 3), wo = any(1, k.r * w + 3);
            // Round 0 pins an exact full-scale resize, 3x4 to 6x8 for x2 and to 12x16 for x4, so
            // that this plain shape is covered whatever the generator draws.
            if (round == 0) h = 3, w = 4, d = 40, ho = k.r * 3, wo = k.r * 4;
            const float a = round % 3 == 0 ? -0.75f : round % 3 == 1 ? -0.5f : -1.5f;
            const kxn::resize_cubic_params p =
                kxn::resize_cubic::params(a, 1.0f, 30000, 30000, std::int32_t(any(0, 2)));
            CroutonBlocks in(2, h, w, d, 0);
            // Codes stay within 5000 of the zero point 30000. At a = -1.5 and t = 0.5 the weight
            // magnitudes total 1.75 per axis, so overshoot reaches about 5000 x 1.75 x 1.75 =
            // 15313 and no result saturates; saturation is covered by the whole-range test.
            for (std::uint32_t r = 0; r < in.rows(); ++r)
                for (std::uint32_t c = 0; c < in.cols(); ++c)
                    for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                        in.set(r, c, ch, any(25000, 35000));
            // Both runs start from identical 0xA5 blocks with eight spare rows and columns, but
            // the descriptor covers just ho by wo. Comparing the full byte buffers therefore also
            // catches a stray write by one of the two.
            auto call = [&](bool fast) {
                CroutonBlocks out(2, ho + 8, wo + 8, d, 0xA5);
                const kxn::crouton_desc od = out.desc(wo, ho, d), id = in.desc(w, h, d);
                (fast ? k.fast : k.ref)(&od, &id, &p);
                return out;
            };
            const CroutonBlocks fast = call(true), ref = call(false);
            ASSERT_EQ(fast.bytes(), ref.bytes());
            for (std::uint32_t y = 0; y < ho; ++y)
                for (std::uint32_t x = 0; x < wo; ++x) {
                    // For x2, output 0 lies at -0.25 with half-pixel centres and at 0 without; for
                    // plain x4, output 3 lies at 0.75. The row offset moves rows alone, as columns
                    // start from 0.
                    auto coord = [&](double origin, std::uint32_t o) {
                        return k.hpc ? origin + (o + 0.5) / k.r - 0.5 : origin + double(o) / k.r;
                    };
                    const double cy = coord(p.row_offset, y), cx = coord(0, x);
                    // Floor rather than a cast matters for negative coordinates: -0.25 must give
                    // index -1 and t = 0.75, where truncation would give index 0 and t = -0.25.
                    const double fy = std::floor(cy), fx_ = std::floor(cx);
                    for (std::uint32_t ch : {0u, 1u}) {
                        // Sums the 4x4 neighbourhood from index floor - 1 to floor + 2, clamped to
                        // the input. The zero point comes off before weighting and is added back
                        // to the scaled sum afterwards.
                        double v = 0;
                        for (int i = 0; i < 4; ++i)
                            for (int j = 0; j < 4; ++j)
                                v += fx::resize::keys_weight(i, a, cy - fy) * fx::resize::keys_weight(j, a, cx - fx_) *
                                     (double(in.get(std::uint32_t(std::clamp<long>(long(fy) - 1 + i, 0, h - 1)),
                                                    std::uint32_t(std::clamp<long>(long(fx_) - 1 + j, 0, w - 1)), ch)) -
                                      30000);
                        // The factor mirrors how params holds a ratio of 1. Over the 15313 the sum
                        // can reach here it moves the result by less than half a code.
                        const double want = 30000 + v * 32767.0 / 32768.0;
                        ASSERT_NEAR(double(fast.get(y, x, ch)), std::clamp(want, 0.0, 65535.0), 3.0) << y << "," << x;
                    }
                }
            // Nothing past the view.
            const CroutonBlocks untouched(2, ho + 8, wo + 8, d, 0xA5);
            // Byte equality alone would miss a stray write made identically by both kernels, so
            // the surroundings are also compared with blocks that no kernel has touched.
            for (std::uint32_t y = 0; y < fast.rows(); ++y)
                for (std::uint32_t x = 0; x < fast.cols(); ++x)
                    if (y >= ho || x >= wo) {
                        ASSERT_EQ(fast.get(y, x, 0), untouched.get(y, x, 0)) << y << "," << x;
                    }
        }
    }
}

TEST(ResizeCubicParams, NamedCases) {
    // The expected values satisfy a_q = a x 2^s: -0.75 x 4096 = -3072. The magnitude 0.75 has
    // binary exponent -1, and 11 less -1 gives the shift of 12.
    const kxn::resize_cubic_params p = kxn::resize_cubic::params(-0.75f, 1.0f, 0, 0, 0);
    EXPECT_EQ(p.s, 12);
    EXPECT_EQ(p.a_q, -3072);
    EXPECT_EQ(p.m, 32767); // a ratio of exactly 1 scales by 32767 / 32768
    EXPECT_EQ(p.lsh, 0);
    // A larger coefficient gets a smaller shift and lands on the same a_q, -3 x 1024 = -3072. The
    // ratio is m x 2^lsh / 32768, here 24576 x 4 / 32768 = 3.
    const kxn::resize_cubic_params big = kxn::resize_cubic::params(-3.0f, 3.0f, 0, 0, 0);
    EXPECT_EQ(big.s, 10); // 11 less the exponent 1
    EXPECT_EQ(big.a_q, -3072);
    EXPECT_EQ(big.m, 24576); // 3 x 2^13
    EXPECT_EQ(big.lsh, 2);
    // The scales are input over output, so 0.5 means x2. The third argument separates the plain
    // form (0) from the half-pixel one (1 and 2 here), and unequal scales match no fixed-ratio
    // kernel.
    EXPECT_EQ(kxn::resize_cubic::choose(0.5f, 0.5f, 0), kxn::resize_cubic::CubicKernel::x2);
    EXPECT_EQ(kxn::resize_cubic::choose(0.5f, 0.5f, 1), kxn::resize_cubic::CubicKernel::x2_hpc);
    EXPECT_EQ(kxn::resize_cubic::choose(0.25f, 0.25f, 2), kxn::resize_cubic::CubicKernel::x4_hpc);
    EXPECT_EQ(kxn::resize_cubic::choose(0.5f, 0.25f, 0), kxn::resize_cubic::CubicKernel::none);
}

// Codes over the whole 16-bit range, alternating extremes where the cubic overshoots most, under zero
// points, coefficients and ratios whose sums stay within 32 bits and ones whose sums do not (the fast forms
// then take wider arithmetic): the codes equal the references' in every case, saturation included.
TEST_P(ResizeCubicKernels, EqualTheirReferencesOverTheWholeRange) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        float a, ratio;
        std::int32_t in_offset, out_offset;
    };
    const Case cases[] = {
        {-0.75f, 1.0f, 0, 0},         {-0.75f, 1.0f, 32768, 32768},     {-0.5f, 0.4f, 65535, 0},
        {-0.75f, 3.0f, 32768, 1000},  {-3.0f, 1.0f, 0, 65535},          {0.9f, 1.0f, 20000, -5},
        {-20.0f, 1.0f, 30000, 30000}, {-0.75f, 1.0f, -2000000000, 0},   {-0.75f, 1.0f, 0, INT32_MIN},
        {-0.75f, 200.0f, 32768, 7},   {-1.0f, 1.0f, 40000, 2000000000}, {-0.01f, 0.9999f, 1, 65534},
    };
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.a << " " << c.ratio << " " << c.in_offset << " " << c.out_offset);
            // The output runs one row past r times the input and stops one column short of it:
            // 11x13 for x2, 21x27 for x4. Neither extent is a multiple of four, so partial groups
            // occur on both axes.
            const std::uint32_t h = 5, w = 7, d = 40, ho = k.r * h + 1, wo = k.r * w - 1;
            CroutonBlocks in(2, h, w, d, 0);
            // Channels 0 to 7 form a checkerboard that flips between neighbouring rows, columns
            // and channels; the remaining channels hold random 16-bit codes.
            for (std::uint32_t r = 0; r < in.rows(); ++r)
                for (std::uint32_t x = 0; x < in.cols(); ++x)
                    for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                        in.set(r, x, ch, ch < 8 ? ((r + x + ch) % 2 ? 65535u : 0u) : rng() & 0xFFFF);
            const kxn::resize_cubic_params p = kxn::resize_cubic::params(c.a, c.ratio, c.in_offset, c.out_offset, 1);
            auto call = [&](bool fast) {
                CroutonBlocks out(2, ho + 8, wo + 8, d, 0xA5);
                const kxn::crouton_desc od = out.desc(wo, ho, d), id = in.desc(w, h, d);
                (fast ? k.fast : k.ref)(&od, &id, &p);
                return out;
            };
            ASSERT_EQ(call(true).bytes(), call(false).bytes());
        }
    }
}

// Row offset 4, x2 asymmetric: output row 0 reads rows 3 .. 6 at t = 0, which is row 4; one input row
// repeats itself.
TEST_P(ResizeCubicKernels, RowOffsetAndSingleRow) {
    CroutonBlocks in(2, 8, 4, 32, 0);
    // Thousands encode the row and tens the column, so a wrong result shows which axis was
    // misread.
    for (std::uint32_t r = 0; r < 8; ++r)
        for (std::uint32_t c = 0; c < 4; ++c)
            for (std::uint32_t ch = 0; ch < 32; ++ch)
                in.set(r, c, ch, 1000 * r + 10 * c);
    const kxn::resize_cubic_params p = kxn::resize_cubic::params(-0.75f, 1.0f, 0, 0, 4);
    CroutonBlocks out(2, 8, 8, 32, 0);
    const kxn::crouton_desc od = out.desc(8, 2, 32), id = in.desc(4, 8, 32);
    resizecubic_h_x2(&od, &id, &p);
    // Even output columns fall exactly on input columns. For column 0, 4000 x 65534 + 32768 =
    // 262168768, which shifted right by 16 gives 4000: the rounding term makes up for the 32767 /
    // 32768 scale.
    for (std::uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(out.get(0, 2 * c, 3), ((4000 + 10 * c) * 32767 * 2 + 32768) >> 16) << c;
    // The same blocks are described as one row high, so rows 1 to 7 still hold other values. With
    // row offset 4 each row index must clamp to 0, and a read beyond the described height would
    // make the output rows differ.
    const kxn::crouton_desc one = in.desc(4, 1, 32);
    CroutonBlocks o1(2, 8, 8, 32, 0);
    const kxn::crouton_desc od1 = o1.desc(8, 5, 32);
    resizecubic_h_x4_hpc(&od1, &one, &p);
    for (std::uint32_t r = 0; r < 5; ++r)
        EXPECT_EQ(o1.get(r, 0, 0), o1.get(0, 0, 0)) << r;
}

} // namespace
