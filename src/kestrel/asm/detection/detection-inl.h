// Per-target bodies of the detection kernels (detection.h states what they compute); included only by the
// kernel dispatch, once per target.
//
// - The prefix sum scans a vector in registers (lanes shifted by 1 and 2 within each 128-bit block, then the
//   lower block's last lane added to the upper block) and adds the running total, kept broadcast in every
//   lane and raised by the vector's last lane. A partial last vector goes through a zeroed copy, so nothing
//   at or past n is read or written. The scalar target keeps the running sum.
// - The counting sort counts and places its items one by one (a histogram has no vector form), but clears
//   and prefix-sums its counters a vector at a time. A long list is cut into four consecutive parts, each
//   with its own counters: the parts' counts and placements are four independent chains instead of one in
//   which every item waits for the counter that its predecessor of the same byte moved. Part q's first place
//   for byte s is the number of items of a larger byte plus those of byte s in parts before q, so the order
//   stays the stable one.
// - The box decoding reads boxes as they are stored, four lanes (one 128-bit block) a box, two vectors at a
//   time: the encodings times the reciprocals, then the boxes' upper halves (x2, x3 with the sizes a2, a3)
//   gathered into one vector and their lower halves (x0, x1 with the centers a0, a1) into another, so that
//   the centers and the half sizes E(x) x size take whole vectors; the outputs take each box's centers and
//   half sizes broadcast across its block, subtracted in the lower half and added in the upper, so every
//   output is the reference's own product and sum. E(x) is computed on 32-bit lanes: the products that need
//   more bits are split into 16-bit halves whose partial products are exact. The last boxes are read from and
//   written to zeroed copies, so nothing of a box past n is read or written. The scalar target keeps the box
//   loop.

#if defined(KXN_ASM_DETECTION_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_DETECTION_INL_H_
#undef KXN_ASM_DETECTION_INL_H_
#else
#define KXN_ASM_DETECTION_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "detection/detection.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::detection::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace detail {

// Words in lanes of at most 256 bits: one or two 128-bit blocks (one lane on the scalar target).
using DW = hn::CappedTag<std::uint32_t, 8>;

// The inclusive scan of v plus carry (the running total in every lane); carry becomes the new total. The
// scan within v does not wait for carry: only one addition a vector lies on the running total's chain.
#if HWY_TARGET != HWY_SCALAR
template <class D> HWY_INLINE hn::Vec<D> scan(D d, hn::Vec<D> v, hn::Vec<D> &carry) {
    constexpr std::size_t N = hn::MaxLanes(D());
    v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    v = hn::Add(v, hn::ShiftLeftLanes<2>(d, v));
    if constexpr (N == 8) v = hn::Add(v, hn::ConcatLowerLower(d, hn::Broadcast<3>(v), hn::Zero(d)));
    const auto last = hn::Broadcast<3>(v);
    const auto out = hn::Add(v, carry);
    if constexpr (N == 8)
        carry = hn::Add(carry, hn::ConcatUpperUpper(d, last, last));
    else
        carry = hn::Add(carry, last);
    return out;
}
#endif

inline void prefix_sum(std::uint32_t *words, std::size_t n) {
#if HWY_TARGET == HWY_SCALAR
    std::uint32_t run = 0;
    for (std::size_t i = 0; i < n; ++i)
        words[i] = run += words[i];
#else
    const DW d;
    constexpr std::size_t N = hn::MaxLanes(d);
    auto carry = hn::Zero(d);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        hn::StoreU(scan(d, hn::LoadU(d, words + i), carry), d, words + i);
    if (i < n) {
        alignas(32) std::uint32_t tail[N] = {};
        std::memcpy(tail, words + i, (n - i) * sizeof(std::uint32_t));
        hn::Store(scan(d, hn::Load(d, tail), carry), d, tail);
        std::memcpy(words + i, tail, (n - i) * sizeof(std::uint32_t));
    }
#endif
}

// The histogram of the counting sort: 288 counters (nine 32-word vectors), byte s counted at 256 - s.
constexpr std::size_t kCounters = 288;
// Lists from this length on are sorted in four parts.
constexpr std::int32_t kPartsFrom = 1024;

