// Scalar references of the fp16 reduction kernels: each output lane computed on its own, its inputs
// located through the row-major or block index rule, in the order the family header states.

#include <algorithm>
#include <cstdint>

#include "common/crouton_desc.h"
#include "common/f16_convert.h"
#include "kxn/float16.h"
#include "reduce_f16/reduce_f16.h"

namespace {

// Widening is exact, as every half value has a float representation; rounding starts with the
// additions.
float wide(std::uint16_t h) {
    return float(Float16::from_bits(h));
}
// Called once per sum output, after scaling, so intermediate sums stay in single precision.
std::uint16_t half(float f) {
    return Float16(f).bits;
}
// Also the result of an empty reduction. These are the finite extremes, so a minimum over nothing
// but +infinity yields 65504, not infinity.
std::uint16_t start(bool max) {
    return max ? 0xFBFFu : 0x7BFFu;
}
// Takes the new element first and the running value second, the order both callers use.
std::uint16_t pick(bool max, std::uint16_t x, std::uint16_t a) {
    return max ? kxn::half::convert::max_of(x, a) : kxn::half::convert::min_of(x, a);
}

// Element (h, w, d) of batch `base` of an fp16 crouton.
std::uint16_t &at(const kxn::CroutonView *v, std::uint64_t base, unsigned h, unsigned w, unsigned d) {
    // A block spans 8 rows, 4 columns and 32 channels. Element (9, 5, 40) lies in block base +
    // row_blocks + depth_blocks + 1. The 64-bit arithmetic keeps large batch bases from wrapping.
    const std::uint64_t block =
        base + std::uint64_t(h / 8) * v->row_blocks + std::uint64_t(w / 4) * v->depth_blocks + d / 32;
    // Returned by reference because the same lookup serves input reads and the output write.
    return static_cast<std::uint16_t *>(v->blocktab[block])[kxn::crouton_offset(2, h, w, d)];
}

// Folds in place and destroys the array. Step s = 1 leaves a0 + a1 in a[0] and a2 + a3 in a[2];
// step s = 2 makes a[0] their sum, and after s = 16 it covers all 32 lanes. k must ascend so that
// a[k + s] is read before it is overwritten.
float tree(float *a) {
    for (unsigned s = 1; s < 32; s *= 2)
        for (unsigned k = 0; k < 32; ++k)
            a[k] = a[k] + (k + s < 32 ? a[k + s] : 0.0f); // k + s is still the previous step's value
    return a[0];
}

// -1 for a sum; 0 minimum, 1 maximum.
void flat(int kind, float scale, std::uint16_t *out, const std::uint16_t *in, std::int64_t O, std::int64_t R1,
          std::int64_t M, std::int64_t R2, std::int64_t I) {
    if (O <= 0 || M <= 0 || I <= 0) return;
    R1 = std::max<std::int64_t>(R1, 0);
    R2 = std::max<std::int64_t>(R2, 0);
    // Row-major index in nested form. With R1 = 2, M = 3, R2 = 4 and I = 1, x(0, 1, 2, 3, 0) reads
    // element (1 * 3 + 2) * 4 + 3 = 23, the last of the first outer slice.
    const auto x = [&](std::int64_t o, std::int64_t i, std::int64_t m, std::int64_t j, std::int64_t c) {
        return in[(((o * R1 + i) * M + m) * R2 + j) * I + c];
    };
    for (std::int64_t o = 0; o < O; ++o)
        for (std::int64_t m = 0; m < M; ++m)
            for (std::int64_t c = 0; c < I; ++c) {
                std::uint16_t r;
                // Extremes need no lanes: the comparison order does not affect them, so a plain
                // double loop is enough.
                if (kind >= 0) {
                    r = start(kind == 1);
                    for (std::int64_t i = 0; i < R1; ++i)
                        for (std::int64_t j = 0; j < R2; ++j)
                            r = pick(kind == 1, x(o, i, m, j, c), r);
                } else if (I == 1) {
                    float lanes[32];
                    // Each lane makes its own pass over the input, in the order i, then q, that a
                    // 32-lane loop would add it. This keeps the rounding identical without
                    // processing lanes together.
                    for (unsigned k = 0; k < 32; ++k) {
                        float e = 0.0f, od = 0.0f;
                        for (std::int64_t i = 0; i < R1; ++i)
                            for (std::int64_t q = 0; q < R2; q += 64) {
                                // Positions past the row add zero. With R2 = 3, lane 0 gets
                                // elements 0 and 1, lane 1 gets element 2 in e and nothing in od,
                                // and the other lanes stay 0.
                                e += q + 2 * k < R2 ? wide(x(o, i, m, q + 2 * k, 0)) : 0.0f;
                                od += q + 2 * k + 1 < R2 ? wide(x(o, i, m, q + 2 * k + 1, 0)) : 0.0f;
                            }
                        lanes[k] = e + od;
                    }
                    const float t = tree(lanes);
                    r = half(scale == 1.0f ? t : t * scale);
                } else {
                    float s = 0.0f;
                    for (std::int64_t i = 0; i < R1; ++i)
                        for (std::int64_t j = 0; j < R2; ++j)
                            s += wide(x(o, i, m, j, c));
                    r = half(scale == 1.0f ? s : s * scale);
                }
                out[(o * M + m) * I + c] = r;
            }
}

void crouton(int kind, float scale, const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t B,
             std::uint32_t obb, std::uint32_t ibb, std::uint32_t mask) {
    // The mask has one bit per reduced axis: 6, for example, reduces height and width and keeps
    // batch and depth.
    const bool rb = mask & 8, rh = mask & 4, rw = mask & 2, rd = mask & 1;
    const unsigned H = in->height, W = in->width, D = in->depth;
    // Kept axes are rounded up to whole vectors: W = 5 gives 6 columns and D = 40 gives 64
    // channels, so padding lanes are computed as well.
    const unsigned kept_w = rw ? 1 : (W + 1) / 2 * 2, kept_d = rd ? 1 : (D + 31) / 32 * 32;
    const bool sum = kind < 0;
    // Reduced width still visits 2 columns and reduced depth 32 channels, so all 64 lanes of the
    // stored vector are written, not just those with a result.
    for (unsigned ob = 0; ob < (rb ? 1u : B); ++ob)
        for (unsigned oh = 0; oh < (rh ? 1u : H); ++oh)
            for (unsigned ow = 0; ow < (rw ? 2u : kept_w); ++ow)
                for (unsigned od = 0; od < (rd ? 32u : kept_d); ++od) {
                    // Lanes that carry no result: 0 or the start value.
                    const bool result = (!rw || ow % 2 == 0) && (!rd || od == 0);
                    // Stored unchanged in lanes without a result; for minimum and maximum it is
                    // also the running value's start.
                    std::uint16_t r = sum ? 0 : start(kind == 1);
                    if (result && sum) {
                        // Depth reduced: a lane per channel of the chunk, then the tree; else the one lane.
                        float lanes[32] = {};
                        // With depth reduced, lane l gathers channels l, l + 32 and so on below D.
                        // For D = 40, lane 3 takes 3 and 35 while lane 10 takes 10 alone.
                        const unsigned nl = rd ? 32 : 1;
                        for (unsigned l = 0; l < nl; ++l) {
                            float even = 0.0f, odd = 0.0f; // the two columns' accumulators of this lane
                            // In these loops a reduced axis runs over its full valid extent, while
                            // a kept axis runs for the single output index.
                            for (unsigned b = rb ? 0 : ob; b < (rb ? B : ob + 1); ++b)
                                for (unsigned h = rh ? 0 : oh; h < (rh ? H : oh + 1); ++h)
                                    for (unsigned w = rw ? 0 : ow; w < (rw ? W : ow + 1); ++w)
                                        for (unsigned d = rd ? l : od; d < (rd ? D : od + 1); d += rd ? 32 : 1) {
                                            // The batch base is multiplied in 64 bits before the
                                            // block lookup.
                                            const float v = wide(at(in, std::uint64_t(b) * ibb, h, w, d));
                                            if (rw && w % 2 == 1)
                                                odd += v;
                                            else
                                                even += v;
                                        }
                            // With width kept, odd is never fed and even already holds the lane's
                            // whole sum.
                            lanes[l] = rw ? odd + even : even;
                        }
                        const float t = rd ? tree(lanes) : lanes[0];
                        r = half(scale == 1.0f ? t : t * scale);
                    } else if (result) {
                        // Kept width and depth can reach padding elements here, but reduced axes
                        // stop at W and D, so padding cannot win a reduction over them.
                        for (unsigned b = rb ? 0 : ob; b < (rb ? B : ob + 1); ++b)
                            for (unsigned h = rh ? 0 : oh; h < (rh ? H : oh + 1); ++h)
                                for (unsigned w = rw ? 0 : ow; w < (rw ? W : ow + 1); ++w)
                                    for (unsigned d = rd ? 0 : od; d < (rd ? D : od + 1); ++d)
                                        r = pick(kind == 1, at(in, std::uint64_t(b) * ibb, h, w, d), r);
                    }
                    // Reduced batch and height write at coordinate 0. ow and od are used as they
                    // are, because their loops span the vector's padding lanes too.
                    at(out, std::uint64_t(rb ? 0 : ob) * obb, rh ? 0 : oh, ow, od) = r;
                }
}

} // namespace

