// Scalar references of the cumulative-sum kernels: each element located on its own through the block or
// row-major index rule, its predecessor along the axis found by its coordinates.

#include <algorithm>
#include <cstdint>

#include "common/crouton_desc.h"
#include "cumsum/cumsum.h"
#include "kxn/float16.h"

namespace {

// base counts block-table entries, not bytes, so a batch is selected by moving through the table.
// Blocks span 8 rows and 32 channels. For a byte element at h = 9, w = 10, d = 40 the entry is
// base + row_blocks + depth_blocks + 1, and crouton_offset receives the unreduced coordinates.
template <class E> E &at(const kxn::CroutonView *v, std::uint64_t base, unsigned h, unsigned w, unsigned d) {
    // A block is 8 columns wide for bytes and 2 for int32, so both hold 2048 bytes.
    constexpr unsigned bw = sizeof(E) == 1 ? 8 : 2;
    const std::uint64_t block =
        base + std::uint64_t(h / 8) * v->row_blocks + std::uint64_t(w / bw) * v->depth_blocks + d / 32;
    return static_cast<E *>(v->blocktab[block])[kxn::crouton_offset(sizeof(E), h, w, d)];
}

// Sums along height (axis 1) or width (axis 2); with another axis value no element has a
// predecessor and each is only converted. Extents come from in, so out must cover them too. h and
// w must ascend, because each sum starts from the output already stored one step back.
template <class O, class I>
void scan(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
          std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
          const kxn::CumsumQuant &q) {
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned h = 0; h < in->height; ++h)
            for (unsigned w = 0; w < in->width; ++w)
                for (unsigned d = 0; d < in->depth; ++d) {
                    const I x = at<I>(in, b * in_batch_blocks, h, w, d);
                    const bool pred = (axis == 1 && h > 0) || (axis == 2 && w > 0);
                    const float own =
                        sizeof(I) == 4 ? static_cast<float>(x) : kxn::cumsum_real(x, q.in_scale, q.in_offset);
                    float total = own;
                    if (pred) {
                        // The predecessor is the stored result, not a running float, so its
                        // rounding and saturation carry into every later sum.
                        const O p = at<O>(out, b * out_batch_blocks, axis == 1 ? h - 1 : h, axis == 2 ? w - 1 : w, d);
                        total +=
                            sizeof(O) == 1 ? kxn::cumsum_real(p, q.out_scale, q.out_offset) : static_cast<float>(p);
                    }
                    O &o = at<O>(out, b * out_batch_blocks, h, w, d);
                    // The first int32 element skips the float path, which would turn 16777217 into
                    // 16777216.
                    if constexpr (sizeof(O) == 1)
                        o = kxn::cumsum_code_u8(total, q);
                    else if (sizeof(I) == 4 && !pred)
                        o = static_cast<O>(x); // copied exactly
                    else
                        o = kxn::cumsum_int32(total);
                }
}

} // namespace

namespace kxn::ref {

void vexa_cumsum_u8_tiles(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                          std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
                          const kxn::CumsumQuant *q) {
    scan<std::uint8_t, std::uint8_t>(out, in, batches, out_batch_blocks, in_batch_blocks, axis, *q);
}
// q is dereferenced here and so must be valid, although the int32 path reads none of its fields.
void vexa_cumsum_i32_blocks(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                            std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
                            const kxn::CumsumQuant *q) {
    scan<std::int32_t, std::int32_t>(out, in, batches, out_batch_blocks, in_batch_blocks, axis, *q);
}
// The output type comes first in scan's template arguments; bytes are dequantized, while int32
// predecessors are added without scale or offset.
void vexa_cumsum_u8_i32_tiles(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                              std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t axis,
                              const kxn::CumsumQuant *q) {
    scan<std::int32_t, std::uint8_t>(out, in, batches, out_batch_blocks, in_batch_blocks, axis, *q);
}
void vexa_cumsum_5d_batch_u8_slices(std::uint8_t *out, const std::uint8_t *in, std::uint32_t slices, std::size_t slice,
                                    std::uint32_t m, std::int32_t k, std::int32_t in_offset, std::int32_t out_offset) {
    for (std::uint64_t s = 0; s < slices; ++s)
        for (std::size_t i = 0; i < slice; ++i) {
            const std::int32_t t = kxn::cumsum_term(in[s * slice + i], in_offset, k, m);
            // The first slice accumulates onto out_offset, the code that stands for zero.
            const std::int32_t prev = s == 0 ? out_offset : out[(s - 1) * slice + i];
            // The clamped byte is what the next slice reads: 250 plus 10 stores 255, and a
            // following term of -5 gives 250, not 255.
            out[s * slice + i] = static_cast<std::uint8_t>(std::clamp(kxn::cumsum_sat_add(prev, t), 0, 255));
        }
}
void vexa_cumsum_5d_batch_u8_i32_slices(std::int32_t *out, const std::uint8_t *in, std::uint32_t slices,
                                        std::size_t slice, std::uint32_t m, std::int32_t k, std::int32_t in_offset) {
    for (std::uint64_t s = 0; s < slices; ++s)
        for (std::size_t i = 0; i < slice; ++i) {
            const std::int32_t t = kxn::cumsum_term(in[s * slice + i], in_offset, k, m);
            // Nothing precedes slice 0, so its term is stored as is; later sums saturate in int32
            // and no output offset is applied.
            out[s * slice + i] = s == 0 ? t : kxn::cumsum_sat_add(out[(s - 1) * slice + i], t);
        }
}

void vexa_cumsum_f16_height(std::uint16_t *out, const std::uint16_t *in, std::uint32_t batches, std::uint32_t height,
                            std::size_t slice) {
    for (std::uint64_t b = 0; b < batches; ++b)
        for (std::size_t i = 0; i < slice; ++i)
            for (std::uint64_t j = 0; j < height; ++j) {
                // With height 4 and slice 10, b = 1, j = 2, i = 3 gives e = 63, and its
                // predecessor is 53, one row back.
                const std::size_t e = (b * height + j) * slice + i;
                // Row 0 of each batch copies the raw bits, which restarts the sum; later rows
                // round to half precision at every step.
                out[e] =
                    j == 0 ? in[e]
                           : Float16(float(Float16::from_bits(out[e - slice])) + float(Float16::from_bits(in[e]))).bits;
            }
}

} // namespace kxn::ref