inline void clear(std::uint32_t *counters) {
    const DW d;
    for (std::size_t i = 0; i < kCounters; i += hn::Lanes(d))
        hn::Store(hn::Zero(d), d, counters + i);
}

inline void sort_one_part(std::uint32_t *dst, const std::uint32_t *items, std::int32_t n, std::uint32_t shift) {
    alignas(128) std::uint32_t counters[kCounters];
    clear(counters);
    for (std::int32_t i = 0; i < n; ++i)
        ++counters[256 - ((items[i] >> shift) & 0xFFu)];
    prefix_sum(counters, 257);
    // After the inclusive sum, counter 255 - s is the number of items of a larger byte.
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t s = (items[i] >> shift) & 0xFFu;
        dst[counters[255 - s]++] = items[i];
    }
}

inline void sort_four_parts(std::uint32_t *dst, const std::uint32_t *items, std::int32_t n, std::uint32_t shift) {
    const DW d;
    // Parts 0 to 2 hold len items, part 3 the rest (at most len).
    const std::int32_t len = (n + 3) / 4, last = n - 3 * len;
    const std::uint32_t *p[4] = {items, items + len, items + 2 * len, items + 3 * len};
    alignas(128) std::uint32_t c[4][kCounters];
    for (auto &part : c)
        clear(part);
    const auto at = [shift](std::uint32_t item) { return 256 - ((item >> shift) & 0xFFu); };
    for (std::int32_t i = 0; i < last; ++i) {
        ++c[0][at(p[0][i])];
        ++c[1][at(p[1][i])];
        ++c[2][at(p[2][i])];
        ++c[3][at(p[3][i])];
    }
    for (std::int32_t i = last; i < len; ++i) {
        ++c[0][at(p[0][i])];
        ++c[1][at(p[1][i])];
        ++c[2][at(p[2][i])];
    }
    // The totals' inclusive sum less the totals: at 256 - s, the number of items of a larger byte; then part
    // q starts after the items of byte s in the parts before it.
    alignas(128) std::uint32_t total[kCounters];
    for (std::size_t k = 0; k < kCounters; k += hn::Lanes(d))
        hn::Store(hn::Add(hn::Add(hn::Load(d, c[0] + k), hn::Load(d, c[1] + k)),
                          hn::Add(hn::Load(d, c[2] + k), hn::Load(d, c[3] + k))),
                  d, total + k);
    alignas(128) std::uint32_t sums[kCounters];
    std::memcpy(sums, total, sizeof sums);
    prefix_sum(sums, 257);
    for (std::size_t k = 0; k < kCounters; k += hn::Lanes(d)) {
        auto start = hn::Sub(hn::Load(d, sums + k), hn::Load(d, total + k));
        for (auto &part : c) {
            const auto count = hn::Load(d, part + k);
            hn::Store(start, d, part + k);
            start = hn::Add(start, count);
        }
    }
    for (std::int32_t i = 0; i < last; ++i) {
        dst[c[0][at(p[0][i])]++] = p[0][i];
        dst[c[1][at(p[1][i])]++] = p[1][i];
        dst[c[2][at(p[2][i])]++] = p[2][i];
        dst[c[3][at(p[3][i])]++] = p[3][i];
    }
    for (std::int32_t i = last; i < len; ++i) {
        dst[c[0][at(p[0][i])]++] = p[0][i];
        dst[c[1][at(p[1][i])]++] = p[1][i];
        dst[c[2][at(p[2][i])]++] = p[2][i];
    }
}

