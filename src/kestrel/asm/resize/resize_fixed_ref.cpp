// Scalar references of the fixed-ratio bilinear kernels: every output element as one weighted sum of its
// four neighbours, the weights the product of the two axes' phase weights, rounded once (16-bit x2: the
// two rows' pairs rounded, then their mean rounded).

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "resize/resize.h"
#include "resize/resize_513_tables.h"
#include "resize/resize_fixed.h"

namespace kxn::ref {

namespace {

// Phase weights of each ratio, indexed by the output index modulo the ratio: the weight of the lower
// neighbour, the offset of the lower neighbour from the window index o / ratio, and the axis total.
struct Phases {
    // Lookups use the output index modulo this value, so array entries at or past it are never
    // read; ratios 2 and 4 leave them zero.
    unsigned ratio;
    std::uint32_t lower[8];
    std::int64_t offset[8];
    // Must be at least every entry of lower, because the upper neighbour's weight is found by
    // unsigned subtraction from it.
    std::uint32_t total;
};
constexpr Phases kX2{2, {2, 1}, {0, 0}, 2};
constexpr Phases kHpcX2{2, {1, 3}, {0, 1}, 4};
constexpr Phases kX4{4, {4, 3, 2, 1}, {0, 0, 0, 0}, 4};
// With origin -1, output 6 has phase 2: the lower index is -1 + 1 + 1 = 1 and the weights are 7
// and 1 of 8, which is position 1.125, where the centre 6.5 / 4 - 0.5 falls.
constexpr Phases kHpcX4{4, {3, 1, 7, 5}, {0, 0, 1, 1}, 8};
constexpr Phases kX8{8, {8, 7, 6, 5, 4, 3, 2, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, 8};

// Needs n of at least 1; for n = 0 the result would wrap to the largest 32-bit value, which is why
// the loops that use it return early on an empty input.
std::uint32_t clamped(std::int64_t i, std::uint32_t n) {
    if (i < 0) return 0;
    if (i > std::int64_t(n) - 1) return n - 1;
    return static_cast<std::uint32_t>(i);
}

// The element (r, c, channel ch) of a batch's blocks.
template <typename T> T &element(const crouton_desc &d, std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
    constexpr std::uint32_t bw = sizeof(T) == 1 ? 8 : 4;
    // Blocks are ordered by block row, then block column, then group of 32 channels. For 8-bit
    // codes, element (9, 5, 40) is in entry row_blocks + 0 + 1; for 16-bit codes column 5 is in
    // the second block column, which adds depth_blocks.
    auto *blk = static_cast<T *>(
        d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / bw} * d.depth_blocks + ch / 32]);
    return blk[kxn::crouton_offset(sizeof(T), r, c, ch)];
}

// One axis: neighbours (lower, upper) and weights of output index o from window origin `origin`.
struct Axis {
    std::uint32_t lo, hi, wlo, whi;
};
Axis phase_axis(const Phases &p, std::int64_t origin, std::uint32_t o, std::uint32_t n) {
    const unsigned q = o % p.ratio;
    // Signed 64-bit arithmetic lets the origin be negative: the index may fall before the input
    // and is only then clamped.
    const std::int64_t m = origin + o / p.ratio + p.offset[q];
    // The neighbours are clamped separately and the weights stay as they are. For x4 with 4 input
    // columns, output 15 gives index 3 twice with weights 1 and 3, so the full total falls on the
    // last column and the code is unchanged.
    return {clamped(m, n), clamped(m + 1, n), p.lower[q], p.total - p.lower[q]};
}
Axis half_axis(std::int64_t origin, std::uint32_t o, std::uint32_t n) {
    const std::int64_t m = origin + 2 * std::int64_t{o};
    // With an odd size the last pair folds onto one index: for n = 5, output 2 reads index 4
    // twice, so the mean along this axis is that element itself.
    return {clamped(m, n), clamped(m + 1, n), 1, 1};
}

// Every written element of the output from its two axes.
template <typename T, class Rows, class Cols, class Combine>
void each(const crouton_desc &out, const crouton_desc &in, Rows rows, Cols cols, Combine combine) {
    // Leaves the output untouched, as there is no element for an index to clamp to.
    if (in.height == 0 || in.width == 0) return;
    // The column rule is also called for padding columns, so it must accept indices beyond the
    // output width: a width of 10 asks for columns 0 to 15 with 8-bit codes and 0 to 11 with
    // 16-bit codes.
    const std::uint32_t wc = resize_fixed_cols_written(sizeof(T), out.width);
    // A depth of 40 gives 64 channels, which are read from the input as well as written, so the
    // input needs whole channel groups too.
    const std::uint32_t chans = (out.depth + 31) / 32 * 32;
    for (std::uint32_t r = 0; r < out.height; ++r) {
        const Axis y = rows(r);
        for (std::uint32_t c = 0; c < wc; ++c) {
            const Axis x = cols(c);
            for (std::uint32_t ch = 0; ch < chans; ++ch) {
                // The combine step receives upper left, upper right, lower left and lower right,
                // in that order, widened so that weighted sums cannot overflow.
                const std::uint64_t a = element<T>(in, y.lo, x.lo, ch), b = element<T>(in, y.lo, x.hi, ch);
                const std::uint64_t cc = element<T>(in, y.hi, x.lo, ch), d = element<T>(in, y.hi, x.hi, ch);
                element<T>(out, r, c, ch) = static_cast<T>(combine(y, x, a, b, cc, d));
            }
        }
    }
}

// One rounding of the sum of the four weighted neighbours over total^2.
template <typename T>
void single(const crouton_desc &out, const crouton_desc &in, const Phases &p, std::int64_t row, std::int64_t col) {
    const std::uint64_t all = std::uint64_t{p.total} * p.total;
    each<T>(
        out, in, [&](std::uint32_t r) { return phase_axis(p, row, r, in.height); },
        [&](std::uint32_t c) { return phase_axis(p, col, c, in.width); },
        [&](const Axis &y, const Axis &x, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
            // Each weight product is at most 64, so it fits 32 bits before the 64-bit element
            // widens it. At x2 phase (1, 1) all four weights are 1: codes 10, 11, 12 and 14 sum to
            // 47, and (47 + 2) / 4 gives 12.
            const std::uint64_t s = y.wlo * x.wlo * a + y.wlo * x.whi * b + y.whi * x.wlo * c + y.whi * x.whi * d;
            return (s + all / 2) / all;
        });
}

template <typename T> void half(const crouton_desc &out, const crouton_desc &in, std::int64_t row) {
    each<T>(
        out, in, [&](std::uint32_t r) { return half_axis(row, r, in.height); },
        [&](std::uint32_t c) { return half_axis(0, c, in.width); },
        [](const Axis &, const Axis &, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
            // Ties round up: 1, 2, 2 and 1 have mean 1.5 and give (6 + 2) / 4 = 2.
            return (a + b + c + d + 2) / 4;
        });
}

template <typename T> void copy_pixel(const crouton_desc &out, const crouton_desc &in) {
    // Both neighbours are index 0, so an input of any size contributes only its first pixel,
    // channel by channel.
    const Axis zero{0, 0, 1, 0};
    each<T>(
        out, in, [&](std::uint32_t) { return zero; }, [&](std::uint32_t) { return zero; },
        [](const Axis &, const Axis &, std::uint64_t a, std::uint64_t, std::uint64_t, std::uint64_t) { return a; });
}

} // namespace

