// Per-target bodies of the bilinear resize steps; included only by the kernel dispatch, once per target.
// Plain loops over the 32 channels of a column, which the compiler widens to the target's vectors, and the
// 8-bit steps in Highway operations: every product and sum fits the lane it is computed in, so no saturation
// is needed on the way.

#if defined(KXN_ASM_RESIZE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KXN_ASM_RESIZE_INL_H_
#undef KXN_ASM_RESIZE_INL_H_
#else
#define KXN_ASM_RESIZE_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "hwy/highway.h"
#include "resize/resize.h"

HWY_BEFORE_NAMESPACE();
namespace kxn::resize_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Column index and fraction of a width coordinate over n columns (the clamping rule of resize.h).
struct ColumnAt {
    std::uint32_t i0, i1, frac;
};
inline ColumnAt column_at(std::int64_t x, std::uint32_t n) {
    const std::int64_t ip = x >> 32;
    if (ip < 0) return {0, 0, 0};
    if (ip >= std::int64_t(n) - 1) return {n - 1, n - 1, 0};
    const auto f = static_cast<std::uint32_t>(x);
    const auto i = static_cast<std::uint32_t>(ip);
    return {i, f != 0 ? i + 1 : i, f};
}

// A column's 32 codes read as 16-bit lanes split into the even channels (low bytes) and the odd ones (high
// bytes): the order the vertical values keep, so that the horizontal step stores a lane's two codes as one.
void vblend_u8(std::uint16_t *HWY_RESTRICT v, const std::uint8_t *const *tiles, std::uint32_t off0, std::uint32_t off1,
               std::uint32_t w0, std::uint32_t w1, std::uint32_t ncols) {
    const hn::CappedTag<std::uint16_t, 16> du;
    const std::size_t N = hn::Lanes(du);
    const auto a0 = hn::Set(du, static_cast<std::uint16_t>(240 - w0)), b0 = hn::Set(du, static_cast<std::uint16_t>(w0));
    const auto a1 = hn::Set(du, static_cast<std::uint16_t>(240 - w1)), b1 = hn::Set(du, static_cast<std::uint16_t>(w1));
    const auto low = hn::Set(du, 0xFF);
    for (std::uint32_t c = 0; c < ncols; ++c) {
        std::uint16_t *HWY_RESTRICT out = v + 64 * c;
        const std::uint8_t *p0 = tiles[c / 8] + off0 + 32 * (c % 8), *p1 = tiles[c / 8] + off1 + 32 * (c % 8);
        for (std::size_t m = 0; m < 16; m += N) {
            const auto x = hn::LoadU(du, reinterpret_cast<const std::uint16_t *>(p0 + 2 * m));
            const auto y = hn::LoadU(du, reinterpret_cast<const std::uint16_t *>(p1 + 2 * m));
            const auto xe = hn::And(x, low), xo = hn::ShiftRight<8>(x);
            const auto ye = hn::And(y, low), yo = hn::ShiftRight<8>(y);
            // Every sum is at most 240 x 255: the 16-bit lanes hold it.
            hn::StoreU(hn::Add(hn::Mul(xe, a0), hn::Mul(ye, b0)), du, out + m);
            hn::StoreU(hn::Add(hn::Mul(xo, a0), hn::Mul(yo, b0)), du, out + 16 + m);
            hn::StoreU(hn::Add(hn::Mul(xe, a1), hn::Mul(ye, b1)), du, out + 32 + m);
            hn::StoreU(hn::Add(hn::Mul(xo, a1), hn::Mul(yo, b1)), du, out + 48 + m);
        }
    }
}

