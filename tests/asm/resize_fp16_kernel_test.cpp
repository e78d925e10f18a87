// The fp16 crouton bilinear kernels against their scalar references on every compiled target (bit for
// bit: both take the project's Float16 steps), the fixed ratios also within fp16 rounding of the float
// bilinear value, and the named cases; no kernel writes outside its view's rows and columns.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "kxn/float16.h"
#include "resize/resize_fp16.h"
#include "support/crouton_blocks.h"

namespace {

using fx::CroutonBlocks;
using kernel_test::seeded_rng;

std::uint16_t h16(float v) {
    return Float16(v).bits;
}
float f32(std::uint32_t h) {
    return float(Float16::from_bits(std::uint16_t(h)));
}

using Fn = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::uint32_t, std::uint32_t);
template <void (*K)(const kxn::crouton_desc *, const kxn::crouton_desc *, std::uint32_t)>
void row_only(const kxn::crouton_desc *o, const kxn::crouton_desc *i, std::uint32_t r, std::uint32_t) {
    K(o, i, r);
}
struct Kernel {
    const char *name;
    Fn fast, ref;
    double ratio; // output per input
    bool half_pixel, copy;
};
const Kernel kKernels[] = {
    {"hf_x4", row_only<resizebilin_hf_x4>, row_only<kxn::ref::resizebilin_hf_x4>, 4, false, false},
    {"hf_x2", row_only<resizebilin_hf_x2>, row_only<kxn::ref::resizebilin_hf_x2>, 2, false, false},
    {"hf_hpc_x2", resizebilin_hf_hpc_x2, kxn::ref::resizebilin_hf_hpc_x2, 2, true, false},
    {"hf_x8", row_only<resizebilin_hf_x8>, row_only<kxn::ref::resizebilin_hf_x8>, 8, false, false},
    {"hf_xhalf", resizebilin_hf_xhalf, kxn::ref::resizebilin_hf_xhalf, 0.5, false, true},
};

struct Call {
    std::uint32_t in_h, in_w, depth, ho, wo, row = 0, col = 0;
};
CroutonBlocks run(const Kernel &k, bool fast, const CroutonBlocks &in, const Call &c) {
    CroutonBlocks out(2, c.ho + 8, c.wo + 8, c.depth, 0xA5);
    const kxn::crouton_desc od = out.desc(c.wo, c.ho, c.depth), id = in.desc(c.in_w, c.in_h, c.depth);
    (fast ? k.fast : k.ref)(&od, &id, c.row, c.col);
    return out;
}
CroutonBlocks random_input(std::mt19937 &rng, const Call &c) {
    CroutonBlocks in(2, c.in_h, c.in_w, c.depth, 0);
    std::uniform_real_distribution<float> v(-8.0f, 8.0f);
    for (std::uint32_t r = 0; r < in.rows(); ++r)
        for (std::uint32_t x = 0; x < in.cols(); ++x)
            for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                in.set(r, x, ch, h16(v(rng)));
    return in;
}

// Every kernel against its reference on rounds of random calls whose whole input comes from code().
template <class Code> void every_kernel_on(std::mt19937 &rng, int rounds, std::uint32_t depth, Code code) {
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            Call c{any(2, 12), any(2, 12), round % 2 == 0 ? depth : 32u, any(1, 40), any(1, 40)};
            c.row = any(0, c.in_h - 1);
            c.col = k.half_pixel || k.copy ? any(0, c.in_w - 1) : 0;
            CroutonBlocks in(2, c.in_h, c.in_w, c.depth, 0);
            for (std::uint32_t r = 0; r < in.rows(); ++r)
                for (std::uint32_t x = 0; x < in.cols(); ++x)
                    for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                        in.set(r, x, ch, code());
            const CroutonBlocks fast = run(k, true, in, c), ref = run(k, false, in, c);
            ASSERT_EQ(fast.bytes(), ref.bytes());
        }
    }
}

KERNEL_TARGET_SUITE(ResizeFp16Kernels);

