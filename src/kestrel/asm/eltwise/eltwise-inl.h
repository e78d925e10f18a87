// Per-target bodies of the 8- and 16-bit elementwise kernels; included only by the kernel dispatch, once per
// target. Saturating adds, the rounding Q15 product, the split Q31 product, the pairwise multiply-add and
// the saturating narrows have no plain-loop form g++ vectorises exactly, so these are Highway operations.
// 8-bit codes are worked in 16- or 32-bit lanes, 16-bit codes in 32-bit lanes; every step is exact under
// the preconditions of eltwise.h.

#if defined(KXN_ASM_ELTWISE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_ELTWISE_INL_H_
#undef KXN_ASM_ELTWISE_INL_H_
#else
#define KXN_ASM_ELTWISE_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eltwise/eltwise.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::eltwise::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// round_shift by s: (v >> s) + bit s-1 of v, which never leaves the lane; bit is 0 for s = 0.
template <class D> struct RoundShift {
    hn::Vec<D> bit;
    int s, s1;
    RoundShift(D d, unsigned shift)
        : bit(hn::Set(d, hn::TFromD<D>(shift == 0 ? 0 : 1))), s(static_cast<int>(shift)),
          s1(static_cast<int>(shift == 0 ? 0 : shift - 1)) {}
    HWY_INLINE hn::Vec<D> operator()(hn::Vec<D> v) const {
        return hn::Add(hn::ShiftRightSame(v, s), hn::And(hn::ShiftRightSame(v, s1), bit));
    }
};

// x + y saturated to 32 bits, for two vectors.
template <class D> HWY_INLINE hn::Vec<D> sat_add32(D d, hn::Vec<D> x, hn::Vec<D> y) {
    const hn::RebindToUnsigned<D> du;
    const auto sum = hn::BitCast(d, hn::Add(hn::BitCast(du, x), hn::BitCast(du, y)));
    const auto ovf = hn::And(hn::Xor(x, sum), hn::Xor(y, sum));
    const auto sat = hn::Xor(hn::BroadcastSignBit(x), hn::Set(d, INT32_MAX));
    return hn::IfThenElse(hn::Lt(ovf, hn::Zero(d)), sat, sum);
}

// v + offset saturated to 32 bits for a constant offset: v is clamped first so that the add cannot wrap.
template <class D> struct AddConst32 {
    hn::Vec<D> lo, hi, off;
    AddConst32(D d, std::int32_t o)
        : lo(hn::Set(d, o < 0 ? INT32_MIN - o : INT32_MIN)), hi(hn::Set(d, o >= 0 ? INT32_MAX - o : INT32_MAX)),
          off(hn::Set(d, o)) {}
    HWY_INLINE hn::Vec<D> operator()(hn::Vec<D> v) const { return hn::Add(hn::Min(hn::Max(v, lo), hi), off); }
};

// 8-bit add. floor((floor(x / 256) + offset + half) / 2^s) = floor((x + K) / 2^(8 + s)) with
// K = 256 (offset + half), half = 2^(s-1) (0 for s = 0), x = a ma + b mb; the saturation to 16 bits in
// between cannot change a result that is then clamped to 0..255 (it only acts far outside that range). So
// the whole step is one 32-bit sum and one shift: exact for any 16-bit multipliers, wider than the split
// form the callers' headroom is stated for.
inline std::int32_t add_u8_bias(std::uint32_t shift, std::int32_t offset) {
    const unsigned s = shift & 7;
    return 256 * std::int32_t(elt_model::low16(offset)) + (s == 0 ? 0 : std::int32_t(128) << s);
}

#if HWY_TARGET != HWY_SCALAR
// a and b interleaved as 16-bit pairs: one pairwise multiply-add per 32-bit lane forms a ma + b mb.
struct AddU8 {
    using D16 = hn::ScalableTag<std::int16_t>;
    using D32 = hn::Repartition<std::int32_t, D16>;
    using DN = hn::Rebind<u8, D16>;
    D16 d16;
    D32 d32;
    DN dn;
    hn::Vec<D16> mults;
    hn::Vec<D32> bias;
    int s;

