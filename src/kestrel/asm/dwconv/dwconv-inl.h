// Per-target bodies of the depthwise family's dispatched pieces: the 8-bit walks' multiply-adds. Included only
// by the kernel dispatch, once per target.
//
// Exact products only: codes (0..255) and 10-bit taps are 16-bit lanes, and the widening pairwise
// multiply-add gives one channel's two taps per 32-bit lane (at most 2 x 255 x 512), from a zero sum; the running sums
// go through the wrapping Add. The static fallback's one lane cannot pair lanes: it takes each product on its own.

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

// The five tap pairs of the 3 x 3 walk: (filter row, column) of each pair's A and B pixel (B of pair 4 is none).
constexpr std::uint32_t kPairA[5][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 2}, {2, 2}};
constexpr std::uint32_t kPairB[5][2] = {{0, 1}, {1, 1}, {2, 1}, {1, 2}, {2, 2}};

void dwconv_rows3x3_u8(const std::uint8_t *const *const *px, const std::int32_t *w, std::uint32_t stride,
                       std::uint32_t n, const std::int32_t *lanes, std::uint32_t r, std::uint8_t *const *dst) {
    const unsigned sh = r & 31u;
    const std::int32_t half = sh == 0 ? 0 : std::int32_t{1} << (sh - 1);
    for (std::uint32_t x = 0; x < n; ++x)
        for (unsigned c = 0; c < 32; ++c) {
            auto acc = static_cast<std::uint32_t>(lanes[c]);
            for (unsigned q = 0; q < 5; ++q) {
                const auto t = static_cast<std::uint32_t>(w[32 * q + c]);
                const std::int32_t ta = static_cast<std::int16_t>(t & 0xFFFFu), tb = static_cast<std::int16_t>(t >> 16);
                const std::int32_t a = px[kPairA[q][0]][x * stride + kPairA[q][1]][c];
                const std::int32_t b = q == 4 ? 0 : px[kPairB[q][0]][x * stride + kPairB[q][1]][c];
                acc += static_cast<std::uint32_t>(ta * a + tb * b);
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

// The requantization of dwconv_requant_lane, lane for lane, over kN vectors of sums of tag D: load(p, k) is
// vector k of the 32 words p[0..31] in the order the sums hold their channels. Two of its steps are needed
// only for some blocks, which the constructor finds: the shift pair where a lane shifts at all, and the
// replacement of INT32_MIN where a lane's multiplier is -2^15 (the one product that reaches 2^31).
template <class D, std::size_t kN> struct RequantLanes {
    using V = hn::Vec<D>;
    V ls[kN], rs[kN], m[kN], m_odd[kN], bias[kN];
    V half, limit;
    int sh;
    bool shifts = false, most_negative = false;
    template <class Load> RequantLanes(const std::int32_t *lanes, std::uint32_t r, Load load) {
        const D d;
        const hn::Repartition<std::uint64_t, D> d64;
        for (std::size_t k = 0; k < kN; ++k) {
            bias[k] = load(lanes, k);
            ls[k] = load(lanes + 32, k);
            rs[k] = load(lanes + 64, k);
            m[k] = load(lanes + 96, k);
            m_odd[k] = hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, m[k])));
        }
        for (unsigned c = 0; c < 32; ++c) {
            shifts = shifts || lanes[32 + c] != 0 || lanes[64 + c] != 0;
            most_negative = most_negative || lanes[96 + c] == -32768;
        }
        sh = static_cast<int>(r & 31u);
        const std::int32_t h = sh == 0 ? 0 : std::int32_t{1} << (sh - 1);
        half = hn::Set(d, h);
        limit = hn::Set(d, INT32_MAX - h);
    }
    // The codes of lanes k of a sum, before the clamp to the code range; kShifts and kMostNegative say whether
    // the block needs those steps (a block that does not gives the same codes either way).
    template <bool kShifts, bool kMostNegative> HWY_INLINE V codes(V acc, std::size_t k) const {
        const D d;
        const hn::RebindToUnsigned<D> du;
        V t = acc;
        if constexpr (kShifts)
            t = hn::Shr(hn::BitCast(d, hn::Shl(hn::BitCast(du, acc), hn::BitCast(du, ls[k]))), rs[k]);
        // (m t) >> 15: bits 15..46 of the 64-bit products of the even and of the odd lanes. Its one value
        // beyond 32 bits, 2^31 (m = -2^15, t = -2^31), comes out as INT32_MIN, which no product gives itself.
        const hn::Repartition<std::uint64_t, D> d64;
        const auto even = hn::MulEven(t, m[k]);
        const auto odd = hn::MulEven(hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, t))), m_odd[k]);
        V v = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<17>(hn::BitCast(d64, odd))),
                          hn::BitCast(d, hn::ShiftRight<15>(hn::BitCast(d64, even))));
        if constexpr (kMostNegative) v = hn::IfThenElse(hn::Eq(v, hn::Set(d, INT32_MIN)), hn::Set(d, INT32_MAX), v);
        // v + half saturated: beyond limit the sum is INT32_MAX, which is limit + half.
        return hn::ShiftRightSame(hn::Add(hn::Min(v, limit), half), sh);
    }
    // f.template operator()<kShifts, kMostNegative>() for the steps this block needs.
    template <class F> HWY_INLINE void with_steps(F &&f) const {
        if (shifts) {
            if (most_negative)
                f.template operator()<true, true>();
            else
                f.template operator()<true, false>();
        } else {
            if (most_negative)
                f.template operator()<false, true>();
            else
                f.template operator()<false, false>();
        }
    }
};

