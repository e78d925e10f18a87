/*
 * Runs a four-axis pad-and-crop copy through its fast and reference forms and compares the whole
 * buffers, tail included. A table of windows drives the main test, where a third result, worked
 * out element by element from the window rule, catches a mistake that both forms might share. The
 * byte-group and row-gather kernels are then called directly, at unaligned addresses and at
 * lengths on both sides of 32 groups. The fast-to-reference comparisons need both output buffers
 * to hold the same sentinel beforehand, since bytes that no kernel writes are compared too.
 */
#include "vmem/window_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_test_util.h"

namespace {

using u8 = unsigned char;
using U4 = std::vector<std::uint32_t>;

constexpr std::size_t kTail = 300; // bytes after the output that must stay untouched
constexpr u8 kSentinel = 0xA5;

// The vectors hold one value per axis, the last axis being contiguous in memory. There is no field
// for trailing padding: whatever the output asks for beyond the input is filled. An element takes
// the low es bytes of the 32-bit fill, so es must not exceed 4.
struct WindowCase {
    const char *what;
    unsigned es;
    U4 in, before, begin, out;
    std::uint32_t fill;
};

std::uint64_t count(const U4 &d) {
    return std::uint64_t(d[0]) * d[1] * d[2] * d[3];
}

// The exact meaning of one output element: its input element by the window rule, else the fill's low bytes.
std::vector<u8> oracle(const WindowCase &c, const std::vector<u8> &in) {
    std::vector<u8> out(count(c.out) * c.es);
    std::size_t at = 0;
    for (std::uint32_t b = 0; b < c.out[0]; ++b)
        for (std::uint32_t h = 0; h < c.out[1]; ++h)
            for (std::uint32_t w = 0; w < c.out[2]; ++w)
                for (std::uint32_t d = 0; d < c.out[3]; ++d, at += c.es) {
                    // Signed arithmetic lets a position fall below zero, where unsigned values
                    // would wrap. The begin offset counts from the start of the padding, not of
                    // the input: in the case that pads and cuts at once, depth 0 maps to 0 + 1 - 3
                    // = -2, so its 9 output depths are 2 of fill, the 5 of the input and 2 of
                    // fill.
                    const long pos[4] = {
                        long(b) + long(c.begin[0]) - long(c.before[0]), long(h) + long(c.begin[1]) - long(c.before[1]),
                        long(w) + long(c.begin[2]) - long(c.before[2]), long(d) + long(c.begin[3]) - long(c.before[3])};
                    bool inside = true;
                    for (int k = 0; k < 4; ++k)
                        inside = inside && pos[k] >= 0 && pos[k] < long(c.in[k]);
                    for (unsigned j = 0; j < c.es; ++j) {
                        if (!inside) {
                            // Low byte first: with es 2, 0x55AA55AA fills as 0xAA, 0x55.
                            out[at + j] = u8(c.fill >> (8 * j));
                            continue;
                        }
                        // Computed only for positions inside the input, as casting a negative
                        // position would give a huge index.
                        const std::size_t src =
                            ((std::size_t(pos[0]) * c.in[1] + pos[1]) * c.in[2] + pos[2]) * c.in[3] + pos[3];
                        out[at + j] = in[src * c.es + j];
                    }
                }
    return out;
}

// The order is name, element bytes, input, before, begin, output, fill. Some windows miss the
// input altogether: with 9 columns before and 5 in the output, positions run from -9 to -5 and the
// output is all fill.
const WindowCase kCases[] = {
    {"copy of the whole tensor", 1, {2, 3, 5, 7}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 3, 5, 7}, 0},
    {"merged rows, depth padded", 1, {1, 3, 5, 7}, {0, 0, 0, 2}, {0, 0, 0, 0}, {1, 3, 5, 12}, 0x11111111},
    {"3 to 4 with fill 0x80", 1, {2, 5, 7, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 5, 7, 4}, 0x80808080},
    {"4 to 3", 1, {1, 9, 11, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 9, 11, 3}, 0},
    {"3 to 4, long run", 1, {1, 40, 41, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 40, 41, 4}, 0x7F7F7F7F},
    {"4 to 3, long run", 1, {1, 40, 41, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 40, 41, 3}, 0},
    {"depth crop 16 to 8 from 8", 1, {1, 3, 5, 16}, {0, 0, 0, 0}, {0, 0, 0, 8}, {1, 3, 5, 8}, 0},
    {"depth crop 64 to 32", 1, {1, 6, 6, 64}, {0, 0, 0, 0}, {0, 0, 0, 32}, {1, 6, 6, 32}, 0},
    {"depth crop odd", 2, {1, 3, 7, 13}, {0, 0, 0, 0}, {0, 0, 0, 3}, {1, 3, 7, 9}, 0},
    {"crop rows from 2", 2, {1, 9, 5, 3}, {0, 0, 0, 0}, {0, 2, 0, 0}, {1, 5, 5, 3}, 0x12341234},
    {"three rows of fill first", 1, {1, 4, 3, 5}, {0, 3, 0, 0}, {0, 0, 0, 0}, {1, 7, 3, 5}, 0x2A2A2A2A},
    {"pad every side", 1, {2, 5, 7, 3}, {1, 1, 2, 1}, {0, 0, 0, 0}, {4, 8, 12, 6}, 0x09090909},
    {"pad 1 on h and w, deep", 1, {1, 6, 6, 64}, {0, 1, 1, 0}, {0, 0, 0, 0}, {1, 8, 8, 64}, 0x03030303},
    {"pad and cut at once", 4, {3, 7, 9, 5}, {1, 2, 0, 3}, {2, 0, 3, 1}, {2, 6, 5, 9}, 0xDEADBEEF},
    {"deep depth cut with pad", 1, {1, 3, 4, 300}, {0, 0, 1, 0}, {0, 0, 0, 7}, {1, 3, 6, 290}, 0x44444444},
    {"deep depth padded", 2, {1, 2, 3, 150}, {0, 0, 0, 5}, {0, 0, 0, 0}, {1, 2, 3, 160}, 0x55AA55AA},
    {"window wholly left of the input", 1, {1, 4, 4, 8}, {0, 0, 9, 0}, {0, 0, 0, 0}, {1, 4, 5, 8}, 0x66666666},
    {"window past the input's end", 2, {1, 4, 4, 8}, {0, 0, 0, 0}, {0, 6, 0, 0}, {1, 3, 4, 8}, 0x77777777},
    {"lead larger than the output", 1, {1, 5, 3, 4}, {0, 10, 0, 0}, {0, 0, 0, 0}, {1, 4, 3, 4}, 0x01010101},
    {"trail larger than the output", 1, {2, 5, 3, 4}, {3, 0, 0, 0}, {0, 0, 0, 0}, {9, 5, 3, 4}, 0x02020202},
    {"lead and trail in depth beyond", 4, {1, 2, 2, 3}, {0, 0, 0, 6}, {0, 0, 0, 0}, {1, 2, 2, 5}, 0x0BADF00D},
};