// In 16-bit lanes: the two 32-bit products as their high and low halves; the carries of the low halves' sum
// and of the rounding constant added to it are counted into the high halves' sum, so that s is exact
// without widening. The even and odd channels' codes (at most 255) share one 16-bit lane each for the store.
void hblend_u8(std::uint8_t *const *blocks, std::uint32_t row, const std::uint16_t *HWY_RESTRICT v, std::uint32_t half,
               const ResizeColumnU8 *HWY_RESTRICT cols, std::uint32_t wo) {
    const hn::CappedTag<std::uint16_t, 16> du;
    const std::size_t N = hn::Lanes(du);
    // 64 for the output rounding and 1 for the no-carry mask's -1 below.
    const auto bias = hn::Set(du, 65);
    const std::uint16_t *HWY_RESTRICT vh = v + 32 * half;
    for (std::uint32_t j0 = 0; j0 < wo; j0 += 8) {
        std::uint8_t *HWY_RESTRICT o = blocks[j0 / 8] + row * kxn::crouton_row_pitch(1);
        const std::uint32_t j1 = wo - j0 < 8 ? wo : j0 + 8;
        for (std::uint32_t j = j0; j < j1; ++j, o += 32) {
            const ResizeColumnU8 c = cols[j];
            const auto vg = hn::Set(du, c.g), vga = hn::Set(du, c.ga);
            const std::uint16_t *HWY_RESTRICT a = vh + 64 * c.i0;
            const std::uint16_t *HWY_RESTRICT b = vh + 64 * c.i1;
            // a ga + b g + 0x8000 stays below 2^31 (240 x 255 x 0x8888 < 2^31 - 2^15), so s fits 16 bits and
            // (s + 64) >> 7 is at most 255.
            const auto code = [&](std::size_t k) {
                const auto va = hn::LoadU(du, a + k), vb = hn::LoadU(du, b + k);
                const auto lo1 = hn::Mul(va, vga), t = hn::Add(lo1, hn::Mul(vb, vg));
                // t below lo1 is the low sum's carry: the mask is -1 without one (the bias holds its 1). The
                // rounding constant 0x8000 carries exactly when t has its top bit.
                const auto no_carry = hn::VecFromMask(du, hn::Eq(hn::Max(t, lo1), t));
                const auto s = hn::Add(hn::Add(hn::MulHigh(va, vga), hn::MulHigh(vb, vg)),
                                       hn::Add(no_carry, hn::ShiftRight<15>(t)));
                return hn::ShiftRight<7>(hn::Add(s, bias));
            };
            for (std::size_t m = 0; m < 16; m += N) {
                const auto pair = hn::Or(code(m), hn::ShiftLeft<8>(code(16 + m)));
                hn::StoreU(pair, du, reinterpret_cast<std::uint16_t *>(o + 2 * m));
            }
        }
    }
}

void vblend_u16(std::uint32_t *HWY_RESTRICT v, const std::uint16_t *p0, const std::uint16_t *p1, std::uint32_t w,
                std::uint32_t ncols) {
    const std::uint32_t a = 32768u - w;
    for (std::uint32_t c = 0; c < ncols; ++c) {
        const unsigned at = 64 * ((c >> 1) & 1u) + (c & 1u);
        const std::uint16_t *HWY_RESTRICT r0 = p0 + at;
        const std::uint16_t *HWY_RESTRICT r1 = p1 + at;
        std::uint32_t *HWY_RESTRICT out = v + 32 * c;
        for (unsigned k = 0; k < 32; ++k)
            out[k] = std::uint32_t{r0[2 * k]} * a + std::uint32_t{r1[2 * k]} * w;
    }
}

void hblend_u16(std::uint16_t *HWY_RESTRICT out, const std::uint32_t *HWY_RESTRICT v, std::uint32_t wo, std::int64_t x0,
                std::int64_t step, std::uint32_t n) {
    std::int64_t x = x0;
    for (std::uint32_t j = 0; j < wo; ++j, x = resize_coord_add(x, step)) {
        const ColumnAt c = column_at(x, n);
        const auto h = static_cast<std::int32_t>(c.frac >> 17);
        const std::uint32_t *HWY_RESTRICT a = v + 32 * c.i0;
        const std::uint32_t *HWY_RESTRICT b = v + 32 * c.i1;
        std::uint16_t *HWY_RESTRICT o = out + 1024 * (j / 4) + 64 * ((j >> 1) & 1u) + (j & 1u);
        // Vertical values lie below 2^31, so d = b - a fits 32 bits and |t| <= |d|. With d = 2^16 dh + dl
        // (dl the unsigned low half), (2 d h + 0x8000) >> 16 = 2 dh h + ((2 dl h + 0x8000) >> 16), both terms
        // in 32 bits: 2 dl h + 0x8000 stays below 2^32 for h below 2^15.
        const auto h2 = static_cast<std::uint32_t>(2 * h);
        for (unsigned k = 0; k < 32; ++k) {
            const auto ak = static_cast<std::int32_t>(a[k]);
            const std::int32_t d = static_cast<std::int32_t>(b[k]) - ak;
            const std::int32_t dh = d >> 16;
            const std::uint32_t dl = static_cast<std::uint32_t>(d) & 0xFFFFu;
            const std::int32_t t =
                dh * static_cast<std::int32_t>(h2) + static_cast<std::int32_t>((dl * h2 + 0x8000u) >> 16);
            const std::int32_t s = (ak + t + 1) >> 1;
            const std::int32_t code = (s + 0x2000) >> 14;
            o[2 * k] = static_cast<std::uint16_t>(code > 65535 ? 65535 : code);
        }
    }
}