    AddU8(std::int32_t ma, std::int32_t mb, std::uint32_t shift, std::int32_t offset)
        : mults(hn::BitCast(d16, hn::Set(d32, static_cast<std::int32_t>((static_cast<std::uint32_t>(ma) & 0xFFFFu) |
                                                                        static_cast<std::uint32_t>(mb) << 16)))),
          bias(hn::Set(d32, add_u8_bias(shift, offset))), s(8 + static_cast<int>(shift & 7)) {}

    // The widening multiply-add may leave part of each pair's products in its second sum (the emulated
    // target keeps the odd products there, NEON the upper half and adds pairwise), so the sums are
    // combined before the bias, which would otherwise be lost or counted twice. On x86 the second sum is
    // never written and the combination is free.
    HWY_INLINE hn::Vec<D32> pair_sums(hn::Vec<D32> pairs) const {
        hn::Vec<D32> sum1 = hn::Zero(d32);
        const auto sum0 = hn::ReorderWidenMulAccumulate(d32, hn::BitCast(d16, pairs), mults, hn::Zero(d32), sum1);
        return hn::Add(hn::RearrangeToOddPlusEven(sum0, sum1), bias);
    }

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto a = hn::PromoteTo(d16, va), b = hn::PromoteTo(d16, vb);
        const auto lo = pair_sums(hn::ZipLower(d32, a, b));
        const auto hi = pair_sums(hn::ZipUpper(d32, a, b));
        // The two-input narrow undoes the zip's lane order.
        const auto y = hn::ReorderDemote2To(d16, hn::ShiftRightSame(lo, s), hn::ShiftRightSame(hi, s));
        return hn::DemoteTo(dn, y);
    }
};
#else
struct AddU8 {
    using D = hn::ScalableTag<std::int32_t>;
    using DN = hn::Rebind<u8, D>;
    D d;
    DN dn;
    hn::Vec<D> ma, mb, bias, lo, hi;
    int s;

    AddU8(std::int32_t ma_, std::int32_t mb_, std::uint32_t shift, std::int32_t offset)
        : ma(hn::Set(d, ma_)), mb(hn::Set(d, mb_)), bias(hn::Set(d, add_u8_bias(shift, offset))), lo(hn::Zero(d)),
          hi(hn::Set(d, 255)), s(8 + static_cast<int>(shift & 7)) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto x = hn::Add(hn::Add(hn::Mul(hn::PromoteTo(d, va), ma), hn::Mul(hn::PromoteTo(d, vb), mb)), bias);
        return hn::DemoteTo(dn, hn::Min(hn::Max(hn::ShiftRightSame(x, s), lo), hi));
    }
};
#endif

inline bool add_u8_mults_fit(std::int32_t ma, std::int32_t mb) {
    return ma >= INT16_MIN && ma <= INT16_MAX && mb >= INT16_MIN && mb <= INT16_MAX;
}

enum class Add16 { flat, crouton };

// 16-bit add: unsigned products; the flat form halves their 33-bit sum exactly, the crouton form halves it
// modulo 2^32. t stays below 2^32 as an unsigned lane, and min(t, INT32_MAX - offset) + offset is the
// saturated sum.
template <Add16 Kind> struct AddU16 {
    using D = hn::ScalableTag<std::int32_t>;
    using DU = hn::RebindToUnsigned<D>;
    using DN = hn::Rebind<u16, D>;
    D d;
    DU du;
    DN dn;
    hn::Vec<DU> ma, mb, one, lim, off;
    hn::Vec<DN> a_mask, b_mask;
    RoundShift<D> rs;

    AddU16(std::uint32_t ma_, std::uint32_t mb_, std::uint32_t shift, std::int32_t offset, std::uint32_t am,
           std::uint32_t bm)
        : ma(hn::Set(du, ma_ & 0xFFFFu)), mb(hn::Set(du, mb_ & 0xFFFFu)), one(hn::Set(du, 1u)),
          lim(hn::Set(du, static_cast<std::uint32_t>(std::int64_t(INT32_MAX) - offset))),
          off(hn::Set(du, static_cast<std::uint32_t>(offset))), a_mask(hn::Set(dn, static_cast<u16>(am))),
          b_mask(hn::Set(dn, static_cast<u16>(bm))), rs(d, shift & 15) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        hn::Vec<DU> p1, p2;
        if constexpr (Kind == Add16::crouton) {
            p1 = hn::Mul(hn::PromoteTo(du, hn::Xor(va, a_mask)), ma);
            p2 = hn::Mul(hn::PromoteTo(du, hn::Xor(vb, b_mask)), mb);
        } else {
            p1 = hn::Mul(hn::PromoteTo(du, va), ma);
            p2 = hn::Mul(hn::PromoteTo(du, vb), mb);
        }
        hn::Vec<DU> t;
        if constexpr (Kind == Add16::crouton)
            t = hn::ShiftRight<1>(hn::Add(p1, p2));
        else
            t = hn::Add(hn::Add(hn::ShiftRight<1>(p1), hn::ShiftRight<1>(p2)), hn::And(hn::And(p1, p2), one));
        const auto u = hn::BitCast(d, hn::Add(hn::Min(t, lim), off));
        return hn::DemoteTo(dn, rs(u));
    }
};

