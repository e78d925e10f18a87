// The crouton transpose kernels against their references, bit for bit over whole block grids (what they
// leave alone included), and against the swap they stand for over the valid region.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "transpose/transpose.h"

namespace {

KERNEL_TARGET_SUITE(TransposeCrouton);

struct Dims3 {
    std::uint32_t h, w, d;
};

// One batch of blocks for dims (h, w, d) with bw-column blocks, a spare block along each axis, random bytes.
struct Grid {
    std::uint32_t hb, wb, db;
    std::vector<std::uint8_t> store;
    std::vector<void *> table;
    Grid(const Dims3 &s, unsigned bw, std::mt19937 &rng)
        : hb((s.h + 7) / 8 + 1), wb((s.w + bw - 1) / bw + 1), db((s.d + 31) / 32 + 1),
          store(std::size_t{hb} * wb * db * 2048) {
        for (auto &b : store)
            b = static_cast<std::uint8_t>(rng());
    }
    // The block table of this grid's own store (copies of a grid have their own).
    kxn::crouton_desc desc(const Dims3 &s) {
        table.clear();
        for (std::size_t i = 0; i < std::size_t{hb} * wb * db; ++i)
            table.push_back(store.data() + i * 2048);
        return {table.data(), db, wb * db, s.w, s.h, s.d};
    }
    // Byte offset of element (h, w, d) of es-byte elements.
    std::size_t at(unsigned es, std::uint32_t h, std::uint32_t w, std::uint32_t d) const {
        const unsigned bw = es == 1 ? 8 : 4;
        const std::size_t blk = (std::size_t{h / 8} * wb + w / bw) * db + d / 32;
        const unsigned r = h % 8, c = w % bw, k = d % 32;
        const unsigned e = es == 1 ? r * 256 + c * 32 + k : r * 128 + (c / 2) * 64 + k * 2 + c % 2;
        return blk * 2048 + std::size_t{e} * es;
    }
    std::uint16_t get(unsigned es, std::uint32_t h, std::uint32_t w, std::uint32_t d) const {
        std::uint16_t v = 0;
        std::memcpy(&v, &store[at(es, h, w, d)], es);
        return v;
    }
};

using Kernel = void (*)(const kxn::crouton_desc *, const kxn::crouton_desc *);
struct KernelCase {
    const char *name;
    Kernel fast, ref;
    unsigned es;
    bool hxw; // height and width swapped; else width and depth
};
const KernelCase kKernels[] = {
    {"transpose_b_hxw", &transpose_b_hxw, &kxn::ref::transpose_b_hxw, 1, true},
    {"transpose_b_wxd", &transpose_b_wxd, &kxn::ref::transpose_b_wxd, 1, false},
    {"transpose_h_hxw", &transpose_h_hxw, &kxn::ref::transpose_h_hxw, 2, true},
    {"transpose_h_wxd", &transpose_h_wxd, &kxn::ref::transpose_h_wxd, 2, false},
};

Dims3 swapped(const KernelCase &k, const Dims3 &s) {
    return k.hxw ? Dims3{s.w, s.h, s.d} : Dims3{s.h, s.d, s.w};
}

struct KernelRun {
    Grid in, fast, ref, before;
};
KernelRun run(const KernelCase &k, const Dims3 &s, std::mt19937 &rng) {
    const unsigned bw = k.es == 1 ? 8 : 4;
    const Dims3 o = swapped(k, s);
    Grid in(s, bw, rng), out(o, bw, rng);
    KernelRun r{in, out, out, out};
    const auto di = r.in.desc(s);
    const auto df = r.fast.desc(o), dr = r.ref.desc(o);
    k.fast(&df, &di);
    k.ref(&dr, &di);
    return r;
}

TEST_P(TransposeCrouton, KernelsMatchTheirReferencesAndTheSwap) {
    std::mt19937 rng = kernel_test::seeded_rng();
    const Dims3 shapes[] = {{8, 8, 32},  {1, 1, 1},    {3, 5, 7},   {8, 4, 32},  {9, 20, 40}, {16, 33, 3},
                            {5, 12, 64}, {17, 7, 100}, {4, 40, 36}, {12, 64, 5}, {2, 9, 33}};
    for (const KernelCase &k : kKernels)
        for (const Dims3 &s : shapes) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" +
                         std::to_string(s.d));
            const KernelRun r = run(k, s, rng);
            ASSERT_EQ(r.fast.store, r.ref.store);
            for (std::uint32_t h = 0; h < s.h; ++h)
                for (std::uint32_t w = 0; w < s.w; ++w)
                    for (std::uint32_t d = 0; d < s.d; ++d) {
                        const std::uint16_t want = r.in.get(k.es, h, w, d);
                        const std::uint16_t got = k.hxw ? r.fast.get(k.es, w, h, d) : r.fast.get(k.es, h, d, w);
                        ASSERT_EQ(got, want) << "at input " << h << "," << w << "," << d;
                    }
        }
}

