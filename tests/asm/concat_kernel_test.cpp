#include "concat/concat.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_util.h"

namespace {

using u8 = unsigned char;

// One batch of crouton blocks of es-byte elements, every byte random (the "padding" included), with its
// block table and descriptor of the given region.
struct Blocks {
    unsigned es, H, W, D; // padded grid
    std::vector<u8> bytes;
    std::vector<void *> table;
    kxn::crouton_desc desc{};

    Blocks(unsigned es_, unsigned H_, unsigned W_, unsigned D_, std::mt19937 &rng) : es(es_), H(H_), W(W_), D(D_) {
        const unsigned n = (H / 8) * cols() * (D / 32);
        bytes.resize(std::size_t(n) * 2048);
        for (auto &b : bytes)
            b = static_cast<u8>(rng());
        for (unsigned i = 0; i < n; ++i)
            table.push_back(bytes.data() + std::size_t(i) * 2048);
        desc = {table.data(), D / 32, cols() * (D / 32), W, H, D};
    }
    // A copy has its own table over its own bytes.
    Blocks(const Blocks &o) : es(o.es), H(o.H), W(o.W), D(o.D), bytes(o.bytes), desc(o.desc) {
        for (std::size_t i = 0; i < o.table.size(); ++i)
            table.push_back(bytes.data() + i * 2048);
        desc.blocktab = table.data();
    }
    Blocks &operator=(const Blocks &) = delete;
    unsigned bw() const { return es == 1 ? 8 : 4; }
    unsigned cols() const { return W / bw(); }
    Blocks &region(unsigned w, unsigned h, unsigned d) {
        desc.width = w;
        desc.height = h;
        desc.depth = d;
        return *this;
    }
    // Element (y, x, c) of the grid, as its es bytes in a word.
    std::uint32_t get(unsigned y, unsigned x, unsigned c) const {
        const std::size_t blk = (std::size_t(y / 8) * cols() + x / bw()) * (D / 32) + c / 32;
        const unsigned yy = y % 8, xx = x % bw(), cc = c % 32;
        const std::size_t off = es == 1 ? yy * 256 + xx * 32 + cc : yy * 256 + (xx / 2) * 128 + cc * 4 + (xx % 2) * 2;
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + blk * 2048 + off, es);
        return v;
    }
};

// Depths 20, 20 and 24 at offsets 0, 20 and 40 of an exact depth 64, over 11 x 13 pixels, in both element
// sizes: the fast form equals the reference, and every valid element lands at its channel plus the offset.
TEST(ConcatKernels, DepthPlacesEachInputAtItsOffset) {
    auto rng = kernel_test::seeded_rng();
    for (unsigned es : {1u, 2u}) {
        const unsigned W = 16;
        Blocks fast(es, 16, W, 64, rng);
        Blocks ref = fast;
        fast.region(13, 11, 64);
        ref.region(13, 11, 64);
        const unsigned depths[] = {20, 20, 24}, offsets[] = {0, 20, 40};
        std::vector<Blocks> ins;
        for (unsigned d : depths)
            ins.emplace_back(es, 16, W, 32, rng).region(13, 11, d);
        for (unsigned k = 0; k < 3; ++k) {
            if (es == 1) {
                concat_depth_crouton_b(&fast.desc, &ins[k].desc, std::int32_t(offsets[k]));
                kxn::ref::concat_depth_crouton_b(&ref.desc, &ins[k].desc, std::int32_t(offsets[k]));
            } else {
                concat_depth_crouton_h(&fast.desc, &ins[k].desc, std::int32_t(offsets[k]));
                kxn::ref::concat_depth_crouton_h(&ref.desc, &ins[k].desc, std::int32_t(offsets[k]));
            }
        }
        ASSERT_EQ(fast.bytes, ref.bytes) << "element size " << es;
        for (unsigned k = 0; k < 3; ++k)
            for (unsigned y = 0; y < 11; ++y)
                for (unsigned x = 0; x < 13; ++x)
                    for (unsigned c = 0; c < depths[k]; ++c)
                        ASSERT_EQ(fast.get(y, x, offsets[k] + c), ins[k].get(y, x, c))
                            << "es " << es << " input " << k << " at " << y << "," << x << "," << c;
    }
}