// 16-bit subtract: the products read as signed, floor((x - y) / 2) = x/2 - y/2 - (low bit of y and not x).
struct SubU16 {
    using D = hn::ScalableTag<std::int32_t>;
    using DU = hn::RebindToUnsigned<D>;
    using DN = hn::Rebind<u16, D>;
    D d;
    DU du;
    DN dn;
    hn::Vec<DU> ma, mb;
    hn::Vec<D> one;
    AddConst32<D> add_off;
    RoundShift<D> rs;

    SubU16(std::uint32_t ma_, std::uint32_t mb_, std::uint32_t shift, std::int32_t offset)
        : ma(hn::Set(du, ma_ & 0xFFFFu)), mb(hn::Set(du, mb_ & 0xFFFFu)), one(hn::Set(d, 1)), add_off(d, offset),
          rs(d, shift & 15) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto x = hn::BitCast(d, hn::Mul(hn::PromoteTo(du, va), ma));
        const auto y = hn::BitCast(d, hn::Mul(hn::PromoteTo(du, vb), mb));
        const auto t = hn::Sub(hn::Sub(hn::ShiftRight<1>(x), hn::ShiftRight<1>(y)), hn::And(hn::AndNot(x, y), one));
        return hn::DemoteTo(dn, rs(add_off(t)));
    }
};

// 8-bit multiply: C + a b - a x0 - b x1 = (a - x1)(b - x0) + (C - x0 x1), all modulo 2^16; the rounding
// Q15 product is the lane's fixed-point multiply, exact except for m = -32768 (sent to the reference).
struct MulU8 {
    using D = hn::ScalableTag<std::int16_t>;
    using DN = hn::Rebind<u8, D>;
    D d;
    DN dn;
    hn::Vec<D> x0, x1, cp, m, off;
    RoundShift<D> rs;

    MulU8(std::int32_t m_, std::uint32_t zp, std::int32_t c, std::int32_t offset, std::uint32_t shift)
        : x0(hn::Set(d, static_cast<std::int16_t>(zp & 0xFF))),
          x1(hn::Set(d, static_cast<std::int16_t>((zp >> 8) & 0xFF))),
          cp(hn::Set(d, elt_model::low16(c - static_cast<std::int32_t>((zp & 0xFF) * ((zp >> 8) & 0xFF))))),
          m(hn::Set(d, elt_model::low16(m_))), off(hn::Set(d, elt_model::low16(offset))), rs(d, shift & 7) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto a = hn::PromoteTo(d, va), b = hn::PromoteTo(d, vb);
        const auto p = hn::Add(hn::Mul(hn::Sub(a, x1), hn::Sub(b, x0)), cp);
        return hn::DemoteTo(dn, rs(hn::SaturatedAdd(hn::MulFixedPoint15(p, m), off)));
    }
};

// 16-bit multiply. P = (a - za)(b - zb) + (C - za zb) modulo 2^32. The split product of the notation is
// the plain rounded one: e + P mh = floor(P m / 2^16) since P mh 2^16 is whole, so
// q31_mul(P, m) = sat32(floor((P m + 2^30) / 2^31)), and only P = m = -2^31 saturates (m = -2^31 goes to
// the reference).
inline bool mul_u16_fast(std::int32_t m) {
    return m != INT32_MIN;
}

