// Per-target bodies of the depthwise family's dispatched piece: the 8-bit walk's multiply-adds. Included only
// by the kernel dispatch, once per target.
//
// Exact products only: codes (0..255) and 10-bit taps are 16-bit lanes, and the widening pairwise
// multiply-add gives one channel's two neighbouring taps per 32-bit lane (at most 2 x 255 x 512), from a zero
// sum; the running sums go through the wrapping Add. The static fallback's one lane cannot pair lanes: it
// takes each product on its own.

#if defined(KXN_ASM_DWCONV_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_DWCONV_INL_H_
#undef KXN_ASM_DWCONV_INL_H_
#else
#define KXN_ASM_DWCONV_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "dwconv/dwconv_walk.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::dwconv_fast::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

void dwconv_rows_u8(const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh, std::uint32_t pairs,
                    std::uint32_t stride, std::uint32_t n, const std::int32_t *lanes, std::uint32_t r,
                    std::uint8_t *const *dst) {
    const unsigned sh = r & 31u;
    const std::int32_t half = sh == 0 ? 0 : std::int32_t{1} << (sh - 1);
    for (std::uint32_t x = 0; x < n; ++x)
        for (unsigned c = 0; c < 32; ++c) {
            auto acc = static_cast<std::uint32_t>(lanes[c]);
            for (std::uint32_t fy = 0; fy < fh; ++fy)
                for (std::uint32_t j = 0; j < pairs; ++j) {
                    const std::int16_t *p = pr[fy] + (std::size_t{x} * stride + 2 * j) * 64 + 2 * c;
                    const std::int16_t *t = w + (std::size_t{fy} * pairs + j) * 64 + 2 * c;
                    acc += static_cast<std::uint32_t>(p[0] * t[0] + p[1] * t[1]);
                }
            const std::int32_t u =
                dwconv_walk::dwconv_requant_lane(acc, lanes[32 + c], lanes[64 + c], lanes[96 + c], half, sh);
            dst[x][c] = static_cast<std::uint8_t>(u < 0 ? 0 : (u > 255 ? 255 : u));
        }
}

#else

using D32 = hn::ScalableTag<std::int32_t>;
using D16 = hn::Repartition<std::int16_t, D32>;
using DU = hn::RebindToUnsigned<D32>;
using D8 = hn::Rebind<std::uint8_t, D32>;
using V32 = hn::Vec<D32>;
constexpr std::size_t kLanes16 = hn::MaxLanes(D16());
constexpr std::size_t kLanes32 = kLanes16 / 2;
constexpr std::size_t kVecs = 64 / kLanes16; // vectors per pixel of 32 channel pairs

// The requantization of dwconv_requant_lane, lane for lane, clamped to the code range and stored.
struct Requant {
    V32 ls[kVecs], rs[kVecs], m[kVecs], bias[kVecs];
    V32 half, limit;
    int sh;
    Requant(const std::int32_t *lanes, std::uint32_t r) {
        const D32 d;
        for (std::size_t k = 0; k < kVecs; ++k) {
            bias[k] = hn::LoadU(d, lanes + k * kLanes32);
            ls[k] = hn::LoadU(d, lanes + 32 + k * kLanes32);
            rs[k] = hn::LoadU(d, lanes + 64 + k * kLanes32);
            m[k] = hn::LoadU(d, lanes + 96 + k * kLanes32);
        }
        sh = static_cast<int>(r & 31u);
        const std::int32_t h = sh == 0 ? 0 : std::int32_t{1} << (sh - 1);
        half = hn::Set(d, h);
        limit = hn::Set(d, INT32_MAX - h);
    }
    // The codes of lanes k of a sum, before the clamp to the code range.
    HWY_INLINE V32 codes(V32 acc, std::size_t k) const {
        const D32 d;
        const DU du;
        const V32 t = hn::Shr(hn::BitCast(d, hn::Shl(hn::BitCast(du, acc), hn::BitCast(du, ls[k]))), rs[k]);
        // (m t) >> 15: bits 15..46 of the 64-bit products of the even and of the odd lanes. Its one value
        // beyond 32 bits, 2^31 (m = -2^15, t = -2^31), comes out as INT32_MIN, which no product gives itself.
        const hn::Repartition<std::uint64_t, D32> d64;
        const auto even = hn::MulEven(t, m[k]);
        const auto odd = hn::MulEven(hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, t))),
                                     hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, m[k]))));
        const V32 p = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<17>(hn::BitCast(d64, odd))),
                                  hn::BitCast(d, hn::ShiftRight<15>(hn::BitCast(d64, even))));
        const V32 vmax = hn::Set(d, INT32_MAX);
        const V32 v = hn::IfThenElse(hn::Eq(p, hn::Set(d, INT32_MIN)), vmax, p);
        const V32 s = hn::IfThenElse(hn::Gt(v, limit), vmax, hn::Add(v, half));
        return hn::ShiftRightSame(s, sh);
    }
    // A pixel's 32 codes clamped to 0..255 and stored.
    HWY_INLINE void store(const V32 (&x)[kVecs], std::uint8_t *out) const {
#if HWY_TARGET == HWY_AVX2
        store_codes_avx2(x[0].raw, x[1].raw, x[2].raw, x[3].raw, out);
#else
        // The narrowing takes negative values to 0; values above 255 are capped first (Highway's AVX2-style
        // narrowing passes through unsigned 16 bits and reads some of those from 32768 up as small).
        const D32 d;
        for (std::size_t k = 0; k < kVecs; ++k)
            hn::StoreU(hn::DemoteTo(D8(), hn::Min(x[k], hn::Set(d, 255))), D8(), out + k * kLanes32);
#endif
    }
};