// E(x) of detection_math::exp_half on the bits of x, lane by lane, every step in 32-bit lanes: the Q31
// product of the 24-bit significand and log2(e) / 2 from 16-bit halves (each partial product below 2^32, the
// rounding term added before the carry), the shifts by a count held to 31 (a left shift by 32 or more is 0),
// and the cubic's products (t x f >> 16 with f < 2^16) as (t >> 16) f + ((t mod 2^16) f >> 16).
template <class DU> HWY_INLINE hn::Vec<DU> exp_half_bits(DU du, hn::Vec<DU> bits) {
    const hn::RebindToSigned<DU> di;
    constexpr std::uint32_t kHi = 0x5C55u, kLo = 0x1D80u; // 0x5C551D80 = kHi 2^16 + kLo
    const auto low16 = hn::Set(du, 0xFFFFu);
    const auto m = hn::Or(hn::And(bits, hn::Set(du, 0x7FFFFFu)), hn::Set(du, 0x800000u));
    const auto e = hn::And(hn::ShiftRight<23>(bits), hn::Set(du, 0xFFu));
    const auto mh = hn::ShiftRight<16>(m), ml = hn::And(m, low16);
    // m kLo + 2^30 and the middle terms each stay below 2^32; their carry into bit 31 is taken whole.
    const auto low = hn::Add(hn::Mul(ml, hn::Set(du, kLo)), hn::Set(du, 1u << 30));
    const auto mid = hn::Add(hn::Mul(mh, hn::Set(du, kLo)), hn::Mul(ml, hn::Set(du, kHi)));
    const auto p =
        hn::Add(hn::Mul(mh, hn::Set(du, 2 * kHi)), hn::ShiftRight<15>(hn::Add(mid, hn::ShiftRight<16>(low))));
    const auto k = hn::Min(hn::BitCast(di, hn::Sub(hn::Set(du, 126u), e)), hn::Set(di, 31));
    const auto right = p >> hn::BitCast(du, hn::Max(k, hn::Zero(di)));
    const auto left_by = hn::Max(hn::Sub(hn::Zero(di), k), hn::Zero(di));
    const auto left = hn::IfThenZeroElse(hn::RebindMask(du, hn::Gt(left_by, hn::Set(di, 31))),
                                         p << hn::BitCast(du, hn::Min(left_by, hn::Set(di, 31))));
    const auto y = hn::IfThenElse(hn::RebindMask(du, hn::Lt(k, hn::Zero(di))), left, right);
    const auto one = hn::Set(du, 0x3F800000u);
    const auto negative = hn::RebindMask(du, hn::Lt(hn::BitCast(di, bits), hn::Zero(di)));
    const auto b = hn::IfThenElse(negative, hn::Sub(one, y), hn::Add(one, y));
    const auto f = hn::And(hn::ShiftRight<7>(b), low16);
    const auto t1 = hn::Add(hn::Set(du, 0x1CF480u), hn::ShiftRight<7>(hn::Mul(f, hn::Set(du, 0x4FDu))));
    const auto t2 =
        hn::Sub(hn::Add(hn::Mul(hn::ShiftRight<16>(t1), f), hn::ShiftRight<16>(hn::Mul(hn::And(t1, low16), f))),
                hn::Set(du, 0x26F0A0u));
    // t2 may be negative: its upper half taken arithmetically, the product kept in wrapping words.
    const auto t2h = hn::BitCast(du, hn::ShiftRight<16>(hn::BitCast(di, t2)));
    const auto c =
        hn::Sub(hn::Add(hn::Mul(t2h, f), hn::ShiftRight<16>(hn::Mul(hn::And(t2, low16), f))), hn::Set(du, 0x272u));
    return hn::Sub(hn::Add(b, c), hn::Set(du, 0x800000u));
}

// One box, as the reference forms it.
inline void decode_one(float *o, const float *e, const float *a, const float *r) {
    const float x0 = e[0] * r[0], x1 = e[1] * r[1], x2 = e[2] * r[2], x3 = e[3] * r[3];
    const float d0 = x0 * a[2], d1 = x1 * a[3];
    const float c0 = a[0] + d0, c1 = a[1] + d1;
    const float h0 = detection_math::exp_half(x2) * a[2], h1 = detection_math::exp_half(x3) * a[3];
    o[0] = c0 - h0;
    o[1] = c1 - h1;
    o[2] = c0 + h0;
    o[3] = c1 + h1;
}

} // namespace detail

