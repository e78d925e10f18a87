// The fp16 reduction kernels as plain loops over float lanes (sums) and half lanes (minimum, maximum):
// a column-pair vector of a crouton block is 64 halves, channel c of the even column at lane 2c and of the
// odd column at lane 2c + 1, and each of the two columns feeds a 32-lane accumulator. The processor picks
// the AVX2 clone where it has one.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "f16bin/f16bin_convert.h"
#include "f16reduce/f16reduce.h"
#include "kxn/float16.h"

namespace {

// Reduces fp16 data by sum, minimum or maximum, over flat arrays or tables of crouton blocks. The
// operation is a template argument of the walks: Sum accumulates in float and narrows once per
// output, after scaling, while MinMax stays in half codes throughout. Each output starts from the
// operation's identity, takes its inputs in a fixed order and folds its lanes where a whole lane
// set reduces to one value. That order is part of the result for sums, since float addition rounds
// at each step. A separate walk sums height and width into unscaled floats.
float widen(std::uint16_t h) {
    return std::bit_cast<float>(kxn::fp16::to_float_bits(h));
}
std::uint16_t narrow(float f) {
    return kxn::fp16::from_float_bits(std::bit_cast<std::uint32_t>(f));
}

// The five-step lane tree: lane 0 ends with the pairwise sum of the 32 lanes in order.
float lane_tree(const float *v) {
    float a[32];
    std::copy(v, v + 32, a);
    // Steps 1, 2, 4, 8 and 16: after two of them lane 0 holds (v0 + v1) + (v2 + v3). A
    // left-to-right loop would associate differently and could round to another code.
    for (unsigned s = 1; s < 32; s *= 2) {
        float t[32];
        // Lanes past the end count as zero, but none of that padding reaches lane 0, whose window
        // after the last step is exactly lanes 0 to 31.
        for (unsigned k = 0; k < 32; ++k)
            t[k] = a[k] + (k + s < 32 ? a[k + s] : 0.0f);
        std::copy(t, t + 32, a);
    }
    return a[0];
}

// Sum policy for the walks: load widens, combine and fold stay in float, and only out returns to
// half, so a running total may pass the half range and still come back into it through scale.
struct Sum {
    using Acc = float;
    float scale;
    Acc identity() const { return 0.0f; }
    Acc load(std::uint16_t h) const { return widen(h); }
    Acc combine(Acc a, Acc x) const { return a + x; }
    Acc fold(const Acc *v) const { return lane_tree(v); }
    std::uint16_t out(Acc a) const { return narrow(scale == 1.0f ? a : a * scale); }
    std::uint16_t pad() const { return 0; }
};
// Minimum or maximum policy on half codes; nothing is widened or rounded, so out is the
// accumulator itself.
template <bool Max> struct MinMax {
    using Acc = std::uint16_t;
    // The finite ends of the half range, -65504 for a maximum and 65504 for a minimum. They are
    // what an output holds when no input is combined into it, and also what pads unused output
    // lanes.
    Acc identity() const { return Max ? 0xFBFFu : 0x7BFFu; }
    Acc load(std::uint16_t h) const { return h; }
    Acc combine(Acc a, Acc x) const {
        return Max ? kxn::f16bin::convert::max_of(x, a) : kxn::f16bin::convert::min_of(x, a);
    }
    Acc fold(const Acc *v) const {
        Acc a = identity();
        for (unsigned k = 0; k < 32; ++k)
            a = combine(a, v[k]);
        return a;
    }
    std::uint16_t out(Acc a) const { return a; }
    std::uint16_t pad() const { return identity(); }
};

// The input is shaped outer x ored x middle x ired x inner and the output outer x middle x inner,
// both dense. With inner == 1 the reduced run is contiguous and uses 64 lanes and the lane tree;
// otherwise each inner position accumulates in plain sequence.
template <class Op>
void flat(const Op &op, std::uint16_t *out, const std::uint16_t *in, std::int64_t outer, std::int64_t ored,
          std::int64_t middle, std::int64_t ired, std::int64_t inner) {
    using Acc = typename Op::Acc;
    // Clamped before the strides are formed, so that a negative reduced count means an empty
    // reduction instead of wrapping in the size_t products.
    ored = std::max<std::int64_t>(ored, 0);
    ired = std::max<std::int64_t>(ired, 0);
    if (outer <= 0 || middle <= 0 || inner <= 0) return;
    // Strides in elements, innermost first: s3 steps ired, s2 middle, s1 ored and s0 outer. For
    // ored 2, middle 3, ired 4 and inner 5 they are 5, 20, 60 and 120.
    const std::size_t s3 = std::size_t(inner), s2 = s3 * ired, s1 = s2 * middle, s0 = s1 * ored;
    if (inner == 1) {
        for (std::int64_t o = 0; o < outer; ++o)
            for (std::int64_t m = 0; m < middle; ++m) {
                // Both accumulators live across all ored rows of one output; restarting them per
                // row would change the order of the additions.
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
                    // With ired = 70 the loop above takes 64 values and the tail starts at q = 64:
                    // k = 0 to 2 read the indices 64 to 69, and the other lanes take the identity.
                    if (q < ired) {
                        // The tail's missing lanes add the identity (+0.0 for sums).
                        for (unsigned k = 0; k < 32; ++k) {
                            const std::int64_t e = q + 2 * k;
                            even[k] = op.combine(even[k], e < ired ? op.load(row[e]) : op.identity());
                            odd[k] = op.combine(odd[k], e + 1 < ired ? op.load(row[e + 1]) : op.identity());
                        }
                    }
                }
                // The halves of the 64 lanes join before the fold, so the tree sees 32 lanes, each
                // already an even plus an odd sum.
                for (unsigned k = 0; k < 32; ++k)
                    even[k] = op.combine(even[k], odd[k]);
                out[o * middle + m] = op.out(op.fold(even));
            }
        return;
    }
    // Bounds the stack accumulator for a long inner dimension: inner = 600 is done in pieces of
    // 256, 256 and 88, each walking all reduced rows afresh.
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
                        for (std::int64_t x = 0; x < len; ++x)
                            acc[x] = op.combine(acc[x], op.load(row[x]));
                    }
                // c0 shifts input and output alike, so the pieces of one inner run land side by
                // side.
                std::uint16_t *dst = out + (o * middle + m) * inner + c0;
                for (std::int64_t x = 0; x < len; ++x)
                    dst[x] = op.out(acc[x]);
            }
}

