// The first halves of the split regular suppression on quantized (and, in the select, half) scores. The
// score filter quantizes the real threshold into the scores' code domain and writes either every score
// widened to a word (the dense form, main-memory-typed instances) or each class row compacted to the
// entries that pass, as (box << 8) | code or (box << 16) | code words with a count per row (the compact
// form, TCM-typed instances); the form is the instance's, whatever the name it is registered under. The
// regular score select gathers each batch's candidates from those rows into sorted 16-byte records (or, for
// 8-bit lists, sorted counting keys) with a count per batch, for the post-processing operator.
//
// Host decisions: every index the graph gives (the first class row, the count row, the rows and words the
// outputs must hold) is checked before anything is written, and a failing check answers 255; class counts
// are held to [0, N]; the threshold's NaN and out-of-range values are clamped before any conversion.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bbox_utils.h"
#include "bitonic/bitonic.h"
#include "detection_tensors.h"
#include "fast_nms.h"
#include "impl_op.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"

namespace kxn::detection {

namespace {

constexpr const char *kFile = "nms_score_filter";
constexpr int kRefused = 255, kUnsupported = 7;

// roundf(x) held to [0, top] and converted; NaN gives 0.
std::int64_t rounded_code(float x, std::int64_t top) {
    const float r = std::roundf(x);
    if (!(r > 0.0f)) return 0;
    if (r >= static_cast<float>(top)) return top;
    return static_cast<std::int64_t>(r);
}
std::int64_t nearest_even_code(float x, std::int64_t top) {
    const float r = std::rint(x);
    if (!(r > 0.0f)) return 0;
    if (r >= static_cast<float>(top)) return top;
    return static_cast<std::int64_t>(r);
}

// The compact row through the vector sort: groups of 32 positions with their unselected words cleared to 0,
// sorted ascending two groups a call, leave each group's selected words, in ascending position (the box
// index is the word's high part, and a kept code is never 0), at its top. Returns the row's count.
template <typename Code>
std::int32_t compact_row_by_sort(std::int32_t *dst, const Code *row, std::int64_t D, std::uint32_t floor) {
    constexpr unsigned shift = sizeof(Code) == 2 ? 16 : 8;
    constexpr std::int64_t kGroup = bitonic::kLanes;
    alignas(128) std::uint32_t sorted[2][kGroup];
    VexaVector fresh[2];
    std::int32_t n = 0;
    for (std::int64_t g0 = 0; g0 < D; g0 += 2 * kGroup) {
        std::uint32_t words[2][kGroup];
        std::int32_t kept[2] = {0, 0};
        for (int h = 0; h < 2; ++h)
            for (std::int64_t l = 0; l < kGroup; ++l) {
                const std::int64_t k = g0 + h * kGroup + l;
                const std::uint32_t v = k < D ? row[k] : 0u;
                const bool take = k < D && v >= floor;
                words[h][l] = take ? (static_cast<std::uint32_t>(k) << shift) | v : 0u;
                kept[h] += take;
            }
        if (kept[0] + kept[1] == 0) continue;
        std::memcpy(fresh[0].bytes, words[0], sizeof words[0]);
        std::memcpy(fresh[1].bytes, words[1], sizeof words[1]);
        bitonic_sort_words(sorted[0], sorted[1], 0, &fresh[0], &fresh[1]);
        for (int h = 0; h < 2; ++h) {
            std::memcpy(dst + n, sorted[h] + kGroup - kept[h],
                        static_cast<std::size_t>(kept[h]) * sizeof(std::int32_t));
            n += kept[h];
        }
    }
    return n;
}

} // namespace

// Code is std::uint8_t or std::uint16_t; Compact: the compact form; Sorted: compacted through the vector sort
// (the same words as the plain compaction).
template <typename Code, bool Compact, bool Sorted = false>
int score_filter_impl(Tensor &out0, Tensor &out1, Tensor &out2, Tensor &out3, const Tensor &scores,
                      const Tensor &threshold) {
    constexpr bool wide = sizeof(Code) == 2;
    constexpr DType code_type = wide ? DType::QUInt16 : DType::QUInt8;
    constexpr std::int64_t top = wide ? 65535 : 255;
    const auto w0 = flat<std::int32_t>(out0, DType::QInt32);
    const auto w1 = flat<std::int32_t>(out1, DType::Int32);
    const auto w2 = flat<std::int32_t>(out2, DType::Int32);
    const auto w3 = flat<Code>(out3, code_type);
    const auto s = flat<const Code>(scores, code_type);
    if (!w0.ok || !w1.ok || !w2.ok || !w3.ok || !s.ok) return kUnsupported;
    if (w3.n == 0 || threshold.total_storage_elements() == 0) {
        NN_LOG_ERROR("%s:1001::ERROR:a threshold tensor holds no element\n", kFile);
        return kRefused;
    }
    const std::int64_t H = static_cast<std::int64_t>(dim(scores, 1)), W = static_cast<std::int64_t>(dim(scores, 2)),
                       D = static_cast<std::int64_t>(dim(scores, 3));
    const std::int64_t oh = static_cast<std::int64_t>(dim(out0, 1)), ow = static_cast<std::int64_t>(dim(out0, 2)),
                       od = static_cast<std::int64_t>(dim(out0, 3));
    const std::int64_t fw = static_cast<std::int64_t>(dim(out2, 2)), fd = static_cast<std::int64_t>(dim(out2, 3));
    const std::int64_t cd = static_cast<std::int64_t>(dim(out1, 3));
    // Every row's words, counts and flags inside their outputs.
    const bool rows_fit = H * W * D <= static_cast<std::int64_t>(s.n) &&
                          (H == 0 || W == 0 ||
                           (Compact ? ((H - 1) * ow + W - 1) * od + D <= static_cast<std::int64_t>(w0.n) && D <= od &&
                                          (H - 1) * cd + W <= static_cast<std::int64_t>(w1.n)
                                    : (H - 1) * ow * od + (W - 1) * D + D <= static_cast<std::int64_t>(w0.n))) &&
                          (oh == 0 || ow == 0 || ((oh - 1) * fw + ow - 1) * fd < static_cast<std::int64_t>(w2.n));
    if (!rows_fit) {
        NN_LOG_ERROR("%s:1008::ERROR:score filter outputs too small for %lld x %lld rows of %lld scores\n", kFile,
                     static_cast<long long>(H), static_cast<long long>(W), static_cast<long long>(D));
        return kRefused;
    }
    const DTypeScaleOffset sq_s = scores.get_dtype_intfc();
    const float t = real_param(threshold);
    const std::int64_t qc = rounded_code(t / sq_s.scale + static_cast<float>(sq_s.offset), top);
    const DTypeScaleOffset q3 = out3.get_dtype_intfc();
    const float recip3 = 1.0f / q3.scale;
    w3[0] = static_cast<Code>(nearest_even_code(static_cast<float>(q3.offset) + static_cast<float>(qc) * recip3, top));

    if constexpr (!Compact) {
        for (std::int64_t i = 0; i < H; ++i)
            for (std::int64_t j = 0; j < W; ++j) {
                const Code *row = s.p + (i * W + j) * D;
                std::int32_t *dst = w0.p + i * ow * od + j * D;
                for (std::int64_t k = 0; k < D; ++k)
                    dst[k] = static_cast<std::int32_t>(row[k]);
            }
    } else {
        std::memset(w0.p, 0, w0.n * sizeof(std::int32_t));
        const auto floor = static_cast<std::uint32_t>(std::max<std::int64_t>(qc, 1));
        for (std::int64_t i = 0; i < H; ++i)
            for (std::int64_t j = 0; j < W; ++j) {
                const Code *row = s.p + (i * W + j) * D;
                std::int32_t *dst = w0.p + (i * ow + j) * od;
                std::int32_t n = 0;
                if constexpr (Sorted) {
                    n = compact_row_by_sort(dst, row, D, floor);
                } else {
                    // Branch-free compaction: every word is stored, the count advances past the kept ones.
                    for (std::int64_t k = 0; k < D; ++k) {
                        const std::uint32_t v = row[k];
                        dst[n] = static_cast<std::int32_t>((static_cast<std::uint32_t>(k) << (wide ? 16 : 8)) | v);
                        n += v >= floor;
                    }
                    if (n < D) dst[n] = 0; // the last unkept word stored past the list
                }
                w1[static_cast<std::size_t>(i * cd + j)] = static_cast<std::int32_t>(static_cast<float>(n));
            }
    }
    for (std::int64_t i = 0; i < oh; ++i)
        for (std::int64_t k = 0; k < ow; ++k)
            w2[static_cast<std::size_t>((i * fw + k) * fd)] = Compact ? 0 : 1;
    return 0;
}

// The regular score select; S is the record's score kind (the half instance stores float32 scores).
template <Score S>
int non_max_suppression_impl_reg_select(Tensor &out0, Tensor &out1, const Tensor &boxes, const Tensor &words,
                                        const Tensor &counts, const Tensor &layout, const Tensor &iou_t,
                                        const Tensor &threshold_t, const Tensor &t0, const Tensor &t1, const Tensor &t2,
                                        const Tensor &t3, const Tensor &t4, const Tensor &t5) try {
    const auto o0 = flat<std::int32_t>(out0, DType::Int32);
    const auto o1 = flat<std::int32_t>(out1, DType::Int32);
    const auto in1 = flat<const std::int32_t>(words, DType::QInt32, DType::Int32);
    const auto in2 = flat<const std::int32_t>(counts, DType::Int32);
    const auto in3 = flat<const std::int32_t>(layout, DType::Int32);
    if (!o0.ok || !o1.ok || !in1.ok || !in2.ok || !in3.ok) return kUnsupported;
    const Tensor *scalars[] = {&iou_t, &threshold_t, &t0, &t1, &t2, &t3, &t4, &t5};
    if (in3.n == 0 || std::any_of(std::begin(scalars), std::end(scalars),
                                  [](const Tensor *t) { return t->total_storage_elements() == 0; })) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds no element\n", kFile);
        return kRefused;
    }
    if (real_param(iou_t) < 0.0f) {
        NN_LOG_ERROR("%s:609::ERROR:IOU threshold must be >=0\n", kFile);
        return kRefused;
    }
    const float sigma = real_param(t3);
    if (sigma > 0.0f) {
        NN_LOG_ERROR("%s:613::ERROR:Currently do not support soft nms\n", kFile);
        return kRefused;
    }
    const std::int32_t per_class = int_param(t0);
    if (!(per_class > 0 || per_class == -1)) {
        NN_LOG_ERROR("%s:636::ERROR:RegularNMS: Expected at least 1 detection per class\n", kFile);
        return kRefused;
    }
    const std::int64_t B = static_cast<std::int64_t>(dim(boxes, 1));
    if (B <= 0) return 0;
    const std::int32_t bg = int_param(t1), first = int_param(t4), count_row = int_param(t5);
    const float include_bg = real_param(t2);
    const bool dense = in3[0] != 0;
    typename ScoreTraits<S>::compared thr{};
    if constexpr (S == Score::f32) {
        const auto h = flat<const std::uint16_t>(threshold_t, DType::Float16);
        thr = h.ok ? half_value(h[0]) : real_param(threshold_t);
    } else {
        thr = truncated_uint(real_param(threshold_t));
    }
    const std::int64_t rows = static_cast<std::int64_t>(dim(words, 2)), N = static_cast<std::int64_t>(dim(words, 3));
    const std::int64_t cd = static_cast<std::int64_t>(dim(counts, 3));
    const std::int64_t region = static_cast<std::int64_t>(dim(out0, 2) * dim(out0, 3));
    const std::int64_t od = static_cast<std::int64_t>(dim(out0, 3));
    if (first < 0 || first > rows || N > 0x7FFFFFFF || B * rows * N > static_cast<std::int64_t>(in1.n) ||
        B > static_cast<std::int64_t>(o1.n) || B * region > static_cast<std::int64_t>(o0.n)) {
        NN_LOG_ERROR("%s:1002::ERROR:class_start %d outside the %lld class rows, or words or outputs too small\n",
                     kFile, first, static_cast<long long>(rows));
        return kRefused;
    }
    const auto R = static_cast<std::int32_t>(rows - first);
    if (!dense) {
        const std::int64_t last = count_row == -1 ? B - 1 : count_row;
        if (count_row < -1 || first + R > cd || last * cd + first + R > static_cast<std::int64_t>(in2.n)) {
            NN_LOG_ERROR("%s:1003::ERROR:count row %d outside the class counts\n", kFile, count_row);
            return kRefused;
        }
    }
    const auto args = [&](std::int64_t b) {
        const std::int64_t q = count_row == -1 ? b : count_row;
        return GatherArgs<S>{in1.p + (b * rows + first) * N,
                             R,
                             static_cast<std::int32_t>(N),
                             dense,
                             dense ? nullptr : in2.p + q * cd + first,
                             thr,
                             bg,
                             include_bg,
                             0.0f};
    };
    // The records (4 words each), or the keys' two rows, inside each batch's region of out0.
    for (std::int64_t b = 0; b < B; ++b) {
        const GatherRoom room = gather_room(args(b));
        const bool fits = room.keys == 0 ? static_cast<std::int64_t>(4 * room.records) <= region
                                         : static_cast<std::int64_t>(room.keys) <= od && 2 * od <= region;
        if (!fits) {
            NN_LOG_ERROR("%s:1009::ERROR:candidate storage of batch %lld too small for %zu candidates\n", kFile,
                         static_cast<long long>(b), std::max(4 * room.records, room.keys));
            return kRefused;
        }
    }
    for (std::int64_t b = 0; b < B; ++b) {
        std::int32_t *base = o0.p + b * region;
        const Gathered got = gather_regular_candidates(args(b), reinterpret_cast<DetectionCandidate *>(base),
                                                       reinterpret_cast<std::uint32_t *>(base + od),
                                                       reinterpret_cast<std::uint32_t *>(base));
        o1[static_cast<std::size_t>(b)] = std::max(got.n, 0);
    }
    return 0;
} catch (const std::bad_alloc &) {
    NN_LOG_ERROR("%s:1006::ERROR:out of memory\n", kFile);
    return kRefused;
}

