// Per-target bodies of the space moves written in Highway; included only by the kernel dispatch, once per
// target. The CRD 2x2 split is a four-way byte deinterleave of a pixel's 128 bytes: each 16-byte piece is regrouped
// so that word k holds byte k of its four words, and 32-bit transposes then gather those words per k.

#if defined(KXN_ASM_D2S_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_D2S_INL_H_
#undef KXN_ASM_D2S_INL_H_
#else
#define KXN_ASM_D2S_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include <algorithm>
#include <cstring>

#include "common/crouton_desc.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::d2s::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// n input pixels: pixel p's four runs in0 + 32 p, .., in3 + 32 p become the runs of its sub-blocks 0 and 1
// at top + 64 p and + 32, and of sub-blocks 2 and 3 at bottom + 64 p and + 32.
inline void split_pixels(std::uint8_t *top, std::uint8_t *bottom, const std::uint8_t *in0, const std::uint8_t *in1,
                         const std::uint8_t *in2, const std::uint8_t *in3, std::uint32_t n) {
    const std::uint8_t *const in[4] = {in0, in1, in2, in3};
    std::uint8_t *const row[2] = {top, bottom};
#if HWY_TARGET == HWY_SCALAR
    for (std::size_t p = 0; p < n; ++p)
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned c = 0; c < 32; ++c)
                row[k / 2][64 * p + 32 * (k % 2) + c] = in[c / 8][32 * p + 4 * (c % 8) + k];
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
    // A whole run per vector, and few of the one-port shuffles: run j's byte groups are placed rotated by j
    // words in each 16-byte half, so that word blends (which run on any port) gather group k of all four
    // runs, and one word permute per k then puts those words in channel order.
    const hn::FixedTag<std::uint8_t, 32> d8;
    const hn::FixedTag<std::uint32_t, 8> d32;
    const hn::FixedTag<std::uint64_t, 4> d64;
    // kGroup[j]: word w of each half holds byte (w - j) mod 4 of the half's four words.
    alignas(32) static constexpr std::uint8_t kGroup[4][32] = {
        {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
        {3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14},
        {2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13},
        {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12}};
    // kOrder[k]: output word 2 j + L is word (j + k) mod 4 of half L.
    alignas(32) static constexpr std::int32_t kOrder[4][8] = {
        {0, 4, 1, 5, 2, 6, 3, 7}, {1, 5, 2, 6, 3, 7, 0, 4}, {2, 6, 3, 7, 0, 4, 1, 5}, {3, 7, 0, 4, 1, 5, 2, 6}};
    hn::Vec<decltype(d8)> group[4];
    hn::Indices256<std::uint32_t> order[4];
    for (unsigned j = 0; j < 4; ++j) {
        group[j] = hn::Load(d8, kGroup[j]);
        order[j] = hn::SetTableIndices(d32, kOrder[j]);
    }
    for (std::size_t p = 0; p < n; ++p) {
        hn::Vec<decltype(d32)> g[4];
        for (unsigned j = 0; j < 4; ++j)
            g[j] = hn::BitCast(d32, hn::TableLookupBytes(hn::LoadU(d8, in[j] + 32 * p), group[j]));
        // Word w of r[k] (in each half) comes from run (w - k) mod 4.
        const auto P = hn::BitCast(d64, hn::OddEven(g[1], g[0])), Q = hn::BitCast(d64, hn::OddEven(g[3], g[2]));
        const auto R = hn::BitCast(d64, hn::OddEven(g[0], g[3])), S = hn::BitCast(d64, hn::OddEven(g[2], g[1]));
        const hn::Vec<decltype(d32)> r[4] = {hn::BitCast(d32, hn::OddEven(Q, P)), hn::BitCast(d32, hn::OddEven(S, R)),
                                             hn::BitCast(d32, hn::OddEven(P, Q)), hn::BitCast(d32, hn::OddEven(R, S))};
        for (unsigned k = 0; k < 4; ++k)
            hn::StoreU(hn::BitCast(d8, hn::TableLookupLanes(r[k], order[k])), d8, row[k / 2] + 64 * p + 32 * (k % 2));
    }
#else
    const hn::FixedTag<std::uint8_t, 16> d8;
    const hn::FixedTag<std::uint32_t, 4> d32;
    const hn::FixedTag<std::uint64_t, 2> d64;
    alignas(16) static constexpr std::uint8_t kGroup[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const auto group = hn::Load(d8, kGroup);
    for (std::size_t p = 0; p < n; ++p) {
        // t[L][k]: for half L of every run j, word j holds byte k of that half's four words.
        hn::Vec<decltype(d32)> t[2][4];
        for (unsigned L = 0; L < 2; ++L) {
            hn::Vec<decltype(d32)> g[4];
            for (unsigned j = 0; j < 4; ++j)
                g[j] = hn::BitCast(d32, hn::TableLookupBytes(hn::LoadU(d8, in[j] + 32 * p + 16 * L), group));
            const auto a = hn::BitCast(d64, hn::InterleaveLower(d32, g[0], g[1]));
            const auto b = hn::BitCast(d64, hn::InterleaveLower(d32, g[2], g[3]));
            const auto c = hn::BitCast(d64, hn::InterleaveUpper(d32, g[0], g[1]));
            const auto e = hn::BitCast(d64, hn::InterleaveUpper(d32, g[2], g[3]));
            t[L][0] = hn::BitCast(d32, hn::InterleaveLower(d64, a, b));
            t[L][1] = hn::BitCast(d32, hn::InterleaveUpper(d64, a, b));
            t[L][2] = hn::BitCast(d32, hn::InterleaveLower(d64, c, e));
            t[L][3] = hn::BitCast(d32, hn::InterleaveUpper(d64, c, e));
        }
        // Run k in channel order: words (j, L) as 2 j + L.
        for (unsigned k = 0; k < 4; ++k) {
            std::uint8_t *o = row[k / 2] + 64 * p + 32 * (k % 2);
            hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d32, t[0][k], t[1][k])), d8, o);
            hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d32, t[0][k], t[1][k])), d8, o + 16);
        }
    }