// The two-input kernels: 8-bit 8 + 8 (channels 16..31 take the second input's padding channels) and
// 16-bit 4 + 4 (channels 8..31 zero), with rows past the height left alone.
TEST(ConcatKernels, TwoInputsOfOneSmallDepth) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        unsigned es, d0, h, w;
    };
    for (const Case c : {Case{1, 8, 5, 11}, Case{2, 4, 9, 7}, Case{2, 16, 3, 5}, Case{1, 1, 8, 8}}) {
        Blocks a(c.es, 16, 16, 32, rng), b(c.es, 16, 16, 32, rng), fast(c.es, 16, 16, 64, rng);
        a.region(c.w, c.h, c.d0);
        b.region(c.w, c.h, c.d0);
        Blocks ref = fast;
        const Blocks before = fast;
        if (c.es == 1) {
            concat_depth_crouton_n2_b(&fast.desc, &a.desc, &b.desc);
            kxn::ref::concat_depth_crouton_n2_b(&ref.desc, &a.desc, &b.desc);
        } else {
            concat_depth_crouton_n2_h(&fast.desc, &a.desc, &b.desc);
            kxn::ref::concat_depth_crouton_n2_h(&ref.desc, &a.desc, &b.desc);
        }
        ASSERT_EQ(fast.bytes, ref.bytes) << "es " << c.es << " d0 " << c.d0;
        for (unsigned y = 0; y < 16; ++y)
            for (unsigned x = 0; x < 16; ++x)
                for (unsigned ch = 0; ch < 64; ++ch) {
                    // Rows below the height, whole block columns, the first depth block.
                    const bool touched = y < c.h && x < (c.w + fast.bw() - 1) / fast.bw() * fast.bw() && ch < 32;
                    std::uint32_t want;
                    if (!touched) {
                        want = before.get(y, x, ch);
                    } else if (ch < c.d0) {
                        want = a.get(y, x, ch);
                    } else if (c.es == 1 || ch < 2 * c.d0) {
                        want = b.get(y, x, ch - c.d0);
                    } else {
                        want = 0;
                    }
                    ASSERT_EQ(fast.get(y, x, ch), want) << "es " << c.es << " at " << y << "," << x << "," << ch;
                }
    }
}

// Tile merges at every channel offset in both sizes: the shifted part and the spill (the second merge of
// an offset that crosses a group) against the reference, and together they carry every source channel.
TEST(ConcatKernels, TileMergesAndSpills) {
    auto rng = kernel_test::seeded_rng();
    for (unsigned es : {1u, 2u})
        for (std::int32_t o = 0; o < 70; o += 3) {
            std::vector<u8> src(2048), d0(2048), d1(2048);
            for (auto *v : {&src, &d0, &d1})
                for (auto &b : *v)
                    b = static_cast<u8>(rng());
            auto r0 = d0, r1 = d1;
            if (es == 1) {
                concat_depth_tile_b(d0.data(), src.data(), o, 16);
                concat_depth_tile_spill_b(d1.data(), src.data(), o, 16);
                kxn::ref::concat_depth_tile_b(r0.data(), src.data(), o, 16);
                kxn::ref::concat_depth_tile_spill_b(r1.data(), src.data(), o, 16);
            } else {
                concat_depth_tile_h(d0.data(), src.data(), o, 16);
                concat_depth_tile_spill_h(d1.data(), src.data(), o, 16);
                kxn::ref::concat_depth_tile_h(r0.data(), src.data(), o, 16);
                kxn::ref::concat_depth_tile_spill_h(r1.data(), src.data(), o, 16);
            }
            ASSERT_EQ(d0, r0) << "es " << es << " o " << o;
            ASSERT_EQ(d1, r1) << "es " << es << " o " << o;
            // Channel c of each column goes to o mod 32 + c, in the first tile or (past 31) the second.
            const unsigned r = unsigned(o) % 32, cs = es == 1 ? 1 : 4, g = es == 1 ? 32 : 128;
            for (unsigned base = 0; base < 2048; base += g)
                for (unsigned c = 0; c < 32; ++c) {
                    const unsigned t = r + c;
                    const u8 *got = t < 32 ? d0.data() + base + t * cs : d1.data() + base + (t - 32) * cs;
                    ASSERT_EQ(0, std::memcmp(got, src.data() + base + c * cs, cs)) << "es " << es << " o " << o;
                }
        }
    std::vector<u8> a(256, 1), b(256, 2);
    concat_depth_tile_b(a.data(), b.data(), 5, 0);
    EXPECT_EQ(a, std::vector<u8>(256, 1)) << "a count of 0 writes nothing";
}

