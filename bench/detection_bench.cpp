// The detection tail of an SSD-style graph, 1917 anchors x 91 classes of 8-bit scores, through the restored
// operators on one thread: the regular DetectionOut suppression on dense scores (a threshold that leaves
// about 2000 candidates and 100 detections) and on the same candidates as filtered lists (the counting
// path), the compact score filter, the fast score select with one class per anchor, the whole fast
// suppression and the fast post-processing half; beside a memcpy of the score bytes. Debian's XNNPACK has
// no suppression, score selection or box decoding, so no row of it runs here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "support/detection_fixture.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::detection::float_scalar;
using fx::detection::int_scalar;

constexpr std::uint32_t kAnchors = 1917, kClasses = 91, kMaxDet = 100;
// Both code paths shown here compare with >=, so 253, 254 and 255 pass: 3 of 256 codes, and 1917 *
// 91 * 3 / 256 is about 2044. Raising or lowering it changes how much work the suppression runs
// get.
constexpr std::uint8_t kThreshold = 253; // about 1.2 % of uniform codes pass: ~2000 candidates

// One generator with a fixed seed draws the boxes first and the codes after them, so every run
// sees the same workload. Adding, dropping or moving a draw changes everything drawn later, and
// rates taken before and after are then no longer comparable.
struct Scene {
    std::vector<float> boxes;
    std::vector<std::uint8_t> codes; // anchor-major: anchor a, class c at a * kClasses + c
    Scene() {
        std::mt19937 g(0xDE7EC7u);
        for (std::uint32_t a = 0; a < kAnchors; ++a) {
            const float x = static_cast<float>(g() % 300), y = static_cast<float>(g() % 300);
            // Two opposite corners: the second lies 10 to 49 beyond the first on each axis, so no
            // box is empty or inverted. With first corners confined to 0..299, many of the 1917
            // boxes overlap, which gives the suppression real work.
            boxes.insert(boxes.end(), {x, y, x + 10.0f + g() % 40, y + 10.0f + g() % 40});
        }
        for (std::uint32_t i = 0; i < kAnchors * kClasses; ++i)
            codes.push_back(static_cast<std::uint8_t>(g()));
    }
    // Class-major words of the regular pipeline: dense codes, or (box << 8) | code lists with counts.
    void class_rows(bool dense, std::vector<std::int32_t> &words, std::vector<std::int32_t> &counts) const {
        // Class c owns the row of kAnchors words starting at c * kAnchors. Dense rows are filled
        // completely and leave the counts at zero; filtered rows hold counts[c] entries from the
        // front, in ascending anchor order, and zeros behind them.
        words.assign(kClasses * kAnchors, 0);
        counts.assign(kClasses, 0);
        for (std::uint32_t c = 0; c < kClasses; ++c)
            for (std::uint32_t a = 0; a < kAnchors; ++a) {
                // Transposes from anchor-major to class-major. Anchor 5, class 2 is read at 5 * 91
                // + 2 = 457 and lands, when dense, at 2 * 1917 + 5 = 3839. When filtered, a code
                // of 254 there becomes (5 << 8) | 254 = 1534 at the next free place of row 2.
                const std::uint8_t s = codes[a * kClasses + c];
                if (dense)
                    words[c * kAnchors + a] = s;
                else if (s >= kThreshold)
                    words[c * kAnchors + counts[c]++] = fx::detection::filtered_u8(a, s);
            }
    }
};

// Built on the first call and shared read-only afterwards, so the benchmarks that use it work on
// identical boxes and scores.
const Scene &scene() {
    static const Scene s;
    return s;
}

// Appends the parameters that follow the two inputs. Their order has to match the operator's type
// string: fi*2.ff.fB.fi is the counts, the dense flag, 0.6, the threshold and -1, and the scalars
// of the loop come after. The flag must agree with the form class_rows was asked for, since it
// tells lists from plain codes.
void regular_params(OpTester &t, bool dense, const std::vector<std::int32_t> &counts) {
    t.param(TensorArg("fi", {1, 1, 1, kClasses}).data<std::int32_t>(counts))
        .param(int_scalar(dense ? 1 : 0))
        .param(float_scalar(0.6f))
        .param(fx::detection::code_threshold("fB", kThreshold, 1.0f, 0))
        .param(int_scalar(-1));
    for (float v : {1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, -1.0f})
        t.param(float_scalar(v));
}

