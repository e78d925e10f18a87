// Per-target bodies of the 8-bit tile arithmetic of the multiply (rounded-down form) and the minimum /
// maximum; included only by their kernel dispatch, once per target. 16-bit lanes throughout: the rounded
// products are the lanes' high and low product halves and the fixed-point multiply, exact under the
// conditions each states (the callers send the rest to the references).

#if defined(KXN_ASM_ELTWISE_MINIMAX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ELTWISE_MINIMAX_INL_H_
#undef KXN_ASM_ELTWISE_MINIMAX_INL_H_
#else
#define KXN_ASM_ELTWISE_MINIMAX_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eltwise/eltwise_minimax.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::eltwise_minimax::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using u8 = std::uint8_t;
using D16 = hn::ScalableTag<std::int16_t>;
using DU16 = hn::RebindToUnsigned<D16>;
using DN = hn::Rebind<u8, D16>;

// round_shift by s <= 15 within the lane: (v >> s) + bit s-1 of v; s of 16 or more gives a value in
// [-1, 0], clamped to 0 by every caller, so it is computed as 0 directly.
struct RoundShift16 {
    hn::Vec<D16> bit, keep;
    int s, s1;
    RoundShift16(D16 d, std::uint32_t shift)
        : bit(hn::Set(d, std::int16_t(shift == 0 ? 0 : 1))), keep(hn::Set(d, std::int16_t(shift >= 16 ? 0 : -1))),
          s(static_cast<int>(shift >= 16 ? 0 : shift)),
          s1(static_cast<int>(shift == 0 || shift >= 16 ? 0 : shift - 1)) {}
    HWY_INLINE hn::Vec<D16> operator()(hn::Vec<D16> v) const {
        return hn::And(hn::Add(hn::ShiftRightSame(v, s), hn::And(hn::ShiftRightSame(v, s1), bit)), keep);
    }
};

// The rounded-down multiply. With m != -32768, |D m| < 2^30: (D m + 16383) >> 15 = 2 hi + c, hi the
// signed high half of D m and c = (lo + 16383) >> 15 (0, 1 or 2) from the unsigned low half, 2 hi within
// 16 bits; O joins it saturating, which is the 32-bit sum saturated since that sum is the same value.
struct MulRounded {
    D16 d;
    DU16 du;
    DN dn;
    hn::Vec<D16> x0, x1, cp, m, off;
    hn::Vec<DU16> t1, t2;
    RoundShift16 rs;
    MulRounded(std::int32_t m_, std::uint32_t zp, std::int32_t c, std::int32_t offset, std::uint32_t shift)
        : x0(hn::Set(d, static_cast<std::int16_t>(zp & 0xFF))),
          x1(hn::Set(d, static_cast<std::int16_t>((zp >> 8) & 0xFF))),
          cp(hn::Set(d, elt_model::low16(c - static_cast<std::int32_t>((zp & 0xFF) * ((zp >> 8) & 0xFF))))),
          m(hn::Set(d, elt_model::low16(m_))), off(hn::Set(d, elt_model::low16(offset))),
          t1(hn::Set(du, std::uint16_t(16384))), t2(hn::Set(du, std::uint16_t(49152))), rs(d, shift) {}
    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto a = hn::PromoteTo(d, va), b = hn::PromoteTo(d, vb);
        // C + a b - a x0 - b x1 = (a - x1)(b - x0) + (C - x0 x1) modulo 2^16.
        const auto p = hn::Add(hn::Mul(hn::Sub(a, x1), hn::Sub(b, x0)), cp);
        const auto hi = hn::MulHigh(p, m);
        const auto lo = hn::BitCast(du, hn::Mul(p, m));
        // c = [lo > 16384] + [lo > 49152]: masks are -1 where set.
        const auto c = hn::Add(hn::BitCast(d, hn::VecFromMask(du, hn::Gt(lo, t1))),
                               hn::BitCast(d, hn::VecFromMask(du, hn::Gt(lo, t2))));
        const auto t = hn::Sub(hn::Add(hi, hi), c);
        return hn::DemoteTo(dn, rs(hn::SaturatedAdd(t, off)));
    }
};

