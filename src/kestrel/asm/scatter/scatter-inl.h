// Per-target bodies of the scatter-nd tuple offsets; included only by the kernel dispatch, once per target.
// The group's components are laid out one row per component (as the vector unit reads them, zero past the
// last tuple), and each vector of tuples is checked against every axis window and summed into its offsets
// in 32-bit lanes: a component inside its window differs from the window's start by less than the dim, so
// the wrapping difference is exact, and the products wrap as the offsets do.

#if defined(KXN_ASM_SCATTER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_SCATTER_INL_H_
#undef KXN_ASM_SCATTER_INL_H_
#else
#define KXN_ASM_SCATTER_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "scatter/scatter.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::scatter::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline void scatternd_tuple_offsets_x32_body(const std::int32_t *idx, std::uint32_t lanes, std::uint32_t index_depth,
                                             std::uint32_t slice_rank, const scatternd_tables &t,
                                             std::int32_t *offsets) {
    constexpr std::uint32_t kGroup = 32;
    const hn::ScalableTag<std::int32_t> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const std::size_t step = hn::Lanes(d);
    static_assert(kGroup % hn::MaxLanes(hn::ScalableTag<std::int32_t>()) == 0, "whole vectors per group");
    const std::uint32_t n = lanes < kGroup ? lanes : kGroup;
    const std::uint32_t depth = index_depth < 4 ? index_depth : 4;
    const std::int64_t first = 4 - std::int64_t{index_depth} - slice_rank;
    // Per component: its axis window as inclusive int32 bounds and the axis pitch; a component whose axis
    // lies outside 0..3, or whose window is empty, fails every tuple.
    std::int32_t lo[4] = {}, hi[4] = {};
    std::uint32_t pitch[4] = {};
    bool none = false;
    for (std::uint32_t k = 0; k < depth; ++k) {
        const std::int64_t a = first + k;
        if (a < 0 || a > 3 || t.dims[a] <= 0) {
            none = true;
            break;
        }
        const std::int64_t last = std::int64_t{t.window_lo[a]} + t.dims[a] - 1;
        lo[k] = t.window_lo[a];
        hi[k] = static_cast<std::int32_t>(last < INT32_MAX ? last : INT32_MAX);
        pitch[k] = static_cast<std::uint32_t>(t.pitches[a]);
    }
    if (none) {
        for (std::uint32_t j = 0; j < n; ++j)
            offsets[j] = -1;
        return;
    }
    alignas(64) std::int32_t comp[4][kGroup];
    for (std::uint32_t k = 0; k < depth; ++k) {
        for (std::uint32_t j = 0; j < n; ++j)
            comp[k][j] = idx[j * index_depth + k];
        for (std::uint32_t j = n; j < kGroup; ++j)
            comp[k][j] = 0;
    }
    alignas(64) std::int32_t out[kGroup];
    for (std::uint32_t j = 0; j < n; j += static_cast<std::uint32_t>(step)) {
        auto off = hn::Zero(du);
        auto bad = hn::Lt(hn::Zero(d), hn::Zero(d)); // none yet
        for (std::uint32_t k = 0; k < depth; ++k) {
            const auto v = hn::LoadU(d, comp[k] + j);
            const auto vlo = hn::Set(d, lo[k]);
            bad = hn::Or(bad, hn::Or(hn::Lt(v, vlo), hn::Gt(v, hn::Set(d, hi[k]))));
            off = hn::Add(off, hn::Mul(hn::BitCast(du, hn::Sub(v, vlo)), hn::Set(du, pitch[k])));
        }
        hn::StoreU(hn::IfThenElse(bad, hn::Set(d, -1), hn::BitCast(d, off)), d, out + j);
    }
    std::memcpy(offsets, out, n * sizeof(std::int32_t));
}

} // namespace kxn::scatter::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
