// Scalar references of the float-parameter normalization kernels: each column and channel on its own, sums
// in 64 bits, the half-precision step through the engine's binary16 conversion, the rounding in double.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kxn/float16.h"
#include "layernorm/layernorm.h"

namespace {

// Column 3, channel 5 is element 101 in an 8-bit row and 64 + 10 + 1 = 75 in a 16-bit one.
template <typename E> std::size_t element_of(unsigned c, unsigned j) {
    return sizeof(E) == 1 ? 32 * std::size_t(c) + j : 64 * std::size_t(c / 2) + 2 * j + c % 2;
}

template <typename E>
void sums_of_squares(const E *const *blocks, std::uint32_t n_blocks, std::uint32_t row, std::uint32_t depth,
                     std::uint32_t zero, unsigned cols, std::uint64_t *sums) {
    // A row spans 256 bytes in both widths: eight columns of 32 bytes or four of 32 halfwords.
    const std::size_t row_at = (sizeof(E) == 1 ? 256 : 128) * std::size_t(row);
    for (unsigned c = 0; c < cols; ++c) {
        std::uint64_t s = 0;
        for (std::uint64_t ch = 0; ch < std::uint64_t(n_blocks) * 32 && ch < depth; ++ch) {
            // The difference is signed and 64 bits wide, so a code below the zero point works: 3
            // against 10 gives -7 and adds 49.
            const std::int64_t d = std::int64_t(blocks[ch / 32][row_at + element_of<E>(c, ch % 32)]) - zero;
            s += std::uint64_t(d * d);
        }
        sums[c] = s;
    }
}

// Each element of the rows through f(code, mean, g r, b).
template <typename E, typename F> void each_element(const kxn::FloatNormRows<E> &r, F f) {
    for (std::uint32_t k = 0; k < r.blocks; ++k)
        for (std::uint32_t c = 0; c < r.cols; ++c)
            for (unsigned j = 0; j < 32; ++j) {
                const std::size_t e = element_of<E>(c, j);
                // Gamma times r is rounded to float before it meets the code, as in the vectorised
                // loops; another grouping could round differently.
                const float gr = r.g[32 * k + j] * r.r[c];
                r.out[k][r.out_at + e] = f(r.in[k][r.in_at + e], r.mean[c], gr, r.b[32 * k + j]);
            }
}

template <typename E> E saturate(double v, double top) {
    // std::clamp would let NaN through to the integer cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    return static_cast<E>(std::clamp(v, 0.0, top));
}

} // namespace

namespace kxn::ref {

// Writes eight totals, not saturated, unlike the layer-norm moments; zero depth gives zeros.
void rmsnorm_sumsq_u8_row(const std::uint8_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                          std::uint32_t depth, std::uint32_t zero, std::uint64_t *sums) {
    sums_of_squares(blocks, n_blocks, row, depth, zero, 8, sums);
}

void rmsnorm_sumsq_u16_row(const std::uint16_t *const *blocks, std::uint32_t n_blocks, std::uint32_t row,
                           std::uint32_t depth, std::uint32_t zero, std::uint64_t *sums) {
    sums_of_squares(blocks, n_blocks, row, depth, zero, 4, sums);
}

void rmsnorm_apply_u8_rows(const kxn::FloatNormRows8 *rows) {
    each_element(*rows, [](std::uint8_t x, float z, float gr, float b) -> std::uint8_t {
        const float t = (float(x) - z) * gr + b;
        // Half precision, then a 16-bit integer by truncation, then 0..255.
        const double h = double(static_cast<float>(Float16(t)));
        // Rounding to half first can lift a value over an integer: 99.99 becomes 100, where direct
        // truncation gives 99. A t of 70000 overflows to infinity, is held at 32767 and ends as
        // 255.
        const double i = std::isnan(h) ? 0.0 : std::clamp(std::trunc(h), -32768.0, 32767.0);
        return saturate<std::uint8_t>(i, 255.0);
    });
}

void rmsnorm_apply_u16_rows(const kxn::FloatNormRows16 *rows) {
    each_element(*rows, [](std::uint16_t x, float z, float gr, float b) -> std::uint16_t {
        const float t = (float(x) - z) * gr + b;
        // There is no half-precision step here, so 99.99 gives 99.
        return saturate<std::uint16_t>(std::trunc(double(t)), 65535.0);
    });
}

void layernorm_float_normalize_u8_rows(const kxn::FloatNormRows8 *rows) {
    each_element(*rows, [](std::uint8_t x, float mean, float gr, float b) -> std::uint8_t {
        // The half is added in double because in float the largest value below 0.5 would round up
        // to 1. Halves go up: 2.5 gives 3 and -0.5 gives 0.
        return saturate<std::uint8_t>(std::floor(double((float(x) - mean) * gr + b) + 0.5), 255.0);
    });
}

void layernorm_float_normalize_u16_rows(const kxn::FloatNormRows16 *rows) {
    each_element(*rows, [](std::uint16_t x, float mean, float gr, float b) -> std::uint16_t {
        // NaN passes through floor and becomes 0 in saturate; 70000 ends as 65535.
        return saturate<std::uint16_t>(std::floor(double((float(x) - mean) * gr + b) + 0.5), 65535.0);
    });
}

} // namespace kxn::ref