void resizebilin_b_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t row) {
    single<std::uint8_t>(*out, *in, kX2, row, 0);
}
void resizebilin_b_hpc_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t col) {
    single<std::uint8_t>(*out, *in, kHpcX2, row, col);
}
void resizebilin_b_x4(const crouton_desc *out, const crouton_desc *in, std::int32_t row) {
    single<std::uint8_t>(*out, *in, kX4, row, 0);
}
void resizebilin_b_hpc_x4(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t col) {
    single<std::uint8_t>(*out, *in, kHpcX4, row, col);
}
void resizebilin_b_x8(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t col) {
    // Only whether col is zero matters; columns 1 and 7 both start the window at input column 4.
    single<std::uint8_t>(*out, *in, kX8, row, col == 0 ? 0 : 4);
}
// The column argument is ignored; the column pairs start at input column 0.
void resizebilin_b_xhalf(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t) {
    half<std::uint8_t>(*out, *in, row);
}
void resizebilin_b_1x1toNxM(const crouton_desc *out, const crouton_desc *in) {
    copy_pixel<std::uint8_t>(*out, *in);
}

void resizebilin_h_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t row) {
    // This kernel cannot go through single, because rounding twice can give a different code: rows
    // (0, 1) and (0, 0) give 1 and 0, then 1, while one rounding of the sum gives (1 + 2) / 4 = 0.
    each<std::uint16_t>(
        *out, *in, [&](std::uint32_t r) { return phase_axis(kX2, row, r, in->height); },
        [&](std::uint32_t c) { return phase_axis(kX2, 0, c, in->width); },
        [](const Axis &y, const Axis &x, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
            // At phase 0 the weights are 2 and 0, so (2a + 1) / 2 returns a exactly and the
            // rounding has no effect.
            const std::uint64_t top = (x.wlo * a + x.whi * b + 1) / 2, bottom = (x.wlo * c + x.whi * d + 1) / 2;
            return (y.wlo * top + y.whi * bottom + 1) / 2;
        });
}
void resizebilin_h_hpc_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t col) {
    single<std::uint16_t>(*out, *in, kHpcX2, row, col);
}
void resizebilin_h_x4(const crouton_desc *out, const crouton_desc *in, std::int32_t row) {
    single<std::uint16_t>(*out, *in, kX4, row, 0);
}
void resizebilin_h_x8(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t col) {
    single<std::uint16_t>(*out, *in, kX8, row, col == 0 ? 0 : 2);
}
void resizebilin_h_xhalf(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t) {
    half<std::uint16_t>(*out, *in, row);
}
void resizebilin_h_1x1toNxM(const crouton_desc *out, const crouton_desc *in) {
    copy_pixel<std::uint16_t>(*out, *in);
}