namespace kxn::ref {

void vexa_f16_reduce_sum_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::int32_t inner, float scale) {
    flat(-1, scale, out, in, outer, outer_red, middle, inner_red, inner);
}
// The scale is read on the sum paths alone, so the 1.0f passed for minimum and maximum has no
// effect.
void vexa_f16_reduce_min_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {
    flat(0, 1.0f, out, in, outer, outer_red, middle, inner_red, inner);
}
void vexa_f16_reduce_max_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {
    flat(1, 1.0f, out, in, outer, outer_red, middle, inner_red, inner);
}
void vexa_f16_reduce_sum_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                 std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask,
                                 float scale) {
    crouton(-1, scale, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}
void vexa_f16_reduce_min_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                 std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask) {
    crouton(0, 1.0f, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}
void vexa_f16_reduce_max_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                 std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask) {
    crouton(1, 1.0f, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}
void vexa_f16_partial_sum_tile(float *out, std::size_t out_row, std::size_t out_depth, const kxn::CroutonView *in,
                               std::uint32_t batches, std::uint32_t in_batch_blocks) {
    // Channels run to the rounded-up depth but stop at out_depth: a depth of 40 with out_depth 40
    // writes 40 sums, with out_depth 64 it writes 64, padding channels included.
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned d = 0; d < (in->depth + 31) / 32 * 32 && d < out_depth; ++d) {
            // One channel at a time, visiting 8 by 4 tiles and then rows and columns inside each.
            // The order must stay the same as in the kernel's loops, since a different one could
            // round differently.
            float s = 0.0f;
            for (unsigned h0 = 0; h0 < in->height; h0 += 8)
                for (unsigned w0 = 0; w0 < in->width; w0 += 4)
                    for (unsigned h = h0; h < std::min(in->height, h0 + 8); ++h)
                        for (unsigned w = w0; w < std::min(in->width, w0 + 4); ++w)
                            s += wide(at(in, b * in_batch_blocks, h, w, d));
            out[b * out_row + d] = s;
        }
}

} // namespace kxn::ref
