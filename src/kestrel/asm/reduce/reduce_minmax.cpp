// The quantized minimum and maximum kernels and the raw code sums as plain loops: unsigned byte and halfword
// minima and maxima over fixed-width lane arrays, and code sums in 16-bit partials folded into 64-bit
// totals, all of which the compiler vectorises. Built once per dispatch target.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/crouton_desc.h"
#include "dispatch/dispatch.h"
#include "reduce/reduce.h"

#undef HWY_TARGET_INCLUDE
// The foreach_target header includes the file named here again for each further dispatch target,
// so the path must resolve to this source. The #undef before it clears any value left by an
// earlier definition.
#define HWY_TARGET_INCLUDE "reduce/reduce_minmax.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "dispatch/loop_targets-inl.h"

// Highway applies the current target's instruction set to the functions between this macro and
// HWY_AFTER_NAMESPACE, so the two must stay paired around the kernels. HWY_NAMESPACE differs per
// target, which lets the same kernel names be defined once in each pass without colliding.
HWY_BEFORE_NAMESPACE();
namespace kxn::reduce::HWY_NAMESPACE {

namespace {

// The identity is the largest code, so the first code folded replaces it or equals it. A reduction
// over no elements therefore yields 255 for bytes and 65535 for halfwords.
struct Min {
    template <class E> static constexpr E identity = std::numeric_limits<E>::max();
    template <class E> static E fold(E a, E b) { return a < b ? a : b; }
};
// Codes are unsigned, so 0 is the neutral start, and a reduction over no elements yields 0.
struct Max {
    template <class E> static constexpr E identity = E{0};
    template <class E> static E fold(E a, E b) { return a > b ? a : b; }
};

// The fold of a contiguous run, in as many lanes as one 128-byte vector has.
template <class Op, class E> E fold_run(E acc, const E *row, std::int64_t n) {
    // This gives 128 lanes for bytes and 64 for halfwords. A run of 300 bytes takes two passes of
    // 128 and leaves 44 codes to the scalar tail.
    constexpr std::int64_t kLanes = 128 / sizeof(E);
    std::int64_t x = 0;
    if (n >= kLanes) {
        E lanes[kLanes];
        for (std::int64_t k = 0; k < kLanes; ++k)
            lanes[k] = Op::template identity<E>;
        for (; x + kLanes <= n; x += kLanes)
            for (std::int64_t k = 0; k < kLanes; ++k)
                lanes[k] = Op::fold(lanes[k], row[x + k]);
        // The lanes started from the identity rather than from acc, so the caller's running value
        // joins here, once. That is what lets minmax_flat chain several runs into one result.
        for (std::int64_t k = 0; k < kLanes; ++k)
            acc = Op::fold(acc, lanes[k]);
    }
    for (; x < n; ++x)
        acc = Op::fold(acc, row[x]);
    return acc;
}

// The input is row-major over six axes: kred, outer, ored, middle, ired, inner. The kred, ored and
// ired axes are folded away, and the output is row-major over outer, middle, inner. With inner ==
// 1 each output folds contiguous runs through fold_run; otherwise up to 256 neighbouring outputs
// are folded together, row by row.
template <class Op, class E>
void minmax_flat(E *out, const E *in, std::int64_t kred, std::int64_t outer, std::int64_t ored, std::int64_t middle,
                 std::int64_t ired, std::int64_t inner) {
    // A negative reduced count becomes 0 before the strides are formed, since they are unsigned
    // and would wrap. With a count of 0 the fold loops do not run and each output receives the
    // identity.
    kred = std::max<std::int64_t>(kred, 0);
    ored = std::max<std::int64_t>(ored, 0);
    ired = std::max<std::int64_t>(ired, 0);
    if (outer <= 0 || middle <= 0 || inner <= 0) return;
    // Strides are in elements, from the innermost axis outwards. For outer 2, ored 3, middle 4,
    // ired 5, inner 6 they are s3 = 6, s2 = 30, s1 = 120, s0 = 360 and sk = 720.
    const std::size_t s3 = static_cast<std::size_t>(inner), s2 = s3 * ired, s1 = s2 * middle, s0 = s1 * ored,
                      sk = s0 * outer;
    // With one inner code, s3 is 1, so the ired codes of an output lie side by side and can be
    // folded as one run. The chunk path below would handle them one code per row.
    if (inner == 1) {
        for (std::int64_t i0 = 0; i0 < outer; ++i0)
            for (std::int64_t i2 = 0; i2 < middle; ++i2) {
                E acc = Op::template identity<E>;
                for (std::int64_t k = 0; k < kred; ++k)
                    for (std::int64_t i1 = 0; i1 < ored; ++i1)
                        acc = fold_run<Op>(acc, in + k * sk + i0 * s0 + i1 * s1 + i2 * s2, ired);
                out[i0 * middle + i2] = acc;
            }
        return;
    }
    constexpr std::int64_t chunk = 256;
    E acc[chunk];
    for (std::int64_t i0 = 0; i0 < outer; ++i0)
        for (std::int64_t i2 = 0; i2 < middle; ++i2)
            for (std::int64_t c0 = 0; c0 < inner; c0 += chunk) {
                // The last chunk may be short: inner = 600 is done as 256, 256 and 88 codes.
                const std::int64_t len = std::min(inner - c0, chunk);
                for (std::int64_t x = 0; x < chunk; ++x)
                    acc[x] = Op::template identity<E>;
                for (std::int64_t k = 0; k < kred; ++k)
                    for (std::int64_t i1 = 0; i1 < ored; ++i1)
                        for (std::int64_t i3 = 0; i3 < ired; ++i3) {
                            const E *row = in + k * sk + i0 * s0 + i1 * s1 + i2 * s2 + i3 * s3 + c0;
                            // A whole chunk gets its own loop with a constant trip count, which
                            // the compiler can unroll fully into vectors. The other branch stops
                            // at len so that it reads no codes of the next row.
                            if (len == chunk) {
                                for (std::int64_t x = 0; x < chunk; ++x)
                                    acc[x] = Op::fold(acc[x], row[x]);
                            } else {
                                for (std::int64_t x = 0; x < len; ++x)
                                    acc[x] = Op::fold(acc[x], row[x]);
                            }
                        }
                // Only len codes are copied, because the entries of acc past a short chunk still
                // hold the identity and would overwrite the next output row or run past the
                // buffer.
                std::memcpy(out + (i0 * middle + i2) * inner + c0, acc, std::size_t(len) * sizeof(E));
            }
}

// The total is unsigned, so only the upper bound needs a clamp: 3,000,000,000 becomes
// 2,147,483,647.
std::int32_t sat_sum(std::uint64_t s) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(s, std::numeric_limits<std::int32_t>::max()));
}