// Whether the output element (h, w, d) of the grid changed.
bool changed(const KernelRun &r, unsigned es, std::uint32_t h, std::uint32_t w, std::uint32_t d) {
    return std::memcmp(&r.fast.store[r.fast.at(es, h, w, d)], &r.before.store[r.before.at(es, h, w, d)], es) != 0;
}

TEST_P(TransposeCrouton, LeaveWhatTheyDoNotCoverAsItWas) {
    std::mt19937 rng = kernel_test::seeded_rng();
    // Width 4: one column group per block row, output rows 4 to 7 of each output block left alone.
    {
        const KernelRun r = run(kKernels[0], {8, 4, 32}, rng);
        for (std::uint32_t h = 4; h < 8; ++h)
            for (std::uint32_t w = 0; w < 8; ++w)
                for (std::uint32_t d = 0; d < 32; ++d)
                    ASSERT_FALSE(changed(r, 1, h, w, d)) << h << "," << w << "," << d;
    }
    // Depth 3: columns 0 to 3 of each output row written, 4 to 7 left alone.
    {
        const KernelRun r = run(kKernels[1], {5, 20, 3}, rng);
        for (std::uint32_t h = 0; h < 8; ++h)
            for (std::uint32_t w = 4; w < 8; ++w)
                for (std::uint32_t d = 0; d < 32; ++d)
                    ASSERT_FALSE(changed(r, 1, h, w, d)) << h << "," << w << "," << d;
    }
    // Height 3 (16-bit): only the first output column block of each output block row written.
    {
        const KernelRun r = run(kKernels[2], {3, 9, 32}, rng);
        for (std::uint32_t h = 0; h < 16; ++h)
            for (std::uint32_t w = 4; w < 8; ++w)
                for (std::uint32_t d = 0; d < 32; ++d)
                    ASSERT_FALSE(changed(r, 2, h, w, d)) << h << "," << w << "," << d;
    }
    // Depth 40 (16-bit): the second depth block fills output column blocks 8 and 9, and none past them.
    {
        const KernelRun r = run(kKernels[3], {2, 6, 40}, rng);
        for (std::uint32_t h = 0; h < 2; ++h)
            for (std::uint32_t w = 40; w < 48; ++w)
                for (std::uint32_t d = 0; d < 32; ++d)
                    ASSERT_FALSE(changed(r, 2, h, w, d)) << h << "," << w << "," << d;
        // Rows past the valid height are not written either.
        for (std::uint32_t w = 0; w < 40; ++w)
            ASSERT_FALSE(changed(r, 2, 2, w, 0));
    }
}

TEST_P(TransposeCrouton, ZeroDepthWritesNothing) {
    std::mt19937 rng = kernel_test::seeded_rng();
    for (const KernelCase &k : kKernels) {
        SCOPED_TRACE(k.name);
        const KernelRun r = run(k, {8, 8, 0}, rng);
        EXPECT_EQ(r.fast.store, r.before.store);
        EXPECT_EQ(r.ref.store, r.before.store);
    }
}

} // namespace
