// Greedy suppression whose result is a list of selected-index rows {batch, class, box}: over boxes and scores
// of any element type (generic), over the score filter's compact per-class lists (reg, and tiled with batch
// and class offsets), and the joining of tiles of such rows with their counts (rearrange, with padding).
//
// Host decisions: more than one batch in the suppression forms is refused with 255 (the placement of later
// batches' rows is not settled); a dense-form list (layout flag not 0) to the reg forms is refused with 255;
// box indices outside the boxes and a first class row outside the rows are refused with 255 before any
// write; tile counts are held to [0, W], empty tiles take no part in the lowest-score search and the
// rearranged rows must fit the output (else 255).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "bbox_utils.h"
#include "detection_tensors.h"
#include "element_access.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::detection {

namespace {

// Turns boxes and scores into candidates, lets select_regular_nms pick among them, and lays the
// picks out as fixed-size output rows with the number of real rows in the second output. The
// generic route reads its tensors element by element and sorts the candidates itself; the reg
// route leaves both to gather_regular_candidates, working on packed words, and the two meet again
// in write_rows. The rearrange route consumes such rows and counts, so it relies on the counts to
// tell real rows from padding. No state outlives a call, and every check that can refuse the input
// comes before the outputs are touched; only running out of memory can come later.
constexpr const char *kFile = "nms";

// Dimensions are counted from the front and those past the rank read as 1, so a tensor of lower
// rank gives usable loop bounds instead of an access past its dimension list.
std::int64_t dim_or_one(const Tensor &t, unsigned k) {
    const auto d = t.get_dims();
    return k < d.size() ? d[k] : 1;
}

// The selection rows of one batch: n rows, then copies of the last up to M.
void write_rows(std::int32_t *out, std::int64_t M, const std::vector<std::array<std::int32_t, 3>> &rows) {
    // Twelve bytes are the three 32-bit columns of a row. With no rows to write, this clear is the
    // whole result.
    std::memset(out, 0, static_cast<std::size_t>(M) * 12);
    const auto n = static_cast<std::int64_t>(rows.size());
    // With M = 5 and two rows the output holds rows 0, 1, 1, 1, 1; with more rows than M only the
    // first M are written. The n > 0 test keeps the index n - 1 from going negative.
    for (std::int64_t r = 0; r < M && n > 0; ++r) {
        const auto &src = rows[static_cast<std::size_t>(std::min(r, n - 1))];
        std::copy_n(src.data(), 3, out + 3 * r);
    }
}

// The suppression forms write their rows from the start of out0 whichever batch they handle, so a
// second batch would overwrite the first one's rows. Zero batches pass, and the callers then clear
// the rows and return 0.
bool batches_fit(std::int64_t B) {
    if (B <= 1) return true;
    NN_LOG_ERROR("%s:1018::ERROR:%lld batches: one batch per execution\n", kFile, static_cast<long long>(B));
    return false;
}

} // namespace

