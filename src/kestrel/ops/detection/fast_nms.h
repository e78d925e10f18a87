#ifndef KXN_OPS_DETECTION_FAST_NMS_H
#define KXN_OPS_DETECTION_FAST_NMS_H

// The class-agnostic (fast) suppression's stages, shared by the whole operator, the fast score select and
// the post-processing forms: the class window of every anchor, its best score, the anchors that pass the
// threshold with their order by score, and the greedy suppression over them.

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "argmax/argmax.h"
#include "bbox_utils.h"
#include "detection/detection.h"
#include "element_access.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace kxn::detection {

// The class window of an anchor's C scores: off leading classes skipped, ceff considered, K reported.
struct ClassWindow {
    std::int64_t off, ceff, K;
};
inline ClassWindow class_window(std::int64_t C, std::int32_t max_classes, std::int32_t background_switch,
                                std::int32_t last_skipped, std::int32_t excluded) {
    const std::int64_t off = background_switch == 0 ? std::int64_t(last_skipped) + 1 : 0;
    const std::int64_t ceff = C - excluded - off;
    const std::int64_t maxcls = max_classes == -1 ? C - excluded : max_classes;
    return {off, ceff, std::min(ceff, maxcls)};
}

// Scratch of the orderings (kept across anchors and batches of one call).
struct FastScratch {
    std::vector<std::uint32_t> items, sorted;
    std::vector<std::pair<std::uint32_t, std::int32_t>> pairs;
};

// n positions ordered by descending score(p): 8-bit scores by the stable counting sort (equal scores keep
// ascending position), 16-bit ones by an unstable sort.
template <typename Code, typename ScoreOf>
void order_by_score(std::int32_t *dst, std::int64_t n, ScoreOf score_of, FastScratch &s) {
    if constexpr (sizeof(Code) == 1) {
        s.items.resize(static_cast<std::size_t>(n));
        s.sorted.resize(s.items.size());
        for (std::int64_t p = 0; p < n; ++p)
            s.items[p] = (static_cast<std::uint32_t>(score_of(p)) << 24) | static_cast<std::uint32_t>(p);
        counting_sort_bytes_desc(s.sorted.data(), s.items.data(), static_cast<std::int32_t>(n), 24);
        for (std::int64_t p = 0; p < n; ++p)
            dst[p] = static_cast<std::int32_t>(s.sorted[p] & 0xFFFFFFu);
    } else {
        s.pairs.resize(static_cast<std::size_t>(n));
        for (std::int64_t p = 0; p < n; ++p)
            s.pairs[p] = {static_cast<std::uint32_t>(score_of(p)), static_cast<std::int32_t>(p)};
        std::sort(s.pairs.begin(), s.pairs.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
        for (std::int64_t p = 0; p < n; ++p)
            dst[p] = s.pairs[p].second;
    }
}

// One batch: rows holds N anchors of C codes (row stride C). class_data receives the packed best class of
// every anchor (K == 1) or its ordered window (K > 1, ceff words each); best the best code of every anchor;
// anchors and codes the candidates in ascending anchor order; order their positions by descending code.
// Returns the number of candidates.
template <typename Code>
std::int32_t fast_candidates(const Code *rows, std::int64_t N, std::int64_t C, const ClassWindow &w,
                             std::int32_t excluded, std::uint32_t qc, std::int32_t *class_data, Code *best,
                             std::int32_t *anchors, Code *codes, std::int32_t *order, FastScratch &s) {
    constexpr bool wide = sizeof(Code) == 2;
    if (w.K == 1) {
        const auto n = static_cast<std::int32_t>(N), stride = static_cast<std::int32_t>(C),
                   d = static_cast<std::int32_t>(w.ceff);
        if constexpr (wide)
            vexa_find_max_and_index_in_depth_h(class_data, rows + w.off + excluded, n, stride, 0, d, 1, 1);
        else
            vexa_find_max_and_index_in_depth_b(class_data, rows + w.off + excluded, n, stride, 0, d, 1, 1);
        for (std::int64_t i = 0; i < N; ++i)
            best[i] = static_cast<Code>(static_cast<std::uint32_t>(class_data[i]) >> (wide ? 16 : 24));
    } else {
        for (std::int64_t i = 0; i < N; ++i) {
            const Code *row = rows + i * C + w.off;
            std::int32_t *dst = class_data + i * w.ceff;
            order_by_score<Code>(
                dst, w.ceff, [row](std::int64_t p) { return row[p]; }, s);
            best[i] = row[dst[0]];
        }
    }
    std::int32_t count = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        const std::uint32_t sc = best[i];
        if (sc >= qc && !(sc == 0 && qc == 0)) {
            codes[count] = best[i];
            anchors[count++] = static_cast<std::int32_t>(i);
        }
    }
    if (count > 0)
        order_by_score<Code>(
            order, count, [codes](std::int64_t p) { return codes[p]; }, s);
    return count;
}

