// The detection tail of an SSD-style graph, 1917 anchors x 91 classes of 8-bit scores, through the restored
// operators on one thread: the regular DetectionOut suppression on dense scores (a threshold that leaves
// about 2000 candidates and 100 detections) and on the same candidates as filtered lists (the counting
// path), the compact score filter, the fast score select with one class per anchor, the whole fast
// suppression and the fast post-processing half; beside a memcpy of the score bytes. With 4 batches the
// regular and fast suppressions and the fast select run once on one thread over all four, and once with one
// batch per environment vector worker (four graphs of one batch each, restored together, each worker taking
// the next); the memcpy row copies the four batches' score bytes. Debian's XNNPACK has no suppression, score
// selection or box decoding, so no row of it runs here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_workers.h"
#include "support/detection_fixture.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::detection::float_scalar;
using fx::detection::int_scalar;

// One scene holds 1917 x 91 = 174447 scores, the item count most rows report per iteration.
// kMaxDet only sizes the detection outputs and does not limit how many candidates a scene has.
constexpr std::uint32_t kAnchors = 1917, kClasses = 91, kMaxDet = 100;
// Codes 253, 254 and 255 pass, 3 of 256, and 174447 x 3 / 256 is about 2044. The testers that
// quantize scores with scale 1 and zero point 0 can pass this number as a real threshold
// unchanged.
constexpr std::uint8_t kThreshold = 253; // about 1.2 % of uniform codes pass: ~2000 candidates

constexpr std::uint32_t kBatches = 4;

// One batch of synthetic input: a box per anchor as two corners (x, y, x2, y2), and a uniform
// random code per anchor and class. The same seed always gives the same scene, so rows that share
// it work on identical candidates.
struct Scene {
    std::vector<float> boxes;
    std::vector<std::uint8_t> codes; // anchor-major: anchor a, class c at a * kClasses + c
    // Boxes and codes come from one generator, boxes first, so an extra draw per box would change
    // every score and with it the candidate count. Corners start in 0..299 and sides are 10..49
    // long, so no box is empty and many overlap.
    explicit Scene(std::uint32_t seed = 0xDE7EC7u) {
        std::mt19937 g(seed);
        for (std::uint32_t a = 0; a < kAnchors; ++a) {
            const float x = static_cast<float>(g() % 300), y = static_cast<float>(g() % 300);
            boxes.insert(boxes.end(), {x, y, x + 10.0f + g() % 40, y + 10.0f + g() % 40});
        }
        for (std::uint32_t i = 0; i < kAnchors * kClasses; ++i)
            codes.push_back(static_cast<std::uint8_t>(g()));
    }
    // Class-major words of the regular pipeline: dense codes, or (box << 8) | code lists with counts.
    void class_rows(bool dense, std::vector<std::int32_t> &words, std::vector<std::int32_t> &counts) const {
        // Both outputs are overwritten, whatever they held before. Zero filling also defines the
        // tail of a filtered row behind its counted entries.
        words.assign(kClasses * kAnchors, 0);
        counts.assign(kClasses, 0);
        // This transposes the scores: anchor-major codes[a * 91 + c] goes to the row of class c,
        // which starts at c * 1917.
        for (std::uint32_t c = 0; c < kClasses; ++c)
            for (std::uint32_t a = 0; a < kAnchors; ++a) {
                const std::uint8_t s = codes[a * kClasses + c];
                // Dense rows keep one word per anchor and leave the counts at 0. Filtered rows are
                // packed from the left in ascending anchor order, with counts[c] as both write
                // position and final length. If class 2 passes only at anchors 5 and 9 with codes
                // 254 and 253, words[3834] = 5 * 256 + 254 = 1534, words[3835] = 9 * 256 + 253 =
                // 2557 and counts[2] = 2.
                if (dense)
                    words[c * kAnchors + a] = s;
                else if (s >= kThreshold)
                    words[c * kAnchors + counts[c]++] = fx::detection::filtered_u8(a, s);
            }
    }
};

