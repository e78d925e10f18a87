// The minimum, maximum and code-sum kernels against their scalar references, bit for bit, on odd extents:
// partial block rows, columns and depth chunks with random codes in the padding, output blocks and flat
// outputs that start filled with a pattern so that what a kernel must leave alone is compared too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "crouton_blocks.h"
#include "kernel_test_util.h"
#include "reduce/reduce.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using kernel_test::Blocks;

const Dims kShapes[] = {{3, 9, 13, 40}, {1, 8, 8, 32}, {2, 1, 1, 1},   {1, 5, 3, 70},
                        {2, 17, 6, 33}, {1, 12, 7, 8}, {1, 3, 29, 96}, {2, 10, 16, 64}};

using Width = void (*)(const kxn::CroutonView *, const kxn::CroutonView *, std::uint32_t, std::uint32_t, std::uint32_t);
using Batch = void (*)(const kxn::CroutonView *, const kxn::CroutonView *, std::uint32_t, std::uint32_t);

KERNEL_TARGET_SUITE(ReduceMinMaxKernels);

TEST_P(ReduceMinMaxKernels, CroutonWidthFormsMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct K {
        unsigned elem;
        Width fast, ref;
    };
    const K ks[] = {{1, vexa_reduce_min_crouton_width_u8, kxn::ref::vexa_reduce_min_crouton_width_u8},
                    {1, vexa_reduce_max_crouton_width_u8, kxn::ref::vexa_reduce_max_crouton_width_u8},
                    {2, vexa_reduce_min_crouton_width_u16, kxn::ref::vexa_reduce_min_crouton_width_u16},
                    {2, vexa_reduce_max_crouton_width_u16, kxn::ref::vexa_reduce_max_crouton_width_u16}};
    for (const K &k : ks)
        for (const Dims &d : kShapes) {
            const Blocks in(d, k.elem, rng, -1);
            Dims od = d;
            od[2] = 1;
            Blocks a(od, k.elem, rng, 0xA5), b(od, k.elem, rng, 0xA5);
            k.fast(&a.view, &in.view, d[0], a.batch_blocks, in.batch_blocks);
            k.ref(&b.view, &in.view, d[0], b.batch_blocks, in.batch_blocks);
            EXPECT_EQ(a.all(), b.all()) << k.elem << " w " << d[2] << " d " << d[3];
        }
}

TEST_P(ReduceMinMaxKernels, CroutonBatchFormsMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Batch fast[] = {vexa_reduce_min_crouton_batch_u8, vexa_reduce_max_crouton_batch_u8};
    const Batch ref[] = {kxn::ref::vexa_reduce_min_crouton_batch_u8, kxn::ref::vexa_reduce_max_crouton_batch_u8};
    for (unsigned f = 0; f < 2; ++f)
        for (const Dims &d : kShapes) {
            const Blocks in(d, 1, rng, -1);
            Dims od = d;
            od[0] = 1;
            Blocks a(od, 1, rng, 0xA5), b(od, 1, rng, 0xA5);
            fast[f](&a.view, &in.view, d[0], in.batch_blocks);
            ref[f](&b.view, &in.view, d[0], in.batch_blocks);
            EXPECT_EQ(a.all(), b.all()) << f << " h " << d[1] << " w " << d[2];
        }
}

TEST_P(ReduceMinMaxKernels, ChannelMaximumMatchesReferenceAndStaysInItsRows) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const Dims &d : kShapes) {
        const Blocks in(d, 1, rng, -1);
        const std::size_t n = std::size_t(d[0]) * d[1] * d[2];
        std::vector<std::uint8_t> a(n + 64, 0xA5), b(n + 64, 0xA5);
        vexa_reduce_max_depth_flat_u8(a.data(), &in.view, d[0], in.batch_blocks);
        kxn::ref::vexa_reduce_max_depth_flat_u8(b.data(), &in.view, d[0], in.batch_blocks);
        EXPECT_EQ(a, b) << "w " << d[2];
        for (std::size_t i = n; i < a.size(); ++i)
            ASSERT_EQ(a[i], 0xA5) << "byte " << i << " after the output";
    }
}