#endif
}

// Four input pixels fill the same two rows of one output block, written in place; an output block that
// the output's extent cuts goes through a scratch pair of rows, of which only the runs inside are kept.
inline void crd2x2_crouton_b(const kxn::crouton_desc *out, const kxn::crouton_desc *in) {
    using kxn::crouton_pos::run_at;
    const kxn::crouton_desc &o = *out, &i = *in;
    const unsigned dblocks = o.depth / 32, in_w = (o.width + 1) / 2;
    alignas(64) std::uint8_t scratch[2][256];
    for (unsigned db = 0; db < dblocks; ++db)
        for (unsigned ih = 0; 2 * ih < o.height; ++ih)
            for (unsigned iw0 = 0; iw0 < in_w; iw0 += 4) {
                const unsigned n = std::min(4u, in_w - iw0), y = 2 * ih, x0 = 2 * iw0;
                const bool whole = x0 + 2 * n <= o.width && y + 1 < o.height;
                std::uint8_t *top = whole ? run_at<1>(o, 0, y, x0, db) : scratch[0];
                std::uint8_t *bottom = whole ? run_at<1>(o, 0, y + 1, x0, db) : scratch[1];
                split_pixels(top, bottom, run_at<1>(i, 0, ih, iw0, 4 * db), run_at<1>(i, 0, ih, iw0, 4 * db + 1),
                             run_at<1>(i, 0, ih, iw0, 4 * db + 2), run_at<1>(i, 0, ih, iw0, 4 * db + 3), n);
                if (whole) continue;
                for (unsigned dh = 0; dh < 2 && y + dh < o.height; ++dh)
                    for (unsigned x = x0; x < x0 + 2 * n && x < o.width; ++x)
                        std::memcpy(run_at<1>(o, 0, y + dh, x, db), scratch[dh] + 32 * (x - x0), 32);
            }
}

} // namespace kxn::d2s::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
