// Scalar references of the fixed-ratio bilinear kernels: every output element as one weighted sum of its
// four neighbours, the weights the product of the two axes' phase weights, rounded once (16-bit x2: the
// two rows' pairs rounded, then their mean rounded).

#include <cstddef>
#include <cstdint>

#include "resize/resize_fixed.h"

namespace kxn::ref {

namespace {

// Phase weights of each ratio, indexed by the output index modulo the ratio: the weight of the lower
// neighbour, the offset of the lower neighbour from the window index o / ratio, and the axis total.
struct Phases {
    unsigned ratio;
    std::uint32_t lower[8];
    std::int64_t offset[8];
    std::uint32_t total;
};
constexpr Phases kX2{2, {2, 1}, {0, 0}, 2};
constexpr Phases kHpcX2{2, {1, 3}, {0, 1}, 4};
constexpr Phases kX4{4, {4, 3, 2, 1}, {0, 0, 0, 0}, 4};
constexpr Phases kHpcX4{4, {3, 1, 7, 5}, {0, 0, 1, 1}, 8};
constexpr Phases kX8{8, {8, 7, 6, 5, 4, 3, 2, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, 8};

std::uint32_t clamped(std::int64_t i, std::uint32_t n) {
    if (i < 0) return 0;
    if (i > std::int64_t(n) - 1) return n - 1;
    return static_cast<std::uint32_t>(i);
}

// The element (r, c, channel ch) of a batch's blocks.
template <typename T> T &element(const crouton_desc &d, std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
    constexpr std::uint32_t bw = sizeof(T) == 1 ? 8 : 4;
    auto *blk = static_cast<T *>(
        d.blocktab[std::size_t{r / 8} * d.row_blocks + std::size_t{c / bw} * d.depth_blocks + ch / 32]);
    const std::uint32_t k = ch % 32, col = c % bw;
    const std::size_t at =
        sizeof(T) == 1 ? 256 * (r % 8) + 32 * col + k : 128 * (r % 8) + 64 * (col / 2) + 2 * k + col % 2;
    return blk[at];
}

// One axis: neighbours (lower, upper) and weights of output index o from window origin `origin`.
struct Axis {
    std::uint32_t lo, hi, wlo, whi;
};
Axis phase_axis(const Phases &p, std::int64_t origin, std::uint32_t o, std::uint32_t n) {
    const unsigned q = o % p.ratio;
    const std::int64_t m = origin + o / p.ratio + p.offset[q];
    return {clamped(m, n), clamped(m + 1, n), p.lower[q], p.total - p.lower[q]};
}
Axis half_axis(std::int64_t origin, std::uint32_t o, std::uint32_t n) {
    const std::int64_t m = origin + 2 * std::int64_t{o};
    return {clamped(m, n), clamped(m + 1, n), 1, 1};
}

// Every written element of the output from its two axes.
template <typename T, class Rows, class Cols, class Combine>
void each(const crouton_desc &out, const crouton_desc &in, Rows rows, Cols cols, Combine combine) {
    if (in.height == 0 || in.width == 0) return;
    const std::uint32_t wc = resize_fixed_cols_written(sizeof(T), out.width);
    const std::uint32_t chans = (out.depth + 31) / 32 * 32;
    for (std::uint32_t r = 0; r < out.height; ++r) {
        const Axis y = rows(r);
        for (std::uint32_t c = 0; c < wc; ++c) {
            const Axis x = cols(c);
            for (std::uint32_t ch = 0; ch < chans; ++ch) {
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
            const std::uint64_t s = y.wlo * x.wlo * a + y.wlo * x.whi * b + y.whi * x.wlo * c + y.whi * x.whi * d;
            return (s + all / 2) / all;
        });
}

template <typename T> void half(const crouton_desc &out, const crouton_desc &in, std::int64_t row) {
    each<T>(
        out, in, [&](std::uint32_t r) { return half_axis(row, r, in.height); },
        [&](std::uint32_t c) { return half_axis(0, c, in.width); },
        [](const Axis &, const Axis &, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
            return (a + b + c + d + 2) / 4;
        });
}

template <typename T> void copy_pixel(const crouton_desc &out, const crouton_desc &in) {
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
    single<std::uint8_t>(*out, *in, kX8, row, col == 0 ? 0 : 4);
}
void resizebilin_b_xhalf(const crouton_desc *out, const crouton_desc *in, std::int32_t row, std::int32_t) {
    half<std::uint8_t>(*out, *in, row);
}
void resizebilin_b_1x1toNxM(const crouton_desc *out, const crouton_desc *in) {
    copy_pixel<std::uint8_t>(*out, *in);
}

void resizebilin_h_x2(const crouton_desc *out, const crouton_desc *in, std::int32_t row) {
    each<std::uint16_t>(
        *out, *in, [&](std::uint32_t r) { return phase_axis(kX2, row, r, in->height); },
        [&](std::uint32_t c) { return phase_axis(kX2, 0, c, in->width); },
        [](const Axis &y, const Axis &x, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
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

} // namespace kxn::ref