namespace {

// One axis of the 513-column kernels: lower and upper input index, 15-bit weight of the upper.
struct Tap15 {
    // The lower element's weight is 32768 - w, so w must not exceed 32768.
    std::uint32_t lo, hi, w;
};
Tap15 tap15(std::int64_t lower, std::uint32_t w, std::uint32_t n) {
    return {clamped(lower, n), clamped(lower + 1, n), w};
}
// The plain maps' column j: the integer part of j step, the table's upper weight (column 512: the last
// input column alone).
Tap15 plain_column(std::int64_t step, const std::array<std::uint32_t, 512> &weights, std::uint32_t j, std::uint32_t n) {
    // The weight table ends at entry 511, so this case must come before the lookup. It also covers
    // the padding columns after 512, which repeat column 512.
    if (j >= 512) return tap15((std::int64_t{512} * step) >> 32, 0, n);
    return tap15((std::int64_t{j} * step) >> 32, weights[j] >> 16, n);
}
// The half-pixel map's output j: the input index whose run of outputs holds it, the run's phase advanced
// by the step once per output after the first.
Tap15 half_pixel(std::int64_t j, std::int64_t first_in, std::uint32_t n) {
    const auto &t = resize513::kHalfPixel128;
    // Padding columns past 512 repeat the last output of the map.
    j = j < 0 ? 0 : j > 512 ? 512 : j;
    // The runs are searched in order. Within a run the weight starts at half the stored phase and
    // grows by 8176 per output, so the third output adds 16352. Subtracting first_in turns the
    // full map's input index into one relative to the slice.
    for (std::uint32_t k = 0; k < 128; ++k)
        if (j >= t.first[k] && j < t.first[k] + t.count[k])
            return tap15(std::int64_t{k} - first_in, t.phase[k] / 2 + std::uint32_t(j - t.first[k]) * 8176, n);
    return tap15(-first_in, 0, n); // left of input 0
}
Tap15 coordinate_tap(std::int64_t c, std::uint32_t n) {
    // The shift rounds towards minus infinity, so a coordinate of -0.5 gives -1 and takes the
    // branch for positions before the input.
    const std::int64_t ip = c >> 32;
    if (ip < 0) return {0, 0, 0};
    // A one-row input ends here for every non-negative coordinate, and past this test ip + 1 is a
    // valid index without clamping.
    if (ip >= std::int64_t(n) - 1) return {n - 1, n - 1, 0};
    // The cast keeps the 32 fraction bits and the shift their top 15: for 2.75 the fraction
    // 0xC0000000 becomes 24576, three quarters of 32768.
    return {std::uint32_t(ip), std::uint32_t(ip) + 1, static_cast<std::uint32_t>(c) >> 17};
}

template <typename T, class Rows, class Cols>
void each15(const crouton_desc &out, const crouton_desc &in, Rows rows, Cols cols) {
    if (in.height == 0 || in.width == 0) return;
    const std::uint32_t wc = resize_fixed_cols_written(sizeof(T), out.width);
    const std::uint32_t chans = (out.depth + 31) / 32 * 32;
    for (std::uint32_t r = 0; r < out.height; ++r) {
        const Tap15 y = rows(r);
        for (std::uint32_t c = 0; c < wc; ++c) {
            const Tap15 x = cols(c);
            for (std::uint32_t ch = 0; ch < chans; ++ch) {
                auto vert = [&](std::uint32_t col) {
                    return std::int64_t{element<T>(in, y.lo, col, ch)} * (32768 - y.w) +
                           std::int64_t{element<T>(in, y.hi, col, ch)} * y.w;
                };
                // The vertical blend comes first, at each of the two columns, and is kept
                // unrounded at 32768 times the code scale; the horizontal step below works on that
                // scale.
                const std::int64_t a = vert(x.lo), b = vert(x.hi);
                std::int64_t code;
                if constexpr (sizeof(T) == 1) {
                    // The first shift returns to the vertical scale and the second rounds to a
                    // code. Dropping the low bits first does not change the result, since the two
                    // shifts equal one rounding by 30 bits.
                    code = (((a * (32768 - x.w) + b * x.w) >> 15) + 16384) >> 15;
                } else {
                    // This is the horizontal step from a towards b, rounded. For codes 100 and 200
                    // with w = 16384, t is 1638400, the halved sum below is 2457600, and the code
                    // is 150.
                    std::int64_t t = ((b - a) * x.w * 2 + 0x8000) >> 16;
                    t = t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : t;
                    code = (((a + t + 1) >> 1) + 0x2000) >> 14;
                    code = code > 65535 ? 65535 : code < 0 ? 0 : code;
                }
                element<T>(out, r, c, ch) = static_cast<T>(code);
            }
        }
    }
}

std::int64_t pair64(std::uint32_t lo, std::int32_t hi) {
    // The high word is shifted as unsigned and only the joined value is read as signed: low word
    // 0x80000000 with high word -1 is -0.5 in 32.32.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32 | lo);
}

} // namespace

