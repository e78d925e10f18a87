// Per-target bodies of the region accumulation kernels (region.h states the arithmetic). Included only by
// the kernel dispatch, once per target.
//
// A group's 32 channels are a few whole vectors: the 8-bit products fit 32-bit lanes, the 16-bit products,
// the store's products and the saturating sums take 64-bit lanes, even and odd channels apart, and meet
// again in 32-bit lanes before they are stored. A 16-bit map keeps a column pair's channel j in word j of
// the pair, the even column in the low half and the odd one in the high half: the pixels are read and the
// codes stored a word at a time from the pair's first halfword (never from an odd column's, whose last word
// would reach past the block), the pair's other column left as it was. The scalar target keeps the channel
// loops.

#if defined(KXN_ASM_REGION_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_REGION_INL_H_
#undef KXN_ASM_REGION_INL_H_
#else
#define KXN_ASM_REGION_INL_H_
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/f16_exact-inl.h"
#include "common/wide_lanes-inl.h"
#include "hwy/highway.h"
#include "kxn/float16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::region::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace wl = kxn::wide::HWY_NAMESPACE;
namespace fe = kxn::f16exact::HWY_NAMESPACE;

namespace detail {

inline std::int32_t sat32(std::int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// One channel's store: exact in 128 bits, for the scalar target and for shifts past 30 (which the vector
// form's 64-bit product cannot carry).
template <typename Code>
inline Code code_of(std::int32_t a, std::uint32_t mult, std::uint32_t shift, std::int32_t out_offset) {
    constexpr std::int64_t top = sizeof(Code) == 1 ? 255 : 65535;
    const __int128 m = static_cast<__int128>(mult) << (1 + shift);
    const __int128 p = (a * m + (__int128{1} << 31)) >> 32;
    const std::int64_t r = p > INT32_MAX ? INT32_MAX : p < INT32_MIN ? INT32_MIN : static_cast<std::int64_t>(p);
    const std::int64_t v = sat32(r + out_offset);
    return static_cast<Code>(v < 0 ? 0 : v > top ? top : v);
}

template <typename Code, unsigned Stride>
inline void store_channels(Code *const *out, const std::int32_t *acc, std::uint32_t mult, std::uint32_t shift,
                           std::int32_t out_offset, std::uint32_t groups) {
    for (std::uint32_t g = 0; g < groups; ++g)
        for (unsigned j = 0; j < 32; ++j)
            out[g][Stride * j] = code_of<Code>(acc[32 * g + j], mult, shift, out_offset);
}

#if HWY_TARGET != HWY_SCALAR
using D32 = hn::CappedTag<std::int32_t, 32>;
using DU32 = hn::RebindToUnsigned<D32>;
using D64 = hn::Repartition<std::int64_t, D32>;
using DU64 = hn::RebindToUnsigned<D64>;

// Each 64-bit lane limited to the 32-bit range.
HWY_INLINE hn::Vec<D64> clamp32(hn::Vec<D64> v) {
    const D64 d;
    return hn::Min(hn::Max(v, hn::Set(d, std::int64_t{INT32_MIN})), hn::Set(d, std::int64_t{INT32_MAX}));
}
// The codes of N channels: r = clamp32((a mult 2^s + 2^31) >> 32), s = 1 + shift <= 31, as
// (a mult + 2^(31 - s)) >> (32 - s) in 64 bits, then clamp(r + out_offset) to 0 .. top.
HWY_INLINE hn::Vec<D32> codes(hn::Vec<D32> a, std::uint32_t mult, std::uint32_t shift, std::int32_t out_offset,
                              std::int32_t top) {
    const D64 d64;
    const DU32 du;
    const int down = 31 - static_cast<int>(shift);
    const auto m = hn::Set(du, mult);
    const auto high = hn::Set(d64, static_cast<std::int64_t>(std::uint64_t{mult} << 32));
    const auto half = hn::Set(d64, std::int64_t{1} << (down - 1));
    const auto off = hn::Set(d64, std::int64_t{out_offset});
    const auto zero = hn::Zero(d64), hi = hn::Set(d64, std::int64_t{top});
    hn::Vec<DU64> pe, po;
    wl::products(du, hn::BitCast(du, a), m, pe, po);
    // a as unsigned is a + 2^32 where a < 0: take mult 2^32 back there.
    const auto fix = [&](hn::Vec<DU64> p, hn::Vec<D64> wide) {
        const auto prod = hn::Sub(hn::BitCast(d64, p), hn::And(hn::ShiftRight<63>(wide), high));
        const auto r = clamp32(hn::ShiftRightSame(hn::Add(prod, half), down));
        return hn::Min(hn::Max(hn::Add(r, off), zero), hi);
    };
    return wl::join(D32(), fix(pe, wl::even(D32(), a)), fix(po, wl::odd(D32(), a)));
}
#endif

} // namespace detail

HWY_ATTR void roi_align_accum_u8(std::int32_t *acc, const std::uint8_t *const *px, std::uint32_t packed_weights,
                                 std::int32_t offset_term, std::uint32_t groups) {
#if HWY_TARGET == HWY_SCALAR
    const std::uint32_t w1 = packed_weights & 0xFF, w2 = (packed_weights >> 8) & 0xFF,
                        w3 = (packed_weights >> 16) & 0xFF, w4 = packed_weights >> 24;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint8_t *p0 = px[4 * g], *p1 = px[4 * g + 1], *p2 = px[4 * g + 2], *p3 = px[4 * g + 3];
        std::int32_t *a = acc + 32 * g;
        for (unsigned j = 0; j < 32; ++j) {
            const std::uint32_t dot = w1 * p0[j] + w2 * p1[j] + w3 * p2[j] + w4 * p3[j];
            const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(a[j]) + dot);
            a[j] = detail::sat32(std::int64_t{t} - offset_term);
        }
    }