int nms_impl_generic(Tensor &out0, Tensor &out1, const Tensor &boxes, const Tensor &scores, const Tensor &iou_t,
                     const Tensor &thr_t, const Tensor &limit_t, const Tensor &offsets) try {
    // Only the outputs and the limit must have a fixed element type, and a mismatch answers 7
    // without a log line. Boxes, scores, thresholds and offsets are read through real-valued
    // accessors instead, which is what lets this form take other element types.
    const auto o0 = flat<std::int32_t>(out0, DType::Int32);
    const auto o1 = flat<std::int32_t>(out1, DType::Int32);
    const auto lim = flat<const std::int32_t>(limit_t, DType::Int32);
    if (!o0.ok || !o1.ok || !lim.ok) return 7;
    const long off0[4] = {0, 0, 0, 0}, off1[4] = {0, 0, 0, 1};
    if (lim.n == 0 || iou_t.total_storage_elements() == 0 || thr_t.total_storage_elements() == 0 ||
        !kxn::ops::coords_inside(offsets, 4, off1) || offsets.total_storage_elements() < 2) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds too few elements\n", kFile);
        return 255;
    }
    // The first offset is added to the batch column and the second to the class column of each
    // result row. Both are read as real numbers and then truncated to integers.
    const std::int32_t boff = truncated_int(kxn::ops::read_real(offsets, 4, off0));
    const std::int32_t coff = truncated_int(kxn::ops::read_real(offsets, 4, off1));
    // The cast to 32 bits comes before the sign test, so a dimension of 2^31 turns negative and is
    // refused below. It also keeps 3 * M far from overflowing 64 bits.
    const std::int64_t M = static_cast<std::int32_t>(dim(out0, 2));
    if (M < 0) {
        NN_LOG_ERROR("%s:380::ERROR:Max detections must be positive\n", kFile);
        return 255;
    }
    const float iou = real_param(iou_t);
    // A NaN threshold passes this test, because comparing NaN with 0 is false.
    if (iou < 0.0f) {
        NN_LOG_ERROR("%s:384::ERROR:IOU threshold must be positive\n", kFile);
        return 255;
    }
    const std::int64_t B = dim_or_one(boxes, 1), N = dim_or_one(boxes, 2), C = dim_or_one(scores, 2);
    if (!batches_fit(B)) return 255;
    // These sizes cover the clear of 3 * M values, the count per batch and the reads of the loops
    // below, so they have to be checked before the memset.
    if (3 * M > static_cast<std::int64_t>(o0.n) || B > static_cast<std::int64_t>(o1.n) ||
        B * N * 4 > static_cast<std::int64_t>(boxes.total_storage_elements()) ||
        B * C * N > static_cast<std::int64_t>(scores.total_storage_elements())) {
        NN_LOG_ERROR("%s:1012::ERROR:tensors too small for %lld boxes of %lld classes\n", kFile,
                     static_cast<long long>(N), static_cast<long long>(C));
        return 255;
    }
    const float thr = real_param(thr_t);
    const std::int32_t L = lim[0];
    std::memset(o0.p, 0, static_cast<std::size_t>(M) * 12);
    for (std::int64_t b = 0; b < B; ++b) {
        // The boxes are copied to plain floats, four per box, so that box i starts at 4 * i
        // whatever the element type and layout of the tensor. The selection works on this copy.
        std::vector<float> bx(static_cast<std::size_t>(N * 4));
        for (std::int64_t i = 0; i < N; ++i)
            for (long k = 0; k < 4; ++k) {
                const long at[4] = {0, static_cast<long>(b), static_cast<long>(i), k};
                bx[static_cast<std::size_t>(4 * i + k)] = kxn::ops::read_real(boxes, 4, at);
            }
        std::vector<DetectionCandidate> cands;
        for (std::int64_t c = 0; c < C; ++c)
            for (std::int64_t i = 0; i < N; ++i) {
                const long at[4] = {0, static_cast<long>(b), static_cast<long>(c), static_cast<long>(i)};
                const float s = kxn::ops::read_real(scores, 4, at);
                // A score equal to the threshold stays: with 0.5 as threshold, 0.5 is a candidate
                // and 0.49 is not.
                if (s < thr) continue; // skipped before the overlap tests; a NaN is not
                // The class is stored without its offset, as it has to stay in 0..C-1 while the
                // selection runs with one counter per class.
                DetectionCandidate r{
                    static_cast<std::int32_t>(i), static_cast<std::int32_t>(i), static_cast<std::int32_t>(c), {}};
                std::memcpy(r.score, &s, 4);
                cands.push_back(r);
            }
        // The comparator must be the f32 one, since the scores were stored as the raw bytes of a
        // float. std::sort promises no order among equal elements, so the order of ties rests on
        // candidate_before alone.
        std::sort(cands.begin(), cands.end(), candidate_before<Score::f32>);
        std::vector<std::int32_t> counters(static_cast<std::size_t>(C), 0);
        // The selection writes into this buffer, and the same M goes into SelectArgs as its bound;
        // the two must stay equal.
        std::vector<DetectionCandidate> sel(static_cast<std::size_t>(M));
        const SelectArgs a{bx.data(), iou, 1.0f, L, static_cast<std::int32_t>(M), counters.data()};
        const int n = select_regular_nms(cands.data(), cands.size(), a, sel.data());
        std::vector<std::array<std::int32_t, 3>> rows;
        // The offsets are added only now, after the selection. With offsets {2, 10}, a pick of
        // class 3 and box 7 in batch 0 becomes the row {2, 13, 7}.
        for (int r = 0; r < n; ++r)
            rows.push_back({static_cast<std::int32_t>(b) + boff, sel[r].cls + coff, sel[r].box});
        write_rows(o0.p, M, rows);
        // The count leaves out the repeated rows that write_rows adds, so it is the only way for a
        // reader to tell them from real picks.
        o1[static_cast<std::size_t>(b)] = n;
    }
    return 0;
} catch (const std::bad_alloc &) {
    // The rows may already be cleared when an allocation fails, so an answer of 255 from here does
    // not mean that out0 is unchanged. Locals of the function are out of scope in this handler,
    // while kFile at namespace scope can still be used.
    NN_LOG_ERROR("%s:1006::ERROR:out of memory\n", kFile);
    return 255;
}

