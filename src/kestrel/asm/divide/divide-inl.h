// Per-target bodies of the quantized division kernels; included only by the kernel dispatch, once per
// target. Per-lane normalization counts, per-lane shifts and the segment choice of the reciprocal have no
// plain-loop form g++ vectorises for the baseline, so these are Highway operations on 32-bit lanes. Bit
// lengths come from the exponent of the exact single-precision conversion (every value here is below 2^24).

#if defined(KXN_ASM_DIVIDE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_DIVIDE_INL_H_
#undef KXN_ASM_DIVIDE_INL_H_
#else
#define KXN_ASM_DIVIDE_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "divide/divide.h"
#include "hwy/highway.h"

// Divides arrays of 8- and 16-bit codes a vector at a time without a divide instruction. The
// functions at the end turn zero points and scale words into a struct of broadcast constants, and
// run widens the codes to 32-bit lanes, applies the struct to each vector and narrows the result.
// The struct's operands step subtracts zero points and normalizes both values, the multiplies
// bring in reciprocal and mantissas, and finish applies saturation and the output zero point. The
// 8-bit path carries signed values throughout, the 16-bit path a magnitude with a separate sign
// mask.
HWY_BEFORE_NAMESPACE();
namespace kxn::divide::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<std::int32_t>;
using DU = hn::RebindToUnsigned<D>;
using DF = hn::RebindToFloat<D>;
using V = hn::Vec<D>;
using VU = hn::Vec<DU>;
using M = hn::Mask<D>;

struct Common {
    D d;
    DU du;
    DF df;
    V zero = hn::Zero(d), one = hn::Set(d, 1), k15 = hn::Set(d, 15), k31 = hn::Set(d, 31), lo16 = hn::Set(d, -32768),
      hi16 = hn::Set(d, 32767), half15 = hn::Set(d, 16384), mask16 = hn::Set(d, 0xFFFF);
    V c[3][4];

    Common() {
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 4; ++s)
                c[k][s] = hn::Set(d, kDivideRecip[s][k]);
    }
    // Bit length of 0 <= v < 2^24 (0 for 0).
    HWY_INLINE V bitlen(V v) const {
        // The exponent field is 126 plus the bit length: 5 converts to 1.25 x 2^2, field 129,
        // length 3. Zero has field 0, hence the clamp at 0.
        const V e = hn::ShiftRight<23>(hn::BitCast(d, hn::ConvertTo(df, v)));
        return hn::Max(hn::Sub(e, hn::Set(d, 126)), zero);
    }
    // Redundant sign bits of a signed 16-bit value.
    HWY_INLINE V cls16(V v) const { return hn::Sub(k15, bitlen(hn::Xor(v, hn::BroadcastSignBit(v)))); }
    HWY_INLINE V sat16(V v) const { return hn::Min(hn::Max(v, lo16), hi16); }
    HWY_INLINE V q15(V p, V m) const { return sat16(hn::ShiftRight<15>(hn::Add(hn::Mul(p, m), half15))); }
    // Highway's per-lane shifts are only defined for counts below the lane width, so counts are
    // brought into 0..31 first.
    HWY_INLINE V clamp_count(V s) const { return hn::Min(hn::Max(s, zero), k31); }
    HWY_INLINE V pick(int k, M b0, M b1) const {
        return hn::IfThenElse(b1, hn::IfThenElse(b0, c[k][3], c[k][2]), hn::IfThenElse(b0, c[k][1], c[k][0]));
    }
    // The four-segment reciprocal of a normalized divisor (16384..32767), about 2^28 / dn.
    HWY_INLINE V reciprocal(V dn) const {
        // The shift and mask drop the leading one, so x is the 16-bit fraction and its top two
        // bits select the segment. For dn = 24576, x = 32768 and s = 2; y1 becomes -9204 and the
        // result 10925, against 2^28 / 24576 = 10922.7. A zero dn, from a zero divisor, gives
        // 16384, whose quotient finish later replaces.
        const V x = hn::And(hn::ShiftLeft<2>(dn), mask16);
        const V s = hn::ShiftRight<14>(x);
        const M b0 = hn::Eq(hn::And(s, one), one), b1 = hn::Eq(hn::And(s, hn::Set(d, 2)), hn::Set(d, 2));
        const V y1 =
            sat16(hn::ShiftRight<16>(hn::Sub(hn::Mul(pick(0, b0, b1), x), hn::ShiftLeft<15>(pick(1, b0, b1)))));
        return sat16(hn::ShiftRight<16>(hn::Add(hn::Mul(y1, x), hn::ShiftLeft<15>(pick(2, b0, b1)))));
    }
    // round_shift by 15 of an unsigned 32-bit value, saturated to 16 bits.
    HWY_INLINE VU rs15_u16(VU z) const {
        // Bit 14 is added after the shift because adding 16384 first would wrap for z near 2^32.
        const VU r = hn::Add(hn::ShiftRight<15>(z), hn::And(hn::ShiftRight<14>(z), hn::Set(du, 1u)));
        return hn::Min(r, hn::Set(du, 65535u));
    }
};

