// The fast multi-class suppression on half scores (float boxes): per anchor the best class of its window
// (or its K best classes in order), the anchors whose best score reaches the half-rounded threshold in order
// of score, one class-agnostic greedy suppression with the decaying threshold, and up to maxdet detections
// with their feature rows; scores written as float or as half bits. The single-class best is the fp16 depth
// arg-max kernel's: the first largest value, a NaN never winning (a window of NaN and -infinity only gives its
// first position).
//
// Host decisions: rows written and cleared are bounded by R = min(out0.w, out1.d, out2.d) (as the quantized
// forms bound them) and the count of single-class detections is min(kept, R); the best scores live on the
// heap rather than on the worker's stack; tensors smaller than the indexing needs and windows outside a row
// are refused with 255 before any write; an allocation failure answers 255. Kept as described: input 7
// ignored, the box-sharing mode of input 8 at exactly 0.0, rows after the last multi-class detection left.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "argmax/argmax.h"
#include "detection_tensors.h"
#include "fast_nms.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace kxn::detection {

namespace {

// Halves of single-class windows copied together for one arg-max call.
constexpr std::int64_t kWindowHalves = 8192;

} // namespace

// HalfOut: the scores output holds half bits (else float32).
template <bool HalfOut>
int non_max_suppression_impl_fast_fp(Tensor &out_boxes, Tensor &out_scores, Tensor &out_classes, Tensor &out_count,
                                     OutputList out_features, const Tensor &boxes, const Tensor &scores,
                                     const Tensor &iou_t, const Tensor &thr_t, const Tensor &p4_t, const Tensor &p5_t,
                                     const Tensor &p6_t, const Tensor & /*input 7, not read*/, const Tensor &p8_t,
                                     const Tensor &p9_t, const Tensor &p10_t, const Tensor &p11_t,
                                     InputList in_features) try {
    constexpr const char *kFile = "fp16_nms";
    const auto ob = flat<float>(out_boxes, DType::Float32);
    const auto os = flat<std::uint8_t>(out_scores, HalfOut ? DType::Float16 : DType::Float32);
    const auto oc = flat<std::int32_t>(out_classes, DType::Int32);
    const auto on = flat<std::int32_t>(out_count, DType::Int32);
    const auto in0 = flat<const float>(boxes, DType::Float32);
    const auto in1 = flat<const std::uint16_t>(scores, DType::Float16);
    const auto p2f = flat<const float>(iou_t, DType::Float32);
    const auto p3f = flat<const float>(thr_t, DType::Float32);
    if (!ob.ok || !os.ok || !oc.ok || !on.ok || !in0.ok || !in1.ok || !p2f.ok || !p3f.ok) return 7;
    const Tensor *scalars[] = {&p4_t, &p5_t, &p6_t, &p8_t, &p9_t, &p10_t, &p11_t};
    if (p2f.n == 0 || p3f.n == 0 || std::any_of(std::begin(scalars), std::end(scalars), [](const Tensor *t) {
            return t->total_storage_elements() == 0;
        })) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds no element\n", kFile);
        return 255;
    }
    const float iou = p2f[0];
    if (iou < 0.0f) {
        NN_LOG_ERROR("%s:125::ERROR:IOU threshold must be >=0\n", kFile);
        return 255;
    }
    if (p3f[0] < 0.0f) {
        NN_LOG_ERROR("%s:129::ERROR:Score threshold must be >=0\n", kFile);
        return 255;
    }
    const float t = half_value(float_to_fp16_rne(p3f[0]).bits);
    if (real_param(p10_t) > 0.0f) {
        NN_LOG_ERROR("%s:134::ERROR:Currently do not support soft nms\n", kFile);
        return 255;
    }
    if (in_features.size() != out_features.size()) {
        NN_LOG_ERROR("%s:145::ERROR:Must have same number of in/out features\n", kFile);
        return 255;
    }
    const std::int64_t C = static_cast<std::int64_t>(dim(scores, 3));
    const std::int32_t p11 = int_param(p11_t);
    const ClassWindow w = class_window(C, int_param(p4_t), int_param(p5_t), int_param(p6_t), p11);
    if (w.K <= 0) {
        NN_LOG_ERROR("%s:165::ERROR:FastNMS Expected at least 1 category per anchor\n", kFile);
        return 255;
    }
    const std::int64_t B = static_cast<std::int64_t>(dim(boxes, 1)), N = static_cast<std::int64_t>(dim(boxes, 2));
    if (p11 < 0 || w.off < 0) {
        NN_LOG_ERROR("%s:1011::ERROR:class window (skip %lld, exclude %d) outside the %lld classes\n", kFile,
                     static_cast<long long>(w.off), p11, static_cast<long long>(C));
        return 255;
    }
    if (B <= 0) return 0;
    const std::int64_t bd = static_cast<std::int64_t>(dim(boxes, 3)), aw = static_cast<std::int64_t>(dim(scores, 2));
    const std::int64_t ow = static_cast<std::int64_t>(dim(out_boxes, 2)),
                       od = static_cast<std::int64_t>(dim(out_boxes, 3));
    const std::int64_t d1 = static_cast<std::int64_t>(dim(out_scores, 3)),
                       maxdet = static_cast<std::int64_t>(dim(out_classes, 3));
    const std::int64_t R = std::min({ow, d1, maxdet});
    if (bd < 4 || N > aw || B * N * bd > static_cast<std::int64_t>(in0.n) ||
        B * aw * C > static_cast<std::int64_t>(in1.n) || (R > 0 && od < 4) ||
        (B - 1) * ow * od + R * od > static_cast<std::int64_t>(ob.n) ||
        (B - 1) * d1 + R > static_cast<std::int64_t>(os.n) || (B - 1) * maxdet + R > static_cast<std::int64_t>(oc.n) ||
        B > static_cast<std::int64_t>(on.n)) {
        NN_LOG_ERROR("%s:1012::ERROR:tensors too small for %lld batches of %lld anchors\n", kFile,
                     static_cast<long long>(B), static_cast<long long>(N));
        return 255;
    }
    const bool block_of_shared = real_param(p8_t) == 0.0f;
    const float eta = real_param(p9_t);
    std::vector<std::int32_t> class_data(static_cast<std::size_t>(w.K == 1 ? N + 32 : N * w.ceff));
    std::vector<float> best(static_cast<std::size_t>(N));
    std::vector<std::int32_t> anchors(static_cast<std::size_t>(N)), order(static_cast<std::size_t>(N)),
        kept(static_cast<std::size_t>(N));
    const auto put_score = [&](std::int64_t at, std::uint16_t bits) {
        if constexpr (HalfOut) {
            std::memcpy(os.p + 2 * at, &bits, 2);
        } else {
            const float v = half_value(bits);
            std::memcpy(os.p + 4 * at, &v, 4);
        }
    };
    // The single-class windows go to the depth arg-max kernel, which reads rows of their own length: whole
    // score rows when the window is the row, else the windows copied together a chunk of anchors at a time.
    const std::int64_t chunk = w.K == 1 && w.ceff != C ? std::max<std::int64_t>(1, kWindowHalves / w.ceff) : 0;
    std::vector<std::uint16_t> windows(static_cast<std::size_t>(std::min(chunk, N) * w.ceff));
    for (std::int64_t b = 0; b < B; ++b) {
        const std::uint16_t *rows = in1.p + b * aw * C;
        std::vector<std::uint16_t> best_bits(static_cast<std::size_t>(N));
        if (w.K == 1) {
            const std::uint16_t *first = rows + w.off + p11;
            if (chunk == 0) {
                argmax_depth_flat_fp16_vexa(class_data.data(), first, 1, 1, static_cast<std::int32_t>(N),
                                            static_cast<std::int32_t>(C));
            } else {
                for (std::int64_t a0 = 0; a0 < N; a0 += chunk) {
                    const std::int64_t na = std::min(chunk, N - a0);
                    for (std::int64_t i = 0; i < na; ++i)
                        std::copy_n(first + (a0 + i) * C, w.ceff, windows.data() + i * w.ceff);
                    argmax_depth_flat_fp16_vexa(class_data.data() + a0, windows.data(), 1, 1,
                                                static_cast<std::int32_t>(na), static_cast<std::int32_t>(w.ceff));
                }
            }
        }
        for (std::int64_t i = 0; i < N; ++i) {
            if (w.K == 1) {
                best_bits[i] = rows[i * C + w.off + p11 + class_data[i]];
            } else {
                const std::uint16_t *win = rows + i * C + w.off;
                std::int32_t *blk = class_data.data() + i * w.ceff;
                for (std::int64_t c = 0; c < w.ceff; ++c)
                    blk[c] = static_cast<std::int32_t>(c);
                std::partial_sort(blk, blk + w.K, blk + w.ceff, [win](std::int32_t x, std::int32_t y) {
                    return half_value(win[x]) > half_value(win[y]);
                });
                best_bits[i] = win[blk[0]];
            }
            best[i] = half_value(best_bits[i]);
        }
        std::int32_t count = 0;
        for (std::int64_t i = 0; i < N; ++i)
            if (best[i] >= t && !(best[i] == 0.0f && t == 0.0f)) anchors[count++] = static_cast<std::int32_t>(i);
        std::sort(anchors.begin(), anchors.begin() + count,
                  [&](std::int32_t x, std::int32_t y) { return best[x] > best[y]; });
        for (std::int32_t k = 0; k < count; ++k)
            order[k] = k;
        const float *batch_boxes = in0.p + b * N * bd;
        const std::int32_t Mk = select_fast_nms(batch_boxes, bd, iou, eta, kept.data(),
                                                static_cast<std::int32_t>(maxdet), anchors.data(), order.data(), count);
        const auto box_row = [&](std::int64_t m, std::int32_t a) {
            std::copy_n(batch_boxes + a * bd, 4, ob.p + (b * ow + m) * od);
        };
        std::int64_t written = Mk;
        if (w.K == 1) {
            const std::int64_t n = std::min<std::int64_t>(Mk, R);
            for (std::int64_t m = 0; m < R; ++m) {
                if (m < n) {
                    const std::int32_t a = kept[m];
                    box_row(m, a);
                    put_score(b * d1 + m, best_bits[a]);
                    oc.p[b * maxdet + m] = class_data[a];
                } else {
                    std::fill_n(ob.p + (b * ow + m) * od, 4, 0.0f);
                    put_score(b * d1 + m, 0);
                    oc.p[b * maxdet + m] = 0;
                }
            }
            written = n;
        } else {
            for (std::int64_t k = 0; k < Mk; ++k)
                for (std::int64_t j = 0; j < w.K; ++j) {
                    const std::int64_t m = k * w.K + j;
                    if (m >= R) break;
                    const std::int32_t a = kept[k];
                    const std::int64_t block = block_of_shared ? a / w.ceff : a;
                    const std::int32_t p = class_data[static_cast<std::size_t>(block * w.ceff + j)];
                    box_row(m, a);
                    oc.p[b * maxdet + m] = p;
                    put_score(b * d1 + m, rows[a * C + w.off + p]);
                }
        }
        on.p[b] = static_cast<std::int32_t>(written);
        copy_kept_features(in_features, out_features, b, kept.data(), Mk, w.K);
    }
    return 0;
} catch (const std::bad_alloc &) {
    NN_LOG_ERROR("%s:1006::ERROR:out of memory for the candidates\n", "fp16_nms");
    return 255;
}