// The code sum of a run: 32 lanes of 16-bit partials, folded every 256 groups (257 x 255 fits 16 bits).
std::uint64_t code_run(const std::uint8_t *row, std::int64_t n) {
    constexpr std::int64_t kLanes = 32, kGroups = 256;
    std::uint64_t tot = 0;
    std::int64_t x = 0;
    while (n - x >= kLanes) {
        // At 256 groups a lane holds at most 256 x 255 = 65280, so it cannot wrap. For n = 10000
        // the first round takes 256 groups (8192 codes), the second 56 groups (1792), and 16 codes
        // go to the tail.
        const std::int64_t groups = std::min((n - x) / kLanes, kGroups);
        std::uint16_t lanes[kLanes] = {};
        for (std::int64_t g = 0; g < groups; ++g)
            for (std::int64_t k = 0; k < kLanes; ++k)
                lanes[k] = static_cast<std::uint16_t>(lanes[k] + row[x + g * kLanes + k]);
        x += groups * kLanes;
        // 32 bits are enough for one round: 32 lanes of at most 65280 add up to 2,088,960.
        std::uint32_t s = 0;
        for (std::int64_t k = 0; k < kLanes; ++k)
            s += lanes[k];
        tot += s;
    }
    for (; x < n; ++x)
        tot += row[x];
    return tot;
}