// The fast score select: per anchor the class window ordered by score (or, for one class per detection, the
// best class packed with its score), then the anchors whose best score passes the threshold in ascending
// order, and the positions of that list ordered by descending score. Code is std::uint8_t or std::uint16_t.
// Windows that would reach outside a score row (a negative excluded-class count, a last skipped class below
// -1) and outputs too small for their rows are refused with 255 before any write.
template <typename Code>
int non_max_suppression_impl_fast_select(Tensor &out0, Tensor &out1, Tensor &out2, Tensor &out3, const Tensor &boxes,
                                         const Tensor &scores, const Tensor &threshold, const Tensor &t0_t,
                                         const Tensor &t1_t, const Tensor &t2_t, const Tensor &t3_t) try {
    constexpr bool wide = sizeof(Code) == 2;
    constexpr DType code_type = wide ? DType::QUInt16 : DType::QUInt8;
    constexpr std::int64_t top = wide ? 65535 : 255;
    const auto o0 = flat<std::int32_t>(out0, DType::Int32);
    const auto o1 = flat<std::int32_t>(out1, DType::Int32);
    const auto o2 = flat<Code>(out2, code_type);
    const auto o3 = flat<std::int32_t>(out3, DType::Int32);
    const auto in1 = flat<const Code>(scores, code_type);
    if (!o0.ok || !o1.ok || !o2.ok || !o3.ok || !in1.ok) return kUnsupported;
    const Tensor *scalars[] = {&threshold, &t0_t, &t1_t, &t2_t, &t3_t};
    if (std::any_of(std::begin(scalars), std::end(scalars),
                    [](const Tensor *t) { return t->total_storage_elements() == 0; })) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds no element\n", kFile);
        return kRefused;
    }
    const std::int32_t t0 = int_param(t0_t), t1 = int_param(t1_t), t2 = int_param(t2_t), t3 = int_param(t3_t);
    const float thr = real_param(threshold);
    const std::int64_t C = static_cast<std::int64_t>(dim(scores, 3));
    const std::int64_t off = t1 == 0 ? std::int64_t(t2) + 1 : 0;
    const std::int64_t ceff = C - t3 - off;
    const std::int64_t maxcls = t0 == -1 ? C - t3 : t0;
    const std::int64_t K = std::min(ceff, maxcls);
    if (K <= 0) {
        NN_LOG_ERROR("%s:566::ERROR:FastNMS: Expected at least 1 category per anchor\n", kFile);
        return kRefused;
    }
    if (t3 < 0 || off < 0) {
        NN_LOG_ERROR("%s:1011::ERROR:class window (skip %lld, exclude %d) outside the %lld classes\n", kFile,
                     static_cast<long long>(off), t3, static_cast<long long>(C));
        return kRefused;
    }
    const DTypeScaleOffset q = scores.get_dtype_intfc();
    const std::int64_t qc = rounded_code(thr / q.scale + static_cast<float>(q.offset), top);
    const std::int64_t B = static_cast<std::int64_t>(dim(boxes, 1)), N = static_cast<std::int64_t>(dim(boxes, 2));
    if (B <= 0) return 0;
    const std::int64_t aw = static_cast<std::int64_t>(dim(scores, 2));
    const std::int64_t d0 = static_cast<std::int64_t>(dim(out0, 3));
    const std::int64_t w1 = static_cast<std::int64_t>(dim(out1, 2)), d1 = static_cast<std::int64_t>(dim(out1, 3));
    const std::int64_t w2 = static_cast<std::int64_t>(dim(out2, 2)), d2 = static_cast<std::int64_t>(dim(out2, 3));
    const std::int64_t block = K == 1 ? N : N * ceff;
    if (N > aw || B * aw * C > static_cast<std::int64_t>(in1.n) || block > d0 ||
        (B - 1) * d0 + block > static_cast<std::int64_t>(o0.n) || w1 < 2 || d1 < N || w2 < 2 || d2 < N ||
        B * w1 * d1 > static_cast<std::int64_t>(o1.n) || B * w2 * d2 > static_cast<std::int64_t>(o2.n) ||
        B > static_cast<std::int64_t>(o3.n) || ceff > (wide ? 65536 : (1 << 24))) {
        NN_LOG_ERROR("%s:1012::ERROR:fast select tensors too small for %lld batches of %lld anchors\n", kFile,
                     static_cast<long long>(B), static_cast<long long>(N));
        return kRefused;
    }
    FastScratch scratch;
    const ClassWindow window{off, ceff, K};
    for (std::int64_t b = 0; b < B; ++b) {
        Code *best = o2.p + b * w2 * d2;
        std::int32_t *anchors = o1.p + b * w1 * d1;
        o3[static_cast<std::size_t>(b)] =
            fast_candidates<Code>(in1.p + b * aw * C, N, C, window, t3, static_cast<std::uint32_t>(qc), o0.p + b * d0,
                                  best, anchors, best + d2, anchors + d1, scratch);
    }
    return 0;
} catch (const std::bad_alloc &) {
    NN_LOG_ERROR("%s:1006::ERROR:out of memory\n", kFile);
    return kRefused;
}

} // namespace kxn::detection

