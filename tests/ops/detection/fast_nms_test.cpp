// The whole fast multi-class suppression through the engine, against a model of its description: the best
// class or the score-ordered classes of every anchor, the candidates at the quantized threshold in order of
// score, one class-agnostic greedy suppression with the decaying threshold, and the detection rows with
// their feature rows; the DetectionOut form with its first two outputs exchanged; the checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ops/detection/fast_nms_model.h"
#include "support/detection_fixture.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fast_model::Case;
using fast_model::model_out;
using fast_model::Out;
using fast_model::random_case;
using fx::OpTester;
using fx::TensorArg;

// Sets up one run of the whole operator for a case: the key by form and score width, the outputs
// to compare with, then the operands in the order the operator takes them. The case must be the
// one want was computed from, unless the test expects the run to fail.
OpTester fast_tester(const Case &c, const Out &want, bool detection_out, std::size_t in_features = 1) {
    const char *key = detection_out ? (c.wide ? "DetectionOut.NMS.fast@fH.ff.fi*2.t*.ff.fH.ff*2.fi.t*8"
                                              : "DetectionOut.NMS.fast@fB.ff.fi*2.t*.ff.fB.ff*2.fi.t*8")
                                    : (c.wide ? "MultiClassNms.fast@ff.fH.fi*2.t*.ff.fH.ff*2.t*9"
                                              : "MultiClassNms.fast@ff.fB.fi*2.t*.ff.fB.ff*2.t*9");
    OpTester t(key);
    t.form(OpTester::Form::variadic);
    // Only the first two outputs trade places between the forms; classes, count and feature follow
    // in the same order for both.
    if (detection_out)
        t.output(want.scores).output(want.boxes);
    else
        t.output(want.boxes).output(want.scores);
    t.output(want.classes).output(want.count).output(want.feature);
    t.input(TensorArg("ff", {1, c.B, c.N, 4}).data<float>(c.boxes))
        .input(fast_model::scores_of(c))
        .param(fx::detection::float_scalar(c.iou))
        .param(fx::detection::float_scalar(c.threshold));
    // The same p4 is passed as an integer to the DetectionOut form and as a float to the other, in
    // line with the two key signatures.
    if (detection_out)
        t.param(fx::detection::int_scalar(c.p4));
    else
        t.param(fx::detection::float_scalar(static_cast<float>(c.p4)));
    // These scalars are positional, so the constants between the case's fields have to keep their
    // places.
    for (float v : {float(c.p5), float(c.p6), 0.0f, 1.0f, c.eta, 0.0f, float(c.p11)})
        t.param(fx::detection::float_scalar(v));
    // Each anchor's feature pair identifies it, so a wrongly gathered row shows up in the
    // comparison. Both values are needed: with N = 11, anchor 10 of batch 0 and anchor 0 of batch
    // 1 both have 10 as the first value, but -10 and 0 as the second. The formula must stay the
    // same as in model_out.
    std::vector<float> f;
    for (std::uint32_t b = 0; b < c.B; ++b)
        for (std::uint32_t a = 0; a < c.N; ++a)
            f.insert(f.end(), {10.0f * b + a, -1.0f * a});
    // More than one feature input repeats the same tensor while the outputs stay at one, which is
    // how the mismatch test provokes its log line.
    for (std::size_t k = 0; k < in_features; ++k)
        t.input(TensorArg("ff", {c.B, c.N, 1, 2}).data<float>(f));
    return t;
}