// The layout is that of minmax_flat without the outermost reduced axis, and the same split on
// inner == 1 applies. Sums are kept exact in 64 bits and saturate only when stored; an empty
// reduction stores 0.
void code_sums(std::int32_t *out, const std::uint8_t *in, std::int64_t outer, std::int64_t ored, std::int64_t middle,
               std::int64_t ired, std::int64_t inner) {
    ored = std::max<std::int64_t>(ored, 0);
    ired = std::max<std::int64_t>(ired, 0);
    if (outer <= 0 || middle <= 0 || inner <= 0) return;
    const std::size_t s3 = static_cast<std::size_t>(inner), s2 = s3 * ired, s1 = s2 * middle, s0 = s1 * ored;
    if (inner == 1) {
        for (std::int64_t i0 = 0; i0 < outer; ++i0)
            for (std::int64_t i2 = 0; i2 < middle; ++i2) {
                std::uint64_t tot = 0;
                for (std::int64_t i1 = 0; i1 < ored; ++i1)
                    tot += code_run(in + i0 * s0 + i1 * s1 + i2 * s2, ired);
                out[i0 * middle + i2] = sat_sum(tot);
            }
        return;
    }
    // 16-bit partials over up to 257 rows, then 64-bit totals.
    constexpr std::int64_t chunk = 256, kRows = 257;
    // tot holds the flushed sums and part the rows added since the last flush. The true sum of a
    // column is tot + part at every moment.
    std::uint64_t tot[chunk];
    std::uint16_t part[chunk];
    for (std::int64_t i0 = 0; i0 < outer; ++i0)
        for (std::int64_t i2 = 0; i2 < middle; ++i2)
            for (std::int64_t c0 = 0; c0 < inner; c0 += chunk) {
                const std::int64_t len = std::min(inner - c0, chunk);
                std::memset(tot, 0, sizeof tot);
                std::memset(part, 0, sizeof part);
                std::int64_t rows = 0;
                for (std::int64_t i1 = 0; i1 < ored; ++i1)
                    for (std::int64_t i3 = 0; i3 < ired; ++i3) {
                        const std::uint8_t *row = in + i0 * s0 + i1 * s1 + i2 * s2 + i3 * s3 + c0;
                        if (len == chunk) {
                            for (std::int64_t x = 0; x < chunk; ++x)
                                part[x] = static_cast<std::uint16_t>(part[x] + row[x]);
                        } else {
                            for (std::int64_t x = 0; x < len; ++x)
                                part[x] = static_cast<std::uint16_t>(part[x] + row[x]);
                        }
                        // 257 rows of 255 make exactly 65535, the largest value a partial can
                        // hold, so the flush must come before one more row is added. Over 600 rows
                        // it runs after rows 257 and 514.
                        if (++rows == kRows) {
                            for (std::int64_t x = 0; x < chunk; ++x)
                                tot[x] += part[x];
                            std::memset(part, 0, sizeof part);
                            rows = 0;
                        }
                    }
                std::int32_t *o = out + (i0 * middle + i2) * inner + c0;
                // The rows since the last flush are still in part, 86 of them in a 600-row
                // reduction, so both arrays are added here.
                for (std::int64_t x = 0; x < len; ++x)
                    o[x] = sat_sum(tot[x] + part[x]);
            }
}

template <class E> constexpr unsigned kBlockWidth = kxn::crouton_block_cols(sizeof(E));

// One block row's 32 channel lanes of a column, unaligned and free to alias the bytes it is read from.
typedef std::uint8_t lanes32 __attribute__((vector_size(32), aligned(1), may_alias));

// By reference and forced inline, so that no 32-byte vector crosses a call on the baseline build.
template <class Op> [[gnu::always_inline]] inline void vfold(lanes32 &a, const lanes32 &b) {
    // Comparing two vectors gives a mask per lane, and the conditional then selects lane by lane.
    // The lanes are unsigned bytes, so codes above 127 order correctly.
    if constexpr (std::is_same_v<Op, Min>)
        a = a < b ? a : b;
    else
        a = a > b ? a : b;
}

