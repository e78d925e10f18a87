// Per-target bodies of the reduce-sum kernels' dispatched pieces; included only by the kernel dispatch, once
// per target.

#if defined(KXN_ASM_REDUCE_REDUCE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_REDUCE_REDUCE_INL_H_
#undef KXN_ASM_REDUCE_REDUCE_INL_H_
#else
#define KXN_ASM_REDUCE_REDUCE_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"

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
HWY_AFTER_NAMESPACE();

#endif
