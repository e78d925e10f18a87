// Per-target bodies of the reduce-sum kernels' dispatched pieces; included only by the kernel dispatch, once
// per target.

#if defined(KXN_ASM_REDUCE_REDUCE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_REDUCE_REDUCE_INL_H_
#undef KXN_ASM_REDUCE_REDUCE_INL_H_
#else
#define KXN_ASM_REDUCE_REDUCE_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "reduce/reduce.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::reduce_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Eight codes at a time into 64-bit lanes (the sums of absolute differences from 0 where the vector unit
// has them), which no row length can overflow; the lanes are added once per row.
void row_sums_u8(std::uint64_t *HWY_RESTRICT sums, const std::uint8_t *HWY_RESTRICT in, std::size_t rows,
                 std::size_t n) {
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<std::uint64_t, decltype(d8)> d64;
    const std::size_t N = hn::Lanes(d8);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t *row = in + r * n;
        auto a = hn::Zero(d64), b = hn::Zero(d64);
        std::size_t i = 0;
        for (; i + 2 * N <= n; i += 2 * N) {
            a = hn::Add(a, hn::SumsOf8(hn::LoadU(d8, row + i)));
            b = hn::Add(b, hn::SumsOf8(hn::LoadU(d8, row + i + N)));
        }
        if (i + N <= n) {
            a = hn::Add(a, hn::SumsOf8(hn::LoadU(d8, row + i)));
            i += N;
        }
        std::uint64_t s = hn::GetLane(hn::SumOfLanes(d64, hn::Add(a, b)));
        for (; i < n; ++i)
            s += row[i];
        sums[r] = s;
    }
}

} // namespace kxn::reduce_kernels::HWY_NAMESPACE

