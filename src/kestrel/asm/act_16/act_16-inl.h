// Per-target bodies of the 16-bit smooth activation kernels whose list lines say HWY; included only by the
// kernel dispatch, once per target. The per-code models stay in act_16.h: a body here gives their codes.
//
// Codes are widened to 32-bit lanes, where every step of the tanh polynomial and of gelu is exact: the
// polynomial's coefficients are gathered by segment from 32-bit copies of the coefficient vector, and
// gelu's products with u (|y u| < 2^31) are split into their high half and their low 16 bits before a
// coefficient times 2^15 is added. Swish's product with x and its Q31 requantization pass 2^32: they run in
// double lanes, exact below 2^53, with floor in place of the arithmetic shifts. Shifts a lane cannot take
// (a parameter word's shift of 32 or more, a scale word's left shift) leave the vector loop to the model.

#if defined(KXN_ASM_ACT16_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ACT16_INL_H_
#undef KXN_ASM_ACT16_INL_H_
#else
#define KXN_ASM_ACT16_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "act_16/act_16.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::act16::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The coefficient vector by coefficient, widened for 32-bit gathers.
struct PolyTable {
    alignas(64) std::int32_t c3[16], c2[16], c1[16], c0[16];
};
constexpr PolyTable poly_table() {
    PolyTable t{};
    for (int s = 0; s < 16; ++s) {
        t.c3[s] = tanh_poly_coeffs[2 * s];
        t.c1[s] = tanh_poly_coeffs[2 * s + 1];
        t.c2[s] = tanh_poly_coeffs[32 + 2 * s];
        t.c0[s] = tanh_poly_coeffs[33 + 2 * s];
    }
    return t;
}
alignas(64) inline constexpr PolyTable kPoly = poly_table();
alignas(64) inline constexpr std::int32_t kErf3[4] = {kErfC3[0], kErfC3[1], kErfC3[2], kErfC3[3]};
// The erf coefficients times 2^15, signed as they enter: -c2, +c1, +c0.
alignas(64) inline constexpr std::int32_t kErf2[4] = {-kErfC2[0] * 32768, -kErfC2[1] * 32768, -kErfC2[2] * 32768,
                                                      -kErfC2[3] * 32768};
alignas(64) inline constexpr std::int32_t kErf1[4] = {kErfC1[0] * 32768, kErfC1[1] * 32768, kErfC1[2] * 32768,
                                                      kErfC1[3] * 32768};
alignas(64) inline constexpr std::int32_t kErf0[4] = {kErfC0[0] * 32768, kErfC0[1] * 32768, kErfC0[2] * 32768,
                                                      kErfC0[3] * 32768};

template <class D> HWY_INLINE hn::Vec<D> clamp_lanes(D d, hn::Vec<D> v, std::int32_t lo, std::int32_t hi) {
    return hn::Min(hn::Max(v, hn::Set(d, lo)), hn::Set(d, hi));
}

// min((m M) >> S, 65535) for magnitudes m below 2^16, S below 32.
template <class D> HWY_INLINE hn::Vec<D> argument(D d, hn::Vec<D> m, std::uint32_t M, std::uint32_t S) {
    const hn::RebindToUnsigned<D> du;
    const auto p = hn::ShiftRightSame(hn::Mul(hn::BitCast(du, m), hn::Set(du, M)), static_cast<int>(S));
    return hn::BitCast(d, hn::Min(p, hn::Set(du, 65535u)));
}

// One Horner step of the polynomial: sat16(R(a x) + c), R the Q15 product rounded half up.
template <class D> HWY_INLINE hn::Vec<D> poly_step(D d, hn::Vec<D> a, hn::Vec<D> x, hn::Vec<D> c) {
    const auto r = hn::ShiftRight<16>(hn::Add(hn::Mul(hn::Add(a, a), x), hn::Set(d, 32768)));
    return clamp_lanes(d, hn::Add(r, c), -32768, 32767);
}

// tanh_poly_q15 of u (0 .. 65535) in 32-bit lanes.
template <class D> HWY_INLINE hn::Vec<D> tanh_poly(D d, hn::Vec<D> u) {
    const hn::RebindToUnsigned<D> du;
    const auto w = hn::BitCast(du, hn::Sub(hn::Set(d, 65535), u));
    const auto v = hn::BitCast(d, hn::ShiftRight<16>(hn::Mul(w, w)));
    const auto s = hn::ShiftRight<12>(v);
    const auto t = hn::And(v, hn::Set(d, 4095));
    auto a = hn::GatherIndex(d, kPoly.c3, s);
    a = poly_step(d, a, t, hn::GatherIndex(d, kPoly.c2, s));
    a = poly_step(d, a, t, hn::GatherIndex(d, kPoly.c1, s));
    return poly_step(d, a, hn::Add(t, t), hn::GatherIndex(d, kPoly.c0, s));
}

