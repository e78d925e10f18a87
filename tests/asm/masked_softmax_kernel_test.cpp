// The masked crouton softmax kernels against their scalar references, bit for bit, on validity masks and
// chunk-range lists laid out as the mask processing writes them (and split between the two lists of a row,
// and longer than one list block): chunks the lists leave out come out 0; with every channel valid and every
// chunk listed they give the unmasked kernels' codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_util.h"
#include "softmax/softmax.h"

namespace {

KERNEL_TARGET_SUITE(MaskedSoftmaxKernels);

using u16 = std::uint16_t;
using u32 = std::uint32_t;
using Pairs = std::vector<std::pair<u16, u16>>;

// n blocks of 2048 bytes, 128-byte aligned, filled with random bytes.
struct Blocks {
    // The 128 spare bytes leave room to slide the first block up to an aligned address. The
    // pointers in table lead into this object's own bytes, so a plain copy of a Blocks would still
    // point at the source's storage; use copy_from to duplicate contents.
    std::vector<std::uint8_t> bytes;
    std::vector<void *> table;
    Blocks(std::size_t n, std::mt19937 &rng) : bytes(n * 2048 + 128) {
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(rng());
        // Rounds up to the next multiple of 128: an address ending in 0x10 moves to 0x80. The
        // shift is at most 127 bytes, so the last block still ends inside bytes.
        const auto base = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 127) & ~std::uintptr_t(127);
        for (std::size_t i = 0; i < n; ++i)
            table.push_back(reinterpret_cast<void *>(base + i * 2048));
    }
    // Reads through table, which leaves out the random bytes before and after the aligned blocks;
    // those differ between two objects and would spoil a comparison.
    std::vector<std::uint8_t> contents() const {
        std::vector<std::uint8_t> v;
        for (void *p : table)
            v.insert(v.end(), static_cast<std::uint8_t *>(p), static_cast<std::uint8_t *>(p) + 2048);
        return v;
    }
    // Copies block by block because the two buffers can have different aligned offsets. The count
    // comes from this object, so o needs at least as many blocks.
    void copy_from(const Blocks &o) {
        for (std::size_t i = 0; i < table.size(); ++i)
            std::memcpy(table[i], o.table[i], 2048);
    }
};

// List v of row `row` in the lc blocks from `first`: the pairs, then fillers.
void write_list(Blocks &list, std::size_t first, u32 lc, unsigned row, unsigned v, const Pairs &pairs) {
    // A list holds 32 pairs per block, 64 u16 values; two lists make a row of 128 and eight rows
    // fill the 2048 bytes. Row 2, list 1, pair 33 lands in block first + 1 at u16 offset 256 + 64
    // + 2 = 322. Pairs beyond 32 * lc would be dropped silently.
    for (u32 i = 0; i < 32 * lc; ++i) {
        auto *p = static_cast<u16 *>(list.table[first + i / 32]) + row * 128 + v * 64 + 2 * (i % 32);
        // A filler starts at 0xFFFF and ends at 0, so as a range it is empty.
        p[0] = i < pairs.size() ? pairs[i].first : u16(0xFFFF);
        p[1] = i < pairs.size() ? pairs[i].second : u16(0);
    }
}
// The runs of flagged chunks as pairs.
Pairs runs(const std::vector<bool> &on) {
    // Both ends of a pair are inclusive: flags 1, 1, 0, 1 give (0, 1) and (3, 3). The first chunk
    // of a run pushes the pair, so back() has an element when the run is extended.
    Pairs p;
    for (std::size_t c = 0; c < on.size(); ++c) {
        if (on[c] && (c == 0 || !on[c - 1]))
            p.push_back({u16(c), u16(c)});
        else if (on[c])
            p.back().second = u16(c);
    }
    return p;
}

struct Pattern {
    const char *what;
    int kind; // 0 random chunks, 1 alternate chunks, 2 last chunk only, 3 none, 4 all
};
const Pattern kPatterns[] = {
    {"random chunks", 0}, {"alternate chunks", 1}, {"last chunk only", 2}, {"no chunk", 3}, {"every chunk", 4}};

std::vector<bool> chunks_on(int kind, u32 chunks, std::mt19937 &rng) {
    std::vector<bool> on(chunks);
    for (u32 c = 0; c < chunks; ++c)
        on[c] = kind == 0 ? rng() % 2 == 0 : kind == 1 ? c % 2 == 0 : kind == 2 ? c + 1 == chunks : kind == 4;
    return on;
}

const kxn::SoftmaxFold kFold8 = kxn::softmax_fold_b(0.08f), kFold16 = kxn::softmax_fold_h(2e-4f);
const kxn::SoftmaxOutMult kOut8 = kxn::softmax_out_mult(1.0f / 256), kOut16 = kxn::softmax_out_mult(1.0f / 65536);

