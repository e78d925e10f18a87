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
#include <type_traits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::row_pairs::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The x86 wide targets only (the callers test the same condition): their pair product keeps both products
// in one accumulator, and their lanes wrap.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2

// out[r][j] = init[j] + add[r] + sum over the groups of row r's codes times column j's weights, wrapping,
// for R rows at once: full groups of four codes from a[r], then one more from last[r] when last is given.
// Every weight vector is loaded and widened once for all R rows.
template <unsigned R, typename W>
HWY_INLINE void block(std::int32_t *const (&out)[R], const std::int32_t *init, const std::uint32_t (&add)[R],
                      const std::uint8_t *const (&a)[R], std::uint32_t full, const std::uint8_t *const (&last)[R],
                      const W *w) {
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Rebind<W, decltype(d16)> dw;
    const hn::Rebind<hwy::MakeWide<W>, decltype(d16)> dww;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    const hn::Repartition<std::uint64_t, decltype(d16)> d64;
    constexpr std::size_t L = hn::MaxLanes(d16), V = 128 / L;
    // A pass over the groups covers Q vectors of the block's columns, so that its R Q sums, R row vectors
    // and a weight vector stay in the registers (16 on AVX2: one row and the whole block, two rows and half
    // of it, four rows and a quarter). More rows a pass share each weight widening among more products: four
    // measured best.
    constexpr std::size_t Q = V < 8 / R ? V : 8 / R;
    using V32 = hn::Vec<decltype(d32)>;
    V32 sum[R][V];
    for (unsigned r = 0; r < R; ++r)
        for (std::size_t q = 0; q < V; ++q)
            sum[r][q] = hn::Zero(d32);
    const bool has_last = last[0] != nullptr;
    const std::uint32_t groups = full + (has_last ? 1u : 0u);
    // The rows' codes are widened to 16 bits a chunk of groups at a time, so that each group's four codes
    // come to the vector in one broadcast load instead of being assembled byte by byte: the loop is bound by
    // its instruction count, not by its loads.
    const hn::ScalableTag<std::uint16_t> du16;
    const hn::Rebind<std::uint8_t, decltype(du16)> du8;
    constexpr std::uint32_t kChunk = 64;
    alignas(64) std::uint16_t wide[R][4 * kChunk];
    for (std::uint32_t g0 = 0; g0 < groups; g0 += kChunk, w += std::size_t{kChunk} * 128) {
        const std::uint32_t n = std::min(kChunk, groups - g0);
        const std::uint32_t nf = g0 >= full ? 0u : std::min(n, full - g0);
        for (unsigned r = 0; r < R; ++r) {
            const std::uint8_t *ac = a[r] + std::size_t{4} * g0;
            std::size_t i = 0;
            for (; i + L <= 4 * nf; i += L)
                hn::StoreU(hn::PromoteTo(du16, hn::LoadU(du8, ac + i)), du16, wide[r] + i);
            for (; i < 4 * nf; ++i)
                wide[r][i] = ac[i];
            if (nf < n)
                for (unsigned d = 0; d < 4; ++d)
                    wide[r][4 * nf + d] = last[r][d];
        }
        for (std::size_t q0 = 0; q0 < V; q0 += Q) {
            V32 acc[R][Q];
            for (unsigned r = 0; r < R; ++r)
                for (std::size_t q = 0; q < Q; ++q)
                    acc[r][q] = sum[r][q0 + q];
            const W *wg = w + q0 * L;
            // Two groups an iteration: the loop's own steps were a sixth of its instructions.
#pragma GCC unroll 2
            for (std::uint32_t g = 0; g < n; ++g, wg += 128) {
                hn::Vec<decltype(d16)> av[R];
                for (unsigned r = 0; r < R; ++r) {
                    std::uint64_t four;
                    std::memcpy(&four, wide[r] + 4 * g, sizeof four);
                    av[r] = hn::BitCast(d16, hn::Set(d64, four));
                }
                for (std::size_t q = 0; q < Q; ++q) {
                    const auto wv = hn::BitCast(d16, hn::PromoteTo(dww, hn::LoadU(dw, wg + q * L)));
                    for (unsigned r = 0; r < R; ++r) {
                        auto unused = hn::Zero(d32);
                        acc[r][q] = hn::ReorderWidenMulAccumulate(d32, wv, av[r], acc[r][q], unused);
                    }
                }
            }
            for (unsigned r = 0; r < R; ++r)
                for (std::size_t q = 0; q < Q; ++q)
                    sum[r][q0 + q] = acc[r][q];
        }
    }
    // Lane i of sum[r][q] is the pair of weight bytes q L + 2 i and the next: column j's pairs are 2 j, 2 j + 1.
    for (unsigned r = 0; r < R; ++r) {
        alignas(64) std::int32_t pairs[64];
        for (std::size_t q = 0; q < V; ++q)
            hn::StoreU(sum[r][q], d32, pairs + q * (L / 2));
        for (unsigned j = 0; j < 32; ++j)
            out[r][j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(init[j]) + add[r] +
                                                  static_cast<std::uint32_t>(pairs[2 * j]) +
                                                  static_cast<std::uint32_t>(pairs[2 * j + 1]));
    }
}

// Calls f(std::integral_constant<unsigned, R>, r) for the rows from r in passes of four, then of two, then
// a lone last row by itself.
template <class F> HWY_INLINE void passes(std::uint32_t rows, F &&f) {
    std::uint32_t r = 0;
    for (; r + 4 <= rows; r += 4)
        f(std::integral_constant<unsigned, 4>(), r);
    for (; r + 2 <= rows; r += 2)
        f(std::integral_constant<unsigned, 2>(), r);
    if (r < rows) f(std::integral_constant<unsigned, 1>(), r);
}
#endif

} // namespace kxn::row_pairs::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
