// Per-target bodies of the grid-sampling kernels: the coordinate steps, the blends, the nearest roundings and
// the nearest forms' row moves (gridsample.h states the arithmetic). Included only by the kernel dispatch, once
// per target.
//
// Every sum of a blend pass is at most 65535 x 65536, so each pass stays in 16-bit lanes: the low and high
// halves of its products, the carry between them and the rounding bit give the rounded sum exactly (8-bit
// codes widened on load, narrowed on store). The channels past the last whole vector take the same steps one
// at a time; the row forms take a step's positions in one call. The coordinate step forms its
// products (grid offset by multiplier, fraction by reflection span) in 64-bit lanes, even and odd positions
// apart, holds them to 32 bits and meets again in 32-bit lanes for the padding; codes in pairs are split by
// an interleaved load, other strides and a last vector gathered into a vector's worth first. Its scalar target is the
// reference.

#if defined(KXN_ASM_GRIDSAMPLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_GRIDSAMPLE_INL_H_
#undef KXN_ASM_GRIDSAMPLE_INL_H_
#else
#define KXN_ASM_GRIDSAMPLE_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/exact_bytes-inl.h"
#include "gridsample/gridsample.h"
#include "hwy/highway.h"
#include "kxn/float16.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::gridsample::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace detail {

using DU = hn::ScalableTag<std::uint32_t>;
using DI = hn::RebindToSigned<DU>;
using DW = hn::ScalableTag<std::uint16_t>;
using DB = hn::Rebind<std::uint8_t, DW>;
using VW = hn::Vec<DW>;

inline std::uint32_t weight0(std::uint32_t f) {
    return f == 0 ? 65535u : 65536u - f;
}
inline std::uint32_t r16(std::uint32_t a) {
    const std::uint32_t r = (a + 32768u) >> 16;
    return r > 65535u ? 65535u : r;
}

// R16(p w0 + q w1) in every 16-bit lane, for weights with w0 + w1 <= 65536 (every blend's): the sum is at most
// 65535 x 65536, so the result is the products' high halves, the carry out of their low halves and the low
// sum's rounding bit, and fits 16 bits without the clamp.
HWY_INLINE VW pass(VW p, VW q, VW w0, VW w1) {
    const DW d;
    const VW lo1 = hn::Mul(p, w0), lo = hn::Add(lo1, hn::Mul(q, w1));
    const VW hi = hn::Add(hn::MulHigh(p, w0), hn::MulHigh(q, w1));
    // A carry's mask is all ones: -1.
    return hn::Add(hn::Sub(hi, hn::VecFromMask(d, hn::Lt(lo, lo1))), hn::ShiftRight<15>(lo));
}
HWY_INLINE VW load16(const std::uint16_t *p) {
    return hn::LoadU(DW(), p);
}
HWY_INLINE VW load8(const std::uint8_t *p) {
    return hn::PromoteTo(DW(), hn::LoadU(DB(), p));
}
// 16-bit values in 32-bit lanes.
HWY_INLINE hn::Vec<DU> widen16(const std::uint16_t *p) {
    return hn::PromoteTo(DU(), hn::LoadU(hn::Rebind<std::uint16_t, DU>(), p));
}
HWY_INLINE void store16(std::uint16_t *p, VW v) {
    hn::StoreU(v, DW(), p);
}
// Lanes of at most 255, narrowed through the signed lanes the demotion takes.
HWY_INLINE void store8(std::uint8_t *p, VW v) {
    hn::StoreU(hn::DemoteTo(DB(), hn::BitCast(hn::RebindToSigned<DW>(), v)), DB(), p);
}

// Per-lane weights: fractions f give min(65536 - f, 65535), that is -f, or all ones for 0.
HWY_INLINE VW weight0(VW f) {
    const DW d;
    return hn::Or(hn::Sub(hn::Zero(d), f), hn::VecFromMask(d, hn::Eq(f, hn::Zero(d))));
}
// The 16-bit blend of corner vectors (x0, y0), (x1, y0), (x0, y1), (x1, y1) by the weights of x, then of y.
HWY_INLINE VW bilinear16(VW p00, VW p10, VW p01, VW p11, VW x0, VW x1, VW y0, VW y1) {
    return pass(pass(p00, p10, x0, x1), pass(p01, p11, x0, x1), y0, y1);
}
// The 8-bit blend by the horizontal weights (256 - fh, fh), then those of y: the horizontal pass is exact (at
// most 255 x 256), with no rounding until the vertical one, whose R16 is then at most 65280, so the last
// rounding is at most 255 without the clamp.
HWY_INLINE VW bilinear8(VW p00, VW p10, VW p01, VW p11, VW h0, VW h1, VW y0, VW y1) {
    const DW d;
    const VW top = hn::Add(hn::Mul(p00, h0), hn::Mul(p10, h1)), bottom = hn::Add(hn::Mul(p01, h0), hn::Mul(p11, h1));
    return hn::ShiftRight<8>(hn::Add(pass(top, bottom, y0, y1), hn::Set(d, std::uint16_t{128})));
}

// One position's blends of n channels; the channels past the last whole vector take the same steps one at a
// time.
HWY_INLINE void row16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *p00, const std::uint16_t *p10,
                      const std::uint16_t *p01, const std::uint16_t *p11, std::size_t n, std::uint16_t fx,
                      std::uint16_t fy) {
    const DW d;
    const std::size_t N = hn::Lanes(d);
    const std::uint32_t wx0 = weight0(fx), wy0 = weight0(fy);
    const VW vx0 = hn::Set(d, static_cast<std::uint16_t>(wx0)), vx1 = hn::Set(d, fx),
             vy0 = hn::Set(d, static_cast<std::uint16_t>(wy0)), vy1 = hn::Set(d, fy);
    std::size_t c = 0;
    for (; c + N <= n; c += N)
        store16(out + c,
                bilinear16(load16(p00 + c), load16(p10 + c), load16(p01 + c), load16(p11 + c), vx0, vx1, vy0, vy1));
    for (; c < n; ++c) {
        const std::uint32_t top = r16(p00[c] * wx0 + p10[c] * std::uint32_t{fx}),
                            bottom = r16(p01[c] * wx0 + p11[c] * std::uint32_t{fx});
        out[c] = static_cast<std::uint16_t>(r16(top * wy0 + bottom * fy));
    }
}

HWY_INLINE void row8(std::uint8_t *HWY_RESTRICT out, const std::uint8_t *p00, const std::uint8_t *p10,
                     const std::uint8_t *p01, const std::uint8_t *p11, std::size_t n, std::uint16_t fx,
                     std::uint16_t fy) {
    const DW d;
    const std::size_t N = hn::Lanes(d);
    const std::uint32_t fh = fx >> 8u, gh = 256u - fh, wy0 = weight0(fy);
    const VW vh0 = hn::Set(d, static_cast<std::uint16_t>(gh)), vh1 = hn::Set(d, static_cast<std::uint16_t>(fh)),
             vy0 = hn::Set(d, static_cast<std::uint16_t>(wy0)), vy1 = hn::Set(d, fy);
    std::size_t c = 0;
    for (; c + N <= n; c += N)
        store8(out + c, bilinear8(load8(p00 + c), load8(p10 + c), load8(p01 + c), load8(p11 + c), vh0, vh1, vy0, vy1));
    for (; c < n; ++c) {
        const std::uint32_t top = p00[c] * gh + p10[c] * fh, bottom = p01[c] * gh + p11[c] * fh;
        const std::uint32_t m = (r16(top * wy0 + bottom * fy) + 128u) >> 8;
        out[c] = static_cast<std::uint8_t>(m > 255u ? 255u : m);
    }
}

// The corners (x0, y0), (x1, y0), (x0, y1), (x1, y1) of a position in the image, or its outside row for those
// not in it.
template <typename E>
HWY_INLINE void corners(const kxn::gridsample_image &im, std::int32_t x, std::int32_t y, const E **p) {
    const auto *base = static_cast<const E *>(im.pixels), *outside = static_cast<const E *>(im.outside);
    const std::int64_t W = im.width, H = im.height, D = im.depth, x1 = std::int64_t{x} + 1, y1 = std::int64_t{y} + 1;
    const auto in = [](std::int64_t v, std::int64_t size) {
        return static_cast<std::uint64_t>(v) < std::uint64_t(size);
    };
    const bool ix0 = in(x, W), ix1 = in(x1, W), iy0 = in(y, H), iy1 = in(y1, H);
    const std::int64_t at = (std::int64_t{y} * W + x) * D, row = W * D;
    p[0] = ix0 && iy0 ? base + at : outside;
    p[1] = ix1 && iy0 ? base + at + D : outside;
    p[2] = ix0 && iy1 ? base + at + row : outside;
    p[3] = ix1 && iy1 ? base + at + row + D : outside;
}

// Positions of fewer channels than a vector holds, side by side in kPackLanes lanes: lane l of a group
// carries channel l mod D of position l / D, which is where the output takes it. The group's corner channels
// and fractions are copied into lanes, and one lane blend (lanes: out, corners, fx, fy, count) takes them in
// whole vectors, with no lane left to the element steps; the group's own lanes are kept.
inline constexpr unsigned kPackLanes = 64;

template <typename E, typename F, class Lanes>
HWY_INLINE void rows_packed(E *HWY_RESTRICT out, const kxn::gridsample_image &im, const std::int32_t *ix,
                            const std::int32_t *iy, const F *fx, const F *fy, std::uint32_t n, const Lanes &lanes) {
    const unsigned D = im.depth, G = kPackLanes / D;
    // Lanes past a group's own hold zeros or an earlier group's values: finite codes, blended and dropped.
    E c[4][kPackLanes] = {}, blended[kPackLanes];
    F lx[kPackLanes] = {}, ly[kPackLanes] = {};
    const E *cp[4] = {c[0], c[1], c[2], c[3]};
    for (std::uint32_t k0 = 0; k0 < n; k0 += G) {
        const unsigned m = n - k0 < G ? n - k0 : G;
        for (unsigned k = 0; k < m; ++k) {
            const E *p[4];
            corners(im, ix[k0 + k], iy[k0 + k], p);
            const unsigned l0 = k * D;
            for (unsigned ch = 0; ch < D; ++ch) {
                for (unsigned j = 0; j < 4; ++j)
                    c[j][l0 + ch] = p[j][ch];
                lx[l0 + ch] = fx[k0 + k];
                ly[l0 + ch] = fy[k0 + k];
            }
        }
        // Up to a multiple of 32 lanes, a whole number of vectors on every target.
        lanes(blended, cp, lx, ly, (m * D + 31) / 32 * 32);
        std::memcpy(out + std::size_t(k0) * D, blended, sizeof(E) * m * D);
    }
}
} // namespace detail

inline void gridsample_blend_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *p00, const std::uint16_t *p10,
                                 const std::uint16_t *p01, const std::uint16_t *p11, std::uint32_t n, std::uint16_t fx,
                                 std::uint16_t fy) {
    detail::row16(out, p00, p10, p01, p11, n, fx, fy);
}

inline void gridsample_blend_u8(std::uint8_t *HWY_RESTRICT out, const std::uint8_t *p00, const std::uint8_t *p10,
                                const std::uint8_t *p01, const std::uint8_t *p11, std::uint32_t n, std::uint16_t fx,
                                std::uint16_t fy) {
    detail::row8(out, p00, p10, p01, p11, n, fx, fy);
}

inline void gridsample_blend3_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *const *p, std::uint32_t n,
                                  std::uint16_t fx, std::uint16_t fy, std::uint16_t fz) {
    using namespace detail;
    const DW d;
    const std::size_t N = hn::Lanes(d);
    const std::uint32_t x0 = weight0(fx), y0 = weight0(fy), z0 = weight0(fz);
    const VW vx0 = hn::Set(d, static_cast<std::uint16_t>(x0)), vx1 = hn::Set(d, fx),
             vy0 = hn::Set(d, static_cast<std::uint16_t>(y0)), vy1 = hn::Set(d, fy),
             vz0 = hn::Set(d, static_cast<std::uint16_t>(z0)), vz1 = hn::Set(d, fz);
    const std::uint16_t *q[8];
    for (int k = 0; k < 8; ++k)
        q[k] = p[k];
    std::size_t c = 0;
    for (; c + N <= n; c += N) {
        const VW a0 = pass(load16(q[0] + c), load16(q[1] + c), vx0, vx1);
        const VW a1 = pass(load16(q[2] + c), load16(q[3] + c), vx0, vx1);
        const VW a2 = pass(load16(q[4] + c), load16(q[5] + c), vx0, vx1);
        const VW a3 = pass(load16(q[6] + c), load16(q[7] + c), vx0, vx1);
        const VW b0 = pass(a0, a1, vy0, vy1), b1 = pass(a2, a3, vy0, vy1);
        store16(out + c, pass(b0, b1, vz0, vz1));
    }
    for (; c < n; ++c) {
        const std::uint32_t a0 = r16(q[0][c] * x0 + q[1][c] * std::uint32_t{fx}),
                            a1 = r16(q[2][c] * x0 + q[3][c] * std::uint32_t{fx});
        const std::uint32_t a2 = r16(q[4][c] * x0 + q[5][c] * std::uint32_t{fx}),
                            a3 = r16(q[6][c] * x0 + q[7][c] * std::uint32_t{fx});
        const std::uint32_t b0 = r16(a0 * y0 + a1 * fy), b1 = r16(a2 * y0 + a3 * fy);
        out[c] = static_cast<std::uint16_t>(r16(b0 * z0 + b1 * fz));
    }
}