#if HWY_TARGET != HWY_SCALAR
// The 64-bit products of the even and of the odd lanes; bits 31..62 of each rounded sum are the result.
struct MulU16 {
    using D = hn::ScalableTag<std::int32_t>;
    using DU = hn::RebindToUnsigned<D>;
    using DU64 = hn::Repartition<std::uint64_t, D>;
    using DN = hn::Rebind<u16, D>;
    D d;
    DU du;
    DU64 du64;
    DN dn;
    hn::Vec<D> za, zb, cp, m, one;
    hn::Vec<DU64> round, low32;
    AddConst32<D> add_off;

    MulU16(std::int32_t m_, std::uint32_t za_, std::uint32_t zb_, std::int32_t c, std::int32_t offset)
        : za(hn::Set(d, static_cast<std::int32_t>(za_ & 0xFFFFu))),
          zb(hn::Set(d, static_cast<std::int32_t>(zb_ & 0xFFFFu))),
          cp(hn::Set(d, static_cast<std::int32_t>(static_cast<std::uint32_t>(c) - (za_ & 0xFFFFu) * (zb_ & 0xFFFFu)))),
          m(hn::Set(d, m_)), one(hn::Set(d, 1)), round(hn::Set(du64, std::uint64_t(1) << 30)),
          low32(hn::Set(du64, 0xFFFFFFFFull)), add_off(d, offset) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto a = hn::PromoteTo(d, va), b = hn::PromoteTo(d, vb);
        const auto p =
            hn::BitCast(d, hn::Add(hn::BitCast(du, hn::Mul(hn::Sub(a, za), hn::Sub(b, zb))), hn::BitCast(du, cp)));
        const auto p_odd = hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du64, p)));
        const auto ev = hn::ShiftRight<31>(hn::Add(hn::BitCast(du64, hn::MulEven(p, m)), round));
        const auto od = hn::ShiftRight<31>(hn::Add(hn::BitCast(du64, hn::MulEven(p_odd, m)), round));
        const auto r = hn::BitCast(d, hn::Or(hn::And(ev, low32), hn::ShiftLeft<32>(od)));
        const auto u = add_off(r);
        const auto y = hn::Add(hn::ShiftRight<3>(u), hn::And(hn::ShiftRight<2>(u), one));
        return hn::DemoteTo(dn, y);
    }
};
#else
// One lane: the split product, every piece in 32 bits.
struct MulU16 {
    using D = hn::ScalableTag<std::int32_t>;
    using DU = hn::RebindToUnsigned<D>;
    using DN = hn::Rebind<u16, D>;
    D d;
    DU du;
    DN dn;
    hn::Vec<D> za, zb, cp, ml, mh, low16, low15, half, one;
    hn::Vec<DU> ml_u;
    AddConst32<D> add_off;

    MulU16(std::int32_t m, std::uint32_t za_, std::uint32_t zb_, std::int32_t c, std::int32_t offset)
        : za(hn::Set(d, static_cast<std::int32_t>(za_ & 0xFFFFu))),
          zb(hn::Set(d, static_cast<std::int32_t>(zb_ & 0xFFFFu))),
          cp(hn::Set(d, static_cast<std::int32_t>(static_cast<std::uint32_t>(c) - (za_ & 0xFFFFu) * (zb_ & 0xFFFFu)))),
          ml(hn::Set(d, m & 0xFFFF)), mh(hn::Set(d, m >> 16)), low16(hn::Set(d, 0xFFFF)), low15(hn::Set(d, 0x7FFF)),
          half(hn::Set(d, 0x4000)), one(hn::Set(d, 1)), ml_u(hn::Set(du, static_cast<std::uint32_t>(m) & 0xFFFFu)),
          add_off(d, offset) {}

    HWY_INLINE hn::Vec<DN> operator()(hn::Vec<DN> va, hn::Vec<DN> vb) const {
        const auto a = hn::PromoteTo(d, va), b = hn::PromoteTo(d, vb);
        const auto p =
            hn::BitCast(d, hn::Add(hn::BitCast(du, hn::Mul(hn::Sub(a, za), hn::Sub(b, zb))), hn::BitCast(du, cp)));
        const auto ph = hn::ShiftRight<16>(p);
        const auto pl = hn::And(p, low16);
        const auto e = hn::Add(hn::Mul(ph, ml), hn::BitCast(d, hn::ShiftRight<16>(hn::Mul(hn::BitCast(du, pl), ml_u))));
        const auto bl = hn::Mul(pl, mh);
        const auto big = hn::Mul(ph, mh);
        const auto carry = hn::ShiftRight<15>(hn::Add(hn::Add(hn::And(e, low15), hn::And(bl, low15)), half));
        const auto s = hn::Add(hn::Add(big, hn::ShiftRight<15>(e)), hn::Add(hn::ShiftRight<15>(bl), carry));
        const auto u = add_off(sat_add32(d, big, s));
        const auto y = hn::Add(hn::ShiftRight<3>(u), hn::And(hn::ShiftRight<2>(u), one));
        return hn::DemoteTo(dn, y);
    }
};
#endif