TEST(FastNms, EqualsTheModelForOneAndSeveralClasses) {
    support::Rng rng(0xFA5Eu, support::Rng::test_name_salt());
    struct P {
        std::int32_t p4, p5, p6, p11;
        std::uint32_t maxdet;
        float eta, threshold;
    };
    // K = 1; K = 2 over columns 1..2 (p5 = p6 = p11 = 0, C = 3 via the background skip); K = 3 with maxdet
    // 5 (the second kept anchor's third class not written); the decaying threshold; a threshold below the
    // zero point (qt = 0).
    const P ps[] = {{1, 1, 0, 0, 6, 1.0f, 0.2f}, {2, 0, 0, 0, 6, 1.0f, 0.2f},  {3, 1, 0, 0, 5, 1.0f, 0.2f},
                    {1, 1, 0, 1, 6, 0.5f, 0.2f}, {-1, 1, 0, 1, 6, 1.0f, 0.2f}, {1, 1, 0, 0, 6, 1.0f, -1.0f}};
    for (bool wide : {false, true})
        for (const P &p : ps) {
            Case c = random_case(rng, wide);
            c.p4 = p.p4;
            c.p5 = p.p5;
            c.p6 = p.p6;
            c.p11 = p.p11;
            c.maxdet = p.maxdet;
            c.eta = p.eta;
            c.iou = p.eta < 1.0f ? 0.7f : 0.5f;
            c.threshold = p.threshold;
            // random_case filled four columns per anchor. Cutting the vector to B x N x 3 = 66
            // codes makes the same flat data read with a stride of three, so size and C must
            // change together. With p5 = p6 = 0 column 0 is skipped, which leaves two classes and
            // K = 2.
            if (p.p4 == 2) c.C = 3, c.scores.resize(c.B * c.N * c.C);
            const Out want = model_out(c);
            // Without a single detection the expected rows would be all zeros, and the comparisons
            // below would show little.
            ASSERT_GT(want.count.get<std::int32_t>(0) + want.count.get<std::int32_t>(1), 0);
            for (bool det_out : {false, true})
                EXPECT_TRUE(fast_tester(c, want, det_out).guard_buffers().run())
                    << (wide ? "16-bit " : "8-bit ") << p.p4 << " " << p.p5 << " " << p.p11
                    << (det_out ? " DetectionOut" : "");
        }
}

TEST(FastNms, ChecksAndTheFeatureMismatch) {
    support::Rng rng(0xC0DEu, support::Rng::test_name_salt());
    {
        // C = 1 with the background skip leaves no class: line 326 and 255, nothing written.
        Case c = random_case(rng, false);
        // With p5 = 0 and p6 = 0 one column is skipped, so C - p11 - off is 1 - 0 - 1 = 0.
        c.C = 1;
        c.p5 = 0;
        c.scores.resize(c.B * c.N);
        // The model cannot be run on c, which has no class to read, so the output shapes come from
        // a fresh case with the default C. B and maxdet are the same in both, and the output
        // shapes depend on nothing else.
        Out zero = model_out(Case{random_case(rng, false)});
        for (auto *t : {&zero.boxes, &zero.scores, &zero.classes, &zero.count, &zero.feature})
            std::fill(t->raw().begin(), t->raw().end(), 0);
        // Declared before the run so that it is in place when the operator logs.
        support::LogCapture log;
        EXPECT_TRUE(fast_tester(c, zero, false).expect_status(-1).compare_on_failure().run());
        EXPECT_TRUE(log.contains("non_max_supression:326::ERROR:FastNMS: Expected at least 1 category per anchor\n"))
            << log.all();
    }
    {
        // Two feature inputs for one output: the mismatch is logged once per batch, the first pair copied.
        Case c = random_case(rng, false);
        support::LogCapture log;
        EXPECT_TRUE(fast_tester(c, model_out(c), false, 2).run());
        int n = 0;
        // Lines are compared whole, so the count covers just this message and must equal the batch
        // count, 2 here.
        for (const auto &l : log.lines())
            n += l == "non_max_supression:138::ERROR:Must have same number of in/out features\n";
        EXPECT_EQ(n, static_cast<int>(c.B));
    }
}