// Both forms report anchors times classes as items, although the filtered lists carry only about
// 2044 entries, so the dense and filtered rates compare directly. The rate is set only when
// time_operator returns true.
void BM_regular(benchmark::State &state, bool dense) {
    std::vector<std::int32_t> words, counts;
    scene().class_rows(dense, words, counts);
    OpTester t("DetectionOut.NMS.reg@fB.ff.fi*2.t*.ff.fs.fi*2.ff.fB.fi.t*9");
    t.form(OpTester::Form::variadic)
        .output(TensorArg("fB", {1, 1, 1, kMaxDet}).quant(1.0f, 0))
        .output(TensorArg("ff", {1, 1, kMaxDet, 4}))
        .output(TensorArg("fi", {1, 1, 1, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, 1}))
        .input(TensorArg("ff", {1, 1, kAnchors, 4}).data<float>(scene().boxes))
        .input(TensorArg("fs", {1, 1, kClasses, kAnchors}).data<std::int32_t>(words));
    regular_params(t, dense, counts);
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

void BM_score_filter(benchmark::State &state) {
    // The filter takes one row per class, while the scene stores one row per anchor, so the codes
    // are transposed before the operator is set up.
    std::vector<std::uint8_t> class_major(kClasses * kAnchors);
    for (std::uint32_t c = 0; c < kClasses; ++c)
        for (std::uint32_t a = 0; a < kAnchors; ++a)
            class_major[c * kAnchors + a] = scene().codes[a * kClasses + c];
    OpTester t("ScoreFilter@Fs.fi*2.fB.FB.ff");
    t.output(TensorArg("Fs", {1, 1, kClasses, kAnchors}))
        .output(TensorArg("fi", {1, 1, 1, kClasses}))
        .output(TensorArg("fi", {1, 1, kClasses, 1}))
        .output(TensorArg("fB", {1, 1, 1, 1}).quant(1.0f, 0))
        .input(TensorArg("FB", {1, 1, kClasses, kAnchors}).quant(1.0f, 0).data<std::uint8_t>(class_major))
        .param(float_scalar(kThreshold));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// The scene's own anchor-major order already fits this {kAnchors, kClasses} shape, so no
// transposition is needed. With scale 1 and offset 0 a code equals its score, which lets callers
// pass kThreshold as a plain float.
TensorArg anchor_scores() {
    return TensorArg("fB", {1, 1, kAnchors, kClasses}).quant(1.0f, 0).data<std::uint8_t>(scene().codes);
}

void BM_fast_select(benchmark::State &state) {
    OpTester t("ScoreSelect.fast@fi*2.fB.fi.ff.fB.ff.t*4");
    // These four outputs have the shapes and order of the four tensors that BM_fast_post rebuilds
    // by hand and passes as its last parameters; a change to the layout here has to be carried
    // over there.
    t.output(TensorArg("fi", {1, 1, 1, kAnchors}))
        .output(TensorArg("fi", {1, 1, 2, kAnchors}))
        .output(TensorArg("fB", {1, 1, 2, kAnchors}).quant(1.0f, 0))
        .output(TensorArg("fi", {1, 1, 1, 1}))
        .input(TensorArg("ff", {1, 1, kAnchors, 4}).data<float>(scene().boxes))
        .input(anchor_scores())
        .param(float_scalar(kThreshold));
    for (float v : {1.0f, 0.0f, 0.0f, 0.0f})
        t.param(float_scalar(v));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

// Three scalars common to the two whole-suppression runs and the post-processing run. They sit in
// the middle of the parameter list, so each caller must add its thresholds before this call and
// its remaining scalars after it.
void fast_params(OpTester &t) {
    t.param(float_scalar(1.0f)).param(float_scalar(0.0f)).param(float_scalar(0.0f));
}

void BM_fast_whole(benchmark::State &state) {
    OpTester t("MultiClassNms.fast@ff.fB.fi*2.t*.ff.fB.ff*2.t*9");
    t.form(OpTester::Form::variadic)
        .output(TensorArg("ff", {1, 1, kMaxDet, 4}))
        .output(TensorArg("fB", {1, 1, 1, kMaxDet}).quant(1.0f, 0))
        .output(TensorArg("fi", {1, 1, 1, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, 1}))
        .input(TensorArg("ff", {1, 1, kAnchors, 4}).data<float>(scene().boxes))
        .input(anchor_scores())
        .param(float_scalar(0.6f))
        .param(float_scalar(kThreshold));
    fast_params(t);
    for (float v : {0.0f, 1.0f, 1.0f, 0.0f, 0.0f})
        t.param(float_scalar(v));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

void BM_fast_post(benchmark::State &state) {
    // The select's outputs for these scores, one class per anchor: packed best words, the anchors at or
    // above the threshold ascending, their order by score, and the count.
    std::vector<std::int32_t> packed(kAnchors), lists(2 * kAnchors, 0);
    // Only the first row is filled, indexed by anchor; the second stays zero.
    std::vector<std::uint8_t> best(2 * kAnchors, 0);
    std::int32_t n = 0;
    for (std::uint32_t a = 0; a < kAnchors; ++a) {
        // The strict comparison below keeps the lowest column among equal scores, and an anchor
        // whose codes are all zero ends with score 0 at position 0.
        std::uint32_t b = 0, at = 0;
        // The window skips the background column 0; positions count from column 1.
        for (std::uint32_t c = 1; c < kClasses; ++c)
            if (scene().codes[a * kClasses + c] > b) b = scene().codes[a * kClasses + c], at = c - 1;
        // Score in the top byte, position in the low bits: a best code of 254 in column 3 gives
        // (254 << 24) | 2 = 0xFE000002. The shift is done unsigned because codes from 128 up reach
        // the sign bit.
        packed[a] = static_cast<std::int32_t>((b << 24) | at);
        best[a] = static_cast<std::uint8_t>(b);
        if (b >= kThreshold) lists[n++] = static_cast<std::int32_t>(a);
    }
    // Holds positions in the list of passing anchors, not anchor numbers. If lists starts 4, 9, 12
    // with scores 253, 255, 253, the order becomes 1, 0, 2.
    std::vector<std::int32_t> order(n);
    for (std::int32_t k = 0; k < n; ++k)
        order[k] = k;
    // Passing scores take only three values, so ties are common; the stable sort leaves tied
    // anchors in ascending order and the input reproducible.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t x, std::int32_t y) { return best[lists[x]] > best[lists[y]]; });
    // The order goes into the second row of lists, which starts at kAnchors. It fits because n is
    // at most kAnchors, and entries past n stay zero.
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
    // Counts anchors only, as the scan over the classes was done in the preparation above. This
    // rate is therefore not on the same scale as those that count anchors times classes.
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors);
}

// The encodings are drawn before the anchors from one generator, so the one-row and four-row runs
// decode against different anchors.
void BM_decode(benchmark::State &state, std::uint32_t rows) {
    std::mt19937 g(0xDEC0u);
    std::vector<float> enc(rows * kAnchors * 4), anchors(kAnchors * 4);
    // Steps of 0.001 from -1 to 1.
    for (auto &v : enc)
        v = static_cast<float>(g() % 2001) / 1000.0f - 1.0f;
    // The vector starts as 7668 zeros, and each insertion places four values at 4 * a, pushing the
    // zeros back. After the loop it holds 15336 values, the drawn anchors in front, and the resize
    // cuts off the zeros so that the size matches the tensor.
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

// Runs on the same filtered lists, counts, 0.6 and threshold as the filtered BM_regular, with the
// dense flag at 0 to match, but yields up to kMaxDet rows of three integers instead of boxes,
// scores and classes.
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

// The 8-bit suppression's workload in half precision. A code divided by 256 needs at most eight
// significant bits, so a half holds it exactly, and the threshold 253 / 256 = 0.98828125 admits
// the same candidates in the same order, ties included.
void BM_fast_fp16(benchmark::State &state) {
    std::vector<std::uint16_t> half;
    for (std::uint8_t c : scene().codes)
        half.push_back(fx::detection::half_bits(static_cast<float>(c) / 256.0f));
    OpTester t("MultiClassNms.fast@ff*2.fi*2.t*.ff.fe.ff*2.t*9");
    t.form(OpTester::Form::variadic)
        .output(TensorArg("ff", {1, 1, kMaxDet, 4}))
        .output(TensorArg("ff", {1, 1, 1, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, kMaxDet}))
        .output(TensorArg("fi", {1, 1, 1, 1}))
        .input(TensorArg("ff", {1, 1, kAnchors, 4}).data<float>(scene().boxes))
        .input(TensorArg("fe", {1, 1, kAnchors, kClasses}).data<std::uint16_t>(half))
        .param(float_scalar(0.6f))
        .param(float_scalar(kThreshold / 256.0f));
    fast_params(t);
    for (float v : {0.0f, 1.0f, 1.0f, 0.0f, 0.0f})
        t.param(float_scalar(v));
    if (time_operator(state, t, false)) state.SetItemsProcessed(std::int64_t(state.iterations()) * kAnchors * kClasses);
}

void BM_memcpy(benchmark::State &state) {
    // The score bytes once (the bound copies half of what it is given, read and written).
    bench_memcpy_bound(state, 2 * std::size_t(kAnchors) * kClasses, false);
}

} // namespace

// The second macro argument is only a label; the values after it are passed to the function, here
// the dense flag. Name replaces the generated name, so filters and stored results depend on these
// strings.
BENCHMARK_CAPTURE(BM_regular, dense, true)->Name("detection_u8/1917x91/detection_out_nms_reg_dense");
BENCHMARK_CAPTURE(BM_regular, filtered, false)->Name("detection_u8/1917x91/detection_out_nms_reg_filtered_counting");
BENCHMARK(BM_score_filter)->Name("detection_u8/1917x91/score_filter_compact");
BENCHMARK(BM_fast_select)->Name("detection_u8/1917x91/score_select_fast_k1");
BENCHMARK(BM_fast_whole)->Name("detection_u8/1917x91/multiclass_nms_fast_k1");
BENCHMARK(BM_fast_post)->Name("detection_u8/1917x91/nms_fast_post_k1");
BENCHMARK(BM_nms_reg_lists)->Name("detection_u8/1917x91/non_max_suppression_reg_lists");
BENCHMARK(BM_fast_fp16)->Name("detection_fp16/1917x91/multiclass_nms_fast_k1");
BENCHMARK(BM_memcpy)->Name("detection_u8/1917x91/memcpy_score_bytes");
// The suffixed literal is the number of encoding rows decoded against the one set of 1917 anchors.
BENCHMARK_CAPTURE(BM_decode, one_row, 1u)->Name("decode_bbox/1x1917");
BENCHMARK_CAPTURE(BM_decode, four_rows, 4u)->Name("decode_bbox/4x1917");

BENCHMARK_MAIN();