// Shared body of the plain and the tiled reg forms; S tells how a word is split into score and
// box. The score threshold is not read here, so every word within a row's count is taken as a
// candidate that has already passed it.
template <Score S>
int nms_reg(Tensor &out0, Tensor &out1, const Tensor &boxes, const Tensor &words, const Tensor &counts,
            const Tensor &layout, const Tensor &iou_t, const Tensor & /*threshold scalar*/, const Tensor &limit_t,
            const Tensor &first_t, std::int32_t boff, std::int32_t coff) try {
    const auto o0 = flat<std::int32_t>(out0, DType::Int32);
    const auto o1 = flat<std::int32_t>(out1, DType::Int32);
    const auto bx = flat<const float>(boxes, DType::Float32);
    const auto w = flat<const std::int32_t>(words, DType::QInt32, DType::Int32);
    const auto cn = flat<const std::int32_t>(counts, DType::Int32);
    const auto fl = flat<const std::int32_t>(layout, DType::Int32);
    const auto io = flat<const float>(iou_t, DType::Float32);
    const auto lim = flat<const std::int32_t>(limit_t, DType::Int32);
    if (!o0.ok || !o1.ok || !bx.ok || !w.ok || !cn.ok || !fl.ok || !io.ok || !lim.ok) return 7;
    if (fl.n == 0 || io.n == 0 || lim.n == 0 || first_t.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds no element\n", kFile);
        return 255;
    }
    const std::int32_t L = lim[0];
    const std::int64_t M = static_cast<std::int32_t>(dim(out0, 2));
    if (M < 0) {
        NN_LOG_ERROR("%s:133::ERROR:Max detections must be >= 0\n", kFile);
        return 255;
    }
    const float iou = io[0];
    if (iou < 0.0f) {
        NN_LOG_ERROR("%s:137::ERROR:IOU threshold must be >=0\n", kFile);
        return 255;
    }
    const std::int64_t B = static_cast<std::int64_t>(dim(boxes, 1)), N = static_cast<std::int64_t>(dim(boxes, 2));
    if (!batches_fit(B)) return 255;
    // The flag is the one a score filter writes next to its lists: the fp16 filter stores 0 for
    // compact rows and 1 for dense ones. Dense rows carry no positions that could be read back as
    // box indices.
    if (fl[0] != 0) {
        NN_LOG_ERROR("%s:1019::ERROR:dense score rows: compact candidate lists expected\n", kFile);
        return 255;
    }
    const std::int64_t R = static_cast<std::int64_t>(dim(words, 2)), cap = static_cast<std::int64_t>(dim(words, 3));
    const std::int32_t F = int_param(first_t);
    const std::int64_t cd = static_cast<std::int64_t>(dim(counts, 3));
    // A first row equal to R is allowed and leaves no class rows, which gives an empty result;
    // beyond R the row count K would be negative. R must not exceed the depth of the counts
    // because each class row reads its own count, and cap must fit the 32-bit field it is cast to
    // below.
    if (F < 0 || F > R || R * cap > static_cast<std::int64_t>(w.n) || R > cd || cd > static_cast<std::int64_t>(cn.n) ||
        3 * M > static_cast<std::int64_t>(o0.n) || B > static_cast<std::int64_t>(o1.n) ||
        B * N * 4 > static_cast<std::int64_t>(bx.n) || cap > 0x7FFFFFFF) {
        NN_LOG_ERROR("%s:1012::ERROR:first class row %d, lists or outputs outside their tensors\n", kFile, F);
        return 255;
    }
    const auto K = static_cast<std::int32_t>(R - F);
    // Both pointers are moved on by F rows, so row 0 of g is row F of the tensors. With R = 80 and
    // F = 1, g covers the 79 rows from 1 to 79.
    GatherArgs<S> g{w.p + F * cap, K, static_cast<std::int32_t>(cap), false, cn.p + F, {}, -1, 1.0f, 0.0f};
    // Each listed word is checked before anything is cleared, because the selection later uses its
    // box number to index the boxes. The count is clamped to the row length first, so an oversized
    // count cannot lead the loop into the next row. Without batches there are no boxes to check
    // against and the loop is skipped.
    for (std::int32_t k = 0; k < K && B > 0; ++k) {
        const std::int32_t n = clamped_count(g.counts[k], g.E);
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int64_t box = word_box<S>(g.rows[static_cast<std::size_t>(k) * cap + j]);
            if (box >= N) {
                NN_LOG_ERROR("%s:1005::ERROR:box %lld outside the %lld boxes\n", kFile, static_cast<long long>(box),
                             static_cast<long long>(N));
                return 255;
            }
        }
    }
    // write_rows clears the rows again; this clear is for the return without batches, which leaves
    // zero rows and does not write a count.
    std::memset(o0.p, 0, static_cast<std::size_t>(M) * 12);
    if (B <= 0) return 0;
    std::vector<DetectionCandidate> cands;
    gather_regular_candidates(g, cands);
    // One zeroed counter for each class row from F on, not for all R rows of the tensor.
    std::vector<std::int32_t> counters(static_cast<std::size_t>(K), 0);
    std::vector<DetectionCandidate> sel(static_cast<std::size_t>(M));
    const SelectArgs a{bx.p, iou, 1.0f, L, static_cast<std::int32_t>(M), counters.data()};
    const int n = select_regular_nms(cands.data(), cands.size(), a, sel.data());
    std::vector<std::array<std::int32_t, 3>> rows;
    for (int r = 0; r < n; ++r)
        rows.push_back({boff, sel[r].cls + coff, sel[r].box});
    write_rows(o0.p, M, rows);
    o1[0] = n;
    return 0;
} catch (const std::bad_alloc &) {
    NN_LOG_ERROR("%s:1006::ERROR:out of memory\n", kFile);
    return 255;
}

