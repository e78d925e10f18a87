/*
 * Builds random detection cases and works out, in plain loops, the output tensors an operator run
 * should match. A case starts in random_case, may have fields changed by the test, then goes to
 * model_out for the expected outputs and to scores_of for the score input. Scores stay 32-bit
 * integer codes and are narrowed to 8 or 16 bits only when a tensor is built, so sorting and
 * thresholding compare codes, not real values. Boxes and scores are sized from B, N and C, so
 * changing one of these means resizing the vectors before either function runs.
 */
#ifndef TESTS_OPS_DETECTION_FAST_NMS_MODEL_H
#define TESTS_OPS_DETECTION_FAST_NMS_MODEL_H

// The whole fast multi-class suppression as its description reads: the best class or the score-ordered
// classes of every anchor, the candidates at the quantized threshold in order of score, one class-agnostic
// greedy suppression with the decaying threshold, and the detection rows with their feature rows (a float
// feature (B, N, 1, 2) holding 10 b + a and -a).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ops/detection/regular_nms_model.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace fast_model {

using fx::TensorArg;

struct Case {
    bool wide = false;
    std::uint32_t B = 2, N = 11, C = 4, maxdet = 6;
    // p5 equal to 0 skips columns 0 to p6, p11 takes further columns off the class count, and p4
    // is the number of classes reported per anchor, with -1 asking for all that remain.
    std::int32_t p4 = 1, p5 = 1, p6 = 0, p11 = 0;
    float iou = 0.5f, threshold = 0.2f, eta = 1.0f, scale = 0.01f;
    std::int32_t offset = 3;
    std::vector<float> boxes;          // B x N x 4
    std::vector<std::uint32_t> scores; // B x N x C
};

struct Out {
    TensorArg boxes, scores, classes, count, feature;
};

