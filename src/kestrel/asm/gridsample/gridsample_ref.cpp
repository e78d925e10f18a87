// Scalar references of the grid-sampling kernels: each value on its own in 64-bit arithmetic, the
// roundings written as divisions.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gridsample/gridsample.h"

namespace {

using i64 = std::int64_t;

// Holds a value to the signed 32-bit range but returns it in 64 bits, so a caller can add to the
// result without wrapping before it saturates again.
i64 saturate(i64 v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

// Division rounding toward minus infinity, for b > 0; plain C++ division truncates toward zero.
// With a = -1 and b = 65536 the second branch gives -((1 + 65535) / 65536) = -1 where truncation
// gives 0, which would leave split a negative fraction.
i64 floor_div(i64 a, i64 b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Rounded to nearest, ties up: floor(a / 65536 + 1/2).
i64 round16(i64 a) {
    return floor_div(a + 32768, 65536);
}

// Separates a 16.16 position into index and fraction. As the index is floored, the fraction lies
// in [0, 65535] for negative positions too: r = -1 gives k = -1 and fr = 65535.
void split(i64 r, const kxn::gridsample_axis &a, bool clamp, std::int32_t &i, std::uint16_t &f) {
    i64 k = floor_div(r, 65536);
    i64 fr = r - k * 65536;
    if (clamp) {
        // Tested on the index before it is clamped, since afterwards a position beyond an edge
        // looks like one on it. With size 4, r = 212992 (3.25) has k = 3 and fr = 16384 and
        // becomes (3, 0), so the neighbour past the edge gets no fraction.
        if (k < 0 || k >= i64{a.size} - 1) fr = 0;
        if (k > i64{a.size} - 1) k = i64{a.size} - 1;
        if (k < 0) k = 0;
    }
    i = static_cast<std::int32_t>(k);
    f = static_cast<std::uint16_t>(fr);
}

// Position of one centred code s on one axis. With q15 the product is rounded and saturated before
// the addend joins it; without it the exact 64-bit product goes into the sum, and only the sum
// saturates. The two can differ in the last bit, so the flag must follow the grid type and padding
// mode.
void coord(std::int32_t &i, std::uint16_t &f, i64 s, bool q15, const kxn::gridsample_axis &a, std::int32_t padding) {
    // round(s mul / 2^15), ties up.
    const i64 prod = q15 ? saturate(floor_div(s * a.mul + 16384, 32768)) : s * a.mul;
    const i64 v = saturate(prod + a.add);
    // Folds the position back into the image. The distance is made non-negative first, so % and /
    // act as the low 16 bits and the bits above them. It can need more than 32 bits, v and the
    // origin being at opposite ends of their range.
    if (padding == 2) {
        i64 d = v - a.origin;
        if (d < 0) d = -d;
        const i64 e = d % 65536;
        const bool odd = (d / 65536) % 2 == 1;
        // The division by 8 makes span a count of eighths of a pixel: span = 24 (three pixels) and
        // e = 32768 give t = 98304, or 1.5 pixels. Even periods measure it up from low, odd ones
        // down from high.
        const i64 t = floor_div(e * a.span, 8);
        split(odd ? saturate(a.high - t) : saturate(a.low + t), a, true, i, f);
        return;
    }
    split(v, a, padding == 1, i, f);
}

// Rounds a weighted sum back to 16 bits. Blend weights add up to at most 65536, so corners of
// 65535 give at most 65535.5 before the floor, and the result stays within the cap.
std::uint32_t r16(std::uint64_t a) {
    const std::uint64_t r = static_cast<std::uint64_t>(round16(static_cast<i64>(a)));
    return static_cast<std::uint32_t>(r > 65535 ? 65535 : r);
}

// The corners (x0, y0), (x1, y0), (x0, y1), (x1, y1) of a position, or the outside row for those not in the image.
template <typename E> void corners_of(const kxn::gridsample_image &im, i64 x, i64 y, const E **p) {
    // Bit 0 of j steps x and bit 1 steps y. Each corner is tested by itself, so a position on the
    // edge blends real pixels with the outside row. The sums are 64-bit, so x + 1 cannot overflow
    // at the largest index.
    for (unsigned j = 0; j < 4; ++j) {
        const i64 cx = x + (j & 1), cy = y + (j >> 1);
        const bool inside = cx >= 0 && cy >= 0 && cx < i64{im.width} && cy < i64{im.height};
        p[j] = inside ? static_cast<const E *>(im.pixels) + (cy * i64{im.width} + cx) * i64{im.depth}
                      : static_cast<const E *>(im.outside);
    }
}

// Each of n positions blended on its own (blend: out, p00, p10, p01, p11, depth, fx, fy).
template <typename E, typename F, class Blend>
void each_position(E *out, const kxn::gridsample_image &im, const std::int32_t *ix, const std::int32_t *iy, const F *fx,
                   const F *fy, std::uint32_t n, const Blend &blend) {
    for (std::uint32_t k = 0; k < n; ++k) {
        const E *p[4];
        corners_of(im, ix[k], iy[k], p);
        // Corners are passed by place, with (x1, y0) second. The fixed-point blends call that one
        // p10 and the fp16 blend calls it p01, so the order here must not be changed to suit the
        // names of either.
        blend(out + std::size_t(k) * im.depth, p[0], p[1], p[2], p[3], im.depth, fx[k], fy[k]);
    }
}

} // namespace

namespace kxn::ref {

void gridsample_coords_u16(std::int32_t *idx, std::uint16_t *frac, const std::uint16_t *codes, std::uint32_t n,
                           std::uint32_t stride, const kxn::gridsample_axis *axis, std::int32_t padding) {
    // The element offset is formed in 64 bits, so a large k times stride does not wrap. Output is
    // dense whatever the stride.
    for (std::uint32_t k = 0; k < n; ++k)
        coord(idx[k], frac[k], i64{codes[std::uint64_t{k} * stride]} - 32768, true, *axis, padding);
}

void gridsample_coords_u8(std::int32_t *idx, std::uint16_t *frac, const std::uint8_t *codes, std::uint32_t n,
                          std::uint32_t stride, const kxn::gridsample_axis *axis, std::int32_t padding) {
    // Only reflection takes the rounded Q15 product here; the other modes use s mul as it is. Code
    // 128 gives s = 0 and therefore v = add in either case.
    for (std::uint32_t k = 0; k < n; ++k)
        coord(idx[k], frac[k], i64{codes[std::uint64_t{k} * stride]} - 128, padding == 2, *axis, padding);
}

void gridsample_nearest_round(std::int32_t *out, const std::int32_t *idx, const std::uint16_t *frac, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        i64 r = idx[k];
        // Ties go to the even index: 2 with 32768 stays 2, 3 with 32768 becomes 4. The parity test
        // is != 0 rather than == 1 because r % 2 is -1 for negative odd indexes, so -1 with 32768
        // becomes 0.
        if (frac[k] > 32768 || (frac[k] == 32768 && r % 2 != 0)) r = saturate(r + 1);
        out[k] = static_cast<std::int32_t>(r);
    }
}

void gridsample_blend_u16(std::uint16_t *out, const std::uint16_t *p00, const std::uint16_t *p10,
                          const std::uint16_t *p01, const std::uint16_t *p11, std::uint32_t n, std::uint16_t fx,
                          std::uint16_t fy) {
    // A zero fraction gives weight 65535, not 65536, so a corner is not always copied exactly:
    // 65535 becomes 65534 after the x pass and 65533 after y when both fractions are zero. Codes
    // up to 32768 come through unchanged.
    const std::uint64_t wx0 = fx == 0 ? 65535 : 65536 - fx, wy0 = fy == 0 ? 65535 : 65536 - fy;
    for (std::uint32_t c = 0; c < n; ++c) {
        // The fraction is widened before multiplying; two 16-bit operands would be promoted to
        // int, which 65535 * 65535 overflows.
        const std::uint64_t top = r16(p00[c] * wx0 + p10[c] * std::uint64_t{fx});
        const std::uint64_t bottom = r16(p01[c] * wx0 + p11[c] * std::uint64_t{fx});
        out[c] = static_cast<std::uint16_t>(r16(top * wy0 + bottom * fy));
    }
}

void gridsample_blend_u8(std::uint8_t *out, const std::uint8_t *p00, const std::uint8_t *p10, const std::uint8_t *p01,
                         const std::uint8_t *p11, std::uint32_t n, std::uint16_t fx, std::uint16_t fy) {
    // Only the upper 8 bits of fx weigh the x pass, so fractions below 256 act as zero, while y
    // keeps all 16 bits.
    const std::uint64_t fh = fx / 256, wy0 = fy == 0 ? 65535 : 65536 - fy;
    for (std::uint32_t c = 0; c < n; ++c) {
        // The x pass is left unrounded at 256 times the pixel scale, and the final division by 256
        // removes that. Four corners of 255 with zero fractions give top = 65280, m = 65279 and o
        // = 255, so full scale survives the 65535 weight.
        const std::uint64_t top = p00[c] * (256 - fh) + p10[c] * fh, bottom = p01[c] * (256 - fh) + p11[c] * fh;
        const std::uint64_t m = r16(top * wy0 + bottom * fy);
        const std::uint64_t o = (m + 128) / 256;
        out[c] = static_cast<std::uint8_t>(o > 255 ? 255 : o);
    }
}

// Each lane as a one-channel position of the blends above; corners p00, p10, p01, p11 in that order.
void gridsample_lanes_u16(std::uint16_t *out, const std::uint16_t *const *corners, const std::uint16_t *fx,
                          const std::uint16_t *fy, std::uint32_t n) {
    // Each corner pointer leads to an array with one value per lane, and each lane has its own
    // fractions, unlike the blends, where one pair serves all channels.
    for (std::uint32_t l = 0; l < n; ++l)
        gridsample_blend_u16(out + l, corners[0] + l, corners[1] + l, corners[2] + l, corners[3] + l, 1, fx[l], fy[l]);
}

void gridsample_lanes_u8(std::uint8_t *out, const std::uint8_t *const *corners, const std::uint16_t *fx,
                         const std::uint16_t *fy, std::uint32_t n) {
    for (std::uint32_t l = 0; l < n; ++l)
        gridsample_blend_u8(out + l, corners[0] + l, corners[1] + l, corners[2] + l, corners[3] + l, 1, fx[l], fy[l]);
}

// Corners run with x fastest, then y, then z, so p[4] to p[7] are the far z side. Every pass
// rounds to 16 bits, so changing the x, y, z order can change the last bit of the result.
void gridsample_blend3_u16(std::uint16_t *out, const std::uint16_t *const *p, std::uint32_t n, std::uint16_t fx,
                           std::uint16_t fy, std::uint16_t fz) {
    const auto pass = [](std::uint64_t lo, std::uint64_t hi, std::uint16_t f) {
        const std::uint64_t w = f == 0 ? 65535 : 65536 - f;
        return std::uint64_t{r16(lo * w + hi * f)};
    };
    for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint64_t z0y0 = pass(p[0][c], p[1][c], fx), z0y1 = pass(p[2][c], p[3][c], fx);
        const std::uint64_t z1y0 = pass(p[4][c], p[5][c], fx), z1y1 = pass(p[6][c], p[7][c], fx);
        out[c] = static_cast<std::uint16_t>(pass(pass(z0y0, z0y1, fy), pass(z1y0, z1y1, fy), fz));
    }
}

void gridsample_coords_f32(std::int32_t *idx, float *frac, const float *g, std::uint32_t n, std::uint32_t stride,
                           const kxn::gridsample_f32_axis *axis, std::int32_t padding) {
    const kxn::gridsample_f32_axis &a = *axis;
    for (std::uint32_t k = 0; k < n; ++k) {
        // Two consecutive points share a lane, so the axis vectors need (n + 1) / 2 entries; their
        // 32 lanes serve at most 64 points a call.
        const std::uint32_t l = k / 2;
        const float v = g[std::uint64_t{k} * stride];
        float x = a.scale[l] * (v + 1.0f);
        x = x - a.shift;
        if (padding == 2) {
            const float u = (x - a.lower[l]) * a.recip[l];
            const float whole = std::floor(u);
            const float part = u - whole;
            const float along = part * a.span[l];
            // fabs is needed because fmod(-1, 2) is -1. With lower 0 and span 4, x = 5 gives whole
            // 1, along 1 and x = 3; x = -1 gives whole -1, along 3 and x = 1.
            x = std::fabs(std::fmod(whole, 2.0f)) == 1.0f ? a.lower[l] + (a.span[l] - along) : a.lower[l] + along;
        }
        // Must come before the conversion to an integer, which is undefined for a NaN and which
        // the comparisons below would not prevent. Index -2 puts both the corner and its neighbour
        // at -1 outside the image, and this holds even in the clamping modes.
        if (std::isnan(x)) {
            idx[k] = -2;
            frac[k] = 0.0f;
            continue;
        }
        float x0 = std::floor(x);
        float fx = x - x0;
        const bool clamp = padding == 1 || padding == 2;
        if (clamp && x0 >= float(a.size - 1)) {
            x0 = float(a.size - 1);
            fx = 0.0f;
        } else if (clamp && x0 < 0.0f) {
            x0 = 0.0f;
            fx = 0.0f;
        }
        // Keeps the integer conversion in range without changing what is sampled: at -2 and at
        // size + 1, both the index and the one after it are outside. The fraction is still that of
        // the position before it was held.
        if (x0 < -2.0f) x0 = -2.0f;
        if (x0 > float(a.size + 1)) x0 = float(a.size + 1);
        idx[k] = static_cast<std::int32_t>(x0);
        frac[k] = fx;
    }
}

void gridsample_coords_pairs_f16(std::int32_t *ix, float *fx, std::int32_t *iy, float *fy, const Float16 *g,
                                 std::uint32_t n, const kxn::gridsample_f32_axis *ax,
                                 const kxn::gridsample_f32_axis *ay, std::int32_t padding) {
    // Holds the n interleaved x, y pairs widened to single precision; the two calls then walk it
    // with stride 2, y starting one element later.
    std::vector<float> wide(2 * std::size_t(n));
    for (std::size_t k = 0; k < wide.size(); ++k)
        wide[k] = float(g[k]);
    kxn::ref::gridsample_coords_f32(ix, fx, wide.data(), n, 2, ax, padding);
    kxn::ref::gridsample_coords_f32(iy, fy, wide.data() + 1, n, 2, ay, padding);
}

void gridsample_nearest_f16(std::int32_t *out, const std::int32_t *idx, const float *frac, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        const Float16 f = float_to_fp16_rne(frac[k]);
        const Float16 rest = float_to_fp16_rne(1.0f - float(f));
        // Both weights are rounded to fp16 before they are compared, and a tie keeps the lower
        // index whatever its parity: 3 with 0.5 stays 3, where the fixed-point rounding gives 4. A
        // fraction of 0.5001 also rounds to 0.5 and stays.
        out[k] = float(f) > float(rest) ? idx[k] + 1 : idx[k];
    }
}

