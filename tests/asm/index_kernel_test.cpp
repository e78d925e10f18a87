#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "index/index.h"
#include "kernel_test_util.h"

// The index kernels against their references, bit for bit: one-hot scatters on odd shapes at every class
// position, classes on both sides of the range, an output cut short so that places past it are dropped,
// and a guard after the output.

namespace {

using kernel_test::seeded_rng;
namespace ki = kxn::index;

TEST(IndexKernels, OnehotScatterEqualsTheReference) {
    auto rng = seeded_rng();
    struct Shape {
        std::uint32_t w, d, depth;
    };
    for (const Shape s : {Shape{3, 5, 7}, Shape{1, 1, 1}, Shape{13, 7, 32}, Shape{65, 1, 3}, Shape{2, 129, 2}})
        for (const std::uint32_t p : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << s.w << "x" << s.d << " depth " << s.depth << " p " << p);
            const std::uint64_t n = std::uint64_t{2} * s.w * s.d;
            ki::onehot_geom g;
            g.p = p;
            g.depth = s.depth;
            g.inner = p == 2 ? s.d : p == 1 ? s.w * s.d : 1;
            std::vector<std::int32_t> idx(n);
            for (auto &c : idx)
                c = static_cast<std::int32_t>(rng() % (s.depth + 3)) - 1;
            for (const std::uint64_t elems : {n * s.depth, n * s.depth - n / 2}) {
                std::vector<std::uint16_t> fast(elems + 16, 0xA5A5), ref(elems + 16, 0xA5A5);
                ki::onehot_fill_u16(fast.data(), elems, 7);
                ki::ref::onehot_fill_u16(ref.data(), elems, 7);
                ki::onehot_scatter_u16(fast.data(), elems, idx.data(), n, g, 200);
                ki::ref::onehot_scatter_u16(ref.data(), elems, idx.data(), n, g, 200);
                ASSERT_EQ(fast, ref);
                for (std::uint64_t i = elems; i < fast.size(); ++i)
                    ASSERT_EQ(fast[i], 0xA5A5);
            }
        }
}

} // namespace