void resizebilin_b_65to513(const crouton_desc *out, const crouton_desc *in, std::uint32_t start_lo,
                           std::int32_t start_hi, std::uint32_t step_lo, std::int32_t step_hi) {
    const std::int64_t c0 = pair64(start_lo, start_hi), step = pair64(step_lo, step_hi);
    // Input columns from index 66 on are not read, however wide the input is; a narrower input
    // clamps at its own last column.
    const std::uint32_t n = in->width < 66 ? in->width : 66;
    each15<std::uint8_t>(
        *out, *in, [&](std::uint32_t r) { return coordinate_tap(resize_coord_at(c0, r, step), in->height); },
        [&](std::uint32_t c) { return plain_column(resize513::kStep65, resize513::kWeights65, c, n); });
}
void resizebilin_h_128to513(const crouton_desc *out, const crouton_desc *in, std::uint32_t start_lo,
                            std::int32_t start_hi, std::uint32_t step_lo, std::int32_t step_hi) {
    const std::int64_t c0 = pair64(start_lo, start_hi), step = pair64(step_lo, step_hi);
    each15<std::uint16_t>(
        *out, *in, [&](std::uint32_t r) { return coordinate_tap(resize_coord_at(c0, r, step), in->height); },
        [&](std::uint32_t c) { return plain_column(resize513::kStep128, resize513::kWeights128, c, in->width); });
}
void resizebilin_h_128to513_hpc(const crouton_desc *out, const crouton_desc *in, std::uint32_t, std::int32_t,
                                std::int32_t first_in_row, std::int32_t first_out_row) {
    // Rows and columns share the same map, but only rows are shifted. With first_out_row 256,
    // output row 4 is row 260 of the full map, and its input row is then taken relative to
    // first_in_row.
    each15<std::uint16_t>(
        *out, *in,
        [&](std::uint32_t r) { return half_pixel(std::int64_t{first_out_row} + r, first_in_row, in->height); },
        [&](std::uint32_t c) { return half_pixel(c, 0, in->width); });
}

