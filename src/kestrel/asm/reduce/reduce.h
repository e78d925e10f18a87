#ifndef KXN_ASM_REDUCE_H
#define KXN_ASM_REDUCE_H

// Quantized reduce-sum kernels: each output code is the requantized sum S of the n unsigned codes that
// reduce into it, by the scale word (M bits 0-14, R bits 16-23, L bits 24-31, the shifts signed bytes) and
// the offset word (input offset bits 0-15, output offset bits 16-31: signed for 8-bit, unsigned for
// 16-bit codes):
//   P = S x 2^L, A = floor((P x M + 2^14) / 2^15), C = out_offset x 2^R - floor(n x in_offset x M x 2^L / 2^15),
//   B = A + C + 2^(R-1), code = clamp(B >> R)
// each step saturated to 32 bits, C computed exactly. Shifts beyond 40 count as 40. A negative L (the rank-5
// words over many codes) shifts the sum right, floor(S / 2^-L), and a negative R counts as 0 in the case,
// flat and rows kernels, while the depth kernel's negative shifts go the other way (no rounding term for
// R <= 0). Sums are exact: no count of elements wraps them.
//
// Crouton kernels address the valid region from element (0, 0, 0, 0) of block 0 of each batch (pad offsets
// 0); they write, for each output position of the reduced valid region, the 32 lanes of its depth chunks:
// the result on a valid channel, 0 on the others. Nothing else of the output is written. The depth kernel
// takes the depth variant's own order (the input offset subtracted from the sum first, the output offset
// added after the shift) and any depth. Flat kernels write exactly outer x middle x inner codes; a count of
// 0 or less makes its loop run no iteration.
//
// The kernels check nothing: the views and counts fit the tensors (the operators check them).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/crouton_desc.h"
#include "dispatch/kernel_list.h"

namespace kxn {

// One crouton tensor as the kernels see it: block table, D/32, blocks per row of blocks, valid w, h, d.
using CroutonView = crouton_desc;

// What the crouton top-1 is told of one batch of an 8-bit crouton of padded depth 32 whose valid region starts
// at the block grid's origin: the batch's first block pointer, padded depth / 32 (not read), block pointers per
// row of blocks, and the valid width, height and depth (at most 32).
struct top1_cr2flt_params {
    void *const *block_table;
    std::uint32_t depth_blocks;
    std::uint32_t row_blocks;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
};

// The fields of a scale word and an offset word.
struct ReduceWords {
    std::int32_t m, l, r;
    std::int32_t in_offset, out_offset;
};
constexpr ReduceWords reduce_words(std::uint32_t offset_word, std::uint32_t scale_word, bool wide) {
    const auto sbyte = [](std::uint32_t v) { return static_cast<std::int32_t>(static_cast<std::int8_t>(v & 0xFFu)); };
    const auto half = [wide](std::uint32_t v) {
        return wide ? static_cast<std::int32_t>(v & 0xFFFFu)
                    : static_cast<std::int32_t>(static_cast<std::int16_t>(v & 0xFFFFu));
    };
    return {static_cast<std::int32_t>(scale_word & 0x7FFFu), sbyte(scale_word >> 24), sbyte(scale_word >> 16),
            half(offset_word), half(offset_word >> 16)};
}

// The scale word of a ratio r (already corrected) for n codes per output: M from the mantissa rounded at bit
// 9, the shifts from the exponent, L bounded by clz(n) - k (at 0 unless `floor_zero` is false) and by e - e0.
inline std::uint32_t reduce_scale_word_of(float r, std::uint32_t n, int k, int e0, bool floor_zero) {
    const std::uint32_t t = std::bit_cast<std::uint32_t>(r) + 0x100u;
    const int e = static_cast<int>((t >> 23) & 0xFFu);
    const std::uint32_t m = (t >> 9) & 0x3FFFu;
    int l = 0, rs = 0;
    if (e > 126) {
        l = e - 126;
    } else if (e < 126) {
        int head = std::countl_zero(n) - k;
        if (floor_zero) head = std::max(head, 0);
        l = std::min(head, std::max(e - e0, 0));
        rs = l + 126 - e;
    }
    return 0x4000u | m | (static_cast<std::uint32_t>(rs) & 0xFFu) << 16 | (static_cast<std::uint32_t>(l) & 0xFFu) << 24;
}
// The Sum and Mean kernels' word: r times 1 - 2^-15 (8-bit) or 1 - 84 x 2^-23 (16-bit) first. The rank-5
// operators' word has no floor on the headroom term, so that its L may be negative.
inline std::uint32_t reduce_scale_word(float r, std::uint32_t n, bool wide, bool floor_zero = true) {
    const float f = std::bit_cast<float>(wide ? 0x3F7FFF58u : 0x3F7FFE00u);
    return reduce_scale_word_of(r * f, n, wide ? 17 : 9, wide ? 111 : 103, floor_zero);
}
// The depth kernel's word: no correction, the headroom bound by the depth alone.
inline std::uint32_t reduce_depth_scale_word(float r, std::uint32_t depth) {
    return reduce_scale_word_of(r, depth, 9, 95, false);
}
constexpr std::uint32_t reduce_offset_word(std::int32_t in_offset, std::int32_t out_offset) {
    return (static_cast<std::uint32_t>(out_offset) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(in_offset) & 0xFFFFu);
}

#define KXN_KERNEL_PART KXN_KERNEL_DECLARE
#include "reduce/reduce_parts_kernels.inc"
#undef KXN_KERNEL_PART

} // namespace kxn

#define KXN_KERNEL KXN_KERNEL_DECLARE
extern "C" {
#include "reduce/reduce_kernels.inc"
#include "reduce/reduce_minmax_kernels.inc"
}
// Scalar references, element by element through the block and row-major index rules, in 128-bit arithmetic.
namespace kxn::ref {
#include "reduce/reduce_kernels.inc"
#include "reduce/reduce_minmax_kernels.inc"
} // namespace kxn::ref
#undef KXN_KERNEL

#endif