// Built on the first call and shared by the one-batch rows. The benchmarks reach it while
// preparing operands, so its construction stays out of the measured loop.
const Scene &scene() {
    static const Scene s;
    return s;
}
// The scenes of the four batches: the first is the one-batch rows' scene.
const std::vector<Scene> &batch_scenes() {
    // The vector is filled once and never changed afterwards, which keeps the element addresses
    // given out by scenes_of valid for the whole run.
    static const std::vector<Scene> v = [] {
        std::vector<Scene> r;
        // Batch 0 gets exactly the default seed of Scene, so the two constants have to change
        // together. The other batches get different seeds and therefore different candidate
        // counts.
        for (std::uint32_t b = 0; b < kBatches; ++b)
            r.emplace_back(0xDE7EC7u + 977u * b);
        return r;
    }();
    return v;
}
// Batch b alone, or all of them.
std::vector<const Scene *> scenes_of(int batch) {
    // A negative batch selects all four. The sign is tested before the cast, so -1 is never
    // compared as a huge unsigned number; an index of 4 or more would give an empty list.
    std::vector<const Scene *> v;
    for (std::uint32_t b = 0; b < kBatches; ++b)
        if (batch < 0 || static_cast<std::uint32_t>(batch) == b) v.push_back(&batch_scenes()[b]);
    return v;
}
// Appends part(scene) for each scene in list order. The batch is the outermost varying dimension
// of the operands built from this, so plain concatenation already gives their layout. T has to be
// named by the caller, as it cannot be deduced from the callable.
template <typename T, typename F> std::vector<T> joined(const std::vector<const Scene *> &ss, F part) {
    std::vector<T> v;
    for (const Scene *sc : ss) {
        const std::vector<T> p = part(*sc);
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

// The operands behind boxes and scores. The dense flag has to agree with the form class_rows
// produced, since the same words mean bare codes in one form and packed box and code in the other.
// counts holds 91 entries per batch, batch after batch.
void regular_params(OpTester &t, bool dense, const std::vector<std::int32_t> &counts, std::uint32_t B) {
    t.param(TensorArg("fi", {1, 1, B, kClasses}).data<std::int32_t>(counts))
        .param(int_scalar(dense ? 1 : 0))
        .param(float_scalar(0.6f))
        .param(fx::detection::code_threshold("fB", kThreshold, 1.0f, 0))
        .param(int_scalar(-1));
    for (float v : {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, -1.0f})
        t.param(float_scalar(v));
}

// The regular suppression over these scenes' batches (every operand stored with the graph).
OpTester regular_tester(bool dense, const std::vector<const Scene *> &ss) {
    // The batch count follows from the scene list, so the same builder serves the one-batch row,
    // the four-batch graph and the single-batch graphs for the workers.
    const auto B = static_cast<std::uint32_t>(ss.size());
    std::vector<std::int32_t> words, counts;
    // Words and counts are appended in the same scene order as the boxes joined below; a different
    // order would pair one batch's scores with another's boxes.
    for (const Scene *sc : ss) {
        std::vector<std::int32_t> w, n;
        sc->class_rows(dense, w, n);
        words.insert(words.end(), w.begin(), w.end());
        counts.insert(counts.end(), n.begin(), n.end());
    }
    OpTester t("DetectionOut.NMS.reg@fB.ff.fi*2.t*.ff.fs.fi*2.ff.fB.fi.t*9");
    t.form(OpTester::Form::variadic)
        .output(TensorArg("fB", {1, 1, B, kMaxDet}).quant(1.0f, 0))
        .output(TensorArg("ff", {1, B, kMaxDet, 4}))
        .output(TensorArg("fi", {1, 1, B, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, B}))
        .param(
            TensorArg("ff", {1, B, kAnchors, 4}).data<float>(joined<float>(ss, [](const Scene &x) { return x.boxes; })))
        .param(TensorArg("fs", {1, B, kClasses, kAnchors}).data<std::int32_t>(words));
    regular_params(t, dense, counts, B);
    return t;
}

// The rate counts every anchor and class pair for both forms, although the filtered one lists only
// about 2000 of them, so the two rows compare directly. Items are set only when the operator was
// timed.
void BM_regular(benchmark::State &state, bool dense) {
    OpTester t = regular_tester(dense, {&scene()});
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// The filter takes its scores class-major, so the scene's codes are transposed here, before the
// timing starts.
void BM_score_filter(benchmark::State &state) {
    std::vector<std::uint8_t> class_major(kClasses * kAnchors);
    for (std::uint32_t c = 0; c < kClasses; ++c)
        for (std::uint32_t a = 0; a < kAnchors; ++a)
            class_major[c * kAnchors + a] = scene().codes[a * kClasses + c];
    // Scale 1 and zero point 0 make code 253 the real value 253.0, which is why the float
    // threshold needs no conversion.
    OpTester t("ScoreFilter@Fs.fi*2.fB.FB.ff");
    t.output(TensorArg("Fs", {1, 1, kClasses, kAnchors}))
        .output(TensorArg("fi", {1, 1, 1, kClasses}))
        .output(TensorArg("fi", {1, 1, kClasses, 1}))
        .output(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0))
        .input(TensorArg("FB", {1, 1, kClasses, kAnchors}).quant(1.0f, 0).data<std::uint8_t>(class_major))
        .param(float_scalar(kThreshold));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// Scores stay anchor-major here, the order in which Scene stores them, so unlike the regular
// pipeline no transposition is needed.
TensorArg anchor_scores(const std::vector<const Scene *> &ss) {
    return TensorArg("fB", {1, static_cast<std::uint32_t>(ss.size()), kAnchors, kClasses})
        .quant(1.0f, 0)
        .data<std::uint8_t>(joined<std::uint8_t>(ss, [](const Scene &x) { return x.codes; }));
}
TensorArg anchor_scores() {
    return anchor_scores({&scene()});
}
TensorArg boxes_of(const std::vector<const Scene *> &ss) {
    return TensorArg("ff", {1, static_cast<std::uint32_t>(ss.size()), kAnchors, 4})
        .data<float>(joined<float>(ss, [](const Scene &x) { return x.boxes; }));
}

// For one batch these four outputs have the shapes of the packed words, the two-row lists, the
// two-row best scores and the count that BM_fast_post prepares by hand. A change to this layout
// has to be carried over there.
OpTester fast_select_tester(const std::vector<const Scene *> &ss) {
    const auto B = static_cast<std::uint32_t>(ss.size());
    OpTester t("ScoreSelect.fast@fi*2.fB.fi.ff.fB.ff.t*4");
    t.output(TensorArg("fi", {1, 1, B, kAnchors}))
        .output(TensorArg("fi", {1, B, 2, kAnchors}))
        .output(TensorArg("fB", {1, B, 2, kAnchors}).quant(1.0f, 0))
        .output(TensorArg("fi", {1, 1, 1, B}))
        .param(boxes_of(ss))
        .param(anchor_scores(ss))
        .param(float_scalar(kThreshold));
    for (float v : {1.0f, 0.0f, 0.0f, 0.0f})
        t.param(float_scalar(v));
    return t;
}

void BM_fast_select(benchmark::State &state) {
    OpTester t = fast_select_tester({&scene()});
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// Shared by the whole fast suppression, its post-processing half and the fp16 variant, so an edit
// here changes all three. The callers add it right after their threshold operands.
void fast_params(OpTester &t) {
    t.param(float_scalar(1.0f)).param(float_scalar(0.0f)).param(float_scalar(0.0f));
}

OpTester fast_whole_tester(const std::vector<const Scene *> &ss) {
    const auto B = static_cast<std::uint32_t>(ss.size());
    OpTester t("MultiClassNms.fast@ff.fB.fi*2.t*.ff.fB.ff*2.t*9");
    t.form(OpTester::Form::variadic)
        .output(TensorArg("ff", {1, B, kMaxDet, 4}))
        .output(TensorArg("fB", {1, 1, B, kMaxDet}).quant(1.0f, 0))
        .output(TensorArg("fi", {1, 1, B, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, B}))
        .param(boxes_of(ss))
        .param(anchor_scores(ss))
        .param(float_scalar(0.6f))
        .param(float_scalar(kThreshold));
    fast_params(t);
    for (float v : {0.0f, 1.0f, 1.0f, 0.0f, 0.0f})
        t.param(float_scalar(v));
    return t;
}

void BM_fast_whole(benchmark::State &state) {
    OpTester t = fast_whole_tester({&scene()});
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// Does the select's work by hand so that only the post-processing half is timed.
void BM_fast_post(benchmark::State &state) {
    // The select's outputs for these scores, one class per anchor: packed best words, the anchors at or
    // above the threshold ascending, their order by score, and the count.
    std::vector<std::int32_t> packed(kAnchors), lists(2 * kAnchors, 0);
    // Only the first row, one best score per anchor, is filled; the second row stays zero.
    std::vector<std::uint8_t> best(2 * kAnchors, 0);
    std::int32_t n = 0;
    for (std::uint32_t a = 0; a < kAnchors; ++a) {
        // The strict comparison gives a tie to the lowest class, and an anchor whose foreground
        // codes are all 0 keeps code 0 at position 0. With code 10 in column 1 and 200 in columns
        // 4 and 7, the result is b = 200 and at = 3.
        std::uint32_t b = 0, at = 0;
        // The window skips the background column 0; positions count from column 1.
        for (std::uint32_t c = 1; c < kClasses; ++c)
            if (scene().codes[a * kClasses + c] > b) b = scene().codes[a * kClasses + c], at = c - 1;
        // The code fills the top byte and the position, at most 89, the low bits. The shift is
        // done unsigned because codes from 128 up reach the sign bit: 200 and 3 give 0xC8000003, a
        // negative word once stored.
        packed[a] = static_cast<std::int32_t>((b << 24) | at);
        best[a] = static_cast<std::uint8_t>(b);
        // Ascending anchors are appended to the first row of lists. At most 1917 can pass, so this
        // never runs into the second row, which starts at kAnchors. With 90 foreground classes
        // about 65 % of the anchors pass, roughly 1250.
        if (b >= kThreshold) lists[n++] = static_cast<std::int32_t>(a);
    }
    // order holds positions in the candidate list, not anchor numbers, so the sort looks up a
    // score through lists and then best. For anchors 4, 9 and 12 with codes 253, 255 and 253 it
    // ends as 1, 0, 2.
    std::vector<std::int32_t> order(n);
    for (std::int32_t k = 0; k < n; ++k)
        order[k] = k;
    // Passing codes have just three possible values, so ties are the normal case. The stable sort
    // keeps tied candidates in ascending anchor order and makes the operand reproducible.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t x, std::int32_t y) { return best[lists[x]] > best[lists[y]]; });
    // Only n entries of the second row are written. The zeros behind them look like valid
    // positions, so n has to go along as the count operand.
    std::copy(order.begin(), order.end(), lists.begin() + kAnchors);
    OpTester t("nms.fast.post@ff.fB.fi*2.t*.ff.fB.ff.t*7.fi*2.fB.fi.t");
    t.form(OpTester::Form::variadic)
        .output(TensorArg("ff", {1, 1, kMaxDet, 4}))
        .output(TensorArg("fB", {1, 1, 1, kMaxDet}).quant(1.0f, 0))
        .output(TensorArg("fi", {1, 1, 1, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, 1}))
        .input(TensorArg("ff", {1, 1, kAnchors, 4}).data<float>(scene().boxes))
        .input(anchor_scores())
        .param(float_scalar(0.6f));
    fast_params(t);
    for (float v : {1.0f, 1.0f, 0.0f, 0.0f})
        t.param(float_scalar(v));
    t.param(TensorArg("fi", {1, 1, 1, kAnchors}).data<std::int32_t>(packed))
        .param(TensorArg("fi", {1, 1, 2, kAnchors}).data<std::int32_t>(lists))
        .param(TensorArg("fB", {1, 1, 2, kAnchors}).quant(1.0f, 0).data<std::uint8_t>(best))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({n}));
    // Items are anchors alone, since the reduction over classes happened before the timing. This
    // rate is not comparable with those that count anchor and class pairs.
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors);
}

// Decodes rows x 1917 encoded boxes against a single set of 1917 anchors that all rows share.
void BM_decode(benchmark::State &state, std::uint32_t rows) {
    std::mt19937 g(0xDEC0u);
    std::vector<float> enc(rows * kAnchors * 4), anchors(kAnchors * 4);
    // Encodings lie between -1 and 1 in steps of 0.001; a draw of 1500 gives 0.5.
    for (auto &v : enc)
        v = static_cast<float>(g() % 2001) / 1000.0f - 1.0f;
    // The vector already has its full length in zeros, and each insert pushes those zeros back, so
    // it grows from 7668 to 15336 values. The resize below then cuts off exactly the zeros and
    // keeps the inserted rows.
    for (std::uint32_t a = 0; a < kAnchors; ++a)
        anchors.insert(anchors.begin() + 4 * a,
                       {float(g() % 300), float(g() % 300), 10.0f + g() % 40, 10.0f + g() % 40});
    anchors.resize(kAnchors * 4);
    OpTester t("DecodeBbox@ff*4");
    t.output(TensorArg("ff", {1, rows, kAnchors, 4}))
        .input(TensorArg("ff", {1, rows, kAnchors, 4}).data<float>(enc))
        .param(TensorArg("ff", {1, 1, kAnchors, 4}).data<float>(anchors))
        .param(TensorArg("ff", {1, 1, 1, 4}).data<float>({10, 10, 5, 5}));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * rows * kAnchors);
}

// Runs on the same filtered lists as the filtered DetectionOut row, so the 0 passed after the
// counts has to stay in step with class_rows(false).
void BM_nms_reg_lists(benchmark::State &state) {
    std::vector<std::int32_t> words, counts;
    scene().class_rows(false, words, counts);
    OpTester t("NonMaxSuppression.reg@fi*2.ff.fs.fi*2.ff.fB.fi.t");
    t.output(TensorArg("fi", {1, 1, kMaxDet, 3}))
        .output(TensorArg("fi", {1, 1, 1, 1}))
        .input(TensorArg("ff", {1, 1, kAnchors, 4}).data<float>(scene().boxes))
        .input(TensorArg("fs", {1, 1, kClasses, kAnchors}).data<std::int32_t>(words))
        .param(TensorArg("fi", {1, 1, 1, kClasses}).data<std::int32_t>(counts))
        .param(int_scalar(0))
        .param(float_scalar(0.6f))
        .param(fx::detection::code_threshold("fB", kThreshold, 1.0f, 0))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({-1}))
        .param(float_scalar(1.0f));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// The fast suppression on the same scenes with half-precision scores and a float score output.
OpTester fast_fp16_tester(const std::vector<const Scene *> &ss) {
    const auto B = static_cast<std::uint32_t>(ss.size());
    // Each score is its code divided by 256, which needs at most 8 significant bits and so fits a
    // half without rounding. With the threshold scaled alike, 253 / 256 = 0.98828125, the
    // candidates are the same as in the 8-bit row.
    std::vector<std::uint16_t> half;
    for (const Scene *sc : ss)
        for (std::uint8_t c : sc->codes)
            half.push_back(fx::detection::half_bits(static_cast<float>(c) / 256.0f));
    OpTester t("MultiClassNms.fast@ff*2.fi*2.t*.ff.fe.ff*2.t*9");
    t.form(OpTester::Form::variadic)
        .output(TensorArg("ff", {1, B, kMaxDet, 4}))
        .output(TensorArg("ff", {1, 1, B, kMaxDet}))
        .output(TensorArg("fi", {1, 1, B, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, B}))
        .param(boxes_of(ss))
        .param(TensorArg("fe", {1, B, kAnchors, kClasses}).data<std::uint16_t>(half))
        .param(float_scalar(0.6f))
        .param(float_scalar(kThreshold / 256.0f));
    fast_params(t);
    for (float v : {0.0f, 1.0f, 1.0f, 0.0f, 0.0f})
        t.param(float_scalar(v));
    return t;
}

void BM_fast_fp16(benchmark::State &state) {
    OpTester t = fast_fp16_tester({&scene()});
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// Restores every tester's graph and operator at once (each tester's check hook restores the next) and calls
// body with them; false when a tester did not run.
bool with_restored(std::vector<OpTester> &ts, std::size_t k, std::vector<std::pair<Graph *, const Op *>> &held,
                   const std::function<void()> &body) {
    // The innermost level: every tester is inside its check hook here, so all the graphs exist
    // together. The pointers in held are meant for use within body; they are not removed
    // afterwards.
    if (k == ts.size()) {
        body();
        return true;
    }
    // Stays false if the hook is never called. The hook itself reports success even when a deeper
    // level failed, so that failure travels outward through this flag and not through r.
    bool inner = false;
    const ::testing::AssertionResult r = ts[k]
                                             .check_graph([&](Graph &g, const Op &op) -> ::testing::AssertionResult {
                                                 // The pair is added before the recursion, so held[k]
                                                 // belongs to ts[k]. The recursion takes place inside
                                                 // the hook because returning first would let this
                                                 // tester finish before the next graph is restored.
                                                 held.emplace_back(&g, &op);
                                                 inner = with_restored(ts, k + 1, held, body);
                                                 return ::testing::AssertionSuccess();
                                             })
                                             .run();
    return r && inner;
}

// Four batches of a row's operator: once over all four on this thread, or one single-batch graph per item
// over the environment's vector workers.
void BM_batches(benchmark::State &state, OpTester (*make)(const std::vector<const Scene *> &), bool workers) {
    // Testers, and with them the joined operands, are built before any timing in both modes.
    if (!workers) {
        OpTester t = make(scenes_of(-1));
        if (!time_operator(state, t, false)) return;
    } else {
        // All testers are in place before the first one runs; the nested hooks refer to elements
        // of this vector, so it must not grow after that.
        std::vector<OpTester> ts;
        for (std::uint32_t b = 0; b < kBatches; ++b)
            ts.push_back(make(scenes_of(static_cast<int>(b))));
        std::vector<std::pair<Graph *, const Op *>> held;
        // held is complete when the body starts and is only read from then on, so the workers can
        // index it without locking. Each work item executes its own graph.
        const bool ran = with_restored(ts, 0, held, [&] {
            time_on_workers(state, held.size(), [&held](unsigned k) {
                benchmark::DoNotOptimize(held[k].second->execute(held[k].first, 0));
            });
        });
        if (!ran) return state.SkipWithError("a batch's graph did not run");
    }
    // Both modes process four batches per iteration, 4 x 174447 = 697788 scores, so their rates
    // compare directly. The product starts in 64 bits, which keeps long runs from overflowing.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kBatches * kAnchors * kClasses);
}
// BM_batches takes a plain function pointer with the scene list as sole argument, so these two
// wrappers fix the dense flag.
OpTester regular_dense(const std::vector<const Scene *> &ss) {
    return regular_tester(true, ss);
}
OpTester regular_filtered(const std::vector<const Scene *> &ss) {
    return regular_tester(false, ss);
}

// Passes 2 x 697788 bytes, so that the four batches' 697788 score bytes are copied once.
void BM_memcpy_batches(benchmark::State &state) {
    bench_memcpy_bound(state, 2 * std::size_t(kBatches) * kAnchors * kClasses, false);
}

void BM_memcpy(benchmark::State &state) {
    // The score bytes once (the bound copies half of what it is given, read and written).
    bench_memcpy_bound(state, 2 * std::size_t(kAnchors) * kClasses, false);
}

} // namespace

// The second macro argument is only a label, which Name replaces in the report; the arguments
// after it go to the function.
BENCHMARK_CAPTURE(BM_regular, dense, true)->Name("detection_u8/1917x91/detection_out_nms_reg_dense");
BENCHMARK_CAPTURE(BM_regular, filtered, false)->Name("detection_u8/1917x91/detection_out_nms_reg_filtered_counting");
BENCHMARK(BM_score_filter)->Name("detection_u8/1917x91/score_filter_compact");
BENCHMARK(BM_fast_select)->Name("detection_u8/1917x91/score_select_fast_k1");
BENCHMARK(BM_fast_whole)->Name("detection_u8/1917x91/multiclass_nms_fast_k1");
BENCHMARK(BM_fast_post)->Name("detection_u8/1917x91/nms_fast_post_k1");
BENCHMARK(BM_nms_reg_lists)->Name("detection_u8/1917x91/non_max_suppression_reg_lists");
BENCHMARK(BM_fast_fp16)->Name("detection_fp16/1917x91/multiclass_nms_fast_k1");
BENCHMARK(BM_memcpy)->Name("detection_u8/1917x91/memcpy_score_bytes");
BENCHMARK_CAPTURE(BM_batches, reg_dense_thread, &regular_dense, false)
    ->Name("detection_u8/4x1917x91/detection_out_nms_reg_dense/one_thread");
// Rates use the calling thread's CPU time by default, which would leave out work done on the
// workers. The batch_per_worker rows therefore measure wall time.
BENCHMARK_CAPTURE(BM_batches, reg_dense_workers, &regular_dense, true)
    ->Name("detection_u8/4x1917x91/detection_out_nms_reg_dense/batch_per_worker")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_batches, reg_filtered_thread, &regular_filtered, false)
    ->Name("detection_u8/4x1917x91/detection_out_nms_reg_filtered_counting/one_thread");
BENCHMARK_CAPTURE(BM_batches, reg_filtered_workers, &regular_filtered, true)
    ->Name("detection_u8/4x1917x91/detection_out_nms_reg_filtered_counting/batch_per_worker")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_batches, select_thread, &fast_select_tester, false)
    ->Name("detection_u8/4x1917x91/score_select_fast_k1/one_thread");
