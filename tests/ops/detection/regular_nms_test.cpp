// The regular multi-class suppression operators through the engine: composed graphs of boxes, packed
// scores and parameters against a model of gathering, ordering, suppression and copying; the DetectionOut
// forms against the MultiClassNms ones with their first two outputs exchanged; every parameter check in
// its order with nothing written; and the restore check of the operand counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ops/detection/regular_nms_model.h"
#include "support/detection_fixture.h"
#include "support/log_capture.h"
#include "support/op_tester.h"
#include "support/rng.h"

namespace {

using fx::OpTester;
using fx::TensorArg;
using fx::detection::RegularParams;

// A key is the operator name, then the operand codes after "@": outputs up to the bare "t*" that
// stands for the output list, then inputs. Read by key_codes below, the three keys each give 4
// outputs and 16 inputs, for instance 1 + 3 + 1 + 1 + 10 for kMcnFloat. DetectionOut differs after
// the half threshold, where it has an Int32 operand and nine "t" instead of ten.
constexpr const char *kMcnFloat = "MultiClassNms.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.t*10";
constexpr const char *kDetOutFloat = "DetectionOut.NMS.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.fi.t*9";
constexpr const char *kMcnU8 = "MultiClassNms.reg@ff.fB.fi*2.t*.ff.fs.fi*2.ff.fB.t*10";

// One case of the half-score (float record) form: B batches of E boxes and `rows` class rows.
struct Case {
    // R is the number of box rows per batch in the outputs and M the width of the score and class
    // outputs; expected() also passes M to the model as the total cap. The default 2 x 3 x 12 = 72
    // scores must stay within the 127 distinct values random_case can hand out.
    std::uint32_t B = 2, E = 12, rows = 3, R = 8, M = 8;
    std::vector<float> boxes;  // B x E x 4 (or E x C rows with per-class boxes)
    std::vector<float> scores; // B x rows x E, values exact in half precision
    // Left empty for dense cases: tester() then sends B x rows zeros. A case with filtered lists
    // has to fill it, with as many rows as its count tensor declares.
    std::vector<std::int32_t> counts;
    bool dense = true;
    // The model compares with this float threshold while the operator receives it rounded to half
    // precision. With scores of k / 128 the two agree, since 0.3 lies between 38/128 = 0.297 and
    // 39/128 = 0.305, well away from either.
    float iou = 0.5f, threshold = 0.3f;
    RegularParams p;
    // Derived from the box data, so a test that resizes or replaces boxes changes the declared
    // shape too. The boxes must hold the same whole number of rows for each of the B batches: 96
    // floats over 2 batches give 96 / 4 / 2 = 12 rows.
    std::uint32_t box_rows() const { return static_cast<std::uint32_t>(boxes.size() / 4 / B); }
};

// Builds two batches of boxes crowded into a small area, so that overlaps are frequent, and gives
// every candidate its own score. The result always has the default B, E and rows; tests that need
// fewer shrink the vectors afterwards and must keep boxes, scores and the size fields in step.
Case random_case(support::Rng &rng) {
    Case c;
    for (std::uint32_t b = 0; b < c.B; ++b)
        for (std::uint32_t e = 0; e < c.E; ++e) {
            // Corners are given as minimum then maximum with sides of at least 3, so no box is
            // empty and the model's overlap never takes its -1 exit for a zero area.
            const float x = static_cast<float>(rng.uniform(0, 12)), y = static_cast<float>(rng.uniform(0, 12));
            const float w = static_cast<float>(rng.uniform(3, 8)), h = static_cast<float>(rng.uniform(3, 8));
            c.boxes.insert(c.boxes.end(), {x, y, x + w, y + h});
        }
    // Distinct scores k / 128 in random order (exact in half precision), so that no two candidates tie.
    std::vector<float> pool;
    // Zero is left out of the pool because the model treats a zero score specially when the
    // threshold is zero too.
    for (int k = 1; k <= 127; ++k)
        pool.push_back(static_cast<float>(k) / 128.0f);
    std::shuffle(pool.begin(), pool.end(), rng.engine());
    // Takes the first 72 of the 127 shuffled values. A larger B, rows or E would read past the end
    // of the pool once the product exceeds 127.
    c.scores.assign(pool.begin(), pool.begin() + c.B * c.rows * c.E);
    return c;
}

// Holds the tensors in MultiClassNms order; tester() exchanges boxes and scores for the
// DetectionOut and heap-free forms, so one Expected serves all of them. Tests of refusals keep the
// shapes and overwrite the contents with zeros.
struct Expected {
    TensorArg boxes, scores, classes, count;
    std::vector<TensorArg> features;
};

// Widens one batch's rows to the model's double boxes. The stride is box_rows(), not E, so that
// batch 1 starts at the right place also when there are more rows than anchors.
std::vector<model::Box> batch_boxes(const Case &c, std::uint32_t b) {
    std::vector<model::Box> v;
    for (std::uint32_t k = 0; k < c.box_rows(); ++k) {
        const float *p = c.boxes.data() + (b * c.box_rows() + k) * 4;
        v.push_back({p[0], p[1], p[2], p[3]});
    }
    return v;
}

// Feature inputs: a float feature (B, rows, 1, 2) and an Int32 one (B, rows, 1, 1), rows = box rows.
std::vector<TensorArg> feature_inputs(const Case &c) {
    const std::uint32_t n = c.box_rows();
    std::vector<float> f;
    std::vector<std::int32_t> g;
    for (std::uint32_t b = 0; b < c.B; ++b)
        for (std::uint32_t k = 0; k < n; ++k) {
            // The values name the batch and row they came from, so a wrong feature row shows up as
            // a wrong number: row 3 of batch 1 holds {103, -1.5} and, in the Int32 feature, 1003.
            f.insert(f.end(), {100.0f * b + k, -0.5f * k});
            g.push_back(static_cast<std::int32_t>(1000 * b + k));
        }
    return {TensorArg("ff", {c.B, n, 1, 2}).data<float>(f), TensorArg("fi", {c.B, n, 1, 1}).data<std::int32_t>(g)};
}

// Computes the wanted outputs batch by batch: gather the candidates at or above the threshold, let
// model::regular_select order and suppress them, then copy box, score, class and feature rows for
// the survivors. Dense scores are the one source gathered here; a filtered case gets no
// candidates, so its test writes out the expected values itself.
Expected expected(const Case &c) {
    const auto C = static_cast<int>(c.rows - static_cast<std::uint32_t>(c.p.class_start));
    // When class ids are not kept, the background class and those before it drop out of the
    // numbering. With background_class 0 the offset is 1, so class 2 is reported as 1, while the
    // feature row below is moved the other way.
    const int off = c.p.keep_class_ids == 0 ? static_cast<int>(c.p.background_class) + 1 : 0;
    const bool per_class_boxes = c.p.shared_boxes == 0;
    // A cap of -1 means as many detections per class as there are output rows. Any other value
    // goes to the model unchanged, including the zero and -2 of the refused cases, whose results
    // are overwritten by zeros.
    const int L = c.p.detections_per_class == -1 ? static_cast<int>(c.R) : static_cast<int>(c.p.detections_per_class);
    // Starting from zeros gives the padding: rows past the last detection are left as they are
    // here. Boxes and features have R rows per batch, scores and classes M, hence the two
    // different strides in the copy loop.
    std::vector<float> ob(c.B * c.R * 4, 0.0f), os(c.B * c.M, 0.0f), f0(c.B * c.R * 2, 0.0f);
    std::vector<std::int32_t> oc(c.B * c.M, 0), on(c.B, 0), f1(c.B * c.R, 0);
    const auto fin = feature_inputs(c);
    for (std::uint32_t b = 0; b < c.B; ++b) {
        std::vector<model::Candidate> cands;
        for (int cls = 0; cls < C; ++cls) {
            // The comparison uses the class number after class_start has been taken off, the same
            // numbering as the candidates and the per-class counters.
            if (c.p.include_background == 0 && cls == static_cast<int>(c.p.background_class)) continue;
            // Score rows before class_start are stepped over. With 3 rows, class_start 1 and E =
            // 12, class 0 of batch 1 is row (1 x 3 + 1 + 0), so it starts at score 48.
            const std::size_t row = (b * c.rows + static_cast<std::uint32_t>(c.p.class_start) + cls) * c.E;
            if (c.dense) {
                for (std::uint32_t e = 0; e < c.E; ++e) {
                    const double s = c.scores[row + e];
                    // The threshold is inclusive, with one exception: a score of exactly zero is
                    // no candidate even under a zero threshold. Without it, empty entries would be
                    // selected and counted as detections.
                    if (s >= c.threshold && !(s == 0 && c.threshold == 0))
                        cands.push_back({static_cast<int>(e), cls, s, 0});
                }
            }
        }
        const auto boxes = batch_boxes(c, b);
        const auto kept = model::regular_select(cands, boxes, c.iou, c.p.threshold_decay, L, static_cast<int>(c.M), C);
        // The count is what the selection kept, up to M, even if R is smaller and not all of them
        // have a box row to be copied into.
        on[b] = static_cast<std::int32_t>(kept.size());
        for (std::size_t r = 0; r < kept.size() && r < c.R; ++r) {
            const auto &k = kept[r];
            // Per-class boxes are stored anchor by anchor with C rows each, so anchor 4 of class 1
            // with C = 3 is row 13. Shared boxes have one row per anchor and the class plays no
            // part.
            const std::size_t src = per_class_boxes ? static_cast<std::size_t>(k.box) * C + k.cls : k.box;
            for (int i = 0; i < 4; ++i)
                ob[(b * c.R + r) * 4 + i] = c.boxes[(b * c.box_rows() + src) * 4 + i];
            os[b * c.M + r] = static_cast<float>(k.score);
            oc[b * c.M + r] = k.cls - off;
            // With shared boxes the integer division makes the class offset matter at the end of a
            // group. For anchor 5, C = 3 and offset 1, classes 0 and 1 give 16 / 3 and 17 / 3, row
            // 5, but class 2 gives 18 / 3 = 6, which is already past a feature of 6 rows.
            const std::size_t frow = (static_cast<std::size_t>(k.box) * C + k.cls + off) / (per_class_boxes ? 1 : C);
            // A feature row past the feature's rows is written as zeros (the read would reach the next batch).
            if (frow >= c.box_rows()) continue;
            for (int j = 0; j < 2; ++j)
                f0[(b * c.R + r) * 2 + j] = fin[0].get<float>((b * c.box_rows() + frow) * 2 + j);
            f1[b * c.R + r] = fin[1].get<std::int32_t>(b * c.box_rows() + frow);
        }
    }
    // All four main outputs keep the batch in a dimension of their own, the features in the first
    // one. The order here must match the member order of Expected, since this is aggregate
    // initialisation.
    return {
        TensorArg("ff", {1, c.B, c.R, 4}).data<float>(ob),
        TensorArg("ff", {1, 1, c.B, c.M}).data<float>(os),
        TensorArg("fi", {1, 1, c.B, c.M}).data<std::int32_t>(oc),
        TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(on),
        {TensorArg("ff", {c.B, c.R, 1, 2}).data<float>(f0), TensorArg("fi", {c.B, c.R, 1, 1}).data<std::int32_t>(f1)}};
}

// Gives one 32-bit value per score with the half bits in the low 16; packed_words then does the
// packing. Scores must be exact in half precision, otherwise the expected float scores would
// differ from what the operator can return.
std::vector<std::int32_t> packed_half_words(const Case &c) {
    std::vector<std::int32_t> w;
    for (float s : c.scores)
        w.push_back(static_cast<std::int32_t>(static_cast<std::int16_t>(fx::detection::half_bits(s))));
    return w;
}

// The case's graph under key; the outputs hold the expected values (DetectionOut: scores first).
// Working outputs of the graph-memory form: candidates (rows x E records, or keys staged from word
// `stage`), the selected list and the counters, and the fourth that is not accessed.
struct Working {
    // Sizes are in 32-bit words. The stage is the length of a row of the candidate output, so the
    // keys can be staged from the start of a later row; it is turned into that output's shape by
    // tester().
    std::uint32_t candidate_words = 0, stage = 0, selected_words = 0, counters = 0;
};
// Gives the sizes that are just enough: four words for each possible candidate, four for each of M
// selected entries and one counter per class row. For the default case that is 144, 32 and 3, and
// one word less in any of them must be refused.
Working working_for(const Case &c) {
    return {4 * c.rows * c.E, 4 * c.rows * c.E, 4 * c.M, c.rows};
}

// Assembles the graph in the operand order the keys prescribe: main outputs, working outputs for
// the heap-free form, feature outputs, then boxes, scores, counts, flags and thresholds, the
// regular parameters, the post form's list and counts, and the feature inputs last. A shift in
// this order would pair an operand with another one's code, so new operands belong at the place
// their key gives them.
OpTester tester(const Case &c, const char *key, const Expected &want, bool detection_out = false,
                std::size_t features = 2, const Working *work = nullptr,
                const std::vector<TensorArg> *before_features = nullptr) {
    OpTester t(key);
    t.form(OpTester::Form::variadic);
    if (detection_out) {
        t.output(want.scores).output(want.boxes);
    } else {
        t.output(want.boxes).output(want.scores);
    }
    t.output(want.classes).output(want.count);
    if (work != nullptr) {
        // Keeps the division below from being by zero when a case asks for no stage; the maxima on
        // the following outputs likewise keep a dimension from becoming zero.
        const std::uint32_t stage = std::max(work->stage, 1u);
        // The row count is rounded up, so the output can hold more words than asked for: 143 words
        // with a stage of 144 still give a full row of 144. A test that wants a short buffer has
        // to shrink the stage as well.
        t.output(TensorArg("ff", {1, 1, (work->candidate_words + stage - 1) / stage, stage}))
            .output(TensorArg("ff", {1, 1, 1, std::max(work->selected_words, 1u)}))
            .output(TensorArg("ff", {1, 1, 1, std::max(work->counters, 1u)}))
            .output(TensorArg("ff", {1, 1, 1, 1}));
    }
    // Limits the feature outputs alone. Both feature inputs are always added at the end, which is
    // how passing 1 here produces the unequal counts that the check tests need.
    for (std::size_t f = 0; f < features && f < want.features.size(); ++f)
        t.output(want.features[f]);
    t.input(TensorArg("ff", {1, c.B, c.box_rows(), 4}).data<float>(c.boxes));
    t.input(fx::detection::packed_words("fi", c.B, c.rows, c.E, packed_half_words(c)));
    std::vector<std::int32_t> counts = c.counts;
    if (counts.empty()) counts.assign(c.B * c.rows, 0);
    // The shape comes from B and rows, so counts of another length cannot go through this
    // function; the test with five count rows builds its own graph for that reason.
    t.param(TensorArg("fi", {1, 1, c.B, c.rows}).data<std::int32_t>(counts));
    t.param(fx::detection::int_scalar(c.dense ? 1 : 0));
    t.param(fx::detection::float_scalar(c.iou));
    t.param(fx::detection::half_scalar(c.threshold));
    for (TensorArg &p : c.p.tensors(detection_out))
        t.param(p);
    // The post form reads its candidate list and counts after the regular parameters and before
    // the features, matching "t*9.fi*2.t" at the end of its key. The packed scores are still
    // passed, as the key has them.
    if (before_features != nullptr)
        for (const TensorArg &x : *before_features)
            t.param(x);
    const auto fin = feature_inputs(c);
    for (std::size_t f = 0; f < 2; ++f)
        t.input(fin[f]);
    return t;
}

TEST(RegularNms, DenseHalfScoresEqualTheModel) {
    support::Rng rng(0xD37EC7u, support::Rng::test_name_salt());
    for (int trial = 0; trial < 6; ++trial) {
        Case c = random_case(rng);
        // The six trials mix the settings. The model decays the threshold only while it is above
        // 0.5, so a start at 0.5 never moves, whereas trial 1 starts at 0.7 and falls to 0.7 x 0.6
        // = 0.42 after the first same-class box that does not suppress, then stays there.
        c.p.threshold_decay = trial % 2 == 0 ? 1.0f : 0.6f;
        c.iou = trial % 3 == 0 ? 0.5f : 0.7f;
        if (trial == 4) c.p.detections_per_class = 2;
        // With four places for up to 36 candidates per batch, this trial makes the total cap end
        // the walk.
        if (trial == 5) c.M = c.R = 4;
        const Expected want = expected(c);
        EXPECT_TRUE(tester(c, kMcnFloat, want).guard_buffers().run()) << "trial " << trial;
        // The same expected tensors serve both operators; the flag puts scores before boxes and
        // asks for the DetectionOut parameters.
        EXPECT_TRUE(tester(c, kDetOutFloat, want, true).guard_buffers().run()) << "trial " << trial;
    }
}

TEST(RegularNms, ClassOffsetsAndPerClassBoxRows) {
    // C = 3, background 0 not kept (off = 1): with shared boxes the box row is k and the feature row
    // (3k + c + 1) / 3; with per-class boxes (E anchors x 3 rows) the box row is 3k + c and the feature row
    // 3k + c + 1.
    support::Rng rng(0xC1A55u, support::Rng::test_name_salt());
    for (float shared : {1.0f, 0.0f}) {
        Case c = random_case(rng);
        c.p.keep_class_ids = 0;
        c.p.shared_boxes = shared;
        c.E = 6;
        // Cuts the scores from 72 to 2 x 3 x 6 = 36. The values move to other batches and classes,
        // which is harmless because they stay distinct.
        c.scores.resize(c.B * c.rows * c.E);
        if (shared == 0.0f) {
            // Room for the per-class rows and for the feature row one past them.
            std::vector<float> more;
            // Each batch gets 6 x 3 + 1 = 19 rows. The last anchor and class need box row 3 x 5 +
            // 2 = 17 and feature row 18, so the extra row keeps that feature inside its batch. In
            // the shared case there is no such room and the row past the end is expected as zeros.
            for (std::uint32_t b = 0; b < c.B; ++b)
                for (std::uint32_t k = 0; k < c.E * c.rows + 1; ++k) {
                    const float x = static_cast<float>(rng.uniform(0, 12)), y = static_cast<float>(rng.uniform(0, 12));
                    more.insert(more.end(), {x, y, x + 5, y + 5});
                }
            c.boxes = more;
        } else {
            // Leaves 48 floats, six boxes for each batch. The boxes come from what used to be
            // batch 0, and box_rows() now answers 6, equal to E.
            c.boxes.resize(c.B * c.E * 4);
        }
        const Expected want = expected(c);
        EXPECT_TRUE(tester(c, kMcnFloat, want).run()) << "shared " << shared;
    }
}

// A non-zero sigma is reported in the log but does not fail the call: the run still has to
// succeed, with all outputs zero and the message once for each batch. The expected tensors are
// computed first for their shapes and types and then cleared.
TEST(RegularNms, SoftNmsGivesPaddingAndCountZeroPerBatch) {
    support::Rng rng(0x50F7u, support::Rng::test_name_salt());
    Case c = random_case(rng);
    c.p.soft_nms_sigma = 0.5f;
    Expected want = expected(c);
    // Filling the raw bytes works for float and Int32 tensors alike, since all zero bits are 0.0f
    // and 0.
    for (auto *t : {&want.boxes, &want.scores, &want.features[0]})
        std::fill(t->raw().begin(), t->raw().end(), 0);
    for (auto *t : {&want.classes, &want.count, &want.features[1]})
        std::fill(t->raw().begin(), t->raw().end(), 0);
    // The capture has to exist before the run, otherwise the lines it is to count would already be
    // gone.
    support::LogCapture log;
    EXPECT_TRUE(tester(c, kMcnFloat, want).run());
    int n = 0;
    for (const auto &l : log.lines())
        n += l == "bbox_utils:227::ERROR:Currently do not support soft nms\n";
    EXPECT_EQ(n, static_cast<int>(c.B));
}

// Each row violates its own check and the ones that come later, so the line that appears proves
// the order. The first row has a negative IoU, unequal features and a zero cap at once; the second
// repairs the IoU, the third and fourth also the features. When a check is added or moved, the
// rows have to be arranged again in that way.
TEST(RegularNms, ParameterChecksAnswerInOrderBeforeAnyWrite) {
    struct Row {
        const char *what;
        float iou, per_class;
        std::size_t out_features;
        const char *line;
    };
    const Row rows[] = {
        {"negative IoU", -0.25f, 0, 1, "non_max_supression:777::ERROR:IOU threshold must be >=0\n"},
        {"unequal features", 0.5f, 0, 1, "non_max_supression:796::ERROR:Must have same number of in/out features\n"},
        {"zero per class", 0.5f, 0, 2,
         "non_max_supression:808::ERROR:RegularNMS: Expected at least 1 detection per class\n"},
        {"minus two per class", 0.5f, -2, 2,
         "non_max_supression:808::ERROR:RegularNMS: Expected at least 1 detection per class\n"},
    };
    support::Rng rng(0xC4EC5u, support::Rng::test_name_salt());
    for (const Row &r : rows) {
        Case c = random_case(rng);
        c.iou = r.iou;
        c.p.detections_per_class = r.per_class;
        // The model runs here for the shapes alone; its values under invalid parameters mean
        // nothing and are cleared next. Zeros are then what the outputs must hold after the
        // refusal, which compare_on_failure() verifies.
        Expected zero = expected(Case{c});
        for (auto *t : {&zero.boxes, &zero.scores, &zero.classes, &zero.count, &zero.features[0], &zero.features[1]})
            std::fill(t->raw().begin(), t->raw().end(), 0);
        support::LogCapture log;
        EXPECT_TRUE(tester(c, kMcnFloat, zero, false, r.out_features).expect_status(-1).compare_on_failure().run())
            << r.what;
        // Counts the lines with the operator's own prefix. Exactly one shows that the first failed
        // check returns at once and does not go on to report the later ones.
        int own = 0;
        for (const auto &l : log.lines())
            own += l.rfind("non_max_supression:", 0) == 0;
        EXPECT_EQ(own, 1) << r.what << "\n" << log.all();
        EXPECT_TRUE(log.contains(r.line)) << r.what << "\n" << log.all();
        // The graph reports the operator's -1 as 255, the same value seen in eight bits.
        EXPECT_TRUE(log.contains("graph:2458::ERROR:do_execute_inner() failed: 255\n")) << r.what << "\n" << log.all();
    }
}

TEST(RegularNms, PerClassMinusOneCapsAtTheRows) {
    // Every box of one class disjoint: the cap of -1 is R = 3 rows, so a class of 5 gives 3.
    Case c;
    c.B = 1;
    c.rows = 1;
    c.E = 5;
    c.R = c.M = 3;
    // Boxes are 5 wide and start 10 apart, so no pair overlaps and suppression cannot lower the
    // count.
    for (int k = 0; k < 5; ++k)
        c.boxes.insert(c.boxes.end(), {10.0f * k, 0, 10.0f * k + 5, 5});
    // All five scores pass the 0.3 threshold. In descending order the kept ones are 0.875, 0.75
    // and 0.625, which are boxes 3, 1 and 2.
    c.scores = {0.5f, 0.75f, 0.625f, 0.875f, 0.375f};
    const Expected want = expected(c);
    // Checks the model before the operator is compared with it, so that a change to expected()
    // cannot quietly turn this into a test of another count.
    ASSERT_EQ(want.count.get<std::int32_t>(0), 3);
    EXPECT_TRUE(tester(c, kMcnFloat, want).run());
}

TEST(RegularNms, FilteredCountsFromOneRowForEveryBatch) {
    // count_row 2 with B = 4: every batch reads its lists' lengths from row 2 of the counts.
    Case c;
    c.B = 4;
    c.rows = 2;
    c.E = 4;
    c.R = c.M = 4;
    // With filtered lists a word carries its own box number and score, and the count says how many
    // words of a row are valid. Neither expected() nor tester() builds such input, hence the
    // hand-written tensors below.
    c.dense = false;
    c.p.count_row = 2;
    for (std::uint32_t b = 0; b < c.B; ++b)
        for (int k = 0; k < 4; ++k)
            c.boxes.insert(c.boxes.end(), {10.0f * k, 0, 10.0f * k + 5, 5});
    // Five count rows; only row 2 (class 0: 2 words, class 1: one) describes the lists.
    c.counts = {4, 4, 4, 4, 2, 1, 3, 3, 0, 0};
    std::vector<std::int32_t> words;
    for (std::uint32_t b = 0; b < c.B; ++b) {
        // class 0: boxes 3 and 1; class 1: box 2 (and unread words)
        for (std::int32_t w : {fx::detection::filtered_half(3, 0.5f), fx::detection::filtered_half(1, 0.75f),
                               fx::detection::filtered_half(0, 1.0f), fx::detection::filtered_half(0, 1.0f),
                               fx::detection::filtered_half(2, 0.625f), fx::detection::filtered_half(0, 1.0f),
                               fx::detection::filtered_half(0, 1.0f), fx::detection::filtered_half(0, 1.0f)})
            words.push_back(w);
    }
    std::vector<float> ob, os;
    std::vector<std::int32_t> oc, on;
    for (std::uint32_t b = 0; b < c.B; ++b) {
        // By score the detections are box 1 (0.75, class 0), box 2 (0.625, class 1) and box 3
        // (0.5, class 0), the same for each batch, followed by one row of zeros.
        for (int k : {1, 2, 3})
            ob.insert(ob.end(), {10.0f * k, 0, 10.0f * k + 5, 5});
        ob.insert(ob.end(), {0, 0, 0, 0});
        os.insert(os.end(), {0.75f, 0.625f, 0.5f, 0});
        oc.insert(oc.end(), {0, 1, 0, 0});
        on.push_back(3);
    }
    // Builds the same graph for any count row. With written false the expected outputs keep their
    // shapes but hold zeros, for the refused runs. It works on a copy of the parameters, so the
    // calls do not affect one another.
    const auto tester_for = [&](float count_row, bool written) {
        RegularParams p = c.p;
        p.count_row = count_row;
        const auto out = [&](TensorArg t) {
            if (!written) std::fill(t.raw().begin(), t.raw().end(), 0);
            return t;
        };
        OpTester t(kMcnFloat);
        t.form(OpTester::Form::variadic)
            .output(out(TensorArg("ff", {1, c.B, 4, 4}).data<float>(ob)))
            .output(out(TensorArg("ff", {1, 1, c.B, 4}).data<float>(os)))
            .output(out(TensorArg("fi", {1, 1, c.B, 4}).data<std::int32_t>(oc)))
            .output(out(TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(on)))
            .input(TensorArg("ff", {1, c.B, 4, 4}).data<float>(c.boxes))
            .input(fx::detection::packed_words("fi", c.B, c.rows, c.E, words))
            .param(TensorArg("fi", {1, 1, 5, 2}).data<std::int32_t>(c.counts))
            .param(fx::detection::int_scalar(0))
            .param(fx::detection::float_scalar(0.5f))
            .param(fx::detection::half_scalar(0.0f));
        for (TensorArg &x : p.tensors())
            t.param(x);
        return t;
    };
    EXPECT_TRUE(tester_for(2, true).guard_buffers().run());
    // A count row past the counts tensor, or below -1, is refused before any write.
    for (float bad : {5.0f, -2.0f}) {
        support::LogCapture log;
        EXPECT_TRUE(tester_for(bad, false).expect_status(-1).compare_on_failure().run()) << bad;
        EXPECT_NE(log.all().find("outside the class counts"), std::string::npos) << log.all();
    }
}

// Has four more float outputs than DetectionOut, the working memory the operator uses in place of
// the heap. Its inputs are coded the same as in kDetOutFloat, so tester() builds both with
// detection_out set.
constexpr const char *kNoHeapFloat = "d.nms.reg.noheap@ff*2.fi*2.ff*4.t*.ff.fi*3.ff.fe.fi.t*9";

TEST(NoHeapNms, OneBatchGivesTheDetectionsOfDetectionOut) {
    support::Rng rng(0x40EAu, support::Rng::test_name_salt());
    for (int trial = 0; trial < 4; ++trial) {
        Case c = random_case(rng);
        c.B = 1;
        // Shrinks the random case to its first batch. Both vectors are laid out batch first, so
        // cutting the tail is enough; B must be changed with them because box_rows() divides by
        // it.
        c.boxes.resize(c.E * 4);
        c.scores.resize(c.rows * c.E);
        c.p.threshold_decay = trial % 2 ? 0.6f : 1.0f;
        if (trial == 3) c.p.keep_class_ids = 0;
        const Expected want = expected(c);
        const Working w = working_for(c);
        EXPECT_TRUE(tester(c, kNoHeapFloat, want, true, 2, &w).guard_buffers().run()) << trial;
    }
}

TEST(NoHeapNms, ClassCountersCarryOverBatches) {
    // B = 2, one class, L = 1: batch 0 selects one detection, batch 1 none, since the counter is cleared
    // once per call.
    Case c;
    c.rows = 1;
    c.E = 2;
    c.R = c.M = 2;
    c.p.detections_per_class = 1;
    c.boxes = {0, 0, 4, 4, 10, 10, 14, 14, 0, 0, 4, 4, 10, 10, 14, 14};
    c.scores = {0.5f, 0.75f, 0.5f, 0.75f};
    Expected want = expected(c);
    // The model clears its counters for each batch and so finds a detection in batch 1. The
    // assertion confirms that, which makes the zero set below the effect of the carried counter
    // and not of the input.
    ASSERT_EQ(want.count.get<std::int32_t>(1), 1);
    // Batch 1 ends up with padding only.
    want.count.set<std::int32_t>(1, 0);
    // Batch 1 starts at float 8 of the boxes (2 rows of 4), at element 2 of the scores and
    // classes, at float 4 of the first feature (2 rows of 2) and at element 2 of the second. All
    // of these are cleared to match a count of 0.
    for (std::size_t i = 8; i < 16; ++i)
        want.boxes.set<float>(i, 0.0f);
    for (std::size_t i = 2; i < 4; ++i) {
        want.scores.set<float>(i, 0.0f);
        want.classes.set<std::int32_t>(i, 0);
    }
    // Clears floats 2 to 5 of the first feature. Floats 2 and 3 are the second row of batch 0,
    // which is padding already; 4 and 5 begin batch 1.
    for (std::size_t i = 2; i < 4; ++i) // feature rows of batch 1 untouched
        want.features[0].set<float>(i + 2, 0.0f), want.features[0].set<float>(i, 0.0f);
    want.features[0].set<float>(4, 0.0f);
    want.features[0].set<float>(5, 0.0f);
    want.features[0].set<float>(6, 0.0f);
    want.features[0].set<float>(7, 0.0f);
    want.features[1].set<std::int32_t>(2, 0);
    want.features[1].set<std::int32_t>(3, 0);
    const Working w = working_for(c);
    EXPECT_TRUE(tester(c, kNoHeapFloat, want, true, 2, &w).run());
}

TEST(NoHeapNms, WorkingOutputsTooSmallAreRefusedBeforeAnyWrite) {
    support::Rng rng(0x5A11u, support::Rng::test_name_salt());
    Case c = random_case(rng);
    Expected zero = expected(c);
    for (auto *t : {&zero.boxes, &zero.scores, &zero.classes, &zero.count, &zero.features[0], &zero.features[1]})
        std::fill(t->raw().begin(), t->raw().end(), 0);
    // Takes one word away from one buffer at a time and leaves the other two at their exact size,
    // so each of the three limits is tested alone.
    for (int which = 0; which < 3; ++which) {
        Working w = working_for(c);
        (which == 0 ? w.candidate_words : which == 1 ? w.selected_words : w.counters) -= 1;
        // The candidate output is rounded up to whole rows of the stage length. With the stage
        // left at 144 the 143 words would be rounded back to 144 and the buffer would not be
        // short.
        if (which == 0) w.stage = w.candidate_words;
        support::LogCapture log;
        EXPECT_TRUE(tester(c, kNoHeapFloat, zero, true, 2, &w).expect_status(-1).compare_on_failure().run()) << which;
        EXPECT_NE(log.all().find("working outputs too small"), std::string::npos) << log.all();
    }
    // The per-class check keeps its own line.
    c.p.detections_per_class = 0;
    // The working sizes are the full ones again, so the zero cap is the sole reason for this
    // refusal.
    const Working w = working_for(c);
    support::LogCapture log;
    EXPECT_TRUE(tester(c, kNoHeapFloat, zero, true, 2, &w).expect_status(-1).compare_on_failure().run());
    EXPECT_TRUE(log.contains("non_max_supression:684::ERROR:RegularNMS: Expected at least 1 detection per class\n"))
        << log.all();
}

// One batch of C class rows of E quantized words for the forms of the regular suppression, with the expected
// detections: the boxes (R rows), the score codes, the classes and the count.
struct CodeCase {
    // Gathers everything that code_form needs to build any of the four forms from the same data,
    // so that one set of expected detections is checked against all of them. C, E and R must agree
    // with the vector lengths: C x E words, C counts and R classes.
    std::uint32_t C = 0, E = 0, R = 0;
    std::vector<float> boxes;
    std::vector<std::int32_t> words, counts;
    bool dense = false;
    // These initial shapes are placeholders; a test replaces all three with tensors of its own
    // width, quantization and R rows before running.
    TensorArg threshold{"fB", {1, 1, 1, 1}}, scores_out{"fB", {1, 1, 1, 1}}, boxes_out{"ff", {1, 1, 1, 4}};
    std::vector<std::int32_t> classes;
    std::int32_t detections = 0;
    std::vector<std::int32_t> list; // the post form's keys or records
    std::int32_t listed = 0;
};

// Form 0 DetectionOut, 1 heap-free, 2 post-processing, 3 MultiClassNms, by name (its keys are run by
// run_keys_of), with Int32 or float class and count outputs.
OpTester code_form(const CodeCase &k, int form, bool float_classes, const char *&name) {
    const bool graph_memory = form == 1, post = form == 2, multi_class = form == 3;
    name = post           ? "nms.reg.post"
           : graph_memory ? "d.nms.reg.noheap"
           : multi_class  ? "MultiClassNms.reg"
                          : "DetectionOut.NMS.reg";
    OpTester t(name);
    t.form(OpTester::Form::variadic);
    // The post-processing and MultiClassNms forms put boxes first, the DetectionOut and heap-free
    // ones scores first; the parameter list below is chosen by the same split.
    if (post || multi_class)
        t.output(k.boxes_out).output(k.scores_out);
    else
        t.output(k.scores_out).output(k.boxes_out);
    TensorArg classes = TensorArg("fi", {1, 1, 1, k.R}).data<std::int32_t>(k.classes);
    TensorArg count = TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({k.detections});
    if (float_classes) {
        classes = fx::detection::float_valued(classes);
        count = fx::detection::float_valued(count);
    }
    t.output(classes).output(count);
    if (graph_memory)
        // Room for a record of every candidate, or for the keys staged behind as many sorted ones.
        t.output(TensorArg("ff", {1, 1, 2, 2 * k.C * k.E}))
            .output(TensorArg("ff", {1, 1, 1, 4 * k.R}))
            .output(TensorArg("ff", {1, 1, 1, k.C}))
            .output(TensorArg("ff", {1, 1, 1, 1}));
    t.input(TensorArg("ff", {1, 1, k.E, 4}).data<float>(k.boxes))
        .input(TensorArg("fs", {1, 1, k.C, k.E}).data<std::int32_t>(k.words))
        .param(TensorArg("fi", {1, 1, 1, k.C}).data<std::int32_t>(k.counts))
        .param(fx::detection::int_scalar(k.dense ? 1 : 0))
        .param(fx::detection::float_scalar(0.4f))
        .param(k.threshold);
    // The defaults are used throughout, so these cases vary the data, the score type and the form
    // but not the regular parameters.
    for (TensorArg &p : RegularParams{}.tensors(!post && !multi_class))
        t.param(p);
    if (post)
        t.param(TensorArg("fi", {1, 1, 1, static_cast<std::uint32_t>(k.list.size())}).data<std::int32_t>(k.list))
            .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({k.listed}));
    return t;
}

