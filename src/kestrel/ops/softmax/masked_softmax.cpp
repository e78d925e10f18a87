// Softmax over depth restricted to the channels an attention mask leaves valid, as three kinds of graph
// operators: the translations that turn a quantized mask into a validity mask (all-ones where valid), the
// processing that lists for each pair of rows the depth chunks holding a valid channel (so that the
// softmax skips the others), and the masked crouton softmax of 8-bit codes (with a scratch output) and of
// 16-bit codes (split over the slices of the execute entry's slice word); beside them a reference on any
// tensors that reads the raw mask directly (real value 0 is valid).
//
// Chunk-range tensor: a 16-bit crouton with the input's batches and rows, its columns (or up to the next
// multiple of eight) and a depth of its own;
// the lists' layout and the contract between the processing and the kernels are those of the softmax
// kernel header.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <vector>

#include "code_op.h"
#include "common/crouton_desc.h"
#include "crouton_grid.h"
#include "element_access.h"
#include "kxn/concrete_tensor.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "softmax/softmax.h"
#include "softmax_ops.h"

namespace kxn::ops::softmax {

namespace {

constexpr const char *kFile = "masked_softmax";
// log2(e): it turns a natural exponent into a power of two, since exp(x) = 2^(1.442695 x). Both
// masked kernels get it folded into their beta.
constexpr float kLog2e = 1.442695f;
// A filler pair has its first chunk above its last and so describes an empty range. A real pair
// cannot look like this, because its last chunk is never below its first.
constexpr std::uint16_t kFillFirst = 0xFFFF, kFillLast = 0;

// Every operand of these operators lives in TCM.
using U8C = ConcreteTensor<Tdefs::QUint8Crouton_TCM>;
using U16C = ConcreteTensor<Tdefs::QUint16Crouton_TCM>;
using Scratch = ConcreteTensor<Tdefs::Int32_TCM>;

// Columns in one block. Either width gives a block of 2048 bytes: 8 rows x 8 columns x 32 lanes of
// one byte, or 8 x 4 x 32 of two bytes.
template <typename T> constexpr unsigned block_w() {
    return sizeof(typename T::element_type) == 1 ? 8u : 4u;
}

// Padded dims of t as (batches, row groups, column groups, chunks).
template <typename T> struct Grid {
    std::uint32_t b, rg, cg, c;
    // The batch count comes from the current dims; the other three come from the padded dims
    // divided by the block's rows, columns and lanes.
    explicit Grid(const T &t)
        : b(t.dim(0)), rg(t.shape_ptr->padded_dims[1] / 8), cg(t.shape_ptr->padded_dims[2] / block_w<T>()),
          c(t.shape_ptr->padded_dims[3] / 32) {}
    // Index into the block table, with the chunk varying fastest, then the column group, the row
    // group and the batch. With rg = 2, cg = 3 and c = 4, at(1, 0, 2, 1) is ((1 * 2 + 0) * 3 + 2)
    // * 4 + 1 = 33. Chunks of one position are therefore neighbours, which lets a kernel take a
    // table pointer and step through the depth.
    std::size_t at(std::uint32_t bi, std::uint32_t r, std::uint32_t g, std::uint32_t k) const {
        return ((std::size_t(bi) * rg + r) * cg + g) * c + k;
    }
};

// The list tensor serves t: a whole block grid of its own with t's batches and rows and t's columns up to
// whole spans of eight (so that a graph's constant list can hold every word in its valid region).
template <typename T> bool list_serves(const U16C &list, const T &t) {
    // Comparing the list with itself leaves just the conditions that crouton_fits sets on a single
    // tensor, as its shape need not be t's.
    if (!crouton_fits(list, list)) return false;
    const unsigned w = t.dim(2), lw = list.dim(2);
    // For t with 10 columns the list may have 10 to 16. Equal padded rows make a row group number
    // mean the same thing in both tensors, and at least 32 padded lanes guarantee one chunk, so a
    // list can hold 32 pairs or more. The sum is done in 64 bits so that adding 7 cannot wrap.
    return list.dim(0) == t.dim(0) && list.dim(1) == t.dim(1) && lw >= w && lw <= (std::uint64_t(w) + 7) / 8 * 8 &&
           list.shape_ptr->padded_dims[3] >= 32 && list.shape_ptr->padded_dims[1] == t.shape_ptr->padded_dims[1];
}

// Logs the reason and yields kRefused, so callers can refuse in one return statement. The line
// number printed is the one in this function; the text is what tells the cases apart.
int refuse(const char *what) {
    NN_LOG_ERROR("%s:%d::ERROR:%s\n", kFile, __LINE__, what);
    return kRefused;
}

} // namespace

// ---- translations ----

template <typename O, typename I, bool ZeroValid> int translate_mask_impl(O &out, const I &mask, kxn::OsS) {
    // With equal classes the blocks correspond one to one and are translated straight through;
    // otherwise 8-bit mask blocks of eight columns are spread over 16-bit blocks of four.
    constexpr bool same = std::is_same_v<O, I>;
    bool fits = crouton_fits(mask, mask) && crouton_fits(out, out);
    for (unsigned k = 0; k < 4; ++k)
        fits = fits && out.dim(k) == mask.dim(k);
    // Equal classes must agree in all their padding. For differing classes the column padding may
    // differ, as a width of 4 fills one 16-bit block but pads to 8 in the 8-bit mask, so just the
    // padded rows and depth are compared.
    if constexpr (same)
        fits = fits && crouton_fits(out, mask);
    else
        fits = fits && out.shape_ptr->padded_dims[1] == mask.shape_ptr->padded_dims[1] &&
               out.shape_ptr->padded_dims[3] == mask.shape_ptr->padded_dims[3];
    if (!fits) return refuse("mask translation: the output's shape is not the mask's");
    using OE = typename O::element_type;
    // The complement of a narrow zero is computed as an int, so the cast brings it back to 0xFF or
    // 0xFFFF.
    const OE ones = static_cast<OE>(~OE(0));
    // The code that stands for real 0 is the mask's offset; comparing in 64 bits keeps the signed
    // offset and the unsigned code from mixing.
    const std::int64_t zero = mask.interface_offset();
    // With an offset of 128 and ZeroValid true, code 128 becomes all ones and 130 becomes 0; with
    // ZeroValid false the two results change places. Any code other than the offset counts as
    // nonzero, however close it is.
    const auto valid = [&](std::uint32_t code) { return (std::int64_t(code) == zero) == ZeroValid ? ones : OE(0); };
    const Grid<I> gi(mask);
    const Grid<O> go(out);
    const unsigned H = mask.dim(1);
    void *const *ot = out.blocktab_ptr();
    void *const *it = mask.blocktab_ptr();
    for (std::uint32_t b = 0; b < gi.b; ++b)
        for (std::uint32_t rg = 0; rg * 8 < H; ++rg) {
            // The last row group may be partial: 10 rows give 8 and then 2, and the rows beyond
            // them in the block are not written.
            const unsigned rows = std::min(H - rg * 8, 8u);
            for (std::uint32_t g = 0; g < gi.cg; ++g)
                for (std::uint32_t k = 0; k < gi.c; ++k) {
                    const auto *x = static_cast<const typename I::element_type *>(it[gi.at(b, rg, g, k)]);
                    if constexpr (same) {
                        auto *y = static_cast<OE *>(ot[go.at(b, rg, g, k)]);
                        // A block stores its rows one after another, 256 codes each for 8 bits and
                        // 128 for 16, so the valid rows form one run from the block's start.
                        // Padding columns and lanes within those rows are translated along with
                        // the rest.
                        const std::size_t n = std::size_t(rows) * (2048 / sizeof(OE) / 8);
                        for (std::size_t i = 0; i < n; ++i)
                            y[i] = valid(x[i]);
                    } else {
                        // One 8-column row into the two 4-column blocks that hold its columns.
                        for (unsigned col = 0; col < 8; ++col) {
                            // Mask group 1, column 5 is column 13 of the tensor and falls in
                            // output group 3.
                            const std::uint32_t oc = (g * 8 + col) / 4;
                            // The group number does not fall as col grows, so once it passes the
                            // output's grid no later column fits either. With 4 columns in all,
                            // the output has one group and the loop ends at col 4.
                            if (oc >= go.cg) break;
                            auto *y = static_cast<OE *>(ot[go.at(b, rg, oc, k)]);
                            for (unsigned r = 0; r < rows; ++r)
                                for (unsigned ch = 0; ch < 32; ++ch)
                                    y[kxn::crouton_offset(2, r, col, ch)] =
                                        valid(x[kxn::crouton_offset(1, r, col, ch)]);
                        }
                    }
                }
        }
    return 0;
}

// ---- chunk-range lists ----

template <typename O, typename M> int process_mask_impl(O &list, const M &mask, kxn::OsS) {
    // Expects a translated mask, where any nonzero code is valid, not the raw quantized one. It
    // first marks all the lists empty, then finds for each pair of rows and span of eight columns
    // the chunks with a valid channel, and stores them as inclusive (first, last) ranges.
    if (!crouton_fits(mask, mask) || !list_serves(list, mask))
        return refuse("mask processing: the chunk-range tensor does not serve the mask's positions");
    // Chunk numbers are 16-bit words.
    if (mask.dim(3) > kMaskedMaxDepth) return refuse("mask processing: the mask is deeper than the lists can count");
    const Grid<M> gm(mask);
    const Grid<O> gl(list);
    const unsigned H = mask.dim(1), W = mask.dim(2), D = mask.dim(3);
    // One list takes 64 words, or 32 pairs, in each depth chunk of the list tensor, so cap is the
    // number of pairs that fit across its chunks.
    const std::uint32_t C = depth_chunks(D), cap = 32 * gl.c;
    void *const *lt = list.blocktab_ptr();
    void *const *mt = mask.blocktab_ptr();
    // The index of the first block past the last batch, which is the total number of blocks.
    const std::size_t blocks = gl.at(gl.b, 0, 0, 0);
    // Fills whole blocks, padding included, before the scan. The writes further down store just
    // the pairs found, so what follows them must already read as empty ranges.
    for (std::size_t k = 0; k < blocks; ++k) {
        auto *p = static_cast<std::uint16_t *>(lt[k]);
        for (unsigned i = 0; i < 1024; i += 2) {
            p[i] = kFillFirst;
            p[i + 1] = kFillLast;
        }
    }
    // Placed after the fill, so a mask without depth still leaves well-formed empty lists.
    if (D == 0) return 0;
    // Takes coordinates of the whole tensor: the grid gets them divided down to block numbers,
    // while crouton_offset gets h and w undivided.
    const auto element_valid = [&](std::uint32_t b, unsigned h, unsigned w, std::uint32_t c, unsigned ch) {
        const void *blk = mt[gm.at(b, h / 8, w / block_w<M>(), c)];
        if constexpr (sizeof(typename M::element_type) == 1)
            return static_cast<const std::uint8_t *>(blk)[kxn::crouton_offset(1, h, w, ch)] != 0;
        else
            return static_cast<const std::uint16_t *>(blk)[kxn::crouton_offset(2, h, w, ch)] != 0;
    };
    // Both vectors live outside the loops to reuse their storage; each entry of on is rewritten
    // for every span, and pairs is cleared.
    std::vector<std::uint8_t> on(C);
    std::vector<std::uint16_t> pairs;
    // One list is built per span and then written to two rows, to up to two list column groups and
    // to both list slots of a block, so a reader at any of these positions finds the same ranges.
    // Word i goes to list chunk i / 64 at place i % 64: word 70 is word 6 of chunk 1.
    for (std::uint32_t b = 0; b < gm.b; ++b)
        for (unsigned h = 0; h < H; h += 2)
            for (unsigned w0 = 0; w0 < W; w0 += 8) {
                // Clamps the span to the valid region: with 5 rows, the pair starting at row 4
                // examines that row alone.
                const unsigned h1 = std::min(h + 2, H), w1 = std::min(w0 + 8, W);
                // A chunk is on if a single valid channel occurs anywhere in the span, so a
                // position may be given chunks that only its neighbours need.
                for (std::uint32_t c = 0; c < C; ++c) {
                    // Padding lanes must not switch a chunk on: with a depth of 40, chunk 0 has 32
                    // lanes to look at and chunk 1 has 8.
                    const unsigned lanes = std::min(32u, D - 32 * c);
                    bool any = false;
                    for (unsigned r = h; r < h1 && !any; ++r)
                        for (unsigned w = w0; w < w1 && !any; ++w)
                            for (unsigned ch = 0; ch < lanes && !any; ++ch)
                                any = element_valid(b, r, w, c, ch);
                    on[c] = any ? 1 : 0;
                }
                // Joins neighbouring chunks into ranges: flags 1, 1, 0, 1 become (0, 1), (3, 3).
                // Extending the last pair is possible because a set flag just before means that a
                // pair exists, and a full list has at least 32. Once the list is full, its last
                // range may span chunks with no valid channel, but no valid chunk is dropped.
                pairs.clear();
                for (std::uint32_t c = 0; c < C; ++c) {
                    if (on[c] == 0) continue;
                    if (c > 0 && on[c - 1] != 0)
                        pairs.back() = static_cast<std::uint16_t>(c);
                    else if (pairs.size() / 2 < cap)
                        pairs.insert(pairs.end(), {static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(c)});
                    else
                        pairs.back() = static_cast<std::uint16_t>(c); // a full list's last pair reaches the rest
                }
                // Rows h and h + 1 of list column groups 2 j and 2 j + 1, both lists.
                for (std::uint32_t g = w0 / 4; g < std::min<std::uint32_t>(w0 / 4 + 2, gl.cg); ++g)
                    for (unsigned r = h % 8; r < h % 8 + 2; ++r)
                        for (unsigned v = 0; v < 2; ++v)
                            for (std::size_t i = 0; i < pairs.size(); ++i)
                                static_cast<std::uint16_t *>(
                                    lt[gl.at(b, h / 8, g,
                                             std::uint32_t(i / 64))])[kxn::crouton_run_offset(2, r, 2 * v) + i % 64] =
                                    pairs[i];
            }
    return 0;
}

// ---- masked softmax ----

namespace {

// The checks that both masked kernels share, made before any block is touched. The mask is
// compared with the input and so is the list, so all the operands can then be indexed by the
// input's dims. The depth limit matches the one in process_mask_impl.
template <typename T> int masked_operands(const T &out, const T &in, const T &mask, const U16C &list) {
    if (!crouton_fits(out, in)) return refuse("masked softmax: the output's shape is not the input's");
    if (!crouton_fits(mask, in)) return refuse("masked softmax: the mask's shape is not the input's");
    if (!list_serves(list, in)) return refuse("masked softmax: the chunk-range tensor does not serve the input");
    if (in.dim(3) > kMaskedMaxDepth) {
        NN_LOG_ERROR("%s:%d::ERROR:masked softmax depth %u, at most %u\n", kFile, __LINE__, in.dim(3), kMaskedMaxDepth);
        return kRefused;
    }
    return 0;
}

// The byte count is formed from four-byte elements and clamped before it is narrowed, so a large
// count cannot wrap to a small one where size_t is 32 bits.
std::size_t scratch_bytes(const Scratch &t) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(codeop::storage_elements(t) * 4, SIZE_MAX));
}

} // namespace

