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

KERNEL_TARGET_SUITE(IndexKernels);

TEST_P(IndexKernels, OnehotScatterEqualsTheReference) {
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

// A class depth so large that the places of a few positions pass 2^32: only the places inside the output are
// written, the rest dropped, as the reference's 64-bit places have them.
TEST_P(IndexKernels, OnehotScatterPlacesBeyondThirtyTwoBits) {
    auto rng = seeded_rng();
    for (const std::uint32_t p : {1u, 2u, 3u}) {
        ki::onehot_geom g;
        g.p = p;
        g.depth = 1u << 30;
        g.inner = p == 3 ? 1 : 3;
        std::vector<std::int32_t> idx(11);
        for (auto &c : idx)
            c = rng() % 2 ? static_cast<std::int32_t>(rng() % 4000) : static_cast<std::int32_t>(rng() >> 2);
        const std::uint64_t elems = 5000;
        std::vector<std::uint16_t> fast(elems, 1), ref(elems, 1);
        ki::onehot_scatter_u16(fast.data(), elems, idx.data(), idx.size(), g, 9);
        ki::ref::onehot_scatter_u16(ref.data(), elems, idx.data(), idx.size(), g, 9);
        ASSERT_EQ(fast, ref) << "p " << p;
    }
}

} // namespace

namespace {

// Lookups against random ascending keys with runs of equal keys and keys beyond 2^24 that meet in single
// precision: the same rows and hits as the reference's search.
TEST_P(IndexKernels, HashtableLookupEqualsTheReference) {
    auto rng = seeded_rng();
    for (const std::uint32_t m : {0u, 1u, 7u, 64u, 333u}) {
        std::vector<std::int32_t> keys(m);
        std::int64_t k = static_cast<std::int64_t>(rng() % 100) - 50;
        for (auto &x : keys) {
            k += rng() % 4 == 0 ? 0 : (rng() % 3 == 0 ? 5000000 : rng() % 9 + 1);
            x = static_cast<std::int32_t>(k);
        }
        const std::size_t row = 5;
        std::vector<std::uint8_t> values(std::size_t{m} * row + 1);
        for (auto &v : values)
            v = static_cast<std::uint8_t>(rng());
        std::vector<std::int32_t> lookups(97);
        for (auto &l : lookups)
            l = m != 0 && rng() % 2 ? keys[rng() % m] + static_cast<std::int32_t>(rng() % 3) - 1
                                    : static_cast<std::int32_t>(rng());
        std::vector<std::uint8_t> fo(97 * row + 8, 0xA5), ro(fo), fh(97 + 8, 0xA5), rh(fh);
        ki::hashtable_lookup_rows(fo.data(), fh.data(), lookups.data(), 97, keys.data(), m, values.data(), row, 9, 4);
        ki::ref::hashtable_lookup_rows(ro.data(), rh.data(), lookups.data(), 97, keys.data(), m, values.data(), row, 9,
                                       4);
        ASSERT_EQ(fo, ro) << m;
        ASSERT_EQ(fh, rh) << m;
    }
}

} // namespace

namespace {

// Non-zero positions of every width against the element-by-element references (dense, with 130 non-zeros
// across whole vectors and a tail, and sparse; a cap below the count), and both decoders against the division
// reference: the general one on any dims, the fast one on powers of two.
KERNEL_TARGET_SUITE(NonzeroKernels);

TEST_P(NonzeroKernels, PositionsAndDecodersEqualTheReference) {
    auto rng = seeded_rng();
    const std::size_t n = 300;
    for (const unsigned density : {3u, 0u}) {
        std::vector<std::uint8_t> b(n);
        std::vector<std::uint16_t> h(n), f(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Dense, or a few non-zeros after long runs of zeros.
            const bool on = density != 0 ? rng() % 7 < density : i % 97 == 96 || i == 1;
            b[i] = on ? static_cast<std::uint8_t>(rng() % 250 + 6) : 5;
            h[i] = on ? static_cast<std::uint16_t>(rng() % 60000 + 6) : 5;
            f[i] = on ? static_cast<std::uint16_t>(rng() % 0xFFFF + 1) : (rng() % 2 ? 0x8000 : 0);
            if (f[i] == 0x8000 && on) f[i] = 0x7E00;
        }
        for (const std::size_t cap : {n, std::size_t{130}, std::size_t{1}}) {
            std::vector<std::uint32_t> fl(cap + 2, 7), rl(fl);
            ASSERT_EQ(ki::nonzero_positions_u8(fl.data(), cap, b.data(), n, 5),
                      ki::ref::nonzero_positions_u8(rl.data(), cap, b.data(), n, 5));
            ASSERT_EQ(fl, rl);
            ASSERT_EQ(ki::nonzero_positions_u16(fl.data(), cap, h.data(), n, 5),
                      ki::ref::nonzero_positions_u16(rl.data(), cap, h.data(), n, 5));
            ASSERT_EQ(fl, rl);
            ASSERT_EQ(ki::nonzero_positions_f16(fl.data(), cap, f.data(), n),
                      ki::ref::nonzero_positions_f16(rl.data(), cap, f.data(), n));
            ASSERT_EQ(fl, rl);
        }
    }
    for (const bool pow2 : {true, false}) {
        const std::uint32_t dims[4] = {pow2 ? 4u : 3u, pow2 ? 2u : 5u, pow2 ? 8u : 7u, pow2 ? 16u : 9u};
        const std::uint32_t total = dims[0] * dims[1] * dims[2] * dims[3];
        std::vector<std::uint32_t> lin;
        for (std::uint32_t i = 0; i < total; ++i)
            if (rng() % 4 == 0) lin.push_back(i);
        for (std::uint32_t first = 0; first < 4; ++first) {
            const std::size_t k = 4 - first;
            std::vector<std::int32_t> g(lin.size() * k + 3, 9), r(g), fa(g);
            ki::nonzero_decode_general(g.data(), k, 1, lin.data(), lin.size(), dims, first);
            ki::ref::nonzero_decode_general(r.data(), k, 1, lin.data(), lin.size(), dims, first);
            ASSERT_EQ(g, r);
            if (!pow2) continue;
            ki::nonzero_decode_fast(fa.data(), k, 1, lin.data(), lin.size(), dims, first);
            ASSERT_EQ(fa, r);
        }
    }
}

} // namespace