// Needs at least one class left after the skips, since the first ordered class of an anchor is
// read unconditionally. Rows past the last detection stay zero.
inline Out model_out(const Case &c) {
    const std::int64_t top = c.wide ? 65535 : 255;
    const std::int64_t off = c.p5 == 0 ? c.p6 + 1 : 0, ceff = c.C - c.p11 - off;
    const std::int64_t K = std::min<std::int64_t>(ceff, c.p4 == -1 ? c.C - c.p11 : c.p4);
    // 0.2 at scale 0.01 and offset 3 gives code 23. The clamp must precede the cast: a threshold
    // of -1 gives -97, which an unsigned type cannot hold.
    const double qd = std::round(static_cast<double>(c.threshold) / c.scale + c.offset);
    const auto qt = static_cast<std::uint32_t>(std::clamp<double>(qd, 0, double(top)));
    const std::uint32_t R = c.maxdet;
    std::vector<float> ob(c.B * R * 4, 0.0f), feat(c.B * R * 2, 0.0f);
    std::vector<std::uint32_t> os(c.B * R, 0);
    std::vector<std::int32_t> oc(c.B * R, 0), on(c.B, 0);
    for (std::uint32_t b = 0; b < c.B; ++b) {
        std::vector<std::vector<std::int32_t>> ordered(c.N);
        std::vector<std::uint32_t> best(c.N);
        for (std::uint32_t a = 0; a < c.N; ++a) {
            const std::uint32_t *row = c.scores.data() + (b * c.N + a) * c.C;
            // For one class the window starts p11 columns later; for several it starts at off and
            // p11 only shortens it. With C = 4, p5 = 1 and p11 = 1 that is columns 1 to 3 against
            // 0 to 2. The class written out is the position in this window, not the column.
            const std::int64_t first = K == 1 ? off + c.p11 : off;
            for (std::int64_t p = 0; p < ceff; ++p)
                ordered[a].push_back(static_cast<std::int32_t>(p));
            std::stable_sort(ordered[a].begin(), ordered[a].end(),
                             [&](std::int32_t x, std::int32_t y) { return row[first + x] > row[first + y]; });
            best[a] = row[first + ordered[a][0]];
        }
        // When the threshold code is 0, anchors whose best code is 0 are still left out.
        std::vector<std::int32_t> cands;
        for (std::uint32_t a = 0; a < c.N; ++a)
            if (best[a] >= qt && !(best[a] == 0 && qt == 0)) cands.push_back(static_cast<std::int32_t>(a));
        // Stable, so equal scores keep the lower anchor first; the suppression result depends on
        // this order.
        std::stable_sort(cands.begin(), cands.end(), [&](std::int32_t x, std::int32_t y) { return best[x] > best[y]; });
        const std::vector<std::int32_t> kept =
            model::fast_keep(cands, c.boxes.data() + std::size_t{b} * c.N * 4, c.N, c.iou, c.eta, c.maxdet);
        const auto put = [&](std::uint32_t m, std::int32_t a, std::int32_t cls, std::uint32_t code, std::int32_t k) {
            for (int i = 0; i < 4; ++i)
                ob[(b * R + m) * 4 + i] = c.boxes[(b * c.N + a) * 4 + i];
            oc[b * R + m] = cls;
            os[b * R + m] = code;
            feat[(b * R + m) * 2] = 10.0f * b + a;
            feat[(b * R + m) * 2 + 1] = -1.0f * a;
            (void)k;
        };
        if (K == 1) {
            for (std::size_t m = 0; m < kept.size() && m < R; ++m)
                put(static_cast<std::uint32_t>(m), kept[m], ordered[kept[m]][0], best[kept[m]], 0);
            on[b] = static_cast<std::int32_t>(std::min<std::size_t>(kept.size(), R));
        } else {
            // Each kept anchor takes K consecutive rows. With K = 3 and R = 5 the second anchor
            // fills rows 3 and 4, and its third class, row 5, is cut.
            for (std::size_t k = 0; k < kept.size(); ++k)
                for (std::int64_t j = 0; j < K; ++j) {
                    const std::uint64_t m = k * K + j;
                    if (m >= R) break;
                    const std::int32_t a = kept[k], p = ordered[a][j];
                    put(static_cast<std::uint32_t>(m), a, p, c.scores[(b * c.N + a) * c.C + off + p], 0);
                }
            // Counts kept anchors here, not rows written.
            on[b] = static_cast<std::int32_t>(kept.size());
        }
    }
    TensorArg sc(c.wide ? "fH" : "fB", {1, 1, c.B, R});
    sc.quant(c.scale, c.offset);
    if (c.wide)
        sc.data<std::uint16_t>(std::vector<std::uint16_t>(os.begin(), os.end()));
    else
        sc.data<std::uint8_t>(std::vector<std::uint8_t>(os.begin(), os.end()));
    return {TensorArg("ff", {1, c.B, R, 4}).data<float>(ob), sc, TensorArg("fi", {1, 1, c.B, R}).data<std::int32_t>(oc),
            TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(on), TensorArg("ff", {c.B, R, 1, 2}).data<float>(feat)};
}

// The case's scores as the operators take them: (1, B, N, C) codes of its quantization.
inline TensorArg scores_of(const Case &c) {
    TensorArg scores(c.wide ? "fH" : "fB", {1, c.B, c.N, c.C});
    scores.quant(c.scale, c.offset);
    if (c.wide)
        scores.data<std::uint16_t>(std::vector<std::uint16_t>(c.scores.begin(), c.scores.end()));
    else
        scores.data<std::uint8_t>(std::vector<std::uint8_t>(c.scores.begin(), c.scores.end()));
    return scores;
}

inline Case random_case(support::Rng &rng, bool wide) {
    Case c;
    c.wide = wide;
    if (wide) c.scale = 0.0001f;
    for (std::uint32_t i = 0; i < c.B * c.N; ++i) {
        const float x = static_cast<float>(rng.uniform(0, 10)), y = static_cast<float>(rng.uniform(0, 10));
        c.boxes.insert(c.boxes.end(), {x, y, x + static_cast<float>(rng.uniform(3, 7)), y + 5});
    }
    std::vector<std::uint32_t> pool;
    // The 88 wide codes run from 1 to 28798 without repeats. The 8-bit ones cycle through 0, 30,
    // ... 240, so they hold many ties and some zeros, which makes the order of equal scores
    // matter.
    for (std::uint32_t k = 0; k < c.B * c.N * c.C; ++k)
        pool.push_back(wide ? 1 + k * 331 % 60000 : k % 9 * 30);
    std::shuffle(pool.begin(), pool.end(), rng.engine());
    c.scores = pool;
    return c;
}

} // namespace fast_model

#endif