// The 8-bit form walks all batches, row groups and column groups itself and does not use the slice
// word. The same scratch area is handed to every kernel call, so its contents do not outlast one
// row of a column group.
template <typename O, typename S, typename I, typename L>
int maskedsoftmax_crouton_impl(O &out, S &scratch, const I &in, const I &mask, const L &list, const Tensor &beta,
                               kxn::OsS) {
    if (const int r = masked_operands(out, in, mask, list); r != 0) return r;
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    const std::uint32_t used = depth_chunks(D);
    // Each depth chunk needs 512 bytes, the size of 8 x 32 words of 16 bits; a depth of 100 uses 4
    // chunks and so 2048 bytes. The product is taken in 64 bits, and a shortfall is refused before
    // any output is written.
    if (std::uint64_t(used) * 512 > scratch_bytes(scratch)) {
        NN_LOG_ERROR("%s:%d::ERROR:masked softmax depth %u needs %u scratch bytes, %zu available\n", kFile, __LINE__, D,
                     used * 512u, scratch_bytes(scratch));
        return kRefused;
    }
    NN_LOG(11, "%s:91:FAST MaksedSoftmax approximation\n", kFile);
    if (D == 0) return 0;
    // Code differences times the input scale are real differences, so scale, beta and log2(e)
    // merge into one factor, which is folded once for all rows. The input offset drops out because
    // softmax depends on differences alone.
    const SoftmaxFold f = softmax_fold_b(scalar_at_origin(beta) * (in.interface_scale() * kLog2e));
    const SoftmaxOutMult om = softmax_out_mult(out.interface_scale());
    const Grid<I> g(in);
    const Grid<L> gl(list);
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    void *const *mt = mask.blocktab_ptr();
    void *const *lt = list.blocktab_ptr();
    auto *sc = static_cast<std::uint16_t *>(scratch.storage);
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h0 = 0; h0 < H; h0 += 8)
            for (unsigned j = 0; j * 8 < W; ++j) {
                // An 8-bit block covers eight columns but a list block four, hence group 2 * j.
                // Reading just the even group is enough, because process_mask_impl writes the same
                // list to groups 2 * j and 2 * j + 1.
                const std::size_t at = g.at(b, h0 / 8, j, 0), lat = gl.at(b, h0 / 8, 2 * j, 0);
                for (unsigned r = 0; r < std::min(H - h0, 8u); ++r)
                    masked_softmax_b_approx_crouton(ot + at, it + at, mt + at, lt + lat, f.m, f.s, om.om, om.os, D,
                                                    2 * r, sc, gl.c);
            }
    return 0;
}