// Every form under each of its keys of one score width, main-memory or TCM operands as the key names them.
void run_every_form(const CodeCase &k, std::set<std::string> &ran, const std::string &what) {
    for (int form = 0; form < 4; ++form)
        for (bool float_classes : {false, true}) {
            const char *name = nullptr;
            OpTester t = code_form(k, form, float_classes, name);
            EXPECT_TRUE(fx::detection::run_keys_of(t.guard_buffers(), {name, std::string(name) + ".tcm"}, ran))
                << what << " form " << form << (float_classes ? " float classes" : "");
        }
}

TEST(NoHeapNms, U8FilteredKeyPathEqualsTheModelWithListOrderForTies) {
    // Filtered 8-bit lists take the counting path in every form, under each of its 8-bit keys; equal score and
    // class come out in list order. A count above the row's length is held to it.
    support::Rng rng(0x8B17u, support::Rng::test_name_salt());
    const std::uint32_t C = 3, E = 8, R = 6;
    std::set<std::string> ran;
    for (int trial = 0; trial < 4; ++trial) {
        std::vector<float> boxes;
        for (std::uint32_t k = 0; k < E; ++k) {
            const float x = static_cast<float>(rng.uniform(0, 10)), y = static_cast<float>(rng.uniform(0, 10));
            boxes.insert(boxes.end(), {x, y, x + 6, y + 6});
        }
        std::vector<std::int32_t> words(C * E, 0), counts(C, 0);
        std::vector<model::Candidate> cands;
        for (std::uint32_t c = 0; c < C; ++c) {
            // A count can exceed the eight words of a row; with 9 the candidates below still stop
            // at j = 7, which is the clamping the operator has to match.
            counts[c] = rng.uniform(0, 9);
            for (std::uint32_t j = 0; j < E; ++j) {
                // Four possible codes, 50 to 200, for up to 24 candidates make equal scores
                // certain to be common. The model sorts stably by score and then class, so
                // candidates pushed in list order leave in list order.
                const auto code = static_cast<std::uint8_t>(rng.uniform(1, 4) * 50);
                const auto box = rng.uniform<std::uint32_t>(0, E - 1);
                words[c * E + j] = fx::detection::filtered_u8(box, code);
                if (static_cast<std::int32_t>(j) < counts[c])
                    cands.push_back({static_cast<int>(box), static_cast<int>(c), double(code), code});
            }
        }
        std::vector<model::Box> mb;
        for (std::uint32_t k = 0; k < E; ++k)
            mb.push_back({boxes[4 * k], boxes[4 * k + 1], boxes[4 * k + 2], boxes[4 * k + 3]});
        const auto kept = model::regular_select(cands, mb, 0.4, 1.0, static_cast<int>(R), static_cast<int>(R), C);
        std::vector<float> ob(R * 4, 0.0f);
        std::vector<std::uint8_t> os(R, 0);
        std::vector<std::int32_t> oc(R, 0);
        for (std::size_t r = 0; r < kept.size(); ++r) {
            for (int i = 0; i < 4; ++i)
                ob[r * 4 + i] = boxes[kept[r].box * 4 + i];
            os[r] = static_cast<std::uint8_t>(kept[r].code);
            oc[r] = kept[r].cls;
        }
        // The score select's keys for the post form: (score << 24) | (class << 14) | position, generated in
        // row order and sorted by score, stably.
        std::vector<std::int32_t> keys;
        // A word of class 2 at position 5 with code 200 gives (200 << 24) | (2 << 14) | 5. The key
        // holds the position in the row and not the box number, which has to be looked up in the
        // packed words.
        for (std::uint32_t c = 0; c < C; ++c)
            for (std::int32_t j = 0; j < std::min<std::int32_t>(counts[c], E); ++j)
                keys.push_back(static_cast<std::int32_t>(((static_cast<std::uint32_t>(words[c * E + j]) & 0xFF) << 24) |
                                                         (c << 14) | static_cast<std::uint32_t>(j)));
        // Compares the codes as unsigned: 150 or 200 shifted by 24 sets the sign bit, and a signed
        // comparison would put the highest scores last. The sort is stable so that equal codes
        // keep the order of class and position.
        std::stable_sort(keys.begin(), keys.end(), [](std::int32_t a, std::int32_t b) {
            return (static_cast<std::uint32_t>(a) >> 24) > (static_cast<std::uint32_t>(b) >> 24);
        });
        // The number of keys is taken before the list is padded with zeros to C x E words; after
        // the resize it could no longer be told how many are valid.
        const auto nkeys = static_cast<std::int32_t>(keys.size());
        keys.resize(C * E, 0);
        CodeCase k;
        k.C = C, k.E = E, k.R = R, k.boxes = boxes, k.words = words, k.counts = counts;
        k.threshold = fx::detection::code_threshold("fB", 0, 0.01f, 0);
        k.scores_out = TensorArg("fB", {1, 1, 1, R}).quant(0.01f, 0).data<std::uint8_t>(os);
        k.boxes_out = TensorArg("ff", {1, 1, R, 4}).data<float>(ob);
        k.classes = oc;
        k.detections = static_cast<std::int32_t>(kept.size());
        k.list = keys;
        k.listed = nkeys;
        run_every_form(k, ran, "trial " + std::to_string(trial));
    }
    // Fails if some registered key with an 8-bit threshold after the float IoU operand was never
    // run by the trials above.
    const auto left = fx::detection::keys_not_run(
        {"MultiClassNms.reg", "DetectionOut.NMS.reg", "d.nms.reg.noheap", "nms.reg.post"}, ran,
        [](const std::string &key) { return key.find(".ff.fB.") != std::string::npos; });
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST(RegularNms, Every16BitKeyEqualsTheModel) {
    // Dense 16-bit codes (the record path) under every key of each form, main-memory or TCM operands as the
    // key names them, with Int32 or float class and count outputs; the post form takes the select's records.
    support::Rng rng(0x16B17u, support::Rng::test_name_salt());
    const std::uint32_t C = 3, E = 8, R = 6, qc = 20000;
    std::set<std::string> ran;
    for (int trial = 0; trial < 2; ++trial) {
        std::vector<float> boxes;
        for (std::uint32_t k = 0; k < E; ++k) {
            const float x = static_cast<float>(rng.uniform(0, 10)), y = static_cast<float>(rng.uniform(0, 10));
            boxes.insert(boxes.end(), {x, y, x + 6, y + 6});
        }
        std::vector<std::uint32_t> pool;
        // The codes run from 1 to 1 + 23 x 2711 = 62354, so they are distinct and fit 16 bits,
        // many of them above 32767, where a signed reading would go wrong. From k = 8 on (21689)
        // they reach the threshold of 20000, so 16 of the 24 are candidates whatever the shuffle.
        for (std::uint32_t k = 0; k < C * E; ++k)
            pool.push_back(1 + k * 2711);
        std::shuffle(pool.begin(), pool.end(), rng.engine());
        std::vector<std::int32_t> words(pool.begin(), pool.end());
        std::vector<model::Candidate> cands;
        for (std::uint32_t c = 0; c < C; ++c)
            for (std::uint32_t e = 0; e < E; ++e)
                if (pool[c * E + e] >= qc)
                    cands.push_back(
                        {static_cast<int>(e), static_cast<int>(c), double(pool[c * E + e]), pool[c * E + e]});
        std::vector<model::Box> mb;
        for (std::uint32_t k = 0; k < E; ++k)
            mb.push_back({boxes[4 * k], boxes[4 * k + 1], boxes[4 * k + 2], boxes[4 * k + 3]});
        const auto kept = model::regular_select(cands, mb, 0.4, 1.0, static_cast<int>(R), static_cast<int>(R), C);
        std::vector<float> ob(R * 4, 0.0f);
        std::vector<std::uint16_t> os(R, 0);
        std::vector<std::int32_t> oc(R, 0);
        for (std::size_t r = 0; r < kept.size(); ++r) {
            for (int i = 0; i < 4; ++i)
                ob[r * 4 + i] = boxes[kept[r].box * 4 + i];
            os[r] = static_cast<std::uint16_t>(kept[r].code);
            oc[r] = kept[r].cls;
        }
        // The select's records: score descending (the codes are distinct), {box, position, class, code}.
        auto order = cands;
        std::sort(order.begin(), order.end(),
                  [](const model::Candidate &a, const model::Candidate &b) { return a.code > b.code; });
        std::vector<std::int32_t> records(4 * C * E, 0);
        for (std::size_t i = 0; i < order.size(); ++i) {
            // In dense scores the position in the row is the box number, so the first two words
            // are equal. The rest of the list stays zero, and listed tells the operator where the
            // records end.
            records[4 * i] = records[4 * i + 1] = order[i].box;
            records[4 * i + 2] = order[i].cls;
            records[4 * i + 3] = static_cast<std::int32_t>(order[i].code);
        }
        CodeCase k;
        k.C = C, k.E = E, k.R = R, k.boxes = boxes, k.words = words, k.dense = true;
        // Dense scores need no list lengths, but the operand is still part of the graph, so it is
        // passed as zeros.
        k.counts.assign(C, 0);
        k.threshold = fx::detection::code_threshold("fH", qc, 1.0f, 0);
        k.scores_out = TensorArg("fH", {1, 1, 1, R}).quant(1.0f, 0).data<std::uint16_t>(os);
        k.boxes_out = TensorArg("ff", {1, 1, R, 4}).data<float>(ob);
        k.classes = oc;
        k.detections = static_cast<std::int32_t>(kept.size());
        k.list = records;
        k.listed = static_cast<std::int32_t>(order.size());
        run_every_form(k, ran, "trial " + std::to_string(trial));
    }
    const auto left = fx::detection::keys_not_run(
        {"MultiClassNms.reg", "DetectionOut.NMS.reg", "d.nms.reg.noheap", "nms.reg.post"}, ran,
        [](const std::string &key) { return key.find(".ff.fH.") != std::string::npos; });
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

constexpr const char *kPostFloat = "nms.reg.post@ff*2.fi*2.t*.ff.fi*3.ff.fe.t*9.fi*2.t";

// What the score select writes for a case of dense half scores: per batch a row of `width` words holding the
// candidates' records in order (score descending; the scores are distinct), and the counts.
std::vector<TensorArg> select_output(const Case &c, std::uint32_t width) {
    std::vector<std::int32_t> list(c.B * width, 0), counts(c.B, 0);
    for (std::uint32_t b = 0; b < c.B; ++b) {
        struct Rec {
            std::int32_t box, cls;
            float score;
        };
        std::vector<Rec> recs;
        for (std::uint32_t r = static_cast<std::uint32_t>(c.p.class_start); r < c.rows; ++r)
            for (std::uint32_t e = 0; e < c.E; ++e) {
                const float v = c.scores[(b * c.rows + r) * c.E + e];
                // The class stored in the record is counted from class_start, as in expected(), so
                // both sides number classes alike.
                if (v >= c.threshold)
                    recs.push_back({static_cast<std::int32_t>(e),
                                    static_cast<std::int32_t>(r - static_cast<std::uint32_t>(c.p.class_start)), v});
            }
        std::sort(recs.begin(), recs.end(), [](const Rec &x, const Rec &y) { return x.score > y.score; });
        for (std::size_t i = 0; i < recs.size(); ++i) {
            std::int32_t *w = list.data() + b * width + 4 * i;
            w[0] = w[1] = recs[i].box;
            w[2] = recs[i].cls;
            // Stores the float's bits, not its value converted to an integer: 0.75 becomes
            // 0x3F400000.
            std::memcpy(&w[3], &recs[i].score, 4);
        }
        counts[b] = static_cast<std::int32_t>(recs.size());
    }
    return {TensorArg("fi", {1, c.B, 1, width}).data<std::int32_t>(list),
            TensorArg("fi", {1, 1, 1, c.B}).data<std::int32_t>(counts)};
}

TEST(RegularNmsPost, SelectedRecordsGiveTheDetectionsOfTheWholeOperator) {
    support::Rng rng(0x9057u, support::Rng::test_name_salt());
    for (int trial = 0; trial < 4; ++trial) {
        Case c = random_case(rng);
        c.p.threshold_decay = trial % 2 ? 0.6f : 1.0f;
        if (trial == 2) c.p.keep_class_ids = 0;
        if (trial == 3) c.p.detections_per_class = 1;
        const Expected want = expected(c);
        // The post form gets the ordered list and must arrive at the same result as expected(),
        // which starts from the scores; the two paths share the suppression and the copying.
        const auto list = select_output(c, 4 * c.rows * c.E);
        EXPECT_TRUE(tester(c, kPostFloat, want, false, 2, nullptr, &list).guard_buffers().run()) << trial;
    }
}

TEST(RegularNmsPost, ChecksAnswerInOrderAndListsOutsideTheirTensorsAreRefused) {
    support::Rng rng(0xC4E7u, support::Rng::test_name_salt());
    Case c = random_case(rng);
    Expected zero = expected(c);
    for (auto *t : {&zero.boxes, &zero.scores, &zero.classes, &zero.count, &zero.features[0], &zero.features[1]})
        std::fill(t->raw().begin(), t->raw().end(), 0);
    const auto list = select_output(c, 4 * c.rows * c.E);
    struct Row {
        const char *what;
        float iou, per_class, count_row;
        std::size_t features;
        std::int32_t count0;
        const char *text;
    };
    // The first three rows again break their own check and the later ones. The last two have valid
    // parameters and a bad list: row 2 does not exist for two batches, and 1000 records would need
    // 4000 words where a row has 144.
    const Row rows[] = {
        {"negative IoU", -1.0f, 0, -1, 1, 0, "non_max_supression:929::ERROR:IOU threshold must be >=0\n"},
        {"unequal features", 0.5f, 0, -1, 1, 0,
         "non_max_supression:947::ERROR:Must have same number of in/out features\n"},
        {"zero per class", 0.5f, 0, -1, 2, 0,
         "non_max_supression:959::ERROR:RegularNMS: Expected at least 1 detection per class\n"},
        {"count row past the list", 0.5f, -1, 2, 2, 0, "outside the candidate list"},
        {"count past the row", 0.5f, -1, -1, 2, 1000, "past the candidate list's row"},
    };
    for (const Row &r : rows) {
        Case x = c;
        x.iou = r.iou;
        x.p.detections_per_class = r.per_class;
        x.p.count_row = r.count_row;
        // Works on a copy, so the changed count of batch 0 does not reach the following rows.
        std::vector<TensorArg> l = list;
        if (r.count0 != 0) l[1].set<std::int32_t>(0, r.count0);
        support::LogCapture log;
        EXPECT_TRUE(
            tester(x, kPostFloat, zero, false, r.features, nullptr, &l).expect_status(-1).compare_on_failure().run())
            << r.what;
        EXPECT_NE(log.all().find(r.text), std::string::npos) << r.what << "\n" << log.all();
    }
}

// The operand codes of a key: outputs up to the output list, then the inputs ("t*N" as N operands).
std::pair<std::vector<std::string>, std::vector<std::string>> key_codes(const std::string &key) {
    std::vector<std::string> outs, ins;
    bool inputs = false;
    std::size_t at = key.find('@') + 1;
    while (at <= key.size()) {
        const std::size_t dot = std::min(key.find('.', at), key.size());
        const std::string tok = key.substr(at, dot - at);
        at = dot + 1;
        const std::size_t star = tok.find('*');
        const std::string code = tok.substr(0, star);
        if (!inputs && tok == "t*") {
            inputs = true;
            continue;
        }
        const int n = star == std::string::npos ? 1 : std::stoi(tok.substr(star + 1));
        for (int i = 0; i < n; ++i)
            (inputs ? ins : outs).push_back(code);
    }
    return {outs, ins};
}

TEST(RegularNms, EveryRegistrationRestoresAndRuns) {
    // One batch, one class row of two words and one detection, under every key: each restores from its
    // record, runs and answers 0.
    auto keys = fx::registered_keys_with_prefix("MultiClassNms.reg");
    const auto more = fx::registered_keys_with_prefix("DetectionOut.NMS.reg");
    keys.insert(keys.end(), more.begin(), more.end());
    // The exact numbers guard the registrations themselves: a key that disappears would otherwise
    // just not be looped over. They have to be updated when keys are added or removed.
    EXPECT_EQ(keys.size(), 40u);
    const auto noheap = fx::registered_keys_with_prefix("d.nms.reg.noheap");
    EXPECT_EQ(noheap.size(), 23u);
    keys.insert(keys.end(), noheap.begin(), noheap.end());
    const auto post = fx::registered_keys_with_prefix("nms.reg.post");
    EXPECT_EQ(post.size(), 12u);
    keys.insert(keys.end(), post.begin(), post.end());
    for (const std::string &key : keys) {
        const auto [outs, ins] = key_codes(key);
        const bool graph_memory = key.rfind("d.nms", 0) == 0;
        ASSERT_EQ(outs.size(), graph_memory ? 8u : 4u) << key;
        const bool is_post = key.rfind("nms.reg.post", 0) == 0;
        ASSERT_EQ(ins.size(), is_post ? 18u : 16u) << key; // 15 (or 17) and the feature list's "t"
        OpTester t(key);
        t.form(OpTester::Form::variadic);
        const bool det_out = key.rfind("DetectionOut", 0) == 0 || key.rfind("d.nms", 0) == 0;
        // Box outputs are second in DetectionOut and the heap-free form and first elsewhere. The
        // working outputs from index 4 on get eight words, which is four for each of the two
        // candidates.
        for (std::size_t i = 0; i < outs.size(); ++i) {
            const bool boxes = i == (det_out ? 1u : 0u);
            TensorArg o(outs[i], {1, 1, 1, boxes || i >= 4 ? 8u : 1u});
            if (o.facts().quantized) o.quant(1.0f, 0);
            t.output(o);
        }
        // Makes a one-element operand for any code, with "t" taken as float. Types that are not
        // four bytes wide stay zero, so v has no effect on half or quantized operands such as the
        // threshold.
        const auto scalar = [](const std::string &code, float v) {
            TensorArg p(code == "t" ? "ff" : code, {1, 1, 1, 1});
            if (p.facts().quantized) p.quant(1.0f, 0);
            p.raw().assign(p.storage_bytes(), 0);
            if (p.facts().element_bytes == 4 && p.facts().dtype == DType::Float32) p.set<float>(0, v);
            if (p.facts().element_bytes == 4 && p.facts().dtype != DType::Float32)
                p.set<std::int32_t>(0, static_cast<std::int32_t>(v));
            return p;
        };
        t.input(TensorArg(ins[0], {1, 1, 2, 4}).data<float>({0, 0, 4, 4, 10, 10, 14, 14}));
        t.input(TensorArg(ins[1], {1, 1, 1, 2}).quant(1.0f, 0).data<std::int32_t>({0x3C00, 0x3800}));
        t.param(TensorArg(ins[2], {1, 1, 1, 1}).data<std::int32_t>({0}));
        t.param(scalar(ins[3], 1));   // dense
        t.param(scalar(ins[4], 0.5)); // IoU
        t.param(scalar(ins[5], 0));   // threshold
        t.param(scalar(ins[6], -1));  // per class
        for (std::size_t k = 7; k < 15; ++k)
            t.param(scalar(ins[k], k == 9 || k == 10 ? 1.0f : (k == 14 ? -1.0f : 0.0f)));
        // An empty candidate list: the count of zero means that none of the eight words is read as
        // a record.
        if (is_post) {
            t.param(TensorArg(ins[15], {1, 1, 1, 8}).data<std::int32_t>(std::vector<std::int32_t>(8, 0)));
            t.param(TensorArg(ins[16], {1, 1, 1, 1}).data<std::int32_t>({0}));
        }
        EXPECT_TRUE(t.run()) << key;
    }
}

TEST(RegularNms, RecordWithTooFewInputsIsRefusedAtRestore) {
    support::Rng rng(0x14u, support::Rng::test_name_salt());
    Case c = random_case(rng);
    const Expected want = expected(c);
    OpTester t(kMcnFloat);
    t.form(OpTester::Form::variadic).output(want.boxes).output(want.scores).output(want.classes).output(want.count);
    t.input(TensorArg("ff", {1, c.B, c.box_rows(), 4}).data<float>(c.boxes));
    t.input(fx::detection::packed_words("fi", c.B, c.rows, c.E, packed_half_words(c)));
    t.param(TensorArg("fi", {1, 1, c.B, c.rows}).data<std::int32_t>(std::vector<std::int32_t>(c.B * c.rows, 0)));
    t.param(fx::detection::int_scalar(1))
        .param(fx::detection::float_scalar(c.iou))
        .param(fx::detection::half_scalar(0.3f));
    auto params = c.p.tensors();
    // Six operands are added above and the full parameter list has nine, so dropping the last
    // leaves 14 where the key needs at least 15.
    params.pop_back(); // 14 inputs
    for (TensorArg &p : params)
        t.param(p);
    support::LogCapture log;
    // The result is kept in a variable and expected to be false, since the graph must fail while
    // it is being restored and not give a status from execution.
    const ::testing::AssertionResult r = t.run();
    EXPECT_FALSE(r);
    EXPECT_NE(log.all().find("VariadicOp inputs/outputs mismatch"), std::string::npos) << log.all();
}

TEST(RegularNms, U8DenseCodesWithAQuantizedThreshold) {
    // Codes compared as unsigned against the threshold's real value truncated (6.7 -> 6): code 6 is kept,
    // 5 is not; the score output receives the codes unchanged.
    std::vector<float> boxes;
    for (int k = 0; k < 4; ++k)
        boxes.insert(boxes.end(), {10.0f * k, 0, 10.0f * k + 5, 5});
    // Words are wider than the codes and just the low byte counts, which 0x107 tests. Sorted by
    // code, box 2 (200) comes first, then box 3 (7) and box 0 (6); box 1 with code 5 falls below
    // the threshold.
    const std::vector<std::int32_t> words = {6, 5, 200, 0x107 /* code 7 */};
    OpTester t(kMcnU8);
    t.form(OpTester::Form::variadic)
        .output(TensorArg("ff", {1, 1, 4, 4}).data<float>({20, 0, 25, 5, 30, 0, 35, 5, 0, 0, 5, 5, 0, 0, 0, 0}))
        .output(TensorArg("fB", {1, 1, 1, 4}).quant(0.1f, 3).data<std::uint8_t>({200, 7, 6, 0}))
        .output(TensorArg("fi", {1, 1, 1, 4}).data<std::int32_t>({0, 0, 0, 0}))
        .output(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({3}))
        .input(TensorArg("ff", {1, 1, 4, 4}).data<float>(boxes))
        .input(TensorArg("fs", {1, 1, 1, 4}).data<std::int32_t>(words))
        .param(TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({0}))
        .param(fx::detection::int_scalar(1))
        .param(fx::detection::float_scalar(0.5f))
        .param(TensorArg("fB", {1, 1, 1, 1}).quant(0.1f, 1).data<std::uint8_t>({68}));
    for (TensorArg &p : RegularParams{}.tensors())
        t.param(p);
    EXPECT_TRUE(t.guard_buffers().run());
}

} // namespace

namespace {

// Looks for the float IoU operand followed by the half threshold. The leading dot matters: a half
// score output directly after "@ff" has no dot before it and is not mistaken for the threshold.
bool half_scores(const std::string &key) {
    // Packed half words, the threshold a half ("...ff.fe.").
    return key.find(".ff.fe.") != std::string::npos;
}

// The select's list with each record's score as half bits (the half post instance's records).
std::vector<TensorArg> with_half_record_scores(std::vector<TensorArg> list) {
    for (std::size_t r = 0; 4 * r + 3 < list[0].elements(); ++r) {
        const float v = std::bit_cast<float>(list[0].get<std::int32_t>(4 * r + 3));
        list[0].set<std::int32_t>(4 * r + 3, v == 0.0f ? 0 : fx::detection::half_bits(v));
    }
    return list;
}

TEST(RegularNms, EveryHalfScoreKeyEqualsTheModel) {
    // Each key over packed half scores, whole, heap-free and split, main-memory or TCM operands as the key
    // names them, with float or half score outputs, against the model (the heap-free form with one batch, its
    // counters carrying over batches).
    support::Rng rng(0xE7E4u, support::Rng::test_name_salt());
    std::set<std::string> ran;
    // With two batches the whole and post forms are run, with one batch the heap-free form. Both
    // passes are needed for the final check that no half-score key was left out.
    for (std::uint32_t B : {2u, 1u}) {
        Case c = random_case(rng);
        c.B = B;
        // Cuts the random case to B batches; for B = 2 the sizes are unchanged.
        c.boxes.resize(B * c.E * 4);
        c.scores.resize(B * c.rows * c.E);
        c.p.threshold_decay = 0.6f;
        const auto list = select_output(c, 4 * c.rows * c.E);
        const Working w = working_for(c);
        for (bool half_out : {false, true}) {
            Expected want = expected(c);
            if (half_out) {
                std::vector<std::uint16_t> h;
                // Nothing is lost here, because the scores are multiples of 1/128 below 1 and
                // exact in half precision; the model's order and values hold for both output
                // types.
                for (std::size_t i = 0; i < want.scores.elements(); ++i)
                    h.push_back(fx::detection::half_bits(want.scores.get<float>(i)));
                want.scores = TensorArg("fe", want.scores.dims()).data<std::uint16_t>(h);
            }
            const std::string what = std::to_string(B) + " batches" + (half_out ? " half" : " float");
            if (B == 1) {
                EXPECT_TRUE(fx::detection::run_keys_of(tester(c, kNoHeapFloat, want, true, 2, &w).guard_buffers(),
                                                       {"d.nms.reg.noheap", "d.nms.reg.noheap.tcm"}, ran))
                    << what;
                continue;
            }
            EXPECT_TRUE(fx::detection::run_keys_of(tester(c, kMcnFloat, want).guard_buffers(),
                                                   {"MultiClassNms.reg", "MultiClassNms.reg.tcm"}, ran))
                << what;
            EXPECT_TRUE(fx::detection::run_keys_of(tester(c, kDetOutFloat, want, true).guard_buffers(),
                                                   {"DetectionOut.NMS.reg", "DetectionOut.NMS.reg.tcm"}, ran))
                << what;
            // The record scores follow the output type: half outputs go with records holding half
            // bits, float outputs with records holding float bits.
            const auto records = half_out ? with_half_record_scores(list) : list;
            EXPECT_TRUE(
                fx::detection::run_keys_of(tester(c, kPostFloat, want, false, 2, nullptr, &records).guard_buffers(),
                                           {"nms.reg.post", "nms.reg.post.tcm"}, ran))
                << what;
        }
    }
    const auto left = fx::detection::keys_not_run(
        {"MultiClassNms.reg", "DetectionOut.NMS.reg", "d.nms.reg.noheap", "nms.reg.post"}, ran, &half_scores);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST(RegularNms, WholeHeapFreeAndSplitFormsOnAVectorWorker) {
    // Run by a vector worker (its own stack, beside the caller's main list), the forms give the same detections.
    support::Rng rng(0x7EC8u, support::Rng::test_name_salt());
    for (int trial = 0; trial < 2; ++trial) {
        Case c = random_case(rng);
        c.p.threshold_decay = trial == 0 ? 1.0f : 0.6f;
        const Expected want = expected(c);
        const auto list = select_output(c, 4 * c.rows * c.E);
        // The expected values come from the same model as in the runs on the main thread, so any
        // difference points to the place of execution.
        EXPECT_TRUE(tester(c, kMcnFloat, want).on_vector_worker().guard_buffers().run()) << trial;
        EXPECT_TRUE(tester(c, kDetOutFloat, want, true).on_vector_worker().guard_buffers().run()) << trial;
        EXPECT_TRUE(tester(c, kPostFloat, want, false, 2, nullptr, &list).on_vector_worker().guard_buffers().run())
            << trial;
        // The heap-free form is given the first batch alone, with expected values computed again
        // for it, because its class counters are not cleared between batches.
        Case one = c;
        one.B = 1;
        one.boxes.resize(one.E * 4);
        one.scores.resize(one.rows * one.E);
        const Working w = working_for(one);
        EXPECT_TRUE(tester(one, kNoHeapFloat, expected(one), true, 2, &w).on_vector_worker().guard_buffers().run())
            << trial;
    }
}

} // namespace