struct Scale {
    std::int32_t m, e;
};
inline Scale scale_s(std::uint32_t w) {
    return {static_cast<std::int16_t>(w & 0xFFFF), static_cast<std::int16_t>(w >> 16)};
}
inline Scale scale_u(std::uint32_t w) {
    return {static_cast<std::int32_t>(w & 0xFFFF), static_cast<std::int16_t>(w >> 16)};
}

// The 8-bit kernels' operands: the sign folded into the numerator, both normalized, the reciprocal.
struct U8Operands {
    V num, d, nd, na, num_n, r;
};

struct U8Base : Common {
    V za, zb, zo2, k255;
    U8Base(std::uint32_t zp, std::uint32_t zo)
        : za(hn::Set(d, static_cast<std::int32_t>((zp >> 16) & 0xFF))),
          zb(hn::Set(d, static_cast<std::int32_t>(zp & 0xFF))),
          zo2(hn::Set(d, 2 * static_cast<std::int32_t>(static_cast<std::int16_t>(zo & 0xFFFF)))),
          k255(hn::Set(d, 255)) {}

    HWY_INLINE U8Operands operands(V a, V b) const {
        U8Operands o;
        // A divisor below its zero point negates the numerator, so num carries the sign of the
        // quotient and d is a magnitude. With d = 0 the sign is that of a - za.
        const M blt = hn::Lt(b, zb);
        o.num = hn::IfThenElse(blt, hn::Sub(za, a), hn::Sub(a, za));
        o.d = hn::Abs(hn::Sub(b, zb));
        o.nd = cls16(o.d);
        o.na = cls16(o.num);
        o.num_n = hn::Shl(o.num, o.na);
        o.r = reciprocal(hn::Shl(o.d, o.nd));
        return o;
    }
    // v shifted by sh with the saturation (zero divisor, overflow of 16 bits) and the underflow rule, then
    // the output code.
    HWY_INLINE V finish(V v, V sh, const U8Operands &o) const {
        const V shp = clamp_count(sh), shn = clamp_count(hn::Neg(sh));
        V r = hn::IfThenElse(hn::Lt(sh, zero), hn::Shr(v, shn), hn::Shl(v, shp));
        // Tests before shifting whether v << sh leaves 16 bits; for a negative sh the limits are
        // the full range and nothing overflows.
        const M ovf = hn::Or(hn::Gt(sh, k15), hn::Or(hn::Gt(v, hn::Shr(hi16, shp)), hn::Lt(v, hn::Shr(lo16, shp))));
        const V sat = hn::IfThenElse(hn::Lt(o.num, zero), lo16, hi16);
        r = hn::IfThenElse(hn::Or(hn::Eq(o.d, zero), ovf), sat, r);
        r = hn::IfThenElse(hn::Lt(sh, hn::Set(d, -15)), zero, r);
        // r counts half output codes, so zo2 is twice the zero point and the final shift by one
        // rounds halves up: r = 51 with zo = 10 gives (71 + 1) >> 1 = 36.
        const V u = sat16(hn::Add(r, zo2));
        return hn::Min(hn::Max(hn::ShiftRight<1>(hn::Add(u, one)), zero), k255);
    }
};