// The crouton top-1 over one batch at a time of croutons of padded depth 32: codes drawn from few values so that
// ties are common, against the reference and against the meaning (the extreme code, its largest depth
// position), with a guard after the outputs. Widths cut blocks short; depths 1 to 32; heights odd and even.
TEST_P(ReduceMinMaxKernels, CroutonTopOneMatchesReferenceAndMeaning) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Dims shapes[] = {{2, 9, 13, 32}, {1, 8, 8, 1}, {1, 3, 29, 17}, {3, 1, 1, 31}, {1, 16, 40, 8}, {2, 7, 3, 2}};
    for (const Dims &d : shapes)
        for (const std::int32_t largest : {1, 0})
            for (const unsigned spread : {256u, 3u}) {
                Blocks in(d, 1, rng, -1);
                // Few distinct codes in the valid channels (0 and 255 among them), random bytes past the depth.
                for (void *p : in.table)
                    for (unsigned i = 0; i < 2048; ++i)
                        if (i % 32 < d[3] && spread != 256)
                            static_cast<std::uint8_t *>(p)[i] = std::uint8_t(rng() % spread * 255 / (spread - 1));
                const std::size_t n = std::size_t(d[1]) * d[2];
                for (std::uint32_t b = 0; b < d[0]; ++b) {
                    const kxn::top1_cr2flt_params params{
                        in.table.data() + b * in.batch_blocks, 1, in.view.row_blocks, d[2], d[1], d[3]};
                    std::vector<std::uint8_t> va(n + 16, 0xA5), vb(n + 16, 0xA5);
                    std::vector<std::int32_t> ia(n + 16, -7), ib(n + 16, -7);
                    vexa_top1_qu8_dLE32_cr2flt(va.data(), ia.data(), &params, 8, largest);
                    kxn::ref::vexa_top1_qu8_dLE32_cr2flt(vb.data(), ib.data(), &params, 8, largest);
                    EXPECT_EQ(va, vb) << "largest " << largest << " h " << d[1] << " w " << d[2] << " d " << d[3];
                    EXPECT_EQ(ia, ib) << "largest " << largest << " h " << d[1] << " w " << d[2] << " d " << d[3];
                    for (unsigned h = 0; h < d[1]; ++h)
                        for (unsigned w = 0; w < d[2]; ++w) {
                            const auto *col =
                                static_cast<const std::uint8_t *>(
                                    in.table[b * in.batch_blocks + (h / 8) * in.view.row_blocks + w / 8]) +
                                (h % 8) * 256 + (w % 8) * 32;
                            int want = -1, at = 0;
                            for (unsigned c = 0; c < d[3]; ++c) {
                                const int v = largest ? col[c] : 255 - col[c];
                                if (v >= want) want = v, at = int(c);
                            }
                            ASSERT_EQ(va[h * d[2] + w], largest ? want : 255 - want) << h << "," << w;
                            ASSERT_EQ(ia[h * d[2] + w], at) << h << "," << w;
                        }
                    for (std::size_t i = n; i < va.size(); ++i)
                        ASSERT_TRUE(va[i] == 0xA5 && ia[i] == -7) << "element " << i << " after the outputs";
                }
            }
}

// Flat top-1 rows over depths around the vector widths (none, a partial vector, whole vectors and a tail), few
// or many distinct codes so that the extreme repeats, outputs at strides with the codes between them kept; the
// row kernel against its reference and the meaning: the extreme code and its last position.
TEST_P(ReduceMinMaxKernels, FlatTopOneMatchesReferenceAndMeaning) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const std::uint32_t depth : {0u, 1u, 5u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 300u, 1000u})
        for (const std::uint32_t rows : {1u, 3u})
            for (const std::int32_t largest : {1, 0})
                for (const unsigned spread : {256u, 3u}) {
                    std::vector<std::uint8_t> in(std::size_t(rows) * depth);
                    for (auto &c : in)
                        c = spread == 256 ? std::uint8_t(rng()) : std::uint8_t(rng() % spread * 255 / (spread - 1));
                    const std::uint32_t vs = 1 + rng() % 3, is = 1 + rng() % 3;
                    std::vector<std::uint8_t> va(rows * vs + 8, 0xA5), vb = va;
                    std::vector<std::int32_t> ia(rows * is + 8, -7), ib = ia;
                    top1_qu8_rows(va.data(), vs, ia.data(), is, in.data(), rows, depth, largest);
                    kxn::ref::top1_qu8_rows(vb.data(), vs, ib.data(), is, in.data(), rows, depth, largest);
                    ASSERT_EQ(va, vb) << "depth " << depth << " rows " << rows << " largest " << largest;
                    ASSERT_EQ(ia, ib) << "depth " << depth << " rows " << rows << " largest " << largest;
                    for (std::uint32_t r = 0; r < rows && depth > 0; ++r) {
                        int want = -1, at = 0;
                        for (std::uint32_t d = 0; d < depth; ++d) {
                            const int v = largest ? in[r * depth + d] : 255 - in[r * depth + d];
                            if (v >= want) want = v, at = int(d);
                        }
                        ASSERT_EQ(va[r * vs], largest ? want : 255 - want) << "row " << r << " depth " << depth;
                        ASSERT_EQ(ia[r * is], at) << "row " << r << " depth " << depth;
                    }
                    for (std::size_t i = 0; i < va.size(); ++i)
                        if (i % vs != 0 || i >= std::size_t(rows) * vs) {
                            ASSERT_EQ(va[i], 0xA5) << "value " << i;
                        }
                    for (std::size_t i = 0; i < ia.size(); ++i)
                        if (i % is != 0 || i >= std::size_t(rows) * is) {
                            ASSERT_EQ(ia[i], -7) << "index " << i;
                        }
                }
}