// P neighbouring output elements (at, at + step, ...), each weight vector loaded once for all of them.
template <std::uint32_t kPairs, int P>
HWY_INLINE void pixels(const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh, std::uint32_t pairs,
                       std::size_t at, std::size_t step, const Requant &q, std::uint8_t *const *dst) {
    const D32 d;
    const D16 d16;
    V32 sum[P][kVecs];
    for (int p = 0; p < P; ++p)
        for (std::size_t k = 0; k < kVecs; ++k)
            sum[p][k] = q.bias[k];
    const std::uint32_t np = kPairs != 0 ? kPairs : pairs;
    for (std::uint32_t fy = 0; fy < fh; ++fy)
        for (std::uint32_t j = 0; j < np; ++j) {
            const std::int16_t *a = pr[fy] + at + 128 * std::size_t{j};
            const std::int16_t *t = w + (std::size_t{fy} * np + j) * 64;
            for (std::size_t k = 0; k < kVecs; ++k) {
                const auto wv = hn::LoadU(d16, t + k * kLanes16);
                for (int p = 0; p < P; ++p) {
                    V32 unused = hn::Zero(d);
                    const V32 prod = hn::ReorderWidenMulAccumulate(d, hn::LoadU(d16, a + p * step + k * kLanes16), wv,
                                                                   hn::Zero(d), unused);
                    sum[p][k] = hn::Add(sum[p][k], hn::RearrangeToOddPlusEven(prod, unused));
                }
            }
        }
    for (int p = 0; p < P; ++p) {
        V32 x[kVecs];
        for (std::size_t k = 0; k < kVecs; ++k)
            x[k] = q.codes(sum[p][k], k);
        q.store(x, dst[p]);
    }
}

template <std::uint32_t kPairs>
HWY_INLINE void row(const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh, std::uint32_t pairs,
                    std::uint32_t stride, std::uint32_t n, const Requant &q, std::uint8_t *const *dst) {
    const std::size_t step = std::size_t{stride} * 64;
    std::uint32_t x = 0;
    for (; x + 3 <= n; x += 3)
        pixels<kPairs, 3>(pr, w, fh, pairs, x * step, step, q, dst + x);
    if (x + 2 <= n)
        pixels<kPairs, 2>(pr, w, fh, pairs, x * step, step, q, dst + x);
    else if (x < n)
        pixels<kPairs, 1>(pr, w, fh, pairs, x * step, step, q, dst + x);
}

void dwconv_rows_u8(const std::int16_t *const *pr, const std::int16_t *w, std::uint32_t fh, std::uint32_t pairs,
                    std::uint32_t stride, std::uint32_t n, const std::int32_t *lanes, std::uint32_t r,
                    std::uint8_t *const *dst) {
    const Requant q(lanes, r);
    if (fh == 3 && pairs == 2)
        row<2>(pr, w, 3, 2, stride, n, q, dst);
    else
        row<0>(pr, w, fh, pairs, stride, n, q, dst);
}

#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::dwconv_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
