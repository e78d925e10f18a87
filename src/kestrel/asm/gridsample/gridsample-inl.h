// Per-target bodies of the integer grid-sampling blends and the nearest rounding (gridsample.h states the
// arithmetic). Included only by the kernel dispatch, once per target.
//
// Every sum of a blend pass is at most 65535 x 65536 + 32768, so each pass is whole 32-bit lanes: the codes
// are widened on load, multiplied by the weights in 32 bits, rounded by the shift and narrowed on store. The
// channels past the last whole vector take the same steps one at a time.

#if defined(KXN_ASM_GRIDSAMPLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_GRIDSAMPLE_INL_H_
#undef KXN_ASM_GRIDSAMPLE_INL_H_
#else
#define KXN_ASM_GRIDSAMPLE_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::gridsample::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace detail {

using DU = hn::ScalableTag<std::uint32_t>;
using DI = hn::RebindToSigned<DU>;
using DH = hn::Rebind<std::uint16_t, DU>;
using DB = hn::Rebind<std::uint8_t, DU>;
using VU = hn::Vec<DU>;

inline std::uint32_t weight0(std::uint32_t f) {
    return f == 0 ? 65535u : 65536u - f;
}
inline std::uint32_t r16(std::uint32_t a) {
    const std::uint32_t r = (a + 32768u) >> 16;
    return r > 65535u ? 65535u : r;
}

// R16(p w0 + q w1) in every lane.
HWY_INLINE VU pass(VU p, VU q, VU w0, VU w1) {
    const DU du;
    const VU r = hn::ShiftRight<16>(hn::Add(hn::Add(hn::Mul(p, w0), hn::Mul(q, w1)), hn::Set(du, 32768u)));
    return hn::Min(r, hn::Set(du, 65535u));
}
HWY_INLINE VU load16(const std::uint16_t *p) {
    return hn::PromoteTo(DU(), hn::LoadU(DH(), p));
}
HWY_INLINE VU load8(const std::uint8_t *p) {
    return hn::PromoteTo(DU(), hn::LoadU(DB(), p));
}
// Lanes of at most 65535 (16-bit) or 255 (8-bit), narrowed through the signed lanes the demotion takes.
HWY_INLINE void store16(std::uint16_t *p, VU v) {
    hn::StoreU(hn::DemoteTo(DH(), hn::BitCast(DI(), v)), DH(), p);
}
HWY_INLINE void store8(std::uint8_t *p, VU v) {
    hn::StoreU(hn::DemoteTo(DB(), hn::BitCast(DI(), v)), DB(), p);
}

} // namespace detail

inline void gridsample_blend_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *p00, const std::uint16_t *p10,
                                 const std::uint16_t *p01, const std::uint16_t *p11, std::uint32_t n, std::uint16_t fx,
                                 std::uint16_t fy) {
    using namespace detail;
    const DU du;
    const std::size_t N = hn::Lanes(du);
    const std::uint32_t wx0 = weight0(fx), wy0 = weight0(fy);
    const VU vx0 = hn::Set(du, wx0), vx1 = hn::Set(du, fx), vy0 = hn::Set(du, wy0), vy1 = hn::Set(du, fy);
    std::size_t c = 0;
    for (; c + N <= n; c += N) {
        const VU top = pass(load16(p00 + c), load16(p10 + c), vx0, vx1);
        const VU bottom = pass(load16(p01 + c), load16(p11 + c), vx0, vx1);
        store16(out + c, pass(top, bottom, vy0, vy1));
    }
    for (; c < n; ++c) {
        const std::uint32_t top = r16(p00[c] * wx0 + p10[c] * fx), bottom = r16(p01[c] * wx0 + p11[c] * fx);
        out[c] = static_cast<std::uint16_t>(r16(top * wy0 + bottom * fy));
    }
}

