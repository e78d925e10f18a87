// Detections of two-stage detectors from per-class scores and boxes of regions of interest: per batch group
// (a run of rois with one batch id) and class (class 0 is never detected) the scores above the threshold
// are suppressed hard or softly (linear or gaussian weights of the overlap), the best detections of the
// group kept, ordered by class and then score, and written with their boxes, classes and batch ids.
//
// Host decisions: the decayed scores live in a private copy, so the scores the caller passed stay as they
// were and a refused call leaves nothing changed; every roi is validated before any detection is formed;
// detections stop at the outputs' capacity; scores, boxes and batch ids that cannot hold R rois of C classes
// are refused with 255 before any write.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "detection_tensors.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::detection {

namespace {

struct Detection {
    float score;
    std::int64_t candidate; // roi * C + class, from the group's first roi
    std::int64_t first_roi;
    std::int32_t batch;
};

float overlap(const float *a, const float *b) {
    const float w = std::max(0.0f, std::min(a[2], b[2]) - std::max(a[0], b[0]));
    const float h = std::max(0.0f, std::min(a[3], b[3]) - std::max(a[1], b[1]));
    const float inter = w * h;
    const float area_a = (a[2] - a[0]) * (a[3] - a[1]), area_b = (b[2] - b[0]) * (b[3] - b[1]);
    return inter / (area_a + area_b - inter);
}

} // namespace