inline void gridsample_lanes_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *const *corners,
                                 const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    using namespace detail;
    const DW d;
    const std::size_t N = hn::Lanes(d);
    const std::uint16_t *p00 = corners[0], *p10 = corners[1], *p01 = corners[2], *p11 = corners[3];
    std::size_t l = 0;
    for (; l + N <= n; l += N) {
        const VW vx1 = load16(fx + l), vy1 = load16(fy + l);
        store16(out + l, bilinear16(load16(p00 + l), load16(p10 + l), load16(p01 + l), load16(p11 + l), weight0(vx1),
                                    vx1, weight0(vy1), vy1));
    }
    for (; l < n; ++l)
        row16(out + l, p00 + l, p10 + l, p01 + l, p11 + l, 1, fx[l], fy[l]);
}

inline void gridsample_lanes_u8(std::uint8_t *HWY_RESTRICT out, const std::uint8_t *const *corners,
                                const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    using namespace detail;
    const DW d;
    const std::size_t N = hn::Lanes(d);
    const std::uint8_t *p00 = corners[0], *p10 = corners[1], *p01 = corners[2], *p11 = corners[3];
    std::size_t l = 0;
    for (; l + N <= n; l += N) {
        const VW vh1 = hn::ShiftRight<8>(load16(fx + l)), vh0 = hn::Sub(hn::Set(d, std::uint16_t{256}), vh1);
        const VW vy1 = load16(fy + l);
        store8(out + l,
               bilinear8(load8(p00 + l), load8(p10 + l), load8(p01 + l), load8(p11 + l), vh0, vh1, weight0(vy1), vy1));
    }
    for (; l < n; ++l)
        row8(out + l, p00 + l, p10 + l, p01 + l, p11 + l, 1, fx[l], fy[l]);
}

namespace detail {

// A step's positions in one call: each its corners' rows, then the blend (row) of its channels; positions of
// fewer channels than `pack` side by side in lanes (lanes).
template <typename E, typename F, class Row, class Lanes>
HWY_INLINE void rows(E *HWY_RESTRICT out, const kxn::gridsample_image *image, const std::int32_t *ix,
                     const std::int32_t *iy, const F *fx, const F *fy, std::uint32_t n, std::size_t pack,
                     const Row &row, const Lanes &lanes) {
    // A copy: the stores may not change it, so its words stay in registers.
    const kxn::gridsample_image im = *image;
    const std::size_t D = im.depth;
    if (D < pack) return rows_packed(out, im, ix, iy, fx, fy, n, lanes);
    for (std::uint32_t k = 0; k < n; ++k) {
        const E *p[4];
        corners(im, ix[k], iy[k], p);
        row(out + k * D, p[0], p[1], p[2], p[3], D, fx[k], fy[k]);
    }
}

} // namespace detail

namespace detail {

// Positions per chunk of the table forms, and whether an image's byte offsets stay below 2^31 (so 32-bit
// lanes hold them).
inline constexpr unsigned kTableChunk = 64;

inline bool table_fits(const kxn::gridsample_image &im, std::size_t elem) {
    return std::uint64_t{im.width} * im.height * im.depth * elem < (std::uint64_t{1} << 31);
}

} // namespace detail

#if HWY_TARGET != HWY_SCALAR
namespace detail {

// The integer row forms a chunk of positions at a time: first, for every position, its four corners'
// addresses (the outside row's for those not in the image) and its weights, worked out for a vector of
// positions at once in 32-bit lanes; then each position's channels blended in whole vectors with nothing
// left to decide. Byte offsets in 32-bit lanes need an image of fewer than 2^31 bytes.

template <typename E> struct CornerTable {
    // Addresses as integers: stored from 64-bit lanes.
    alignas(64) std::uintptr_t p[4][kTableChunk];
    // Per position: the horizontal weights (8-bit: 256 - fx / 256 and fx / 256; 16-bit: weight0(fx) and fx),
    // then weight0(fy) and fy.
    alignas(64) std::uint16_t w[4][kTableChunk];
};

// The addresses of a vector of byte offsets (-1: not in the image, the outside row's address) into dst.
HWY_INLINE void store_addresses(std::uintptr_t *dst, hn::Vec<DI> o, const void *pixels, const void *outside) {
    const hn::Half<DI> dh;
    const hn::Rebind<std::int64_t, decltype(dh)> d64;
    const auto base = hn::Set(d64, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pixels)));
    const auto out = hn::Set(d64, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(outside)));
    const auto lo = hn::PromoteTo(d64, hn::LowerHalf(dh, o)), hi = hn::PromoteTo(d64, hn::UpperHalf(dh, o));
    const auto zero = hn::Zero(d64);
    auto *q = reinterpret_cast<std::int64_t *>(dst);
    hn::StoreU(hn::IfThenElse(hn::Lt(lo, zero), out, hn::Add(base, lo)), d64, q);
    hn::StoreU(hn::IfThenElse(hn::Lt(hi, zero), out, hn::Add(base, hi)), d64, q + hn::Lanes(d64));
}

// Positions k0 .. k0 + m - 1 of the chunk into its table: whole vectors of positions in lanes, the last
// partial one through the scalar corner step.
template <typename E>
HWY_INLINE void fill_table(CornerTable<E> &t, const kxn::gridsample_image &im, const std::int32_t *ix,
                           const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, unsigned m) {
    const DI di;
    const std::size_t N = hn::Lanes(di);
    const auto W = hn::Set(di, static_cast<std::int32_t>(im.width)),
               H = hn::Set(di, static_cast<std::int32_t>(im.height)), none = hn::Set(di, -1);
    const auto D = hn::Set(di, static_cast<std::int32_t>(im.depth * sizeof(E))),
               row = hn::Set(di, static_cast<std::int32_t>(std::size_t(im.width) * im.depth * sizeof(E)));
    const auto in = [&](hn::Vec<DI> v, hn::Vec<DI> size) { return hn::And(hn::Gt(v, none), hn::Lt(v, size)); };
    // An offset, or the outside row's address where the corner is not in the image.
    const auto put = [&](std::uintptr_t *dst, hn::Vec<DI> off, hn::Mask<DI> inside) {
        store_addresses(dst, hn::IfThenElse(inside, off, none), im.pixels, im.outside);
    };
    unsigned k = 0;
    for (; k + N <= m; k += N) {
        const auto x = hn::LoadU(di, ix + k), y = hn::LoadU(di, iy + k);
        const auto one = hn::Set(di, 1);
        // Lanes wrap: x + 1 of the largest index is negative, so outside; the offsets of corners in the image
        // are below 2^31 and come out exactly.
        const auto x1 = hn::BitCast(di, hn::Add(hn::BitCast(DU(), x), hn::BitCast(DU(), one)));
        const auto y1 = hn::BitCast(di, hn::Add(hn::BitCast(DU(), y), hn::BitCast(DU(), one)));
        const auto ux = hn::BitCast(DU(), x), uy = hn::BitCast(DU(), y);
        const auto at =
            hn::BitCast(di, hn::Add(hn::Mul(uy, hn::BitCast(DU(), row)), hn::Mul(ux, hn::BitCast(DU(), D))));
        const auto at1 = hn::BitCast(di, hn::Add(hn::BitCast(DU(), at), hn::BitCast(DU(), row)));
        const auto ix0 = in(x, W), ix1 = in(x1, W), iy0 = in(y, H), iy1 = in(y1, H);
        put(t.p[0] + k, at, hn::And(ix0, iy0));
        put(t.p[1] + k, hn::Add(at, D), hn::And(ix1, iy0));
        put(t.p[2] + k, at1, hn::And(ix0, iy1));
        put(t.p[3] + k, hn::Add(at1, D), hn::And(ix1, iy1));
    }
    for (; k < m; ++k) {
        const E *p[4];
        corners(im, ix[k], iy[k], p);
        for (unsigned j = 0; j < 4; ++j)
            t.p[j][k] = reinterpret_cast<std::uintptr_t>(p[j]);
    }
    const DW dw;
    const std::size_t NW = hn::Lanes(dw);
    k = 0;
    for (; k + NW <= m; k += NW) {
        const VW x1 = load16(fx + k), y1 = load16(fy + k);
        if constexpr (sizeof(E) == 1) {
            const VW h1 = hn::ShiftRight<8>(x1);
            hn::Store(hn::Sub(hn::Set(dw, std::uint16_t{256}), h1), dw, t.w[0] + k);
            hn::Store(h1, dw, t.w[1] + k);
        } else {
            hn::Store(weight0(x1), dw, t.w[0] + k);
            hn::Store(x1, dw, t.w[1] + k);
        }
        hn::Store(weight0(y1), dw, t.w[2] + k);
        hn::Store(y1, dw, t.w[3] + k);
    }
    for (; k < m; ++k) {
        t.w[0][k] = static_cast<std::uint16_t>(sizeof(E) == 1 ? 256u - (fx[k] >> 8u) : weight0(fx[k]));
        t.w[1][k] = static_cast<std::uint16_t>(sizeof(E) == 1 ? fx[k] >> 8u : fx[k]);
        t.w[2][k] = static_cast<std::uint16_t>(weight0(fy[k]));
        t.w[3][k] = fy[k];
    }
}

// One channel vector of a position from its corners and weights.
template <typename E> HWY_INLINE void blend_vec(E *out, const E *const *p, std::size_t c, const VW *w) {
    if constexpr (sizeof(E) == 1)
        store8(out + c,
               bilinear8(load8(p[0] + c), load8(p[1] + c), load8(p[2] + c), load8(p[3] + c), w[0], w[1], w[2], w[3]));
    else
        store16(out + c, bilinear16(load16(p[0] + c), load16(p[1] + c), load16(p[2] + c), load16(p[3] + c), w[0], w[1],
                                    w[2], w[3]));
}

// The chunk's m positions of D channels from the table; V whole vectors per position when known (0: D / N of
// them, then the channels left one at a time).
template <unsigned V, typename E>
HWY_INLINE void blend_table(E *HWY_RESTRICT out, const CornerTable<E> &t, const std::uint16_t *fx,
                            const std::uint16_t *fy, unsigned m, std::size_t D) {
    const DW d;
    const std::size_t N = hn::Lanes(d);
    for (unsigned k = 0; k < m; ++k, out += D) {
        const E *p[4] = {reinterpret_cast<const E *>(t.p[0][k]), reinterpret_cast<const E *>(t.p[1][k]),
                         reinterpret_cast<const E *>(t.p[2][k]), reinterpret_cast<const E *>(t.p[3][k])};
        const VW w[4] = {hn::Set(d, t.w[0][k]), hn::Set(d, t.w[1][k]), hn::Set(d, t.w[2][k]), hn::Set(d, t.w[3][k])};
        if constexpr (V != 0) {
            for (unsigned v = 0; v < V; ++v)
                blend_vec(out, p, v * N, w);
        } else {
            std::size_t c = 0;
            for (; c + N <= D; c += N)
                blend_vec(out, p, c, w);
            if (c < D) {
                if constexpr (sizeof(E) == 1)
                    row8(out + c, p[0] + c, p[1] + c, p[2] + c, p[3] + c, D - c, fx[k], fy[k]);
                else
                    row16(out + c, p[0] + c, p[1] + c, p[2] + c, p[3] + c, D - c, fx[k], fy[k]);
            }
        }
    }
}