// The factor f (1, 2, 4 or 8) when the column map is the plain integer ratio cols[j] = cols[0] + floor(j / f)
// over j < wo with cols[0] a multiple of 8 / f, so that each whole block of 8 output columns repeats 8 / f
// consecutive columns of one tile; else 0.
inline std::uint32_t block_ratio_u8(const std::uint32_t *cols, std::uint32_t wo) {
    if (wo < 8) return 0;
    std::uint32_t f = 1;
    while (f < wo && cols[f] == cols[0])
        ++f;
    if ((f != 1 && f != 2 && f != 4 && f != 8) || cols[0] % (8 / f) != 0) return 0;
    for (std::uint32_t j = 0; j < wo; ++j)
        if (cols[j] != cols[0] + j / f) return 0;
    return f;
}

// Rows 0 .. rows - 1 of one output block from the P consecutive input columns at src, each 8 / P times.
template <unsigned P>
inline void repeat_block_rows(const std::uint8_t *HWY_RESTRICT src, std::uint8_t *HWY_RESTRICT o, std::uint32_t rows) {
    const hn::CappedTag<std::uint8_t, 32> d;
    constexpr unsigned F = 8 / P;
    for (std::uint32_t t = 0; t < rows; ++t)
        for (std::size_t i = 0; i < 32; i += hn::Lanes(d))
            for (unsigned p = 0; p < P; ++p) {
                const auto v = hn::LoadU(d, src + 32 * p + i);
                for (unsigned n = 0; n < F; ++n)
                    hn::StoreU(v, d, o + t * kxn::crouton_row_pitch(1) + kxn::crouton_offset(1, 0, p * F + n, 0) + i);
            }
}

// Output rows that share a source row take one load per column and a store per row. Whole blocks of a plain
// integer column ratio are copied as runs of their input columns; the rest is gathered column by column.
void near_gather_u8(std::uint8_t *const *blocks, std::uint32_t r, std::uint32_t rows, const std::uint8_t *const *tile,
                    const std::uint32_t *rofs, const std::uint32_t *cols, std::uint32_t wo) {
    const hn::CappedTag<std::uint8_t, 32> d;
    const std::uint32_t wo4 = (wo + 3) & ~3u, f = block_ratio_u8(cols, wo), whole = f != 0 ? wo / 8 : 0;
    for (std::uint32_t t = 0; t < rows;) {
        std::uint32_t nt = 1;
        while (t + nt < rows && rofs[t + nt] == rofs[t])
            ++nt;
        const std::uint32_t ro = rofs[t];
        for (std::uint32_t b = 0; b < whole; ++b) {
            const std::uint32_t c = cols[8 * b];
            const std::uint8_t *src = tile[c / 8] + ro + kxn::crouton_offset(1, 0, c, 0);
            std::uint8_t *o = blocks[b] + (r + t) * kxn::crouton_row_pitch(1);
            if (f == 1)
                repeat_block_rows<8>(src, o, nt);
            else if (f == 2)
                repeat_block_rows<4>(src, o, nt);
            else if (f == 4)
                repeat_block_rows<2>(src, o, nt);
            else
                repeat_block_rows<1>(src, o, nt);
        }
        for (std::uint32_t j = 8 * whole; j < wo4; ++j) {
            const std::uint32_t c = cols[j < wo ? j : wo - 1];
            const std::uint8_t *HWY_RESTRICT src = tile[c / 8] + ro + kxn::crouton_offset(1, 0, c, 0);
            std::uint8_t *HWY_RESTRICT dst =
                blocks[j / 8] + (r + t) * kxn::crouton_row_pitch(1) + kxn::crouton_offset(1, 0, j, 0);
            for (std::size_t i = 0; i < 32; i += hn::Lanes(d)) {
                const auto v = hn::LoadU(d, src + i);
                for (std::uint32_t u = 0; u < nt; ++u)
                    hn::StoreU(v, d, dst + u * kxn::crouton_row_pitch(1) + i);
            }
        }
        t += nt;
    }
}