// What the fast score select gives the post forms for a case: class data (packed best class, or ordered
// window blocks), candidate rows (ascending anchors, then their order by score), score rows and counts.
std::vector<TensorArg> select_inputs(const Case &c) {
    // The window, K and threshold code repeat the arithmetic of model_out. A change to one has to
    // be made in the other, or the post forms get lists that do not belong to the detections they
    // are compared with.
    const std::int64_t top = c.wide ? 65535 : 255;
    const std::int64_t off = c.p5 == 0 ? c.p6 + 1 : 0, ceff = c.C - c.p11 - off;
    const std::int64_t K = std::min<std::int64_t>(ceff, c.p4 == -1 ? c.C - c.p11 : c.p4);
    const double qd = std::round(static_cast<double>(c.threshold) / c.scale + c.offset);
    const auto qt = static_cast<std::uint32_t>(std::clamp<double>(qd, 0, double(top)));
    // One packed word per anchor for a single class, otherwise the whole ordered window: with N =
    // 11, C = 4 and p4 = 2 that is 44 entries per batch, although only two classes per anchor are
    // reported.
    const std::uint32_t d0 = static_cast<std::uint32_t>(K == 1 ? c.N : c.N * ceff);
    std::vector<std::int32_t> o0(c.B * d0, 0), o1(c.B * 2 * c.N, 0), o3(c.B, 0);
    // Nothing below fills this, so the score rows go in as zeros while the expected detections
    // still carry the real codes.
    std::vector<std::uint32_t> o2(c.B * 2 * c.N, 0);
    for (std::uint32_t b = 0; b < c.B; ++b) {
        std::vector<std::uint32_t> best(c.N);
        for (std::uint32_t a = 0; a < c.N; ++a) {
            const std::uint32_t *row = c.scores.data() + (b * c.N + a) * c.C;
            const std::int64_t first = K == 1 ? off + c.p11 : off;
            std::vector<std::int32_t> pos;
            for (std::int64_t p = 0; p < ceff; ++p)
                pos.push_back(static_cast<std::int32_t>(p));
            std::stable_sort(pos.begin(), pos.end(),
                             [&](std::int32_t x, std::int32_t y) { return row[first + x] > row[first + y]; });
            best[a] = row[first + pos[0]];
            // The score code sits in the top bits and the class position in the low ones. Code 240
            // with position 2 gives 0xF0000002 in the 8-bit case; the word is built unsigned and
            // then stored as Int32, so it reads as negative. The shift leaves 24 bits for the
            // position, or 16 in the wide case.
            if (K == 1)
                o0[b * d0 + a] = static_cast<std::int32_t>((best[a] << (c.wide ? 16 : 24)) | pos[0]);
            else
                for (std::int64_t p = 0; p < ceff; ++p)
                    o0[b * d0 + a * ceff + p] = pos[p];
        }
        std::vector<std::int32_t> sel;
        for (std::uint32_t a = 0; a < c.N; ++a)
            if (best[a] >= qt && !(best[a] == 0 && qt == 0)) sel.push_back(static_cast<std::int32_t>(a));
        // The order row holds positions in sel, not anchor numbers. For best codes 30, 240, 0, 240
        // and threshold code 23, sel is 0, 1, 3 and order is 1, 2, 0, which stands for anchors 1,
        // 3, 0. Equal scores keep the lower anchor first, as in the model's candidate list.
        std::vector<std::int32_t> order(sel.size());
        for (std::size_t k = 0; k < sel.size(); ++k)
            order[k] = static_cast<std::int32_t>(k);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int32_t x, std::int32_t y) { return best[sel[x]] > best[sel[y]]; });
        for (std::size_t k = 0; k < sel.size(); ++k) {
            // Each batch has two rows of N entries, anchors first and order second. Entries past
            // the selected count stay zero, so o3 is what tells how many are valid.
            o1[b * 2 * c.N + k] = sel[k];
            o1[b * 2 * c.N + c.N + k] = order[k];
        }
        o3[b] = static_cast<std::int32_t>(sel.size());
    }
    TensorArg s2(c.wide ? "fH" : "fB", {1, c.B, 2, c.N});
    s2.quant(c.scale, c.offset);
    if (c.wide)
        s2.data<std::uint16_t>(std::vector<std::uint16_t>(o2.begin(), o2.end()));
    else
        s2.data<std::uint8_t>(std::vector<std::uint8_t>(o2.begin(), o2.end()));
    // The sequence matters: post_tester passes these on as positional operands, and the checks
    // test edits entries 1 and 3 by index.
    return {TensorArg("fi", {1, 1, c.B, d0}).data<std::int32_t>(o0),
            TensorArg("fi", {1, c.B, 2, c.N}).data<std::int32_t>(o1), s2,
            TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(o3)};
}