// One input of the 8-bit minimum / maximum: t = i + x m8 modulo 2^16, the fixed-point multiply (exact for
// m16 != -32768), the saturated offset, the rounding shift. The shift by s in 1..15 is the fixed-point
// multiply by 2^(15 - s), which forms (z 2^(15-s) + 2^14) >> 15 = floor((z + 2^(s-1)) / 2^s) without
// leaving the lane; for s of 16 or more the multiplier 0 gives the 0 that the clamp would. Shift 0 leaves z
// (Rounds false). The clamp to 0..255 is left to the narrowing: it is monotone, so it commutes with the
// minimum and the maximum of the two inputs.
template <bool Rounds> struct MinimaxInput {
    D16 d;
    hn::Vec<D16> m8, init, m16, off, round;
    explicit MinimaxInput(const MinimaxU8Group &g)
        : m8(hn::Set(d, static_cast<std::int16_t>(static_cast<std::int8_t>(g.m8)))),
          init(hn::Set(d, elt_model::low16(g.init))), m16(hn::Set(d, elt_model::low16(g.m16))),
          off(hn::Set(d, elt_model::low16(g.offset))), round(hn::Set(d, round_multiplier(g.shift & 0xFF))) {}
    static std::int16_t round_multiplier(std::uint32_t s) {
        return s == 0 || s >= 16 ? std::int16_t(0) : static_cast<std::int16_t>(1 << (15 - s));
    }
    HWY_INLINE hn::Vec<D16> operator()(hn::Vec<D16> x) const {
        const auto t = hn::Add(init, hn::Mul(x, m8));
        const auto z = hn::SaturatedAdd(hn::MulFixedPoint15(t, m16), off);
        if constexpr (Rounds)
            return hn::MulFixedPoint15(z, round);
        else
            return z;
    }
};
template <bool Minimum, bool RoundsA, bool RoundsB> struct Minimax {
    D16 d;
    DN dn;
    MinimaxInput<RoundsA> fa;
    MinimaxInput<RoundsB> fb;
    explicit Minimax(const MinimaxU8Params &p) : fa(p.a), fb(p.b) {}
    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto x = fa(hn::PromoteTo(d, va)), y = fb(hn::PromoteTo(d, vb));
        return hn::DemoteTo(dn, Minimum ? hn::Min(x, y) : hn::Max(x, y));
    }
};

template <class Body>
HWY_INLINE void run(const Body &shared, u8 *HWY_RESTRICT out, const u8 *HWY_RESTRICT a, const u8 *HWY_RESTRICT b,
                    std::size_t n) {
    const Body body = shared; // a private copy keeps the constants in registers
    const std::size_t N = hn::Lanes(body.dn);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        hn::StoreU(body(hn::LoadU(body.dn, a + i), hn::LoadU(body.dn, b + i)), body.dn, out + i);
    if (i < n) {
        HWY_ALIGN u8 ba[HWY_MAX_BYTES] = {};
        HWY_ALIGN u8 bb[HWY_MAX_BYTES] = {};
        std::memcpy(ba, a + i, n - i);
        std::memcpy(bb, b + i, n - i);
        hn::Store(body(hn::Load(body.dn, ba), hn::Load(body.dn, bb)), body.dn, ba);
        std::memcpy(out + i, ba, n - i);
    }
}

void mul_rounded_u8(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, std::int32_t m, std::uint32_t zero_points,
                    std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    if (elt_model::low16(m) == INT16_MIN)
        return ref::elementwise_mul_rounded_u8(out, a, b, n, m, zero_points, c, offset, shift);
    run(MulRounded(m, zero_points, c, offset, shift), out, a, b, n);
}

template <bool Minimum, bool RoundsA>
void minimax_u8_b(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, const MinimaxU8Params &p) {
    if ((p.b.shift & 0xFF) != 0)
        run(Minimax<Minimum, RoundsA, true>(p), out, a, b, n);
    else
        run(Minimax<Minimum, RoundsA, false>(p), out, a, b, n);
}
template <bool Minimum>
void minimax_u8_ab(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, const MinimaxU8Params &p) {
    if ((p.a.shift & 0xFF) != 0)
        minimax_u8_b<Minimum, true>(out, a, b, n, p);
    else
        minimax_u8_b<Minimum, false>(out, a, b, n, p);
}

void minimax_u8(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, const MinimaxU8Params *p) {
    if (elt_model::low16(p->a.m16) == INT16_MIN || elt_model::low16(p->b.m16) == INT16_MIN)
        return ref::elementwise_minimax_u8(out, a, b, n, p);
    if (p->select_min != 0)
        minimax_u8_ab<true>(out, a, b, n, *p);
    else
        minimax_u8_ab<false>(out, a, b, n, *p);
}

} // namespace kxn::eltwise_minimax::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