// The row forms of at least a vector of channels through the table, chunk by chunk.
template <typename E>
HWY_INLINE void rows_table(E *HWY_RESTRICT out, const kxn::gridsample_image &im, const std::int32_t *ix,
                           const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    CornerTable<E> t;
    const std::size_t D = im.depth, N = hn::Lanes(DW());
    for (std::uint32_t k0 = 0; k0 < n; k0 += kTableChunk) {
        const unsigned m = n - k0 < kTableChunk ? n - k0 : kTableChunk;
        fill_table(t, im, ix + k0, iy + k0, fx + k0, fy + k0, m);
        E *o = out + std::size_t(k0) * D;
        if (D == N)
            blend_table<1>(o, t, fx + k0, fy + k0, m, D);
        else if (D == 2 * N)
            blend_table<2>(o, t, fx + k0, fy + k0, m, D);
        else
            blend_table<0>(o, t, fx + k0, fy + k0, m, D);
    }
}

} // namespace detail
#endif

inline void gridsample_rows_u16(std::uint16_t *HWY_RESTRICT out, const kxn::gridsample_image *image,
                                const std::int32_t *ix, const std::int32_t *iy, const std::uint16_t *fx,
                                const std::uint16_t *fy, std::uint32_t n) {
#if HWY_TARGET != HWY_SCALAR
    if (image->depth >= hn::Lanes(detail::DW()) && detail::table_fits(*image, 2))
        return detail::rows_table(out, *image, ix, iy, fx, fy, n);
#endif
    detail::rows(out, image, ix, iy, fx, fy, n, hn::Lanes(detail::DW()), detail::row16, gridsample_lanes_u16);
}

inline void gridsample_rows_u8(std::uint8_t *HWY_RESTRICT out, const kxn::gridsample_image *image,
                               const std::int32_t *ix, const std::int32_t *iy, const std::uint16_t *fx,
                               const std::uint16_t *fy, std::uint32_t n) {
#if HWY_TARGET != HWY_SCALAR
    if (image->depth >= hn::Lanes(detail::DW()) && detail::table_fits(*image, 1))
        return detail::rows_table(out, *image, ix, iy, fx, fy, n);
#endif
    detail::rows(out, image, ix, iy, fx, fy, n, hn::Lanes(detail::DW()), detail::row8, gridsample_lanes_u8);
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
        const auto f = hn::BitCast(di, widen16(frac + k));
        const auto odd = hn::Eq(hn::And(i, one), one);
        const auto up = hn::Or(hn::Gt(f, half), hn::And(hn::Eq(f, half), odd));
        hn::StoreU(hn::IfThenElse(hn::AndNot(hn::Eq(i, top), up), hn::Add(i, one), i), di, out + k);
    }
    for (; k < n; ++k) {
        const bool up = frac[k] > 32768u || (frac[k] == 32768u && (idx[k] & 1) != 0);
        out[k] = up && idx[k] != INT32_MAX ? idx[k] + 1 : idx[k];
    }
}

#if HWY_TARGET != HWY_SCALAR
namespace detail {

using D64 = hn::Repartition<std::int64_t, DI>;
using V32 = hn::Vec<DI>;
using V64 = hn::Vec<D64>;

HWY_INLINE V64 clamp32(V64 v) {
    const D64 d;
    return hn::Min(hn::Max(v, hn::Set(d, std::int64_t{INT32_MIN})), hn::Set(d, std::int64_t{INT32_MAX}));
}
// The 64-bit products a x b of the even lanes, then of the odd lanes.
HWY_INLINE void products(V32 a, V32 b, V64 &even, V64 &odd) {
    even = hn::MulEven(a, b);
    odd = hn::MulEven(hn::Shuffle2301(a), hn::Shuffle2301(b));
}
// Lanes already in the 32-bit range, back in 32-bit lanes in their order.
HWY_INLINE V32 join(V64 even, V64 odd) {
    const DI di;
    return hn::OddEven(hn::BitCast(di, hn::ShiftLeft<32>(odd)), hn::BitCast(di, even));
}

// The integer parts and fractions of 16.16 coordinates r under the border clamp.
HWY_INLINE void clamp_border(V32 r, V32 last, V32 &i, V32 &f) {
    const DI di;
    const V32 k = hn::ShiftRight<16>(r), zero = hn::Zero(di);
    const auto edge = hn::Or(hn::Lt(k, zero), hn::Not(hn::Lt(k, last)));
    f = hn::IfThenZeroElse(edge, hn::And(r, hn::Set(di, 0xFFFF)));
    i = hn::Max(hn::Min(k, last), zero);
}

// Whether an axis' steps stay in the 32-bit range for every grid offset in [s_lo, s_hi]: the mapped value
// (its rounded product, then the sum), and under reflection the span's product and both edges' sums. The
// value is monotonic in the offset, so its ends bound it. Then no step saturates, and 32-bit lanes that wrap
// give the 64-bit steps' results exactly.
template <bool Q15>
inline bool steps_fit32(const kxn::gridsample_axis &a, std::int32_t padding, std::int64_t s_lo, std::int64_t s_hi) {
    const auto fits = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    const auto product = [&](std::int64_t s) {
        // An arithmetic shift: the floor, as the reference rounds.
        return Q15 ? (2 * s * a.mul + 32768) >> 16 : s * a.mul;
    };
    const std::int64_t p0 = product(s_lo), p1 = product(s_hi);
    if (!fits(p0) || !fits(p1) || !fits(p0 + a.add) || !fits(p1 + a.add)) return false;
    if (padding != 2) return true;
    // The fraction (below 2^16) times the span in 32 bits, then its eighth added to the low edge or taken from
    // the high one.
    if (a.span < -32767 || a.span > 32767) return false;
    const std::int64_t t = (std::int64_t{65535} * a.span) >> 3, t_lo = t < 0 ? t : 0, t_hi = t < 0 ? 0 : t;
    return fits(a.low + t_lo) && fits(a.low + t_hi) && fits(a.high - t_lo) && fits(a.high - t_hi);
}

// One vector of coordinates from signed grid offsets s. Fit32: the axis' steps stay in 32 bits (steps_fit32),
// so the value and the reflection are formed in 32-bit lanes; otherwise in 64-bit ones, held to 32 bits.
template <bool Q15, bool Fit32>
HWY_INLINE void coords_vec(V32 s, const kxn::gridsample_axis &a, std::int32_t padding, V32 &i, V32 &f) {
    const DI di;
    const D64 d64;
    V32 v;
    V64 pe, po;
    if constexpr (Fit32) {
        // Wrapping lanes: their sums come out right where the true sums fit.
        const DU du;
        const auto su = hn::BitCast(du, s);
        hn::Vec<DU> p;
        if constexpr (Q15) {
            // (2 s mul + 2^15) >> 16 with mul = 2^16 mh + ml: 2 s mh + ((s ml + 2^14) >> 15), whose second
            // product stays below 2^31.
            const auto mh = hn::Set(du, static_cast<std::uint32_t>(a.mul >> 16));
            const V32 ml = hn::Set(di, a.mul & 0xFFFF);
            const auto low = hn::BitCast(du, hn::ShiftRight<15>(hn::Add(hn::Mul(s, ml), hn::Set(di, 16384))));
            const auto high = hn::Mul(su, mh);
            p = hn::Add(hn::Add(high, high), low);
        } else {
            p = hn::Mul(su, hn::Set(du, static_cast<std::uint32_t>(a.mul)));
        }
        v = hn::BitCast(di, hn::Add(p, hn::Set(du, static_cast<std::uint32_t>(a.add))));
    } else {
        const V64 add = hn::Set(d64, std::int64_t{a.add});
        if constexpr (Q15) {
            // (2 s mul + 2^15) >> 16, held to 32 bits, then the addend.
            products(hn::Add(s, s), hn::Set(di, a.mul), pe, po);
            const V64 half = hn::Set(d64, std::int64_t{32768});
            pe = clamp32(hn::ShiftRight<16>(hn::Add(pe, half)));
            po = clamp32(hn::ShiftRight<16>(hn::Add(po, half)));
        } else {
            products(s, hn::Set(di, a.mul), pe, po);
        }
        v = join(clamp32(hn::Add(pe, add)), clamp32(hn::Add(po, add)));
    }
    const V32 last = hn::Set(di, a.size - 1);
    if (padding == 1) return clamp_border(v, last, i, f);
    if (padding != 2) {
        i = hn::ShiftRight<16>(v);
        f = hn::And(v, hn::Set(di, 0xFFFF));
        return;
    }
    // |v - origin| as an unsigned 32-bit value: the wrapped difference, negated below the origin.
    const V32 origin = hn::Set(di, a.origin);
    const V32 d = hn::IfThenElse(hn::Lt(v, origin), hn::Sub(origin, v), hn::Sub(v, origin));
    const auto odd = hn::Ne(hn::And(d, hn::Set(di, 0x10000)), hn::Zero(di));
    if constexpr (Fit32) {
        const V32 t = hn::ShiftRight<3>(hn::Mul(hn::And(d, hn::Set(di, 0xFFFF)), hn::Set(di, a.span)));
        const V32 up = hn::Add(hn::Set(di, a.low), t), down = hn::Sub(hn::Set(di, a.high), t);
        return clamp_border(hn::IfThenElse(odd, down, up), last, i, f);
    }
    products(hn::And(d, hn::Set(di, 0xFFFF)), hn::Set(di, a.span), pe, po);
    const V64 te = hn::ShiftRight<3>(pe), to = hn::ShiftRight<3>(po);
    const V64 low = hn::Set(d64, std::int64_t{a.low}), high = hn::Set(d64, std::int64_t{a.high});
    const V32 up = join(clamp32(hn::Add(low, te)), clamp32(hn::Add(low, to)));
    const V32 down = join(clamp32(hn::Sub(high, te)), clamp32(hn::Sub(high, to)));
    clamp_border(hn::IfThenElse(odd, down, up), last, i, f);
}

// Every axis step: codes q (every `stride`-th) less Mid, a vector at a time; the last vector's missing
// codes are taken as Mid and its results not stored.
template <typename Code, int Mid, bool Q15, bool Fit32>
HWY_INLINE void coords_loop(std::int32_t *idx, std::uint16_t *frac, const Code *codes, std::uint32_t n,
                            std::uint32_t stride, const kxn::gridsample_axis &a, std::int32_t padding) {
    const DI di;
    const hn::Rebind<Code, DI> dc;
    const hn::Rebind<std::uint16_t, DI> dh;
    const std::size_t N = hn::Lanes(di);
    Code part[64];
    std::int32_t ti[64];
    std::uint16_t tf[64];
    for (std::size_t k = 0; k < n; k += N) {
        const std::size_t m = n - k < N ? n - k : N;
        const Code *q = codes + k * stride;
        hn::Vec<decltype(dc)> v;
        if (stride == 1 && m == N) {
            v = hn::LoadU(dc, q);
        } else if (stride == 2 && k + N < n) {
            // The pair load reads the code after the vector's last one: never on the last vector.
            hn::Vec<decltype(dc)> other;
            hn::LoadInterleaved2(dc, q, v, other);
        } else {
            for (std::size_t j = 0; j < N; ++j)
                part[j] = j < m ? q[j * stride] : static_cast<Code>(Mid);
            v = hn::LoadU(dc, part);
        }
        const V32 s = hn::Sub(hn::PromoteTo(di, v), hn::Set(di, Mid));
        V32 i, f;
        coords_vec<Q15, Fit32>(s, a, padding, i, f);
        if (m == N) {
            hn::StoreU(i, di, idx + k);
            hn::StoreU(hn::DemoteTo(dh, f), dh, frac + k);
        } else {
            hn::StoreU(i, di, ti);
            hn::StoreU(hn::DemoteTo(dh, f), dh, tf);
            for (std::size_t j = 0; j < m; ++j) {
                idx[k + j] = ti[j];
                frac[k + j] = tf[j];
            }
        }
    }
}

template <typename Code, int Mid, bool Q15>
HWY_INLINE void coords(std::int32_t *idx, std::uint16_t *frac, const Code *codes, std::uint32_t n, std::uint32_t stride,
                       const kxn::gridsample_axis &a, std::int32_t padding) {
    constexpr std::int64_t lo = -Mid, hi = (Mid == 128 ? 255 : 65535) - Mid;
    if (steps_fit32<Q15>(a, padding, lo, hi))
        coords_loop<Code, Mid, Q15, true>(idx, frac, codes, n, stride, a, padding);
    else
        coords_loop<Code, Mid, Q15, false>(idx, frac, codes, n, stride, a, padding);
}

} // namespace detail
#endif

// The scalar target takes the references' steps.
inline void gridsample_coords_u16(std::int32_t *idx, std::uint16_t *frac, const std::uint16_t *codes, std::uint32_t n,
                                  std::uint32_t stride, const kxn::gridsample_axis *axis, std::int32_t padding) {
#if HWY_TARGET == HWY_SCALAR
    kxn::ref::gridsample_coords_u16(idx, frac, codes, n, stride, axis, padding);
#else
    detail::coords<std::uint16_t, 32768, true>(idx, frac, codes, n, stride, *axis, padding);
#endif
}

