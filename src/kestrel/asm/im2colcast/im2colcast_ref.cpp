// Scalar references of the fp32 first-layer gathers and the fp32-to-fp16 crouton rows: element by element
// from the formulas of im2colcast.h.

#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "im2colcast/im2colcast.h"
#include "kxn/float16.h"

namespace kxn::ref {

namespace {
using u32 = std::uint32_t;

// The block table is stepped one row of blocks per 8 rows and one block per 4 columns, so cell (9,
// 6) sits in entry row_blocks + depth_blocks. Depth block 0 is the one always taken, hence k stays
// below 32.
std::uint16_t &cell(const crouton_desc *d, u32 y, u32 x, u32 k) {
    auto *block = static_cast<std::uint16_t *>(
        d->blocktab[std::size_t{y / 8} * d->row_blocks + std::size_t{x / 4} * d->depth_blocks]);
    return block[kxn::crouton_offset(2, y, x, k)];
}
} // namespace

void im2col_cast_f32(const crouton_desc *out, const float *in, u32 in_h, u32 in_w, u32 din, u32 rows, u32 taps, u32 sh,
                     u32 sw) {
    for (u32 y = 0; y < out->height; ++y)
        for (u32 x = 0; x < out->width; ++x)
            for (u32 k = 0; k < 32; ++k) {
                float v = 0.0f;
                // A product above zero also means taps is not 0, so the divisions below are
                // defined.
                if (din != 0 && k < rows * taps * din) {
                    // With 3 taps of 3 channels, k = 14 gives r = 14 / 9 = 1, t = 4 % 3 = 1 and c
                    // = 2.
                    const u32 r = k / (taps * din), t = (k / din) % taps, c = k % din;
                    // Widened before multiplying, so a large stride times position cannot wrap
                    // back inside the image.
                    const std::uint64_t Y = std::uint64_t{sh} * y + r, X = std::uint64_t{sw} * x + t;
                    if (Y < in_h && X < in_w) v = in[(Y * in_w + X) * din + c];
                }
                cell(out, y, x, k) = Float16(v).bits;
            }
}
void im2col_cast_3x3x3_stride2(const crouton_desc *out, const float *in, u32 row_elements, u32 in_h) {
    im2col_cast_f32(out, in, in_h, row_elements / 3, 3, 3, 3, 2, 2);
}
void im2col_cast_3x3x3_stride1(const crouton_desc *out, const float *in, u32 row_elements, u32 in_h) {
    im2col_cast_f32(out, in, in_h, row_elements / 3, 3, 3, 3, 1, 1);
}
// One channel per pixel, so the row length is already the width.
void im2col_cast_3x3x1_stride1(const crouton_desc *out, const float *in, u32 row_elements, u32 in_h) {
    im2col_cast_f32(out, in, in_h, row_elements, 1, 3, 3, 1, 1);
}

void cast_fp32_to_fp16_crouton_rows_vexa(const crouton_desc *out, const float *src, u32 height, u32 width, u32 depth) {
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < (width + 3) / 4 * 4; ++x) {
            // Never wraps, as each block visited starts inside the width. For width 5, column 6
            // has left 1 and j 2 and repeats column 4, while columns 5 and 7 are zeros.
            const u32 left = width - x / 4 * 4, j = x % 4; // columns left in this block, this one's place
            u32 from = x;
            bool zero = false;
            if (x >= width) {
                if (left <= 2 && j >= 2 && j - 2 < left)
                    from = x - 2;
                else
                    zero = true;
            }
            for (u32 k = 0; k < 32; ++k) {
                // The tests come before the read: from may lie past the row, and k at or above
                // depth would reach into the next pixel.
                const float v = zero || k >= depth ? 0.0f : src[(std::size_t{y} * width + from) * depth + k];
                cell(out, y, x, k) = Float16(v).bits;
            }
        }
}

} // namespace kxn::ref