// The source coordinate of output o: start + o / ratio (plain), or the half-pixel centre of the window
// (base + (o + 1/2) / 2 - 1/2 with base 0 for a start of 0, else start + 1); the float bilinear value there
// bounds the kernel within a few fp16 steps of the inputs' size.
TEST_P(ResizeFp16Kernels, EqualTheirReferencesAndTheFloatBlend) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 16; ++round) {
            SCOPED_TRACE(round);
            Call c{any(1, 12), any(1, 12), round % 2 == 0 ? 40u : 3u, any(1, 30), any(1, 30)};
            c.row = round % 4 == 0 ? 0 : any(0, c.in_h);
            c.col = k.half_pixel || k.copy ? (round % 4 == 0 ? 0 : any(0, c.in_w)) : 0;
            const CroutonBlocks in = random_input(rng, c);
            const CroutonBlocks fast = run(k, true, in, c), ref = run(k, false, in, c);
            ASSERT_EQ(fast.bytes(), ref.bytes());
            for (std::uint32_t r = 0; r < c.ho; ++r)
                for (std::uint32_t x = 0; x < c.wo; ++x) {
                    auto coord = [&](std::uint32_t start, std::uint32_t o) {
                        if (k.copy) return double(start) + 2.0 * o;
                        if (!k.half_pixel) return double(start) + o / k.ratio;
                        const double base = start == 0 ? 0 : start + 1.0;
                        return base + (o + 0.5) / 2 - 0.5;
                    };
                    auto taps = [](double v, std::uint32_t n, std::uint32_t &i0, std::uint32_t &i1) {
                        v = std::clamp(v, 0.0, double(n - 1));
                        i0 = std::uint32_t(v);
                        i1 = std::min(i0 + 1, n - 1);
                        return v - i0;
                    };
                    std::uint32_t r0, r1, c0, c1;
                    const double fy = taps(coord(c.row, r), c.in_h, r0, r1),
                                 fxx = taps(coord(c.col, x), c.in_w, c0, c1);
                    for (std::uint32_t ch : {0u, 1u}) {
                        auto p = [&](std::uint32_t y, std::uint32_t z) { return double(f32(in.get(y, z, ch))); };
                        const double top = p(r0, c0) + fxx * (p(r0, c1) - p(r0, c0));
                        const double bottom = p(r1, c0) + fxx * (p(r1, c1) - p(r1, c0));
                        const double want = top + fy * (bottom - top);
                        ASSERT_NEAR(f32(fast.get(r, x, ch)), want, 8 * 8.0 / 1024) << r << "," << x;
                    }
                }
        }
    }
}

// Codes of every kind: zeros of both signs, subnormals, powers of two and their neighbours (sums 12 binades
// apart), values near the largest finite one (sums and products that overflow), infinities, NaNs with
// payloads, and plain random patterns. The fast forms compute in other widths than the Float16 steps, so
// they must still give the same codes where those round twice, truncate or keep an operand as it stands.
TEST_P(ResizeFp16Kernels, EqualTheirReferencesOnEveryKindOfCode) {
    std::mt19937 rng = seeded_rng();
    const std::uint16_t kinds[] = {0x0000, 0x8000, 0x0001, 0x83FF, 0x0400, 0x3C00, 0xBC00, 0x3BFF, 0x1000,
                                   0x0C00, 0x7BFF, 0xFBFF, 0x7BFE, 0x7C00, 0xFC00, 0x7E00, 0x7D01, 0xFE5A};
    auto code = [&]() -> std::uint16_t {
        const std::uint32_t pick = rng() % 4;
        if (pick == 0) return kinds[rng() % std::size(kinds)];
        if (pick == 1) return static_cast<std::uint16_t>(rng());
        if (pick == 2) return static_cast<std::uint16_t>((rng() & 0x83FF) | ((rng() % 3) << 10)); // small
        return static_cast<std::uint16_t>((rng() & 0x8000) | (rng() % 5) | (0x1C00 + (rng() % 24) * 0x400));
    };
    every_kernel_on(rng, 24, 40, code);
}