// The column-pair vector of row h, pair p, depth chunk k of one batch.
const std::uint16_t *pair_at(const kxn::CroutonView *v, std::uint64_t base, unsigned h, unsigned p, unsigned k) {
    // A block covers 8 rows and 4 columns, that is 2 pairs, of 32 channels. Row 10, pair 3, chunk
    // 1 lies in block base + row_blocks + depth_blocks + 1, at half 2 * 128 + 64 = 320.
    const std::uint64_t block =
        base + std::uint64_t(h / 8) * v->row_blocks + std::uint64_t(p / 2) * v->depth_blocks + k;
    return static_cast<const std::uint16_t *>(v->blocktab[block]) + (h % 8) * 128 + (p % 2) * 64;
}

// Builds one 64-lane output vector per pass of the outer loops, from the input vectors that reduce
// into it. A reduced dimension has extent 1 in the output and is walked in full in the input; a
// kept one is visited at the output's own index.
template <class Op>
void crouton(const Op &op, const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
             std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks, std::uint32_t mask) {
    using Acc = typename Op::Acc;
    const bool rb = mask & 8, rh = mask & 4, rw = mask & 2, rd = mask & 1;
    const unsigned B = batches, H = in->height, W = in->width, D = in->depth;
    // pairs counts a lone last column as a pair and full does not: W = 5 gives 3 and 2. DB rounds
    // depth up to 32-channel chunks, so D = 40 gives 2.
    const unsigned pairs = (W + 1) / 2, full = W / 2, DB = (D + 31) / 32;
    for (unsigned ob = 0; ob < (rb ? 1u : B); ++ob)
        for (unsigned oh = 0; oh < (rh ? 1u : H); ++oh)
            for (unsigned opr = 0; opr < (rw ? 1u : pairs); ++opr)
                for (unsigned ok = 0; ok < (rd ? 1u : DB); ++ok) {
                    // Lanes interleaved as the vectors hold them (channel c of column j at 2c + j), so that a
                    // whole vector adds in one contiguous loop.
                    Acc lane[64];
                    std::fill(lane, lane + 64, op.identity());
                    const auto add = [&](const std::uint16_t *v, unsigned k, bool both) {
                        // A depth reduction must leave out the padding channels of the last chunk:
                        // D = 40, k = 1 gives n = 16, the lanes of 8 channels. With depth kept,
                        // all 32 go through, and padding only lands in the output's padding.
                        const unsigned n = 2 * (rd ? std::min(32u, D - k * 32) : 32u);
                        if (both && n == 64) {
                            for (unsigned i = 0; i < 64; ++i)
                                lane[i] = op.combine(lane[i], op.load(v[i]));
                        } else {
                            // Step 2 visits the even lanes only, so a lone last column does not
                            // bring in the absent odd column beside it.
                            for (unsigned i = 0; i < n; i += both ? 1 : 2)
                                lane[i] = op.combine(lane[i], op.load(v[i]));
                        }
                    };
                    for (unsigned b = rb ? 0 : ob; b < (rb ? B : ob + 1); ++b)
                        for (unsigned h = rh ? 0 : oh; h < (rh ? H : oh + 1); ++h) {
                            const std::uint64_t base = std::uint64_t(b) * in_batch_blocks;
                            if (rw) {
                                for (unsigned p = 0; p <= full; ++p) {
                                    // Pair index full exists only for odd W, as the lone last
                                    // column, which add then receives with both = false.
                                    if (p == full && W % 2 == 0) break;
                                    for (unsigned k = rd ? 0 : ok; k < (rd ? DB : ok + 1); ++k)
                                        add(pair_at(in, base, h, p, k), k, p < full);
                                }
                            } else {
                                // With width kept the vector is taken whole, even for the last
                                // pair of an odd width: the absent column's lanes stay in the
                                // output's odd lanes and mix with no real column.
                                for (unsigned k = rd ? 0 : ok; k < (rd ? DB : ok + 1); ++k)
                                    add(pair_at(in, base, h, opr, k), k, true);
                            }
                        }
                    // Split by column, because fold needs the 32 channels of one column
                    // contiguous.
                    Acc acc[2][32];
                    for (unsigned c = 0; c < 32; ++c) {
                        acc[0][c] = lane[2 * c];
                        acc[1][c] = lane[2 * c + 1];
                    }
                    std::uint16_t row[64];
                    // Lanes that no result overwrites keep this value: the odd column after a
                    // width reduction, and everything past the first channel after a depth
                    // reduction.
                    std::fill(row, row + 64, op.pad());
                    // Width joins the two columns before any depth fold. The odd lane is passed as
                    // the accumulator and the even one as the new value, the reverse of flat.
                    if (rw)
                        for (unsigned c = 0; c < 32; ++c)
                            acc[0][c] = op.combine(acc[1][c], acc[0][c]);
                    // A depth reduction leaves one value per column, in channel 0; scaling and
                    // narrowing happen in out, after the fold.
                    if (rd) {
                        row[0] = op.out(op.fold(acc[0]));
                        if (!rw) row[1] = op.out(op.fold(acc[1]));
                    } else {
                        for (unsigned c = 0; c < 32; ++c) {
                            row[2 * c] = op.out(acc[0][c]);
                            if (!rw) row[2 * c + 1] = op.out(acc[1][c]);
                        }
                    }
                    // pair_at serves both views and returns a const pointer; the cast is for the
                    // output view alone. Reduced dimensions index 0, matching their extent of 1.
                    auto *dst = const_cast<std::uint16_t *>(pair_at(out, std::uint64_t(rb ? 0 : ob) * out_batch_blocks,
                                                                    rh ? 0 : oh, rw ? 0 : opr, rd ? 0 : ok));
                    std::copy(row, row + 64, dst);
                }
}