KERNEL_TARGET_SUITE(WindowCopy);

TEST_P(WindowCopy, EachWindowMatchesTheReferenceAndTheRule) {
    auto rng = kernel_test::seeded_rng();
    for (const WindowCase &c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> in(count(c.in) * c.es);
        for (auto &v : in)
            v = u8(rng());
        const std::size_t n = count(c.out) * c.es;
        std::vector<u8> fast(n + kTail, kSentinel), ref(n + kTail, kSentinel);
        kxn::slicepad_copy_params p{c.es, c.fill, fast.data() + 0, in.data(), c.in[0], c.in[1], c.in[2], c.in[3]};
        EXPECT_EQ(kxn::slicepad_copy_flat(&p, c.before.data(), c.begin.data(), c.out.data()), 0);
        p.out = ref.data();
        kxn::ref::slicepad_copy_flat(&p, c.before.data(), c.begin.data(), c.out.data());
        EXPECT_EQ(fast, ref);
        const auto want = oracle(c, in);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), fast.begin()));
        for (std::size_t k = n; k < fast.size(); ++k)
            ASSERT_EQ(fast[k], kSentinel) << "byte " << k - n << " after the output";
    }
}

TEST_P(WindowCopy, ThreeToFourSetsEveryFourthByteToTheFillsLowByte) {
    std::vector<u8> in(3 * 37);
    // Input bytes run from 1 to 111, so none can be mistaken for the fill byte 0x80 or the
    // sentinel.
    for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = u8(k + 1);
    std::vector<u8> out(4 * 37 + 8, kSentinel);
    // The third argument counts output bytes, 148 here for 111 bytes of input. The fill's four
    // bytes all differ, so taking any but the lowest would show.
    copy3to4(out.data(), in.data(), 4 * 37, 0x12345680u);
    for (std::size_t g = 0; g < 37; ++g) {
        EXPECT_EQ(out[4 * g + 3], 0x80);
        for (unsigned j = 0; j < 3; ++j)
            EXPECT_EQ(out[4 * g + j], in[3 * g + j]);
    }
    for (std::size_t k = 4 * 37; k < out.size(); ++k)
        EXPECT_EQ(out[k], kSentinel);
}