// Sums in channel order, clamped to the code range and stored.
struct Requant : RequantLanes<D32, kVecs> {
    Requant(const std::int32_t *lanes, std::uint32_t r)
        : RequantLanes(lanes, r,
                       [](const std::int32_t *p, std::size_t k) { return hn::LoadU(D32(), p + k * kLanes32); }) {}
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
            x[k] = q.codes<true, true>(sum[p][k], k);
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

// The 3 x 3 walk with its pairs formed from the codes as they are loaded: the two pixels' codes interleaved
// byte by byte and widened to 16 bits give each channel's (A, B) pair in one 32-bit lane. Vectors of at most
// 32 bytes: a pixel is one (32-byte) or two (16-byte) of them. The interleaves work within 16-byte halves,
// so with 32-byte vectors sum vector k holds channels 4k..4k + 3 in its low half and 16 + 4k..16 + 4k + 3
// in its high one; the taps and the requantization's lanes are loaded in that order, and the two
// saturating packs of the store put the codes back in channel order. With 16-byte vectors sum vector k holds
// channels 4k..4k + 3.
namespace pix {
using D8 = hn::CappedTag<std::uint8_t, 32>;
using DU16 = hn::Repartition<std::uint16_t, D8>;
using D16 = hn::Repartition<std::int16_t, D8>;
using D32 = hn::Repartition<std::int32_t, D8>;
using V32 = hn::Vec<D32>;
using V16 = hn::Vec<D16>;
constexpr std::size_t kBytes = hn::MaxLanes(D8());
constexpr std::size_t kParts = 32 / kBytes;
constexpr std::size_t kVecs = 4 * kParts;
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
static_assert(kBytes == 32, "32-byte vectors on x86");
#else
static_assert(kBytes == 16, "16-byte vectors elsewhere");
#endif

// Sum vector k's 32 lanes of words p[0..31], in the order of the sums.
HWY_INLINE V32 load_lanes(const std::int32_t *p, std::size_t k) {
    const D32 d;
    if constexpr (kBytes == 32) {
        const hn::Half<D32> h;
        return hn::Combine(d, hn::LoadU(h, p + 16 + 4 * k), hn::LoadU(h, p + 4 * k));
    } else {
        return hn::LoadU(d, p + 4 * k);
    }
}

struct Requant3 : RequantLanes<D32, kVecs> {
    Requant3(const std::int32_t *lanes, std::uint32_t r) : RequantLanes(lanes, r, &load_lanes) {}
    HWY_INLINE void store(const V32 (&x)[kVecs], std::uint8_t *out) const {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
        store_codes_inlane(x[0].raw, x[1].raw, x[2].raw, x[3].raw, out);
#else
        const D32 d;
        const hn::Rebind<std::uint8_t, D32> d8;
        for (std::size_t k = 0; k < kVecs; ++k)
            hn::StoreU(hn::DemoteTo(d8, hn::Min(x[k], hn::Set(d, 255))), d8, out + 4 * k);
#endif
    }
};

// sum += the pair products of pixels a and b (b null: none) with the taps w, one sum vector per 4 channels.
HWY_INLINE void pair(const std::uint8_t *a, const std::uint8_t *b, const V16 *w, V32 *sum) {
    const D8 d8;
    const DU16 du16;
    const D16 d16;
    const D32 d32;
    const auto zero = hn::Zero(d8);
    for (std::size_t v = 0; v < kParts; ++v) {
        const auto va = hn::LoadU(d8, a + v * kBytes);
        const auto vb = b != nullptr ? hn::LoadU(d8, b + v * kBytes) : zero;
        const auto lo = hn::InterleaveLower(d8, va, vb), hi = hn::InterleaveUpper(d8, va, vb);
        const V16 x[4] = {
            hn::BitCast(d16, hn::ZipLower(du16, lo, zero)), hn::BitCast(d16, hn::ZipUpper(du16, lo, zero)),
            hn::BitCast(d16, hn::ZipLower(du16, hi, zero)), hn::BitCast(d16, hn::ZipUpper(du16, hi, zero))};
        for (std::size_t k = 0; k < 4; ++k) {
            V32 unused = hn::Zero(d32);
            const V32 prod = hn::ReorderWidenMulAccumulate(d32, x[k], w[4 * v + k], hn::Zero(d32), unused);
            sum[4 * v + k] = hn::Add(sum[4 * v + k], hn::RearrangeToOddPlusEven(prod, unused));
        }
    }
}
} // namespace pix

// The 3 x 3 walk's row with the requantization steps the block needs.
template <bool kShifts, bool kMostNegative>
HWY_INLINE void rows3x3(const std::uint8_t *const *const *px, const pix::V16 (&taps)[5][pix::kVecs],
                        std::uint32_t stride, std::uint32_t n, const pix::Requant3 &q, std::uint8_t *const *dst) {
    const std::uint8_t *const *r0 = px[0], *const *r1 = px[1], *const *r2 = px[2];
    for (std::uint32_t x = 0; x < n; ++x) {
        const std::size_t k0 = std::size_t{x} * stride;
        pix::V32 sum[pix::kVecs];
        for (std::size_t k = 0; k < pix::kVecs; ++k)
            sum[k] = q.bias[k];
        pix::pair(r0[k0], r0[k0 + 1], taps[0], sum);
        pix::pair(r1[k0], r1[k0 + 1], taps[1], sum);
        pix::pair(r2[k0], r2[k0 + 1], taps[2], sum);
        pix::pair(r0[k0 + 2], r1[k0 + 2], taps[3], sum);
        pix::pair(r2[k0 + 2], nullptr, taps[4], sum);
        pix::V32 c[pix::kVecs];
        for (std::size_t k = 0; k < pix::kVecs; ++k)
            c[k] = q.codes<kShifts, kMostNegative>(sum[k], k);
        q.store(c, dst[x]);
    }
}

void dwconv_rows3x3_u8(const std::uint8_t *const *const *px, const std::int32_t *w, std::uint32_t stride,
                       std::uint32_t n, const std::int32_t *lanes, std::uint32_t r, std::uint8_t *const *dst) {
    const pix::D16 d16;
    const pix::Requant3 q(lanes, r);
    pix::V16 taps[5][pix::kVecs];
    for (std::size_t p = 0; p < 5; ++p)
        for (std::size_t k = 0; k < pix::kVecs; ++k)
            taps[p][k] = hn::BitCast(d16, pix::load_lanes(w + 32 * p, k));
    q.with_steps(
        [&]<bool kShifts, bool kMostNegative>() { rows3x3<kShifts, kMostNegative>(px, taps, stride, n, q, dst); });
}

#endif

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::dwconv_fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
