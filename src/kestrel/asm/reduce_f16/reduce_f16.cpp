// The fp16 flat reductions and partial tile sums as plain loops over float lanes (sums) and half lanes
// (minimum, maximum); the crouton reductions are Highway bodies (reduce_f16-inl.h). Built once per
// dispatch target.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "reduce_f16/reduce_f16.h"
#include "reduce_f16/reduce_f16_walk.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h re-includes the file named here for each further target, so the path must
// resolve from the include root and the define must precede that include.
#define HWY_TARGET_INCLUDE "reduce_f16/reduce_f16.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Opens the region whose functions are built with the current target's instruction set.
// HWY_NAMESPACE differs per target, which keeps the repeated definitions apart.
HWY_BEFORE_NAMESPACE();
namespace kxn::f16reduce::HWY_NAMESPACE {

namespace {

using kxn::f16reduce_walk::MinMax;
using kxn::f16reduce_walk::pair_at;
using kxn::f16reduce_walk::Sum;
using kxn::f16reduce_walk::widen;

// Input is row-major [outer][ored][middle][ired][inner] and output is [outer][middle][inner]. Op
// supplies the accumulator type, identity, load, combine and out, plus fold for the inner == 1
// path, so sums and extremes share these loops.
template <class Op>
void flat(const Op &op, std::uint16_t *out, const std::uint16_t *in, std::int64_t outer, std::int64_t ored,
          std::int64_t middle, std::int64_t ired, std::int64_t inner) {
    using Acc = typename Op::Acc;
    // A negative reduced count is treated as zero: the loops over it do not run and the outputs
    // become op.out of the identity. A kept count of zero or less instead leaves out untouched.
    ored = std::max<std::int64_t>(ored, 0);
    ired = std::max<std::int64_t>(ired, 0);
    if (outer <= 0 || middle <= 0 || inner <= 0) return;
    // Strides in elements. With inner 2, ired 4, middle 3 and ored 5 they are s3 = 2, s2 = 8, s1 =
    // 24 and s0 = 120.
    const std::size_t s3 = std::size_t(inner), s2 = s3 * ired, s1 = s2 * middle, s0 = s1 * ored;
    if (inner == 1) {
        for (std::int64_t o = 0; o < outer; ++o)
            for (std::int64_t m = 0; m < middle; ++m) {
                // Fresh lanes per output, kept across all outer-reduction rows. q restarts at 0 in
                // each row, so an element's lane depends on its position in the row alone.
                Acc even[32], odd[32];
                std::fill(even, even + 32, op.identity());
                std::fill(odd, odd + 32, op.identity());
                for (std::int64_t i = 0; i < ored; ++i) {
                    const std::uint16_t *row = in + o * s0 + i * s1 + m * s2;
                    std::int64_t q = 0;
                    for (; q + 64 <= ired; q += 64)
                        for (unsigned k = 0; k < 32; ++k) {
                            even[k] = op.combine(even[k], op.load(row[q + 2 * k]));
                            odd[k] = op.combine(odd[k], op.load(row[q + 2 * k + 1]));
                        }
                    // With ired = 70 the full block ends at q = 64. Lanes k = 0 to 2 take elements
                    // 64 to 69, and from k = 3 on the bounds tests keep reads inside the row.
                    if (q < ired) {
                        // The tail's missing lanes add the identity (+0.0 for sums).
                        for (unsigned k = 0; k < 32; ++k) {
                            const std::int64_t e = q + 2 * k;
                            even[k] = op.combine(even[k], e < ired ? op.load(row[e]) : op.identity());
                            odd[k] = op.combine(odd[k], e + 1 < ired ? op.load(row[e + 1]) : op.identity());
                        }
                    }
                }
                // Float addition is not associative, so the odd lanes must join the even ones
                // before the fold to round as the scalar reference does.
                for (unsigned k = 0; k < 32; ++k)
                    even[k] = op.combine(even[k], odd[k]);
                out[o * middle + m] = op.out(op.fold(even));
            }
        return;
    }
    // Bounds the stack accumulators whatever inner is: inner = 600 runs as 256, 256 and 88.
    // Splitting cannot change a result, since each output element has its own accumulator and sees
    // the same i, j order.
    constexpr std::int64_t chunk = 256;
    Acc acc[chunk];
    for (std::int64_t o = 0; o < outer; ++o)
        for (std::int64_t m = 0; m < middle; ++m)
            for (std::int64_t c0 = 0; c0 < inner; c0 += chunk) {
                const std::int64_t len = std::min(inner - c0, chunk);
                std::fill(acc, acc + chunk, op.identity());
                for (std::int64_t i = 0; i < ored; ++i)
                    for (std::int64_t j = 0; j < ired; ++j) {
                        const std::uint16_t *row = in + o * s0 + i * s1 + m * s2 + j * s3 + c0;
                        // Neighbouring outputs advance together here, one input row at a time,
                        // which keeps the reads contiguous.
                        for (std::int64_t x = 0; x < len; ++x)
                            acc[x] = op.combine(acc[x], op.load(row[x]));
                    }
                std::uint16_t *dst = out + (o * middle + m) * inner + c0;
                for (std::int64_t x = 0; x < len; ++x)
                    dst[x] = op.out(acc[x]);
            }
}

// Sums height and width for each batch and channel into unrounded, unscaled floats, so partial
// results can still be added together. out_row is the distance in floats between batches.
void partial_sum(float *out, std::size_t out_row, std::size_t out_depth, const kxn::CroutonView *in,
                 std::uint32_t batches, std::uint32_t in_batch_blocks) {
    const unsigned H = in->height, W = in->width, D = in->depth;
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned k = 0; k * 32 < D; ++k) {
            float acc[32] = {};
            for (unsigned h0 = 0; h0 < H; h0 += 8)
                for (unsigned w0 = 0; w0 < W; w0 += 4)
                    for (unsigned h = h0; h < std::min(H, h0 + 8); ++h)
                        for (unsigned w = w0; w < std::min(W, w0 + 4); ++w) {
                            // The pair index is w / 2 and w % 2 picks the column, whose channels
                            // sit two apart. For w = 5, channel 3 is element 7 of pair 2.
                            const std::uint16_t *v = pair_at(in, b * in_batch_blocks, h, w / 2, k) + w % 2;
                            for (unsigned c = 0; c < 32; ++c)
                                acc[c] += widen(v[2 * c]);
                        }
            float *dst = out + b * out_row + std::size_t(k) * 32;
            // The last chunk is cut to the output's depth: out_depth = 40 copies 32 sums for k = 0
            // and 8 for k = 1.
            const std::size_t n = std::min<std::size_t>(32, out_depth - std::size_t(k) * 32);
            std::copy(acc, acc + n, dst);
        }
}

} // namespace

// The 32-bit counts widen to 64 bits in this call, so index products such as o * middle + m are
// formed in 64 bits.
void vexa_f16_reduce_sum_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::int32_t inner, float scale) {
    flat(Sum{scale}, out, in, outer, outer_red, middle, inner_red, inner);
}
void vexa_f16_reduce_min_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {
    flat(MinMax<false>{}, out, in, outer, outer_red, middle, inner_red, inner);
}
void vexa_f16_reduce_max_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer, std::int32_t outer_red,
                              std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {
    flat(MinMax<true>{}, out, in, outer, outer_red, middle, inner_red, inner);
}
void vexa_f16_partial_sum_tile(float *out, std::size_t out_row, std::size_t out_depth, const kxn::CroutonView *in,
                               std::uint32_t batches, std::uint32_t in_batch_blocks) {
    partial_sum(out, out_row, out_depth, in, batches, in_batch_blocks);
}

} // namespace kxn::f16reduce::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