inline void vexa_prefix_sum_words_body(std::int32_t *words, std::int32_t n) {
    if (n <= 0) return;
    detail::prefix_sum(reinterpret_cast<std::uint32_t *>(words), static_cast<std::size_t>(n));
}

inline void counting_sort_bytes_desc_body(std::uint32_t *dst, const std::uint32_t *items, std::int32_t n,
                                          std::uint32_t shift) {
    if (n <= 0) return;
    if (n < detail::kPartsFrom)
        detail::sort_one_part(dst, items, n, shift);
    else
        detail::sort_four_parts(dst, items, n, shift);
}

inline void decode_center_size_boxes_vexa_body(float *out, const float *encodings, const float *anchors,
                                               const float *recip_scales, std::int32_t n) {
    if (n <= 0) return;
#if HWY_TARGET == HWY_SCALAR
    for (std::int32_t i = 0; i < n; ++i)
        detail::decode_one(out + 4 * i, encodings + 4 * i, anchors + 4 * i, recip_scales);
#else
    const hn::ScalableTag<float> df;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Repartition<std::uint64_t, decltype(df)> d64;
    constexpr std::size_t kMax = hn::MaxLanes(df);
    const std::size_t N = hn::Lanes(df), per = N / 4;
    const auto r = hn::LoadDup128(df, recip_scales);
    // Lanes 0 and 1 of each box are its lower corner (centers less half sizes).
    const auto lower = hn::RebindMask(df, hn::Lt(hn::And(hn::Iota(du, 0), hn::Set(du, 3u)), hn::Set(du, 2u)));
    const auto pairs = [&](hn::Vec<decltype(df)> v, hn::Vec<decltype(df)> w) {
        return std::pair{hn::BitCast(d64, v), hn::BitCast(d64, w)};
    };
    // Two vectors of boxes: their upper halves (x2, x3 and the sizes) and their lower halves (x0, x1 and the
    // centers) gathered into one vector each, so that E runs on whole vectors.
    const auto boxes = [&](float *o, const float *e, const float *a) {
        const auto [x0, x1] = pairs(hn::Mul(hn::LoadU(df, e), r), hn::Mul(hn::LoadU(df, e + N), r));
        const auto [a0, a1] = pairs(hn::LoadU(df, a), hn::LoadU(df, a + N));
        const auto size = hn::BitCast(df, hn::InterleaveUpper(d64, a0, a1));
        const auto xs = hn::BitCast(du, hn::InterleaveUpper(d64, x0, x1));
        const auto xc = hn::BitCast(df, hn::InterleaveLower(d64, x0, x1));
        const auto c = hn::BitCast(d64, hn::Add(hn::BitCast(df, hn::InterleaveLower(d64, a0, a1)), hn::Mul(xc, size)));
        const auto h = hn::BitCast(d64, hn::Mul(hn::BitCast(df, detail::exp_half_bits(du, xs)), size));
        const auto put = [&](float *to, hn::Vec<decltype(d64)> cc, hn::Vec<decltype(d64)> hh) {
            const auto cf = hn::BitCast(df, cc), hf = hn::BitCast(df, hh);
            hn::StoreU(hn::IfThenElse(lower, hn::Sub(cf, hf), hn::Add(cf, hf)), df, to);
        };
        put(o, hn::InterleaveLower(d64, c, c), hn::InterleaveLower(d64, h, h));
        put(o + N, hn::InterleaveUpper(d64, c, c), hn::InterleaveUpper(d64, h, h));
    };
    std::size_t i = 0;
    const auto count = static_cast<std::size_t>(n);
    for (; i + 2 * per <= count; i += 2 * per)
        boxes(out + 4 * i, encodings + 4 * i, anchors + 4 * i);
    if (i < count) {
        const std::size_t bytes = (count - i) * 4 * sizeof(float);
        alignas(64) float e[2 * kMax] = {}, a[2 * kMax] = {}, o[2 * kMax];
        std::memcpy(e, encodings + 4 * i, bytes);
        std::memcpy(a, anchors + 4 * i, bytes);
        boxes(o, e, a);
        std::memcpy(out + 4 * i, o, bytes);
    }
#endif
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace kxn::detection::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