// n elements: whole vectors, then the partial last one through buffers, so nothing outside [0, n) is read
// or written.
template <class Body, class T>
HWY_INLINE void run_flat(const Body &shared, T *HWY_RESTRICT out, const T *HWY_RESTRICT a, const T *HWY_RESTRICT b,
                         std::size_t n, bool b_scalar) {
    const Body body = shared; // a private copy keeps the constants in registers
    const std::size_t N = hn::Lanes(body.dn);
    std::size_t i = 0;
    if (b_scalar) {
        const auto vb = hn::Set(body.dn, *b);
        for (; i + N <= n; i += N)
            hn::StoreU(body(hn::LoadU(body.dn, a + i), vb), body.dn, out + i);
        if (i < n) {
            HWY_ALIGN T ba[HWY_MAX_BYTES / sizeof(T)] = {};
            std::memcpy(ba, a + i, (n - i) * sizeof(T));
            hn::Store(body(hn::Load(body.dn, ba), vb), body.dn, ba);
            std::memcpy(out + i, ba, (n - i) * sizeof(T));
        }
        return;
    }
    for (; i + 2 * N <= n; i += 2 * N) {
        const auto a0 = hn::LoadU(body.dn, a + i), b0 = hn::LoadU(body.dn, b + i);
        const auto a1 = hn::LoadU(body.dn, a + i + N), b1 = hn::LoadU(body.dn, b + i + N);
        hn::StoreU(body(a0, b0), body.dn, out + i);
        hn::StoreU(body(a1, b1), body.dn, out + i + N);
    }
    for (; i + N <= n; i += N)
        hn::StoreU(body(hn::LoadU(body.dn, a + i), hn::LoadU(body.dn, b + i)), body.dn, out + i);
    if (i < n) {
        HWY_ALIGN T ba[HWY_MAX_BYTES / sizeof(T)] = {};
        HWY_ALIGN T bb[HWY_MAX_BYTES / sizeof(T)] = {};
        std::memcpy(ba, a + i, (n - i) * sizeof(T));
        std::memcpy(bb, b + i, (n - i) * sizeof(T));
        hn::Store(body(hn::Load(body.dn, ba), hn::Load(body.dn, bb)), body.dn, ba);
        std::memcpy(out + i, ba, (n - i) * sizeof(T));
    }
}

// nvec 128-byte vectors of a block; vector v of the second operand starts at b + v * b_step elements
// (b_step 0 for one broadcast vector).
template <class Body, class T>
HWY_INLINE void run_vectors(const Body &body, T *HWY_RESTRICT out, const T *HWY_RESTRICT a, const T *HWY_RESTRICT b,
                            std::size_t b_step, std::int64_t nvec) {
    constexpr std::size_t L = kEltVectorBytes / sizeof(T);
    const std::size_t N = hn::Lanes(body.dn);
    for (std::int64_t v = 0; v < nvec; ++v) {
        T *o = out + std::size_t(v) * L;
        const T *x = a + std::size_t(v) * L;
        const T *y = b + std::size_t(v) * b_step;
        for (std::size_t i = 0; i < L; i += N)
            hn::StoreU(body(hn::LoadU(body.dn, x + i), hn::LoadU(body.dn, y + i)), body.dn, o + i);
    }
}

constexpr std::size_t kL16 = kEltVectorBytes / 2;

// The 111d broadcast vector of 16-bit codes: channel c's column-0 value in both halfwords of its pair.
inline void broadcast_111d_u16(u16 *pat, const u16 *blk) {
    for (std::size_t j = 0; j < kL16; ++j)
        pat[j] = blk[j & ~std::size_t(1)];
}

