// Per-target bodies of the 8-bit depth argmax over crouton views whose depth fits one block; included only
// by the kernel dispatch, once per target. On AVX2 each column's 32 channel bytes are one vector: the key
// (the code, or its complement for argmin; lanes past the depth 0) is folded to its largest value in every
// lane by swapping halves, quarters and so on down to neighbouring bytes, and the first lane equal to it is
// the index. Lanes past the depth are 0 and come after every real one, so a largest key of 0 still names a
// real lane. Other targets, and deeper views, run the element loops.

#if defined(KXN_ASM_ARGMAX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ARGMAX_INL_H_
#undef KXN_ASM_ARGMAX_INL_H_
#else
#define KXN_ASM_ARGMAX_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "argmax/argmax.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::argmax::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2
#define KXN_ARGMAX_WIDE 1

using D8 = hn::Full256<std::uint8_t>;

// Every lane of k set to the largest lane of k: the lanes i and i ^ 16, i ^ 8, i ^ 4, i ^ 2, i ^ 1 folded in
// turn (the last two by byte lookups: pairs of 16-bit lanes, then the bytes of each).
HWY_INLINE hn::Vec<D8> broadcast_max(hn::Vec<D8> k) {
    const D8 d8;
    const hn::Full256<std::uint32_t> d32;
    const hn::Full256<std::uint64_t> d64;
    alignas(32) static constexpr std::uint8_t kSwap2[32] = {2,  3,  0,  1,  6,  7,  4,  5,  10, 11, 8,
                                                            9,  14, 15, 12, 13, 2,  3,  0,  1,  6,  7,
                                                            4,  5,  10, 11, 8,  9,  14, 15, 12, 13};
    alignas(32) static constexpr std::uint8_t kSwap1[32] = {1,  0,  3,  2,  5,  4,  7,  6,  9,  8,  11,
                                                            10, 13, 12, 15, 14, 1,  0,  3,  2,  5,  4,
                                                            7,  6,  9,  8,  11, 10, 13, 12, 15, 14};
    auto m = hn::Max(k, hn::SwapAdjacentBlocks(k));
    m = hn::Max(m, hn::BitCast(d8, hn::Shuffle01(hn::BitCast(d64, m))));
    m = hn::Max(m, hn::BitCast(d8, hn::Shuffle2301(hn::BitCast(d32, m))));
    m = hn::Max(m, hn::TableLookupBytes(m, hn::Load(d8, kSwap2)));
    return hn::Max(m, hn::TableLookupBytes(m, hn::Load(d8, kSwap1)));
}

// The first extreme channel of each of the `cols` columns of a block row (32 bytes each), n channels.
template <bool kFlip>
HWY_INLINE void row_extremes(const std::uint8_t *HWY_RESTRICT row, unsigned n, unsigned cols,
                             std::int32_t *HWY_RESTRICT out) {
    const D8 d8;
    const auto valid = hn::VecFromMask(d8, hn::FirstN(d8, n));
    const auto flip = hn::Set(d8, kFlip ? 0xFF : 0);
    for (unsigned x = 0; x < cols; ++x) {
        auto k = hn::LoadU(d8, row + 32 * x);
        if constexpr (kFlip) k = hn::Xor(k, flip);
        k = hn::And(k, valid);
        out[x] = static_cast<std::int32_t>(hn::FindFirstTrue(d8, hn::Eq(k, broadcast_max(k))));
    }
}

// One batch of a view of depth <= 32 (its first depth block), block by block.
template <bool kFlip> HWY_INLINE void depth_one_block(std::int32_t *out, const crouton_argminmax_params &v) {
    const unsigned n = std::min<std::uint32_t>(v.depth, 32);
    for (std::uint32_t yb = 0; yb * 8 < v.height; ++yb)
        for (std::uint32_t xb = 0; xb * 8 < v.width; ++xb) {
            const unsigned rows = std::min<std::uint32_t>(8, v.height - yb * 8);
            const unsigned cols = std::min<std::uint32_t>(8, v.width - xb * 8);
            const auto *blk = static_cast<const std::uint8_t *>(
                v.blocktab[std::size_t(yb) * v.row_blocks + std::size_t(xb) * v.depth_blocks]);
            std::int32_t *o = out + std::size_t(yb) * 8 * v.width + xb * 8;
            for (unsigned r = 0; r < rows; ++r)
                row_extremes<kFlip>(blk + r * 256, n, cols, o + std::size_t(r) * v.width);
        }
}

#endif

inline void vexa_argminmax_depth_dLE32_crouton_b_body(std::int32_t *out, const crouton_argminmax_params *params,
                                                     std::int32_t block_rows, std::int32_t is_max) {
#ifdef KXN_ARGMAX_WIDE
    (void)block_rows;
    if (is_max)
        depth_one_block<false>(out, *params);
    else
        depth_one_block<true>(out, *params);
#else
    loops::vexa_argminmax_depth_dLE32_crouton_b(out, params, block_rows, is_max);
#endif
}

inline void vexa_argminmax_depth_crouton_b_body(std::int32_t *out, const crouton_argminmax_params *params,
                                               std::int32_t block_rows, std::int32_t is_max) {
#ifdef KXN_ARGMAX_WIDE
    if (params->depth <= 32) {
        vexa_argminmax_depth_dLE32_crouton_b_body(out, params, block_rows, is_max);
        return;
    }
#endif
    loops::vexa_argminmax_depth_crouton_b(out, params, block_rows, is_max);
}

#undef KXN_ARGMAX_WIDE

} // namespace kxn::argmax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