// Sums height and width for each batch and channel and leaves float totals, neither scaled nor
// narrowed, which can be added to other partial sums before rounding to half.
void partial_sum(float *out, std::size_t out_row, std::size_t out_depth, const kxn::CroutonView *in,
                 std::uint32_t batches, std::uint32_t in_batch_blocks) {
    const unsigned H = in->height, W = in->width, D = in->depth;
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned k = 0; k * 32 < D; ++k) {
            float acc[32] = {};
            // Goes block by block, 8 rows by 4 columns, and row by row inside a block. This
            // differs from the row order of crouton, so the float rounding may differ too.
            for (unsigned h0 = 0; h0 < H; h0 += 8)
                for (unsigned w0 = 0; w0 < W; w0 += 4)
                    for (unsigned h = h0; h < std::min(H, h0 + 8); ++h)
                        for (unsigned w = w0; w < std::min(W, w0 + 4); ++w) {
                            // Adding w % 2 moves to the odd column's lanes, after which v[2 * c]
                            // is channel c of either column.
                            const std::uint16_t *v = pair_at(in, b * in_batch_blocks, h, w / 2, k) + w % 2;
                            for (unsigned c = 0; c < 32; ++c)
                                acc[c] += widen(v[2 * c]);
                        }
            float *dst = out + b * out_row + std::size_t(k) * 32;
            // Drops the padding channels: an out_depth of 40 copies 32 floats and then 8.
            // out_depth must be at least k * 32 for each chunk, because the difference is
            // unsigned.
            const std::size_t n = std::min<std::size_t>(32, out_depth - std::size_t(k) * 32);
            std::copy(acc, acc + n, dst);
        }
}

} // namespace