struct View {
    std::int32_t k, outer, ored, middle, ired, inner;
};
const View kViews[] = {{1, 1, 1, 1, 200, 1}, {1, 1, 4, 3, 2, 130},  {1, 130, 1, 1, 7, 1},  {1, 2, 3, 1, 2, 5},
                       {2, 3, 4, 5, 6, 1},   {2, 1, 3, 4, 5, 6},    {1, 1, 0, 3, 4, 8},    {1, 0, 3, 2, 2, 1},
                       {3, 2, 1, 3, 1, 257}, {1, 1, 1, 2, 1000, 1}, {1, 1, 300, 1, 1, 300}};

template <class E>
void compare_flat(void (*fast)(E *, const E *, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t),
                  void (*ref)(E *, const E *, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t),
                  std::mt19937 &rng) {
    for (const View &v : kViews) {
        const std::size_t outs = std::size_t(std::max(v.outer, 0)) * v.middle * v.inner;
        const std::size_t ins = outs * v.k * std::max(v.ored, 0) * v.ired + 1;
        std::vector<E> in(ins);
        std::uniform_int_distribution<std::uint32_t> u(0, std::numeric_limits<E>::max());
        for (auto &x : in)
            x = static_cast<E>(u(rng));
        std::vector<E> a(outs + 64, E(0xA5A5)), b(outs + 64, E(0xA5A5));
        fast(a.data(), in.data(), v.k, v.outer, v.ored, v.middle, v.ired, v.inner);
        ref(b.data(), in.data(), v.k, v.outer, v.ored, v.middle, v.ired, v.inner);
        EXPECT_EQ(a, b) << sizeof(E) << " inner " << v.inner << " outer " << v.outer;
        for (std::size_t i = outs; i < a.size(); ++i)
            ASSERT_EQ(a[i], E(0xA5A5)) << "element " << i << " after the output";
    }
}

TEST_P(ReduceMinMaxKernels, FlatFormsMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    compare_flat<std::uint8_t>(vexa_reduce_min_flat_u8, kxn::ref::vexa_reduce_min_flat_u8, rng);
    compare_flat<std::uint8_t>(vexa_reduce_max_flat_u8, kxn::ref::vexa_reduce_max_flat_u8, rng);
    compare_flat<std::uint16_t>(vexa_reduce_min_flat_u16, kxn::ref::vexa_reduce_min_flat_u16, rng);
    compare_flat<std::uint16_t>(vexa_reduce_max_flat_u16, kxn::ref::vexa_reduce_max_flat_u16, rng);
}

TEST_P(ReduceMinMaxKernels, CodeSumsMatchReferenceAndSaturate) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const View &v : kViews) {
        if (v.k != 1) continue;
        const std::size_t outs = std::size_t(std::max(v.outer, 0)) * v.middle * v.inner;
        const std::size_t ins = outs * std::max(v.ored, 0) * v.ired + 1;
        std::vector<std::uint8_t> in(ins);
        std::uniform_int_distribution<int> u(0, 255);
        for (auto &x : in)
            x = static_cast<std::uint8_t>(u(rng));
        std::vector<std::int32_t> a(outs + 16, 0x5A5A5A5A), b(outs + 16, 0x5A5A5A5A);
        vexa_reduce_code_sums_u8_i32(a.data(), in.data(), v.outer, v.ored, v.middle, v.ired, v.inner);
        kxn::ref::vexa_reduce_code_sums_u8_i32(b.data(), in.data(), v.outer, v.ored, v.middle, v.ired, v.inner);
        EXPECT_EQ(a, b) << "inner " << v.inner;
    }
    // 8421505 codes of 255 total 2147483775, past 2^31 - 1: both forms stop there instead of wrapping
    // negative, on the rows and on the general path.
    const std::vector<std::uint8_t> big(8421505, 255);
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    std::int32_t rows = 0, general[2] = {}, ref_rows = 0;
    vexa_reduce_code_sums_u8_i32(&rows, big.data(), 1, 1, 1, 8421505, 1);
    kxn::ref::vexa_reduce_code_sums_u8_i32(&ref_rows, big.data(), 1, 1, 1, 8421505, 1);
    std::vector<std::uint8_t> two(8421505 * 2, 255);
    vexa_reduce_code_sums_u8_i32(general, two.data(), 1, 8421505, 1, 1, 2);
    EXPECT_EQ(rows, top);
    EXPECT_EQ(ref_rows, top);
    EXPECT_EQ(general[0], top);
    EXPECT_EQ(general[1], top);
}

} // namespace