// The greedy class-agnostic suppression of one batch: candidates visited in order until limit =
// min(maxdet, count) are kept; each is compared with the kept anchors, latest first, and the threshold
// decays by eta after every comparison that does not suppress while it is above one half. boxes holds the
// batch's anchors, 4 floats apart by stride. Returns the number kept.
inline std::int32_t select_fast_nms(const float *boxes, std::int64_t stride, float iou, float eta, std::int32_t *kept,
                                    std::int32_t maxdet, const std::int32_t *anchors, const std::int32_t *order,
                                    std::int32_t count) {
    const std::int32_t limit = std::min(maxdet, count);
    std::int32_t n = 0;
    float t = iou;
    for (std::int32_t i = 0; i < count && n < limit; ++i) {
        const std::int32_t a = anchors[order[i]];
        const float *box = boxes + a * stride;
        bool dropped = false;
        for (std::int32_t k = n - 1; k >= 0 && !dropped; --k) {
            if (iou_exceeds(box, boxes + kept[k] * stride, t))
                dropped = true;
            else if (eta < 1.0f && t > 0.5f)
                t *= eta;
        }
        if (!dropped) kept[n++] = a;
    }
    return n;
}

// The feature rows of one batch's kept anchors: the first min(#in, #out) pairs, every element of the output's
// batch cleared first, then input row (b, a) copied to output row k (one class per anchor) or to rows
// k * K .. k * K + K - 1, within the output's rows; elements past the input's dims give 0.
inline void copy_kept_features(InputList in, OutputList out, std::int64_t b, const std::int32_t *kept,
                               std::int64_t n_kept, std::int64_t K) {
    const std::size_t nf = std::min(in.size(), out.size());
    for (std::size_t f = 0; f < nf; ++f) {
        Tensor &o = *out[f];
        const Tensor &xin = *in[f];
        const auto odims = o.get_dims();
        const auto xdims = xin.get_dims();
        const auto dm = [](std::span<const unsigned> d, unsigned i) -> long { return i < d.size() ? d[i] : 1; };
        if (b >= dm(odims, 0)) continue;
        const long D1 = dm(odims, 1), D2 = dm(odims, 2), D3 = dm(odims, 3);
        for (long i1 = 0; i1 < D1; ++i1)
            for (long i2 = 0; i2 < D2; ++i2)
                for (long i3 = 0; i3 < D3; ++i3) {
                    const long at[4] = {static_cast<long>(b), i1, i2, i3};
                    kxn::ops::write_real(o, 4, at, 0.0f);
                }
        for (std::int64_t k = 0; k < n_kept; ++k) {
            const long a = kept[k];
            const bool row_in = b < dm(xdims, 0) && a < dm(xdims, 1);
            for (std::int64_t j = 0; j < (K == 1 ? 1 : K); ++j) {
                const long m = static_cast<long>(K == 1 ? k : k * K + j);
                if (m >= D1) continue;
                for (long i2 = 0; i2 < D2; ++i2)
                    for (long i3 = 0; i3 < D3; ++i3) {
                        const long from[4] = {static_cast<long>(b), a, i2, i3};
                        const long to[4] = {static_cast<long>(b), m, i2, i3};
                        const bool inside = row_in && i2 < dm(xdims, 2) && i3 < dm(xdims, 3);
                        kxn::ops::write_real(o, 4, to, inside ? kxn::ops::read_real(xin, 4, from) : 0.0f);
                    }
            }
        }
    }
}

} // namespace kxn::detection

#endif
