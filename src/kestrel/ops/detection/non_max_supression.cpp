// Regular multi-class suppression in one operator: per batch the candidates of every class are gathered
// from packed per-class score rows (dense scores, or per-class lists of a score filter), sorted, suppressed
// per class with a decaying IoU threshold under a per-class and a total cap, and the surviving boxes,
// scores, classes and counts written with copies of the matching rows of any number of feature tensors. The
// DetectionOut form lists its first two outputs the other way round.
//
// Host decisions where the graph's sizes would otherwise be trusted: a class_start past the class rows, a
// count row outside the counts tensor, packed scores, boxes or outputs smaller than the indexing needs, and
// a candidate whose box row lies outside its batch's boxes are refused with 255 before any output is
// written (every batch is gathered and selected first); class counts are held to [0, E]; scores and classes
// are written for rows below min(R, M), the room each batch has in them; a feature row past the input
// feature's rows is written as zeros; an allocation failure answers 255.

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "bbox_utils.h"
#include "detection_tensors.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace kxn::detection {

namespace {

constexpr const char *kFile = "non_max_supression";
constexpr int kRefused = 255, kUnsupported = 7;

using Features = vector_view<Tensor const *const>;
using FeatureOuts = vector_view<const TensorPtr>;

template <Score S> constexpr DType score_type() {
    if constexpr (S == Score::u8) return DType::QUInt8;
    if constexpr (S == Score::u16) return DType::QUInt16;
    if constexpr (S == Score::f32) return DType::Float32;
    return DType::Float16;
}

// The score threshold in the compared domain: quantized thresholds as their real value truncated to an
// unsigned code, half thresholds as the half's value.
template <Score S> typename ScoreTraits<S>::compared score_threshold(const Tensor &t) {
    if constexpr (S == Score::u8 || S == Score::u16) {
        return truncated_uint(real_param(t));
    } else {
        const auto h = flat<const std::uint16_t>(t, DType::Float16);
        return h.ok && h.n > 0 ? half_value(h[0]) : real_param(t);
    }
}

// One batch's selection, kept until every batch is known to be writable.
struct BatchResult {
    std::vector<DetectionCandidate> selected;
};

} // namespace