void gridsample_blend_f16(Float16 *out, const Float16 *p00, const Float16 *p01, const Float16 *p10, const Float16 *p11,
                          std::uint32_t n, float fx, float fy) {
    for (std::uint32_t c = 0; c < n; ++c) {
        // Here the second digit of a corner's name is x. Nothing is rounded to fp16 until the end.
        // A zero weight still multiplies its corner, so an infinite or NaN corner makes the result
        // NaN even when fx is 0.
        const float top = float(p00[c]) * (1.0f - fx) + float(p01[c]) * fx;
        const float bottom = float(p10[c]) * (1.0f - fx) + float(p11[c]) * fx;
        out[c] = float_to_fp16_rne(top * (1.0f - fy) + bottom * fy);
    }
}

void gridsample_lanes_f16(Float16 *out, const Float16 *const *corners, const float *fx, const float *fy,
                          std::uint32_t n) {
    for (std::uint32_t l = 0; l < n; ++l)
        kxn::ref::gridsample_blend_f16(out + l, corners[0] + l, corners[1] + l, corners[2] + l, corners[3] + l, 1,
                                       fx[l], fy[l]);
}

void gridsample_lanes3_u16(std::uint16_t *out, const std::uint16_t *const *corners, const std::uint16_t *fx,
                           const std::uint16_t *fy, const std::uint16_t *fz, std::uint32_t n) {
    for (std::uint32_t l = 0; l < n; ++l) {
        // The blend takes pointers, so each lane gets its own set of eight, moved along by l, and
        // is blended as a single channel.
        const std::uint16_t *p[8];
        for (unsigned k = 0; k < 8; ++k)
            p[k] = corners[k] + l;
        kxn::ref::gridsample_blend3_u16(out + l, p, 1, fx[l], fy[l], fz[l]);
    }
}

