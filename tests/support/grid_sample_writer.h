#ifndef TESTS_SUPPORT_GRID_SAMPLE_WRITER_H
#define TESTS_SUPPORT_GRID_SAMPLE_WRITER_H

// Grid-sample parameters as the graph preparation writes them: the 17-word block of the fixed-point forms
// from the input's extents, align_corners, the padding mode and the grid's quantization, and the lane table
// (written as zeros: the host forms spread lanes from the depth). Tests state extents, flags and scales,
// never block words.
//
// The block maps a grid code q to x_fix = 65536 x, x = a g + c in pixels of the normalized g = gs (q - go),
// with (a, c) = ((W - 1) / 2, (W - 1) / 2) under align_corners, else (W / 2, (W - 1) / 2). Under reflection
// the value is measured in spans (65536 per span) from the origin 0 and the low edge, so that the
// reflection of the kernels folds it back. Values are rounded to nearest and saturated to 32 bits.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fx::grid {

enum Padding : int { kZeros = 0, kBorder = 1, kReflection = 2 };

inline std::int32_t word(double v) {
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

// (mul, add, origin, low, span, high) of one axis of extent n for codes of `bits` (8 or 16).
struct AxisWords {
    std::int32_t mul = 0, add = 0, origin = 0, low = 0, span = 0, high = 0;
};

inline AxisWords axis_words(unsigned n, bool align_corners, int padding, double gs, double go, unsigned bits) {
    const double a = align_corners ? (n - 1.0) / 2.0 : n / 2.0, c = (n - 1.0) / 2.0;
    const double mid = bits == 16 ? 32768.0 : 128.0;
    const double low = align_corners ? 0.0 : -0.5, span = align_corners ? n - 1.0 : double(n);
    AxisWords w;
    w.low = word(65536.0 * low);
    w.span = word(8.0 * span);
    w.high = word(65536.0 * (low + span));
    if (padding == kReflection) {
        if (span == 0.0) return w; // one pixel under align_corners: every value reflects to 0
        w.mul = word(2147483648.0 * a * gs / span);
        w.add = word(65536.0 * (a * gs * (mid - go) + c - low) / span);
        return w;
    }
    w.mul = word((bits == 16 ? 2147483648.0 : 65536.0) * a * gs);
    w.add = word(65536.0 * (a * gs * (mid - go) + c));
    return w;
}

// The 17-word block for an input of width W and height H.
inline std::vector<std::int32_t> block_words(unsigned W, unsigned H, bool align_corners, int padding, double gs,
                                             double go, unsigned bits) {
    const AxisWords x = axis_words(W, align_corners, padding, gs, go, bits);
    const AxisWords y = axis_words(H, align_corners, padding, gs, go, bits);
    std::vector<std::int32_t> b(17, 0);
    b[0] = x.mul;
    b[1] = x.add;
    b[2] = y.mul;
    b[3] = y.add;
    b[8] = x.origin;
    b[9] = y.origin;
    b[11] = x.low;
    b[12] = x.span;
    b[13] = y.span;
    b[15] = x.high;
    b[16] = y.high;
    return b;
}

// The 18-word block of the 16-bit volumetric forms for a volume of depth D, height H and width W.
inline std::vector<std::int32_t> block3_words(unsigned W, unsigned H, unsigned D, bool align_corners, int padding,
                                              double gs, double go) {
    std::vector<std::int32_t> b = block_words(W, H, align_corners, padding, gs, go, 16);
    const AxisWords z = axis_words(D, align_corners, padding, gs, go, 16);
    b.resize(18, 0);
    b[4] = z.mul;
    b[5] = z.add;
    b[10] = z.origin;
    b[14] = z.span;
    b[17] = z.high;
    return b;
}

// The fp16 forms' block: nine 128-byte vectors of 32 equal floats (spans at vectors 0 and 1, their
// reciprocals at 3 and 4, the lower bound at 6, the scales at 7 and 8), as Int32 words. A span of 0 (one
// pixel under align_corners) gets the reciprocal 0, which folds every position onto the lower bound.
inline std::vector<std::int32_t> f16_block_words(unsigned W, unsigned H, bool align_corners) {
    const float sx = align_corners ? (W - 1.0f) / 2.0f : W / 2.0f, sy = align_corners ? (H - 1.0f) / 2.0f : H / 2.0f;
    const float px = align_corners ? W - 1.0f : float(W), py = align_corners ? H - 1.0f : float(H);
    const float values[9] = {
        px, py, 0.0f, px == 0 ? 0.0f : 1.0f / px, py == 0 ? 0.0f : 1.0f / py, 0.0f, align_corners ? 0.0f : -0.5f,
        sx, sy};
    std::vector<std::int32_t> w;
    for (float v : values)
        for (int lane = 0; lane < 32; ++lane) {
            std::int32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            w.push_back(bits);
        }
    return w;
}

// Five 128-byte vectors.
inline std::vector<std::int32_t> lane_table() {
    return std::vector<std::int32_t>(160, 0);
}

} // namespace fx::grid

#endif
