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

#include "common/wide_lanes-inl.h"
#include "hwy/highway.h"
#include "scatter/scatter.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::scatter::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace wl = kxn::wide::HWY_NAMESPACE;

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

namespace detail {

// The exact steps, one code at a time: the scalar target, the tails, and the parameters that the 64-bit
// lanes cannot carry (shifts past 30; sums of more rows than 32 bits hold).
template <typename O> constexpr std::int64_t kTop = sizeof(O) == 1 ? 255 : 65535;

inline std::int64_t clamp32(__int128 v) {
    return static_cast<std::int64_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// y = ((t << shift) x mult + (round ? 2^30 : 0)) >> 31 saturated, + out_offset saturated, clamped to O.
template <typename O, bool Round>
inline O requant_code(std::int32_t t, std::uint32_t shift, std::uint32_t mult, std::int32_t out_offset) {
    const __int128 p = (static_cast<__int128>(t) << shift) * mult + (Round ? (__int128{1} << 30) : 0);
    const std::int64_t r = clamp32(__int128{clamp32(p >> 31)} + out_offset);
    return static_cast<O>(r < 0 ? 0 : r > kTop<O> ? kTop<O> : r);
}

inline std::int64_t offset_term(std::uint32_t k, std::int32_t data_offset, std::uint32_t mult, std::uint32_t shift) {
    const __int128 p = static_cast<__int128>(std::int64_t{k} + 1) * data_offset * mult;
    return static_cast<std::int64_t>(shift <= 31 ? p >> (31 - shift) : p << (shift - 31));
}

template <typename C>
inline C inverse_code(std::uint64_t sum, std::int64_t sub, std::uint32_t shift, std::uint32_t mult,
                      std::int32_t out_offset) {
    if (sum > UINT32_MAX) sum = UINT32_MAX;
    const __int128 p = (static_cast<__int128>(sum) << shift) * mult + (__int128{1} << 30);
    __int128 y = p >> 31;
    y = y > INT32_MAX ? INT32_MAX : y;
    std::int64_t r = static_cast<std::int64_t>(y) + out_offset;
    r = r > INT32_MAX ? INT32_MAX : r;
    r = clamp32(__int128{r} - sub);
    return static_cast<C>(r < 0 ? 0 : r > kTop<C> ? kTop<C> : r);
}

#if HWY_TARGET != HWY_SCALAR
using D32 = hn::ScalableTag<std::int32_t>;
using DU32 = hn::RebindToUnsigned<D32>;
using D64 = hn::Repartition<std::int64_t, D32>;
using DU64 = hn::RebindToUnsigned<D64>;

// The requantization of signed 32-bit lanes t for shift <= 30: (t mult + round / 2^shift) >> (31 - shift) is
// ((t << shift) mult + round) >> 31 exactly, and t mult (|t| < 2^31, mult < 2^32) fits 64 bits. The product
// is taken unsigned and corrected by mult 2^32 where t is negative.
struct Requant {
    hn::Vec<DU32> m;
    hn::Vec<D64> high, add, off, top;
    int down;
    Requant(std::uint32_t shift, std::uint32_t mult, bool round, std::int32_t out_offset, std::int64_t hi)
        : m(hn::Set(DU32(), mult)), high(hn::Set(D64(), static_cast<std::int64_t>(std::uint64_t{mult} << 32))),
          add(hn::Set(D64(), round ? std::int64_t{1} << (30 - shift) : 0)),
          off(hn::Set(D64(), std::int64_t{out_offset})), top(hn::Set(D64(), hi)), down(31 - static_cast<int>(shift)) {}
    HWY_INLINE hn::Vec<D64> step(hn::Vec<DU64> p, hn::Vec<D64> wide) const {
        const D64 d;
        const auto prod = hn::Sub(hn::BitCast(d, p), hn::And(hn::ShiftRight<63>(wide), high));
        auto y = hn::ShiftRightSame(hn::Add(prod, add), down);
        y = hn::Min(hn::Max(y, hn::Set(d, std::int64_t{INT32_MIN})), hn::Set(d, std::int64_t{INT32_MAX}));
        return hn::Min(hn::Max(hn::Add(y, off), hn::Zero(d)), top);
    }
    HWY_INLINE hn::Vec<D32> codes(hn::Vec<D32> t) const {
        const DU32 du;
        hn::Vec<DU64> pe, po;
        wl::products(du, hn::BitCast(du, t), m, pe, po);
        return wl::join(D32(), step(pe, wl::even(D32(), t)), step(po, wl::odd(D32(), t)));
    }
};

template <typename O> using DOut = hn::Rebind<O, D32>;

// Codes of n lanes that t_at(i) gives as 32-bit vectors, stored as O; the tail one code at a time by tail(i).
template <typename O, class T, class Tail>
HWY_INLINE void store_lanes(O *out, std::size_t n, const Requant &q, T t_at, Tail tail) {
    const D32 d;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        hn::StoreU(hn::DemoteTo(DOut<O>(), q.codes(t_at(i))), DOut<O>(), out + i);
    for (; i < n; ++i)
        out[i] = tail(i);
}
#endif

template <typename O, bool Round>
HWY_INLINE void requant32(O *out, const std::int32_t *in, std::size_t n, std::uint32_t shift, std::uint32_t mult,
                          std::int32_t out_offset) {
    const auto tail = [&](std::size_t i) { return requant_code<O, Round>(in[i], shift, mult, out_offset); };
#if HWY_TARGET != HWY_SCALAR
    if (shift <= 30) {
        const Requant q(shift, mult, Round, out_offset, kTop<O>);
        return store_lanes(
            out, n, q, [&](std::size_t i) { return hn::LoadU(D32(), in + i); }, tail);
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tail(i);
}

// t = acc + code - data_offset, wrapping, then the rounding requantization.
template <typename O>
HWY_INLINE void reduce(O *out, const O *data, const std::int32_t *acc, std::size_t n, std::uint32_t shift,
                       std::uint32_t mult, std::int32_t data_offset, std::int32_t out_offset) {
    const auto t_of = [&](std::size_t i) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(acc[i]) + data[i] -
                                         static_cast<std::uint32_t>(data_offset));
    };
    const auto tail = [&](std::size_t i) { return requant_code<O, true>(t_of(i), shift, mult, out_offset); };
#if HWY_TARGET != HWY_SCALAR
    if (shift <= 30) {
        const D32 d;
        const DU32 du;
        const Requant q(shift, mult, true, out_offset, kTop<O>);
        const auto off = hn::Set(du, static_cast<std::uint32_t>(data_offset));
        return store_lanes(
            out, n, q,
            [&](std::size_t i) {
                const auto c = hn::PromoteTo(du, hn::LoadU(DOut<O>(), data + i));
                return hn::BitCast(d, hn::Sub(hn::Add(hn::BitCast(du, hn::LoadU(d, acc + i)), c), off));
            },
            tail);
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = tail(i);
}

// Per element the data code plus the k rows' codes, then the requantization less the offsets' term. The
// sums stay in unsigned 32-bit lanes where k + 1 codes cannot pass 2^32 - 1; their product with mult is
// taken in unsigned 64-bit lanes, which hold it with the rounding term for shift <= 30.
template <typename C>
HWY_INLINE void inverse_sum(C *out, const C *data, const C *updates, std::size_t row_elems, const std::int32_t *rows,
                            std::uint32_t k, std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset,
                            std::int32_t out_offset) {
    const std::int64_t sub = offset_term(k, data_offset, mult, shift);
    const auto sum_of = [&](std::size_t i) {
        std::uint64_t sum = data[i];
        for (std::uint32_t j = 0; j < k; ++j)
            sum += updates[static_cast<std::size_t>(rows[j]) * row_elems + i];
        return sum;
    };
    std::size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    // |sub| below 2^62 keeps the subtraction inside the 64-bit lanes.
    if (shift <= 30 && std::uint64_t{k} + 1 <= UINT32_MAX / kTop<C> && sub > -(std::int64_t{1} << 62) &&
        sub < (std::int64_t{1} << 62)) {
        const D32 d;
        const DU32 du;
        const D64 d64;
        const DU64 du64;
        const std::size_t N = hn::Lanes(d);
        const auto m = hn::Set(du, mult);
        const auto add = hn::Set(du64, std::uint64_t{1} << (30 - shift));
        const int down = 31 - static_cast<int>(shift);
        const auto max32 = hn::Set(d64, std::int64_t{INT32_MAX}), min32 = hn::Set(d64, std::int64_t{INT32_MIN});
        const auto off = hn::Set(d64, std::int64_t{out_offset}), vsub = hn::Set(d64, sub);
        const auto top = hn::Set(d64, kTop<C>);
        const auto step = [&](hn::Vec<DU64> p) {
            // p >> down is below 2^63: as a signed lane it orders as the unsigned value.
            auto y = hn::Min(hn::BitCast(d64, hn::ShiftRightSame(hn::Add(p, add), down)), max32);
            y = hn::Min(hn::Add(y, off), max32);
            y = hn::Max(hn::Sub(y, vsub), min32);
            return hn::Min(hn::Max(y, hn::Zero(d64)), top);
        };
        for (; i + N <= row_elems; i += N) {
            auto sum = hn::PromoteTo(du, hn::LoadU(DOut<C>(), data + i));
            for (std::uint32_t j = 0; j < k; ++j)
                sum = hn::Add(
                    sum, hn::PromoteTo(
                             du, hn::LoadU(DOut<C>(), updates + static_cast<std::size_t>(rows[j]) * row_elems + i)));
            hn::Vec<DU64> pe, po;
            wl::products(du, sum, m, pe, po);
            hn::StoreU(hn::DemoteTo(DOut<C>(), wl::join(d, step(pe), step(po))), DOut<C>(), out + i);
        }
    }
#endif
    for (; i < row_elems; ++i)
        out[i] = inverse_code<C>(sum_of(i), sub, shift, mult, out_offset);
}

} // namespace detail

HWY_ATTR void add_reduce_u32_to_u8(std::uint8_t *out, const std::uint8_t *data, const std::int32_t *acc, std::size_t n,
                                   std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset,
                                   std::int32_t out_offset) {
    detail::reduce(out, data, acc, n, shift, mult, data_offset, out_offset);
}
HWY_ATTR void add_reduce_u32_to_u16(std::uint16_t *out, const std::uint16_t *data, const std::int32_t *acc,
                                    std::size_t n, std::uint32_t shift, std::uint32_t mult, std::int32_t data_offset,
                                    std::int32_t out_offset) {
    detail::reduce(out, data, acc, n, shift, mult, data_offset, out_offset);
}
HWY_ATTR void requant_32_to_16(std::uint16_t *out, const std::int32_t *in, std::size_t n, std::uint32_t shift,
                               std::uint32_t mult, std::int32_t out_offset) {
    detail::requant32<std::uint16_t, true>(out, in, n, shift, mult, out_offset);
}
HWY_ATTR void requant_32_to_8(std::uint8_t *out, const std::int32_t *in, std::size_t n, std::uint32_t shift,
                              std::uint32_t mult, std::int32_t out_offset) {
    detail::requant32<std::uint8_t, false>(out, in, n, shift, mult, out_offset);
}
HWY_ATTR void inverse_sum_u8(std::uint8_t *out, const std::uint8_t *data, const std::uint8_t *updates,
                             std::size_t row_elems, const std::int32_t *rows, std::uint32_t k, std::uint32_t shift,
                             std::uint32_t mult, std::int32_t data_offset, std::int32_t out_offset) {
    detail::inverse_sum(out, data, updates, row_elems, rows, k, shift, mult, data_offset, out_offset);
}
HWY_ATTR void inverse_sum_u16(std::uint16_t *out, const std::uint16_t *data, const std::uint16_t *updates,
                              std::size_t row_elems, const std::int32_t *rows, std::uint32_t k, std::uint32_t shift,
                              std::uint32_t mult, std::int32_t data_offset, std::int32_t out_offset) {
    detail::inverse_sum(out, data, updates, row_elems, rows, k, shift, mult, data_offset, out_offset);
}

} // namespace kxn::scatter::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