// Two output columns at a time: one 128-byte vector of the pair, each 32-bit lane (one channel) the first
// column's code low and the second's high, taken from the halves of the source pairs' lanes, stored into
// every output row that shares the source row. Where the column map doubles every column from an even one
// (cols[j] = cols[0] + floor(j / 2)), each whole block of 4 output columns is one input column pair: one
// load per 32 lanes gives both of its output pairs.
void near_gather_u16(std::uint16_t *const *blocks, std::uint32_t r, std::uint32_t rows, const std::uint8_t *const *tile,
                     const std::uint32_t *rofs, const std::uint32_t *cols, std::uint32_t wo) {
    const hn::ScalableTag<std::uint32_t> d;
    const std::size_t n = hn::Lanes(d);
    const auto lo = hn::Set(d, 0xFFFFu), hi = hn::Set(d, 0xFFFF0000u);
    bool doubled = wo >= 4 && cols[0] % 2 == 0;
    for (std::uint32_t j = 0; j < wo && doubled; ++j)
        doubled = cols[j] == cols[0] + j / 2;
    const std::uint32_t whole = doubled ? wo / 4 : 0;
    for (std::uint32_t t = 0; t < rows;) {
        std::uint32_t nt = 1;
        while (t + nt < rows && rofs[t + nt] == rofs[t])
            ++nt;
        const std::uint32_t ro = rofs[t];
        auto pair_of = [&](std::uint32_t c) {
            return reinterpret_cast<const std::uint32_t *>(tile[c / 4] + ro + 2 * kxn::crouton_run_offset(2, 0, c));
        };
        for (std::uint32_t b = 0; b < whole; ++b) {
            const std::uint32_t *HWY_RESTRICT src = pair_of(cols[4 * b]);
            auto *HWY_RESTRICT o = reinterpret_cast<std::uint32_t *>(blocks[b] + (r + t) * kxn::crouton_row_pitch(2));
            for (std::uint32_t u = 0; u < nt; ++u)
                for (std::size_t l = 0; l < 32; l += n) {
                    const auto v = hn::LoadU(d, src + l);
                    hn::StoreU(hn::Or(hn::And(v, lo), hn::ShiftLeft<16>(v)), d, o + 64 * u + l);
                    hn::StoreU(hn::Or(hn::And(v, hi), hn::ShiftRight<16>(v)), d, o + 64 * u + 32 + l);
                }
        }
        for (std::uint32_t j = 4 * whole; j < wo; j += 2) {
            const std::uint32_t c0 = cols[j];
            const std::uint32_t *HWY_RESTRICT a = pair_of(c0);
            const bool second = j + 1 < wo;
            const std::uint32_t c1 = second ? cols[j + 1] : 0;
            const std::uint32_t *HWY_RESTRICT b = pair_of(c1);
            auto *HWY_RESTRICT dst = reinterpret_cast<std::uint32_t *>(
                blocks[j / 4] + (r + t) * kxn::crouton_row_pitch(2) + kxn::crouton_run_offset(2, 0, j));
            for (std::size_t l = 0; l < 32; l += n) {
                const auto va = hn::LoadU(d, a + l);
                const auto x = (c0 & 1u) != 0 ? hn::ShiftRight<16>(va) : hn::And(va, lo);
                auto v = x;
                if (second) {
                    const auto vb = hn::LoadU(d, b + l);
                    v = hn::Or(x, (c1 & 1u) != 0 ? hn::And(vb, hi) : hn::ShiftLeft<16>(vb));
                }
                for (std::uint32_t u = 0; u < nt; ++u)
                    hn::StoreU(v, d, dst + 64 * u + l);
            }
        }
        t += nt;
    }
}

} // namespace kxn::resize_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