// clang 16 emits no resolver for a cloned function that its own file does not call: it builds the baseline.
#if defined(__clang__)
#define KXN_F16R_CLONES __attribute__((flatten))
#else
// flatten pulls the templates and helpers into each clone; a helper left as a call would run as
// baseline code even under the AVX2 clone.
#define KXN_F16R_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#endif

extern "C" {

// scale multiplies the finished float sum, so passing 1/n for n reduced elements yields a mean
// with a single rounding to half.
KXN_F16R_CLONES void vexa_f16_reduce_sum_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer,
                                              std::int32_t outer_red, std::int32_t middle, std::int32_t inner_red,
                                              std::int32_t inner, float scale) {
    flat(Sum{scale}, out, in, outer, outer_red, middle, inner_red, inner);
}
KXN_F16R_CLONES void vexa_f16_reduce_min_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer,
                                              std::int32_t outer_red, std::int32_t middle, std::int32_t inner_red,
                                              std::int32_t inner) {
    flat(MinMax<false>{}, out, in, outer, outer_red, middle, inner_red, inner);
}
KXN_F16R_CLONES void vexa_f16_reduce_max_flat(std::uint16_t *out, const std::uint16_t *in, std::int32_t outer,
                                              std::int32_t outer_red, std::int32_t middle, std::int32_t inner_red,
                                              std::int32_t inner) {
    flat(MinMax<true>{}, out, in, outer, outer_red, middle, inner_red, inner);
}
// mask selects the reduced dimensions by bit: 8 batch, 4 height, 2 width, 1 depth. A mask of 6
// reduces height and width and keeps a value per batch and channel.
KXN_F16R_CLONES void vexa_f16_reduce_sum_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in,
                                                 std::uint32_t batches, std::uint32_t out_batch_blocks,
                                                 std::uint32_t in_batch_blocks, std::uint32_t mask, float scale) {
    crouton(Sum{scale}, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}
KXN_F16R_CLONES void vexa_f16_reduce_min_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in,
                                                 std::uint32_t batches, std::uint32_t out_batch_blocks,
                                                 std::uint32_t in_batch_blocks, std::uint32_t mask) {
    crouton(MinMax<false>{}, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}
KXN_F16R_CLONES void vexa_f16_reduce_max_crouton(const kxn::CroutonView *out, const kxn::CroutonView *in,
                                                 std::uint32_t batches, std::uint32_t out_batch_blocks,
                                                 std::uint32_t in_batch_blocks, std::uint32_t mask) {
    crouton(MinMax<true>{}, out, in, batches, out_batch_blocks, in_batch_blocks, mask);
}
// out_row is the distance in floats between batches and out_depth the number of channels stored
// for each.
KXN_F16R_CLONES void vexa_f16_partial_sum_tile(float *out, std::size_t out_row, std::size_t out_depth,
                                               const kxn::CroutonView *in, std::uint32_t batches,
                                               std::uint32_t in_batch_blocks) {
    partial_sum(out, out_row, out_depth, in, batches, in_batch_blocks);
}

} // extern "C"