// Counterpart of fast_tester for the split form, with the select results handed in as operands. A
// sigma other than 0 is for the soft suppression check.
OpTester post_tester(const Case &c, const Out &want, bool d_form, const std::vector<TensorArg> &sel, float sigma = 0) {
    const char *key = d_form ? (c.wide ? "d.nms.fast.post@fH.ff.fi*2.t*.ff.fH.ff.fi.t*6.fi*2.fH.fi.t"
                                       : "d.nms.fast.post@fB.ff.fi*2.t*.ff.fB.ff.fi.t*6.fi*2.fB.fi.t")
                             : (c.wide ? "nms.fast.post@ff.fH.fi*2.t*.ff.fH.ff.t*7.fi*2.fH.fi.t"
                                       : "nms.fast.post@ff.fB.fi*2.t*.ff.fB.ff.t*7.fi*2.fB.fi.t");
    OpTester t(key);
    t.form(OpTester::Form::variadic);
    if (d_form)
        t.output(want.scores).output(want.boxes);
    else
        t.output(want.boxes).output(want.scores);
    t.output(want.classes).output(want.count).output(want.feature);
    t.input(TensorArg("ff", {1, c.B, c.N, 4}).data<float>(c.boxes))
        .input(fast_model::scores_of(c))
        .param(fx::detection::float_scalar(c.iou));
    if (d_form)
        t.param(fx::detection::int_scalar(c.p4));
    else
        t.param(fx::detection::float_scalar(static_cast<float>(c.p4)));
    // There is no score threshold among these operands, unlike in fast_tester: it has already been
    // applied in building the select lists.
    for (float v : {float(c.p5), float(c.p6), 1.0f, c.eta, sigma, float(c.p11)})
        t.param(fx::detection::float_scalar(v));
    // The four select tensors come after the scalars and before the feature input.
    for (const TensorArg &x : sel)
        t.param(x);
    std::vector<float> f;
    for (std::uint32_t b = 0; b < c.B; ++b)
        for (std::uint32_t a = 0; a < c.N; ++a)
            f.insert(f.end(), {10.0f * b + a, -1.0f * a});
    t.input(TensorArg("ff", {c.B, c.N, 1, 2}).data<float>(f));
    return t;
}

// The expected outputs are those of the whole operator, so a post form that agrees here gives the
// same detections from precomputed lists. The two p4 values cover both layouts of the class data,
// packed words and ordered windows.
TEST(FastNmsPost, SelectOutputsGiveTheWholeOperatorsDetections) {
    support::Rng rng(0x9F57u, support::Rng::test_name_salt());
    for (bool wide : {false, true})
        for (std::int32_t p4 : {1, 2}) {
            Case c = random_case(rng, wide);
            c.p4 = p4;
            const Out want = model_out(c);
            const auto sel = select_inputs(c);
            for (bool d_form : {false, true})
                EXPECT_TRUE(post_tester(c, want, d_form, sel).guard_buffers().run())
                    << (wide ? "16-bit K " : "8-bit K ") << p4 << (d_form ? " d." : "");
        }
}