void add_flat_u8(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, std::int32_t ma, std::int32_t mb,
                 std::uint32_t shift, std::int32_t offset) {
    if (!add_u8_mults_fit(ma, mb)) return ref::elementwise_add_flat_u8(out, a, b, n, ma, mb, shift, offset);
    run_flat(AddU8(ma, mb, shift, offset), out, a, b, n, false);
}

void add111d_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_blocks,
                        std::int32_t n_dchunks, std::int32_t offset, std::uint32_t shift, std::uint32_t lo_mult,
                        std::uint32_t hi_mult, std::int32_t vectors_per_block) {
    // Rebuilt from the split, the multipliers always fit 16 bits.
    const AddU8 body(elt_detail::split_mult(lo_mult, hi_mult, 0), elt_detail::split_mult(lo_mult, hi_mult, 1), shift,
                     offset);
    const std::int64_t nvec = elt_detail::vectors_clamped(vectors_per_block);
    alignas(128) u8 pat[kEltVectorBytes];
    for (std::int64_t d = 0; d < n_dchunks; ++d) {
        for (std::size_t j = 0; j < kEltVectorBytes; ++j)
            pat[j] = b[d][j % 32];
        for (std::int64_t k = d; k < n_blocks; k += n_dchunks)
            run_vectors(body, out[k], a[k], pat, 0, nvec);
    }
}

void add_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_blocks, std::int32_t ma,
                    std::int32_t mb, std::uint32_t shift, std::int32_t offset, std::uint32_t out_height) {
    if (!add_u8_mults_fit(ma, mb))
        return ref::elementwise_add_crouton_u8(out, a, b, n_blocks, ma, mb, shift, offset, out_height);
    const AddU8 body(ma, mb, shift, offset);
    const std::int64_t nvec = out_height == 1 ? 2 : kEltVectorsPerBlock;
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        run_vectors(body, out[k], a[k], b[k], kEltVectorBytes, nvec);
}

void addflat111d_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *b, std::uint32_t n_blocks,
                            std::int32_t n_dchunks, std::int32_t offset, std::uint32_t shift, std::uint32_t lo_pair,
                            std::uint32_t hi_pair, std::uint32_t height, std::uint32_t width) {
    const AddU8 body(elt_detail::split_mult(lo_pair, hi_pair, 0), elt_detail::split_mult(lo_pair, hi_pair, 1), shift,
                     offset);
    const elt_detail::Addflat111dRows rows = elt_detail::addflat111d_rows(height, width);
    alignas(128) u8 pat[kEltVectorBytes];
    for (std::int64_t d = 0; d < n_dchunks; ++d) {
        for (std::size_t j = 0; j < kEltVectorBytes; ++j)
            pat[j] = b[32 * d + j % 32];
        for (std::int64_t k = d; k < n_blocks; k += n_dchunks) {
            if (rows.both_vectors) {
                run_vectors(body, out[k], a[k], pat, 0, 2 * rows.rows);
            } else {
                // Columns 0-3 only: the first vector of each row, rows two vectors apart.
                for (std::int32_t r = 0; r < rows.rows; ++r)
                    run_vectors(body, out[k] + r * 2 * kEltVectorBytes, a[k] + r * 2 * kEltVectorBytes, pat, 0, 1);
            }
        }
    }
}

void add_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                     std::uint32_t ma, std::uint32_t mb, std::uint32_t shift, std::int32_t offset) {
    const AddU16<Add16::flat> body(ma, mb, shift, offset, 0, 0);
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        run_vectors(body, out[k], a[k], b[k], kL16, kEltVectorsPerBlock);
}

void add_flat_u16(u16 *out, const u16 *a, const u16 *b, std::uint32_t n, std::uint32_t ma, std::uint32_t mb,
                  std::uint32_t shift, std::int32_t offset) {
    run_flat(AddU16<Add16::flat>(ma, mb, shift, offset, 0, 0), out, a, b, n, false);
}

void sub_flat_u16(u16 *out, const u16 *a, const u16 *b, std::uint32_t n, std::uint32_t ma, std::uint32_t mb,
                  std::uint32_t shift, std::int32_t offset) {
    run_flat(SubU16(ma, mb, shift, offset), out, a, b, n, false);
}