// The regular suppression over all batches; FC: classes and counts are float32.
template <Score S, bool FC>
int non_max_suppression_impl_reg(Tensor &out_boxes, Tensor &out_scores, Tensor &out_classes, Tensor &out_count,
                                 FeatureOuts out_features, const Tensor &boxes, const Tensor &packed_scores,
                                 const Tensor &class_counts, const Tensor &dense_scores, const Tensor &iou_threshold,
                                 const Tensor &score_threshold_t, const Tensor &detections_per_class,
                                 const Tensor &keep_class_ids, const Tensor &background_class,
                                 const Tensor &include_background, const Tensor &shared_boxes,
                                 const Tensor &threshold_decay, const Tensor &soft_nms_sigma,
                                 const Tensor &class_start_t, const Tensor &count_row_t, Features in_features) try {
    const auto ob = flat<float>(out_boxes, DType::Float32);
    const auto os = flat<std::uint8_t>(out_scores, score_type<S>());
    constexpr DType class_types = FC ? DType::Float32 : DType::Int32;
    const auto oc = flat<std::int32_t>(out_classes, class_types);
    const auto on = flat<std::int32_t>(out_count, class_types);
    const auto bx = flat<const float>(boxes, DType::Float32);
    const auto ps = flat<const std::int32_t>(packed_scores, DType::QInt32, DType::Int32);
    const auto cc = flat<const std::int32_t>(class_counts, DType::Int32);
    const auto dn = flat<const std::int32_t>(dense_scores, DType::Int32);
    const auto io = flat<const float>(iou_threshold, DType::Float32);
    if (!ob.ok || !os.ok || !oc.ok || !on.ok || !bx.ok || !ps.ok || !cc.ok || !dn.ok || !io.ok) return kUnsupported;
    const Tensor *scalars[] = {&score_threshold_t,  &detections_per_class, &keep_class_ids,  &background_class,
                               &include_background, &shared_boxes,         &threshold_decay, &soft_nms_sigma,
                               &class_start_t,      &count_row_t};
    if (dn.n == 0 || io.n == 0 || std::any_of(std::begin(scalars), std::end(scalars), [](const Tensor *t) {
            return t->total_storage_elements() == 0;
        })) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds no element\n", kFile);
        return kRefused;
    }

    const std::int64_t M = static_cast<std::int64_t>(dim(out_classes, 3));
    if (M < 0) {
        NN_LOG_ERROR("%s:773::ERROR:Max detections must be >= 0\n", kFile);
        return kRefused;
    }
    const float iou = io[0];
    if (iou < 0.0f) {
        NN_LOG_ERROR("%s:777::ERROR:IOU threshold must be >=0\n", kFile);
        return kRefused;
    }
    const std::int32_t per_class_param = int_param(detections_per_class);
    const std::int32_t keep_ids = int_param(keep_class_ids);
    const std::int32_t bg = int_param(background_class);
    const float include_bg = real_param(include_background);
    const float shared = real_param(shared_boxes);
    const float decay = real_param(threshold_decay);
    const float sigma = real_param(soft_nms_sigma);
    const std::int32_t count_row = int_param(count_row_t);
    const bool dense = dn[0] != 0;
    const auto threshold = score_threshold<S>(score_threshold_t);
    if (in_features.size() != out_features.size()) {
        NN_LOG_ERROR("%s:796::ERROR:Must have same number of in/out features\n", kFile);
        return kRefused;
    }
    const std::int32_t class_start = int_param(class_start_t);
    if (!(per_class_param > 0 || per_class_param == -1)) {
        NN_LOG_ERROR("%s:808::ERROR:RegularNMS: Expected at least 1 detection per class\n", kFile);
        return kRefused;
    }
    const std::int64_t B = static_cast<std::int64_t>(dim(boxes, 1));
    if (B <= 0) return 0;

    // Where the graph's data must reach, checked before anything is written.
    const std::int64_t rows = static_cast<std::int64_t>(dim(packed_scores, 2));
    const std::int64_t E = static_cast<std::int64_t>(dim(packed_scores, 3));
    const std::int64_t R = static_cast<std::int64_t>(dim(out_boxes, 2));
    const std::int64_t box_block = static_cast<std::int64_t>(dim(boxes, 2) * dim(boxes, 3));
    const std::int64_t box_rows = box_block / 4;
    const std::int64_t out_block = static_cast<std::int64_t>(dim(out_boxes, 2) * dim(out_boxes, 3));
    const std::int64_t written = std::min(R, M);
    const std::int64_t count_stride = static_cast<std::int64_t>(dim(class_counts, 3));
    if (class_start < 0 || class_start > rows || E > 0x7FFFFFFF || rows * E * B > static_cast<std::int64_t>(ps.n) ||
        box_block * B > static_cast<std::int64_t>(bx.n)) {
        NN_LOG_ERROR("%s:1002::ERROR:class_start %d outside the %lld class rows, or scores or boxes too small\n", kFile,
                     class_start, static_cast<long long>(rows));
        return kRefused;
    }
    const auto C = static_cast<std::int32_t>(rows - class_start);
    if (!dense) {
        const std::int64_t last_row = count_row == -1 ? B - 1 : count_row;
        if (count_row < -1 || class_start + C > count_stride ||
            last_row * count_stride + class_start + C > static_cast<std::int64_t>(cc.n)) {
            NN_LOG_ERROR("%s:1003::ERROR:count row %d outside the class counts\n", kFile, count_row);
            return kRefused;
        }
    }
    const std::size_t score_bytes = S == Score::u8 ? 1 : (S == Score::f32 ? 4 : 2);
    if ((B - 1) * out_block + 4 * R > static_cast<std::int64_t>(ob.n) ||
        (B - 1) * M + written > static_cast<std::int64_t>(os.n) ||
        (B - 1) * M + written > static_cast<std::int64_t>(oc.n) || B > static_cast<std::int64_t>(on.n)) {
        NN_LOG_ERROR("%s:1004::ERROR:outputs too small for %lld batches of %lld detections\n", kFile,
                     static_cast<long long>(B), static_cast<long long>(R));
        return kRefused;
    }

    const std::int32_t L =
        per_class_param == -1 ? static_cast<std::int32_t>(std::min<std::int64_t>(R, 0x7FFFFFFF)) : per_class_param;
    const std::int32_t off = keep_ids == 0 ? bg + 1 : 0;
    const bool per_class_boxes = shared == 0.0f;

    std::vector<BatchResult> results(static_cast<std::size_t>(B));
    std::vector<DetectionCandidate> cands;
    std::vector<std::int32_t> counters(static_cast<std::size_t>(C));
    for (std::int64_t b = 0; b < B; ++b) {
        const std::int64_t crow = count_row == -1 ? b : count_row;
        GatherArgs<S> g{ps.p + (b * rows + class_start) * E,
                        C,
                        static_cast<std::int32_t>(E),
                        dense,
                        dense ? nullptr : cc.p + crow * count_stride + class_start,
                        threshold,
                        bg,
                        include_bg,
                        sigma};
        const int n = gather_regular_candidates<S>(g, cands);
        if (n < 0) cands.clear();
        for (const DetectionCandidate &c : cands) {
            const std::int64_t out_row = per_class_boxes ? std::int64_t(c.box) * C + c.cls : c.box;
            if (c.box < 0 || c.box >= box_rows || out_row >= box_rows) {
                NN_LOG_ERROR("%s:1005::ERROR:box %d of class %d outside the %lld boxes of batch %lld\n", kFile, c.box,
                             c.cls, static_cast<long long>(box_rows), static_cast<long long>(b));
                return kRefused;
            }
        }
        std::fill(counters.begin(), counters.end(), 0);
        auto &sel = results[static_cast<std::size_t>(b)].selected;
        sel.resize(static_cast<std::size_t>(std::min<std::int64_t>(M, static_cast<std::int64_t>(cands.size()))));
        const SelectArgs a{
            bx.p + b * box_block, iou, decay, L, static_cast<std::int32_t>(std::min<std::int64_t>(M, 0x7FFFFFFF)),
            counters.data()};
        sel.resize(static_cast<std::size_t>(select_regular_nms(cands.data(), cands.size(), a, sel.data())));
    }

    for (std::int64_t b = 0; b < B; ++b) {
        const auto &sel = results[static_cast<std::size_t>(b)].selected;
        const auto n = static_cast<std::int64_t>(sel.size());
        const float *src_boxes = bx.p + b * box_block;
        float *dst_boxes = ob.p + b * out_block;
        for (std::int64_t r = 0; r < R; ++r) {
            float *d = dst_boxes + 4 * r;
            if (r < n) {
                const DetectionCandidate &c = sel[static_cast<std::size_t>(r)];
                const std::int64_t row = per_class_boxes ? std::int64_t(c.box) * C + c.cls : c.box;
                std::copy_n(src_boxes + 4 * row, 4, d);
            } else {
                std::fill_n(d, 4, 0.0f);
            }
            if (r >= written) continue;
            const std::int64_t at = b * M + r;
            const std::int32_t cls = r < n ? sel[static_cast<std::size_t>(r)].cls - off : 0;
            if constexpr (FC) {
                const float v = static_cast<float>(cls);
                std::memcpy(&oc.p[at], &v, 4);
            } else {
                oc.p[at] = cls;
            }
            std::uint8_t *sd = os.p + at * static_cast<std::int64_t>(score_bytes);
            if (r < n)
                std::memcpy(sd, sel[static_cast<std::size_t>(r)].score, score_bytes);
            else
                std::memset(sd, 0, score_bytes);
        }
        if constexpr (FC) {
            const float v = static_cast<float>(n);
            std::memcpy(&on.p[b], &v, 4);
        } else {
            on.p[b] = static_cast<std::int32_t>(n);
        }
        const std::int32_t div = per_class_boxes ? 1 : C;
        copy_selected_features(in_features, out_features, static_cast<long>(b),
                               static_cast<std::int32_t>(std::min(n, R)), [&](std::int32_t r) -> long {
                                   const DetectionCandidate &c = sel[static_cast<std::size_t>(r)];
                                   return (static_cast<long>(c.box) * C + c.cls + off) / div;
                               });
    }
    return 0;
} catch (const std::bad_alloc &) {
    NN_LOG_ERROR("%s:1006::ERROR:out of memory for the candidates\n", kFile);
    return kRefused;
}