inline void gridsample_coords_u8(std::int32_t *idx, std::uint16_t *frac, const std::uint8_t *codes, std::uint32_t n,
                                 std::uint32_t stride, const kxn::gridsample_axis *axis, std::int32_t padding) {
#if HWY_TARGET == HWY_SCALAR
    kxn::ref::gridsample_coords_u8(idx, frac, codes, n, stride, axis, padding);
#else
    if (padding == 2)
        detail::coords<std::uint8_t, 128, true>(idx, frac, codes, n, stride, *axis, padding);
    else
        detail::coords<std::uint8_t, 128, false>(idx, frac, codes, n, stride, *axis, padding);
#endif
}

namespace detail {

// One fp16 channel and one nearest index as the element loops give them (Float16's own conversions).
inline Float16 blend_f16_one(Float16 p00, Float16 p01, Float16 p10, Float16 p11, float fx, float fy) {
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const float s0 = static_cast<float>(p00) * gx + static_cast<float>(p01) * fx;
    const float s1 = static_cast<float>(p10) * gx + static_cast<float>(p11) * fx;
    return Float16(s0 * gy + s1 * fy);
}
inline std::int32_t nearest_f16_one(std::int32_t idx, float frac) {
    const float f = static_cast<float>(Float16(frac));
    const float g = static_cast<float>(Float16(1.0f - f));
    return f > g ? idx + 1 : idx;
}

// The fp16 forms take whole vectors only where the processor converts halves (Highway's emulated conversion
// on the other targets does not round as the processor does); elsewhere they keep the element steps.
#undef KXN_GRID_HALF_LANES
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define KXN_GRID_HALF_LANES 1
#else
#define KXN_GRID_HALF_LANES 0
#endif
#if KXN_GRID_HALF_LANES
using DF = hn::ScalableTag<float>;
using DFI = hn::RebindToSigned<DF>;
using DHF = hn::Rebind<hwy::float16_t, DF>;
using DHU = hn::Rebind<std::uint16_t, DF>;
using VF = hn::Vec<DF>;

// Whether the processor's conversion to half gives Float16's codes for every lane: normal half magnitudes
// (2^-14 to the largest finite half), where both round to nearest even, and zeros; Float16 truncates the
// magnitudes between and has its own NaN, so a vector with any other lane takes the element steps.
HWY_INLINE bool narrows_alike(VF v) {
    const hn::RebindToUnsigned<DF> du;
    const auto a = hn::And(hn::BitCast(du, v), hn::Set(du, 0x7FFFFFFFu));
    // The normal magnitudes [0x38800000, 0x477FE000) as one unsigned range from the lower end.
    const auto t = hn::Sub(a, hn::Set(du, 0x38800000u));
    const auto normal = hn::Eq(hn::Min(t, hn::Set(du, 0x477FE000u - 0x38800000u - 1u)), t);
    return hn::AllTrue(du, hn::Or(normal, hn::Eq(a, hn::Zero(du))));
}
// Both vectors narrow alike (one test for the two).
HWY_INLINE bool narrows_alike2(VF v, VF w) {
    const hn::RebindToUnsigned<DF> du;
    const auto magnitude = hn::Set(du, 0x7FFFFFFFu), low = hn::Set(du, 0x38800000u),
               room = hn::Set(du, 0x477FE000u - 0x38800000u - 1u);
    const auto alike = [&](VF x) {
        const auto a = hn::And(hn::BitCast(du, x), magnitude), t = hn::Sub(a, low);
        return hn::Or(hn::Eq(hn::Min(t, room), t), hn::Eq(a, hn::Zero(du)));
    };
    return hn::AllTrue(du, hn::And(alike(v), alike(w)));
}
HWY_INLINE VF widen_f16(const Float16 *p) {
    return hn::PromoteTo(DF(), hn::BitCast(DHF(), hn::LoadU(DHU(), reinterpret_cast<const std::uint16_t *>(p))));
}
HWY_INLINE VF round_f16(VF v) {
    return hn::PromoteTo(DF(), hn::DemoteTo(DHF(), v));
}
// One vector of channels (or lanes) blended with the element loop's products and sums, in its order, from the
// fractions fx, fy and their complements gx, gy.
HWY_INLINE VF blend_f16_vec(const Float16 *p00, const Float16 *p01, const Float16 *p10, const Float16 *p11, VF fx,
                            VF gx, VF fy, VF gy) {
    const VF s0 = hn::Add(hn::Mul(widen_f16(p00), gx), hn::Mul(widen_f16(p01), fx));
    const VF s1 = hn::Add(hn::Mul(widen_f16(p10), gx), hn::Mul(widen_f16(p11), fx));
    return hn::Add(hn::Mul(s0, gy), hn::Mul(s1, fy));
}
// v narrowed into out's lanes by the processor, where that agrees with Float16 (see narrows_alike); false,
// with nothing stored, otherwise.
HWY_INLINE bool store_f16(Float16 *out, VF v) {
    if (!narrows_alike(v)) return false;
    hn::StoreU(hn::BitCast(DHU(), hn::DemoteTo(DHF(), v)), DHU(), reinterpret_cast<std::uint16_t *>(out));
    return true;
}
#endif

// One position's n channels in float lanes: widened exactly, blended as the element loop, narrowed by the
// processor where that agrees with Float16.
HWY_INLINE void row_f16(Float16 *HWY_RESTRICT out, const Float16 *p00, const Float16 *p01, const Float16 *p10,
                        const Float16 *p11, std::size_t n, float fx, float fy) {
    std::size_t c = 0;
#if KXN_GRID_HALF_LANES
    const DF df;
    const std::size_t N = hn::Lanes(df);
    const VF vfx = hn::Set(df, fx), vfy = hn::Set(df, fy), vgx = hn::Set(df, 1.0f - fx), vgy = hn::Set(df, 1.0f - fy);
    // Two vectors at a time under one test of their narrowing.
    for (; c + 2 * N <= n; c += 2 * N) {
        const VF v = blend_f16_vec(p00 + c, p01 + c, p10 + c, p11 + c, vfx, vgx, vfy, vgy);
        const VF w = blend_f16_vec(p00 + c + N, p01 + c + N, p10 + c + N, p11 + c + N, vfx, vgx, vfy, vgy);
        if (narrows_alike2(v, w)) [[likely]] {
            hn::StoreU(hn::BitCast(DHU(), hn::DemoteTo(DHF(), v)), DHU(), reinterpret_cast<std::uint16_t *>(out + c));
            hn::StoreU(hn::BitCast(DHU(), hn::DemoteTo(DHF(), w)), DHU(),
                       reinterpret_cast<std::uint16_t *>(out + c + N));
        } else {
            for (std::size_t j = c; j < c + 2 * N; ++j)
                out[j] = blend_f16_one(p00[j], p01[j], p10[j], p11[j], fx, fy);
        }
    }
    for (; c + N <= n; c += N)
        if (!store_f16(out + c, blend_f16_vec(p00 + c, p01 + c, p10 + c, p11 + c, vfx, vgx, vfy, vgy)))
            for (std::size_t j = c; j < c + N; ++j)
                out[j] = blend_f16_one(p00[j], p01[j], p10[j], p11[j], fx, fy);
#endif
    for (; c < n; ++c)
        out[c] = blend_f16_one(p00[c], p01[c], p10[c], p11[c], fx, fy);
}

} // namespace detail

inline void gridsample_blend_f16(Float16 *HWY_RESTRICT out, const Float16 *p00, const Float16 *p01, const Float16 *p10,
                                 const Float16 *p11, std::uint32_t n, float fx, float fy) {
    detail::row_f16(out, p00, p01, p10, p11, n, fx, fy);
}

inline void gridsample_nearest_f16(std::int32_t *HWY_RESTRICT out, const std::int32_t *HWY_RESTRICT idx,
                                   const float *HWY_RESTRICT frac, std::uint32_t n) {
    using namespace detail;
    std::size_t k = 0;
#if KXN_GRID_HALF_LANES
    const DF df;
    const DFI di;
    const std::size_t N = hn::Lanes(df);
    for (; k + N <= n; k += N) {
        const VF f0 = hn::LoadU(df, frac + k);
        const VF g0 = narrows_alike(f0) ? hn::Sub(hn::Set(df, 1.0f), round_f16(f0)) : hn::Zero(df);
        if (narrows_alike(f0) && narrows_alike(g0)) {
            const auto up = hn::RebindMask(di, hn::Gt(round_f16(f0), round_f16(g0)));
            const auto i = hn::LoadU(di, idx + k);
            hn::StoreU(hn::IfThenElse(up, hn::Add(i, hn::Set(di, 1)), i), di, out + k);
        } else {
            for (std::size_t j = k; j < k + N; ++j)
                out[j] = nearest_f16_one(idx[j], frac[j]);
        }
    }
#endif
    for (; k < n; ++k)
        out[k] = nearest_f16_one(idx[k], frac[k]);
}

#if KXN_GRID_HALF_LANES
namespace detail {

// The fp16 coordinate step of one vector of points k0 .. k0 + N - 1, whose constants are lanes k0 / 2 ..
// (k0 + N) / 2 - 1 of the axis' vectors: half a vector of each, every lane twice. The products, sums and
// floors are the element steps' own, one lane each, so every lane gives the loop's bits.
template <int Pad> struct CoordsF32 {
    DF df;
    DFI di;
    VF last, top, shift;
    const kxn::gridsample_f32_axis &a;
    explicit CoordsF32(const kxn::gridsample_f32_axis &axis)
        : last(hn::Set(df, static_cast<float>(axis.size - 1))),
          top(hn::Set(df, static_cast<float>(axis.size - 1) + 2.0f)), shift(hn::Set(df, axis.shift)), a(axis) {}

    VF pairs(const float *p) const {
        const hn::Half<DF> dh;
        const auto twice = hn::IndicesFromVec(df, hn::ShiftRight<1>(hn::Iota(di, 0)));
        return hn::TableLookupLanes(hn::ZeroExtendVector(df, hn::LoadU(dh, p)), twice);
    }
    void step(VF g, std::size_t l0, hn::Vec<DFI> &idx, VF &frac) const {
        VF x = hn::Sub(hn::Mul(pairs(a.scale + l0), hn::Add(g, hn::Set(df, 1.0f))), shift);
        if constexpr (Pad == 2) {
            const VF m = pairs(a.lower + l0), sp = pairs(a.span + l0);
            const VF u = hn::Mul(hn::Sub(x, m), pairs(a.recip + l0));
            const VF kf = hn::Floor(u), f = hn::Sub(u, kf);
            const VF two = hn::Set(df, 2.0f), even = hn::Mul(two, hn::Floor(hn::Mul(kf, hn::Set(df, 0.5f))));
            const auto odd = hn::Ne(hn::Sub(kf, even), hn::Zero(df));
            const VF along = hn::Mul(f, sp);
            x = hn::IfThenElse(odd, hn::Add(m, hn::Sub(sp, along)), hn::Add(m, along));
        }
        VF x0 = hn::Floor(x), fx = hn::Sub(x, x0);
        if constexpr (Pad != 0) {
            const auto hi = hn::Ge(x0, last);
            x0 = hn::IfThenElse(hi, last, x0);
            fx = hn::IfThenZeroElse(hi, fx);
            const auto lo = hn::Lt(x0, hn::Zero(df));
            x0 = hn::IfThenZeroElse(lo, x0);
            fx = hn::IfThenZeroElse(lo, fx);
        }
        const auto nan = hn::IsNaN(x0);
        const VF held = hn::IfThenElse(hn::Ge(x0, hn::Set(df, -2.0f)), hn::IfThenElse(hn::Gt(x0, top), top, x0),
                                       hn::Set(df, -2.0f));
        idx = hn::ConvertTo(di, held);
        frac = hn::IfThenZeroElse(nan, fx);
    }
};

template <int Pad>
HWY_INLINE void coords_f32(std::int32_t *idx, float *frac, const float *g, std::uint32_t n, std::uint32_t stride,
                           const kxn::gridsample_f32_axis &a) {
    const CoordsF32<Pad> c(a);
    const std::size_t N = hn::Lanes(c.df);
    alignas(64) float part[hn::MaxLanes(DF())], tf[hn::MaxLanes(DF())];
    alignas(64) std::int32_t ti[hn::MaxLanes(DF())];
    for (std::size_t k = 0; k < n; k += N) {
        const std::size_t m = n - k < N ? n - k : N;
        const float *q = g + k * stride;
        VF v;
        if (stride == 1 && m == N) {
            v = hn::LoadU(c.df, q);
        } else if (stride == 2 && k + N < n) {
            // The pair load reads the value after the vector's last one: never on the last vector.
            VF other;
            hn::LoadInterleaved2(c.df, q, v, other);
        } else {
            for (std::size_t j = 0; j < N; ++j)
                part[j] = j < m ? q[j * stride] : 0.0f;
            v = hn::Load(c.df, part);
        }
        hn::Vec<DFI> vi;
        VF vf;
        c.step(v, k / 2, vi, vf);
        if (m == N) {
            hn::StoreU(vi, c.di, idx + k);
            hn::StoreU(vf, c.df, frac + k);
        } else {
            hn::Store(vi, c.di, ti);
            hn::Store(vf, c.df, tf);
            for (std::size_t j = 0; j < m; ++j) {
                idx[k + j] = ti[j];
                frac[k + j] = tf[j];
            }
        }
    }
}

} // namespace detail
#endif

