// The cumulative-sum kernels against their scalar references, bit for bit: crouton scans along height and
// width with partial block rows, columns and depth chunks (random bytes in the padding, which must stay as
// they were), random quantizations; batch scans over slices that end inside a vector, on its edge and past it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "crouton_blocks.h"
#include "cumsum/cumsum.h"
#include "kernel_test_util.h"

namespace {

using Dims = std::vector<std::uint32_t>;
using kernel_test::Blocks;
using Scan = void (*)(const kxn::CroutonView *, const kxn::CroutonView *, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t, const kxn::CumsumQuant *);

KERNEL_TARGET_SUITE(CumsumKernels);

// Each kernel pair runs on one input with the same quantization, and the outputs are compared over
// their entire storage, so a stray write into the padding fails just like a wrong sum.
TEST_P(CumsumKernels, CroutonScansMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    struct K {
        unsigned out_elem, in_elem;
        Scan fast, ref;
    };
    // The first two numbers are the bytes per output and input element; the last form reads bytes
    // and writes 32-bit sums, so its two grids are built with different element sizes.
    const K ks[] = {{1, 1, vexa_cumsum_u8_tiles, kxn::ref::vexa_cumsum_u8_tiles},
                    {4, 4, vexa_cumsum_i32_blocks, kxn::ref::vexa_cumsum_i32_blocks},
                    {4, 1, vexa_cumsum_u8_i32_tiles, kxn::ref::vexa_cumsum_u8_i32_tiles}};
    // Batches, height, width, depth. In {2, 11, 13, 40} the 11 rows fill one block row of 8 and 3
    // rows of the next, and the 40 channels one chunk of 32 and 8 of the next.
    const Dims shapes[] = {{1, 5, 5, 32}, {2, 11, 13, 40}, {1, 17, 3, 70}, {2, 8, 8, 1}};
    std::uniform_real_distribution<float> sc(0.01f, 2.0f);
    std::uniform_int_distribution<int> off(0, 255);
    for (const K &k : ks)
        for (const Dims &d : shapes)
            for (const std::uint32_t axis : {1u, 2u, 3u}) {
                const Blocks in(d, k.in_elem, rng, -1);
                // The same random bytes in both outputs, so that the padding each leaves is compared.
                std::mt19937 a_rng(7), b_rng(7);
                // Two engines with equal seeds are needed: a single shared one would give b the
                // bytes that follow a's.
                Blocks a(d, k.out_elem, a_rng, -1), b(d, k.out_elem, b_rng, -1);
                // Drawn into a variable first because the quantization holds both this scale and
                // its reciprocal, which have to agree.
                const float os = sc(rng);
                const kxn::CumsumQuant q{sc(rng), os, 1.0f / os, off(rng), off(rng)};
                k.fast(&a.view, &in.view, d[0], a.batch_blocks, in.batch_blocks, axis, &q);
                k.ref(&b.view, &in.view, d[0], b.batch_blocks, in.batch_blocks, axis, &q);
                const auto av = a.all(), bv = b.all();
                std::size_t first = 0;
                // Only av bounds the index; bv has the same length, being built from the same dims
                // and element size.
                while (first < av.size() && av[first] == bv[first])
                    ++first;
                EXPECT_EQ(first, av.size())
                    << k.out_elem << "/" << k.in_elem << " axis " << axis << " h " << d[1] << ": byte " << first
                    << " fast " << (first < av.size() ? int(av[first]) : -1) << " reference "
                    << (first < bv.size() ? int(bv[first]) : -1);
            }
}

TEST_P(CumsumKernels, BatchScansMatchReference) {
    std::mt19937 rng = kernel_test::seeded_rng();
    std::uniform_int_distribution<int> u(0, 255);
    const float ratios[] = {1.0f, 0.37f, 3.5f, 1e-3f};
    // Lengths one short of 128, equal to it and one past it, then 300, which is two runs of 128
    // and a tail of 44.
    for (const std::size_t slice : {1u, 127u, 128u, 129u, 300u})
        for (const std::uint32_t slices : {1u, 4u})
            for (const float r : ratios) {
                std::vector<std::uint8_t> in(slice * slices);
                for (auto &x : in)
                    x = static_cast<std::uint8_t>(u(rng));
                const kxn::CumsumFixed f = kxn::cumsum_fixed(r);
                const std::int32_t io = u(rng), oo = u(rng);
                // The 64 extra bytes hold the same fill in both buffers and are compared too, so a
                // vector store running past the last slice shows.
                std::vector<std::uint8_t> a8(in.size() + 64, 0xA5), b8(in.size() + 64, 0xA5);
                vexa_cumsum_5d_batch_u8_slices(a8.data(), in.data(), slices, slice, f.m, f.k, io, oo);
                kxn::ref::vexa_cumsum_5d_batch_u8_slices(b8.data(), in.data(), slices, slice, f.m, f.k, io, oo);
                EXPECT_EQ(a8, b8) << "slice " << slice << " ratio " << r;
                // Here 16 extra elements again make 64 bytes of tail.
                std::vector<std::int32_t> a32(in.size() + 16, 0x5A5A5A5A), b32(in.size() + 16, 0x5A5A5A5A);
                vexa_cumsum_5d_batch_u8_i32_slices(a32.data(), in.data(), slices, slice, f.m, f.k, io);
                kxn::ref::vexa_cumsum_5d_batch_u8_i32_slices(b32.data(), in.data(), slices, slice, f.m, f.k, io);
                EXPECT_EQ(a32, b32) << "slice " << slice << " ratio " << r;
            }
}

TEST(CumsumKernelsModel, FixedPointWords) {
    // Ratio 1 gives 2^31 - 1 (not 2^31) with no shift; 3.5 shifts by 2 and keeps 0.875 x 2^31.
    EXPECT_EQ(kxn::cumsum_fixed(1.0f).m, 0x7FFFFFFFu);
    EXPECT_EQ(kxn::cumsum_fixed(1.0f).k, 0);
    EXPECT_EQ(kxn::cumsum_fixed(3.5f).k, 2);
    // 1879048192 / 2^31 = 0.875, and 0.875 x 2^2 gives back 3.5.
    EXPECT_EQ(kxn::cumsum_fixed(3.5f).m, 1879048192u);
    EXPECT_EQ(kxn::cumsum_fixed(0.5f).m, 1073741824u);
}

} // namespace
