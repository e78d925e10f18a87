// Scalar references of the flat 8-bit bilinear slice kernels: every output element from its four input
// pixels by the formulas of resize/resize_flat.h, in 64-bit arithmetic.

#include <cstddef>
#include <cstdint>

#include "resize/resize_flat.h"

namespace kxn::ref {

namespace {

// n must be at least 1. With n = 0, an index of 0 or more would return n - 1 wrapped to
// 0xFFFFFFFF, so both kernels return early on an empty input.
std::uint32_t clamped(std::int64_t i, std::uint32_t n) {
    if (i < 0) return 0;
    if (i > std::int64_t(n) - 1) return n - 1;
    return static_cast<std::uint32_t>(i);
}

std::int64_t at(const std::uint8_t *in, std::uint32_t h, std::uint32_t w, std::uint32_t d, std::uint32_t b,
                std::uint32_t r, std::uint32_t c, std::uint32_t ch) {
    // Widening b first keeps the whole index in size_t. With h = 2, w = 3, d = 4, element (1, 1,
    // 2, 3) is ((1 * 2 + 1) * 3 + 2) * 4 + 3 = 47.
    return in[((std::size_t{b} * h + r) * w + c) * d + ch];
}

std::int64_t sat(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

void resizebilin_b_x4_flat(std::uint8_t *out, const std::uint8_t *in, std::uint32_t batches, std::uint32_t out_rows,
                           std::uint32_t out_cols, std::uint32_t in_rows, std::uint32_t in_cols, std::uint32_t depth,
                           std::uint32_t start_row) {
    if (in_rows == 0 || in_cols == 0) return;
    for (std::uint32_t b = 0; b < batches; ++b)
        for (std::uint32_t y = 0; y < out_rows; ++y)
            for (std::uint32_t x = 0; x < out_cols; ++x)
                for (std::uint32_t ch = 0; ch < depth; ++ch) {
                    const std::uint32_t r = clamped(std::int64_t{start_row} + y / 4, in_rows);
                    const std::uint32_t r1 = clamped(std::int64_t{r} + 1, in_rows);
                    const std::uint32_t c = clamped(x / 4, in_cols), c1 = clamped(std::int64_t{c} + 1, in_cols);
                    const std::int64_t ky = y % 4, kx = x % 4;
                    // The four weights sum to 16: ky = 1, kx = 2 gives 6, 6, 2, 2. At the last row
                    // or column both indices coincide, so the edge pixel repeats.
                    const std::int64_t v = (4 - ky) * (4 - kx) * at(in, in_rows, in_cols, depth, b, r, c, ch) +
                                           (4 - ky) * kx * at(in, in_rows, in_cols, depth, b, r, c1, ch) +
                                           ky * (4 - kx) * at(in, in_rows, in_cols, depth, b, r1, c, ch) +
                                           ky * kx * at(in, in_rows, in_cols, depth, b, r1, c1, ch);
                    // Adding 8 rounds halves up. v is at most 16 * 255 = 4080, which gives 255.
                    out[((std::size_t{b} * out_rows + y) * out_cols + x) * depth + ch] =
                        static_cast<std::uint8_t>(sat((v + 8) >> 4, 0, 255));
                }
}

void resizebilin_b_general_flat(std::uint8_t *out, std::uint8_t *, const std::uint8_t *in, std::uint32_t batches,
                                std::uint32_t out_rows, std::uint32_t out_cols, std::uint32_t in_rows,
                                std::uint32_t in_cols, std::uint32_t depth, std::int32_t, std::int32_t first_entry,
                                std::int32_t first_row, const std::uint16_t *row_index,
                                const std::uint16_t *col_position, const std::uint16_t *row_weight,
                                const std::uint16_t *col_weight, std::int32_t) {
    if (in_rows == 0 || in_cols == 0) return;
    const std::size_t e0 = static_cast<std::size_t>(first_entry);
    for (std::uint32_t b = 0; b < batches; ++b)
        for (std::uint32_t y = 0; y < out_rows; ++y) {
            // Only the step from the slice's first entry counts: entries 7, 7, 8 with first_row 2
            // give rows 2, 2, 3.
            const std::int64_t wr = std::int64_t{first_row} + row_index[e0 + y] - row_index[e0];
            // rb comes from the unclamped wr, so wr = -1 reads row 0 twice; taking it from ra
            // would blend in row 1.
            const std::uint32_t ra = clamped(wr, in_rows), rb = clamped(wr + 1, in_rows);
            const std::int64_t w = row_weight[e0 + y];
            for (std::uint32_t x = 0; x < out_cols; ++x) {
                const std::uint32_t ca = clamped(col_position[x], in_cols), cb = clamped(std::int64_t{ca} + 1, in_cols);
                // The weights run opposite ways: u belongs to the first column ca, while w belongs
                // to the second row rb. Above 0x8000, ub is held at 0 instead of wrapping.
                const std::uint64_t u = col_weight[x], ub = u > 0x8000 ? 0 : 0x8000 - u;
                for (std::uint32_t ch = 0; ch < depth; ++ch) {
                    auto vert = [&](std::uint32_t c) {
                        // The shift by 16 leaves the pixel times 64, rounded: 200 becomes 12800.
                        const std::int64_t s = at(in, in_rows, in_cols, depth, b, ra, c, ch) * 128 * (0x8000 - w) +
                                               at(in, in_rows, in_cols, depth, b, rb, c, ch) * 128 * w + 0x8000;
                        return static_cast<std::uint32_t>(static_cast<std::int32_t>(sat(s >> 16, -32768, 32767)));
                    };
                    // The sum is kept modulo 2^32. For 12800 in both columns h is 200 * 2^21, and
                    // the next line brings it back to 200.
                    const std::uint32_t h = static_cast<std::uint32_t>(vert(ca) * u + vert(cb) * ub);
                    const std::uint64_t code = ((h >> 5) + 0x8000u) >> 16;
                    // The mask keeps the low byte and does not saturate at 255; weights up to
                    // 0x8000 keep code within 255.
                    out[((std::size_t{b} * out_rows + y) * out_cols + x) * depth + ch] =
                        static_cast<std::uint8_t>(sat(static_cast<std::int64_t>(code), 0, 0xFFFF) & 0xFF);
                }
            }
        }
}

} // namespace kxn::ref