struct DivU8 : U8Base {
    V m, e12;
    DivU8(std::uint32_t zp, std::uint32_t zo, std::uint32_t scale) : U8Base(zp, zo) {
        const Scale s = scale_s(scale);
        m = hn::Set(d, s.m);
        e12 = hn::Set(d, s.e - 12);
    }
    HWY_INLINE V operator()(V a, V b) const {
        const U8Operands o = operands(a, b);
        // num_n holds num x 2^na and r about 2^28 / (d x 2^nd); the shift in finish undoes these
        // powers and leaves the quotient doubled. 100 / 4 at factor 1 (m = 16384, e = 1): p =
        // 6400, shift 12 - 8 - 11 = -7, r = 50, code 25 plus the zero point.
        const V p = q15(q15(o.num_n, m), o.r);
        return finish(p, hn::Add(hn::Sub(o.nd, o.na), e12), o);
    }
};

struct FloorDivU8 : U8Base {
    V m1, m2, k13e1, e2m14, e12;
    FloorDivU8(std::uint32_t zp, std::uint32_t zo, std::uint32_t s1w, std::uint32_t s2w) : U8Base(zp, zo) {
        const Scale s1 = scale_s(s1w), s2 = scale_s(s2w);
        m1 = hn::Set(d, s1.m);
        m2 = hn::Set(d, s2.m);
        k13e1 = hn::Set(d, 13 - s1.e);
        e2m14 = hn::Set(d, s2.e - 14);
        e12 = hn::Set(d, s1.e + s2.e - 12);
    }
    HWY_INLINE V operator()(V a, V b) const {
        const U8Operands o = operands(a, b);
        const V p = q15(q15(o.num_n, o.r), m1);
        // p has k fraction bits. 7 / 2 at factor 1: p = 7168, k = 11, and clearing the low 11 bits
        // leaves 6144, which is 3.
        const V k = hn::Add(hn::Sub(o.na, o.nd), k13e1);
        const V kc = hn::Min(hn::Max(k, zero), k15);
        const V g = q15(hn::Shl(hn::Shr(p, kc), kc), m2);
        // From k = 15 on, clearing 15 bits leaves 0 or -32768, that is 0 or -1 with 15 fraction
        // bits, so the shift no longer depends on na and nd.
        const V sh = hn::IfThenElse(hn::Lt(k, k15), hn::Add(hn::Sub(o.nd, o.na), e12), e2m14);
        return finish(g, sh, o);
    }
};

struct U16Operands {
    M neg, zero_div;
    V ln, ld, an_n, r;
};

struct U16Base : Common {
    V za, zb, k16, k32, low15, big;
    VU zo;
    U16Base(std::uint32_t zp, std::uint32_t zo_)
        : za(hn::Set(d, static_cast<std::int32_t>(zp >> 16))), zb(hn::Set(d, static_cast<std::int32_t>(zp & 0xFFFF))),
          k16(hn::Set(d, 16)), k32(hn::Set(d, 32)), low15(hn::Set(d, 0x7FFF)), big(hn::Set(d, 32768)),
          zo(hn::Set(du, zo_ & 0xFFFFu)) {}

