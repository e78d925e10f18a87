// Per-target bodies of the requantize kernels; included only by the kernel dispatch, once per target.
// The rounding fractional multiply, the saturating add and the rounding narrowing shift have no plain-loop
// form g++ vectorises, so these are written with Highway operations. Words the bodies are not exact for
// (lsh above 6, mant above 0x7FFF, u16 rsh above 31) go to the scalar reference.

#if defined(KXN_ASM_REQUANT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_REQUANT_INL_H_
#undef KXN_ASM_REQUANT_INL_H_
#else
#define KXN_ASM_REQUANT_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/requant.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::requant::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using requant_detail::Parms;

// 8-bit codes in 16-bit lanes: t fits exactly (|t| <= 255 << 6), mulhrs is the rounding multiply, and the
// rounding shift (s >> r) + bit r-1 of s never leaves 16 bits; for r of 16 and more it yields 0, as the
// exact quotient does.
struct BodyU8 {
    using D = hn::ScalableTag<std::int16_t>;
    using DN = hn::Rebind<std::uint8_t, D>;
    D d;
    DN dn;
    hn::Vec<D> in_off, mant, o, bit;
    int lsh, r, r1;

    explicit BodyU8(const Parms &p)
        : in_off(hn::Set(d, static_cast<std::int16_t>(p.in_offset))),
          mant(hn::Set(d, static_cast<std::int16_t>(p.mant))), o(hn::Set(d, requant_detail::offset_term_u8(p))),
          bit(hn::Set(d, std::int16_t(p.rsh == 0 ? 0 : 1))), lsh(static_cast<int>(p.lsh)),
          r(static_cast<int>(p.rsh > 15 ? 15 : p.rsh)),
          r1(static_cast<int>(p.rsh == 0 ? 0 : (p.rsh - 1 > 15 ? 15 : p.rsh - 1))) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> x8) const {
        const auto t = hn::ShiftLeftSame(hn::Sub(hn::PromoteTo(d, x8), in_off), lsh);
        const auto s = hn::SaturatedAdd(hn::MulFixedPoint15(t, mant), o);
        const auto y = hn::Add(hn::ShiftRightSame(s, r), hn::And(hn::ShiftRightSame(s, r1), bit));
        return hn::DemoteTo(dn, y);
    }
};

// 16-bit codes in 32-bit lanes. |t| < 2^23, so t * mant * 2 splits into the high half of t (exact small
// product) and the unsigned low half, whose rounded product stays below 2^32. The saturating add of the
// constant o is a clamp of p before a plain add.
struct BodyU16 {
    using D = hn::ScalableTag<std::int32_t>;
    using DU = hn::RebindToUnsigned<D>;
    using DN = hn::Rebind<std::uint16_t, D>;
    D d;
    DU du;
    DN dn;
    hn::Vec<D> in_off, mant2, lo_lim, hi_lim, o, bit;
    hn::Vec<DU> mant_u, low_mask, round;
    int lsh, r, r1;

    BodyU16(const Parms &p, std::int32_t o32)
        : in_off(hn::Set(d, p.in_offset)), mant2(hn::Set(d, 2 * p.mant)),
          lo_lim(hn::Set(d, o32 < 0 ? INT32_MIN - o32 : INT32_MIN)),
          hi_lim(hn::Set(d, o32 >= 0 ? INT32_MAX - o32 : INT32_MAX)), o(hn::Set(d, o32)),
          bit(hn::Set(d, p.rsh == 0 ? 0 : 1)), mant_u(hn::Set(du, static_cast<std::uint32_t>(p.mant))),
          low_mask(hn::Set(du, 0xFFFFu)), round(hn::Set(du, 0x8000u)), lsh(static_cast<int>(p.lsh)),
          r(static_cast<int>(p.rsh)), r1(static_cast<int>(p.rsh == 0 ? 0 : p.rsh - 1)) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> x16) const {
        const auto t = hn::ShiftLeftSame(hn::Sub(hn::PromoteTo(d, x16), in_off), lsh);
        const auto high = hn::Mul(hn::ShiftRight<16>(t), mant2);
        const auto tl = hn::And(hn::BitCast(du, t), low_mask);
        const auto low = hn::ShiftRight<16>(hn::Add(hn::ShiftLeft<1>(hn::Mul(tl, mant_u)), round));
        const auto p = hn::Add(high, hn::BitCast(d, low));
        const auto s = hn::Add(hn::Min(hn::Max(p, lo_lim), hi_lim), o);
        const auto y = hn::Add(hn::ShiftRightSame(s, r), hn::And(hn::ShiftRightSame(s, r1), bit));
        return hn::DemoteTo(dn, y);
    }
};