// The 16-bit form computes just the rows of its own slice, so the output is complete only once
// every index from 0 to n - 1 has run. Slices write separate rows and this form takes no scratch.
template <typename O, typename I, typename L>
int maskedsoftmax_crouton_impl(O &out, const I &in, const I &mask, const L &list, const Tensor &beta, kxn::OsS slice) {
    if (const int r = masked_operands(out, in, mask, list); r != 0) return r;
    NN_LOG(11, "%s:91:FAST MaksedSoftmax approximation\n", kFile);
    const unsigned B = in.dim(0), H = in.dim(1), W = in.dim(2), D = in.dim(3);
    // The low 16 bits of the word hold the number of slices and the next 16 the index of this one.
    // A count of 0 is taken as 1, which also keeps the division below defined.
    const unsigned n = std::max<unsigned>(static_cast<unsigned>(slice & 0xFFFFu), 1);
    const unsigned index = static_cast<unsigned>((slice >> 16) & 0xFFFFu);
    // Rows per slice, rounded up so that none is left over. With 8 rows and 3 slices R is 3, and
    // the slices take rows 0 to 2, 3 to 5 and 6 to 7.
    const unsigned R = (H + n - 1) / n;
    // The range applies within each group of eight rows, hence the limit of 8. When R is 8 or
    // more, slice 0 takes all the rows and the others find nothing to do.
    const unsigned first = index * R, slice_end = std::min(R * (index + 1), 8u);
    // A slice without rows is a success, not a refusal; this also covers an input with no rows,
    // where R is 0.
    if (D == 0 || first >= slice_end) return 0;
    const SoftmaxFold f = softmax_fold_h(scalar_at_origin(beta) * (in.interface_scale() * kLog2e));
    const SoftmaxOutMult om = softmax_out_mult(out.interface_scale());
    const Grid<I> g(in);
    const Grid<L> gl(list);
    void *const *ot = out.blocktab_ptr();
    void *const *it = in.blocktab_ptr();
    void *const *mt = mask.blocktab_ptr();
    void *const *lt = list.blocktab_ptr();
    for (unsigned b = 0; b < B; ++b)
        for (unsigned h0 = 0; h0 < H; h0 += 8) {
            // The last group may end before the slice does. With 12 rows and 4 slices, slice 1
            // covers rows 3 to 5 of the first group but just row 3 of the second, and slice 2,
            // starting at row 6, skips that group.
            const unsigned end = std::min(H - h0, slice_end);
            if (first >= end) continue;
            // Both offsets point at column group 0, as the wrapper is given the width and the
            // chunk counts of both grids instead of being called once for each group.
            const std::size_t at = g.at(b, h0 / 8, 0, 0), lat = gl.at(b, h0 / 8, 0, 0);
            // Row bounds are passed as byte offsets into a block: a row of 4 columns x 32 lanes x
            // 2 bytes is 256 bytes, so rows 3 to 5 become 768 up to 1536.
            masked_softmax_h_approx_crouton_wrapper(ot + at, it + at, mt + at, lt + lat, f.m, f.s, om.om, om.os, D, W,
                                                    first * 256, end * 256, g.c, gl.c);
        }
    return 0;
}