// Height placement of an input whose region starts at column 3, row 5 of its first block, at row offsets
// that are not multiples of 8; also a region that crosses into one more block column than its width needs.
TEST(ConcatKernels, HeightRealignsRowsAndColumns) {
    auto rng = kernel_test::seeded_rng();
    struct Case {
        unsigned w, h, d, start, r;
    };
    for (const Case c : {Case{13, 6, 40, 5 * 8 + 3, 3}, Case{8, 9, 32, 5 * 8 + 3, 13}, Case{10, 4, 20, 0, 7},
                         Case{16, 11, 64, 7, 0}}) {
        Blocks in(1, 24, 24, 64, rng), fast(1, 32, 24, 64, rng);
        in.region(c.w, c.h, c.d);
        Blocks ref = fast;
        concat_height_crouton_b(&fast.desc, &in.desc, std::int32_t(c.r), std::int32_t(c.start));
        kxn::ref::concat_height_crouton_b(&ref.desc, &in.desc, std::int32_t(c.r), std::int32_t(c.start));
        ASSERT_EQ(fast.bytes, ref.bytes) << "start " << c.start << " r " << c.r;
        const unsigned col0 = c.start % 8, row0 = c.start / 8 % 8;
        for (unsigned y = 0; y < c.h; ++y)
            for (unsigned x = 0; x < c.w; ++x)
                for (unsigned ch = 0; ch < c.d; ++ch)
                    ASSERT_EQ(fast.get(c.r + y, x, ch), in.get(row0 + y, col0 + x, ch))
                        << "start " << c.start << " at " << y << "," << x << "," << ch;
    }
}

// The depth-1 interleave for every count of inputs and element size, with counts whose last vector is
// partial: exactly n x count x s bytes are written (a guard after them stays), every source tail read
// only up to its end.
TEST(ConcatKernels, Depth1InterleaveWritesExactly) {
    auto rng = kernel_test::seeded_rng();
    for (std::int32_t n = 1; n <= 4; ++n)
        for (std::int32_t s : {1, 2, 4})
            for (std::uint32_t count : {1u, 63u, 2100u}) {
                std::vector<std::vector<u8>> srcs(static_cast<std::size_t>(n));
                std::vector<const void *> ptrs;
                for (auto &v : srcs) {
                    v.resize(std::size_t(count) * s);
                    for (auto &b : v)
                        b = static_cast<u8>(rng());
                    ptrs.push_back(v.data());
                }
                const std::size_t bytes = std::size_t(n) * count * s;
                std::vector<u8> got(bytes + 256, 0xA5), want(bytes + 256, 0xA5);
                EXPECT_EQ(0, concat_depth1_interleave(n, s, count, got.data(), ptrs.data()));
                kxn::ref::concat_depth1_interleave(n, s, count, want.data(), ptrs.data());
                ASSERT_EQ(got, want) << n << " inputs of " << s << " bytes, " << count;
                for (std::size_t i = bytes; i < got.size(); ++i)
                    ASSERT_EQ(got[i], 0xA5) << "byte " << i << " past the output";
                for (std::uint32_t p = 0; p < count; ++p)
                    for (std::int32_t k = 0; k < n; ++k)
                        ASSERT_EQ(0, std::memcmp(got.data() + (std::size_t(p) * n + k) * s,
                                                 srcs[std::size_t(k)].data() + std::size_t(p) * s, std::size_t(s)));
            }
}