void gridsample_rows_u16(std::uint16_t *out, const kxn::gridsample_image *image, const std::int32_t *ix,
                         const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    each_position(out, *image, ix, iy, fx, fy, n, gridsample_blend_u16);
}

void gridsample_rows_u8(std::uint8_t *out, const kxn::gridsample_image *image, const std::int32_t *ix,
                        const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    each_position(out, *image, ix, iy, fx, fy, n, gridsample_blend_u8);
}

void gridsample_rows_f16(Float16 *out, const kxn::gridsample_image *image, const std::int32_t *ix,
                         const std::int32_t *iy, const float *fx, const float *fy, std::uint32_t n) {
    each_position(out, *image, ix, iy, fx, fy, n, kxn::ref::gridsample_blend_f16);
}

void gridsample_copy_rows(unsigned char *out, std::uint32_t pitch, const unsigned char *const *rows, std::uint32_t n,
                          std::uint32_t bytes) {
    // Each row writes the larger of pitch and bytes: with pitch 4 and bytes 3 the fourth byte is
    // zero. When bytes exceeds pitch, the next row overwrites the excess, so rows must go in
    // ascending order and out needs room for the last row's full length.
    for (std::uint32_t k = 0; k < n; ++k)
        for (std::uint32_t b = 0; b < pitch || b < bytes; ++b)
            out[std::size_t(k) * pitch + b] = b < bytes ? rows[k][b] : 0;
}