// Finite inputs take float lanes that fall back on the Float16 steps lane group by lane group, so these
// pools sit where the float computation would differ unless the checks catch it: a power of two beside
// its lower neighbour (sums 12 binades apart, where the steps keep the larger operand), +0 beside -0,
// values whose products by the weights fall below 2^-14 (truncated by the steps) or just reach it,
// random normal values (products by 5/8 and 7/8 that the steps round twice), and, in the second pool,
// magnitudes above 2^14 whose differences overflow to infinity and then meet the other row (infinity
// less infinity). Each pool is the whole input, so that one call takes one road.
TEST_P(ResizeFp16Kernels, FloatLanesEqualTheStepsAtTheirLimits) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    struct Pool {
        const char *name;
        std::uint32_t top_exponent; // largest exponent field of the powers of two
        std::vector<std::uint16_t> extra;
    };
    const Pool pools[] = {
        {"at most 2^14",
         29,
         {0x0000, 0x8000, 0x0001, 0x8003, 0x03FF, 0x0400, 0x0401, 0x07FF, 0x0800, 0x0C00, 0x8C00, 0x1000, 0x13FF,
          0x7400, 0xF400, 0x73FF}},
        {"above 2^14", 30, {0x0000, 0x8000, 0x0001, 0x7BFF, 0xFBFF, 0x7401, 0xF800, 0x7800, 0x7A00, 0xFA00}},
    };
    for (const Pool &pool : pools) {
        SCOPED_TRACE(pool.name);
        auto code = [&]() -> std::uint16_t {
            const std::uint32_t pick = rng() % 8;
            if (pick < 2) return pool.extra[rng() % pool.extra.size()];
            const std::uint16_t sign = static_cast<std::uint16_t>((rng() & 1) << 15);
            if (pick < 5) {
                // A power of two, or its lower neighbour.
                const std::uint16_t p = static_cast<std::uint16_t>(any(1, pool.top_exponent) << 10);
                return static_cast<std::uint16_t>(sign | (p - (rng() & 1)));
            }
            if (pick == 5) return static_cast<std::uint16_t>(sign | any(1, 0x0FFF)); // small
            return static_cast<std::uint16_t>(sign | any(0x2000, 0x5BFF));           // ordinary
        };
        every_kernel_on(rng, 12, 64, code);
    }
}

// Calls whose inputs hold no zero skip the steps' zero rule, and the mixes by 1/4 and 3/4 skip their
// product checks for blends that are 0 or at least 2^-12 in magnitude. Each case sits just either side of
// one of those bounds: a 2 x 2 patch of one code (whose blends are that code) in ordinary nonzero values,
// at the view's first or last rows and columns or inside it. A patch of +0 gives -0 by the steps (the
// difference of two +0 is -0); a patch of 2^-12 less one step gives a product by 1/4 that the steps
// truncate below 2^-14; their neighbours 2^-24 and 2^-12 take neither road.
TEST_P(ResizeFp16Kernels, FloatLanesEqualTheStepsBesideTheirCallBounds) {
    std::mt19937 rng = seeded_rng();
    auto any = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    const std::uint16_t patches[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x0BFF, 0x8BFF, 0x0C00, 0x8C00};
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (std::uint16_t patch : patches) {
            SCOPED_TRACE(patch);
            for (int round = 0; round < 6; ++round) {
                SCOPED_TRACE(round);
                Call c{any(3, 11), any(3, 11), round % 2 == 0 ? 32u : 64u, any(4, 40), any(4, 40)};
                c.row = round < 2 ? 0 : any(0, c.in_h - 2);
                c.col = k.half_pixel || k.copy ? (round < 2 ? 0 : any(0, c.in_w - 2)) : 0;
                CroutonBlocks in(2, c.in_h, c.in_w, c.depth, 0);
                for (std::uint32_t r = 0; r < in.rows(); ++r)
                    for (std::uint32_t x = 0; x < in.cols(); ++x)
                        for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                            in.set(r, x, ch, static_cast<std::uint16_t>(((rng() & 1) << 15) | any(0x2000, 0x5BFF)));
                const std::uint32_t rows[] = {0, c.in_h - 2, std::min(c.row, c.in_h - 2)};
                const std::uint32_t cols[] = {0, c.in_w - 2, std::min(c.col, c.in_w - 2)};
                const std::uint32_t r0 = rows[round % 3], c0 = cols[any(0, 2)];
                for (std::uint32_t r = r0; r < r0 + 2; ++r)
                    for (std::uint32_t x = c0; x < c0 + 2; ++x)
                        for (std::uint32_t ch = 0; ch < c.depth; ++ch)
                            in.set(r, x, ch, patch);
                const CroutonBlocks fast = run(k, true, in, c), ref = run(k, false, in, c);
                ASSERT_EQ(fast.bytes(), ref.bytes());
            }
        }
    }
}

