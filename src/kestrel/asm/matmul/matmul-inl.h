// Per-target bodies of the quantized matrix product's row kernel; included only by the kernel dispatch, once
// per target. Unsigned codes widen to 16 bits, where a pair product sum of two depth codes is exact in a
// 32-bit lane (255 x 255 x 2 fits), so each 128-byte group of 32 columns is eight (on 256-bit vectors) pair
// products against the row's four codes repeated; every column's two pair sums are added once the block's
// groups are done. 32-bit lanes wrap, as the kernel's sums do.

#if defined(KXN_ASM_MATMUL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_MATMUL_INL_H_
#undef KXN_ASM_MATMUL_INL_H_
#else
#define KXN_ASM_MATMUL_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "matmul/matmul.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::matmul::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline void qu8xqu8_32_row(std::int32_t *out, const std::uint8_t *a, const std::uint8_t *w, const std::int32_t *ws,
                           std::uint32_t nb, std::uint32_t k, std::int32_t w_offset, std::int32_t c0) {
#if HWY_TARGET == HWY_SCALAR
    kxn::matmul_loops::matmul_qu8xqu8_32_row(out, a, w, ws, nb, k, w_offset, c0);
#else
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const hn::Repartition<std::int32_t, decltype(d16)> d32;
    const hn::Repartition<std::uint64_t, decltype(d16)> d64;
    constexpr std::size_t kMaxVecs = 128 / 8; // 128-byte groups over vectors of at least 8 codes
    const std::size_t L = hn::Lanes(d16), V = 128 / L;
    std::uint32_t asum = 0;
    for (std::uint32_t d = 0; d < k; ++d)
        asum += a[d];
    const std::uint32_t start = static_cast<std::uint32_t>(c0) - static_cast<std::uint32_t>(w_offset) * asum;
    const std::uint32_t full = k / 4, tail = k % 4, groups = full + (tail != 0 ? 1u : 0u);
    std::uint8_t last[4] = {};
    for (std::uint32_t t = 0; t < tail; ++t)
        last[t] = a[4 * full + t];
    alignas(64) std::int32_t pairs[64];
    for (std::uint32_t blk = 0; blk < nb; ++blk, out += 32, ws += 32) {
        hn::Vec<decltype(d32)> sum[kMaxVecs];
        for (std::size_t q = 0; q < V; ++q)
            sum[q] = hn::Zero(d32);
        const std::uint8_t *wb = w + std::size_t{blk} * groups * 128;
        for (std::uint32_t g = 0; g < groups; ++g, wb += 128) {
            const std::uint8_t *ag = g < full ? a + 4 * g : last;
            // The row's four codes as 16-bit lanes, repeated along the vector.
            const std::uint64_t four = std::uint64_t{ag[0]} | std::uint64_t{ag[1]} << 16 |
                                       std::uint64_t{ag[2]} << 32 | std::uint64_t{ag[3]} << 48;
            const auto av = hn::BitCast(d16, hn::Set(d64, four));
            for (std::size_t q = 0; q < V; ++q) {
                const auto wv = hn::BitCast(d16, hn::PromoteTo(hn::RebindToUnsigned<decltype(d16)>(), hn::LoadU(d8, wb + q * L)));
                auto unused = hn::Zero(d32);
                sum[q] = hn::ReorderWidenMulAccumulate(d32, wv, av, sum[q], unused);
            }
        }
        // Lane i of sum[q] is the pair of weight bytes q L + 2 i and the next: pair q L / 2 + i, column pairs 2 j, 2 j + 1.
        for (std::size_t q = 0; q < V; ++q)
            hn::StoreU(sum[q], d32, pairs + q * (L / 2));
        for (unsigned j = 0; j < 32; ++j)
            out[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ws[j]) + start +
                                               static_cast<std::uint32_t>(pairs[2 * j]) +
                                               static_cast<std::uint32_t>(pairs[2 * j + 1]));
    }
#endif
}

} // namespace kxn::matmul::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