template <Score S>
int nms_impl_reg_compat(Tensor &out0, Tensor &out1, const Tensor &boxes, const Tensor &words, const Tensor &counts,
                        const Tensor &layout, const Tensor &iou_t, const Tensor &thr, const Tensor &limit_t,
                        const Tensor &first_t) {
    // Zero offsets leave the batch column at 0 and the class column as the selection gives it.
    return nms_reg<S>(out0, out1, boxes, words, counts, layout, iou_t, thr, limit_t, first_t, 0, 0);
}

template <Score S>
int nms_impl_reg_tiled(Tensor &out0, Tensor &out1, const Tensor &boxes, const Tensor &words, const Tensor &counts,
                       const Tensor &layout, const Tensor &iou_t, const Tensor &thr, const Tensor &limit_t,
                       const Tensor &first_t, const Tensor &offsets) {
    const long off0[4] = {0, 0, 0, 0}, off1[4] = {0, 0, 0, 1};
    // Both offsets are read while the arguments of the call below are built, before any check
    // inside nms_reg runs, so their presence has to be tested here.
    if (!kxn::ops::coords_inside(offsets, 4, off1) || offsets.total_storage_elements() < 2) {
        NN_LOG_ERROR("%s:1001::ERROR:the offsets tensor holds fewer than two elements\n", kFile);
        return 255;
    }
    return nms_reg<S>(out0, out1, boxes, words, counts, layout, iou_t, thr, limit_t, first_t,
                      truncated_int(kxn::ops::read_real(offsets, 4, off0)),
                      truncated_int(kxn::ops::read_real(offsets, 4, off1)));
}

