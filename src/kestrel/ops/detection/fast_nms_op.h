/*
 * Four thin entry templates lead into one body, fast_nms, and differ only in output order and in
 * whether candidates are computed or supplied. Without a FastPost the score threshold is quantized
 * and fast_candidates fills local vectors; with one, the supplied tensors are validated and read
 * in place. Either way the same three pointers (class data, anchors, order) go to select_fast_nms,
 * and its kept list drives the box, score, class, count and feature writes. The size and index
 * checks come before the first output write, and the batch loop indexes without checking again.
 * The working vectors are reused from batch to batch and end with the call.
 */
#ifndef KXN_OPS_DETECTION_FAST_NMS_OP_H
#define KXN_OPS_DETECTION_FAST_NMS_OP_H

// The fast multi-class suppression operators: per batch the best class (or the score-ordered classes) of
// every anchor, the anchors that pass the threshold in order of score, one greedy suppression over all of
// them whatever their class, and up to maxdet detections with their feature rows.
//
// Host decisions: the checks of every size and window the graph gives answer 255 before any write (a
// negative excluded-class count or a last skipped class below -1 would move the window outside a row);
// unequal feature lists log the mismatch per batch and pair the first min(#in, #out), read within the input's
// dims (rows, columns past them give 0); an allocation failure answers 255. Kept as described: the
// box-sharing mode of input 8 at exactly 0.0, input 7 read and ignored, and the rows after the last
// multi-class detection left as they were.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "detection_tensors.h"
#include "element_access.h"
#include "fast_nms.h"
#include "kxn/log.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace kxn::detection {

// Where the post-processing forms take the select's work: class data, candidate rows and counts.
struct FastPost {
    // Int32 in both FC variants. Per batch, candidates holds the anchors in its first row and, one
    // row length later, the order: positions into that first row, not anchors. class_data has the
    // layout that fast_candidates produces for the same window.
    const Tensor *class_data, *candidates, *count;
};
// The lines of the checks of the whole and the post-processing forms.
struct FastLines {
    // Printed in the log messages only; no decision depends on these values.
    int maxdet, iou, soft, classes;
};