// ---- reference ----

template <typename OutT, typename InT>
int maskedsoftmax_ref_impl(OutT &out, const InT &in, const InT &mask, const Tensor &beta_t, kxn::OsS) {
    NN_LOG(11, "%s:45:reference maskedsoftmax (%s)\n", kFile,
           "int maskedsoftmax_ref_impl(OutTtype &, const InTtype &, const InTtype &, const Tensor &) [OutTtype = "
           "Tensor, InTtype = Tensor]");
    // Ranks are compared first, so the dims are read only up to a rank that both tensors have.
    bool same = mask.rank() == in.rank();
    for (unsigned k = 0; same && k < in.rank(); ++k)
        same = mask.dim(k) == in.dim(k);
    if (!same) return refuse("masked softmax: the mask's shape is not the input's");
    const float beta = scalar_at_origin(beta_t);
    // The output takes on the input's dims before the walk is checked, whereas the crouton forms
    // refuse an output of another shape.
    out.set_dims(in);
    unsigned long e[4];
    if (!codeop::ref_walk_fits(out, in, kFile, e)) return kRefused;
    const long depth = static_cast<long>(e[3]);
    const unsigned long rows[4] = {e[0], e[1], e[2], 1};
    codeop::each_coord(rows, [&](const long *row) {
        long c[codeop::kMaxRefRank];
        std::copy_n(row, codeop::kMaxRefRank, c);
        // Holds c by reference, so each call tests the mask at the depth the surrounding loop has
        // reached.
        const auto valid = [&]() { return read_real(mask, 4, c) == 0.0f; };
        // Only valid channels may raise the maximum. For inputs (1, 1, 5) with the last masked
        // off, it is 1, the sum is 2 and the results are 0.5, 0.5 and 0.
        float mx = -INFINITY;
        for (c[3] = 0; c[3] < depth; ++c[3])
            if (valid()) mx = std::max(mx, read_real(in, 4, c));
        float sum = 0.0f;
        for (c[3] = 0; c[3] < depth; ++c[3])
            if (valid()) sum += std::exp((read_real(in, 4, c) - mx) * beta);
        // If no channel of the row is valid, the sum is 0 and this becomes infinite, yet it is
        // never used: every output then takes the zero branch below, and the conditional evaluates
        // only the branch it selects.
        const float recip = 1.0f / sum;
        for (c[3] = 0; c[3] < depth; ++c[3])
            write_real(out, 4, c, valid() ? recip * std::exp((read_real(in, 4, c) - mx) * beta) : 0.0f);
    });
    return 0;
}