namespace detail {

// The fp16 coordinate step a point at a time, one loop per padding mode (0 for every mode without a clamp).
template <int Pad>
void coords_f32_loop(std::int32_t *HWY_RESTRICT idx, float *HWY_RESTRICT frac, const float *HWY_RESTRICT g,
                     std::uint32_t n, std::uint32_t stride, const kxn::gridsample_f32_axis &a) {
    const float last = static_cast<float>(a.size - 1), top = last + 2.0f, shift = a.shift;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t l = k / 2;
        float x = a.scale[l] * (g[std::uint64_t{k} * stride] + 1.0f) - shift;
        if constexpr (Pad == 2) {
            const float m = a.lower[l], sp = a.span[l];
            const float u = (x - m) * a.recip[l];
            const float kf = std::floor(u), f = u - kf;
            // kf is a whole number (or not finite): odd when it leaves 1 (or NaN) after its even part.
            const bool odd = kf - 2.0f * std::floor(kf * 0.5f) != 0.0f;
            x = odd ? m + (sp - f * sp) : m + f * sp;
        }
        float x0 = std::floor(x), fx = x - x0;
        if constexpr (Pad != 0) {
            const bool hi = x0 >= last;
            x0 = hi ? last : x0;
            fx = hi ? 0.0f : fx;
            const bool lo = x0 < 0.0f;
            x0 = lo ? 0.0f : x0;
            fx = lo ? 0.0f : fx;
        }
        // A NaN fails the first test and is held at -2 with the others below it.
        const bool nan = x0 != x0;
        const float held = !(x0 >= -2.0f) ? -2.0f : x0 > top ? top : x0;
        idx[k] = static_cast<std::int32_t>(held);
        frac[k] = nan ? 0.0f : fx;
    }
}

} // namespace detail

// Points take lane k / 2 of the axis' 32-lane vectors, so a call covers at most 64 of them a vector at a
// time; longer calls, and the targets without the processor's rounding, take the point loop.
inline void gridsample_coords_f32(std::int32_t *idx, float *frac, const float *g, std::uint32_t n, std::uint32_t stride,
                                  const kxn::gridsample_f32_axis *axis, std::int32_t padding) {
#if KXN_GRID_HALF_LANES
    if (n <= 2 * kxn::kGridF16Lanes) {
        if (padding == 1)
            detail::coords_f32<1>(idx, frac, g, n, stride, *axis);
        else if (padding == 2)
            detail::coords_f32<2>(idx, frac, g, n, stride, *axis);
        else
            detail::coords_f32<0>(idx, frac, g, n, stride, *axis);
        return;
    }
#endif
    if (padding == 1)
        detail::coords_f32_loop<1>(idx, frac, g, n, stride, *axis);
    else if (padding == 2)
        detail::coords_f32_loop<2>(idx, frac, g, n, stride, *axis);
    else
        detail::coords_f32_loop<0>(idx, frac, g, n, stride, *axis);
}

#if KXN_GRID_HALF_LANES
namespace detail {

// Both axes of fp16 (x, y) pairs: a vector of points' pairs loaded as 32-bit lanes, split into its x and y
// codes by a mask and a shift and widened by the processor, which is exact for every fp16 code (a NaN stays a
// NaN, and the step sends a NaN outside whatever its payload); then each axis' step of coords_f32. The last
// partial vector is copied into a vector's worth of zeros first.
template <int Pad>
HWY_INLINE void coords_pairs_f16(std::int32_t *ix, float *fx, std::int32_t *iy, float *fy, const Float16 *g,
                                 std::uint32_t n, const kxn::gridsample_f32_axis &ax,
                                 const kxn::gridsample_f32_axis &ay) {
    const CoordsF32<Pad> cx(ax), cy(ay);
    const DF df;
    const DFI di;
    const hn::RebindToUnsigned<DF> du;
    const std::size_t N = hn::Lanes(df);
    alignas(64) std::uint32_t part[hn::MaxLanes(DF())];
    alignas(64) float tf[2][hn::MaxLanes(DF())];
    alignas(64) std::int32_t ti[2][hn::MaxLanes(DF())];
    const auto low = hn::Set(du, 0xFFFFu);
    const auto widen = [&](hn::Vec<decltype(du)> codes) {
        return hn::PromoteTo(df, hn::BitCast(DHF(), hn::DemoteTo(DHU(), hn::BitCast(di, codes))));
    };
    for (std::size_t k = 0; k < n; k += N) {
        const std::size_t m = n - k < N ? n - k : N;
        if (m != N) {
            std::memset(part, 0, sizeof(part));
            std::memcpy(part, g + 2 * k, m * sizeof(std::uint32_t));
        }
        const std::uint32_t *q = m == N ? reinterpret_cast<const std::uint32_t *>(g + 2 * k) : part;
        const auto pairs = hn::LoadU(du, q);
        hn::Vec<DFI> i0, i1;
        VF f0, f1;
        cx.step(widen(hn::And(pairs, low)), k / 2, i0, f0);
        cy.step(widen(hn::ShiftRight<16>(pairs)), k / 2, i1, f1);
        if (m == N) {
            hn::StoreU(i0, di, ix + k);
            hn::StoreU(f0, df, fx + k);
            hn::StoreU(i1, di, iy + k);
            hn::StoreU(f1, df, fy + k);
        } else {
            hn::Store(i0, di, ti[0]);
            hn::Store(i1, di, ti[1]);
            hn::Store(f0, df, tf[0]);
            hn::Store(f1, df, tf[1]);
            std::memcpy(ix + k, ti[0], m * sizeof(std::int32_t));
            std::memcpy(iy + k, ti[1], m * sizeof(std::int32_t));
            std::memcpy(fx + k, tf[0], m * sizeof(float));
            std::memcpy(fy + k, tf[1], m * sizeof(float));
        }
    }
}

} // namespace detail
#endif

// The vector pass where the processor widens fp16 and the points fit the axis' lanes; otherwise the values
// widened one at a time and each axis' step as gridsample_coords_f32 takes it.
inline void gridsample_coords_pairs_f16(std::int32_t *ix, float *fx, std::int32_t *iy, float *fy, const Float16 *g,
                                        std::uint32_t n, const kxn::gridsample_f32_axis *ax,
                                        const kxn::gridsample_f32_axis *ay, std::int32_t padding) {
    if (n > 2 * kxn::kGridF16Lanes) {
        kxn::ref::gridsample_coords_pairs_f16(ix, fx, iy, fy, g, n, ax, ay, padding);
        return;
    }
#if KXN_GRID_HALF_LANES
    if (padding == 1)
        detail::coords_pairs_f16<1>(ix, fx, iy, fy, g, n, *ax, *ay);
    else if (padding == 2)
        detail::coords_pairs_f16<2>(ix, fx, iy, fy, g, n, *ax, *ay);
    else
        detail::coords_pairs_f16<0>(ix, fx, iy, fy, g, n, *ax, *ay);
#else
    float wide[4 * kxn::kGridF16Lanes];
    for (std::uint32_t k = 0; k < 2 * n; ++k)
        wide[k] = float(g[k]);
    gridsample_coords_f32(ix, fx, wide, n, 2, ax, padding);
    gridsample_coords_f32(iy, fy, wide + 1, n, 2, ay, padding);
#endif
}

// The fp16 blend of n lanes, each with its own corners and fractions, lane by lane as gridsample_blend_f16
// takes a channel; vectors where the processor's narrowing agrees with Float16's.
inline void gridsample_lanes_f16(Float16 *HWY_RESTRICT out, const Float16 *const *corners, const float *fx,
                                 const float *fy, std::uint32_t n) {
    using namespace detail;
    const Float16 *p00 = corners[0], *p01 = corners[1], *p10 = corners[2], *p11 = corners[3];
    std::size_t c = 0;
#if KXN_GRID_HALF_LANES
    const DF df;
    const std::size_t N = hn::Lanes(df);
    const VF one = hn::Set(df, 1.0f);
    for (; c + N <= n; c += N) {
        const VF vfx = hn::LoadU(df, fx + c), vfy = hn::LoadU(df, fy + c);
        if (!store_f16(out + c, blend_f16_vec(p00 + c, p01 + c, p10 + c, p11 + c, vfx, hn::Sub(one, vfx), vfy,
                                              hn::Sub(one, vfy))))
            for (std::size_t j = c; j < c + N; ++j)
                out[j] = blend_f16_one(p00[j], p01[j], p10[j], p11[j], fx[j], fy[j]);
    }
#endif
    for (; c < n; ++c)
        out[c] = blend_f16_one(p00[c], p01[c], p10[c], p11[c], fx[c], fy[c]);
}

#if HWY_TARGET != HWY_SCALAR
namespace detail {

// Room for a chunk's pixel addresses: 64 points and a vector's worth past them.
inline constexpr std::size_t kAddrRoom = 64 + hn::MaxLanes(DI());

// The addresses of m <= 64 points' pixels, for J = 1 the pixel (x, y) and for J = 4 the corners (x, y),
// (x + 1, y), (x, y + 1), (x + 1, y + 1), from their element offsets formed on whole vectors: the pixel's
// first element, or `outside` for a pixel not in the image. True when a pixel in the image starts past
// element `last` (a load there of the caller's width would pass the image's end). The caller has checked
// that the image's offsets, and a row and a pixel past them, fit 31 bits.
template <int J>
HWY_INLINE bool pixel_addresses(std::uint64_t (*to)[kAddrRoom], const std::int32_t *ix, const std::int32_t *iy,
                                std::uint32_t m, const kxn::gridsample_image &im, const void *outside,
                                std::int64_t last) {
    const DI di;
    const DU du;
    const hn::Half<DI> dih;
    const hn::Rebind<std::int64_t, decltype(dih)> d64;
    const hn::RebindToUnsigned<decltype(d64)> du64;
    const std::size_t N = hn::Lanes(di);
    const std::int32_t W = std::int32_t(im.width), H = std::int32_t(im.height), D = std::int32_t(im.depth);
    const auto vbase = hn::Set(d64, std::int64_t(reinterpret_cast<std::uintptr_t>(im.pixels))),
               vout = hn::Set(d64, std::int64_t(reinterpret_cast<std::uintptr_t>(outside)));
    const auto none = hn::Set(di, -1), vw = hn::Set(di, W), vh = hn::Set(di, H), vd = hn::Set(di, D),
               vrow = hn::Set(di, W * D), vone = hn::Set(di, 1), vlast = hn::Set(di, std::int32_t(last));
    const auto inside = [&](hn::Vec<DI> v, hn::Vec<DI> size) { return hn::And(hn::Gt(v, none), hn::Lt(v, size)); };
    const auto store = [&](hn::Vec<DI> e, std::uint64_t *at) {
        for (int h = 0; h < 2; ++h) {
            const auto w = hn::PromoteTo(d64, h == 0 ? hn::LowerHalf(dih, e) : hn::UpperHalf(dih, e));
            const auto a = hn::IfThenElse(hn::Lt(w, hn::Zero(d64)), vout, hn::Add(vbase, hn::ShiftLeft<1>(w)));
            hn::StoreU(hn::BitCast(du64, a), du64, at + h * (N / 2));
        }
    };
    alignas(64) std::int32_t px[hn::MaxLanes(DI())], py[hn::MaxLanes(DI())];
    auto far = hn::Lt(vone, vone);
    for (std::uint32_t k = 0; k < m; k += std::uint32_t(N)) {
        hn::Vec<DI> x, y;
        if (k + N <= m) {
            x = hn::LoadU(di, ix + k);
            y = hn::LoadU(di, iy + k);
        } else {
            for (std::size_t j = 0; j < N; ++j) {
                px[j] = k + j < m ? ix[k + j] : -1;
                py[j] = k + j < m ? iy[k + j] : -1;
            }
            x = hn::Load(di, px);
            y = hn::Load(di, py);
        }
        const auto x0 = inside(x, vw), y0 = inside(y, vh);
        // Wrapping (unsigned) sums and products: only the offsets of pixels in the image are kept, and those fit.
        const auto wrap = [&](hn::Vec<DI> a) { return hn::BitCast(du, a); };
        const auto add = [&](hn::Vec<DI> a, hn::Vec<DI> b) { return hn::BitCast(di, hn::Add(wrap(a), wrap(b))); };
        const auto at = hn::BitCast(di, hn::Mul(hn::Add(hn::Mul(wrap(y), wrap(vw)), wrap(x)), wrap(vd)));
        const auto e00 = hn::IfThenElse(hn::And(x0, y0), at, none);
        store(e00, to[0] + k);
        if constexpr (J == 1) {
            far = hn::Or(far, hn::Gt(e00, vlast));
        } else {
            const auto x1 = inside(add(x, vone), vw), y1 = inside(add(y, vone), vh);
            const auto below = add(at, vrow);
            const auto e01 = hn::IfThenElse(hn::And(x1, y0), add(at, vd), none),
                       e10 = hn::IfThenElse(hn::And(x0, y1), below, none),
                       e11 = hn::IfThenElse(hn::And(x1, y1), add(below, vd), none);
            far = hn::Or(far, hn::Gt(hn::Max(hn::Max(e00, e01), hn::Max(e10, e11)), vlast));
            store(e01, to[1] + k);
            store(e10, to[2] + k);
            store(e11, to[3] + k);
        }
    }
    return !hn::AllFalse(di, far);
}

// Whether an image's element offsets, a row and a pixel past them, fit 31 bits.
inline bool offsets_fit31(const kxn::gridsample_image &im) {
    const std::uint64_t row = std::uint64_t(im.width) * im.depth;
    return row * im.height + 2 * row + 2 * std::uint64_t(im.depth) <= std::uint64_t(INT32_MAX);
}
template <typename T> HWY_INLINE const T *address_of(std::uint64_t a) {
    return reinterpret_cast<const T *>(static_cast<std::uintptr_t>(a));
}

} // namespace detail
#endif

