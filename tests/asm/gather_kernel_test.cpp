#include "gather/gather.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"

// Each gather kernel against its scalar reference, bit for bit, with every buffer exactly as long as the
// kernel may touch and a guard pattern after the output that must survive: odd index counts over several
// slabs, indices 0 and D - 1, slices that are not whole vectors and bases off the 128-byte grid.

namespace {

using kernel_test::seeded_rng;
using u8 = unsigned char;
namespace kg = kxn::gather;

using CopyKernel = void (*)(const u8 *, u8 *, const std::int32_t *, const kg::gather_params &);

struct KernelPair {
    const char *name;
    CopyKernel fast, ref;
};

#define KXN_KERNEL_PAIR(k)                                                                                             \
    KernelPair {                                                                                                       \
#k, &kg::k, &kg::ref::k                                                                                        \
    }
const KernelPair kCopies[] = {
    KXN_KERNEL_PAIR(gather_copy_rows),       KXN_KERNEL_PAIR(gather_vector_copy),
    KXN_KERNEL_PAIR(gather_vgather_chunk8),  KXN_KERNEL_PAIR(gather_vgather_chunk16),
    KXN_KERNEL_PAIR(gather_vgather_chunk32), KXN_KERNEL_PAIR(gather_vgather_bytes),
    KXN_KERNEL_PAIR(gather_vgather_halves),  KXN_KERNEL_PAIR(gather_out_of_bounds),
};
#undef KXN_KERNEL_PAIR

// The slice size a kernel is made for; 0 for any.
std::uint32_t fixed_chunk(const std::string &name) {
    if (name == "gather_vgather_chunk8") return 8;
    if (name == "gather_vgather_chunk16") return 16;
    if (name == "gather_vgather_chunk32") return 32;
    if (name == "gather_vgather_bytes") return 1;
    if (name == "gather_vgather_halves") return 2;
    return 0;
}

constexpr std::size_t kGuard = 256;
constexpr u8 kGuardByte = 0xA5;

// Storage at a chosen offset from a 128-byte boundary.
struct Placed {
    std::vector<u8> storage;
    u8 *at;
    Placed(std::size_t n, std::size_t misalign) : storage(n + misalign + 128 + kGuard, kGuardByte) {
        auto p = reinterpret_cast<std::uintptr_t>(storage.data());
        at = reinterpret_cast<u8 *>((p + 127) / 128 * 128 + misalign);
    }
};

KERNEL_TARGET_SUITE(GatherKernels);

TEST_P(GatherKernels, EqualTheirReferences) {
    struct Geometry {
        std::uint32_t n, outer, d, chunk; // chunk 0: the kernel's own size
        std::size_t misalign;
    };
    const Geometry geometries[] = {
        {33, 2, 7, 0, 0},
        {1, 1, 1, 0, 0},
        {64, 3, 5, 0, 0},
        {130, 2, 40, 0, 3},
        {33, 2, 9, 200, 0},
        {33, 2, 9, 200, 5},
        {7, 2, 4, 256, 0},
        {65, 1, 300, 0, 1},
        {5, 3, 3, 129, 64},
        // Byte rows of whole and partial 16-byte segments, index lists longer than one chunk of masks.
        {128, 3, 256, 0, 0},
        {300, 2, 255, 0, 7},
        {31, 4, 17, 0, 0},
        {257, 1, 16, 0, 1},
        // More rows than one batch of the byte lookup, the last batch short.
        {128, 19, 256, 0, 0},
        {45, 11, 200, 0, 3},
    };
    std::mt19937 rng = seeded_rng();
    for (const KernelPair &k : kCopies)
        for (const Geometry &g : geometries) {
            const std::uint32_t fixed = fixed_chunk(k.name);
            const std::uint32_t chunk = fixed != 0 ? fixed : g.chunk != 0 ? g.chunk : 24;
            const kg::gather_params p{g.n, chunk, g.outer, g.d * chunk};
            SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(g.n) + " outer=" + std::to_string(g.outer) +
                         " d=" + std::to_string(g.d) + " chunk=" + std::to_string(chunk) +
                         " misalign=" + std::to_string(g.misalign));
            const std::size_t in_bytes = std::size_t{g.outer} * p.outer_stride;
            const std::size_t out_bytes = std::size_t{g.outer} * g.n * chunk;
            Placed in(in_bytes, g.misalign), fast(out_bytes, g.misalign), ref(out_bytes, g.misalign);
            for (std::size_t i = 0; i < in_bytes; ++i)
                in.at[i] = static_cast<u8>(rng());
            std::vector<std::int32_t> idx(g.n);
            for (std::uint32_t i = 0; i < g.n; ++i)
                idx[i] = static_cast<std::int32_t>(rng() % g.d);
            idx[0] = 0;
            idx[g.n - 1] = static_cast<std::int32_t>(g.d - 1);
            if (std::string(k.name) == "gather_out_of_bounds" && g.n > 2) {
                idx[1] = static_cast<std::int32_t>(g.d);
                idx[2] = -1;
            }
            k.fast(in.at, fast.at, idx.data(), p);
            k.ref(in.at, ref.at, idx.data(), p);
            ASSERT_EQ(std::vector<u8>(fast.at, fast.at + out_bytes), std::vector<u8>(ref.at, ref.at + out_bytes));
            for (std::size_t i = 0; i < kGuard; ++i)
                ASSERT_EQ(fast.at[out_bytes + i], kGuardByte) << "written past the output at " << i;
        }
}

