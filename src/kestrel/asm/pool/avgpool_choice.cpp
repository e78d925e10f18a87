// The average-pooling kernel choice: the quantized and fp16 tables, with each fixed kernel taken only where
// its windows start where the reference's do.

#include <cmath>
#include <cstdint>

#include "pool/pool.h"

namespace kxn {

namespace {
// Walks a list of conditions and returns at the first one that holds, so the order of the tests
// decides cases that fit several kernels. A hit carries the path, the ratio divided by what the
// kernel expects, and two integer parameters; a miss carries the reference path and a warning
// number. The quantized table ends in the block kernel's own test, while the fp16 table has its
// own general entry and leaves the numeric fields zero.
bool in_range(float r, float lo, float hi) {
    return r >= lo && r < hi;
}
// Zero is tested first because __builtin_clz is undefined for it, and areas of 2^32 or more give 0
// instead of being cut by the cast.
int leading_zeros(std::uint64_t area) {
    return area == 0 ? 32 : area >= (std::uint64_t{1} << 32) ? 0 : __builtin_clz(static_cast<unsigned>(area));
}
avgpool_choice take(avgpool_path p, float x, int cap, int k) {
    return {p, 0, x, cap, k};
}
avgpool_choice reference_path(int warning) {
    return {avgpool_path::reference, warning, 0.0f, 0, 0};
}
// The general path: the block kernel for whole non-overlapping windows inside the view at its origin.
avgpool_choice general(const avgpool_case &c, bool sixteen) {
    if (!c.at_origin() || c.before_h != 0 || c.before_w != 0 || !c.windows_inside() || c.wh != c.sh || c.ww != c.sw ||
        (c.sh == 1 && c.sw == 1))
        return reference_path(312);
    const std::uint64_t area = c.sh * c.sw;
    // The bound keeps the cap from going negative: with 8-bit codes an area of 2^23 - 1 has 9
    // leading zeros and gives 0. Area 4 gives 29 - 9 = 20, and the largest sum, 4 * 255, shifted
    // left by 20 is still below 2^31.
    if (area >= (std::uint64_t{1} << (sixteen ? 15 : 23))) return reference_path(290);
    return take(sixteen ? avgpool_path::h_block : avgpool_path::b_block, c.ratio / float(area),
                leading_zeros(area) - (sixteen ? 17 : 9), 111);
}
} // namespace

// The quantized tables (8- and 16-bit codes).
avgpool_choice avgpool_choose_quantized(const avgpool_case &c, bool sixteen) {
    using P = avgpool_path;
    if (!c.layout_fits || c.r_a() >= c.in_h || !std::isfinite(c.ratio) || !(c.ratio > 0.0f)) return reference_path(312);
    // Divided by 4 this range runs from 1/256 up to but excluding 8, in step with the cap of 3.
    // Nine 8-bit codes sum to at most 2295, and 2295 * 8 = 18360 still fits a signed 16-bit lane.
    const bool fixed_ratio = in_range(c.ratio, 1.0f / 64, 32.0f);
    const bool w3 = c.wh == 3 && c.ww == 3, w2 = c.wh == 2 && c.ww == 2, w5 = c.wh == 5 && c.ww == 5;
    const bool s1 = c.sh == 1 && c.sw == 1, s2 = c.sh == 2 && c.sw == 2;
    const std::uint64_t ph = (c.before_h - c.start_h) % 8, pw = (c.before_w - c.start_w) % (sixteen ? 4 : 8);
    // 1: 3 x 3, stride 1, the window one row and column before the output.
    if (w3 && s1 && c.start_h != c.before_h && c.start_w != c.before_w && fixed_ratio && c.phase_fits(1, 1))
        return take(sixteen ? P::h3x3_s1 : P::b3x3_s1, c.ratio * 0.25f, 3, 119);
    // 2: one output over the whole view.
    if (c.out_h == 1 && c.out_w == 1 && c.start_h == 0 && c.before_h == 0) {
        const std::uint64_t area = c.wh * c.ww;
        // An oversized area ends the search here, before the column offsets are looked at.
        if (area >= (std::uint64_t{1} << (sixteen ? 15 : 23))) return reference_path(170);
        if (c.before_w == 0 && c.start_w == 0 && c.wh <= c.in_h && c.ww <= c.in_w)
            return take(sixteen ? P::h_global : P::b_global, c.ratio / float(area),
                        leading_zeros(area) - (sixteen ? 17 : 9), 95);
    }
    if (sixteen) {
        if (w3 && s2 && fixed_ratio && ph == 0 && pw == 0 && c.at_origin())
            return take(P::h3x3_s2_00, c.ratio * 0.25f, 3, 119);
        if (w2 && s2 && fixed_ratio && ph == 0 && pw == 0 && c.at_origin())
            return take(P::h2x2_s2, c.ratio * 0.25f, 3, 119);
        return general(c, true);
    }
    // 3, 7: 3-row windows other than 3 x 3 at stride 2 x 2.
    if ((c.wh == 3 && c.ww != 3) || (w3 && c.sh != 2)) return general(c, false);
    if (w3) {
        if (s2 && fixed_ratio && ph == 0 && pw == 0 && c.at_origin())
            return take(P::b3x3_s2_00, c.ratio * 0.25f, 3, 119);
        if (s2 && fixed_ratio && ph == 1 && pw == 1 && c.phase_fits(1, 1))
            return take(P::b3x3_s2_11, c.ratio * 0.25f, 3, 119);
        // Below 6/256 the right shift of x = ratio / 6 would reach 8.
        if (s2 && in_range(c.ratio, 6.0f / 256, 32.0f) && ph == 0 && pw == 1 && c.phase_fits(0, 1))
            return take(P::b3x3_s2_01, c.ratio / 6.0f, 3, 119);
        // The window has 3 rows and the row stride is 2, so general refuses this case with warning
        // 312.
        return general(c, false);
    }
    if (w2 && s2) {
        if (fixed_ratio && ph == 0 && pw == 0 && c.at_origin()) return take(P::b2x2_s2, c.ratio * 0.25f, 3, 119);
        return general(c, false);
    }
    // Divided by 9 this runs from 1/256 up to but excluding 4, hence the cap of 2: 25 * 255 * 4 =
    // 25500 fits 16 signed bits, while one more doubling would not.
    const bool five_ratio = in_range(c.ratio, 9.0f / 256, 36.0f);
    if (w5 && s2 && five_ratio && ph == pw && (ph == 1 || ph == 2) && c.phase_fits(ph, ph))
        return take(ph == 1 ? P::b5x5_s2_11 : P::b5x5_s2_22, c.ratio / 9.0f, 2, 119);
    if (w5 && s1 && five_ratio && c.before_w == 2) {
        if (c.in_w == 5) return reference_path(0);
        if (c.phase_fits(2, 2)) return take(P::b5x5_s1, c.ratio / 9.0f, 2, 119);
    }
    return general(c, false);
}

// The fp16 table.
avgpool_choice avgpool_choose_f16(const avgpool_case &c) {
    using P = avgpool_path;
    if (!c.layout_fits || c.r_a() >= c.in_h) return reference_path(1004);
    const bool w3 = c.wh == 3 && c.ww == 3, s1 = c.sh == 1 && c.sw == 1, s2 = c.sh == 2 && c.sw == 2;
    const bool no_pad = c.before_b == 0 && c.before_h == 0 && c.before_w == 0 && c.before_d == 0;
    if (w3 && s1 && c.start_h != c.before_h && c.start_w != c.before_w && c.phase_fits(1, 1))
        return take(P::f16_3x3_s1, 0, 0, 0);
    // Tested ahead of the stride-2 kernels, so a 2 x 2 view reduced to one output by a 2 x 2
    // window goes here.
    if (c.out_h == 1 && c.out_w == 1 && c.start_h == 0 && c.before_h == 0 && c.before_w == 0 && c.start_w == 0 &&
        c.wh <= c.in_h && c.ww <= c.in_w)
        return take(P::f16_global, 0, 0, 0);
    if (w3 && s2 && (c.before_h - c.start_h) % 8 == 0 && (c.before_w - c.start_w) % 4 == 0 && c.at_origin())
        return take(P::f16_3x3_s2, 0, 0, 0);
    if (c.wh == 2 && c.ww == 2 && s2 && c.at_origin()) return take(P::f16_2x2_s2, 0, 0, 0);
    if (c.wh == 1 && c.ww == 1 && c.sh == 2) {
        if (c.sw == 2 && c.at_origin()) return take(P::f16_1x1_s2, 0, 0, 0);
        return reference_path(1004);
    }
    const bool inside = c.at_origin() && c.windows_inside();
    if (c.sh == 8 && c.sw == 8 && no_pad && inside) return take(P::f16_stride8, 0, 0, 0);
    if (no_pad && (s1 || (c.sh == 4 && c.sw == 4)) && inside) return take(P::f16_general, 0, 0, 0);
    return reference_path(1004);
}

} // namespace kxn