#else
    const detail::D32 d;
    const detail::DU32 du;
    const hn::Rebind<std::uint8_t, detail::D32> d8;
    const std::size_t N = hn::Lanes(d);
    const auto w1 = hn::Set(du, packed_weights & 0xFF), w2 = hn::Set(du, (packed_weights >> 8) & 0xFF);
    const auto w3 = hn::Set(du, (packed_weights >> 16) & 0xFF), w4 = hn::Set(du, packed_weights >> 24);
    const auto off = hn::Set(d, offset_term), top = hn::Set(d, INT32_MAX);
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint8_t *p0 = px[4 * g], *p1 = px[4 * g + 1], *p2 = px[4 * g + 2], *p3 = px[4 * g + 3];
        std::int32_t *a = acc + 32 * g;
        for (std::size_t j = 0; j < 32; j += N) {
            // At most 4 x 255 x 255: no product sum wraps, only its addition to the accumulator may.
            auto dot = hn::Mul(hn::PromoteTo(du, hn::LoadU(d8, p0 + j)), w1);
            dot = hn::Add(dot, hn::Mul(hn::PromoteTo(du, hn::LoadU(d8, p1 + j)), w2));
            dot = hn::Add(dot, hn::Mul(hn::PromoteTo(du, hn::LoadU(d8, p2 + j)), w3));
            dot = hn::Add(dot, hn::Mul(hn::PromoteTo(du, hn::LoadU(d8, p3 + j)), w4));
            const auto t = hn::BitCast(d, hn::Add(hn::BitCast(du, hn::LoadU(d, a + j)), dot));
            const auto r = hn::Sub(t, off);
            // The subtraction leaves the 32-bit range where t and the term differ in sign and r differs from
            // t: the limit on t's side.
            const auto over = hn::Lt(hn::And(hn::Xor(t, off), hn::Xor(t, r)), hn::Zero(d));
            hn::StoreU(hn::IfThenElse(over, hn::Xor(hn::ShiftRight<31>(t), top), r), d, a + j);
        }
    }
#endif
}

HWY_ATTR void roi_align_accum_u16(std::int32_t *acc, const std::uint16_t *const *px, const std::uint32_t *weights,
                                  std::int32_t offset_term, std::uint32_t parities, std::uint32_t groups) {
#if HWY_TARGET == HWY_SCALAR
    (void)parities;
    const std::int64_t w1 = weights[0], w2 = weights[1], w3 = weights[2], w4 = weights[3];
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint16_t *p0 = px[4 * g], *p1 = px[4 * g + 1], *p2 = px[4 * g + 2], *p3 = px[4 * g + 3];
        std::int32_t *a = acc + 32 * g;
        for (unsigned j = 0; j < 32; ++j) {
            const std::int64_t term = w1 * p0[2 * j] + w2 * p1[2 * j] + w3 * p2[2 * j] + w4 * p3[2 * j] - offset_term;
            a[j] = detail::sat32(a[j] + term);
        }
    }