#if KXN_GRID_HALF_LANES
namespace detail {

// Points of fewer channels than a float vector, one at a time with no copying: each corner's vector is loaded
// at its pixel (its channels and the ones after them), the lanes blend as the element loop and the vector is
// stored whole at the point's place, its surplus landing on the places of the points after it, which are
// written later. A corner outside the image loads the outside row (set aside once, a vector wide); one whose
// load would pass the image's end (its last pixels) loads its channels copied aside; the stores that would pass
// the last point go through a copy. Only the point's own lanes decide whether the processor's narrowing may
// stand.
HWY_INLINE void rows_short_f16(Float16 *HWY_RESTRICT out, const kxn::gridsample_image &im, const std::int32_t *ix,
                               const std::int32_t *iy, const float *fx, const float *fy, std::uint32_t n) {
    const DF df;
    const DHU dh;
    constexpr std::size_t kMax = hn::MaxLanes(DF());
    const std::size_t N = hn::Lanes(df), D = im.depth, end = std::size_t(n) * D;
    const std::uint64_t W = im.width, H = im.height;
    const std::int64_t row = std::int64_t(W * D), last = row * std::int64_t(H) - std::int64_t(N);
    const auto *base = static_cast<const Float16 *>(im.pixels);
    alignas(64) Float16 stage[4][kMax] = {}, outside[kMax] = {}, tail[kMax];
    std::memcpy(outside, im.outside, D * sizeof(Float16));
    const auto own = hn::FirstN(df, D);
    const VF one = hn::Set(df, 1.0f);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::int64_t x = ix[k], y = iy[k], at = (y * std::int64_t(W) + x) * std::int64_t(D);
        const bool x0 = std::uint64_t(x) < W, x1 = std::uint64_t(x + 1) < W, y0 = std::uint64_t(y) < H,
                   y1 = std::uint64_t(y + 1) < H;
        const bool in[4] = {x0 && y0, x1 && y0, x0 && y1, x1 && y1};
        const std::int64_t e[4] = {at, at + std::int64_t(D), at + row, at + row + std::int64_t(D)};
        const Float16 *p[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = in[j] && e[j] <= last ? base + e[j] : outside;
            if (in[j] && e[j] > last) [[unlikely]] {
                std::memcpy(stage[j], base + e[j], D * sizeof(Float16));
                p[j] = stage[j];
            }
        }
        const VF vfx = hn::Set(df, fx[k]), vfy = hn::Set(df, fy[k]);
        const VF v = blend_f16_vec(p[0], p[1], p[2], p[3], vfx, hn::Sub(one, vfx), vfy, hn::Sub(one, vfy));
        Float16 *dst = out + std::size_t(k) * D;
        if (!narrows_alike(hn::IfThenElseZero(own, v))) [[unlikely]] {
            for (std::size_t c = 0; c < D; ++c)
                dst[c] = blend_f16_one(p[0][c], p[1][c], p[2][c], p[3][c], fx[k], fy[k]);
            continue;
        }
        const bool whole = std::size_t(k) * D + N <= end;
        hn::StoreU(hn::BitCast(dh, hn::DemoteTo(DHF(), v)), dh, reinterpret_cast<std::uint16_t *>(whole ? dst : tail));
        if (!whole) std::memcpy(dst, tail, D * sizeof(Float16));
    }
}

// Points of at most half a float vector's channels, two to a vector (the first in the lower half): their
// corners' element offsets are formed for up to 64 points at once on whole vectors (-1 for a corner outside
// the image), then each pair loads its corners' half vectors at those offsets, or the outside row, blends
// them as the element loop and stores each half at its point's place (the surplus overwritten as in
// rows_short_f16). False, with nothing written, when the image's offsets pass 32 bits or a corner's load would
// pass the image's end: rows_short_f16 takes those calls.
HWY_INLINE bool rows_pairs_f16(Float16 *HWY_RESTRICT out, const kxn::gridsample_image &im, const std::int32_t *ix,
                               const std::int32_t *iy, const float *fx, const float *fy, std::uint32_t n) {
    const DF df;
    const DFI di;
    const hn::Half<DF> dh;
    const hn::Rebind<std::uint16_t, decltype(dh)> dhu;
    const hn::Rebind<hwy::float16_t, decltype(dh)> dhf;
    const hn::Half<DHU> dhs;
    constexpr std::size_t kMax = hn::MaxLanes(DF()), kPoints = 64;
    const std::size_t N = hn::Lanes(df), half = N / 2, D = im.depth, end = std::size_t(n) * D;
    // Lanes of a half vector: 4 (AVX2) or 8.
    constexpr int kHalfShift = hn::MaxLanes(DF()) == 8 ? 2 : 3;
    if (N != kMax || !offsets_fit31(im)) return false;
    const std::int64_t last = std::int64_t(im.width) * im.height * D - std::int64_t(half);
    // The corners' addresses first, a chunk's at a time; a call whose first chunk would load past the image's
    // end fails before anything is written.
    std::uint64_t at_of[4][kAddrRoom];
    alignas(64) Float16 outside[kMax] = {}, tail[kMax];
    std::memcpy(outside, im.outside, D * sizeof(Float16));
    const auto vd = hn::Set(di, std::int32_t(D));
    for (std::uint32_t k0 = 0; k0 < n; k0 += kPoints) {
        const std::uint32_t m = n - k0 < kPoints ? n - k0 : std::uint32_t(kPoints);
        if (pixel_addresses<4>(at_of, ix + k0, iy + k0, m, im, outside, last)) {
            if (k0 == 0) return false;
            rows_short_f16(out + std::size_t(k0) * D, im, ix + k0, iy + k0, fx + k0, fy + k0, n - k0);
            return true;
        }
        const auto own = hn::RebindMask(df, hn::Lt(hn::And(hn::Iota(di, 0), hn::Set(di, std::int32_t(half - 1))), vd));
        const VF one = hn::Set(df, 1.0f);
        const auto corner = [&](int j, std::uint32_t k) { return address_of<Float16>(at_of[j][k]); };
        const auto widen = [&](const Float16 *p) {
            return hn::PromoteTo(dh, hn::BitCast(dhf, hn::LoadU(dhu, reinterpret_cast<const std::uint16_t *>(p))));
        };
        // Points a and b (b = a for a last odd one) in one vector; Whole: both stores stay inside the output,
        // and a vector of fractions from a can be read.
        const auto pair = [&](auto whole, std::uint32_t k, std::uint32_t k2) {
            constexpr bool kWhole = decltype(whole)::value;
            const Float16 *pa[4], *pb[4];
            VF c[4];
            for (int j = 0; j < 4; ++j) {
                pa[j] = corner(j, k);
                pb[j] = corner(j, k2);
                c[j] = hn::Combine(df, widen(pb[j]), widen(pa[j]));
            }
            const std::uint32_t a = k0 + k, b = k0 + k2;
            VF vfx, vfy;
            if constexpr (kWhole) {
                // Lane l takes the fraction of point a + l / half.
                const auto spread = hn::IndicesFromVec(df, hn::ShiftRight<kHalfShift>(hn::Iota(di, 0)));
                vfx = hn::TableLookupLanes(hn::LoadU(df, fx + a), spread);
                vfy = hn::TableLookupLanes(hn::LoadU(df, fy + a), spread);
            } else {
                vfx = hn::Combine(df, hn::Set(dh, fx[b]), hn::Set(dh, fx[a]));
                vfy = hn::Combine(df, hn::Set(dh, fy[b]), hn::Set(dh, fy[a]));
            }
            const VF gx = hn::Sub(one, vfx), gy = hn::Sub(one, vfy);
            const VF s0 = hn::Add(hn::Mul(c[0], gx), hn::Mul(c[1], vfx));
            const VF s1 = hn::Add(hn::Mul(c[2], gx), hn::Mul(c[3], vfx));
            const VF v = hn::Add(hn::Mul(s0, gy), hn::Mul(s1, vfy));
            Float16 *da = out + std::size_t(a) * D, *db = out + std::size_t(b) * D;
            if (!narrows_alike(hn::IfThenElseZero(own, v))) [[unlikely]] {
                for (std::size_t ch = 0; ch < D; ++ch)
                    da[ch] = blend_f16_one(pa[0][ch], pa[1][ch], pa[2][ch], pa[3][ch], fx[a], fy[a]);
                for (std::size_t ch = 0; ch < D; ++ch)
                    db[ch] = blend_f16_one(pb[0][ch], pb[1][ch], pb[2][ch], pb[3][ch], fx[b], fy[b]);
                return;
            }
            const auto h = hn::BitCast(DHU(), hn::DemoteTo(DHF(), v));
            if constexpr (kWhole) {
                hn::StoreU(hn::LowerHalf(dhs, h), dhs, reinterpret_cast<std::uint16_t *>(da));
                hn::StoreU(hn::UpperHalf(dhs, h), dhs, reinterpret_cast<std::uint16_t *>(db));
            } else {
                auto *ta = reinterpret_cast<std::uint16_t *>(tail), *tb = ta + half;
                const bool wa = std::size_t(a) * D + half <= end, wb = std::size_t(b) * D + half <= end;
                hn::StoreU(hn::LowerHalf(dhs, h), dhs, wa ? reinterpret_cast<std::uint16_t *>(da) : ta);
                hn::StoreU(hn::UpperHalf(dhs, h), dhs, wb ? reinterpret_cast<std::uint16_t *>(db) : tb);
                if (!wa) std::memcpy(da, ta, D * sizeof(Float16));
                if (!wb) std::memcpy(db, tb, D * sizeof(Float16));
            }
        };
        // Pairs before k_whole: a vector of fractions from the pair's first point lies in the call, and the
        // second point's store ends inside the output.
        const std::size_t stores = end < half ? 0 : (end - half) / D + 1; // points whose store ends inside
        std::size_t whole = m < N ? 0 : m - N + 1;
        if (stores < std::size_t(k0) + 2)
            whole = 0;
        else if (stores - k0 - 1 < whole)
            whole = stores - k0 - 1;
        std::uint32_t k = 0;
        for (; k < whole; k += 2)
            pair(std::true_type(), k, k + 1);
        for (; k < m; k += 2)
            pair(std::false_type(), k, k + 1 < m ? k + 1 : k);
    }
    return true;
}

} // namespace detail
#endif