TEST(FastNmsPost, ChecksAndGraphSuppliedListsOutsideTheirTensors) {
    support::Rng rng(0x9C4Eu, support::Rng::test_name_salt());
    Case c = random_case(rng, false);
    // The model run supplies the shapes, types and quantization; the bytes are then cleared, since
    // a refused call is expected to leave its outputs at zero.
    Out zero = model_out(c);
    for (auto *t : {&zero.boxes, &zero.scores, &zero.classes, &zero.count, &zero.feature})
        std::fill(t->raw().begin(), t->raw().end(), 0);
    {
        support::LogCapture log;
        // The select lists are valid here, so the sigma of 0.5 is the one thing that can cause the
        // failure.
        EXPECT_TRUE(post_tester(c, zero, false, select_inputs(c), 0.5f).expect_status(-1).compare_on_failure().run());
        EXPECT_TRUE(log.contains("non_max_supression:430::ERROR:Currently do not support soft nms\n")) << log.all();
    }
    // A count past the anchors, an anchor index past them and an order position past the count.
    for (int which = 0; which < 3; ++which) {
        // Built anew for each round, so that just one entry is out of range at a time.
        auto sel = select_inputs(c);
        // A count of 12 for 11 anchors in batch 0.
        if (which == 0) sel[3].set<std::int32_t>(0, static_cast<std::int32_t>(c.N) + 1);
        // Anchor indices run from 0 to N - 1, so N is the first one outside.
        if (which == 1) sel[1].set<std::int32_t>(0, static_cast<std::int32_t>(c.N));
        // Entry N of this tensor is the first of batch 0's order row. Positions there must be
        // below the count, so the count itself is the smallest bad value.
        if (which == 2) sel[1].set<std::int32_t>(c.N, sel[3].get<std::int32_t>(0));
        support::LogCapture log;
        EXPECT_TRUE(post_tester(c, zero, false, sel).expect_status(-1).compare_on_failure().run()) << which;
        EXPECT_NE(log.all().find("outside their tensors"), std::string::npos) << which << log.all();
    }
    // The two prefixes do not overlap, as the second family starts with d., so no key is counted
    // twice. Registering or removing a post key means changing this number.
    EXPECT_EQ(fx::registered_keys_with_prefix("nms.fast.post").size() +
                  fx::registered_keys_with_prefix("d.nms.fast.post").size(),
              28u);
}

TEST(FastNms, IntegerClassKeysRestoreAndRunTheSameCase) {
    // The 8 implementations. 26 keys; the integer-class ones run the same case (main-memory operands) under each.
    const auto mcn = fx::registered_keys_with_prefix("MultiClassNms.fast");
    const auto det = fx::registered_keys_with_prefix("DetectionOut.NMS.fast");
    // Counts over both families before any key is skipped, so it includes the float-class keys
    // that the loop below passes over.
    std::size_t quantized = 0;
    for (const auto *keys : {&mcn, &det})
        for (const std::string &key : *keys)
            quantized += key.find("fB") != std::string::npos || key.find("fH") != std::string::npos;
    EXPECT_EQ(quantized, 26u);
    support::Rng rng(0x7E75u, support::Rng::test_name_salt());
    for (bool wide : {false, true}) {
        const Case c = random_case(rng, wide);
        const Out want = model_out(c);
        for (const auto *keys : {&mcn, &det})
            for (const std::string &key : *keys) {
                // The address of the list tells which family the key belongs to, and with it the
                // output order and the type of p4.
                const bool det_out = keys == &det;
                // The operands are built for one score width, so keys of the other width wait for
                // their own round.
                if (key.find(wide ? "fH" : "fB") == std::string::npos) continue;
                if (key.find(det_out ? ".ff*3." : ".ff*2.t*.") != std::string::npos ||
                    key.find("Ff*2") != std::string::npos)
                    continue; // float classes
                OpTester t = fast_tester(c, want, det_out);
                // Replaces the key that fast_tester chose; operands and expected outputs stay as
                // they were.
                t.op(key);
                EXPECT_TRUE(t.run()) << key;
            }
    }
}

} // namespace