// Code: std::uint8_t or std::uint16_t; FC: classes and counts as float32. thr_t is null and post set in
// the post-processing forms.
template <typename Code, bool FC>
int fast_nms(const FastLines &lines, const FastPost *post, Tensor &out_boxes, Tensor &out_scores, Tensor &out_classes,
             Tensor &out_count, OutputList out_features, const Tensor &boxes, const Tensor &scores, const Tensor &iou_t,
             const Tensor *thr_t, const Tensor &p4_t, const Tensor &p5_t, const Tensor &p6_t, const Tensor &p8_t,
             const Tensor &p9_t, const Tensor &p10_t, const Tensor &p11_t, InputList in_features) try {
    constexpr const char *kFile = "non_max_supression";
    // 7 answers an element type that this instantiation does not take, 255 a refused size,
    // parameter or failed allocation.
    constexpr int kRefused = 255, kUnsupported = 7;
    constexpr bool wide = sizeof(Code) == 2;
    constexpr DType code_type = wide ? DType::QUInt16 : DType::QUInt8;
    constexpr std::int64_t top = wide ? 65535 : 255;
    constexpr DType class_type = FC ? DType::Float32 : DType::Int32;
    const auto ob = flat<float>(out_boxes, DType::Float32);
    const auto os = flat<Code>(out_scores, code_type);
    // Classes and counts are viewed as 32-bit words even when the tensor is Float32; with FC the
    // float's bits are copied into the word, so a plain integer assignment there would store a
    // wrong value.
    const auto oc = flat<std::int32_t>(out_classes, class_type);
    const auto on = flat<std::int32_t>(out_count, class_type);
    const auto in0 = flat<const float>(boxes, DType::Float32);
    const auto in1 = flat<const Code>(scores, code_type);
    const auto p2f = flat<const float>(iou_t, DType::Float32);
    // The post-processing forms have no threshold, so a one-element placeholder passes the type
    // and emptiness checks below. Its null pointer is never read, because p3f[0] is used only when
    // thr_t is set.
    const auto p3f = thr_t != nullptr ? flat<const float>(*thr_t, DType::Float32) : Flat<const float>{nullptr, 1, true};
    if (!ob.ok || !os.ok || !oc.ok || !on.ok || !in0.ok || !in1.ok || !p2f.ok || !p3f.ok) return kUnsupported;
    // These are read at their origin later, so each must hold at least one element. Input 7 of the
    // whole form is not among them and may be empty.
    const Tensor *scalars[] = {&p4_t, &p5_t, &p6_t, &p8_t, &p9_t, &p10_t, &p11_t};
    if (p2f.n == 0 || p3f.n == 0 || std::any_of(std::begin(scalars), std::end(scalars), [](const Tensor *t) {
            return t->total_storage_elements() == 0;
        })) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds no element\n", kFile);
        return kRefused;
    }
    // The detection limit is the depth of the class output, not a parameter. The narrowing to
    // int32 turns a dimension of 2^31 or more negative, which the next check refuses.
    const std::int64_t maxdet = static_cast<std::int32_t>(dim(out_classes, 3));
    if (maxdet < 0) {
        NN_LOG_ERROR("%s:%d::ERROR:Max detections must be >= 0\n", kFile, lines.maxdet);
        return kRefused;
    }
    const float iou = p2f[0];
    if (iou < 0.0f) {
        NN_LOG_ERROR("%s:%d::ERROR:IOU threshold must be >=0\n", kFile, lines.iou);
        return kRefused;
    }
    std::uint32_t qt = 0;
    if (thr_t != nullptr) {
        const DTypeScaleOffset q = scores.get_dtype_intfc();
        const float x = std::roundf(p3f[0] / q.scale + static_cast<float>(q.offset));
        // The threshold moves into the scores' code domain, so candidates are compared as
        // integers. With scale 0.00390625, offset 0 and threshold 0.5, x is 128 and codes from 128
        // up pass. The negated comparison sends NaN to 0 along with negative values, and the clamp
        // to top keeps the conversion to an integer defined.
        qt = static_cast<std::uint32_t>(!(x > 0.0f) ? 0 : (x >= float(top) ? top : std::int64_t(x)));
    }
    if (real_param(p10_t) > 0.0f) {
        NN_LOG_ERROR("%s:%d::ERROR:Currently do not support soft nms\n", kFile, lines.soft);
        return kRefused;
    }
    const std::int64_t C = static_cast<std::int64_t>(dim(scores, 3));
    const std::int32_t p11 = int_param(p11_t);
    // For example, C = 91 with p4 = -1, p5 = 0, p6 = 0 and p11 = 1 skips class 0 and drops one at
    // the end: off = 1, ceff = 91 - 1 - 1 = 89 and K = min(89, 90) = 89.
    const ClassWindow w = class_window(C, int_param(p4_t), int_param(p5_t), int_param(p6_t), p11);
    // K never exceeds ceff, so passing this check also makes ceff at least 1, which the divisions
    // by ceff further down need.
    if (w.K <= 0) {
        NN_LOG_ERROR("%s:%d::ERROR:FastNMS: Expected at least 1 category per anchor\n", kFile, lines.classes);
        return kRefused;
    }
    const std::int64_t B = static_cast<std::int64_t>(dim(boxes, 1)), N = static_cast<std::int64_t>(dim(boxes, 2));
    const std::int64_t bd = static_cast<std::int64_t>(dim(boxes, 3));
    const std::int64_t aw = static_cast<std::int64_t>(dim(scores, 2));
    const std::int64_t ow = static_cast<std::int64_t>(dim(out_boxes, 2)),
                       od = static_cast<std::int64_t>(dim(out_boxes, 3));
    const std::int64_t d1 = static_cast<std::int64_t>(dim(out_scores, 3));
    // R is the number of rows per batch that the class, score and box outputs can all hold; no
    // box, score or class row at or past R is written.
    const std::int64_t R = std::min({maxdet, d1, ow});
    // The cap on ceff comes from the packing: a class position shares a 32-bit word with the score
    // code, leaving 24 bits beside an 8-bit code and 16 beside a 16-bit one.
    if (p11 < 0 || w.off < 0 || w.ceff > (wide ? 65536 : (1 << 24))) {
        NN_LOG_ERROR("%s:1011::ERROR:class window (skip %lld, exclude %d) outside the %lld classes\n", kFile,
                     static_cast<long long>(w.off), p11, static_cast<long long>(C));
        return kRefused;
    }
    // No batches is a success that writes nothing, not even a count.
    if (B <= 0) return 0;
    // Batches are a full stride apart, but the last one needs only its first R rows. With B = 2,
    // ow = 100, od = 4 and R = 50 the box output must hold 400 + 200 = 600 floats. The score rows
    // may cover more anchors than the boxes (aw >= N), never fewer.
    if (bd < 4 || N > aw || B * N * bd > static_cast<std::int64_t>(in0.n) ||
        B * aw * C > static_cast<std::int64_t>(in1.n) || (R > 0 && od < 4) ||
        (B - 1) * ow * od + R * od > static_cast<std::int64_t>(ob.n) ||
        (B - 1) * d1 + R > static_cast<std::int64_t>(os.n) || (B - 1) * maxdet + R > static_cast<std::int64_t>(oc.n) ||
        B > static_cast<std::int64_t>(on.n)) {
        NN_LOG_ERROR("%s:1012::ERROR:tensors too small for %lld batches of %lld anchors\n", kFile,
                     static_cast<long long>(B), static_cast<long long>(N));
        return kRefused;
    }
    // The select's work: class data, candidate rows and counts inside their tensors and naming anchors, list
    // positions and window positions that exist.
    Flat<const std::int32_t> pc, pl, pn;
    std::int64_t pcd = 0, plw = 0, pld = 0;
    if (post != nullptr) {
        pc = flat<const std::int32_t>(*post->class_data, DType::Int32);
        pl = flat<const std::int32_t>(*post->candidates, DType::Int32);
        pn = flat<const std::int32_t>(*post->count, DType::Int32);
        if (!pc.ok || !pl.ok || !pn.ok) return kUnsupported;
        pcd = static_cast<std::int64_t>(dim(*post->class_data, 3));
        plw = static_cast<std::int64_t>(dim(*post->candidates, 2));
        pld = static_cast<std::int64_t>(dim(*post->candidates, 3));
        // Words of class data used per batch: one packed word per anchor when K is 1, otherwise
        // ceff ordered positions per anchor. The tensor's own stride, pcd, may be larger.
        const std::int64_t block = w.K == 1 ? N : N * w.ceff;
        // At least two candidate rows are needed, since the order is read from the second.
        bool ok = pcd >= block && (B - 1) * pcd + block <= static_cast<std::int64_t>(pc.n) && plw >= 2 &&
                  B * plw * pld <= static_cast<std::int64_t>(pl.n) && B <= static_cast<std::int64_t>(pn.n);
        for (std::int64_t b = 0; ok && b < B; ++b) {
            const std::int64_t n = pn[static_cast<std::size_t>(b)];
            // The bound by N also protects kept, which has N entries and receives at most one per
            // candidate.
            ok = n >= 0 && n <= N && n <= pld;
            const std::int32_t *list = pl.p + b * plw * pld;
            for (std::int64_t i = 0; ok && i < n; ++i) {
                const std::int64_t a = list[i], o = list[pld + i];
                // The order entry is held below n, not just below the row length, so it can only
                // lead to an anchor that this loop has checked.
                ok = a >= 0 && a < N && o >= 0 && o < n;
                if (!ok) break;
                const std::int32_t *cd = pc.p + b * pcd;
                if (w.K == 1) {
                    // The low bits carry the class position and the high bits the score code; only
                    // the position needs a range check.
                    ok = (static_cast<std::uint32_t>(cd[a]) & (wide ? 0xFFFFu : 0xFFFFFFu)) < w.ceff;
                } else {
                    for (std::int64_t j = 0; ok && j < w.ceff; ++j) {
                        // This block choice must stay the same as the one in the output loop, or
                        // the positions checked here would not be the ones used there.
                        const std::int64_t blk = real_param(p8_t) == 0.0f ? a / w.ceff : a;
                        const std::int64_t pos = cd[blk * w.ceff + j];
                        ok = pos >= 0 && pos < w.ceff;
                    }
                }
            }
        }
        if (!ok) {
            NN_LOG_ERROR("%s:1013::ERROR:class data, candidates or counts outside their tensors\n", kFile);
            return kRefused;
        }
    }
    // Only a value equal to 0.0 turns sharing on. Anchor a then reads class block a / ceff: with
    // ceff = 90, anchor 185 uses block 2.
    const bool block_of_shared = real_param(p8_t) == 0.0f;
    const float eta = real_param(p9_t);

    // The post-processing forms leave this empty because they read class data straight from the
    // input tensor.
    std::vector<std::int32_t> class_data(post != nullptr ? 0
                                                         : static_cast<std::size_t>(w.K == 1 ? N + 32 : N * w.ceff));
    std::vector<Code> best(static_cast<std::size_t>(N)), codes(static_cast<std::size_t>(N));
    std::vector<std::int32_t> anchors(static_cast<std::size_t>(N)), order(static_cast<std::size_t>(N)),
        kept(static_cast<std::size_t>(N));
    FastScratch scratch;
    // Stores a class in the output's own type: class 3 becomes the word 3, or with FC the bits of
    // 3.0f.
    const auto put_class = [&](std::int64_t at, std::int32_t c) {
        if constexpr (FC) {
            const float v = static_cast<float>(c);
            std::memcpy(&oc.p[at], &v, 4);
        } else {
            oc.p[at] = c;
        }
    };
    for (std::int64_t b = 0; b < B; ++b) {
        // The stride is aw, the scores' anchor dimension, which can exceed N.
        const Code *rows = in1.p + b * aw * C;
        const std::int32_t *cdata = class_data.data();
        const std::int32_t *cand = anchors.data(), *cand_order = order.data();
        std::int32_t count = 0;
        if (post == nullptr) {
            count = fast_candidates<Code>(rows, N, C, w, p11, qt, class_data.data(), best.data(), anchors.data(),
                                          codes.data(), order.data(), scratch);
        } else {
            cdata = pc.p + b * pcd;
            cand = pl.p + b * plw * pld;
            cand_order = cand + pld;
            count = pn[static_cast<std::size_t>(b)];
            // Recovers each anchor's best score from the packed word: 0xC8000005 in the 8-bit form
            // gives code 200 for class 5. With K above 1 the scores are read from the rows
            // instead, so best is not needed.
            if (w.K == 1)
                for (std::int64_t a = 0; a < N; ++a)
                    best[a] = static_cast<Code>(static_cast<std::uint32_t>(cdata[a]) >> (wide ? 16 : 24));
        }
        const float *batch_boxes = in0.p + b * N * bd;
        // Candidates must arrive in descending score order, since an earlier kept anchor
        // suppresses later ones. Mk is at most the smaller of maxdet and count.
        const std::int32_t Mk = select_fast_nms(batch_boxes, bd, iou, eta, kept.data(),
                                                static_cast<std::int32_t>(maxdet), cand, cand_order, count);
        const auto box_row = [&](std::int64_t m, std::int32_t a) {
            std::copy_n(batch_boxes + a * bd, 4, ob.p + (b * ow + m) * od);
        };
        std::int64_t written_count = Mk;
        if (w.K == 1) {
            // The single-class form clears the unused rows up to R and reports n, the rows it
            // really filled.
            const std::int64_t n = std::min<std::int64_t>(Mk, R);
            for (std::int64_t m = 0; m < R; ++m) {
                if (m < n) {
                    const std::int32_t a = kept[m];
                    box_row(m, a);
                    os.p[b * d1 + m] = best[a];
                    put_class(b * maxdet + m, static_cast<std::int32_t>(static_cast<std::uint32_t>(cdata[a]) &
                                                                        (wide ? 0xFFFFu : 0xFFFFFFu)));
                } else {
                    std::fill_n(ob.p + (b * ow + m) * od, 4, 0.0f);
                    os.p[b * d1 + m] = 0;
                    put_class(b * maxdet + m, 0);
                }
            }
            written_count = n;
        } else {
            // Each kept anchor takes K consecutive rows, one per class in score order, all with
            // the same box. The reported count stays Mk, the number of kept anchors: with Mk = 3,
            // K = 2 and R = 5, rows 0 to 4 are written and the count is 3.
            for (std::int64_t k = 0; k < Mk; ++k)
                for (std::int64_t j = 0; j < w.K; ++j) {
                    const std::int64_t m = k * w.K + j;
                    // This leaves only the inner loop; later anchors start at a still larger m and
                    // stop at once.
                    if (m >= R) break;
                    const std::int32_t a = kept[k];
                    const std::int64_t block = block_of_shared ? a / w.ceff : a;
                    const std::int32_t p = cdata[static_cast<std::size_t>(block * w.ceff + j)];
                    box_row(m, a);
                    put_class(b * maxdet + m, p);
                    // p counts from the start of the window, so the score column is off + p while
                    // the class is reported as p. With off = 1 and p = 4, class 4 carries the
                    // score of column 5.
                    os.p[b * d1 + m] = rows[a * C + w.off + p];
                }
        }
        if constexpr (FC) {
            const float v = static_cast<float>(written_count);
            std::memcpy(&on.p[b], &v, 4);
        } else {
            on.p[b] = static_cast<std::int32_t>(written_count);
        }
        // Features: every element of the batch cleared, then the kept anchors' rows copied.
        if (in_features.size() != out_features.size())
            NN_LOG_ERROR("%s:138::ERROR:Must have same number of in/out features\n", kFile);
        // Takes Mk rather than the row count clipped to R, because the feature outputs have their
        // own row dimension and are bounded by it inside.
        copy_kept_features(in_features, out_features, b, kept.data(), Mk, w.K);
    }
    return 0;
} catch (const std::bad_alloc &) {
    // kFile is out of scope in this handler, so the name is spelled out. The ordering scratch
    // grows inside the batch loop, so earlier batches may already be written when this is reached.
    NN_LOG_ERROR("%s:1006::ERROR:out of memory for the candidates\n", "non_max_supression");
    return 255;
}

