// Per-target body of the 8-bit crouton softmax kernels; included only by their kernel dispatch, once per target.
//
// A block row is 8 columns of 32 channels, and every vector of 16-bit lanes lies within one column, so that the
// column's maximum is one broadcast. The exponential runs in those 16-bit lanes: t = d m and t << (16 - s) are
// low halves of 16-bit products; each quadratic step floor((k a + c 2^15) / 2^16) is the high half of k a plus
// c >> 1, plus one where c is odd and the low half reaches 2^15; the segment's k, c >> 1 and the odd bit come
// from a byte shuffle of 4-entry tables by the top two bits of a; y >> n is the high half of 2y x 2^(15 - n),
// that power from a byte shuffle too. The exponentials wait in the scratch while the column sums add them in
// pairs into 32-bit lanes; the codes are the high half of e R shifted by the column's shift, rounded by the
// average with 0 and narrowed. The one-lane target picks the coefficients and shifts by value instead.

#if defined(KXN_ASM_SOFTMAX_B_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_SOFTMAX_B_INL_H_
#undef KXN_ASM_SOFTMAX_B_INL_H_
#else
#define KXN_ASM_SOFTMAX_B_INL_H_
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "softmax/softmax.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::softmax::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace b_crouton {

using D16 = hn::ScalableTag<std::uint16_t>;

// The quadratic's coefficients by segment (k2, then c1 and c0 split into their halves and odd bits) in the first
// bytes of 16-byte tables; and the powers 2^(15 - n), whose low byte is kPow[n] and high byte kPow[n ^ 8].
alignas(16) constexpr std::uint16_t kK2[8] = {0x10CC, 0x13FF, 0x17C7, 0x1C3E};
alignas(16) constexpr std::uint16_t kH1[8] = {0x587C / 2, 0x5538 / 2, 0x4D91 / 2, 0x4014 / 2};
alignas(16) constexpr std::uint16_t kO1[8] = {0, 0, 0x8000, 0};
alignas(16) constexpr std::uint16_t kH0[8] = {0x8001 / 2, 0x806C / 2, 0x825B / 2, 0x8773 / 2};
alignas(16) constexpr std::uint16_t kO0[8] = {0x8000, 0, 0x8000, 0x8000};
alignas(16) constexpr std::uint8_t kPow[16] = {0, 0, 0, 0, 0, 0, 0, 0, 128, 64, 32, 16, 8, 4, 2, 1};

struct Tables {
#if HWY_TARGET != HWY_SCALAR
    hn::Vec<D16> k2, h1, o1, h0, o0;
    hn::Vec<hn::Repartition<std::uint8_t, D16>> pow;
    explicit Tables(D16 d) {
        const hn::Repartition<std::uint8_t, D16> d8;
        k2 = hn::LoadDup128(d, kK2);
        h1 = hn::LoadDup128(d, kH1);
        o1 = hn::LoadDup128(d, kO1);
        h0 = hn::LoadDup128(d, kH0);
        o0 = hn::LoadDup128(d, kO0);
        pow = hn::LoadDup128(d8, kPow);
    }
#else
    explicit Tables(D16) {}
#endif
};

// floor((k a + c 2^15) / 2^16) for c = 2 h + (o != 0): below 2^16 for the quadratic's values.
HWY_INLINE hn::Vec<D16> quad_step(hn::Vec<D16> k, hn::Vec<D16> a, hn::Vec<D16> h, hn::Vec<D16> o) {
    const auto carry = hn::ShiftRight<15>(hn::And(hn::Mul(k, a), o));
    return hn::Add(hn::Add(hn::MulHigh(k, a), h), carry);
}