namespace kxn::reduce::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A block row is 8 columns of 32 channel bytes, four 64-bit words per column: the four-way deinterleaving load
// gives each lane one column's words, so the column maxima need no shuffle. The four words are folded byte by
// byte, then the eight bytes of the word by halving shifts; channels past the valid depth are cleared (0 is
// the maximum's identity). Only the low byte of each lane is kept.
inline void max_depth_flat_body(std::uint8_t *out, const kxn::crouton_desc *in, std::uint32_t batches,
                                std::uint32_t in_batch_blocks) {
#if HWY_TARGET == HWY_SCALAR
    // One lane holds no bytes to compare side by side: byte by byte.
    const unsigned h = in->height, w = in->width, d = in->depth;
    for (std::uint64_t k = 0; k < batches; ++k)
        for (unsigned r = 0; r < h; ++r)
            for (unsigned x = 0; x < w; ++x) {
                std::uint8_t m = 0;
                for (unsigned cb = 0; cb * 32 < d; ++cb) {
                    const auto *q = static_cast<const std::uint8_t *>(
                                        in->blocktab[k * in_batch_blocks + std::uint64_t(r / 8) * in->row_blocks +
                                                     std::uint64_t(x / 8) * in->depth_blocks + cb]) +
                                    kxn::crouton_offset(1, r, x, 0);
                    for (unsigned ch = 0; ch < std::min(32u, d - cb * 32); ++ch)
                        m = std::max(m, q[ch]);
                }
                out[(k * h + r) * w + x] = m;
            }
#else
    const hn::CappedTag<std::uint64_t, 8> d64;
    const hn::Repartition<std::uint8_t, decltype(d64)> d8;
    constexpr std::size_t kMaxLanes = hn::MaxLanes(d64);
    const std::size_t N = hn::Lanes(d64);
    const unsigned h = in->height, w = in->width, d = in->depth;
    const unsigned WB = (w + 7) / 8, DB = (d + 31) / 32;
    const auto max8 = [&](hn::Vec<decltype(d64)> a, hn::Vec<decltype(d64)> b) {
        return hn::BitCast(d64, hn::Max(hn::BitCast(d8, a), hn::BitCast(d8, b)));
    };
    // The channel masks of each of a column's four words, for a chunk of `vd` valid channels.
    const auto word_mask = [](unsigned vd, unsigned q) {
        std::uint64_t m = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (8 * q + b < vd) m |= std::uint64_t(0xFF) << (8 * b);
        return m;
    };
    std::uint64_t last_mask[4];
    for (unsigned q = 0; q < 4; ++q)
        last_mask[q] = word_mask(d - (DB - 1) * 32, q);
    alignas(64) std::uint64_t lanes[8 + kMaxLanes];
    for (std::uint64_t k = 0; k < batches; ++k)
        for (unsigned r = 0; r < h; ++r)
            for (unsigned wb = 0; wb < WB; ++wb) {
                const std::uint64_t blk0 =
                    k * in_batch_blocks + std::uint64_t(r / 8) * in->row_blocks + std::uint64_t(wb) * in->depth_blocks;
                for (std::size_t c = 0; c < 8; c += N) {
                    auto m = hn::Zero(d64);
                    for (unsigned cb = 0; cb < DB; ++cb) {
                        const auto *q = reinterpret_cast<const std::uint64_t *>(
                            static_cast<const std::uint8_t *>(in->blocktab[blk0 + cb]) +
                            kxn::crouton_offset(1, r, static_cast<std::uint32_t>(c), 0));
                        hn::Vec<decltype(d64)> v0, v1, v2, v3;
                        hn::LoadInterleaved4(d64, q, v0, v1, v2, v3);
                        if (cb + 1 == DB && d % 32 != 0) {
                            v0 = hn::And(v0, hn::Set(d64, last_mask[0]));
                            v1 = hn::And(v1, hn::Set(d64, last_mask[1]));
                            v2 = hn::And(v2, hn::Set(d64, last_mask[2]));
                            v3 = hn::And(v3, hn::Set(d64, last_mask[3]));
                        }
                        m = max8(m, max8(max8(v0, v1), max8(v2, v3)));
                    }
                    m = max8(m, hn::ShiftRight<32>(m));
                    m = max8(m, hn::ShiftRight<16>(m));
                    m = max8(m, hn::ShiftRight<8>(m));
                    hn::Store(m, d64, lanes + c);
                }
                std::uint8_t col[8];
                for (unsigned c = 0; c < 8; ++c)
                    col[c] = static_cast<std::uint8_t>(lanes[c]);
                std::memcpy(out + (k * h + r) * w + wb * 8, col, std::min(8u, w - wb * 8));
            }
#endif
}

// Each column's 32 depth bytes become 16-bit keys, the code mapped to a signed byte that orders the wanted
// extreme highest (c - 128, or 127 - c for the smallest) above the depth position; positions past the depth
// take the lowest key (code -128 at position 0), so that a depth of 0 reads as the empty entry. One signed maximum per
// column gives the code and, among equal codes, the largest position.
inline void top1_cr2flt_body(std::uint8_t *values, std::int32_t *indices, const kxn::top1_cr2flt_params *params,
                             std::int32_t /*block_geometry*/, std::int32_t largest) {
    const hn::CappedTag<std::int16_t, 32> d16;
    const hn::Rebind<std::uint16_t, decltype(d16)> du16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const std::size_t N = hn::Lanes(d16);
    const unsigned W = params->width, D = params->depth;
    const auto none = hn::Set(d16, std::int16_t(-32768));
    const auto depth = hn::Set(d16, std::int16_t(D));
    const auto flip = hn::Set(d16, std::int16_t(largest ? 0 : 255));
    const auto half = hn::Set(d16, std::int16_t(128));
    for (unsigned h = 0; h < params->height; ++h)
        for (unsigned w = 0; w < W; ++w) {
            const auto *col =
                static_cast<const std::uint8_t *>(params->block_table[(h / 8) * params->row_blocks + w / 8]) +
                kxn::crouton_offset(1, h, w, 0);
            auto best = none;
            for (std::size_t s = 0; s < 32; s += N) {
                const auto code = hn::BitCast(d16, hn::PromoteTo(du16, hn::LoadU(d8, col + s)));
                const auto pos = hn::Iota(d16, std::int16_t(s));
                // c - 128 for the largest form; (255 - c) - 128 = 127 - c for the smallest.
                const auto sv = hn::Sub(hn::Abs(hn::Sub(code, flip)), half);
                best = hn::Max(best, hn::IfThenElse(hn::Lt(pos, depth), hn::Or(hn::ShiftLeft<8>(sv), pos), none));
            }
            const std::int32_t key = hn::GetLane(hn::MaxOfLanes(d16, best));
            const std::int32_t sv = key >> 8;
            values[h * W + w] = static_cast<std::uint8_t>(largest ? sv + 128 : 127 - sv);
            indices[h * W + w] = key & 0xFF;
        }
}