// The DetectionOut form: scores first, then boxes.
template <bool HalfOut>
int detection_out_nms_impl_fast_fp(Tensor &out_scores, Tensor &out_boxes, Tensor &out_classes, Tensor &out_count,
                                   OutputList out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2,
                                   const Tensor &i3, const Tensor &i4, const Tensor &i5, const Tensor &i6,
                                   const Tensor &i7, const Tensor &i8, const Tensor &i9, const Tensor &i10,
                                   const Tensor &i11, InputList in_features) {
    return non_max_suppression_impl_fast_fp<HalfOut>(out_boxes, out_scores, out_classes, out_count, out_features, i0,
                                                     i1, i2, i3, i4, i5, i6, i7, i8, i9, i10, i11, in_features);
}

} // namespace kxn::detection

namespace {

using T = Tensor;
using Outs = kxn::Fixed<T, T, T, T>;
using Ins12 = kxn::Fixed<T, T, T, T, T, T, T, T, T, T, T, T>;
template <bool H>
using FpOp = kxn::VariadicOpOver<&kxn::detection::non_max_suppression_impl_fast_fp<H>, Outs, kxn::ListOf<T>, Ins12,
                                 kxn::ListOf<T>>;
template <bool H>
using FpOutOp = kxn::VariadicOpOver<&kxn::detection::detection_out_nms_impl_fast_fp<H>, Outs, kxn::ListOf<T>, Ins12,
                                    kxn::ListOf<T>>;

// MultiClassNms keeps its outputs in main memory with TCM scores, DetectionOut puts classes and counts in
// TCM then (each table's visible rows).
constexpr kxn::OpImplDef kFp16NmsOps[] = {
    kxn::op_entry<FpOp<false>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff*2.fi*2.t*.ff.fe.ff*2.t*9"),
    kxn::op_entry<FpOp<false>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff*2.fi*2.t*.ff.Fe.ff*2.t*9"),
    kxn::op_entry<FpOp<false>>("v::MultiClassNms.fast.tcm", "MultiClassNms.fast.tcm@ff*2.fi*2.t*.ff.Fe.ff*2.t*9"),
    kxn::op_entry<FpOp<true>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fe.fi*2.t*.ff.fe.ff*2.t*9"),
    kxn::op_entry<FpOp<true>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fe.fi*2.t*.ff.Fe.ff*2.t*9"),
    kxn::op_entry<FpOp<true>>("v::MultiClassNms.fast.tcm", "MultiClassNms.fast.tcm@ff.fe.fi*2.t*.ff.Fe.ff*2.t*9"),
    kxn::op_entry<FpOutOp<false>>("v::DetectionOut.NMS.fast", "DetectionOut.NMS.fast@ff*2.fi*2.t*.ff.fe.ff*2.fi.t*8"),
    kxn::op_entry<FpOutOp<false>>("v::DetectionOut.NMS.fast", "DetectionOut.NMS.fast@ff*2.Fi*2.t*.ff.Fe.ff*2.fi.t*8"),
    kxn::op_entry<FpOutOp<true>>("v::DetectionOut.NMS.fast", "DetectionOut.NMS.fast@fe.ff.fi*2.t*.ff.fe.ff*2.fi.t*8"),
    kxn::op_entry<FpOutOp<true>>("v::DetectionOut.NMS.fast", "DetectionOut.NMS.fast@fe.ff.Fi*2.t*.ff.Fe.ff*2.fi.t*8"),
    kxn::op_entry<FpOutOp<true>>("v::DetectionOut.NMS.fast.tcm",
                                 "DetectionOut.NMS.fast.tcm@fe.ff.Fi*2.t*.ff.Fe.ff*2.fi.t*8"),
};
static_assert(std::size(kFp16NmsOps) == 11);

} // namespace

KXN_OP_FILE("detection/fp16_nms", kFp16NmsOps)