// Rows of one 8-bit column group. Mask bytes: 0 or a random non-zero value in listed chunks, anything
// elsewhere; positions fully masked, with one valid channel, or random. The two lists of a row are the same
// runs, or (split) the first and second halves of them.
TEST_P(MaskedSoftmaxKernels, EightBitMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    // Depths below, just past and well past one chunk; 2200 gives 69 chunks, enough to need a
    // second list block.
    for (u32 depth : {1u, 20u, 33u, 100u, 2200u})
        for (const Pattern &pat : kPatterns)
            for (bool split : {false, true}) {
                SCOPED_TRACE(std::string(pat.what) + ", depth " + std::to_string(depth) + (split ? ", split" : ""));
                const u32 chunks = (depth + 31) / 32;
                // Alternate chunks give the most runs: 64 chunks make 32, which just fill one list
                // block, while 69 make 35 and spill into the second.
                const u32 lc = chunks > 64 ? 2 : 1;
                Blocks in(chunks, rng), mask(chunks, rng), a(chunks, rng), b(chunks, rng), list(lc, rng);
                // Equal starting contents let the whole-buffer comparison below also cover bytes
                // that neither kernel writes.
                b.copy_from(a);
                std::vector<std::vector<bool>> on(8);
                for (unsigned r = 0; r < 8; ++r) {
                    on[r] = chunks_on(pat.kind, chunks, rng);
                    const Pairs p = runs(on[r]);
                    // A single run splits into an empty first list and a second list holding the
                    // run, since 1 / 2 is 0.
                    const std::size_t half = split ? p.size() / 2 : p.size();
                    write_list(list, 0, lc, r, 0, Pairs(p.begin(), p.begin() + half));
                    write_list(list, 0, lc, r, 1, split ? Pairs(p.begin() + half, p.end()) : p);
                    for (unsigned col = 0; col < 8; ++col) {
                        const int style = (r + col) % 3; // 0 fully masked, 1 one valid channel, 2 random
                        // The one valid channel is always below depth, but its chunk may be
                        // unlisted, which leaves that position with nothing valid in the listed
                        // chunks.
                        const u32 one = rng() % depth;
                        // Runs over whole chunks rather than to depth, so random positions can
                        // have non-zero mask bytes in the lanes past the last channel; the zero
                        // check below covers those lanes.
                        for (u32 ch = 0; ch < 32 * chunks; ++ch) {
                            auto &m = static_cast<std::uint8_t *>(mask.table[ch / 32])[r * 256 + col * 32 + ch % 32];
                            m = style == 0 ? 0 : style == 1 ? (ch == one ? 0xFF : 0) : (rng() % 3 ? 0 : 0xFF);
                        }
                    }
                }
                // Shared by both kernels and not cleared between calls, so each call starts with
                // what the previous one left.
                std::vector<u16> scratch(chunks * 256);
                for (unsigned r = 0; r < 8; ++r) {
                    masked_softmax_b_approx_crouton(a.table.data(), in.table.data(), mask.table.data(),
                                                    list.table.data(), kFold8.m, kFold8.s, kOut8.om, kOut8.os, depth,
                                                    2 * r, scratch.data(), lc);
                    kxn::ref::masked_softmax_b_approx_crouton(b.table.data(), in.table.data(), mask.table.data(),
                                                              list.table.data(), kFold8.m, kFold8.s, kOut8.om, kOut8.os,
                                                              depth, 2 * r, scratch.data(), lc);
                }
                ASSERT_EQ(a.contents(), b.contents());
                for (unsigned r = 0; r < 8; ++r)
                    for (u32 c = 0; c < chunks; ++c)
                        for (unsigned i = 0; i < 256; ++i) {
                            const auto *o = static_cast<const std::uint8_t *>(a.table[c]) + r * 256;
                            const auto *m = static_cast<const std::uint8_t *>(mask.table[c]) + r * 256;
                            // Checks the zeros directly, as agreement with the reference alone
                            // would not show them. Lane i is channel i % 32 of its chunk: at depth
                            // 33, chunk 1 keeps only channel 32, and lanes with i % 32 of 1 or
                            // more must be 0.
                            if (!on[r][c] || m[i] == 0 || 32 * c + i % 32 >= depth) {
                                ASSERT_EQ(o[i], 0) << "row " << r << " chunk " << c << " lane " << i;
                            }
                        }
            }
}