// The signed value about the zero point z from unsigned codes q: the polynomial of the magnitude, its ones'
// complement below z.
template <class D>
HWY_INLINE hn::Vec<D> signed_tanh_u(D d, hn::Vec<D> q, std::int32_t z, std::uint32_t M, std::uint32_t S) {
    const auto zv = hn::Set(d, z);
    const auto p = tanh_poly(d, argument(d, hn::Abs(hn::Sub(q, zv)), M, S));
    return hn::IfThenElse(hn::Lt(q, zv), hn::Sub(hn::Set(d, -1), p), p);
}

// Vectors of lanes of D over n codes, the rest (and any call the lanes cannot take) through the model.
template <class D, class Body, class Model>
HWY_INLINE void for_codes(D d, std::uint16_t *out, const std::uint16_t *in, std::size_t n, bool vector_ok, Body &&body,
                          Model &&model) {
    const hn::Rebind<std::uint16_t, D> d16;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    if (vector_ok)
        for (; i + N <= n; i += N) {
            const auto q = hn::BitCast(d, hn::PromoteTo(hn::RebindToUnsigned<D>(), hn::LoadU(d16, in + i)));
            hn::StoreU(hn::DemoteTo(d16, body(q)), d16, out + i);
        }
    for (; i < n; ++i)
        out[i] = model(in[i]);
}

void TanhSigmoidU16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TanhParams &p) {
    const hn::ScalableTag<std::int32_t> d;
    const TanhParams q = p;
    const std::int32_t z = static_cast<std::int32_t>(q.z & 0xFFFFu);
    for_codes(
        d, out, in, n, q.S < 32,
        [&](hn::Vec<decltype(d)> x) {
            const auto y = hn::Add(signed_tanh_u(d, x, z, q.M & 0xFFFFu, q.S), hn::Set(d, 32768));
            return q.sigmoid ? hn::ShiftLeft<1>(hn::ShiftRight<1>(y)) : y;
        },
        [&](std::uint16_t x) { return tanh_sigmoid_u16_code(x, q); });
}

void TanhSigmoidS16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const TanhParams &p) {
    const hn::ScalableTag<std::int32_t> d;
    const hn::Rebind<std::int16_t, decltype(d)> d16;
    const TanhParams q = p;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    if (q.S < 32)
        for (; i + N <= n; i += N) {
            const auto x = hn::PromoteTo(d, hn::LoadU(d16, reinterpret_cast<const std::int16_t *>(in) + i));
            const auto t = tanh_poly(d, argument(d, hn::Abs(x), q.M & 0xFFFFu, q.S));
            auto y = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Neg(t), t);
            if (q.sigmoid) y = hn::ShiftRight<1>(hn::Add(y, hn::Set(d, 32768)));
            hn::StoreU(hn::DemoteTo(d16, y), d16, reinterpret_cast<std::int16_t *>(out) + i);
        }
    for (; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(tanh_sigmoid_s16_code(static_cast<std::int16_t>(in[i]), q));
}

void SwishU16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const SwishParams &p) {
    const hn::ScalableTag<double> df;
    const hn::Rebind<std::int32_t, decltype(df)> d;
    const SwishParams q = p;
    const std::int32_t z = static_cast<std::int32_t>(q.z & 0xFFFFu);
    const double m_hi = static_cast<double>(q.m >> 16), m_lo = static_cast<double>(q.m & 0xFFFF);
    const auto lo32 = hn::Set(df, -2147483648.0), hi32 = hn::Set(df, 2147483647.0);
    const auto k16 = hn::Set(df, 1.0 / 65536);
    for_codes(
        d, out, in, n, q.S < 32,
        [&](hn::Vec<decltype(d)> x) {
            const auto y = signed_tanh_u(d, x, z, q.M & 0xFFFFu, q.S);
            const auto g = hn::ShiftLeft<1>(hn::ShiftRight<1>(hn::Add(y, hn::Set(d, 32768))));
            const auto acc = hn::MulAdd(hn::PromoteTo(df, g), hn::PromoteTo(df, hn::Sub(x, hn::Set(d, z))),
                                        hn::Set(df, double(q.A)));
            const auto part = hn::Floor(hn::Mul(hn::Mul(acc, hn::Set(df, m_lo)), k16));
            const auto sum = hn::MulAdd(acc, hn::Set(df, m_hi), part);
            auto r = hn::Floor(hn::Mul(hn::MulAdd(sum, hn::Set(df, 2.0), hn::Set(df, 32768.0)), k16));
            r = hn::Min(hn::Max(r, lo32), hi32);
            const auto t = hn::Min(hn::Max(hn::Add(r, hn::Set(df, double(q.B))), lo32), hi32);
            const auto o = hn::Floor(hn::Mul(hn::Add(t, hn::Set(df, 4.0)), hn::Set(df, 0.125)));
            return hn::DemoteTo(d, hn::Min(hn::Max(o, hn::Zero(df)), hn::Set(df, 65535.0)));
        },
        [&](std::uint16_t x) { return swish_u16_code(x, q); });
}

