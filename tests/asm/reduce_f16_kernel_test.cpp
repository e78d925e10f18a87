// The fp16 reduction kernels against their scalar references, bit for bit: crouton forms over every mask
// on extents with partial blocks (random halves in the padding) and with more block columns than the width
// walk takes at once, on every compiled target, the minimum and maximum over NaNs, zeros and infinities too,
// flat views that end inside a vector, on its edge and past it, partial tile sums; and the fp16 height scan.
// Outputs start filled with a pattern so that what a kernel must leave alone is compared too.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crouton_blocks.h"
#include "cumsum/cumsum.h"
#include "kernel_test_util.h"
#include "kxn/float16.h"
#include "reduce_f16/reduce_f16.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using kernel_test::Blocks;

// Random finite halves (no NaN, so that sums compare bit for bit whatever NaN payload an addition keeps).
void finite_halves(Blocks &b, std::mt19937 &rng) {
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    for (void *p : b.table)
        for (unsigned i = 0; i < 1024; ++i)
            static_cast<std::uint16_t *>(p)[i] = Float16(u(rng)).bits;
}

// Halves where the minimum and maximum have rules of their own: NaNs of both signs and payloads, both zeros,
// infinities and the extremes, among random finite ones.
void special_halves(Blocks &b, std::mt19937 &rng) {
    const std::uint16_t special[] = {0x7E00, 0xFE00, 0x7C01, 0xFFFF, 0x0000, 0x8000, 0x7C00,
                                     0xFC00, 0x7BFF, 0xFBFF, 0x0001, 0x8001, 0x3C00, 0xBC00};
    std::uniform_int_distribution<unsigned> pick(0, 2 * sizeof special / sizeof special[0]);
    for (void *p : b.table)
        for (unsigned i = 0; i < 1024; ++i) {
            const unsigned k = pick(rng);
            if (k < sizeof special / sizeof special[0]) static_cast<std::uint16_t *>(p)[i] = special[k];
        }
}

KERNEL_TARGET_SUITE(F16ReduceCroutonKernels);

TEST_P(F16ReduceCroutonKernels, MatchReferenceOnEveryMask) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Dims shapes[] = {{2, 3, 5, 40}, {1, 9, 8, 32}, {3, 1, 1, 3}, {1, 2, 6, 70}, {2, 9, 11, 300}, {2, 9, 61, 40}};
    for (const Dims &d : shapes)
        for (unsigned mask = 1; mask < 16; ++mask) {
            Blocks in(d, 2, rng, -1), specials(d, 2, rng, -1);
            finite_halves(in, rng);
            finite_halves(specials, rng);
            special_halves(specials, rng);
            Dims od = d;
            for (unsigned a = 0; a < 4; ++a)
                if (mask & (8u >> a)) od[a] = 1;
            for (int form = 0; form < 3; ++form) {
                std::mt19937 ar(5), br(5);
                Blocks a(od, 2, ar, -1), b(od, 2, br, -1);
                if (form == 0) {
                    vexa_f16_reduce_sum_crouton(&a.view, &in.view, d[0], a.batch_blocks, in.batch_blocks, mask, 0.125f);
                    kxn::ref::vexa_f16_reduce_sum_crouton(&b.view, &in.view, d[0], b.batch_blocks, in.batch_blocks,
                                                          mask, 0.125f);
                } else if (form == 1) {
                    vexa_f16_reduce_min_crouton(&a.view, &specials.view, d[0], a.batch_blocks, in.batch_blocks, mask);
                    kxn::ref::vexa_f16_reduce_min_crouton(&b.view, &specials.view, d[0], b.batch_blocks,
                                                          in.batch_blocks, mask);
                } else {
                    vexa_f16_reduce_max_crouton(&a.view, &specials.view, d[0], a.batch_blocks, in.batch_blocks, mask);
                    kxn::ref::vexa_f16_reduce_max_crouton(&b.view, &specials.view, d[0], b.batch_blocks,
                                                          in.batch_blocks, mask);
                }
                EXPECT_EQ(a.all(), b.all()) << "form " << form << " mask " << mask << " w " << d[2] << " d " << d[3];
            }
        }
}