namespace {

using namespace Tdefs;
template <typename T> using CT = ConcreteTensor<T>;
// Groups operand types for SoftmaxOp, outputs in one tuple and inputs in the next. The scratch
// tensor of the 8-bit form therefore counts as a second output. Both masked forms share one
// function name, so their aliases use a static_cast to a full signature to pick the overload.
template <typename... T> using L = std::tuple<T...>;
constexpr unsigned kVectorFlags = 0x400004, kPlainFlags = 4;

// Z says whether real zero marks a valid channel, and so separates the zero_valid from the
// zero_invalid operators that share this code.
template <typename O, typename I, bool Z>
using Translate = SoftmaxOp<&translate_mask_impl<CT<O>, CT<I>, Z>, std::is_same_v<O, I> ? kVectorFlags : kPlainFlags,
                            L<CT<O>>, L<CT<I>>>;
// The list is a 16-bit crouton whatever the mask's code width, since it holds chunk numbers and
// not mask codes.
template <typename M> using Process = SoftmaxOp<&process_mask_impl<U16C, CT<M>>, kPlainFlags, L<U16C>, L<CT<M>>>;
using Masked16 =
    SoftmaxOp<static_cast<int (*)(U16C &, const U16C &, const U16C &, const U16C &, const Tensor &, kxn::OsS)>(
                  &maskedsoftmax_crouton_impl<U16C, U16C, U16C>),
              kVectorFlags, L<U16C>, L<U16C, U16C, U16C, Tensor>>;
using Masked8 =
    SoftmaxOp<static_cast<int (*)(U8C &, Scratch &, const U8C &, const U8C &, const U16C &, const Tensor &, kxn::OsS)>(
                  &maskedsoftmax_crouton_impl<U8C, Scratch, U8C, U16C>),
              kVectorFlags, L<U8C, Scratch>, L<U8C, U8C, U16C, Tensor>>;
using Reference = SoftmaxOp<&maskedsoftmax_ref_impl<Tensor, Tensor>, kPlainFlags, L<Tensor>, L<Tensor, Tensor, Tensor>>;

// The 8-bit form's scratch output keeps the memory class of the operands beside it ("Fi").
constexpr kxn::OpImplDef kMaskedSoftmaxOps[] = {
    kxn::op_entry<Process<QUint16Crouton_TCM>>("v::MaskProcess", "MaskProcess@CH*2"),
    kxn::op_entry<Process<QUint8Crouton_TCM>>("v::MaskProcess", "MaskProcess@CH.CB"),
    kxn::op_entry<Translate<QUint16Crouton_TCM, QUint16Crouton_TCM, true>>("v::MaskTranslate_zero_valid",
                                                                           "MaskTranslate_zero_valid@CH*2"),
    kxn::op_entry<Translate<QUint16Crouton_TCM, QUint16Crouton_TCM, false>>("v::MaskTranslate_zero_invalid",
                                                                            "MaskTranslate_zero_invalid@CH*2"),
    kxn::op_entry<Translate<QUint16Crouton_TCM, QUint8Crouton_TCM, false>>("v::MaskTranslate_zero_invalid",
                                                                           "MaskTranslate_zero_invalid@CH.CB"),
    kxn::op_entry<Translate<QUint8Crouton_TCM, QUint8Crouton_TCM, true>>("v::MaskTranslate_zero_valid",
                                                                         "MaskTranslate_zero_valid@CB*2"),
    kxn::op_entry<Translate<QUint8Crouton_TCM, QUint8Crouton_TCM, false>>("v::MaskTranslate_zero_invalid",
                                                                          "MaskTranslate_zero_invalid@CB*2"),
    kxn::op_entry<Masked16>("v::MaskedSoftmax_Crouton", "MaskedSoftmax_Crouton@CH*4.t"),
    kxn::op_entry<Masked8>("v::MaskedSoftmax_Crouton_Scratch", "MaskedSoftmax_Crouton_Scratch@CB.Fi.CB*2.CH.t"),
    kxn::op_entry<Reference>("v::MaskedSoftmax", "MaskedSoftmax_ref@t*4"),
    kxn::op_entry<Reference>("v::MaskedSoftmax_Crouton", "MaskedSoftmax_Crouton_ref@t*4"),
};
// The reference appears twice in this count, once under the plain name and once under the crouton
// name.
static_assert(std::size(kMaskedSoftmaxOps) == 11);

} // namespace

} // namespace kxn::ops::softmax

KXN_OP_FILE("softmax/masked_softmax", kxn::ops::softmax::kMaskedSoftmaxOps)

template int kxn::ops::softmax::process_mask_impl(ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                                  const ConcreteTensor<Tdefs::QUint8Crouton_TCM> &, kxn::OsS);
template int kxn::ops::softmax::process_mask_impl(ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                                  const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &, kxn::OsS);
// The overload with a scratch tensor in second place; the instantiation after it is the sliced
// 16-bit overload, which has none.
template int kxn::ops::softmax::maskedsoftmax_crouton_impl(ConcreteTensor<Tdefs::QUint8Crouton_TCM> &,
                                                           ConcreteTensor<Tdefs::Int32_TCM> &,
                                                           const ConcreteTensor<Tdefs::QUint8Crouton_TCM> &,
                                                           const ConcreteTensor<Tdefs::QUint8Crouton_TCM> &,
                                                           const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                                           const Tensor &, kxn::OsS);
template int kxn::ops::softmax::maskedsoftmax_crouton_impl(ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                                           const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                                           const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                                           const ConcreteTensor<Tdefs::QUint16Crouton_TCM> &,
                                                           const Tensor &, kxn::OsS);