// Each row's extreme code by a byte maximum (minimum) a vector at a time, then its last position from the row's
// end: the bytes past the last whole vector, then whole vectors backwards until one holds the code, searched
// within. The packed keys' answer: the code, and among equal codes the largest index.
inline void top1_rows_body(std::uint8_t *values, std::uint32_t value_stride, std::int32_t *indices,
                           std::uint32_t index_stride, const std::uint8_t *in, std::uint32_t rows, std::uint32_t depth,
                           std::int32_t largest) {
    const hn::ScalableTag<std::uint8_t> d8;
    const std::size_t N = hn::Lanes(d8);
    const bool max = largest != 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t *row = in + std::size_t(r) * depth;
        std::uint8_t &value = values[std::size_t(r) * value_stride];
        std::int32_t &index = indices[std::size_t(r) * index_stride];
        if (depth == 0) {
            value = max ? 0 : 255;
            index = max ? 0 : -0x7FFFFF;
            continue;
        }
        auto acc = hn::Set(d8, std::uint8_t(max ? 0 : 255));
        std::size_t whole = 0;
        for (; whole + N <= depth; whole += N) {
            const auto v = hn::LoadU(d8, row + whole);
            acc = max ? hn::Max(acc, v) : hn::Min(acc, v);
        }
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
        // Across the lanes in 16-bit lanes, which the wide targets reduce in a few steps.
        const hn::Repartition<std::uint16_t, decltype(d8)> d16;
        const hn::Half<decltype(d8)> dh;
        const auto lo = hn::PromoteTo(d16, hn::LowerHalf(dh, acc)), hi = hn::PromoteTo(d16, hn::UpperHalf(dh, acc));
        auto best = static_cast<std::uint8_t>(
            hn::GetLane(max ? hn::MaxOfLanes(d16, hn::Max(lo, hi)) : hn::MinOfLanes(d16, hn::Min(lo, hi))));
#else
        alignas(HWY_MAX_BYTES) std::uint8_t lanes[HWY_MAX_BYTES];
        hn::Store(acc, d8, lanes);
        std::uint8_t best = lanes[0];
        for (std::size_t j = 1; j < N; ++j)
            best = max ? std::max(best, lanes[j]) : std::min(best, lanes[j]);
#endif
        for (std::size_t j = whole; j < depth; ++j)
            best = max ? std::max(best, row[j]) : std::min(best, row[j]);
        // The code is in the row: the search below ends at it, in the tail or in the last whole vector that
        // holds it (its highest lane that does).
        std::size_t at = depth;
        while (at > whole && row[at - 1] != best)
            --at;
        if (at > whole) {
            --at;
        } else {
            const auto target = hn::Set(d8, best);
            for (std::size_t end = whole;; end -= N) {
                const auto hit = hn::Eq(hn::LoadU(d8, row + end - N), target);
                if (hn::AllFalse(d8, hit)) continue;
                std::uint8_t bits[8] = {};
                hn::StoreMaskBits(d8, hit, bits);
                std::uint64_t word = 0;
                std::memcpy(&word, bits, sizeof(word));
                at = end - N + static_cast<std::size_t>(63 - __builtin_clzll(word));
                break;
            }
        }
        value = best;
        index = static_cast<std::int32_t>(at);
    }
}

} // namespace kxn::reduce::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