constexpr FastLines kWholeLines{288, 292, 305, 326}, kPostLines{421, 425, 430, 452};

template <typename Code, bool FC>
int non_max_suppression_impl_fast(Tensor &out_boxes, Tensor &out_scores, Tensor &out_classes, Tensor &out_count,
                                  OutputList out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2,
                                  const Tensor &i3, const Tensor &i4, const Tensor &i5, const Tensor &i6,
                                  const Tensor & /*input 7, not read*/, const Tensor &i8, const Tensor &i9,
                                  const Tensor &i10, const Tensor &i11, InputList in_features) {
    // A null FastPost together with a real threshold selects the path that computes its own
    // candidates.
    return fast_nms<Code, FC>(kWholeLines, nullptr, out_boxes, out_scores, out_classes, out_count, out_features, i0, i1,
                              i2, &i3, i4, i5, i6, i8, i9, i10, i11, in_features);
}

// The DetectionOut form: scores first, then boxes.
template <typename Code, bool FC>
int detection_out_nms_impl_fast(Tensor &out_scores, Tensor &out_boxes, Tensor &out_classes, Tensor &out_count,
                                OutputList out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2,
                                const Tensor &i3, const Tensor &i4, const Tensor &i5, const Tensor &i6,
                                const Tensor &i7, const Tensor &i8, const Tensor &i9, const Tensor &i10,
                                const Tensor &i11, InputList in_features) {
    // Restores the boxes-first order. Both parameters are plain Tensor references, so a mix-up
    // compiles and shows only as status 7 from the type checks.
    return non_max_suppression_impl_fast<Code, FC>(out_boxes, out_scores, out_classes, out_count, out_features, i0, i1,
                                                   i2, i3, i4, i5, i6, i7, i8, i9, i10, i11, in_features);
}