// The tiles' valid rows one after another; Pad: every batch padded to W x H rows with the row of its
// lowest-scoring last valid box, else the total padded to W with copies of the last row.
template <bool Pad>
int rearrange(Tensor &out0, Tensor &out1, const Tensor &tiles, const Tensor &counts, const Tensor *scores) try {
    const auto o0 = flat<std::int32_t>(out0, DType::Int32);
    const auto o1 = flat<std::int32_t>(out1, DType::Int32);
    const auto td = flat<const std::int32_t>(tiles, DType::Int32);
    const auto tc = flat<const std::int32_t>(counts, DType::Int32);
    if (!o0.ok || !o1.ok || !td.ok || !tc.ok) return 7;
    const std::int64_t B = static_cast<std::int64_t>(dim(tiles, 0)), H = static_cast<std::int64_t>(dim(tiles, 1)),
                       W = static_cast<std::int64_t>(dim(tiles, 2)), D = static_cast<std::int64_t>(dim(tiles, 3));
    // Without batches there is nothing to join, and both outputs stay as they were.
    if (B == 0) return 0;
    const std::int64_t ch = static_cast<std::int64_t>(dim(counts, 1)), cw = static_cast<std::int64_t>(dim(counts, 2)),
                       cdd = static_cast<std::int64_t>(dim(counts, 3));
    // A tile's count is the first element of its cw x cdd cell, so the last one read is at ((B -
    // 1) * ch + H - 1) * cw * cdd and must lie inside the counts. Rows need at least the three
    // index columns; further columns are carried along.
    if (B * H * W * D > static_cast<std::int64_t>(td.n) || H > ch || D < 3 ||
        ((B - 1) * ch + H - 1) * cw * cdd >= static_cast<std::int64_t>(tc.n) || B > static_cast<std::int64_t>(o1.n)) {
        NN_LOG_ERROR("%s:1020::ERROR:tiles or counts outside their tensors\n", kFile);
        return 255;
    }
    // All rows are gathered here and copied out at the end, so a refusal halfway through the tiles
    // leaves the outputs untouched.
    std::vector<std::int32_t> out;
    std::vector<std::int32_t> totals(static_cast<std::size_t>(B), 0);
    const auto tile_row = [&](std::int64_t b, std::int64_t h, std::int64_t r) {
        return td.p + ((b * H + h) * W + r) * D;
    };
    // The tile number serves as the third score coordinate, the place where the generic form has
    // the class: tile h is looked up as class h. The scores pointer is null in the form without
    // padding, so only code under Pad may call this.
    const auto score_of = [&](std::int64_t b, std::int64_t h, std::int64_t box, float &s) {
        const long at[4] = {0, static_cast<long>(b), static_cast<long>(h), static_cast<long>(box)};
        if (!kxn::ops::coords_inside(*scores, 4, at)) return false;
        s = kxn::ops::read_real(*scores, 4, at);
        return true;
    };
    for (std::int64_t b = 0; b < B; ++b) {
        std::int64_t h_star = 0, box_star = 0;
        float s_star = 0.0f;
        if constexpr (Pad) {
            // The search starts from the last stored row of tile 0, not its last valid one. In a
            // tile filled by write_rows with at least one pick the two are equal, since the tail
            // repeats the last pick.
            box_star = W > 0 ? tile_row(b, 0, W - 1)[2] : 0;
            if (W == 0 || !score_of(b, 0, box_star, s_star)) {
                NN_LOG_ERROR("%s:1021::ERROR:box outside the scores\n", kFile);
                return 255;
            }
        }
        for (std::int64_t h = 0; h < H; ++h) {
            // A count of 12 for tiles of 10 rows is taken as 10 and a negative one as 0, which
            // keeps tile_row inside its tile and a batch's total at or below W * H.
            const std::int64_t n =
                std::clamp<std::int64_t>(tc[static_cast<std::size_t>((b * ch + h) * cw * cdd)], 0, W);
            for (std::int64_t r = 0; r < n; ++r)
                out.insert(out.end(), tile_row(b, h, r), tile_row(b, h, r) + D);
            totals[static_cast<std::size_t>(b)] += static_cast<std::int32_t>(n);
            if constexpr (Pad) {
                if (n == 0) continue; // an empty tile has no last valid row
                const std::int64_t box_h = tile_row(b, h, n - 1)[2];
                float s_h = 0.0f;
                if (!score_of(b, h, box_h, s_h)) {
                    NN_LOG_ERROR("%s:1021::ERROR:box outside the scores\n", kFile);
                    return 255;
                }
                // The comparison is strict, so of equal scores the earlier tile stays: last scores
                // 0.6, 0.4, 0.4 choose tile 1. If s_h is NaN, the test fails and std::min returns
                // s_star, so that tile changes nothing.
                if (s_star > s_h) {
                    h_star = h;
                    box_star = box_h;
                }
                s_star = std::min(s_star, s_h);
            }
        }
        if constexpr (Pad) {
            // Each batch ends up with exactly W * H rows, so batch b starts at row b * W * H. With
            // W = 4, H = 3 and 7 valid rows, 5 are added.
            for (std::int64_t r = totals[static_cast<std::size_t>(b)]; r < W * H; ++r) {
                // A padding row is built from loop indices, not copied: its first two columns are
                // the batch and tile numbers within this input, while valid rows keep the values
                // stored in them. Columns past the third are zero.
                out.insert(out.end(), {static_cast<std::int32_t>(b), static_cast<std::int32_t>(h_star),
                                       static_cast<std::int32_t>(box_star)});
                out.insert(out.end(), static_cast<std::size_t>(D - 3), 0);
            }
        }
    }
    if constexpr (!Pad) {
        // T counts the rows of all batches together, and the target is W, the rows of a single
        // tile. With W = 10, 7 rows gain 3 copies, 10 or more gain none, and with no rows at all
        // nothing is added.
        const auto T = static_cast<std::int64_t>(out.size()) / D;
        for (std::int64_t r = T; T > 0 && r < W; ++r) {
            // The three values are copied out first because vector::insert must not be given
            // iterators into the vector it is growing.
            const std::vector<std::int32_t> last(out.end() - D, out.end() - D + 3);
            out.insert(out.end(), last.begin(), last.end());
            out.insert(out.end(), static_cast<std::size_t>(D - 3), 0);
        }
    }
    // Both sides count integers, not rows. A shorter result is accepted, and the output past it
    // keeps its old content.
    if (out.size() > o0.n) {
        NN_LOG_ERROR("%s:1022::ERROR:%zu rearranged rows past the output\n", kFile, out.size() / D);
        return 255;
    }
    std::copy(out.begin(), out.end(), o0.p);
    // The totals count valid rows only. Without padding the batches follow each other with no gap,
    // so batch b starts at the sum of the totals before it.
    std::copy(totals.begin(), totals.end(), o1.p);
    return 0;
} catch (const std::bad_alloc &) {
    // The outputs are still untouched here, as the two final copies allocate nothing.
    NN_LOG_ERROR("%s:1006::ERROR:out of memory\n", kFile);
    return 255;
}

