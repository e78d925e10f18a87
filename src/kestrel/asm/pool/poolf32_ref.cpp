// Scalar references of the flat float32 pooling rows: the element walk, channel by channel, each window cell
// tested against the input's columns as it is read.

#include <cmath>
#include <cstdint>

#include "pool/pool.h"

namespace {

// The lowest finite float: a window with no counted cell, or with only NaN and -infinity, returns
// this.
constexpr float kLowest = -3.4028235e38f;

float max_rule(float acc, float x) {
    if (std::isnan(x)) return acc;
    if (std::isnan(acc)) return x;
    // Equal values differ in bits only as zeros; +0 wins whichever came first.
    if (x == acc) return std::signbit(acc) ? x : acc;
    return x > acc ? x : acc;
}

} // namespace

namespace kxn::ref {

void maxpool_f32_row(float *out, const float *in, std::uint64_t row_stride, std::uint32_t rows, std::uint32_t in_w,
                     std::uint32_t out_w, std::uint32_t ww, std::uint32_t sw, std::uint32_t depth) {
    for (std::uint64_t x = 0; x < out_w; ++x)
        for (std::uint64_t d = 0; d < depth; ++d) {
            float acc = kLowest;
            for (std::uint64_t i = 0; i < rows; ++i)
                for (std::uint64_t j = 0; j < ww; ++j) {
                    const std::uint64_t c = x * sw + j;
                    // With in_w 5, ww 3 and sw 2, output 2 covers columns 4 to 6 and reads only 4.
                    if (c < in_w) acc = max_rule(acc, in[i * row_stride + c * depth + d]);
                }
            out[x * depth + d] = acc;
        }
}

void avgpool_f32_row(float *out, const float *in, std::uint64_t row_stride, std::uint32_t rows, std::uint32_t in_w,
                     std::uint32_t out_w, std::uint32_t ww, std::uint32_t sw, std::uint32_t left, std::uint32_t depth) {
    for (std::uint64_t x = 0; x < out_w; ++x)
        for (std::uint64_t d = 0; d < depth; ++d) {
            float sum = 0.0f;
            unsigned count = 0;
            for (std::uint64_t i = 0; i < rows; ++i)
                for (std::uint64_t j = 0; j < ww; ++j) {
                    const std::uint64_t c = x * sw + j;
                    // c counts from the padded left edge: with left 1 and ww 3, output 0 skips c =
                    // 0 and reads input columns 0 and 1.
                    if (c < left || c - left >= in_w) continue;
                    // Float addition depends on order: rows outside, columns inside fixes the
                    // result's bits.
                    sum += in[i * row_stride + (c - left) * depth + d];
                    ++count;
                }
            // The divisor counts only the cells read; a window with none gives 0, where 0 / 0
            // would be NaN.
            out[x * depth + d] = count == 0 ? 0.0f : sum / static_cast<float>(count);
        }
}

} // namespace kxn::ref