// The post-processing forms: inputs 10, 11 and 13 are the fast score select's class data, candidates and
// counts (input 12, its score rows, is not read).
template <typename Code, bool FC>
int nms_fast_post(Tensor &out_boxes, Tensor &out_scores, Tensor &out_classes, Tensor &out_count,
                  OutputList out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2, const Tensor &i3,
                  const Tensor &i4, const Tensor &i5, const Tensor &i6, const Tensor &i7, const Tensor &i8,
                  const Tensor &i9, const Tensor &i10, const Tensor &i11, const Tensor & /*i12*/, const Tensor &i13,
                  InputList in_features) {
    // Holds addresses only; the tensors outlive the call below.
    const FastPost post{&i10, &i11, &i13};
    // With no threshold input, and no unread one, the parameters sit at lower indices than in the
    // whole form: i3 to i5 set the class window, i6 the block sharing, i7 the decay, i8 the soft
    // mode and i9 the excluded classes.
    return fast_nms<Code, FC>(kPostLines, &post, out_boxes, out_scores, out_classes, out_count, out_features, i0, i1,
                              i2, nullptr, i3, i4, i5, i6, i7, i8, i9, in_features);
}
template <typename Code, bool FC>
int d_nms_fast_post(Tensor &out_scores, Tensor &out_boxes, Tensor &out_classes, Tensor &out_count,
                    OutputList out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2, const Tensor &i3,
                    const Tensor &i4, const Tensor &i5, const Tensor &i6, const Tensor &i7, const Tensor &i8,
                    const Tensor &i9, const Tensor &i10, const Tensor &i11, const Tensor &i12, const Tensor &i13,
                    InputList in_features) {
    // Only the first two outputs change places; the inputs keep their positions.
    return nms_fast_post<Code, FC>(out_boxes, out_scores, out_classes, out_count, out_features, i0, i1, i2, i3, i4, i5,
                                   i6, i7, i8, i9, i10, i11, i12, i13, in_features);
}

} // namespace kxn::detection

#endif
