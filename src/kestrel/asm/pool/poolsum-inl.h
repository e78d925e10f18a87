// Per-target bodies of the partial-sum accumulation kernels (pool.h states the arithmetic); included only by
// the kernel dispatch, once per target.
//
// A chunk's 32 sums are a few whole vectors of wrapping 32-bit lanes; lanes from `lanes` on are never read
// (a masked load where a vector straddles them), so a chunk at the end of its row reads nothing past it.
// The float steps are the loops' own: the conversion to nearest, the product and the sum rounded apart, the
// lower clamp taking the bound for NaN, and the code the float's mantissa bits above the fourth.
// The fp16 chunk's products are narrowed as Float16 narrows them.

#if defined(KXN_ASM_POOL_POOLSUM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_POOL_POOLSUM_INL_H_
#undef KXN_ASM_POOL_POOLSUM_INL_H_
#else
#define KXN_ASM_POOL_POOLSUM_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/f16_exact-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::pool_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace fe = kxn::f16exact::HWY_NAMESPACE;

namespace detail {

template <std::uint32_t Top>
HWY_INLINE void partial_codes(std::uint32_t *HWY_RESTRICT out, const std::int32_t *p, std::uint32_t n,
                              std::uint32_t n_stride, std::uint32_t lanes, std::int32_t bias, float scale, float base) {
    const hn::CappedTag<std::uint32_t, 32> du;
    const hn::Rebind<std::int32_t, decltype(du)> di;
    const hn::Rebind<float, decltype(du)> df;
    constexpr std::size_t kMax = 32;
    const std::size_t N = hn::Lanes(du);
    const auto lo = hn::Set(df, 524288.0f), hi = hn::Set(df, 524288.0f + float(Top));
    const auto vbias = hn::Set(du, static_cast<std::uint32_t>(bias));
    const auto vscale = hn::Set(df, scale), vbase = hn::Set(df, base);
    const auto top = hn::Set(du, Top);
    for (std::size_t j = 0; j < kMax; j += N) {
        const std::size_t count = lanes > j ? std::min<std::size_t>(N, lanes - j) : 0;
        auto s = hn::Zero(du);
        if (count == N) {
            for (std::uint32_t k = 0; k < n; ++k)
                s = hn::Add(s, hn::BitCast(du, hn::LoadU(di, p + std::uint64_t{k} * n_stride + j)));
        } else if (count != 0) {
            // Only `count` lanes lie inside the chunk. Each row's tail goes through a zeroed vector's worth of
            // memory: a masked load reads the whole vector on the emulated targets, past the last lane.
            alignas(64) hn::TFromD<decltype(di)> tail[hn::MaxLanes(di)] = {};
            for (std::uint32_t k = 0; k < n; ++k) {
                std::memcpy(tail, p + std::uint64_t{k} * n_stride + j, count * sizeof(tail[0]));
                s = hn::Add(s, hn::BitCast(du, hn::Load(di, tail)));
            }
        }
        const auto f = hn::ConvertTo(df, hn::BitCast(di, hn::Add(s, vbias)));
        auto r = hn::Add(hn::Mul(f, vscale), vbase);
        r = hn::Min(hn::IfThenElse(hn::Ge(r, lo), r, lo), hi);
        hn::StoreU(hn::And(hn::ShiftRight<4>(hn::BitCast(du, r)), top), du, out + j);
    }
}

} // namespace detail

inline void avgpool_accum_partials_u8(std::uint8_t *vec, const std::int32_t *partials, std::uint32_t n,
                                      std::uint32_t n_stride, std::uint32_t lanes, std::int32_t bias, float scale,
                                      float base) {
    alignas(64) std::uint32_t c[32];
    detail::partial_codes<255>(c, partials, n, n_stride, lanes, bias, scale, base);
    for (std::uint32_t col = 0; col < 4; ++col)
        for (std::uint32_t j = 0; j < 32; ++j)
            vec[32 * col + j] = static_cast<std::uint8_t>(c[j]);
}

inline void avgpool_accum_partials_u16(std::uint16_t *vec, const std::int32_t *partials, std::uint32_t n,
                                       std::uint32_t n_stride, std::uint32_t lanes, std::int32_t bias, float scale,
                                       float base, std::uint32_t column) {
    alignas(64) std::uint32_t c[32];
    detail::partial_codes<65535>(c, partials, n, n_stride, lanes, bias, scale, base);
    // Each word of the pair holds the code in the chosen column's half, 0 in the other.
    const unsigned at = 16 * (column & 1);
    std::uint32_t pair[32];
    for (std::uint32_t j = 0; j < 32; ++j)
        pair[j] = c[j] << at;
    std::memcpy(vec, pair, sizeof pair);
}

// The float sums times recip narrowed lane by lane as Float16 narrows (the processor's conversion where it
// agrees, common/f16_exact-inl.h), each code in the chosen column's half of its word, +0 in the other.
inline void avgpool_accum_partials_f16(std::uint16_t *vec, const float *partials, std::uint32_t lanes, float recip,
                                       std::uint32_t column) {
    const hn::CappedTag<float, 32> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    constexpr std::size_t kMax = 32;
    const std::size_t N = hn::Lanes(df);
    const auto vrecip = hn::Set(df, recip);
    const int at = 16 * static_cast<int>(column & 1);
    alignas(64) std::uint32_t pair[kMax];
    for (std::size_t j = 0; j < kMax; j += N) {
        const std::size_t count = lanes > j ? std::min<std::size_t>(N, lanes - j) : 0;
        auto v = hn::Zero(df);
        if (count == N) {
            v = hn::LoadU(df, partials + j);
        } else if (count != 0) {
            // The emulated targets' masked load reads the whole vector: the lanes inside come from a copy.
            alignas(64) float tail[hn::MaxLanes(df)] = {};
            std::memcpy(tail, partials + j, count * sizeof(float));
            v = hn::Load(df, tail);
        }
        const auto h = hn::PromoteTo(du, fe::to_half_lanes(df, hn::Mul(v, vrecip)));
        hn::Store(hn::ShiftLeftSame(h, at), du, pair + j);
    }
    std::memcpy(vec, pair, sizeof pair);
}

} // namespace kxn::pool_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