// (2^(14 + a / 65536)) >> n, a = 65535 - (t << (16 - s)) mod 2^16 and n = min(t >> s, 15), from lsm = 2^(16 - s)
// mod 2^16: t lsm has t >> s in its high half and the fraction's bits in its low half, except for s = 0 (Whole),
// whose factor 2^16 is no 16-bit value (n is t and the fraction 0). The first step stays below 15432, so only the
// second saturates.
template <bool Whole> HWY_INLINE hn::Vec<D16> exp_lanes(D16 d, const Tables &tb, hn::Vec<D16> t, hn::Vec<D16> lsm) {
    const auto n = hn::Min(Whole ? t : hn::MulHigh(t, lsm), hn::Set(d, 15));
    const auto a = hn::Not(hn::Mul(t, lsm));
#if HWY_TARGET != HWY_SCALAR
    // The segment g = a >> 14 as the byte indices 2g and 2g + 1 of each lane: 16384 g x 2056 / 2^16 = 514 g.
    const auto idx = hn::Add(hn::MulHigh(hn::And(a, hn::Set(d, 0xC000)), hn::Set(d, 2056)), hn::Set(d, 0x0100));
    const auto y1 = quad_step(hn::TableLookupBytes(tb.k2, idx), a, hn::TableLookupBytes(tb.h1, idx),
                              hn::TableLookupBytes(tb.o1, idx));
    const auto y = hn::Min(quad_step(y1, a, hn::TableLookupBytes(tb.h0, idx), hn::TableLookupBytes(tb.o0, idx)),
                           hn::Set(d, 32767));
    const hn::Repartition<std::uint8_t, D16> d8;
    const auto pow_idx = hn::Xor(hn::Mul(n, hn::Set(d, 257)), hn::Set(d, 0x0800));
    return hn::MulHigh(hn::Add(y, y), hn::BitCast(d, hn::TableLookupBytes(tb.pow, hn::BitCast(d8, pow_idx))));
#else
    (void)tb;
    const unsigned g = hn::GetLane(a) >> 14;
    const auto y1 = quad_step(hn::Set(d, kK2[g]), a, hn::Set(d, kH1[g]), hn::Set(d, kO1[g]));
    const auto y = hn::Min(quad_step(y1, a, hn::Set(d, kH0[g]), hn::Set(d, kO0[g])), hn::Set(d, 32767));
    return hn::Set(d, static_cast<std::uint16_t>(hn::GetLane(y) >> hn::GetLane(n)));
#endif
}

// Columns col0 .. col1 - 1 of one row (0..7) of a column group of `chunks` blocks.
template <bool Whole>
HWY_INLINE void row_as(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t chunks, std::uint32_t r,
                       std::uint32_t col0, std::uint32_t col1, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                       std::uint32_t os, std::uint32_t depth, std::uint16_t *scratch) {
    const D16 d;
    const hn::Rebind<std::uint8_t, D16> d8h;
    const hn::Repartition<std::int16_t, D16> di16;
    const hn::Repartition<std::int32_t, D16> di32;
    const hn::Repartition<std::uint32_t, D16> du32;
    constexpr std::size_t kRow = 256;
    const std::size_t N = hn::Lanes(d);
    const std::size_t r0 = kxn::crouton_offset(1, r, 0, 0);
    m &= 0xFFu;
    s = std::min(s, 16u);
    const std::uint32_t lim = depth - 32 * (chunks - 1);
    // The last chunk's channels at or past depth count 0 in the maximum and have e = 0.
    alignas(64) std::uint16_t emask[32];
    for (unsigned ch = 0; ch < 32; ++ch)
        emask[ch] = ch < lim ? 0xFFFF : 0;
    const Tables tb(d);
    const auto m16 = hn::Set(d, static_cast<std::uint16_t>(m));
    // t << (16 - s) as a 16-bit product: 2^16 counts as 0, as the shift out of 16 bits gives.
    const auto lsm = hn::Set(d, static_cast<std::uint16_t>(1u << (16 - s)));
    std::uint32_t S[8];
    for (std::uint32_t col = col0; col < col1; ++col) {
        const std::size_t at = r0 + col * 32;
        auto mx = hn::Zero(d);
        for (std::uint32_t c = 0; c + 1 < chunks; ++c)
            for (std::size_t v = 0; v < 32; v += N)
                mx = hn::Max(mx, hn::PromoteTo(d, hn::LoadU(d8h, in[c] + at + v)));
        for (std::size_t v = 0; v < 32; v += N)
            mx =
                hn::Max(mx, hn::And(hn::PromoteTo(d, hn::LoadU(d8h, in[chunks - 1] + at + v)), hn::Load(d, emask + v)));
        const auto top = hn::MaxOfLanes(d, mx);
        auto acc = hn::Zero(du32);
        for (std::uint32_t c = 0; c < chunks; ++c) {
            const std::uint8_t *p = in[c] + at;
            std::uint16_t *e_at = scratch + std::size_t(c) * kRow + col * 32;
            const bool last = c + 1 == chunks;
            for (std::size_t v = 0; v < 32; v += N) {
                const auto t = hn::Mul(hn::Sub(top, hn::PromoteTo(d, hn::LoadU(d8h, p + v))), m16);
                auto e = exp_lanes<Whole>(d, tb, t, lsm);
                if (last) e = hn::And(e, hn::Load(d, emask + v));
                hn::StoreU(e, d, e_at + v);
                // Below 2^15, so that the signed pairwise products with 1 are the exponentials' sums.
                auto odd = hn::Zero(di32);
                const auto even =
                    hn::ReorderWidenMulAccumulate(di32, hn::BitCast(di16, e), hn::Set(di16, 1), hn::Zero(di32), odd);
                acc = hn::Add(acc, hn::BitCast(du32, hn::Add(even, odd)));
            }
        }
        S[col] = hn::GetLane(hn::SumOfLanes(du32, acc));
    }
    kxn::Scale8 sp[8];
    bool plain = true;
    for (std::uint32_t col = col0; col < col1; ++col) {
        sp[col] = kxn::scale8(S[col], om, os, depth);
        plain = plain && sp[col].sh >= 0;
    }
    for (std::uint32_t c = 0; c < chunks; ++c) {
        std::uint8_t *o = out[c] + r0;
        const std::uint16_t *sc = scratch + std::size_t(c) * kRow;
        if (!plain) {
            for (std::uint32_t i = 32 * col0; i < 32 * col1; ++i)
                o[i] = kxn::code8(sc[i], sp[i / 32]);
            continue;
        }
        for (std::uint32_t col = col0; col < col1; ++col) {
            const auto R = hn::Set(d, static_cast<std::uint16_t>(sp[col].R));
            for (std::size_t v = 0; v < 32; v += N) {
                const std::size_t i = col * 32 + v;
                auto q = hn::ShiftRightSame(hn::MulHigh(hn::LoadU(d, sc + i), R), sp[col].sh);
                q = hn::Min(hn::AverageRound(q, hn::Zero(d)), hn::Set(d, 255));
                hn::StoreU(hn::DemoteTo(d8h, hn::BitCast(di16, q)), d8h, o + i);
            }
        }
    }
}