// The fold of one 8-bit block row (eight columns of 32 channel lanes) into acc: the columns meet in a tree,
// so a row costs eight loads and one dependent step on the accumulator.
template <class Op> [[gnu::always_inline]] inline void fold_block_row(lanes32 &acc, const std::uint8_t *q) {
    // q must point at 256 readable bytes, the eight columns in order with 32 channels each.
    // Columns outside the valid width would be folded too, so callers use this for full blocks
    // only.
    const auto *v = reinterpret_cast<const lanes32 *>(q);
    lanes32 m0 = v[0], m2 = v[2], m4 = v[4], m6 = v[6];
    vfold<Op>(m0, v[1]);
    vfold<Op>(m2, v[3]);
    vfold<Op>(m4, v[5]);
    vfold<Op>(m6, v[7]);
    vfold<Op>(m0, m2);
    vfold<Op>(m4, m6);
    vfold<Op>(m0, m4);
    vfold<Op>(acc, m0);
}

// 8-bit width fold: one accumulator per output row and depth chunk, kept in a register across every block
// column of the row, and stored once.
template <class Op>
void crouton_width_u8(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                      std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks) {
    const unsigned h = in->height, w = in->width, d = in->depth;
    // For w = 21 there are 2 full blocks and 5 columns left over. The full blocks go through
    // fold_block_row and the leftover columns are folded singly.
    const unsigned full = w / 8, rest = w % 8, DB = (d + 31) / 32;
    // Neighbouring blocks along the width are depth_blocks pointers apart in the table, because
    // the depth chunks of one block column lie next to each other.
    const std::size_t step = in->depth_blocks;
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned hb = 0; hb < (h + 7) / 8; ++hb) {
            const unsigned rows = std::min(8u, h - hb * 8);
            for (unsigned cb = 0; cb < DB; ++cb) {
                // This is the table entry of the first block in the row of blocks for depth chunk
                // cb; later block columns are reached from it in multiples of step. The 64-bit b
                // and hb keep the index products from wrapping.
                const void *const *col = in->blocktab + b * in_batch_blocks + std::uint64_t(hb) * in->row_blocks + cb;
                const unsigned vd = std::min(32u, d - cb * 32);
                auto *dst = static_cast<std::uint8_t *>(
                    out->blocktab[b * out_batch_blocks + std::uint64_t(hb) * out->row_blocks + cb]);
                // Lanes of channels past the valid depth are written 0, and only a whole chunk repeats its
                // result into columns 1 to 3.
                lanes32 keep = {};
                for (unsigned ch = 0; ch < vd; ++ch)
                    keep[ch] = 0xFF;
                for (unsigned r = 0; r < rows; ++r) {
                    lanes32 acc = {};
                    // Adding a scalar to a zero vector spreads it over the 32 lanes: 255 for the
                    // minimum, 0 for the maximum.
                    acc = acc + Op::template identity<std::uint8_t>;
                    for (unsigned wb = 0; wb < full; ++wb)
                        fold_block_row<Op>(acc, static_cast<const std::uint8_t *>(col[wb * step]) +
                                                    r * kxn::crouton_row_pitch(1));
                    // When the width is a multiple of 8, the entry col[full * step] lies past the
                    // valid blocks, so it must not be loaded or followed.
                    if (rest != 0) {
                        const auto *q = reinterpret_cast<const lanes32 *>(
                            static_cast<const std::uint8_t *>(col[full * step]) + r * kxn::crouton_row_pitch(1));
                        for (unsigned c = 0; c < rest; ++c)
                            vfold<Op>(acc, q[c]);
                    }
                    auto *o = reinterpret_cast<lanes32 *>(dst + r * kxn::crouton_row_pitch(1));
                    // The accumulator also folded the padding channels, whose contents are
                    // arbitrary, so the mask clears them before the store.
                    o[0] = acc & keep;
                    // For d = 40 the first chunk stores its result in columns 0 to 3, while the
                    // second, with 8 valid channels, stores it in column 0 and zeros in columns 1
                    // to 3.
                    const lanes32 more = vd == 32 ? acc : lanes32{};
                    o[1] = more;
                    o[2] = more;
                    o[3] = more;
                }
            }
        }
}