    // Magnitudes normalized to 15 bits: shifted left by clz16 - 1, or right by one from 32768 on.
    HWY_INLINE V norm(V v, V lz) const {
        // Both branches scale by 2^(lz - 1), so one exponent formula serves them: 1000 (lz = 6)
        // becomes 32000, 40000 (lz = 0) becomes 20000. The right shift drops the lowest bit.
        return hn::IfThenElse(hn::Lt(v, big), hn::And(hn::Shl(v, clamp_count(hn::Sub(lz, one))), low15),
                              hn::ShiftRight<1>(v));
    }
    HWY_INLINE U16Operands operands(V a, V b) const {
        U16Operands o;
        o.neg = hn::Xor(hn::Lt(a, za), hn::Lt(b, zb));
        const V an = hn::Abs(hn::Sub(a, za)), dv = hn::Abs(hn::Sub(b, zb));
        o.zero_div = hn::Eq(dv, zero);
        o.ln = hn::Sub(k16, bitlen(an));
        o.ld = hn::Sub(k16, bitlen(dv));
        o.an_n = norm(an, o.ln);
        o.r = reciprocal(norm(dv, o.ld));
        return o;
    }
    // x shifted by sh as an unsigned 32-bit value (0 below -31), with the overflow test: sh above the
    // leading zeros of x.
    HWY_INLINE VU shifted(VU x, V sh, hn::Mask<DU> &ovf) const {
        const VU shp = hn::BitCast(du, clamp_count(sh)), shn = hn::BitCast(du, clamp_count(hn::Neg(sh)));
        const hn::Mask<DU> negative = hn::RebindMask(du, hn::Lt(sh, zero));
        VU z = hn::IfThenElse(negative, hn::Shr(x, shn), hn::Shl(x, shp));
        // The clamped count of 31 would still leave the top bit of x, so lanes with a smaller sh
        // are cleared here.
        z = hn::IfThenElse(hn::RebindMask(du, hn::Lt(sh, hn::Set(d, -31))), hn::Zero(du), z);
        const VU lim = hn::Shr(hn::Set(du, 0xFFFFFFFFu), shp);
        // At sh = 32 the count is clamped to 31 and lim is 1, which would let x = 1 pass; there
        // any nonzero x overflows.
        const hn::Mask<DU> at32 = hn::RebindMask(du, hn::Eq(sh, k32));
        ovf = hn::Or(hn::RebindMask(du, hn::Gt(sh, k32)),
                     hn::AndNot(negative, hn::Or(hn::Gt(x, lim), hn::And(at32, hn::Ne(x, hn::Zero(du))))));
        return z;
    }
    HWY_INLINE VU finish(VU q, const U16Operands &o, hn::Mask<DU> ovf) const {
        const hn::Mask<DU> neg = hn::RebindMask(du, o.neg);
        // zo - q saturates at 0, zo + q at 65535.
        const VU down = hn::Sub(zo, hn::Min(q, zo));
        const VU up = hn::Min(hn::Add(zo, q), hn::Set(du, 65535u));
        const VU out = hn::IfThenElse(neg, down, up);
        const VU special = hn::IfThenElse(neg, hn::Zero(du), hn::Set(du, 65535u));
        return hn::IfThenElse(hn::Or(hn::RebindMask(du, o.zero_div), ovf), special, out);
    }
};

struct DivU16 : U16Base {
    V m, e13;
    DivU16(std::uint32_t zp, std::uint32_t zo, std::uint32_t scale) : U16Base(zp, zo) {
        const Scale s = scale_u(scale);
        m = hn::Set(d, s.m);
        e13 = hn::Set(d, s.e - 13);
    }
    HWY_INLINE VU operator()(V a, V b) const {
        const U16Operands o = operands(a, b);
        const V p1 = hn::Min(hn::ShiftRight<15>(hn::Add(hn::Mul(o.an_n, m), half15)), mask16);
        const VU x = hn::BitCast(du, hn::Mul(p1, o.r));
        hn::Mask<DU> ovf;
        // 1000 / 8 at factor 1: an_n = 32000, p1 = 16000, x = 262144000, shift 12 - 6 - 12 = -6,
        // and rs15_u16 of 4096000 gives 125.
        const VU z = shifted(x, hn::Add(hn::Sub(o.ld, o.ln), e13), ovf);
        return finish(rs15_u16(z), o, ovf);
    }
};