void gridsample_pixels_f16(Float16 *out, const kxn::gridsample_image *image, const std::int32_t *x,
                           const std::int32_t *y, std::uint32_t n) {
    const auto &im = *image;
    const auto *base = static_cast<const Float16 *>(im.pixels), *outside = static_cast<const Float16 *>(im.outside);
    for (std::uint32_t k = 0; k < n; ++k) {
        // Coordinates are whole pixels here, with no fraction. Both sides are widened to 64 bits
        // so the signed index is not compared as unsigned.
        const bool in = x[k] >= 0 && y[k] >= 0 && i64{x[k]} < i64{im.width} && i64{y[k]} < i64{im.height};
        const Float16 *p = in ? base + (i64{y[k]} * im.width + x[k]) * i64{im.depth} : outside;
        for (std::uint32_t c = 0; c < im.depth; ++c)
            out[std::size_t(k) * im.depth + c] = p[c];
    }
}

void gridsample_pick_u16(std::uint16_t *out, const std::uint16_t *run, std::uint32_t parity, std::uint32_t n) {
    // Takes every second element of run, which holds n pairs; any nonzero parity selects the odd
    // ones, so parity 1 reads run[1], run[3] and so on.
    for (std::uint32_t c = 0; c < n; ++c)
        out[c] = run[2 * c + (parity != 0)];
}

