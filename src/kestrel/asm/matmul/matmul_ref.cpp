// Scalar references of the quantized matrix product's kernels: each output from its stated formula in
// 64-bit integers (the row product as one exact sum, kept to its low 32 bits).

#include <cstddef>
#include <cstdint>

#include "matmul/matmul.h"

namespace kxn::ref {

namespace {

// Provides a row product of unsigned 8-bit codes that yields 32-bit sums, and rescalers that turn
// such 32-bit values into 8-bit or 16-bit codes. The rescalers share one fixed-point step, a left
// shift followed by a rounded multiply by q / 2^31, and differ in the offset and the final range.
std::int64_t apply_pair(std::int32_t x, std::int32_t q, std::uint32_t shift) {
    // Bits shifted out of the 32-bit word are lost.
    const std::uint32_t moved = shift >= 32 ? 0u : static_cast<std::uint32_t>(x) << shift;
    // Adding 2^30 before the shift by 31 rounds to nearest with ties going up: for q = 2^30 (one
    // half), 3 gives 2 and -3 gives -1.
    const std::int64_t p = std::int64_t{static_cast<std::int32_t>(moved)} * q + (std::int64_t{1} << 30);
    std::int64_t y = p >> 31;
    // Reached when the shifted value and q are both INT32_MIN: the quotient is then 2^31, one past
    // the range.
    if (y > INT32_MAX) y = INT32_MAX;
    if (y < INT32_MIN) y = INT32_MIN;
    return y;
}

std::int64_t clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

void matmul_qu8xqu8_32_row(std::int32_t *out, const std::uint8_t *a, const std::uint8_t *w, const std::int32_t *ws,
                           std::uint32_t nb, std::uint32_t k, std::int32_t w_offset, std::int32_t c0, std::uint32_t m,
                           std::size_t a_stride, std::size_t out_stride) {
    // A depth that is no multiple of 4 still takes a whole 128-byte group per block, so k = 5
    // strides two groups.
    const std::size_t groups = (std::size_t{k} + 3) / 4;
    for (std::size_t r = 0; r < m; ++r)
        for (std::size_t blk = 0; blk < nb; ++blk)
            for (std::size_t j = 0; j < 32; ++j) {
                std::int64_t s = std::int64_t{ws[32 * blk + j]} + c0;
                // Only the first k codes are read, so padding in the last group has no effect. In
                // block 0, column 3 at depth 5 reads byte 1 * 128 + 12 + 1 = 141.
                for (std::size_t d = 0; d < k; ++d)
                    s += std::int64_t{a[r * a_stride + d]} *
                         (std::int64_t{w[(blk * groups + d / 4) * 128 + 4 * j + d % 4]} - w_offset);
                out[r * out_stride + 32 * blk + j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
            }
}

void matmul_rescale_i32_to_u8(std::uint8_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                              std::uint32_t shift, std::int32_t offset) {
    // The offset is added in 64 bits, so it cannot wrap before the sum is saturated.
    for (std::size_t i = 0; i < n; ++i)
        out[i] =
            static_cast<std::uint8_t>(clamp(clamp(apply_pair(in[i], q, shift) + offset, INT32_MIN, INT32_MAX), 0, 255));
}

void matmul_rescale_i32_to_i16(std::int16_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                               std::uint32_t shift) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int16_t>(clamp(apply_pair(in[i], q, shift), -32768, 32767));
}

void matmul_rescale_i32_to_u16(std::uint16_t *out, const std::int32_t *in, std::size_t n, std::int32_t q,
                               std::uint32_t shift) {
    // Saturation happens in the signed range first; adding 32768 then maps -32768 to 0 and 32767
    // to 65535.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(clamp(apply_pair(in[i], q, shift), -32768, 32767) + 32768);
}

void matmul_rescale_i32_to_u8_per_channel(std::uint8_t *out, const std::int32_t *in, std::size_t rows,
                                          std::uint32_t channels, const std::int32_t *q, std::uint32_t shift,
                                          std::int32_t offset) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < channels; ++c) {
            // Rows are packed without a gap; the multiplier varies by channel while shift and
            // offset are common to all.
            const std::size_t i = r * channels + c;
            out[i] = static_cast<std::uint8_t>(
                clamp(clamp(apply_pair(in[i], q[c], shift) + offset, INT32_MIN, INT32_MAX), 0, 255));
        }
}

} // namespace kxn::ref