// The float lanes are taken only where every input code the call reads is finite: a single infinity or NaN
// at a corner or edge of the input view (the first and last rows and columns a call reads) among ordinary
// values gives the reference's codes.
TEST_P(ResizeFp16Kernels, OneSpecialCodeAtTheViewsEdges) {
    std::mt19937 rng = seeded_rng();
    const std::uint16_t specials[] = {0x7C00, 0xFC00, 0x7E00, 0x7C01};
    for (const Kernel &k : kKernels) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 16; ++round) {
            SCOPED_TRACE(round);
            auto any = [&](std::uint32_t lo, std::uint32_t hi) {
                return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
            };
            Call c{any(2, 11), any(2, 11), 32, any(1, 40), any(1, 40)};
            c.row = round % 2 == 0 ? 0 : any(0, c.in_h - 1);
            c.col = k.half_pixel || k.copy ? (round % 2 == 0 ? 0 : any(0, c.in_w - 1)) : 0;
            CroutonBlocks in(2, c.in_h, c.in_w, c.depth, 0);
            for (std::uint32_t r = 0; r < in.rows(); ++r)
                for (std::uint32_t x = 0; x < in.cols(); ++x)
                    for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                        in.set(r, x, ch, h16(std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng)));
            const std::uint32_t rows[] = {0, c.in_h - 1, std::min(c.row, c.in_h - 1)};
            const std::uint32_t cols[] = {0, c.in_w - 1, std::min(c.col, c.in_w - 1)};
            in.set(rows[any(0, 2)], cols[any(0, 2)], any(0, 31), specials[round % 4]);
            const CroutonBlocks fast = run(k, true, in, c), ref = run(k, false, in, c);
            ASSERT_EQ(fast.bytes(), ref.bytes());
        }
    }
}

TEST_P(ResizeFp16Kernels, NamedCases) {
    // x2 of rows 1.0 and 3.0: rows 1, 2, 3, 3.
    CroutonBlocks in(2, 2, 1, 32, 0);
    for (std::uint32_t ch = 0; ch < 32; ++ch) {
        in.set(0, 0, ch, h16(1.0f));
        in.set(1, 0, ch, h16(3.0f));
    }
    const Kernel &x2 = kKernels[1], &hpc = kKernels[2], &half = kKernels[4], &x4 = kKernels[0];
    for (bool fast : {true, false}) {
        const CroutonBlocks o = run(x2, fast, in, {2, 1, 32, 4, 1});
        for (std::uint32_t r = 0; r < 4; ++r)
            EXPECT_EQ(f32(o.get(r, 0, 7)), (std::vector<float>{1, 2, 3, 3})[r]) << r;
    }
    // Half-pixel x2 of 0 and 4: 0, 1, 3, 4.
    for (std::uint32_t ch = 0; ch < 32; ++ch) {
        in.set(0, 0, ch, h16(0.0f));
        in.set(1, 0, ch, h16(4.0f));
    }
    for (bool fast : {true, false}) {
        const CroutonBlocks o = run(hpc, fast, in, {2, 1, 32, 4, 1});
        for (std::uint32_t r = 0; r < 4; ++r)
            EXPECT_EQ(f32(o.get(r, 0, 7)), (std::vector<float>{0, 1, 3, 4})[r]) << r;
    }
    // Half from column 1 takes columns 1, 3, 5; x4 from row 5 starts at row 5.
    CroutonBlocks wide(2, 8, 8, 32, 0);
    for (std::uint32_t r = 0; r < 8; ++r)
        for (std::uint32_t x = 0; x < 8; ++x)
            for (std::uint32_t ch = 0; ch < 32; ++ch)
                wide.set(r, x, ch, h16(float(10 * r + x)));
    const CroutonBlocks o = run(half, true, wide, {8, 8, 32, 1, 3, 0, 1});
    EXPECT_EQ(f32(o.get(0, 0, 0)), 1.0f);
    EXPECT_EQ(f32(o.get(0, 1, 0)), 3.0f);
    EXPECT_EQ(f32(o.get(0, 2, 0)), 5.0f);
    const CroutonBlocks q = run(x4, true, wide, {8, 8, 32, 4, 1, 5});
    EXPECT_EQ(f32(q.get(0, 0, 0)), 50.0f);
    EXPECT_EQ(f32(q.get(2, 0, 0)), 55.0f);
}

