// The fp32 first-layer gathers and the fp32-to-fp16 crouton rows: per output cell the window's runs of
// contiguous floats are narrowed a run at a time through the array conversion (the Float16 conversion's
// results), then laid into the cell's 32 channels.

#include "im2colcast/im2colcast.h"
#include "common/crouton_desc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kxn/float16.h"

namespace {

using u32 = std::uint32_t;

std::uint16_t *block_of(const kxn::crouton_desc *d, u32 y, u32 x) {
    return static_cast<std::uint16_t *>(
        d->blocktab[std::size_t{y / 8} * d->row_blocks + std::size_t{x / 4} * d->depth_blocks]);
}

// Channels k < 32 of cell (y, x) from h[k].
void put_cell(const kxn::crouton_desc *d, u32 y, u32 x, const Float16 *h) {
    std::uint16_t *c = block_of(d, y, x) + kxn::crouton_offset(2, y, x, 0);
    for (u32 k = 0; k < 32; ++k)
        c[2 * k] = h[k].bits;
}

} // namespace

extern "C" {

void im2col_cast_f32(const kxn::crouton_desc *out, const float *in, u32 in_h, u32 in_w, u32 din, u32 rows, u32 taps,
                     u32 sh, u32 sw) {
    const u32 run = taps * din, used = std::min<u32>(32, rows * run);
    float f[32];
    Float16 h[32];
    for (u32 y = 0; y < out->height; ++y)
        for (u32 x = 0; x < out->width; ++x) {
            std::fill(f, f + 32, 0.0f);
            const std::uint64_t X0 = std::uint64_t{sw} * x;
            for (u32 r = 0; r < rows && din != 0 && r * run < 32; ++r) {
                const std::uint64_t Y = std::uint64_t{sh} * y + r;
                if (Y >= in_h || X0 >= in_w) continue;
                // The taps inside the input: a run of contiguous floats.
                const u32 n = static_cast<u32>(std::min<std::uint64_t>(taps, in_w - X0)) * din;
                const float *src = in + (Y * in_w + X0) * din;
                std::copy(src, src + std::min(n, used - r * run), f + r * run);
            }
            kxn::convert_float_to_fp16(h, f, 32);
            put_cell(out, y, x, h);
        }
}

void im2col_cast_3x3x3_stride2(const kxn::crouton_desc *out, const float *in, u32 row_elements, u32 in_h) {
    im2col_cast_f32(out, in, in_h, row_elements / 3, 3, 3, 3, 2, 2);
}
void im2col_cast_3x3x3_stride1(const kxn::crouton_desc *out, const float *in, u32 row_elements, u32 in_h) {
    im2col_cast_f32(out, in, in_h, row_elements / 3, 3, 3, 3, 1, 1);
}
void im2col_cast_3x3x1_stride1(const kxn::crouton_desc *out, const float *in, u32 row_elements, u32 in_h) {
    im2col_cast_f32(out, in, in_h, row_elements, 1, 3, 3, 1, 1);
}

void cast_fp32_to_fp16_crouton_rows_vexa(const kxn::crouton_desc *out, const float *src, u32 height, u32 width,
                                         u32 depth) {
    const u32 used = std::min<u32>(depth, 32);
    float f[32] = {};
    Float16 h[32];
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < (width + 3) / 4 * 4; ++x) {
            const u32 left = width - x / 4 * 4, j = x % 4;
            std::fill(f, f + 32, 0.0f);
            // Past the width: the block's first two columns again where 2 or fewer remain, else zeros.
            if (x < width || (left <= 2 && j >= 2 && j - 2 < left)) {
                const u32 from = x < width ? x : x - 2;
                const float *p = src + (std::size_t{y} * width + from) * depth;
                std::copy(p, p + used, f);
            }
            kxn::convert_float_to_fp16(h, f, 32);
            put_cell(out, y, x, h);
        }
}

} // extern "C"