inline void gridsample_blend_u8(std::uint8_t *HWY_RESTRICT out, const std::uint8_t *p00, const std::uint8_t *p10,
                                const std::uint8_t *p01, const std::uint8_t *p11, std::uint32_t n, std::uint16_t fx,
                                std::uint16_t fy) {
    using namespace detail;
    const DU du;
    const std::size_t N = hn::Lanes(du);
    const std::uint32_t fh = fx >> 8u, gh = 256u - fh, wy0 = weight0(fy);
    const VU vh0 = hn::Set(du, gh), vh1 = hn::Set(du, fh), vy0 = hn::Set(du, wy0), vy1 = hn::Set(du, fy);
    std::size_t c = 0;
    for (; c + N <= n; c += N) {
        // The horizontal pass is exact (at most 255 x 256): no rounding until the vertical one.
        const VU top = hn::Add(hn::Mul(load8(p00 + c), vh0), hn::Mul(load8(p10 + c), vh1));
        const VU bottom = hn::Add(hn::Mul(load8(p01 + c), vh0), hn::Mul(load8(p11 + c), vh1));
        const VU m = pass(top, bottom, vy0, vy1);
        store8(out + c, hn::Min(hn::ShiftRight<8>(hn::Add(m, hn::Set(du, 128u))), hn::Set(du, 255u)));
    }
    for (; c < n; ++c) {
        const std::uint32_t top = p00[c] * gh + p10[c] * fh, bottom = p01[c] * gh + p11[c] * fh;
        const std::uint32_t m = (r16(top * wy0 + bottom * fy) + 128u) >> 8;
        out[c] = static_cast<std::uint8_t>(m > 255u ? 255u : m);
    }
}

inline void gridsample_blend3_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *const *p, std::uint32_t n,
                                  std::uint16_t fx, std::uint16_t fy, std::uint16_t fz) {
    using namespace detail;
    const DU du;
    const std::size_t N = hn::Lanes(du);
    const std::uint32_t x0 = weight0(fx), y0 = weight0(fy), z0 = weight0(fz);
    const VU vx0 = hn::Set(du, x0), vx1 = hn::Set(du, fx), vy0 = hn::Set(du, y0), vy1 = hn::Set(du, fy),
             vz0 = hn::Set(du, z0), vz1 = hn::Set(du, fz);
    const std::uint16_t *q[8];
    for (int k = 0; k < 8; ++k)
        q[k] = p[k];
    std::size_t c = 0;
    for (; c + N <= n; c += N) {
        const VU a0 = pass(load16(q[0] + c), load16(q[1] + c), vx0, vx1);
        const VU a1 = pass(load16(q[2] + c), load16(q[3] + c), vx0, vx1);
        const VU a2 = pass(load16(q[4] + c), load16(q[5] + c), vx0, vx1);
        const VU a3 = pass(load16(q[6] + c), load16(q[7] + c), vx0, vx1);
        const VU b0 = pass(a0, a1, vy0, vy1), b1 = pass(a2, a3, vy0, vy1);
        store16(out + c, pass(b0, b1, vz0, vz1));
    }
    for (; c < n; ++c) {
        const std::uint32_t a0 = r16(q[0][c] * x0 + q[1][c] * fx), a1 = r16(q[2][c] * x0 + q[3][c] * fx);
        const std::uint32_t a2 = r16(q[4][c] * x0 + q[5][c] * fx), a3 = r16(q[6][c] * x0 + q[7][c] * fx);
        const std::uint32_t b0 = r16(a0 * y0 + a1 * fy), b1 = r16(a2 * y0 + a3 * fy);
        out[c] = static_cast<std::uint16_t>(r16(b0 * z0 + b1 * fz));
    }
}

inline void gridsample_nearest_round(std::int32_t *HWY_RESTRICT out, const std::int32_t *HWY_RESTRICT idx,
                                     const std::uint16_t *HWY_RESTRICT frac, std::uint32_t n) {
    using namespace detail;
    const DI di;
    const std::size_t N = hn::Lanes(di);
    const auto half = hn::Set(di, 32768), one = hn::Set(di, 1), top = hn::Set(di, INT32_MAX);
    std::size_t k = 0;
    for (; k + N <= n; k += N) {
        const auto i = hn::LoadU(di, idx + k);
        const auto f = hn::BitCast(di, load16(frac + k));
        const auto odd = hn::Eq(hn::And(i, one), one);
        const auto up = hn::Or(hn::Gt(f, half), hn::And(hn::Eq(f, half), odd));
        hn::StoreU(hn::IfThenElse(hn::AndNot(hn::Eq(i, top), up), hn::Add(i, one), i), di, out + k);
    }
    for (; k < n; ++k) {
        const bool up = frac[k] > 32768u || (frac[k] == 32768u && (idx[k] & 1) != 0);
        out[k] = up && idx[k] != INT32_MAX ? idx[k] + 1 : idx[k];
    }
}

} // namespace kxn::gridsample::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