void addsub_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                        std::uint32_t ma, std::uint32_t mb, std::uint32_t shift, std::int32_t offset,
                        std::uint32_t b_mask, std::int32_t vectors_per_block) {
    const AddU16<Add16::crouton> body(ma, mb, shift, offset, 0, b_mask);
    const std::int64_t nvec = elt_detail::vector_pairs_clamped(vectors_per_block);
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        run_vectors(body, out[k], a[k], b[k], kL16, nvec);
}

void add111d_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                         std::int32_t n_dchunks, std::int32_t offset, std::uint32_t shift, std::uint32_t ma,
                         std::uint32_t mb, std::uint32_t a_mask, std::uint32_t b_mask) {
    const AddU16<Add16::crouton> body(ma, mb, shift, offset, a_mask, b_mask);
    alignas(128) u16 pat[kL16];
    for (std::int64_t d = 0; d < n_dchunks; ++d) {
        broadcast_111d_u16(pat, b[d]);
        for (std::int64_t k = d; k < n_blocks; k += n_dchunks)
            run_vectors(body, out[k], a[k], pat, 0, kEltVectorsPerBlock);
    }
}

void add1111_crouton_u16(u16 *const *out, const u16 *const *a, std::uint32_t b_code, std::uint32_t n_blocks,
                         std::uint32_t ma, std::uint32_t mb, std::uint32_t shift, std::int32_t offset,
                         std::uint32_t b_mask) {
    const AddU16<Add16::crouton> body(ma, mb, shift, offset, 0, b_mask);
    alignas(128) u16 pat[kL16];
    for (u16 &p : pat)
        p = static_cast<u16>(b_code);
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        run_vectors(body, out[k], a[k], pat, 0, kEltVectorsPerBlock);
}

void mul_flat_u8(u8 *out, const u8 *a, const u8 *b, std::uint32_t n, std::int32_t m, std::uint32_t zero_points,
                 std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    if (elt_model::low16(m) == INT16_MIN)
        return ref::elementwise_mul_flat_u8(out, a, b, n, m, zero_points, c, offset, shift);
    run_flat(MulU8(m, zero_points, c, offset, shift), out, a, b, n, false);
}

void mul_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_blocks, std::int32_t m,
                    std::uint32_t zero_points, std::int32_t c, std::int32_t offset, std::uint32_t shift) {
    if (elt_model::low16(m) == INT16_MIN)
        return ref::elementwise_mul_crouton_u8(out, a, b, n_blocks, m, zero_points, c, offset, shift);
    const MulU8 body(m, zero_points, c, offset, shift);
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        run_vectors(body, out[k], a[k], b[k], kEltVectorBytes, kEltVectorsPerBlock);
}

void mul111d_crouton_u8(u8 *const *out, const u8 *const *a, const u8 *const *b, std::uint32_t n_groups, std::int32_t m,
                        std::uint32_t zero_points, std::int32_t c, std::int32_t offset, std::uint32_t shift,
                        std::int32_t n_dchunks, std::int32_t vectors_per_block) {
    if (elt_model::low16(m) == INT16_MIN)
        return ref::elementwise_mul111d_crouton_u8(out, a, b, n_groups, m, zero_points, c, offset, shift, n_dchunks,
                                                   vectors_per_block);
    const MulU8 body(m, zero_points, c, offset, shift);
    const std::int64_t nvec = elt_detail::vectors_clamped(vectors_per_block);
    alignas(128) u8 pat[kEltVectorBytes];
    for (std::int64_t d = 0; d < n_dchunks; ++d) {
        for (std::size_t j = 0; j < kEltVectorBytes; ++j)
            pat[j] = b[d][j % 32];
        for (std::int64_t g = 0; g < n_groups; ++g)
            run_vectors(body, out[d + g * n_dchunks], a[d + g * n_dchunks], pat, 0, nvec);
    }
}

void mul_flat_u16(u16 *out, const u16 *a, const u16 *b, std::uint32_t n, std::int32_t m, std::uint32_t za,
                  std::uint32_t zb, std::int32_t c, std::int32_t offset) {
    if (!mul_u16_fast(m)) return ref::elementwise_mul_flat_u16(out, a, b, n, m, za, zb, c, offset);
    run_flat(MulU16(m, za, zb, c, offset), out, a, b, n, false);
}