TEST_P(WindowCopy, ByteGroupKernelsAndGatherMatchTheirReferencesAtOddAlignments) {
    auto rng = kernel_test::seeded_rng();
    std::vector<u8> src(8192);
    for (auto &v : src)
        v = u8(rng());
    for (int groups : {1, 5, 31, 32, 33, 64, 97, 400}) {
        for (unsigned off : {0u, 1u, 3u}) {
            // Sixteen spare bytes leave at least 13 after the output at the largest offset of 3;
            // the bytes before the offset are compared as well.
            std::vector<u8> a(4 * groups + 16, kSentinel), b(a);
            copy3to4(a.data() + off, src.data() + off, 4 * groups, 0x5A);
            kxn::ref::copy3to4(b.data() + off, src.data() + off, 4 * groups, 0x5A);
            EXPECT_EQ(a, b) << "3 to 4, groups " << groups;
            // Restores the sentinel so that the second pair of calls starts from buffers holding
            // none of the first pair's output.
            std::fill(a.begin(), a.end(), kSentinel);
            std::fill(b.begin(), b.end(), kSentinel);
            slice4to3(a.data() + off, src.data() + off, 4 * groups);
            kxn::ref::slice4to3(b.data() + off, src.data() + off, 4 * groups);
            EXPECT_EQ(a, b) << "4 to 3, groups " << groups;
        }
    }
    struct G {
        int width, rows;
        unsigned pitch;
    };
    // The pitch is never below the width in these cases, and 24 by 24 with pitch 24 leaves no gap
    // between rows. The furthest read ends at 3 + 39 * 64 + 32 = 2531 bytes, within the 8192 of
    // the source.
    for (const G g : {G{8, 30, 16}, G{16, 9, 64}, G{32, 40, 64}, G{4, 100, 16}, G{5, 7, 13}, G{128, 5, 256},
                      G{300, 4, 310}, G{7, 1, 100}, G{24, 24, 24}, G{1, 50, 2}}) {
        std::vector<u8> a(std::size_t(g.width) * g.rows + 64, kSentinel), b(a);
        kxn::vmemcpy_2d_gather_asm(g.width, g.rows, a.data() + 1, src.data() + 3, g.pitch);
        kxn::ref::vmemcpy_2d_gather_asm(g.width, g.rows, b.data() + 1, src.data() + 3, g.pitch);
        EXPECT_EQ(a, b) << "gather width " << g.width << " rows " << g.rows << " pitch " << g.pitch;
    }
}

} // namespace