namespace {

// Accepts both spellings of the 8- and 16-bit codes. It is the filter given to keys_not_run, so
// the final check concerns the quantized keys and not those with other score types.
bool quantized_scores(const std::string &key) {
    for (const char *code : {"fB", "FB", "fH", "FH"})
        if (key.find(code) != std::string::npos) return true;
    return false;
}

TEST(FastNms, EveryQuantizedKeyEqualsTheModel) {
    // The whole and split forms under each of their 8- and 16-bit keys, main-memory or TCM operands as the key
    // names them, with Int32 or float class and count outputs, against the model; one class per anchor and two.
    support::Rng rng(0x4E75u, support::Rng::test_name_salt());
    // Shared by all rounds: a single round covers only the keys of its width and class type, and
    // the check after the loops needs the union.
    std::set<std::string> ran;
    for (bool wide : {false, true})
        for (std::int32_t p4 : {1, 2}) {
            Case c = random_case(rng, wide);
            c.p4 = p4;
            // Depends on the case alone, so one set of lists serves the Int32 and the float class
            // rounds.
            const auto sel = select_inputs(c);
            for (bool float_classes : {false, true}) {
                // Computed again in each round because the float round overwrites two of its
                // tensors.
                Out want = model_out(c);
                if (float_classes) {
                    // Only the element type changes, so the float keys are held to the same class
                    // numbers and counts. The count list inside sel stays Int32.
                    want.classes = fx::detection::float_valued(want.classes);
                    want.count = fx::detection::float_valued(want.count);
                }
                const std::string what = std::string(wide ? "16-bit" : "8-bit") + " K " + std::to_string(p4) +
                                         (float_classes ? " float classes" : "");
                EXPECT_TRUE(fx::detection::run_keys_of(fast_tester(c, want, false).guard_buffers(),
                                                       {"MultiClassNms.fast", "MultiClassNms.fast.tcm"}, ran))
                    << what;
                EXPECT_TRUE(fx::detection::run_keys_of(fast_tester(c, want, true).guard_buffers(),
                                                       {"DetectionOut.NMS.fast", "DetectionOut.NMS.fast.tcm"}, ran))
                    << what;
                EXPECT_TRUE(fx::detection::run_keys_of(post_tester(c, want, false, sel).guard_buffers(),
                                                       {"nms.fast.post", "nms.fast.post.tcm"}, ran))
                    << what;
                EXPECT_TRUE(fx::detection::run_keys_of(post_tester(c, want, true, sel).guard_buffers(),
                                                       {"d.nms.fast.post", "d.nms.fast.post.tcm"}, ran))
                    << what;
            }
        }
    // Catches a newly registered key that no combination above reaches, which the comparisons
    // alone would not reveal.
    const auto left = fx::detection::keys_not_run(
        {"MultiClassNms.fast", "DetectionOut.NMS.fast", "nms.fast.post", "d.nms.fast.post"}, ran, &quantized_scores);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST(FastNms, WholeAndSplitFormsOnAVectorWorker) {
    // Run by a vector worker (its own stack, beside the caller's main list), the forms give the same detections.
    support::Rng rng(0x7EC7u, support::Rng::test_name_salt());
    for (bool wide : {false, true})
        for (std::int32_t p4 : {1, 3}) {
            // With p5 = 1 all four columns are classes, so p4 = 3 gives K = 3, and two kept
            // anchors are enough to fill the six detection rows.
            Case c = random_case(rng, wide);
            c.p4 = p4;
            const Out want = model_out(c);
            const auto sel = select_inputs(c);
            // One flag serves both testers: it picks the DetectionOut form of the whole operator
            // and the d. form of the post one, which share the exchanged output order and the
            // integer p4.
            for (bool det_out : {false, true}) {
                EXPECT_TRUE(fast_tester(c, want, det_out).on_vector_worker().guard_buffers().run())
                    << wide << " " << p4 << " " << det_out;
                EXPECT_TRUE(post_tester(c, want, det_out, sel).on_vector_worker().guard_buffers().run())
                    << wide << " " << p4 << " " << det_out;
            }
        }
}

} // namespace