// The minimum and maximum over width (alone or with the batch) where NaNs are few: most outputs see none,
// some see one of either sign, in a valid column or in the padding column beside a lone last one. Zeros of
// both signs, infinities and the extremes stay frequent, and some channels hold negative values only.
TEST_P(F16ReduceCroutonKernels, MinimumAndMaximumOverWidthWithRareNaNs) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Dims shapes[] = {{2, 9, 11, 300}, {1, 17, 56, 64}, {3, 8, 4, 32}, {2, 9, 61, 40}};
    const std::uint16_t nans[] = {0x7E00, 0xFE00, 0x7C01, 0xFFFF, 0x7FFF, 0xFC01};
    const std::uint16_t numbers[] = {0x0000, 0x8000, 0x7C00, 0xFC00, 0x7BFF, 0xFBFF, 0x0001, 0x8001};
    for (const Dims &d : shapes) {
        Blocks in(d, 2, rng, -1);
        finite_halves(in, rng);
        std::uniform_int_distribution<unsigned> pick(0, 3 * sizeof numbers / sizeof numbers[0]);
        std::uniform_int_distribution<std::size_t> where(0, in.table.size() * 1024 - 1);
        for (void *p : in.table)
            for (unsigned i = 0; i < 1024; ++i) {
                auto &h = static_cast<std::uint16_t *>(p)[i];
                if (const unsigned k = pick(rng); k < sizeof numbers / sizeof numbers[0]) h = numbers[k];
                if (i % 64 >= 60) h |= 0x8000; // two channels of each pair vector negative only
            }
        for (unsigned k = 0; k < 12; ++k) {
            const std::size_t at = where(rng);
            static_cast<std::uint16_t *>(in.table[at / 1024])[at % 1024] = nans[k % (sizeof nans / sizeof nans[0])];
        }
        for (const unsigned mask : {2u, 10u}) {
            const Dims od = {mask & 8 ? 1u : d[0], d[1], 1, d[3]};
            for (const bool max : {false, true}) {
                std::mt19937 ar(5), br(5);
                Blocks a(od, 2, ar, -1), b(od, 2, br, -1);
                if (max) {
                    vexa_f16_reduce_max_crouton(&a.view, &in.view, d[0], a.batch_blocks, in.batch_blocks, mask);
                    kxn::ref::vexa_f16_reduce_max_crouton(&b.view, &in.view, d[0], b.batch_blocks, in.batch_blocks,
                                                          mask);
                } else {
                    vexa_f16_reduce_min_crouton(&a.view, &in.view, d[0], a.batch_blocks, in.batch_blocks, mask);
                    kxn::ref::vexa_f16_reduce_min_crouton(&b.view, &in.view, d[0], b.batch_blocks, in.batch_blocks,
                                                          mask);
                }
                EXPECT_EQ(a.all(), b.all())
                    << (max ? "max" : "min") << " mask " << mask << " h " << d[1] << " w " << d[2] << " d " << d[3];
            }
        }
    }
}

KERNEL_TARGET_SUITE(F16ReduceKernels);

TEST_P(F16ReduceKernels, FlatFormsMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    struct V {
        std::int32_t o, r1, m, r2, i;
    };
    const V views[] = {{3, 1, 1, 5, 1},  {1, 2, 3, 4, 8},   {1, 1, 2, 3, 100}, {2, 3, 5, 70, 1},  {1, 0, 8, 4, 16},
                       {2, 1, 1, 1, 64}, {1, 3, 1, 128, 1}, {2, 2, 2, 2, 300}, {1, 1, 1, 1000, 1}};
    for (const V &v : views) {
        const std::size_t n_out = std::size_t(v.o) * v.m * v.i;
        std::vector<std::uint16_t> in(std::size_t(v.o) * v.r1 * v.m * v.r2 * v.i + 1);
        for (auto &x : in)
            x = Float16(u(rng)).bits;
        for (int form = 0; form < 3; ++form) {
            std::vector<std::uint16_t> a(n_out + 64, 0xA5A5), b(n_out + 64, 0xA5A5);
            if (form == 0) {
                vexa_f16_reduce_sum_flat(a.data(), in.data(), v.o, v.r1, v.m, v.r2, v.i, 0.25f);
                kxn::ref::vexa_f16_reduce_sum_flat(b.data(), in.data(), v.o, v.r1, v.m, v.r2, v.i, 0.25f);
            } else if (form == 1) {
                vexa_f16_reduce_min_flat(a.data(), in.data(), v.o, v.r1, v.m, v.r2, v.i);
                kxn::ref::vexa_f16_reduce_min_flat(b.data(), in.data(), v.o, v.r1, v.m, v.r2, v.i);
            } else {
                vexa_f16_reduce_max_flat(a.data(), in.data(), v.o, v.r1, v.m, v.r2, v.i);
                kxn::ref::vexa_f16_reduce_max_flat(b.data(), in.data(), v.o, v.r1, v.m, v.r2, v.i);
            }
            EXPECT_EQ(a, b) << "form " << form << " inner " << v.i << " r2 " << v.r2;
            for (std::size_t k = n_out; k < a.size(); ++k)
                ASSERT_EQ(a[k], 0xA5A5) << "element " << k << " after the output";
        }
    }
}

TEST_P(F16ReduceKernels, PartialTileSumsMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Dims &d : {Dims{2, 3, 5, 40}, Dims{1, 17, 9, 32}, Dims{1, 1, 1, 1}}) {
        Blocks in(d, 2, rng, -1);
        finite_halves(in, rng);
        const std::size_t row = (d[3] + 31) / 32 * 32 + 16;
        std::vector<float> a(d[0] * row, -7.0f), b(d[0] * row, -7.0f);
        vexa_f16_partial_sum_tile(a.data(), row, row - 16, &in.view, d[0], in.batch_blocks);
        kxn::ref::vexa_f16_partial_sum_tile(b.data(), row, row - 16, &in.view, d[0], in.batch_blocks);
        EXPECT_EQ(a, b) << "w " << d[2];
    }
}

TEST_P(F16ReduceKernels, HeightScanMatchesReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (const std::size_t slice : {1u, 5u, 64u, 65u, 200u}) {
        const std::uint32_t b = 2, hgt = 7;
        std::vector<std::uint16_t> in(b * hgt * slice);
        for (auto &x : in)
            x = Float16(u(rng)).bits;
        std::vector<std::uint16_t> a(in.size() + 64, 0xA5A5), r(in.size() + 64, 0xA5A5);
        vexa_cumsum_f16_height(a.data(), in.data(), b, hgt, slice);
        kxn::ref::vexa_cumsum_f16_height(r.data(), in.data(), b, hgt, slice);
        EXPECT_EQ(a, r) << "slice " << slice;
    }
}

} // namespace
