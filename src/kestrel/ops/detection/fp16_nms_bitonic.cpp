// The suppression stage of a single-batch, single-class half-score suppression whose candidates arrive
// sorted by descending score: the walk stops at the first score below the threshold (a NaN does not stop
// it), keeps every box that no kept box overlaps above the IoU threshold, and writes {0, 0, box} records
// and their count; the records after the last kept one repeat its box index.
//
// Host decisions: maxOut is held to [0, the records out0 holds] before anything is cleared, the kept boxes
// live on the heap rather than in a stack array of maxOut entries, a box index outside the boxes is refused
// with 255 before any write, and with nothing kept the cleared records stay as they are.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "bbox_utils.h"
#include "detection_tensors.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::detection {

int nms_fp16_one_batch_cls(Tensor &out0, Tensor &out1, const Tensor &boxes, const Tensor &scores, const Tensor &indices,
                           const Tensor &iou_t, const Tensor &thr_t, const Tensor &max_out_t) try {
    constexpr const char *kFile = "fp16_nms_bitonic";
    const auto o0 = flat<std::int32_t>(out0, DType::Int32);
    const auto o1 = flat<std::int32_t>(out1, DType::Int32);
    const auto bx = flat<const float>(boxes, DType::Float32);
    const auto sc = flat<const std::uint16_t>(scores, DType::Float16);
    const auto ix = flat<const std::int32_t>(indices, DType::Int32);
    const auto mo = flat<const std::int32_t>(max_out_t, DType::Int32);
    if (!o0.ok || !o1.ok || !bx.ok || !sc.ok || !ix.ok || !mo.ok) return 7;
    const std::uint64_t N = dim(boxes, 2);
    if (o1.n == 0 || mo.n == 0 || iou_t.total_storage_elements() == 0 || thr_t.total_storage_elements() == 0 ||
        sc.n < N || ix.n < N) {
        NN_LOG_ERROR("%s:1015::ERROR:scores, indices or parameters hold fewer than %llu candidates\n", kFile,
                     static_cast<unsigned long long>(N));
        return 255;
    }
    for (std::uint64_t i = 0; i < N; ++i)
        if (ix[i] < 0 || 4 * (static_cast<std::uint64_t>(ix[i]) + 1) > bx.n) {
            NN_LOG_ERROR("%s:1016::ERROR:box index %d of candidate %llu outside the boxes\n", kFile, ix[i],
                         static_cast<unsigned long long>(i));
            return 255;
        }
    const std::uint32_t asked = truncated_uint(static_cast<float>(mo[0]));
    const auto max_out = static_cast<std::int64_t>(std::min<std::uint64_t>(asked, o0.n / 3));
    const float iou = real_param(iou_t), thr = real_param(thr_t);
    std::memset(o0.p, 0, static_cast<std::size_t>(max_out) * 12);
    std::int64_t kept = 0;
    if (max_out > 0 && N > 0) {
        std::vector<float> kept_boxes(static_cast<std::size_t>(4 * max_out));
        for (std::uint64_t i = 0; i < N; ++i) {
            const float s = half_value(sc[i]);
            if (thr > s) break;
            const std::int32_t j = ix[i];
            const float *a = bx.p + 4 * static_cast<std::size_t>(j);
            bool suppressed = false;
            for (std::int64_t k = kept - 1; k >= 0 && !suppressed; --k)
                suppressed = iou_exceeds(a, kept_boxes.data() + 4 * k, iou);
            if (suppressed) continue;
            std::copy_n(a, 4, kept_boxes.data() + 4 * kept);
            o0.p[3 * kept + 2] = j;
            if (++kept == max_out) break;
        }
    }
    o1[0] = static_cast<std::int32_t>(kept);
    if (kept > 0)
        for (std::int64_t r = kept; r < max_out; ++r)
            o0.p[3 * r + 2] = o0.p[3 * (kept - 1) + 2];
    return 0;
} catch (const std::bad_alloc &) {
    NN_LOG_ERROR("%s:1006::ERROR:out of memory for the kept boxes\n", "fp16_nms_bitonic");
    return 255;
}

} // namespace kxn::detection

namespace {

using T = Tensor;
constexpr kxn::OpImplDef kFp16BitonicNmsOps[] = {
    kxn::op_entry<kxn::ops::MultiImplOp<&kxn::detection::nms_fp16_one_batch_cls, 2, T, T, T, T, T, T, T, T>>(
        "v::nms_fp16_one_batch_cls", "nms_fp16_one_batch_cls@fi*2.ff.fe.fi.t*2.fi"),
};

} // namespace

KXN_OP_FILE("detection/fp16_nms_bitonic", kFp16BitonicNmsOps)