void gridsample_coords_pairs_u16(std::int32_t *ix, std::uint16_t *fx, std::int32_t *iy, std::uint16_t *fy,
                                 const std::uint16_t *codes, std::uint32_t n, const kxn::gridsample_axis *ax,
                                 const kxn::gridsample_axis *ay, std::int32_t padding) {
    // Codes are interleaved with x first, so y is the same walk begun one code later, and 2n codes
    // are read in all.
    kxn::ref::gridsample_coords_u16(ix, fx, codes, n, 2, ax, padding);
    kxn::ref::gridsample_coords_u16(iy, fy, codes + 1, n, 2, ay, padding);
}

void gridsample_coords_pairs_u8(std::int32_t *ix, std::uint16_t *fx, std::int32_t *iy, std::uint16_t *fy,
                                const std::uint8_t *codes, std::uint32_t n, const kxn::gridsample_axis *ax,
                                const kxn::gridsample_axis *ay, std::int32_t padding) {
    kxn::ref::gridsample_coords_u8(ix, fx, codes, n, 2, ax, padding);
    kxn::ref::gridsample_coords_u8(iy, fy, codes + 1, n, 2, ay, padding);
}

namespace {

// Nearest sampling, copying one whole pixel per position. Rounding comes before the bounds test,
// so index -1 with fraction 40000 lands on pixel 0 and is inside, while the last column with the
// same fraction rounds out of the image and takes the outside row. Border and reflection
// coordinates have a zero fraction at the last pixel, so they never round past it.
template <typename E>
void take_each(E *out, const kxn::gridsample_image &im, const std::int32_t *ix, const std::int32_t *iy,
               const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    const auto *base = static_cast<const E *>(im.pixels), *outside = static_cast<const E *>(im.outside);
    for (std::uint32_t k = 0; k < n; ++k) {
        std::int32_t x, y;
        kxn::ref::gridsample_nearest_round(&x, ix + k, fx + k, 1);
        kxn::ref::gridsample_nearest_round(&y, iy + k, fy + k, 1);
        const bool in = x >= 0 && y >= 0 && i64{x} < i64{im.width} && i64{y} < i64{im.height};
        // The casts to an unsigned type rely on the test above; a negative coordinate would wrap
        // to a huge offset.
        const E *src = in ? base + (std::size_t(y) * im.width + std::size_t(x)) * im.depth : outside;
        for (std::uint32_t d = 0; d < im.depth; ++d)
            out[std::size_t(k) * im.depth + d] = src[d];
    }
}

} // namespace

// The element type comes from out, and the image's untyped pixels and outside row are read as that
// same type, so both must hold 16-bit elements.
void gridsample_take_u16(std::uint16_t *out, const kxn::gridsample_image *image, const std::int32_t *ix,
                         const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    take_each(out, *image, ix, iy, fx, fy, n);
}

void gridsample_take_u8(std::uint8_t *out, const kxn::gridsample_image *image, const std::int32_t *ix,
                        const std::int32_t *iy, const std::uint16_t *fx, const std::uint16_t *fy, std::uint32_t n) {
    take_each(out, *image, ix, iy, fx, fy, n);
}

} // namespace kxn::ref
