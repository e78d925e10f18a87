// Per-target body shared by the 8-bit row kernels of the matrix products (unsigned and signed weights):
// included by their families' "-inl.h", once per target. One block of 32 columns: the weights' 128-byte
// groups (column j's four depth codes at 4 j .. 4 j + 3) widen to 16 bits, where a pair product sum of two
// depth codes is exact in a 32-bit lane, against the row's four codes of the group repeated along the
// vector; each column's two pair sums are added when the block's groups are done. 32-bit lanes wrap, as
// the kernels' sums do (on the x86 targets, whose vector adds wrap).

#if defined(KXN_ASM_ROW_PAIRS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ROW_PAIRS_INL_H_
#undef KXN_ASM_ROW_PAIRS_INL_H_
#else
#define KXN_ASM_ROW_PAIRS_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::row_pairs::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The x86 wide targets only (the callers test the same condition): their pair product keeps both products
// in one accumulator, and their lanes wrap.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2

// out[j] = init[j] + add + sum over the groups of the row's codes times column j's weights, wrapping: full
// groups of four row codes from a, then one more from last when it is not null.
template <typename W>
HWY_INLINE void block(std::int32_t *out, const std::int32_t *init, std::uint32_t add, const std::uint8_t *a,
                      std::uint32_t full, const std::uint8_t *last, const W *w) {
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Rebind<W, decltype(d16)> dw;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    const hn::Repartition<std::uint64_t, decltype(d16)> d64;
    constexpr std::size_t kMaxVecs = 128 / 8;
    const std::size_t L = hn::Lanes(d16), V = 128 / L;
    hn::Vec<decltype(d32)> sum[kMaxVecs];
    for (std::size_t q = 0; q < V; ++q)
        sum[q] = hn::Zero(d32);
    const std::uint32_t groups = full + (last != nullptr ? 1u : 0u);
    // The row's codes are widened to 16 bits a chunk of groups at a time, so that each group's four codes
    // come to the vector in one broadcast load instead of being assembled byte by byte: the loop is bound by
    // its instruction count, not by its loads.
    const hn::ScalableTag<std::uint16_t> du16;
    const hn::Rebind<std::uint8_t, decltype(du16)> du8;
    constexpr std::uint32_t kChunk = 64;
    alignas(64) std::uint16_t wide[4 * kChunk];
    for (std::uint32_t g0 = 0; g0 < groups; g0 += kChunk) {
        const std::uint32_t n = std::min(kChunk, groups - g0);
        const std::uint32_t nf = g0 >= full ? 0u : std::min(n, full - g0);
        const std::uint8_t *ac = a + std::size_t{4} * g0;
        std::size_t i = 0;
        for (; i + L <= 4 * nf; i += L)
            hn::StoreU(hn::PromoteTo(du16, hn::LoadU(du8, ac + i)), du16, wide + i);
        for (; i < 4 * nf; ++i)
            wide[i] = ac[i];
        if (nf < n)
            for (unsigned d = 0; d < 4; ++d)
                wide[4 * nf + d] = last[d];
        for (std::uint32_t g = 0; g < n; ++g, w += 128) {
            std::uint64_t four;
            std::memcpy(&four, wide + 4 * g, sizeof four);
            const auto av = hn::BitCast(d16, hn::Set(d64, four));
            for (std::size_t q = 0; q < V; ++q) {
                const auto wv = hn::BitCast(
                    d16, hn::PromoteTo(hn::Rebind<hwy::MakeWide<W>, decltype(d16)>(), hn::LoadU(dw, w + q * L)));
                auto unused = hn::Zero(d32);
                sum[q] = hn::ReorderWidenMulAccumulate(d32, wv, av, sum[q], unused);
            }
        }
    }
    // Lane i of sum[q] is the pair of weight bytes q L + 2 i and the next: column j's pairs are 2 j, 2 j + 1.
    alignas(64) std::int32_t pairs[64];
    for (std::size_t q = 0; q < V; ++q)
        hn::StoreU(sum[q], d32, pairs + q * (L / 2));
    for (unsigned j = 0; j < 32; ++j)
        out[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(init[j]) + add +
                                           static_cast<std::uint32_t>(pairs[2 * j]) +
                                           static_cast<std::uint32_t>(pairs[2 * j + 1]));
}
#endif

} // namespace kxn::row_pairs::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