void mul1111_flat_u16(u16 *out, const u16 *a, std::uint32_t b_code, std::uint32_t n, std::int32_t m, std::uint32_t za,
                      std::uint32_t zb, std::int32_t c, std::int32_t offset) {
    if (!mul_u16_fast(m)) return ref::elementwise_mul1111_flat_u16(out, a, b_code, n, m, za, zb, c, offset);
    const u16 bc = static_cast<u16>(b_code);
    run_flat(MulU16(m, za, zb, c, offset), out, a, &bc, n, true);
}

void mul_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks, std::int32_t m,
                     std::uint32_t za, std::uint32_t zb, std::int32_t c, std::int32_t offset,
                     std::int32_t vectors_per_block) {
    if (!mul_u16_fast(m))
        return ref::elementwise_mul_crouton_u16(out, a, b, n_blocks, m, za, zb, c, offset, vectors_per_block);
    const MulU16 body(m, za, zb, c, offset);
    const std::int64_t nvec = elt_detail::vector_pairs_clamped(vectors_per_block);
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        run_vectors(body, out[k], a[k], b[k], kL16, nvec);
}

void mul111d_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_spatial,
                         std::int32_t m, std::uint32_t za, std::uint32_t zb, std::int32_t c, std::int32_t offset,
                         std::int32_t n_dchunks, std::int32_t vectors_per_block) {
    if (!mul_u16_fast(m))
        return ref::elementwise_mul111d_crouton_u16(out, a, b, n_spatial, m, za, zb, c, offset, n_dchunks,
                                                    vectors_per_block);
    const MulU16 body(m, za, zb, c, offset);
    const std::int64_t nvec = elt_detail::vector_pairs_clamped(vectors_per_block);
    alignas(128) u16 pat[kL16];
    for (std::int64_t d = 0; d < n_dchunks; ++d) {
        broadcast_111d_u16(pat, b[d]);
        for (std::int64_t s = 0; s < n_spatial; ++s)
            run_vectors(body, out[d + s * n_dchunks], a[d + s * n_dchunks], pat, 0, nvec);
    }
}

void mul1111_crouton_u16(u16 *const *out, const u16 *const *a, std::uint32_t b_code, std::uint32_t n_blocks,
                         std::int32_t m, std::uint32_t za, std::uint32_t zb, std::int32_t c, std::int32_t offset) {
    if (!mul_u16_fast(m)) return ref::elementwise_mul1111_crouton_u16(out, a, b_code, n_blocks, m, za, zb, c, offset);
    const MulU16 body(m, za, zb, c, offset);
    alignas(128) u16 pat[kL16];
    for (u16 &p : pat)
        p = static_cast<u16>(b_code);
    for (std::uint32_t k = 0; k < n_blocks; ++k)
        run_vectors(body, out[k], a[k], pat, 0, kEltVectorsPerBlock);
}

void mulbcd1_crouton_u16(u16 *const *out, const u16 *const *a, const u16 *const *b, std::uint32_t n_blocks,
                         std::int32_t m, std::uint32_t za, std::uint32_t zb, std::int32_t c, std::int32_t offset,
                         std::int32_t n_dchunks, std::int32_t rows_per_block) {
    if (!mul_u16_fast(m))
        return ref::elementwise_mulbcd1_crouton_u16(out, a, b, n_blocks, m, za, zb, c, offset, n_dchunks,
                                                    rows_per_block);
    if (n_dchunks <= 0) return;
    const MulU16 body(m, za, zb, c, offset);
    const std::int64_t nvec = 2 * (rows_per_block < 0 ? 0 : rows_per_block > 8 ? 8 : rows_per_block);
    // The second operand's block with channel 0 of each column spread over the 32 channels.
    alignas(128) u16 pat[kEltBlockBytes / 2];
    std::int64_t g = 0;
    for (std::int64_t k = 0; k < n_blocks; k += n_dchunks, ++g) {
        for (std::int64_t v = 0; v < nvec; ++v)
            for (std::size_t j = 0; j < kL16; ++j)
                pat[v * kL16 + j] = b[g][v * kL16 + (j & 1)];
        for (std::int64_t q = k; q < k + n_dchunks && q < n_blocks; ++q)
            run_vectors(body, out[q], a[q], pat, kL16, nvec);
    }
}

} // namespace kxn::eltwise::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