// n codes of type T through body: two vectors a step, then single vectors, then the last partial vector
// through a buffer, so that nothing outside [0, n) is read or written. src may equal dst.
template <class Body, class T> HWY_INLINE void run(const Body &shared, T *dst, const T *src, std::size_t n) {
    // A private copy keeps the constants in registers: byte stores through dst may alias the caller's.
    const Body body = shared;
    const std::size_t N = hn::Lanes(body.dn);
    std::size_t i = 0;
    for (; i + 2 * N <= n; i += 2 * N) {
        const auto a = hn::LoadU(body.dn, src + i);
        const auto b = hn::LoadU(body.dn, src + i + N);
        hn::StoreU(body(a), body.dn, dst + i);
        hn::StoreU(body(b), body.dn, dst + i + N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(body(hn::LoadU(body.dn, src + i)), body.dn, dst + i);
    if (i < n) {
        HWY_ALIGN T buf[HWY_MAX_BYTES] = {};
        std::memcpy(buf, src + i, (n - i) * sizeof(T));
        hn::Store(body(hn::Load(body.dn, buf)), body.dn, buf);
        std::memcpy(dst + i, buf, (n - i) * sizeof(T));
    }
}

inline bool fast_u8(const Parms &p) {
    return p.lsh <= 6 && p.mant <= 0x7FFF;
}
inline bool fast_u16(const Parms &p) {
    return p.lsh <= 6 && p.mant <= 0x7FFF && p.rsh <= 31;
}

void flat_u8(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t nbytes, std::uint32_t sw, std::uint32_t ow) {
    const Parms p = requant_detail::decode(sw, ow, false);
    if (!fast_u8(p)) return ref::requantize_flat_u8(dst, src, nbytes, sw, ow);
    run(BodyU8(p), dst, src, nbytes);
}

void flat_u16(std::uint16_t *dst, const std::uint16_t *src, std::uint32_t nbytes, std::uint32_t sw, std::uint32_t ow) {
    const Parms p = requant_detail::decode(sw, ow, true);
    if (!fast_u16(p)) return ref::requantize_flat_u16(dst, src, nbytes, sw, ow);
    run(BodyU16(p, requant_detail::offset_term_u16(p, 1)), dst, src, nbytes / 2);
}

void crouton_u8(std::uint8_t *const *dst, const std::uint8_t *const *src, std::uint32_t nblocks, std::uint32_t sw,
                std::uint32_t ow) {
    const Parms p = requant_detail::decode(sw, ow, false);
    if (!fast_u8(p)) return ref::requantize_crouton_u8(dst, src, nblocks, sw, ow);
    const BodyU8 body(p);
    for (std::uint32_t b = 0; b < nblocks; ++b)
        run(body, dst[b], src[b], kRequantBlockBytes);
}

void crouton_u16(std::uint16_t *const *dst, const std::uint16_t *const *src, std::uint32_t nblocks, std::uint32_t sw,
                 std::uint32_t ow, std::int32_t k) {
    const Parms p = requant_detail::decode(sw, ow, true);
    if (!fast_u16(p)) return ref::requantize_crouton_u16(dst, src, nblocks, sw, ow, k);
    const BodyU16 body(p, requant_detail::offset_term_u16(p, k));
    for (std::uint32_t b = 0; b < nblocks; ++b)
        run(body, dst[b], src[b], kRequantBlockBytes / 2);
}

} // namespace kxn::requant::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