// One output row of an odd count: its own halfwords and nothing else of the blocks.
TEST_P(ResizeFp16Kernels, HighPrecisionRowWritesItsOwnHalfwords) {
    std::mt19937 rng = seeded_rng();
    for (std::uint32_t count : {1u, 3u, 5u, 7u}) {
        SCOPED_TRACE(count);
        const Call c{4, 6, 32, 1, count};
        const CroutonBlocks in = random_input(rng, c);
        auto call = [&](bool fast) {
            CroutonBlocks out(2, 8, 8, 32, 0xA5);
            const kxn::crouton_desc od = out.desc(8, 8, 32), id = in.desc(6, 4, 32);
            const std::int64_t step = std::int64_t{3} << 30, start = -(std::int64_t{1} << 30);
            const std::uint32_t fy = std::bit_cast<std::uint32_t>(1.375f);
            (fast ? resizeBL_highprecision_row
                  : kxn::ref::resizeBL_highprecision_row)(od.blocktab, id.blocktab, id.blocktab, od.depth_blocks,
                                                          id.depth_blocks, count, 6, 1, 2, fy, start, step, 3);
            return out;
        };
        const CroutonBlocks fast = call(true), ref = call(false);
        ASSERT_EQ(fast.bytes(), ref.bytes());
        const CroutonBlocks untouched(2, 8, 8, 32, 0xA5);
        for (std::uint32_t r = 0; r < 8; ++r)
            for (std::uint32_t x = 0; x < 8; ++x)
                for (std::uint32_t ch = 0; ch < 32; ++ch) {
                    if (r == 3 && x < count) {
                        // x = -0.25 + 0.75 j, rows 1 and 2 at 3/8.
                        const double xx = std::max(0.0, -0.25 + 0.75 * x);
                        const std::uint32_t c0 = std::uint32_t(xx), c1 = std::min(c0 + 1, 5u);
                        auto p = [&](std::uint32_t y, std::uint32_t z) { return double(f32(in.get(y, z, ch))); };
                        const double t = p(1, c0) + (xx - c0) * (p(1, c1) - p(1, c0));
                        const double b = p(2, c0) + (xx - c0) * (p(2, c1) - p(2, c0));
                        ASSERT_NEAR(f32(fast.get(r, x, ch)), t + 0.375 * (b - t), 0.01) << x;
                    } else {
                        ASSERT_EQ(fast.get(r, x, ch), untouched.get(r, x, ch)) << r << "," << x << "," << ch;
                    }
                }
    }
}

// The general row converts by the hardware where it agrees with the project's conversion; these inputs
// make outputs of every kind (below 2^-14, zeros of both signs, beyond the largest finite value, NaN from
// NaN and from infinity less infinity), with steps up, down and backwards and row pairs that coincide.
TEST_P(ResizeFp16Kernels, HighPrecisionRowEqualsItsReferenceOnEveryKindOfCode) {
    std::mt19937 rng = seeded_rng();
    const std::uint16_t kinds[] = {0x0000, 0x8000, 0x0001, 0x8001, 0x03FF, 0x0400, 0x8400, 0x0401, 0x7BFF,
                                   0xFBFF, 0x7C00, 0xFC00, 0x7E00, 0x7D01, 0xFE5A, 0x3C00, 0x0800, 0x8800};
    struct Step {
        std::int64_t start, step;
    };
    const Step steps[] = {{0, std::int64_t{1} << 31},
                          {-(std::int64_t{1} << 30), std::int64_t{3} << 30},
                          {std::int64_t{5} << 32, -(std::int64_t{1} << 31)},
                          {0, std::int64_t{7} << 31},
                          {std::int64_t{3} << 31, 0}};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t w = 2 + rng() % 70, h = 2 + rng() % 14, count = 1 + rng() % 90;
        CroutonBlocks in(2, h, w, 64, 0);
        for (std::uint32_t r = 0; r < in.rows(); ++r)
            for (std::uint32_t x = 0; x < in.cols(); ++x)
                for (std::uint32_t ch = 0; ch < in.chans(); ++ch)
                    in.set(r, x, ch,
                           rng() % 3 == 0 ? kinds[rng() % std::size(kinds)]
                                          : std::uint16_t((rng() & 0x8000) | (rng() % 0x7C00)));
        const std::uint32_t r0 = rng() % h, r1 = round % 5 == 0 ? r0 : std::min(r0 + 1, h - 1);
        const std::uint32_t fy = std::bit_cast<std::uint32_t>(1.0f + float(rng() % 1024) / 1024.0f);
        const Step st = steps[round % std::size(steps)];
        auto call = [&](bool fast) {
            CroutonBlocks out(2, 8, count, 64, 0xA5);
            const kxn::crouton_desc od = out.desc(count, 8, 64), id = in.desc(w, h, 64);
            for (std::uint32_t g = 0; g < 2; ++g)
                (fast ? resizeBL_highprecision_row : kxn::ref::resizeBL_highprecision_row)(
                    od.blocktab + g, id.blocktab + (r0 / 8) * id.row_blocks + g,
                    id.blocktab + (r1 / 8) * id.row_blocks + g, od.depth_blocks, id.depth_blocks, count, w, r0, r1, fy,
                    st.start, st.step, 5);
            return out;
        };
        ASSERT_EQ(call(true).bytes(), call(false).bytes());
    }
}

} // namespace