HWY_INLINE void row(std::uint8_t *const *out, const std::uint8_t *const *in, std::uint32_t chunks, std::uint32_t r,
                    std::uint32_t col0, std::uint32_t col1, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                    std::uint32_t os, std::uint32_t depth, std::uint16_t *scratch) {
    if (s == 0)
        row_as<true>(out, in, chunks, r, col0, col1, m, s, om, os, depth, scratch);
    else
        row_as<false>(out, in, chunks, r, col0, col1, m, s, om, os, depth, scratch);
}

} // namespace b_crouton

void b_crouton_row(void *const *out_pos, void *const *in_pos, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                   std::uint32_t os, std::uint32_t depth, std::uint32_t row_sel, std::uint16_t *scratch) {
    if (depth == 0) return;
    b_crouton::row(reinterpret_cast<std::uint8_t *const *>(out_pos),
                   reinterpret_cast<const std::uint8_t *const *>(in_pos), (depth + 31) / 32, (row_sel / 2) % 8, 0, 8, m,
                   s, om, os, depth, scratch);
}

void b_crouton_cols(void *const *out_pos, void *const *in_pos, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                    std::uint32_t os, std::uint32_t depth, std::uint32_t row_sel, std::uint32_t col0,
                    std::uint32_t col1, std::uint16_t *scratch) {
    col1 = std::min(col1, 8u);
    if (depth == 0 || col0 >= col1) return;
    b_crouton::row(reinterpret_cast<std::uint8_t *const *>(out_pos),
                   reinterpret_cast<const std::uint8_t *const *>(in_pos), (depth + 31) / 32, (row_sel / 2) % 8, col0,
                   col1, m, s, om, os, depth, scratch);
}

void b_crouton_dle32(void *out_block, const void *in_block, std::uint32_t m, std::uint32_t s, std::uint32_t om,
                     std::uint32_t os, std::uint32_t depth, std::uint32_t rows2, std::uint16_t *scratch) {
    if (depth == 0) return;
    auto *o = static_cast<std::uint8_t *>(out_block);
    const auto *i = static_cast<const std::uint8_t *>(in_block);
    for (std::uint32_t r = 0; r < std::min(rows2 / 2, 8u); ++r)
        b_crouton::row(&o, &i, 1, r, 0, 8, m, s, om, os, std::min(depth, 32u), scratch);
}

} // namespace kxn::softmax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