// The DetectionOut form: scores first, then boxes.
template <Score S, bool FC>
int detection_out_nms_impl_reg(Tensor &out_scores, Tensor &out_boxes, Tensor &out_classes, Tensor &out_count,
                               FeatureOuts out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2,
                               const Tensor &i3, const Tensor &i4, const Tensor &i5, const Tensor &i6, const Tensor &i7,
                               const Tensor &i8, const Tensor &i9, const Tensor &i10, const Tensor &i11,
                               const Tensor &i12, const Tensor &i13, const Tensor &i14, Features in_features) {
    return non_max_suppression_impl_reg<S, FC>(out_boxes, out_scores, out_classes, out_count, out_features, i0, i1, i2,
                                               i3, i4, i5, i6, i7, i8, i9, i10, i11, i12, i13, i14, in_features);
}

} // namespace kxn::detection

namespace {

using kxn::detection::Score;
using T = Tensor;
using Outs = kxn::Fixed<T, T, T, T>;
using Ins15 = kxn::Fixed<T, T, T, T, T, T, T, T, T, T, T, T, T, T, T>;
template <Score S, bool FC>
using RegOp = kxn::VariadicOpOver<&kxn::detection::non_max_suppression_impl_reg<S, FC>, Outs, kxn::ListOf<T>, Ins15,
                                  kxn::ListOf<T>>;
template <Score S, bool FC>
using RegOutOp = kxn::VariadicOpOver<&kxn::detection::detection_out_nms_impl_reg<S, FC>, Outs, kxn::ListOf<T>, Ins15,
                                     kxn::ListOf<T>>;

// The operand tensor types of every key are fixed by the key; the implementations check the element types
// they address raw. Where memory letters were not recoverable from the record, each table follows its own
// visible rows: the MultiClassNms forms keep the class and count outputs in TCM when the packed scores
// are, the DetectionOut ".tcm" forms always.
constexpr kxn::OpImplDef kRegularNmsOps[] = {
    // MultiClassNms: 6 implementations, 17 registrations.
    kxn::op_entry<RegOp<Score::u8, false>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fB.fi*2.t*.ff.fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, false>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fB.Fi*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, false>>("v::MultiClassNms.reg.tcm",
                                           "MultiClassNms.reg.tcm@ff.fB.Fi*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, true>>("v::MultiClassNms.reg",
                                          "MultiClassNms.reg@ff.fB.ff*2.t*.ff.fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, true>>("v::MultiClassNms.reg",
                                          "MultiClassNms.reg@ff.fB.Ff*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, true>>("v::MultiClassNms.reg.tcm",
                                          "MultiClassNms.reg.tcm@ff.fB.Ff*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fH.fi*2.t*.ff.fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fH.Fi*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, false>>("v::MultiClassNms.reg.tcm",
                                            "MultiClassNms.reg.tcm@ff.fH.Fi*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, true>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fH.ff*2.t*.ff.fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, true>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fH.Ff*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, true>>("v::MultiClassNms.reg.tcm",
                                           "MultiClassNms.reg.tcm@ff.fH.Ff*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::f32, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f32, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f32, false>>("v::MultiClassNms.reg.tcm",
                                            "MultiClassNms.reg.tcm@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fe.fi*2.t*.ff.fi*3.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fe.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*10"),
    // DetectionOut: 8 implementations, 23 registrations.
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fB.ff.fi*2.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fB.ff.Fi*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg.tcm",
                                              "DetectionOut.NMS.reg.tcm@fB.ff.Fi*2.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg.tcm",
                                              "DetectionOut.NMS.reg.tcm@fB.ff.Fi*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg",
                                             "DetectionOut.NMS.reg@fB.ff*3.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg",
                                             "DetectionOut.NMS.reg@fB.ff.Ff*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg.tcm",
                                             "DetectionOut.NMS.reg.tcm@fB.ff.Ff*2.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg.tcm",
                                             "DetectionOut.NMS.reg.tcm@fB.ff.Ff*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fH.ff.fi*2.t*.ff.fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@fH.ff.Fi*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, true>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fH.ff*3.t*.ff.fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, true>>("v::DetectionOut.NMS.reg.tcm",
                                              "DetectionOut.NMS.reg.tcm@fH.ff.Ff*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    // The two rows whose tensor types are the TCM ones.
    kxn::op_entry<RegOutOp<Score::u16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fH.ff.Fi*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, true>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fH.ff.Ff*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@ff*2.fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@ff*2.Fi*2.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fe.ff.fi*2.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fe.ff.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fe.ff.fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@fe.ff.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
};
// Fourteen implementations serve these 40 registrations.
static_assert(std::size(kRegularNmsOps) == 17 + 23);

} // namespace

KXN_OP_FILE("detection/non_max_supression", kRegularNmsOps)