// A step's positions in one call, as the integer row blends; points of fewer channels than a float vector
// take a vector each where the processor converts halves, and sit side by side in lanes elsewhere.
inline void gridsample_rows_f16(Float16 *HWY_RESTRICT out, const kxn::gridsample_image *image, const std::int32_t *ix,
                                const std::int32_t *iy, const float *fx, const float *fy, std::uint32_t n) {
#if KXN_GRID_HALF_LANES
    const std::size_t pack = hn::Lanes(detail::DF());
    if (image->depth * 2 <= pack && detail::rows_pairs_f16(out, *image, ix, iy, fx, fy, n)) return;
    if (image->depth < pack) return detail::rows_short_f16(out, *image, ix, iy, fx, fy, n);
#else
    const std::size_t pack = 8;
#endif
    detail::rows(out, image, ix, iy, fx, fy, n, pack, detail::row_f16, gridsample_lanes_f16);
}

// The trilinear blend of n 16-bit lanes, each with its own eight corners and three fractions.
inline void gridsample_lanes3_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *const *corners,
                                  const std::uint16_t *fx, const std::uint16_t *fy, const std::uint16_t *fz,
                                  std::uint32_t n) {
    using namespace detail;
    const DW d;
    const std::size_t N = hn::Lanes(d);
    const std::uint16_t *q[8];
    for (int k = 0; k < 8; ++k)
        q[k] = corners[k];
    std::size_t l = 0;
    for (; l + N <= n; l += N) {
        const VW x1 = load16(fx + l), y1 = load16(fy + l), z1 = load16(fz + l);
        const VW x0 = weight0(x1), y0 = weight0(y1), z0 = weight0(z1);
        const VW a0 = pass(load16(q[0] + l), load16(q[1] + l), x0, x1);
        const VW a1 = pass(load16(q[2] + l), load16(q[3] + l), x0, x1);
        const VW a2 = pass(load16(q[4] + l), load16(q[5] + l), x0, x1);
        const VW a3 = pass(load16(q[6] + l), load16(q[7] + l), x0, x1);
        store16(out + l, pass(pass(a0, a1, y0, y1), pass(a2, a3, y0, y1), z0, z1));
    }
    for (; l < n; ++l) {
        const std::uint16_t *p[8] = {q[0] + l, q[1] + l, q[2] + l, q[3] + l, q[4] + l, q[5] + l, q[6] + l, q[7] + l};
        gridsample_blend3_u16(out + l, p, 1, fx[l], fy[l], fz[l]);
    }
}

inline void gridsample_copy_rows(unsigned char *HWY_RESTRICT out, std::uint32_t pitch, const unsigned char *const *rows,
                                 std::uint32_t n, std::uint32_t bytes) {
    for (std::uint32_t k = 0; k < n; ++k, out += pitch) {
#if HWY_TARGET == HWY_SCALAR
        // One-lane vectors would move a byte at a time.
        if (pitch > bytes) std::memset(out + bytes, 0, pitch - bytes);
        std::memcpy(out, rows[k], bytes);
#else
        if (pitch > bytes) kxn::exact_bytes::HWY_NAMESPACE::move_bytes<true>(out + bytes, nullptr, pitch - bytes);
        kxn::exact_bytes::HWY_NAMESPACE::move_bytes<false>(out, rows[k], bytes);
#endif
    }
}

// The fp16 nearest moves as 16-bit values. Points of at most 8 channels take their pixels' addresses for 64
// points at once on whole vectors, then move one vector of 8 values each, whose surplus the points after
// overwrite (the last points, whose store would pass the end, element by element). Otherwise a point of fewer
// channels than a vector moves as one whole vector where its load and store stay inside (element by element
// elsewhere, and outside the image); deeper points move whole vectors, the last one ending at the point's end.
inline void gridsample_pixels_f16(Float16 *HWY_RESTRICT out, const kxn::gridsample_image *image,
                                  const std::int32_t *HWY_RESTRICT x, const std::int32_t *HWY_RESTRICT y,
                                  std::uint32_t n) {
    const kxn::gridsample_image im = *image;
    const auto *base = static_cast<const std::uint16_t *>(im.pixels),
               *outside = static_cast<const std::uint16_t *>(im.outside);
    auto *o = reinterpret_cast<std::uint16_t *>(out);
    const std::size_t D = im.depth, end = std::size_t(n) * D;
    const std::int64_t W = im.width, H = im.height, T = W * H * std::int64_t(D);
    const hn::ScalableTag<std::uint16_t> d;
    const std::size_t N = hn::Lanes(d);
    const auto move = [&](std::uint32_t k) {
        const bool in = static_cast<std::uint64_t>(std::int64_t{x[k]}) < std::uint64_t(W) &&
                        static_cast<std::uint64_t>(std::int64_t{y[k]}) < std::uint64_t(H);
        const std::int64_t at = in ? (std::int64_t{y[k]} * W + x[k]) * std::int64_t(D) : 0;
        const std::uint16_t *src = in ? base + at : outside;
        std::uint16_t *dst = o + std::size_t(k) * D;
        if (D < N) {
            if (in && at + std::int64_t(N) <= T && std::size_t(k) * D + N <= end) {
                hn::StoreU(hn::LoadU(d, src), d, dst);
            } else {
                for (std::size_t c = 0; c < D; ++c)
                    dst[c] = src[c];
            }
            return;
        }
        std::size_t c = 0;
        for (; c + N <= D; c += N)
            hn::StoreU(hn::LoadU(d, src + c), d, dst + c);
        if (c < D) hn::StoreU(hn::LoadU(d, src + D - N), d, dst + D - N);
    };
#if HWY_TARGET != HWY_SCALAR
    const hn::CappedTag<std::uint16_t, 8> d8;
    const std::size_t L = hn::Lanes(d8);
    if (D <= L && detail::offsets_fit31(im)) {
        alignas(16) std::uint16_t aside[8] = {};
        for (std::size_t c = 0; c < D; ++c)
            aside[c] = outside[c];
        std::uint64_t at_of[1][detail::kAddrRoom];
        // Points before `whole` store a whole vector inside the output.
        const std::size_t whole = end >= L ? (end - L) / D + 1 : 0;
        for (std::uint32_t k0 = 0; k0 < n; k0 += 64) {
            const std::uint32_t m = n - k0 < 64 ? n - k0 : 64u;
            if (detail::pixel_addresses<1>(at_of, x + k0, y + k0, m, im, aside, T - std::int64_t(L))) {
                for (std::uint32_t k = k0; k < k0 + m; ++k)
                    move(k);
                continue;
            }
            const std::uint32_t mw = whole <= k0 ? 0u : whole - k0 < m ? std::uint32_t(whole - k0) : m;
            for (std::uint32_t k = 0; k < mw; ++k)
                hn::StoreU(hn::LoadU(d8, detail::address_of<std::uint16_t>(at_of[0][k])), d8, o + (k0 + k) * D);
            for (std::uint32_t k = mw; k < m; ++k) {
                const std::uint16_t *src = detail::address_of<std::uint16_t>(at_of[0][k]);
                for (std::size_t c = 0; c < D; ++c)
                    o[(k0 + k) * D + c] = src[c];
            }
        }
        return;
    }
#endif
    for (std::uint32_t k = 0; k < n; ++k)
        move(k);
}

inline void gridsample_pick_u16(std::uint16_t *HWY_RESTRICT out, const std::uint16_t *HWY_RESTRICT run,
                                std::uint32_t parity, std::uint32_t n) {
    std::size_t c = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<std::uint16_t> d;
    const std::size_t N = hn::Lanes(d);
    for (; c + N <= n; c += N) {
        hn::Vec<decltype(d)> even, odd;
        hn::LoadInterleaved2(d, run + 2 * c, even, odd);
        hn::StoreU(parity != 0 ? odd : even, d, out + c);
    }
#endif
    for (; c < n; ++c)
        out[c] = run[2 * c + (parity != 0 ? 1 : 0)];
}

#if HWY_TARGET != HWY_SCALAR
namespace detail {

// An axis' words in lanes, set once per call, for the steps that fit 32 bits.
struct AxisLanes {
    V32 mh, ml, mul, add, last, origin, span, low, high;
    explicit AxisLanes(const kxn::gridsample_axis &a)
        : mh(hn::Set(DI(), a.mul >> 16)), ml(hn::Set(DI(), a.mul & 0xFFFF)), mul(hn::Set(DI(), a.mul)),
          add(hn::Set(DI(), a.add)), last(hn::Set(DI(), a.size - 1)), origin(hn::Set(DI(), a.origin)),
          span(hn::Set(DI(), a.span)), low(hn::Set(DI(), a.low)), high(hn::Set(DI(), a.high)) {}
};

// coords_vec<Q15, true> with the padding fixed (Pad 0 for every mode without a clamp) and the words in lanes.
template <bool Q15, int Pad> HWY_INLINE void coords_fit(V32 s, const AxisLanes &c, V32 &i, V32 &f) {
    const DI di;
    V32 p;
    if constexpr (Q15) {
        // Lanes wrap, as coords_vec's: 2 s mh + ((s ml + 2^14) >> 15).
        const V32 high = hn::Mul(s, c.mh);
        p = hn::Add(hn::Add(high, high), hn::ShiftRight<15>(hn::Add(hn::Mul(s, c.ml), hn::Set(di, 16384))));
    } else {
        p = hn::Mul(s, c.mul);
    }
    const V32 v = hn::Add(p, c.add);
    if constexpr (Pad == 1) {
        clamp_border(v, c.last, i, f);
    } else if constexpr (Pad == 2) {
        const V32 d = hn::IfThenElse(hn::Lt(v, c.origin), hn::Sub(c.origin, v), hn::Sub(v, c.origin));
        const auto odd = hn::Ne(hn::And(d, hn::Set(di, 0x10000)), hn::Zero(di));
        const V32 t = hn::ShiftRight<3>(hn::Mul(hn::And(d, hn::Set(di, 0xFFFF)), c.span));
        clamp_border(hn::IfThenElse(odd, hn::Sub(c.high, t), hn::Add(c.low, t)), c.last, i, f);
    } else {
        i = hn::ShiftRight<16>(v);
        f = hn::And(v, hn::Set(di, 0xFFFF));
    }
}

// Both axes of (x, y) code pairs: a vector of positions' pairs loaded as lanes of twice the code's width and
// split by a mask and a shift (the last partial vector copied into a vector's worth first). Fit: both axes'
// steps fit 32 bits (steps_fit32) and take coords_fit; otherwise each axis takes coords_vec.
template <typename Code, int Mid, bool Q15, int Pad, bool Fit>
HWY_INLINE void coords_pairs_loop(std::int32_t *ix, std::uint16_t *fx, std::int32_t *iy, std::uint16_t *fy,
                                  const Code *codes, std::uint32_t n, const kxn::gridsample_axis &ax,
                                  const kxn::gridsample_axis &ay, bool x32, bool y32) {
    using Pair = std::conditional_t<sizeof(Code) == 1, std::uint16_t, std::uint32_t>;
    constexpr int kBits = 8 * sizeof(Code);
    const DI di;
    const DU du;
    const hn::Rebind<Pair, DI> dp;
    const hn::Rebind<std::uint16_t, DI> dh;
    const std::size_t N = hn::Lanes(di);
    alignas(64) Pair part[hn::MaxLanes(DI())];
    alignas(64) std::int32_t ti[2][hn::MaxLanes(DI())];
    alignas(64) std::uint16_t tf[2][hn::MaxLanes(DI())];
    const AxisLanes lx(ax), ly(ay);
    const auto step = [&](V32 s, const kxn::gridsample_axis &a, const AxisLanes &c, bool fit, V32 &i, V32 &f) {
        if constexpr (Fit)
            coords_fit<Q15, Pad>(s, c, i, f);
        else if (fit)
            coords_vec<Q15, true>(s, a, Pad, i, f);
        else
            coords_vec<Q15, false>(s, a, Pad, i, f);
    };
    const V32 mid = hn::Set(di, Mid);
    const auto mask = hn::Set(du, (1u << kBits) - 1u);
    for (std::size_t k = 0; k < n; k += N) {
        const std::size_t m = n - k < N ? n - k : N;
        if (m != N) {
            // Missing positions take the middle codes; their results are not stored.
            for (std::size_t j = 0; j < N; ++j)
                part[j] = static_cast<Pair>(Mid | (Mid << kBits));
            std::memcpy(part, codes + 2 * k, m * sizeof(Pair));
        }
        const Pair *q = m == N ? reinterpret_cast<const Pair *>(codes + 2 * k) : part;
        hn::Vec<DU> pairs;
        if constexpr (sizeof(Code) == 1)
            pairs = hn::PromoteTo(du, hn::LoadU(dp, q));
        else
            pairs = hn::LoadU(du, q);
        const V32 sx = hn::Sub(hn::BitCast(di, hn::And(pairs, mask)), mid);
        const V32 sy = hn::Sub(hn::BitCast(di, hn::ShiftRight<kBits>(pairs)), mid);
        V32 i0, f0, i1, f1;
        step(sx, ax, lx, x32, i0, f0);
        step(sy, ay, ly, y32, i1, f1);
        if (m == N) {
            hn::StoreU(i0, di, ix + k);
            hn::StoreU(hn::DemoteTo(dh, f0), dh, fx + k);
            hn::StoreU(i1, di, iy + k);
            hn::StoreU(hn::DemoteTo(dh, f1), dh, fy + k);
        } else {
            hn::Store(i0, di, ti[0]);
            hn::Store(i1, di, ti[1]);
            hn::StoreU(hn::DemoteTo(dh, f0), dh, tf[0]);
            hn::StoreU(hn::DemoteTo(dh, f1), dh, tf[1]);
            std::memcpy(ix + k, ti[0], m * sizeof(std::int32_t));
            std::memcpy(iy + k, ti[1], m * sizeof(std::int32_t));
            std::memcpy(fx + k, tf[0], m * sizeof(std::uint16_t));
            std::memcpy(fy + k, tf[1], m * sizeof(std::uint16_t));
        }
    }
}

template <typename Code, int Mid, bool Q15, int Pad>
HWY_INLINE void coords_pairs_pad(std::int32_t *ix, std::uint16_t *fx, std::int32_t *iy, std::uint16_t *fy,
                                 const Code *codes, std::uint32_t n, const kxn::gridsample_axis &ax,
                                 const kxn::gridsample_axis &ay) {
    constexpr std::int64_t lo = -Mid, hi = (Mid == 128 ? 255 : 65535) - Mid;
    const bool x32 = steps_fit32<Q15>(ax, Pad, lo, hi), y32 = steps_fit32<Q15>(ay, Pad, lo, hi);
    if (x32 && y32)
        coords_pairs_loop<Code, Mid, Q15, Pad, true>(ix, fx, iy, fy, codes, n, ax, ay, x32, y32);
    else
        coords_pairs_loop<Code, Mid, Q15, Pad, false>(ix, fx, iy, fy, codes, n, ax, ay, x32, y32);
}

template <typename Code, int Mid, bool Q15>
HWY_INLINE void coords_pairs(std::int32_t *ix, std::uint16_t *fx, std::int32_t *iy, std::uint16_t *fy,
                             const Code *codes, std::uint32_t n, const kxn::gridsample_axis &ax,
                             const kxn::gridsample_axis &ay, std::int32_t padding) {
    if (padding == 1)
        coords_pairs_pad<Code, Mid, Q15, 1>(ix, fx, iy, fy, codes, n, ax, ay);
    else if (padding == 2)
        coords_pairs_pad<Code, Mid, Q15, 2>(ix, fx, iy, fy, codes, n, ax, ay);
    else
        coords_pairs_pad<Code, Mid, Q15, 0>(ix, fx, iy, fy, codes, n, ax, ay);
}

} // namespace detail
#endif