// One step of the erf cubic: sat16((y u + C) >> 16) with C a coefficient times 2^15, from y u's high half
// and its low 16 bits so that no sum leaves 32 bits.
template <class D> HWY_INLINE hn::Vec<D> erf_step(D d, hn::Vec<D> y, hn::Vec<D> u, hn::Vec<D> c) {
    const auto p = hn::Mul(y, u);
    const auto r = hn::Add(hn::ShiftRight<16>(p), hn::ShiftRight<16>(hn::Add(hn::And(p, hn::Set(d, 0xFFFF)), c)));
    return clamp_lanes(d, r, -32768, 32767);
}

// ((x m) >> (15 - L)) shifted right by R with rounding (R = 0 leaves it), saturated to 16 bits, for x below
// 2^16, m below 2^15, L at most 15 and R below 32.
template <class D> HWY_INLINE hn::Vec<D> scale_lanes(D d, hn::Vec<D> x, const ScaleWord &w, std::uint32_t R) {
    const hn::RebindToUnsigned<D> du;
    auto v = hn::ShiftRightSame(hn::Mul(hn::BitCast(du, x), hn::Set(du, w.m)), static_cast<int>(15 - w.L));
    if (R > 0) v = hn::ShiftRightSame(hn::Add(v, hn::Set(du, 1u << (R - 1))), static_cast<int>(R));
    return hn::BitCast(d, hn::Min(v, hn::Set(du, 65535u)));
}

void GeluU16(std::uint16_t *out, const std::uint16_t *in, std::size_t n, const GeluParams &p) {
    const hn::ScalableTag<std::int32_t> d;
    const GeluParams q = p;
    // Mantissas below 2^15 keep x m below 2^31 and a rounding term added to it inside 32 bits.
    const bool lanes_ok = q.a.L <= 15 && q.b.L <= 15 && q.a.R < 32 && q.b.R + 1 < 32 && q.a.m < 32768 &&
                          q.b.m < 32768 && q.z_in >= 0 && q.z_in <= 65535 && q.z_out >= -65536 && q.z_out <= 131072;
    for_codes(
        d, out, in, n, lanes_ok,
        [&](hn::Vec<decltype(d)> x) {
            const auto zi = hn::Set(d, q.z_in);
            const auto neg = hn::Lt(x, zi);
            const auto m = hn::Abs(hn::Sub(x, zi));
            const auto u = scale_lanes(d, m, q.b, q.b.R + 1);
            const auto k = hn::ShiftRight<14>(u);
            auto y = hn::GatherIndex(d, kErf3, k);
            y = erf_step(d, y, u, hn::GatherIndex(d, kErf2, k));
            y = erf_step(d, y, u, hn::GatherIndex(d, kErf1, k));
            y = erf_step(d, y, u, hn::GatherIndex(d, kErf0, k));
            // 0 .. 2049 for every u, so P stays in 0 .. 4097 and m P below 2^31.
            const auto e = hn::Max(hn::Sub(y, hn::Set(d, 277)), hn::Set(d, -32768));
            const auto two11 = hn::Set(d, 2048);
            const auto P = hn::IfThenElse(neg, hn::Max(hn::Sub(two11, e), hn::Zero(d)), hn::Add(two11, e));
            const auto w = hn::Min(hn::ShiftRight<12>(hn::Add(hn::Mul(m, P), two11)), hn::Set(d, 65535));
            const auto g = scale_lanes(d, w, q.a, q.a.R);
            const auto zo = hn::Set(d, q.z_out);
            return clamp_lanes(d, hn::IfThenElse(neg, hn::Sub(zo, g), hn::Add(zo, g)), 0, 65535);
        },
        [&](std::uint16_t x) { return gelu_u16_code(x, q); });
}

} // namespace kxn::act16::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