#else
    const detail::D32 d;
    const detail::DU32 du;
    const detail::D64 d64;
    const std::size_t N = hn::Lanes(d);
    const auto low = hn::Set(du, 0xFFFFu);
    const hn::Vec<detail::DU32> w[4] = {hn::Set(du, weights[0]), hn::Set(du, weights[1]), hn::Set(du, weights[2]),
                                        hn::Set(du, weights[3])};
    const auto off = hn::Set(d64, std::int64_t{offset_term});
    // Pixel i's column is the high half of each word of its pair for an odd column, the low half otherwise.
    bool odd[4];
    for (unsigned i = 0; i < 4; ++i)
        odd[i] = ((parities >> i) & 1) != 0;
    for (std::uint32_t g = 0; g < groups; ++g) {
        std::int32_t *a = acc + 32 * g;
        const std::uint32_t *words[4];
        for (unsigned i = 0; i < 4; ++i)
            words[i] = reinterpret_cast<const std::uint32_t *>(px[4 * g + i] - (odd[i] ? 1 : 0));
        for (std::size_t j = 0; j < 32; j += N) {
            // Channel j of the pixel is its half of word j of the pair: the products reach 2^32, their sum 2^34.
            auto se = hn::Zero(detail::DU64()), so = se;
            for (unsigned i = 0; i < 4; ++i) {
                const auto pair = hn::LoadU(du, words[i] + j);
                const auto x = odd[i] ? hn::ShiftRight<16>(pair) : hn::And(pair, low);
                hn::Vec<detail::DU64> pe, po;
                wl::products(du, x, w[i], pe, po);
                se = hn::Add(se, pe);
                so = hn::Add(so, po);
            }
            const auto v = hn::LoadU(d, a + j);
            const auto e = detail::clamp32(hn::Add(wl::even(d, v), hn::Sub(hn::BitCast(d64, se), off)));
            const auto o = detail::clamp32(hn::Add(wl::odd(d, v), hn::Sub(hn::BitCast(d64, so), off)));
            hn::StoreU(wl::join(d, e, o), d, a + j);
        }
    }
#endif
}

HWY_ATTR void roi_align_store_u8(std::uint8_t *const *out, const std::int32_t *acc, std::uint32_t mult,
                                 std::uint32_t shift, std::int32_t out_offset, std::uint32_t groups) {
#if HWY_TARGET != HWY_SCALAR
    if (shift <= 30) {
        const detail::D32 d;
        const hn::Rebind<std::uint8_t, detail::D32> d8;
        const std::size_t N = hn::Lanes(d);
        for (std::uint32_t g = 0; g < groups; ++g)
            for (std::size_t j = 0; j < 32; j += N)
                hn::StoreU(
                    hn::DemoteTo(d8, detail::codes(hn::LoadU(d, acc + 32 * g + j), mult, shift, out_offset, 255)), d8,
                    out[g] + j);
        return;
    }
#endif
    detail::store_channels<std::uint8_t, 1>(out, acc, mult, shift, out_offset, groups);
}

HWY_ATTR void roi_align_store_u16(std::uint16_t *const *out, const std::int32_t *acc, std::uint32_t mult,
                                  std::uint32_t shift, std::int32_t out_offset, std::uint32_t parity,
                                  std::uint32_t groups) {
#if HWY_TARGET == HWY_SCALAR
    (void)parity;
#else
    if (shift <= 30) {
        const detail::D32 d;
        const detail::DU32 du;
        const std::size_t N = hn::Lanes(d);
        const auto keep = hn::Set(du, parity == 0 ? 0xFFFF0000u : 0xFFFFu);
        for (std::uint32_t g = 0; g < groups; ++g) {
            auto *o = reinterpret_cast<std::uint32_t *>(out[g] - parity);
            for (std::size_t j = 0; j < 32; j += N) {
                auto c = hn::BitCast(du, detail::codes(hn::LoadU(d, acc + 32 * g + j), mult, shift, out_offset, 65535));
                if (parity != 0) c = hn::ShiftLeft<16>(c);
                hn::StoreU(hn::Or(hn::And(hn::LoadU(du, o + j), keep), c), du, o + j);
            }
        }
        return;
    }
#endif
    detail::store_channels<std::uint16_t, 2>(out, acc, mult, shift, out_offset, groups);
}