int rearrange_nms(Tensor &out0, Tensor &out1, const Tensor &tiles, const Tensor &counts) {
    return rearrange<false>(out0, out1, tiles, counts, nullptr);
}
int rearrange_pad_nms(Tensor &out0, Tensor &out1, const Tensor &tiles, const Tensor &counts, const Tensor &scores) {
    return rearrange<true>(out0, out1, tiles, counts, &scores);
}

} // namespace kxn::detection

namespace {

using kxn::detection::Score;
using T = Tensor;
namespace d = kxn::detection;
// The tensor list must match the implementation's parameters: 2 outputs and 8 inputs here, one
// input more for the tiled form with its offsets.
template <Score S> using RegOp = kxn::ops::MultiImplOp<&d::nms_impl_reg_compat<S>, 2, T, T, T, T, T, T, T, T, T, T>;
template <Score S> using TiledOp = kxn::ops::MultiImplOp<&d::nms_impl_reg_tiled<S>, 2, T, T, T, T, T, T, T, T, T, T, T>;

// The Score argument has to agree with the way the words of that entry were packed, because
// gathering and the box check both unpack by it. A new score kind needs entries for the plain and
// for the tiled form.
constexpr kxn::OpImplDef kNmsOps[] = {
    kxn::op_entry<kxn::ops::MultiImplOp<&d::nms_impl_generic, 2, T, T, T, T, T, T, T, T>>(
        "v::NonMaxSuppression.generic", "NonMaxSuppression.generic@fi*2.t*4.fi.t"),
    kxn::op_entry<RegOp<Score::u8>>("v::NonMaxSuppression.reg", "NonMaxSuppression.reg@fi*2.ff.fs.fi*2.ff.fB.fi.t"),
    kxn::op_entry<RegOp<Score::u8>>("v::NonMaxSuppression.reg", "NonMaxSuppression.reg@fi*2.ff.Fs.fi*2.ff.fB.fi.t"),
    kxn::op_entry<RegOp<Score::u16>>("v::NonMaxSuppression.reg", "NonMaxSuppression.reg@fi*2.ff.fs.fi*2.ff.fH.fi.t"),
    kxn::op_entry<RegOp<Score::u16>>("v::NonMaxSuppression.reg", "NonMaxSuppression.reg@fi*2.ff.Fs.fi*2.ff.fH.fi.t"),
    kxn::op_entry<RegOp<Score::f16>>("v::NonMaxSuppression.reg", "NonMaxSuppression.reg@fi*2.ff.fi*3.ff.fe.fi.t"),
    kxn::op_entry<RegOp<Score::f16>>("v::NonMaxSuppression.reg", "NonMaxSuppression.reg@fi*2.ff.Fi.fi*2.ff.fe.fi.t"),
    kxn::op_entry<TiledOp<Score::u8>>("v::NonMaxSuppression_tiled.reg",
                                      "NonMaxSuppression_tiled.reg@fi*2.ff.fs.fi*2.ff.fB.fi.t*2"),
    kxn::op_entry<TiledOp<Score::u8>>("v::NonMaxSuppression_tiled.reg",
                                      "NonMaxSuppression_tiled.reg@fi*2.ff.Fs.fi*2.ff.fB.fi.t*2"),
    kxn::op_entry<TiledOp<Score::u16>>("v::NonMaxSuppression_tiled.reg",
                                       "NonMaxSuppression_tiled.reg@fi*2.ff.fs.fi*2.ff.fH.fi.t*2"),
    kxn::op_entry<TiledOp<Score::u16>>("v::NonMaxSuppression_tiled.reg",
                                       "NonMaxSuppression_tiled.reg@fi*2.ff.Fs.fi*2.ff.fH.fi.t*2"),
    kxn::op_entry<TiledOp<Score::f16>>("v::NonMaxSuppression_tiled.reg",
                                       "NonMaxSuppression_tiled.reg@fi*2.ff.fi*3.ff.fe.fi.t*2"),
    kxn::op_entry<TiledOp<Score::f16>>("v::NonMaxSuppression_tiled.reg",
                                       "NonMaxSuppression_tiled.reg@fi*2.ff.Fi.fi*2.ff.fe.fi.t*2"),
    kxn::op_entry<kxn::ops::MultiImplOp<&d::rearrange_nms, 2, T, T, T, T>>("v::Rearrange_NMS", "Rearrange_NMS@fi*4"),
    kxn::op_entry<kxn::ops::MultiImplOp<&d::rearrange_pad_nms, 2, T, T, T, T, T>>("v::Rearrange_Pad_NMS",
                                                                                  "Rearrange_Pad_NMS@fi*4.t"),
};
// One generic entry, two for each of three score kinds in both the plain and the tiled form, and
// two rearrange entries: 1 + 12 + 2 = 15.
static_assert(std::size(kNmsOps) == 15);

} // namespace

KXN_OP_FILE("detection/nms", kNmsOps)
