// Scalar references of the region kernels: one channel at a time, each step in exact (128-bit) integers
// then reduced as the kernels' statement says.

#include <bit>
#include <cstdint>

#include "kxn/float16.h"
#include "region/region.h"

namespace {

using i128 = __int128;

// Saturates at either end: 2^31 becomes INT32_MAX, where wrap32 would give INT32_MIN.
std::int32_t clamp32(i128 v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}
// The low 32 bits as a signed value: the wrapping add.
std::int32_t wrap32(i128 v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v & 0xFFFFFFFF)));
}
// Computes floor(acc * mult * 2^(1 + shift) / 2^32 + 1/2) + out_offset, limited to 0..top. With
// mult = 2^30, shift = 0 and out_offset = 128, acc = 3 scales to 1.5 and gives 130, while acc = -3
// scales to -1.5 and gives 127: halves round upwards.
std::int64_t code_of(std::int32_t acc, std::uint32_t mult, std::uint32_t shift, std::int32_t out_offset,
                     std::int64_t top) {
    i128 p = i128{acc} * mult;
    for (std::uint32_t k = 0; k < 1 + shift; ++k)
        p *= 2;
    // Half of the divisor, added before the floor division so that it rounds to nearest.
    p += i128{1} << 31;
    // An arithmetic shift: floor division by 2^32.
    const i128 d = i128{1} << 32;
    i128 q = p / d;
    // C++ division truncates toward zero, so a negative p with a remainder needs one less: p = -1
    // gives q = 0 first, then -1.
    if (p % d != 0 && p < 0) q -= 1;
    // Saturating before the offset is added matters for a strongly negative offset: a q above
    // INT32_MAX with out_offset = INT32_MIN ends at -1, hence code 0.
    const i128 v = i128{clamp32(q)} + out_offset;
    const std::int64_t s = clamp32(v);
    return s < 0 ? 0 : s > top ? top : s;
}

} // namespace

namespace kxn::ref {

// Each group of 32 channels has its own four pointers in px: channel 40 reads byte 8 of px[4] to
// px[7]. acc is read as well as written, so it must hold a running sum on entry.
void roi_align_accum_u8(std::int32_t *acc, const std::uint8_t *const *px, std::uint32_t packed_weights,
                        std::int32_t offset_term, std::uint32_t groups) {
    for (std::uint32_t c = 0; c < 32 * groups; ++c) {
        i128 dot = 0;
        for (unsigned i = 0; i < 4; ++i)
            dot += i128((packed_weights >> (8 * i)) & 0xFF) * px[4 * (c / 32) + i][c % 32];
        // The order counts: adding the dot product wraps, and only the subtraction after it
        // saturates. INT32_MAX plus a dot of 1 becomes INT32_MIN before offset_term is taken off.
        const std::int32_t t = wrap32(i128{acc[c]} + dot);
        acc[c] = clamp32(i128{t} - offset_term);
    }
}

// Unlike the 8-bit form, nothing wraps here: the products and the offset are summed exactly and
// saturated once. Only even halfwords of each px run are read.
void roi_align_accum_u16(std::int32_t *acc, const std::uint16_t *const *px, const std::uint32_t *weights,
                         std::int32_t offset_term, std::uint32_t, std::uint32_t groups) {
    for (std::uint32_t c = 0; c < 32 * groups; ++c) {
        // Widened before the negation, since -INT32_MIN does not fit 32 bits.
        i128 term = -i128{offset_term};
        for (unsigned i = 0; i < 4; ++i)
            term += i128{weights[i]} * px[4 * (c / 32) + i][2 * (c % 32)];
        acc[c] = clamp32(i128{acc[c]} + term);
    }
}

void roi_align_store_u8(std::uint8_t *const *out, const std::int32_t *acc, std::uint32_t mult, std::uint32_t shift,
                        std::int32_t out_offset, std::uint32_t groups) {
    for (std::uint32_t c = 0; c < 32 * groups; ++c)
        out[c / 32][c % 32] = static_cast<std::uint8_t>(code_of(acc[c], mult, shift, out_offset, 255));
}

// Writes even halfwords only, so the odd ones keep their contents: channel 33 goes to out[1][2].
void roi_align_store_u16(std::uint16_t *const *out, const std::int32_t *acc, std::uint32_t mult, std::uint32_t shift,
                         std::int32_t out_offset, std::uint32_t, std::uint32_t groups) {
    for (std::uint32_t c = 0; c < 32 * groups; ++c)
        out[c / 32][2 * (c % 32)] = static_cast<std::uint16_t>(code_of(acc[c], mult, shift, out_offset, 65535));
}

void roi_align_accum_f16(float *acc, const std::uint16_t *const *px, const float *weights, std::uint32_t stride,
                         std::uint32_t, std::uint32_t n) {
    for (std::uint32_t j = 0; j < n; ++j) {
        float v[4];
        for (unsigned i = 0; i < 4; ++i)
            v[i] = Float16::from_bits(px[i][j * stride]);
        // Float addition is not associative, so this left-to-right order, with acc added last, is
        // part of the result.
        float t = v[0] * weights[0];
        t = t + v[1] * weights[1];
        t = t + v[2] * weights[2];
        t = t + v[3] * weights[3];
        acc[j] = acc[j] + t;
    }
}

void roi_align_store_f16(std::uint16_t *out, const float *acc, float scale, std::uint32_t stride, std::uint32_t,
                         std::uint32_t n) {
    for (std::uint32_t j = 0; j < n; ++j)
        out[j * stride] = kxn::fp16::from_float_bits_ref(std::bit_cast<std::uint32_t>(acc[j] * scale));
}

void roi_pooling_max_u8(std::uint8_t *dst, const std::uint8_t *first, std::uint32_t rows, std::uint32_t cols,
                        std::uint64_t row_stride, std::uint32_t depth) {
    for (std::uint32_t c = 0; c < depth; ++c) {
        // Zero is the least unsigned code, so it never hides a pixel; an empty window (rows or
        // cols 0) stores 0.
        unsigned m = 0;
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t x = 0; x < cols; ++x) {
                // Channels are interleaved within a pixel: with depth 3, column 2 and channel 1
                // lie 7 bytes into the row.
                const unsigned v = first[r * row_stride + std::uint64_t{x} * depth + c];
                if (v > m) m = v;
            }
        dst[c] = static_cast<std::uint8_t>(m);
    }
}

} // namespace kxn::ref