// ((v1 w1 + v2 w2) + v3 w3) + v4 w4 in float lanes, each product and sum rounded on its own as in the
// channel loop; the codes widen by the exact conversion's integer steps (a NaN keeps its payload in the low
// bits, as the element conversion places it), the channels past the last whole vector one by one. A crouton
// pixel's codes come from its half of its pair's words.
HWY_ATTR void roi_align_accum_f16(float *acc, const std::uint16_t *const *px, const float *weights,
                                  std::uint32_t stride, std::uint32_t parities, std::uint32_t n) {
    const float w1 = weights[0], w2 = weights[1], w3 = weights[2], w4 = weights[3];
    const std::uint16_t *p0 = px[0], *p1 = px[1], *p2 = px[2], *p3 = px[3];
    const auto f = [](std::uint16_t h) { return std::bit_cast<float>(kxn::fp16::to_float_bits(h)); };
    std::uint32_t j = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<float, 16> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<std::uint16_t, decltype(df)> d16;
    const std::size_t N = hn::Lanes(df);
    const auto low = hn::Set(du, 0xFFFFu), magnitude = hn::Set(du, 0x7FFFu);
    // The exact conversion's integer steps on codes in 32-bit lanes.
    const auto steps = [&](hn::Vec<decltype(du)> h) {
        const auto sign = hn::ShiftLeft<16>(hn::And(h, hn::Set(du, 0x8000u)));
        const auto em = hn::And(h, magnitude);
        const auto normal = hn::Add(hn::ShiftLeft<13>(em), hn::Set(du, 112u << 23));
        const auto sub = hn::BitCast(du, hn::Mul(hn::ConvertTo(df, hn::BitCast(di, em)), hn::Set(df, 0x1p-24f)));
        const auto special = hn::Or(hn::Set(du, 0x7F800000u), hn::And(em, hn::Set(du, 0x3FFu)));
        // em < 2^15: the signed compares order it as the unsigned ones would.
        const auto ems = hn::BitCast(di, em);
        auto r = hn::IfThenElse(hn::RebindMask(du, hn::Lt(ems, hn::Set(di, 0x400))), sub, normal);
        r = hn::IfThenElse(hn::RebindMask(du, hn::Gt(ems, hn::Set(di, 0x7BFF))), special, r);
        return hn::BitCast(df, hn::Or(sign, r));
    };
    // A crouton pixel's codes from its pair's words: the low halves for the even column, the high for the odd.
    const std::uint32_t *words[4];
    bool odd[4];
    for (unsigned k = 0; k < 4; ++k) {
        odd[k] = stride != 1 && ((parities >> k) & 1) != 0;
        words[k] = reinterpret_cast<const std::uint32_t *>(px[k] - (odd[k] ? 1 : 0));
    }
    const auto column = [&](unsigned k, std::size_t j) {
        const auto w = hn::LoadU(du, words[k] + j);
        return odd[k] ? hn::ShiftRight<16>(w) : hn::And(w, low);
    };
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2 && !defined(HWY_DISABLE_F16C)
    // The processor's conversion gives the integer steps' value for every code but a NaN (it keeps a NaN's
    // payload in the high mantissa bits): a vector without a NaN code takes it, one with a NaN the steps.
    const hn::Rebind<hwy::float16_t, decltype(df)> dh;
    const hn::RebindToSigned<decltype(d16)> di16;
    const auto nan16 = hn::Set(di16, 0x7C00);
    const auto magnitude16 = hn::Set(d16, 0x7FFF);
    const auto nan32 = hn::Set(di, 0x7C00);
    const auto flat = [&](unsigned k, std::size_t j) {
        const auto raw = hn::LoadU(d16, px[k] + j);
        if (hn::AllFalse(di16, hn::Gt(hn::BitCast(di16, hn::And(raw, magnitude16)), nan16)))
            return hn::PromoteTo(df, hn::BitCast(dh, raw));
        return steps(hn::PromoteTo(du, raw));
    };
    const auto paired = [&](unsigned k, std::size_t j) {
        const auto h = column(k, j);
        if (hn::AllFalse(di, hn::Gt(hn::BitCast(di, hn::And(h, magnitude)), nan32)))
            return hn::PromoteTo(df, hn::BitCast(dh, hn::DemoteTo(d16, hn::BitCast(di, h))));
        return steps(h);
    };
#else
    const auto flat = [&](unsigned k, std::size_t j) { return steps(hn::PromoteTo(du, hn::LoadU(d16, px[k] + j))); };
    const auto paired = [&](unsigned k, std::size_t j) { return steps(column(k, j)); };
#endif
    const auto v1 = hn::Set(df, w1), v2 = hn::Set(df, w2), v3 = hn::Set(df, w3), v4 = hn::Set(df, w4);
    const auto loop = [&](auto widen) {
        for (; j + N <= n; j += N) {
            auto t = hn::Add(hn::Mul(widen(0, j), v1), hn::Mul(widen(1, j), v2));
            t = hn::Add(t, hn::Mul(widen(2, j), v3));
            t = hn::Add(t, hn::Mul(widen(3, j), v4));
            hn::StoreU(hn::Add(hn::LoadU(df, acc + j), t), df, acc + j);
        }
    };
    if (stride == 1)
        loop(flat);
    else
        loop(paired);
#else
    (void)parities;
#endif
    for (; j < n; ++j) {
        const std::size_t i = std::size_t{j} * stride;
        acc[j] += ((f(p0[i]) * w1 + f(p1[i]) * w2) + f(p2[i]) * w3) + f(p3[i]) * w4;
    }
}