namespace {

using kxn::detection::Score;
using T = Tensor;
template <typename Code, bool Compact, bool Sorted = false>
using FilterOp = kxn::ops::MultiImplOp<&kxn::detection::score_filter_impl<Code, Compact, Sorted>, 4, T, T, T, T, T, T>;
template <Score S>
using SelectOp = kxn::ops::MultiImplOp<&kxn::detection::non_max_suppression_impl_reg_select<S>, 2, T, T, T, T, T, T, T,
                                       T, T, T, T, T, T, T>;
template <typename Code>
using FastSelectOp = kxn::ops::MultiImplOp<&kxn::detection::non_max_suppression_impl_fast_select<Code>, 4, T, T, T, T,
                                           T, T, T, T, T, T, T>;
using U8 = std::uint8_t;
using U16 = std::uint16_t;

// The form each instance writes follows its tensor types (TCM-typed instances compact), not its name;
// ".tcm" binds the dense main-memory instance under the TCM signature. The compact words are the same
// whichever way they are placed: ".non.tcm" compacts through the vector sort.
constexpr kxn::OpImplDef kScoreFilterOps[] = {
    kxn::op_entry<FilterOp<U8, false>>("v::ScoreFilter", "ScoreFilter@fs.fi*2.fB*2.ff"),
    kxn::op_entry<FilterOp<U8, true>>("v::ScoreFilter", "ScoreFilter@Fs.fi*2.fB.FB.ff"),
    kxn::op_entry<FilterOp<U8, false>>("v::ScoreFilter.tcm", "ScoreFilter.tcm@Fs.fi*2.fB.FB.ff"),
    kxn::op_entry<FilterOp<U8, false>>("v::ScoreFilter.non.tcm", "ScoreFilter.non.tcm@fs.fi*2.fB*2.ff"),
    kxn::op_entry<FilterOp<U8, true, true>>("v::ScoreFilter.non.tcm", "ScoreFilter.non.tcm@Fs.fi*2.fB.FB.ff"),
    kxn::op_entry<FilterOp<U16, false>>("v::ScoreFilter", "ScoreFilter@fs.fi*2.fH*2.ff"),
    kxn::op_entry<FilterOp<U16, true>>("v::ScoreFilter", "ScoreFilter@Fs.fi*2.fH.FH.ff"),
    kxn::op_entry<FilterOp<U16, false>>("v::ScoreFilter.tcm", "ScoreFilter.tcm@Fs.fi*2.fH.FH.ff"),
    kxn::op_entry<FilterOp<U16, false>>("v::ScoreFilter.non.tcm", "ScoreFilter.non.tcm@fs.fi*2.fH*2.ff"),
    kxn::op_entry<FilterOp<U16, true, true>>("v::ScoreFilter.non.tcm", "ScoreFilter.non.tcm@Fs.fi*2.fH.FH.ff"),
    kxn::op_entry<SelectOp<Score::u8>>("v::ScoreSelect.reg", "ScoreSelect.reg@fi*2.ff.fs.fi*2.ff.fB.t*6"),
    kxn::op_entry<SelectOp<Score::u8>>("v::ScoreSelect.reg", "ScoreSelect.reg@fi*2.ff.Fs.fi*2.ff.fB.t*6"),
    kxn::op_entry<SelectOp<Score::u16>>("v::ScoreSelect.reg", "ScoreSelect.reg@fi*2.ff.fs.fi*2.ff.fH.t*6"),
    kxn::op_entry<SelectOp<Score::u16>>("v::ScoreSelect.reg", "ScoreSelect.reg@fi*2.ff.Fs.fi*2.ff.fH.t*6"),
    kxn::op_entry<SelectOp<Score::f32>>("v::ScoreSelect.reg", "ScoreSelect.reg@fi*2.ff.fi*3.ff.fe.t*6"),
    kxn::op_entry<SelectOp<Score::f32>>("v::ScoreSelect.reg", "ScoreSelect.reg@fi*2.ff.Fi.fi*2.ff.fe.t*6"),
    kxn::op_entry<FastSelectOp<U8>>("v::ScoreSelect.fast", "ScoreSelect.fast@fi*2.fB.fi.ff.fB.ff.t*4"),
    kxn::op_entry<FastSelectOp<U8>>("v::ScoreSelect.fast.tcm", "ScoreSelect.fast.tcm@fi*2.fB.fi.ff.fB.ff.t*4"),
    kxn::op_entry<FastSelectOp<U16>>("v::ScoreSelect.fast", "ScoreSelect.fast@fi*2.fH.fi.ff.fH.ff.t*4"),
    kxn::op_entry<FastSelectOp<U16>>("v::ScoreSelect.fast.tcm", "ScoreSelect.fast.tcm@fi*2.fH.fi.ff.fH.ff.t*4"),
};
static_assert(std::size(kScoreFilterOps) == 10 + 6 + 4);

} // namespace

KXN_OP_FILE("detection/nms_score_filter", kScoreFilterOps)