struct FloorDivU16 : U16Base {
    V m1, e1k, e13;
    VU m2, unit;
    FloorDivU16(std::uint32_t zp, std::uint32_t zo, std::uint32_t s1w, std::uint32_t s2w) : U16Base(zp, zo) {
        const Scale s1 = scale_u(s1w), s2 = scale_u(s2w);
        m1 = hn::Set(d, s1.m);
        e1k = hn::Set(d, 28 - s1.e);
        e13 = hn::Set(d, s1.e + s2.e - 13);
        m2 = hn::Set(du, static_cast<std::uint32_t>(s2.m));
        unit = hn::Set(du, floor_divide_unit_u16(static_cast<std::uint32_t>(s2.m), s2.e));
    }
    HWY_INLINE VU operator()(V a, V b) const {
        const U16Operands o = operands(a, b);
        // Truncates where DivU16 rounds, so this step cannot lift a quotient to the next whole
        // number before the floor.
        const V p1 = hn::Min(hn::ShiftRight<15>(hn::Mul(o.an_n, m1)), mask16);
        const VU x = hn::BitCast(du, hn::Mul(p1, o.r));
        // x has j fraction bits; below 0 there are none to clear, and 31 clears all of x.
        const VU j = hn::BitCast(du, clamp_count(hn::Add(hn::Sub(o.ln, o.ld), e1k)));
        const VU qf = rs15_u16(hn::Shl(hn::Shr(x, j), j));
        const hn::Mask<DU> fractional = hn::Ne(qf, rs15_u16(x));
        hn::Mask<DU> ovf;
        const VU z = shifted(hn::Mul(qf, m2), hn::Add(hn::Sub(o.ld, o.ln), e13), ovf);
        VU q = rs15_u16(z);
        // The floor cut the magnitude toward zero, but a negative quotient needs the next
        // magnitude up: -7 / 2 gives 3 with a fraction, then 3 + 1 = 4 at output factor 1.
        q = hn::IfThenElse(hn::And(hn::RebindMask(du, o.neg), fractional),
                           hn::Min(hn::Add(q, unit), hn::Set(du, 65535u)), q);
        return finish(q, o, ovf);
    }
};

// Every element of ceil(n / 128) whole vectors.
template <class Body, class T> HWY_INLINE void run(const Body &shared, T *out, const T *a, const T *b, std::int32_t n) {
    // Byte stores through out may alias an object reached by reference; a local copy lets the
    // constants stay in registers.
    const Body body = shared;
    const hn::Rebind<T, D> dn;
    const std::size_t N = hn::Lanes(dn);
    // n counts bytes for both code widths and is rounded up to 128: n = 100 gives 128 8-bit or 64
    // 16-bit codes. The loop has no tail, so N has to divide that count or the last store runs
    // past it.
    const std::size_t count = static_cast<std::size_t>(divide_bytes_touched(n)) / sizeof(T);
    for (std::size_t i = 0; i < count; i += N) {
        const V va = hn::PromoteTo(body.d, hn::LoadU(dn, a + i)), vb = hn::PromoteTo(body.d, hn::LoadU(dn, b + i));
        const auto r = body(va, vb);
        if constexpr (sizeof(T) == 1) {
            const hn::Rebind<std::int16_t, D> d16;
            hn::StoreU(hn::DemoteTo(dn, hn::DemoteTo(d16, r)), dn, out + i); // r is already 0..255
        } else {
            hn::StoreU(hn::DemoteTo(dn, hn::BitCast(body.d, r)), dn, out + i); // r is already 0..65535
        }
    }
}

void divide_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::int32_t n, std::uint32_t zp,
               std::uint32_t zo, std::uint32_t scale) {
    run(DivU8(zp, zo, scale), out, a, b, n);
}
// s1 is applied before the floor and s2 after it, so the two words cannot be swapped or merged.
void floor_divide_u8(std::uint8_t *out, const std::uint8_t *a, const std::uint8_t *b, std::int32_t n, std::uint32_t zp,
                     std::uint32_t zo, std::uint32_t s1, std::uint32_t s2) {
    run(FloorDivU8(zp, zo, s1, s2), out, a, b, n);
}
void divide_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::int32_t n, std::uint32_t zp,
                std::uint32_t zo, std::uint32_t scale) {
    run(DivU16(zp, zo, scale), out, a, b, n);
}
void floor_divide_u16(std::uint16_t *out, const std::uint16_t *a, const std::uint16_t *b, std::int32_t n,
                      std::uint32_t zp, std::uint32_t zo, std::uint32_t s1, std::uint32_t s2) {
    run(FloorDivU16(zp, zo, s1, s2), out, a, b, n);
}

} // namespace kxn::divide::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