template <class Op, class E>
void crouton_width(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                   std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks) {
    // Bytes leave here for the vector version. Halfwords go on below, one output row and depth
    // chunk at a time, with 32 channel accumulators.
    if constexpr (sizeof(E) == 1) return crouton_width_u8<Op>(out, in, batches, out_batch_blocks, in_batch_blocks);
    constexpr unsigned BW = kBlockWidth<E>;
    const unsigned h = in->height, w = in->width, d = in->depth;
    const unsigned WB = (w + BW - 1) / BW, DB = (d + 31) / 32;
    for (std::uint64_t b = 0; b < batches; ++b)
        for (unsigned cb = 0; cb < DB; ++cb) {
            const unsigned vd = std::min(32u, d - cb * 32);
            for (unsigned r = 0; r < h; ++r) {
                E acc[32];
                for (unsigned ch = 0; ch < 32; ++ch)
                    acc[ch] = Op::template identity<E>;
                for (unsigned wb = 0; wb < WB; ++wb) {
                    const E *blk = static_cast<const E *>(
                        in->blocktab[b * in_batch_blocks + std::uint64_t(r / 8) * in->row_blocks +
                                     std::uint64_t(wb) * in->depth_blocks + cb]);
                    // The last block column may be partly valid, and its padding columns must stay
                    // out of the fold, since a stray small or large code would change the result.
                    const unsigned vc = std::min(BW, w - wb * BW);
                    for (unsigned c = 0; c < vc; ++c) {
                        const E *q = blk + kxn::crouton_offset(sizeof(E), r, c, 0);
                        // Neighbouring channels of one column are this many elements apart, so the
                        // inner loop steps by a constant instead of computing an offset per
                        // channel.
                        constexpr unsigned step = kxn::crouton_offset(sizeof(E), 0, 0, 1);
                        for (unsigned ch = 0; ch < 32; ++ch)
                            acc[ch] = Op::fold(acc[ch], q[ch * step]);
                    }
                }
                E *dst =
                    static_cast<E *>(out->blocktab[b * out_batch_blocks + std::uint64_t(r / 8) * out->row_blocks + cb]);
                constexpr unsigned cols = sizeof(E) == 1 ? 4 : 2;
                for (unsigned c = 0; c < cols; ++c)
                    for (unsigned ch = 0; ch < 32; ++ch) {
                        // For halfwords the result goes to the valid channels of column 0 only;
                        // column 1 and the channels past the valid depth are written 0.
                        const bool keep = ch < vd && (c == 0 || (sizeof(E) == 1 && vd == 32));
                        dst[kxn::crouton_offset(sizeof(E), r, c, ch)] = keep ? acc[ch] : E{0};
                    }
            }
        }
}