// The first index outside [0, D) in the vector part or the tail, and none.
TEST_P(GatherKernels, IndexScanFindsTheFirstOffender) {
    struct Case {
        std::uint32_t n, bad_at;
        std::int32_t bad;
    };
    const Case cases[] = {{200, 200, 0}, {200, 3, 10}, {200, 70, -1}, {200, 130, 10}, {200, 199, -5},
                          {5, 4, 10},    {64, 63, -1}, {0, 0, 0},     {65, 64, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.bad_at));
        std::vector<std::int32_t> idx(c.n + 1, 9);
        if (c.bad_at < c.n) idx[c.bad_at] = c.bad;
        if (c.bad_at + 5 < c.n) idx[c.bad_at + 5] = -7; // a later offender is not the answer
        EXPECT_EQ(kg::gather_check_indices(idx.data(), c.n, 10), c.bad_at);
        EXPECT_EQ(kg::ref::gather_check_indices(idx.data(), c.n, 10), c.bad_at);
    }
}

TEST_P(GatherKernels, DepthLookupEqualsItsReference) {
    std::mt19937 rng = seeded_rng();
    struct Case {
        std::uint32_t n, depth;
        std::size_t rows, out_pitch;
    };
    const Case cases[] = {{129, 200, 3, 129}, {256, 256, 2, 300},  {1, 1, 4, 1},
                          {200, 100, 5, 203}, {33, 15, 7, 33},     {300, 256, 2, 301},
                          {64, 257, 2, 64},   {129, 200, 17, 131}, {64, 256, 9, 64}};
    for (const Case &c : cases) {
        std::vector<u8> in(c.rows * c.depth);
        for (auto &b : in)
            b = static_cast<u8>(rng());
        std::vector<std::uint16_t> table(c.n);
        for (auto &t : table)
            t = static_cast<std::uint16_t>(rng() % 257);
        std::vector<u8> fast(c.rows * c.out_pitch, 0xEE), ref = fast;
        kg::gather_depth_lookup(fast.data(), c.out_pitch, in.data(), c.depth, table.data(), c.n, c.depth, c.rows);
        kg::ref::gather_depth_lookup(ref.data(), c.out_pitch, in.data(), c.depth, table.data(), c.n, c.depth, c.rows);
        EXPECT_EQ(fast, ref) << c.n << " of depth " << c.depth;
    }
}

} // namespace