KERNEL_TARGET_SUITE(ConcatRunKernels);

// One call of the depth-run kernel on random bytes: a pixel range of the output taken from inputs of the
// given widths, the output pixels wider than the runs by `extra` bytes.
struct RunCase {
    const char *what;
    std::vector<std::size_t> widths;
    std::size_t extra, pixels, first, count;
};

// Every pixel of the range holds its inputs' runs back to back from its first byte, every other output byte
// (the bytes past a pixel's runs, the pixels outside the range, the guard after the output) keeps its pattern.
TEST_P(ConcatRunKernels, EachPixelTakesItsInputsRunsExactly) {
    auto rng = kernel_test::seeded_rng();
    std::vector<std::size_t> ten;
    for (int k = 0; k < 10; ++k)
        ten.push_back(1 + rng() % 200);
    const RunCase cases[] = {
        {"two of 128", {128, 128}, 0, 40, 0, 40},
        {"7 and 9", {7, 9}, 0, 33, 0, 33},
        {"1, 2 and 3 with room after", {1, 2, 3}, 5, 29, 0, 29},
        {"vector-straddling widths", {37, 64, 3, 130, 31, 33, 16, 17, 8}, 0, 21, 0, 21},
        {"a width of 0 between", {65, 0, 17}, 3, 12, 0, 12},
        {"long runs", {300, 1000, 63}, 0, 5, 0, 5},
        {"ten random widths", ten, 2, 17, 0, 17},
        {"a middle range", {37, 64, 3}, 0, 30, 7, 11},
        {"the last pixel", {5, 129}, 1, 9, 8, 1},
        {"no pixels", {33, 40}, 0, 9, 4, 0},
    };
    for (const RunCase &c : cases) {
        std::size_t sum = 0;
        for (const std::size_t w : c.widths)
            sum += w;
        const std::size_t stride = sum + c.extra;
        std::vector<std::vector<u8>> srcs;
        std::vector<const u8 *> ptrs;
        for (const std::size_t w : c.widths) {
            srcs.emplace_back(w * c.pixels);
            for (auto &b : srcs.back())
                b = static_cast<u8>(rng());
            ptrs.push_back(srcs.back().data());
        }
        const std::size_t bytes = stride * c.pixels;
        std::vector<u8> got(bytes + 256), want;
        for (std::size_t i = 0; i < got.size(); ++i)
            got[i] = static_cast<u8>(0xA5 ^ i);
        want = got;
        for (std::size_t p = c.first; p < c.first + c.count; ++p) {
            std::size_t at = p * stride;
            for (std::size_t k = 0; k < c.widths.size(); ++k)
                for (std::size_t i = 0; i < c.widths[k]; ++i)
                    want[at++] = srcs[k][p * c.widths[k] + i];
        }
        std::vector<u8> ref = got;
        const auto n = static_cast<std::uint32_t>(c.widths.size());
        concat_depth_runs(got.data(), stride, ptrs.data(), c.widths.data(), n, c.first, c.count);
        kxn::ref::concat_depth_runs(ref.data(), stride, ptrs.data(), c.widths.data(), n, c.first, c.count);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << c.what << ": byte " << i << " (pixel " << i / stride << ", byte "
                                       << i % stride << " of it)";
        EXPECT_EQ(ref, want) << c.what << ": the reference";
    }
}

} // namespace