namespace {

// Every written element as the double sum over its window, in 64 bits.
void antialiased(const crouton_desc &out, const crouton_desc &in, const std::uint8_t *hw, const std::uint8_t *ww,
                 unsigned s, std::int64_t row, std::int64_t col) {
    if (in.height == 0 || in.width == 0) return;
    const unsigned taps = 2 * s;
    // Padding columns read weights too, so the column table must cover the rounded-up width: 6
    // outputs at s = 2 need 8 x 4 = 32 bytes.
    const std::uint32_t wc = resize_fixed_cols_written(1, out.width), chans = (out.depth + 31) / 32 * 32;
    for (std::uint32_t r = 0; r < out.height; ++r)
        for (std::uint32_t c = 0; c < wc; ++c)
            for (std::uint32_t ch = 0; ch < chans; ++ch) {
                std::uint64_t sum = 0;
                for (unsigned t = 0; t < taps; ++t) {
                    // For s = 4 and row 0, output 0 spans -3 to 4 and reads rows 0, 0, 0, 0, 1, 2,
                    // 3, 4, so the first four weights all fall on row 0; output 1 spans 1 to 8.
                    const std::uint32_t y = clamped(row + std::int64_t{s} * r - (s - 1) + t, in.height);
                    std::uint64_t h = 0;
                    for (unsigned u = 0; u < taps; ++u) {
                        const std::uint32_t x = clamped(col + std::int64_t{s} * c - (s - 1) + u, in.width);
                        h += std::uint64_t{ww[std::size_t{taps} * c + u]} * element<std::uint8_t>(in, y, x, ch);
                    }
                    sum += std::uint64_t{hw[std::size_t{taps} * r + t]} * h;
                }
                // One division equals the two truncating shifts by 8, because the sum is not
                // negative. Nothing is added for rounding, so fractions are dropped.
                const std::uint64_t v = sum / 65536;
                // The limit matters when weights sum to more than 256: 260 on both axes turns code
                // 255 into 263, which would wrap in a byte.
                element<std::uint8_t>(out, r, c, ch) = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
}

} // namespace

void resizebilin_aa_b_xhalf_hpc(const crouton_desc *out, const crouton_desc *in, const std::uint8_t *hweights,
                                const std::uint8_t *wweights, std::int32_t, std::int32_t) {
    // The row and column arguments are unnamed and unused; both origins are fixed at 0.
    antialiased(*out, *in, hweights, wweights, 2, 0, 0);
}
void resizebilin_aa_b_xqtr_hpc(const crouton_desc *out, const crouton_desc *in, const std::uint8_t *hweights,
                               const std::uint8_t *wweights, std::int32_t row, std::int32_t col) {
    antialiased(*out, *in, hweights, wweights, 4, row, col);
}
void resizebilin_aa_b_xEighth_hpc(const crouton_desc *out, const crouton_desc *in, const std::uint8_t *hweights,
                                  const std::uint8_t *wweights, std::int32_t row, std::int32_t col) {
    // Each output reads a 16 x 16 window, so both weight tables advance by 16 bytes per output
    // index.
    antialiased(*out, *in, hweights, wweights, 8, row, col);
}

} // namespace kxn::ref