int box_with_nms_limit_impl(Tensor &out_scores, Tensor &out_boxes, Tensor &out_classes, Tensor &out_batch,
                            const Tensor &scores_t, const Tensor &boxes_t, const Tensor &batch_t, const Tensor &thr_t,
                            const Tensor &max_t, const Tensor &kernel_t, const Tensor &sup_t, const Tensor &iou_t,
                            const Tensor &sigma_t) try {
    constexpr const char *kFile = "box_with_nms_limit";
    const auto os = flat<float>(out_scores, DType::Float32);
    const auto ob = flat<float>(out_boxes, DType::Float32);
    const auto oc = flat<std::int32_t>(out_classes, DType::Int32);
    const auto ok = flat<std::int32_t>(out_batch, DType::Int32);
    const auto sc = flat<const float>(scores_t, DType::Float32);
    const auto bx = flat<const float>(boxes_t, DType::Float32);
    const auto bt = flat<const std::int32_t>(batch_t, DType::Int32);
    const auto dmax = flat<const std::int32_t>(max_t, DType::Int32);
    const auto kern = flat<const std::int32_t>(kernel_t, DType::Int32);
    const auto thr = flat<const float>(thr_t, DType::Float32);
    const auto sup = flat<const float>(sup_t, DType::Float32);
    const auto iou = flat<const float>(iou_t, DType::Float32);
    const auto sig = flat<const float>(sigma_t, DType::Float32);
    if (!os.ok || !ob.ok || !oc.ok || !ok.ok || !sc.ok || !bx.ok || !bt.ok || !dmax.ok || !kern.ok || !thr.ok ||
        !sup.ok || !iou.ok || !sig.ok)
        return 7;
    const std::int64_t R = static_cast<std::int64_t>(dim(scores_t, 2)), C = static_cast<std::int64_t>(dim(scores_t, 3));
    if (dmax.n == 0 || kern.n == 0 || thr.n == 0 || sup.n == 0 || iou.n == 0 || sig.n == 0 ||
        R * C > static_cast<std::int64_t>(sc.n) || R * C * 4 > static_cast<std::int64_t>(bx.n) ||
        R > static_cast<std::int64_t>(bt.n)) {
        NN_LOG_ERROR("%s:1017::ERROR:scores, boxes, batch ids or parameters too small for %lld rois of %lld classes\n",
                     kFile, static_cast<long long>(R), static_cast<long long>(C));
        return 255;
    }
    if (R == 0) return 0;
    const float t = iou[0], sigma = sig[0], threshold = thr[0], sup_threshold = sup[0];
    const std::int32_t D = dmax[0], kernel = kern[0];
    const auto weight = [&](float x) -> float {
        if (kernel == 0) return x < t ? 1.0f : 0.0f;
        if (kernel == 1) return x < t ? 1.0f : 1.0f - x;
        return std::exp(-(x * x) / sigma);
    };
    for (std::int64_t r = 0; r < R; ++r) {
        const float *b = bx.p + r * C * 4;
        if (b[0] > b[2] || b[1] > b[3]) {
            NN_LOG_ERROR("%s:151::ERROR:Detected invalid roi\n", kFile);
            return 255;
        }
    }
    std::vector<float> score(sc.p, sc.p + R * C); // decayed here, never in the caller's tensor
    std::vector<Detection> all, group_sel;
    std::vector<std::int64_t> work;
    for (std::int64_t g0 = 0; g0 < R;) {
        std::int64_t g1 = g0 + 1;
        while (g1 < R && bt[g1] == bt[g0])
            ++g1;
        float *gs = score.data() + g0 * C;
        const float *gb = bx.p + g0 * C * 4;
        group_sel.clear();
        for (std::int64_t c = 1; c < C; ++c) {
            work.clear();
            for (std::int64_t r = 0; r < g1 - g0; ++r)
                if (gs[r * C + c] > threshold) work.push_back(r * C + c);
            const std::int64_t limit = D >= 0 ? D : static_cast<std::int64_t>(work.size());
            std::size_t selected = 0, end = work.size();
            while (selected < end && static_cast<std::int64_t>(selected) < limit) {
                std::size_t best = selected;
                for (std::size_t i = selected + 1; i < end; ++i)
                    if (gs[work[i]] > gs[work[best]]) best = i;
                std::swap(work[selected], work[best]);
                const std::int64_t s = work[selected++];
                for (std::size_t i = selected; i < end;) {
                    const std::int64_t q = work[i];
                    gs[q] = gs[q] * weight(overlap(gb + s * 4, gb + q * 4));
                    if (gs[q] < sup_threshold) {
                        work[i] = work[--end];
                        continue;
                    }
                    ++i;
                }
            }
            for (std::size_t i = 0; i < selected; ++i)
                group_sel.push_back({0.0f, work[i], g0, bt[g0]});
        }
        for (Detection &d : group_sel)
            d.score = gs[d.candidate];
        std::sort(group_sel.begin(), group_sel.end(),
                  [](const Detection &a, const Detection &b) { return a.score > b.score; });
        if (D >= 0 && static_cast<std::int64_t>(group_sel.size()) > D) group_sel.resize(static_cast<std::size_t>(D));
        std::sort(group_sel.begin(), group_sel.end(), [C](const Detection &a, const Detection &b) {
            const std::int64_t ca = a.candidate % C, cb = b.candidate % C;
            return ca < cb || (ca == cb && a.score > b.score);
        });
        all.insert(all.end(), group_sel.begin(), group_sel.end());
        g0 = g1;
    }
    const std::size_t room = std::min({os.n, ob.n / 4, oc.n, ok.n});
    for (std::size_t k = 0; k < all.size() && k < room; ++k) {
        const Detection &d = all[k];
        os[k] = d.score;
        std::copy_n(bx.p + (d.first_roi * C + d.candidate) * 4, 4, ob.p + 4 * k);
        oc[k] = static_cast<std::int32_t>(d.candidate % C);
        ok[k] = d.batch;
    }
    return 0;
} catch (const std::bad_alloc &) {
    NN_LOG_ERROR("%s:1006::ERROR:out of memory\n", "box_with_nms_limit");
    return 255;
}

} // namespace kxn::detection

namespace {

using T = Tensor;
using BoxOp = kxn::ops::MultiImplOp<&kxn::detection::box_with_nms_limit_impl, 4, T, T, T, T, T, T, T, T, T, T, T, T, T>;
constexpr kxn::OpImplDef kBoxWithNmsLimitOps[] = {
    kxn::op_entry<BoxOp>("v::BoxWithNMSLimit", "BoxWithNMSLimit@ff*2.fi*2.ff*2.fi.ff.fi*2.ff*3"),
    kxn::op_entry<BoxOp>("v::BoxWithNMSLimit_f", "BoxWithNMSLimit_f@ff*2.fi*2.ff*2.fi.ff.fi*2.ff*3"),
};

} // namespace

KXN_OP_FILE("detection/box_with_nms_limit", kBoxWithNmsLimitOps)