inline void gridsample_coords_pairs_u16(std::int32_t *ix, std::uint16_t *fx, std::int32_t *iy, std::uint16_t *fy,
                                        const std::uint16_t *codes, std::uint32_t n, const kxn::gridsample_axis *ax,
                                        const kxn::gridsample_axis *ay, std::int32_t padding) {
#if HWY_TARGET == HWY_SCALAR
    kxn::ref::gridsample_coords_pairs_u16(ix, fx, iy, fy, codes, n, ax, ay, padding);
#else
    detail::coords_pairs<std::uint16_t, 32768, true>(ix, fx, iy, fy, codes, n, *ax, *ay, padding);
#endif
}

inline void gridsample_coords_pairs_u8(std::int32_t *ix, std::uint16_t *fx, std::int32_t *iy, std::uint16_t *fy,
                                       const std::uint8_t *codes, std::uint32_t n, const kxn::gridsample_axis *ax,
                                       const kxn::gridsample_axis *ay, std::int32_t padding) {
#if HWY_TARGET == HWY_SCALAR
    kxn::ref::gridsample_coords_pairs_u8(ix, fx, iy, fy, codes, n, ax, ay, padding);
#else
    if (padding == 2)
        detail::coords_pairs<std::uint8_t, 128, true>(ix, fx, iy, fy, codes, n, *ax, *ay, padding);
    else
        detail::coords_pairs<std::uint8_t, 128, false>(ix, fx, iy, fy, codes, n, *ax, *ay, padding);
#endif
}

namespace detail {

// The nearest forms' gathers a chunk of positions at a time: the nearest pixels' addresses for a vector of
// positions at once (the outside row's where the pixel is not in the image), then one copy of a row's bytes
// per position, of a size fixed at compile time for the usual depths; a vector of positions whose pixels
// follow one another in the image (an identity or shifted grid) moves as one run.
struct TakeTable {
    alignas(64) std::uintptr_t p[kTableChunk];
    // Per vector of positions: whether their pixels are one run of the image.
    bool run[kTableChunk];
};

#if HWY_TARGET != HWY_SCALAR
// Nearest indices of a vector, as gridsample_nearest_round.
HWY_INLINE V32 nearest_vec(V32 i, V32 f) {
    const DI di;
    const V32 half = hn::Set(di, 32768), one = hn::Set(di, 1);
    const auto odd = hn::Eq(hn::And(i, one), one);
    const auto up = hn::Or(hn::Gt(f, half), hn::And(hn::Eq(f, half), odd));
    return hn::IfThenElse(hn::AndNot(hn::Eq(i, hn::Set(di, INT32_MAX)), up), hn::Add(i, one), i);
}
#endif

// One position's nearest pixel, or the outside row.
template <typename E>
HWY_INLINE const E *nearest_source(const kxn::gridsample_image &im, std::int32_t ix, std::int32_t iy, std::uint16_t fx,
                                   std::uint16_t fy) {
    std::int32_t x, y;
    gridsample_nearest_round(&x, &ix, &fx, 1);
    gridsample_nearest_round(&y, &iy, &fy, 1);
    const bool in =
        x >= 0 && y >= 0 && std::int64_t{x} < std::int64_t{im.width} && std::int64_t{y} < std::int64_t{im.height};
    return in ? static_cast<const E *>(im.pixels) + (std::size_t(y) * im.width + std::size_t(x)) * im.depth
              : static_cast<const E *>(im.outside);
}

// Fills t for positions 0 .. m - 1 and returns the vector length its run flags count in.
template <typename E>
HWY_INLINE std::size_t fill_take(TakeTable &t, const kxn::gridsample_image &im, const std::int32_t *ix,
                                 const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, unsigned m) {
    unsigned k = 0;
    std::size_t N = 1;
#if HWY_TARGET != HWY_SCALAR
    const DI di;
    const DU du;
    N = hn::Lanes(di);
    const std::uint32_t bytes = static_cast<std::uint32_t>(im.depth * sizeof(E));
    const auto W = hn::Set(di, static_cast<std::int32_t>(im.width)),
               H = hn::Set(di, static_cast<std::int32_t>(im.height)), none = hn::Set(di, -1);
    const auto B = hn::Set(du, bytes), row = hn::Set(du, static_cast<std::uint32_t>(im.width * bytes));
    const auto steps = hn::BitCast(di, hn::Mul(hn::Iota(du, 0), B));
    for (; k + N <= m; k += N) {
        const V32 x = nearest_vec(hn::LoadU(di, ix + k), hn::BitCast(di, widen16(fx + k)));
        const V32 y = nearest_vec(hn::LoadU(di, iy + k), hn::BitCast(di, widen16(fy + k)));
        const auto inside = hn::And(hn::And(hn::Gt(x, none), hn::Lt(x, W)), hn::And(hn::Gt(y, none), hn::Lt(y, H)));
        const auto at = hn::BitCast(di, hn::Add(hn::Mul(hn::BitCast(du, y), row), hn::Mul(hn::BitCast(du, x), B)));
        const V32 o = hn::IfThenElse(inside, at, none);
        // A run: every pixel in the image, each the one after its predecessor.
        t.run[k / N] = hn::AllTrue(di, hn::And(inside, hn::Eq(o, hn::Add(hn::Set(di, hn::GetLane(o)), steps))));
        store_addresses(t.p + k, o, im.pixels, im.outside);
    }
#endif
    for (; k < m; ++k) {
        t.p[k] = reinterpret_cast<std::uintptr_t>(nearest_source<E>(im, ix[k], iy[k], fx[k], fy[k]));
        if (N == 1) t.run[k] = false;
    }
    return N;
}

HWY_INLINE void copy_exact(unsigned char *to, const unsigned char *from, std::size_t bytes) {
#if HWY_TARGET == HWY_SCALAR
    std::memcpy(to, from, bytes);
#else
    kxn::exact_bytes::HWY_NAMESPACE::move_bytes<false>(to, from, bytes);
#endif
}

// The chunk's m positions of `bytes` bytes each (B of them when B is not 0), a run flag per N positions.
template <unsigned B>
HWY_INLINE void take_table(unsigned char *HWY_RESTRICT out, const TakeTable &t, unsigned m, std::size_t N,
                           std::size_t bytes) {
    if constexpr (B != 0) bytes = B;
    unsigned k = 0;
    for (; k + N <= m; k += static_cast<unsigned>(N)) {
        unsigned char *o = out + k * bytes;
        if (t.run[k / N]) {
            copy_exact(o, reinterpret_cast<const unsigned char *>(t.p[k]), N * bytes);
            continue;
        }
        for (unsigned j = 0; j < N; ++j) {
            const auto *src = reinterpret_cast<const unsigned char *>(t.p[k + j]);
            if constexpr (B != 0)
                std::memcpy(o + j * B, src, B);
            else
                copy_exact(o + j * bytes, src, bytes);
        }
    }
    for (; k < m; ++k)
        copy_exact(out + k * bytes, reinterpret_cast<const unsigned char *>(t.p[k]), bytes);
}

template <typename E>
HWY_INLINE void take(E *HWY_RESTRICT out, const kxn::gridsample_image &im, const std::int32_t *ix,
                     const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    const std::size_t bytes = std::size_t(im.depth) * sizeof(E);
    if (bytes == 0) return;
    // Byte offsets in 32-bit lanes (kept below 2^31, as the table forms').
    if (HWY_TARGET != HWY_SCALAR && !table_fits(im, sizeof(E))) {
        for (std::uint32_t k = 0; k < n; ++k)
            copy_exact(reinterpret_cast<unsigned char *>(out + std::size_t(k) * im.depth),
                       reinterpret_cast<const unsigned char *>(nearest_source<E>(im, ix[k], iy[k], fx[k], fy[k])),
                       bytes);
        return;
    }
    TakeTable t;
    auto *o = reinterpret_cast<unsigned char *>(out);
    for (std::uint32_t k0 = 0; k0 < n; k0 += kTableChunk) {
        const unsigned m = n - k0 < kTableChunk ? n - k0 : kTableChunk;
        const std::size_t N = fill_take<E>(t, im, ix + k0, iy + k0, fx + k0, fy + k0, m);
        unsigned char *dst = o + std::size_t(k0) * bytes;
        switch (bytes) {
        case 1:
            take_table<1>(dst, t, m, N, bytes);
            break;
        case 2:
            take_table<2>(dst, t, m, N, bytes);
            break;
        case 3:
            take_table<3>(dst, t, m, N, bytes);
            break;
        case 4:
            take_table<4>(dst, t, m, N, bytes);
            break;
        case 6:
            take_table<6>(dst, t, m, N, bytes);
            break;
        case 8:
            take_table<8>(dst, t, m, N, bytes);
            break;
        case 16:
            take_table<16>(dst, t, m, N, bytes);
            break;
        case 32:
            take_table<32>(dst, t, m, N, bytes);
            break;
        case 64:
            take_table<64>(dst, t, m, N, bytes);
            break;
        default:
            take_table<0>(dst, t, m, N, bytes);
            break;
        }
    }
}

} // namespace detail

inline void gridsample_take_u16(std::uint16_t *HWY_RESTRICT out, const kxn::gridsample_image *image,
                                const std::int32_t *ix, const std::int32_t *iy, const std::uint16_t *fx,
                                const std::uint16_t *fy, std::uint32_t n) {
    detail::take(out, *image, ix, iy, fx, fy, n);
}

inline void gridsample_take_u8(std::uint8_t *HWY_RESTRICT out, const kxn::gridsample_image *image,
                               const std::int32_t *ix, const std::int32_t *iy, const std::uint16_t *fx,
                               const std::uint16_t *fy, std::uint32_t n) {
    detail::take(out, *image, ix, iy, fx, fy, n);
}

} // namespace kxn::gridsample::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