// The scaled sums narrowed by the exact conversion's integer steps; a crouton column goes into its half of
// each word of the pair, read and written whole, the other half kept.
HWY_ATTR void roi_align_store_f16(std::uint16_t *out, const float *acc, float scale, std::uint32_t stride,
                                  std::uint32_t parity, std::uint32_t n) {
    std::uint32_t j = 0;
#if HWY_TARGET == HWY_SCALAR
    (void)parity;
#else
    const hn::CappedTag<float, 16> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Rebind<std::uint16_t, decltype(df)> dh;
    const std::size_t N = hn::Lanes(df);
    const auto s = hn::Set(df, scale);
    if (stride == 1) {
        for (; j + N <= n; j += N)
            hn::StoreU(fe::from_float_lanes(df, hn::Mul(hn::LoadU(df, acc + j), s)), dh, out + j);
    } else {
        auto *words = reinterpret_cast<std::uint32_t *>(out - parity);
        const auto keep = hn::Set(du, parity == 0 ? 0xFFFF0000u : 0xFFFFu);
        for (; j + N <= n; j += N) {
            auto c = hn::PromoteTo(du, fe::from_float_lanes(df, hn::Mul(hn::LoadU(df, acc + j), s)));
            if (parity != 0) c = hn::ShiftLeft<16>(c);
            hn::StoreU(hn::Or(hn::And(hn::LoadU(du, words + j), keep), c), du, words + j);
        }
    }
#endif
    for (; j < n; ++j)
        out[std::size_t{j} * stride] = kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(acc[j] * scale));
}

namespace detail {

// The maxima of K vectors of channels from `at` over a bin's pixels, kept in registers across the pixels.
template <int K, class D>
HWY_INLINE void bin_max(D d, std::uint8_t *dst, const std::uint8_t *at, std::uint32_t rows, std::uint32_t cols,
                        std::uint64_t row_stride, std::uint32_t depth) {
    const std::size_t N = hn::Lanes(d);
    hn::Vec<D> m[K];
    for (int k = 0; k < K; ++k)
        m[k] = hn::LoadU(d, at + k * N);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t *row = at + r * row_stride;
        for (std::uint32_t x = r == 0 ? 1 : 0; x < cols; ++x) {
            const std::uint8_t *p = row + std::size_t{x} * depth;
            for (int k = 0; k < K; ++k)
                m[k] = hn::Max(m[k], hn::LoadU(d, p + k * N));
        }
    }
    for (int k = 0; k < K; ++k)
        hn::StoreU(m[k], d, dst + k * N);
}

} // namespace detail

// Eight vectors of channels at a time, then single ones; a last part vector is the last whole vector of the
// depth again (a channel's maximum does not change by being taken twice), or the channel loop where the
// depth is below one vector.
HWY_ATTR void roi_pooling_max_u8(std::uint8_t *dst, const std::uint8_t *first, std::uint32_t rows, std::uint32_t cols,
                                 std::uint64_t row_stride, std::uint32_t depth) {
    const hn::ScalableTag<std::uint8_t> d;
    const std::size_t N = hn::Lanes(d);
    std::size_t c = 0;
    for (; c + 8 * N <= depth; c += 8 * N)
        detail::bin_max<8>(d, dst + c, first + c, rows, cols, row_stride, depth);
    for (; c + N <= depth; c += N)
        detail::bin_max<1>(d, dst + c, first + c, rows, cols, row_stride, depth);
    if (c == depth) return;
    if (depth >= N) {
        detail::bin_max<1>(d, dst + depth - N, first + depth - N, rows, cols, row_stride, depth);
        return;
    }
    for (; c < depth; ++c) {
        std::uint8_t m = first[c];
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t x = 0; x < cols; ++x)
                m = std::max(m, first[r * row_stride + std::uint64_t{x} * depth + c]);
        dst[c] = m;
    }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::region::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