template <class Op>
void crouton_batch(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                   std::uint32_t in_batch_blocks) {
    const unsigned h = in->height, w = in->width, d = in->depth;
    // The output has a single batch that would be written whatever the count, so without this
    // return an empty fold would store the identity in it.
    if (batches == 0) return;
    const unsigned HB = (h + 7) / 8, WB = (w + 7) / 8, DB = (d + 31) / 32;
    for (unsigned cb = 0; cb < DB; ++cb) {
        const unsigned vd = std::min(32u, d - cb * 32);
        for (unsigned wb = 0; wb < WB; ++wb) {
            const unsigned vc = std::min(8u, w - wb * 8);
            for (unsigned hb = 0; hb < HB; ++hb) {
                // Rows are handled in pairs, so an odd count is rounded up: 5 valid rows are
                // processed as 6.
                const unsigned rows = (std::min(8u, h - hb * 8) + 1) & ~1u;
                const std::uint64_t blk =
                    std::uint64_t(hb) * in->row_blocks + std::uint64_t(wb) * in->depth_blocks + cb;
                std::uint8_t acc[512];
                // Each pass completes one pair of rows over all batches before moving on, so 512
                // bytes of accumulator are enough for any batch count.
                for (unsigned rp = 0; rp < rows; rp += 2) {
                    for (unsigned i = 0; i < 512; ++i)
                        acc[i] = Op::template identity<std::uint8_t>;
                    for (std::uint64_t b = 0; b < batches; ++b) {
                        const auto *q = static_cast<const std::uint8_t *>(in->blocktab[b * in_batch_blocks + blk]) +
                                        rp * kxn::crouton_row_pitch(1);
                        for (unsigned i = 0; i < 512; ++i) {
                            // Index i runs over two rows of eight columns of 32 channels, so (i /
                            // 32) % 8 is the column. Columns past the valid width count as 0,
                            // which makes their result 0 for the minimum as well as the maximum.
                            // With w = 13 the second block keeps columns 0 to 4.
                            const std::uint8_t v = (i / 32) % 8 < vc ? q[i] : 0;
                            acc[i] = Op::fold(acc[i], v);
                        }
                    }
                    auto *dst = static_cast<std::uint8_t *>(out->blocktab[std::uint64_t(hb) * out->row_blocks +
                                                                          std::uint64_t(wb) * out->depth_blocks + cb]) +
                                rp * kxn::crouton_row_pitch(1);
                    for (unsigned i = 0; i < 512; ++i)
                        dst[i] = i % 32 < vd ? acc[i] : 0;
                }
            }
        }
    }
}

} // namespace

// The 32-bit counts widen to 64 bits in the call, so the index arithmetic inside minmax_flat does
// not overflow at 32 bits. The argument order follows the axes from outermost to innermost.
#define KXN_FAST_FLAT(name, op, type)                                                                                  \
    void name(type *out, const type *in, std::int32_t outermost_red, std::int32_t outer, std::int32_t outer_red,       \
              std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {                                       \
        minmax_flat<op, type>(out, in, outermost_red, outer, outer_red, middle, inner_red, inner);                     \
    }
KXN_FAST_FLAT(vexa_reduce_min_flat_u8, Min, std::uint8_t)
KXN_FAST_FLAT(vexa_reduce_max_flat_u8, Max, std::uint8_t)
KXN_FAST_FLAT(vexa_reduce_min_flat_u16, Min, std::uint16_t)
KXN_FAST_FLAT(vexa_reduce_max_flat_u16, Max, std::uint16_t)
#undef KXN_FAST_FLAT

void vexa_reduce_code_sums_u8_i32(std::int32_t *out, const std::uint8_t *in, std::int32_t outer, std::int32_t outer_red,
                                  std::int32_t middle, std::int32_t inner_red, std::int32_t inner) {
    code_sums(out, in, outer, outer_red, middle, inner_red, inner);
}

// Batch strides are passed separately for input and output, as the two tables hold different
// numbers of blocks per batch once the width is folded.
#define KXN_FAST_WIDTH(name, op, type)                                                                                 \
    void name(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,                          \
              std::uint32_t out_batch_blocks, std::uint32_t in_batch_blocks) {                                         \
        crouton_width<op, type>(out, in, batches, out_batch_blocks, in_batch_blocks);                                  \
    }
KXN_FAST_WIDTH(vexa_reduce_min_crouton_width_u8, Min, std::uint8_t)
KXN_FAST_WIDTH(vexa_reduce_max_crouton_width_u8, Max, std::uint8_t)
KXN_FAST_WIDTH(vexa_reduce_min_crouton_width_u16, Min, std::uint16_t)
KXN_FAST_WIDTH(vexa_reduce_max_crouton_width_u16, Max, std::uint16_t)
#undef KXN_FAST_WIDTH

void vexa_reduce_min_crouton_batch_u8(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                      std::uint32_t in_batch_blocks) {
    // No output batch stride is passed, because the batches all fold into one.
    crouton_batch<Min>(out, in, batches, in_batch_blocks);
}
void vexa_reduce_max_crouton_batch_u8(const kxn::CroutonView *out, const kxn::CroutonView *in, std::uint32_t batches,
                                      std::uint32_t in_batch_blocks) {
    crouton_batch<Max>(out, in, batches, in_batch_blocks);
}

} // namespace kxn::reduce::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