BENCHMARK_CAPTURE(BM_batches, select_workers, &fast_select_tester, true)
    ->Name("detection_u8/4x1917x91/score_select_fast_k1/batch_per_worker")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_batches, fast_thread, &fast_whole_tester, false)
    ->Name("detection_u8/4x1917x91/multiclass_nms_fast_k1/one_thread");
BENCHMARK_CAPTURE(BM_batches, fast_workers, &fast_whole_tester, true)
    ->Name("detection_u8/4x1917x91/multiclass_nms_fast_k1/batch_per_worker")
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_batches, fp16_thread, &fast_fp16_tester, false)
    ->Name("detection_fp16/4x1917x91/multiclass_nms_fast_k1/one_thread");
BENCHMARK_CAPTURE(BM_batches, fp16_workers, &fast_fp16_tester, true)
    ->Name("detection_fp16/4x1917x91/multiclass_nms_fast_k1/batch_per_worker")
    ->UseRealTime();
BENCHMARK(BM_memcpy_batches)->Name("detection_u8/4x1917x91/memcpy_score_bytes");
// The last argument is the number of box rows: 1917 decoded boxes per iteration here and 7668 in
// the next row.
BENCHMARK_CAPTURE(BM_decode, one_row, 1u)->Name("decode_bbox/1x1917");
BENCHMARK_CAPTURE(BM_decode, four_rows, 4u)->Name("decode_bbox/4x1917");

BENCHMARK_MAIN();
