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
    const kxn::U8RowPrep prep(a, k, w_offset, c0);
    const std::uint32_t start = prep.start, full = prep.full, groups = prep.groups;
    const std::uint8_t *last = prep.last;
    alignas(64) std::int32_t pairs[64];
    for (std::uint32_t blk = 0; blk < nb; ++blk, out += 32, ws += 32) {
        hn::Vec<decltype(d32)> sum[kMaxVecs];
        for (std::size_t q = 0; q < V; ++q)
            sum[q] = hn::Zero(d32);
        const std::uint8_t *wb = w + std::size_t{blk} * groups * 128;
        for (std::uint32_t g = 0; g < groups; ++g, wb += 128) {
            const std::uint8_t *ag = g < full ? a + 4 * g : last;
            // The row's four codes as 16-bit lanes, repeated along the vector.
            const std::uint64_t four = std::uint64_t{ag[0]} | std::uint64_t{ag[1]} << 16 | std::uint64_t{ag[2]} << 32 |
                                       std::uint64_t{ag[3]} << 48;
            const auto av = hn::BitCast(d16, hn::Set(d64, four));
            for (std::size_t q = 0; q < V; ++q) {
                const auto wv =
                    hn::BitCast(d16, hn::PromoteTo(hn::RebindToUnsigned<decltype(d16)>(), hn::LoadU(d8, wb + q * L)));
                auto unused = hn::Zero(d32);
                sum[q] = hn::ReorderWidenMulAccumulate(d32, wv, av, sum[q], unused);
            }
        }
        // Lane i of sum[q] is the pair of weight bytes q L + 2 i and the next: pair q L / 2 + i, column pairs 2 j, 2 j
        // + 1.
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