// Column groups of the 16-bit kernel over rows first..end, lists of column group j at j x lc.
TEST_P(MaskedSoftmaxKernels, SixteenBitMatchesReference) {
    auto rng = kernel_test::seeded_rng();
    for (u32 depth : {1u, 33u, 100u})
        for (u32 width : {3u, 8u, 13u})
            for (const Pattern &pat : kPatterns) {
                SCOPED_TRACE(std::string(pat.what) + ", depth " + std::to_string(depth) + ", width " +
                             std::to_string(width));
                // Odd widths get one chunk per group more than the depth needs, so the step
                // between groups differs from the used count. Depth 33 and width 13 give 2 used
                // chunks, 3 per group and 4 groups, 12 blocks in all.
                const u32 used = (depth + 31) / 32, chunks = used + width % 2, groups = (width + 3) / 4, lc = 1;
                Blocks in(chunks * groups, rng), mask(chunks * groups, rng), a(chunks * groups, rng);
                Blocks b(chunks * groups, rng), list(lc * groups, rng);
                b.copy_from(a);
                // Each byte is zeroed on its own, so of two neighbouring bytes one can be zero and
                // the other not.
                for (auto &x : mask.bytes)
                    x = rng() % 2 ? 0 : x;
                for (u32 j = 0; j < groups; ++j)
                    for (unsigned r = 0; r < 8; ++r) {
                        const Pairs p = runs(chunks_on(pat.kind, used, rng));
                        write_list(list, j * lc, lc, r, 0, p);
                        write_list(list, j * lc, lc, r, 1, p);
                    }
                // Never an empty range: first is 0 to 7 and end is first + 1 to 8, so first = 5
                // allows 6, 7 or 8. Rows go to the kernel as byte offsets of 256 each.
                const u32 first = rng() % 8, end = first + 1 + rng() % (8 - first);
                masked_softmax_h_approx_crouton_wrapper(a.table.data(), in.table.data(), mask.table.data(),
                                                        list.table.data(), kFold16.m, kFold16.s, kOut16.om, kOut16.os,
                                                        depth, width, first * 256, end * 256, chunks, lc);
                kxn::ref::masked_softmax_h_approx_crouton(b.table.data(), in.table.data(), mask.table.data(),
                                                          list.table.data(), kFold16.m, kFold16.s, kOut16.om, kOut16.os,
                                                          depth, width, first * 256, end * 256, chunks, lc);
                // Rows outside the range and the extra chunks are compared too, which relies on
                // both buffers starting alike.
                ASSERT_EQ(a.contents(), b.contents()) << "rows " << first << " to " << end;
            }
}

// Every channel valid, every chunk listed: the unmasked kernels' codes.
TEST_P(MaskedSoftmaxKernels, AllValidGivesTheUnmaskedCodes) {
    auto rng = kernel_test::seeded_rng();
    for (u32 depth : {1u, 7u, 32u, 33u, 100u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const u32 chunks = (depth + 31) / 32;
        // Four column groups serve the 16-bit run at width 13; the 8-bit run uses only the first
        // group's chunks and the first list block.
        Blocks in(4 * chunks, rng), mask(4 * chunks, rng), list(4, rng), a(4 * chunks, rng), b(4 * chunks, rng);
        std::fill(mask.bytes.begin(), mask.bytes.end(), std::uint8_t(0xFF));
        // The end is inclusive, so depth 100 with 4 chunks gives the pair (0, 3).
        const Pairs all = {{0, u16(chunks - 1)}};
        for (u32 j = 0; j < 4; ++j)
            for (unsigned r = 0; r < 8; ++r)
                for (unsigned v = 0; v < 2; ++v)
                    write_list(list, j, 1, r, v, all);
        std::vector<u16> scratch(chunks * 256);
        for (unsigned r = 0; r < 8; ++r) {
            masked_softmax_b_approx_crouton(a.table.data(), in.table.data(), mask.table.data(), list.table.data(),
                                            kFold8.m, kFold8.s, kOut8.om, kOut8.os, depth, 2 * r, scratch.data(), 1);
            if (depth > 32)
                softmax_b_approx_crouton(b.table.data(), in.table.data(), kFold8.m, kFold8.s, kOut8.om, kOut8.os, depth,
                                         2 * r, scratch.data());
        }
        // Up to 32 channels the unmasked side is a single call for the block, outside the row
        // loop; deeper inputs go row by row above.
        if (depth <= 32)
            softmax_b_approx_crouton_dLE32(b.table[0], in.table[0], kFold8.m, kFold8.s, kOut8.om, kOut8.os, depth, 16,
                                           scratch.data());
        // Only the first group is compared, because a and b were filled from different random
        // draws and the 8-bit kernels are given no other blocks to fill.
        for (u32 c = 0; c < chunks; ++c)
            ASSERT_EQ(std::memcmp(a.table[c], b.table[c], 2048), 0) << "8-bit chunk " << c;
        // Makes the buffers equal again before the 16-bit run, including the blocks the 8-bit part
        // left different, since the next comparison takes in all of them.
        b.copy_from(a);
        masked_softmax_h_approx_crouton_wrapper(a.table.data(), in.table.data(), mask.table.data(), list.table.data(),
                                                kFold16.m, kFold16.s, kOut16.om, kOut16.os, depth, 13, 0, 8 * 256,
                                                chunks, 1);
        softmax_h_approx_crouton_wrapper(b.table.data(), in.table.data(), kFold16.m, kFold16.s, kOut16.om, kOut16.os,
                                         depth, 13, 0, 8 * 256);
        ASSERT_EQ(a.contents(), b.contents()) << "16-bit";
    }
}

} // namespace
