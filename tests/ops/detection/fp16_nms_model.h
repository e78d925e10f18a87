/*
 * Computes the expected outputs of the fast suppression in plain float arithmetic and draws random
 * input for it. random_case fills a Case; a test may then change its scalars or sizes, as long as
 * boxes and scores still match B, N and C, and pass it to model_out. There each batch is handled
 * alone: classes are ranked per anchor, anchors are filtered and sorted by best score,
 * model::fast_keep picks the survivors, and their rows are written in the order kept.
 */
#ifndef TESTS_OPS_DETECTION_FP16_NMS_MODEL_H
#define TESTS_OPS_DETECTION_FP16_NMS_MODEL_H

// The fp16 fast multi-class suppression as its description reads: per anchor the best class (or the
// score-ordered classes) of exact half scores, the candidates at the threshold in order of score, one
// class-agnostic greedy suppression with the decaying threshold, and the detection rows (boxes, float or half
// scores, Int32 classes and counts).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ops/detection/regular_nms_model.h"
#include "support/detection_fixture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace fp16_model {

using fx::TensorArg;
using fx::detection::half_bits;

struct Case {
    std::uint32_t B = 2, N = 9, C = 4, maxdet = 5;
    std::int32_t p4 = 1, p5 = 1, p6 = 0, p11 = 0;
    float iou = 0.5f, threshold = 0.25f, eta = 1.0f;
    std::vector<float> boxes;
    std::vector<float> scores; // exact halves
};

// Returns boxes, scores, classes and counts in that order, which callers index by position. ceff
// must be at least 1, since ord[a][0] is read for each anchor.
inline std::vector<TensorArg> model_out(const Case &c, bool half_out) {
    const std::int64_t off = c.p5 == 0 ? c.p6 + 1 : 0, ceff = c.C - c.p11 - off;
    const std::int64_t K = std::min<std::int64_t>(ceff, c.p4 == -1 ? c.C - c.p11 : c.p4);
    const std::uint32_t R = c.maxdet;
    std::vector<float> ob(c.B * R * 4, 0.0f), os(c.B * R, 0.0f);
    std::vector<std::int32_t> oc(c.B * R, 0), on(c.B, 0);
    for (std::uint32_t b = 0; b < c.B; ++b) {
        std::vector<std::vector<std::int32_t>> ord(c.N);
        std::vector<float> best(c.N);
        for (std::uint32_t a = 0; a < c.N; ++a) {
            const float *row = c.scores.data() + (b * c.N + a) * c.C;
            // Classes are positions from first: p5 = 0 and p6 = 0 give off = 1, so column 1 is
            // class 0.
            const std::int64_t first = K == 1 ? off + c.p11 : off;
            for (std::int64_t p = 0; p < ceff; ++p)
                ord[a].push_back(static_cast<std::int32_t>(p));
            std::stable_sort(ord[a].begin(), ord[a].end(),
                             [&](std::int32_t x, std::int32_t y) { return row[first + x] > row[first + y]; });
            best[a] = row[first + ord[a][0]];
        }
        std::vector<std::int32_t> cands;
        // -0 compares equal to 0, so a zero threshold drops it too.
        for (std::uint32_t a = 0; a < c.N; ++a)
            if (best[a] >= c.threshold && !(best[a] == 0 && c.threshold == 0))
                cands.push_back(static_cast<std::int32_t>(a));
        // Equal scores stay in anchor order, so the lower anchor reaches the suppression first.
        std::stable_sort(cands.begin(), cands.end(), [&](std::int32_t x, std::int32_t y) { return best[x] > best[y]; });
        const std::vector<std::int32_t> kept =
            model::fast_keep(cands, c.boxes.data() + std::size_t{b} * c.N * 4, c.N, c.iou, c.eta, c.maxdet);
        const auto put = [&](std::uint32_t m, std::int32_t a, std::int32_t cls, float s) {
            for (int i = 0; i < 4; ++i)
                ob[(b * R + m) * 4 + i] = c.boxes[(b * c.N + a) * 4 + i];
            oc[b * R + m] = cls;
            os[b * R + m] = s;
        };
        if (K == 1) {
            for (std::size_t m = 0; m < kept.size() && m < R; ++m)
                put(static_cast<std::uint32_t>(m), kept[m], ord[kept[m]][0], best[kept[m]]);
            on[b] = static_cast<std::int32_t>(std::min<std::size_t>(kept.size(), R));
        } else {
            // Each kept anchor takes K rows. With K = 2, R = 5 and 3 kept, the last anchor fills
            // only row 4, yet the count is 3: here it counts anchors, whereas for one class it
            // counts rows.
            for (std::size_t k = 0; k < kept.size(); ++k)
                for (std::int64_t j = 0; j < K && k * K + j < R; ++j) {
                    const std::int32_t a = kept[k], p = ord[a][j];
                    put(static_cast<std::uint32_t>(k * K + j), a, p, c.scores[(b * c.N + a) * c.C + off + p]);
                }
            on[b] = static_cast<std::int32_t>(kept.size());
        }
    }
    TensorArg scores = half_out ? TensorArg("fe", {1, 1, c.B, R}) : TensorArg("ff", {1, 1, c.B, R});
    // half_bits loses nothing as long as the scores are exact halves.
    if (half_out) {
        std::vector<std::uint16_t> h;
        for (float v : os)
            h.push_back(half_bits(v));
        scores.data<std::uint16_t>(h);
    } else {
        scores.data<float>(os);
    }
    return {TensorArg("ff", {1, c.B, R, 4}).data<float>(ob), scores,
            TensorArg("fi", {1, 1, c.B, R}).data<std::int32_t>(oc),
            TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(on)};
}

inline Case random_case(support::Rng &rng) {
    Case c;
    for (std::uint32_t i = 0; i < c.B * c.N; ++i) {
        const float x = static_cast<float>(rng.uniform(0, 8)), y = static_cast<float>(rng.uniform(0, 8));
        c.boxes.insert(c.boxes.end(), {x, y, x + static_cast<float>(rng.uniform(3, 6)), y + 4});
    }
    std::vector<float> pool;
    for (int k = 0; k < 128; ++k)
        pool.push_back(static_cast<float>(k) / 128.0f - 0.25f); // distinct halves, some negative, one -0 free
    // B * N * C may be at most 128; the defaults take 2 * 9 * 4 = 72 of the shuffled values.
    std::shuffle(pool.begin(), pool.end(), rng.engine());
    c.scores.assign(pool.begin(), pool.begin() + c.B * c.N * c.C);
    return c;
}

} // namespace fp16_model

#endif
